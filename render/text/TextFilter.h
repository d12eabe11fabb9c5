// The blur and single shadow (drop shadow or glow) of one text block, drawn by the glyph cache rather
// than by filtering the rendered text. Lengths in twips, angles in radians, strengths as factors.
// Movie thread only.
#pragma once

#include <cstdint>

namespace Lodestone::Render
{
class Filter;
}

namespace Lodestone::Render::Text
{

struct TextLayoutParams;

class TextFilter
{
public:
    enum : uint32_t
    {
        Shadow_NotInLayouts = 0x1,
        Shadow_KnockOut = 0x20,
        Shadow_HideText = 0x40,
        Shadow_HadPass = 0x80,
    };

    TextFilter() { SetDefaultShadow(); }

    void SetDefaultShadow();
    // Filters are applied in list order: a blur sets the glyph blur, the first real drop shadow wins.
    void ApplyFilter(const Filter& filter);
    // Writes only the glyph block and, unless Shadow_NotInLayouts, the shadow block and colour.
    void ToLayoutParams(TextLayoutParams* out) const;

    float BlurX;
    float BlurY;
    float Strength;
    float ShadowBlurX;
    float ShadowBlurY;
    float ShadowOffsetX;
    float ShadowOffsetY;
    float ShadowStrength;
    uint32_t ShadowColor; // ARGB; 0: no shadow
    uint32_t ShadowFlags;
    float ShadowAngle;
    float ShadowDistance;
    uint8_t ShadowAlpha;
};

} // namespace Lodestone::Render::Text
