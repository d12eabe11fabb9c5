// flash.events.ProgressEvent: loaded and total byte counts, kept as unsigned 64-bit numbers.
#include "fx/as3/classes/NumberConversions.h"
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Gives script a progress event whose two byte counts live in native 64-bit fields and cross into
// script as Numbers. The constructor fills the counts through 32-bit conversions, while the
// property setters go through a double and ToUInt64Count, which is the way in for larger values.
// Clone makes a second event and copies both counts into it. The tables at the end tie these
// functions to their script names, and MakeProgressEvent builds the class from them.
void ProgressEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    // Argument 5, then 4, then Event's part; each a 32-bit count.
    uint32_t v = 0;
    if (argc > 4 && argv[4].ToUInt32(v)) BytesTotal = v;
    if (argc > 3 && argv[3].ToUInt32(v)) BytesLoaded = v;
    ConstructEvent(argc, argv);
}

Class* ProgressEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::ProgressEventType);
}

SPtr<Event> ProgressEvent::Clone()
{
    SPtr<Event> made = CreateClone();
    // CreateClone returns a plain Event pointer, so the cast is needed to reach the counts. If it
    // yields null, the copying is skipped and the event is returned as it was made.
    if (auto* copy = dynamic_cast<ProgressEvent*>(made.GetPtr()))
    {
        copy->BytesLoaded = BytesLoaded;
        copy->BytesTotal = BytesTotal;
    }
    return made;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::ProgressEvent;

template <uint64_t ProgressEvent::*M>
void GetCount(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    // A double holds whole numbers exactly up to 2^53; beyond that the count is rounded, so
    // 9007199254740993 reads as 9007199254740992.
    if (ProgressEvent* e = NativeOf<ProgressEvent>(self)) r.Set(double(e->*M));
}

template <uint64_t ProgressEvent::*M>
void SetCount(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    double v = 0;
    // A receiver of another type, a missing argument or a failed conversion leaves the stored
    // count as it was.
    if (ProgressEvent* e = NativeOf<ProgressEvent>(self); e && argc && argv[0].ToNumber(v))
        e->*M = ToUInt64Count(v);
}

inline constexpr const char* ToStringNames[] = {"ProgressEvent", "type",        "bubbles",   "cancelable",
                                                "eventPhase",    "bytesLoaded", "bytesTotal"};

constinit const ThunkInfo InstanceMethods[] = {
    {GetCount<&ProgressEvent::BytesLoaded>, NumberResult, "bytesLoaded", nullptr, Getter(), nullptr},
    {SetCount<&ProgressEvent::BytesLoaded>, NumberArg, "bytesLoaded", nullptr, Setter(), nullptr},
    {GetCount<&ProgressEvent::BytesTotal>, NumberResult, "bytesTotal", nullptr, Getter(), nullptr},
    {SetCount<&ProgressEvent::BytesTotal>, NumberArg, "bytesTotal", nullptr, Setter(), nullptr},
    {CloneMethod<ProgressEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<ToStringNames, std::size(ToStringNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
};

inline constexpr std::array<ConstantText, 2> Constants = {
    {{"PROGRESS", "progress"}, {"SOCKET_DATA", "socketData"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeProgressEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<ProgressEvent>>(
        vm, ProgressEventInfo);
}

} // namespace

const TypeInfo ProgressEventType =
    NativeType(0, "ProgressEvent", "flash.events", &EventType, sizeof(instance::ProgressEvent), {},
               ClassMembers, InstanceMethods);
const ClassInfo ProgressEventInfo =
    NativeInfo(ProgressEventType, MakeProgressEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
