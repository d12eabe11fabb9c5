#include "port/sys/Thread.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

// The id is remembered per thread; each thread, and a forked child's only thread, has its own.
TEST(ThreadId, EachThreadAndAForkedChildHaveTheirOwn)
{
    const uint32_t mine = port::sys::currentThreadId();
    EXPECT_EQ(mine, uint32_t(gettid()));
    EXPECT_EQ(port::sys::currentThreadId(), mine);

    uint32_t other = 0, otherSystem = 0;
    std::thread(
        [&]
        {
            other = port::sys::currentThreadId();
            otherSystem = uint32_t(gettid());
        })
        .join();
    EXPECT_EQ(other, otherSystem);
    EXPECT_NE(other, mine);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(port::sys::currentThreadId() == uint32_t(gettid()) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
