#pragma once
// The shader passes of one bitmap filter and the blur kernel of each pass: pure arithmetic, shared by
// the HAL's filter passes and its tests.
#include "render/Filters.h"
#include "render/d3d1x/ShaderTables.h"

#include <cstdint>

namespace Lodestone::Render::D3D1x
{

// Hostile files ask for any quality and size: the script API's own limits bound the work.
constexpr uint32_t MaxFilterQuality = 15;
constexpr float MaxBlurHalfWidth = 255.0f; // pixels, after the view scale
// Separable blurs run two passes per quality step.
constexpr unsigned MaxFilterPasses = 2 * MaxFilterQuality;

// The pass types of the filter, in order; the answer is the pass count (0: the filter draws nothing
// and the content shows unfiltered). fillFlags: the HAL's blend flags (bit 0x1 picks the variant).
unsigned planFilterPasses(const Filter* filter, uint32_t fillFlags, ShaderKey (&plan)[MaxFilterPasses]);

// The final-pass type of a blur-family kind (0 for plain blur): knockout, inner, hide object and
// full bevel as the filter's mode word says.
ShaderKey finalPassKey(uint32_t mode, uint32_t fillFlags);

struct BlurKernel
{
    float FSize[4] = {};   // half width x, half width y, strength (last pass) or 1, 1 / taps
    float TexScale[2] = {}; // one texel of the source, zeroed on the axis a separable pass skips
};

// The kernel of pass j of n for a filter of the blur family, over a source texture of texW x texH,
// with the view scale (sx, sy).
BlurKernel blurKernel(const FilterParams& params, ShaderKey type, unsigned j, unsigned n, float sx, float sy,
                      float texW, float texH);

} // namespace Lodestone::Render::D3D1x
