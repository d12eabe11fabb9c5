// flash.events.DataEvent: raw data received; its text works as TextEvent's.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// Both halves of the property share the name "data" and differ in their signature array and in the
// Getter() or Setter() code.
constinit const ThunkInfo InstanceMethods[] = {
    {NotImplementedThunk, StringResult, "data", nullptr, Getter(), nullptr},
    {NotImplementedThunk, StringArg, "data", nullptr, Setter(), nullptr},
    {NotImplementedThunk, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

// A constant added here needs the array's count raised as well; ClassMembers and the class object
// then both pick it up from this table.
inline constexpr std::array<ConstantText, 2> Constants = {
    {{"DATA", "data"}, {"UPLOAD_COMPLETE_DATA", "uploadCompleteData"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeDataEvent(VM& vm)
{
    // No fields of its own: TextEvent's record and behaviour.
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<instance::TextEvent>>(
        vm, DataEventInfo);
}

} // namespace

// The parent is TextEventType, not EventType, and the size is TextEvent's, matching the instance
// class that MakeDataEvent hands to EventInstanceTraits.
const TypeInfo DataEventType =
    NativeType(TypeInfo::Flag_Placeholder, "DataEvent", "flash.events", &TextEventType,
               sizeof(instance::TextEvent), {}, ClassMembers, InstanceMethods);
const ClassInfo DataEventInfo = NativeInfo(DataEventType, MakeDataEvent, {}, ClassMembers, InstanceMethods);

} // namespace Lodestone::Fx::AS3::Classes
