// The page-sized scratch buffer: growth and shrinking in whole pages, the one-page slack that keeps a
// block, and the requests it refuses with the old block intact.
#include "fx/ScratchBuffer.h"

#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using ScratchBufferTest = LsTest::KernelFixture;

// Every byte of the capacity is writable (ASan sees a capacity larger than the block).
void Fill(ScratchBuffer& buffer, unsigned char value)
{
    std::memset(buffer.GetData(), value, buffer.GetCapacity());
}

TEST_F(ScratchBufferTest, CapacityMovesInWholePagesWithOnePageOfSlack)
{
    struct Step
    {
        uint32_t Request;
        uint32_t Capacity;
        bool HeapCall;
    };
    const Step steps[] = {
        {1, 4096, true},     {5000, 8192, true},
        {100, 8192, false},  // one page too large: kept
        {4096, 8192, false}, // likewise
        {8192, 8192, false}, {12288, 12288, true},
        {1, 4096, true}, // two pages too large: shrinks to the request
        {0, 4096, false},    {4097, 8192, true},
    };
    LsTest::GlobalHeapCounter counter;
    {
        ScratchBuffer buffer;
        EXPECT_EQ(buffer.GetData(), nullptr);
        EXPECT_EQ(buffer.GetCapacity(), 0u);
        for (const Step& s : steps)
        {
            SCOPED_TRACE(s.Request);
            void* before = buffer.GetData();
            const int calls = counter.Heap.Reallocs + counter.Heap.Allocs;
            void* block = buffer.Reserve(s.Request);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(block, buffer.GetData());
            EXPECT_EQ(buffer.GetCapacity(), s.Capacity);
            EXPECT_EQ(counter.Heap.Reallocs + counter.Heap.Allocs - calls, s.HeapCall ? 1 : 0);
            if (!s.HeapCall)
            {
                EXPECT_EQ(block, before);
            }
            Fill(buffer, 0xAB);
        }
    }
    EXPECT_EQ(counter.Heap.Frees, 1) << "the destructor gives the block back";
}

TEST_F(ScratchBufferTest, ZeroOnAnEmptyBufferStillAnswersAPage)
{
    ScratchBuffer buffer;
    ASSERT_NE(buffer.Reserve(0), nullptr);
    EXPECT_EQ(buffer.GetCapacity(), 4096u);
}

// A refused request answers null and leaves the block, its contents and its capacity as they were.
TEST_F(ScratchBufferTest, RefusedRequestsKeepTheOldBlock)
{
    LsTest::GlobalHeapCounter counter;
    ScratchBuffer buffer;
    ASSERT_NE(buffer.Reserve(4096), nullptr);
    Fill(buffer, 0x5A);
    void* block = buffer.GetData();

    struct Case
    {
        const char* Name;
        uint32_t Request;
        bool Refuse;
        bool HeapCall;
    };
    const Case cases[] = {
        // Past 0xFFFFF000 the rounded size needs 33 bits (32-bit rounding would wrap to a tiny size).
        {"0xFFFFF001 does not round within 32 bits", 0xFFFFF001u, false, false},
        {"0xFFFFFFFF", 0xFFFFFFFFu, false, false},
        {"0xFFFFF000 rounds to itself and reaches the heap", 0xFFFFF000u, true, true},
        {"a heap that refuses", 5000, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        counter.Heap.RefuseAllocs = c.Refuse;
        const int calls = counter.Heap.Reallocs + counter.Heap.Allocs;
        EXPECT_EQ(buffer.Reserve(c.Request), nullptr);
        EXPECT_EQ(counter.Heap.Reallocs + counter.Heap.Allocs - calls, c.HeapCall ? 1 : 0);
        EXPECT_EQ(buffer.GetData(), block);
        EXPECT_EQ(buffer.GetCapacity(), 4096u);
        const auto* bytes = static_cast<const unsigned char*>(buffer.GetData());
        for (uint32_t i = 0; i < buffer.GetCapacity(); ++i)
            ASSERT_EQ(bytes[i], 0x5A) << i;
    }
    counter.Heap.RefuseAllocs = false;
    EXPECT_NE(buffer.Reserve(5000), nullptr) << "usable again once the heap serves";
    EXPECT_EQ(buffer.GetCapacity(), 8192u);
}

} // namespace
