/*
 * Checks starting and stopping the kernel: which allocator it runs on, when the global heap
 * exists, and whether all memory is returned. Kernel state is global to the process, so these
 * tests use no fixture and balance each successful Init with Destroy, leaving nothing running for
 * the next test. Each allocator is a local declared before Init, so it outlives the kernel that
 * uses it.
 */
#include "kernel/System.h"

#include "kernel/HeapRoot.h"
#include "kernel/Thread.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

using namespace Lodestone;

namespace
{

TEST(System, ShutdownWithoutStartDoesNothing)
{
    System::ShutdownKernel();
    System::Destroy();
    EXPECT_FALSE(System::LeaksDetected);
    EXPECT_EQ(System::GetSysAllocator(), nullptr);
    EXPECT_EQ(Memory::GetGlobalHeap(), nullptr);
}

TEST(System, InitBuildsTheGlobalHeapFromTheRootDescription)
{
    LsTest::TestAllocator sys;
    ASSERT_TRUE(System::Init(&sys));
    MemoryHeap* global = Memory::GetGlobalHeap();
    ASSERT_NE(global, nullptr);
    EXPECT_STREQ(global->GetName(), "Global");
    EXPECT_EQ(global->GetDesc().HeapId, 1u);
    EXPECT_EQ(global->GetDesc().MinAlign, 16u);
    EXPECT_EQ(global->GetDesc().Limit, 0u);
    EXPECT_TRUE(global->IsThreadSafe());
    EXPECT_EQ(System::GetSysAllocator(), &sys);
    System::Destroy();
    EXPECT_EQ(Memory::GetGlobalHeap(), nullptr);
    EXPECT_EQ(HeapRoot::GetRoot(), nullptr);
    EXPECT_EQ(System::GetSysAllocator(), nullptr);
    // Read after Destroy, when the global heap must have given back what it took from the
    // allocator.
    EXPECT_EQ(sys.LiveCount(), 0u);
    EXPECT_EQ(sys.BadCalls, 0);
}

TEST(System, SecondStartKeepsTheFirstAllocatorAndHeap)
{
    LsTest::TestAllocator first, second;
    ASSERT_TRUE(System::Init(&first));
    MemoryHeap* global = Memory::GetGlobalHeap();
    // Returns true although the second allocator is not adopted, so success means that a kernel is
    // running, not that it uses the argument.
    EXPECT_TRUE(System::Init(&second)); // the kernel runs: ignored
    EXPECT_EQ(System::GetSysAllocator(), &first);
    EXPECT_EQ(Memory::GetGlobalHeap(), global);
    EXPECT_EQ(second.AllocCalls, 0);
    System::Destroy();
    EXPECT_EQ(first.LiveCount(), 0u);
}

TEST(System, StartsAgainAfterShutdown)
{
    LsTest::TestAllocator sys;
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(System::Init(&sys));
        void* p = Memory::Alloc(100);
        EXPECT_NE(p, nullptr);
        Memory::Free(p);
        // A kernel thread in each round: the thread list is made and freed again.
        Ptr<Thread> thread;
        thread.Adopt(new Thread(
            +[](Thread*, void*) { return 5; }, nullptr, 0, -1, Thread::Running));
        // The thread must finish and its reference be dropped before Destroy, or the object would
        // outlive the kernel it was allocated from.
        EXPECT_TRUE(thread->Wait(WaitForever));
        thread.Clear();
        System::Destroy();
        EXPECT_FALSE(System::LeaksDetected);
        EXPECT_EQ(sys.LiveCount(), 0u);
    }
}

TEST(System, RefusingAllocatorGivesAVisibleStartFailure)
{
    LsTest::TestAllocator refusing;
    // Refuses whatever the size and alignment, so the very first request fails.
    refusing.Refuse = [](std::size_t, std::size_t) { return true; };
    EXPECT_FALSE(System::Init(&refusing));
    EXPECT_EQ(Memory::GetGlobalHeap(), nullptr);
    EXPECT_EQ(System::GetSysAllocator(), nullptr); // not installed: nothing runs on it
    EXPECT_EQ(HeapRoot::GetRoot(), nullptr);
    EXPECT_EQ(refusing.LiveCount(), 0u);
    System::Destroy(); // nothing to stop
    EXPECT_FALSE(System::LeaksDetected);

    // The failure leaves nothing behind: a working allocator starts the kernel.
    LsTest::TestAllocator working;
    ASSERT_TRUE(System::Init(&working));
    EXPECT_EQ(System::GetSysAllocator(), &working);
    System::Destroy();
    EXPECT_EQ(working.LiveCount(), 0u);
}

} // namespace
