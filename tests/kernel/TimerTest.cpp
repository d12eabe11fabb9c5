#include "kernel/Timer.h"
#include "kernel/Atomic.h"
#include "kernel/Lock.h"
#include "port/sys/Clock.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Lodestone;

TEST(AtomicOps, ExchangeAddAndCompareAndSet)
{
    int32_t v = 1;
    EXPECT_EQ(AtomicOps::ExchangeAdd(&v, -1), 1);
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(AtomicOps::CompareAndSet(&v, 5, 7)); // stale expected value
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(AtomicOps::CompareAndSet(&v, 0, 7));
    EXPECT_EQ(v, 7);
    int64_t w = 3;
    EXPECT_EQ(AtomicOps::Exchange(&w, int64_t(1) << 40), 3);
    EXPECT_EQ(w, int64_t(1) << 40);
}

TEST(Lock, HolderReentersAndOthersWait)
{
    Lock lock;
    lock.DoLock();
    lock.DoLock();
    bool entered = false;
    std::thread other(
        [&]
        {
            Lock::Locker guard(&lock);
            entered = true;
        });
    lock.Unlock();
    port::sys::sleepUs(5'000);
    EXPECT_FALSE(entered); // still held once
    lock.Unlock();
    other.join();
    EXPECT_TRUE(entered);
}

TEST(Timer, TicksKeepIncreasingAcrossMillisecondWrap)
{
    Timer::InitTimerSystem();
    // Ten seconds before the wrap, then the tick moved on by twenty: the wrap falls between the two
    // readings whatever the machine's load (real time only adds to both).
    const uint32_t now = port::sys::tickMs();
    const uint32_t offset = 0xFFFFFFFFu - now - 10'000;
    port::sys::setTickMsOffsetForTest(offset);
    uint64_t before = Timer::GetTicks();
    EXPECT_GE(Timer::GetTicksMs(), 0xFFFFFFFFu - 10'000);
    EXPECT_LT(before, (uint64_t(1) << 32) * 1000);
    port::sys::setTickMsOffsetForTest(offset + 20'000);
    uint64_t after = Timer::GetTicks();
    EXPECT_LT(Timer::GetTicksMs(), 0x80000000u); // wrapped
    EXPECT_GE(after, before + 20'000'000u);
    EXPECT_GE(after, (uint64_t(1) << 32) * 1000); // the wrap count added 2^32 ms
    port::sys::setTickMsOffsetForTest(0);
    Timer::ShutdownTimerSystem();
}

TEST(Timer, ProfileTicksAreMicrosecondsSinceInit)
{
    Timer::InitTimerSystem();
    EXPECT_EQ(Timer::GetRawFrequency(), 10'000'000u);
    port::sys::sleepUs(10'000);
    uint64_t t = Timer::GetProfileTicks();
    EXPECT_GE(t, 10'000u);
    EXPECT_LT(t, 5'000'000u);
    Timer::ShutdownTimerSystem();
}

TEST(Random, SeedZeroSequence)
{
    Random::State s(0);
    for (uint32_t q : s.Q)
        EXPECT_EQ(q, 0u);
    EXPECT_EQ(Random::NextRandom(&s), 0xFFFFFFFEu - 362436u);
}

// Known answers for non-zero seeds: the seeded values and twelve terms, past the first round of
// eight, so that the lag, the carry and the wrap correction all count.
TEST(Random, KnownSequencesForNonZeroSeeds)
{
    struct Case
    {
        uint32_t Seed;
        uint32_t FirstSeeded[3];
        uint32_t Terms[12];
    };
    const Case cases[] = {
        {12345,
         {0xc6e5747a, 0x652a09af, 0xa7e08fa0},
         {0x33e829d6, 0x3069f976, 0xce56a761, 0x049972f0, 0x01c94b6f, 0x04bceaea, 0xe28a960c, 0xddc1606d,
          0x6d4db533, 0x84d7588d, 0xa090099b, 0xf49d65d3}},
        {0xDEADBEEF,
         {0x477d20b7, 0x8e1d9142, 0xba8c2458},
         {0xf41e9c0a, 0xfd6adbd7, 0x7261e135, 0x2cff1ad1, 0x749b985d, 0xe02bfd12, 0xfcf5cff9, 0x0157ab81,
          0xea2f6818, 0xe3d57081, 0x128f0383, 0x403313b2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Seed);
        Random::State s(c.Seed);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(s.Q[k], c.FirstSeeded[k]) << k;
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(Random::NextRandom(&s), c.Terms[k]) << k;
    }
}

TEST(Random, SameSeedSameSequenceAndUnitBounds)
{
    Random::State a(12345), b(12345);
    for (int k = 0; k < 1000; ++k)
    {
        uint32_t x = Random::NextRandom(&a);
        ASSERT_EQ(x, Random::NextRandom(&b));
    }
    for (int k = 0; k < 10000; ++k)
    {
        float f = Random::NextUnitFloat(&a);
        ASSERT_GE(f, 0.0f);
        ASSERT_LE(f, 1.0f);
    }
}

TEST(Random, UnitFloatReachesExactlyOne)
{
    // Find a state whose next value has its top 24 bits set by forcing Q so that x is small.
    Random::State s(1);
    // Q[i] = 0xFFFFFFFE - x: with Q[0] = 0 and c = 0 the next x is 0, giving 0xFFFFFFFE.
    s.Q[0] = 0;
    s.c = 0;
    s.i = 7;
    EXPECT_EQ(Random::NextUnitFloat(&s), 1.0f);
}
