/*
 * Measures playing time in ticks, leaving out the spans spent paused, and offers it to the video
 * library through a timer whose clock can be exchanged. VideoClock reads a tick source and adds
 * each finished span to a running sum on pause. VideoTimerVix only forwards to the clock it holds.
 */
#include "fx/media/video/VideoClock.h"

#include "kernel/Timer.h"

namespace Lodestone::Fx::Video
{

namespace
{
class KernelTickSource final : public VideoTickSource
{
public:
    uint64_t GetTicks() override { return Timer::GetRawTicks(); }
    uint64_t GetFrequency() override
    {
        uint64_t frequency = Timer::GetRawFrequency();
        // Callers divide by the frequency, so a zero is turned into 1.
        return frequency ? frequency : 1;
    }
};
} // namespace

VideoTickSource* VideoTickSource::GetDefault()
{
    // Not on a heap: it outlives every kernel start and shutdown; its count never reaches 0.
    static KernelTickSource source;
    return &source;
}

VideoClock::VideoClock(VideoTickSource* ticks) : pTicks(ticks ? ticks : VideoTickSource::GetDefault())
{
    StartTicks = pTicks->GetTicks();
}

void VideoClock::Start()
{
    LastSpan = 0;
    Frequency = pTicks->GetFrequency();
    Accumulated = 0;
    Paused = false;
    StartTicks = pTicks->GetTicks();
    Running = true;
}

void VideoClock::Stop()
{
    StopTicks = pTicks->GetTicks();
    Running = false;
    Accumulated = 0;
}

void VideoClock::Pause(bool on)
{
    if (on == Paused) return;
    if (on)
    {
        StopTicks = pTicks->GetTicks();
        Running = false;
        Frequency = pTicks->GetFrequency();
        LastSpan = StopTicks - StartTicks;
        Accumulated += LastSpan;
    }
    else
    {
        StartTicks = pTicks->GetTicks();
        Running = true;
    }
    Paused = on;
}

int64_t VideoClock::GetTime(int64_t* count, int64_t* unit)
{
    if (!Paused)
    {
        Frequency = pTicks->GetFrequency();
        LastSpan = (Running ? pTicks->GetTicks() : StopTicks) - StartTicks;
    }
    // While paused the sum already contains LastSpan, and adding it would count it twice. Started
    // at 1000, paused at 4000, resumed at 9000 and read at 10000, the clock gives 3000 + 1000 =
    // 4000 ticks.
    uint64_t total = Paused ? Accumulated : Accumulated + LastSpan;
    if (count) *count = int64_t(total);
    if (unit) *unit = int64_t(Frequency);
    return int64_t(Frequency);
}

void VideoTimerVix::Start()
{
    if (pClock) pClock->Start();
}

void VideoTimerVix::Stop()
{
    if (pClock) pClock->Stop();
}

void VideoTimerVix::Pause(int32_t on)
{
    // Only 1 pauses; every other value resumes.
    if (pClock) pClock->Pause(on == 1);
}

void VideoTimerVix::GetTime(int64_t* count, int64_t* unit)
{
    if (pClock)
    {
        pClock->GetTime(count, unit);
        return;
    }
    if (count) *count = 0;
    if (unit) *unit = 1000;
}

} // namespace Lodestone::Fx::Video
