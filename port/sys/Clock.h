#pragma once
// Monotonic clocks and sleeps. Every wait and deadline of the runtime and the shell goes through here.
//
// Test seams (off unless a test turns them on):
// - tick offset: added to the 32-bit millisecond tick, so its wrap can be forced;
// - time scale: tests shorten long timers (watchdog, save writer) by scaling what callers ask to wait;
// - CPU-count override (see Cpu.h).
#include <cstdint>

namespace port::sys
{

// Milliseconds since an arbitrary point, wrapping at 2^32 (about 49.7 days), plus the test offset.
uint32_t tickMs();
void setTickMsOffsetForTest(uint32_t offset);

// The performance counter: 10,000,000 Hz (100 ns units) so 64-bit arithmetic does not overflow.
constexpr int64_t kPerfFrequency = 10'000'000;
int64_t perfCounter();

// Monotonic nanoseconds (for deadlines inside port/).
int64_t monotonicNs();

// Time scale: a duration asked for by the runtime is multiplied by this factor (1.0 normally).
void setTimeScaleForTest(double scale);
double timeScale();
// Scales a duration in milliseconds (never below 1 ms for a positive input).
uint32_t scaleMs(uint32_t ms);

void sleepMs(uint32_t ms);   // scaled
void sleepUs(uint64_t us);   // not scaled: precise short sleeps
void yieldThread();

} // namespace port::sys
