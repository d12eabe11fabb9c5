#pragma once
// A global heap whose allocations can be made to fail, for the out-of-memory paths of the platform
// layer: while a FailingGlobalHeap lives, the global heap pointer names a wrapper that forwards every
// operation to the real global heap, answering null to allocations while Fail is set.
#include "kernel/MemoryHeap.h"

namespace LsTest
{

class FailingHeap final : public Lodestone::MemoryHeap
{
public:
    explicit FailingHeap(Lodestone::MemoryHeap* inner) : Inner(inner) {}

    bool Fail = false; // every allocation answers null while set

    Lodestone::MemoryHeap* CreateHeap(const char* name, const Lodestone::HeapDesc& desc) override
    {
        return Inner->CreateHeap(name, desc);
    }
    void SetLimitHandler(Lodestone::HeapLimitHandler* handler) override { Inner->SetLimitHandler(handler); }
    void SetLimit(std::size_t limit) override { Inner->SetLimit(limit); }
    void AddRef() override { Inner->AddRef(); }
    void Release() override { Inner->Release(); }
    void* Alloc(std::size_t size, std::size_t align, const Lodestone::AllocInfo* info) override
    {
        return Fail ? nullptr : Inner->Alloc(size, align, info);
    }
    void* Alloc(std::size_t size, const Lodestone::AllocInfo* info) override
    {
        return Fail ? nullptr : Inner->Alloc(size, info);
    }
    void* Realloc(void* p, std::size_t newSize) override
    {
        return Fail ? nullptr : Inner->Realloc(p, newSize);
    }
    void Free(void* p) override { Inner->Free(p); }
    void* AllocAutoHeap(const void* owner, std::size_t size, std::size_t align,
                        const Lodestone::AllocInfo* info) override
    {
        return Fail ? nullptr : Inner->AllocAutoHeap(owner, size, align, info);
    }
    void* AllocAutoHeap(const void* owner, std::size_t size, const Lodestone::AllocInfo* info) override
    {
        return Fail ? nullptr : Inner->AllocAutoHeap(owner, size, info);
    }
    // Blocks of the global heap answer the wrapper, so sharing decisions see one heap.
    Lodestone::MemoryHeap* GetAllocHeap(const void* p) override
    {
        Lodestone::MemoryHeap* heap = Inner->GetAllocHeap(p);
        return heap == Inner ? this : heap;
    }
    std::size_t GetUsableSize(const void* p) override { return Inner->GetUsableSize(p); }
    void* AllocSysDirect(std::size_t size) override { return Inner->AllocSysDirect(size); }
    void FreeSysDirect(void* p, std::size_t size) override { Inner->FreeSysDirect(p, size); }
    bool GetStats(Lodestone::StatBag* bag) override { return Inner->GetStats(bag); }
    std::size_t GetFootprint() override { return Inner->GetFootprint(); }
    std::size_t GetTotalFootprint() override { return Inner->GetTotalFootprint(); }
    std::size_t GetUsedSpace() override { return Inner->GetUsedSpace(); }
    std::size_t GetTotalUsedSpace() override { return Inner->GetTotalUsedSpace(); }
    void GetRootStats(Lodestone::HeapRootStats* stats) override { Inner->GetRootStats(stats); }
    void DestroyItself() override {}
    bool ReportLeaks() override { return false; }
    void GetDebugHeapStats(Lodestone::HeapRootStats* stats) override { Inner->GetDebugHeapStats(stats); }

    Lodestone::MemoryHeap* Inner;
};

class FailingGlobalHeap
{
public:
    FailingGlobalHeap() : Heap(Lodestone::Memory::pGlobalHeap) { Lodestone::Memory::pGlobalHeap = &Heap; }
    ~FailingGlobalHeap() { Lodestone::Memory::pGlobalHeap = Heap.Inner; }
    FailingGlobalHeap(const FailingGlobalHeap&) = delete;
    FailingGlobalHeap& operator=(const FailingGlobalHeap&) = delete;

    FailingHeap Heap;
};

} // namespace LsTest
