// flash.events.SecurityErrorEvent: a security refusal; it works through what ErrorEvent gives it.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

constinit const ThunkInfo InstanceMethods[] = {
    {NotImplementedThunk, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

inline constexpr std::array<ConstantText, 1> Constants = {{{"SECURITY_ERROR", "securityError"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeSecurityErrorEvent(VM& vm)
{
    // No fields of its own: ErrorEvent's record and behaviour.
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<instance::ErrorEvent>>(
        vm, SecurityErrorEventInfo);
}

} // namespace

const TypeInfo SecurityErrorEventType =
    NativeType(TypeInfo::Flag_Placeholder, "SecurityErrorEvent", "flash.events", &ErrorEventType,
               sizeof(instance::ErrorEvent), {}, ClassMembers, InstanceMethods);
const ClassInfo SecurityErrorEventInfo =
    NativeInfo(SecurityErrorEventType, MakeSecurityErrorEvent, {}, ClassMembers, InstanceMethods);

} // namespace Lodestone::Fx::AS3::Classes
