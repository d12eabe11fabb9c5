#pragma once
// The HAL over the graphics device layer. For now it binds to the device and context and draws
// nothing: the render thread's clears show the background colour. Shaders, textures, meshes and the
// frame's drawing come later behind the same interface. With a deferred drawing context each scene
// is a command list that EndScene runs on the immediate context.
#include "port/gpu/Device.h"
#include "render/HAL.h"
#include "render/TextureManager.h"
#include "render/ThreadCommand.h"

namespace Lodestone::Render::D3D1x
{

class HAL : public Render::HAL, private MeshCacheConfig, private ContextImpl::RenderNotify
{
public:
    explicit HAL(ThreadCommandQueue* commandQueue);
    ~HAL() override;

    bool InitHAL(const HALInitParams& params) override;
    bool ShutdownHAL() override;
    bool PrepareForReset() override { return true; }
    bool RestoreAfterReset() override { return true; }

    bool BeginFrame() override { return true; }
    void EndFrame() override {}
    bool BeginScene() override { return true; }
    void EndScene() override;
    void BeginDisplay(Color, const Viewport&, const Matrix2F&) override {}
    void EndDisplay() override {}
    void Display(TreeNode*) override {}
    void DisplayPolygon(PolygonNode*) override {}
    void SetUserMatrix(const Matrix2F& m) override { UserMatrix = m; }
    void SetStereoDisplay(StereoDisplay display) override { Stereo = display; }
    StereoDisplay GetStereoDisplay() const override { return Stereo; }
    void SetGlyphCacheParams(const GlyphCacheParams& params) override { GlyphParams = params; }
    void SetToleranceParams(const ToleranceParams& params) override { Tolerances = params; }
    const ToleranceParams& GetToleranceParams() const override { return Tolerances; }

    TextureManager* GetTextureManager() const override { return pTextureManager.GetPtr(); }
    MatrixPool* GetMatrixPool() override { return &Matrices; }
    ContextImpl::RenderNotify* GetRenderNotify() override { return this; }
    MeshCacheConfig* GetMeshCacheConfig() override { return this; }

    ThreadCommandQueue* GetCommandQueue() const { return pCommandQueue; }

private:
    void GetParams(MeshCacheParams* out) const override { *out = MeshParams; }
    void SetParams(const MeshCacheParams& params) override { MeshParams = params; }
    void OnToleranceChange() override {}

    ThreadCommandQueue* pCommandQueue;
    port::gpu::Ref<port::gpu::Device> pDevice;
    port::gpu::Ref<port::gpu::Context> pContext;
    port::gpu::Ref<port::gpu::Context> pImmediate;
    Ptr<TextureManager> pTextureManager;
    MatrixPool Matrices;
    Matrix2F UserMatrix;
    StereoDisplay Stereo = StereoCenter;
    GlyphCacheParams GlyphParams;
    ToleranceParams Tolerances;
    MeshCacheParams MeshParams;
};

// The HAL with its frame statistics layer (none yet).
class ProfilerHAL final : public HAL
{
public:
    explicit ProfilerHAL(ThreadCommandQueue* commandQueue) : HAL(commandQueue) {}
};

} // namespace Lodestone::Render::D3D1x
