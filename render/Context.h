#pragma once
// Render contexts: how a movie hands consistent versions of its render tree to the render thread.
//
// A context owns entries (the tree nodes) whose data is held once per snapshot. The owner (movie)
// thread reads the active snapshot; its first change of an entry in a snapshot clones the data into
// that snapshot and records the change (copy-on-write). Capture, once per advance, closes the active
// snapshot, queues it and opens the next. The render thread takes queued snapshots in order through
// display handles, tells its RenderNotify what changed or died, and reads every entry's data as of the
// displayed snapshot. Old versions and dead entries are freed at a later Capture, once no snapshot the
// render thread may read needs them.
//
// Entries live in 4,096-aligned pages of 56; an entry's page and slot follow from its address. An
// entry page's table of 56 data pointers (a snapshot page) is copied on the page's first change in a
// snapshot and chained to the one it replaced, so that a capture costs what changed, not what exists.
// A snapshot lists the tables it made; the tables they replaced are freed with it.
//
// Threading: entry operations, Capture, Shutdown and the destructor on the owner thread; NextCapture,
// GetDisplayData and the RenderNotify operations on the render thread. The shared ContextLock (a
// recursive lock) guards the snapshot lists, the attached notify, capture notifies, display handles,
// page freeing and the shutdown state. Entry counts are plain owner-thread counts.
// Errors: null from CreateEntry; Capture after Shutdown returns all ones; NextCapture false.
#include "kernel/Array.h"
#include "kernel/Lock.h"
#include "kernel/MemoryHeap.h"
#include "kernel/RefCount.h"
#include "render/LinearHeap.h"
#include "render/ThreadCommand.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Lodestone
{
class Event;
}

namespace Lodestone::Render
{

class TreeRoot;
class TreeContainer;
class TreeShape;

namespace ContextImpl
{

enum DisplayHandleCategory : int32_t
{
    DHCAT_Normal = 0,
    DHCAT_Overlay = 1,
    DHCAT_Top = 2,
    DHCAT_Count = 3,
};

class Context;
class Snapshot;
class Entry;
struct EntryPage;
struct SnapshotPage;
class RenderNotify;

constexpr unsigned EntriesPerPage = 56;
constexpr uintptr_t EntryPageSize = 4096;
constexpr unsigned ChangesPerChunk = 31;
constexpr uint32_t Change_Created = 0x80000000u;
// The render cache of an entry whose destruction has been delivered.
constexpr uintptr_t RenderCacheDestroyed = 0xBAD;

struct ListLinks
{
    ListLinks* pNext = nullptr;
    ListLinks* pPrev = nullptr;

    void InitEmpty() { pNext = pPrev = this; }
    bool IsEmpty() const { return pNext == this; }
    void PushBack(ListLinks* node)
    {
        node->pPrev = pPrev;
        node->pNext = this;
        pPrev->pNext = node;
        pPrev = node;
    }
    void PushFront(ListLinks* node)
    {
        node->pNext = pNext;
        node->pPrev = this;
        pNext->pPrev = node;
        pNext = node;
    }
    void Unlink()
    {
        pPrev->pNext = pNext;
        pNext->pPrev = pPrev;
        pNext = pPrev = nullptr;
    }
};

// The data of one entry in one snapshot; the node data of the tree derives from it.
class EntryData
{
public:
    virtual ~EntryData() {}
    // A copy in heap (the context's).
    virtual EntryData* Clone(MemoryHeap* heap) const = 0;
    // Drops the references this data holds on other entries (children, mask).
    virtual void ReleaseNodes() const {}
    // The destructor without freeing; the caller frees the block.
    virtual void Destroy() = 0;
    // True asks for the parent to be visited as well.
    virtual bool PropagateUp(Entry* entry) const
    {
        (void)entry;
        return false;
    }
};

// Runs the destructor and frees the block.
void DestroyData(EntryData* data);

struct EntryChange
{
    Entry* pEntry; // null when the entry died in this snapshot
    Snapshot* pSnapshot;
    EntryData* pPrevData; // the version the clone replaced (freed with this snapshot)
    uint32_t ChangeBits;
};

struct EntryChangeChunk
{
    EntryChangeChunk* pNext;
    uint32_t Count;
    EntryChange Changes[ChangesPerChunk];
};

class Entry
{
public:
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    EntryPage* GetPage() const
    {
        return reinterpret_cast<EntryPage*>(reinterpret_cast<uintptr_t>(this) & ~(EntryPageSize - 1));
    }
    unsigned GetSlot() const;
    Context* GetContext() const;

    // Owner thread.
    const EntryData* GetReadOnlyData() const;
    EntryData* GetWritableData(uint32_t changeBits);
    void AddToPropagate();
    bool IsQueuedForPropagate() const { return PropagateLinks.pNext != nullptr; }
    // Releases what the data holds and queues the entry for freeing. Entries whose last reference
    // goes meanwhile (children, masks) wait their turn: a deep tree costs no stack.
    void Destroy();
    void AddRef() { ++RefCount; }
    void Release()
    {
        if (--RefCount == 0) Destroy();
    }
    uint64_t GetRefCount() const { return RefCount; }
    Entry* GetParent() const { return pParent; }
    void SetParent(Entry* parent) { pParent = parent; }
    bool HasPendingChange() const { return pChange != nullptr; }
    // The change bits recorded for this entry in the active snapshot.
    uint32_t GetPendingChangeBits() const { return pChange ? PendingBits : 0; }

    // Render thread: the data of the displayed snapshot (null before a taken snapshot covers it).
    const EntryData* GetDisplayData() const;
    void* GetRenderCache() const { return pRenderCache; }
    void SetRenderCache(void* cache) { pRenderCache = cache; }

private:
    friend class Context;
    friend class DisplayHandleRecord;
    friend class DisplayHandleBase;

    // The first change in a snapshot: clones the data and records the change.
    EntryData* CloneForWrite(uint32_t changeBits);
    // Destroy's work for this entry alone.
    void ReleaseData();

    static Entry* FromLinks(ListLinks* l) { return reinterpret_cast<Entry*>(l); }
    static Entry* FromPropagateLinks(ListLinks* l)
    {
        return reinterpret_cast<Entry*>(reinterpret_cast<char*>(l) - offsetof(Entry, PropagateLinks));
    }

    ListLinks Links; // free list, or the destroyed list of a snapshot (first member)
    EntryChange* pChange = nullptr;
    uint64_t RefCount = 0;
    uint8_t HasDisplayHandle = 0;
    // pChange->ChangeBits while pChange is set, kept here so a repeated change touches no record.
    uint32_t PendingBits = 0;
    void* pRenderCache = nullptr;
    Entry* pParent = nullptr;
    ListLinks PropagateLinks; // pNext non-null while queued
};

struct alignas(16) SnapshotPage
{
    ListLinks Links; // in the list of the snapshot that made it, until that one is freed
    EntryPage* pEntryPage;
    SnapshotPage* pOlder;
    SnapshotPage* pNewer;
    SnapshotPage* pReplaced; // the older table this one replaced, freed with the snapshot that made it
    EntryData* pData[EntriesPerPage];
};

struct EntryPage
{
    ListLinks Links;
    uint32_t UseCount;
    Context* pContext;
    uint64_t CurrentId;     // the snapshot that made pCurrent; writes in another one copy it first
    SnapshotPage* pCurrent; // the newest table
    SnapshotPage* pDisplay; // the displayed snapshot's table
    Entry Entries[EntriesPerPage];
};
static_assert(sizeof(EntryPage) <= EntryPageSize, "56 entries must fit a page");

inline unsigned Entry::GetSlot() const
{
    return unsigned(this - GetPage()->Entries);
}

inline const EntryData* Entry::GetReadOnlyData() const
{
    return GetPage()->pCurrent->pData[GetSlot()];
}

// Inline for the common case of an entry already changed in this snapshot (a script setting
// several properties in a row): the active version is then this entry's own.
inline EntryData* Entry::GetWritableData(uint32_t changeBits)
{
    if (pChange) [[likely]]
    {
        if ((PendingBits & changeBits) != changeBits)
        {
            PendingBits |= changeBits;
            pChange->ChangeBits |= changeBits;
        }
        return GetPage()->pCurrent->pData[GetSlot()];
    }
    return CloneForWrite(changeBits);
}

inline const EntryData* Entry::GetDisplayData() const
{
    const SnapshotPage* display = GetPage()->pDisplay;
    return display ? display->pData[GetSlot()] : nullptr;
}

class Snapshot
{
public:
    Snapshot(Context* owner, MemoryHeap* heap, uint64_t id);

    Context* pContext;
    ListLinks Pages; // the tables this snapshot made
    EntryChangeChunk* pFirstChunk = nullptr;
    EntryChangeChunk* pLastChunk = nullptr;
    ListLinks Destroyed;
    uint64_t Id;
    uint8_t ForceUpdate = 0;
    LinearHeap Heap; // scratch memory of the snapshot, released with it
};

// The lock shared by a context and its display handles; outlives the context.
class ContextLock : public RefCountBase<ContextLock, Stat_Mem_General>
{
public:
    explicit ContextLock(Context* context) : LockObject(0), pContext(context) {}

    Lock LockObject;
    Context* pContext; // null once the context is shut down or gone
};

// Listeners of a context's captures (drawable images).
class CaptureNotify : public RefCountBase<CaptureNotify, Stat_Mem_General>
{
public:
    virtual void OnCapture() {}
    virtual void OnNextCapture(RenderNotify* notify) { (void)notify; }
    virtual void OnShutdown(bool wait) { (void)wait; }
    virtual void OnSetCaptureThreadId(uint32_t threadId) { (void)threadId; }
};

// The render side of contexts (the HAL's second base).
class RenderNotify
{
public:
    // Runs ServiceContexts on the render thread.
    class ServiceCommand final : public ThreadCommand
    {
    public:
        explicit ServiceCommand(RenderNotify* notify) : pNotify(notify) {}
        void Execute() override
        {
            if (RenderNotify* notify = pNotify.load()) notify->ServiceContexts();
        }
        // A queue may outlive the notify: the command then does nothing.
        void Detach() { pNotify.store(nullptr); }

    private:
        std::atomic<RenderNotify*> pNotify;
    };

    explicit RenderNotify(ThreadCommandQueue* queue = nullptr);
    virtual ~RenderNotify();
    RenderNotify(const RenderNotify&) = delete;
    RenderNotify& operator=(const RenderNotify&) = delete;

    virtual void AddContext(Context* context, bool newCapture);
    virtual void RemoveContext(Context* context);
    // Releases every attached context whose owner waits in Shutdown.
    virtual void ServiceContexts();
    virtual ThreadCommandQueue* GetThreadCommandQueue() const { return pQueue; }
    virtual void EntryChanges(Context& context, EntryChangeChunk* first, bool forceUpdate)
    {
        (void)context, (void)first, (void)forceUpdate;
    }
    virtual void EntryDestroy(Entry* entry) { (void)entry; }
    virtual void EntryFlush(Entry* entry) { (void)entry; }

    // Releases every attached context (HAL shutdown, destructor).
    void ReleaseAllContexts();
    ThreadCommand* GetServiceCommand() { return pService.GetPtr(); }
    void SetThreadCommandQueue(ThreadCommandQueue* queue) { pQueue = queue; }

private:
    friend class Context;
    // The first attached context matching the test, its lock object counted; null when none.
    template <class Test>
    ContextLock* FindContext(Test test);

    // Counted apart from the notify, so that a command still queued when the notify dies is harmless.
    Ptr<ServiceCommand> pService;
    Lock ListLock; // guards the context list: contexts of different owners attach and detach
    ListLinks Contexts;
    ThreadCommandQueue* pQueue;
};

class DisplayHandleRecord : public RefCountBase<DisplayHandleRecord, Stat_Mem_General>
{
public:
    enum : uint32_t
    {
        State_Created = 0,
        State_Valid = 1,
        State_Invalid = 2,
    };

    DisplayHandleRecord(ContextLock* lock, Entry* root);
    ~DisplayHandleRecord() override;

    struct HandleLink : ListLinks
    {
        DisplayHandleRecord* pRecord;
    } Links; // in the context's handle list
    Ptr<ContextLock> pLock;
    uint32_t State = State_Created;
    Entry* pRoot;
};

// Snapshot lists keep their capacity (multiples of 8), so that NextCapture never allocates.
class SnapshotList
{
public:
    ~SnapshotList();
    bool Reserve(MemoryHeap* heap, uint32_t count);
    uint32_t GetSize() const { return Size; }
    Snapshot* operator[](uint32_t i) const { return pData[i]; }
    Snapshot* Back() const { return pData[Size - 1]; }
    // Within the reserved capacity.
    void PushBack(Snapshot* s) { pData[Size++] = s; }
    Snapshot* PopFront();
    Snapshot* PopBack() { return pData[--Size]; }

private:
    Snapshot** pData = nullptr;
    uint32_t Size = 0;
    uint32_t Capacity = 0;
};

class Context
{
public:
    explicit Context(MemoryHeap* heap = Memory::GetGlobalHeap());
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Owner thread. The context takes the data (allocated from its heap); null destroys it.
    Entry* CreateEntry(EntryData* data);
    TreeRoot* CreateTreeRoot();
    TreeContainer* CreateTreeContainer();
    TreeShape* CreateTreeShape();

    // Closes the active snapshot and queues it; its id. Unchanged (the previous id) when the next
    // snapshot cannot be allocated; all ones after Shutdown.
    uint64_t Capture();
    bool HasChanges() const;
    uint64_t GetCurrentSnapshotId() const;
    uint64_t GetLastFreedSnapshotId() const { return LastFreedId; }
    void ForceUpdateImages();
    void SetCaptureThreadId(uint32_t threadId);
    void AddCaptureNotify(CaptureNotify* notify);
    void SetCapturePending()
    {
        // Set already: skip the locked store (recording calls this once per command).
        if (!CapturePending.load(std::memory_order_relaxed)) CapturePending = true;
    }
    // wait: returns once the render side has let go (running ServiceContexts on the render thread
    // when that one is attached from another thread).
    void Shutdown(bool wait);
    bool IsShutdownComplete();

    MemoryHeap* GetHeap() const { return pHeap; }
    uint32_t GetOwnerThreadId() const { return OwnerThreadId.load(std::memory_order_relaxed); }
    ContextLock* GetLock() const { return pLock.GetPtr(); }
    RenderNotify* GetRenderNotify() const { return pRenderNotify; }

    // Render thread: takes the oldest captured snapshot with an id up to limit (0: any).
    bool NextCapture(Snapshot** out, RenderNotify* notify, uint64_t limitId);
    void ApplyCapture(Snapshot* snapshot, RenderNotify* notify);
    void NextCaptureLoop(RenderNotify* notify, uint64_t limitId);

    // Number of snapshots in the captured, displaying and finished lists (tests, statistics).
    uint32_t GetCapturedCount() const { return Captured.GetSize(); }
    uint32_t GetFinishedCount() const { return Finished.GetSize(); }

private:
    friend class Entry;
    friend class RenderNotify;
    friend class DisplayHandleRecord;
    friend class DisplayHandleBase;

    Entry* AllocEntry();
    bool AllocPage();
    // pCurrent of the page, made the active snapshot's own first; null when out of memory.
    SnapshotPage* WritablePage(EntryPage* page);
    void FreeTable(SnapshotPage* table);
    void FreePage(EntryPage* page);
    void FreeEntry(Entry* entry);
    void FreeSnapshot(Snapshot* snapshot);
    void FreeFinishedSnapshots();
    bool AppendChange(Entry* entry, EntryData* prev, uint32_t bits);
    void PropagateChanges();
    void ReleaseRenderNotify();
    void DetachDisplayHandles();
    template <class F>
    void ForEachCaptureNotify(F&& hook);
    Snapshot* GetActive() const { return Active.GetSize() == 1 ? Active[0] : nullptr; }
    bool GrowBuckets(uint32_t depth);
    // Freed change chunks and snapshot pages are kept for reuse: every frame needs as many again.
    static void* TakeSpare(void** list);
    static void PutSpare(void** list, void* block);
    Snapshot* NewSnapshot();
    void AssertOwner() const;

    MemoryHeap* pHeap;
    // The thread that captures and changes the tree; handed over by SetCaptureThreadId.
    std::atomic<uint32_t> OwnerThreadId;
    ListLinks PageList;
    ListLinks FreeList;
    ListLinks PropagateList; // the active snapshot's queue
    Ptr<ContextLock> pLock;
    Array<Ptr<CaptureNotify>> CaptureNotifies;
    RenderNotify* pRenderNotify = nullptr;
    bool MultiThreaded = false;
    // Cleared by the render side's NextCapture while the owner asks HasChanges.
    std::atomic<bool> CapturePending{false};
    bool ShutdownRequested = false;
    std::atomic<Event*> pShutdownEvent{nullptr};
    struct NotifyLink : ListLinks
    {
        Context* pContext;
    } NotifyNode; // in the attached notify's context list; both links null while detached
    ListLinks Handles;
    SnapshotList Active, Captured, Displaying, Finished;
    uint64_t NextSnapshotId = 1;
    uint64_t LastFreedId = 0;
    // Depth buckets of PropagateChanges: 32 levels inline, more from the heap.
    static constexpr uint32_t InlineDepths = 32;
    Entry* InlineBuckets[InlineDepths] = {};
    Entry** pBuckets = InlineBuckets;
    uint32_t BucketCount = InlineDepths;
    void* pSpareChunks = nullptr;
    void* pSparePages = nullptr;
    // Entries waiting for Destroy's loop, and those it has done, linked through Links.pNext.
    Entry* pDestroyPending = nullptr;
    Entry* pDestroyDone = nullptr;
    bool Destroying = false;
};

// A counted handle to a context's root, held by the render thread.
class DisplayHandleBase
{
public:
    DisplayHandleBase() = default;
    explicit DisplayHandleBase(Entry* root);

    // Delivers every queued snapshot up to limitId (0: all), oldest first. False for an empty
    // handle, a context that is gone or shut down, or a destroyed root.
    bool NextCapture(RenderNotify* notify, uint64_t limitId = 0);
    bool operator==(const DisplayHandleBase& o) const { return pRecord == o.pRecord; }
    void Clear() { pRecord.Clear(); }
    uint32_t GetState() const { return pRecord ? pRecord->State : DisplayHandleRecord::State_Invalid; }
    int32_t GetRecordRefCount() const { return pRecord ? pRecord->GetRefCount() : 0; }

protected:
    Entry* GetRootEntry() const
    {
        return pRecord && pRecord->State == DisplayHandleRecord::State_Valid ? pRecord->pRoot : nullptr;
    }

    Ptr<DisplayHandleRecord> pRecord;
};

template <class T>
class DisplayHandle : public DisplayHandleBase
{
public:
    DisplayHandle() = default;
    explicit DisplayHandle(T* root) : DisplayHandleBase(root) {}

    // The root while the handle is valid, else null.
    T* GetRoot() const { return static_cast<T*>(GetRootEntry()); }
};

} // namespace ContextImpl

using ContextImpl::RenderNotify;

} // namespace Lodestone::Render
