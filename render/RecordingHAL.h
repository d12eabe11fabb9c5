#pragma once
// A HAL that draws nothing and records the frame protocol as lines of text, for the render-thread
// and device tests. Trees are named through NameTree (entries carry no names), polygons by their
// debug names.
//
// Lines: "InitHAL flags=0x%x thread=%u queue=%u", "ShutdownHAL", "PrepareForReset", "RestoreAfterReset",
// "BeginFrame", "EndFrame", "BeginScene", "EndScene",
// "BeginDisplay bg=%08x vp=%d,%d,%dx%d buffer=%dx%d flags=0x%x", "EndDisplay", "Display <name>" ("Display
// (unnamed)" for a tree without a name), "SetUserMatrix %g %g", "SetStereoDisplay %u", "SetGlyphCacheParams",
// "SetToleranceParams", "OnToleranceChange". Threading: lines are appended under a lock; read them once the
// drawing thread has finished.
#include "kernel/Lock.h"
#include "render/HAL.h"
#include "render/TextureManager.h"

#include <map>
#include <string>
#include <vector>

namespace Lodestone::Render
{

class RecordingHAL final : public HAL, private MeshCacheConfig, private ContextImpl::RenderNotify
{
public:
    explicit RecordingHAL(ThreadCommandQueue* queue = nullptr);
    ~RecordingHAL() override;

    bool InitHAL(const HALInitParams& params) override;
    bool ShutdownHAL() override;
    bool PrepareForReset() override;
    bool RestoreAfterReset() override;
    bool BeginFrame() override;
    void EndFrame() override;
    bool BeginScene() override;
    void EndScene() override;
    void BeginDisplay(Color background, const Viewport& viewport, const Matrix2F& view) override;
    void EndDisplay() override;
    void Display(TreeNode* root) override;
    void DisplayPolygon(PolygonNode* shape) override;
    void SetUserMatrix(const Matrix2F& m) override;
    void SetStereoDisplay(StereoDisplay display) override;
    StereoDisplay GetStereoDisplay() const override { return Stereo; }
    void SetGlyphCacheParams(const GlyphCacheParams& params) override;
    void SetToleranceParams(const ToleranceParams& params) override;
    TextureManager* GetTextureManager() const override { return pTextureManager.GetPtr(); }
    MatrixPool* GetMatrixPool() override { return &Matrices; }
    ContextImpl::RenderNotify* GetRenderNotify() override { return this; }
    MeshCacheConfig* GetMeshCacheConfig() override { return this; }
    const ToleranceParams& GetToleranceParams() const override { return LastTolerances; }
    MeshGenerator* GetMeshGenerator() override { return pMeshGenerator; }
    StrokeQueryGenerator* GetStrokeQueryGenerator() override { return pStrokeQueryGenerator; }

    RenderSync* GetRenderSync() const override { return pSync; }
    uint32_t GetConfigFlags() const override { return ConfigFlags; }
    uint32_t GetSyncParameter() const override { return SyncParameter; }

    // Failure switches.
    bool FailInit = false;
    // What a render sync reads (null and 0 unless a test sets them).
    RenderSync* pSync = nullptr;
    uint32_t ConfigFlags = 0;
    uint32_t SyncParameter = 0;
    // The toolkits meshes are built and strokes queried with (null unless a test installs them).
    MeshGenerator* pMeshGenerator = nullptr;
    StrokeQueryGenerator* pStrokeQueryGenerator = nullptr;

    // The name a tree is logged by.
    void NameTree(const TreeNode* root, const std::string& name);
    std::vector<std::string> TakeLines();
    std::vector<std::string> GetLines();
    GlyphCacheParams LastGlyphParams;
    ToleranceParams LastTolerances;
    HALInitParams LastInit;
    MeshCacheParams MeshParams;
    // The polygon drawn last (read once the drawing thread has finished).
    Ptr<PolygonNode> LastPolygon;

private:
    void GetParams(MeshCacheParams* out) const override { *out = MeshParams; }
    void SetParams(const MeshCacheParams& params) override { MeshParams = params; }
    void OnToleranceChange() override;
    void Add(const std::string& line);

    Lock LinesLock;
    std::vector<std::string> Lines;
    std::map<const TreeNode*, std::string> TreeNames;
    Ptr<TextureManager> pTextureManager;
    MatrixPool Matrices;
    StereoDisplay Stereo = StereoCenter;
};

} // namespace Lodestone::Render
