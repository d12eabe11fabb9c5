#pragma once
// Shared fakes of the renderer tests: a heap that refuses on demand, a global heap that keeps the peak
// of the heap's used space, and a render sync whose "GPU" is a counter the test advances (a fence is
// pending while its issue number is above the counter).
#include "render/tree/RenderSync.h"
#include "tests/kernel/ForwardingHeap.h"

#include <cstdint>

namespace LsTest
{

// Forwards to the global heap; refuses every allocation while Refuse is set, and every one above
// Limit. Lives on the test's stack, so counting its references does nothing.
class RefusingHeap final : public ForwardingHeap
{
public:
    using ForwardingHeap::ForwardingHeap;

    bool Refuse = false;
    std::size_t Limit = SIZE_MAX;
    int Allocs = 0;
    std::size_t LastSize = 0;
    std::size_t LargestSize = 0; // asked for, refused or not

    void AddRef() override {}
    void Release() override {}
    void* Alloc(std::size_t size, std::size_t align, const Lodestone::AllocInfo* info) override
    {
        Note(size);
        return Refuse || size > Limit ? nullptr : Inner->Alloc(size, align, info);
    }
    void* Alloc(std::size_t size, const Lodestone::AllocInfo* info) override
    {
        Note(size);
        return Refuse || size > Limit ? nullptr : Inner->Alloc(size, info);
    }
    void* Realloc(void* p, std::size_t newSize) override
    {
        return Refuse ? nullptr : Inner->Realloc(p, newSize);
    }
    void* AllocAutoHeap(const void*, std::size_t size, std::size_t align,
                        const Lodestone::AllocInfo* info) override
    {
        return Alloc(size, align, info);
    }
    void* AllocAutoHeap(const void*, std::size_t size, const Lodestone::AllocInfo* info) override
    {
        return Alloc(size, info);
    }

private:
    void Note(std::size_t size)
    {
        ++Allocs;
        LastSize = size;
        if (size > LargestSize) LargestSize = size;
    }
};

// While it lives, the global heap is a wrapper that samples the real heap's used space at every
// allocation: Peak is the most it rose above its value at the start, Largest the largest block asked
// for (refused or not).
class GlobalHeapPeak final : public ForwardingHeap
{
public:
    GlobalHeapPeak() : ForwardingHeap(Lodestone::Memory::pGlobalHeap), Base(Inner->GetTotalUsedSpace())
    {
        Lodestone::Memory::pGlobalHeap = this;
    }
    ~GlobalHeapPeak() override { Lodestone::Memory::pGlobalHeap = Inner; }
    GlobalHeapPeak(const GlobalHeapPeak&) = delete;
    GlobalHeapPeak& operator=(const GlobalHeapPeak&) = delete;

    std::size_t Peak = 0;
    std::size_t Largest = 0;

    void* Alloc(std::size_t size, std::size_t align, const Lodestone::AllocInfo* info) override
    {
        return Note(size, Inner->Alloc(size, align, info));
    }
    void* Alloc(std::size_t size, const Lodestone::AllocInfo* info) override
    {
        return Note(size, Inner->Alloc(size, info));
    }
    void* Realloc(void* p, std::size_t newSize) override { return Note(newSize, Inner->Realloc(p, newSize)); }
    void* AllocAutoHeap(const void* owner, std::size_t size, std::size_t align,
                        const Lodestone::AllocInfo* info) override
    {
        return Note(size, Inner->AllocAutoHeap(owner, size, align, info));
    }
    void* AllocAutoHeap(const void* owner, std::size_t size, const Lodestone::AllocInfo* info) override
    {
        return Note(size, Inner->AllocAutoHeap(owner, size, info));
    }
    // Blocks of the real heap answer the wrapper, so allocations next to them are seen too.
    Lodestone::MemoryHeap* GetAllocHeap(const void* p) override
    {
        Lodestone::MemoryHeap* heap = Inner->GetAllocHeap(p);
        return heap == Inner ? this : heap;
    }

private:
    void* Note(std::size_t size, void* block)
    {
        if (size > Largest) Largest = size;
        const std::size_t used = Inner->GetTotalUsedSpace();
        if (used > Base && used - Base > Peak) Peak = used - Base;
        return block;
    }

    std::size_t Base;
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
    Lodestone::Render::FenceFrame* AskedFrame = nullptr; // the frame of the last query or wait

    bool IsFencePending(unsigned, uint64_t apiFence, Lodestone::Render::FenceFrame* frame) override
    {
        AskedFrame = frame;
        return apiFence > GpuDone;
    }
    // The GPU catches up with the fence, unless waits are refused (a device that cannot wait now).
    bool WaitFence(unsigned, uint64_t apiFence, Lodestone::Render::FenceFrame* frame) override
    {
        AskedFrame = frame;
        ++WaitCalls;
        if (RefuseWaits) return false;
        if (apiFence != Lodestone::Render::FenceNotIssued && apiFence > GpuDone) GpuDone = apiFence;
        return true;
    }
    bool RefuseWaits = false;
    bool CanWaitUnissued(unsigned) override { return WaitUnissued; }
    bool ShouldFlagFrames(uint64_t) override { return FlagFrames; }
    void ReleaseFence(uint64_t) override { ++ReleasedFences; }
};

} // namespace LsTest
