#include "port/sys/Clock.h"

#include <atomic>
#include <cmath>
#include <sched.h>
#include <time.h>

namespace port::sys
{

namespace
{
std::atomic<uint32_t> gTickOffset{0};
std::atomic<double> gTimeScale{1.0};

int64_t nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
} // namespace

uint32_t tickMs()
{
    return uint32_t(uint64_t(nowNs() / 1'000'000)) + gTickOffset.load(std::memory_order_relaxed);
}

void setTickMsOffsetForTest(uint32_t offset) { gTickOffset.store(offset, std::memory_order_relaxed); }

int64_t perfCounter() { return nowNs() / 100; }

int64_t monotonicNs() { return nowNs(); }

void setTimeScaleForTest(double scale) { gTimeScale.store(scale > 0 ? scale : 1.0, std::memory_order_relaxed); }

double timeScale() { return gTimeScale.load(std::memory_order_relaxed); }

uint32_t scaleMs(uint32_t ms)
{
    double s = timeScale();
    if (s == 1.0 || ms == 0)
        return ms;
    double v = std::ceil(double(ms) * s);
    if (v < 1)
        return 1;
    if (v > 4294967295.0)
        return 0xFFFFFFFFu;
    return uint32_t(v);
}

void sleepMs(uint32_t ms) { sleepUs(uint64_t(scaleMs(ms)) * 1000); }

void sleepUs(uint64_t us)
{
    timespec ts;
    ts.tv_sec = time_t(us / 1'000'000);
    ts.tv_nsec = long((us % 1'000'000) * 1000);
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) != 0)
    {
    }
}

void yieldThread() { sched_yield(); }

} // namespace port::sys
