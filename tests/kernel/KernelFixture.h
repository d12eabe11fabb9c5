#pragma once
// Runs each test between kernel start-up and shutdown, and checks that the test gave back every block
// it took from the global heap.
#include "kernel/System.h"
#include "kernel/Thread.h"

#include <gtest/gtest.h>

namespace LsTest
{

class KernelFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Lodestone::System::Init(&Allocator));
        UsedAtStart = Lodestone::Memory::GetGlobalHeap()->GetTotalUsedSpace();
    }
    void TearDown() override
    {
        // Kernel threads end (and free their objects) before the heap is measured.
        Lodestone::ThreadList::Destroy();
        EXPECT_EQ(Lodestone::Memory::GetGlobalHeap()->GetTotalUsedSpace(), UsedAtStart);
        Lodestone::System::Destroy();
        EXPECT_FALSE(Lodestone::System::LeaksDetected);
    }

    Lodestone::AlignedSysAlloc Allocator;
    std::size_t UsedAtStart = 0;
};

} // namespace LsTest
