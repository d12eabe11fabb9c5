// flash.events.TextEvent: typed text and link clicks; the base of the error events.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Adds one string to Event and exposes it to script as a readable and writable property. The
// string starts empty, so an event built with three arguments or fewer still has a valid text. The
// script constructor, the accessors and Clone all work on that same field. The tables below bind
// them to script names for MakeTextEvent.
TextEvent::TextEvent(InstanceTraits& traits)
    : Event(traits), Text(traits.GetVM().GetStringManager().CreateEmptyString())
{
}

void TextEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    // The text first, then Event's part; a text conversion that raises leaves the rest to run.
    if (argc > 3) (void)Classes::ToStringArg(GetVM(), argv[3], Text);
    // Event's part receives the full argument list and is run whether or not a text was given.
    ConstructEvent(argc, argv);
}

Class* TextEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::TextEventType);
}

SPtr<Event> TextEvent::Clone()
{
    SPtr<Event> made = CreateClone();
    // The text is copied after the new event exists, and only if that event really is a TextEvent.
    if (auto* copy = dynamic_cast<TextEvent*>(made.GetPtr())) copy->Text = Text;
    return made;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::TextEvent;

inline constexpr const char* ToStringNames[] = {"TextEvent",  "type",       "bubbles",
                                                "cancelable", "eventPhase", "text"};

constinit const ThunkInfo InstanceMethods[] = {
    {GetString<TextEvent, &TextEvent::Text>, StringResult, "text", nullptr, Getter(), nullptr},
    {SetString<TextEvent, &TextEvent::Text>, StringArg, "text", nullptr, Setter(), nullptr},
    {CloneMethod<TextEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<ToStringNames, std::size(ToStringNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
};

// The array size is written out: one initialiser too many fails to compile, but one too few leaves
// a blank entry, so change the number along with the list.
inline constexpr std::array<ConstantText, 2> Constants = {{{"LINK", "link"}, {"TEXT_INPUT", "textInput"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeTextEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<TextEvent>>(vm, TextEventInfo);
}

} // namespace

const TypeInfo TextEventType = NativeType(0, "TextEvent", "flash.events", &EventType,
                                          sizeof(instance::TextEvent), {}, ClassMembers, InstanceMethods);
const ClassInfo TextEventInfo = NativeInfo(TextEventType, MakeTextEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
