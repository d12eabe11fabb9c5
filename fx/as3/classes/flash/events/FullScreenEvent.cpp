// flash.events.FullScreenEvent: full-screen changes; declared, without bodies.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Declares the class to script with its constant and member signatures, while the getter and both
// methods lead to NotImplementedThunk. Instances are plain Event records, so there is no state
// here to construct, copy or show to the collector.
constinit const ThunkInfo InstanceMethods[] = {
    {NotImplementedThunk, BooleanResult, "fullScreen", nullptr, Getter(), nullptr},
    {NotImplementedThunk, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

inline constexpr std::array<ConstantText, 1> Constants = {{{"FULL_SCREEN", "fullScreen"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeFullScreenEvent(VM& vm)
{
    // No fields of its own: Event's record and behaviour.
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<instance::Event>>(
        vm, FullScreenEventInfo);
}

} // namespace

// The script base is ActivityEvent, yet the size is Event's, in step with the instance traits
// chosen in MakeFullScreenEvent. Giving this class fields of its own means changing both places.
const TypeInfo FullScreenEventType =
    NativeType(TypeInfo::Flag_Placeholder, "FullScreenEvent", "flash.events", &ActivityEventType,
               sizeof(instance::Event), {}, ClassMembers, InstanceMethods);
const ClassInfo FullScreenEventInfo =
    NativeInfo(FullScreenEventType, MakeFullScreenEvent, {}, ClassMembers, InstanceMethods);

} // namespace Lodestone::Fx::AS3::Classes
