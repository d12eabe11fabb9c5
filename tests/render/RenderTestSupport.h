#pragma once
// Shared fakes of the renderer tests: a heap that refuses on demand, and a render sync whose "GPU" is
// a counter the test advances (a fence is pending while its issue number is above the counter).
#include "render/RenderSync.h"
#include "tests/kernel/ForwardingHeap.h"

namespace LsTest
{

// Forwards to the global heap; refuses every allocation while Refuse is set. Lives on the test's
// stack, so counting its references does nothing.
class RefusingHeap final : public ForwardingHeap
{
public:
    using ForwardingHeap::ForwardingHeap;

    bool Refuse = false;
    int Allocs = 0;
    std::size_t LastSize = 0;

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
    void* AllocAutoHeap(const void*, std::size_t size, std::size_t align,
                        const Lodestone::AllocInfo* info) override
    {
        return Alloc(size, align, info);
    }
    void* AllocAutoHeap(const void*, std::size_t size, const Lodestone::AllocInfo* info) override
    {
        return Alloc(size, info);
    }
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
