#pragma once
// Work the renderer hands to the render thread, and the queue interface it hands it through.
//
// Threading: QueueRenderCommand may be called from any thread; the command's Execute runs on the
// render thread (or on the caller while the render thread is parked).
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Render
{

class HAL;
class TextureManager;
class Renderer2D;

class ThreadCommand : public RefCountBase<ThreadCommand, Stat_Mem_General>
{
public:
    virtual void Execute() = 0;
};

class ThreadCommandQueue
{
public:
    struct Interfaces
    {
        TextureManager* pTextureManager = nullptr;
        HAL* pHAL = nullptr;
        Renderer2D* pRenderer2D = nullptr;
        uint32_t RenderThreadId = 0; // 0: unknown (no render thread, or it runs on the caller)
    };

    virtual ~ThreadCommandQueue() {}
    virtual void QueueRenderCommand(const Ptr<ThreadCommand>& command) = 0;
    // Like QueueRenderCommand, but false (nothing run) when the render thread no longer takes commands,
    // for callers that must not run render-thread work elsewhere.
    virtual bool TryQueueRenderCommand(const Ptr<ThreadCommand>& command)
    {
        QueueRenderCommand(command);
        return true;
    }
    virtual void FillRenderInterfaces(Interfaces& out) = 0;
};

} // namespace Lodestone::Render
