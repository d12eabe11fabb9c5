#pragma once
// Small sizing and rounding helpers shared by the containers and the text code.
#include <array>
#include <cstdint>

namespace Lodestone::Alg
{

namespace Detail
{
// Index of the highest set bit of each byte value (0 for 0).
constexpr std::array<uint8_t, 256> MakeUpperBitTable()
{
    std::array<uint8_t, 256> t{};
    for (int i = 2; i < 256; ++i)
        t[i] = uint8_t(t[i / 2] + 1);
    return t;
}
inline constexpr std::array<uint8_t, 256> UpperBitTable = MakeUpperBitTable();

// Exponent of the smallest power of two not below each byte value.
constexpr std::array<uint8_t, 256> MakePow2ExponentTable()
{
    std::array<uint8_t, 256> t{};
    for (int i = 2; i < 256; ++i)
        t[i] = uint8_t(UpperBitTable[i - 1] + 1);
    return t;
}
inline constexpr std::array<uint8_t, 256> Pow2ExponentTable = MakePow2ExponentTable();
static_assert(Pow2ExponentTable[129] == 8 && Pow2ExponentTable[128] == 7 && Pow2ExponentTable[3] == 2);
} // namespace Detail

// Smallest power of two not below the low byte of value: 1 for 0 and 1, ..., 256 for 129-255.
constexpr unsigned UpperPowerOfTwoByte(unsigned value)
{
    return 1u << Detail::Pow2ExponentTable[value & 0xFF];
}

// Index of the highest set bit (0 for 0 and 1).
constexpr unsigned UpperBit(uint64_t x)
{
    unsigned shift = 0;
    if (x >> 32)
    {
        x >>= 32;
        shift = 32;
    }
    if (x >> 16)
    {
        x >>= 16;
        shift += 16;
    }
    if (x >> 8)
    {
        x >>= 8;
        shift += 8;
    }
    return shift + Detail::UpperBitTable[x];
}

// Nearest integer, halves away from zero.
constexpr int IRound(float x)
{
    return x > 0 ? int(x + 0.5f) : int(x - 0.5f);
}

} // namespace Lodestone::Alg
