// flash.accessibility.ISimpleTextSelection: an interface whose getters only report that they are not
// implemented.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/accessibility/AccessibilityClasses.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

// Describes a script interface with two read-only integer properties, both answered by the same
// stub through one method table.
constexpr const char* Namespace = "flash.accessibility:ISimpleTextSelection";
const TypeInfo* const Result[] = {&IntType};

// Both rows can share Result because its only entry is the result type; a getter takes no
// arguments, so nothing follows it.
constinit const ThunkInfo InterfaceMethods[] = {
    {NotImplementedThunk, Result, "selectionActiveIndex", Namespace, Getter(), nullptr},
    {NotImplementedThunk, Result, "selectionAnchorIndex", Namespace, Getter(), nullptr},
};

ClassTraits* MakeISimpleTextSelection(VM& vm)
{
    return MakeNativeClass(vm, ISimpleTextSelectionInfo);
}

} // namespace

// InterfaceMethods is handed to this type record and to the class record, so a row added there
// shows up in both.
const TypeInfo ISimpleTextSelectionType =
    NativeType(TypeInfo::Flag_Interface, "ISimpleTextSelection", "flash.accessibility", nullptr,
               sizeof(Instance), {}, {}, InterfaceMethods);
const ClassInfo ISimpleTextSelectionInfo =
    NativeInfo(ISimpleTextSelectionType, MakeISimpleTextSelection, {}, {}, InterfaceMethods);

} // namespace Lodestone::Fx::AS3::Classes
