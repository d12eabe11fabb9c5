#pragma once
// Primitives and the matrix-list items of the tree cache.
//
// A Primitive draws meshes that share one fill: an ordered list of (matrix, mesh) entries cut into
// batches the HAL draws with one call each: merged (the meshes share one buffer and one draw),
// instanced (one mesh drawn once per matrix) or pending (to be prepared by the render queue). Edits
// keep the batches covering the entries once, in order; batch start numbers may be stale until
// UpdateBatchStarts.
//
// A MatrixListItem is the render-queue item of a blend, filter or mask node: a list of matrix
// handles (one per area it covers) and the cached results a HAL keeps for it.
//
// Threading: render thread only; counts are thread-safe.
// Errors: an edit that cannot get memory answers false and changes nothing.
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "render/MatrixPool.h"
#include "render/Mesh.h"
#include "render/PrimitiveFill.h"
#include "render/RenderTarget.h"
#include "render/tree/RenderQueueItem.h"

#include <cstdint>

namespace Lodestone::Render
{

class FilterSet;
class HAL;
class MeshCache;
class Primitive;

// Fill types below 3 draw one colour; the HAL draws complex meshes of such fills without textures.
inline bool IsSolidFillType(uint32_t type)
{
    return type < 3;
}

class PrimitiveBatch : public RenderListMember<PrimitiveBatch>
{
public:
    enum BatchKind : int32_t
    {
        Kind_Single = 0,      // one mesh drawn alone, single-mesh format
        Kind_Merged = 1,      // meshes sharing one buffer, batch format
        Kind_Instanced = 2,   // copies of one mesh, instancing format
        Kind_Pending = 3,     // not split yet
        Kind_Unbatchable = 4, // a mesh that cannot be staged, drawn alone
    };

    // Vertex and index sums over the batch's meshes (an instanced batch counts its first mesh);
    // refreshes the primitive's start numbers first.
    void GetMeshCounts(uint32_t* vertices, uint32_t* indices);
    // Membership in the mesh cache's list of prepared batches.
    void JoinCache(MeshCache* cache);
    // Membership in a cache item's batch list (leaving the previous item's).
    void AttachToItem(MeshCacheItem* item);
    void LeaveCache()
    {
        Unlink();
        pCacheOwner = nullptr;
        pItem = nullptr;
    }
    bool IsInCache() const { return pCacheOwner != nullptr; }

    PrimitiveBatch* pPrev = nullptr; // the primitive's circular list
    PrimitiveBatch* pNext = nullptr;
    void* pCacheOwner = nullptr;
    int32_t Kind = Kind_Pending;
    void* pCacheData = nullptr; // the mesh cache's
    MeshCacheItem* pItem = nullptr;
    const VertexFormat* pFormat = nullptr;
    uint8_t CacheFlag = 0; // the batch ended at a mesh that stops batching
    Primitive* pPrimitive = nullptr;
    uint32_t MeshCount = 0;
    uint32_t MeshIndex = 0;
};

class Primitive : public RefCountBase<Primitive, Stat_Render_TreeCache>,
                  public RenderQueueItem::Interface,
                  public ImageUser
{
public:
    struct MeshEntry
    {
        HMatrix M;
        Ptr<Mesh> pMesh;
    };
    static_assert(sizeof(MeshEntry) == 16);

    explicit Primitive(PrimitiveFill* fill);
    ~Primitive() override;

    // Inserts at index (clamped to the count). False, nothing changed, when memory is short.
    [[nodiscard]] bool InsertMesh(HAL* hal, unsigned index, Mesh* mesh, const HMatrix& matrix);
    // Removes the entries of [index, index + count) that exist.
    void RemoveMeshes(unsigned index, unsigned count);
    // The entry's mesh is replaced; its batch must be prepared again.
    void SetMesh(unsigned index, Mesh* mesh);
    // Start numbers of the batches from the lowest edited entry on.
    void UpdateBatchStarts();

    unsigned GetMeshCount() const { return unsigned(Meshes.GetSize()); }
    const MeshEntry& GetMeshEntry(unsigned i) const { return Meshes[i]; }
    PrimitiveFill* GetFill() const { return pFill.GetPtr(); }
    unsigned GetTextureSlots() const { return TextureSlots; }
    unsigned GetModifiedIndex() const { return ModifiedIndex; }
    // The batches in draw order: from GetFirstBatch while not GetBatchEnd.
    PrimitiveBatch* GetFirstBatch() { return Batches.pNext; }
    const PrimitiveBatch* GetBatchEnd() const { return &Batches; }
    unsigned GetBatchCount() const;

    PrimitiveBatch* CreateBatch(int32_t kind, unsigned start, unsigned count, PrimitiveBatch* before);
    static void DestroyBatch(PrimitiveBatch* batch);

    // Render-queue item: both hand the primitive to the processor.
    unsigned Prepare(RenderQueueEntry& entry, RenderQueueProcessor& processor, unsigned flags) override;
    void Execute(RenderQueueEntry& entry, RenderQueueProcessor& processor) override;
    // Derived primitives that hold images re-resolve them; this one keeps its fill.
    void RefreshImages(HAL* hal) override { (void)hal; }

private:
    static void MakePending(PrimitiveBatch* batch)
    {
        batch->Kind = PrimitiveBatch::Kind_Pending;
        batch->LeaveCache();
    }

    Ptr<PrimitiveFill> pFill;
    PrimitiveBatch Batches; // sentinel of the circular list
    unsigned TextureSlots;
    ArrayLH<MeshEntry> Meshes;
    unsigned ModifiedIndex = 0;
};

// The base of the tree cache's blend, filter and mask items.
class MatrixListItem : public RefCountBase<MatrixListItem, Stat_Render_TreeCache>,
                       public RenderQueueItem::Interface
{
public:
    MatrixListItem() = default;

    // A handle with texture matrix 0 gets it as its main 2-D matrix, and texture matrix 1 zeroed.
    virtual void ResetArea(unsigned index);
    virtual bool IsCacheable() const { return false; }

    [[nodiscard]] bool InsertMatrix(unsigned index, const HMatrix& matrix);
    // The handles of [index, index + count) that exist, each area reset first.
    void RemoveMatrices(unsigned index, unsigned count);
    unsigned GetMatrixCount() const { return unsigned(Matrices.GetSize()); }
    const HMatrix& GetMatrix(unsigned i) const { return Matrices[i]; }

    // Up to two targets (references taken, the old released, missing ones cleared); state 0 resets
    // the first area.
    void SetTargets(int32_t state, RenderTarget* const* targets, unsigned count);
    // The target pointers, without references.
    void GetTargets(RenderTarget** out, unsigned count) const;

    int32_t State = 0;
    Ptr<RenderTarget> Targets[2];

protected:
    ArrayLH<HMatrix> Matrices;
};

class MaskItem final : public MatrixListItem
{
public:
    explicit MaskItem(bool inverted) : Inverted(inverted) {}
    void Execute(RenderQueueEntry& entry, RenderQueueProcessor& processor) override;
    bool Inverted;
};

class BlendItem final : public MatrixListItem
{
public:
    // Mode: the blend mode of a begin; 20 or above ends a blend (21: the end of a layered one).
    explicit BlendItem(uint32_t mode) : Mode(mode) {}
    unsigned Prepare(RenderQueueEntry& entry, RenderQueueProcessor& processor, unsigned flags) override;
    void Execute(RenderQueueEntry& entry, RenderQueueProcessor& processor) override;
    uint32_t Mode;
};

class FilterItem final : public MatrixListItem
{
public:
    // A null set ends the filtered area.
    explicit FilterItem(FilterSet* filters);
    ~FilterItem() override;
    unsigned Prepare(RenderQueueEntry& entry, RenderQueueProcessor& processor, unsigned flags) override;
    void Execute(RenderQueueEntry& entry, RenderQueueProcessor& processor) override;
    FilterSet* GetFilters() const { return pFilters; }

private:
    FilterSet* pFilters; // counted
};

} // namespace Lodestone::Render
