#pragma once
// Post-processing of glyph coverage buffers (one byte per pixel): the shadow filters (a separable
// recursive Gaussian blur, a strength curve and the knock-out of the glyph's own coverage) and the
// horizontal low-pass filter of glyphs rasterized 2.5 times wider than drawn.
//
// Every filter works in place on a rectangle of a byte buffer given by pointer, pitch, left, top,
// width and height; the caller keeps the rectangle inside its buffer. Work memory belongs to the
// caller and only grows. Threading: one user per work buffer.
#include "kernel/Array.h"

#include <cstdint>

namespace Lodestone::Render
{

// The blur's two line buffers, reused by both passes and every glyph.
struct BlurWorkLines
{
    ArrayData<float, ArrayHeapGlobal, ArrayPolicyNoShrink, false> Values;
    ArrayData<uint8_t, ArrayHeapGlobal, ArrayPolicyNoShrink, false> Bytes;
};

// Radii are in pixels; below 0.62 (and NaN) count as 0.62, above MaxBlurRadius as that. Results are
// clamped to 0..255. False, buffer untouched, when the work lines cannot grow.
inline constexpr float MaxBlurRadius = 4096.0f;
bool BlurRect(BlurWorkLines* work, uint8_t* buffer, uint32_t pitch, uint32_t left, uint32_t top,
              uint32_t width, uint32_t height, float radiusX, float radiusY);

// v' = base + trunc((v - base) x strength + 0.5), clamped to 0..255; nothing when strength is 1.
void ApplyStrength(uint8_t* buffer, uint32_t pitch, uint32_t left, uint32_t top, uint32_t width,
                   uint32_t height, float strength, uint8_t base);

// Cuts the glyph's coverage (knockOut, the copy taken before blurring) out of its shadow:
// v' = (v x (255 - k) + 255) >> 8 over count bytes.
void KnockOut(uint8_t* buffer, const uint8_t* knockOut, uint64_t count);

// The stretch filter's weights per input value, built once.
struct StretchFilterTables
{
    uint8_t Ta[256], Tb[256], Tc[256];
    void Build();
};

// Five-tap filter over the first min(width, 256) bytes of a row; the two bytes at either end of
// that span contribute nothing as centres.
void StretchFilterRow(const StretchFilterTables& tables, uint8_t* row, uint32_t width);

} // namespace Lodestone::Render
