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
    pImmediate = pDevice->immediateContext();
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
    pImmediate.reset();
    pDevice.reset();
    return true;
}

void HAL::EndScene()
{
    if (!pContext || !pContext->isDeferred() || !pImmediate) return;
    // The list leaves the deferred context in its default state: the targets go back on for the next
    // scene.
    port::gpu::Ref<port::gpu::RenderTargetView> target;
    port::gpu::Ref<port::gpu::DepthStencilView> depth;
    pContext->getRenderTargets(&target, &depth);
    port::gpu::Ref<port::gpu::CommandList> list;
    if (port::gpu::failed(pContext->finishCommandList(false, &list))) return;
    pImmediate->executeCommandList(list.get(), false);
    port::gpu::RenderTargetView* views[] = {target.get()};
    pContext->setRenderTargets(target ? 1 : 0, views, depth.get());
}

} // namespace Lodestone::Render::D3D1x
