// Paged arrays, plain arrays and triangle lists over a linear heap: page and table growth, cuts that
// share page tables, zero-filling resizes, refusals and reuse after a rewind.
#include "render/tess/ArrayPagedLH.h"
#include "render/tess/TessTypes.h"

#include "tests/render/tess/support/TessFixture.h"

#include <gtest/gtest.h>

using namespace Lodestone;
using Lodestone::Render::LinearHeap;
using Lodestone::Render::TessTriangle;

namespace
{

class PagedArrayTest : public LsTest::LinearHeapFixture
{
};

TEST_F(PagedArrayTest, PagesAndTablesGrowByTheElementGeometry)
{
    LinearHeap& heap = MakeHeap();
    ArrayPagedLH<uint32_t, PagedGeometry::Vertices> a(&heap);
    for (uint32_t i = 0; i < 16; ++i)
        ASSERT_TRUE(a.PushBack(i));
    EXPECT_EQ(a.GetPageCount(), 1u);
    ASSERT_TRUE(a.PushBack(16));
    EXPECT_EQ(a.GetPageCount(), 2u);
    EXPECT_EQ(a.GetTableCapacity(), 16u);

    // The triangulation run's table starts at two entries; page 2 doubles it.
    ArrayPagedLH<uint64_t, PagedGeometry::RunNodes> run(&heap);
    for (uint64_t i = 0; i < 32; ++i)
        ASSERT_TRUE(run.PushBack(i));
    EXPECT_EQ(run.GetTableCapacity(), 2u);
    uint64_t* early = &run[5];
    ASSERT_TRUE(run.PushBack(32));
    EXPECT_EQ(run.GetTableCapacity(), 4u);
    EXPECT_EQ(run.GetPageCount(), 3u);
    EXPECT_EQ(&run[5], early); // elements never move
    for (uint64_t i = 0; i <= 32; ++i)
        EXPECT_EQ(run[i], i);

    // Eight per page for the anti-aliasing sort buffer.
    ArrayPagedLH<Render::AASortEntry, PagedGeometry::SortBuffer> sort(&heap);
    for (int i = 0; i < 9; ++i)
        ASSERT_NE(sort.Append(), nullptr);
    EXPECT_EQ(sort.GetPageCount(), 2u);
}

TEST_F(PagedArrayTest, ClearKeepsPagesResetForgetsThem)
{
    LinearHeap& heap = MakeHeap();
    ArrayPagedLH<uint32_t, PagedGeometry::Points> a(&heap);
    for (uint32_t i = 0; i < 40; ++i)
        ASSERT_TRUE(a.PushBack(i));
    uint32_t* first = &a[0];
    a.Cut(10);
    EXPECT_EQ(a.GetSize(), 10u);
    a.Cut(20); // cutting never grows
    EXPECT_EQ(a.GetSize(), 10u);
    a.Clear();
    const uint64_t allocs = Owner->Allocs;
    ASSERT_TRUE(a.PushBack(7));
    EXPECT_EQ(&a[0], first);
    EXPECT_EQ(Owner->Allocs, allocs);
    // After a rewind the pages belong to whoever asks first: a reset array takes new ones.
    heap.Rewind();
    a.Reset();
    ASSERT_TRUE(a.PushBack(9));
    EXPECT_EQ(a.GetPageCount(), 1u);
    EXPECT_EQ(a[0], 9u);
    EXPECT_EQ(Owner->Allocs, allocs);
}

TEST_F(PagedArrayTest, RoomIsTheRestOfThePageOfTheNextElement)
{
    LinearHeap& heap = MakeHeap();
    ArrayPagedLH<uint32_t, PagedGeometry::Points> a(&heap);
    uint32_t *room = nullptr, *end = nullptr;
    a.GetRoom(&room, &end);
    EXPECT_EQ(room, end); // no page yet
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_TRUE(a.PushBack(i));
    a.GetRoom(&room, &end);
    ASSERT_EQ(room, &a[0] + 5);
    EXPECT_EQ(end, &a[0] + 16);
    // Written in order and counted, the room's elements read back by index.
    for (uint32_t i = 5; room != end; ++i)
    {
        *room++ = i;
        EXPECT_EQ(a.AppendCounted(), i);
    }
    EXPECT_EQ(a.GetSize(), 16u);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(a[i], i);
    a.GetRoom(&room, &end);
    EXPECT_EQ(room, end); // on a page boundary, before the next page
    ASSERT_TRUE(a.PushBack(16));
    a.GetRoom(&room, &end);
    EXPECT_EQ(end - room, 15);
    // After a clear the kept first page is all room again.
    a.Clear();
    a.GetRoom(&room, &end);
    EXPECT_EQ(room, &a[0]);
    EXPECT_EQ(end - room, 16);
}

TEST_F(PagedArrayTest, RefusedPageStoresNothing)
{
    // The record table and two linear pages come; the third is refused.
    LinearHeap& heap = MakeHeap(4);
    ArrayPagedLH<uint64_t, PagedGeometry::Points> a(&heap);
    for (uint64_t i = 0; i < 100000; ++i)
        if (!a.PushBack(i)) break;
    EXPECT_TRUE(heap.HasRefused());
    const uint64_t size = a.GetSize();
    EXPECT_EQ(size % 16, 0u);
    EXPECT_FALSE(a.PushBack(1));
    EXPECT_EQ(a.GetSize(), size);
    ArrayPlainLH<uint32_t> plain(&heap);
    EXPECT_FALSE(plain.Resize(4));
    EXPECT_EQ(plain.GetSize(), 0u);
}

TEST_F(PagedArrayTest, ResizeKeepsValuesAndAddsZeros)
{
    LinearHeap& heap = MakeHeap();
    // Garbage where the blocks land must not show.
    std::memset(heap.Alloc(8000), 0xEE, 8000);
    heap.Rewind();
    ArrayPlainLH<uint32_t> counters(&heap);
    ASSERT_TRUE(counters.Resize(3));
    for (uint32_t i = 0; i < 3; ++i)
        counters[i] = 10 + i;
    ASSERT_TRUE(counters.Resize(5));
    EXPECT_EQ(counters.GetSize(), 5u);
    const uint32_t expect[5] = {10, 11, 12, 0, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(counters[i], expect[i]) << i;
    ASSERT_TRUE(counters.Resize(2));
    EXPECT_EQ(counters.GetSize(), 2u);
    EXPECT_EQ(counters[1], 11u);
}

TEST_F(PagedArrayTest, CutHandsTailPagesToANewList)
{
    LinearHeap& heap = MakeHeap();
    TriangleLists<TessTriangle> lists(&heap);
    auto fill = [&](uint64_t k, uint32_t n)
    {
        for (uint32_t t = 0; t < n; ++t)
            ASSERT_TRUE(lists.Append(k, {{t, t + 1, t + 2}, {}}));
    };
    struct Case
    {
        uint64_t At;
        bool Cut;
        uint64_t Kept, Moved;
    };
    const Case cases[] = {{20, true, 16, 24}, {16, true, 16, 24}, {39, true, 32, 8},
                          {5, true, 0, 40},   {40, false, 40, 0}, {41, false, 40, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.At);
        lists.Reset();
        heap.ClearAndRelease();
        ASSERT_TRUE(lists.AppendList());
        fill(0, 40);
        TessTriangle* page = &lists[0][c.Kept];
        EXPECT_EQ(lists.Cut(0, c.At), c.Cut);
        EXPECT_EQ(lists[0].Size, c.Kept);
        if (!c.Cut)
        {
            EXPECT_EQ(lists.GetCount(), 1u);
            continue;
        }
        ASSERT_EQ(lists.GetCount(), 2u);
        EXPECT_EQ(lists[1].Size, c.Moved);
        EXPECT_EQ(&lists[1][0], page); // shared, not copied
        for (uint64_t t = 0; t < c.Moved; ++t)
            EXPECT_EQ(lists[1][t].V[0], c.Kept + t);
        // Growing either list leaves the other intact.
        fill(0, 20);
        fill(1, 20);
        for (uint64_t t = 0; t < c.Moved; ++t)
            EXPECT_EQ(lists[1][t].V[0], c.Kept + t);
        for (uint64_t t = 0; t < c.Kept; ++t)
            EXPECT_EQ(lists[0][t].V[0], t);
        EXPECT_EQ(lists[0][c.Kept].V[0], 0u);
    }
}

TEST_F(PagedArrayTest, ListHeadersDoubleFromSixteen)
{
    LinearHeap& heap = MakeHeap();
    TriangleLists<TessTriangle> lists(&heap);
    for (uint32_t k = 0; k < 40; ++k)
    {
        ASSERT_TRUE(lists.AppendList());
        ASSERT_TRUE(lists.Append(k, {{k, k, k}, {}}));
    }
    for (uint32_t k = 0; k < 40; ++k)
    {
        EXPECT_EQ(lists[k].Size, 1u);
        EXPECT_EQ(lists[k][0].V[1], k);
    }
}

} // namespace
