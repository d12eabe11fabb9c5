#pragma once
// A render-command queue whose caller is the render thread: what is handed over runs at once.
// Without the HAL every drawable command takes the CPU path.
#include "render/HAL.h"
#include "render/ThreadCommand.h"

namespace LsTest
{

class SameThreadQueue final : public Lodestone::Render::ThreadCommandQueue
{
public:
    void QueueRenderCommand(const Lodestone::Ptr<Lodestone::Render::ThreadCommand>& command) override
    {
        command->Execute();
    }
    void FillRenderInterfaces(Interfaces& out) override
    {
        out = Interfaces();
        out.pHAL = WithHAL ? pHal : nullptr;
        out.pTextureManager = pHal ? pHal->GetTextureManager() : nullptr;
        out.RenderThreadId = ThreadId;
    }
    Lodestone::Render::HAL* pHal = nullptr;
    uint32_t ThreadId = 0;
    bool WithHAL = true;
};

} // namespace LsTest
