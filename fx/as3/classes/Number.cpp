// The Number class, and the formatting natives the three numeric classes share.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/PrimitiveClasses.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/Thunks.h"
#include "kernel/MessageFormat.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace Classes
{

// Formats numbers as script text, converts script values to the numeric kinds, and builds the
// Number class on both. A script call enters through NumericThunk, which picks its body at compile
// time from the class, the operation and whether the function belongs to the prototype. The body
// settles the receiver first, then the argument, then its range, and only then formats and makes
// the script string. A step that fails returns at once without setting the result. The formatters
// check neither radix nor precision, so their callers must have done so.
size_t FormatDecimal(char* buffer, size_t size, double value, char style, unsigned digits)
{
    DoubleFormatter f(value);
    f.SetPrecision(digits);
    f.SetStyle(style == 'f'   ? DoubleFormatter::Style_Fixed
               : style == 'E' ? DoubleFormatter::Style_Exponent
                              : DoubleFormatter::Style_General);
    f.Convert();
    const StringSpan text = f.GetResult();
    const size_t n = text.ByteSize < size ? text.ByteSize : size - 1;
    std::memcpy(buffer, text.Bytes, n);
    buffer[n] = 0;
    return n;
}

namespace
{

// The first count significant decimal digits of magnitude (finite, > 0), rounded half away from
// zero from the exact value, and the decimal exponent of the first digit.
int SignificantDigits(double magnitude, unsigned count, char* digits)
{
    // Every double has a finite decimal expansion; 780 digits hold the longest one's significant part.
    char exact[800];
    // The exact expansion matters: a shorter one would already be rounded, and rounding it again
    // could turn a value just below a half into a half. The longest text is 787 characters (one
    // digit, the point, 780 digits, "e+308"), which fits with its terminator.
    std::snprintf(exact, sizeof(exact), "%.780e", magnitude);
    const char* mark = std::strchr(exact, 'e');
    int exponent = std::atoi(mark + 1);
    // d.ddd...: the digits without the point.
    const char* all = exact;
    // Digit i of the expansion; the point sits at index 1, so later digits are one place further
    // on. The rounding test below reads digit number count, so count may be at most 780.
    auto at = [&](unsigned i) { return i == 0 ? all[0] : all[i + 1]; };
    for (unsigned i = 0; i < count; ++i)
        digits[i] = at(i);
    // One digit decides, because the digits are exact: 5 or more means at least half. 1.25 to two
    // digits gives 1.3, where printf's own tie rule would give 1.2.
    if (at(count) >= '5')
    {
        // The carry runs left over nines. 9.996 to three digits starts as 999 with a 6 following;
        // all three become 0, i reaches 0, and the result is 100 with exponent 1, that is 10.0.
        unsigned i = count;
        while (i > 0 && digits[i - 1] == '9')
            digits[--i] = '0';
        if (i > 0)
            ++digits[i - 1];
        else
        {
            // 9.99 up to 10.0: one more place.
            digits[0] = '1';
            ++exponent;
        }
    }
    return exponent;
}

// Writes the exponent with its sign and without padding, as in e+21 or e-7, where printf's %e
// would write e-07. Returns the length without the terminator.
size_t AppendExponent(char* out, int exponent)
{
    return size_t(std::sprintf(out, "e%c%d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent));
}

} // namespace

// Writes value with precision significant digits, choosing plain or exponential form by the
// exponent left after rounding. The value must be finite and precision from 1 to 21. The longest
// result is 29 characters, a negative value with exponent -6 and 21 digits, so the buffer needs 30
// bytes.
size_t FormatPrecision(char* buffer, double value, unsigned precision)
{
    char* out = buffer;
    // Zero has no first significant digit, so it cannot go through SignificantDigits. Negative
    // zero also compares equal to 0 and loses its sign here; precision 3 gives 0.000 for both.
    if (value == 0)
    {
        // Zero is written with precision zeros after the point, as recorded movies show it.
        *out++ = '0';
        *out++ = '.';
        std::memset(out, '0', precision);
        out += precision;
        *out = 0;
        return size_t(out - buffer);
    }
    if (std::signbit(value)) *out++ = '-';
    char digits[32];
    const int exponent = SignificantDigits(std::fabs(value), precision, digits);
    const int p = int(precision);
    // The exponent already includes any rounding carry. 99.9 to two digits becomes 10 with
    // exponent 2, which no longer fits in two places, so the text is 1.0e+2.
    if (exponent < -6 || exponent >= p)
    {
        *out++ = digits[0];
        if (p > 1)
        {
            *out++ = '.';
            std::memcpy(out, digits + 1, size_t(p - 1));
            out += p - 1;
        }
        out += AppendExponent(out, exponent);
    }
    else if (exponent >= 0)
    {
        // 1234.5 to six digits has exponent 3: four digits go before the point and the other two
        // after it, giving 1234.50. With exactly four digits no point is written.
        std::memcpy(out, digits, size_t(exponent + 1));
        out += exponent + 1;
        if (p > exponent + 1)
        {
            *out++ = '.';
            std::memcpy(out, digits + exponent + 1, size_t(p - exponent - 1));
            out += p - exponent - 1;
        }
    }
    else
    {
        *out++ = '0';
        *out++ = '.';
        // One zero for each place between the point and the first digit. 0.00012345 to two digits
        // has exponent -4, so i runs from -3 to -1 and the text is 0.00012.
        for (int i = exponent + 1; i < 0; ++i)
            *out++ = '0';
        std::memcpy(out, digits, size_t(p));
        out += p;
    }
    *out = 0;
    return size_t(out - buffer);
}

// Writes a 64-bit integer in the given radix, which must be 2 to 36 to stay inside Digits; -255 in
// radix 16 gives -ff. Digits come out lowest first and are stored backwards from the end of area,
// so they need no reversing. Binary needs up to 64 digits and a sign, plus the terminator in the
// caller's buffer.
size_t FormatRadix(char* buffer, int64_t value, unsigned radix)
{
    static constexpr char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    char area[72];
    char* end = area + sizeof(area);
    char* p = end;
    // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude 2^63 has
    // no signed form.
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    // The body runs before the test so that zero still yields one digit.
    do
    {
        *--p = Digits[magnitude % radix];
        magnitude /= radix;
    } while (magnitude);
    if (value < 0) *--p = '-';
    const size_t n = size_t(end - p);
    std::memcpy(buffer, p, n);
    buffer[n] = 0;
    return n;
}

// Writes the whole part of a finite double in any radix from 2 to 36, dropping the fraction toward
// zero: -255.7 in radix 16 gives -ff. NaN and the infinities must be handled by the caller. It
// returns a std::string because large values are long, up to 1024 digits in binary.
std::string FormatRadixNumber(double value, unsigned radix)
{
    static constexpr char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const double whole = std::floor(std::fabs(value));
    // The whole part exactly (the fraction is not written): its significand times a power of two,
    // as 32-bit words, divided down digit by digit.
    int exponent = 0;
    const double significand = std::frexp(whole, &exponent);
    std::vector<uint32_t> words; // least significant first
    if (whole > 0)
    {
        // The significand lies in [0.5, 1), so scaling by 2^53 gives an exact integer. For 5,
        // frexp gives 0.625 and exponent 3; the shift is then -50 and moving the bits right by 50
        // gives 5 back. Only zero bits are lost, since the value is whole.
        uint64_t bits = uint64_t(std::ldexp(significand, 53));
        int shift = exponent - 53;
        if (shift < 0)
        {
            bits >>= -shift;
            shift = 0;
        }
        // 53 bits moved by up to 31 places take as many as 84 bits, hence three words above the
        // offset and a 128-bit intermediate.
        words.assign(size_t(shift / 32) + 3, 0);
        const unsigned low = unsigned(shift % 32);
        const size_t at = size_t(shift / 32);
        const unsigned __int128 placed = (unsigned __int128)bits << low;
        words[at] = uint32_t(placed);
        words[at + 1] = uint32_t(placed >> 32);
        words[at + 2] = uint32_t(placed >> 64);
    }
    std::string text;
    while (!words.empty())
    {
        // Long division from the top word down. The remainder stays below radix, so each quotient
        // fits in 32 bits, and the last remainder is the next digit, lowest first.
        uint64_t rest = 0;
        for (size_t i = words.size(); i-- > 0;)
        {
            const uint64_t cur = (rest << 32) | words[i];
            words[i] = uint32_t(cur / radix);
            rest = cur % radix;
        }
        text.push_back(Digits[rest]);
        // Dropping zero words at the top shortens later passes and ends the outer loop once the
        // value is used up, so no leading zeros are written.
        while (!words.empty() && words.back() == 0)
            words.pop_back();
    }
    // A value whose whole part is zero reads 0 without a sign, so -0.5 gives 0 and not -0.
    if (text.empty())
        text.push_back('0');
    else if (value < 0)
        text.push_back('-');
    std::reverse(text.begin(), text.end());
    return text;
}

// Compares identity: true only for the owner's own prototype object, not for objects that inherit
// from it. A null owner or one without a prototype gives false.
bool IsPrototypeObject(Class* owner, const Value& self)
{
    return owner && owner->HasPrototype() && self.IsObject() && self.GetObject() &&
           self.GetObject() == &owner->GetPrototype();
}

// Converts to the kind N names and writes out only on success. False does not by itself mean that
// an exception is pending; ConvertReceiver tests for that separately.
template <Numeric N>
bool ConvertToNumeric(const Value& value, Value& out)
{
    if constexpr (N == Numeric::Number)
    {
        double d;
        if (!value.ToNumber(d)) return false;
        out.SetNumber(d);
    }
    else if constexpr (N == Numeric::Int)
    {
        int32_t i;
        if (!value.ToInt32(i)) return false;
        out.SetInt(i);
    }
    else
    {
        uint32_t u;
        if (!value.ToUInt32(u)) return false;
        out.SetUInt32(u);
    }
    return true;
}
// The template bodies live in this source file, so other source files can link only against the
// kinds instantiated here.
template bool ConvertToNumeric<Numeric::Number>(const Value&, Value&);
template bool ConvertToNumeric<Numeric::Int>(const Value&, Value&);
template bool ConvertToNumeric<Numeric::UInt>(const Value&, Value&);

template <Numeric N>
bool NumericClassTraits<N>::Coerce(const Value& value, Value& result) const
{
    return ConvertToNumeric<N>(value, result);
}
template class NumericClassTraits<Numeric::Number>;
template class NumericClassTraits<Numeric::Int>;
template class NumericClassTraits<Numeric::UInt>;

namespace
{

template <Numeric N>
Class* OwnClass(VM& vm)
{
    if constexpr (N == Numeric::Number)
        return vm.GetNumberClass();
    else if constexpr (N == Numeric::Int)
        return vm.GetIntClass();
    else
        return vm.GetUIntClass();
}

// The member pointer chooses the error class and id chooses the message, so each call site names
// both.
void Raise(VM& vm, void (VM::*raise)(const VM::Error&), int32_t id)
{
    (vm.*raise)(FormatErrorText(id, vm));
}

// The receiver of a formatting method as a double: Number unchanged, int signed, uint unsigned.
bool ReceiverNumber(VM& vm, const Value& self, double& out)
{
    switch (self.GetKind())
    {
    case Value::kNumber:
        out = self.AsNumber();
        return true;
    case Value::kInt:
        out = self.AsInt();
        return true;
    case Value::kUInt:
        out = self.AsUInt();
        return true;
    default:
        Raise(vm, &VM::ThrowTypeError, 1004);
        return false;
    }
}

// A prototype formatting function converts its receiver to its class's kind first; an error the
// conversion raised (a throwing valueOf) propagates, any other failure is TypeError 1034.
template <Numeric N>
bool ConvertReceiver(VM& vm, const Value& self, Value& out)
{
    if (ConvertToNumeric<N>(self, out)) return true;
    if (!vm.IsException()) Raise(vm, &VM::ThrowTypeError, 1034);
    return false;
}

// Shared body of toExponential, toFixed and toPrecision. The receiver must already be a numeric
// value; prototype functions convert theirs before calling.
template <NumericOp Op>
void Format(VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    double value;
    if (!ReceiverNumber(vm, self, value)) return;
    // toPrecision without a precision gives the plain text.
    const bool unspecified = Op == NumericOp::ToPrecision && (argc == 0 || argv[0].IsUndefined());
    // The longest toFixed text is 331 characters: a sign, 309 whole digits, the point and 20
    // decimals.
    char text[352];
    if (unspecified)
    {
        result.SetString(
            vm.GetStringManager().CreateStringN(text, NumberToString(text, sizeof(text), value)));
        return;
    }
    uint32_t digits = 0;
    if (argc > 0 && !argv[0].ToUInt32(digits)) return;
    // The range is tested before the value is looked at, so NaN with 25 digits raises RangeError
    // 1002 instead of giving NaN.
    const bool inRange = Op == NumericOp::ToPrecision ? digits >= 1 && digits <= 21 : digits <= 20;
    if (!inRange)
    {
        Raise(vm, &VM::ThrowRangeError, 1002);
        return;
    }
    size_t n;
    // NaN and the infinities read as everywhere else in script, not as the formatter's nan or INF.
    if (!std::isfinite(value))
        n = NumberToString(text, sizeof(text), value);
    else if constexpr (Op == NumericOp::ToPrecision)
        n = FormatPrecision(text, value, digits);
    else
        n = FormatDecimal(text, sizeof(text), value, Op == NumericOp::ToFixed ? 'f' : 'E', digits);
    result.SetString(vm.GetStringManager().CreateStringN(text, n));
}

// toString and valueOf take only their own class's values (int and uint each other's); TypeError 1004
// otherwise.
template <Numeric N>
bool ReceiverFits(VM& vm, const Value& self)
{
    const Value::Kind kind = self.GetKind();
    const bool fits =
        N == Numeric::Number ? kind == Value::kNumber : kind == Value::kInt || kind == Value::kUInt;
    if (!fits) Raise(vm, &VM::ThrowTypeError, 1004);
    return fits;
}

// Shared by toString and toLocaleString. A missing or undefined radix means 10; Number accepts 2
// to 36, int and uint 2 to 16.
template <Numeric N>
void ToStringBody(VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    if (!ReceiverFits<N>(vm, self)) return;
    uint32_t radix = 10;
    if (argc > 0 && !argv[0].IsUndefined() && !argv[0].ToUInt32(radix)) return;
    const uint32_t maxRadix = N == Numeric::Number ? 36 : 16;
    if (radix < 2 || radix > maxRadix)
    {
        Raise(vm, &VM::ThrowRangeError, 1003);
        return;
    }
    char text[72];
    size_t n;
    if constexpr (N == Numeric::Number)
    {
        const double d = self.AsNumber();
        if (radix == 10 || !std::isfinite(d))
            n = NumberToString(text, sizeof(text), d);
        else
        {
            // The whole value: a conversion to a 32-bit integer first would lose its fraction and
            // wrap large values.
            const std::string digits = FormatRadixNumber(d, radix);
            result.SetString(vm.GetStringManager().CreateStringN(digits.data(), digits.size()));
            return;
        }
    }
    else
    {
        // The receiver's 32 bits, read the way this class reads them.
        const uint32_t bits = self.GetKind() == Value::kInt ? uint32_t(self.AsInt()) : self.AsUInt();
        // An int and a uint may each reach the other class's function, so N decides the sign, not
        // the receiver's kind. An int of -1 in radix 16 gives -1 through int and ffffffff through
        // uint.
        n = FormatRadix(text, N == Numeric::Int ? int64_t(int32_t(bits)) : int64_t(bits), radix);
    }
    result.SetString(vm.GetStringManager().CreateStringN(text, n));
}

template <Numeric N>
void ValueOfBody(VM& vm, const Value& self, Value& result)
{
    if (!ReceiverFits<N>(vm, self)) return;
    result.Assign(self);
}

// What valueOf answers for the prototype object, as a zero of the class's own kind.
template <Numeric N>
void SetZero(Value& result)
{
    if constexpr (N == Numeric::Number)
        result.SetNumber(0);
    else if constexpr (N == Numeric::Int)
        result.SetInt(0);
    else
        result.SetUInt32(0);
}

} // namespace

// Entry point for all the numeric methods. With Proto set, toString and valueOf accept the class's
// prototype object, which ReceiverFits would reject, and treat it as zero; any other receiver is
// still checked strictly. The digit formatters convert their receiver first when Proto is set, and
// otherwise take only a numeric value.
template <Numeric N, NumericOp Op, bool Proto>
void NumericThunk(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                  const Value* argv)
{
    if constexpr (Op == NumericOp::ToString || Op == NumericOp::ValueOf)
    {
        if (Proto && IsPrototypeObject(OwnClass<N>(vm), self))
        {
            if constexpr (Op == NumericOp::ToString)
                result.SetString(vm.GetStringManager().CreateConstString("0"));
            else
                SetZero<N>(result);
            return;
        }
        if constexpr (Op == NumericOp::ToString)
            ToStringBody<N>(vm, self, result, argc, argv);
        else
            ValueOfBody<N>(vm, self, result);
    }
    else if constexpr (Proto)
    {
        Value converted;
        if (!ConvertReceiver<N>(vm, self, converted)) return;
        Format<Op>(vm, converted, result, argc, argv);
    }
    else
    {
        Format<Op>(vm, self, result, argc, argv);
    }
}

#define LS_NUMERIC_THUNKS(n)                                                                                 \
    template void NumericThunk<n, NumericOp::ToExponential, false>(LS_THUNK_PARAMS);                         \
    template void NumericThunk<n, NumericOp::ToFixed, false>(LS_THUNK_PARAMS);                               \
    template void NumericThunk<n, NumericOp::ToPrecision, false>(LS_THUNK_PARAMS);                           \
    template void NumericThunk<n, NumericOp::ToString, false>(LS_THUNK_PARAMS);                              \
    template void NumericThunk<n, NumericOp::ValueOf, false>(LS_THUNK_PARAMS);                               \
    template void NumericThunk<n, NumericOp::ToExponential, true>(LS_THUNK_PARAMS);                          \
    template void NumericThunk<n, NumericOp::ToFixed, true>(LS_THUNK_PARAMS);                                \
    template void NumericThunk<n, NumericOp::ToPrecision, true>(LS_THUNK_PARAMS);                            \
    template void NumericThunk<n, NumericOp::ToString, true>(LS_THUNK_PARAMS);                               \
    template void NumericThunk<n, NumericOp::ValueOf, true>(LS_THUNK_PARAMS);
// Defined after the macro that uses it, which works because the name is expanded only where
// LS_NUMERIC_THUNKS is used. It must match NumericThunk's parameter list.
#define LS_THUNK_PARAMS const ThunkInfo&, VM&, const Value&, Value&, unsigned, const Value*
LS_NUMERIC_THUNKS(Numeric::Number)
LS_NUMERIC_THUNKS(Numeric::Int)
LS_NUMERIC_THUNKS(Numeric::UInt)
#undef LS_THUNK_PARAMS
#undef LS_NUMERIC_THUNKS

namespace
{

using NT = Numeric;
using Op = NumericOp;
const TypeInfo* const StringOfNumber[] = {&StringType, &NumberType};
const TypeInfo* const NumberResult[] = {&NumberType};

constinit const ThunkInfo InstanceMethods[] = {
    {NumericThunk<NT::Number, Op::ToExponential, false>, StringOfUInt, "toExponential", AS3, OptionalArg,
     nullptr},
    {NumericThunk<NT::Number, Op::ToFixed, false>, StringOfUInt, "toFixed", AS3, OptionalArg, nullptr},
    {NumericThunk<NT::Number, Op::ToPrecision, false>, StringOfAny, "toPrecision", AS3, OptionalArg, nullptr},
    {NumericThunk<NT::Number, Op::ToString, false>, StringOfNumber, "toString", AS3, OptionalArg, nullptr},
    {NumericThunk<NT::Number, Op::ToString, false>, StringOfNumber, "toLocaleString", AS3, OptionalArg,
     nullptr},
    {NumericThunk<NT::Number, Op::ValueOf, false>, NumberResult, "valueOf", AS3, Method(0, 0), nullptr},
};

// The same operations as InstanceMethods, but with Proto true and no namespace. toLocaleString
// shares toString's thunk in both tables.
constinit const ThunkInfo PrototypeFunctions[] = {
    {NumericThunk<NT::Number, Op::ToString, true>, StringOfNumber, "toString", nullptr, OptionalArg, nullptr},
    {NumericThunk<NT::Number, Op::ToString, true>, StringOfNumber, "toLocaleString", nullptr, OptionalArg,
     nullptr},
    {NumericThunk<NT::Number, Op::ValueOf, true>, NumberResult, "valueOf", nullptr, Method(0, 0), nullptr},
    {NumericThunk<NT::Number, Op::ToExponential, true>, StringOfUInt, "toExponential", nullptr, OptionalArg,
     nullptr},
    {NumericThunk<NT::Number, Op::ToFixed, true>, StringOfUInt, "toFixed", nullptr, OptionalArg, nullptr},
    {NumericThunk<NT::Number, Op::ToPrecision, true>, StringOfAny, "toPrecision", nullptr, OptionalArg,
     nullptr},
};

constexpr Thunks NumberPrototype = PrototypeFunctions;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Describes a constant by its byte offset in the class object. The slot type is fixed as Number,
// so each field named in ClassMembers must be a double.
constexpr uint32_t Constant(size_t offset)
{
    return MemberLayout(uint32_t(offset), SlotInfo::BT_Number, true);
}
const MemberInfo ClassMembers[] = {
    {"NaN", nullptr, Constant(offsetof(class_::Number, NaN)), 0},
    {"NEGATIVE_INFINITY", nullptr, Constant(offsetof(class_::Number, NEGATIVE_INFINITY)), 0},
    {"POSITIVE_INFINITY", nullptr, Constant(offsetof(class_::Number, POSITIVE_INFINITY)), 0},
    {"MIN_VALUE", nullptr, Constant(offsetof(class_::Number, MIN_VALUE)), 0},
    {"MAX_VALUE", nullptr, Constant(offsetof(class_::Number, MAX_VALUE)), 0},
};
#pragma GCC diagnostic pop

// NumericClassTraits supplies the Coerce for this class, so coercion and Number(x) use the same
// conversion.
ClassTraits* MakeNumber(VM& vm)
{
    return MakeNativeClass<class_::Number, InstanceTraits, NumericClassTraits<Numeric::Number>>(
        vm, NumberInfo, Traits::Kind_Number);
}

} // namespace

const TypeInfo NumberType = NativeType(TypeInfo::Flag_Final, "Number", "", &ObjectType, sizeof(Instance), {},
                                       ClassMembers, InstanceMethods);
const ClassInfo NumberInfo = NativeInfo(NumberType, MakeNumber, {}, ClassMembers, InstanceMethods);

} // namespace Classes

namespace class_
{

// Fills the fields that ClassMembers exposes by offset; script reads the constants straight from
// this object.
Number::Number(ClassTraits& traits)
    : PrimitiveClass(traits, Classes::NumberPrototype), NaN(std::numeric_limits<double>::quiet_NaN()),
      NEGATIVE_INFINITY(-std::numeric_limits<double>::infinity()),
      POSITIVE_INFINITY(std::numeric_limits<double>::infinity()),
      // The smallest normal double: subnormals lie below it.
      MIN_VALUE(DBL_MIN), MAX_VALUE(DBL_MAX)
{
}

// Number() gives 0, while Number(undefined) goes through the ordinary conversion, so the two cases
// must stay apart. More than one argument is ArgumentError 1063. When the conversion fails, result
// is left as it was.
void Number::Construct(Value& result, unsigned argc, const Value* argv, bool)
{
    VM& vm = GetVM();
    if (argc > 1)
    {
        vm.ThrowArgumentError(FormatErrorText(1063, vm));
        return;
    }
    if (argc == 0)
        result.SetNumber(0);
    else
        (void)Classes::ConvertToNumeric<Classes::Numeric::Number>(argv[0], result);
}

} // namespace class_

} // namespace Lodestone::Fx::AS3
