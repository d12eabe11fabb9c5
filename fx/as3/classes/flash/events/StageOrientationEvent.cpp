// flash.events.StageOrientationEvent: the orientation before and after a turn of the device.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Carries two orientation names on top of Event, held as Values so that each can also be null. The
// C++ constructor sets both to null, and the script constructor then replaces the ones it has
// arguments for. Script reads them through one shared getter template and has no setters for them.
// Both fields must be visited for the collector and copied by Clone, so a new Value field has to
// be added in those two places as well.
StageOrientationEvent::StageOrientationEvent(InstanceTraits& traits) : Event(traits)
{
    BeforeOrientation.SetNull();
    AfterOrientation.SetNull();
}

void StageOrientationEvent::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    // The base goes first with its own references, then this class reports the two it adds. A
    // reference left out here would be unknown to the collector when it looks for cycles.
    Event::ForEachChild_GC(collector, visitor);
    BeforeOrientation.ForEachChild_GC(collector, visitor);
    AfterOrientation.ForEachChild_GC(collector, visitor);
}

void StageOrientationEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    ConstructEvent(argc, argv);
    // Position 3 is the orientation before the turn and position 4 the one after it. With four
    // arguments the second stays null from the C++ constructor.
    if (argc > 3) Classes::StoreStringForm(GetVM(), argv[3], BeforeOrientation);
    if (argc > 4) Classes::StoreStringForm(GetVM(), argv[4], AfterOrientation);
}

Class* StageOrientationEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::StageOrientationEventType);
}

SPtr<Event> StageOrientationEvent::Clone()
{
    SPtr<Event> made = CreateClone();
    if (auto* copy = dynamic_cast<StageOrientationEvent*>(made.GetPtr()))
    {
        // The copy takes the stored Values as they are, nulls included, with no new string
        // conversion.
        copy->BeforeOrientation = BeforeOrientation;
        copy->AfterOrientation = AfterOrientation;
    }
    return made;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::StageOrientationEvent;

template <Value StageOrientationEvent::*M>
void Orientation(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    StageOrientationEvent* e = NativeOf<StageOrientationEvent>(self);
    // A receiver of the wrong type and an orientation that was not given both read as null in
    // script.
    if (!e || (e->*M).IsNull())
        result.SetNull();
    else
        result = e->*M;
}

inline constexpr const char* ToStringNames[] = {
    "StageOrientationEvent", "type", "bubbles", "cancelable", "beforeOrientation", "afterOrientation"};

constinit const ThunkInfo InstanceMethods[] = {
    {Orientation<&StageOrientationEvent::AfterOrientation>, StringResult, "afterOrientation", nullptr,
     Getter(), nullptr},
    {Orientation<&StageOrientationEvent::BeforeOrientation>, StringResult, "beforeOrientation", nullptr,
     Getter(), nullptr},
    {CloneMethod<StageOrientationEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<ToStringNames, std::size(ToStringNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
};

inline constexpr std::array<ConstantText, 2> Constants = {
    {{"ORIENTATION_CHANGE", "orientationChange"}, {"ORIENTATION_CHANGING", "orientationChanging"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeStageOrientationEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<StageOrientationEvent>>(
        vm, StageOrientationEventInfo);
}

} // namespace

// The size must be that of the instance type named in MakeStageOrientationEvent, since both
// describe the same native object.
const TypeInfo StageOrientationEventType =
    NativeType(TypeInfo::Flag_Final, "StageOrientationEvent", "flash.events", &EventType,
               sizeof(instance::StageOrientationEvent), {}, ClassMembers, InstanceMethods);
const ClassInfo StageOrientationEventInfo =
    NativeInfo(StageOrientationEventType, MakeStageOrientationEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
