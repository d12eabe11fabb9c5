#include "kernel/Hash.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <map>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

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

// The insertion and removal rules with a plain forward probe from the home index, on their own: the
// table must place every entry where they do.
class ReferenceTable
{
public:
    struct Slot
    {
        int64_t Next = -2;
        uint64_t Home = 0;
        int Key = 0;
    };
    explicit ReferenceTable(uint64_t (*hash)(int)) : Hash(hash) {}

    void Add(int key)
    {
        if (Slots.empty())
            Rebuild(8);
        else if (Slots.size() * 4 < Count * 5)
            Rebuild(Slots.size() * 2);
        Count++;
        Place(key);
    }
    bool Remove(int key)
    {
        const uint64_t mask = Slots.size() - 1, home = Hash(key) & mask;
        if (Slots.empty() || Slots[home].Next == -2 || Slots[home].Home != home) return false;
        int64_t prev = -1;
        for (int64_t i = int64_t(home); i >= 0; prev = i, i = Slots[i].Next)
        {
            if (Slots[i].Key != key) continue;
            if (uint64_t(i) != home)
            {
                Slots[prev].Next = Slots[i].Next;
                Slots[i].Next = -2;
            }
            else if (Slots[i].Next >= 0)
            {
                const int64_t s = Slots[i].Next;
                Slots[i] = Slots[s];
                Slots[s].Next = -2;
            }
            else
                Slots[i].Next = -2;
            Count--;
            return true;
        }
        return false;
    }
    std::vector<Slot> Slots;

private:
    void Rebuild(uint64_t capacity)
    {
        std::vector<Slot> old = std::move(Slots);
        Slots.assign(capacity, Slot());
        for (const Slot& s : old)
            if (s.Next != -2) Place(s.Key);
    }
    void Place(int key)
    {
        const uint64_t mask = Slots.size() - 1, i = Hash(key) & mask;
        if (Slots[i].Next != -2)
        {
            uint64_t f = (i + 1) & mask;
            while (Slots[f].Next != -2)
                f = (f + 1) & mask;
            Slots[f] = Slots[i];
            if (Slots[i].Home == i)
                Slots[i].Next = int64_t(f);
            else
            {
                int64_t j = int64_t(Slots[f].Home);
                while (Slots[j].Next != int64_t(i))
                    j = Slots[j].Next;
                Slots[j].Next = int64_t(f);
                Slots[i].Next = -1;
            }
        }
        else
            Slots[i].Next = -1;
        Slots[i].Home = i;
        Slots[i].Key = key;
    }
    uint64_t (*Hash)(int);
    uint64_t Count = 0;
};

uint64_t ModuloHash(int k)
{
    return uint64_t(k % 23) * 7;
}
struct ModuloHashF
{
    uint64_t operator()(int k) const { return ModuloHash(k); }
};

TEST_F(Hashes, RepeatedKeysArePlacedAsByAForwardProbe)
{
    // Runs of one key, keys sharing homes, removals in between and growth: every entry lands where a
    // forward probe from its home puts it, so iteration orders stay as they were.
    std::mt19937 rng(777);
    HashSet<int, ModuloHashF> set;
    ReferenceTable reference(ModuloHash);
    for (int step = 0; step < 3000; ++step)
    {
        const int key = int(rng() % 60);
        const int run = rng() % 8 == 0 ? 40 : 1;
        if (rng() % 4 == 0)
            ASSERT_EQ(set.Remove(key), reference.Remove(key)) << "step " << step;
        else
            for (int r = 0; r < run; ++r)
            {
                ASSERT_TRUE(set.Add(key));
                reference.Add(key);
            }
        if (step % 50 == 0 || step < 200)
        {
            ASSERT_EQ(set.GetCapacity(), reference.Slots.size()) << "step " << step;
            for (uint64_t i = 0; i < set.GetCapacity(); ++i)
            {
                const auto& e = set.EntryAt(i);
                const ReferenceTable::Slot& r = reference.Slots[i];
                ASSERT_EQ(e.IsFree(), r.Next == -2) << "step " << step << " entry " << i;
                if (e.IsFree()) continue;
                ASSERT_EQ(e.Next, r.Next) << "step " << step << " entry " << i;
                ASSERT_EQ(e.Value, r.Key) << "step " << step << " entry " << i;
            }
        }
    }
}

// Every key in one chain, counting the taken entries insertions step over.
struct CountingConstantHash
{
    uint64_t operator()(int) const { return 5; }
    static void OnProbe() { ++Probes; }
    static inline uint64_t Probes = 0;
};

TEST_F(Hashes, ManyEqualKeysStayLinear)
{
    // 200,000 adds of one key: each finds its free entry right behind the chain's successor, a step
    // or two per add. A probe that walked the run of equal keys would make 20 billion steps here.
    CountingConstantHash::Probes = 0;
    HashSet<int, CountingConstantHash> set;
    constexpr int N = 200000;
    for (int k = 0; k < N; ++k)
    {
        ASSERT_TRUE(set.Add(7));
        // Checked as it goes: a quadratic probe fails within the first thousand adds.
        ASSERT_LE(CountingConstantHash::Probes, uint64_t(2 * k + 16)) << "add " << k;
    }
    EXPECT_EQ(set.GetSize(), uint64_t(N));
    EXPECT_NE(set.Get(7), nullptr);
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(set.Remove(7));
    EXPECT_EQ(set.GetSize(), uint64_t(N - 3));
}

TEST_F(Hashes, SetReplacesTheValueOfAnEqualKey)
{
    Hash<int32_t, const char*> table;
    ASSERT_TRUE(table.Set(1, "a"));
    ASSERT_TRUE(table.Set(1, "b"));
    EXPECT_EQ(table.GetSize(), 1u);
    EXPECT_STREQ(*table.Get(1), "b");
    // Over keys added twice, Set replaces the one a lookup finds: the one added last.
    ASSERT_TRUE(table.Add(2, "x"));
    ASSERT_TRUE(table.Add(2, "y"));
    ASSERT_TRUE(table.Set(2, "z"));
    EXPECT_EQ(table.GetSize(), 3u);
    EXPECT_STREQ(*table.Get(2), "z");
    EXPECT_TRUE(table.Remove(2));
    EXPECT_STREQ(*table.Get(2), "x");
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
