/*
 * Keeps a primitive's entry array and its circular batch list in agreement while meshes are
 * inserted, removed or replaced. Edits find their batch by summing MeshCount along the list,
 * because MeshIndex may be stale; they lower ModifiedIndex, and UpdateBatchStarts later renumbers
 * from there. A batch that an edit invalidates turns pending and leaves its cache. The mask, blend
 * and filter items below share a list of matrix handles and turn queue entries into pushes and
 * pops on the HAL.
 */
#include "render/Primitive.h"

#include "render/ArrayEdit.h"
#include "render/Filters.h"
#include "render/HAL.h"
#include "render/meshcache/MeshCache.h"
#include "render/tree/RenderQueueProcessor.h"

namespace Lodestone::Render
{

// --- Batches ---

void PrimitiveBatch::JoinCache(MeshCache* cache)
{
    // Unlike AttachToItem this does not leave an earlier list first, so call it on a batch that is
    // in no cache list.
    cache->PreparedBatches.PushBack(this);
    pCacheOwner = cache;
}

void PrimitiveBatch::AttachToItem(MeshCacheItem* item)
{
    // Runs before the null test, so a null item simply detaches the batch.
    LeaveCache();
    if (!item) return;
    item->Batches.PushBack(this);
    pCacheOwner = item;
    pItem = item;
}

void PrimitiveBatch::GetMeshCounts(uint32_t* vertices, uint32_t* indices)
{
    *vertices = *indices = 0;
    pPrimitive->UpdateBatchStarts();
    // An instanced batch of 5 entries counts one mesh, an empty one none.
    const unsigned n = Kind == Kind_Instanced && MeshCount ? 1 : MeshCount;
    for (unsigned i = 0; i < n; ++i)
        if (const Mesh* m = pPrimitive->GetMeshEntry(MeshIndex + i).pMesh.GetPtr())
        {
            *vertices += m->VertexCount;
            *indices += m->IndexCount;
        }
}

// --- Primitive ---

Primitive::Primitive(PrimitiveFill* fill) : pFill(fill)
{
    // The sentinel links to itself when the list is empty, so linking and unlinking need no null
    // checks.
    Batches.pPrev = Batches.pNext = &Batches;
    // One more than the fill's textures: above 1 means textured, which InsertMesh tests.
    TextureSlots = 1 + (fill ? GetFillTextureCount(fill->GetType()) : 0);
}

Primitive::~Primitive()
{
    while (Batches.pNext != &Batches)
        DestroyBatch(Batches.pNext);
}

unsigned Primitive::GetBatchCount() const
{
    unsigned n = 0;
    for (const PrimitiveBatch* b = Batches.pNext; b != &Batches; b = b->pNext)
        ++n;
    return n;
}

PrimitiveBatch* Primitive::CreateBatch(int32_t kind, unsigned start, unsigned count, PrimitiveBatch* before)
{
    // Placement new on raw memory: DestroyBatch has to run the destructor by hand and free the
    // block.
    void* mem = Memory::AllocAutoHeap(this, sizeof(PrimitiveBatch));
    if (!mem) return nullptr;
    PrimitiveBatch* b = new (mem) PrimitiveBatch();
    b->Kind = kind;
    b->MeshIndex = start;
    b->MeshCount = count;
    b->pPrimitive = this;
    // The sentinel's predecessor is the last batch, so inserting before the sentinel appends.
    if (!before) before = &Batches;
    b->pPrev = before->pPrev;
    b->pNext = before;
    before->pPrev->pNext = b;
    before->pPrev = b;
    return b;
}

void Primitive::DestroyBatch(PrimitiveBatch* batch)
{
    batch->pPrev->pNext = batch->pNext;
    batch->pNext->pPrev = batch->pPrev;
    // Must come before the memory goes, or the cache's list would keep a dangling link.
    batch->LeaveCache();
    batch->~PrimitiveBatch();
    Memory::Free(batch);
}

bool Primitive::InsertMesh(HAL* hal, unsigned index, Mesh* mesh, const HMatrix& matrix)
{
    const unsigned count = GetMeshCount();
    if (index > count) index = count;

    // Where the position falls: inside a batch, or between the batch ending there and the one
    // starting there (either may be missing).
    PrimitiveBatch* ending = nullptr;
    PrimitiveBatch* at = nullptr;
    unsigned atStart = 0;
    unsigned start = 0;
    for (PrimitiveBatch* b = Batches.pNext; b != &Batches; b = b->pNext)
    {
        // With batches of 3 and 2 entries, index 1 falls inside the first (atStart 0). Index 3
        // sets ending to the first and at to the second (atStart 3), so it is not inside.
        if (index < start + b->MeshCount)
        {
            at = b;
            atStart = start;
            break;
        }
        start += b->MeshCount;
        if (index == start) ending = b;
    }
    const bool inside = at && index > atStart;
    // An insert inside a batch has to grow that batch. On a boundary only a pending neighbour
    // takes the entry, so prepared ones stay as they are; with no such neighbour a new batch is
    // made.
    PrimitiveBatch* grow = nullptr;
    if (inside)
        grow = at;
    else if (ending && ending->Kind == PrimitiveBatch::Kind_Pending)
        grow = ending;
    else if (at && at->Kind == PrimitiveBatch::Kind_Pending)
        grow = at;

    // Memory first: the entry array and a new batch, or nothing changes.
    PrimitiveBatch* fresh = nullptr;
    if (!grow)
    {
        fresh = CreateBatch(PrimitiveBatch::Kind_Pending, index, 1, at);
        if (!fresh) return false;
    }
    if (!ArrayInsertAt(Meshes, index, MeshEntry{matrix, Ptr<Mesh>(mesh)}))
    {
        // The entries have not moved yet, so dropping the new batch restores the old state.
        if (fresh) DestroyBatch(fresh);
        return false;
    }

    if (grow)
    {
        grow->MeshCount++;
        if (inside)
        {
            MeshCache* cache = hal ? hal->GetMeshCache() : nullptr;
            const unsigned limit = cache ? cache->GetParams().MaxBatchInstances : 0;
            // The new entry must repeat the batch's mesh and fit the cache's instance limit. Entry
            // atStart lies before index, so the insert has not shifted it. Without a HAL the limit
            // is 0 and the batch turns pending.
            const bool staysInstanced = grow->Kind == PrimitiveBatch::Kind_Instanced &&
                                        Meshes[atStart].pMesh.GetPtr() == mesh && grow->MeshCount <= limit;
            if (!staysInstanced) MakePending(grow);
        }
    }
    if (index < ModifiedIndex) ModifiedIndex = index;
    if (hal && TextureSlots > 1) hal->AddPrimitiveToRefresh(this);
    return true;
}

void Primitive::RemoveMeshes(unsigned index, unsigned count)
{
    const unsigned n = GetMeshCount();
    if (index >= n || count == 0) return;
    // Compared with n - index so that a huge count cannot overflow index + count.
    if (count > n - index) count = n - index;
    const unsigned end = index + count;
    unsigned start = 0;
    for (PrimitiveBatch* b = Batches.pNext; b != &Batches;)
    {
        // Fetched first because b may be destroyed below.
        PrimitiveBatch* next = b->pNext;
        const unsigned bStart = start, bEnd = start + b->MeshCount;
        start = bEnd;
        if (bStart >= end) break;
        if (bEnd > index)
        {
            // Overlap of batch and range: batch [2, 6) and range [4, 9) give 6 - 4 = 2 entries to
            // cut.
            const unsigned cut = (bEnd < end ? bEnd : end) - (bStart > index ? bStart : index);
            if (cut == b->MeshCount)
                DestroyBatch(b);
            else
            {
                b->MeshCount -= cut;
                // An instanced batch with fewer copies of its mesh is still a valid one, so it
                // keeps its kind and cache place.
                if (b->Kind != PrimitiveBatch::Kind_Instanced) MakePending(b);
            }
        }
        b = next;
    }
    ArrayRemoveRange(Meshes, index, count);
    if (index < ModifiedIndex) ModifiedIndex = index;
}

void Primitive::SetMesh(unsigned index, Mesh* mesh)
{
    if (index >= GetMeshCount()) return;
    Meshes[index].pMesh.SetPtr(mesh);
    unsigned start = 0;
    for (PrimitiveBatch* b = Batches.pNext; b != &Batches; b = b->pNext)
    {
        start += b->MeshCount;
        if (index < start)
        {
            // Only the batch is invalidated; no count changes, so the start numbers stay right and
            // ModifiedIndex is left alone.
            MakePending(b);
            return;
        }
    }
}

void Primitive::UpdateBatchStarts()
{
    const unsigned n = GetMeshCount();
    if (ModifiedIndex < n)
    {
        unsigned start = n;
        // Walks back from the end and stops at the first batch starting below the edit, since
        // earlier starts did not move. With counts 3, 2, 4 and ModifiedIndex 4 it sets 5, then 3,
        // and stops.
        for (PrimitiveBatch* b = Batches.pPrev; b != &Batches; b = b->pPrev)
        {
            start -= b->MeshCount;
            b->MeshIndex = start;
            if (start < ModifiedIndex) break;
        }
    }
    // Equal to the count means up to date; an append then raises the count above it and triggers a
    // new pass.
    ModifiedIndex = n;
}

unsigned Primitive::Prepare(RenderQueueEntry& entry, RenderQueueProcessor& processor, unsigned flags)
{
    return processor.PreparePrimitive(this, entry, flags);
}

void Primitive::Execute(RenderQueueEntry& entry, RenderQueueProcessor& processor)
{
    processor.EmitPrimitive(this, entry);
}

// --- Matrix-list items ---

void MatrixListItem::ResetArea(unsigned index)
{
    if (index >= Matrices.GetSize()) return;
    HMatrix& h = Matrices[index];
    if (h.IsNull() || !(h.GetFormat() & (HMatrix_Texture0 | HMatrix_Texture1))) return;
    if (h.GetFormat() & HMatrix_Texture0)
    {
        const Matrix2x4 area = h.GetTextureMatrix(0);
        h.SetMatrix2D(area);
    }
    const float zeros[4] = {0, 0, 0, 0};
    // Slot 1 is zeroed even if the handle had only texture matrix 0.
    h.SetTextureMatrix(Matrix2x4(zeros, zeros), 1);
}

bool MatrixListItem::InsertMatrix(unsigned index, const HMatrix& matrix)
{
    return ArrayInsertAt(Matrices, index, matrix);
}

void MatrixListItem::RemoveMatrices(unsigned index, unsigned count)
{
    const unsigned n = GetMatrixCount();
    if (index >= n) return;
    if (count > n - index) count = n - index;
    // ResetArea works by index, so it must run while the handles are still in the list.
    for (unsigned i = index; i < index + count; ++i)
        ResetArea(i);
    ArrayRemoveRange(Matrices, index, count);
}

void MatrixListItem::SetTargets(int32_t state, RenderTarget* const* targets, unsigned count)
{
    State = state;
    // Visits both slots whatever count says, so a short or null list releases the old targets.
    for (unsigned i = 0; i < 2; ++i)
        Targets[i].SetPtr(i < count && targets ? targets[i] : nullptr);
    if (state == 0) ResetArea(0);
}

void MatrixListItem::GetTargets(RenderTarget** out, unsigned count) const
{
    for (unsigned i = 0; i < count && i < 2; ++i)
        out[i] = Targets[i].GetPtr();
}

void MaskItem::Execute(RenderQueueEntry&, RenderQueueProcessor& processor)
{
    if (!processor.IsSkipping()) processor.GetHAL()->PushMask_BeginSubmit(this);
}

unsigned BlendItem::Prepare(RenderQueueEntry&, RenderQueueProcessor& processor, unsigned)
{
    // The second argument marks the end item; mode 21 is prepared whatever its flags say.
    if (Mode == 21 || GetBlendModeFlags(Mode)) processor.GetHAL()->PrepareCacheable(this, Mode == 21);
    return 0;
}

void BlendItem::Execute(RenderQueueEntry& entry, RenderQueueProcessor& processor)
{
    // Repeated calls with the same entry data stop here, so a push or pop is issued once for the
    // run and the HAL's stack stays balanced.
    if (entry.GetData() == processor.pLastEmittedData) return;
    processor.pLastEmittedData = entry.GetData();
    processor.StepCount = 0;
    if (Mode > 19)
        processor.GetHAL()->PopBlendMode();
    else
        processor.GetHAL()->PushBlendMode(this);
}

FilterItem::FilterItem(FilterSet* filters) : pFilters(filters)
{
    // The set is a raw pointer, so this reference is paired by hand with the Release in the
    // destructor.
    if (pFilters) pFilters->AddRef();
}

FilterItem::~FilterItem()
{
    if (pFilters) pFilters->Release();
}

unsigned FilterItem::Prepare(RenderQueueEntry&, RenderQueueProcessor& processor, unsigned)
{
    HAL* hal = processor.GetHAL();
    if (hal->shouldRenderFilters(this)) hal->PrepareCacheable(this, pFilters == nullptr);
    return 0;
}

void FilterItem::Execute(RenderQueueEntry& entry, RenderQueueProcessor& processor)
{
    // The same guard as in BlendItem::Execute: one push or pop for a run of equal entry data.
    if (entry.GetData() == processor.pLastEmittedData) return;
    processor.pLastEmittedData = entry.GetData();
    processor.StepCount = 0;
    if (pFilters)
        processor.GetHAL()->PushFilters(this);
    else
        processor.GetHAL()->PopFilters();
}

} // namespace Lodestone::Render
