#pragma once
// Preparing a primitive for drawing. A primitive's meshes are cut into batches: pending batches are
// split into pieces within the HAL's limits (runs of one repeated mesh drawn instanced once they
// reach the instancing threshold, other meshes merged up to the batch vertex and index limits, meshes
// that cannot be batched drawn alone) and every batch gets a mesh-cache item, found by its key list
// or prepared, and is marked used this frame. Executing the primitive hands the prepared batches to
// the HAL.
//
// Threading: the render thread only. Errors: ProcessPrimitive answers 1 when the cache asked to try
// again later (the next call retries the same batch without a hash lookup first).
#include "kernel/Array.h"
#include "render/Primitive.h"

#include <cstdint>

namespace Lodestone::Render
{

class HAL;
class MeshCache;
struct RenderQueueEntry;

// How far the queue item being executed has been drawn.
struct PrimitiveEmitRecord
{
    const RenderQueueEntry* pItem = nullptr;
    PrimitiveBatch* pNextBatch = nullptr;
};

class PrimitivePrepareBuffer
{
public:
    PrimitivePrepareBuffer() = default;
    PrimitivePrepareBuffer(const PrimitivePrepareBuffer&) = delete;
    PrimitivePrepareBuffer& operator=(const PrimitivePrepareBuffer&) = delete;

    // Follows primitive for the queue item (formats, limits, cursors at its first batch).
    void Init(HAL* hal, MeshCache* cache, Primitive* primitive, const RenderQueueEntry* item);
    // Nothing under way.
    void Reset();
    bool IsWorkingOn(const RenderQueueEntry* item) const { return pPrimitive && pItem == item; }
    // 0 when every batch is prepared, 1 when the cache asked to try again later.
    unsigned ProcessPrimitive(bool wait, PrimitiveEmitRecord* emit = nullptr);

    // The queue item's two steps for a primitive (the processor's prepare buffer and emit record).
    static unsigned Prepare(Primitive* primitive, const RenderQueueEntry* item, HAL* hal, MeshCache* cache,
                            PrimitivePrepareBuffer* buffer, PrimitiveEmitRecord* emit, bool preparationOff,
                            bool wait);
    static void Execute(Primitive* primitive, const RenderQueueEntry* item, HAL* hal,
                        PrimitivePrepareBuffer* buffer, PrimitiveEmitRecord* emit, bool emissionOff);

    Primitive* pPrimitive = nullptr;
    const RenderQueueEntry* pItem = nullptr;
    HAL* pHAL = nullptr;
    MeshCache* pCache = nullptr;
    const VertexFormat* pSourceFormat = nullptr;
    const VertexFormat* pSingleFormat = nullptr;
    const VertexFormat* pBatchFormat = nullptr;
    const VertexFormat* pInstancedFormat = nullptr;
    unsigned MaxMeshes = 0;
    bool Retry = false;
    PrimitiveBatch* pNext = nullptr;      // next batch to prepare
    PrimitiveBatch* pLastBuilt = nullptr; // last batch passed by the pending cursor
    PrimitiveBatch* pPending = nullptr;   // pending batch being split
    bool Splitting = false;

private:
    // Splits the next piece off the pending batch; false when no batch could be made.
    bool buildBatch(PrimitiveEmitRecord* emit);
    // Merges b into a (neighbours, a first) when the limits allow; true when merged.
    bool tryMerge(PrimitiveBatch* a, PrimitiveBatch* b, PrimitiveEmitRecord* emit);
    void setKind(PrimitiveBatch* b, int32_t kind);
    Mesh* meshAt(unsigned index) const { return pPrimitive->GetMeshEntry(index).pMesh.GetPtr(); }
    void batchCounts(const PrimitiveBatch* b, uint64_t* vertexBytes, uint64_t* indices) const;

    ArrayPOD<Mesh*> Keys;
};

} // namespace Lodestone::Render
