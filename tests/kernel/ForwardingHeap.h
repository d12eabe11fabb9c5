/*
 * Wraps a heap so that a test can stand in for it and override single operations. Calls go
 * straight to the wrapped heap, whose blocks, limits and statistics stay its own; only destruction
 * and leak reporting stop at the wrapper.
 */
#pragma once
// A heap that forwards every operation to another heap: the base of the tests' counting and refusing
// heaps, which override only the operations they watch or refuse.
#include "kernel/MemoryHeap.h"

namespace LsTest
{

class ForwardingHeap : public Lodestone::MemoryHeap
{
public:
    // Takes no reference and the class releases none, so the wrapped heap must outlive this
    // object.
    explicit ForwardingHeap(Lodestone::MemoryHeap* inner) : Inner(inner) {}

    Lodestone::MemoryHeap* CreateHeap(const char* name, const Lodestone::HeapDesc& desc) override
    {
        // The child comes from the wrapped heap itself, so calls made on it bypass this wrapper
        // and its overrides.
        return Inner->CreateHeap(name, desc);
    }
    void SetLimitHandler(Lodestone::HeapLimitHandler* handler) override { Inner->SetLimitHandler(handler); }
    void SetLimit(std::size_t limit) override { Inner->SetLimit(limit); }
    // References count on the wrapped heap; they don't keep the wrapper alive.
    void AddRef() override { Inner->AddRef(); }
    void Release() override { Inner->Release(); }
    // A derived class has to override both overloads, as CountingHeap does, or calls to the other
    // one pass unwatched.
    void* Alloc(std::size_t size, std::size_t align, const Lodestone::AllocInfo* info) override
    {
        return Inner->Alloc(size, align, info);
    }
    void* Alloc(std::size_t size, const Lodestone::AllocInfo* info) override
    {
        return Inner->Alloc(size, info);
    }
    void* Realloc(void* p, std::size_t newSize) override { return Inner->Realloc(p, newSize); }
    void Free(void* p) override { Inner->Free(p); }
    void* AllocAutoHeap(const void* owner, std::size_t size, std::size_t align,
                        const Lodestone::AllocInfo* info) override
    {
        return Inner->AllocAutoHeap(owner, size, align, info);
    }
    void* AllocAutoHeap(const void* owner, std::size_t size, const Lodestone::AllocInfo* info) override
    {
        return Inner->AllocAutoHeap(owner, size, info);
    }
    // Names the wrapped heap, not the wrapper; CountingHeap translates the answer so that
    // comparisons with the global heap pointer still match.
    Lodestone::MemoryHeap* GetAllocHeap(const void* p) override { return Inner->GetAllocHeap(p); }
    std::size_t GetUsableSize(const void* p) override { return Inner->GetUsableSize(p); }
    void* AllocSysDirect(std::size_t size) override { return Inner->AllocSysDirect(size); }
    void FreeSysDirect(void* p, std::size_t size) override { Inner->FreeSysDirect(p, size); }
    bool GetStats(Lodestone::StatBag* bag) override { return Inner->GetStats(bag); }
    std::size_t GetFootprint() override { return Inner->GetFootprint(); }
    std::size_t GetTotalFootprint() override { return Inner->GetTotalFootprint(); }
    std::size_t GetUsedSpace() override { return Inner->GetUsedSpace(); }
    std::size_t GetTotalUsedSpace() override { return Inner->GetTotalUsedSpace(); }
    void GetRootStats(Lodestone::HeapRootStats* stats) override { Inner->GetRootStats(stats); }
    // Left empty so that destroying the wrapper's heap role doesn't take down the heap behind it.
    void DestroyItself() override {}
    bool ReportLeaks() override { return false; }
    void GetDebugHeapStats(Lodestone::HeapRootStats* stats) override { Inner->GetDebugHeapStats(stats); }

    // Public because GlobalHeapCounter reads it to restore the global heap pointer.
    Lodestone::MemoryHeap* Inner;
};

} // namespace LsTest
