#pragma once
// Meshes. A Mesh is one shape's (or glyph run's) geometry of one fill for one view matrix and morph
// ratio, made on demand by its mesh provider and held in GPU buffers by the back end's mesh cache; a
// ComplexMesh is the same with one fill per part, its fills made from the provider's descriptions
// through the HAL's fill manager.
//
// Threading: render thread only; counts are thread-safe.
// Errors: InitFills answers false (records partly made) when the heap refuses, when a description
// gives no fill or when the HAL has no vertex format for a fill.
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "render/Matrix2x4.h"
#include "render/PrimitiveFill.h"
#include "render/RenderList.h"
#include "render/Scale9Grid.h"
#include "render/VertexOutput.h"
#include "render/tree/TreeNode.h"

#include <cstdint>

namespace Lodestone::Render
{

class HAL;
class MeshCacheItem;

// An object whose fills use image textures: it joins the HAL's refresh list once (AddPrimitiveToRefresh)
// and is asked to re-resolve its textures when they may have been lost.
class ImageUser : public RenderListMember<ImageUser>
{
public:
    virtual ~ImageUser() { LeaveImageList(); }
    virtual void RefreshImages(HAL* hal) = 0;
    bool IsInImageList() const { return IsLinked(); }
    void LeaveImageList() { Unlink(); }
};

// Membership in the mesh cache's staging list; the cache owns the staging data.
class MeshStagingNode : public RenderListMember<MeshStagingNode>
{
public:
    virtual ~MeshStagingNode() { LeaveStagingList(); }
    // The cache gave up the mesh's buffers or staged data.
    virtual void OnEvict() = 0;
    bool IsInStagingList() const { return IsLinked(); }
    void LeaveStagingList() { Unlink(); }

    void* pStagingData = nullptr;
    // The staging block while linked: offset and size in the cache's staging buffer, and where the
    // indices start (bytes from the block's start).
    uint64_t StagingOffset = 0;
    uint64_t StagingSize = 0;
    uint32_t StagingIndexOffset = 0;
    // Pins of the batches being written from the staged data: a pinned block is moved, never dropped.
    uint32_t PinCount = 0;
};

class MeshBase : public RefCountBase<MeshBase, Stat_Render_MeshCacheManagement>, public MeshStagingNode
{
public:
    MeshBase(MeshProvider* provider, const Matrix2x4& viewMatrix, float morphRatio, int32_t layer,
             int32_t meshGenFlags);

    // True when nothing of the geometry is held.
    virtual bool IsEmpty() const { return pStagingData == nullptr; }
    void OnEvict() override { pStagingData = nullptr; }
    bool IsComplex() const { return Complex; }
    // The grid record of a mesh made under a scale-9 grid (a reference taken, the old one released).
    void SetScale9Info(Scale9MeshInfo* info) { pScale9Info.SetPtr(info); }
    const Scale9MeshInfo* GetScale9Info() const { return pScale9Info.GetPtr(); }

    enum PrepareFlags : uint8_t
    {
        Prepare_Bad = 0x1,     // no format description or refused by the cache: never prepared again
        Prepare_Direct = 0x2,  // too big for staging: generated into an item of its own
        Prepare_NoStage = 0x4, // the last staging attempt found no room
    };

    uint32_t VertexCount = 0;
    uint32_t IndexCount = 0;
    Ptr<MeshProvider> pProvider;
    Ptr<RefCountImpl> pExtra; // a counted object of the mesh's maker, null at creation
    Matrix2x4 ViewMatrix;
    // From the mesh's vertex coordinates to the shape's: set when the mesh is generated.
    Matrix2x4 VertexMatrix;
    float MorphRatio;
    int32_t LayerIndex;
    int32_t MeshGenFlags;
    // The format the provider generated in (set by the mesh cache's output) and PrepareFlags.
    const VertexFormat* pSourceFormat = nullptr;
    uint8_t PrepFlags = 0;

protected:
    bool Complex = false;

private:
    Ptr<Scale9MeshInfo> pScale9Info;
};

class Mesh final : public MeshBase
{
public:
    Mesh(MeshProvider* provider, const Matrix2x4& viewMatrix, float morphRatio, int32_t layer,
         int32_t meshGenFlags)
        : MeshBase(provider, viewMatrix, morphRatio, layer, meshGenFlags)
    {
    }
    // Every cache item is told.
    ~Mesh() override;

    bool IsEmpty() const override { return ItemCount == 0 && !pStagingData && !pOwnItem; }
    // Staged data gone; the provider learns when no buffer is left either.
    void OnEvict() override;

    // The cache items holding this mesh's buffers (two inline, more on the heap).
    unsigned GetCacheItemCount() const { return ItemCount; }
    MeshCacheItem* GetCacheItem(unsigned i) const { return i < 2 ? InlineItems[i] : MoreItems[i - 2]; }
    [[nodiscard]] bool AddCacheItem(MeshCacheItem* item);
    void RemoveCacheItem(MeshCacheItem* item);
    // The highest GetCacheValue of the items; 0 without items.
    uint32_t GetMaxCacheItemValue() const;

    // The item the mesh was generated into alone (drawn on its own), or null.
    MeshCacheItem* pOwnItem = nullptr;

private:
    MeshCacheItem* InlineItems[2] = {};
    ArrayPOD<MeshCacheItem*> MoreItems;
    unsigned ItemCount = 0;
};

class ComplexMesh final : public MeshBase, public ImageUser
{
public:
    struct FillRecord
    {
        Ptr<PrimitiveFill> pFill;
        // The HAL's formats for the fill: single, batched and instanced (the last two may be null).
        const VertexFormat* pFormats[3] = {};
        uint32_t StartIndex = 0;
        uint32_t IndexCount = 0;
        uint32_t VertexOffset = 0; // bytes into the mesh's vertex data
        uint32_t VertexCount = 0;
        uint32_t FillIndex0 = 0;
        uint32_t FillIndex1 = 0;
        uint32_t MergeFlags = 0;
        // Gradient pictures the fill's textures belong to, kept so that equal gradients keep sharing.
        Ptr<Image> GradientImages[2];
    };

    ComplexMesh(MeshProvider* provider, PrimitiveFillManager* fillManager, const Matrix2x4& viewMatrix,
                float morphRatio, int32_t layer, int32_t meshGenFlags);
    // Leaves the image list and tells the cache item.
    ~ComplexMesh() override;

    bool IsEmpty() const override { return !pCacheItem && !pStagingData; }

    // One record per source record, in order. Outputs: vertex-data bytes, vertex and index totals.
    [[nodiscard]] bool InitFills(HAL* hal, const VertexOutputFill* records, unsigned count,
                                 const Matrix2x4& viewMatrix, uint32_t* vertexDataBytes,
                                 uint32_t* vertexTotal, uint32_t* indexTotal);
    // One matrix per provider fill matrix, each applied after the view matrix.
    bool UpdateFillMatrices(HAL* hal, const Matrix2x4& viewMatrix);
    // When the provider's fills changed: new fills for the records, then new fill matrices.
    bool UpdateFills(HAL* hal);
    // Textures may be gone: every record's fill is made again.
    void RefreshImages(HAL* hal) override;

    unsigned GetFillCount() const { return unsigned(FillRecords.GetSize()); }
    const FillRecord& GetFillRecord(unsigned i) const { return FillRecords[i]; }
    unsigned GetFillMatrixCount() const { return unsigned(FillMatrices.GetSize()); }
    const Matrix2x4& GetFillMatrix(unsigned i) const { return FillMatrices[i]; }

    PrimitiveFillManager* pFillManager;
    Matrix2x4 FillMatrixBase;
    MeshCacheItem* pCacheItem = nullptr;

private:
    // A fill for the record's descriptions; null when there is none.
    PrimitiveFill* MakeFill(HAL* hal, const FillRecord& record, const VertexFormat* format,
                            Ptr<Image> pictures[2], bool* usesImages);
    void RemakeFills(HAL* hal);

    ArrayLH<FillRecord> FillRecords;
    ArrayLH<Matrix2x4> FillMatrices;
};

} // namespace Lodestone::Render
