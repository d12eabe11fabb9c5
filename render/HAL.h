#pragma once
// The renderer's hardware abstraction layer as the render thread and the graphics device drive it.
//
// Frame protocol: BeginFrame, then per window BeginScene .. EndScene (more than one scene per frame
// is allowed), inside a scene BeginDisplay .. EndDisplay around trees drawn with Display, then
// EndFrame. InitHAL binds the HAL to a device and context; ShutdownHAL lets go of them;
// PrepareForReset and RestoreAfterReset bracket a change of the back buffer.
// Threading: the render thread, or the game thread while the render thread is parked.
// Errors: bool results; false from InitHAL leaves the HAL unbound.
//
// Drawing vocabulary: render items reach the HAL through Draw (queued render-queue items); while the
// queue prepares and emits them they call the mask, blend, filter, 3-D matrix and user-data
// operations below, whose base bodies do nothing. The HAL owns the fill manager and the list of
// image users; both detach what they list when the HAL dies.
#include "kernel/RefCount.h"
#include "render/Color.h"
#include "render/Context.h"
#include "render/GlyphCacheParams.h"
#include "render/Matrix2x4.h"
#include "render/MatrixPool.h"
#include "render/PolygonNode.h"
#include "render/PrimitiveFill.h"
#include "render/RenderList.h"
#include "render/RenderQueueItem.h"
#include "render/ToleranceParams.h"
#include "render/TreeNode.h"
#include "render/Viewport.h"

#include <cstdint>

namespace port::gpu
{
class Device;
class Context;
} // namespace port::gpu

namespace Lodestone::Render
{

class TextureManager;
class Renderer2D;
class MeshGenerator;
class StrokeQueryGenerator;
class RenderSync;
class MeshCache;
class ComplexMesh;
class ImageUser;
class MatrixListItem;
class MaskItem;
class BlendItem;
class FilterItem;
class RenderEntry;

enum StereoDisplay : uint32_t
{
    StereoCenter = 0,
    StereoLeft = 1,
    StereoRight = 2,
};

enum HALConfigFlags : uint32_t
{
    HALConfig_DisplayFlagOff = 0x400000, // the tree cache's display flag stays clear
    HALConfig_NoFilters = 0x800000, // filters are not drawn: content shows unfiltered
    HALConfig_NoPrecompiledShaders = 0x4000000,
    HALConfig_FenceKindOne = 0x20000000, // the render sync issues fences of kind 1 as well
    HALConfig_DeferredContext = 0x80000000,
};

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

// Limits of the mesh cache.
struct MeshCacheParams
{
    uint32_t MemReserve = 0x200000;
    uint32_t MemLimit = 0x1000000;
    uint32_t MemGranularity = 0x100000;
    uint32_t LRUTailSize = 0x200000;
    uint32_t StagingBufferSize = 0x100000;
    uint32_t VBLockEvictSizeLimit = 0x40000;
    float InstancingThreshold = 0.0f;
    uint32_t MaxBatchInstances = 24; // meshes one instanced batch may draw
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

class HAL : public RefCountBase<HAL, Stat_Mem_General>
{
public:
    HAL() : FillManager(Memory::GetAllocHeap(this)) {}
    ~HAL() override;

    virtual bool InitHAL(const HALInitParams& params) = 0;
    virtual bool ShutdownHAL() = 0;
    virtual bool PrepareForReset() = 0;
    virtual bool RestoreAfterReset() = 0;

    virtual bool BeginFrame() = 0;
    virtual void EndFrame() = 0;
    virtual bool BeginScene() = 0;
    virtual void EndScene() = 0;
    virtual void BeginDisplay(Color background, const Viewport& viewport, const Matrix2F& view) = 0;
    // With the tree cache's display flag; the base ignores the flag.
    virtual void BeginDisplay(Color background, const Viewport& viewport, bool displayFlag, const Matrix2F& view)
    {
        (void)displayFlag;
        BeginDisplay(background, viewport, view);
    }
    virtual void EndDisplay() = 0;
    // Draws the render entries from first to last (both included; null: none).
    virtual void DrawRenderItems(RenderEntry* first, RenderEntry* last);
    // A tree as of its displayed snapshot.
    virtual void Display(TreeNode* root) = 0;
    // A render-side drawable (the software cursor).
    virtual void DisplayPolygon(PolygonNode* shape) = 0;

    // Applies to the trees displayed afterwards in the open scene.
    virtual void SetUserMatrix(const Matrix2F& m) = 0;
    virtual void SetStereoDisplay(StereoDisplay display) = 0;
    virtual StereoDisplay GetStereoDisplay() const = 0;

    virtual void SetGlyphCacheParams(const GlyphCacheParams& params) = 0;
    virtual void SetToleranceParams(const ToleranceParams& params) = 0;

    virtual TextureManager* GetTextureManager() const = 0;
    virtual MatrixPool* GetMatrixPool() = 0;
    virtual ContextImpl::RenderNotify* GetRenderNotify() = 0;
    virtual MeshCacheConfig* GetMeshCacheConfig() = 0;
    virtual Renderer2D* GetRenderer2D() const { return nullptr; }
    virtual const ToleranceParams& GetToleranceParams() const = 0;
    // The render thread's fill and stroke toolkit (null: the HAL builds no meshes), and the stroke
    // query toolkit of the movie thread.
    virtual MeshGenerator* GetMeshGenerator() { return nullptr; }
    virtual StrokeQueryGenerator* GetStrokeQueryGenerator() { return nullptr; }

    // What a render sync reads when it attaches: the HAL's own sync (null: none), its configuration
    // flags and a value the sync keeps.
    virtual RenderSync* GetRenderSync() const { return nullptr; }
    virtual uint32_t GetConfigFlags() const { return 0; }
    virtual uint32_t GetSyncParameter() const { return 0; }

    // Fills: the one manager of the render thread.
    PrimitiveFillManager* GetPrimitiveFillManager() { return &FillManager; }
    // The back end's mesh cache (null: none; batches are then never kept instanced).
    virtual MeshCache* GetMeshCache() { return nullptr; }
    // The formats a fill type draws a source format with: single, batched and instanced (null when
    // the fill type has no vertex layout for it). The base draws every fill with the source format.
    virtual void mapVertexFormat(uint32_t fillType, const VertexFormat* source, const VertexFormat** single,
                                 const VertexFormat** batched, const VertexFormat** instanced,
                                 unsigned flags = 0)
    {
        (void)fillType, (void)flags;
        *single = *batched = *instanced = source;
    }

    // The render queue: Draw queues an item at an index; DrawQueueItem at index 0.
    virtual void Draw(const RenderQueueItem& item, unsigned index) { (void)item, (void)index; }
    void DrawQueueItem(RenderQueueItem::Interface* item, void* data) { Draw(RenderQueueItem{item, data}, 0); }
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
    // False: the filters of that item are not drawn.
    virtual bool shouldRenderFilters(const FilterItem* filters) const
    {
        (void)filters;
        return (GetConfigFlags() & HALConfig_NoFilters) == 0;
    }
    virtual void PushUserData(void* data) { (void)data; }
    virtual void PopUserData() {}
    // The 3-D view and projection stacks of the matrix state.
    virtual void PushViewMatrix3D(const Matrix3x4& m) { (void)m; }
    virtual void PopViewMatrix3D() {}
    virtual void PushProjectionMatrix3D(const Matrix4x4& m) { (void)m; }
    virtual void PopProjectionMatrix3D() {}

    // Links an object whose fills use images at the head of the refresh list, once.
    void AddPrimitiveToRefresh(ImageUser* user);
    RenderList& GetImageUsers() { return ImageUsers; }

private:
    PrimitiveFillManager FillManager;
    RenderList ImageUsers;
};

} // namespace Lodestone::Render
