#include "kernel/Array.h"
#include "kernel/String.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <new>

using namespace Lodestone;

namespace
{

class Arrays : public LsTest::HeapFixture
{
};

TEST_F(Arrays, CapacityFollowsGrowthAndShrinkRules)
{
    // Each step resizes the same array; capacities are multiples of 4, growth to n + n/4,
    // shrink only below half, free at 0.
    struct Step
    {
        uint64_t Size;
        uint64_t Capacity;
    };
    const Step steps[] = {
        {1, 4},                     // 1 + 0 rounded up
        {5, 8},                     // 5 + 1 = 6 rounded up
        {4, 8},                     // 4 is not below 8 / 2
        {3, 4},                     // below half: shrinks to 3, rounded up
        {4, 4},                     // fits
        {17, 24},                   // 17 + 4 = 21 rounded up
        {12, 24}, {11, 12}, {0, 0}, // frees the block
    };
    ArrayPOD<int> a;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.Size);
        EXPECT_TRUE(a.Resize(s.Size));
        EXPECT_EQ(a.GetSize(), s.Size);
        EXPECT_EQ(a.GetCapacity(), s.Capacity);
    }
    EXPECT_EQ(a.GetDataPtr(), nullptr);
}

TEST_F(Arrays, PushAndRemoveKeepOrder)
{
    Array<int> a;
    uint64_t capacities[6];
    for (int i = 0; i < 6; ++i)
    {
        a.PushBack(i * 10);
        capacities[i] = a.GetCapacity();
    }
    EXPECT_EQ(capacities[0], 4u);
    EXPECT_EQ(capacities[3], 4u);
    EXPECT_EQ(capacities[4], 8u); // the fifth element: 5 + 1 rounded up
    a.RemoveAt(1);                // moves the rest down, never shrinks
    a.RemoveAt(0);
    a.RemoveAt(3);
    ASSERT_EQ(a.GetSize(), 3u);
    EXPECT_EQ(a.GetCapacity(), 8u);
    EXPECT_EQ(a[0], 20);
    EXPECT_EQ(a[1], 30);
    EXPECT_EQ(a[2], 40);
    a.RemoveAt(0);
    a.RemoveAt(0);
    EXPECT_EQ(a.GetCapacity(), 8u);
    a.RemoveAt(0); // the last element: the block goes
    EXPECT_EQ(a.GetCapacity(), 0u);
    EXPECT_EQ(a.GetDataPtr(), nullptr);

    // New elements of constructed types are value-initialised.
    Array<void*> pointers;
    pointers.Resize(3);
    EXPECT_EQ(pointers[2], nullptr);
}

TEST_F(Arrays, StringElementsAreReleased)
{
    String shared("counted text");
    {
        Array<String> a;
        a.Resize(3); // empty strings
        EXPECT_EQ(a[2].GetSize(), 0u);
        for (int i = 0; i < 9; ++i)
            a.PushBack(shared);
        EXPECT_EQ(shared.GetData()->Refs, 10);
        // Pushing an element of the array itself while the block has to move.
        while (a.GetSize() < a.GetCapacity())
            a.PushBack(String("filler"));
        a.PushBack(a[5]);
        EXPECT_EQ(a.Back().GetData(), shared.GetData());
        EXPECT_EQ(shared.GetData()->Refs, 11);
        a.RemoveAt(4);
        EXPECT_EQ(shared.GetData()->Refs, 10);
        a.Resize(3);
        EXPECT_EQ(shared.GetData()->Refs, 1);
        a.Resize(12);
    }
    EXPECT_EQ(shared.GetData()->Refs, 1);
}

TEST_F(Arrays, LocalArraysLiveInTheirOwnersHeap)
{
    MemoryHeap* child = Global->CreateHeap("Owner", HeapDesc());
    struct Owner
    {
        int Header;
        ArrayLH<uint64_t> Items;
    };
    Owner* owner = new (child->Alloc(sizeof(Owner))) Owner();
    owner->Items.Resize(100);
    EXPECT_EQ(Memory::GetAllocHeap(owner->Items.GetDataPtr()), child);
    owner->Items.Resize(1000); // reallocated where it lives
    EXPECT_EQ(Memory::GetAllocHeap(owner->Items.GetDataPtr()), child);
    owner->~Owner();
    Memory::Free(owner);
    child->Release();

    ArrayLH<int> onStack; // outside every heap: the global heap
    onStack.PushBack(1);
    EXPECT_EQ(Memory::GetAllocHeap(onStack.GetDataPtr()), Global);
}

TEST_F(Arrays, NonShrinkingArraysKeepTheirBlock)
{
    ArrayNoShrink<int> handlers;
    handlers.PushBack(1);
    EXPECT_EQ(handlers.GetCapacity(), 16u);
    handlers.Resize(17);
    EXPECT_EQ(handlers.GetCapacity(), 32u); // 17 + 4 rounded up to 16
    handlers.Clear();
    EXPECT_EQ(handlers.GetCapacity(), 32u);
    EXPECT_NE(handlers.GetDataPtr(), nullptr);
    handlers.Reserve(4); // never below the capacity
    EXPECT_EQ(handlers.GetCapacity(), 32u);

    ArrayPOD<int> plain;
    plain.Resize(3);
    plain.Clear();
    EXPECT_EQ(plain.GetCapacity(), 0u);
}

TEST_F(Arrays, RefusedBlockFailsClearly)
{
    Array<String> a;
    a.PushBack(String("kept"));
    const uint64_t sizes[] = {uint64_t(1) << 62, ~uint64_t(0) / 2}; // byte counts that overflow
    for (uint64_t n : sizes)
    {
        bool grew = true;
        // Death tests capture the output themselves; only the surviving form is captured here.
#ifdef NDEBUG
        testing::internal::CaptureStderr();
#endif
        EXPECT_DEBUG_DEATH(grew = a.Resize(n), "refused");
#ifdef NDEBUG
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(grew);
        EXPECT_NE(log.find("Array: the heap refused a block"), std::string::npos) << log;
#endif
        EXPECT_EQ(a.GetSize(), 1u);
        EXPECT_EQ(a.GetCapacity(), 4u);
    }
    EXPECT_EQ(std::string(a[0].ToCStr()), "kept");
}

TEST_F(Arrays, RefusedBlockFromTheSystemFailsClearly)
{
    LS_SKIP_UNLESS_REAL_HEAP();
    ArrayPOD<char> a;
    a.Resize(10);
    Sys.Refuse = [](size_t size, size_t) { return size >= (1u << 20); };
    bool grew = true;
#ifdef NDEBUG
    testing::internal::CaptureStderr();
#endif
    EXPECT_DEBUG_DEATH(grew = a.Reserve(4u << 20), "refused");
#ifdef NDEBUG
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(grew);
#endif
    EXPECT_EQ(a.GetCapacity(), 12u);
    EXPECT_EQ(a.GetSize(), 10u);
    Sys.Refuse = nullptr;
}

// Small arrays live in the inline buffer; growth past it moves to the heap, keeping the elements.
TEST_F(Arrays, StaticBuffArrayGrowsFromTheInlineBufferIntoTheHeap)
{
    InlineBufferAllocator alloc;
    LsTest::GlobalHeapCounter counter;
    {
        ArrayStaticBuff<int> a(&alloc);
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(a.PushBack(i * 3));
        EXPECT_TRUE(alloc.Holds(a.GetDataPtr()));
        EXPECT_EQ(counter.Heap.Allocs, 0);
        for (int i = 20; i < 200; ++i) // 800 bytes: more than the buffer holds
            ASSERT_TRUE(a.PushBack(i * 3));
        EXPECT_FALSE(alloc.Holds(a.GetDataPtr()));
        EXPECT_GT(counter.Heap.Allocs, 0);
        EXPECT_EQ(counter.Heap.Frees, counter.Heap.Allocs - 1); // heap blocks left behind are freed
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(a[uint64_t(i)], i * 3) << i;
        a.Clear();
        EXPECT_EQ(counter.Heap.Frees, counter.Heap.Allocs);
        EXPECT_EQ(a.GetDataPtr(), nullptr);
        ASSERT_TRUE(a.PushBack(5));
    }
    EXPECT_EQ(counter.Heap.Allocs, counter.Heap.Frees);
}

// The sized instances: bytes and 8-byte records next to their owner, 8- and 64-byte records in the
// global heap.
TEST_F(Arrays, NamedInstancesUseTheirHeaps)
{
    struct Record16
    {
        void* Key;
        void* Value;
    };
    struct Record64
    {
        uint64_t Words[8];
    };
    MemoryHeap* child = Global->CreateHeap("Owner", HeapDesc());
    struct Owner
    {
        ArrayLH1 Bytes;
        ArrayLH8<uint64_t> Eights;
        ArrayLH16<Record16> Sixteens;
        ArrayPOD8<double> GlobalEights;
        ArrayPOD64<Record64> GlobalSixtyFours;
    };
    auto* owner = new (child->Alloc(sizeof(Owner))) Owner;
    ASSERT_TRUE(owner->Bytes.Resize(3));
    ASSERT_TRUE(owner->Eights.PushBack(7));
    ASSERT_TRUE(owner->Sixteens.Resize(1));
    ASSERT_TRUE(owner->GlobalEights.PushBack(2.5));
    ASSERT_TRUE(owner->GlobalSixtyFours.Resize(2));
    EXPECT_EQ(Memory::GetAllocHeap(owner->Bytes.GetDataPtr()), child);
    EXPECT_EQ(Memory::GetAllocHeap(owner->Eights.GetDataPtr()), child);
    EXPECT_EQ(Memory::GetAllocHeap(owner->Sixteens.GetDataPtr()), child);
    EXPECT_EQ(Memory::GetAllocHeap(owner->GlobalEights.GetDataPtr()), Global);
    EXPECT_EQ(Memory::GetAllocHeap(owner->GlobalSixtyFours.GetDataPtr()), Global);
    EXPECT_EQ(owner->Bytes.GetCapacity(), 4u);
    owner->~Owner();
    Memory::Free(owner);
    child->Release();
}

TEST_F(Arrays, InlineBufferServesSmallBlocksThenTheHeap)
{
    InlineBufferAllocator alloc;
    LsTest::GlobalHeapCounter counter;
    void* first = alloc.Alloc(5);
    void* second = alloc.Alloc(96);
    EXPECT_EQ(static_cast<char*>(second) - static_cast<char*>(first), 8); // 8-byte steps
    EXPECT_EQ(alloc.GetFreeBytes(), 512u - 104u);
    void* blocks[4];
    for (void*& b : blocks)
        b = alloc.Alloc(96);
    EXPECT_TRUE(alloc.Holds(blocks[3]));
    EXPECT_EQ(alloc.GetFreeBytes(), 24u);
    EXPECT_EQ(counter.Heap.Allocs, 0);
    void* spilled = alloc.Alloc(96);
    EXPECT_FALSE(alloc.Holds(spilled));
    EXPECT_EQ(counter.Heap.Allocs, 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(spilled) % 8, 0u);
    alloc.FreeBuffer(blocks[0]); // inside: left alone
    EXPECT_EQ(counter.Heap.Frees, 0);
    alloc.FreeBuffer(spilled);
    EXPECT_EQ(counter.Heap.Frees, 1);
    void* last = alloc.Alloc(24); // exactly the rest
    EXPECT_TRUE(alloc.Holds(last));
    EXPECT_EQ(alloc.GetFreeBytes(), 0u);
}

} // namespace
