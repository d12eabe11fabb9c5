#pragma once
// Small sizing and rounding helpers shared by the containers and the text code.
#include <array>
#include <cstdint>
#include <utility>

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

// Sorts [start, end) by less: insertion sort below 10 records, else median-of-three quicksort whose
// larger part waits on a fixed 40-entry stack (never exhausted: the smaller part is always taken
// next). Not stable. A less that is not a strict weak order can drive a scan out of its range: the
// sort then stops with the records in a valid, partly sorted order.
template <class T, class Less>
void QuickSortRange(T* a, uint64_t start, uint64_t end, Less&& less)
{
    using std::swap;
    struct Range
    {
        uint64_t Start, End;
    };
    Range stack[40];
    unsigned depth = 0;
    for (;;)
    {
        const uint64_t n = end - start;
        if (n < 10)
        {
            for (uint64_t i = start + 1; i < end; ++i)
                for (uint64_t j = i; j > start && less(a[j], a[j - 1]); --j)
                    swap(a[j], a[j - 1]);
            if (depth == 0) return;
            --depth;
            start = stack[depth].Start;
            end = stack[depth].End;
            continue;
        }
        swap(a[start], a[start + n / 2]);
        uint64_t i = start + 1, j = end - 1;
        if (less(a[j], a[i])) swap(a[j], a[i]);
        if (less(a[start], a[i])) swap(a[start], a[i]);
        if (less(a[j], a[start])) swap(a[j], a[start]);
        // a[i] <= pivot (a[start]) <= a[j]. The pivot stays at start until the scans cross: a copy
        // of it is compared, which the compiler can keep in registers.
        const T pivot = a[start];
        for (;;)
        {
            do
            {
                if (++i >= end) return;
            } while (less(a[i], pivot));
            do
            {
                if (j-- == start + 1) return;
            } while (less(pivot, a[j]));
            if (i > j) break;
            swap(a[i], a[j]);
        }
        swap(a[start], a[j]);
        // Left part [start, j), right part [j + 1, end): the larger waits.
        const uint64_t leftSize = j - start, rightSize = end - (j + 1);
        if (leftSize > rightSize)
        {
            stack[depth++] = {start, j};
            start = j + 1;
        }
        else
        {
            stack[depth++] = {j + 1, end};
            end = j;
        }
    }
}

} // namespace Lodestone::Alg
