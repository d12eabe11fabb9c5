/*
 * Translates keyboard positions into virtual-key codes and filters those codes down to the ones
 * the application handles. Runs of letters, digits and function keys are computed by offset, and
 * the rest is looked up in constant tables, with 0 meaning no code. Several positions share one
 * code, such as both Shift keys, so a caller combines the code with isExtendedKey to tell them
 * apart. The functions keep no state; Num Lock comes in as an argument.
 */
#include "port/window/Keys.h"

#include <SDL_scancode.h>

#include <array>
#include <utility>

namespace port::window
{

namespace
{

// Many positions may map to one code, but a position should appear once, since the search stops at
// the first match.
struct ScanKey
{
    SDL_Scancode Scancode;
    uint8_t VirtualKey;
};

// Positions outside the letter and digit rows and F1-F24 (those are computed).
constexpr ScanKey kScanKeys[] = {
    {SDL_SCANCODE_BACKSPACE, 0x08},    {SDL_SCANCODE_TAB, 0x09},
    {SDL_SCANCODE_CLEAR, 0x0C},        {SDL_SCANCODE_RETURN, 0x0D},
    {SDL_SCANCODE_KP_ENTER, 0x0D},     {SDL_SCANCODE_LSHIFT, 0x10},
    {SDL_SCANCODE_RSHIFT, 0x10},       {SDL_SCANCODE_LCTRL, 0x11},
    {SDL_SCANCODE_RCTRL, 0x11},        {SDL_SCANCODE_LALT, 0x12},
    {SDL_SCANCODE_RALT, 0x12},         {SDL_SCANCODE_PAUSE, 0x13},
    {SDL_SCANCODE_CAPSLOCK, 0x14},     {SDL_SCANCODE_ESCAPE, 0x1B},
    {SDL_SCANCODE_SPACE, 0x20},        {SDL_SCANCODE_PAGEUP, 0x21},
    {SDL_SCANCODE_PAGEDOWN, 0x22},     {SDL_SCANCODE_END, 0x23},
    {SDL_SCANCODE_HOME, 0x24},         {SDL_SCANCODE_LEFT, 0x25},
    {SDL_SCANCODE_UP, 0x26},           {SDL_SCANCODE_RIGHT, 0x27},
    {SDL_SCANCODE_DOWN, 0x28},         {SDL_SCANCODE_SELECT, 0x29},
    {SDL_SCANCODE_EXECUTE, 0x2B},      {SDL_SCANCODE_PRINTSCREEN, 0x2C},
    {SDL_SCANCODE_INSERT, 0x2D},       {SDL_SCANCODE_DELETE, 0x2E},
    {SDL_SCANCODE_HELP, 0x2F},         {SDL_SCANCODE_LGUI, 0x5B},
    {SDL_SCANCODE_RGUI, 0x5C},         {SDL_SCANCODE_APPLICATION, 0x5D},
    {SDL_SCANCODE_SLEEP, 0x5F},        {SDL_SCANCODE_KP_MULTIPLY, 0x6A},
    {SDL_SCANCODE_KP_PLUS, 0x6B},      {SDL_SCANCODE_KP_COMMA, 0x6C},
    {SDL_SCANCODE_KP_MINUS, 0x6D},     {SDL_SCANCODE_KP_DIVIDE, 0x6F},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x90}, {SDL_SCANCODE_SCROLLLOCK, 0x91},
    {SDL_SCANCODE_AC_BACK, 0xA6},      {SDL_SCANCODE_AC_FORWARD, 0xA7},
    {SDL_SCANCODE_AC_REFRESH, 0xA8},   {SDL_SCANCODE_AC_STOP, 0xA9},
    {SDL_SCANCODE_AC_SEARCH, 0xAA},    {SDL_SCANCODE_AC_BOOKMARKS, 0xAB},
    {SDL_SCANCODE_AC_HOME, 0xAC},      {SDL_SCANCODE_MUTE, 0xAD},
    {SDL_SCANCODE_VOLUMEDOWN, 0xAE},   {SDL_SCANCODE_VOLUMEUP, 0xAF},
    {SDL_SCANCODE_AUDIONEXT, 0xB0},    {SDL_SCANCODE_AUDIOPREV, 0xB1},
    {SDL_SCANCODE_AUDIOSTOP, 0xB2},    {SDL_SCANCODE_AUDIOPLAY, 0xB3},
    {SDL_SCANCODE_MAIL, 0xB4},         {SDL_SCANCODE_MEDIASELECT, 0xB5},
    {SDL_SCANCODE_SEMICOLON, 0xBA},    {SDL_SCANCODE_EQUALS, 0xBB},
    {SDL_SCANCODE_COMMA, 0xBC},        {SDL_SCANCODE_MINUS, 0xBD},
    {SDL_SCANCODE_PERIOD, 0xBE},       {SDL_SCANCODE_SLASH, 0xBF},
    {SDL_SCANCODE_GRAVE, 0xC0},        {SDL_SCANCODE_LEFTBRACKET, 0xDB},
    {SDL_SCANCODE_BACKSLASH, 0xDC},    {SDL_SCANCODE_RIGHTBRACKET, 0xDD},
    {SDL_SCANCODE_APOSTROPHE, 0xDE},   {SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
};

// Keypad digits and the decimal point: (Num Lock on, Num Lock off).
struct PadKey
{
    // These positions stay out of kScanKeys, because their code depends on Num Lock.
    SDL_Scancode Scancode;
    uint8_t On;
    uint8_t Off;
};
// With Num Lock on, keypad 7 gives 0x67; with it off it gives 0x24, the code of the Home key.
// Keypad 5 has no navigation meaning and gives 0x0C, as the Clear key does.
constexpr PadKey kPadKeys[] = {
    {SDL_SCANCODE_KP_0, 0x60, 0x2D}, {SDL_SCANCODE_KP_1, 0x61, 0x23},      {SDL_SCANCODE_KP_2, 0x62, 0x28},
    {SDL_SCANCODE_KP_3, 0x63, 0x22}, {SDL_SCANCODE_KP_4, 0x64, 0x25},      {SDL_SCANCODE_KP_5, 0x65, 0x0C},
    {SDL_SCANCODE_KP_6, 0x66, 0x27}, {SDL_SCANCODE_KP_7, 0x67, 0x24},      {SDL_SCANCODE_KP_8, 0x68, 0x26},
    {SDL_SCANCODE_KP_9, 0x69, 0x21}, {SDL_SCANCODE_KP_PERIOD, 0x6E, 0x2E},
};

// Separates positions that share a virtual key. Home in the navigation block and keypad 7 without
// Num Lock both give 0x24, but only the former is listed; likewise keypad Enter is listed and
// Return is not.
constexpr SDL_Scancode kExtendedKeys[] = {
    SDL_SCANCODE_RCTRL,     SDL_SCANCODE_RALT,     SDL_SCANCODE_INSERT,       SDL_SCANCODE_DELETE,
    SDL_SCANCODE_HOME,      SDL_SCANCODE_END,      SDL_SCANCODE_PAGEUP,       SDL_SCANCODE_PAGEDOWN,
    SDL_SCANCODE_LEFT,      SDL_SCANCODE_RIGHT,    SDL_SCANCODE_UP,           SDL_SCANCODE_DOWN,
    SDL_SCANCODE_KP_DIVIDE, SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_NUMLOCKCLEAR, SDL_SCANCODE_PRINTSCREEN,
    SDL_SCANCODE_LGUI,      SDL_SCANCODE_RGUI,     SDL_SCANCODE_APPLICATION,
    SDL_SCANCODE_RSHIFT, // not extended to the keyboard, but told apart from the left Shift this way
};

// The named keys the application knows, in its lookup order.
constexpr std::array<uint8_t, 41> kKnownKeys = {
    0x08, 0x09, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0x13, 0x14, 0x1B, 0x20, 0x21, 0x22, 0x23,
    0x24, 0x25, 0x26, 0x27, 0x28, 0x2D, 0x2E, 0x2F, 0x90, 0x91, 0xBA, 0xBB, 0xBC, 0xBD,
    0xBE, 0xBF, 0xC0, 0xDB, 0xDC, 0xDD, 0xDE, 0xE1, 0xE2, 0xE3, 0xE4, 0x2C, 0x00,
};
// keyCodeFromVirtualKey walks the table with no other bound than this 0. A new key goes before it,
// and the array size must grow with it.
static_assert(kKnownKeys.back() == 0, "the table ends with a 0 key");

} // namespace

uint32_t virtualKeyFromScancode(int scancode, bool numLock)
{
    // SDL numbers the letters consecutively, so D, three after A, gives 0x41 + 3 = 0x44.
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
        return 0x41 + uint32_t(scancode - SDL_SCANCODE_A);
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
        return 0x31 + uint32_t(scancode - SDL_SCANCODE_1);
    // SDL places 0 after 9, while the virtual-key codes place it before 1, so it cannot share the
    // offset above.
    if (scancode == SDL_SCANCODE_0) return 0x30;
    if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12)
        return 0x70 + uint32_t(scancode - SDL_SCANCODE_F1);
    // SDL's F13 to F24 do not follow F12 directly, hence a second range. The resulting codes do
    // run on: F12 gives 0x7B, F13 gives 0x7C and F24 gives 0x87.
    if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24)
        return 0x7C + uint32_t(scancode - SDL_SCANCODE_F13);
    for (const PadKey& k : kPadKeys)
        if (k.Scancode == scancode) return numLock ? k.On : k.Off;
    for (const ScanKey& k : kScanKeys)
        if (k.Scancode == scancode) return k.VirtualKey;
    // An unlisted position ends here, and keyCodeFromVirtualKey turns the 0 into 0 again.
    return 0;
}

bool isExtendedKey(int scancode)
{
    for (SDL_Scancode s : kExtendedKeys)
        if (s == scancode) return true;
    return false;
}

uint32_t keyCodeFromVirtualKey(uint32_t vk)
{
    // Letters, digits, the keypad and F1 to F15 pass by range. F16, 0x7F, falls just outside and
    // is not in the table, so it gives 0.
    if ((vk >= 0x41 && vk <= 0x5A) || (vk >= 0x30 && vk <= 0x39) || (vk >= 0x60 && vk <= 0x6F) ||
        (vk >= 0x70 && vk <= 0x7E))
        return vk;
    // Codes that virtualKeyFromScancode can produce may still be refused: the left GUI key's 0x5B
    // is not in the table and gives 0.
    for (size_t i = 0; kKnownKeys[i] != 0; ++i)
        if (kKnownKeys[i] == vk) return vk;
    return 0;
}

} // namespace port::window
