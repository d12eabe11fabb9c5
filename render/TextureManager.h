#pragma once
// The HAL's texture manager, as far as the render thread and the image creator hold it: a counted
// object bound to the thread that renders.
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Render
{

class TextureManager : public RefCountBase<TextureManager, Stat_Mem_General>
{
public:
    explicit TextureManager(uint32_t renderThreadId = 0) : RenderThreadId(renderThreadId) {}
    uint32_t GetRenderThreadId() const { return RenderThreadId; }

private:
    uint32_t RenderThreadId;
};

} // namespace Lodestone::Render
