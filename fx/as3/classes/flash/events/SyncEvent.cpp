// flash.events.SyncEvent: a shared object's change list; declared, without bodies.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Registers a script class with its property and method signatures, while all four instance
// entries lead to the same NotImplementedThunk. The class adds no native fields: its instances are
// built with Event's traits and have Event's size.
constinit const ThunkInfo InstanceMethods[] = {
    {NotImplementedThunk, ArrayResult, "changeList", nullptr, Getter(), nullptr},
    {NotImplementedThunk, ArrayArg, "changeList", nullptr, Setter(), nullptr},
    {NotImplementedThunk, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

inline constexpr std::array<ConstantText, 1> Constants = {{{"SYNC", "sync"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeSyncEvent(VM& vm)
{
    // No fields of its own: Event's record and behaviour.
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<instance::Event>>(
        vm, SyncEventInfo);
}

} // namespace

// The size given here and the instance type in MakeSyncEvent must stay in step; a native record
// for this class would have to replace instance::Event in both.
const TypeInfo SyncEventType = NativeType(TypeInfo::Flag_Placeholder, "SyncEvent", "flash.events", &EventType,
                                          sizeof(instance::Event), {}, ClassMembers, InstanceMethods);
const ClassInfo SyncEventInfo = NativeInfo(SyncEventType, MakeSyncEvent, {}, ClassMembers, InstanceMethods);

} // namespace Lodestone::Fx::AS3::Classes
