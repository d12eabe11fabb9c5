#include "fx/as2/MathObject.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/Environment.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/core/MovieImpl.h"
#include "kernel/Timer.h"

#include <cmath>
#include <iterator>

namespace Lodestone::Fx::AS2
{

namespace
{

// Argument i as a number; one the caller did not pass converts as Undefined.
double NumberArg(const CallRecord& call, unsigned i)
{
    const Value* arg = i < call.ArgCount ? call.Arg(i) : nullptr;
    return arg ? arg->ToNumber(call.pEnv) : Value().ToNumber(call.pEnv);
}

template <double (*F)(double)>
void Unary(CallRecord& call)
{
    call.pResult->SetNumber(F(NumberArg(call, 0)));
}

// Argument 0 is converted before argument 1.
template <double (*F)(double, double)>
void Binary(CallRecord& call)
{
    const double x = NumberArg(call, 0);
    const double y = NumberArg(call, 1);
    call.pResult->SetNumber(F(x, y));
}

// The <cmath> overload sets name no single function; these pick the double ones.
double Abs(double x)
{
    return std::fabs(x);
}
double Acos(double x)
{
    return std::acos(x);
}
double Asin(double x)
{
    return std::asin(x);
}
double Atan(double x)
{
    return std::atan(x);
}
double Atan2(double y, double x)
{
    return std::atan2(y, x);
}
double Ceil(double x)
{
    return std::ceil(x);
}
double Cos(double x)
{
    return std::cos(x);
}
double Exp(double x)
{
    return std::exp(x);
}
double Floor(double x)
{
    return std::floor(x);
}
double Log(double x)
{
    return std::log(x);
}
// One ordered comparison each, not symmetric for NaN: max(NaN, 1) is 1, max(1, NaN) NaN.
double Max(double x, double y)
{
    return x > y ? x : y;
}
double Min(double x, double y)
{
    return x < y ? x : y;
}
double Pow(double x, double y)
{
    return std::pow(x, y);
}
// Halves go toward positive infinity: round(-2.5) is -2.
double Round(double x)
{
    return std::floor(x + 0.5);
}
double Sin(double x)
{
    return std::sin(x);
}
double Sqrt(double x)
{
    return std::sqrt(x);
}
double Tan(double x)
{
    return std::tan(x);
}

// Divided by 2^32 - 1, so the largest value gives exactly 1.
void RandomRoutine(CallRecord& call)
{
    MovieImpl* movie = call.pEnv ? call.pEnv->GetMovie() : nullptr;
    const uint32_t value = movie ? movie->NextScriptRandom() : Lodestone::Random::NextRandom();
    call.pResult->SetNumber(double(value) / 4294967295.0);
}

void NoConstructorWork(CallRecord&) {}

} // namespace

const FunctionTableEntry MathMethods[] = {
    {"abs", Unary<Abs>},      {"acos", Unary<Acos>},     {"asin", Unary<Asin>},   {"atan", Unary<Atan>},
    {"atan2", Binary<Atan2>}, {"ceil", Unary<Ceil>},     {"cos", Unary<Cos>},     {"exp", Unary<Exp>},
    {"floor", Unary<Floor>},  {"log", Unary<Log>},       {"max", Binary<Max>},    {"min", Binary<Min>},
    {"pow", Binary<Pow>},     {"random", RandomRoutine}, {"round", Unary<Round>}, {"sin", Unary<Sin>},
    {"sqrt", Unary<Sqrt>},    {"tan", Unary<Tan>},       {nullptr, nullptr},
};
static_assert(std::size(MathMethods) == 18 + 1);

const ClassRow MathClassRow = {
    Builtin_Math, NoConstructorWork, nullptr, nullptr, nullptr, MathMethods,
};

} // namespace Lodestone::Fx::AS2
