#pragma once
// A HAL that draws nothing and records the frame protocol as lines of text, for the render-thread
// and device tests. Trees are named through NameTree (entries carry no names), polygons by their
// debug names.
//
// Lines: "InitHAL flags=0x%x thread=%u queue=%u", "ShutdownHAL", "PrepareForReset", "RestoreAfterReset",
// "BeginFrame", "EndFrame", "BeginScene", "EndScene",
// "BeginDisplay bg=%08x vp=%d,%d,%dx%d buffer=%dx%d flags=0x%x", "EndDisplay", "Display <name>" ("Display
// (unnamed)" for a tree without a name), "SetUserMatrix %g %g", "SetStereoDisplay %u", "SetGlyphCacheParams",
// "SetToleranceParams", "OnToleranceChange".
// Render items: "Draw index=%u" (the entry is kept in Queued), "DrawProcessedComplexMeshes count=%u
// stride=%u", "PushMask_BeginSubmit inverted=%d", "EndMaskSubmit", "PopMask", "PushBlendMode %u",
// "PopBlendMode", "PrepareCacheable end=%d", "shouldRenderFilters", "PushFilters %u" (the filter count),
// "PopFilters", "PushUserData", "PopUserData", "PushViewMatrix3D tx=%g", "PopViewMatrix3D",
// "PushProjectionMatrix3D m00=%g", "PopProjectionMatrix3D".
// Render targets and drawable images: "CreateRenderTarget %ux%u" (a target of the texture's size, or
// "CreateRenderTarget failed"), "PushRenderTarget flags=0x%x %gx%g", "PopRenderTarget flags=0x%x",
// "DrawableCopyback %ux%u" (the texture's size), "applyBlendState %u", "CreateTempRenderTarget %ux%u",
// "ClearSolidRectangle %d,%d,%d,%d %08x", and "DrawableCxform", "DrawableCompare", "DrawableCopyChannel",
// "DrawableMerge", "DrawableCopyPixels", "DrawablePaletteMap" with their arguments kept in Drawables,
// "DrawableUnpremultiply %ux%u" and "DrawablePremultiply %ux%u" (the texture's size, kept there too).
// With CacheTrees set a displayed tree is also mirrored, updated and drawn by the tree cache.
// A call from a thread other than the texture manager's owner (when it has one) counts in
// OffThreadCalls: the back end may only be used on its render thread.
// Threading: lines are appended under a lock; read them once the drawing thread has finished.
#include "kernel/Lock.h"
#include "render/HAL.h"
#include "render/MeshCache.h"
#include "render/TextureManager.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace Lodestone::Render
{

class RecordingHAL final : public HAL, private MeshCacheConfig
{
public:
    using HAL::BeginDisplay;

    explicit RecordingHAL(ThreadCommandQueue* queue = nullptr);
    ~RecordingHAL() override;

    bool InitHAL(const HALInitParams& params) override;
    bool ShutdownHAL() override;
    bool PrepareForReset() override;
    bool RestoreAfterReset() override;
    bool BeginFrame() override;
    void EndFrame() override;
    bool BeginScene() override;
    bool EndScene() override;
    void BeginDisplay(Color background, const Viewport& viewport, bool tempTarget,
                      const Matrix2F& view) override;
    void EndDisplay() override;
    void Display(TreeNode* root) override;
    void DisplayPolygon(PolygonNode* shape) override;
    void SetUserMatrix(const Matrix2F& m) override;
    void SetStereoDisplay(StereoDisplay display) override;
    StereoDisplay GetStereoDisplay() const override { return Stereo; }
    // The change records of snapshots reach the tree cache only with CacheTrees set.
    void EntryChanges(ContextImpl::Context& context, ContextImpl::EntryChangeChunk* first,
                      bool refresh) override
    {
        if (CacheTrees) HAL::EntryChanges(context, first, refresh);
    }
    void EntryDestroy(ContextImpl::Entry* entry) override
    {
        if (CacheTrees) HAL::EntryDestroy(entry);
    }
    void SetGlyphCacheParams(const GlyphCacheParams& params) override;
    void SetToleranceParams(const ToleranceParams& params) override;
    TextureManager* GetTextureManager() const override { return pTextureManager.GetPtr(); }
    MatrixPool* GetMatrixPool() override { return &Matrices; }
    MeshCacheConfig* GetMeshCacheConfig() override { return this; }
    const ToleranceParams& GetToleranceParams() const override { return LastTolerances; }
    MeshGenerator* GetMeshGenerator() override { return pMeshGenerator; }
    StrokeQueryGenerator* GetStrokeQueryGenerator() override { return pStrokeQueryGenerator; }

    RenderSync* GetRenderSync() const override { return pSync; }
    uint32_t GetConfigFlags() const override { return ConfigFlags; }
    uint32_t GetSyncParameter() const override { return SyncParameter; }

    MeshCache* GetMeshCache() override { return &Cache; }
    void mapVertexFormat(uint32_t fillType, const VertexFormat* source, const VertexFormat** single,
                         const VertexFormat** batched, const VertexFormat** instanced,
                         unsigned flags) override;
    void Draw(const RenderQueueItem& item, unsigned index) override;
    void DrawProcessedComplexMeshes(ComplexMesh* mesh, const StridedMatrixList& matrices) override;
    void PushMask_BeginSubmit(MaskItem* mask) override;
    void EndMaskSubmit() override;
    void PopMask() override;
    void PushBlendMode(BlendItem* blend) override;
    void PopBlendMode() override;
    void PrepareCacheable(MatrixListItem* item, bool end) override;
    void PushFilters(FilterItem* filters) override;
    void PopFilters() override;
    bool shouldRenderFilters(const FilterItem* filters) const override;
    void PushUserData(void* data) override;
    void PopUserData() override;
    void PushViewMatrix3D(const Matrix3x4& m) override;
    void PopViewMatrix3D() override;
    void PushProjectionMatrix3D(const Matrix4x4& m) override;
    void PopProjectionMatrix3D() override;
    RenderTarget* CreateRenderTarget(Texture* texture, bool needsStencil) override;
    bool PushRenderTarget(RenderTarget* target, uint32_t flags, const RectF& frameRect,
                          Color clearColor = Color()) override;
    bool PopRenderTarget(uint32_t flags) override;
    RenderTarget* CreateTempRenderTarget(ImageSize size, bool needsStencil) override;
    void ClearSolidRectangle(int32_t left, int32_t top, int32_t right, int32_t bottom, Color color,
                             bool blend) override;
    void DrawableCxform(Texture* const* sources, const Matrix2F* textureMatrices, const Cxform& cx) override;
    void DrawableCompare(Texture* const* sources, const Matrix2F* textureMatrices) override;
    void DrawableCopyChannel(Texture* const* sources, const Matrix2F* textureMatrices,
                             const float* weights) override;
    void DrawableMerge(Texture* const* sources, const Matrix2F* textureMatrices, const float* weights) override;
    void DrawableCopyPixels(Texture* const* sources, const Matrix2F* textureMatrices, const Matrix2F& matrix,
                            bool mergeAlpha, bool destinationHasAlpha, bool withAlphaImage) override;
    void DrawablePaletteMap(Texture* const* sources, const Matrix2F* textureMatrices, const Matrix2F& matrix,
                            uint32_t channelMask, const uint32_t* palette) override;
    void DrawableCopyback(Texture* source, const Matrix2F& matrix, const Matrix2F& textureMatrix,
                          uint32_t flags) override;
    void DrawableUnpremultiply(Texture* source, const Matrix2F& matrix, const Matrix2F& textureMatrix) override;
    void DrawablePremultiply(Texture* source, const Matrix2F& matrix, const Matrix2F& textureMatrix) override;
    void applyBlendState(uint32_t mode, bool sourceAc, bool forceAc) override;
    uint32_t GetDrawableImageFlags(const DrawableCommand* command) const override;

    // Displayed trees and change records go to the base's tree cache as well (its render entries are
    // drawn through Draw).
    bool CacheTrees = false;
    // Failure switches.
    bool FailInit = false;
    bool FailRenderTargets = false;
    // Calls made off the texture manager's owner thread.
    mutable std::atomic<int> OffThreadCalls{0};
    // What a render sync reads (null and 0 unless a test sets them).
    RenderSync* pSync = nullptr;
    uint32_t ConfigFlags = 0;
    uint32_t SyncParameter = 0;
    // The toolkits meshes are built and strokes queried with (null unless a test installs them).
    MeshGenerator* pMeshGenerator = nullptr;
    StrokeQueryGenerator* pStrokeQueryGenerator = nullptr;
    // shouldRenderFilters' answer; the fill type mapVertexFormat has no format for (0: none).
    bool RenderFilters = true;
    uint32_t NoFormatForFillType = 0;
    // The mesh cache render items read (its parameters and lists).
    MeshCache Cache;
    // Entries queued by Draw, in order (read once the drawing thread has finished).
    std::vector<RenderQueueEntry> Queued;
    // The meshes of complex-mesh draws and the user data pushed, in order.
    std::vector<const void*> LastMeshes;
    std::vector<const void*> UserData;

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
    // The drawable operations with their arguments, copy-backs included, in order.
    struct DrawableCall
    {
        std::string Op;
        std::vector<Texture*> Textures;
        std::vector<Matrix2F> TextureMatrices;
        Matrix2F View;                // copy-back, copy pixels and palette map
        std::vector<float> Values;    // weights, the Cxform's eight values or the flags
        uint32_t Mask = 0;            // palette map channels, copy-back flags
    };
    std::vector<DrawableCall> Drawables;
    // The first matrix of each filter item at its push and at its pop.
    std::vector<Matrix2F> FilterMatrices;
    // Temporary targets are allocated this many pixels larger than asked, as a pool would round.
    uint32_t TempTargetSlack = 0;

private:
    void GetParams(MeshCacheParams* out) const override { *out = MeshParams; }
    void SetParams(const MeshCacheParams& params) override { MeshParams = params; }
    void OnToleranceChange() override;
    void Add(const std::string& line);
    void CheckThread() const;
    void AddDrawable(const char* op, Texture* const* sources, const Matrix2F* matrices, unsigned count,
                     DrawableCall call);
    void AddConversion(const char* op, Texture* source, const Matrix2F& matrix, const Matrix2F& textureMatrix);

    Lock LinesLock;
    std::vector<std::string> Lines;
    std::map<const TreeNode*, std::string> TreeNames;
    std::vector<const FilterItem*> FilterStack;
    Ptr<TextureManager> pTextureManager;
    MatrixPool Matrices;
    StereoDisplay Stereo = StereoCenter;
};

} // namespace Lodestone::Render
