// flash.accessibility.ISearchableText: an interface whose getters only report that they are not implemented.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/accessibility/AccessibilityClasses.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

// Describes a script interface with one read-only text property, whose type record and class
// record share a single method table naming a stub.
constexpr const char* Namespace = "flash.accessibility:ISearchableText";
const TypeInfo* const Result[] = {&StringType};

constinit const ThunkInfo InterfaceMethods[] = {
    {NotImplementedThunk, Result, "searchText", Namespace, Getter(), nullptr},
};

ClassTraits* MakeISearchableText(VM& vm)
{
    return MakeNativeClass(vm, ISearchableTextInfo);
}

} // namespace

// Flag_Interface marks the type and the parent is nullptr, so no base class is named; the same
// InterfaceMethods table must also go to the class record below.
const TypeInfo ISearchableTextType =
    NativeType(TypeInfo::Flag_Interface, "ISearchableText", "flash.accessibility", nullptr, sizeof(Instance),
               {}, {}, InterfaceMethods);
const ClassInfo ISearchableTextInfo =
    NativeInfo(ISearchableTextType, MakeISearchableText, {}, {}, InterfaceMethods);

} // namespace Lodestone::Fx::AS3::Classes
