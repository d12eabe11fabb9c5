// flash.events.MouseEvent: the pointer's position (twips), buttons, modifiers and related object.
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Holds a pointer event's position in twips, 20 to a pixel, while scripts see pixels. The
// constructor and the local coordinate accessors convert between the two; the stage position is
// not stored but worked out from the target's world matrix at each read. Bit 0 of Buttons is the
// script's buttonDown, and one CtrlKey field serves three property names. The related object is a
// reference that the garbage collector must be shown and that a clone shares with its original.
MouseEvent::~MouseEvent() = default;

// Event's references are visited first, then this class's own. A further object reference added to
// the class must be visited here too, or the collector cannot account for it.
void MouseEvent::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Event::ForEachChild_GC(collector, visitor);
    RelatedObject.Visit(collector, visitor);
}

void MouseEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    ConstructEvent(argc, argv);
    // Without arguments the fields stay as the base construction left them.
    if (argc == 0) return;
    // With the type alone the event bubbles. From two arguments on, the flag stays as
    // ConstructEvent left it, so an explicit false is not overridden.
    if (argc < 2) SetFlag(Flag_Bubbles, true);
    VM& vm = GetVM();
    double v = 0;
    // Pixels become twips: 12.5 is stored as 250. A missing argument or a failed conversion keeps
    // the old coordinate.
    if (argc > 3 && argv[3].ToNumber(v)) LocalX = v * 20;
    if (argc > 4 && argv[4].ToNumber(v)) LocalY = v * 20;
    if (argc > 5)
    {
        // Cleared first, so an argument that is not an InteractiveObject leaves null and not the
        // earlier object.
        RelatedObject = nullptr;
        if (Classes::IsInteractiveObject(vm, argv[5])) RelatedObject = Classes::ObjectOf(argv[5]);
    }
    if (argc > 6) CtrlKey = argv[6].ToBoolean();
    if (argc > 7) AltKey = argv[7].ToBoolean();
    if (argc > 8) ShiftKey = argv[8].ToBoolean();
    // Only bit 0 changes: Buttons 6 becomes 7 for true and stays 6 for false.
    if (argc > 9) Buttons = argv[9].ToBoolean() ? (Buttons | 1u) : (Buttons & ~1u);
    int32_t delta = 0;
    // Converted into a local first, so a failure leaves Delta alone.
    if (argc > 10 && argv[10].ToInt32(delta)) Delta = delta;
}

Class* MouseEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::MouseEventType);
}

SPtr<Event> MouseEvent::Clone()
{
    SPtr<Event> made = CreateClone();
    // The coordinates are copied in twips without conversion, and RelatedObject refers to the same
    // object as in the original. Stage coordinates need no copying, since the copy works them out
    // from its own Target.
    if (auto* copy = dynamic_cast<MouseEvent*>(made.GetPtr()))
    {
        copy->AltKey = AltKey;
        copy->CtrlKey = CtrlKey;
        copy->ShiftKey = ShiftKey;
        copy->Delta = Delta;
        copy->RelatedObject = RelatedObject;
        copy->LocalX = LocalX;
        copy->LocalY = LocalY;
        copy->Buttons = Buttons;
    }
    return made;
}

// Transforms the local point by the target's world matrix and scales the result back to pixels;
// without a matrix the answer is 0. For example, local x 200 under a pure shift of 400 gives 600
// twips, so 30. Both local coordinates go in even though one comes out, because rotation or skew
// mixes them.
double MouseEvent::GetStageCoordinate(bool y)
{
    Render::Matrix2x4 world;
    if (!Classes::GetTargetWorldMatrix(Target.GetPtr(), world)) return 0;
    // Single precision, as the runtime's matrices are.
    const Render::PointF p = world.Transform(Render::PointF{float(LocalX), float(LocalY)});
    return double((y ? p.y : p.x) * 0.05f);
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::MouseEvent;

void ButtonDown(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (MouseEvent* e = NativeOf<MouseEvent>(self)) r.Set((e->Buttons & 1u) != 0);
}

// Follows the constructor's rule: bit 0 is set or cleared and the other button bits survive.
void SetButtonDown(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (MouseEvent* e = NativeOf<MouseEvent>(self); e && argc)
        e->Buttons = argv[0].ToBoolean() ? (e->Buttons | 1u) : (e->Buttons & ~1u);
}

// One body serves stageX and stageY. Nothing is cached, so two reads can differ if the target
// moves between them.
template <bool Y>
void Stage(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (MouseEvent* e = NativeOf<MouseEvent>(self)) r.Set(e->GetStageCoordinate(Y));
}

// The accepted type is declared in InteractiveArg; the body stores what ObjectOf yields, and a
// call without arguments changes nothing.
void SetRelatedObject(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (MouseEvent* e = NativeOf<MouseEvent>(self); e && argc) e->RelatedObject = Classes::ObjectOf(argv[0]);
}

inline constexpr const char* ToStringNames[] = {
    "MouseEvent", "type",   "bubbles",       "cancelable", "eventPhase", "localX",   "localY",
    "stageX",     "stageY", "relatedObject", "ctrlKey",    "altKey",     "shiftKey", "delta",
};

const TypeInfo* const InteractiveResult[] = {&InteractiveObjectType};
// Slot 0 is the return type, null for a setter, and the argument type follows it. The getter's
// list above has slot 0 alone.
const TypeInfo* const InteractiveArg[] = {nullptr, &InteractiveObjectType};

// commandKey, controlKey and ctrlKey all name CtrlKey, so writing one changes all three. The 20
// given to the localX and localY accessors is the twips scale and must agree with the
// constructor's factor. stageX and stageY have getters only, as they are computed.
constinit const ThunkInfo InstanceMethods[] = {
    {GetBool<MouseEvent, &MouseEvent::AltKey>, BooleanResult, "altKey", nullptr, Getter(), nullptr},
    {SetBool<MouseEvent, &MouseEvent::AltKey>, BooleanArg, "altKey", nullptr, Setter(), nullptr},
    {ButtonDown, BooleanResult, "buttonDown", nullptr, Getter(), nullptr},
    {SetButtonDown, BooleanArg, "buttonDown", nullptr, Setter(), nullptr},
    {NotImplementedMember<MouseEventType, int32_t>, IntResult, "clickCount", nullptr, Getter(), nullptr},
    {GetBool<MouseEvent, &MouseEvent::CtrlKey>, BooleanResult, "commandKey", nullptr, Getter(), nullptr},
    {SetBool<MouseEvent, &MouseEvent::CtrlKey>, BooleanArg, "commandKey", nullptr, Setter(), nullptr},
    {GetBool<MouseEvent, &MouseEvent::CtrlKey>, BooleanResult, "controlKey", nullptr, Getter(), nullptr},
    {SetBool<MouseEvent, &MouseEvent::CtrlKey>, BooleanArg, "controlKey", nullptr, Setter(), nullptr},
    {GetBool<MouseEvent, &MouseEvent::CtrlKey>, BooleanResult, "ctrlKey", nullptr, Getter(), nullptr},
    {SetBool<MouseEvent, &MouseEvent::CtrlKey>, BooleanArg, "ctrlKey", nullptr, Setter(), nullptr},
    {GetInt<MouseEvent, &MouseEvent::Delta>, IntResult, "delta", nullptr, Getter(), nullptr},
    {SetInt<MouseEvent, &MouseEvent::Delta>, IntArg, "delta", nullptr, Setter(), nullptr},
    {GetNumber<MouseEvent, &MouseEvent::LocalX, 20>, NumberResult, "localX", nullptr, Getter(), nullptr},
    {SetNumber<MouseEvent, &MouseEvent::LocalX, 20>, NumberArg, "localX", nullptr, Setter(), nullptr},
    {GetNumber<MouseEvent, &MouseEvent::LocalY, 20>, NumberResult, "localY", nullptr, Getter(), nullptr},
    {SetNumber<MouseEvent, &MouseEvent::LocalY, 20>, NumberArg, "localY", nullptr, Setter(), nullptr},
    {GetObject<MouseEvent, &MouseEvent::RelatedObject>, InteractiveResult, "relatedObject", nullptr, Getter(),
     nullptr},
    {SetRelatedObject, InteractiveArg, "relatedObject", nullptr, Setter(), nullptr},
    {GetBool<MouseEvent, &MouseEvent::ShiftKey>, BooleanResult, "shiftKey", nullptr, Getter(), nullptr},
    {SetBool<MouseEvent, &MouseEvent::ShiftKey>, BooleanArg, "shiftKey", nullptr, Setter(), nullptr},
    {Stage<false>, NumberResult, "stageX", nullptr, Getter(), nullptr},
    {Stage<true>, NumberResult, "stageY", nullptr, Getter(), nullptr},
    {CloneMethod<MouseEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<ToStringNames, std::size(ToStringNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
    {NotImplementedMember<MouseEventType>, NoResult, "updateAfterEvent", nullptr, Method(0, 0), nullptr},
};

// The count is written out: a name added without raising it does not compile, while a count too
// high leaves empty entries at the end.
inline constexpr std::array<ConstantText, 17> Constants = {{
    {"CLICK", "click"},
    {"CONTEXT_MENU", "contextMenu"},
    {"DOUBLE_CLICK", "doubleClick"},
    {"MIDDLE_CLICK", "middleClick"},
    {"MIDDLE_MOUSE_DOWN", "middleMouseDown"},
    {"MIDDLE_MOUSE_UP", "middleMouseUp"},
    {"MOUSE_DOWN", "mouseDown"},
    {"MOUSE_MOVE", "mouseMove"},
    {"MOUSE_OUT", "mouseOut"},
    {"MOUSE_OVER", "mouseOver"},
    {"MOUSE_UP", "mouseUp"},
    {"MOUSE_WHEEL", "mouseWheel"},
    {"RIGHT_CLICK", "rightClick"},
    {"RIGHT_MOUSE_DOWN", "rightMouseDown"},
    {"RIGHT_MOUSE_UP", "rightMouseUp"},
    {"ROLL_OUT", "rollOut"},
    {"ROLL_OVER", "rollOver"},
}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeMouseEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<MouseEvent>>(vm,
                                                                                           MouseEventInfo);
}

} // namespace

// The size must be that of the record the factory instantiates, so both name instance::MouseEvent.
const TypeInfo MouseEventType = NativeType(0, "MouseEvent", "flash.events", &EventType,
                                           sizeof(instance::MouseEvent), {}, ClassMembers, InstanceMethods);
const ClassInfo MouseEventInfo =
    NativeInfo(MouseEventType, MakeMouseEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
