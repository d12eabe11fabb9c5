// Laid-out text as renderer data: the parameter header of a layout.
#pragma once

#include "render/glyph/GlyphSlotAllocator.h"

#include <cstdint>

namespace Lodestone::Render::Text
{

// Fixed-point glyph and shadow parameters (font, glyph and size stay 0; strength 16 = 1.0).
struct TextLayoutParams
{
    TextLayoutParams()
    {
        GlyphParams.Strength = 16;
        ShadowParams.Strength = 16;
    }

    RasterGlyphKey GlyphParams;
    RasterGlyphKey ShadowParams;
    uint32_t ShadowColor = 0; // ARGB; 0: no shadow
    float ShadowOffsetX = 0.0f;
    float ShadowOffsetY = 0.0f;
};

} // namespace Lodestone::Render::Text
