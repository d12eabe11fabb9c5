#pragma once
// The HAL's render queue and its processor. The queue is a fixed ring of {item, index} entries that
// keeps one slot free; the processor prepares entries as soon as they are queued and executes the
// prepared ones in runs, so that buffers locked for a run of preparations are unlocked once per run.
// Render-queue items see the processor's flags, the entry it prepared last and the mesh preparation
// it offers: primitives are split, merged and instanced by the processor's prepare buffer into the
// HAL's mesh cache (a HAL without one draws nothing through it). At begin-frame the processor reads
// the cache's lock mode and attaches its lock record; with lock mode 1 a held lock defers execution
// until the ring is full or flushed.
//
// Threading: the render thread only. Errors: Init answers false for a capacity below 2 or when the
// ring cannot be allocated; a full ring is drained before an entry is stored, never overwritten.
#include "render/meshcache/PrimitivePrepareBuffer.h"
#include "render/meshcache/QueueLockRecord.h"
#include "render/tree/RenderQueueItem.h"

#include <cstdint>

namespace Lodestone::Render
{

class ComplexMesh;
class HAL;
class Primitive;

class RenderQueue
{
public:
    RenderQueue() = default;
    ~RenderQueue() { Free(); }
    RenderQueue(const RenderQueue&) = delete;
    RenderQueue& operator=(const RenderQueue&) = delete;

    [[nodiscard]] bool Init(uint32_t capacity);
    void Free();

    // The slot at the head, or null when the ring is full.
    RenderQueueEntry* ReserveHead()
    {
        if (!pItems) return nullptr;
        const uint32_t next = Head + 1 == Capacity ? 0 : Head + 1;
        if (next == Tail) return nullptr;
        Reserved = true;
        return &pItems[Head];
    }
    void CommitHead()
    {
        Head = Head + 1 == Capacity ? 0 : Head + 1;
        Reserved = false;
    }
    uint32_t Advance(uint32_t pos) const { return pos + 1 == Capacity ? 0 : pos + 1; }
    uint32_t GetCapacity() const { return Capacity; }
    // Entries queued and not yet executed.
    uint32_t GetCount() const { return Head >= Tail ? Head - Tail : Capacity - Tail + Head; }
    bool IsEmpty() const { return Head == Tail; }
    RenderQueueEntry& At(uint32_t pos) { return pItems[pos]; }

    uint32_t Capacity = 0;
    RenderQueueEntry* pItems = nullptr;
    uint32_t Head = 0; // next slot to write
    uint32_t Tail = 0; // next slot to execute
    bool Reserved = false;
};

class RenderQueueProcessor
{
public:
    enum : uint32_t
    {
        Flag_Skip = 0x1,      // emission off: the queued content is skipped (a cached result stands in)
        Flag_NoPrepare = 0x2, // preparation off: no mesh preparation in this pass
    };
    enum ProcessMode : uint32_t
    {
        Process_NoWait = 0, // after a push
        Process_Wait = 1,   // the ring is full
        Process_Flush = 2,
    };

    explicit RenderQueueProcessor(HAL* hal = nullptr, RenderQueue* queue = nullptr) : pHAL(hal), pQueue(queue)
    {
    }
    virtual ~RenderQueueProcessor() = default;

    HAL* GetHAL() const { return pHAL; }
    RenderQueue* GetQueue() const { return pQueue; }
    bool IsSkipping() const { return (Flags & Flag_Skip) != 0; }

    // The frame's preparation starts where execution stands; the mesh cache's lock mode is read and
    // the lock record attached.
    virtual void BeginFrame();
    // Prepares what was queued since the last call and executes what is prepared.
    virtual void ProcessQueue(uint32_t mode);
    // Executes the prepared entries in queue order, clearing their slots.
    void Execute();
    virtual void Flush()
    {
        ProcessQueue(Process_Flush);
        ClearRun();
    }
    // Each holder of a lock for the queue is told to unlock. Inline for the common case of no lock held:
    // it runs once per queued item.
    void ReleaseLocks()
    {
        if (LockRecord.HeldFlags) UnlockHolders();
    }

    // False only when the mesh is not in the cache yet and cannot be generated into it for now: the
    // HAL generates it into its mesh cache.
    virtual bool PrepareComplexMesh(HAL* hal, ComplexMesh* mesh, const RenderQueueEntry& entry);
    // A primitive hands itself over: its batches are split, merged and instanced and given cache
    // items (0 when done, 1 when preparing must wait), then drawn.
    virtual unsigned PreparePrimitive(Primitive* primitive, RenderQueueEntry& entry, unsigned flags);
    virtual void EmitPrimitive(Primitive* primitive, RenderQueueEntry& entry);

    bool IsPreparationOff() const { return (Flags & Flag_NoPrepare) != 0; }
    bool IsEmissionOff() const { return (Flags & Flag_Skip) != 0; }
    uint32_t GetLockMode() const { return LockMode; }

    HAL* pHAL;
    RenderQueue* pQueue;
    uint32_t PreparePos = 0;
    uint32_t Flags = 0;
    const RenderQueueEntry* pLastPrepared = nullptr;
    const void* pLastEmittedData = nullptr;
    uint32_t StepCount = 0;
    bool Executing = false;
    QueueLockRecord LockRecord;
    uint32_t LockMode = 0;
    RenderQueue* pFrameQueue = nullptr;
    PrimitivePrepareBuffer PrepareBuffer;
    PrimitiveEmitRecord EmitRecord;

protected:
    void UnlockHolders();
    // Every run of executions starts with no preparation under way and no emission remembered.
    void ClearRun()
    {
        pLastPrepared = nullptr;
        pLastEmittedData = nullptr;
        PrepareBuffer.Reset();
        EmitRecord = PrimitiveEmitRecord();
    }
};

} // namespace Lodestone::Render
