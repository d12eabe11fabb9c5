// flash.events.StatusEvent: a status message's code and level.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Adds two strings, a code and a level, to Event. Both start as empty strings from the VM's string
// manager, so they hold a valid string before the script constructor runs and when it gets too few
// arguments. Script reads and writes them through the shared string accessors named in the method
// table, and Clone copies them to a new event of the same class.
StatusEvent::StatusEvent(InstanceTraits& traits)
    : Event(traits), Code(traits.GetVM().GetStringManager().CreateEmptyString()),
      Level(traits.GetVM().GetStringManager().CreateEmptyString())
{
}

void StatusEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    // Argument 5, then 4, then Event's part.
    VM& vm = GetVM();
    // Turning an object into a string can run script, so the order of these conversions can be
    // seen from outside. The result is dropped on purpose: a conversion that fails does not keep
    // the code or Event's part from being set.
    if (argc > 4) (void)Classes::ToStringArg(vm, argv[4], Level);
    if (argc > 3) (void)Classes::ToStringArg(vm, argv[3], Code);
    ConstructEvent(argc, argv);
}

Class* StatusEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::StatusEventType);
}

SPtr<Event> StatusEvent::Clone()
{
    SPtr<Event> made = CreateClone();
    // The cast is checked because CreateClone is typed to return an Event; on null the two strings
    // are not copied.
    if (auto* copy = dynamic_cast<StatusEvent*>(made.GetPtr()))
    {
        copy->Code = Code;
        copy->Level = Level;
    }
    return made;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::StatusEvent;

// The class name comes first and the property names follow. The length is taken with std::size
// below, so a new name needs no separate count.
inline constexpr const char* ToStringNames[] = {"StatusEvent", "type", "bubbles", "cancelable",
                                                "eventPhase",  "code", "level"};

constinit const ThunkInfo InstanceMethods[] = {
    {GetString<StatusEvent, &StatusEvent::Code>, StringResult, "code", nullptr, Getter(), nullptr},
    {SetString<StatusEvent, &StatusEvent::Code>, StringArg, "code", nullptr, Setter(), nullptr},
    {GetString<StatusEvent, &StatusEvent::Level>, StringResult, "level", nullptr, Getter(), nullptr},
    {SetString<StatusEvent, &StatusEvent::Level>, StringArg, "level", nullptr, Setter(), nullptr},
    {CloneMethod<StatusEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<ToStringNames, std::size(ToStringNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
};

inline constexpr std::array<ConstantText, 1> Constants = {{{"STATUS", "status"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeStatusEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<StatusEvent>>(vm,
                                                                                            StatusEventInfo);
}

} // namespace

const TypeInfo StatusEventType = NativeType(0, "StatusEvent", "flash.events", &EventType,
                                            sizeof(instance::StatusEvent), {}, ClassMembers, InstanceMethods);
const ClassInfo StatusEventInfo =
    NativeInfo(StatusEventType, MakeStatusEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
