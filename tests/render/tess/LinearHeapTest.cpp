// The linear heap: 8-byte rounding, pages per record, large requests, the doubling record table,
// refusals of the owner heap and rewinding without freeing.
#include "render/LinearHeap.h"

#include "tests/render/tess/support/TessFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using Lodestone::Render::LinearHeap;

namespace
{

class LinearHeapTest : public LsTest::KernelFixture
{
protected:
    LsTest::FaultHeap& Owner()
    {
        if (!pOwner) pOwner = std::make_unique<LsTest::FaultHeap>();
        return *pOwner;
    }
    void TearDown() override
    {
        pOwner.reset();
        KernelFixture::TearDown();
    }
    std::unique_ptr<LsTest::FaultHeap> pOwner;
};

uint8_t* At(void* p)
{
    return static_cast<uint8_t*>(p);
}

TEST_F(LinearHeapTest, RoundsToEightAndPacksBlocks)
{
    LinearHeap heap(&Owner(), 8192);
    uint8_t* prev = At(heap.Alloc(1));
    ASSERT_NE(prev, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(prev) % 8, 0u);
    for (uint64_t size : {2, 3, 7, 8, 0})
    {
        uint8_t* p = At(heap.Alloc(size));
        EXPECT_EQ(p - prev, 8) << "after a block before this one of size " << size;
        prev = p;
    }
    uint8_t* nine = At(heap.Alloc(9));
    EXPECT_EQ(nine - prev, 8);
    EXPECT_EQ(At(heap.Alloc(1)) - nine, 16);
    // One table and one page.
    EXPECT_EQ(Owner().Allocs, 2u);
}

TEST_F(LinearHeapTest, LargeRequestGetsAPageOfItsOwn)
{
    LinearHeap heap(&Owner(), 8192);
    ASSERT_NE(heap.Alloc(100), nullptr);
    uint8_t* big = At(heap.Alloc(20000));
    ASSERT_NE(big, nullptr);
    // The partly used first record is left; the next gets a page of the next multiple of 8192.
    EXPECT_EQ(heap.pCurrent, heap.pFirst + 1);
    EXPECT_EQ(heap.pFirst[1].pStart, big);
    EXPECT_EQ(heap.pFirst[1].pEnd - heap.pFirst[1].pStart, 3 * 8192);
    EXPECT_EQ(heap.pFirst[0].pEnd - heap.pFirst[0].pStart, 8192);
    std::memset(big, 0xAB, 20000);
    // A request of exactly two pages on a fresh heap replaces the empty first record's page.
    LinearHeap fresh(&Owner(), 8192);
    ASSERT_NE(fresh.Alloc(16384), nullptr);
    EXPECT_EQ(fresh.pFirst[0].pEnd - fresh.pFirst[0].pStart, 16384);
    EXPECT_EQ(fresh.GetFootprint(), 16384 + 64 * sizeof(LinearHeap::PageRecord));
}

TEST_F(LinearHeapTest, RecordTableDoublesAndKeepsPages)
{
    LinearHeap heap(&Owner(), 8192);
    std::vector<uint8_t*> pages;
    for (unsigned i = 0; i < 64; ++i)
    {
        pages.push_back(At(heap.Alloc(8192)));
        ASSERT_NE(pages.back(), nullptr);
        std::memset(pages.back(), int(i), 8192);
    }
    EXPECT_EQ(heap.Capacity, 64u);
    pages.push_back(At(heap.Alloc(8192)));
    ASSERT_NE(pages.back(), nullptr);
    EXPECT_EQ(heap.Capacity, 128u);
    EXPECT_EQ(heap.pCurrent, heap.pFirst + 64);
    for (unsigned i = 0; i < 64; ++i)
    {
        EXPECT_EQ(heap.pFirst[i].pStart, pages[i]);
        EXPECT_EQ(pages[i][8191], uint8_t(i));
    }
    // 65 pages, the first table and its replacement, the first table freed.
    EXPECT_EQ(Owner().Allocs, 67u);
    EXPECT_EQ(Owner().Frees, 1u);
    heap.ClearAndRelease();
    EXPECT_EQ(Owner().Frees, 67u);
    EXPECT_EQ(heap.GetFootprint(), 0u);
}

TEST_F(LinearHeapTest, RefusalsGiveNullAndAreRemembered)
{
    struct Case
    {
        const char* Name;
        uint64_t RefuseFrom; // owner allocation number that fails
        unsigned Pages;      // full pages asked for before the failing request
    };
    const Case cases[] = {
        {"the first table", 1, 0},
        {"the first page", 2, 0},
        {"a later page", 4, 2},
        {"the doubled table", 66, 64},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        pOwner.reset();
        Owner().RefuseFrom = c.RefuseFrom;
        LinearHeap heap(&Owner(), 8192);
        for (unsigned i = 0; i < c.Pages; ++i)
            ASSERT_NE(heap.Alloc(8192), nullptr);
        EXPECT_FALSE(heap.HasRefused());
        EXPECT_EQ(heap.Alloc(8192), nullptr);
        EXPECT_TRUE(heap.HasRefused());
        heap.ClearAndRelease();
        EXPECT_FALSE(heap.HasRefused());
        EXPECT_EQ(Owner().Frees, c.RefuseFrom - 1); // every block that was given
    }
    // Beyond any system: refused before any arithmetic can wrap.
    LinearHeap heap(&Owner(), 8192);
    pOwner->RefuseFrom = 0;
    for (uint64_t size : {~uint64_t(0), ~uint64_t(0) - 8, uint64_t(1) << 62})
    {
        EXPECT_EQ(heap.Alloc(size), nullptr);
        EXPECT_TRUE(heap.HasRefused());
    }
}

TEST_F(LinearHeapTest, RewindReusesPagesWithoutFreeing)
{
    LinearHeap heap(&Owner(), 8192);
    std::vector<void*> first;
    for (unsigned i = 0; i < 40; ++i)
        first.push_back(heap.Alloc(1000));
    const uint64_t allocs = Owner().Allocs, footprint = heap.GetFootprint();
    const uint64_t generation = heap.GetGeneration();
    heap.Rewind();
    EXPECT_NE(heap.GetGeneration(), generation);
    for (unsigned i = 0; i < 40; ++i)
        EXPECT_EQ(heap.Alloc(1000), first[i]) << i;
    EXPECT_EQ(Owner().Allocs, allocs);
    EXPECT_EQ(Owner().Frees, 0u);
    EXPECT_EQ(heap.GetFootprint(), footprint);
    // A rewound empty record still takes a request larger than its page: its page is replaced.
    heap.Rewind();
    void* big = heap.Alloc(10000);
    EXPECT_EQ(Owner().Frees, 1u);
    EXPECT_EQ(heap.pFirst[0].pStart, big);
}

} // namespace
