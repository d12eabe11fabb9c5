/*
 * Cuts a primitive's pending batches into pieces and gets a mesh-cache item for them, in steps
 * that can be broken off and resumed. Two cursors run over the batch list: pPending marks the
 * batch being cut, pNext the next one to prepare, which stays at or before pPending.
 * ProcessPrimitive brings pNext up to pPending, then lets buildBatch cut the next piece, which may
 * join its neighbours through tryMerge. Prepare runs Init when the queue item or primitive
 * changes; Execute then draws from the emit record's position up to pNext, so a primitive that
 * stalls is drawn in parts.
 */
#include "render/meshcache/PrimitivePrepareBuffer.h"

#include "render/HAL.h"
#include "render/meshcache/MeshCache.h"

namespace Lodestone::Render
{

void PrimitivePrepareBuffer::Reset()
{
    pPrimitive = nullptr;
    pItem = nullptr;
    pHAL = nullptr;
    pCache = nullptr;
    pSourceFormat = pSingleFormat = pBatchFormat = pInstancedFormat = nullptr;
    MaxMeshes = 0;
    Retry = false;
    pNext = pLastBuilt = pPending = nullptr;
    Splitting = false;
}

void PrimitivePrepareBuffer::Init(HAL* hal, MeshCache* cache, Primitive* primitive,
                                  const RenderQueueEntry* item)
{
    Reset();
    pPrimitive = primitive;
    pItem = item;
    pHAL = hal;
    pCache = cache;
    PrimitiveFill* fill = primitive->GetFill();
    // Without a fill or a source format the mapped formats stay null. With no batch format,
    // buildBatch then stops at each mesh and cuts batches of one.
    pSourceFormat = fill ? fill->GetFormat() : nullptr;
    if (hal && fill && pSourceFormat)
    {
        hal->mapVertexFormat(fill->GetType(), pSourceFormat, &pSingleFormat, &pBatchFormat,
                             &pInstancedFormat);
        // Without a single-mesh format nothing is batched.
        if (!pSingleFormat) pBatchFormat = pInstancedFormat = nullptr;
    }
    // Only the mapping above sets pSingleFormat, so hal cannot be null where it is used here. A
    // limit of 0 also switches instancing off in buildBatch.
    MaxMeshes = pSingleFormat ? hal->GetMaxBatchMeshes(primitive) : 0;
    pNext = pPending = primitive->GetFirstBatch();
}

// Kind and pFormat change together because the cache fills an item in the batch's own format.
// Pending and unbatchable batches fall to the single-mesh format.
void PrimitivePrepareBuffer::setKind(PrimitiveBatch* b, int32_t kind)
{
    b->Kind = kind;
    switch (kind)
    {
    case PrimitiveBatch::Kind_Merged:
        b->pFormat = pBatchFormat;
        break;
    case PrimitiveBatch::Kind_Instanced:
        b->pFormat = pInstancedFormat;
        break;
    default:
        b->pFormat = pSingleFormat;
        break;
    }
}

// Measures in the batch format, not the meshes' own, since that is what a merged item would hold:
// 100 vertices at a Size of 12 count as 1200 bytes. Empty mesh entries add nothing. MeshIndex must
// be current, so UpdateBatchStarts has to run before this.
void PrimitivePrepareBuffer::batchCounts(const PrimitiveBatch* b, uint64_t* vertexBytes,
                                         uint64_t* indices) const
{
    const uint64_t size = pBatchFormat ? pBatchFormat->Size : 0;
    *vertexBytes = *indices = 0;
    for (unsigned i = 0; i < b->MeshCount; ++i)
        if (const Mesh* m = meshAt(b->MeshIndex + i))
        {
            *vertexBytes += uint64_t(m->VertexCount) * size;
            *indices += m->IndexCount;
        }
}

bool PrimitivePrepareBuffer::tryMerge(PrimitiveBatch* a, PrimitiveBatch* b, PrimitiveEmitRecord* emit)
{
    const PrimitiveBatch* end = pPrimitive->GetBatchEnd();
    // The neighbour of a first or last batch is the list's end marker, so that is tested before
    // any batch field is read. CacheFlag marks a mesh that buildBatch had to set apart, which must
    // stay alone.
    if (a == end || b == end || !pBatchFormat || a->CacheFlag || b->CacheFlag) return false;
    auto mergeable = [](const PrimitiveBatch* x)
    { return x->Kind == PrimitiveBatch::Kind_Single || x->Kind == PrimitiveBatch::Kind_Merged; };
    if (!mergeable(a) || !mergeable(b)) return false;
    // A batch this queue item already drew is not grown: its meshes would be drawn twice.
    if (emit && emit->pItem == pItem && emit->pNextBatch)
        for (const PrimitiveBatch* x = pPrimitive->GetFirstBatch(); x != end && x != emit->pNextBatch;
             x = x->pNext)
            if (x == a) return false;
    const MeshCacheParams& p = pCache->GetParams();
    uint64_t av, ai, bv, bi;
    batchCounts(a, &av, &ai);
    batchCounts(b, &bv, &bi);
    if (a->MeshCount + b->MeshCount > MaxMeshes || av + bv > p.MaxBatchVertexBytes ||
        ai + bi > p.MaxBatchIndices)
        return false;
    // The meshes of b directly follow those of a, so raising the count is enough to take them
    // over. The item a may have had is keyed by the shorter mesh list, so a leaves it and is
    // looked up again under the new one.
    a->MeshCount += b->MeshCount;
    setKind(a, PrimitiveBatch::Kind_Merged);
    a->LeaveCache();
    // b is destroyed below, so the cursors and the emit record must be off it by then.
    for (PrimitiveBatch** cursor : {&pNext, &pPending, &pLastBuilt})
        if (*cursor == b) *cursor = a;
    if (emit && emit->pNextBatch == b) emit->pNextBatch = a;
    // An already prepared batch grew: it is prepared again.
    if (pNext != a)
        for (PrimitiveBatch* x = a; x != end; x = x->pNext)
            if (x == pNext)
            {
                pNext = a;
                break;
            }
    Primitive::DestroyBatch(b);
    return true;
}

// Walks meshes from the front of the pending batch until a limit, a long enough run or an
// unsuitable mesh ends the piece. The walk is then split into a merged part and a trailing run of
// n identical meshes, each becoming a batch of its own. What is left stays pending for the next
// call.
bool PrimitivePrepareBuffer::buildBatch(PrimitiveEmitRecord* emit)
{
    PrimitiveBatch* pending = pPending;
    pPrimitive->UpdateBatchStarts();
    const unsigned start = pending->MeshIndex, count = pending->MeshCount;
    const MeshCacheParams& p = pCache->GetParams();
    const unsigned threshold = p.InstancingThreshold;
    const uint64_t vertexSize = pBatchFormat ? pBatchFormat->Size : 0;
    const bool instancing = pInstancedFormat && MaxMeshes > 0;

    unsigned walked = 0, run = 0;
    uint64_t vertexBytes = 0, indices = 0;
    bool stopped = false, unstageable = false;
    for (unsigned i = 0; i < count; ++i)
    {
        Mesh* m = meshAt(start + i);
        const bool same = walked > 0 && m == meshAt(start + i - 1);
        if (same && instancing && run >= MaxMeshes) break;
        // A run that has reached the threshold ends at the first different mesh, so it can be
        // drawn instanced. With a threshold of 3, A B B B C stops at C, giving A alone, then three
        // instanced B, with C left pending.
        if (!same && instancing && run >= threshold) break;
        bool stop = false;
        if (m && !m->pStagingData && !(m->PrepFlags & (MeshBase::Prepare_Direct | MeshBase::Prepare_Bad)))
        {
            // Results 0, 1, 3 and 7 let the walk go on, since the mesh is held or may be generated
            // later. 5 means the mesh was refused, and any other result ends the walk here.
            const unsigned state = pCache->StageOrGenerate(pHAL, m, pSingleFormat, pBatchFormat != nullptr);
            if (state == 5)
                unstageable = stop = true;
            else if (state != 0 && state != 1 && state != 3 && state != 7)
                stop = true;
        }
        if (!m || (m->PrepFlags & (MeshBase::Prepare_Direct | MeshBase::Prepare_Bad)) || !pBatchFormat)
        {
            stop = true;
            if (m && (m->PrepFlags & MeshBase::Prepare_Bad)) unstageable = true;
        }
        const uint64_t vb = m ? uint64_t(m->VertexCount) * vertexSize : 0, ib = m ? m->IndexCount : 0;
        // Every walk takes its first mesh, whatever the limits.
        if (walked > 0 && (stop || indices + ib > p.MaxBatchIndices ||
                           vertexBytes + vb > p.MaxBatchVertexBytes || walked >= MaxMeshes))
        {
            // The mesh that ended the walk is not part of this piece. It comes first in the next
            // walk, which judges it afresh, so its flag must not mark the present piece.
            unstageable = false;
            break;
        }
        ++walked;
        vertexBytes += vb;
        indices += ib;
        run = same ? run + 1 : 1;
        if (stop)
        {
            stopped = true;
            break;
        }
        if (same && instancing && run >= MaxMeshes) break;
    }

    // The run of the last identical meshes: instanced, or dropped into the merged piece.
    unsigned n = run;
    // A walk is only marked stopped on its first mesh, so the run is that one mesh and nothing is
    // merged.
    if (stopped)
        n = 1;
    else
    {
        unsigned extended = 0;
        while (instancing && walked < count && n < MaxMeshes &&
               meshAt(start + walked) == meshAt(start + walked - 1))
            ++walked, ++n, ++extended;
        // Without an instancing format no run is kept apart.
        if (!instancing || (n < threshold && (n != walked || n == 1)))
        {
            // The extension passed over the vertex and index limits, so its meshes are given back
            // before the run joins the merged piece. With a threshold of 4, A B B merges all three
            // meshes, while a walk of just A A stays an instanced pair.
            walked -= extended;
            n = 0;
        }
    }
    const unsigned merged = walked - n;

    PrimitiveBatch* end = const_cast<PrimitiveBatch*>(pPrimitive->GetBatchEnd());
    if (merged > 0)
    {
        const int32_t kind = merged == 1 ? PrimitiveBatch::Kind_Single : PrimitiveBatch::Kind_Merged;
        if (merged < pending->MeshCount || n > 0)
        {
            PrimitiveBatch* piece = pPrimitive->CreateBatch(kind, start, merged, pending);
            if (!piece) return false; // no memory: the pending batch stays and is tried again
            setKind(piece, kind);
            // Pieces go in front of the pending batch: they are the next to prepare.
            if (pNext == pending) pNext = piece;
            // The pending batch shrinks from the front, so its MeshIndex now points at the run
            // that the second part cuts off.
            pending->MeshIndex += merged;
            pending->MeshCount -= merged;
        }
        else
        {
            // The walk took all that was left, so the pending batch itself becomes the piece. Only
            // now are its neighbours tried, as no uncut meshes lie between them any more.
            setKind(pending, kind);
            pending->CacheFlag = 0;
            PrimitiveBatch* before = pending->pPrev;
            // Merging with the batch before keeps that batch (the pending one goes).
            if (before != end && tryMerge(before, pending, emit)) pending = before;
            tryMerge(pending, pending->pNext, emit);
            Splitting = false;
            pLastBuilt = pending;
            pPending = pending->pNext;
            return true;
        }
    }
    if (n > 0)
    {
        int32_t kind = PrimitiveBatch::Kind_Single;
        if (n >= 2 && !stopped && instancing)
            kind = PrimitiveBatch::Kind_Instanced;
        else if (unstageable)
            kind = PrimitiveBatch::Kind_Unbatchable;
        PrimitiveBatch* piece = pending;
        if (n < pending->MeshCount)
        {
            piece = pPrimitive->CreateBatch(kind, pending->MeshIndex, n, pending);
            if (!piece) return false;
            if (pNext == pending) pNext = piece;
            pending->MeshIndex += n;
            pending->MeshCount -= n;
        }
        setKind(piece, kind);
        piece->CacheFlag = stopped ? 1 : 0;
        if (piece == pending)
        {
            Splitting = false;
            pLastBuilt = pending;
            pPending = pending->pNext;
        }
    }
    return true;
}

// wait holds until one batch has been prepared through PrepareBatch; later batches in the same
// call are asked for without waiting. Answering 1 leaves the cursors where they are, so the next
// call goes on from the same batch.
unsigned PrimitivePrepareBuffer::ProcessPrimitive(bool wait, PrimitiveEmitRecord* emit)
{
    if (!pPrimitive || !pCache) return 0;
    const PrimitiveBatch* end = pPrimitive->GetBatchEnd();
    for (;;)
    {
        while (pNext != pPending)
        {
            PrimitiveBatch* b = pNext;
            if (!b->pItem && b->Kind != PrimitiveBatch::Kind_Unbatchable &&
                b->Kind != PrimitiveBatch::Kind_Pending)
            {
                pPrimitive->UpdateBatchStarts();
                // An instanced batch repeats one mesh, so a single key names its item whatever the
                // instance count.
                const unsigned keyCount = b->Kind == PrimitiveBatch::Kind_Instanced ? 1 : b->MeshCount;
                if (!Keys.Resize(keyCount)) return 1;
                for (unsigned i = 0; i < keyCount; ++i)
                    Keys[i] = meshAt(b->MeshIndex + i);
                const MeshKeyList keys{Keys.GetDataPtr(), keyCount,
                                       MeshKeyList::HashOf(Keys.GetDataPtr(), keyCount)};
                MeshCacheItem* found = Retry ? nullptr : pCache->FindItem(keys);
                if (found)
                    b->AttachToItem(found);
                else if (!pCache->PrepareBatch(pHAL, b, keys, wait))
                {
                    Retry = true;
                    return 1;
                }
                else
                    Retry = wait = false;
            }
            // Batches that kept their item from earlier are moved too, which keeps the item from
            // ageing while it is still drawn. pItem can still be null here for an unbatchable
            // batch.
            if (b->pItem) pCache->Lists.MoveToList(b->pItem, MeshList_Used);
            pNext = b->pNext;
        }
        if (pNext == end) return 0;
        if (!Splitting)
        {
            while (pPending != end && pPending->Kind != PrimitiveBatch::Kind_Pending)
            {
                pLastBuilt = pPending;
                pPending = pPending->pNext;
            }
            // Nothing is left to cut, but batches between pNext and the end may still need items,
            // so the loop goes round again.
            if (pPending == end) continue;
            if (pPending->MeshCount == 0)
            {
                PrimitiveBatch* empty = pPending;
                pPending = empty->pNext;
                if (pNext == empty) pNext = pPending;
                // Both pNext and the emit record may stand on the empty batch, so they step past
                // it before it is destroyed.
                if (emit && emit->pNextBatch == empty) emit->pNextBatch = pPending;
                Primitive::DestroyBatch(empty);
                continue;
            }
            Splitting = true;
        }
        if (!buildBatch(emit)) return 1;
    }
}

unsigned PrimitivePrepareBuffer::Prepare(Primitive* primitive, const RenderQueueEntry* item, HAL* hal,
                                         MeshCache* cache, PrimitivePrepareBuffer* buffer,
                                         PrimitiveEmitRecord* emit, bool preparationOff, bool wait)
{
    if (preparationOff || !cache || !cache->HasStorage()) return 0;
    // A buffer already on this item and primitive keeps its cursors, which is how a call after an
    // answer of 1 resumes instead of starting over.
    if (!buffer->IsWorkingOn(item) || buffer->pPrimitive != primitive)
        buffer->Init(hal, cache, primitive, item);
    return buffer->ProcessPrimitive(wait, emit);
}

void PrimitivePrepareBuffer::Execute(Primitive* primitive, const RenderQueueEntry* item, HAL* hal,
                                     PrimitivePrepareBuffer* buffer, PrimitiveEmitRecord* emit,
                                     bool emissionOff)
{
    if (emissionOff || !hal) return;
    if (emit->pItem != item)
    {
        emit->pItem = item;
        emit->pNextBatch = primitive->GetFirstBatch();
    }
    PrimitiveBatch* first = emit->pNextBatch;
    // While the buffer follows this primitive, only the batches before pNext are ready. With A, B
    // and C and preparation stalled at C, this call draws A and B, and a later one starts at C.
    PrimitiveBatch* end = buffer->IsWorkingOn(item) && buffer->pPrimitive == primitive
                              ? buffer->pNext
                              : const_cast<PrimitiveBatch*>(primitive->GetBatchEnd());
    emit->pNextBatch = end;
    primitive->UpdateBatchStarts();
    hal->DrawPrimitiveBatches(primitive, first, end, emit);
}

} // namespace Lodestone::Render
