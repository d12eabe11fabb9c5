#include "port/sys/Clock.h"
#include "port/sys/Cpu.h"

#include <gtest/gtest.h>

using namespace port::sys;

TEST(Clock, PerfCounterRunsAtTenMegahertz)
{
    int64_t a = perfCounter();
    sleepUs(20'000);
    int64_t b = perfCounter();
    // 20 ms is 200,000 counts; allow generous scheduling slack upwards only.
    EXPECT_GE(b - a, 200'000);
    EXPECT_LT(b - a, 200'000 * 50);
}

TEST(Clock, TickOffsetForcesWrap)
{
    setTickMsOffsetForTest(0);
    uint32_t base = tickMs();
    setTickMsOffsetForTest(0xFFFFFFFFu - base - 5);
    uint32_t high = tickMs();
    EXPECT_GE(high, 0xFFFFFFFFu - 10);
    sleepUs(20'000);
    EXPECT_LT(tickMs(), 1000u); // wrapped past zero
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
