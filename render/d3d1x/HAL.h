#pragma once
// The HAL over the graphics device layer. For now it binds to the device and context, keeps the
// bound views as its default render target and maps viewports, and draws nothing else: the render
// thread's clears show the background colour. Shaders, textures, meshes and the frame's drawing come
// later behind the same interface. With a deferred drawing context each scene is a command list that
// EndScene runs on the immediate context.
//
// Threading: the render thread. Errors: InitHAL answers false without a device, a context or a
// usable queue size.
#include "port/gpu/Device.h"
#include "render/HAL.h"
#include "render/TextureManager.h"
#include "render/ThreadCommand.h"
#include "render/d3d1x/HALStates.h"
#include "render/d3d1x/MeshCache.h"
#include "render/d3d1x/ShaderManager.h"

namespace Lodestone::Render::D3D1x
{

// The views a render target draws into.
class RenderTargetData final : public RenderTargetAttachment
{
public:
    RenderTargetData(port::gpu::RenderTargetView* view, port::gpu::DepthStencilView* depth)
        : View(view), Depth(depth)
    {
    }
    port::gpu::Ref<port::gpu::RenderTargetView> View;
    port::gpu::Ref<port::gpu::DepthStencilView> Depth;
};

class HAL : public Render::HAL, private MeshCacheConfig
{
public:
    explicit HAL(ThreadCommandQueue* commandQueue);
    ~HAL() override;

    bool InitHAL(const HALInitParams& params) override;
    bool ShutdownHAL() override;
    bool PrepareForReset() override;
    bool RestoreAfterReset() override;
    bool BeginScene() override;
    bool EndScene() override;

    Render::TextureManager* GetTextureManager() const override { return pTextureManager.GetPtr(); }
    MeshCacheConfig* GetMeshCacheConfig() override { return this; }
    ThreadCommandQueue* GetCommandQueue() const { return GetThreadCommandQueue(); }
    port::gpu::Device* GetDevice() const { return pDevice.get(); }
    port::gpu::Context* GetContext() const { return pContext.get(); }

    // A target over a caller's views (a fresh reference; null without a colour view).
    using Render::HAL::CreateRenderTarget;
    virtual RenderTarget* CreateRenderTarget(port::gpu::RenderTargetView* view,
                                             port::gpu::DepthStencilView* depth);

    void updateViewport() override;
    bool createDefaultRenderTarget() override;
    void setRenderTargetViews(RenderTargetAttachment* attachment, uint32_t flags, Color clearColor) override;
    void applyBlendState(uint32_t mode, bool sourceAc, bool forceAc) override;
    void applyDepthStencilMode(uint32_t mode, uint32_t stencilRef) override;
    void applyRasterMode(uint32_t mode) override;
    // Mode 2 has no rasterizer state of its own here.
    bool IsRasterModeSupported(uint32_t mode) const override { return mode != 2; }
    // Fills a rectangle of the current target (target pixels) with one colour, blended or not.
    void ClearSolidRectangle(int32_t left, int32_t top, int32_t right, int32_t bottom, Color color,
                             bool blend) override;
    void drawQuad() override;
    // Feature level 9 draws no filter but the colour matrix.
    bool shouldRenderFilters(const FilterItem* filters) const override;
    // Whether the top target has a depth or stencil buffer (examined once per entry).
    bool checkDepthStencilBuffer() override;
    // The mesh cache's quad buffer as stream 0.
    void bindQuadVertexBuffer();

    ShaderManager& GetShaderManager() { return SManager; }
    ShaderInterface& GetShaderInterface() { return SInterface; }

private:
    void GetParams(MeshCacheParams* out) const override { *out = MeshParams; }
    void SetParams(const MeshCacheParams& params) override { MeshParams = params; }
    void OnToleranceChange() override {}

    port::gpu::Ref<port::gpu::Device> pDevice;
    port::gpu::Ref<port::gpu::Context> pContext;
    port::gpu::Ref<port::gpu::Context> pImmediate;
    Ptr<Render::TextureManager> pTextureManager;
    HALStates States;
    MeshCache Meshes;
    // Formats of the full-quad draws: solid rectangles (single, batched, instanced).
    const VertexFormat* SolidFormats[3] = {};
    ShaderManager SManager;
    ShaderInterface SInterface{&SManager, &States.constantBuffers()};
};

// The HAL with its frame statistics layer (none yet).
class ProfilerHAL final : public HAL
{
public:
    explicit ProfilerHAL(ThreadCommandQueue* commandQueue) : HAL(commandQueue) {}
};

} // namespace Lodestone::Render::D3D1x
