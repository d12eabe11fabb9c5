/*
 * Turns a filter's parameters into a list of shader keys and, for each pass, the kernel that goes
 * with it. planFilterPasses fills the list with blur passes and lets finalPassKey replace the last
 * one when the filter also composes a glow, shadow or bevel. blurKernel is then asked once per
 * pass with the same parameters, the key and the pass count from the plan. Nothing is kept between
 * calls, so the results depend on the arguments alone.
 */
#include "render/d3d1x/FilterPlan.h"

#include <algorithm>
#include <cmath>

namespace Lodestone::Render::D3D1x
{

namespace
{

bool isBlurFamily(uint32_t type)
{
    // Relies on the order of the filter type values: planFilterPasses casts whatever passes this
    // test to ParamsFilter.
    return type <= Filter_GradientBevel;
}

uint32_t qualityOf(const FilterParams& p)
{
    return std::min(p.Passes, MaxFilterQuality);
}

// Whole pixels of a blur size in twips (0 for hostile values).
float blurPixels(float twips, uint32_t quality)
{
    // The negated comparison also catches NaN. 130 twips are 6.5 pixels and count as 6.
    if (quality == 0 || !(twips > 0.0f)) return 0.0f;
    return std::floor(std::min(twips, 1e6f) * 0.05f);
}

float clampHalf(float h)
{
    // The tiny lower bound stands for no spread while staying above zero; the tap count floor(2h +
    // 1) is then 1.
    return std::isfinite(h) ? std::clamp(h, 1e-12f, MaxBlurHalfWidth) : 1e-12f;
}

} // namespace

ShaderKey finalPassKey(uint32_t mode, uint32_t fillFlags)
{
    const uint32_t kind = mode & FilterParams::Mode_TypeMask;
    ShaderKey key;
    switch (kind)
    {
    case 1:
    case 2:
        key = 0x300000;
        break;
    case 3:
        key = 0x350000;
        break;
    case 4:
        key = 0x308000;
        break;
    case 5:
        key = 0x344000;
        break;
    default:
        // Zero tells planFilterPasses to keep the blur key in the last pass.
        return 0;
    }
    const bool knockout = (mode & FilterParams::Mode_Knockout) != 0;
    const bool hide = (mode & FilterParams::Mode_HideObject) != 0;
    if (mode & FilterParams::Mode_Inner)
        key += (key & 0x40000) || kind == 4 ? 0x1000 : 0x800;
    // A glow without its object shows the glow alone, as a shadow does: not only around the object.
    else if ((mode & FilterParams::Mode_FullBevel) || ((kind == 1 || kind == 2) && hide && !knockout))
        key += 0x400;
    // Added once even if both flags are set: kind 1 with knockout, not inner or full bevel, gives
    // 0x302000.
    if (knockout || hide) key += 0x2000;
    if (fillFlags & 0x1) key += 1;
    return key;
}

unsigned planFilterPasses(const Filter* filter, uint32_t fillFlags, ShaderKey (&plan)[MaxFilterPasses])
{
    if (!filter) return 0;
    const uint32_t type = filter->GetFilterType();
    if (type == Filter_ColorMatrix)
    {
        plan[0] = 0x200000 + (fillFlags & 0x1);
        return 1;
    }
    if (type == Filter_DisplacementMap)
    {
        const int32_t mode = static_cast<const DisplacementMapFilter*>(filter)->Mode;
        plan[0] = mode == DisplacementMapFilter::Mode_Ignore  ? 0x380200
                  : mode == DisplacementMapFilter::Mode_Color ? 0x380100
                                                              : 0x380000;
        return 1;
    }
    if (!isBlurFamily(type)) return 0;
    const FilterParams& p = static_cast<const ParamsFilter*>(filter)->Params;
    const uint32_t q = qualityOf(p);
    unsigned n;
    // The product decides in twips, as the file gave them; NaN counts as small.
    if (p.BlurX * p.BlurY >= 12800.0f)
    {
        // 160 x 80 twips reach the limit exactly, so quality 2 gives four passes. Quality 0 gives
        // none here, while the small-blur branch still runs one.
        n = 2 * q;
        std::fill(plan, plan + n, ShaderKey(0x280000));
    }
    else
    {
        n = std::max(q, 1u);
        std::fill(plan, plan + n, ShaderKey(0x2A0000));
    }
    if (n == 0) return 0;
    const ShaderKey last = finalPassKey(p.Mode, fillFlags);
    plan[n - 1] = last ? last : plan[n - 1] + (fillFlags & 0x1);
    return n;
}

BlurKernel blurKernel(const FilterParams& params, ShaderKey type, unsigned j, unsigned n, float sx, float sy,
                      float texW, float texH)
{
    BlurKernel k;
    const uint32_t q = qualityOf(params);
    const float bx = blurPixels(params.BlurX, q), by = blurPixels(params.BlurY, q);
    const float hx = (std::max(bx, 1.0f) - 1.0f) * 0.5f, hy = (std::max(by, 1.0f) - 1.0f) * 0.5f;
    k.TexScale[0] = texW > 0 ? 1.0f / texW : 0.0f;
    k.TexScale[1] = texH > 0 ? 1.0f / texH : 0.0f;
    if ((type & ~1u) == 0x280000)
    {
        float half;
        // Even passes spread along x and odd ones along y. A separable plan has an even count, so
        // its last pass is a y pass, even when a final key replaces it and takes the next branch.
        if (j % 2 == 0)
        {
            half = clampHalf(hx * sx);
            k.TexScale[1] = 0.0f;
        }
        else
        {
            half = clampHalf(hy * sy);
            k.TexScale[0] = 0.0f;
        }
        k.FSize[0] = half;
        k.FSize[1] = 1e-12f;
        // A blur of 7 pixels at scale 1 has half width 3, so 7 taps weigh 1/7 each.
        k.FSize[3] = 1.0f / std::floor(2.0f * half + 1.0f);
    }
    else if (n > 1 && j == n - 1)
    {
        const float h = clampHalf(hy * sy);
        k.FSize[0] = 1e-12f;
        k.FSize[1] = h;
        k.FSize[3] = 1.0f / std::floor(2.0f * h + 1.0f);
    }
    else
    {
        const float x = clampHalf(hx * sx), y = clampHalf(hy * sy);
        k.FSize[0] = x;
        k.FSize[1] = y;
        k.FSize[3] = 1.0f / (std::floor(2.0f * y + 1.0f) * std::floor(2.0f * x + 1.0f));
    }
    // Strength is applied in the last pass only; in every pass it would multiply up.
    k.FSize[2] = j + 1 == n ? (std::isfinite(params.Strength) ? params.Strength : 1.0f) : 1.0f;
    return k;
}

} // namespace Lodestone::Render::D3D1x
