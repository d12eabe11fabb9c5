#pragma once
// Shared fakes of the renderer tests: a heap that refuses on demand, and a render sync whose "GPU" is
// a counter the test advances (a fence is pending while its issue number is above the counter).
#include "kernel/MemoryHeap.h"
#include "render/RenderSync.h"

namespace LsTest
{

// Forwards to the global heap; refuses every allocation while Refuse is set.
class RefusingHeap final : public Lodestone::MemoryHeap
{
public:
    explicit RefusingHeap(Lodestone::MemoryHeap* inner) : Inner(inner) {}

    bool Refuse = false;
    int Allocs = 0;
    std::size_t LastSize = 0;

    Lodestone::MemoryHeap* CreateHeap(const char* name, const Lodestone::HeapDesc& desc) override
    {
        return Inner->CreateHeap(name, desc);
    }
    void SetLimitHandler(Lodestone::HeapLimitHandler* handler) override { Inner->SetLimitHandler(handler); }
    void SetLimit(std::size_t limit) override { Inner->SetLimit(limit); }
    void AddRef() override {}
    void Release() override {}
    void* Alloc(std::size_t size, std::size_t align, const Lodestone::AllocInfo* info) override
    {
        ++Allocs;
        LastSize = size;
        return Refuse ? nullptr : Inner->Alloc(size, align, info);
    }
    void* Alloc(std::size_t size, const Lodestone::AllocInfo* info) override
    {
        ++Allocs;
        LastSize = size;
        return Refuse ? nullptr : Inner->Alloc(size, info);
    }
    void* Realloc(void* p, std::size_t newSize) override
    {
        return Refuse ? nullptr : Inner->Realloc(p, newSize);
    }
    void Free(void* p) override { Inner->Free(p); }
    void* AllocAutoHeap(const void*, std::size_t size, std::size_t align,
                        const Lodestone::AllocInfo* info) override
    {
        return Alloc(size, align, info);
    }
    void* AllocAutoHeap(const void*, std::size_t size, const Lodestone::AllocInfo* info) override
    {
        return Alloc(size, info);
    }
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
    void DestroyItself() override {}
    bool ReportLeaks() override { return false; }
    void GetDebugHeapStats(Lodestone::HeapRootStats* stats) override { Inner->GetDebugHeapStats(stats); }

    Lodestone::MemoryHeap* Inner;
};

// Issued fences get growing numbers; a fence is pending while its number is above GpuDone.
class CounterRenderSync : public Lodestone::Render::RenderSync
{
public:
    using RenderSync::RenderSync;

    uint64_t Issued = 0;
    uint64_t GpuDone = 0;
    int IssueCalls = 0;
    int WaitCalls = 0;
    int ReleasedFences = 0;
    unsigned LastIssueKind = 0;
    bool FlagFrames = false;
    bool WaitUnissued = false;

    uint64_t IssueFence(unsigned kind) override
    {
        ++IssueCalls;
        LastIssueKind = kind;
        return ++Issued;
    }
    bool IsFencePending(unsigned, uint64_t apiFence, Lodestone::Render::FenceFrame*) override
    {
        return apiFence > GpuDone;
    }
    // The GPU catches up with the fence.
    bool WaitFence(unsigned, uint64_t apiFence, Lodestone::Render::FenceFrame*) override
    {
        ++WaitCalls;
        if (apiFence != Lodestone::Render::FenceNotIssued && apiFence > GpuDone) GpuDone = apiFence;
        return true;
    }
    bool CanWaitUnissued(unsigned) override { return WaitUnissued; }
    bool ShouldFlagFrames(uint64_t) override { return FlagFrames; }
    void ReleaseFence(uint64_t) override { ++ReleasedFences; }
};

} // namespace LsTest
