// test-options: tsan
#include "port/sys/Lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{

bool TryLockFromAnotherThread(port::sys::RecursiveLock& lock)
{
    bool got = false;
    std::thread(
        [&]
        {
            got = lock.tryLock();
            if (got) lock.unlock();
        })
        .join();
    return got;
}

TEST(RecursiveLock, HolderReentersOthersWaitUntilTheLastUnlock)
{
    port::sys::RecursiveLock lock;
    lock.lock();
    lock.lock();
    EXPECT_TRUE(lock.tryLock()); // the holder re-enters
    EXPECT_FALSE(TryLockFromAnotherThread(lock));
    lock.unlock();
    lock.unlock();
    EXPECT_FALSE(TryLockFromAnotherThread(lock)) << "still held once";
    lock.unlock();
    EXPECT_TRUE(TryLockFromAnotherThread(lock));
}

// A thread that had to sleep is woken by the unlock: each waiter holds the lock long enough for
// the others to stop spinning and sleep.
TEST(RecursiveLock, SleepingWaitersAreWoken)
{
    port::sys::RecursiveLock lock;
    std::atomic<int> done{0};
    lock.lock();
    std::vector<std::thread> waiters;
    for (int t = 0; t < 3; ++t)
        waiters.emplace_back(
            [&]
            {
                lock.lock();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++done;
                lock.unlock();
            });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(done.load(), 0);
    lock.unlock();
    for (std::thread& w : waiters)
        w.join();
    EXPECT_EQ(done.load(), 3);
}

// Plain increments under the lock from many threads, with nested locking: none is lost.
TEST(RecursiveLock, ExcludesUnderContention)
{
    port::sys::RecursiveLock lock;
    long counter = 0;
    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < kRounds; ++i)
                {
                    lock.lock();
                    if (i % 3 == 0) lock.lock();
                    ++counter;
                    if (i % 3 == 0) lock.unlock();
                    lock.unlock();
                }
            });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, long(kThreads) * kRounds);
}

} // namespace
