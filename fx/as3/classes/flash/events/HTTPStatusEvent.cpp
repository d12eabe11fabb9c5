// flash.events.HTTPStatusEvent: an HTTP status report; declared, without bodies.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Registers an event class whose instance members all go to one shared thunk, so the table fixes
// only their names, signatures and accessor kinds. The constants table supplies two event type
// strings, and the factory pairs it with Event's own instance record. Since status has a getter
// entry and no setter, scripts get it as a read-only property.
constinit const ThunkInfo InstanceMethods[] = {
    {NotImplementedThunk, ArrayResult, "responseHeaders", nullptr, Getter(), nullptr},
    {NotImplementedThunk, ArrayArg, "responseHeaders", nullptr, Setter(), nullptr},
    {NotImplementedThunk, StringResult, "responseURL", nullptr, Getter(), nullptr},
    {NotImplementedThunk, StringArg, "responseURL", nullptr, Setter(), nullptr},
    {NotImplementedThunk, IntResult, "status", nullptr, Getter(), nullptr},
    {NotImplementedThunk, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

inline constexpr std::array<ConstantText, 2> Constants = {
    {{"HTTP_RESPONSE_STATUS", "httpResponseStatus"}, {"HTTP_STATUS", "httpStatus"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeHTTPStatusEvent(VM& vm)
{
    // No fields of its own: Event's record and behaviour.
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<instance::Event>>(
        vm, HTTPStatusEventInfo);
}

} // namespace

// The size is that of Event because the factory uses Event's record. A field added to this class
// would need a record type of its own, named both here and in the factory.
const TypeInfo HTTPStatusEventType =
    NativeType(TypeInfo::Flag_Placeholder, "HTTPStatusEvent", "flash.events", &EventType,
               sizeof(instance::Event), {}, ClassMembers, InstanceMethods);
const ClassInfo HTTPStatusEventInfo =
    NativeInfo(HTTPStatusEventType, MakeHTTPStatusEvent, {}, ClassMembers, InstanceMethods);

} // namespace Lodestone::Fx::AS3::Classes
