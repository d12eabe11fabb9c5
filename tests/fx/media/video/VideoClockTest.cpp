// The players' clock on a hand-driven tick source and the library timer over a swappable clock.
#include "fx/media/video/VideoClock.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

namespace
{

using namespace Lodestone;
using namespace Lodestone::Fx::Video;

// Gives each test a tick source that moves only when told to, at 1000 ticks a second and starting
// at 5000. The nonzero start means a clock that reported raw ticks instead of a span would fail.
class ClockTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        Ticks.Adopt(new VideoManualTickSource(1000));
        Ticks->SetTicks(5000);
    }
    // The source is let go while the base fixture is still up, so the order of these two calls
    // matters.
    void TearDown() override
    {
        Ticks.Clear();
        LsTest::KernelFixture::TearDown();
    }
    // Both outputs start at -1, so a GetTime that leaves one unwritten shows up as a wrong value.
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

    // One clock runs through all rows, so each row depends on those before it. The time is read
    // after the row's advance: the third pause at 150 advances 1000 and still reads 150.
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
    // After the last resume at 150 the clock runs 10 ticks to 160. Stop then drops the 150
    // gathered earlier and leaves 10, and the 400 ticks that follow add nothing.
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

// The first part has no clock set: Start must be harmless and GetTime must still write both
// outputs. Later calls must reach whichever clock was set last.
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
    // Started directly, not through the library. The first clock is running again and would read
    // 47 here, so 7 proves that the timer asks the second.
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
    // The counter is real and cannot be stepped, so the elapsed time has only a lower bound.
    EXPECT_GE(count, 0);
    EXPECT_EQ(uint64_t(unit), source->GetFrequency());
}

} // namespace
