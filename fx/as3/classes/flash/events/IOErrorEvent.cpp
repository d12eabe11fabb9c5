// flash.events.IOErrorEvent: a failed read or load, with a text field of its own.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Keeps a text of its own beside the one inherited from ErrorEvent. It starts empty, is filled by
// the script constructor, and is what the script's text property reads and writes. Clone carries
// it into a new event of the same native class.
IOErrorEvent::IOErrorEvent(InstanceTraits& traits)
    : ErrorEvent(traits), OwnText(traits.GetVM().GetStringManager().CreateEmptyString())
{
}

void IOErrorEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    ErrorEvent::AS3Constructor(argc, argv);
    // The text is the fourth argument; with three or fewer, OwnText stays the empty string set at
    // creation.
    if (argc > 3) (void)Classes::ToStringArg(GetVM(), argv[3], OwnText);
}

Class* IOErrorEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::IOErrorEventType);
}

SPtr<Event> IOErrorEvent::Clone()
{
    // Only the own text: the inherited text and the id stay empty in the copy.
    SPtr<Event> made = CreateClone();
    // The cast gives null when no copy was made or it is of another kind; made is then returned as
    // it is.
    if (auto* copy = dynamic_cast<IOErrorEvent*>(made.GetPtr())) copy->OwnText = OwnText;
    return made;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::IOErrorEvent;

inline constexpr const char* ToStringNames[] = {"IOErrorEvent", "type", "bubbles", "text"};

// Both text accessors name OwnText, so scripts using this property do not reach the inherited
// text.
constinit const ThunkInfo InstanceMethods[] = {
    {GetString<IOErrorEvent, &IOErrorEvent::OwnText>, StringResult, "text", nullptr, Getter(), nullptr},
    {SetString<IOErrorEvent, &IOErrorEvent::OwnText>, StringArg, "text", nullptr, Setter(), nullptr},
    {CloneMethod<IOErrorEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<ToStringNames, std::size(ToStringNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
};

inline constexpr std::array<ConstantText, 1> Constants = {{{"IO_ERROR", "ioError"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeIOErrorEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<IOErrorEvent>>(
        vm, IOErrorEventInfo);
}

} // namespace

const TypeInfo IOErrorEventType =
    NativeType(0, "IOErrorEvent", "flash.events", &ErrorEventType, sizeof(instance::IOErrorEvent), {},
               ClassMembers, InstanceMethods);
const ClassInfo IOErrorEventInfo =
    NativeInfo(IOErrorEventType, MakeIOErrorEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
