#include "kernel/Hash.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <map>
#include <new>
#include <random>
#include <set>
#include <string>

using namespace Lodestone;

namespace
{

class Hashes : public LsTest::HeapFixture
{
};

// The key is its own hash: tests choose home indexes directly.
struct IdentityHash
{
    uint64_t operator()(int k) const { return uint64_t(k); }
};
// Every key in one chain.
struct ConstantHash
{
    uint64_t operator()(int) const { return 5; }
};
// A poor hash that makes many chains meet.
struct LowBitsHash
{
    uint64_t operator()(int k) const { return uint64_t(k) & 0x1F; }
};

TEST_F(Hashes, TableGrowsAtItsEighthKey)
{
    HashSet<int> set;
    EXPECT_EQ(set.GetCapacity(), 0u);
    for (int k = 0; k < 7; ++k)
        ASSERT_TRUE(set.Add(k * 1000));
    EXPECT_EQ(set.GetCapacity(), 8u); // 6 keys before the 7th: 32 < 30 is false
    ASSERT_TRUE(set.Add(7000));
    EXPECT_EQ(set.GetCapacity(), 16u); // 7 before the 8th: 32 < 35
    for (int k = 0; k < 8; ++k)
        EXPECT_NE(set.Get(k * 1000), nullptr);
    EXPECT_EQ(set.Get(1), nullptr);
    EXPECT_EQ(set.GetSize(), 8u);
}

TEST_F(Hashes, ChainHeadsStayInTheirHomeEntries)
{
    HashSet<int, IdentityHash> set;
    ASSERT_TRUE(set.Add(3));
    ASSERT_TRUE(set.Add(11)); // home 3 too: becomes the head, 3 moves to the free entry 4
    EXPECT_EQ(set.EntryAt(3).Value, 11);
    EXPECT_EQ(set.EntryAt(3).Next, 4);
    EXPECT_EQ(set.EntryAt(4).Value, 3);
    ASSERT_TRUE(set.Add(4)); // home 4 holds a foreign chain's entry: it moves to 5 and is relinked
    EXPECT_EQ(set.EntryAt(4).Value, 4);
    EXPECT_EQ(set.EntryAt(4).Next, -1);
    EXPECT_EQ(set.EntryAt(5).Value, 3);
    EXPECT_EQ(set.EntryAt(3).Next, 5);
    for (int k : {3, 11, 4})
        EXPECT_NE(set.Get(k), nullptr) << k;
    EXPECT_EQ(set.Get(19), nullptr); // home 3, not in the chain
    EXPECT_EQ(set.Get(5), nullptr);  // home 5 holds a foreign entry: stops at once

    EXPECT_TRUE(set.Remove(11)); // the head: its successor moves into the home entry
    EXPECT_EQ(set.EntryAt(3).Value, 3);
    EXPECT_EQ(set.EntryAt(3).Next, -1);
    EXPECT_TRUE(set.EntryAt(5).IsFree());
    EXPECT_FALSE(set.Remove(11));
    EXPECT_NE(set.Get(3), nullptr);
    EXPECT_NE(set.Get(4), nullptr);
    EXPECT_EQ(set.GetSize(), 2u);
}

TEST_F(Hashes, CollidingKeysAndChurnMatchAReference)
{
    {
        HashSet<int, ConstantHash> all; // every key in one chain
        for (int k = 0; k < 50; ++k)
            ASSERT_TRUE(all.Add(k));
        for (int k = 0; k < 50; k += 2)
            EXPECT_TRUE(all.Remove(k));
        for (int k = 0; k < 50; ++k)
            EXPECT_EQ(all.Get(k) != nullptr, k % 2 == 1) << k;
        EXPECT_EQ(all.GetCapacity(), 64u);
    }
    std::mt19937 rng(12345);
    HashSet<int, LowBitsHash> set;
    std::set<int> reference;
    for (int step = 0; step < 20000; ++step)
    {
        int k = int(rng() % 300);
        if (rng() % 3 == 0 || reference.count(k))
        {
            EXPECT_EQ(set.Remove(k), reference.erase(k) == 1);
        }
        else
        {
            ASSERT_TRUE(set.Add(k));
            reference.insert(k);
        }
        if (step % 997 == 0)
        {
            ASSERT_EQ(set.GetSize(), reference.size());
            for (int q = 0; q < 300; ++q)
                ASSERT_EQ(set.Get(q) != nullptr, reference.count(q) == 1) << "step " << step << " key " << q;
            std::set<int> visited;
            for (int v : set)
                visited.insert(v);
            ASSERT_EQ(visited, reference);
        }
    }
    EXPECT_TRUE(set.SetRawCapacity(1000));
    EXPECT_EQ(set.GetCapacity(), 1024u);
    for (int q = 0; q < 300; ++q)
        ASSERT_EQ(set.Get(q) != nullptr, reference.count(q) == 1);
}

TEST_F(Hashes, RawCapacityRules)
{
    HashSet<void*, HashPtr> set;
    int objects[4];
    const uint64_t cases[][2] = {{3, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 32}};
    for (auto& c : cases)
    {
        ASSERT_TRUE(set.SetRawCapacity(c[0]));
        EXPECT_EQ(set.GetCapacity(), c[1]) << c[0];
    }
    for (int& o : objects)
        ASSERT_TRUE(set.Add(&o));
    ASSERT_TRUE(set.SetRawCapacity(2)); // never below what the live entries need
    EXPECT_EQ(set.GetCapacity(), 8u);
    for (int& o : objects)
        EXPECT_NE(set.Get(&o), nullptr);
    ASSERT_TRUE(set.SetRawCapacity(0));
    EXPECT_EQ(set.GetCapacity(), 0u);
    EXPECT_EQ(set.Get(&objects[0]), nullptr);
}

TEST_F(Hashes, StringKeysHashWithoutCaseButMatchExactly)
{
    struct Owner
    {
        StringHash<int> Labels;
    };
    MemoryHeap* child = Global->CreateHeap("Movie", HeapDesc());
    Owner* owner = new (child->Alloc(sizeof(Owner))) Owner();
    StringHash<int>& labels = owner->Labels;
    ASSERT_TRUE(labels.Add(String("Label"), 1));
    EXPECT_EQ(HashStringNoCase()(String("Label")), HashStringNoCase()(String("label")));
    ASSERT_NE(labels.Get(String("Label")), nullptr);
    EXPECT_EQ(*labels.Get(String("Label")), 1);
    EXPECT_EQ(labels.Get(String("label")), nullptr);
    ASSERT_TRUE(labels.Add(String("label"), 2));
    EXPECT_EQ(*labels.Get(String("label")), 2);
    EXPECT_EQ(*labels.Get(String("Label")), 1);
    EXPECT_EQ(Memory::GetAllocHeap(&labels.EntryAt(0)), child); // the table lives next to its owner

    String shared("shared key");
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(labels.Add(String(shared + String(std::to_string(i).c_str())), i));
    ASSERT_TRUE(labels.Add(shared, 99));
    EXPECT_EQ(shared.GetData()->Refs, 2);
    EXPECT_TRUE(labels.Remove(shared));
    EXPECT_EQ(shared.GetData()->Refs, 1); // the key is released with its entry
    ASSERT_TRUE(labels.Add(shared, 98));
    owner->~Owner(); // clearing releases every key and frees the table
    EXPECT_EQ(shared.GetData()->Refs, 1);
    Memory::Free(owner);
    child->Release();
}

TEST_F(Hashes, DefaultStringHashReadsTheText)
{
    // Equal texts in separate buffers must meet, whatever the string objects hold.
    Hash<String, int> table;
    ASSERT_TRUE(table.Add(String("alpha"), 1));
    const String again(std::string("alp").append("ha").c_str());
    ASSERT_NE(again.ToCStr(), String("alpha").ToCStr());
    ASSERT_NE(table.Get(again), nullptr);
    EXPECT_EQ(*table.Get(again), 1);
    EXPECT_EQ(table.Get(String("Alpha")), nullptr);
}

TEST_F(Hashes, DuplicateKeysFindTheLastAdded)
{
    Hash<int32_t, const char*> table;
    ASSERT_TRUE(table.Add(1, "a"));
    ASSERT_TRUE(table.Add(1, "b"));
    EXPECT_STREQ(*table.Get(1), "b");
    EXPECT_TRUE(table.Remove(1));
    EXPECT_STREQ(*table.Get(1), "a");
}

TEST(HashFunctions, FixedSizeAndPointerHashes)
{
    // SDBM from the most significant byte of the key to the least.
    uint64_t h = 5381;
    for (uint8_t b : {0x12, 0x34, 0x56, 0x78})
        h = h * 65599 + b;
    EXPECT_EQ(HashSDBM<int32_t>()(0x12345678), h);
    EXPECT_EQ(HashSDBM<uint8_t>()(7), 5381u * 65599 + 7);
    const void* p = reinterpret_cast<const void*>(uintptr_t(0x12340));
    EXPECT_EQ(HashPtr()(p), 0x12340u ^ (0x12340u >> 6));
}

} // namespace
