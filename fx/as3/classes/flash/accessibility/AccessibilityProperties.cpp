// flash.accessibility.AccessibilityProperties: six plain fields, nothing more.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/accessibility/AccessibilityClasses.h"
#include "fx/as3/vm/StringManager.h"

#include <cstddef>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Holds six fields that scripts read and write directly by offset, with no accessor code. The
// constructor points the three text fields at one shared empty string node and takes a reference
// for each, so they begin as empty strings rather than null. The destructor gives back one
// reference per field, and the member table tells the runtime where each field lies and how it is
// stored.
AccessibilityProperties::AccessibilityProperties(InstanceTraits& traits) : Instance(traits)
{
    ASStringNode* empty = GetVM().GetStringManager().CreateEmptyString().GetNode();
    for (ASStringNode** field : {&Description, &Name, &Shortcut})
    {
        *field = empty;
        empty->AddRef();
    }
}

AccessibilityProperties::~AccessibilityProperties()
{
    // Releases whatever node each field holds at the end, which need not be the empty one it began
    // with. A null field has no reference to give back.
    for (ASStringNode* field : {Description, Name, Shortcut})
        if (field) field->Release();
}

} // namespace instance

namespace Classes
{

namespace
{

using instance::AccessibilityProperties;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Each slot type must match its field: string slots cover the raw node pointers and boolean slots
// the bool fields. A new text field also has to join the lists in the constructor and destructor.
const MemberInfo InstanceMembers[] = {
    {"description", nullptr,
     MemberLayout(offsetof(AccessibilityProperties, Description), SlotInfo::BT_String), 0},
    {"forceSimple", nullptr,
     MemberLayout(offsetof(AccessibilityProperties, ForceSimple), SlotInfo::BT_Boolean), 0},
    {"name", nullptr, MemberLayout(offsetof(AccessibilityProperties, Name), SlotInfo::BT_String), 0},
    {"noAutoLabeling", nullptr,
     MemberLayout(offsetof(AccessibilityProperties, NoAutoLabeling), SlotInfo::BT_Boolean), 0},
    {"shortcut", nullptr, MemberLayout(offsetof(AccessibilityProperties, Shortcut), SlotInfo::BT_String), 0},
    {"silent", nullptr, MemberLayout(offsetof(AccessibilityProperties, Silent), SlotInfo::BT_Boolean), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeAccessibilityProperties(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<AccessibilityProperties>>(
        vm, AccessibilityPropertiesInfo);
}

} // namespace

// Only instance members are given, and the size is that of the derived class, so it covers the
// added fields.
const TypeInfo AccessibilityPropertiesType =
    NativeType(0, "AccessibilityProperties", "flash.accessibility", &ObjectType,
               sizeof(AccessibilityProperties), {}, {}, {}, InstanceMembers);
const ClassInfo AccessibilityPropertiesInfo =
    NativeInfo(AccessibilityPropertiesType, MakeAccessibilityProperties, {}, {}, {}, InstanceMembers);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
