#pragma once
// What the glyph cache asks of the HAL that owns it: whether its device is set up, where glyph
// textures are made, the render queue's processor whose lock record the cache joins, and
// the curve tolerances glyph outlines are flattened with. The HAL implements it; the glyph cache knows
// no more of the HAL than this.
//
// Threading: called on the render thread, as the glyph cache is.
namespace Lodestone::Render
{

class RenderQueueProcessor;
class TextureManager;
struct ToleranceParams;

class GlyphCacheHost
{
public:
    virtual bool IsInitialized() const = 0;
    virtual TextureManager* GetTextureManager() const = 0;
    virtual RenderQueueProcessor* GetRenderQueueProcessor() = 0;
    virtual const ToleranceParams& GetToleranceParams() const = 0;

protected:
    // Not deleted through this interface: the HAL is counted on its own.
    ~GlyphCacheHost() = default;
};

} // namespace Lodestone::Render
