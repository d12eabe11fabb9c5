#pragma once
// The player's render thread: every tree gets the player's view matrix and is drawn without the
// window viewport wrapper and without callbacks.
#include "platform/RenderThread.h"
#include "render/Matrix2x4.h"

namespace Lodestone::Platform
{

class PlayerRenderThread : public RenderThread
{
public:
    explicit PlayerRenderThread(uint32_t threadingFlags) : RenderThread(threadingFlags) {}

    void DrawDisplayHandle(DisplayHandleEntry& entry, const Render::Viewport& viewport,
                           bool alreadyCaptured) override;
    void SetViewMatrix(Render::Matrix2F matrix) { ViewMatrix = matrix; }
    void PushSetViewMatrix(const Render::Matrix2F& matrix);
    const Render::Matrix2F& GetViewMatrix() const { return ViewMatrix; }

private:
    Render::Matrix2F ViewMatrix;
};

} // namespace Lodestone::Platform
