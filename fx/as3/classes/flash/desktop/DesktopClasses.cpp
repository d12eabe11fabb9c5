// flash.desktop: the application, drag-and-drop, icon and updater classes as names and constants; every
// member only logs.
#include "fx/as3/classes/flash/desktop/DesktopClasses.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/XML.h"
#include "fx/as3/classes/flash/desktop/ClipboardClasses.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/NativeWindowClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/flash/filesystem/FilesystemClasses.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Declares a family of desktop classes to the script VM, nearly all of it as static tables.
// Signature arrays feed method tables, these feed a type record and a class record for each class,
// and the class record names the function that builds its traits. All methods and accessors share
// one stub, so what really holds values is the drag options' data fields and the constants on
// class objects. The two records of a class must be given the same tables, and the instance size
// in the type must fit the instance traits chosen in its Make function.
class NativeDragOptionsRecord : public Instance
{
public:
    using Instance::Instance;
    // Each flag is one byte, as its BT_Boolean slot describes it, and starts at 1, so a new
    // options object allows all three actions.
    uint8_t AllowCopy = 1;
    uint8_t AllowLink = 1;
    uint8_t AllowMove = 1;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const MemberInfo NativeDragOptionsMembers[] = {
    {"allowCopy", nullptr,
     MemberLayout(uint32_t(offsetof(NativeDragOptionsRecord, AllowCopy)), SlotInfo::BT_Boolean), 0},
    {"allowLink", nullptr,
     MemberLayout(uint32_t(offsetof(NativeDragOptionsRecord, AllowLink)), SlotInfo::BT_Boolean), 0},
    {"allowMove", nullptr,
     MemberLayout(uint32_t(offsetof(NativeDragOptionsRecord, AllowMove)), SlotInfo::BT_Boolean), 0},
};
#pragma GCC diagnostic pop

// Each row pairs the constant's script name with its string value. The array is used twice, for
// the member descriptions below and for the class object in MakeNativeDragActions, so one edit
// here changes both.
inline constexpr std::array<ConstantText, 4> NativeDragActionsConstants = {{
    {"COPY", "copy"},
    {"LINK", "link"},
    {"MOVE", "move"},
    {"NONE", "none"},
}};
constexpr auto NativeDragActionsClassMembers = TextConstantMembers<NativeDragActionsConstants>();

// The array size is written out, so adding a row means raising the 2 as well; an extra row without
// that does not compile.
inline constexpr std::array<ConstantText, 2> NotificationTypeConstants = {{
    {"CRITICAL", "critical"},
    {"INFORMATIONAL", "informational"},
}};
constexpr auto NotificationTypeClassMembers = TextConstantMembers<NotificationTypeConstants>();

// A class object with room for one static constant. A plain NativeClass has no such field, so the
// offset taken below holds only for objects of this type.
class SystemTrayIconClass final : public NativeClass
{
public:
    explicit SystemTrayIconClass(ClassTraits& traits) : NativeClass(traits) {}
    // Stored as a double because its slot is declared BT_Number; an integer field here would be
    // read with the wrong layout.
    double MAX_TIP_LENGTH = 63;
};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The offset is measured in the class object, not in an instance, so this table belongs in the
// class-member position of both records for SystemTrayIcon.
const MemberInfo SystemTrayIconClassMembers[] = {
    {"MAX_TIP_LENGTH", nullptr,
     MemberLayout(uint32_t(offsetof(SystemTrayIconClass, MAX_TIP_LENGTH)), SlotInfo::BT_Number, true), 0},
};
#pragma GCC diagnostic pop

// The arrays from here on follow one pattern: result type first, then the parameter types in
// order. A getter therefore has one entry.
const TypeInfo* const NativeApplicationApplicationDescriptorGet[] = {&XMLType};
const TypeInfo* const NativeApplicationApplicationIDGet[] = {&StringType};
const TypeInfo* const NativeApplicationAutoExitGet[] = {&BooleanType};
// A setter has no result, so nullptr holds the first place and the assigned value's type comes
// second. Without the nullptr, BooleanType would stand in the place of the result.
const TypeInfo* const NativeApplicationAutoExitSet[] = {nullptr, &BooleanType};
const TypeInfo* const NativeApplicationIconGet[] = {&InteractiveIconType};
const TypeInfo* const NativeApplicationIdleThresholdGet[] = {&IntType};
const TypeInfo* const NativeApplicationIdleThresholdSet[] = {nullptr, &IntType};
const TypeInfo* const NativeApplicationOpenedWindowsGet[] = {&ArrayType};
const TypeInfo* const NativeApplicationPublisherIDGet[] = {&StringType};
const TypeInfo* const NativeApplicationRuntimePatchLevelGet[] = {&UIntType};
const TypeInfo* const NativeApplicationRuntimeVersionGet[] = {&StringType};
const TypeInfo* const NativeApplicationStartAtLoginGet[] = {&BooleanType};
const TypeInfo* const NativeApplicationStartAtLoginSet[] = {nullptr, &BooleanType};
const TypeInfo* const NativeApplicationTimeSinceLastUserInputGet[] = {&IntType};
const TypeInfo* const NativeApplicationActivateArgs[] = {nullptr, &NativeWindowType};
// Six entries are one empty result and five parameters, which fits Method(2, 5) in the table
// below: type and listener are required, the other three may be left out.
const TypeInfo* const NativeApplicationAddEventListenerArgs[] = {nullptr,      &StringType, &FunctionType,
                                                                 &BooleanType, &IntType,    &BooleanType};
const TypeInfo* const NativeApplicationClearArgs[] = {&BooleanType};
const TypeInfo* const NativeApplicationCopyArgs[] = {&BooleanType};
const TypeInfo* const NativeApplicationCutArgs[] = {&BooleanType};
// Here the first entry is a real result type: the call is declared to return a Boolean and to take
// one event.
const TypeInfo* const NativeApplicationDispatchEventArgs[] = {&BooleanType, &EventType};
const TypeInfo* const NativeApplicationExitArgs[] = {nullptr, &IntType};
const TypeInfo* const NativeApplicationGetDefaultApplicationArgs[] = {&StringType, &StringType};
const TypeInfo* const NativeApplicationIsSetAsDefaultApplicationArgs[] = {&BooleanType, &StringType};
const TypeInfo* const NativeApplicationPasteArgs[] = {&BooleanType};
const TypeInfo* const NativeApplicationRemoveAsDefaultApplicationArgs[] = {nullptr, &StringType};
const TypeInfo* const NativeApplicationRemoveEventListenerArgs[] = {nullptr, &StringType, &FunctionType,
                                                                    &BooleanType};
const TypeInfo* const NativeApplicationSelectAllArgs[] = {&BooleanType};
const TypeInfo* const NativeApplicationSetAsDefaultApplicationArgs[] = {nullptr, &StringType};
// A property that can be read and written takes two rows with the same name, told apart by
// Getter() and Setter(), as with autoExit; a property with only a getter row, such as icon, has no
// setter declared. The three event methods are listed here although the base type is
// EventDispatcher, so this class declares its own rows for them, and these lead to the stub. To
// implement a member, replace the thunk in its row and keep the signature.
constinit const ThunkInfo NativeApplicationInstanceMethods[] = {
    {NotImplementedThunk, NativeApplicationApplicationDescriptorGet, "applicationDescriptor", nullptr,
     Getter(), nullptr},
    {NotImplementedThunk, NativeApplicationApplicationIDGet, "applicationID", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeApplicationAutoExitGet, "autoExit", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeApplicationAutoExitSet, "autoExit", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeApplicationIconGet, "icon", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeApplicationIdleThresholdGet, "idleThreshold", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeApplicationIdleThresholdSet, "idleThreshold", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeApplicationOpenedWindowsGet, "openedWindows", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeApplicationPublisherIDGet, "publisherID", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeApplicationRuntimePatchLevelGet, "runtimePatchLevel", nullptr, Getter(),
     nullptr},
    {NotImplementedThunk, NativeApplicationRuntimeVersionGet, "runtimeVersion", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeApplicationStartAtLoginGet, "startAtLogin", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NativeApplicationStartAtLoginSet, "startAtLogin", nullptr, Setter(), nullptr},
    {NotImplementedThunk, NativeApplicationTimeSinceLastUserInputGet, "timeSinceLastUserInput", nullptr,
     Getter(), nullptr},
    {NotImplementedThunk, NativeApplicationActivateArgs, "activate", nullptr, Method(0, 1), nullptr},
    {NotImplementedThunk, NativeApplicationAddEventListenerArgs, "addEventListener", nullptr, Method(2, 5),
     nullptr},
    {NotImplementedThunk, NativeApplicationClearArgs, "clear", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, NativeApplicationCopyArgs, "copy", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, NativeApplicationCutArgs, "cut", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, NativeApplicationDispatchEventArgs, "dispatchEvent", nullptr, Method(1, 1),
     nullptr},
    {NotImplementedThunk, NativeApplicationExitArgs, "exit", nullptr, Method(0, 1), nullptr},
    {NotImplementedThunk, NativeApplicationGetDefaultApplicationArgs, "getDefaultApplication", nullptr,
     Method(1, 1), nullptr},
    {NotImplementedThunk, NativeApplicationIsSetAsDefaultApplicationArgs, "isSetAsDefaultApplication",
     nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, NativeApplicationPasteArgs, "paste", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, NativeApplicationRemoveAsDefaultApplicationArgs, "removeAsDefaultApplication",
     nullptr, Method(1, 1), nullptr},
    {NotImplementedThunk, NativeApplicationRemoveEventListenerArgs, "removeEventListener", nullptr,
     Method(2, 3), nullptr},
    {NotImplementedThunk, NativeApplicationSelectAllArgs, "selectAll", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, NativeApplicationSetAsDefaultApplicationArgs, "setAsDefaultApplication", nullptr,
     Method(1, 1), nullptr},
};

const TypeInfo* const NativeDragManagerAcceptDragDropArgsS[] = {nullptr, &InteractiveObjectType};
// Five parameters follow the empty result. With Method(2, 5) only the interactive object and the
// clipboard are required; bitmap, point and options may be omitted.
const TypeInfo* const NativeDragManagerDoDragArgsS[] = {
    nullptr, &InteractiveObjectType, &ClipboardType, &BitmapDataType, &PointType, &NativeDragOptionsType};
// These are static methods, so the table goes in the class-method position of the records, ahead
// of the class members, and not in the instance position that the other method tables here use.
constinit const ThunkInfo NativeDragManagerClassMethods[] = {
    {NotImplementedThunk, NativeDragManagerAcceptDragDropArgsS, "acceptDragDrop", nullptr, Method(1, 1),
     nullptr},
    {NotImplementedThunk, NativeDragManagerDoDragArgsS, "doDrag", nullptr, Method(2, 5), nullptr},
};

const TypeInfo* const NativeDragOptionsToStringArgs[] = {&StringType};
// The three allow flags are absent because they are data slots in NativeDragOptionsMembers, not
// accessors.
constinit const ThunkInfo NativeDragOptionsInstanceMethods[] = {
    {NotImplementedThunk, NativeDragOptionsToStringArgs, "toString", nullptr, Method(0, 0), nullptr},
};

// Getter and setter need separate arrays even for one property: the getter has ArrayType as its
// result, the setter has it as its parameter.
const TypeInfo* const IconBitmapsGet[] = {&ArrayType};
const TypeInfo* const IconBitmapsSet[] = {nullptr, &ArrayType};
constinit const ThunkInfo IconInstanceMethods[] = {
    {NotImplementedThunk, IconBitmapsGet, "bitmaps", nullptr, Getter(), nullptr},
    {NotImplementedThunk, IconBitmapsSet, "bitmaps", nullptr, Setter(), nullptr},
};

const TypeInfo* const InteractiveIconBitmapsGet[] = {&ArrayType};
const TypeInfo* const InteractiveIconBitmapsSet[] = {nullptr, &ArrayType};
const TypeInfo* const InteractiveIconHeightGet[] = {&IntType};
const TypeInfo* const InteractiveIconWidthGet[] = {&IntType};
// bitmaps is declared again although the base type Icon has it, so this class has its own pair of
// rows. height and width have a getter only.
constinit const ThunkInfo InteractiveIconInstanceMethods[] = {
    {NotImplementedThunk, InteractiveIconBitmapsGet, "bitmaps", nullptr, Getter(), nullptr},
    {NotImplementedThunk, InteractiveIconBitmapsSet, "bitmaps", nullptr, Setter(), nullptr},
    {NotImplementedThunk, InteractiveIconHeightGet, "height", nullptr, Getter(), nullptr},
    {NotImplementedThunk, InteractiveIconWidthGet, "width", nullptr, Getter(), nullptr},
};

const TypeInfo* const SystemTrayIconBitmapsGet[] = {&ArrayType};
const TypeInfo* const SystemTrayIconBitmapsSet[] = {nullptr, &ArrayType};
const TypeInfo* const SystemTrayIconHeightGet[] = {&IntType};
const TypeInfo* const SystemTrayIconTooltipGet[] = {&StringType};
const TypeInfo* const SystemTrayIconTooltipSet[] = {nullptr, &StringType};
const TypeInfo* const SystemTrayIconWidthGet[] = {&IntType};
// Repeats the rows of InteractiveIcon and adds tooltip. Its own rows mean that a thunk put into
// the base table does not change the ones named here.
constinit const ThunkInfo SystemTrayIconInstanceMethods[] = {
    {NotImplementedThunk, SystemTrayIconBitmapsGet, "bitmaps", nullptr, Getter(), nullptr},
    {NotImplementedThunk, SystemTrayIconBitmapsSet, "bitmaps", nullptr, Setter(), nullptr},
    {NotImplementedThunk, SystemTrayIconHeightGet, "height", nullptr, Getter(), nullptr},
    {NotImplementedThunk, SystemTrayIconTooltipGet, "tooltip", nullptr, Getter(), nullptr},
    {NotImplementedThunk, SystemTrayIconTooltipSet, "tooltip", nullptr, Setter(), nullptr},
    {NotImplementedThunk, SystemTrayIconWidthGet, "width", nullptr, Getter(), nullptr},
};

const TypeInfo* const DockIconBitmapsGet[] = {&ArrayType};
const TypeInfo* const DockIconBitmapsSet[] = {nullptr, &ArrayType};
const TypeInfo* const DockIconHeightGet[] = {&IntType};
const TypeInfo* const DockIconWidthGet[] = {&IntType};
// The one parameter is optional, as the row below says Method(0, 1), so a call without a priority
// string is within the declared range.
const TypeInfo* const DockIconBounceArgs[] = {nullptr, &StringType};
constinit const ThunkInfo DockIconInstanceMethods[] = {
    {NotImplementedThunk, DockIconBitmapsGet, "bitmaps", nullptr, Getter(), nullptr},
    {NotImplementedThunk, DockIconBitmapsSet, "bitmaps", nullptr, Setter(), nullptr},
    {NotImplementedThunk, DockIconHeightGet, "height", nullptr, Getter(), nullptr},
    {NotImplementedThunk, DockIconWidthGet, "width", nullptr, Getter(), nullptr},
    {NotImplementedThunk, DockIconBounceArgs, "bounce", nullptr, Method(0, 1), nullptr},
};

const TypeInfo* const UpdaterUpdateArgs[] = {nullptr, &FileType, &StringType};
// Method(2, 2) makes both the file and the version string required; two parameter types after the
// empty result agree with that.
constinit const ThunkInfo UpdaterInstanceMethods[] = {
    {NotImplementedThunk, UpdaterUpdateArgs, "update", nullptr, Method(2, 2), nullptr},
};

// The class records below store these functions' addresses, and the function bodies read the
// records, so the declarations have to come first. The definitions follow in a second unnamed
// namespace, which within one source file is the same namespace as this one.
ClassTraits* MakeNativeApplication(VM& vm);
ClassTraits* MakeNativeDragManager(VM& vm);
ClassTraits* MakeNativeDragOptions(VM& vm);
ClassTraits* MakeNativeDragActions(VM& vm);
ClassTraits* MakeNotificationType(VM& vm);
ClassTraits* MakeIcon(VM& vm);
ClassTraits* MakeInteractiveIcon(VM& vm);
ClassTraits* MakeSystemTrayIcon(VM& vm);
ClassTraits* MakeDockIcon(VM& vm);
ClassTraits* MakeUpdater(VM& vm);

} // namespace

// The instance size is that of instance::EventDispatcher and matches the EventInstanceTraits used
// in MakeNativeApplication. If the class gains fields of its own, the size here and the traits
// there must change together.
const TypeInfo NativeApplicationType = NativeType(
    TypeInfo::Flag_Placeholder | TypeInfo::Flag_Final, "NativeApplication", "flash.desktop",
    &EventDispatcherType, sizeof(instance::EventDispatcher), {}, {}, NativeApplicationInstanceMethods, {});
// After the type and the Make function come four tables in fixed order: class methods, class
// members, instance methods, instance members. An empty pair of braces holds the place of a table
// the class lacks.
const ClassInfo NativeApplicationInfo =
    NativeInfo(NativeApplicationType, MakeNativeApplication, {}, {}, NativeApplicationInstanceMethods, {});
// The method table stands directly after the instance size, in the class-method place, so doDrag
// is declared on the class itself and not on its instances.
const TypeInfo NativeDragManagerType =
    NativeType(TypeInfo::Flag_Placeholder, "NativeDragManager", "flash.desktop", &ObjectType,
               sizeof(Instance), NativeDragManagerClassMethods, {}, {}, {});
const ClassInfo NativeDragManagerInfo =
    NativeInfo(NativeDragManagerType, MakeNativeDragManager, NativeDragManagerClassMethods, {}, {}, {});
// Uses the size of the record and not of Instance, because the member offsets point at the three
// flag bytes that the record adds. With sizeof(Instance) the declared size would not cover them.
const TypeInfo NativeDragOptionsType = NativeType(
    TypeInfo::Flag_Placeholder, "NativeDragOptions", "flash.desktop", &ObjectType,
    sizeof(NativeDragOptionsRecord), {}, {}, NativeDragOptionsInstanceMethods, NativeDragOptionsMembers);
const ClassInfo NativeDragOptionsInfo =
    NativeInfo(NativeDragOptionsType, MakeNativeDragOptions, {}, {}, NativeDragOptionsInstanceMethods,
               NativeDragOptionsMembers);
// Only the class-member place is filled: the constants are read from the class object, and an
// instance adds nothing to Instance.
const TypeInfo NativeDragActionsType =
    NativeType(TypeInfo::Flag_Placeholder, "NativeDragActions", "flash.desktop", &ObjectType,
               sizeof(Instance), {}, NativeDragActionsClassMembers, {}, {});
const ClassInfo NativeDragActionsInfo =
    NativeInfo(NativeDragActionsType, MakeNativeDragActions, {}, NativeDragActionsClassMembers, {}, {});
const TypeInfo NotificationTypeType =
    NativeType(TypeInfo::Flag_Placeholder | TypeInfo::Flag_Final, "NotificationType", "flash.desktop",
               &ObjectType, sizeof(Instance), {}, NotificationTypeClassMembers, {}, {});
const ClassInfo NotificationTypeInfo =
    NativeInfo(NotificationTypeType, MakeNotificationType, {}, NotificationTypeClassMembers, {}, {});
// Start of the icon chain: InteractiveIcon names this type as its parent, and SystemTrayIcon and
// DockIcon name InteractiveIcon. All four use the EventDispatcher instance size, as none adds
// instance fields; a field added here would have to be counted in the three types below too.
const TypeInfo IconType =
    NativeType(TypeInfo::Flag_Placeholder, "Icon", "flash.desktop", &EventDispatcherType,
               sizeof(instance::EventDispatcher), {}, {}, IconInstanceMethods, {});
const ClassInfo IconInfo = NativeInfo(IconType, MakeIcon, {}, {}, IconInstanceMethods, {});
const TypeInfo InteractiveIconType =
    NativeType(TypeInfo::Flag_Placeholder, "InteractiveIcon", "flash.desktop", &IconType,
               sizeof(instance::EventDispatcher), {}, {}, InteractiveIconInstanceMethods, {});
const ClassInfo InteractiveIconInfo =
    NativeInfo(InteractiveIconType, MakeInteractiveIcon, {}, {}, InteractiveIconInstanceMethods, {});
// Has both class members and instance methods, so only the first and last of the four table places
// are empty.
const TypeInfo SystemTrayIconType = NativeType(TypeInfo::Flag_Placeholder, "SystemTrayIcon", "flash.desktop",
                                               &InteractiveIconType, sizeof(instance::EventDispatcher), {},
                                               SystemTrayIconClassMembers, SystemTrayIconInstanceMethods, {});
const ClassInfo SystemTrayIconInfo =
    NativeInfo(SystemTrayIconType, MakeSystemTrayIcon, {}, SystemTrayIconClassMembers,
               SystemTrayIconInstanceMethods, {});
// Shares its parent with SystemTrayIcon but has no class members, which is why a plain NativeClass
// is enough for its class object.
const TypeInfo DockIconType =
    NativeType(TypeInfo::Flag_Placeholder, "DockIcon", "flash.desktop", &InteractiveIconType,
               sizeof(instance::EventDispatcher), {}, {}, DockIconInstanceMethods, {});
const ClassInfo DockIconInfo = NativeInfo(DockIconType, MakeDockIcon, {}, {}, DockIconInstanceMethods, {});
const TypeInfo UpdaterType =
    NativeType(TypeInfo::Flag_Placeholder | TypeInfo::Flag_Final, "Updater", "flash.desktop", &ObjectType,
               sizeof(Instance), {}, {}, UpdaterInstanceMethods, {});
const ClassInfo UpdaterInfo = NativeInfo(UpdaterType, MakeUpdater, {}, {}, UpdaterInstanceMethods, {});

namespace
{

ClassTraits* MakeNativeApplication(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(
        vm, NativeApplicationInfo);
}
// With no fields and no event support to set up, the plain InstanceTraits will do; this fits
// sizeof(Instance) in the type record.
ClassTraits* MakeNativeDragManager(VM& vm)
{
    return MakeNativeClass<NativeClass, InstanceTraits>(vm, NativeDragManagerInfo);
}
// The traits are given the record type, the same one whose size and offsets the type record uses.
// Other instance traits would not provide the flag bytes that the member slots point at.
ClassTraits* MakeNativeDragOptions(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<NativeDragOptionsRecord>>(vm,
                                                                                       NativeDragOptionsInfo);
}
// The template argument must be the array that NativeDragActionsClassMembers was built from; with
// another one, the described members and the stored values would no longer belong together.
ClassTraits* MakeNativeDragActions(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<NativeDragActionsConstants>, InstanceTraits>(
        vm, NativeDragActionsInfo);
}
ClassTraits* MakeNotificationType(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<NotificationTypeConstants>, InstanceTraits>(
        vm, NotificationTypeInfo);
}
// Icons take event instance traits because their base type is EventDispatcher, so their instances
// need its layout.
ClassTraits* MakeIcon(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm, IconInfo);
}
ClassTraits* MakeInteractiveIcon(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm,
                                                                                        InteractiveIconInfo);
}
// The class object has to be a SystemTrayIconClass. With NativeClass, as the other icons use, the
// MAX_TIP_LENGTH slot would point at memory outside the object.
ClassTraits* MakeSystemTrayIcon(VM& vm)
{
    return MakeNativeClass<SystemTrayIconClass, EventInstanceTraits<instance::EventDispatcher>>(
        vm, SystemTrayIconInfo);
}
ClassTraits* MakeDockIcon(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm, DockIconInfo);
}
ClassTraits* MakeUpdater(VM& vm)
{
    return MakeNativeClass<NativeClass, InstanceTraits>(vm, UpdaterInfo);
}

} // namespace

// Holds one class record for each type defined above and closes with nullptr, which marks the end,
// since an array declared without a size carries no count to its users. A new class must be
// entered before that nullptr. The icon classes stand in order of descent, each base ahead of the
// classes derived from it.
const ClassInfo* const DesktopClassTable[] = {
    &NativeApplicationInfo,
    &NativeDragManagerInfo,
    &NativeDragOptionsInfo,
    &NativeDragActionsInfo,
    &NotificationTypeInfo,
    &IconInfo,
    &InteractiveIconInfo,
    &SystemTrayIconInfo,
    &DockIconInfo,
    &UpdaterInfo,
    nullptr,
};

} // namespace Lodestone::Fx::AS3::Classes
