// flash.events.AsyncErrorEvent: an error raised away from the code that caused it, with the error
// object as a plain member.
#include "fx/as3/classes/flash/events/EventBinding.h"

#include <cstddef>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Extends the error event with a reference to the error object itself. Scripts reach that
// reference as a slot located by its byte offset, with no accessor in between, while the collector
// reaches it through the visiting override. Native cloning copies the inherited text and id into a
// new event of this class.
AsyncErrorEvent::~AsyncErrorEvent() = default;

// Error is a counted reference held by this object, so it is visited after the inherited children;
// without that the collector could not account for it.
void AsyncErrorEvent::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    ErrorEvent::ForEachChild_GC(collector, visitor);
    Error.Visit(collector, visitor);
}

Class* AsyncErrorEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::AsyncErrorEventType);
}

SPtr<Event> AsyncErrorEvent::Clone()
{
    // ErrorEvent's copy into a new AsyncErrorEvent; the error is not carried.
    SPtr<Event> made = CreateClone();
    // Only the two inherited fields are filled in, so Error in the copy stays as construction left
    // it.
    if (auto* copy = dynamic_cast<AsyncErrorEvent*>(made.GetPtr()))
    {
        copy->Text = Text;
        copy->ErrorID = ErrorID;
    }
    return made;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;

// These entries do not lead to the native Clone above; a script's call to clone or toString ends
// in NotImplementedThunk.
constinit const ThunkInfo InstanceMethods[] = {
    {NotImplementedThunk, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The offset is taken from the native class, so it follows the field if the layout changes.
// BT_ObjectCpp must keep matching the way Error is declared.
const MemberInfo InstanceMembers[] = {
    {"error", nullptr, MemberLayout(offsetof(instance::AsyncErrorEvent, Error), SlotInfo::BT_ObjectCpp), 0},
};
#pragma GCC diagnostic pop

inline constexpr std::array<ConstantText, 1> Constants = {{{"ASYNC_ERROR", "asyncError"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeAsyncErrorEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<instance::AsyncErrorEvent>>(
        vm, AsyncErrorEventInfo);
}

} // namespace

const TypeInfo AsyncErrorEventType =
    NativeType(TypeInfo::Flag_Placeholder, "AsyncErrorEvent", "flash.events", &ErrorEventType,
               sizeof(instance::AsyncErrorEvent), {}, ClassMembers, InstanceMethods, InstanceMembers);
const ClassInfo AsyncErrorEventInfo =
    NativeInfo(AsyncErrorEventType, MakeAsyncErrorEvent, {}, ClassMembers, InstanceMethods, InstanceMembers);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
