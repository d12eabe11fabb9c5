#pragma once
// The primitive value classes Number, int, uint, Boolean and String as far as their class objects go:
// constants, what calling, constructing and coercing to them gives, and the formatting natives of
// the three numeric classes, shared as one template per operation.
//
// Values of these classes are never objects: every operation answers a primitive Value. The
// prototype functions differ from the AS3 methods in two ways: the prototype object itself reads
// as zero (or false), and the formatting ones convert their receiver first.
//
// Threading: the movie's script thread. Errors: a failure leaves a script error pending and stores
// no result (RangeError 1002/1003, TypeError 1004/1034, ArgumentError 1063, or whatever a
// conversion raised).
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TypeInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Lodestone::Fx::AS3
{

namespace class_
{

// Calling a primitive class converts its argument just as constructing it does.
class PrimitiveClass : public Classes::NativeClass
{
public:
    using NativeClass::NativeClass;
    void Call(const Value&, Value& result, unsigned argc, const Value* argv) final
    {
        Construct(result, argc, argv, false);
    }
};

class Number final : public PrimitiveClass
{
public:
    explicit Number(ClassTraits& traits);
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;

    double NaN;
    double NEGATIVE_INFINITY;
    double POSITIVE_INFINITY;
    double MIN_VALUE;
    double MAX_VALUE;
};

class int_ final : public PrimitiveClass
{
public:
    explicit int_(ClassTraits& traits);
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;

    int32_t MIN_VALUE;
    int32_t MAX_VALUE;
};

class uint final : public PrimitiveClass
{
public:
    explicit uint(ClassTraits& traits);
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;

    uint32_t MIN_VALUE;
    uint32_t MAX_VALUE;
};

class Boolean final : public PrimitiveClass
{
public:
    explicit Boolean(ClassTraits& traits);
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;
};

class String final : public PrimitiveClass
{
public:
    explicit String(ClassTraits& traits);
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;
    void InitPrototype(Object& prototype) override;
};

} // namespace class_

namespace Classes
{

// The class whose natives a template instance serves.
enum class Numeric
{
    Number,
    Int,
    UInt,
};

enum class NumericOp
{
    ToExponential,
    ToFixed,
    ToPrecision,
    ToString,
    ValueOf,
};

// value converted to the class's kind (ToNumber, ToInt32, ToUInt32) into out; false with the
// conversion's exception pending.
template <Numeric N>
bool ConvertToNumeric(const Value& value, Value& out);

// Coercion to a numeric class is that conversion.
template <Numeric N>
class NumericClassTraits final : public ClassTraits
{
public:
    using ClassTraits::ClassTraits;
    bool Coerce(const Value& value, Value& result) const override;
};
extern template class NumericClassTraits<Numeric::Number>;
extern template class NumericClassTraits<Numeric::Int>;
extern template class NumericClassTraits<Numeric::UInt>;

// One native of a numeric class; Proto selects the prototype function's receiver rules.
template <Numeric N, NumericOp Op, bool Proto>
void NumericThunk(const ThunkInfo& ti, VM& vm, const Value& self, Value& result, unsigned argc,
                  const Value* argv);

// The argument of the formatting methods and toString may be left out: the body defaults it.
inline constexpr uint64_t OptionalArg = ThunkFlags(ThunkInfo::Accessor_Method, 0, 1, false, 1);
inline constexpr const TypeInfo* StringOfUInt[] = {&StringType, &UIntType};
// toPrecision takes its argument untyped: an undefined one is told from 0.
inline constexpr const TypeInfo* StringOfAny[] = {&StringType, nullptr};

// int and uint have the same natives, each over its own class.
template <Numeric N>
inline constexpr const TypeInfo* IntegerResult[] = {N == Numeric::Int ? &IntType : &UIntType};

template <Numeric N>
inline constexpr ThunkInfo IntegerMethods[] = {
    {NumericThunk<N, NumericOp::ToExponential, false>, StringOfUInt, "toExponential", AS3, OptionalArg,
     nullptr},
    {NumericThunk<N, NumericOp::ToFixed, false>, StringOfUInt, "toFixed", AS3, OptionalArg, nullptr},
    {NumericThunk<N, NumericOp::ToPrecision, false>, StringOfAny, "toPrecision", AS3, OptionalArg, nullptr},
    {NumericThunk<N, NumericOp::ToString, false>, StringOfUInt, "toString", AS3, OptionalArg, nullptr},
    {NumericThunk<N, NumericOp::ValueOf, false>, IntegerResult<N>, "valueOf", AS3, Method(0, 0), nullptr},
};

template <Numeric N>
inline constexpr ThunkInfo IntegerPrototypeFunctions[] = {
    {NumericThunk<N, NumericOp::ToString, true>, StringOfUInt, "toString", nullptr, OptionalArg, nullptr},
    {NumericThunk<N, NumericOp::ToString, true>, StringOfUInt, "toLocaleString", nullptr, OptionalArg,
     nullptr},
    {NumericThunk<N, NumericOp::ValueOf, true>, IntegerResult<N>, "valueOf", nullptr, Method(0, 0), nullptr},
    {NumericThunk<N, NumericOp::ToExponential, true>, StringOfUInt, "toExponential", nullptr, OptionalArg,
     nullptr},
    {NumericThunk<N, NumericOp::ToFixed, true>, StringOfUInt, "toFixed", nullptr, OptionalArg, nullptr},
    {NumericThunk<N, NumericOp::ToPrecision, true>, StringOfAny, "toPrecision", nullptr, OptionalArg,
     nullptr},
};

// The printf-style forms behind toFixed ('f') and toExponential ('E'), with '.' as the separator;
// digits must already lie in range. Returns the text's length.
size_t FormatDecimal(char* buffer, size_t size, double value, char style, unsigned digits);
// toPrecision of a finite value (buffer of 64): precision significant digits, rounded half away
// from zero from the exact value, trailing zeros kept; the exponent form d.ddde+N (or e-N) when the
// decimal exponent is below -6 or not below the precision. Zero is "0." and precision zeros.
size_t FormatPrecision(char* buffer, double value, unsigned precision);
// value in radix (2-36), lowercase, '-' for negatives. Returns the text's length (buffer of 34).
size_t FormatRadix(char* buffer, int64_t value, unsigned radix);
// A finite Number's whole part, exactly, in radix 2-36 (lowercase, '-' for negatives); the fraction
// is not written.
std::string FormatRadixNumber(double value, unsigned radix);

// Whether self is the prototype object of the class (made or not).
bool IsPrototypeObject(Class* owner, const Value& self);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
