// The players' clock on a hand-driven tick source, the library timer over a swappable clock, and the
// per-player heap the library allocates from.
#include "fx/media/video/VideoAllocatorVix.h"
#include "fx/media/video/VideoClock.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

namespace
{

using namespace Lodestone;
using namespace Lodestone::Fx::Video;

class ClockTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        Ticks.Adopt(new VideoManualTickSource(1000));
        Ticks->SetTicks(5000);
    }
    void TearDown() override
    {
        Ticks.Clear();
        LsTest::KernelFixture::TearDown();
    }
    int64_t Time(VideoSyncObject* clock, int64_t* unit = nullptr)
    {
        int64_t count = -1, u = -1;
        clock->GetTime(&count, &u);
        if (unit) *unit = u;
        return count;
    }

    Ptr<VideoManualTickSource> Ticks;
};

TEST_F(ClockTest, FollowsTheTickSourceThroughStartsPausesAndStops)
{
    Ptr<VideoClock> clock;
    clock.Adopt(new VideoClock(Ticks.GetPtr()));
    // Never started: ticks since construction over the source's frequency.
    Ticks->Advance(250);
    int64_t unit = 0;
    EXPECT_EQ(Time(clock.GetPtr(), &unit), 250);
    EXPECT_EQ(unit, 1000);

    struct Step
    {
        const char* What;
        int Action; // 0 start, 1 pause, 2 resume, 3 stop, 4 none
        uint64_t AdvanceAfter;
        int64_t Expected;
    };
    const Step steps[] = {
        {"start from zero", 0, 100, 100},
        {"pause holds the time", 1, 500, 100},
        {"a second pause counts the span once", 1, 70, 100},
        {"resume continues from the paused value", 2, 30, 130},
        {"running on", 4, 20, 150},
        {"pause again", 1, 1000, 150},
        {"resume", 2, 10, 160},
        {"stop keeps only the span since the last resume", 3, 400, 10},
        {"start again from zero", 0, 5, 5},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.What);
        switch (step.Action)
        {
        case 0: clock->Start(); break;
        case 1: clock->Pause(true); break;
        case 2: clock->Pause(false); break;
        case 3: clock->Stop(); break;
        default: break;
        }
        Ticks->Advance(step.AdvanceAfter);
        EXPECT_EQ(Time(clock.GetPtr()), step.Expected);
    }
}

TEST_F(ClockTest, TimerForwardsToItsClockAndReportsZeroMillisecondsWithout)
{
    Ptr<VideoTimerVix> timer;
    timer.Adopt(new VideoTimerVix);
    VixMvTimerInterface* library = timer->GetInterface();
    int64_t count = -1, unit = -1;
    library->Start();
    library->GetTime(&count, &unit);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(unit, 1000);

    Ptr<VideoClock> first, second;
    first.Adopt(new VideoClock(Ticks.GetPtr()));
    second.Adopt(new VideoClock(Ticks.GetPtr()));
    timer->SetClock(first.GetPtr());
    library->Start();
    Ticks->Advance(40);
    library->Pause(1);
    Ticks->Advance(40);
    library->GetTime(&count, &unit);
    EXPECT_EQ(count, 40);
    EXPECT_TRUE(first->IsPaused());
    // Only 1 pauses; other values resume.
    library->Pause(2);
    EXPECT_FALSE(first->IsPaused());

    // The library keeps the same timer while the clock behind it changes.
    timer->SetClock(second.GetPtr());
    second->Start();
    Ticks->Advance(7);
    library->GetTime(&count, &unit);
    EXPECT_EQ(count, 7);
    library->Stop();
    EXPECT_FALSE(second->IsRunning());
}

TEST_F(ClockTest, DefaultSourceIsTheKernelRawCounter)
{
    VideoTickSource* source = VideoTickSource::GetDefault();
    EXPECT_GT(source->GetFrequency(), 0u);
    Ptr<VideoClock> clock;
    clock.Adopt(new VideoClock);
    clock->Start();
    int64_t count = -1, unit = -1;
    clock->GetTime(&count, &unit);
    EXPECT_GE(count, 0);
    EXPECT_EQ(uint64_t(unit), source->GetFrequency());
}

class AllocatorTest : public LsTest::KernelFixture
{
};

TEST_F(AllocatorTest, DestroyingReleasesTheHeapWithLeakedBlocks)
{
    MemoryHeap* global = Memory::GetGlobalHeap();
    HeapDesc desc;
    MemoryHeap* video = global->CreateHeap("_Video_Heap", desc);
    ASSERT_TRUE(video);
    size_t usedBefore = video->GetTotalUsedSpace();
    size_t footprintBefore = video->GetTotalFootprint();

    VideoAllocatorVix* allocator = VideoAllocatorVix::Create(video);
    ASSERT_TRUE(allocator);
    MemoryHeap* heap = allocator->GetHeap();
    EXPECT_STREQ(heap->GetName(), "_Vix_Video_Heap");
    EXPECT_EQ(heap->GetParent(), video);
    EXPECT_EQ(heap->GetDesc().MinAlign, 64u);
    EXPECT_EQ(heap->GetDesc().Granularity, 0x20000u);
    EXPECT_EQ(heap->GetAllocHeap(allocator), heap);

    // The three kinds all allocate, aligned as asked, in the player's heap; the library "leaks" them.
    VixHeapIf* library = allocator->GetInterface();
    const uint32_t alignments[] = {8, 64, 128};
    for (uint32_t kind = VIX_HEAP_KIND_FIX; kind <= VIX_HEAP_KIND_DYNA; kind++)
    {
        SCOPED_TRACE(kind);
        VixHeapIfAllocFunc alloc = kind == VIX_HEAP_KIND_FIX    ? library->Ops->AllocFix
                                   : kind == VIX_HEAP_KIND_TEMP ? library->Ops->AllocTemp
                                                                : library->Ops->AllocDyna;
        void* block = alloc(library, 100000, "work", alignments[kind - 1]);
        ASSERT_TRUE(block);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignments[kind - 1], 0u);
        EXPECT_EQ(heap->GetAllocHeap(block), heap);
    }
    void* freed = library->Ops->AllocFix(library, 64, "freed", 16);
    EXPECT_EQ(library->Ops->Free(library, freed), 0u);
    EXPECT_GT(video->GetTotalUsedSpace(), usedBefore);

    VideoAllocatorVix::Destroy(allocator);
    // The heap statistics are back where they were: the child heap and its blocks are gone.
    EXPECT_EQ(video->GetTotalUsedSpace(), usedBefore);
    EXPECT_EQ(video->GetTotalFootprint(), footprintBefore);
    EXPECT_EQ(video->GetRefCount(), 1);
    video->Release();
}

TEST_F(AllocatorTest, HostileSizesFailWithoutTouchingTheHeap)
{
    HeapDesc desc;
    MemoryHeap* video = Memory::GetGlobalHeap()->CreateHeap("_Video_Heap", desc);
    VideoAllocatorVix* allocator = VideoAllocatorVix::Create(video);
    ASSERT_TRUE(allocator);
    VixHeapIf* library = allocator->GetInterface();
    size_t used = allocator->GetHeap()->GetUsedSpace();
    EXPECT_EQ(library->Ops->AllocFix(library, uint32_t(VideoAllocatorVix::MaxAllocation) + 1, "big", 8), nullptr);
    EXPECT_EQ(library->Ops->AllocTemp(library, 0xFFFFFFFFu, "big", 8), nullptr);
    EXPECT_EQ(allocator->GetHeap()->GetUsedSpace(), used);
    // A negative alignment from the library is not a power of two: the heap's own alignment serves.
    void* block = library->Ops->AllocFix(library, 32, "odd", 0xFFFFFFF0u);
    EXPECT_TRUE(block);
    EXPECT_EQ(VideoAllocatorVix::Create(nullptr), nullptr);
    VideoAllocatorVix::Destroy(allocator);
    VideoAllocatorVix::Destroy(nullptr);
    video->Release();
}

} // namespace
