// flash.events.GestureEvent: a gesture's phase, stage point and local point (twips), the local one
// derived from the target on first use.
#include "fx/as3/classes/flash/events/EventBinding.h"

#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace instance
{

namespace
{

// Translates a gesture between its script form and its stored form: phase texts become codes, and
// pixels become twips, 20 to the pixel. The local point comes from the constructor, or
// MakeLocalReady works it out from the stage point; LocalReady records that either has happened.
// The script accessors for the local point call MakeLocalReady first, and native code that reads
// LocalX or LocalY has to do the same. Clone copies the flag along with the coordinates, so a
// point not yet worked out stays so in the copy.
constexpr const char* PhaseTexts[] = {nullptr, "all", "begin", "end", "update"};

// Phase arguments of the constructors: null and undefined are no phase.
uint32_t PhaseArgument(VM& vm, const Value& v)
{
    if (v.IsUndefined() || v.IsNull()) return GestureEvent::Phase_None;
    ASString text = vm.GetStringManager().CreateEmptyString();
    // A value that cannot be turned into text counts as no phase.
    if (!v.ToString(text)) return GestureEvent::Phase_None;
    return GestureEvent::PhaseCode(text);
}

} // namespace

uint32_t GestureEvent::PhaseCode(const ASString& text)
{
    // A null string is recognised by its node, taken from the manager that owns the text, and is
    // answered before any comparison.
    if (text.GetNode() == text.GetNode()->pOwner->GetNullStringNode()) return Phase_None;
    // Codes index PhaseTexts, so the enum and the table must keep one order. Starting at Phase_All
    // passes over the null entry 0, which strlen could not take. The match is exact: "begin" is
    // found, "Begin" gives Phase_None.
    for (uint32_t code = Phase_All; code <= Phase_Update; ++code)
        if (text.GetSize() == std::strlen(PhaseTexts[code]) &&
            std::strcmp(text.ToCStr(), PhaseTexts[code]) == 0)
            return code;
    return Phase_None;
}

const char* GestureEvent::PhaseText(uint32_t code)
{
    // The range check keeps a stray code from reading past the table; no phase answers null.
    return code >= Phase_All && code <= Phase_Update ? PhaseTexts[code] : nullptr;
}

void GestureEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    ConstructEvent(argc, argv);
    VM& vm = GetVM();
    if (argc > 3) Phase = PhaseArgument(vm, argv[3]);
    double v = 0;
    // Pixels come in and twips are stored: a localX of 10 becomes 200. Setting LocalReady keeps
    // MakeLocalReady from replacing a point the caller gave.
    if (argc > 4)
    {
        if (argv[4].ToNumber(v)) LocalX = v * 20;
        LocalReady = 1;
    }
    if (argc > 5)
    {
        if (argv[5].ToNumber(v)) LocalY = v * 20;
        LocalReady = 1;
    }
    // Listed in the order of arguments 7 to 11, which is not the order used elsewhere for these
    // fields: argv[8] goes to flags[2], ShiftKey. The bound of 11 keeps the index within the five
    // entries.
    uint8_t* flags[5] = {&CtrlKey, &AltKey, &ShiftKey, &CommandKey, &ControlKey};
    for (unsigned i = 6; i < argc && i < 11; ++i)
        *flags[i - 6] = argv[i].ToBoolean();
}

// Works out the local point at most once. After that it stays fixed, even if the target moves or
// its matrix changes.
void GestureEvent::MakeLocalReady()
{
    if (LocalReady) return;
    Render::Matrix2x4 world;
    if (Classes::GetTargetWorldMatrix(Target.GetPtr(), world))
    {
        // The world matrix leads from the target's space to the stage, so its inverse leads back.
        // For a target shifted 200 twips to the right, a StageX of 300 gives a LocalX of 100. Both
        // points are in twips, so no scaling is needed here.
        const Render::PointF local =
            world.GetInverse().Transform(Render::PointF{float(StageX), float(StageY)});
        LocalX = local.x;
        LocalY = local.y;
    }
    else
        LocalX = LocalY = 0;
    // Also set when the target has no world matrix; the point is then 0, 0 and the target is not
    // asked again.
    LocalReady = 1;
}

// Copies the raw twips and LocalReady together. Without the flag, a point given by the caller
// would be worked out anew in the copy and lost. A new gesture field has to be added here to
// survive cloning.
void GestureEvent::CopyGestureFields(GestureEvent& to) const
{
    to.AltKey = AltKey;
    to.CtrlKey = CtrlKey;
    to.ShiftKey = ShiftKey;
    to.CommandKey = CommandKey;
    to.ControlKey = ControlKey;
    to.LocalX = LocalX;
    to.LocalY = LocalY;
    to.StageX = StageX;
    to.StageY = StageY;
    to.Phase = Phase;
    to.LocalReady = LocalReady;
}

Class* GestureEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::GestureEventType);
}

SPtr<Event> GestureEvent::Clone()
{
    SPtr<Event> made = CreateClone();
    // The fields are copied only when the new event really is a GestureEvent; a failed cast leaves
    // it as created.
    if (auto* copy = dynamic_cast<GestureEvent*>(made.GetPtr())) CopyGestureFields(*copy);
    return made;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::GestureEvent;

// The member pointer picks the axis, so one template serves both. Stored twips go out as pixels:
// 200 * 0.05 is 10.
template <double GestureEvent::*M>
void GetLocal(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (GestureEvent* e = NativeOf<GestureEvent>(self))
    {
        e->MakeLocalReady();
        r.Set(e->*M * 0.05);
    }
}

template <double GestureEvent::*M>
void SetLocal(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    GestureEvent* e = NativeOf<GestureEvent>(self);
    double v = 0;
    if (!e || !argc) return;
    // Needed before the write. Otherwise the next read would find LocalReady unset and overwrite
    // the new value with the derived one. It also gives the other axis its derived value, so
    // setting localX leaves localY meaningful.
    e->MakeLocalReady();
    if (argv[0].ToNumber(v)) e->*M = v * 20;
}

// An event without a phase reads as null, not as an empty string.
void Phase(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    GestureEvent* e = NativeOf<GestureEvent>(self);
    const char* text = e ? GestureEvent::PhaseText(e->Phase) : nullptr;
    if (text)
        result.SetString(vm.GetStringManager().CreateConstString(text));
    else
        result.SetNull();
}

void SetPhase(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    // Text that matches no phase stores Phase_None, so the property then reads back as null.
    if (GestureEvent* e = NativeOf<GestureEvent>(self); e && argc)
        e->Phase = GestureEvent::PhaseCode(ConvertArg<ASString>(vm, argv[0]));
}

inline constexpr const char* ToStringNames[] = {
    "GestureEvent", "type",   "bubbles", "cancelable", "phase",    "localX",     "localY",
    "stageX",       "stageY", "ctrlKey", "altKey",     "shiftKey", "commandKey", "controlKey",
};

// The field name selects the member and the string is the name script sees; the two differ in
// case, so both are passed.
#define LS_GESTURE_FLAG(field, name)                                                                         \
    {GetBool<GestureEvent, &GestureEvent::field>, BooleanResult, name, nullptr, Getter(), nullptr},          \
    {                                                                                                        \
        SetBool<GestureEvent, &GestureEvent::field>, BooleanArg, name, nullptr, Setter(), nullptr            \
    }
// The stage coordinates have getter rows alone, which makes them read-only to script, unlike the
// local ones.
constinit const ThunkInfo InstanceMethods[] = {
    LS_GESTURE_FLAG(AltKey, "altKey"),
    LS_GESTURE_FLAG(CommandKey, "commandKey"),
    LS_GESTURE_FLAG(ControlKey, "controlKey"),
    LS_GESTURE_FLAG(CtrlKey, "ctrlKey"),
    {GetLocal<&GestureEvent::LocalX>, NumberResult, "localX", nullptr, Getter(), nullptr},
    {SetLocal<&GestureEvent::LocalX>, NumberArg, "localX", nullptr, Setter(), nullptr},
    {GetLocal<&GestureEvent::LocalY>, NumberResult, "localY", nullptr, Getter(), nullptr},
    {SetLocal<&GestureEvent::LocalY>, NumberArg, "localY", nullptr, Setter(), nullptr},
    {Phase, StringResult, "phase", nullptr, Getter(), nullptr},
    {SetPhase, StringArg, "phase", nullptr, Setter(), nullptr},
    LS_GESTURE_FLAG(ShiftKey, "shiftKey"),
    {GetNumber<GestureEvent, &GestureEvent::StageX, 20>, NumberResult, "stageX", nullptr, Getter(), nullptr},
    {GetNumber<GestureEvent, &GestureEvent::StageY, 20>, NumberResult, "stageY", nullptr, Getter(), nullptr},
    {CloneMethod<GestureEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<ToStringNames, std::size(ToStringNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
    {NotImplementedMember<GestureEventType, void, true>, nullptr, "updateAfterEvent", nullptr, Method(0, 0),
     nullptr},
};
#undef LS_GESTURE_FLAG
// Five flags make 10 rows, the two local coordinates 4, phase 2, the stage getters 2, and the
// three methods 3. Adding or dropping a member means updating this count.
static_assert(std::size(InstanceMethods) == 21);

inline constexpr std::array<ConstantText, 1> Constants = {
    {{"GESTURE_TWO_FINGER_TAP", "gestureTwoFingerTap"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeGestureEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<GestureEvent>>(
        vm, GestureEventInfo);
}

} // namespace

// The size must follow the class named in MakeGestureEvent.
const TypeInfo GestureEventType =
    NativeType(0, "GestureEvent", "flash.events", &EventType, sizeof(instance::GestureEvent), {},
               ClassMembers, InstanceMethods);
const ClassInfo GestureEventInfo =
    NativeInfo(GestureEventType, MakeGestureEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
