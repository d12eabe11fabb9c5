#pragma once
// The renderer's hardware abstraction layer: the base every back end builds on.
//
// Frame protocol: BeginFrame, then per window BeginScene .. EndScene (more than one scene per frame
// is allowed), inside a scene BeginDisplay .. EndDisplay around trees drawn with Display, then
// EndFrame. BeginDisplay outside a scene opens one that EndDisplay closes. InitHAL binds the HAL to
// a device; ShutdownHAL lets go of it; PrepareForReset and RestoreAfterReset bracket a change of the
// back buffer. Calls made out of order are refused silently: the boolean ones answer false, the
// others do nothing.
// Drawing vocabulary: render items reach the HAL through Draw, which queues them in a fixed ring;
// the queue's processor prepares and executes them in order, and while they execute they call the
// mask, blend, filter, 3-D matrix and user-data operations below. Everything drawn goes into the
// render target on top of the render-target stack; the matrix state holds the matrices placing a
// tree in that target.
// Threading: the render thread, or the game thread while the render thread is parked. Ownership:
// the HAL owns its queue, pools, stacks and matrix state, the fill manager and the list of image
// users (both detach what they list when the HAL dies). Errors: bool results; nothing is logged.
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "render/Color.h"
#include "render/Context.h"
#include "render/GlyphCacheParams.h"
#include "render/Matrix2x4.h"
#include "render/MatrixPool.h"
#include "render/MatrixState.h"
#include "render/PolygonNode.h"
#include "render/PrimitiveFill.h"
#include "render/RenderList.h"
#include "render/RenderTarget.h"
#include "render/ToleranceParams.h"
#include "render/Viewport.h"
#include "render/glyph/GlyphCacheHost.h"
#include "render/tree/RenderQueueItem.h"
#include "render/tree/RenderQueueProcessor.h"
#include "render/tree/TreeNode.h"
#include "render/treecache/TreeCacheNode.h"

#include <cstdint>

namespace port::gpu
{
class Device;
class Context;
class RenderTargetView;
class DepthStencilView;
} // namespace port::gpu

namespace Lodestone::Render
{

class TextureManager;
class Texture;
class Renderer2D;
class MeshGenerator;
class StrokeQueryGenerator;
class RenderSync;
class MeshCache;
class MeshCacheItem;
class ComplexMesh;
class Primitive;
class PrimitiveBatch;
struct PrimitiveEmitRecord;
class ImageUser;
class MatrixListItem;
class MaskItem;
class BlendItem;
class FilterItem;
class RenderEntry;
class GlyphCache;
class DeferredReleaseList;
class DrawableCommand;

enum StereoDisplay : uint32_t
{
    StereoCenter = 0,
    StereoLeft = 1,
    StereoRight = 2,
};

enum HALConfigFlags : uint32_t
{
    HALConfig_NoBlendLayers56 = 0x200000,  // blend modes 5 and 6 are not drawn through layers
    HALConfig_DisplayFlagOff = 0x400000,   // no layers at all: no temporary display target
    HALConfig_NoFilters = 0x800000,        // filters are not drawn: content shows unfiltered
    HALConfig_ViewYUp = 0x1000000,         // the hardware view matrix keeps y pointing up
    HALConfig_NoDefaultTarget = 0x2000000, // InitHAL leaves the render-target stack empty
    HALConfig_NoPrecompiledShaders = 0x4000000,
    HALConfig_FenceKindOne = 0x20000000, // the render sync issues fences of kind 1 as well
    HALConfig_EnableProfiler = 0x40000000,
    HALConfig_DeferredContext = 0x80000000,
};

enum HALState : uint32_t
{
    HS_ModeSet = 0x1,
    HS_InFrame = 0x2,
    HS_InScene = 0x4,
    HS_InDisplay = 0x8,
    HS_InRenderTarget = 0x10, // the top target supplies its own viewport
    HS_ViewValid = 0x20,      // the viewport is visible
    HS_DrawingMask = 0x40,
    HS_InFilterTarget = 0x80,
    HS_CachedFilter = 0x100,
    HS_CachedBlend = 0x200,
    HS_SceneInDisplay = 0x400, // the display opened the scene and closes it
    HS_ReadyForReset = 0x2000,
};

enum HALNotifyType : uint32_t
{
    HALNotify_Init = 0,
    HALNotify_Shutdown = 1,
    HALNotify_PrepareForReset = 2,
    HALNotify_RestoreAfterReset = 3,
    HALNotify_BeginFrame = 4,
    HALNotify_EndFrame = 5,
    HALNotify_BeginScene = 6,
    HALNotify_EndScene = 7,
    HALNotify_BeginDisplay = 8,
    HALNotify_EndDisplay = 9,
};

// A listener of the HAL's events, linked into its list by AddNotify; it may unlink itself while it
// is being notified.
class HALNotify : public RenderListMember<HALNotify>
{
public:
    virtual ~HALNotify() { Unlink(); }
    virtual void OnHALEvent(HALNotifyType type) = 0;
    void RemoveNotify() { Unlink(); }
};

// Push flags of PushRenderTarget.
enum PushRenderTargetFlags : uint32_t
{
    PRT_NoClear = 0x1,   // keep the target's contents
    PRT_NoBind = 0x4,    // do not bind the target now
    PRT_Frame = 0x8,     // the target supplies its own viewport, view rectangle and user matrix
    PRT_NoMarker = 0x10, // internal push: no profile marker
};

struct HALStats
{
    uint32_t Primitives = 0; // draw calls
    uint32_t Meshes = 0;     // not counted in this shell
    uint32_t Triangles = 0;  // not counted in this shell
    uint32_t Masks = 0;
    uint32_t RTChanges = 0; // render targets bound
    uint32_t Filters = 0;
};

// Configuration and data a HAL is set up with.
struct HALInitParams
{
    void* pRenderSync = nullptr;
    uint32_t ConfigFlags = 0;
    uint32_t RenderThreadId = 0;
    TextureManager* pTextureManager = nullptr; // null: the HAL makes its own
    void* pRenderBufferManager = nullptr;      // null: the HAL makes its own
    uint32_t RenderQueueSize = 256;            // entries of the HAL's queue; below 2 fails
    port::gpu::Device* pDevice = nullptr;
    port::gpu::Context* pContext = nullptr;
};

// Sizes and limits of the mesh cache.
struct MeshCacheParams
{
    uint64_t MemReserve = 0x300000;
    uint64_t MemLimit = 0x1000000;
    uint64_t MemGranularity = 0x300000;
    uint64_t LRUTailSize = 0xA00000;
    uint64_t StagingBufferSize = 0x200000;
    uint64_t VBLockEvictSizeLimit = 0x40000;
    uint32_t MaxBatchInstances = 24;  // meshes one instanced batch may draw
    uint32_t InstancingThreshold = 5; // the least number of equal meshes worth instancing
    uint32_t MaxStagedMeshVertexBytes = 8192;
    uint32_t MaxBatchVertexBytes = 0x4000;
    uint32_t MaxBatchIndices = 6144;
};

// Matrix handles in an array of records: Count handles, Stride bytes apart.
struct StridedMatrixList
{
    const HMatrix* pFirst = nullptr;
    unsigned Count = 0;
    unsigned Stride = sizeof(HMatrix);

    const HMatrix& operator[](unsigned i) const
    {
        return *reinterpret_cast<const HMatrix*>(reinterpret_cast<const uint8_t*>(pFirst) +
                                                 size_t(i) * Stride);
    }
};

class MeshCacheConfig
{
public:
    virtual ~MeshCacheConfig() {}
    virtual void GetParams(MeshCacheParams* out) const = 0;
    virtual void SetParams(const MeshCacheParams& params) = 0;
    // Tolerances changed: meshes made for the old ones are stale.
    virtual void OnToleranceChange() = 0;
};

// Where the HAL reports its profile markers; the shell's does nothing but hold the enable flag.
class HALProfiler
{
public:
    virtual ~HALProfiler() = default;
    virtual void BeginMarker(uint32_t id, const char* name) { (void)id, (void)name; }
    virtual void EndMarker(uint32_t id) { (void)id; }
    virtual void EndFrame() {}
    bool Enabled = false;
};

// The drawing code asks it for the blend mode, fill type and clear colour to use; the shell's passes
// every value through unchanged.
class ProfileViews
{
public:
    virtual ~ProfileViews() = default;
    virtual uint32_t FilterBlendMode(uint32_t mode, uint32_t requested, bool flag) const
    {
        (void)requested, (void)flag;
        return mode;
    }
    virtual uint32_t FilterFillType(uint32_t type) const { return type; }
    virtual Color FilterClearColor(Color color) const { return color; }
    void SetProfileMode(uint32_t mode) { Mode = mode; }
    uint32_t GetProfileMode() const { return Mode; }

private:
    uint32_t Mode = 0;
};

// The background, viewport and view of one BeginDisplay, kept until the queue reaches it.
struct DisplayItem
{
    uintptr_t Link = ~uintptr_t(0); // the free list's link; all ones while handed out
    Color Background;
    Viewport VP;
    bool TempTarget = false;
    Matrix2F View;
};

// Display items in pages of 127 with a free list: no allocation per display after the first page.
class DisplayItemPool
{
public:
    static constexpr unsigned ItemsPerPage = 127;

    DisplayItemPool() = default;
    ~DisplayItemPool();
    DisplayItemPool(const DisplayItemPool&) = delete;
    DisplayItemPool& operator=(const DisplayItemPool&) = delete;

    // Null when a page cannot be allocated.
    DisplayItem* Alloc();
    void Free(DisplayItem* item);
    unsigned GetPageCount() const { return PageCount; }

private:
    struct Page
    {
        DisplayItem Items[ItemsPerPage];
        Page* pNext;
    };
    Page* pPages = nullptr;
    unsigned UsedInPage = ItemsPerPage;
    unsigned PageCount = 0;
    DisplayItem* pFree = nullptr;
};

// The pooled render targets the back end keeps; the base asks only for its end-of-frame step.
class RenderBufferManager : public RefCountBase<RenderBufferManager, Stat_Mem_General>
{
public:
    virtual void EndFrame() {}
};

// One pushed render target with what its pop restores.
struct RenderTargetEntry
{
    struct DepthStencilDesc
    {
        bool Examined = false;
        bool Stencil = false;
        bool StencilNesting = false;
        bool Depth = false;
    };

    Ptr<RenderTarget> pRenderTarget;
    MatrixState OldMatrixState;
    RectF OldViewRect;
    Viewport OldViewport{0, 0, 0, 0, 1, 1};
    uint32_t Flags = 0;
    Color ClearColor;
    uint32_t MaskCount = 0;
    ArrayLH<HMatrix> MaskStack;
    DepthStencilDesc StencilDesc;
};

template <class T>
using HALStack = ArrayData<T, ArrayHeapLocal, ArrayPolicyNoShrink, true>;

class HAL : public RefCountBase<HAL, Stat_Mem_General>, public ContextImpl::RenderNotify
{
public:
    explicit HAL(ThreadCommandQueue* queue = nullptr);
    ~HAL() override;

    // Slots in the order of the HAL's interface; the shell's additions follow them. The device slots
    // of the base draw nothing: a HAL without a device (the recording HALs) runs the protocol as is.
    // Render targets: a target on a texture, a pooled temporary target (both with a fresh reference
    // for the caller; null when none can be made), and the stack.
    virtual RenderTarget* CreateRenderTarget(Texture* texture, bool needsStencil)
    {
        (void)texture, (void)needsStencil;
        return nullptr;
    }
    virtual RenderTarget* CreateTempRenderTarget(ImageSize size, bool needsStencil)
    {
        (void)size, (void)needsStencil;
        return nullptr;
    }
    virtual bool SetRenderTarget(RenderTarget* target, bool setState);
    virtual bool PushRenderTarget(RenderTarget* target, uint32_t flags, const RectF& frameRect,
                                  Color clearColor = Color());
    virtual bool PopRenderTarget(uint32_t flags);

    virtual bool IsInitialized() const { return checkState(HS_ModeSet); }
    virtual bool InitHAL(const HALInitParams& params);
    virtual bool ShutdownHAL();
    virtual bool PrepareForReset();
    virtual bool RestoreAfterReset();

    virtual bool BeginFrame();
    virtual void EndFrame();
    virtual void FlushRenderQueue();
    virtual bool SubmitDeferredCommands() { return checkState(HS_ModeSet) && !checkState(HS_InScene); }
    virtual bool BeginScene();
    virtual bool EndScene();
    // Queues one item (index: the item's sub-index, handed back with it).
    virtual void Draw(const RenderQueueItem& item, unsigned index);
    virtual void ClearSolidRectangle(int32_t left, int32_t top, int32_t right, int32_t bottom, Color color,
                                     bool blend)
    {
        (void)left, (void)top, (void)right, (void)bottom, (void)color, (void)blend;
    }
    virtual ContextImpl::RenderNotify* GetRenderNotify() { return this; }
    virtual RefCountImpl* GetAuxiliaryObject() const { return nullptr; }
    virtual RenderBufferManager* GetRenderBufferManager() const { return pRenderBufferManager.GetPtr(); }
    virtual ProfileViews* GetProfileViews() { return &Views; }
    virtual RenderQueueProcessor* GetRenderQueueProcessor() { return pActiveProcessor; }
    // What a render sync reads when it attaches: the HAL's own sync (null: none).
    virtual RenderSync* GetRenderSync() const { return nullptr; }
    PrimitiveFillManager* GetPrimitiveFillManager() { return &FillManager; }
    virtual GlyphCache* GetGlyphCache() const { return pGlyphCache.GetPtr(); }
    // What the glyph cache reads of this HAL (render/glyph/GlyphCacheHost.h).
    GlyphCacheHost* GetGlyphCacheHost() { return &GlyphHost; }
    virtual DeferredReleaseList* GetDeferredReleaseList() const { return pDeferredRelease.GetPtr(); }
    // The render thread's fill and stroke toolkit (null: the HAL builds no meshes).
    virtual MeshGenerator* GetMeshGenerator() { return nullptr; }
    // Generates the complex mesh into the mesh cache unless it is there: false only when it is not and
    // cannot be generated for now. A HAL without a mesh cache has nothing to prepare.
    virtual bool PrepareComplexMesh(ComplexMesh* mesh)
    {
        (void)mesh;
        return true;
    }
    virtual MatrixPool* GetMatrixPool() { return &Matrices; }
    virtual MatrixStateFactory* GetMatrixStateFactory() const { return pMatrixStateFactory; }
    virtual MatrixState* GetMatrixState() const { return pMatrixState.GetPtr(); }
    virtual HALProfiler* GetProfiler();
    virtual void GetStats(HALStats* out, bool reset);
    virtual TextureManager* GetTextureManager() const = 0;
    // The back end's mesh cache (null: none; batches are then never kept instanced).
    virtual MeshCache* GetMeshCache() { return nullptr; }
    virtual float getTextureYOrientation() const { return -1.0f; }
    virtual const Viewport& GetViewport() const { return VP; }
    virtual bool IsRasterModeSupported(uint32_t mode) const
    {
        (void)mode;
        return true;
    }
    virtual bool IsTwoPassQueueSupported() const { return false; }
    virtual uint32_t GetQueueMode() const { return QueueMode; }
    virtual void SetStereoImpl(StereoImpl* impl);
    virtual void SetStereoParams(StereoParams params);
    virtual void SetStereoDisplay(StereoDisplay display);
    virtual void SetQueueMode(uint32_t mode) { QueueMode = mode; }
    // Draws the render entries from first to last (both included; null: none) in the queue mode.
    virtual void DrawRenderItems(RenderEntry* first, RenderEntry* last);
    virtual void DrawProcessedPrimitive(Primitive* primitive, PrimitiveFill* overrideFill,
                                        const HMatrix* overrideMatrix)
    {
        (void)primitive, (void)overrideFill, (void)overrideMatrix;
    }
    // One mesh under each matrix of the list.
    virtual void DrawProcessedComplexMeshes(ComplexMesh* mesh, const StridedMatrixList& matrices)
    {
        (void)mesh, (void)matrices;
    }
    // Masks: PushMask_BeginSubmit, the mask's shapes, EndMaskSubmit, the masked content, PopMask.
    virtual void PushMask_BeginSubmit(MaskItem* mask) { (void)mask; }
    virtual void EndMaskSubmit() {}
    virtual void PopMask() {}
    virtual void PushBlendMode(BlendItem* blend) { (void)blend; }
    virtual void PopBlendMode() {}
    // The layer a blend or filter item draws into, at its start and (end) its end.
    virtual void PrepareCacheable(MatrixListItem* item, bool end) { (void)item, (void)end; }
    virtual void PushFilters(FilterItem* filters) { (void)filters; }
    virtual void PopFilters() {}
    virtual void PushUserData(void* data) { (void)data; }
    virtual void PopUserData() {}
    // Copies a texture into the current target through matrix, sampling with texture matrix.
    virtual void DrawableCopyback(Texture* source, const Matrix2F& matrix, const Matrix2F& textureMatrix,
                                  uint32_t flags)
    {
        (void)source, (void)matrix, (void)textureMatrix, (void)flags;
    }
    // Drawable-image operations: one quad into the current target, each source sampled through its
    // texture matrix (sources and matrices hold one entry per texture the operation reads; the source
    // comes before the destination). The base draws nothing.
    virtual void DrawableCxform(Texture* const* sources, const Matrix2F* textureMatrices, const Cxform& cx)
    {
        (void)sources, (void)textureMatrices, (void)cx;
    }
    virtual void DrawableCompare(Texture* const* sources, const Matrix2F* textureMatrices)
    {
        (void)sources, (void)textureMatrices;
    }
    // weights: 16 applied to the source, then 16 to the destination (rows: output channel).
    virtual void DrawableCopyChannel(Texture* const* sources, const Matrix2F* textureMatrices,
                                     const float* weights)
    {
        (void)sources, (void)textureMatrices, (void)weights;
    }
    virtual void DrawableMerge(Texture* const* sources, const Matrix2F* textureMatrices, const float* weights)
    {
        (void)sources, (void)textureMatrices, (void)weights;
    }
    virtual void DrawableCopyPixels(Texture* const* sources, const Matrix2F* textureMatrices,
                                    const Matrix2F& matrix, bool mergeAlpha, bool destinationHasAlpha,
                                    bool withAlphaImage)
    {
        (void)sources, (void)textureMatrices, (void)matrix, (void)mergeAlpha, (void)destinationHasAlpha,
            (void)withAlphaImage;
    }
    // palette: 4 x 256 values, row k for the channel of mask bit 1 << k (0xAARRGGBB words).
    virtual void DrawablePaletteMap(Texture* const* sources, const Matrix2F* textureMatrices,
                                    const Matrix2F& matrix, uint32_t channelMask, const uint32_t* palette)
    {
        (void)sources, (void)textureMatrices, (void)matrix, (void)channelMask, (void)palette;
    }
    // Copies a texture of premultiplied colour into the current target as straight colour (a filter
    // result into a drawable image), unblended.
    virtual void DrawableUnpremultiply(Texture* source, const Matrix2F& matrix, const Matrix2F& textureMatrix)
    {
        (void)source, (void)matrix, (void)textureMatrix;
    }
    // The other way: straight colour (a drawable image's) into the current target premultiplied.
    virtual void DrawablePremultiply(Texture* source, const Matrix2F& matrix, const Matrix2F& textureMatrix)
    {
        (void)source, (void)matrix, (void)textureMatrix;
    }
    // What the back end can do with a drawable-image command, by its type: 0x2 runs it, 0x4 draws it
    // into the image's render target, 0x8 needs no target and changes no pixels. Null: 0.
    virtual uint32_t GetDrawableImageFlags(const DrawableCommand* command) const;
    // The formats a fill type draws a source format with: single, batched and instanced (null when
    // the fill type has no vertex layout for it). The base draws every fill with the source format.
    virtual void mapVertexFormat(uint32_t fillType, const VertexFormat* source, const VertexFormat** single,
                                 const VertexFormat** batched, const VertexFormat** instanced,
                                 unsigned flags = 0)
    {
        (void)fillType, (void)flags;
        *single = *batched = *instanced = source;
    }
    virtual unsigned getMaxBatchCount(const MeshCacheItem* item) const
    {
        (void)item;
        return 1;
    }
    // The largest number of meshes one batch of the primitive may draw (merged or instanced).
    virtual unsigned GetMaxBatchMeshes(const Primitive* primitive) const
    {
        (void)primitive;
        return MeshParams.MaxBatchInstances;
    }
    // Draws the prepared batches [first, end) of a primitive; record tells how far the queue item
    // has been drawn. The base draws nothing.
    virtual void DrawPrimitiveBatches(Primitive* primitive, PrimitiveBatch* first, PrimitiveBatch* end,
                                      PrimitiveEmitRecord* record)
    {
        (void)primitive, (void)first, (void)end, (void)record;
    }
    // False: the filters of that item are not drawn.
    virtual bool shouldRenderFilters(const FilterItem* filters) const
    {
        (void)filters;
        return (GetConfigFlags() & HALConfig_NoFilters) == 0;
    }
    // Whether content may be drawn through a layer (blend item or none: a temporary display target).
    virtual bool checkLayerSupport(const BlendItem* blend) const;
    virtual void beginDisplay(DisplayItem* item);
    virtual void endDisplay();
    // Maps the current viewport onto the device and the matrix state's view matrix.
    virtual void updateViewport() {}
    virtual void calcHWViewMatrix(uint32_t flags, Matrix2F* out, const RectF& viewRect, float dx, float dy);
    virtual void setUserMatrix(const Matrix2F& m, const Matrix2F& m3D);
    virtual void setUserMatrixSingle(const Matrix2F& m);
    virtual bool createDefaultRenderTarget() { return false; }
    virtual void destroyDefaultRenderTarget();
    virtual void setRenderTargetViews(RenderTargetAttachment* attachment, uint32_t flags, Color clearColor)
    {
        (void)attachment, (void)flags, (void)clearColor;
    }
    virtual void applyBlendState(uint32_t mode, bool sourceAc, bool forceAc)
    {
        (void)mode, (void)sourceAc, (void)forceAc;
    }
    virtual void applyBlendEnable(bool enable);
    virtual void applyBlendEnableImpl(bool enable) { (void)enable; }
    virtual void applyDepthStencilMode(uint32_t mode, uint32_t stencilRef)
    {
        CurrentDepthStencilMode = mode;
        StencilRef = stencilRef;
    }
    virtual bool checkDepthStencilBuffer() { return false; }
    virtual void drawMaskClearRectangles(const HMatrix* matrices, unsigned count)
    {
        (void)matrices, (void)count;
    }
    virtual void resetMaskSubmit() { State &= ~uint32_t(HS_DrawingMask); }
    virtual void resetMaskStack();
    virtual void drawQuad() {}
    virtual void applyRasterMode(uint32_t mode) { (void)mode; }

    // The shell's additions.
    // With the temporary-target request; the three-argument form asks for none.
    void BeginDisplay(Color background, const Viewport& viewport, const Matrix2F& view)
    {
        BeginDisplay(background, viewport, false, view);
    }
    virtual void BeginDisplay(Color background, const Viewport& viewport, bool tempTarget,
                              const Matrix2F& view);
    virtual void EndDisplay();
    // A tree as of its displayed snapshot.
    virtual void Display(TreeNode* root);
    // A render-side drawable (the software cursor); the base draws nothing.
    virtual void DisplayPolygon(PolygonNode* shape) { (void)shape; }
    // Applies to the trees displayed afterwards in the open scene.
    virtual void SetUserMatrix(const Matrix2F& m);
    virtual StereoDisplay GetStereoDisplay() const { return Stereo; }
    virtual void SetGlyphCacheParams(const GlyphCacheParams& params);
    virtual void SetToleranceParams(const ToleranceParams& params) { Tolerances = params; }
    virtual const ToleranceParams& GetToleranceParams() const { return Tolerances; }
    virtual MeshCacheConfig* GetMeshCacheConfig() { return nullptr; }
    virtual Renderer2D* GetRenderer2D() const { return nullptr; }
    virtual StrokeQueryGenerator* GetStrokeQueryGenerator() { return nullptr; }
    virtual uint32_t GetConfigFlags() const { return ConfigFlags; }
    // A value the render sync keeps.
    virtual uint32_t GetSyncParameter() const { return 0; }

    // RenderNotify: change records reach the tree cache; a destroyed or flushed entry loses its
    // cache node.
    void EntryChanges(ContextImpl::Context& context, ContextImpl::EntryChangeChunk* first,
                      bool refresh) override;
    void EntryDestroy(ContextImpl::Entry* entry) override;
    void EntryFlush(ContextImpl::Entry* entry) override { EntryDestroy(entry); }

    void DrawQueueItem(RenderQueueItem::Interface* item, void* data) { Draw(RenderQueueItem{item, data}, 0); }
    // Every root of the context (all roots for null) redraws its content with fresh images.
    void ForceUpdateImages(ContextImpl::Context* context = nullptr);
    void AddNotify(HALNotify* notify);
    // Links an object whose fills use images at the head of the refresh list, once.
    void AddPrimitiveToRefresh(ImageUser* user);
    RenderList& GetImageUsers() { return ImageUsers; }
    bool checkState(uint32_t mask) const { return (State & mask) == mask; }
    uint32_t GetState() const { return State; }
    void applyBlendMode(uint32_t mode, bool sourceAc, bool forceAc);
    void applyRasterModeCached(uint32_t mode);
    uint32_t GetCurrentBlendMode() const { return AppliedBlendMode; }
    const RectF& GetViewRect() const { return ViewRect; }
    const Matrix2F& GetDisplayViewMatrix() const { return DisplayViewMatrix; }
    uint32_t GetRenderTargetCount() const { return uint32_t(RenderTargetStack.GetSize()); }
    const RenderTargetEntry* GetRenderTargetEntry(uint32_t index) const
    {
        return index < RenderTargetStack.GetSize() ? &RenderTargetStack[index] : nullptr;
    }
    uint32_t GetViewMatrix3DCount() const { return uint32_t(ViewMatrix3DStack.GetSize()); }
    uint32_t GetProjectionMatrix3DCount() const { return uint32_t(ProjectionMatrix3DStack.GetSize()); }
    uint32_t GetUserMatrixHolderCount() const { return uint32_t(UserMatrixHolders.GetSize()); }
    uint32_t GetDisplayItemPageCount() const { return DisplayItems.GetPageCount(); }
    RenderQueue& GetRenderQueue() { return Queue; }
    RenderTarget* GetTempDisplayTarget() const { return pTempDisplayTarget.GetPtr(); }
    void SetGlyphCache(GlyphCache* cache);
    void SetRenderBufferManager(RenderBufferManager* manager) { pRenderBufferManager.SetPtr(manager); }
    uint32_t GetRenderThreadId() const { return RenderThreadId; }

    // The 3-D view and projection stacks of the matrix state; popping an empty stack does nothing.
    virtual void PushViewMatrix3D(const Matrix3x4& m);
    virtual void PopViewMatrix3D();
    virtual void PushProjectionMatrix3D(const Matrix4x4& m);
    virtual void PopProjectionMatrix3D();

    // The viewport cut to its buffer (and its scissor rectangle when flag 0x4 is set), as
    // {left, top, right, bottom}; false and all zero when nothing of it is inside. Sums are taken in
    // 64 bits, so hostile sizes cannot wrap.
    static bool ClipViewport(const Viewport& vp, bool honourOrientation, int32_t out[4]);

protected:
    // Another processor over the HAL's queue (null: the HAL's own).
    void SetRenderQueueProcessor(RenderQueueProcessor* processor)
    {
        pActiveProcessor = processor ? processor : &QueueProcessor;
    }
    void Notify(HALNotifyType type);
    void BeginMarker(uint32_t id, const char* name) { GetProfiler()->BeginMarker(id, name); }
    void EndMarker(uint32_t id) { GetProfiler()->EndMarker(id); }
    void RefreshImageUsers();

    MemoryHeap* pHeap;
    uint32_t RenderThreadId = 0;
    uint32_t ConfigFlags = 0;
    uint32_t State = 0;
    uint32_t QueueMode = 2;
    ToleranceParams Tolerances;
    MeshCacheParams MeshParams;
    GlyphCacheParams GlyphParams;
    RenderList ImageUsers;
    TreeCacheRoots CacheRoots;
    RenderList NotifyList;
    HALStack<Matrix4x4> ProjectionMatrix3DStack;
    HALStack<RenderTargetEntry> RenderTargetStack;
    HALStack<void*> UserDataStack;
    HALStack<Matrix3x4> ViewMatrix3DStack;
    Ptr<RenderTarget> pTempDisplayTarget;
    uint32_t CurrentDepthStencilMode = 1;
    uint32_t StencilRef = 0;
    uint32_t RasterModeConfigured = 0;
    uint32_t RasterModeWanted = 0;
    uint32_t RasterModeApplied = 0;
    uint32_t AppliedBlendMode = 0;
    bool BlendSourceAc = false;
    bool BlendForceAc = false;
    bool BlendEnable = false;
    uint32_t BlendStateFlags = 0;
    PrimitiveFillManager FillManager;
    Ptr<DeferredReleaseList> pDeferredRelease;
    Ptr<GlyphCache> pGlyphCache;
    MatrixStateFactory* pMatrixStateFactory = nullptr;
    Ptr<MatrixState> pMatrixState;
    Ptr<RenderBufferManager> pRenderBufferManager;
    HALStats Stats;
    ProfileViews Views;
    MatrixPool Matrices;
    RenderQueue Queue;
    RenderQueueProcessor QueueProcessor;
    RenderQueueProcessor* pActiveProcessor = &QueueProcessor;
    DisplayItemPool DisplayItems;
    ArrayLH<HMatrix*> UserMatrixHolders;
    int32_t CachedEntryIndex = -1;
    int32_t CacheableNesting = -1;
    int32_t CacheableStart = -1;
    Viewport VP{0, 0, 0, 0, 1, 1};
    RectF ViewRect;
    Matrix2F DisplayViewMatrix;
    StereoDisplay Stereo = StereoCenter;
    bool BeginSceneWarned = false;

private:
    // Answers the glyph cache from this HAL's own members, overrides included.
    class GlyphHostOf final : public GlyphCacheHost
    {
    public:
        explicit GlyphHostOf(HAL& hal) : Hal(hal) {}
        bool IsInitialized() const override { return Hal.IsInitialized(); }
        TextureManager* GetTextureManager() const override { return Hal.GetTextureManager(); }
        RenderQueueProcessor* GetRenderQueueProcessor() override { return Hal.GetRenderQueueProcessor(); }
        const ToleranceParams& GetToleranceParams() const override { return Hal.GetToleranceParams(); }

    private:
        HAL& Hal;
    };
    GlyphHostOf GlyphHost{*this};
};

// Whether a fill must be drawn with blending: solid colours that are not opaque, image fills with
// an image of a format that may carry alpha, and every other fill but none and mask.
bool FillRequiresBlend(const PrimitiveFillData& fill);

} // namespace Lodestone::Render
