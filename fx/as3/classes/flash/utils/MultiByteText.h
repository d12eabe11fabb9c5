#pragma once
// The character sets of readMultiByte and writeMultiByte that ByteArray, Socket and FileStream share,
// and their one UTF-16 codec: little-endian units, characters past U+FFFF written as surrogate pairs
// and pairs read back as one character.
//
// Threading: the movie's script thread (strings are made in its string manager).
#include "fx/ASString.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Lodestone::Fx::AS3
{
class StringManager;
}

namespace Lodestone::Fx::AS3::Classes
{

enum class MultiByteCharset
{
    None,
    SingleByte,
    UTF8,
    UTF16,
};

// Exact, case-sensitive names; single-byte sets are only read.
MultiByteCharset MultiByteCharsetOf(std::string_view name, bool reading);

// The UTF-16 bytes of UTF-8 text; a character past U+10FFFF becomes U+FFFD.
std::vector<uint8_t> EncodeUTF16(const char* text, size_t size);

// size bytes of UTF-16 as a string; an odd last byte is ignored, a lone surrogate kept as it is.
ASString DecodeUTF16(const StringManager& strings, const uint8_t* bytes, size_t size);

} // namespace Lodestone::Fx::AS3::Classes
