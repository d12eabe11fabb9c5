#pragma once
// The HAL over the graphics device layer. For now it binds to the device and context, keeps the
// bound views as its default render target and maps viewports, and draws nothing else: the render
// thread's clears show the background colour. Shaders, textures, meshes and the frame's drawing come
// later behind the same interface. With a deferred drawing context each scene is a command list that
// EndScene runs on the immediate context.
//
// Threading: the render thread. Errors: InitHAL answers false without a device, a context or a
// usable queue size.
#include "kernel/Lock.h"
#include "port/gpu/Device.h"
#include "render/HAL.h"
#include "render/Primitive.h"
#include "render/ShaderHAL.h"
#include "render/TextureManager.h"
#include "render/ThreadCommand.h"
#include "render/Filters.h"
#include "render/d3d1x/FilterPlan.h"
#include "render/d3d1x/HALStates.h"
#include "render/d3d1x/MeshCache.h"
#include "render/d3d1x/RenderBufferManager.h"
#include "render/d3d1x/RenderSync.h"
#include "render/d3d1x/ShaderManager.h"
#include "render/tess/MeshGeneratorImpl.h"

#include <deque>
#include <vector>

namespace Lodestone::Render::D3D1x
{

// The views a render target draws into, and the depth-stencil buffer whose view it binds.
class RenderTargetAttachment final : public Render::RenderTargetAttachment
{
public:
    RenderTargetAttachment(RenderTarget* owner, port::gpu::RenderTargetView* view, DepthStencilBuffer* buffer,
                           port::gpu::DepthStencilView* depth)
        : pOwner(owner), View(view), Depth(depth)
    {
        Render::RenderTargetAttachment::SetDepthStencilBuffer(buffer);
    }
    // The buffer and its view together: an empty buffer leaves no view.
    void SetBuffer(DepthStencilBuffer* buffer);
    void ClearDepthStencilBuffer() override { SetBuffer(nullptr); }

    RenderTarget* pOwner; // not counted
    // The layer or filter node whose kept result this target holds (not counted); a target handed
    // out again belongs to no node.
    const void* pCacheNode = nullptr;
    port::gpu::Ref<port::gpu::RenderTargetView> View;
    port::gpu::Ref<port::gpu::DepthStencilView> Depth;
};

// Depth-stencil buffers over views made elsewhere: a caller's, or the one bound at start-up.
constexpr uint32_t DepthStencil_External = 7;
constexpr uint32_t DepthStencil_ExternalDefault = 8;

// Fill flags of a draw: the HAL's blend flags, extended per draw.
enum FillFlags : uint32_t
{
    FF_MultiplyScreen = 0x1,
    FF_Invert = 0x2,
    FF_SecondCxform = 0x4,
    FF_Cxform = 0x8,
    FF_3D = 0x10,
    FF_Blend = 0x20,
    FF_DepthMask = 0x40,
};

class HAL : public ShaderHAL<ShaderManager, ShaderInterface>, private MeshCacheConfig
{
public:
    explicit HAL(ThreadCommandQueue* commandQueue);
    ~HAL() override;

    bool InitHAL(const HALInitParams& params) override;
    bool ShutdownHAL() override;
    bool PrepareForReset() override;
    bool RestoreAfterReset() override;
    bool BeginScene() override;
    // With a deferred context each scene's commands are a list queued here; the render thread runs
    // the oldest at once, another thread through SubmitDeferredCommands.
    bool EndScene() override;
    bool SubmitDeferredCommands() override;
    size_t GetQueuedCommandLists()
    {
        Lock::Locker lock(&ListLock);
        return CommandLists.size();
    }

    Render::TextureManager* GetTextureManager() const override { return pTextureManager.GetPtr(); }
    Render::RenderSync* GetRenderSync() const override { return pSync.GetPtr(); }
    MeshCacheConfig* GetMeshCacheConfig() override { return this; }
    ThreadCommandQueue* GetCommandQueue() const { return GetThreadCommandQueue(); }
    port::gpu::Device* GetDevice() const { return pDevice.get(); }
    port::gpu::Context* GetContext() const { return pContext.get(); }

    // Targets on a texture of one plane, from the pool, or over a caller's views (a fresh reference
    // each; null before InitHAL or when none can be made; a failed depth-stencil request leaves the
    // target without one).
    RenderTarget* CreateRenderTarget(Render::Texture* texture, bool needsStencil) override;
    RenderTarget* CreateTempRenderTarget(ImageSize size, bool needsStencil) override;
    virtual RenderTarget* CreateRenderTarget(port::gpu::RenderTargetView* view,
                                             port::gpu::DepthStencilView* depth);
    RenderBufferManager* GetD3DBufferManager() const { return pBufferManager.GetPtr(); }

    void updateViewport() override;
    bool createDefaultRenderTarget() override;
    void setRenderTargetViews(Render::RenderTargetAttachment* attachment, uint32_t flags,
                              Color clearColor) override;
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
    void bindQuadVertexBuffer() override;

    Render::MeshCache* GetMeshCache() override { return pDevice ? &Meshes : nullptr; }
    MeshGenerator* GetMeshGenerator() override { return &Generator; }
    bool PrepareComplexMesh(ComplexMesh* mesh) override { return !mesh || prepareComplexMesh(mesh); }
    // The movie thread's stroke bounds and hit tests: its own heaps, apart from the render thread's.
    StrokeQueryGenerator* GetStrokeQueryGenerator() override { return StrokeQuery.GetPtr(); }
    void mapVertexFormat(uint32_t fillType, const VertexFormat* source, const VertexFormat** single,
                         const VertexFormat** batched, const VertexFormat** instanced,
                         unsigned flags = 0) override;
    // Items one batch of the primitive may draw: the uniform budget over the registers one item needs,
    // at most 24 (1 without a primitive).
    using Render::HAL::getMaxBatchCount;
    unsigned getMaxBatchCount(const Primitive* primitive) const;
    unsigned GetMaxBatchMeshes(const Primitive* primitive) const override;
    void DrawPrimitiveBatches(Primitive* primitive, PrimitiveBatch* first, PrimitiveBatch* end,
                              PrimitiveEmitRecord* record) override;
    void DrawProcessedComplexMeshes(ComplexMesh* mesh, const StridedMatrixList& matrices) override;
    void drawMaskClearRectangles(const HMatrix* matrices, unsigned count) override;
    // The software cursor: each layer of the node's shape drawn as a complex mesh under its matrix.
    void DisplayPolygon(PolygonNode* shape) override;
    // The unit square under each matrix (target clip space), in batches of 24.
    void drawMaskClearRectangles(const Matrix2F* matrices, unsigned count);
    // Kind 0 sets the texture dimensions, kind 1 the mip levels; other kinds are ignored.
    void setTextureInfo(uint32_t kind, unsigned count, const float* values);
    // A unit quad under the node's matrix in opaque white.
    void drawSolidNodeQuad(const HMatrix& matrix);
    // Selects the fill's program for count batch items and writes their uniforms; false when the
    // program is missing (nothing is to be drawn).
    bool setPrimitiveFill(const PrimitiveFill* fill, uint32_t* fillFlags, uint32_t meshKind,
                          const VertexFormat* format, unsigned count, const HMatrix* matrices,
                          unsigned matrixStride = sizeof(HMatrix), const Matrix2F* const* locals = nullptr);
    // A uniform of batch item index: into vfuniforms when the stage keeps it per item, else directly.
    void setBatchUniform(ShaderUniform uniform, const float* values, unsigned count, unsigned elementOffset,
                         unsigned index);
    // mvp of a batch item: the view after the handle's matrix after local.
    void setMatrixUniform(const HMatrix& m, unsigned index, const Matrix2F* local = nullptr);
    // Stream binding: the item's index buffer from its start and its vertex buffer as stream 0 at the
    // item's vertices (plus a complex mesh's own offset); the answer is the item's first index, or
    // NoStream when the item has no buffers (nothing is to be drawn).
    unsigned setPrimitiveStream(const VertexFormat* format, const Render::MeshCacheItem* item) override;
    unsigned setComplexMeshStream(const ComplexMesh* mesh, unsigned fillIndex,
                                  const Render::MeshCacheItem* item) override;
    // The device's draws; the counts the device has no use for are not passed on.
    void drawPrimitive(unsigned vertexCount, unsigned primitiveCount) override;
    void drawIndexedPrimitive(unsigned indexCount, unsigned vertexCount, unsigned meshCount,
                              unsigned firstIndex, int baseVertex) override;
    void drawIndexedInstanced(unsigned indexCountPerInstance, unsigned vertexCount, unsigned instanceCount,
                              unsigned firstIndex, int baseVertex) override;
    HALProfiler* GetProfiler() override { return &Profiler; }
    // Generates a complex mesh into an item of its own when it has none; false when it cannot be made.
    bool prepareComplexMesh(ComplexMesh* mesh);

    // Masks: the mask's shapes go into the stencil buffer (the depth buffer where the target has only
    // depth; a target with neither is given a pooled depth-stencil buffer), the content is tested
    // against them.
    void PushMask_BeginSubmit(MaskItem* mask) override;
    void EndMaskSubmit() override;
    void PopMask() override;
    void resetMaskStack() override;
    bool PushRenderTarget(RenderTarget* target, uint32_t flags, const RectF& frameRect,
                          Color clearColor = Color()) override;
    // The unit square under each handle's matrix (then the full view matrix), in groups of 32.
    void drawMaskClearMatrices(const HMatrix* handles, unsigned count);
    // Once-only warnings: a pooled buffer showed no depth or stencil, nesting without stencil nesting,
    // nesting of depth masks.
    bool WarnedNoDepthStencil = false, WarnedNoNesting = false, WarnedDepthNesting = false;
    struct MaskEntry
    {
        Ptr<MaskItem> pNode;
        bool ViewValid = false;
        int32_t Bounds[4] = {};
    };
    // The top target's mask entries (more than its mask count after a pop).
    const std::vector<MaskEntry>* GetMaskEntries() const
    {
        const size_t n = RenderTargetStack.GetSize();
        return n && MaskLevels.size() >= n ? &MaskLevels[n - 1] : nullptr;
    }

    // Blend modes: the modes that read the colours below draw into a layer that a composite pass
    // blends back; alpha and erase draw into the alpha target of the nearest enclosing "layer".
    void PushBlendMode(BlendItem* blend) override;
    void PopBlendMode() override;
    bool checkLayerSupport(const BlendItem* blend) const override;
    void compositeBlendLayer(BlendItem* node, Render::Texture* layer, Render::Texture* background,
                             Render::Texture* alpha);
    struct BlendEntry
    {
        Ptr<BlendItem> pNode;
        Ptr<RenderTarget> pLayer;
        Ptr<RenderTarget> pAlpha;
        bool AlphaUsed = false;
        bool NoEnclosingLayer = false;
        bool PushedAlpha = false; // alpha or erase content went into an enclosing layer's alpha target
        uint32_t Mode = 1;        // the node's mode, anything out of range read as 1
        RectF Bounds;
        uint32_t TargetDepth = 0; // render targets below this entry's own
        uint64_t Order = 0;       // push order across the blend and filter stacks
    };
    uint32_t GetBlendStackSize() const { return uint32_t(BlendStack.size()); }
    const BlendEntry* GetBlendEntry(uint32_t i) const { return i < BlendStack.size() ? &BlendStack[i] : nullptr; }

    // Filters: the content goes into a temporary target that the passes filter when it is popped;
    // results stay in the node so that an unchanged node is not filtered again.
    void PushFilters(FilterItem* filters) override;
    void PopFilters() override;
    void PrepareCacheable(MatrixListItem* item, bool end) override;
    void PushUserData(void* data) override;
    void PopUserData() override;
    void drawFilters(FilterItem* node, RenderTarget* content);
    void drawCachedFilter(FilterItem* node);
    void drawFilterPass(const Matrix2F& mvp, const Cxform& cx, const Filter* filter, Ptr<RenderTarget>* targets,
                        const ShaderKey* plan, unsigned pass, unsigned passCount, const VertexFormat* format);
    struct FilterEntry
    {
        Ptr<FilterItem> pNode;
        Ptr<RenderTarget> pTarget;
        uint32_t TargetDepth = 0;
        uint64_t Order = 0;
    };
    uint32_t GetFilterStackSize() const { return uint32_t(FilterStack.size()); }
    // Nothing tells a node that its content changed: any change of the trees drops every cached
    // layer and filter result, so that changed content is never shown stale.
    void EntryChanges(ContextImpl::Context& context, ContextImpl::EntryChangeChunk* first, bool refresh) override;
    void DropCachedResults();
    // A display ends with every blend and filter popped, latest first.
    void endDisplay() override;
    uint32_t GetCachedResultCount() const { return uint32_t(CachedNodes.size()); }
    const FilterEntry* GetFilterEntry(uint32_t i) const
    {
        return i < FilterStack.size() ? &FilterStack[i] : nullptr;
    }
    uint32_t GetUserDataCount() const { return uint32_t(UserDataStack.GetSize()); }
    // The mask test of the top target again, after a pass drew without it.
    void reapplyMaskTest();

    // Drawable-image operations: one full-target quad each into the current target. sources and
    // textureMatrices hold one entry per source the operation reads.
    void DrawableCxform(Render::Texture* const* sources, const Matrix2F* textureMatrices,
                        const Cxform& cx) override;
    void DrawableCompare(Render::Texture* const* sources, const Matrix2F* textureMatrices) override;
    void DrawableCopyChannel(Render::Texture* const* sources, const Matrix2F* textureMatrices,
                             const float* weights) override;
    // weights: 16 applied to the source, then 16 to the destination.
    void DrawableMerge(Render::Texture* const* sources, const Matrix2F* textureMatrices,
                       const float* weights) override;
    void DrawableCopyPixels(Render::Texture* const* sources, const Matrix2F* textureMatrices,
                            const Matrix2F& matrix, bool mergeAlpha, bool destinationHasAlpha,
                            bool withAlphaImage) override;
    // palette: 4 x 256 values, row k for the channel of mask bit 1 << k (0xAARRGGBB words).
    void DrawablePaletteMap(Render::Texture* const* sources, const Matrix2F* textureMatrices,
                            const Matrix2F& matrix, uint32_t channelMask, const uint32_t* palette) override;
    void DrawableCopyback(Render::Texture* source, const Matrix2F& matrix, const Matrix2F& textureMatrix,
                          uint32_t flags) override;
    void DrawableUnpremultiply(Render::Texture* source, const Matrix2F& matrix,
                               const Matrix2F& textureMatrix) override;
    void DrawablePremultiply(Render::Texture* source, const Matrix2F& matrix,
                             const Matrix2F& textureMatrix) override;

    // The target's views and buffer (references taken, the old ones released), its attachment made
    // when it has none.
    static void updateAttachment(RenderTarget* target, port::gpu::RenderTargetView* view,
                                 DepthStencilBuffer* buffer, port::gpu::DepthStencilView* depth);

    // Markers reach neither the device nor any annotation layer; the profiler only keeps the drawing
    // context alive while the HAL is initialised.
    class ContextProfiler final : public HALProfiler
    {
    public:
        port::gpu::Ref<port::gpu::Context> pContext;
    };

private:
    unsigned bindStreams(const Render::MeshCacheItem* item, uint32_t stride, uint32_t vertexOffset);
    // The cache's own parameters, as it adjusted them; set before InitHAL they size its first buffers.
    void GetParams(MeshCacheParams* out) const override { *out = Meshes.GetParams(); }
    void SetParams(const MeshCacheParams& params) override
    {
        if (Meshes.SetParams(params)) MeshParams = Meshes.GetParams();
    }
    void OnToleranceChange() override {}

    port::gpu::Ref<port::gpu::Device> pDevice;
    port::gpu::Ref<port::gpu::Context> pContext;
    port::gpu::Ref<port::gpu::Context> pImmediate;
    Ptr<Render::TextureManager> pTextureManager;
    Ptr<RenderBufferManager> pBufferManager;
    Ptr<RenderSync> pSync;
    HALStates States;
    MeshCache Meshes;
    MeshGeneratorImpl Generator{Memory::GetGlobalHeap()};
    // Counted: the movies it is handed to may keep it past the HAL. Null when no memory was left.
    static Ptr<StrokeQueryGeneratorImpl> MakeStrokeQuery()
    {
        Ptr<StrokeQueryGeneratorImpl> query;
        query.Adopt(new StrokeQueryGeneratorImpl(Memory::GetGlobalHeap()));
        return query;
    }
    Ptr<StrokeQueryGeneratorImpl> StrokeQuery{MakeStrokeQuery()};
    // The meshes of the polygons drawn, kept while their matrix keeps its scale and rotation.
    struct PolygonMeshes
    {
        Ptr<PolygonNode> pNode;
        float Linear[4] = {};
        std::vector<Ptr<ComplexMesh>> Layers;
    };
    std::vector<PolygonMeshes> Polygons;
    ContextProfiler Profiler;
    port::gpu::ViewportDesc LastViewport;
    Lock ListLock;
    std::deque<port::gpu::Ref<port::gpu::CommandList>> CommandLists;
    std::vector<BlendEntry> BlendStack;
    std::vector<FilterEntry> FilterStack;
    std::vector<Ptr<MatrixListItem>> CachedNodes;
    uint64_t PushOrder = 0;
    // A target of size holding the area of below under bounds (target pixels of below's frame):
    // the background of a layer whose target below is not a texture. Null when it cannot be made.
    RenderTarget* copyTargetArea(RenderTarget* below, const RectF& bounds, const RectF& frame,
                                 const Viewport& viewport, ImageSize size);
    // Pops what a mis-nested push left above depth.
    void unwindTargets(uint32_t depth);
    int32_t CachedBlendIndex = -1;
    // Where the target below a layer starts, for the background's texture matrix.
    RectF BackgroundFrame;
    // The common pass of the drawable operations: key, sources with their texture matrices, mvp.
    bool beginDrawablePass(ShaderKey key, Render::Texture* const* sources, const Matrix2F* textureMatrices,
                           unsigned count, const Matrix2F& mvp);
    void finishDrawablePass();
    // Merge and copy channel: destination and source weighed by two colour matrices.
    void drawWeightedPass(Render::Texture* const* sources, const Matrix2F* textureMatrices, const float* weights);
    void setNodeResult(MatrixListItem* node, int32_t kind, RenderTarget* first, RenderTarget* second);
    // Whether the node's kept result is there and its targets still belong to it.
    static bool keptResultValid(const MatrixListItem* node);
    // Mask entries per render-target entry, by its index.
    std::vector<std::vector<MaskEntry>> MaskLevels;
    std::vector<MaskEntry>& topMaskEntries();
    // The content test of the top target's innermost mask level (inverted for an inverted level).
    void applyMaskContentTest();
    // Mask shapes drawn into a depth-only target take the depth program.
    uint32_t maskDrawFlag() const
    {
        const size_t n = RenderTargetStack.GetSize();
        if (!checkState(HS_DrawingMask) || !n) return 0;
        const RenderTargetEntry::DepthStencilDesc& d = RenderTargetStack[n - 1].StencilDesc;
        return d.Depth && !d.Stencil ? uint32_t(FF_DepthMask) : 0u;
    }
};

// The shader key of a fill of kind drawn as meshKind (1 batched, 2 instanced, else single); flags may
// gain or lose FF_Cxform as the kind requires. texture0: the fill's first texture (video planes).
ShaderKey computeShaderKey(uint32_t kind, uint32_t* flags, uint32_t meshKind,
                           const Render::Texture* texture0);

// The HAL the application creates.
class ProfilerHAL final : public Render::ProfilerHAL<HAL>
{
public:
    explicit ProfilerHAL(ThreadCommandQueue* commandQueue) : Render::ProfilerHAL<HAL>(commandQueue) {}
};

} // namespace Lodestone::Render::D3D1x
