// flash.events.TouchEvent: one touch point; positions and sizes in twips, the local ones derived
// from the stage point and the target on first use.
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Holds one touch point and turns its stage position into the target's own space when script first
// asks for it. Lengths are stored in twips, 20 to the pixel, and are scaled on the way in and out
// of script. LocalReady governs the local point and the sizes together: the constructor sets it
// when any of the four is given, otherwise MakeLocalReady derives them once and sets it. The local
// accessors must call MakeLocalReady before they touch a field, and Clone must carry the flag
// along with the values.
TouchEvent::~TouchEvent() = default;

void TouchEvent::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    // Event reports its own references first. RelatedObject is the one reference added here, and
    // the collector must be told of it to follow cycles through it.
    Event::ForEachChild_GC(collector, visitor);
    RelatedObject.Visit(collector, visitor);
}

void TouchEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    ConstructEvent(argc, argv);
    VM& vm = GetVM();
    // The two arrays follow the order of the script arguments: positions 5 to 8 fill the local
    // point and the sizes, positions 11 to 15 the key flags. Reordering either would put values in
    // the wrong fields.
    double* twips[4] = {&LocalX, &LocalY, &SizeX, &SizeY};
    uint8_t* flags[5] = {&CtrlKey, &AltKey, &ShiftKey, &CommandKey, &ControlKey};
    // The first three arguments belong to Event. The upper bound keeps i - 11 at 4 or less, inside
    // the flags array, and ignores further arguments.
    for (unsigned i = 3; i < argc && i < 16; ++i)
    {
        double v = 0;
        int32_t id = 0;
        switch (i)
        {
        case 3:
            if (argv[i].ToInt32(id)) TouchPointID = id;
            break;
        case 4:
            IsPrimaryTouchPoint = argv[i].ToBoolean();
            break;
        case 5:
        case 6:
        case 7:
        case 8:
            // A given local value is final: nothing is derived afterwards.
            if (argv[i].ToNumber(v)) *twips[i - 5] = v * 20;
            LocalReady = 1;
            break;
        case 9:
            // Pressure is a plain number and is not scaled to twips, unlike the four values before
            // it. A failed conversion keeps the earlier value.
            if (argv[i].ToNumber(v)) Pressure = v;
            break;
        case 10:
            // Cleared first, so that an argument that is not an interactive object leaves null.
            RelatedObject = nullptr;
            if (Classes::IsInteractiveObject(vm, argv[i])) RelatedObject = Classes::ObjectOf(argv[i]);
            break;
        default:
            *flags[i - 11] = argv[i].ToBoolean();
            break;
        }
    }
}

void TouchEvent::MakeLocalReady()
{
    // The sizes are overwritten in place, from stage units to the target's units, so a second pass
    // would transform them again. This test prevents that.
    if (LocalReady) return;
    Render::Matrix2x4 world;
    if (Classes::GetTargetWorldMatrix(Target.GetPtr(), world))
    {
        // The world matrix leads from the target to the stage, so its inverse leads back. For a
        // target scaled by 2 and moved 100 twips to the right, a stage x of 500 gives (500 - 100)
        // / 2 = 200 twips, which script reads as 10.
        const Render::Matrix2x4 inverse = world.GetInverse();
        const Render::PointF local = inverse.Transform(Render::PointF{float(StageX), float(StageY)});
        // The sizes go through as points: the translation is added to them too.
        const Render::PointF size = inverse.Transform(Render::PointF{float(SizeX), float(SizeY)});
        LocalX = local.x;
        LocalY = local.y;
        SizeX = size.x;
        SizeY = size.y;
    }
    else
        LocalX = LocalY = SizeX = SizeY = 0;
    // Set on both paths: zeros stored for want of a matrix are kept too, and a later change of
    // target or matrix starts no new derivation.
    LocalReady = 1;
}

Class* TouchEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::TouchEventType);
}

SPtr<Event> TouchEvent::Clone()
{
    SPtr<Event> made = CreateClone();
    // A field added to the class must be added to this list, or clones will lack it.
    if (auto* copy = dynamic_cast<TouchEvent*>(made.GetPtr()))
    {
        copy->AltKey = AltKey;
        copy->CtrlKey = CtrlKey;
        copy->ShiftKey = ShiftKey;
        copy->CommandKey = CommandKey;
        copy->ControlKey = ControlKey;
        copy->Pressure = Pressure;
        copy->RelatedObject = RelatedObject;
        copy->LocalX = LocalX;
        copy->LocalY = LocalY;
        copy->SizeX = SizeX;
        copy->SizeY = SizeY;
        copy->StageX = StageX;
        copy->StageY = StageY;
        copy->TouchPointID = TouchPointID;
        copy->IsPrimaryTouchPoint = IsPrimaryTouchPoint;
        // Goes with the four local values. Without it, a copy of an event whose sizes were already
        // converted would convert them a second time.
        copy->LocalReady = LocalReady;
    }
    return made;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::TouchEvent;

// The local values are made ready before either accessor touches them.
template <double TouchEvent::*M>
void GetLocal(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (TouchEvent* e = NativeOf<TouchEvent>(self))
    {
        e->MakeLocalReady();
        // Back from twips to pixels: a stored 70 reads as 3.5.
        r.Set(e->*M * 0.05);
    }
}

template <double TouchEvent::*M>
void SetLocal(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    TouchEvent* e = NativeOf<TouchEvent>(self);
    double v = 0;
    if (!e || !argc) return;
    // The derivation must come before the write. Otherwise the next read would find LocalReady
    // unset and replace the value just written, and the other three would still be underived.
    e->MakeLocalReady();
    // Pixels to twips, so 3.5 is stored as 70. If the conversion fails, the derived value stays.
    if (argv[0].ToNumber(v)) e->*M = v * 20;
}

void Inaccessible(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    // Nothing is set on the result and the event is not looked at, so script gets what ThunkResult
    // gives for an unset bool.
    ThunkResult<bool> r(vm, result);
}

// No field stands behind this property: an assignment is accepted and its value dropped.
void SetInaccessible(const ThunkInfo&, VM&, const Value&, Value&, unsigned, const Value*) {}

inline constexpr const char* ToStringNames[] = {
    "TouchEvent", "type",   "bubbles",  "cancelable", "eventPhase", "touchPointID", "isPrimaryTouchPoint",
    "localX",     "localY", "stageX",   "stageY",     "sizeX",      "sizeY",        "relatedObject",
    "ctrlKey",    "altKey", "shiftKey", "commandKey", "controlKey",
};

// These lists give the result type first and the argument types after it. The setter has no
// result, hence the null in its first slot.
const TypeInfo* const InteractiveResult[] = {&InteractiveObjectType};
const TypeInfo* const InteractiveArg[] = {nullptr, &InteractiveObjectType};

// Expands to two table entries, the getter and then the setter. The last comma is left to the
// place of use.
#define LS_TOUCH_FLAG(field, name)                                                                           \
    {GetBool<TouchEvent, &TouchEvent::field>, BooleanResult, name, nullptr, Getter(), nullptr},              \
    {                                                                                                        \
        SetBool<TouchEvent, &TouchEvent::field>, BooleanArg, name, nullptr, Setter(), nullptr                \
    }
// The same pair for a value kept in twips. It uses the local accessors, so the derivation cannot
// be bypassed from script through these entries.
#define LS_TOUCH_LOCAL(field, name)                                                                          \
    {GetLocal<&TouchEvent::field>, NumberResult, name, nullptr, Getter(), nullptr},                          \
    {                                                                                                        \
        SetLocal<&TouchEvent::field>, NumberArg, name, nullptr, Setter(), nullptr                            \
    }
// A property that can be written has two entries under one name, told apart by Getter() and
// Setter(). stageX and stageY have a getter alone, so script cannot move the point that the local
// values are derived from.
constinit const ThunkInfo InstanceMethods[] = {
    LS_TOUCH_FLAG(AltKey, "altKey"),
    LS_TOUCH_FLAG(CommandKey, "commandKey"),
    LS_TOUCH_FLAG(ControlKey, "controlKey"),
    LS_TOUCH_FLAG(CtrlKey, "ctrlKey"),
    LS_TOUCH_FLAG(IsPrimaryTouchPoint, "isPrimaryTouchPoint"),
    {Inaccessible, BooleanResult, "isRelatedObjectInaccessible", nullptr, Getter(), nullptr},
    {SetInaccessible, BooleanArg, "isRelatedObjectInaccessible", nullptr, Setter(), nullptr},
    LS_TOUCH_LOCAL(LocalX, "localX"),
    LS_TOUCH_LOCAL(LocalY, "localY"),
    {GetNumber<TouchEvent, &TouchEvent::Pressure>, NumberResult, "pressure", nullptr, Getter(), nullptr},
    {SetNumber<TouchEvent, &TouchEvent::Pressure>, NumberArg, "pressure", nullptr, Setter(), nullptr},
    {GetObject<TouchEvent, &TouchEvent::RelatedObject>, InteractiveResult, "relatedObject", nullptr, Getter(),
     nullptr},
    {SetObject<TouchEvent, &TouchEvent::RelatedObject>, InteractiveArg, "relatedObject", nullptr, Setter(),
     nullptr},
    LS_TOUCH_FLAG(ShiftKey, "shiftKey"),
    LS_TOUCH_LOCAL(SizeX, "sizeX"),
    LS_TOUCH_LOCAL(SizeY, "sizeY"),
    {GetNumber<TouchEvent, &TouchEvent::StageX, 20>, NumberResult, "stageX", nullptr, Getter(), nullptr},
    {GetNumber<TouchEvent, &TouchEvent::StageY, 20>, NumberResult, "stageY", nullptr, Getter(), nullptr},
    {GetInt<TouchEvent, &TouchEvent::TouchPointID>, IntResult, "touchPointID", nullptr, Getter(), nullptr},
    {SetInt<TouchEvent, &TouchEvent::TouchPointID>, IntArg, "touchPointID", nullptr, Setter(), nullptr},
    {CloneMethod<TouchEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<ToStringNames, std::size(ToStringNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
    {NotImplementedMember<TouchEventType, void, true>, nullptr, "updateAfterEvent", nullptr, Method(0, 0),
     nullptr},
};
#undef LS_TOUCH_FLAG
#undef LS_TOUCH_LOCAL
// Each macro use counts as two entries: ten uses give 20, and the 13 written out make 33. Update
// the number when the table changes.
static_assert(std::size(InstanceMethods) == 33);

inline constexpr std::array<ConstantText, 8> Constants = {{
    {"TOUCH_BEGIN", "touchBegin"},
    {"TOUCH_END", "touchEnd"},
    {"TOUCH_MOVE", "touchMove"},
    {"TOUCH_OUT", "touchOut"},
    {"TOUCH_OVER", "touchOver"},
    {"TOUCH_ROLL_OUT", "touchRollOut"},
    {"TOUCH_ROLL_OVER", "touchRollOver"},
    {"TOUCH_TAP", "touchTap"},
}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

// One call ties the constants to the class object and the TouchEvent record to its instances.
ClassTraits* MakeTouchEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<TouchEvent>>(vm,
                                                                                           TouchEventInfo);
}

} // namespace

const TypeInfo TouchEventType = NativeType(0, "TouchEvent", "flash.events", &EventType,
                                           sizeof(instance::TouchEvent), {}, ClassMembers, InstanceMethods);
const ClassInfo TouchEventInfo =
    NativeInfo(TouchEventType, MakeTouchEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
