// Keys held and locks on, per keyboard, and the characters of keys the host gave none for.
#include "fx/core/MovieRecords.h"

#include <array>

namespace Lodestone::Fx
{

namespace
{

// Rows of a US layout: plain and shifted. A 0 means the key has no character of its own.
struct AsciiRow
{
    uint8_t Plain, Shifted;
};

// Rows are indexed by key code minus 32, and the value-initialised array leaves codes not filled
// here at 0, 0. Code 65 lands at index 33 and holds 'a' and 'A'.
constexpr std::array<AsciiRow, 80> MakeLowTable()
{
    std::array<AsciiRow, 80> t{};
    // The position in this string is the digit itself, so index 0 has to stay ')' and index 1 '!'.
    const char* const shiftedDigits = ")!@#$%^&*(";
    for (unsigned i = 0; i < 10; ++i)
    {
        t[48 - 32 + i] = {uint8_t('0' + i), uint8_t(shiftedDigits[i])};
        t[96 - 32 + i] = {uint8_t('0' + i), uint8_t('0' + i)}; // keypad
    }
    for (unsigned i = 0; i < 26; ++i)
        t[65 - 32 + i] = {uint8_t('a' + i), uint8_t('A' + i)};
    t[106 - 32] = {'*', '*'};
    t[107 - 32] = {'+', '+'};
    t[109 - 32] = {'-', '-'};
    t[110 - 32] = {'.', '.'};
    t[111 - 32] = {'/', '/'};
    return t;
}

constexpr std::array<AsciiRow, 37> MakeHighTable()
{
    // Codes 193 to 218 fall in a gap and stay 0, so GetAsciiCode answers 0 for them.
    std::array<AsciiRow, 37> t{};
    t[186 - 186] = {';', ':'};
    t[187 - 186] = {'=', '+'};
    t[188 - 186] = {',', '<'};
    t[189 - 186] = {'-', '_'};
    t[190 - 186] = {'.', '>'};
    t[191 - 186] = {'/', '?'};
    t[192 - 186] = {'`', '~'};
    t[219 - 186] = {'[', '{'};
    t[220 - 186] = {'\\', '|'};
    t[221 - 186] = {']', '}'};
    t[222 - 186] = {'\'', '"'};
    return t;
}

constexpr std::array<AsciiRow, 80> LowTable = MakeLowTable();   // codes 32-111
constexpr std::array<AsciiRow, 37> HighTable = MakeHighTable(); // codes 186-222
// Ties the table sizes to the code ranges GetAsciiCode tests before it indexes: 32 to 111 needs 80
// rows, 186 to 222 needs 37.
static_assert(LowTable.size() == 111 - 32 + 1 && HighTable.size() == 222 - 186 + 1);

} // namespace

void KeyboardState::SetKeyDown(uint32_t code, uint8_t ascii, uint8_t modifiers)
{
    (void)ascii, (void)modifiers;
    // One bit per key: the byte is code / 8 and the bit code % 8, so code 37 sets 0x20 in byte 4.
    // Codes from KeyCount up are dropped.
    if (code < KeyCount) KeyBits[code >> 3] |= uint8_t(1u << (code & 7));
}

void KeyboardState::SetKeyUp(uint32_t code, uint8_t ascii, uint8_t modifiers)
{
    (void)ascii, (void)modifiers;
    if (code < KeyCount) KeyBits[code >> 3] &= uint8_t(~(1u << (code & 7)));
}

bool KeyboardState::IsKeyDown(uint32_t code) const
{
    return code < KeyCount && (KeyBits[code >> 3] & (1u << (code & 7)));
}

bool KeyboardState::IsKeyToggled(uint32_t code) const
{
    switch (code)
    {
    case Key_CapsLock:
        return CapsLockOn;
    case Key_NumLock:
        return NumLockOn;
    case Key_ScrollLock:
        return ScrollLockOn;
    default:
        return false;
    }
}

void KeyboardState::SetKeyToggled(uint32_t code, bool on)
{
    switch (code)
    {
    case Key_CapsLock:
        CapsLockOn = on;
        break;
    case Key_NumLock:
        NumLockOn = on;
        break;
    case Key_ScrollLock:
        ScrollLockOn = on;
        break;
    default:
        break;
    }
}

void KeyboardState::SetToggles(uint8_t modifiers)
{
    // All three locks are overwritten, so a clear bit switches its lock off. The bits match those
    // GetKeyModifiers writes: 0x18 means Caps Lock and Num Lock on, Scroll Lock off.
    NumLockOn = (modifiers & 0x10) != 0;
    CapsLockOn = (modifiers & 0x08) != 0;
    ScrollLockOn = (modifiers & 0x20) != 0;
}

// Shift, Control and Alt come from the held-key bits, the locks from their own flags. Shift held
// with Caps Lock on gives 0x09.
void KeyboardState::GetKeyModifiers(uint8_t* out) const
{
    if (!out) return;
    *out = uint8_t((IsKeyDown(Key_Shift) ? 0x01 : 0) | (IsKeyDown(Key_Control) ? 0x02 : 0) |
                   (IsKeyDown(Key_Alt) ? 0x04 : 0) | (CapsLockOn ? 0x08 : 0) | (NumLockOn ? 0x10 : 0) |
                   (ScrollLockOn ? 0x20 : 0));
}

void KeyboardState::NotifyListener(InteractiveObject* mainMovie, const EventRecord& key,
                                   uint32_t handledFlags) const
{
    if (!Listener) return;
    if (key.EventId == EventRecord::Id_KeyDown)
        Listener->OnKeyDown(mainMovie, key, handledFlags);
    else if (key.EventId == EventRecord::Id_KeyUp)
        Listener->OnKeyUp(mainMovie, key, handledFlags);
}

void KeyboardState::Reset()
{
    for (uint8_t& bits : KeyBits)
        bits = 0;
    // The locks go off along with the keys and stay off until SetToggles or SetKeyToggled sets
    // them again.
    NumLockOn = CapsLockOn = ScrollLockOn = 0;
}

uint8_t KeyboardState::GetAsciiCode(const EventRecord& key)
{
    // Shift and Caps Lock cancel each other out: code 65 gives 'A' with modifiers 0x01 or 0x08,
    // but 'a' with 0x09.
    const bool shifted = ((key.Modifiers & 0x01) != 0) != ((key.Modifiers & 0x08) != 0);
    const AsciiRow* row = nullptr;
    if (key.KeyCode >= 32 && key.KeyCode <= 111)
        row = &LowTable[key.KeyCode - 32];
    else if (key.KeyCode >= 186 && key.KeyCode <= 222)
        row = &HighTable[key.KeyCode - 186];
    if (!row) return 0;
    return shifted ? row->Shifted : row->Plain;
}

} // namespace Lodestone::Fx
