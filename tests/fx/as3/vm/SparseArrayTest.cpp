// The two-part element store: the edge rows of its operations and random operation sequences
// checked against a map-plus-length model.
#include "fx/as3/vm/SparseArray.h"
#include "kernel/AllocFailure.h"

#include "tests/fx/as3/support/TestNode.h"
#include "tests/kernel/ForwardingHeap.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace Lodestone::Fx::AS3;

namespace
{

class SparseArrayTest : public LsTest::HeapFixture
{
};

Value Int(int32_t i)
{
    Value v;
    v.SetInt(i);
    return v;
}

// "3" for the int 3, "u" for an explicit undefined, "-" for a hole.
std::string Show(const SparseArray& a, uint64_t i)
{
    const Value& v = a.At(i);
    if (&v == &Value::GetUndefined()) return "-";
    if (v.IsUndefined()) return "u";
    return std::to_string(v.AsInt());
}

std::string Dump(const SparseArray& a)
{
    std::string s;
    for (uint64_t i = 0; i < a.GetLength(); ++i)
        s += (i ? "," : "") + Show(a, i);
    return s;
}

std::vector<int64_t> Indices(const SparseArray& a)
{
    std::vector<int64_t> out;
    for (int64_t i = a.GetNextArrayIndex(-1); i >= 0 && out.size() <= a.GetLength();
         i = a.GetNextArrayIndex(i))
        out.push_back(i);
    return out;
}

void Fill(SparseArray& a, int n)
{
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(a.PushBack(Int(i)));
}

TEST_F(SparseArrayTest, StoresByTheDenseOrHashRule)
{
    {
        SparseArray a;
        ASSERT_TRUE(a.Set(5, Int(5)));
        EXPECT_EQ(a.GetLength(), 6u);
        EXPECT_EQ(a.GetDenseSize(), 0u);
        EXPECT_EQ(a.GetSparseCount(), 1u);
        EXPECT_EQ(a.GetLow(), 5u);
        EXPECT_EQ(a.GetHigh(), 5u);
        EXPECT_EQ(Dump(a), "-,-,-,-,-,5");
    }
    {
        // Filled from the top down, the array ends dense.
        SparseArray a;
        for (int i = 5; i >= 0; --i)
            ASSERT_TRUE(a.Set(uint64_t(i), Int(i)));
        EXPECT_EQ(a.GetDenseSize(), 6u);
        EXPECT_EQ(a.GetSparseCount(), 0u);
        EXPECT_EQ(a.GetLow() + a.GetHigh(), 0u);
    }
    {
        // An explicit undefined at the boundary is dropped when index 0 arrives: a hole.
        SparseArray a;
        ASSERT_TRUE(a.Set(1, Value()));
        ASSERT_TRUE(a.Set(0, Int(1)));
        EXPECT_EQ(a.GetLength(), 2u);
        EXPECT_EQ(Dump(a), "1,-");
    }
}

TEST_F(SparseArrayTest, ResizeAndCutRows)
{
    {
        SparseArray a;
        Fill(a, 5);
        ASSERT_TRUE(a.Resize(3));
        EXPECT_EQ(Dump(a), "0,1,2");
        EXPECT_EQ(a.GetSparseCount(), 0u);
    }
    {
        // The length falls by the one removed: the trailing holes stay.
        SparseArray a;
        Fill(a, 5);
        ASSERT_TRUE(a.Resize(100));
        ASSERT_TRUE(a.RemoveMultiple(1, 1, nullptr));
        EXPECT_EQ(a.GetLength(), 99u);
        EXPECT_EQ(Dump(a).substr(0, 10), "0,2,3,4,-,");
    }
    {
        SparseArray a;
        Fill(a, 4);
        ASSERT_TRUE(a.CutMultiple(1, 1, true));
        EXPECT_EQ(a.GetDenseSize(), 1u);
        EXPECT_EQ(a.GetSparseCount(), 2u);
        EXPECT_EQ(a.GetLow(), 2u);
        EXPECT_EQ(a.GetHigh(), 3u);
        EXPECT_EQ(a.GetLength(), 4u);
        EXPECT_EQ(Dump(a), "0,-,2,3");
    }
    {
        SparseArray a;
        Fill(a, 3);
        ASSERT_TRUE(a.Set(10, Int(10)));
        ASSERT_TRUE(a.CutMultiple(1, 1, true));
        EXPECT_EQ(a.GetLow(), 2u);
        EXPECT_EQ(a.At(2).AsInt(), 2);
        EXPECT_EQ(a.At(10).AsInt(), 10);
        // Deleting the sparse elements leaves an empty sparse part; later stores and walks end.
        ASSERT_TRUE(a.CutMultiple(2, 1, true));
        ASSERT_TRUE(a.CutMultiple(10, 1, true));
        EXPECT_EQ(a.GetSparseCount(), 0u);
        EXPECT_EQ(a.GetLow() + a.GetHigh(), 0u);
        ASSERT_TRUE(a.Set(1000, Int(7)));
        EXPECT_EQ(Indices(a), (std::vector<int64_t>{0, 1000}));
    }
    {
        // Without keepLength a cut reaching the end shortens the array (pop).
        SparseArray a;
        Fill(a, 3);
        ASSERT_TRUE(a.CutMultiple(2, 1, false));
        EXPECT_EQ(Dump(a), "0,1");
    }
}

TEST_F(SparseArrayTest, ReverseMirrorsHolesOntoTheDensePart)
{
    SparseArray a;
    Fill(a, 6);
    ASSERT_TRUE(a.Set(7, Int(7)));
    ASSERT_TRUE(a.Reverse());
    EXPECT_EQ(Dump(a), "7,u,5,4,3,2,1,0");

    SparseArray b;
    Fill(b, 8);
    ASSERT_TRUE(b.Reverse());
    EXPECT_EQ(Dump(b), "7,6,5,4,3,2,1,0");
}

TEST_F(SparseArrayTest, EnumeratesDenseThenHeldKeys)
{
    SparseArray a;
    Fill(a, 2);
    ASSERT_TRUE(a.Set(5, Int(5)));
    EXPECT_EQ(Indices(a), (std::vector<int64_t>{0, 1, 5}));
}

TEST_F(SparseArrayTest, DistantKeysCostTheirEntriesNotTheirRange)
{
    SparseArray a;
    ASSERT_TRUE(a.Set(10, Int(1)));
    ASSERT_TRUE(a.Set(4294967294u, Int(2)));
    const uint64_t before = SparseArray::GetKeyProbeCount();
    EXPECT_EQ(Indices(a), (std::vector<int64_t>{10, 4294967294}));
    ASSERT_TRUE(a.Reverse());
    EXPECT_EQ(Show(a, 0), "2");
    EXPECT_EQ(Show(a, 4294967284u), "1");
    ASSERT_TRUE(a.CutMultiple(0, 1, true));
    ASSERT_TRUE(a.Insert(1, 1, &Value::GetUndefined()));
    ASSERT_TRUE(a.RemoveMultiple(0, 1, nullptr));
    ASSERT_TRUE(a.Resize(100));
    EXPECT_LT(SparseArray::GetKeyProbeCount() - before, 1000u);
    EXPECT_EQ(a.GetLength(), 100u);
}

// The removed run keeps its holes and the array its trailing ones: nothing moves but the run.
TEST_F(SparseArrayTest, RemovedElementsKeepTheirPlacesInTheTarget)
{
    SparseArray a;
    Fill(a, 3);
    ASSERT_TRUE(a.Set(6, Int(6)));
    ASSERT_TRUE(a.Resize(9));
    SparseArray removed;
    ASSERT_TRUE(removed.PushBack(Int(9)));
    ASSERT_TRUE(a.RemoveMultiple(1, 6, &removed));
    EXPECT_EQ(Dump(removed), "9,1,2,-,-,-,6");
    EXPECT_EQ(Dump(a), "0,-,-");
    // A run past the length takes what is there.
    ASSERT_TRUE(a.RemoveMultiple(2, 5, &removed));
    EXPECT_EQ(Dump(removed), "9,1,2,-,-,-,6,-");
    EXPECT_EQ(Dump(a), "0,-");
    ASSERT_TRUE(a.RemoveMultiple(5, 1, &removed));
    EXPECT_EQ(a.GetLength(), 2u);
    EXPECT_EQ(removed.GetLength(), 8u);
}

// Installed as the global heap: grants ReallocsAllowed more grown blocks and AllocsAllowed new ones
// (any number while negative), then refuses them; with RefuseAllocs it refuses every new block.
class RefusingHeap final : public LsTest::ForwardingHeap
{
public:
    RefusingHeap() : ForwardingHeap(Lodestone::Memory::pGlobalHeap) { Lodestone::Memory::pGlobalHeap = this; }
    ~RefusingHeap() override { Lodestone::Memory::pGlobalHeap = Inner; }

    int ReallocsAllowed = -1;
    bool RefuseAllocs = false;
    int AllocsAllowed = -1; // new blocks granted, any number while negative

    bool Grants()
    {
        if (RefuseAllocs || AllocsAllowed == 0) return false;
        if (AllocsAllowed > 0) --AllocsAllowed;
        return true;
    }
    void* Alloc(std::size_t size, const Lodestone::AllocInfo* info) override
    {
        return Grants() ? Inner->Alloc(size, info) : nullptr;
    }
    void* Alloc(std::size_t size, std::size_t align, const Lodestone::AllocInfo* info) override
    {
        return Grants() ? Inner->Alloc(size, align, info) : nullptr;
    }
    void* Realloc(void* p, std::size_t newSize) override
    {
        if (ReallocsAllowed == 0) return nullptr;
        if (ReallocsAllowed > 0) --ReallocsAllowed;
        return Inner->Realloc(p, newSize);
    }
    Lodestone::MemoryHeap* GetAllocHeap(const void* p) override
    {
        Lodestone::MemoryHeap* heap = Inner->GetAllocHeap(p);
        return heap == Inner ? this : heap;
    }
};

// Counted values: a removal or cut that runs out of memory leaves the array and every count as they
// were, and the array still works afterwards.
TEST_F(SparseArrayTest, RefusedRemovalsAndCutsLeaveTheArrayWhole)
{
    using LsTest::TestNode;
    auto* gc = new RefCountCollector;
    {
        std::vector<TestNode*> nodes;
        for (int i = 0; i < 12; ++i)
            nodes.push_back(new TestNode(gc, i));
        // Dense 0 .. 7, keys 10 and 11 in the hash.
        SparseArray a;
        for (int i = 0; i < 12; ++i)
        {
            if (i == 8 || i == 9) continue;
            Value v;
            v.SetObject(nodes[size_t(i)]);
            ASSERT_TRUE(a.Set(uint64_t(i), v));
        }
        const auto counts = [&]
        {
            std::string s;
            for (TestNode* n : nodes)
                s += std::to_string(n->GetRefCount());
            return s;
        };
        const auto objects = [&]
        {
            std::string s;
            for (uint64_t i = 0; i < a.GetLength(); ++i)
                s += (i ? "," : "") + (a.At(i).IsObject()
                                           ? std::to_string(static_cast<TestNode*>(a.At(i).GetObject())->Id)
                                           : std::string("-"));
            return s;
        };
        const std::string whole = "0,1,2,3,4,5,6,7,-,-,10,11";
        ASSERT_EQ(counts(), "222222221122");
        ASSERT_EQ(objects(), whole);
        const struct
        {
            int ReallocsAllowed, AllocsAllowed;
            uint64_t Start, Count;
            bool Cut;
        } cases[] = {
            // The destination's block (4 places) cannot grow for the fifth value, in the dense part.
            {0, -1, 1, 6, false},
            // Its block is made and grows, but no hash can be made for the keys past the run's hole.
            {-1, 1, 0, 12, false},
            // The tail 1 .. 7 moving into the hash cannot grow it.
            {-1, -1, 0, 1, true},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.Start);
            SparseArray removed;
            {
                const Lodestone::Detail::ExpectRefusedBlocks expected;
                RefusingHeap heap;
                heap.ReallocsAllowed = c.ReallocsAllowed;
                heap.AllocsAllowed = c.AllocsAllowed;
                heap.RefuseAllocs = c.Cut;
                EXPECT_FALSE(c.Cut ? a.CutMultiple(c.Start, c.Count, false)
                                   : a.RemoveMultiple(c.Start, c.Count, &removed));
            }
            EXPECT_EQ(removed.GetLength(), 0u);
            EXPECT_EQ(counts(), "222222221122");
            EXPECT_EQ(objects(), whole);
            EXPECT_EQ(a.GetDenseSize(), 8u);
            EXPECT_EQ(a.GetSparseCount(), 2u);
            EXPECT_EQ(a.GetLength(), 12u);
        }
        SparseArray removed;
        ASSERT_TRUE(a.RemoveMultiple(2, 9, &removed));
        EXPECT_EQ(objects(), "0,1,11");
        EXPECT_EQ(removed.GetLength(), 9u); // 2 .. 10, the holes 8 and 9 kept
        ASSERT_TRUE(a.CutMultiple(0, 1, true));
        EXPECT_EQ(objects(), "-,1,11");
        EXPECT_EQ(counts(), "122222221122");
        for (TestNode* n : nodes)
            n->Release();
    }
    gc->Release();
}

// A reference model: the present elements and the length.
struct Model
{
    std::map<uint64_t, int> Items; // -1 stands for an explicit undefined
    uint64_t Length = 0;
};

std::string ShowModel(const Model& m, uint64_t i)
{
    const auto it = m.Items.find(i);
    if (it == m.Items.end()) return "-";
    return it->second < 0 ? "u" : std::to_string(it->second);
}

// An explicit undefined that the dense end reaches on a store becomes a hole: the model follows.
void DropUndefinedHoles(const SparseArray& a, Model& m)
{
    for (auto it = m.Items.begin(); it != m.Items.end();)
        it = it->second < 0 && &a.At(it->first) == &Value::GetUndefined() ? m.Items.erase(it) : std::next(it);
}

TEST_F(SparseArrayTest, RandomSequencesAgreeWithAMapModel)
{
    std::mt19937 rng(68);
    for (int round = 0; round < 200; ++round)
    {
        SparseArray a;
        Model m;
        for (int step = 0; step < 60; ++step)
        {
            const int op = int(rng() % 7);
            const uint64_t span = m.Length + 4;
            const uint64_t i = rng() % span;
            const int value = int(rng() % 100);
            const bool undefinedValue = rng() % 8 == 0;
            const Value v = undefinedValue ? Value() : Int(value);
            const int stored = undefinedValue ? -1 : value;
            SCOPED_TRACE(testing::Message()
                         << "round " << round << " step " << step << " op " << op << " at " << i);
            switch (op)
            {
            case 0: // set
                ASSERT_TRUE(a.Set(i, v));
                m.Items[i] = stored;
                m.Length = std::max(m.Length, i + 1);
                DropUndefinedHoles(a, m);
                break;
            case 1: // push
                ASSERT_TRUE(a.PushBack(v));
                m.Items[m.Length++] = stored;
                break;
            case 2: // delete (keeps the length)
            {
                ASSERT_TRUE(a.CutMultiple(i, 1, true));
                m.Items.erase(i);
                break;
            }
            case 3: // resize
            {
                const uint64_t n = rng() % (m.Length + 3);
                ASSERT_TRUE(a.Resize(n));
                m.Items.erase(m.Items.lower_bound(n), m.Items.end());
                m.Length = n;
                break;
            }
            case 4: // insert one at a position within the length
            {
                const uint64_t pos = m.Length ? rng() % (m.Length + 1) : 0;
                ASSERT_TRUE(a.Insert(pos, 1, &v));
                std::map<uint64_t, int> moved;
                for (const auto& [k, x] : m.Items)
                    moved[k >= pos ? k + 1 : k] = x;
                moved[pos] = stored;
                m.Items = moved;
                ++m.Length;
                break;
            }
            case 5: // remove a run, moving the rest down
            {
                const uint64_t count = 1 + rng() % 3;
                const uint64_t dense = a.GetDenseSize();
                ASSERT_TRUE(a.RemoveMultiple(i, count, nullptr));
                std::map<uint64_t, int> moved;
                // Hashed undefined values are dropped while they move down.
                for (const auto& [k, x] : m.Items)
                    if (k < i)
                        moved[k] = x;
                    else if (k >= i + count && (x >= 0 || k < dense))
                        moved[k - count] = x;
                m.Items = moved;
                // The length falls by the part of the run below it.
                m.Length -= i < m.Length ? std::min(count, m.Length - i) : 0;
                ASSERT_EQ(a.GetLength(), m.Length);
                break;
            }
            default: // reverse
            {
                ASSERT_TRUE(a.Reverse());
                std::map<uint64_t, int> mirrored;
                for (const auto& [k, x] : m.Items)
                    mirrored[m.Length - 1 - k] = x;
                // Holes mirrored onto the dense part become undefined elements.
                for (uint64_t k = 0; k < a.GetDenseSize(); ++k)
                    if (!mirrored.count(k)) mirrored[k] = -1;
                m.Items = mirrored;
                DropUndefinedHoles(a, m);
                break;
            }
            }
            ASSERT_EQ(a.GetLength(), m.Length);
            ASSERT_TRUE(a.ForEachSparseElement(
                [&](uint64_t k, const Value&) {
                    return k >= a.GetDenseSize() && k < a.GetLength() && k >= a.GetLow() && k <= a.GetHigh();
                }))
                << "sparse keys break the invariants";
            std::string got, want;
            for (uint64_t k = 0; k < m.Length; ++k)
            {
                got += Show(a, k) + ",";
                want += ShowModel(m, k) + ",";
            }
            ASSERT_EQ(got, want);
            std::vector<int64_t> present;
            for (const auto& [k, x] : m.Items)
                present.push_back(int64_t(k));
            ASSERT_EQ(Indices(a), present);
        }
    }
}

} // namespace
