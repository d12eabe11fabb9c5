#pragma once
// flash.utils.Timer's instance as the movie's timer list drives it: a running Timer is served by an
// interval timer record that calls Tick at each expiry.
//
// TimerObject is the script class's record: the stored delay and counts, and the interval timer
// while one runs. A running interval timer keeps the interval and repeat count it was made with;
// delay and repeatCount changes take effect at the next start, except that each tick's
// "timerComplete" test reads the current repeatCount. A delay that is NaN, negative or infinite
// raises RangeError 2066 and changes nothing; a finite one beyond 2^32 - 1 ms runs as that.
//
// Threading: the movie's script thread.
// Ownership: the interval timer record holds the running Timer until it stops; the Timer holds the
// record until the next start or stop.
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class IntervalTimer;

namespace instance
{

class Timer : public EventDispatcher
{
public:
    using EventDispatcher::EventDispatcher;
    // One expiry; currentCount already counts it. Dispatches "timer", then "timerComplete" once the
    // repeat count is reached.
    virtual void Tick(int32_t currentCount) = 0;
};

class TimerObject final : public Timer
{
public:
    explicit TimerObject(InstanceTraits& traits);
    ~TimerObject() override;

    // Timer(delay, repeatCount = 0): ArgumentError 1063 without arguments.
    void AS3Constructor(unsigned argc, const Value* argv) override;
    void Tick(int32_t currentCount) override;

    void Start();
    void Stop();
    void Reset();
    // The running timer's count while one exists, else the stored one.
    int32_t GetCurrentCount() const;
    bool IsRunning() const;
    double GetDelay() const { return Delay; }
    // False with RangeError 2066 raised for a delay no timer can run on.
    bool SetDelay(double delay);
    int32_t GetRepeatCount() const { return RepeatCount; }
    void SetRepeatCount(int32_t count) { RepeatCount = count; }

    // The whole milliseconds of a delay an interval timer runs on.
    static uint32_t IntervalMs(double delay);

private:
    void DispatchTimerEvent(const char* type);

    int32_t RepeatCount = 0;
    int32_t CurrentCount = 0;
    // The repeat count the running timer was made with: it stops at that one.
    int32_t RunningRepeatCount = 0;
    // The last tick of the running timer is being delivered.
    bool Finishing = false;
    double Delay = 0;
    Ptr<IntervalTimer> Running;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo TimerType;
extern const ClassInfo TimerInfo;

} // namespace Classes

} // namespace Lodestone::Fx::AS3
