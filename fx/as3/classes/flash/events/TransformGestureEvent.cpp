// flash.events.TransformGestureEvent: pan, rotate, swipe and zoom with their scales, rotation and
// offsets; the local offsets come from the stage offsets through the target's parent.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Extends the gesture event with scales, a rotation and an offset, kept in two forms: as given in
// stage space and as derived for the target's parent. The script constructor stores the stage
// offsets, and the parent-space pair is worked out by MakeOffsetsReady when an offset accessor
// first needs it. OffsetsReady guards that step, apart from LocalReady, which belongs to the local
// point. Points and offsets are held in twips, while scales and rotation are kept as plain
// numbers.
void TransformGestureEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    // GestureEvent's first three: Event's part, the phase and the local point. Positions 7-11 are
    // this class's numbers only; the key flags come from 12-16.
    ConstructEvent(argc, argv);
    VM& vm = GetVM();
    if (argc > 3)
    {
        const Value& v = argv[3];
        ASString text = vm.GetStringManager().CreateEmptyString();
        // The tests run from left to right, so undefined and null become Phase_None before any
        // string is made of them. A failed conversion ends there too; other values are looked up
        // by their text.
        Phase = v.IsUndefined() || v.IsNull() || !v.ToString(text) ? Phase_None : PhaseCode(text);
    }
    // The three arrays are read by position, so their order must match the script arguments.
    // Counting from zero, argv[4] is LocalX and argv[10] is StageOffsetY. A 5 in argv[9] is stored
    // as 100 twips in StageOffsetX, while a 90 in argv[8] stays 90 in Rotation.
    double* numbers[7] = {&LocalX, &LocalY, &ScaleX, &ScaleY, &Rotation, &StageOffsetX, &StageOffsetY};
    const bool twips[7] = {true, true, false, false, false, true, true};
    uint8_t* flags[5] = {&CtrlKey, &AltKey, &ShiftKey, &CommandKey, &ControlKey};
    for (unsigned i = 4; i < argc && i < 16; ++i)
    {
        // The flags have to be split off first: from 11 on, i - 4 would run past the seven entries
        // of numbers.
        if (i >= 11)
        {
            *flags[i - 11] = argv[i].ToBoolean();
            continue;
        }
        double v = 0;
        if (argv[i].ToNumber(v)) *numbers[i - 4] = twips[i - 4] ? v * 20 : v;
        // Either local coordinate, once given, marks the local point as settled; the scales and
        // offsets that follow have no say in it.
        if (i <= 5) LocalReady = 1;
    }
}

void TransformGestureEvent::MakeOffsetsReady()
{
    // Derived once per event. After that the stored pair stands, even if the parent is moved or
    // scaled.
    if (OffsetsReady) return;
    Render::Matrix2x4 parent;
    // The parent's matrix is used and not the target's own, so the offset is in the space where
    // the target itself is placed.
    if (Classes::GetTargetParentWorldMatrix(Target.GetPtr(), parent))
    {
        // Only the linear part acts on the offset: the translation cancels in the difference.
        const Render::Matrix2x4 inverse = parent.GetInverse();
        // Both ends of the movement are transformed and then subtracted. With a parent scaled by
        // 2, a stage x of 100 and an offset of 40, the ends are 140 / 2 = 70 and 100 / 2 = 50, so
        // OffsetX is 20 twips, or 1 pixel.
        const Render::PointF to =
            inverse.Transform(Render::PointF{float(StageX + StageOffsetX), float(StageY + StageOffsetY)});
        const Render::PointF from = inverse.Transform(Render::PointF{float(StageX), float(StageY)});
        OffsetX = double(to.x) - double(from.x);
        OffsetY = double(to.y) - double(from.y);
    }
    else
        OffsetX = OffsetY = 0;
    // Also set when no parent matrix was found, which fixes the offsets at zero.
    OffsetsReady = 1;
}

Class* TransformGestureEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::TransformGestureEventType);
}

SPtr<Event> TransformGestureEvent::Clone()
{
    SPtr<Event> made = CreateClone();
    if (auto* copy = dynamic_cast<TransformGestureEvent*>(made.GetPtr()))
    {
        // Hands over the gesture part through the shared helper; the lines after it add the stage
        // offsets, scales and rotation.
        CopyGestureFields(*copy);
        copy->StageOffsetX = StageOffsetX;
        copy->StageOffsetY = StageOffsetY;
        copy->ScaleX = ScaleX;
        copy->ScaleY = ScaleY;
        copy->Rotation = Rotation;
    }
    return made;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::TransformGestureEvent;

template <double TransformGestureEvent::*M>
void GetOffset(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (TransformGestureEvent* e = NativeOf<TransformGestureEvent>(self))
    {
        // Has to run before the read, since the constructor fills the stage offsets and not the
        // pair read here.
        e->MakeOffsetsReady();
        r.Set(e->*M * 0.05);
    }
}

template <double TransformGestureEvent::*M>
void SetOffset(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    TransformGestureEvent* e = NativeOf<TransformGestureEvent>(self);
    double v = 0;
    if (!e || !argc) return;
    // Settles both offsets before one is written, so that a later read does not derive them again
    // over the new value. The write changes the parent-space offset alone; the stage offset keeps
    // its value.
    e->MakeOffsetsReady();
    if (argv[0].ToNumber(v)) e->*M = v * 20;
}

// Shows the gesture phase where the plain events show eventPhase. The names are script properties,
// several of them not in the table below but left to the base class.
inline constexpr const char* ToStringNames[] = {
    "TransformGestureEvent",
    "type",
    "bubbles",
    "cancelable",
    "phase",
    "localX",
    "localY",
    "stageX",
    "stageY",
    "scaleX",
    "scaleY",
    "rotation",
    "offsetX",
    "offsetY",
    "ctrlKey",
    "altKey",
    "shiftKey",
    "commandKey",
    "controlKey",
};

using T = TransformGestureEvent;
// Holds what this class adds or replaces. constinit makes the compiler refuse an entry that would
// need setting up at run time.
constinit const ThunkInfo InstanceMethods[] = {
    {GetOffset<&T::OffsetX>, NumberResult, "offsetX", nullptr, Getter(), nullptr},
    {SetOffset<&T::OffsetX>, NumberArg, "offsetX", nullptr, Setter(), nullptr},
    {GetOffset<&T::OffsetY>, NumberResult, "offsetY", nullptr, Getter(), nullptr},
    {SetOffset<&T::OffsetY>, NumberArg, "offsetY", nullptr, Setter(), nullptr},
    {GetNumber<T, &T::Rotation>, NumberResult, "rotation", nullptr, Getter(), nullptr},
    {SetNumber<T, &T::Rotation>, NumberArg, "rotation", nullptr, Setter(), nullptr},
    {GetNumber<T, &T::ScaleX>, NumberResult, "scaleX", nullptr, Getter(), nullptr},
    {SetNumber<T, &T::ScaleX>, NumberArg, "scaleX", nullptr, Setter(), nullptr},
    {GetNumber<T, &T::ScaleY>, NumberResult, "scaleY", nullptr, Getter(), nullptr},
    {SetNumber<T, &T::ScaleY>, NumberArg, "scaleY", nullptr, Setter(), nullptr},
    {CloneMethod<T>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<ToStringNames, std::size(ToStringNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
};

inline constexpr std::array<ConstantText, 4> Constants = {{
    {"GESTURE_PAN", "gesturePan"},
    {"GESTURE_ROTATE", "gestureRotate"},
    {"GESTURE_SWIPE", "gestureSwipe"},
    {"GESTURE_ZOOM", "gestureZoom"},
}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeTransformGestureEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<T>>(vm,
                                                                                  TransformGestureEventInfo);
}

} // namespace

// The base is GestureEventType and not EventType, matching the native class, whose Clone relies on
// CopyGestureFields.
const TypeInfo TransformGestureEventType =
    NativeType(0, "TransformGestureEvent", "flash.events", &GestureEventType,
               sizeof(instance::TransformGestureEvent), {}, ClassMembers, InstanceMethods);
// Takes the same two tables as the type above; a change to one of these arguments belongs in both
// places.
const ClassInfo TransformGestureEventInfo =
    NativeInfo(TransformGestureEventType, MakeTransformGestureEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
