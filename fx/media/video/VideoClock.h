#pragma once
// The players' clock: a tick source (the kernel's raw counter unless replaced, so tests and the script
// runner decide what time it is), a pausable clock on it, and the video library's timer interface over
// a replaceable clock.
//
// Threading: a clock has no lock; the player's decode and update steps call it one at a time. A tick
// source may be read from any thread. Ownership: counted objects; a clock holds its tick source, the
// timer holds its clock.
#include "kernel/RefCount.h"
#include "vix/easy/VixMvEasy.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Fx::Video
{

class VideoTickSource : public RefCountBase<VideoTickSource, Stat_Mem_Video>
{
public:
    virtual uint64_t GetTicks() = 0;
    virtual uint64_t GetFrequency() = 0; // ticks per second, never 0

    // The kernel's raw counter; shared, never destroyed.
    static VideoTickSource* GetDefault();
};

// Time set by its owner: the tests' hand and the script runner's movie time.
class VideoManualTickSource final : public VideoTickSource
{
public:
    explicit VideoManualTickSource(uint64_t frequency = 1000000) : Frequency(frequency ? frequency : 1) {}
    uint64_t GetTicks() override { return Ticks.load(std::memory_order_acquire); }
    uint64_t GetFrequency() override { return Frequency; }
    void SetTicks(uint64_t ticks) { Ticks.store(ticks, std::memory_order_release); }
    void Advance(uint64_t ticks) { Ticks.fetch_add(ticks, std::memory_order_acq_rel); }

private:
    std::atomic<uint64_t> Ticks{0};
    uint64_t Frequency;
};

// What a player's timer follows.
class VideoSyncObject : public RefCountBaseNTS<VideoSyncObject, Stat_Mem_Video>
{
public:
    // The frame the player starts showing after a seek; clocks may ignore it.
    virtual void SetFrame(int32_t frame) { (void)frame; }
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void Pause(bool on) = 0;
    // Returns unit; the time is count / unit seconds.
    virtual int64_t GetTime(int64_t* count, int64_t* unit) = 0;
};

class VideoClock final : public VideoSyncObject
{
public:
    // Null: the default tick source. Running from construction.
    explicit VideoClock(VideoTickSource* ticks = nullptr);

    void Start() override;
    void Stop() override;
    void Pause(bool on) override;
    int64_t GetTime(int64_t* count, int64_t* unit) override;

    bool IsRunning() const { return Running; }
    bool IsPaused() const { return Paused; }

private:
    Ptr<VideoTickSource> pTicks;
    uint64_t StartTicks;
    uint64_t StopTicks = 0;
    bool Running = true;
    bool Paused = false;
    uint64_t LastSpan = 0;
    uint64_t Frequency = 1000000;
    uint64_t Accumulated = 0;
};

// The library's timer; the player swaps the clock behind it while the library keeps the same timer.
class VideoTimerVix final : public RefCountBaseNTS<VideoTimerVix, Stat_Mem_Video>, public VixMvTimerInterface
{
public:
    explicit VideoTimerVix(VideoSyncObject* clock = nullptr) : pClock(clock) {}

    VixMvTimerInterface* GetInterface() { return this; }
    VideoSyncObject* GetClock() const { return pClock.GetPtr(); }
    void SetClock(VideoSyncObject* clock) { pClock.SetPtr(clock); }

    void Start() override;
    void Stop() override;
    void Pause(int32_t on) override;
    // Without a clock: 0 ms.
    void GetTime(int64_t* count, int64_t* unit) override;

private:
    Ptr<VideoSyncObject> pClock;
};

} // namespace Lodestone::Fx::Video
