#pragma once
// A render target as the renderer core holds it: a counted object a HAL makes over a texture. The
// back end derives its targets from this.
//
// Threading: counts are thread-safe; everything else is the render thread's.
#include "kernel/RefCount.h"

namespace Lodestone::Render
{

class RenderTarget : public RefCountBase<RenderTarget, Stat_Render_TextureManager>
{
    using Base = RefCountBase<RenderTarget, Stat_Render_TextureManager>;

public:
    virtual void AddRef() { Base::AddRef(); }
    virtual void Release() { Base::Release(); }
};

} // namespace Lodestone::Render
