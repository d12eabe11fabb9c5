// flash.ui.Keyboard and KeyLocation: the key codes, key names and private-use key strings, in one
// table, and the lock keys of the movie's first keyboard.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/system/PlayerHost.h"
#include "fx/as3/classes/flash/ui/UIClasses.h"
#include "fx/as3/vm/Thunks.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

using namespace EventBinding;

// A key code (Text null) or a text constant.
struct KeyConstant
{
    // The constant's name as scripts see it; MakeKeyMembers copies the pointer into the member
    // table.
    const char* Name;
    // Zero in a text row, where nothing reads it.
    uint32_t Code;
    // Null is the only mark of a key code. CountCodes, the KeyboardClass constructor and
    // MakeKeyMembers test this pointer, never Code, so a text row must not carry null here.
    const char* Text;
};
// Builds a row that counts as a number: the null Text sends it to KeyboardClass::Codes and gives
// its member the BT_UInt type.
constexpr KeyConstant Code(const char* name, uint32_t code)
{
    return {name, code, nullptr};
}
// Builds a row that counts as a string. The text must be a literal or other static storage, since
// the class object keeps the pointer and makes no copy.
constexpr KeyConstant Text(const char* name, const char* text)
{
    return {name, 0, text};
}

// Key codes, key names, then the key strings: U+F700 plus the key's place in their list, as UTF-8.
constexpr KeyConstant Keys[] = {
    Code("A", 65),
    Code("B", 66),
    Code("C", 67),
    Code("D", 68),
    Code("E", 69),
    Code("F", 70),
    Code("G", 71),
    Code("H", 72),
    Code("I", 73),
    Code("J", 74),
    Code("K", 75),
    Code("L", 76),
    Code("M", 77),
    Code("N", 78),
    Code("O", 79),
    Code("P", 80),
    Code("Q", 81),
    Code("R", 82),
    Code("S", 83),
    Code("T", 84),
    Code("U", 85),
    Code("V", 86),
    Code("W", 87),
    Code("X", 88),
    Code("Y", 89),
    Code("Z", 90),
    Code("NUMBER_0", 48),
    Code("NUMBER_1", 49),
    Code("NUMBER_2", 50),
    Code("NUMBER_3", 51),
    Code("NUMBER_4", 52),
    Code("NUMBER_5", 53),
    Code("NUMBER_6", 54),
    Code("NUMBER_7", 55),
    Code("NUMBER_8", 56),
    Code("NUMBER_9", 57),
    Code("NUMPAD_0", 96),
    Code("NUMPAD_1", 97),
    Code("NUMPAD_2", 98),
    Code("NUMPAD_3", 99),
    Code("NUMPAD_4", 100),
    Code("NUMPAD_5", 101),
    Code("NUMPAD_6", 102),
    Code("NUMPAD_7", 103),
    Code("NUMPAD_8", 104),
    Code("NUMPAD_9", 105),
    Code("F1", 112),
    Code("F2", 113),
    Code("F3", 114),
    Code("F4", 115),
    Code("F5", 116),
    Code("F6", 117),
    Code("F7", 118),
    Code("F8", 119),
    Code("F9", 120),
    Code("F10", 121),
    Code("F11", 122),
    Code("F12", 123),
    Code("F13", 124),
    Code("F14", 125),
    Code("F15", 126),
    Code("ALTERNATE", 18),
    Code("BACKQUOTE", 192),
    Code("BACKSLASH", 220),
    Code("BACKSPACE", 8),
    Code("CAPS_LOCK", 20),
    Code("COMMA", 188),
    Code("COMMAND", 15),
    Code("CONTROL", 17),
    Code("DELETE", 46),
    Code("DOWN", 40),
    Code("END", 35),
    Code("ENTER", 13),
    Code("EQUAL", 187),
    Code("ESCAPE", 27),
    Code("HOME", 36),
    Code("INSERT", 45),
    Code("LEFT", 37),
    Code("LEFTBRACKET", 219),
    Code("MINUS", 189),
    Code("NUMPAD", 21),
    Code("NUMPAD_ADD", 107),
    Code("NUMPAD_DECIMAL", 110),
    Code("NUMPAD_DIVIDE", 111),
    Code("NUMPAD_ENTER", 108),
    Code("NUMPAD_MULTIPLY", 106),
    Code("NUMPAD_SUBTRACT", 109),
    Code("PAGE_DOWN", 34),
    Code("PAGE_UP", 33),
    Code("PERIOD", 190),
    Code("QUOTE", 222),
    Code("RIGHT", 39),
    Code("RIGHTBRACKET", 221),
    Code("SEMICOLON", 186),
    Code("SHIFT", 16),
    Code("SLASH", 191),
    Code("SPACE", 32),
    Code("TAB", 9),
    Code("UP", 38),
    Text("KEYNAME_F1", "F1"),
    Text("KEYNAME_F2", "F2"),
    Text("KEYNAME_F3", "F3"),
    Text("KEYNAME_F4", "F4"),
    Text("KEYNAME_F5", "F5"),
    Text("KEYNAME_F6", "F6"),
    Text("KEYNAME_F7", "F7"),
    Text("KEYNAME_F8", "F8"),
    Text("KEYNAME_F9", "F9"),
    Text("KEYNAME_F10", "F10"),
    Text("KEYNAME_F11", "F11"),
    Text("KEYNAME_F12", "F12"),
    Text("KEYNAME_F13", "F13"),
    Text("KEYNAME_F14", "F14"),
    Text("KEYNAME_F15", "F15"),
    Text("KEYNAME_F16", "F16"),
    Text("KEYNAME_F17", "F17"),
    Text("KEYNAME_F18", "F18"),
    Text("KEYNAME_F19", "F19"),
    Text("KEYNAME_F20", "F20"),
    Text("KEYNAME_F21", "F21"),
    Text("KEYNAME_F22", "F22"),
    Text("KEYNAME_F23", "F23"),
    Text("KEYNAME_F24", "F24"),
    Text("KEYNAME_F25", "F25"),
    Text("KEYNAME_F26", "F26"),
    Text("KEYNAME_F27", "F27"),
    Text("KEYNAME_F28", "F28"),
    Text("KEYNAME_F29", "F29"),
    Text("KEYNAME_F30", "F30"),
    Text("KEYNAME_F31", "F31"),
    Text("KEYNAME_F32", "F32"),
    Text("KEYNAME_F33", "F33"),
    Text("KEYNAME_F34", "F34"),
    Text("KEYNAME_F35", "F35"),
    Text("KEYNAME_BEGIN", "Begin"),
    Text("KEYNAME_BREAK", "Break"),
    Text("KEYNAME_CLEARDISPLAY", "ClrDsp"),
    Text("KEYNAME_CLEARLINE", "ClrLn"),
    Text("KEYNAME_DELETE", "Delete"),
    Text("KEYNAME_DELETECHAR", "DelChr"),
    Text("KEYNAME_DELETELINE", "DelLn"),
    Text("KEYNAME_DOWNARROW", "Down"),
    Text("KEYNAME_END", "End"),
    Text("KEYNAME_EXECUTE", "Exec"),
    Text("KEYNAME_FIND", "Find"),
    Text("KEYNAME_HELP", "Help"),
    Text("KEYNAME_HOME", "Home"),
    Text("KEYNAME_INSERT", "Insert"),
    Text("KEYNAME_INSERTCHAR", "InsChr"),
    Text("KEYNAME_INSERTLINE", "InsLn"),
    Text("KEYNAME_LEFTARROW", "Left"),
    Text("KEYNAME_MENU", "Menu"),
    Text("KEYNAME_MODESWITCH", "ModeSw"),
    Text("KEYNAME_NEXT", "Next"),
    Text("KEYNAME_PAGEDOWN", "PgDn"),
    Text("KEYNAME_PAGEUP", "PgUp"),
    Text("KEYNAME_PAUSE", "Pause"),
    Text("KEYNAME_PREV", "Prev"),
    Text("KEYNAME_PRINT", "Print"),
    Text("KEYNAME_PRINTSCREEN", "PrntScrn"),
    Text("KEYNAME_REDO", "Redo"),
    Text("KEYNAME_RESET", "Reset"),
    Text("KEYNAME_RIGHTARROW", "Right"),
    Text("KEYNAME_SCROLLLOCK", "ScrlLck"),
    Text("KEYNAME_SELECT", "Select"),
    Text("KEYNAME_STOP", "Stop"),
    Text("KEYNAME_SYSREQ", "SysReq"),
    Text("KEYNAME_SYSTEM", "Sys"),
    Text("KEYNAME_UNDO", "Undo"),
    Text("KEYNAME_UPARROW", "Up"),
    Text("KEYNAME_USER", "User"),
    Text("STRING_UPARROW", "\xEF\x9C\x80"),      // U+F700
    Text("STRING_DOWNARROW", "\xEF\x9C\x81"),    // U+F701
    Text("STRING_LEFTARROW", "\xEF\x9C\x82"),    // U+F702
    Text("STRING_RIGHTARROW", "\xEF\x9C\x83"),   // U+F703
    Text("STRING_F1", "\xEF\x9C\x84"),           // U+F704
    Text("STRING_F2", "\xEF\x9C\x85"),           // U+F705
    Text("STRING_F3", "\xEF\x9C\x86"),           // U+F706
    Text("STRING_F4", "\xEF\x9C\x87"),           // U+F707
    Text("STRING_F5", "\xEF\x9C\x88"),           // U+F708
    Text("STRING_F6", "\xEF\x9C\x89"),           // U+F709
    Text("STRING_F7", "\xEF\x9C\x8A"),           // U+F70A
    Text("STRING_F8", "\xEF\x9C\x8B"),           // U+F70B
    Text("STRING_F9", "\xEF\x9C\x8C"),           // U+F70C
    Text("STRING_F10", "\xEF\x9C\x8D"),          // U+F70D
    Text("STRING_F11", "\xEF\x9C\x8E"),          // U+F70E
    Text("STRING_F12", "\xEF\x9C\x8F"),          // U+F70F
    Text("STRING_F13", "\xEF\x9C\x90"),          // U+F710
    Text("STRING_F14", "\xEF\x9C\x91"),          // U+F711
    Text("STRING_F15", "\xEF\x9C\x92"),          // U+F712
    Text("STRING_F16", "\xEF\x9C\x93"),          // U+F713
    Text("STRING_F17", "\xEF\x9C\x94"),          // U+F714
    Text("STRING_F18", "\xEF\x9C\x95"),          // U+F715
    Text("STRING_F19", "\xEF\x9C\x96"),          // U+F716
    Text("STRING_F20", "\xEF\x9C\x97"),          // U+F717
    Text("STRING_F21", "\xEF\x9C\x98"),          // U+F718
    Text("STRING_F22", "\xEF\x9C\x99"),          // U+F719
    Text("STRING_F23", "\xEF\x9C\x9A"),          // U+F71A
    Text("STRING_F24", "\xEF\x9C\x9B"),          // U+F71B
    Text("STRING_F25", "\xEF\x9C\x9C"),          // U+F71C
    Text("STRING_F26", "\xEF\x9C\x9D"),          // U+F71D
    Text("STRING_F27", "\xEF\x9C\x9E"),          // U+F71E
    Text("STRING_F28", "\xEF\x9C\x9F"),          // U+F71F
    Text("STRING_F29", "\xEF\x9C\xA0"),          // U+F720
    Text("STRING_F30", "\xEF\x9C\xA1"),          // U+F721
    Text("STRING_F31", "\xEF\x9C\xA2"),          // U+F722
    Text("STRING_F32", "\xEF\x9C\xA3"),          // U+F723
    Text("STRING_F33", "\xEF\x9C\xA4"),          // U+F724
    Text("STRING_F34", "\xEF\x9C\xA5"),          // U+F725
    Text("STRING_F35", "\xEF\x9C\xA6"),          // U+F726
    Text("STRING_INSERT", "\xEF\x9C\xA7"),       // U+F727
    Text("STRING_DELETE", "\xEF\x9C\xA8"),       // U+F728
    Text("STRING_HOME", "\xEF\x9C\xA9"),         // U+F729
    Text("STRING_BEGIN", "\xEF\x9C\xAA"),        // U+F72A
    Text("STRING_END", "\xEF\x9C\xAB"),          // U+F72B
    Text("STRING_PAGEUP", "\xEF\x9C\xAC"),       // U+F72C
    Text("STRING_PAGEDOWN", "\xEF\x9C\xAD"),     // U+F72D
    Text("STRING_PRINTSCREEN", "\xEF\x9C\xAE"),  // U+F72E
    Text("STRING_SCROLLLOCK", "\xEF\x9C\xAF"),   // U+F72F
    Text("STRING_PAUSE", "\xEF\x9C\xB0"),        // U+F730
    Text("STRING_SYSREQ", "\xEF\x9C\xB1"),       // U+F731
    Text("STRING_BREAK", "\xEF\x9C\xB2"),        // U+F732
    Text("STRING_RESET", "\xEF\x9C\xB3"),        // U+F733
    Text("STRING_STOP", "\xEF\x9C\xB4"),         // U+F734
    Text("STRING_MENU", "\xEF\x9C\xB5"),         // U+F735
    Text("STRING_USER", "\xEF\x9C\xB6"),         // U+F736
    Text("STRING_SYSTEM", "\xEF\x9C\xB7"),       // U+F737
    Text("STRING_PRINT", "\xEF\x9C\xB8"),        // U+F738
    Text("STRING_CLEARLINE", "\xEF\x9C\xB9"),    // U+F739
    Text("STRING_CLEARDISPLAY", "\xEF\x9C\xBA"), // U+F73A
    Text("STRING_INSERTLINE", "\xEF\x9C\xBB"),   // U+F73B
    Text("STRING_DELETELINE", "\xEF\x9C\xBC"),   // U+F73C
    Text("STRING_INSERTCHAR", "\xEF\x9C\xBD"),   // U+F73D
    Text("STRING_DELETECHAR", "\xEF\x9C\xBE"),   // U+F73E
    Text("STRING_PREV", "\xEF\x9C\xBF"),         // U+F73F
    Text("STRING_NEXT", "\xEF\x9D\x80"),         // U+F740
    Text("STRING_SELECT", "\xEF\x9D\x81"),       // U+F741
    Text("STRING_EXECUTE", "\xEF\x9D\x82"),      // U+F742
    Text("STRING_UNDO", "\xEF\x9D\x83"),         // U+F743
    Text("STRING_REDO", "\xEF\x9D\x84"),         // U+F744
    Text("STRING_FIND", "\xEF\x9D\x85"),         // U+F745
    Text("STRING_HELP", "\xEF\x9D\x86"),         // U+F746
    Text("STRING_MODESWITCH", "\xEF\x9D\x87"),   // U+F747
};

// Runs at compile time, so its result can size the arrays in KeyboardClass. It counts the rows
// without text; the other rows are the text constants.
constexpr size_t CountCodes()
{
    size_t n = 0;
    for (const KeyConstant& k : Keys)
        n += k.Text ? 0 : 1;
    return n;
}
constexpr size_t CodeCount = CountCodes();
// Whatever is not a code is a text, so the two arrays together hold exactly one slot for each row
// of Keys.
constexpr size_t TextCount = std::size(Keys) - CodeCount;
// Guards the table against a lost or doubled row. The codes are 26 letters, 10 digits, 10 numpad
// digits, 15 function keys and 38 others, making 99; the texts are 72 names and 72 strings, making
// 144. Adding a key means changing the number here too.
static_assert(CodeCount == 99 && TextCount == 144);

// The class object itself stores the constants. KeyMembers describes each one by its byte offset
// in this object, so the fields here and the offsets computed in MakeKeyMembers belong together.
class KeyboardClass final : public NativeClass
{
public:
    // Splits Keys into the two arrays. MakeKeyMembers walks the same table with the same two
    // counters, and that shared order is what makes each name land on its own value.
    explicit KeyboardClass(ClassTraits& traits) : NativeClass(traits)
    {
        // Separate counters, because each array is packed without gaps: "NUMBER_0" follows 26
        // letters and goes to Codes[26], while "KEYNAME_F1" is row 99 of Keys but goes to
        // Texts[0].
        size_t code = 0, text = 0;
        for (const KeyConstant& k : Keys)
        {
            if (k.Text)
                Texts[text++] = k.Text;
            else
                Codes[code++] = k.Code;
        }
    }
    // Filled completely by the constructor, as CodeCount is the number of rows that take this
    // branch. The element type must stay 4 bytes of unsigned integer to match BT_UInt in the
    // member table.
    uint32_t Codes[CodeCount];
    // Borrowed pointers to the literals in Keys, which live as long as the program, so there is
    // nothing to free or to report to the collector.
    const char* Texts[TextCount];
    // Reports the one reference that this class adds to those of its base. A further SPtr field
    // would need its own visit here, or the collector would not learn of it.
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override
    {
        // The base class holds references of its own, so its walk must not be left out.
        NativeClass::ForEachChild_GC(collector, visitor);
        CharCodeStrings.Visit(collector, visitor);
    }
    // Nothing native fills it; scripts may.
    SPtr<Object> CharCodeStrings;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Builds the member table at compile time: one entry for each key in table order, plus a last one
// for CharCodeStrings. KeyboardClass has virtual functions and so is not a standard-layout type;
// GCC warns about offsetof on such a type, which is why that warning is switched off around this
// function.
constexpr std::array<MemberInfo, std::size(Keys) + 1> MakeKeyMembers()
{
    std::array<MemberInfo, std::size(Keys) + 1> members{};
    // Here code and text count slots within their arrays, as in the constructor, and i counts
    // entries of the result.
    size_t code = 0, text = 0, i = 0;
    for (const KeyConstant& k : Keys)
    {
        // Only the chosen branch of the conditional is evaluated, so a row advances just its own
        // counter. "B" is the second code and gets the offset of Codes plus 4; "STRING_UPARROW"
        // comes after 72 key names and gets the offset of Texts plus 72 pointers.
        const uint32_t layout =
            k.Text ? MemberLayout(uint32_t(offsetof(KeyboardClass, Texts) + text++ * sizeof(const char*)),
                                  SlotInfo::BT_ConstChar, true)
                   : MemberLayout(uint32_t(offsetof(KeyboardClass, Codes) + code++ * sizeof(uint32_t)),
                                  SlotInfo::BT_UInt, true);
        members[i++] = MemberInfo{k.Name, nullptr, layout, 0};
    }
    // After the loop i is 243, the last of the 244 places. This entry leaves the final
    // MemberLayout argument at its default, where the key constants pass true, because scripts may
    // assign the field.
    members[i] = MemberInfo{
        "CharCodeStrings", nullptr,
        MemberLayout(uint32_t(offsetof(KeyboardClass, CharCodeStrings)), SlotInfo::BT_ObjectCpp), 0};
    return members;
}
#pragma GCC diagnostic pop
// Being constexpr, the table exists before any start-up code runs, and both KeyboardType and
// KeyboardInfo below are built from it.
constexpr auto KeyMembers = MakeKeyMembers();

// Bits of the first keyboard's modifier byte.
constexpr uint8_t CapsLockOn = 0x08;
// A different bit from CapsLockOn, so the two locks are read independently: a modifier byte of
// 0x18 has both on, 0x08 only caps lock.
constexpr uint8_t NumLockOn = 0x10;

// One body serves both lock getters. The bit is a template argument because a thunk has a fixed
// signature, so each entry in ClassMethods needs a function of its own.
template <uint8_t Bit>
void LockGet(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    // The state is asked of the host at each read and nothing is cached. Without a host Set is not
    // called, and the script gets what ThunkResult gives for a value that was never set.
    if (PlayerHost* host = PlayerHost::Of(vm)) r.Set((host->GetKeyModifiers() & Bit) != 0);
}

void IsAccessible(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    // Set is never called, so the answer does not depend on the host or the keyboard; it is
    // ThunkResult's value for an unset bool.
    ThunkResult<bool> r(vm, result);
}

// These are members of the class, not of instances: the same list goes to KeyboardType and
// KeyboardInfo. The locks have getters and no setters, so scripts can read them but not switch
// them.
constinit const ThunkInfo ClassMethods[] = {
    {LockGet<CapsLockOn>, BooleanResult, "capsLock", nullptr, Getter(), nullptr},
    {LockGet<NumLockOn>, BooleanResult, "numLock", nullptr, Getter(), nullptr},
    {IsAccessible, BooleanResult, "isAccessible", nullptr, Method(0, 0), nullptr},
};

// The class object must be a KeyboardClass. The offsets in KeyMembers reach into its arrays and
// would point outside a plain NativeClass.
ClassTraits* MakeKeyboard(VM& vm)
{
    return MakeNativeClass<KeyboardClass>(vm, KeyboardInfo);
}

// Same scheme as KeyboardClass on a small scale: the values sit in the class object and
// LocationMembers finds them by offset.
class KeyLocationClass final : public NativeClass
{
public:
    explicit KeyLocationClass(ClassTraits& traits) : NativeClass(traits) {}
    // Each value equals its index, so the index passed to Location is also the number that the
    // script reads.
    uint32_t Locations[4] = {0, 1, 2, 3};
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Turns an index from 0 to 3 into the layout of that element, 4 bytes apart: Location(3) is the
// offset of Locations plus 12. The index is not checked, so a new location needs a longer array
// first.
constexpr uint32_t Location(int i)
{
    return MemberLayout(uint32_t(offsetof(KeyLocationClass, Locations) + size_t(i) * sizeof(uint32_t)),
                        SlotInfo::BT_UInt, true);
}
#pragma GCC diagnostic pop
// The order follows the values: STANDARD reads 0, LEFT 1, RIGHT 2 and NUM_PAD 3.
const MemberInfo LocationMembers[] = {{"STANDARD", nullptr, Location(0), 0},
                                      {"LEFT", nullptr, Location(1), 0},
                                      {"RIGHT", nullptr, Location(2), 0},
                                      {"NUM_PAD", nullptr, Location(3), 0}};

ClassTraits* MakeKeyLocation(VM& vm)
{
    return MakeNativeClass<KeyLocationClass>(vm, KeyLocationInfo);
}

} // namespace

// Instances have no fields of their own, hence the size of a plain Instance; everything Keyboard
// offers hangs on its class object.
const TypeInfo KeyboardType = NativeType(TypeInfo::Flag_Final, "Keyboard", "flash.ui", &ObjectType,
                                         sizeof(Instance), ClassMethods, KeyMembers);
// Defined after KeyboardType on purpose: objects of one source file are initialised in the order
// of their definitions, and this one is built from the type.
const ClassInfo KeyboardInfo = NativeInfo(KeyboardType, MakeKeyboard, ClassMethods, KeyMembers);

// The empty braces stand for the method list: KeyLocation has constants only.
const TypeInfo KeyLocationType = NativeType(TypeInfo::Flag_Final, "KeyLocation", "flash.ui", &ObjectType,
                                            sizeof(Instance), {}, LocationMembers);
const ClassInfo KeyLocationInfo = NativeInfo(KeyLocationType, MakeKeyLocation, {}, LocationMembers);

} // namespace Lodestone::Fx::AS3::Classes
