/*
 * Tracks which cache items hold a mesh's buffers, and builds the fills of complex meshes from
 * their provider. A Mesh keeps plain pointers to its items, so its destructor has to tell them
 * that it is going. For a ComplexMesh, InitFills comes first: it lays out the records and makes
 * their fills. UpdateFills and RefreshImages later replace the fills while the layout stays, and
 * recompute the fill matrices from the base that InitFills stored.
 */
#include "render/Mesh.h"

#include "render/HAL.h"
#include "render/MeshCache.h"
#include "render/ShapeData.h"

namespace Lodestone::Render
{

MeshBase::MeshBase(MeshProvider* provider, const Matrix2x4& viewMatrix, float morphRatio, int32_t layer,
                   int32_t meshGenFlags)
    : pProvider(provider), ViewMatrix(viewMatrix), MorphRatio(morphRatio), LayerIndex(layer),
      MeshGenFlags(meshGenFlags)
{
}

// --- Mesh ---

Mesh::~Mesh()
{
    // Each item forgets the mesh (and may leave the vector): from the back.
    while (ItemCount)
    {
        const unsigned before = ItemCount;
        GetCacheItem(ItemCount - 1)->OnMeshDestroyed(this);
        // An item that did not take itself off the list is dropped here, so the loop ends either
        // way.
        if (ItemCount == before) --ItemCount;
    }
    // The own item is not on the list, so it is told separately.
    if (pOwnItem) pOwnItem->OnMeshDestroyed(this);
}

void Mesh::OnEvict()
{
    pStagingData = nullptr;
    if (ItemCount == 0 && !pOwnItem && pProvider)
    {
        // The provider may drop the last other reference (a key set destroying the mesh's key).
        Ptr<MeshBase> hold(this);
        // Once hold is released the mesh may be gone, so nothing after this block may touch a
        // member.
        pProvider->OnMeshEvicted(this);
    }
}

// Places 0 and 1 are inline, and place i from 2 on is MoreItems[i - 2]. The count rises after the
// push has succeeded, so a refused allocation leaves the list as it was. Duplicates are not looked
// for.
bool Mesh::AddCacheItem(MeshCacheItem* item)
{
    if (ItemCount < 2)
        InlineItems[ItemCount] = item;
    else if (!MoreItems.PushBack(item))
        return false;
    ++ItemCount;
    return true;
}

// With items A, B, C, D, removing B puts D into place 1 and cuts MoreItems to 4 - 3 = 1 entry. The
// order is not kept, and an item that is not on the list changes nothing.
void Mesh::RemoveCacheItem(MeshCacheItem* item)
{
    for (unsigned i = 0; i < ItemCount; ++i)
    {
        if (GetCacheItem(i) != item) continue;
        // The last item takes the freed place.
        MeshCacheItem* last = GetCacheItem(ItemCount - 1);
        if (i < 2)
            InlineItems[i] = last;
        else
            MoreItems[i - 2] = last;
        if (ItemCount > 2)
            MoreItems.Resize(ItemCount - 3);
        else
            InlineItems[ItemCount - 1] = nullptr;
        --ItemCount;
        return;
    }
}

uint32_t Mesh::GetMaxCacheItemValue() const
{
    uint32_t best = 0;
    for (unsigned i = 0; i < ItemCount; ++i)
    {
        const uint32_t v = GetCacheItem(i)->GetCacheValue();
        best = v > best ? v : best;
    }
    if (pOwnItem && pOwnItem->GetCacheValue() > best) best = pOwnItem->GetCacheValue();
    return best;
}

// --- ComplexMesh ---

ComplexMesh::ComplexMesh(MeshProvider* provider, PrimitiveFillManager* fillManager,
                         const Matrix2x4& viewMatrix, float morphRatio, int32_t layer, int32_t meshGenFlags)
    : MeshBase(provider, viewMatrix, morphRatio, layer, meshGenFlags), pFillManager(fillManager)
{
    Complex = true;
}

ComplexMesh::~ComplexMesh()
{
    // Leaving the image list first means no refresh can reach a mesh whose fills are being torn
    // down.
    LeaveImageList();
    if (pCacheItem) pCacheItem->OnMeshDestroyed(this);
    FillMatrices.Clear();
    FillRecords.Clear();
}

// The caller adopts the returned reference. The early return leaves usesImages unwritten, so
// callers set it to false beforehand. A gradient counts as an image here, which puts its mesh on
// the refresh list too.
PrimitiveFill* ComplexMesh::MakeFill(HAL* hal, const FillRecord& record, const VertexFormat* format,
                                     Ptr<Image> pictures[2], bool* usesImages)
{
    if (!pProvider || !pFillManager) return nullptr;
    FillData fill0(Fill_VColor), fill1(Fill_VColor);
    pProvider->GetFillData(&fill0, unsigned(LayerIndex), record.FillIndex0, unsigned(MeshGenFlags));
    const bool second = (record.MergeFlags & FillMerge_Second) != 0;
    if (second)
        pProvider->GetFillData(&fill1, unsigned(LayerIndex), record.FillIndex1, unsigned(MeshGenFlags));
    auto isImage = [](const FillData& f) { return f.Type == Fill_Image || f.Type == Fill_Gradient; };
    *usesImages = isImage(fill0) || (second && isImage(fill1));
    return pFillManager->CreateMergedFill(record.MergeFlags, format, fill0, second ? &fill1 : nullptr,
                                          &pictures[0], &pictures[1],
                                          hal ? hal->GetTextureManager() : nullptr, MorphRatio);
}

bool ComplexMesh::InitFills(HAL* hal, const VertexOutputFill* records, unsigned count,
                            const Matrix2x4& viewMatrix, uint32_t* vertexDataBytes, uint32_t* vertexTotal,
                            uint32_t* indexTotal)
{
    *vertexDataBytes = *vertexTotal = *indexTotal = 0;
    // Records start from nothing: a record of an earlier call keeps no fill, format or picture.
    FillRecords.Clear();
    if (!FillRecords.Resize(count)) return false;
    LeaveImageList();
    uint32_t offset = 0, vertices = 0, indices = 0;
    for (unsigned i = 0; i < count; ++i)
    {
        const VertexOutputFill& src = records[i];
        FillRecord& r = FillRecords[i];
        r.FillIndex0 = src.FillIndex0;
        r.FillIndex1 = src.FillIndex1;
        r.MergeFlags = src.MergeFlags;
        bool usesImages = false;
        r.pFill.Adopt(MakeFill(hal, r, src.pFormat, r.GradientImages, &usesImages));
        if (!r.pFill) return false;
        if (usesImages && hal) hal->AddPrimitiveToRefresh(this);
        r.StartIndex = indices;
        r.IndexCount = src.IndexCount;
        r.VertexOffset = offset;
        r.VertexCount = src.VertexCount;
        if (hal)
            hal->mapVertexFormat(r.pFill->GetType(), src.pFormat, &r.pFormats[0], &r.pFormats[1],
                                 &r.pFormats[2]);
        else
            r.pFormats[0] = r.pFormats[1] = r.pFormats[2] = src.pFormat;
        // A fill the HAL cannot lay out cannot be drawn.
        if (!r.pFormats[0]) return false;
        // Offsets count bytes of the format chosen above. Four vertices of 12 bytes followed by
        // six of 16 put the records at 0 and 48 and make 144 bytes in total.
        offset += uint32_t(r.pFormats[0]->Size) * src.VertexCount;
        vertices += src.VertexCount;
        indices += src.IndexCount;
    }
    *vertexDataBytes = offset;
    *vertexTotal = vertices;
    *indexTotal = indices;
    // Kept for UpdateFills and RefreshImages, which are given no view matrix.
    FillMatrixBase = viewMatrix;
    UpdateFillMatrices(hal, viewMatrix);
    return true;
}

bool ComplexMesh::UpdateFillMatrices(HAL* hal, const Matrix2x4& viewMatrix)
{
    // Without a provider the count is 0, which empties the list and keeps the loop below from
    // using the null pointer.
    const unsigned n =
        pProvider ? pProvider->GetFillMatrixCount(unsigned(LayerIndex), unsigned(MeshGenFlags)) : 0;
    if (!FillMatrices.Resize(n)) return false;
    MeshRequest request;
    request.Layer = unsigned(LayerIndex);
    // The provider sees the mesh's own ViewMatrix, while the parameter viewMatrix is combined into
    // the result below; the two may differ.
    request.ViewMatrix = ViewMatrix;
    request.MorphRatio = MorphRatio;
    request.pScale9 = GetScale9Info();
    for (unsigned i = 0; i < n; ++i)
    {
        Matrix2x4& m = FillMatrices[i];
        pProvider->GetFillMatrix(hal, request, &m, unsigned(LayerIndex), i, unsigned(MeshGenFlags));
        m.Prepend(viewMatrix);
    }
    return true;
}

void ComplexMesh::RemakeFills(HAL* hal)
{
    for (FillRecord& r : FillRecords)
    {
        // InitFills may have stopped half way and left records without a fill.
        if (!r.pFill) continue;
        Ptr<Image> pictures[2];
        bool usesImages = false;
        Ptr<PrimitiveFill> fill;
        fill.Adopt(MakeFill(hal, r, r.pFill->GetFormat(), pictures, &usesImages));
        // The new fill and pictures are held in locals until this point, so a failure keeps the
        // old ones together in the record.
        if (!fill) continue;
        r.pFill = fill;
        r.GradientImages[0] = pictures[0];
        r.GradientImages[1] = pictures[1];
        if (usesImages && hal) hal->AddPrimitiveToRefresh(this);
    }
}

bool ComplexMesh::UpdateFills(HAL* hal)
{
    if (!pProvider || !pProvider->FillsChanged(hal)) return true;
    RemakeFills(hal);
    UpdateFillMatrices(hal, FillMatrixBase);
    return true;
}

void ComplexMesh::RefreshImages(HAL* hal)
{
    RemakeFills(hal);
    UpdateFillMatrices(hal, FillMatrixBase);
}

} // namespace Lodestone::Render
