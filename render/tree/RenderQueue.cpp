#include "kernel/MemoryHeap.h"
#include "render/HAL.h"
#include "render/meshcache/MeshCache.h"
#include "render/tree/RenderQueueProcessor.h"

#include <cstring>

namespace Lodestone::Render
{

bool RenderQueue::Init(uint32_t capacity)
{
    Free();
    if (capacity < 2) return false;
    void* block = Memory::Alloc(size_t(capacity) * sizeof(RenderQueueEntry), alignof(RenderQueueEntry));
    if (!block) return false;
    std::memset(block, 0, size_t(capacity) * sizeof(RenderQueueEntry));
    pItems = static_cast<RenderQueueEntry*>(block);
    Capacity = capacity;
    Head = Tail = 0;
    Reserved = false;
    return true;
}

void RenderQueue::Free()
{
    if (pItems) Memory::Free(pItems);
    pItems = nullptr;
    Capacity = Head = Tail = 0;
    Reserved = false;
}

bool RenderQueueProcessor::PrepareComplexMesh(HAL* hal, ComplexMesh* mesh, const RenderQueueEntry&)
{
    return !mesh || !hal || hal->PrepareComplexMesh(mesh);
}

void RenderQueueProcessor::BeginFrame()
{
    MeshCache* cache = pHAL ? pHAL->GetMeshCache() : nullptr;
    LockMode = cache ? cache->GetLockMode() : 0;
    if (cache) cache->AttachQueueRecord(&LockRecord);
    pFrameQueue = pQueue;
    if (pQueue) PreparePos = pQueue->Tail;
}

void RenderQueueProcessor::UnlockHolders()
{
    if ((LockRecord.HeldFlags & 1) && LockRecord.pCache) LockRecord.pCache->UnlockQueue();
    if ((LockRecord.HeldFlags & 2) && LockRecord.pSecond) LockRecord.pSecond->UnlockQueue();
    LockRecord.HeldFlags = 0;
}

unsigned RenderQueueProcessor::PreparePrimitive(Primitive* primitive, RenderQueueEntry& entry, unsigned flags)
{
    return PrimitivePrepareBuffer::Prepare(primitive, &entry, pHAL, pHAL ? pHAL->GetMeshCache() : nullptr,
                                           &PrepareBuffer, &EmitRecord, IsPreparationOff(), flags != 0);
}

void RenderQueueProcessor::EmitPrimitive(Primitive* primitive, RenderQueueEntry& entry)
{
    PrimitivePrepareBuffer::Execute(primitive, &entry, pHAL, &PrepareBuffer, &EmitRecord, IsEmissionOff());
}

void RenderQueueProcessor::ProcessQueue(uint32_t mode)
{
    // An item that flushes while it executes (a display closing its scene) finds the run under way:
    // the entry at the tail would otherwise run again inside itself.
    if (!pQueue || !pQueue->pItems || Executing) return;
    bool mayWait = false;
    if (mode != Process_NoWait)
    {
        if (LockMode == 0)
            mayWait = true;
        else
            ReleaseLocks();
    }
    while (PreparePos != pQueue->Head)
    {
        RenderQueueEntry& entry = pQueue->At(PreparePos);
        if (entry.Item.pInterface && entry.Item.pInterface->Prepare(entry, *this, mayWait) != 0)
        {
            // Preparing needs a wait: what was prepared before it goes out first.
            if (entry.Item.pInterface->Prepare(entry, *this, true) == 0) Execute();
            mayWait = true;
        }
        PreparePos = pQueue->Advance(PreparePos);
        if (mode == Process_Wait) mayWait = false;
    }
    // Lock mode 1 keeps the run open while the cache holds its lock.
    if (LockMode == 1 && LockRecord.HeldFlags) return;
    Execute();
}

void RenderQueueProcessor::Execute()
{
    if (!pQueue || !pQueue->pItems || Executing) return;
    ReleaseLocks();
    Executing = true;
    RenderQueue& q = *pQueue;
    while (q.Tail != PreparePos)
    {
        RenderQueueEntry& entry = q.At(q.Tail);
        const uint32_t at = q.Tail;
        if (entry.Item.pInterface) entry.Item.pInterface->Execute(entry, *this);
        // An entry that moved the tail while it ran has consumed itself.
        if (q.Tail != at) continue;
        entry = RenderQueueEntry{};
        q.Tail = q.Advance(q.Tail);
    }
    // The entry under preparation draws what it has prepared so far, and stays queued.
    const RenderQueueEntry* partial = nullptr;
    if (q.Head != PreparePos)
    {
        RenderQueueEntry& entry = q.At(q.Tail);
        if (entry.Item.pInterface) entry.Item.pInterface->Execute(entry, *this);
        partial = &entry;
    }
    Executing = false;
    // A partly drawn entry keeps its emit record: consuming it later draws only what is left, so
    // nothing is drawn twice.
    const PrimitiveEmitRecord kept =
        partial && EmitRecord.pItem == partial ? EmitRecord : PrimitiveEmitRecord();
    ClearRun();
    EmitRecord = kept;
}

} // namespace Lodestone::Render
