#pragma once
// The glyph cache's parameters: seven integers, one float, one integer, four floats and three flags.
#include <cstdint>

namespace Lodestone::Render
{

struct GlyphCacheParams
{
    int32_t TextureWidth = 1024;
    int32_t TextureHeight = 1024;
    int32_t NumTextures = 1;
    int32_t MaxSlotHeight = 48;
    int32_t SlotPadding = 2;
    int32_t TexUpdWidth = 256;
    int32_t TexUpdHeight = 512;
    float MaxRasterScale = 1.0f;
    int32_t MaxVectorCacheSize = 500;
    float FauxItalicAngle = 0.25f;
    float FauxBoldRatio = 0.045f;
    float OutlineRatio = 0.01f;
    float ShadowQuality = 1.0f;
    uint8_t UseAutoFit = 1;
    uint8_t UseVectorOnFullCache = 1;
    uint8_t FenceWaitOnFullCache = 1;
};

} // namespace Lodestone::Render
