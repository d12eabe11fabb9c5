// flash.events.FocusEvent: focus moves with the object on the other side.
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Extends Event with a related object, a shift flag and a key code. The constructor fills them
// from the arguments after Event's three, the thunk table opens them to script, and Clone carries
// them into the copy. The related object is a counted reference, so it also has to be shown to the
// collector; a new field needs a place in Clone, and a new reference one in ForEachChild_GC as
// well.
FocusEvent::~FocusEvent() = default;

void FocusEvent::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    // Event's own references go through the base call. A reference left out here would be
    // invisible to the collector, and a cycle through it could not be found.
    Event::ForEachChild_GC(collector, visitor);
    RelatedObject.Visit(collector, visitor);
}

void FocusEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    // No default of bubbles: a FocusEvent made with its type alone does not bubble.
    ConstructEvent(argc, argv);
    // The field is cleared before the type check, so a fourth argument that is not an
    // InteractiveObject, such as a number, leaves null and not an earlier object.
    if (argc > 3)
    {
        RelatedObject = nullptr;
        if (Classes::IsInteractiveObject(GetVM(), argv[3])) RelatedObject = Classes::ObjectOf(argv[3]);
    }
    if (argc > 4) ShiftKey = argv[4].ToBoolean();
    // Converted into a local first: when ToUInt32 fails, KeyCode keeps the value it had.
    uint32_t code = 0;
    if (argc > 5 && argv[5].ToUInt32(code)) KeyCode = code;
}

Class* FocusEvent::GetCloneClass()
{
    // The answer depends on the machine and the native type alone, so an event of a script
    // subclass names this same class.
    return Classes::NativeClassOf(GetVM(), Classes::FocusEventType);
}

SPtr<Event> FocusEvent::Clone()
{
    SPtr<Event> made = CreateClone();
    // The cast yields null both for an empty result and for an event of another type; the result
    // is then returned as it came, without the focus fields.
    if (auto* copy = dynamic_cast<FocusEvent*>(made.GetPtr()))
    {
        copy->RelatedObject = RelatedObject;
        copy->ShiftKey = ShiftKey;
        copy->KeyCode = KeyCode;
    }
    return made;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::FocusEvent;

// The class label comes first, then the property names. The direction property is left out; its
// accessors are not implemented.
inline constexpr const char* ToStringNames[] = {
    "FocusEvent", "type", "bubbles", "cancelable", "eventPhase", "relatedObject", "shiftKey", "keyCode",
};

const TypeInfo* const InteractiveResult[] = {&InteractiveObjectType};
// Entry 0 stands for the result, which a setter lacks; the argument type follows it.
const TypeInfo* const InteractiveArg[] = {nullptr, &InteractiveObjectType};

// A writable property takes two rows of the same name, told apart by Getter() and Setter(). The
// field is a template argument, so no accessor is written by hand. As constinit data the table is
// ready before any dynamic initializer runs, including those of the type and class records below.
constinit const ThunkInfo InstanceMethods[] = {
    {NotImplementedMember<FocusEventType, ASString>, StringResult, "direction", nullptr, Getter(), nullptr},
    {NotImplementedMember<FocusEventType>, StringArg, "direction", nullptr, Setter(), nullptr},
    {GetUInt<FocusEvent, &FocusEvent::KeyCode>, UIntResult, "keyCode", nullptr, Getter(), nullptr},
    {SetUInt<FocusEvent, &FocusEvent::KeyCode>, UIntArg, "keyCode", nullptr, Setter(), nullptr},
    {GetObject<FocusEvent, &FocusEvent::RelatedObject>, InteractiveResult, "relatedObject", nullptr, Getter(),
     nullptr},
    {SetObject<FocusEvent, &FocusEvent::RelatedObject>, InteractiveArg, "relatedObject", nullptr, Setter(),
     nullptr},
    {GetBool<FocusEvent, &FocusEvent::ShiftKey>, BooleanResult, "shiftKey", nullptr, Getter(), nullptr},
    {SetBool<FocusEvent, &FocusEvent::ShiftKey>, BooleanArg, "shiftKey", nullptr, Setter(), nullptr},
    {CloneMethod<FocusEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<ToStringNames, std::size(ToStringNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
};

inline constexpr std::array<ConstantText, 4> Constants = {{
    {"FOCUS_IN", "focusIn"},
    {"FOCUS_OUT", "focusOut"},
    {"KEY_FOCUS_CHANGE", "keyFocusChange"},
    {"MOUSE_FOCUS_CHANGE", "mouseFocusChange"},
}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

// The class object and ClassMembers are both generated from Constants, so a new constant is added
// in that array alone.
ClassTraits* MakeFocusEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<FocusEvent>>(vm,
                                                                                           FocusEventInfo);
}

} // namespace

// The size must be that of the class MakeFocusEvent hands to EventInstanceTraits; change the two
// together.
const TypeInfo FocusEventType = NativeType(0, "FocusEvent", "flash.events", &EventType,
                                           sizeof(instance::FocusEvent), {}, ClassMembers, InstanceMethods);
const ClassInfo FocusEventInfo =
    NativeInfo(FocusEventType, MakeFocusEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
