// lodestone.fx.IMEEx and IMECandidateListStyle: the movie's candidate-list style record as a script
// value object, and the requests the IME user-interface movie sends to the movie's IME manager.
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/lodestone/fx/LodestoneClasses.h"
#include "fx/core/MovieImpl.h"
#include "fx/media/IMEState.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// Moves candidate-list styles and IME requests between script and the movie. A style travels as
// ten integer slots: reading one builds a new script object and copies in the slots whose presence
// bit the movie's record has set, while writing one turns the slots that are not -1 back into
// values with their bits. Both directions share SlotBits, so the slot number ties together script
// property, record value and presence bit. The other requests go to the movie's IME manager;
// without one, a message is dropped and a query answers an empty string.
IMECandidateListStyle::IMECandidateListStyle(InstanceTraits& traits) : Instance(traits)
{
    for (int32_t& f : Fields)
        f = -1;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::IMECandidateListStyle;

// Presence bits by record slot; slots 0-5 are colours, kept to 24 bits when read back.
constexpr uint16_t SlotBits[10] = {0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x080, 0x100, 0x040, 0x200};
constexpr unsigned ColourSlots = 6;

template <unsigned Slot>
void FieldGet(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    if (auto* style = NativeOf<IMECandidateListStyle>(self)) result.SetInt(style->Fields[Slot]);
}

// Stores the integer as given, with no masking, so script can write -1 to mark a slot as not set
// again. A call without an argument leaves the slot alone.
template <unsigned Slot>
void FieldSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (auto* style = NativeOf<IMECandidateListStyle>(self); style && argc)
        style->Fields[Slot] = argv[0].AsInt();
}

// Makes a getter row and a setter row from one name and one slot, so a property cannot read one
// slot and write another.
#define LS_STYLE_FIELD(name, slot)                                                                           \
    {FieldGet<slot>, IntResult, name, nullptr, Getter(), nullptr},                                           \
    {                                                                                                        \
        FieldSet<slot>, IntArg, name, nullptr, Setter(), nullptr                                             \
    }

// The number is the record slot, not the row position: fontSize is the third property but slot 8.
// Changing a number moves the property to another value and another presence bit.
constinit const ThunkInfo StyleMethods[] = {
    LS_STYLE_FIELD("textColor", 0),
    LS_STYLE_FIELD("selectedTextColor", 3),
    LS_STYLE_FIELD("fontSize", 8),
    LS_STYLE_FIELD("backgroundColor", 1),
    LS_STYLE_FIELD("selectedBackgroundColor", 4),
    LS_STYLE_FIELD("indexBackgroundColor", 2),
    LS_STYLE_FIELD("selectedIndexBackgroundColor", 5),
    LS_STYLE_FIELD("readingWindowTextColor", 6),
    LS_STYLE_FIELD("readingWindowBackgroundColor", 7),
    LS_STYLE_FIELD("readingWindowFontSize", 9),
};
#undef LS_STYLE_FIELD

ClassTraits* MakeIMECandidateListStyle(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<IMECandidateListStyle>>(
        vm, IMECandidateListStyleInfo);
}

void GetStyle(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    // Set before the first check, so that each early return below leaves null for script.
    result.SetNull();
    Fx::MovieImpl* movie = MovieOf(vm);
    if (!movie) return;
    MovieImpl::ImeStyleRecord record;
    movie->GetImeCandidateListStyle(&record);
    Class* cls = NativeClassOf(vm, IMECandidateListStyleType);
    SPtr<Object> made;
    if (!cls || !vm.ConstructInstance(made, *cls, 0, nullptr))
    {
        // A failed construction shows in script as a null style, not as an exception.
        if (vm.IsException()) vm.ClearException();
        return;
    }
    auto* style = dynamic_cast<IMECandidateListStyle*>(made.GetPtr());
    if (!style) return;
    // Slots without their bit keep the constructor's -1. The bits do not follow slot order: a
    // SetMask of 0x041 fills slot 0 (0x001) and slot 8 (0x040). Masking also keeps a colour from
    // looking unset: 0xFFFFFFFF arrives as 0xFFFFFF, not as -1.
    for (unsigned slot = 0; slot < 10; ++slot)
        if (record.SetMask & SlotBits[slot])
            style->Fields[slot] =
                int32_t(slot < ColourSlots ? record.Values[slot] & 0xFFFFFF : record.Values[slot]);
    result.SetObject(style);
}

void SetStyle(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    Fx::MovieImpl* movie = MovieOf(vm);
    auto* style = argc ? NativeOf<IMECandidateListStyle>(argv[0]) : nullptr;
    if (!movie || !style) return;
    MovieImpl::ImeStyleRecord record;
    // With only fontSize set to 12, Values[8] becomes 12 and SetMask gains 0x040. Only -1 is
    // skipped; colours go out unmasked, since the 24-bit cut is made on reading.
    for (unsigned slot = 0; slot < 10; ++slot)
        if (style->Fields[slot] != -1)
        {
            record.Values[slot] = uint32_t(style->Fields[slot]);
            record.SetMask |= SlotBits[slot];
        }
    movie->SetImeCandidateListStyle(record);
}

// The movie's IME manager, looked up anew each call; null without one.
Ptr<IMEState> ManagerOf(VM& vm)
{
    Fx::MovieImpl* movie = MovieOf(vm);
    Ptr<State> state = movie ? movie->GetIMEManager() : Ptr<State>();
    // The cast has no run-time check, so it holds only as long as the movie's IME manager is an
    // IMEState.
    return Ptr<IMEState>(static_cast<IMEState*>(state.GetPtr()));
}

// The pointer is borrowed from the string and must not outlive it. In SendLangBarMessage the
// converted strings are temporaries that last until the whole call has finished, so the text must
// be used within that same expression.
const char* Text(const ASString& s)
{
    return s.ToCStr();
}

void SendLangBarMessage(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned argc, const Value* argv)
{
    Ptr<IMEState> manager = ManagerOf(vm);
    Fx::DisplayObject* sprite = argc ? HostObjectOf(argv[0]) : nullptr;
    // The argument count is tested here, before argv[1] and argv[2] are read below.
    if (!manager || !sprite || argc < 3) return;
    manager->SendLangBarMessage(sprite, Text(ConvertArg<ASString>(vm, argv[1])),
                                Text(ConvertArg<ASString>(vm, argv[2])));
}

void GetCompositionString(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    Ptr<IMEState> manager = ManagerOf(vm);
    const std::u16string text = manager ? manager->GetCompositionString() : std::u16string();
    result.SetString(vm.GetStringManager().CreateStringW(text.data(), text.size()));
}

void GetOSVersion(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    Ptr<IMEState> manager = ManagerOf(vm);
    const std::string text = manager ? manager->GetOSVersion() : std::string();
    result.SetString(vm.GetStringManager().CreateStringN(text.data(), text.size()));
}

const TypeInfo* const StyleResult[] = {&IMECandidateListStyleType};
const TypeInfo* const StyleArg[] = {nullptr, &IMECandidateListStyleType};
// Entry 0 is the result type and the parameters follow, so SendLangBarMessage has four entries for
// its three arguments; the leading null goes with a body that sets no result.
const TypeInfo* const LangBarArgs[] = {nullptr, &SpriteType, &StringType, &StringType};

constinit const ThunkInfo IMEMethods[] = {
    {GetStyle, StyleResult, "getIMECandidateListStyle", nullptr, Method(0, 0), nullptr},
    {SetStyle, StyleArg, "setIMECandidateListStyle", nullptr, Method(1, 1), nullptr},
    {SendLangBarMessage, LangBarArgs, "SendLangBarMessage", nullptr, Method(3, 3), nullptr},
    {GetCompositionString, StringResult, "GetCompositionString", nullptr, Method(0, 0), nullptr},
    {GetOSVersion, StringResult, "GetOSVersion", nullptr, Method(0, 0), nullptr},
};

ClassTraits* MakeIMEEx(VM& vm)
{
    return MakeNativeClass(vm, IMEExInfo);
}

} // namespace

// The two empty tables are the class-side methods and members, which makes StyleMethods properties
// of each style object. IMEExType below passes its table first, so its methods are called on the
// class itself.
const TypeInfo IMECandidateListStyleType =
    NativeType(TypeInfo::Flag_Final, "IMECandidateListStyle", "lodestone.fx", &ObjectType,
               sizeof(instance::IMECandidateListStyle), {}, {}, StyleMethods);
const ClassInfo IMECandidateListStyleInfo =
    NativeInfo(IMECandidateListStyleType, MakeIMECandidateListStyle, {}, {}, StyleMethods);

const TypeInfo IMEExType = NativeType(TypeInfo::Flag_Final, "IMEEx", "lodestone.fx", &EventDispatcherType,
                                      sizeof(instance::EventDispatcher), IMEMethods);
const ClassInfo IMEExInfo = NativeInfo(IMEExType, MakeIMEEx, IMEMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
