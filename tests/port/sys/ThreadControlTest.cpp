// Priority and affinity of threads named by id, and the process's affinity mask.
#include "port/sys/Event.h"
#include "port/sys/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <thread>

namespace
{

// Lowering a thread's priority is always allowed; it reads back as set on the shared scale. The
// run may itself start lowered (a niced test run): a new thread starts where its creator is.
TEST(ThreadControl, PriorityOfAnotherThreadReadsBack)
{
    const int start = port::sys::threadPriority(port::sys::currentThreadId());
    std::atomic<uint32_t> id{0};
    port::sys::ManualEvent done;
    std::thread worker(
        [&]
        {
            id = port::sys::currentThreadId();
            done.wait(port::sys::kWaitForever);
        });
    while (id == 0)
        std::this_thread::yield();
    EXPECT_EQ(port::sys::threadPriority(id), start);
    for (int priority : {-1, -2, -15})
    {
        if (priority > start) continue;
        EXPECT_TRUE(port::sys::setThreadPriority(id, priority)) << priority;
        EXPECT_EQ(port::sys::threadPriority(id), priority);
    }
    EXPECT_EQ(port::sys::threadPriority(port::sys::currentThreadId()), start); // the caller is untouched
    done.set();
    worker.join();
    EXPECT_FALSE(port::sys::setThreadPriority(0, -1));
    EXPECT_EQ(port::sys::threadPriority(0), 0);
}

TEST(ThreadControl, AffinityByIdWithinTheProcessMask)
{
    uint64_t process = 0;
    ASSERT_TRUE(port::sys::processAffinityMask(process));
    ASSERT_NE(process, 0u);
    const uint64_t lowest = process & (~process + 1);

    std::atomic<uint32_t> id{0};
    std::atomic<uint64_t> seen{0};
    port::sys::ManualEvent go, done;
    std::thread worker(
        [&]
        {
            id = port::sys::currentThreadId();
            go.wait(port::sys::kWaitForever);
            seen = port::sys::currentThreadAffinity();
            done.set();
        });
    while (id == 0)
        std::this_thread::yield();
    EXPECT_TRUE(port::sys::setThreadAffinity(id, lowest));
    EXPECT_FALSE(port::sys::setThreadAffinity(id, 0));
    go.set();
    done.wait(port::sys::kWaitForever);
    worker.join();
    EXPECT_EQ(seen.load(), lowest);
    EXPECT_EQ(std::popcount(seen.load()), 1);
}

} // namespace
