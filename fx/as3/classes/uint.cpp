// The uint class: constants, conversion by call and construction, and its formatting natives.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/PrimitiveClasses.h"
#include "fx/as3/vm/Thunks.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace Classes
{

namespace
{

using NT = Numeric;
using Op = NumericOp;
// The argument of the formatting methods and toString may be left out: the body defaults it.
constexpr uint64_t OptionalArg = ThunkFlags(ThunkInfo::Accessor_Method, 0, 1, false, 1);

const TypeInfo* const StringOfUInt[] = {&StringType, &UIntType};
const TypeInfo* const UIntResult[] = {&UIntType};

constinit const ThunkInfo InstanceMethods[] = {
    {NumericThunk<NT::UInt, Op::ToExponential, false>, StringOfUInt, "toExponential", AS3, OptionalArg,
     nullptr},
    {NumericThunk<NT::UInt, Op::ToFixed, false>, StringOfUInt, "toFixed", AS3, OptionalArg, nullptr},
    {NumericThunk<NT::UInt, Op::ToPrecision, false>, StringOfUInt, "toPrecision", AS3, OptionalArg, nullptr},
    {NumericThunk<NT::UInt, Op::ToString, false>, StringOfUInt, "toString", AS3, OptionalArg, nullptr},
    {NumericThunk<NT::UInt, Op::ValueOf, false>, UIntResult, "valueOf", AS3, Method(0, 0), nullptr},
};

constinit const ThunkInfo PrototypeFunctions[] = {
    {NumericThunk<NT::UInt, Op::ToString, true>, StringOfUInt, "toString", nullptr, OptionalArg, nullptr},
    {NumericThunk<NT::UInt, Op::ToString, true>, StringOfUInt, "toLocaleString", nullptr, OptionalArg,
     nullptr},
    {NumericThunk<NT::UInt, Op::ValueOf, true>, UIntResult, "valueOf", nullptr, Method(0, 0), nullptr},
    {NumericThunk<NT::UInt, Op::ToExponential, true>, StringOfUInt, "toExponential", nullptr, OptionalArg,
     nullptr},
    {NumericThunk<NT::UInt, Op::ToFixed, true>, StringOfUInt, "toFixed", nullptr, OptionalArg, nullptr},
    {NumericThunk<NT::UInt, Op::ToPrecision, true>, StringOfUInt, "toPrecision", nullptr, OptionalArg,
     nullptr},
};

constexpr Thunks UIntPrototype = PrototypeFunctions;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const MemberInfo ClassMembers[] = {
    {"MIN_VALUE", nullptr, MemberLayout(offsetof(class_::uint, MIN_VALUE), SlotInfo::BT_UInt, true), 0},
    {"MAX_VALUE", nullptr, MemberLayout(offsetof(class_::uint, MAX_VALUE), SlotInfo::BT_UInt, true), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeUInt(VM& vm)
{
    return MakeNativeClass<class_::uint, InstanceTraits, NumericClassTraits<Numeric::UInt>>(
        vm, UIntInfo, Traits::Kind_uint);
}

} // namespace

const TypeInfo UIntType = NativeType(TypeInfo::Flag_Final, "uint", "", &ObjectType, sizeof(Instance), {},
                                     ClassMembers, InstanceMethods);
const ClassInfo UIntInfo = NativeInfo(UIntType, MakeUInt, {}, ClassMembers, InstanceMethods);

} // namespace Classes

namespace class_
{

uint::uint(ClassTraits& traits)
    : PrimitiveClass(traits, Classes::UIntPrototype), MIN_VALUE(0), MAX_VALUE(UINT32_MAX)
{
}

// Arguments after the first are ignored.
void uint::Construct(Value& result, unsigned argc, const Value* argv, bool)
{
    if (argc == 0)
        result.SetUInt32(0);
    else
        (void)Classes::ConvertToNumeric<Classes::Numeric::UInt>(argv[0], result);
}

} // namespace class_

} // namespace Lodestone::Fx::AS3
