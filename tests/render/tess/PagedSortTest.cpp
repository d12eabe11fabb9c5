// The sort family: the insertion-sort cut-off, termination on equal elements, and each of the seven
// orders against std::sort on random data full of ties.
#include "render/tess/PagedSort.h"
#include "render/tess/TessTypes.h"

#include "tests/render/tess/support/TessFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

class PagedSortTest : public LsTest::KernelFixture
{
protected:
    void TearDown() override
    {
        Heap.reset();
        KernelFixture::TearDown();
    }
    std::unique_ptr<LinearHeap> Heap = nullptr;
    LinearHeap* MakeHeap()
    {
        Heap = std::make_unique<LinearHeap>(Memory::GetGlobalHeap(), 8192);
        return Heap.get();
    }
};

using IndexArray = ArrayPagedLH<uint32_t, PagedGeometry::SweepIndices>;

TEST_F(PagedSortTest, InsertionBelowTenPartitionFromTen)
{
    struct Case
    {
        uint32_t Size;
        bool Partitioned;
    };
    for (const Case c : {Case{9, false}, Case{10, true}})
    {
        SCOPED_TRACE(c.Size);
        IndexArray a(MakeHeap());
        for (uint32_t i = 0; i < c.Size; ++i)
            ASSERT_TRUE(a.PushBack(i));
        unsigned compares = 0;
        PagedSort(a, 0, a.GetSize(), [&](uint32_t x, uint32_t y) { return ++compares, x < y; });
        // Insertion sort passes sorted input with one comparison per element after the first.
        EXPECT_EQ(compares > c.Size - 1, c.Partitioned);
        for (uint32_t i = 0; i < c.Size; ++i)
            EXPECT_EQ(a[i], i);
    }
}

TEST_F(PagedSortTest, EqualElementsEnd)
{
    // Every scan line holds points of equal y: the partition must pass elements equal to the pivot.
    for (uint32_t size : {10u, 11u, 16u, 17u, 100u, 999u, 1000u})
        for (uint32_t distinct : {1u, 2u})
        {
            SCOPED_TRACE(size);
            IndexArray a(MakeHeap());
            for (uint32_t i = 0; i < size; ++i)
                ASSERT_TRUE(a.PushBack(i % distinct));
            PagedSort(a, 0, a.GetSize(), std::less<uint32_t>());
            for (uint32_t i = 1; i < size; ++i)
                EXPECT_LE(a[i - 1], a[i]);
        }
}

// Fills a paged array with values, sorts it and std::sort's copy by less, and checks both agree
// position by position (the sorts are not stable: only equivalence is compared).
template <class Array, class T, class Less>
void ExpectSortsLikeStd(Array& array, std::vector<T> values, Less less, bool insertionOnly = false)
{
    for (const T& v : values)
        ASSERT_TRUE(array.PushBack(v));
    if (insertionOnly)
        PagedInsertionSort(array, 0, array.GetSize(), less);
    else
        PagedSort(array, 0, array.GetSize(), less);
    std::sort(values.begin(), values.end(), less);
    for (size_t i = 0; i < values.size(); ++i)
        ASSERT_TRUE(!less(array[i], values[i]) && !less(values[i], array[i])) << "at " << i;
}

// A plain array of references has no PushBack; this gives it one for the check above.
struct ChainRefs
{
    ArrayPlainLH<MonoChain*> Refs;
    uint64_t Size = 0;
    explicit ChainRefs(LinearHeap* heap, uint64_t capacity) : Refs(heap)
    {
        EXPECT_TRUE(Refs.Resize(capacity));
    }
    bool PushBack(MonoChain* c) { return (Refs[Size++] = c, true); }
    uint64_t GetSize() const { return Size; }
    MonoChain*& operator[](uint64_t i) { return Refs[i]; }
};

TEST_F(PagedSortTest, EveryOrderMatchesStdSort)
{
    std::mt19937 rng(7);
    auto small = [&](int n) { return int(rng() % unsigned(n)); };
    for (uint32_t n : {0u, 1u, 2u, 9u, 10u, 11u, 100u, 2000u})
    {
        SCOPED_TRACE(n);
        LinearHeap* heap = MakeHeap();

        // Scan-beam indices by their point's y.
        TessPointArray points(heap);
        std::vector<uint32_t> indices;
        for (uint32_t i = 0; i < n; ++i)
        {
            ASSERT_TRUE(points.PushBack({float(small(100)), float(small(40)) * 0.5f}));
            indices.push_back(i);
        }
        IndexArray beam(heap);
        ExpectSortsLikeStd(beam, indices, ScanBeamLess{&points});

        // Chain references by top y, top x, slope.
        std::vector<MonoChain> chains(n);
        std::vector<MonoChain*> refs;
        for (MonoChain& c : chains)
        {
            c = MonoChain{};
            c.YTop = float(small(5));
            c.XTop = float(small(5));
            c.XBottom = float(small(5)) - 2;
            refs.push_back(&c);
        }
        ChainRefs chainRefs(heap, n);
        ExpectSortsLikeStd(chainRefs, refs, ChainLess());

        // Intersections by y, insertion sort only.
        std::vector<ChainIntersection> crossings;
        for (uint32_t i = 0; i < std::min(n, 200u); ++i)
            crossings.push_back({uint32_t(rng()), uint32_t(rng()), float(small(30))});
        ArrayPagedLH<ChainIntersection, PagedGeometry::Intersections> crossingArray(heap);
        ExpectSortsLikeStd(crossingArray, crossings, IntersectionLess(), true);

        // The anti-aliasing buffer by angle key, then style code.
        std::vector<MonoVertexNode> nodes(64);
        std::vector<AASortEntry> entries;
        for (uint32_t i = 0; i < n; ++i)
            entries.push_back({&nodes[small(64)], &nodes[small(64)], float(small(9)) / 4 - 1,
                               uint32_t(small(3)) | (small(2) ? 0x8000u : 0)});
        ArrayPagedLH<AASortEntry, PagedGeometry::SortBuffer> buffer(heap);
        ExpectSortsLikeStd(buffer, entries, AASortLess());

        // Fringe edges by their slot's node, then neighbour.
        std::vector<AASlot> slots(128);
        for (AASlot& s : slots)
            s = {&nodes[small(8)], &nodes[small(8)], 0, 0};
        std::vector<FringeEdge> edges;
        for (uint32_t i = 0; i < n; ++i)
            edges.push_back({&slots[small(128)], uint32_t(i), 0});
        ArrayPagedLH<FringeEdge, PagedGeometry::Nodes> fringe(heap);
        ExpectSortsLikeStd(fringe, edges, FringeEdgeLess());

        // Stroker-mode edges by from, then to; the flag bit does not take part.
        std::vector<StrokerEdge> strokerEdges;
        for (uint32_t i = 0; i < n; ++i)
            strokerEdges.push_back({uint32_t(small(20)) | (small(2) ? 0x40000000u : 0),
                                    uint32_t(small(20)) | (small(2) ? 0x40000000u : 0)});
        ArrayPagedLH<StrokerEdge, PagedGeometry::Points> strokerArray(heap);
        ExpectSortsLikeStd(strokerArray, strokerEdges, StrokerEdgeLess());

        // Triangles of a mesh being split by their first vertex's y, then x.
        TessVertexArray vertices(heap);
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(vertices.PushBack({float(small(4)), float(small(6)), 0, {0, 0}, 0, 0}));
        std::vector<TessTriangle> triangles;
        for (uint32_t i = 0; i < n; ++i)
            triangles.push_back({{uint32_t(small(50)), i, i}, {}});
        ArrayPagedLH<TessTriangle, PagedGeometry::Triangles> triangleArray(heap);
        ExpectSortsLikeStd(triangleArray, triangles, SplitTriangleLess{&vertices});

        // A triangle list sorts in place like any paged array.
        TriangleLists<TessTriangle> lists(heap);
        ASSERT_TRUE(lists.AppendList());
        for (const TessTriangle& t : triangles)
            ASSERT_TRUE(lists.Append(0, t));
        PagedSort(lists[0], 0, lists[0].Size, SplitTriangleLess{&vertices});
        for (uint64_t i = 1; i < lists[0].Size; ++i)
            EXPECT_FALSE(SplitTriangleLess{&vertices}(lists[0][i], lists[0][i - 1]));
    }
}

} // namespace
