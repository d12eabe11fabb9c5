// flash.events.TimerEvent: the script timer's ticks; Event's fields and behaviour under its own name.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Sets up a script event class that adds no state to Event. It supplies its own class for clones,
// while the copying itself is left to the inherited Clone, as there are no extra fields to carry
// over. The string form is made by a thunk of its own, which asks the event for its class name.
Class* TimerEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::TimerEventType);
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::TimerEvent;

void ToStringThunk(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    // The name is taken from the event at run time and not from a fixed list, unlike the other
    // event classes with a string table. A receiver of another type leaves the result untouched.
    if (TimerEvent* e = NativeOf<TimerEvent>(self))
        e->FormatFields(result, e->GetClassNameText(), {"type", "bubbles", "cancelable", "eventPhase"});
}

constinit const ThunkInfo InstanceMethods[] = {
    {CloneMethod<TimerEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringThunk, StringResult, "toString", nullptr, Method(0, 0), nullptr},
    {NotImplementedMember<TimerEventType>, NoResult, "updateAfterEvent", nullptr, Method(0, 0), nullptr},
};

inline constexpr std::array<ConstantText, 2> Constants = {
    {{"TIMER", "timer"}, {"TIMER_COMPLETE", "timerComplete"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeTimerEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<TimerEvent>>(vm,
                                                                                           TimerEventInfo);
}

} // namespace

// The base is EventType, so the accessors for type, bubbles and the like are not repeated in this
// class's table.
const TypeInfo TimerEventType = NativeType(0, "TimerEvent", "flash.events", &EventType,
                                           sizeof(instance::TimerEvent), {}, ClassMembers, InstanceMethods);
const ClassInfo TimerEventInfo =
    NativeInfo(TimerEventType, MakeTimerEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
