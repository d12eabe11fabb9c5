/*
 * Keeps the blur and shadow settings of a text block and converts them to the fixed-point
 * parameters a layout carries. The constructor runs SetDefaultShadow, so the plain public fields
 * have values before anything reads them. ApplyFilter then folds in filters one at a time, and
 * ToLayoutParams copies the result out, so it has to come after the last filter.
 */
#include "render/text/TextFilter.h"

#include "render/Filters.h"
#include "render/text/TextLayout.h"

#include <cmath>

namespace Lodestone::Render::Text
{

namespace
{

constexpr float DefaultAngle = 0.7853982f;
constexpr float DefaultDistance = 4.0f;

// Sixteenths, rounded; out-of-range values saturate and NaN counts as 0.
uint16_t ToFixed(float v)
{
    const float f = v * 16.0f + 0.5f;
    // Written as a negated comparison so that NaN, for which f > 0 is false, also returns here
    // before the cast.
    if (!(f > 0.0f)) return 0;
    if (f >= 65535.0f) return 65535;
    return uint16_t(f);
}

} // namespace

void TextFilter::SetDefaultShadow()
{
    BlurX = BlurY = 0.0f;
    Strength = 1.0f;
    ShadowBlurX = ShadowBlurY = 0.0f;
    // The angle is 45 degrees, so both offsets come to about 2.83.
    ShadowOffsetX = DefaultDistance * std::cos(DefaultAngle);
    ShadowOffsetY = DefaultDistance * std::sin(DefaultAngle);
    ShadowStrength = 1.0f;
    // Colour 0 means no shadow, which lets the first drop shadow or glow past the test in
    // ApplyFilter.
    ShadowColor = 0;
    ShadowFlags = Shadow_HadPass;
    ShadowAngle = DefaultAngle;
    ShadowDistance = DefaultDistance;
    ShadowAlpha = 255;
}

void TextFilter::ApplyFilter(const Filter& filter)
{
    const uint32_t type = filter.GetFilterType();
    if (type > Filter_Glow) return;
    const auto& f = static_cast<const ParamsFilter&>(filter);
    if (type == Filter_Blur)
    {
        BlurX = f.Params.BlurX;
        BlurY = f.Params.BlurY;
        Strength = f.Params.Strength;
        return;
    }
    // A glow has distance 0, so a later drop shadow may still replace it.
    if (ShadowColor != 0 && ShadowDistance != 0.0f) return;
    // Starting from zero drops the default flags, so Shadow_HadPass is set again only if this
    // filter has a pass.
    ShadowFlags = 0;
    if (f.Params.Mode & FilterParams::Mode_Knockout) ShadowFlags |= Shadow_KnockOut;
    if (f.Params.Mode & FilterParams::Mode_HideObject) ShadowFlags |= Shadow_HideText;
    if (f.Params.Passes >= 1) ShadowFlags |= Shadow_HadPass;
    ShadowBlurX = f.Params.BlurX;
    ShadowBlurY = f.Params.BlurY;
    ShadowStrength = f.Params.Strength;
    ShadowColor = f.Params.Colors[0].ToColor32();
    ShadowAlpha = uint8_t(ShadowColor >> 24);
    ShadowDistance = f.Distance;
    ShadowAngle = f.Angle;
    ShadowOffsetX = std::cos(f.Angle) * f.Distance;
    ShadowOffsetY = std::sin(f.Angle) * f.Distance;
}

void TextFilter::ToLayoutParams(TextLayoutParams* out) const
{
    out->GlyphParams.BlurX = ToFixed(BlurX);
    out->GlyphParams.BlurY = ToFixed(BlurY);
    out->GlyphParams.KeyFlags = Shadow_HadPass;
    out->GlyphParams.Strength = ToFixed(Strength);
    if (ShadowFlags & Shadow_NotInLayouts) return;
    out->ShadowParams.KeyFlags = uint16_t(ShadowFlags & ~uint32_t(Shadow_NotInLayouts));
    out->ShadowParams.BlurX = ToFixed(ShadowBlurX);
    out->ShadowParams.BlurY = ToFixed(ShadowBlurY);
    out->ShadowParams.Strength = ToFixed(ShadowStrength);
    out->ShadowColor = ShadowColor;
    out->ShadowOffsetX = ShadowOffsetX;
    out->ShadowOffsetY = ShadowOffsetY;
}

} // namespace Lodestone::Render::Text
