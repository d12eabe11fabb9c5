// The uint class: constants, conversion by call and construction, and its formatting natives.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/PrimitiveClasses.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace Classes
{

namespace
{

constexpr Thunks UIntPrototype = IntegerPrototypeFunctions<Numeric::UInt>;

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
                                     ClassMembers, IntegerMethods<Numeric::UInt>);
const ClassInfo UIntInfo = NativeInfo(UIntType, MakeUInt, {}, ClassMembers, IntegerMethods<Numeric::UInt>);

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
