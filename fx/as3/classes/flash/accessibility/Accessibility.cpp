// flash.accessibility.Accessibility: its class members only report that they are not implemented.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/accessibility/AccessibilityClasses.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

// Registers a final class whose two static members, a getter and a method without arguments, both
// lead to the shared not-implemented thunk. The type arrays give each member's result type, with
// null for none.
const TypeInfo* const BooleanOnly[] = {&BooleanType};
const TypeInfo* const VoidOnly[] = {nullptr};

constinit const ThunkInfo ClassMethods[] = {
    {NotImplementedThunk, BooleanOnly, "active", nullptr, Getter(), nullptr},
    {NotImplementedThunk, VoidOnly, "updateProperties", nullptr, Method(0, 0), nullptr},
};

ClassTraits* MakeAccessibility(VM& vm)
{
    return MakeNativeClass(vm, AccessibilityInfo);
}

} // namespace

const TypeInfo AccessibilityType =
    NativeType(TypeInfo::Flag_Final | TypeInfo::Flag_Placeholder, "Accessibility", "flash.accessibility",
               &ObjectType, sizeof(Instance), ClassMethods);
// Takes the same method table as the type above, so the two descriptions must stay in step.
const ClassInfo AccessibilityInfo = NativeInfo(AccessibilityType, MakeAccessibility, ClassMethods);

} // namespace Lodestone::Fx::AS3::Classes
