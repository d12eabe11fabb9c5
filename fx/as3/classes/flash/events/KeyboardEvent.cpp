// flash.events.KeyboardEvent: a copy of the runtime's key record with its codes and modifiers.
#include "fx/as3/classes/flash/events/EventBinding.h"

#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Holds a key event's codes, its modifier bits and a key location that may stay unresolved until
// read. The script constructor resets the fields, applies the arguments from last to fourth, runs
// the base construction and only then checks the event type. The script accessors work on the same
// fields, with three property names sharing the Ctrl bit. A negative KeyLocation means "derive it
// from the modifiers", which GetKeyLocation does once and stores.
void KeyboardEvent::AS3Constructor(unsigned argc, const Value* argv)
{
    // Both flags are set before ConstructEvent runs, so whatever it does with the arguments has
    // the last word.
    SetFlag(Flag_Bubbles, true);
    SetFlag(Flag_Cancelable, false);
    CharCode = 0;
    KeyCode = 0;
    KeyLocation = 0;
    // Only these three bits are cleared; others, such as Mod_RightHand, keep their value.
    Modifiers &= uint8_t(~(Mod_Shift | Mod_Ctrl | Mod_Alt));
    // From the last given argument down to the fourth: ctrlKey, applied last, wins over
    // controlKey and commandKey.
    for (unsigned i = argc; i-- > 3;)
    {
        // The loop tests i before lowering it: with argc 5 the body sees 4 and then 3, and with
        // argc 3 or less it does not run.
        uint32_t v = 0;
        switch (i)
        {
        // A list that reaches index 9 also holds index 6, so controlKey true with ctrlKey false
        // leaves the bit clear.
        case 10: // commandKey
        case 9:  // controlKey
        case 6:  // ctrlKey
            SetModifier(Mod_Ctrl, argv[i].ToBoolean());
            break;
        case 8:
            SetModifier(Mod_Shift, argv[i].ToBoolean());
            break;
        case 7:
            SetModifier(Mod_Alt, argv[i].ToBoolean());
            break;
        case 5:
            // A failed conversion ends construction here: the lower arguments, ConstructEvent and
            // the type check are all skipped.
            if (!argv[i].ToUInt32(v)) return;
            KeyLocation = int32_t(v);
            break;
        case 4:
            if (!argv[i].ToUInt32(v)) return;
            KeyCode = v;
            break;
        case 3:
            if (!argv[i].ToUInt32(v)) return;
            // Only the low eight bits are kept: 321 is stored as 65.
            CharCode = uint8_t(v);
            break;
        default:
            break;
        }
    }
    ConstructEvent(argc, argv);
    VM& vm = GetVM();
    // An exception already raised by the base construction is left in place, and the type is not
    // examined.
    if (vm.IsException()) return;
    // The comparison is exact, case included: "KeyDown" raises the TypeError.
    if (std::strcmp(Type.ToCStr(), "keyDown") != 0 && std::strcmp(Type.ToCStr(), "keyUp") != 0)
        vm.ThrowTypeError(FormatErrorText(1508, vm));
}

Class* KeyboardEvent::GetCloneClass()
{
    return Classes::NativeClassOf(GetVM(), Classes::KeyboardEventType);
}

SPtr<Event> KeyboardEvent::Clone()
{
    SPtr<Event> made = CreateClone();
    if (auto* copy = dynamic_cast<KeyboardEvent*>(made.GetPtr()))
    {
        // The record fields go along with the script-visible ones. KeyLocation is copied
        // unresolved, so a negative value is derived later by the copy from its own Modifiers.
        copy->RecordId = RecordId;
        copy->RecordWord = RecordWord;
        copy->KeyCode = KeyCode;
        copy->CharCode = CharCode;
        copy->RecordByte = RecordByte;
        copy->KeyboardIndex = KeyboardIndex;
        copy->Modifiers = Modifiers;
        copy->RecordByte2 = RecordByte2;
        copy->KeyLocation = KeyLocation;
    }
    return made;
}

// Derives the location on the first read and stores it. With -1, Shift and Mod_RightHand set, it
// gives 2; clearing shiftKey afterwards still gives 2, because the stored value is no longer
// negative.
uint32_t KeyboardEvent::GetKeyLocation()
{
    if (KeyLocation < 0)
    {
        if (!(Modifiers & (Mod_Shift | Mod_Ctrl | Mod_Alt)))
            KeyLocation = 0;
        else
            KeyLocation = (Modifiers & Mod_RightHand) ? 2 : 1;
    }
    return uint32_t(KeyLocation);
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::KeyboardEvent;

// One getter per modifier bit; a receiver that is no KeyboardEvent sets no value here.
template <uint8_t Bit>
void GetModifier(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (KeyboardEvent* e = NativeOf<KeyboardEvent>(self)) r.Set((e->Modifiers & Bit) != 0);
}

// The inner call is the event's own SetModifier, not this template. A call without arguments
// changes nothing.
template <uint8_t Bit>
void SetModifier(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (KeyboardEvent* e = NativeOf<KeyboardEvent>(self); e && argc) e->SetModifier(Bit, argv[0].ToBoolean());
}

void CharCode(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    if (KeyboardEvent* e = NativeOf<KeyboardEvent>(self)) r.Set(e->CharCode);
}

void SetCharCode(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    uint32_t v = 0;
    // Narrowed as in the constructor, so a script may read back less than it wrote. A failed
    // conversion keeps the old code.
    if (KeyboardEvent* e = NativeOf<KeyboardEvent>(self); e && argc && argv[0].ToUInt32(v))
        e->CharCode = uint8_t(v);
}

// Reading may change the object, since GetKeyLocation stores what it derives.
void KeyLocation(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    if (KeyboardEvent* e = NativeOf<KeyboardEvent>(self)) r.Set(e->GetKeyLocation());
}

// A written value up to 2147483647 is not negative, so it ends the derivation from modifiers and
// is read back unchanged.
void SetKeyLocation(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    uint32_t v = 0;
    if (KeyboardEvent* e = NativeOf<KeyboardEvent>(self); e && argc && argv[0].ToUInt32(v))
        e->KeyLocation = int32_t(v);
}

inline constexpr const char* ToStringNames[] = {
    "KeyboardEvent", "type",        "bubbles", "cancelable", "eventPhase", "charCode",
    "keyCode",       "keyLocation", "ctrlKey", "altKey",     "shiftKey",
};

constexpr uint8_t Alt = KeyboardEvent::Mod_Alt;
constexpr uint8_t Ctrl = KeyboardEvent::Mod_Ctrl;
constexpr uint8_t Shift = KeyboardEvent::Mod_Shift;

// commandKey, controlKey and ctrlKey share the Ctrl bit, so writing one changes what all three
// read. keyCode can use the generic accessors because it needs neither narrowing nor derivation.
constinit const ThunkInfo InstanceMethods[] = {
    {GetModifier<Alt>, BooleanResult, "altKey", nullptr, Getter(), nullptr},
    {SetModifier<Alt>, BooleanArg, "altKey", nullptr, Setter(), nullptr},
    {CharCode, UIntResult, "charCode", nullptr, Getter(), nullptr},
    {SetCharCode, UIntArg, "charCode", nullptr, Setter(), nullptr},
    {GetModifier<Ctrl>, BooleanResult, "commandKey", nullptr, Getter(), nullptr},
    {SetModifier<Ctrl>, BooleanArg, "commandKey", nullptr, Setter(), nullptr},
    {GetModifier<Ctrl>, BooleanResult, "controlKey", nullptr, Getter(), nullptr},
    {SetModifier<Ctrl>, BooleanArg, "controlKey", nullptr, Setter(), nullptr},
    {GetModifier<Ctrl>, BooleanResult, "ctrlKey", nullptr, Getter(), nullptr},
    {SetModifier<Ctrl>, BooleanArg, "ctrlKey", nullptr, Setter(), nullptr},
    {GetUInt<KeyboardEvent, &KeyboardEvent::KeyCode>, UIntResult, "keyCode", nullptr, Getter(), nullptr},
    {SetUInt<KeyboardEvent, &KeyboardEvent::KeyCode>, UIntArg, "keyCode", nullptr, Setter(), nullptr},
    {KeyLocation, UIntResult, "keyLocation", nullptr, Getter(), nullptr},
    {SetKeyLocation, UIntArg, "keyLocation", nullptr, Setter(), nullptr},
    {GetModifier<Shift>, BooleanResult, "shiftKey", nullptr, Getter(), nullptr},
    {SetModifier<Shift>, BooleanArg, "shiftKey", nullptr, Setter(), nullptr},
    {CloneMethod<KeyboardEvent>, EventResult, "clone", nullptr, Method(0, 0), nullptr},
    {ToStringMethod<ToStringNames, std::size(ToStringNames)>, StringResult, "toString", nullptr, Method(0, 0),
     nullptr},
    {NotImplementedMember<KeyboardEventType>, NoResult, "updateAfterEvent", nullptr, Method(0, 0), nullptr},
};

// These strings must match the ones the constructor compares with; otherwise an event built from
// its own constant would raise the TypeError.
inline constexpr std::array<ConstantText, 2> Constants = {{{"KEY_DOWN", "keyDown"}, {"KEY_UP", "keyUp"}}};
constexpr auto ClassMembers = TextConstantMembers<Constants>();

ClassTraits* MakeKeyboardEvent(VM& vm)
{
    return MakeNativeClass<TextConstantsClass<Constants>, EventInstanceTraits<KeyboardEvent>>(
        vm, KeyboardEventInfo);
}

} // namespace

const TypeInfo KeyboardEventType =
    NativeType(0, "KeyboardEvent", "flash.events", &EventType, sizeof(instance::KeyboardEvent), {},
               ClassMembers, InstanceMethods);
const ClassInfo KeyboardEventInfo =
    NativeInfo(KeyboardEventType, MakeKeyboardEvent, {}, ClassMembers, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
