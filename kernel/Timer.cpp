/*
 * Keeps one process-wide clock state, builds longer ticks on the platform's counters, and seeds a
 * small random generator from the millisecond tick. InitTimerSystem records the starting readings
 * and GetTicks updates the same state on each call to notice wraps, so both take TimerLock.
 * GetProfileTicks measures from the recorded start. The random functions work on a State the
 * caller passes, or on one shared State built at first use.
 */
#include "kernel/Timer.h"

#include "kernel/Lock.h"
#include "port/sys/Clock.h"


namespace Lodestone
{

namespace
{
struct TimerState
{
    uint64_t StartCounter = 0;
    uint64_t Frequency = 0;
    uint32_t LastMs = 0;
    uint32_t WrapCount = 0;
};
TimerState gTimer;
// Constructed on first use so the microsecond tick is safe even before start-up.
Lock& TimerLock()
{
    static Lock lock(0);
    return lock;
}
} // namespace

Lock& GetSocketInitLock()
{
    static Lock lock(0);
    return lock;
}

namespace Timer
{

void InitTimerSystem()
{
    Lock::Locker guard(&TimerLock());
    gTimer.StartCounter = GetRawTicks();
    if (gTimer.Frequency == 0)
        gTimer.Frequency = uint64_t(port::sys::kPerfFrequency);
    gTimer.LastMs = GetTicksMs();
    gTimer.WrapCount = 0;
}

void ShutdownTimerSystem() {}

uint32_t GetTicksMs() { return port::sys::tickMs(); }

uint64_t GetTicks()
{
    Lock::Locker guard(&TimerLock());
    uint32_t now = GetTicksMs();
    // A reading below the previous one counts as one wrap, so GetTicks has to run at least once in
    // each 2^32 ms period (about 49.7 days) for none to be missed.
    if (now < gTimer.LastMs)
        ++gTimer.WrapCount;
    gTimer.LastMs = now;
    return ((uint64_t(gTimer.WrapCount) << 32) | now) * 1000;
}

uint64_t GetRawTicks() { return uint64_t(port::sys::perfCounter()); }

uint64_t GetRawFrequency()
{
    if (gTimer.Frequency == 0)
        gTimer.Frequency = uint64_t(port::sys::kPerfFrequency);
    return gTimer.Frequency;
}

uint64_t GetProfileTicks()
{
    uint64_t freq = GetRawFrequency();
    // With freq 10,000,000 and delta 25,000,000 the result is 2 * 1,000,000 + 5,000,000 *
    // 1,000,000 / 10,000,000 = 2,500,000.
    uint64_t delta = GetRawTicks() - gTimer.StartCounter;
    // Split to keep the multiplication inside 64 bits for long uptimes.
    return (delta / freq) * 1000000 + (delta % freq) * 1000000 / freq;
}

} // namespace Timer

namespace Random
{

State::State() : c(362436), i(7) { SeedGenerator(this, Timer::GetTicksMs()); }

State::State(uint32_t seed) : c(362436), i(7) { SeedGenerator(this, seed); }

void SeedGenerator(State* s, uint32_t seed)
{
    uint32_t x = seed;
    for (int k = 0; k < 8; ++k)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s->Q[k] = x;
    }
    s->c = 362436;
    s->i = 7;
}

uint32_t NextRandom(State* s)
{
    s->i = (s->i + 1) & 7;
    uint64_t t = uint64_t(s->Q[s->i]) * 716514398u + s->c;
    s->c = uint32_t(t >> 32);
    uint32_t x = uint32_t(t) + s->c;
    // A sum below the carry means the 32-bit addition wrapped; the lost carry is put back as one
    // more in both x and s->c.
    if (x < s->c)
    {
        ++x;
        ++s->c;
    }
    s->Q[s->i] = 0xFFFFFFFEu - x;
    return s->Q[s->i];
}

float NextUnitFloat(State* s) { return float(double(NextRandom(s) >> 8) / 16777215.0); }

State& GetGlobalState()
{
    static State state;
    return state;
}

uint32_t NextRandom() { return NextRandom(&GetGlobalState()); }
float NextUnitFloat() { return NextUnitFloat(&GetGlobalState()); }

} // namespace Random

} // namespace Lodestone
