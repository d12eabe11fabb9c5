#pragma once
// The one implementation of MemoryHeap. Its object, its engine and its name share one system block
// made by the heap root. Operations on a block find the owning heap from the address and work there:
// a page's heap from the page tags without a lock, a large block's heap from the tree under the
// root lock. In the malloc-backed build (LS_HEAP_MALLOC) blocks come from malloc with a header
// naming their heap, found through an address-ordered registry.
#include "kernel/MemoryHeap.h"

namespace Lodestone
{

class HeapAllocEngine;

class PagedMemoryHeap final : public MemoryHeap
{
public:
    explicit PagedMemoryHeap(HeapAllocEngine* engine) : pEngine(engine) {}
    ~PagedMemoryHeap() override {}

    MemoryHeap* CreateHeap(const char* name, const HeapDesc& desc) override;
    void SetLimitHandler(HeapLimitHandler* handler) override;
    void SetLimit(std::size_t limit) override;
    void AddRef() override;
    void Release() override;

    void* Alloc(std::size_t size, std::size_t align, const AllocInfo* info = nullptr) override;
    void* Alloc(std::size_t size, const AllocInfo* info = nullptr) override;
    void* Realloc(void* p, std::size_t newSize) override;
    void Free(void* p) override;
    void* AllocAutoHeap(const void* owner, std::size_t size, std::size_t align,
                        const AllocInfo* info = nullptr) override;
    void* AllocAutoHeap(const void* owner, std::size_t size, const AllocInfo* info = nullptr) override;
    MemoryHeap* GetAllocHeap(const void* p) override;
    std::size_t GetUsableSize(const void* p) override;

    void* AllocSysDirect(std::size_t size) override;
    void FreeSysDirect(void* p, std::size_t size) override;

    bool GetStats(StatBag* bag) override;
    std::size_t GetFootprint() override;
    std::size_t GetTotalFootprint() override;
    std::size_t GetUsedSpace() override;
    std::size_t GetTotalUsedSpace() override;
    void GetRootStats(HeapRootStats* stats) override;

    void DestroyItself() override;
    bool ReportLeaks() override { return false; }
    void GetDebugHeapStats(HeapRootStats* stats) override;

    HeapAllocEngine* GetEngine() const { return pEngine; }

private:
    // Takes the heap lock when the heap is thread-safe.
    class Locker
    {
    public:
        explicit Locker(PagedMemoryHeap* heap) : pLock(heap->UseLocks ? &heap->HeapLock : nullptr)
        {
            if (pLock) pLock->DoLock();
        }
        ~Locker()
        {
            if (pLock) pLock->Unlock();
        }
        Locker(const Locker&) = delete;
        Locker& operator=(const Locker&) = delete;

    private:
        Lock* pLock;
    };

    // Returns every block still allocated to the system (root lock held, last reference gone).
    void ReleaseBlocks();

    // Read under the heap lock; the reference is dropped after every lock is released.
    bool IsAutoReleaseBlock(const void* block) const { return pAutoRelease && pAutoRelease == block; }

    HeapAllocEngine* pEngine;

    friend class HeapRoot;
};

} // namespace Lodestone
