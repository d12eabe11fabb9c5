#pragma once
// Keyboard codes: SDL scancodes (key positions) to the virtual-key codes the application's key
// handling is written against, and the filter of the keys the application knows.
#include <cstdint>

namespace port::window
{

// The virtual-key code of the key at this position, 0 when it has none. The numeric keypad follows
// Num Lock: with it off, its keys are the navigation keys (7 is Home, 8 is Up, ...).
uint32_t virtualKeyFromScancode(int scancode, bool numLock);
// Keys that report the extended-key bit: the right-hand control keys, the navigation block, the
// arrows, keypad divide and enter, Num Lock, Print Screen, and the right Shift key.
bool isExtendedKey(int scancode);
// The application's key code: the virtual key itself for the keys it knows (letters, digits, the
// keypad, F1-F15 and a table of named keys), 0 for every other key.
uint32_t keyCodeFromVirtualKey(uint32_t virtualKey);

} // namespace port::window
