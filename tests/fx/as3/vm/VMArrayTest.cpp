/*
 * Exercises the VM's array, stack and byte buffer containers, checking two things: how capacity
 * follows size, and who holds references to the objects stored in them. The ownership tests create
 * a counted node, let containers take references inside an inner scope, and read the count again
 * once that scope has destroyed them. A count back at 1 means only the test's own reference is
 * left, which it then releases before the fixture tears down the collector.
 */
#include "fx/as3/vm/VMArray.h"

#include "tests/fx/as3/support/TestNode.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using LsTest::NodeLog;
using LsTest::TestNode;

namespace
{

class Arrays : public LsTest::HeapFixture
{
protected:
    void SetUp() override
    {
        // The collector lives strictly inside the base fixture's setup and teardown, so it is
        // created after the one and released before the other.
        LsTest::HeapFixture::SetUp();
        Gc = new RefCountCollector;
    }
    void TearDown() override
    {
        Gc->Release();
        LsTest::HeapFixture::TearDown();
    }
    // The node starts with a count of 1 that belongs to the caller, so each test must end with a
    // Release.
    TestNode* Make(int id) { return new TestNode(Gc, id, &Log); }

    RefCountCollector* Gc = nullptr;
    NodeLog Log;
};

TEST_F(Arrays, ValueArrayCapacities)
{
    // From is applied first, so the result depends on both sizes. Growing to 100 gives 100 + 25 =
    // 125, raised to 128. Going on to 80 keeps that block because 80 is not below 64, while a size
    // of 0 drops the storage altogether.
    const struct
    {
        uint64_t From, To, Capacity;
    } cases[] = {
        {0, 5, 8},     // 5 + 1 raised to a multiple of 4
        {100, 10, 12}, // below half the capacity: shrinks to the size
        {100, 80, 128},
        {8, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.To);
        ValueArray values(Memory::GetGlobalHeap());
        ASSERT_TRUE(values.Resize(c.From));
        ASSERT_TRUE(values.Resize(c.To));
        EXPECT_EQ(values.GetSize(), c.To);
        EXPECT_EQ(values.GetCapacity(), c.Capacity);
    }
}

TEST_F(Arrays, TheOwningValueArrayReleasesWhatItDrops)
{
    TestNode* n = Make(1);
    {
        ValueArray values(uint64_t(3));
        EXPECT_TRUE(values[2].IsUndefined());
        for (uint64_t i = 0; i < 3; ++i)
            values[i].SetObject(n);
        EXPECT_EQ(n->GetRefCount(), 4u);
        // Slots 1 and 2 give up their references, taking the count from 4 to 2; slot 0 keeps its
        // own until the array is destroyed.
        values.ResizeDestroying(1);
        EXPECT_EQ(n->GetRefCount(), 2u);
        values.ResizeDestroying(4);
        EXPECT_TRUE(values[3].IsUndefined());
    }
    EXPECT_EQ(n->GetRefCount(), 1u);
    n->Release();
}

TEST_F(Arrays, ReadValueArgsTakesTheStackTopAndReleasesIt)
{
    for (uint32_t count : {3u, 9u})
    {
        SCOPED_TRACE(count);
        TestNode* n = Make(int(count));
        ValueStack stack;
        ASSERT_TRUE(stack.Reserve(this, 16));
        Value below;
        below.SetInt(-1);
        stack.PushBack(below);
        for (uint32_t i = 0; i < count; ++i)
            stack.PushBack(Value::ConstructObject(n));
        const uint32_t refs = n->GetRefCount();
        {
            // Construction lowers the stack's top by count, leaving just the -1 pushed first. The
            // references now belong to args, which drops them at the end of this scope.
            ReadValueArgs args(stack.GetTopAddress(), count, Memory::GetGlobalHeap());
            EXPECT_EQ(stack.GetSize(), 1u);
            EXPECT_EQ(stack.Back().AsInt(), -1);
            EXPECT_EQ(args.GetCount(), count);
            EXPECT_EQ(args.GetValues()[count - 1].GetObject(), n);
            EXPECT_EQ(n->GetRefCount(), refs); // moved, not copied
        }
        EXPECT_EQ(n->GetRefCount(), 1u);
        n->Release();
    }
    // The ids equal the counts, so this also shows that each node died at its own final Release,
    // in loop order.
    EXPECT_EQ(Log.Destroyed, (std::vector<int>{3, 9}));
}

TEST_F(Arrays, ValueStackReleasesEverythingWhenDestroyed)
{
    TestNode* n = Make(1);
    {
        ValueStack stack;
        EXPECT_EQ(stack.GetSize(), 0u);
        ASSERT_TRUE(stack.Reserve(this, 4));
        EXPECT_EQ(stack.GetCapacity(), 4u);
        stack.PushBack(Value::ConstructObject(n));
        stack.PushBack(Value::ConstructObject(n));
        EXPECT_EQ(n->GetRefCount(), 3u);
    }
    EXPECT_EQ(n->GetRefCount(), 1u);
    n->Release();
}

TEST_F(Arrays, ArrayLHReleasesDroppedCountedPointers)
{
    TestNode* n = Make(1);
    {
        Fx::AS3::ArrayLH<SPtr<TestNode>, Stat_VM_IntNamespaceSet> sets(Memory::GetGlobalHeap());
        ASSERT_TRUE(sets.Resize(6)); // grown with empty entries
        EXPECT_EQ(sets.GetCapacity(), 8u);
        EXPECT_FALSE(sets[5]);
        sets[5] = n;
        sets[0] = n;
        EXPECT_EQ(n->GetRefCount(), 3u);
        // Dropping slot 5 releases one reference and slot 0 keeps the other. As 2 is below half of
        // 8, capacity shrinks to 2 raised to 4.
        sets.Resize(2);
        EXPECT_EQ(n->GetRefCount(), 2u);
        EXPECT_EQ(sets.GetCapacity(), 4u);
        Fx::AS3::ArrayLH<uint64_t> plain;
        ASSERT_TRUE(plain.SetCapacity(Memory::GetGlobalHeap(), 5));
        EXPECT_EQ(plain.GetCapacity(), 8u);
    }
    EXPECT_EQ(n->GetRefCount(), 1u);
    n->Release();
}

TEST_F(Arrays, WordCodeGrowsByAQuarter)
{
    WordCodeArray code;
    // The ninth push outgrows 8 entries: 9 + 2 = 11, raised to 12.
    for (uint64_t i = 0; i < 9; ++i)
        ASSERT_TRUE(code.PushBack(i * 3));
    EXPECT_EQ(code.GetSize(), 9u);
    EXPECT_EQ(code.GetCapacity(), 12u);
    EXPECT_EQ(code[8], 24u);
    ASSERT_TRUE(code.SetCapacity(this, 0));
    EXPECT_EQ(code.GetCapacity(), 12u); // never below the size
}

TEST_F(Arrays, DataBufferRules)
{
    DataBuffer buffer;
    ASSERT_TRUE(buffer.Reserve(this, 5));
    EXPECT_EQ(buffer.GetCapacity(), 8u);
    ASSERT_TRUE(buffer.Reserve(this, 3)); // only grows
    EXPECT_EQ(buffer.GetCapacity(), 8u);
    ASSERT_TRUE(buffer.Append("abcdefghij", 10)); // 10 + 2 reserved
    EXPECT_EQ(buffer.GetCapacity(), 12u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), 10), "abcdefghij");
    ASSERT_TRUE(buffer.Resize(2)); // keeps the capacity
    EXPECT_EQ(buffer.GetCapacity(), 12u);
    ASSERT_TRUE(buffer.Resize(20)); // 20 + 5 raised to 28
    EXPECT_EQ(buffer.GetSize(), 20u);
    EXPECT_EQ(buffer.GetCapacity(), 28u);
    // The bytes kept by the cut to 2 survive the move to a larger block.
    EXPECT_EQ(buffer.GetDataPtr()[1], 'b');
}

} // namespace
