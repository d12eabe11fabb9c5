#pragma once
// GPU fences: RenderSync hands out Fence handles that stand for all work submitted up to their point,
// so that textures, buffers and drawable images are not rewritten while the GPU may still read them.
//
// The base keeps the frames in flight (newest first), the fences issued in each, and three paged pools
// (frames, fence records, handles; pages of 127 entries, freed with the sync). A graphics back end
// derives from it and answers the device queries (IssueFence, IsFencePending, WaitFence). When a
// frame's end fence has passed, EndFrame retires the frame: its fences lose their records and read as
// passed from then on. Detaching the HAL (SetContext(nullptr)) retires everything.
//
// Threading: the render thread only; no locks.
// Ownership: handles are counted (32-bit); every handle must be released before its sync is destroyed.
// Errors: bool or null results; a handle without a fence counts as passed.
#include "kernel/MemoryHeap.h"
#include "kernel/RefCount.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Render
{

class HAL;
class RenderSync;
struct FenceFrame;

inline constexpr uint64_t FenceNotIssued = ~uint64_t(0);

struct FenceRecord
{
    RenderSync* pOwner;
    FenceFrame* pFrame; // the frame the fence was issued in, or null
    uint64_t ApiFence;  // the back end's value; FenceNotIssued until issued
    uint64_t Sequence;  // later fences have larger numbers
};

class Fence
{
public:
    void AddRef() { RefCount++; }
    // At zero a fence record goes back to its pool (its ApiFence to ReleaseFence) and the handle too.
    void Release();

    bool HasFence() const { return bFence; }
    FenceRecord* GetRecord() const { return bFence ? static_cast<FenceRecord*>(pTarget) : nullptr; }
    RenderSync* GetSync() const;
    uint32_t GetRefCount() const { return RefCount; }

    // True while the GPU has not passed the fence; a fence not yet issued is pending.
    bool IsPending(unsigned kind) const;
    // True once passed. A fence not yet issued cannot be waited for unless the back end allows it: the
    // pending fence is issued instead and the answer is false (wait again).
    bool Wait(unsigned kind) const;
    // Whether this fence was issued after other; a fence never issued is never later.
    bool IsLaterThan(const Fence& other) const;

private:
    friend class RenderSync;
    void* pTarget; // the record while bFence, else the owning sync
    uint32_t RefCount;
    bool bFence;
};

struct FenceFrame
{
    FenceFrame* pPrev; // newer; all ones while unlinked
    FenceFrame* pNext; // older
    RenderSync* pOwner;
    bool Flagged;
    Fence** pFences; // counted handles issued during the frame
    uint32_t FenceCount;
    uint32_t FenceCapacity;
    Fence* pEndFence;
};

// A pool of 127-entry pages; entries return to a free list and pages live until the pool dies.
class RenderSyncEntryPool
{
public:
    static constexpr unsigned EntriesPerPage = 127;

    RenderSyncEntryPool(unsigned entryBytes, MemoryHeap* heap) : EntryBytes(entryBytes), pHeap(heap) {}
    ~RenderSyncEntryPool();
    void* Alloc();
    void Free(void* entry);
    uint32_t GetPageCount() const { return PageCount; }

private:
    unsigned EntryBytes;
    MemoryHeap* pHeap;
    void* pFirstPage = nullptr;
    void* pCurrentPage = nullptr;
    unsigned UsedInPage = 0;
    void* pFreeList = nullptr;
    uint32_t PageCount = 0;
};

class RenderSync : public RefCountBase<RenderSync, Stat_Mem_General>
{
public:
    // Frame fence lists come from heap (null: the global heap).
    explicit RenderSync(MemoryHeap* heap = nullptr);
    ~RenderSync() override;

    // Attaches to hal (or detaches with null: every frame retires and every handle reads passed).
    // False when hal has a render sync that is another object.
    virtual bool SetContext(HAL* hal);
    // Opens a frame; false when no frame entry can be had.
    virtual bool BeginFrame();
    // Issues the newest frame's end fence and retires the older frames whose end fence has passed.
    // False when no frame is open.
    virtual bool EndFrame();
    virtual bool CanWaitUnissued(unsigned kind);
    virtual bool IsFencePending(unsigned kind, uint64_t apiFence, FenceFrame* frame) = 0;
    virtual bool WaitFence(unsigned kind, uint64_t apiFence, FenceFrame* frame) = 0;
    // The back end's value for a fence issued now.
    virtual uint64_t IssueFence(unsigned kind) = 0;
    virtual bool ShouldFlagFrames(uint64_t apiFence);
    // The back end may free the query behind apiFence.
    virtual void ReleaseFence(uint64_t apiFence);

    // A fence issued now into the newest frame; null without frames. Only the frame holds it: a caller
    // that keeps it takes its own reference.
    Fence* InsertFence(unsigned kind = 2);
    // Puts a reference to the shared pending fence (made when missing and a HAL is set) into slot,
    // releasing what slot held.
    void GetFence(Fence*& slot);
    // Issues the pending fence into the newest frame; 0 (nothing) for a kind below the threshold or
    // without a pending fence, else the back end's value.
    uint64_t IssuePendingFence(unsigned kind);
    // Clears the pending fence and retires every frame.
    void ReleaseFrames();

    HAL* GetHAL() const { return pHAL; }
    uint32_t GetSyncParameter() const { return SyncParameter; }
    unsigned GetFenceKindThreshold() const { return FenceKindThreshold; }
    uint32_t GetFrameCount() const { return FrameCount; }
    bool IsFrameStarted() const { return FrameStarted; }
    FenceFrame* GetNewestFrame() const { return pNewest; }
    FenceFrame* GetOldestFrame() const { return pOldest; }
    uint32_t GetFramePageCount() const { return Frames.GetPageCount(); }
    Fence* GetPendingFence() const { return pPendingFence; }

    // Published for other threads (no device call, no lock): the value a fence issued now carries and
    // the highest value the GPU is known to have passed. Work stamped with GetIssuedValue() is done once
    // GetPassedValue() reaches it. Both only grow; 0 until a back end publishes.
    uint64_t GetIssuedValue() const { return IssuedValue.load(std::memory_order_acquire); }
    uint64_t GetPassedValue() const { return PassedValue.load(std::memory_order_acquire); }

    // The same for fence sequence numbers: every fence with a sequence number up to the published one
    // has passed. Until a back end publishes, every issued fence reads as pending.
    void PublishPassedSequence(uint64_t sequence)
    {
        uint64_t seen = PublishedSequence.load(std::memory_order_relaxed);
        while (seen < sequence &&
               !PublishedSequence.compare_exchange_weak(seen, sequence, std::memory_order_release))
        {
        }
    }
    bool IsPublishedPassed(uint64_t sequence) const
    {
        return sequence <= PublishedSequence.load(std::memory_order_acquire);
    }

protected:
    void PublishIssued(uint64_t value) { IssuedValue.store(value, std::memory_order_release); }
    void PublishPassed(uint64_t value)
    {
        uint64_t seen = PassedValue.load(std::memory_order_relaxed);
        while (seen < value && !PassedValue.compare_exchange_weak(seen, value, std::memory_order_release))
        {
        }
    }

private:
    friend class Fence;
    Fence* NewHandle(FenceRecord* record);
    FenceRecord* NewRecord(FenceFrame* frame, uint64_t apiFence, uint64_t sequence);
    bool AddToFrame(FenceFrame* frame, Fence* fence);
    void RetireFrame(FenceFrame* frame);
    void DropRecord(Fence* fence);

    MemoryHeap* pHeap;
    FenceFrame* pNewest = nullptr;
    FenceFrame* pOldest = nullptr;
    uint32_t FrameCount = 0;
    bool FrameStarted = false;
    RenderSyncEntryPool Frames;
    RenderSyncEntryPool Records;
    RenderSyncEntryPool Handles;
    Fence* pPendingFence = nullptr;
    uint64_t SequenceCounter = 0;
    unsigned FenceKindThreshold = 0;
    HAL* pHAL = nullptr;
    uint32_t SyncParameter = 0;
    std::atomic<uint64_t> IssuedValue{0};
    std::atomic<uint64_t> PassedValue{0};
    std::atomic<uint64_t> PublishedSequence{0};
};

// Counted objects the back end keeps ready (its queries): Get hands one out with an extra reference,
// Return takes it back while the pool is filled.
class RenderSyncObject : public RefCountBase<RenderSyncObject, Stat_Mem_General>
{
public:
    RenderSyncObject* pNextInPool = nullptr;
};

class RenderSyncObjectPool
{
public:
    explicit RenderSyncObjectPool(uint32_t preCreate) : PreCreate(preCreate) {}
    virtual ~RenderSyncObjectPool();
    // Creates the pre-create number of objects and lists them; the pool is filled.
    virtual void Fill();
    // Releases every listed object; the pool is no longer filled.
    virtual void Clear();
    virtual RenderSyncObject* CreateObject() = 0;

    // Null when not filled or out of memory.
    RenderSyncObject* Get();
    void Return(RenderSyncObject* object);

    uint32_t GetCount() const { return Count; }
    bool IsFilled() const { return Filled; }
    uint32_t GetListedCount() const;

private:
    RenderSyncObject* pList = nullptr;
    uint32_t Count = 0;
    uint32_t PreCreate;
    bool Filled = false;
};

} // namespace Lodestone::Render
