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

// F: a captureless lambda over doubles.
template <auto F>
void Unary(CallRecord& call)
{
    call.pResult->SetNumber(F(NumberArg(call, 0)));
}

// Argument 0 is converted before argument 1.
template <auto F>
void Binary(CallRecord& call)
{
    const double x = NumberArg(call, 0);
    const double y = NumberArg(call, 1);
    call.pResult->SetNumber(F(x, y));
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
    {"abs", Unary<[](double x) { return std::fabs(x); }>},
    {"acos", Unary<[](double x) { return std::acos(x); }>},
    {"asin", Unary<[](double x) { return std::asin(x); }>},
    {"atan", Unary<[](double x) { return std::atan(x); }>},
    // Argument 0 is the y coordinate.
    {"atan2", Binary<[](double y, double x) { return std::atan2(y, x); }>},
    {"ceil", Unary<[](double x) { return std::ceil(x); }>},
    {"cos", Unary<[](double x) { return std::cos(x); }>},
    {"exp", Unary<[](double x) { return std::exp(x); }>},
    {"floor", Unary<[](double x) { return std::floor(x); }>},
    {"log", Unary<[](double x) { return std::log(x); }>},
    // One ordered comparison each, not symmetric for NaN: max(NaN, 1) is 1, max(1, NaN) NaN.
    {"max", Binary<([](double x, double y) { return x > y ? x : y; })>},
    {"min", Binary<([](double x, double y) { return x < y ? x : y; })>},
    {"pow", Binary<[](double x, double y) { return std::pow(x, y); }>},
    {"random", RandomRoutine},
    // Halves go toward positive infinity: round(-2.5) is -2.
    {"round", Unary<[](double x) { return std::floor(x + 0.5); }>},
    {"sin", Unary<[](double x) { return std::sin(x); }>},
    {"sqrt", Unary<[](double x) { return std::sqrt(x); }>},
    {"tan", Unary<[](double x) { return std::tan(x); }>},
    {nullptr, nullptr},
};
static_assert(std::size(MathMethods) == 18 + 1);

const ClassRow MathClassRow = {
    Builtin_Math, NoConstructorWork, nullptr, nullptr, nullptr, MathMethods,
};

} // namespace Lodestone::Fx::AS2
