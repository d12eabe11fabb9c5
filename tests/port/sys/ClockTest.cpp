#include "port/sys/Clock.h"
#include "port/sys/Cpu.h"

#include <gtest/gtest.h>

using namespace port::sys;

TEST(Clock, PerfCounterRunsAtTenMegahertz)
{
    const int64_t startNs = monotonicNs();
    int64_t a = perfCounter();
    sleepUs(20'000);
    int64_t b = perfCounter();
    const int64_t endNs = monotonicNs();
    // 20 ms is 200,000 counts at least; upwards the counts match the nanoseconds read around them
    // (100 each, a count of rounding at either end), however long a busy machine held the sleep.
    EXPECT_GE(b - a, 200'000);
    EXPECT_LE((b - a) * 100, endNs - startNs + 200);
}

TEST(Clock, TickOffsetForcesWrap)
{
    setTickMsOffsetForTest(0);
    uint32_t base = tickMs();
    // Ten seconds before the wrap, then twenty later: past zero whatever the machine's load.
    const uint32_t offset = 0xFFFFFFFFu - base - 10'000;
    setTickMsOffsetForTest(offset);
    uint32_t high = tickMs();
    EXPECT_GE(high, 0xFFFFFFFFu - 10'000);
    setTickMsOffsetForTest(offset + 20'000);
    const uint32_t low = tickMs();
    EXPECT_LT(low, 0x80000000u); // wrapped past zero
    EXPECT_GE(low, 9'999u);      // and on by the twenty seconds
    setTickMsOffsetForTest(0);
}

TEST(Clock, TimeScaleShortensScaledDurations)
{
    EXPECT_EQ(scaleMs(60'000), 60'000u);
    setTimeScaleForTest(0.001);
    EXPECT_EQ(scaleMs(60'000), 60u);
    EXPECT_EQ(scaleMs(1), 1u); // never rounds a real wait to zero
    EXPECT_EQ(scaleMs(0), 0u);
    setTimeScaleForTest(1.0);
}

TEST(Cpu, OverrideSeam)
{
    int real = cpuCount();
    EXPECT_GE(real, 1);
    setCpuCountOverrideForTest(1);
    EXPECT_EQ(cpuCount(), 1);
    setCpuCountOverrideForTest(0);
    EXPECT_EQ(cpuCount(), real);
}
