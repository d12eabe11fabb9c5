#pragma once
// The text engine's conversions between UTF-8 and UTF-16. Characters above U+FFFF travel as
// surrogate pairs both ways (the kernel's UTF-16 decoder stores U+FFFD for them instead); positions
// in the text engine still count 16-bit units.
//
// Threading: any thread. Errors: broken UTF-8 sequences and code points above U+10FFFF become
// U+FFFD; a surrogate half without its partner is written to UTF-8 as U+FFFD.
#include "kernel/String.h"
#include "kernel/StringBuffer.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone::Render::Text
{

// Decodes size bytes (stopping at a NUL character) into dest, which needs room for as many units
// as Utf8ToUtf16(bytes, size, nullptr) answers; returns the units. A null dest only counts.
size_t Utf8ToUtf16(const char* bytes, size_t size, char16_t* dest);

inline bool IsHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
inline bool IsLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Appends count units as UTF-8, joining valid surrogate pairs into one character.
void AppendUtf16AsUtf8(StringBuffer& out, const char16_t* text, size_t count);
// The same as a string.
String Utf16ToString(const char16_t* text, size_t count);

} // namespace Lodestone::Render::Text
