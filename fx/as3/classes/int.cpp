// The int class: constants, conversion by call and construction, and its formatting natives.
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

constexpr Thunks IntPrototype = IntegerPrototypeFunctions<Numeric::Int>;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The offsets lead into the class object class_::int_, whose constructor below fills in both
// limits.
const MemberInfo ClassMembers[] = {
    {"MIN_VALUE", nullptr, MemberLayout(offsetof(class_::int_, MIN_VALUE), SlotInfo::BT_Int, true), 0},
    {"MAX_VALUE", nullptr, MemberLayout(offsetof(class_::int_, MAX_VALUE), SlotInfo::BT_Int, true), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeInt(VM& vm)
{
    // Ties together the class object, plain instance traits and the int form of the numeric class
    // traits; Kind_int is passed along as the traits kind.
    return MakeNativeClass<class_::int_, InstanceTraits, NumericClassTraits<Numeric::Int>>(vm, IntInfo,
                                                                                           Traits::Kind_int);
}

} // namespace

const TypeInfo IntType = NativeType(TypeInfo::Flag_Final, "int", "", &ObjectType, sizeof(Instance), {},
                                    ClassMembers, IntegerMethods<Numeric::Int>);
const ClassInfo IntInfo = NativeInfo(IntType, MakeInt, {}, ClassMembers, IntegerMethods<Numeric::Int>);

} // namespace Classes

namespace class_
{

// Hands the shared prototype functions to PrimitiveClass and sets the limits to -2147483648 and
// 2147483647.
int_::int_(ClassTraits& traits)
    : PrimitiveClass(traits, Classes::IntPrototype), MIN_VALUE(INT32_MIN), MAX_VALUE(INT32_MAX)
{
}

// Arguments after the first are ignored.
void int_::Construct(Value& result, unsigned argc, const Value* argv, bool)
{
    // With no argument the result is 0, and argv is not touched. Otherwise the conversion writes
    // its outcome straight into result, and what it returns is dropped.
    if (argc == 0)
        result.SetInt(0);
    else
        (void)Classes::ConvertToNumeric<Classes::Numeric::Int>(argv[0], result);
}

} // namespace class_

} // namespace Lodestone::Fx::AS3
