#pragma once
// Memory heaps: every runtime object, string, array and buffer lives in one.
//
// Heaps form a tree under the global heap ("Global"). The heap that owns a block is found from the
// block's address alone, so Free, Realloc, GetUsableSize, GetAllocHeap and AllocAutoHeap work on a
// block of any heap whichever heap they are called on; in practice code calls them through the
// global heap (Memory::Free and friends below).
//
// Threading: each heap has its own recursive lock (skipped for single-threaded heaps); the heap root
// has one more. Order: a heap's lock before the root lock, a parent's lock before a child's. A limit
// handler runs with the root lock released, so it may allocate or free.
// Ownership: a child heap holds one reference to its parent. Every block of a heap must be freed
// before the heap's last reference goes; destroying a heap does not visit its blocks, unless it was
// made with HeapFlag_ReleaseBlocks: such a heap is released whole, its last reference returning
// every block still allocated (nothing may use them afterwards).
// Errors: allocating operations return null when the system allocator refuses, or at once for a size
// or alignment above 64 TiB (HeapMaxRequestSize), which no system serves; nothing is logged
// and no state changes. Free(null) does nothing.
#include "kernel/Lock.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone
{

class MemoryHeap;
class StatBag;

// Description given when a heap is created.
struct HeapDesc
{
    enum : uint32_t
    {
        // Used by one thread only: the heap's operations take no heap lock.
        HeapFlag_SingleThreaded = 0x1,
        // Left out of the parent's totals and summaries; reported by the debug-heap statistics.
        HeapFlag_Debug = 0x1000,
        // The last reference returns the blocks still allocated (pages and large blocks).
        HeapFlag_ReleaseBlocks = 0x4000,
    };

    uint32_t Flags = 0;
    uint64_t MinAlign = 16;
    uint64_t Granularity = 8192;       // recorded only
    uint64_t Reserve = 8192;           // recorded only
    uint64_t Threshold = ~uint64_t(0); // recorded only
    uint64_t Limit = 0;                // footprint limit in bytes, 0 = none
    uint64_t HeapId = 0;               // 1 = the global heap
    uint64_t Arena = 0;                // recorded only
};

struct HeapInfoRecord
{
    HeapDesc Desc;
    MemoryHeap* pParent = nullptr;
    const char* pName = nullptr;
};

// Optional allocation record; this heap implementation does not read it.
struct AllocInfo
{
    uint32_t StatId; // 2 = the "General" memory group

    explicit AllocInfo(uint32_t statId = 2) : StatId(statId) {}
};

// Told when a heap is about to grow past its limit. The limit is not a hard cap: the allocation
// proceeds whatever the handler answers. The engine raises UseCount for the duration of each call.
class HeapLimitHandler
{
public:
    virtual ~HeapLimitHandler() {}
    // overLimit: bytes by which the footprint would pass the limit.
    virtual bool OnLimitReached(MemoryHeap* heap, std::size_t overLimit) = 0;
    // The heap's footprint fell by released bytes (a page or a large block went back to the system).
    virtual void OnFreed(MemoryHeap* heap, std::size_t released)
    {
        (void)heap;
        (void)released;
    }

    volatile int32_t UseCount = 0;
};

struct HeapRootStats
{
    uint64_t SysMemFootprint;
    uint64_t SysMemUsedSpace;
    uint64_t PageTableFootprint;   // always 0
    uint64_t PageTableUsedSpace;   // always 0
    uint64_t BookkeepingFootprint; // always 0
    uint64_t BookkeepingUsedSpace; // always 0
    uint64_t DebugInfoFootprint;   // always 0
    uint64_t DebugInfoUsedSpace;   // always 0
    uint64_t DebugHeapFootprint;
    uint64_t DebugHeapUsedSpace;
};

class MemoryHeap
{
public:
    // Never frees the heap's storage: the heap root does.
    virtual ~MemoryHeap() {}

    // A child heap of this heap with reference count 1; null when the system allocator refuses.
    virtual MemoryHeap* CreateHeap(const char* name, const HeapDesc& desc) = 0;
    virtual void SetLimitHandler(HeapLimitHandler* handler) = 0;
    // Lowering is clamped to the current footprint (so 0 on a heap with a limit gives the
    // footprint); a raise is stored as given.
    virtual void SetLimit(std::size_t limit) = 0;
    virtual void AddRef() = 0;
    // Drops one reference; the last one destroys a child heap and releases its parent.
    virtual void Release() = 0;

    // Allocation in this heap. align is a power of two; blocks are at least 16-aligned up to 512
    // bytes and at least 8-aligned above. Null when out of memory.
    virtual void* Alloc(std::size_t size, std::size_t align, const AllocInfo* info = nullptr) = 0;
    // Aligned to the heap's minimum alignment.
    virtual void* Alloc(std::size_t size, const AllocInfo* info = nullptr) = 0;
    // Any heap's block (null allocates in this heap). The result may move; null when out of memory,
    // and then the old block stays valid.
    virtual void* Realloc(void* p, std::size_t newSize) = 0;
    // Any heap's block; null is ignored.
    virtual void Free(void* p) = 0;
    // Allocation in the heap that owns the address owner (any address inside a live block).
    virtual void* AllocAutoHeap(const void* owner, std::size_t size, std::size_t align,
                                const AllocInfo* info = nullptr) = 0;
    virtual void* AllocAutoHeap(const void* owner, std::size_t size, const AllocInfo* info = nullptr) = 0;
    // The heap owning any address inside a live block. Answers for other addresses are meaningless
    // (an unrelated heap or null), and the address must lie in mapped memory: the owner is read from
    // the tag at the start of its system page.
    virtual MemoryHeap* GetAllocHeap(const void* p) = 0;
    // Bytes usable in any heap's block.
    virtual std::size_t GetUsableSize(const void* p) = 0;

    // Straight from the system allocator (alignment 8), counted nowhere.
    virtual void* AllocSysDirect(std::size_t size) = 0;
    virtual void FreeSysDirect(void* p, std::size_t size) = 0;

    // Adds the heap summary to the bag; true.
    virtual bool GetStats(StatBag* bag) = 0;
    // Bytes held from the system: pages and large blocks with their headers.
    virtual std::size_t GetFootprint() = 0;
    // Own footprint (0 for a debug heap) plus every child's total.
    virtual std::size_t GetTotalFootprint() = 0;
    // Bytes handed out and not yet freed.
    virtual std::size_t GetUsedSpace() = 0;
    virtual std::size_t GetTotalUsedSpace() = 0;
    virtual void GetRootStats(HeapRootStats* stats) = 0;

    // Final teardown: children depth first, then this heap; no locks, no reference counts.
    virtual void DestroyItself() = 0;
    // True when leaks were found and reported; this implementation reports none.
    virtual bool ReportLeaks() = 0;
    // Adds the footprint and used space of every debug heap in this subtree to the last two fields.
    virtual void GetDebugHeapStats(HeapRootStats* stats) = 0;

    // Records the calling thread (informational).
    void SetOwnerThread();
    // When block p of this heap is freed, the heap releases one reference to itself.
    void ReleaseOnFree(void* p) { pAutoRelease = p; }

    const HeapInfoRecord& GetInfo() const { return Info; }
    const HeapDesc& GetDesc() const { return Info.Desc; }
    MemoryHeap* GetParent() const { return Info.pParent; }
    const char* GetName() const { return Info.pName; }
    bool IsThreadSafe() const { return UseLocks; }
    bool IsDebugHeap() const { return (Info.Desc.Flags & HeapDesc::HeapFlag_Debug) != 0; }
    int32_t GetRefCount() const { return RefCount; }

    // Under the root lock: creates "Global" (heap id forced to 1) when no global heap exists and a
    // heap root does. Null, changing nothing, otherwise.
    static MemoryHeap* CreateGlobalHeap(const HeapDesc& desc);
    // Destroys the global heap and every heap below it. True when no leaks were reported (also
    // without a heap root or a global heap).
    static bool ReleaseGlobalHeap();

protected:
    MemoryHeap();

    // Children are heaps whose parent is this heap, in creation order.
    struct ChildList
    {
        MemoryHeap* pLast = nullptr;
        MemoryHeap* pFirst = nullptr;
    };

    void LinkChild(MemoryHeap* child);
    void UnlinkChild(MemoryHeap* child);

    static MemoryHeap* const NotInList;

    MemoryHeap* pPrev;
    MemoryHeap* pNext;
    std::size_t SelfSize;
    int32_t RefCount;
    uint64_t OwnerThreadId;
    void* pAutoRelease;
    HeapInfoRecord Info;
    ChildList Children;
    Lock HeapLock;
    bool UseLocks;

    friend class HeapRoot;
    friend class PagedMemoryHeap;
};

namespace Memory
{
// The global heap: null before kernel start-up and after shutdown.
extern MemoryHeap* pGlobalHeap;

inline MemoryHeap* GetGlobalHeap()
{
    return pGlobalHeap;
}

inline void* Alloc(std::size_t size, const AllocInfo* info = nullptr)
{
    return pGlobalHeap->Alloc(size, info);
}
inline void* Alloc(std::size_t size, std::size_t align, const AllocInfo* info = nullptr)
{
    return pGlobalHeap->Alloc(size, align, info);
}
// In the heap that owns owner.
inline void* AllocAutoHeap(const void* owner, std::size_t size, const AllocInfo* info = nullptr)
{
    return pGlobalHeap->AllocAutoHeap(owner, size, info);
}
inline void* AllocAutoHeap(const void* owner, std::size_t size, std::size_t align,
                           const AllocInfo* info = nullptr)
{
    return pGlobalHeap->AllocAutoHeap(owner, size, align, info);
}
inline void* Realloc(void* p, std::size_t newSize)
{
    return pGlobalHeap->Realloc(p, newSize);
}
inline std::size_t GetUsableSize(const void* p)
{
    return pGlobalHeap->GetUsableSize(p);
}
inline MemoryHeap* GetAllocHeap(const void* p)
{
    return pGlobalHeap->GetAllocHeap(p);
}

// Any heap's block, through the global heap; null is ignored.
void Free(void* p);
// Frees *ppBlock when it is not null (the pointer itself is left as it is).
void FreeOwnedBuffer(void** ppBlock);
template <class T>
inline void FreeOwnedBuffer(T** ppBlock)
{
    FreeOwnedBuffer(reinterpret_cast<void**>(ppBlock));
}
} // namespace Memory

} // namespace Lodestone
