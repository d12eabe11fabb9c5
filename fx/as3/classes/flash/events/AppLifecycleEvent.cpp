// flash.events.AppLifecycleEvent: the application paused or resumed, with its status text.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Adds one status value to an ordinary event and hands it to scripts through a getter. The value
// begins as null, is filled from the fourth constructor argument when there is one, and is carried
// over by cloning. Because it may refer to a managed string, it is also reported to the garbage
// collector.
AppLifecycleEvent::AppLifecycleEvent(InstanceTraits& traits) : Event(traits)
{
    Status.SetNull();
}

// Event's own children are visited as well as Status; leaving out either call would hide
// references from the collector.
void AppLifecycleEvent::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Event::ForEachChild_GC(collector, visitor);
    Status.ForEachChild_GC(collector, visitor);
}

void AppLifecycleEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    ConstructEvent(argc, argv);
    // Arguments 0 to 2 are type, bubbles and cancelable, so status needs argc of at least 4. With
    // fewer, Status stays null.
    if (argc > 3) Classes::StoreStringForm(GetVM(), argv[3], Status);
}

Class* AppLifecycleEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::AppLifecycleEventType);
}

SPtr<Event> AppLifecycleEvent::Clone()
{
    SPtr<Event> made = CreateClone();
    // An empty or differently typed clone makes the cast null, and the status is then not copied.
    if (auto* copy = dynamic_cast<AppLifecycleEvent*>(made.GetPtr())) copy->Status = Status;
    return made;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::AppLifecycleEvent;

// The String the constructor stored, or null.
void Status(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    // A self that is not an AppLifecycleEvent gives a null result here instead of an exception.
    AppLifecycleEvent* e = NativeOf<AppLifecycleEvent>(self);
    if (!e || e->Status.IsNull())
        result.SetNull();
    else
        result = e->Status;
}

inline constexpr const char* ToStringNames[] = {"AppLifecycleEvent", "type", "bubbles", "cancelable",
                                                "status"};

// There is a getter for status but no setter, so scripts can set it only through the constructor.
constinit const ThunkInfo InstanceMethods[] = {
    {Status, ObjectResult, "status", nullptr, Getter(), nullptr},
    {CloneMethod<AppLifecycleEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<ToStringNames, std::size(ToStringNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
};

inline constexpr std::array<ConstantText, 2> Constants = {{{"ONPAUSE", "onPause"}, {"ONRESUME", "onResume"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeAppLifecycleEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<AppLifecycleEvent>>(
        vm, AppLifecycleEventInfo);
}

} // namespace

// Flag_Final marks the class as closed to script subclasses, unlike AccelerometerEvent, which
// passes no flags.
const TypeInfo AppLifecycleEventType =
    NativeType(TypeInfo::Flag_Final, "AppLifecycleEvent", "flash.events", &EventType,
               sizeof(instance::AppLifecycleEvent), {}, ClassMembers, InstanceMethods);
const ClassInfo AppLifecycleEventInfo =
    NativeInfo(AppLifecycleEventType, MakeAppLifecycleEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
