#pragma once
// Pixel arithmetic shared by the converters: the planar-table pixel of the plain converters and the
// colour-table pixel (luma + Cb, then + Cr, each sum saturating in 16 bits, >> 6, clamped to 0..255),
// one pixel at a time and, with SSE2, two per 16-bit vector.
#include "vix/colour/CftInternal.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>

namespace cft
{

// Branch-free: with noisy video the clamps of the plain variants mispredict when they branch.
inline int sat16(int v) { return std::min(std::max(v, -32768), 32767); }
inline uint32_t clampByte(int v) { return uint32_t(v) <= 255 ? uint32_t(v) : uint32_t(~v >> 31) & 255u; }

// ARGB8888 word from the planar tables, alpha 255.
inline uint32_t planarPixel(int y, int cb, int cr)
{
    return CftBlueTable[y][cb] | CftGreenTable[y][CftGreenIndexTable[cb][cr]] | CftRedTable[y][cr] | 0xFF000000u;
}

// ARGB8888 word from a colour table.
inline uint32_t colourPixel(const CftColourTable* t, int y, int cb, int cr)
{
    const int16_t* l = t->entries[y];
    const int16_t* b = t->entries[256 + cb];
    const int16_t* r = t->entries[512 + cr];
    uint32_t out = 0;
    for (int lane = 0; lane < 4; ++lane)
        out |= clampByte(sat16(sat16(l[lane] + b[lane]) + r[lane]) >> 6) << (8 * lane);
    return out;
}

inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint32_t load32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void storeRgb(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
}

inline __m128i entry(const CftColourTable* t, int i)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t->entries[i]));
}
inline __m128i entryPair(const CftColourTable* t, int i0, int i1)
{
    const __m128 low = _mm_castsi128_ps(entry(t, i0));
    return _mm_castps_si128(_mm_loadh_pi(low, reinterpret_cast<const __m64*>(t->entries[i1])));
}
// Lanes of two pixels (16-bit, shifted, not yet clamped).
inline __m128i colourPair(__m128i luma, __m128i cb, __m128i cr)
{
    return _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(luma, cb), cr), 6);
}
// Four ARGB8888 pixels (16 bytes) from two pixel pairs.
inline __m128i pack4(__m128i pair0, __m128i pair1) { return _mm_packus_epi16(pair0, pair1); }

// Four pixels x..x+3 of one row whose chroma columns x/2 and x/2 + 1 are given as entries duplicated
// into both halves (one-sample chroma).
inline __m128i colourQuad(const CftColourTable* t, const uint8_t* y, __m128i cb0, __m128i cr0, __m128i cb1,
                          __m128i cr1)
{
    const __m128i p0 = colourPair(entryPair(t, y[0], y[1]), cb0, cr0);
    const __m128i p1 = colourPair(entryPair(t, y[2], y[3]), cb1, cr1);
    return pack4(p0, p1);
}
inline __m128i dupEntry(const CftColourTable* t, int i)
{
    return _mm_castpd_si128(_mm_load1_pd(reinterpret_cast<const double*>(t->entries[i])));
}

inline void storeu(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i loadu(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

} // namespace cft
