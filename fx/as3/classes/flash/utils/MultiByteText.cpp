/*
 * Maps ActionScript charset names to the few encodings supported here, and converts between UTF-8
 * text and little-endian UTF-16 bytes. Callers first turn a name into a MultiByteCharset, and the
 * UTF16 answer is the one the two codec functions serve. Both functions work from a pointer and a
 * size and share no state, so they can be called in any order.
 */
#include "fx/as3/classes/flash/utils/MultiByteText.h"

#include "fx/as3/vm/StringManager.h"
#include "kernel/UTF8Util.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace Lodestone::Fx::AS3::Classes
{

namespace
{

constexpr std::string_view AsciiNames[] = {
    "us-ascii", "ANSI_X3.4-1968", "ANSI_X3.4-1986",   "ascii",     "cp367",
    "csASCII",  "IBM367",         "ISO_646.irv:1991", "ISO646-US", "iso-ir-6us"};
constexpr std::string_view Utf8Names[] = {"utf-8", "unicode-1-1-utf-8", "unicode-2-0-utf-8",
                                          "x-unicode-2-0-utf-8"};
constexpr std::string_view Utf16Names[] = {"unicode", "utf-16"};

// Taking the array by reference lets N be deduced, so a name added to a list is searched without a
// count to update.
template <size_t N>
bool Listed(const std::string_view (&names)[N], std::string_view name)
{
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

} // namespace

MultiByteCharset MultiByteCharsetOf(std::string_view name, bool reading)
{
    // ASCII names match only when reading; the same name asked for writing falls through to None.
    if (reading && Listed(AsciiNames, name)) return MultiByteCharset::SingleByte;
    if (Listed(Utf8Names, name)) return MultiByteCharset::UTF8;
    if (Listed(Utf16Names, name)) return MultiByteCharset::UTF16;
    return MultiByteCharset::None;
}

std::vector<uint8_t> EncodeUTF16(const char* text, size_t size)
{
    std::vector<uint8_t> bytes;
    // Two output bytes per input byte are enough: one ASCII byte gives one unit, and a four-byte
    // sequence gives a surrogate pair, also four bytes.
    bytes.reserve(size * 2);
    const auto unit = [&bytes](uint32_t u)
    {
        bytes.push_back(uint8_t(u));
        bytes.push_back(uint8_t(u >> 8));
    };
    const char* pos = text;
    const char* end = text + size;
    while (pos < end)
    {
        const char* start = pos;
        uint32_t c = UTF8Util::DecodeNextChar(&pos, end);
        // A sequence cut by the end (or by a NUL inside it) is broken, not a NUL.
        if (c == 0 && *start != 0) c = 0xFFFD;
        if (c >= 0x10000 && c <= 0x10FFFF)
        {
            // For U+1F600 the offset is 0xF600, which gives units D83D and DE00, stored as 3D D8
            // 00 DE.
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        else
            unit(c > 0xFFFF ? 0xFFFD : c);
    }
    return bytes;
}

ASString DecodeUTF16(const StringManager& strings, const uint8_t* bytes, size_t size)
{
    const size_t units = size / 2;
    const auto at = [bytes](size_t i) { return uint32_t(bytes[2 * i] | bytes[2 * i + 1] << 8); };
    std::string text;
    text.reserve(units * 3);
    for (size_t i = 0; i < units; ++i)
    {
        uint32_t c = at(i);
        // The bound on i + 1 keeps a high surrogate in the last unit from reading past the buffer.
        // The ++i in the branch consumes the low half, so it isn't encoded again.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && at(i + 1) >= 0xDC00 && at(i + 1) < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (at(++i) - 0xDC00);
        char encoded[8];
        intptr_t length = 0;
        UTF8Util::EncodeChar(encoded, intptr_t(sizeof(encoded)), &length, c);
        text.append(encoded, size_t(length));
    }
    return strings.CreateStringN(text.data(), text.size());
}

} // namespace Lodestone::Fx::AS3::Classes
