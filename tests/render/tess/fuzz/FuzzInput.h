#pragma once
// What the geometry fuzz targets share: an invariant check that aborts with its text, and a reader of
// the input bytes that answers zeros past the end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define Check(ok)                                                                                            \
    do                                                                                                       \
        if (!(ok))                                                                                           \
        {                                                                                                    \
            std::fprintf(stderr, "invariant broken: %s (line %d)\n", #ok, __LINE__);                         \
            std::abort();                                                                                    \
        }                                                                                                    \
    while (0)

namespace Lodestone::FuzzInput
{

struct Reader
{
    const uint8_t* p;
    size_t left;
    bool Has(size_t n) const { return left >= n; }
    uint8_t U8() { return left ? (--left, *p++) : 0; }
    uint16_t U16() { return uint16_t(U8() | U8() << 8); }
    float F32()
    {
        uint32_t bits = uint32_t(U16()) | uint32_t(U16()) << 16;
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // A signed 16-bit value in 1/16 units.
    float Coord() { return float(int16_t(U16())) / 16; }
};

} // namespace Lodestone::FuzzInput
