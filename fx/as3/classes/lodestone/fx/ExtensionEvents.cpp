// The package's event classes: the analog game-pad event, the input events with controller, mouse
// and button indexes, the cursor-change event and the IME user-interface event, with the game-pad
// code constants.
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/lodestone/fx/LodestoneClasses.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

namespace
{

// Casts a fresh clone down to the class that wants to add its fields. The result is null when the
// clone is null or of another class. The pointer is borrowed: the SPtr passed in keeps the object
// alive.
template <class T>
T* Copy(const SPtr<Event>& made)
{
    return dynamic_cast<T*>(made.GetPtr());
}

} // namespace

// The script constructor takes no type argument, so the event type is set here. The text must stay
// equal to the CHANGE constant in AnalogConstants, or listeners registered through that constant
// would not match.
GamePadAnalogEvent::GamePadAnalogEvent(InstanceTraits& traits) : Event(traits)
{
    Type = traits.GetVM().GetStringManager().CreateConstString("gamePadAnalogChange");
}

// Arguments in order: bubbles, cancelable, code, then optionally controllerIdx, xvalue and yvalue.
// With four arguments, for example, the flags, Code and ControllerIdx are handled, while XValue
// and YValue keep what they had.
void GamePadAnalogEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    // The first three arguments are required. ThrowArgumentError comes back to this code, so the
    // return is needed to keep argv[2] and the others from being read.
    if (argc < 3)
    {
        vm.ThrowArgumentError(FormatErrorText(1063, vm));
        return;
    }
    // Arguments after the sixth are ignored.
    if (argc > 6) argc = 6;
    double n = 0;
    uint32_t u = 0;
    // Each field is assigned only when its conversion succeeds; a failed one leaves the earlier
    // value in place. The arguments are handled from the last to the first.
    if (argc >= 6 && argv[5].ToNumber(n)) YValue = n;
    if (argc >= 5 && argv[4].ToNumber(n)) XValue = n;
    if (argc >= 4 && argv[3].ToUInt32(u)) ControllerIdx = u;
    // Needs no count test, since fewer than three arguments have already returned above.
    if (argv[2].ToUInt32(u)) Code = u;
    SetFlag(Flag_Cancelable, argv[1].ToBoolean());
    SetFlag(Flag_Bubbles, argv[0].ToBoolean());
}

// Looks the class up in the event's own VM by its native type. Clone makes the new object from
// this class.
Class* GamePadAnalogEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::GamePadAnalogEventType);
}

// Makes a bare instance and copies the fields one by one instead of running the script
// constructor. A field added to this event must be copied here too, or clones lose it.
SPtr<Event> GamePadAnalogEvent::Clone()
{
    Class* cls = GetCloneClass();
    // Without a class there is nothing to instantiate, so the caller gets an empty pointer and has
    // to test for it.
    if (!cls) return SPtr<Event>();
    Value made;
    InstanceTraits& traits = cls->GetClassTraits().GetInstanceTraits();
    traits.MakeInstance(made, traits);
    // The cast confirms that the new instance really is this C++ class before its fields are
    // written; a failed creation also ends as an empty result.
    auto* copy = dynamic_cast<GamePadAnalogEvent*>(Classes::ObjectOf(made));
    if (!copy) return SPtr<Event>();
    copy->Type = Type;
    copy->Target = Target;
    copy->CurrentTarget = CurrentTarget;
    copy->EventPhase = EventPhase;
    // Takes the low five flag bits from this event and keeps the upper three of the copy. With
    // 0xA0 in the copy and 0x47 here, the result is 0xA0 | 0x07 = 0xA7.
    copy->Flags = uint8_t((copy->Flags & ~0x1F) | (Flags & 0x1F));
    copy->Code = Code;
    copy->ControllerIdx = ControllerIdx;
    copy->XValue = XValue;
    copy->YValue = YValue;
    // The local value still holds the object while the returned pointer is built, so it cannot be
    // freed in between.
    return SPtr<Event>(copy);
}

// Names the extended class for cloning. The cast in Clone below succeeds only if the base made an
// object of this class, not a plain FocusEvent.
Class* FocusEventEx::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::FocusEventExType);
}

// The base makes the object and copies its own part; only the added index is set here. A null or
// foreign result is passed on unchanged.
SPtr<Event> FocusEventEx::Clone()
{
    SPtr<Event> made = FocusEvent::Clone();
    if (auto* copy = Copy<FocusEventEx>(made)) copy->ControllerIdx = ControllerIdx;
    return made;
}

// Gives the extended keyboard class, which the copy step in Clone depends on.
Class* KeyboardEventEx::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::KeyboardEventExType);
}

// Works as in FocusEventEx: base clone first, then the controller index if the cast succeeds.
SPtr<Event> KeyboardEventEx::Clone()
{
    SPtr<Event> made = KeyboardEvent::Clone();
    if (auto* copy = Copy<KeyboardEventEx>(made)) copy->ControllerIdx = ControllerIdx;
    return made;
}

Class* MouseEventEx::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::MouseEventExType);
}

SPtr<Event> MouseEventEx::Clone()
{
    SPtr<Event> made = MouseEvent::Clone();
    if (auto* copy = Copy<MouseEventEx>(made)) copy->MouseIdx = MouseIdx;
    return made;
}

Class* TextEventEx::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::TextEventExType);
}

// Adds two indexes to what TextEvent::Clone has made; both are skipped together when the cast
// fails.
SPtr<Event> TextEventEx::Clone()
{
    SPtr<Event> made = TextEvent::Clone();
    if (auto* copy = Copy<TextEventEx>(made))
    {
        copy->ControllerIdx = ControllerIdx;
        copy->ButtonIdx = ButtonIdx;
    }
    return made;
}

// Cursor starts as the empty string rather than null. The event is marked cancelable from the
// start, so this holds even for an event made in native code without script arguments.
MouseCursorEvent::MouseCursorEvent(InstanceTraits& traits)
    : Event(traits), Cursor(traits.GetVM().GetStringManager().CreateEmptyString())
{
    SetFlag(Flag_Cancelable, true);
}

Class* MouseCursorEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::MouseCursorEventType);
}

// Message starts as the empty string, and no flag is set, unlike in MouseCursorEvent.
IMEEventEx::IMEEventEx(InstanceTraits& traits)
    : Event(traits), Message(traits.GetVM().GetStringManager().CreateEmptyString())
{
}

Class* IMEEventEx::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::IMEEventExType);
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;

// ---- GamePad

inline constexpr ConstantUInt PadCodes[] = {
    {"PAD_NONE", 0},       {"PAD_BACK", 0xFF00},   {"PAD_START", 0xFF01}, {"PAD_A", 0xFF02},
    {"PAD_B", 0xFF03},     {"PAD_X", 0xFF04},      {"PAD_Y", 0xFF05},     {"PAD_R1", 0xFF06},
    {"PAD_L1", 0xFF07},    {"PAD_R2", 0xFF08},     {"PAD_L2", 0xFF09},    {"PAD_UP", 0xFF0A},
    {"PAD_DOWN", 0xFF0B},  {"PAD_RIGHT", 0xFF0C},  {"PAD_LEFT", 0xFF0D},  {"PAD_PLUS", 0xFF0F},
    {"PAD_MINUS", 0xFF10}, {"PAD_1", 0xFF11},      {"PAD_2", 0xFF12},     {"PAD_H", 0xFF13},
    {"PAD_C", 0xFF14},     {"PAD_Z", 0xFF15},      {"PAD_O", 0xFF16},     {"PAD_T", 0xFF17},
    {"PAD_S", 0xFF18},     {"PAD_SELECT", 0xFF19}, {"PAD_HOME", 0xFF1A},  {"PAD_RT", 0xFF1B},
    {"PAD_LT", 0xFF1C},
};
// Derived from PadCodes at compile time. MakeGamePad uses the same array for the class object, so
// names, values and storage come from one list. The codes are not contiguous: 0xFF0E has no name,
// and PAD_NONE is 0.
constexpr auto PadMembers = UIntConstantMembers<PadCodes>();

// A fixed answer that does not depend on the platform or on a connected controller.
void SupportsAnalogEvents(const ThunkInfo&, VM&, const Value&, Value& result, unsigned, const Value*)
{
    result.SetBool(true);
}

constinit const ThunkInfo GamePadMethods[] = {
    {SupportsAnalogEvents, BooleanResult, "supportsAnalogEvents", nullptr, Method(0, 0), nullptr},
};

ClassTraits* MakeGamePad(VM& vm)
{
    // Only the class object is special, as it stores the pad constants; the instance traits stay
    // at their default.
    return MakeNativeClass<UIntConstantsClass<PadCodes>>(vm, GamePadInfo);
}

// ---- GamePadAnalogEvent

using instance::GamePadAnalogEvent;

// The class name comes first, followed by the properties for toString, spelled as script sees
// them: xvalue, not XValue. The length is taken with std::size, so an added name needs no count
// changed.
inline constexpr const char* AnalogNames[] = {"GamePadAnalogEvent", "type",       "bubbles",
                                              "cancelable",         "eventPhase", "code",
                                              "controllerIdx",      "xvalue",     "yvalue"};

// Each getter and setter is generated from a pointer to the field, so a property pair must name
// the same field twice. All four values stay writable after construction.
constinit const ThunkInfo AnalogMethods[] = {
    {GetUInt<GamePadAnalogEvent, &GamePadAnalogEvent::Code>, UIntResult, "code", nullptr, Getter(), nullptr},
    {SetUInt<GamePadAnalogEvent, &GamePadAnalogEvent::Code>, UIntArg, "code", nullptr, Setter(), nullptr},
    {GetUInt<GamePadAnalogEvent, &GamePadAnalogEvent::ControllerIdx>, UIntResult, "controllerIdx", nullptr,
     Getter(), nullptr},
    {SetUInt<GamePadAnalogEvent, &GamePadAnalogEvent::ControllerIdx>, UIntArg, "controllerIdx", nullptr,
     Setter(), nullptr},
    {GetNumber<GamePadAnalogEvent, &GamePadAnalogEvent::XValue>, NumberResult, "xvalue", nullptr, Getter(),
     nullptr},
    {SetNumber<GamePadAnalogEvent, &GamePadAnalogEvent::XValue>, NumberArg, "xvalue", nullptr, Setter(),
     nullptr},
    {GetNumber<GamePadAnalogEvent, &GamePadAnalogEvent::YValue>, NumberResult, "yvalue", nullptr, Getter(),
     nullptr},
    {SetNumber<GamePadAnalogEvent, &GamePadAnalogEvent::YValue>, NumberArg, "yvalue", nullptr, Setter(),
     nullptr},
    {CloneMethod<GamePadAnalogEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<AnalogNames, std::size(AnalogNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
};

// Must match the type text set in the GamePadAnalogEvent constructor.
inline constexpr std::array<ConstantText, 1> AnalogConstants = {{{"CHANGE", "gamePadAnalogChange"}}};
constexpr auto AnalogClassMembers = TextConstantMembers<AnalogConstants>();

// Combines a class object that stores the CHANGE constant with instance traits that create the C++
// event. Both must fit the type information further down, which gives the event's size and the
// constant's table.
ClassTraits* MakeGamePadAnalogEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<AnalogConstants>, EventInstanceTraits<GamePadAnalogEvent>>(
        vm, GamePadAnalogEventInfo);
}

// ---- The input events with indexes

using instance::FocusEventEx;
using instance::KeyboardEventEx;
using instance::MouseCursorEvent;
using instance::MouseEventEx;
using instance::TextEventEx;

// Holds only what the extended class adds to FocusEvent. clone is listed again so that script
// reaches the version for FocusEventEx.
constinit const ThunkInfo FocusExMethods[] = {
    {GetUInt<FocusEventEx, &FocusEventEx::ControllerIdx>, UIntResult, "controllerIdx", nullptr, Getter(),
     nullptr},
    {SetUInt<FocusEventEx, &FocusEventEx::ControllerIdx>, UIntArg, "controllerIdx", nullptr, Setter(),
     nullptr},
    {CloneMethod<FocusEventEx>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
};

ClassTraits* MakeFocusEventEx(VM& vm)
{
    // A plain NativeClass is enough here because the class has no constants of its own.
    return MakeNativeClass<NativeClass, EventInstanceTraits<FocusEventEx>>(vm, FocusEventExInfo);
}

// Same shape as the focus table: one index pair and the class's own clone.
constinit const ThunkInfo KeyboardExMethods[] = {
    {GetUInt<KeyboardEventEx, &KeyboardEventEx::ControllerIdx>, UIntResult, "controllerIdx", nullptr,
     Getter(), nullptr},
    {SetUInt<KeyboardEventEx, &KeyboardEventEx::ControllerIdx>, UIntArg, "controllerIdx", nullptr, Setter(),
     nullptr},
    {CloneMethod<KeyboardEventEx>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
};

ClassTraits* MakeKeyboardEventEx(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<KeyboardEventEx>>(vm, KeyboardEventExInfo);
}

// Three independent index pairs, each bound to its own field, plus the clone entry.
constinit const ThunkInfo MouseExMethods[] = {
    {GetUInt<MouseEventEx, &MouseEventEx::MouseIdx>, UIntResult, "mouseIdx", nullptr, Getter(), nullptr},
    {SetUInt<MouseEventEx, &MouseEventEx::MouseIdx>, UIntArg, "mouseIdx", nullptr, Setter(), nullptr},
    {GetUInt<MouseEventEx, &MouseEventEx::ButtonIdx>, UIntResult, "buttonIdx", nullptr, Getter(), nullptr},
    {SetUInt<MouseEventEx, &MouseEventEx::ButtonIdx>, UIntArg, "buttonIdx", nullptr, Setter(), nullptr},
    {GetUInt<MouseEventEx, &MouseEventEx::NestingIdx>, UIntResult, "nestingIdx", nullptr, Getter(), nullptr},
    {SetUInt<MouseEventEx, &MouseEventEx::NestingIdx>, UIntArg, "nestingIdx", nullptr, Setter(), nullptr},
    {CloneMethod<MouseEventEx>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
};

// Numbering starts at 0, so 0 means the left button and cannot serve as a mark for no button.
inline constexpr ConstantUInt MouseButtons[] = {
    {"LEFT_BUTTON", 0}, {"RIGHT_BUTTON", 1}, {"MIDDLE_BUTTON", 2}};
constexpr auto MouseExClassMembers = UIntConstantMembers<MouseButtons>();

ClassTraits* MakeMouseEventEx(VM& vm)
{
    // The button constants live in the class object, and its template argument must be the array
    // that MouseExClassMembers is built from.
    return MakeNativeClass<UIntConstantsClass<MouseButtons>, EventInstanceTraits<MouseEventEx>>(
        vm, MouseEventExInfo);
}

// Two index pairs, matching the two fields that TextEventEx::Clone copies.
constinit const ThunkInfo TextExMethods[] = {
    {GetUInt<TextEventEx, &TextEventEx::ControllerIdx>, UIntResult, "controllerIdx", nullptr, Getter(),
     nullptr},
    {SetUInt<TextEventEx, &TextEventEx::ControllerIdx>, UIntArg, "controllerIdx", nullptr, Setter(), nullptr},
    {GetUInt<TextEventEx, &TextEventEx::ButtonIdx>, UIntResult, "buttonIdx", nullptr, Getter(), nullptr},
    {SetUInt<TextEventEx, &TextEventEx::ButtonIdx>, UIntArg, "buttonIdx", nullptr, Setter(), nullptr},
    {CloneMethod<TextEventEx>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
};

// Event type texts for links. They belong to the class object only; a new TextEventEx does not get
// either of them as its type here.
inline constexpr std::array<ConstantText, 2> LinkConstants = {{
    {"LINK_MOUSE_OVER", "linkMouseOver"},
    {"LINK_MOUSE_OUT", "linkMouseOut"},
}};
constexpr auto TextExClassMembers = TextConstantMembers<LinkConstants>();

ClassTraits* MakeTextEventEx(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<LinkConstants>, EventInstanceTraits<TextEventEx>>(
        vm, TextEventExInfo);
}

// The cursor name is a string property and the mouse index an unsigned one, so they use different
// accessor templates.
constinit const ThunkInfo CursorMethods[] = {
    {GetString<MouseCursorEvent, &MouseCursorEvent::Cursor>, StringResult, "cursor", nullptr, Getter(),
     nullptr},
    {SetString<MouseCursorEvent, &MouseCursorEvent::Cursor>, StringArg, "cursor", nullptr, Setter(), nullptr},
    {GetUInt<MouseCursorEvent, &MouseCursorEvent::MouseIdx>, UIntResult, "mouseIdx", nullptr, Getter(),
     nullptr},
    {SetUInt<MouseCursorEvent, &MouseCursorEvent::MouseIdx>, UIntArg, "mouseIdx", nullptr, Setter(), nullptr},
};

// Unlike the analog event, the MouseCursorEvent constructor does not set this type, so whoever
// creates the event has to supply it.
inline constexpr std::array<ConstantText, 1> CursorConstants = {{{"CURSOR_CHANGE", "mouseCursorChange"}}};
constexpr auto CursorClassMembers = TextConstantMembers<CursorConstants>();

ClassTraits* MakeMouseCursorEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<CursorConstants>, EventInstanceTraits<MouseCursorEvent>>(
        vm, MouseCursorEventInfo);
}

// ---- IMEEventEx

using instance::IMEEventEx;

// Message is free text to this code: the setter does not compare it with the command constants
// below.
constinit const ThunkInfo IMEEventMethods[] = {
    {GetString<IMEEventEx, &IMEEventEx::Message>, StringResult, "message", nullptr, Getter(), nullptr},
    {SetString<IMEEventEx, &IMEEventEx::Message>, StringArg, "message", nullptr, Setter(), nullptr},
};

// The array size is written out. More entries than 8 fail to compile, but fewer leave
// value-initialized ones at the end, so the number must be changed along with the list.
inline constexpr std::array<ConstantText, 8> IMECommands = {{
    {"SET_CURRENT_INPUT_LANGUAGE", "SetCurrentInputLanguage"},
    {"SET_SUPPORTED_LANGUAGES", "SetSupportedLanguages"},
    {"SET_SUPPORTED_IMENAMES", "SetSupportedIMENames"},
    {"SET_IMENAME", "SetIMEName"},
    {"SET_CURRENT_LANGUAGE", "SetCurrentLanguage"},
    {"REMOVE_STATUS_WINDOW", "RemoveStatusWindow"},
    {"DISPLAY_STATUS_WINDOW", "DisplayStatusWindow"},
    {"SET_CONVERSION_STATUS", "SetConversionStatus"},
}};
constexpr auto IMEEventClassMembers = TextConstantMembers<IMECommands>();

ClassTraits* MakeIMEEventEx(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<IMECommands>, EventInstanceTraits<IMEEventEx>>(vm,
                                                                                             IMEEventExInfo);
}

// The package name shared by every type below.
constexpr const char* Package = "lodestone.fx";

} // namespace

// The method table is passed as class methods, so supportsAnalogEvents is called on GamePad
// itself. Instances add nothing to Instance.
const TypeInfo GamePadType = NativeType(TypeInfo::Flag_Final, "GamePad", Package, &ObjectType,
                                        sizeof(Instance), GamePadMethods, PadMembers);
const ClassInfo GamePadInfo = NativeInfo(GamePadType, MakeGamePad, GamePadMethods, PadMembers);

// The empty table stands for class methods; the constants are class members and the accessors
// instance methods. The size must be that of the class which EventInstanceTraits creates in the
// factory.
const TypeInfo GamePadAnalogEventType =
    NativeType(TypeInfo::Flag_Final, "GamePadAnalogEvent", Package, &EventType,
               sizeof(instance::GamePadAnalogEvent), {}, AnalogClassMembers, AnalogMethods);
const ClassInfo GamePadAnalogEventInfo =
    NativeInfo(GamePadAnalogEventType, MakeGamePadAnalogEvent, {}, AnalogClassMembers, AnalogMethods);

// The script base has to follow the C++ base: FocusEventEx extends FocusEvent, and the inherited
// accessors work on that part of the object.
const TypeInfo FocusEventExType = NativeType(TypeInfo::Flag_Final, "FocusEventEx", Package, &FocusEventType,
                                             sizeof(instance::FocusEventEx), {}, {}, FocusExMethods);
const ClassInfo FocusEventExInfo = NativeInfo(FocusEventExType, MakeFocusEventEx, {}, {}, FocusExMethods);

const TypeInfo KeyboardEventExType =
    NativeType(TypeInfo::Flag_Final, "KeyboardEventEx", Package, &KeyboardEventType,
               sizeof(instance::KeyboardEventEx), {}, {}, KeyboardExMethods);
const ClassInfo KeyboardEventExInfo =
    NativeInfo(KeyboardEventExType, MakeKeyboardEventEx, {}, {}, KeyboardExMethods);

// Has all three parts that an event type can use here: a base event, class constants and instance
// methods.
const TypeInfo MouseEventExType =
    NativeType(TypeInfo::Flag_Final, "MouseEventEx", Package, &MouseEventType, sizeof(instance::MouseEventEx),
               {}, MouseExClassMembers, MouseExMethods);
const ClassInfo MouseEventExInfo =
    NativeInfo(MouseEventExType, MakeMouseEventEx, {}, MouseExClassMembers, MouseExMethods);

const TypeInfo TextEventExType =
    NativeType(TypeInfo::Flag_Final, "TextEventEx", Package, &TextEventType, sizeof(instance::TextEventEx),
               {}, TextExClassMembers, TextExMethods);
const ClassInfo TextEventExInfo =
    NativeInfo(TextEventExType, MakeTextEventEx, {}, TextExClassMembers, TextExMethods);

const TypeInfo MouseCursorEventType =
    NativeType(TypeInfo::Flag_Final, "MouseCursorEvent", Package, &EventType,
               sizeof(instance::MouseCursorEvent), {}, CursorClassMembers, CursorMethods);
const ClassInfo MouseCursorEventInfo =
    NativeInfo(MouseCursorEventType, MakeMouseCursorEvent, {}, CursorClassMembers, CursorMethods);

// Derives directly from Event, like the C++ class, so Message is the only property it adds.
const TypeInfo IMEEventExType =
    NativeType(TypeInfo::Flag_Final, "IMEEventEx", Package, &EventType, sizeof(instance::IMEEventEx), {},
               IMEEventClassMembers, IMEEventMethods);
// Repeats the tables of the type above; the two must stay in step.
const ClassInfo IMEEventExInfo =
    NativeInfo(IMEEventExType, MakeIMEEventEx, {}, IMEEventClassMembers, IMEEventMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
