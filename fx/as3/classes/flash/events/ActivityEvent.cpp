// flash.events.ActivityEvent: camera and microphone activity; declared, without bodies.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Declares the activity event to scripts while its accessors and methods all lead to
// NotImplementedThunk. The class still works as a type with its ACTIVITY constant, and its
// instances use Event's native record.
constinit const ThunkInfo InstanceMethods[] = {
    {NotImplementedThunk, BooleanResult, "activating", nullptr, Getter(), nullptr},
    {NotImplementedThunk, BooleanArg, "activating", nullptr, Setter(), nullptr},
    {NotImplementedThunk, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

inline constexpr std::array<ConstantText, 1> Constants = {{{"ACTIVITY", "activity"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeActivityEvent(VM& vm)
{
    // No fields of its own: Event's record and behaviour.
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<instance::Event>>(
        vm, ActivityEventInfo);
}

} // namespace

// The size is Event's, matching the EventInstanceTraits argument in the maker. If the class gains
// a native record of its own, both places must change together.
const TypeInfo ActivityEventType =
    NativeType(TypeInfo::Flag_Placeholder, "ActivityEvent", "flash.events", &EventType,
               sizeof(instance::Event), {}, ClassMembers, InstanceMethods);
const ClassInfo ActivityEventInfo =
    NativeInfo(ActivityEventType, MakeActivityEvent, {}, ClassMembers, InstanceMethods);

} // namespace Lodestone::Fx::AS3::Classes
