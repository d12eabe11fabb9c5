/*
 * Binds double arithmetic to the script's Math object. Plain functions of one or two doubles
 * become thunks through the Unary and Binary templates, while max, min and random are thunks
 * themselves. ClassMethods ties each thunk to its script name, types and argument counts, and
 * ClassMembers finds the constants by byte offset inside the class object. Both tables feed the
 * descriptors at the end, and MakeMath builds the class from them.
 */
#include "fx/as3/classes/Math.h"

#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/Thunks.h"
#include "kernel/Timer.h"

#include <cmath>
#include <cstddef>

namespace Lodestone::Fx::AS3::Classes
{

// Read afresh on every random call. A replacement should span all 32 bits, since the divisor is
// fixed: a source that stops at 0x7FFFFFFF never gets past about 0.5.
uint32_t (*MathRandomSource)() = Random::NextRandom;

namespace
{

struct MathConstants
{
    double LN10 = 2.302585092994046;
    double E = 2.718281828459045;
    double LN2 = 0.6931471805599453;
    double LOG10E = 0.4342944819032518;
    double LOG2E = 1.4426950408889634;
    double PI = 3.141592653589793;
    double SQRT1_2 = 0.7071067811865476;
    double SQRT2 = 1.4142135623730951;
};

class MathClass final : public NativeClass
{
public:
    using NativeClass::NativeClass;
    void Call(const Value&, Value&, unsigned, const Value*) override { ThrowTypeError(GetVM(), 1075); }
    void Construct(Value&, unsigned, const Value*, bool) override { ThrowTypeError(GetVM(), 1076); }

    // Script reads these doubles in place, at the offsets recorded in ClassMembers.
    MathConstants Constants;
};

double Abs(double x)
{
    // -0 gives +0; NaN keeps its payload without the sign.
    return std::fabs(x);
}

// Halves go up, towards positive infinity: 2.5 gives 3, but -2.5 gives floor(-2.0) = -2.
// std::round would give -3.
double Round(double x)
{
    if (!std::isfinite(x)) return x;
    const double r = std::floor(x + 0.5);
    return r == 0 ? 0.0 : r;
}

double Atan2(double y, double x)
{
    constexpr double Pi = MathConstants{}.PI;
    if (std::isinf(y))
    {
        // A NaN x fails both comparisons and takes 0.5, so an infinite y still gives plus or minus
        // PI/2, where std::atan2 would return NaN.
        const double f = x == INFINITY ? 0.25 : x == -INFINITY ? 0.75 : 0.5;
        return y > 0 ? Pi * f : -Pi * f;
    }
    return std::atan2(y, x);
}

double Pow(double base, double power)
{
    if (power == 0) return 1;
    // C's pow returns 1 for a base of 1 with any power, and for -1 with an infinite one; script
    // expects NaN in these cases, so they must be caught before the library call.
    if ((base == 1 || base == -1) && !std::isfinite(power)) return NAN;
    return std::pow(base, power);
}

// F is a template argument, so each function gets its own thunk with no table lookup. argv[0] is
// read without looking at the count, which relies on the entry's One signature.
template <double (*F)(double)>
void Unary(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value* argv)
{
    result.SetNumber(F(argv[0].AsNumber()));
}

template <double (*F)(double, double)>
void Binary(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value* argv)
{
    result.SetNumber(F(argv[0].AsNumber(), argv[1].AsNumber()));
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

// max and min on the unconverted values by the script's less-than: strings compare as strings,
// equal values let the later one win, a NaN ends with NaN; the survivor is converted at the end.
template <bool Max>
void Extreme(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned argc, const Value* argv)
{
    if (argc == 0)
    {
        result.SetNumber(Max ? -INFINITY : INFINITY);
        return;
    }
    Value best(argv[0]);
    for (unsigned i = 1; i < argc; ++i)
    {
        CompareResult less;
        // The operands swap so that a false answer always means "take argv[i]". For max("10",
        // "9"), "9" < "10" is false as text, so "9" survives and the result is 9. A failed
        // comparison leaves result unset.
        if (!(Max ? AbstractLessThan(less, argv[i], best) : AbstractLessThan(less, best, argv[i]))) return;
        if (less == Compare_Undefined)
        {
            // Returning here means later arguments are neither compared nor converted.
            result.SetNumber(NAN);
            return;
        }
        if (less == Compare_False) best.Assign(argv[i]);
    }
    double d;
    // With a single argument the loop never runs, so this is its only conversion.
    if (!best.ToNumber(d) || vm.IsException()) return;
    result.SetNumber(d);
}

void RandomThunk(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    // Divided by 2^32 - 1: both ends of [0, 1] are possible.
    result.SetNumber(double(MathRandomSource()) / 4294967295.0);
}

// The result type comes first, then the parameters, which is why random's list has one entry.
const TypeInfo* const NumberOfNumber[] = {&NumberType, &NumberType};
const TypeInfo* const NumberOfTwo[] = {&NumberType, &NumberType, &NumberType};
const TypeInfo* const NumberOfRest[] = {&NumberType, &NumberType, &NumberType};
const TypeInfo* const NumberOnly[] = {&NumberType};

constexpr uint64_t One = Method(1, 1);
constexpr uint64_t Two = Method(2, 2);
constexpr uint64_t Rest = ThunkFlags(ThunkInfo::Accessor_Method, 0, 2, true);

constinit const ThunkInfo ClassMethods[] = {
    {Unary<Abs>, NumberOfNumber, "abs", nullptr, One, nullptr},
    {Unary<Acos>, NumberOfNumber, "acos", nullptr, One, nullptr},
    {Unary<Asin>, NumberOfNumber, "asin", nullptr, One, nullptr},
    {Unary<Atan>, NumberOfNumber, "atan", nullptr, One, nullptr},
    {Unary<Ceil>, NumberOfNumber, "ceil", nullptr, One, nullptr},
    {Unary<Cos>, NumberOfNumber, "cos", nullptr, One, nullptr},
    {Unary<Exp>, NumberOfNumber, "exp", nullptr, One, nullptr},
    {Unary<Floor>, NumberOfNumber, "floor", nullptr, One, nullptr},
    {Unary<Log>, NumberOfNumber, "log", nullptr, One, nullptr},
    {Unary<Round>, NumberOfNumber, "round", nullptr, One, nullptr},
    {Unary<Sin>, NumberOfNumber, "sin", nullptr, One, nullptr},
    {Unary<Sqrt>, NumberOfNumber, "sqrt", nullptr, One, nullptr},
    {Unary<Tan>, NumberOfNumber, "tan", nullptr, One, nullptr},
    {Binary<Atan2>, NumberOfTwo, "atan2", nullptr, Two, nullptr},
    {Binary<Pow>, NumberOfTwo, "pow", nullptr, Two, nullptr},
    {Extreme<true>, NumberOfRest, "max", nullptr, Rest, nullptr},
    {Extreme<false>, NumberOfRest, "min", nullptr, Rest, nullptr},
    {RandomThunk, NumberOnly, "random", nullptr, Method(0, 0), nullptr},
};
static_assert(std::size(ClassMethods) == 18, "Math has eighteen static functions");

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Adds the offset of Constants in MathClass to the field's own, so PI, the sixth double, lies 40
// bytes past the start of Constants. MathClass has virtual functions, hence the silenced offsetof
// warning.
constexpr uint32_t Constant(size_t offset)
{
    return MemberLayout(uint32_t(offsetof(MathClass, Constants) + offset), SlotInfo::BT_Number, true);
}
const MemberInfo ClassMembers[] = {
    {"LN10", nullptr, Constant(offsetof(MathConstants, LN10)), 0},
    {"E", nullptr, Constant(offsetof(MathConstants, E)), 0},
    {"LN2", nullptr, Constant(offsetof(MathConstants, LN2)), 0},
    {"LOG10E", nullptr, Constant(offsetof(MathConstants, LOG10E)), 0},
    {"LOG2E", nullptr, Constant(offsetof(MathConstants, LOG2E)), 0},
    {"PI", nullptr, Constant(offsetof(MathConstants, PI)), 0},
    {"SQRT1_2", nullptr, Constant(offsetof(MathConstants, SQRT1_2)), 0},
    {"SQRT2", nullptr, Constant(offsetof(MathConstants, SQRT2)), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeMath(VM& vm)
{
    return MakeNativeClass<MathClass>(vm, MathInfo);
}

} // namespace

const TypeInfo MathType =
    NativeType(TypeInfo::Flag_Final, "Math", "", &ObjectType, sizeof(Instance), ClassMethods, ClassMembers);
const ClassInfo MathInfo = NativeInfo(MathType, MakeMath, ClassMethods, ClassMembers);

} // namespace Lodestone::Fx::AS3::Classes
