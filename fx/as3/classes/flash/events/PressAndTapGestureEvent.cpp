// flash.events.PressAndTapGestureEvent: a press with a tap beside it; the tap's stage point is never
// written, so it reads 0.
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Adds a tap point to a gesture event, kept in twips and shown to scripts in pixels. The point
// becomes valid through MakeTapReady, which zeroes it once and sets TapReady; the constructor and
// the tapLocal accessors call it before touching the coordinates. The constructor reads the phase
// from index 3, coordinates from 4 to 7 and modifier flags from 8 to 12. Clone copies the point
// together with its ready mark.
void PressAndTapGestureEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    ConstructEvent(argc, argv);
    VM& vm = GetVM();
    if (argc > 3)
    {
        const Value& v = argv[3];
        ASString text = vm.GetStringManager().CreateEmptyString();
        // Undefined and null are tested before ToString is tried; these and a failed conversion
        // all give Phase_None.
        Phase = v.IsUndefined() || v.IsNull() || !v.ToString(text) ? Phase_None : PhaseCode(text);
    }
    // The order follows arguments 8 to 12. The loop's limit of 13 keeps i - 8 within these five
    // entries.
    uint8_t* flags[5] = {&CtrlKey, &AltKey, &ShiftKey, &CommandKey, &ControlKey};
    for (unsigned i = 4; i < argc && i < 13; ++i)
    {
        if (i >= 8)
        {
            *flags[i - 8] = argv[i].ToBoolean();
            continue;
        }
        // As the setters do: the derived point first, then the given value.
        if (i <= 5)
            MakeLocalReady();
        else
            MakeTapReady();
        // Index 6 with the value 15 stores 300 in TapLocalX. If the conversion fails, the field
        // keeps what it held after the ready step.
        double* field = i == 4 ? &LocalX : i == 5 ? &LocalY : i == 6 ? &TapLocalX : &TapLocalY;
        double v = 0;
        if (argv[i].ToNumber(v)) *field = v * 20;
    }
}

void PressAndTapGestureEvent::MakeTapReady()
{
    // Without this test, each later read would zero a coordinate already written.
    if (TapReady) return;
    TapLocalX = TapLocalY = 0;
    TapReady = 1;
}

Class* PressAndTapGestureEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::PressAndTapGestureEventType);
}

SPtr<Event> PressAndTapGestureEvent::Clone()
{
    SPtr<Event> made = CreateClone();
    if (auto* copy = dynamic_cast<PressAndTapGestureEvent*>(made.GetPtr()))
    {
        CopyGestureFields(*copy);
        copy->TapLocalX = TapLocalX;
        copy->TapLocalY = TapLocalY;
        copy->TapStageX = TapStageX;
        copy->TapStageY = TapStageY;
        // TapReady must travel with the coordinates; left at 0, it would make the copy's first
        // read reset them.
        copy->TapReady = TapReady;
    }
    return made;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using T = instance::PressAndTapGestureEvent;

template <double T::*M>
void GetTap(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (T* e = NativeOf<T>(self))
    {
        // A first read may therefore change the object, marking the point ready at 0.
        e->MakeTapReady();
        r.Set(e->*M * 0.05);
    }
}

template <double T::*M>
void SetTap(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    T* e = NativeOf<T>(self);
    double v = 0;
    if (!e || !argc) return;
    // Must come before the write. Writing 5 stores 100 and reads back as 5; with the point still
    // unready, that read would zero it first.
    e->MakeTapReady();
    if (argv[0].ToNumber(v)) e->*M = v * 20;
}

inline constexpr const char* ToStringNames[] = {
    "PressAndTapGestureEvent",
    "type",
    "bubbles",
    "cancelable",
    "phase",
    "localX",
    "localY",
    "tapLocalX",
    "tapLocalY",
    "ctrlKey",
    "altKey",
    "shiftKey",
    "commandKey",
    "controlKey",
};

// tapStageX and tapStageY use the plain number getter and have no setter, so MakeTapReady plays no
// part in them.
constinit const ThunkInfo InstanceMethods[] = {
    {GetTap<&T::TapLocalX>, NumberResult, "tapLocalX", nullptr, Getter(), nullptr},
    {SetTap<&T::TapLocalX>, NumberArg, "tapLocalX", nullptr, Setter(), nullptr},
    {GetTap<&T::TapLocalY>, NumberResult, "tapLocalY", nullptr, Getter(), nullptr},
    {SetTap<&T::TapLocalY>, NumberArg, "tapLocalY", nullptr, Setter(), nullptr},
    {GetNumber<T, &T::TapStageX, 20>, NumberResult, "tapStageX", nullptr, Getter(), nullptr},
    {GetNumber<T, &T::TapStageY, 20>, NumberResult, "tapStageY", nullptr, Getter(), nullptr},
    {CloneMethod<T>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<ToStringNames, std::size(ToStringNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
};

inline constexpr std::array<ConstantText, 1> Constants = {{{"GESTURE_PRESS_AND_TAP", "gesturePressAndTap"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakePressAndTapGestureEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<T>>(
        vm, PressAndTapGestureEventInfo);
}

} // namespace

// GestureEventType is the parent, so the shared gesture properties are inherited and only the
// tap's are listed here.
const TypeInfo PressAndTapGestureEventType =
    NativeType(0, "PressAndTapGestureEvent", "flash.events", &GestureEventType,
               sizeof(instance::PressAndTapGestureEvent), {}, ClassMembers, InstanceMethods);
const ClassInfo PressAndTapGestureEventInfo =
    NativeInfo(PressAndTapGestureEventType, MakePressAndTapGestureEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
