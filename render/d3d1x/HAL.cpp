#include "render/d3d1x/HAL.h"

namespace Lodestone::Render::D3D1x
{

HAL::HAL(ThreadCommandQueue* commandQueue) : RenderNotify(commandQueue), pCommandQueue(commandQueue) {}

HAL::~HAL() = default;

bool HAL::InitHAL(const HALInitParams& params)
{
    if (!params.pDevice || !params.pContext || params.RenderQueueSize < 2) return false;
    pDevice = port::gpu::Ref<port::gpu::Device>(params.pDevice);
    pContext = port::gpu::Ref<port::gpu::Context>(params.pContext);
    if (params.pTextureManager)
        pTextureManager.SetPtr(params.pTextureManager);
    else
        pTextureManager.Adopt(new TextureManager(params.RenderThreadId));
    return true;
}

bool HAL::ShutdownHAL()
{
    pTextureManager.Clear();
    pContext.reset();
    pDevice.reset();
    return true;
}

} // namespace Lodestone::Render::D3D1x
