// flash.accessibility.AccessibilityImplementation: its two fields, and methods that only report
// that they are not implemented.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/accessibility/AccessibilityClasses.h"

#include <cstddef>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using instance::AccessibilityImplementation;

// Describes a class with two real fields and a set of instance methods that all run the shared
// not-implemented thunk. Each type array lists the result first and then the parameters, and the
// method table pairs it with the accepted argument counts. The type and class records at the end
// both refer to these tables, and the factory ties them to the native instance class.
const TypeInfo* const UIntOfUInt[] = {&UIntType, &UIntType};
const TypeInfo* const StringOfUInt[] = {&StringType, &UIntType};
const TypeInfo* const VoidOfUInt[] = {nullptr, &UIntType};
const TypeInfo* const VoidOfUInts[] = {nullptr, &UIntType, &UIntType};
// Null in the first place stands for an untyped result as well as for none, so this array has the
// same contents as VoidOfUInt.
const TypeInfo* const AnyOfUInt[] = {nullptr, &UIntType};
const TypeInfo* const UIntOnly[] = {&UIntType};
const TypeInfo* const ArrayOnly[] = {&ArrayType};
const TypeInfo* const BooleanOfAny[] = {&BooleanType, nullptr};

// The argument counts must agree with the type array: accSelect takes exactly two, and its array
// has three entries, one result and two parameters.
constinit const ThunkInfo InstanceMethods[] = {
    {NotImplementedThunk, VoidOfUInt, "accDoDefaultAction", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, AnyOfUInt, "accLocation", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, VoidOfUInts, "accSelect", nullptr, Method(2, 2), nullptr},
    {NotImplementedThunk, StringOfUInt, "get_accDefaultAction", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, UIntOnly, "get_accFocus", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, StringOfUInt, "get_accName", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, UIntOfUInt, "get_accRole", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, ArrayOnly, "get_accSelection", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, UIntOfUInt, "get_accState", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, StringOfUInt, "get_accValue", nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, ArrayOnly, "getChildIDArray", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, BooleanOfAny, "isLabeledBy", nullptr, Method(1, 1), nullptr},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Scripts reach these fields by byte offset, so each slot type must fit the C++ field: uint32_t
// for errno, bool for stub. The warning is silenced because offsetof is applied to a class that is
// not standard layout.
const MemberInfo InstanceMembers[] = {
    {"errno", nullptr, MemberLayout(offsetof(AccessibilityImplementation, Errno), SlotInfo::BT_UInt), 0},
    {"stub", nullptr, MemberLayout(offsetof(AccessibilityImplementation, Stub), SlotInfo::BT_Boolean), 0},
};
#pragma GCC diagnostic pop

// Instances must be built as AccessibilityImplementation, since the member offsets reach beyond
// the plain Instance base.
ClassTraits* MakeAccessibilityImplementation(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<AccessibilityImplementation>>(
        vm, AccessibilityImplementationInfo);
}

} // namespace

// The two empty lists are the static methods and members, which this class lacks; swapping them
// with the instance tables would move everything onto the class object.
const TypeInfo AccessibilityImplementationType =
    NativeType(TypeInfo::Flag_Placeholder, "AccessibilityImplementation", "flash.accessibility", &ObjectType,
               sizeof(AccessibilityImplementation), {}, {}, InstanceMethods, InstanceMembers);
const ClassInfo AccessibilityImplementationInfo =
    NativeInfo(AccessibilityImplementationType, MakeAccessibilityImplementation, {}, {}, InstanceMethods,
               InstanceMembers);

} // namespace Lodestone::Fx::AS3::Classes
