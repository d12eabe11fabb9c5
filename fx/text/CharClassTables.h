#pragma once
// The character classes the text engine and the script name rules share: letters and decimal
// digits of a 16-bit code. The tables cover ASCII and Latin-1 (letters, and the digits with the
// superscripts one, two and three); codes above U+00FF are in neither class until the full tables
// are generated.
//
// Threading: constant data; any thread.
#include <array>
#include <cstdint>

namespace Lodestone::Fx::CharClassTables
{

namespace Detail
{
// One bit per code below 256.
using Bits256 = std::array<uint64_t, 4>;

constexpr Bits256 MakeBits(bool (*member)(unsigned))
{
    Bits256 bits{};
    for (unsigned c = 0; c < 256; ++c)
        if (member(c)) bits[c >> 6] |= uint64_t(1) << (c & 63);
    return bits;
}
constexpr bool IsLatinLetter(unsigned c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xAA || c == 0xB5 || c == 0xBA ||
           (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}
constexpr bool IsLatinDigit(unsigned c)
{
    return (c >= '0' && c <= '9') || c == 0xB2 || c == 0xB3 || c == 0xB9;
}
inline constexpr Bits256 Letters = MakeBits(IsLatinLetter);
inline constexpr Bits256 Digits = MakeBits(IsLatinDigit);
} // namespace Detail

// Looked up by the code's low 16 bits.
constexpr bool IsLetter(uint32_t code)
{
    code &= 0xFFFF;
    return code < 256 && (Detail::Letters[code >> 6] >> (code & 63) & 1);
}
constexpr bool IsDigit(uint32_t code)
{
    code &= 0xFFFF;
    return code < 256 && (Detail::Digits[code >> 6] >> (code & 63) & 1);
}

} // namespace Lodestone::Fx::CharClassTables
