#pragma once
// What the HAL calls of the raster glyph cache: binding to the HAL and its fill manager, the
// per-frame step, dropping its textures on device reset and shutdown, and its parameters.
//
// Threading: the render thread only.
#include "kernel/RefCount.h"
#include "render/GlyphCacheParams.h"

namespace Lodestone::Render
{

class HAL;
class PrimitiveFillManager;

class GlyphCache : public RefCountBase<GlyphCache, Stat_Mem_General>
{
public:
    // The HAL is set up (or restored after a device reset).
    virtual void SetHal(HAL* hal, PrimitiveFillManager* fills) = 0;
    virtual void BeginFrame() = 0;
    // Textures and glyphs dropped (device reset, shutdown).
    virtual void ReleaseAll() = 0;
    virtual bool SetParams(const GlyphCacheParams& params) = 0;
    virtual GlyphCacheParams GetParams() const = 0;
};

} // namespace Lodestone::Render
