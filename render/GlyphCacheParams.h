#pragma once
// The glyph cache's parameters: seven sizes and counts, one ratio, one count, four ratios and three
// flags. New parameters drop every cached glyph.
#include <cstdint>

namespace Lodestone::Render
{

struct GlyphCacheParams
{
    uint32_t TextureWidth = 1024; // each glyph texture is this rounded up to a power of two, at least 64
    uint32_t TextureHeight = 1024;
    uint32_t TextureCount = 1;   // at most 32 are used; 0: no raster glyphs
    uint32_t MaxSlotHeight = 48; // band height; no raster glyph is taller
    uint32_t SlotPadding = 2;    // empty border around every glyph
    uint32_t StagingWidth = 256; // the staging image of the staged upload mode
    uint32_t StagingHeight = 512;
    // A size up to this ratio times the usable slot height is clamped to that height.
    float RasterClampRatio = 1.0f;
    uint32_t VectorShapeLimit = 500;
    float ItalicSkewAngle = 0.25f; // radians
    float BoldWidthRatio = 0.045f;
    float OutlineWidthRatio = 0.01f;
    // The tallest shadow glyph is MaxSlotHeight x this - 2 x SlotPadding pixels.
    float ShadowSizeRatio = 1.0f;
    uint8_t AllowGridFit = 1;
    uint8_t VectorWhenFull = 1;
    uint8_t WaitForGpuWhenFull = 1;
};

} // namespace Lodestone::Render
