// Internals of the real heap engine: page layout and tags, the page table, the large-block tree,
// the size encoding and the bins.
#include "kernel/HeapEngine.h"
#include "kernel/HeapBins.h"
#include "kernel/HeapRoot.h"
#include "kernel/PagedMemoryHeap.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

using namespace Lodestone;
using LsTest::HeapFixture;

namespace
{

HeapAllocEngine* EngineOf(MemoryHeap* heap)
{
    return static_cast<PagedMemoryHeap*>(heap)->GetEngine();
}

std::size_t PageCount(MemoryHeap* heap)
{
    std::size_t n = 0;
    const HeapListNode& head = EngineOf(heap)->GetPages();
    for (const HeapListNode* d = head.pNext; d != &head; d = d->pNext)
        n++;
    return n;
}

// Free blocks of a bin as (address, units), from the head.
std::vector<std::pair<uintptr_t, unsigned>> BinBlocks(MemoryHeap* heap, unsigned bin)
{
    std::vector<std::pair<uintptr_t, unsigned>> out;
    const HeapBins& bins = EngineOf(heap)->GetBins();
    if (bins.IsEmpty(bin)) return out;
    uintptr_t head = bins.Head(bin), b = head;
    do
    {
        out.emplace_back(b, HeapFreeBlock::At(b)->Units());
        b = HeapFreeBlock::At(b)->Next & ~uintptr_t(15);
    } while (b != head && out.size() < 1000);
    return out;
}

class HeapEngineTest : public HeapFixture
{
protected:
    void SetUp() override
    {
        LS_SKIP_UNLESS_REAL_HEAP();
        HeapFixture::SetUp();
    }
    void TearDown() override
    {
        if (!LsTest::MallocHeap) HeapFixture::TearDown();
    }
    // A fresh heap owns no page, so its first page is predictable.
    MemoryHeap* NewHeap()
    {
        MemoryHeap* heap = Global->CreateHeap("Test", HeapDesc());
        Heaps.push_back(heap);
        return heap;
    }
    void ReleaseHeaps()
    {
        for (MemoryHeap* heap : Heaps)
            heap->Release();
        Heaps.clear();
    }
    std::vector<MemoryHeap*> Heaps;
};

TEST_F(HeapEngineTest, PageTagsSitAtAndBeforeTheBoundaryWhereThereIsRoom)
{
    struct Case
    {
        long Offset; // of the page past a 4096-byte boundary
        bool TagBefore, TagAt, BitsAfter;
        unsigned FreeUnits;
    };
    const Case cases[] = {
        {0, false, true, true, 251},    // aligned page: the tag at its start only
        {8, true, false, false, 250},   // 8 past: only the tag before the next boundary
        {16, true, false, false, 250},  // one unit after the boundary, too small for a tag
        {2040, true, true, false, 249}, // more room before: the bit set goes there
        {2048, true, true, true, 250},  // equal halves: the bit set after
        {4064, true, true, true, 250},  // exactly 32 bytes before: a tag and one free unit
        {4072, false, true, true, 249}, // 16 bytes before: no tag
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Offset);
        Sys.PageOffset = c.Offset;
        MemoryHeap* heap = NewHeap();
        std::vector<void*> blocks;
        for (unsigned i = 0; i < c.FreeUnits; i++)
            blocks.push_back(heap->Alloc(16));
        ASSERT_EQ(PageCount(heap), 1u);
        HeapPageDesc* desc = HeapRoot::FindPage(blocks[0]);
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->Page % 4096, uintptr_t(c.Offset));

        HeapPageLayout layout(desc->Page);
        EXPECT_EQ(layout.pTagBefore != nullptr, c.TagBefore);
        EXPECT_EQ(layout.pTagAt != nullptr, c.TagAt);
        EXPECT_EQ(uintptr_t(layout.pBitSet) > layout.Boundary, c.BitsAfter);
        for (HeapPageTag* tag : {layout.pTagBefore, layout.pTagAt})
            if (tag)
            {
                EXPECT_EQ(tag->Magic, HeapPageMagic);
                EXPECT_EQ(tag->LiveBlocks, c.FreeUnits);
                EXPECT_EQ(HeapRoot::DecodeIndex(tag->DescIndex), desc);
            }
        // Every byte of every block leads to the page.
        for (void* p : blocks)
            for (int off : {0, 7, 15})
                ASSERT_EQ(HeapRoot::FindPage(static_cast<char*>(p) + off), desc);
        // The page is full: one more block takes a second page.
        void* extra = heap->Alloc(16);
        EXPECT_EQ(PageCount(heap), 2u);
        EXPECT_NE(HeapRoot::FindPage(extra), desc);
        blocks.push_back(extra);
        for (void* p : blocks)
            heap->Free(p);
        EXPECT_EQ(PageCount(heap), 0u);
        EXPECT_EQ(heap->GetFootprint(), 0u);
        ReleaseHeaps();
    }
}

TEST_F(HeapEngineTest, FindPageRejectsTagLookalikesInsideLargeBlocks)
{
    MemoryHeap* heap = NewHeap();
    void* small = heap->Alloc(32);
    HeapPageDesc* page = HeapRoot::FindPage(small);
    ASSERT_NE(page, nullptr);
    char* big = static_cast<char*>(heap->Alloc(3 * 4096));
    ASSERT_EQ(HeapRoot::FindPage(big), nullptr);
    // Plant tags that decode to a live descriptor (of another page) at a boundary inside the block.
    uintptr_t b = (uintptr_t(big) + 4095) & ~uintptr_t(4095);
    uint32_t index = HeapRoot::GetRoot()->GetDescIndex(page);
    *reinterpret_cast<HeapPageTag*>(b) = HeapPageTag{HeapPageMagic, 1, index, 0};
    *reinterpret_cast<HeapPageTag*>(b + 4096 - 16) = HeapPageTag{HeapPageMagic, 1, index, 0};
    for (uintptr_t p : {b, b + 100, b + 4095})
    {
        EXPECT_EQ(HeapRoot::FindPage(reinterpret_cast<void*>(p)), nullptr);
        EXPECT_EQ(heap->GetAllocHeap(reinterpret_cast<void*>(p)), heap);
    }
    heap->Free(big);
    heap->Free(small);
    ReleaseHeaps();
}

TEST_F(HeapEngineTest, LargeBlockTreeFindsTheNextNodeAndSurvivesRemovals)
{
    HeapRoot* root = HeapRoot::GetRoot();
    Lock::Locker lock(root->GetLock());
    std::mt19937 rng(7);
    struct Block
    {
        char* Mem;
        std::size_t Size;
        HeapLargeNode* Node;
    };
    std::vector<Block> blocks;
    for (int i = 0; i < 300; i++)
    {
        std::size_t size = 8 * (1 + rng() % 200);
        char* mem = static_cast<char*>(std::malloc(size + 48));
        blocks.push_back({mem, size, root->AddLargeBlock(mem, size, 16, Global)});
    }
    auto check = [&](const char* when)
    {
        SCOPED_TRACE(when);
        std::set<uintptr_t> nodes;
        for (const Block& b : blocks)
            nodes.insert(uintptr_t(b.Node));
        for (const Block& b : blocks)
        {
            // Mid-block and the node itself give the block's node.
            ASSERT_EQ(root->FindLargeBlock(b.Mem + b.Size / 2), b.Node);
            ASSERT_EQ(root->FindLargeBlock(b.Node), b.Node);
            ASSERT_EQ(root->FindLargeOwner(b.Mem), b.Node);
            ASSERT_EQ(b.Node->BlockStart(), uintptr_t(b.Mem));
        }
        for (int i = 0; i < 2000; i++)
        {
            uintptr_t probe = uintptr_t(blocks[rng() % blocks.size()].Mem) + (rng() % 20000) - 10000;
            auto it = nodes.lower_bound(probe);
            HeapLargeNode* want = it == nodes.end() ? nullptr : reinterpret_cast<HeapLargeNode*>(*it);
            ASSERT_EQ(root->FindLargeBlock(reinterpret_cast<void*>(probe)), want);
        }
    };
    check("after inserting");

    // Removing the root puts a leaf in its place, reachable from the root field.
    HeapLargeNode* oldRoot = root->pTreeRoot;
    auto rootBlock =
        std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) { return b.Node == oldRoot; });
    root->RemoveLargeBlock(oldRoot);
    HeapLargeNode* newRoot = root->pTreeRoot;
    ASSERT_NE(newRoot, nullptr);
    EXPECT_EQ(newRoot->pParent, reinterpret_cast<HeapLargeNode*>(&root->pTreeRoot));
    EXPECT_EQ(oldRoot->pParent, nullptr);
    std::free(rootBlock->Mem);
    blocks.erase(rootBlock);
    check("after removing the root");

    std::shuffle(blocks.begin(), blocks.end(), rng);
    while (blocks.size() > 1)
    {
        root->RemoveLargeBlock(blocks.back().Node);
        std::free(blocks.back().Mem);
        blocks.pop_back();
        if (blocks.size() % 50 == 0) check("after removing some");
    }
    root->RemoveLargeBlock(blocks[0].Node);
    std::free(blocks[0].Mem);
    EXPECT_EQ(root->pTreeRoot, nullptr);
}

TEST_F(HeapEngineTest, RefusedLargeReallocKeepsTheOldBlockRegistered)
{
    MemoryHeap* heap = NewHeap();
    char* p = static_cast<char*>(heap->Alloc(5000));
    std::memset(p, 0x3C, 5000);
    std::size_t footprint = heap->GetFootprint(), used = heap->GetUsedSpace();
    Sys.Refuse = [](std::size_t size, std::size_t) { return size > 8000; };
    EXPECT_EQ(heap->Realloc(p, 9000), nullptr);
    Sys.Refuse = nullptr;
    HeapLargeNode* node;
    {
        Lock::Locker lock(HeapRoot::GetRoot()->GetLock());
        node = HeapRoot::GetRoot()->FindLargeOwner(p + 4000);
    }
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->BlockStart(), uintptr_t(p));
    EXPECT_EQ(heap->GetAllocHeap(p + 4999), heap);
    EXPECT_EQ(heap->GetUsableSize(p), 5000u);
    EXPECT_EQ(heap->GetFootprint(), footprint);
    EXPECT_EQ(heap->GetUsedSpace(), used);
    EXPECT_EQ(std::count(p, p + 5000, 0x3C), 5000);
    heap->Free(p);
    ReleaseHeaps();
}

TEST_F(HeapEngineTest, PageTableStopsAt128Segments)
{
    HeapRoot* root = HeapRoot::GetRoot();
    Lock::Locker lock(root->GetLock());
    std::size_t descriptors = 0;
    while (root->SegmentCount < HeapRoot::MaxSegments)
    {
        unsigned k = root->SegmentCount;
        ASSERT_TRUE(root->GrowPageTable());
        descriptors += HeapRoot::PageTable[k].Mask + 1;
        // The last descriptor of each segment encodes and decodes to itself.
        HeapPageDesc* last = HeapRoot::PageTable[k].pBase + HeapRoot::PageTable[k].Mask;
        ASSERT_EQ(HeapRoot::DecodeIndex(root->GetDescIndex(last)), last);
    }
    EXPECT_EQ(descriptors, 522240u);
    EXPECT_EQ(HeapRoot::PageTable[127].Mask + 1, 16384u);
    EXPECT_FALSE(root->GrowPageTable()); // the 129th
    EXPECT_EQ(root->SegmentCount, 128u);

    // With every descriptor in use, a small allocation has no page to take.
    HeapListNode saved = root->FreePages;
    root->FreePages.InitHead();
    MemoryHeap* heap = NewHeap();
    EXPECT_EQ(heap->Alloc(16), nullptr);
    EXPECT_EQ(heap->GetFootprint(), 0u);
    root->FreePages = saved;
    saved.pNext->pPrev = saved.pPrev->pNext = &root->FreePages;
    void* p = heap->Alloc(16);
    EXPECT_NE(p, nullptr);
    heap->Free(p);
    ReleaseHeaps();
}

TEST_F(HeapEngineTest, RefusedSegmentLeavesThePageTableEmpty)
{
    HeapRoot* root = HeapRoot::GetRoot();
    ASSERT_EQ(root->SegmentCount, 0u);
    Sys.Refuse = [](std::size_t, std::size_t) { return true; };
    EXPECT_EQ(Global->Alloc(16), nullptr);
    Sys.Refuse = nullptr;
    EXPECT_EQ(root->SegmentCount, 0u);
    EXPECT_TRUE(root->FreePages.IsEmptyHead());
    EXPECT_EQ(Global->GetFootprint(), 0u);
    // The segment is granted, its first page refused: the descriptor stays free.
    int calls = 0;
    Sys.Refuse = [&calls](std::size_t, std::size_t) { return ++calls == 2; };
    EXPECT_EQ(Global->Alloc(16), nullptr);
    Sys.Refuse = nullptr;
    EXPECT_EQ(root->SegmentCount, 1u);
    HeapPageDesc* first = static_cast<HeapPageDesc*>(root->FreePages.pNext);
    EXPECT_EQ(first, HeapRoot::PageTable[0].pBase);
    EXPECT_EQ(first->pHeap, nullptr);
    EXPECT_EQ(first->Page, 0u);
    EXPECT_EQ(Global->GetFootprint(), 0u);
    void* p = Global->Alloc(16);
    EXPECT_EQ(HeapRoot::FindPage(p), first);
    Global->Free(p);
}

TEST(HeapBitSetTest, SizesEncodeAndDecodeToThemselves)
{
    struct Case
    {
        unsigned Units, At;
        std::vector<unsigned> Head; // the first entries
    };
    const std::vector<Case> cases = {
        {1, 9, {1}},
        {2, 9, {2, 1}},
        {3, 9, {3, 0, 1}},
        {5, 9, {3, 2}},
        {6, 9, {3, 3, 0, 0, 0, 1}},
        {37, 9, {3, 3, 1, 3, 3}},
        {2, 15, {2, 1}}, // the head runs across two words
        {37, 14, {3, 3, 1, 3, 3}},
        {38, 9, {3, 3, 3}},
        {38, 15, {3, 3, 3}},
        {38, 0, {3, 3, 3}},
        {255, 1, {3, 3, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.Units << " units at " << c.At);
        uint32_t bits[16];
        std::memset(bits, 0xFF, sizeof(bits)); // every stray write shows against all ones
        HeapBitSet::SetBusy(bits, c.At, c.Units);
        EXPECT_EQ(HeapBitSet::BlockSize(bits, c.At), c.Units);
        for (unsigned k = 0; k < c.Head.size(); k++)
            EXPECT_EQ(HeapBitSet::Get(bits, c.At + k), c.Head[k]) << "entry " << k;
        EXPECT_EQ(HeapBitSet::Get(bits, c.At + c.Units - 1), 1u);
        // Neighbouring entries are untouched.
        if (c.At > 0)
        {
            EXPECT_EQ(HeapBitSet::Get(bits, c.At - 1), 3u);
        }
        if (c.At + c.Units < 256)
        {
            EXPECT_EQ(HeapBitSet::Get(bits, c.At + c.Units), 3u);
        }
    }
}

TEST_F(HeapEngineTest, FreedBlockMergesWithFreeNeighboursIntoTheTopBin)
{
    Sys.PageOffset = 0; // one region of 251 units
    MemoryHeap* heap = NewHeap();
    char* x = static_cast<char*>(heap->Alloc(512));                                          // 32 units
    void* fill[4] = {heap->Alloc(512), heap->Alloc(512), heap->Alloc(512), heap->Alloc(64)}; // 100 units
    void* barrier = heap->Alloc(16);
    EXPECT_EQ(static_cast<char*>(fill[0]), x + 512);
    for (void* p : fill)
        heap->Free(p);
    auto top = BinBlocks(heap, 63);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0], std::make_pair(uintptr_t(x) + 512, 100u));

    heap->Free(x);
    top = BinBlocks(heap, 63);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0], std::make_pair(uintptr_t(x), 132u));
    EXPECT_EQ(top[1].second, 251u - 133u);
    heap->Free(barrier);
    ReleaseHeaps();
}

TEST_F(HeapEngineTest, FreeingThePagesLastBlockReturnsThePage)
{
    MemoryHeap* heap = NewHeap();
    void* p = heap->Alloc(48);
    EXPECT_EQ(PageCount(heap), 1u);
    EXPECT_EQ(heap->GetFootprint(), 4096u);
    // The page's run had no other page in use: it goes back with it.
    EXPECT_EQ(Sys.LiveRuns(), 1u);
    heap->Free(p);
    EXPECT_EQ(PageCount(heap), 0u);
    EXPECT_EQ(Sys.LiveRuns(), 0u);
    EXPECT_EQ(heap->GetFootprint(), 0u);
    for (unsigned bin = 0; bin < HeapBins::BinCount; bin++)
        EXPECT_TRUE(EngineOf(heap)->GetBins().IsEmpty(bin)) << bin;
    ReleaseHeaps();
}

// Takes a page the heap did not have: 512-byte blocks (kept in blocks) until one lands on a new
// page. That page's descriptor, or null when no page could be had.
HeapPageDesc* TakePage(MemoryHeap* heap, std::vector<void*>& blocks)
{
    const std::size_t pages = PageCount(heap);
    while (PageCount(heap) == pages)
    {
        void* p = heap->Alloc(512);
        if (!p) return nullptr;
        blocks.push_back(p);
    }
    return HeapRoot::FindPage(blocks.back());
}

// Frees the blocks that lie in page (all of them when page is null).
void FreeBlocksIn(std::vector<void*>& blocks, const HeapPageDesc* page)
{
    std::erase_if(blocks,
                  [page](void* p)
                  {
                      if (page && HeapRoot::FindPage(p) != page) return false;
                      Memory::Free(p);
                      return true;
                  });
}

// Pages of many heaps share a run, each heap still counts 4096 bytes a page, and a run goes back
// only when no heap holds any of its pages.
TEST_F(HeapEngineTest, PagesComeFromRunsThatGoBackWhenAllTheirPagesAre)
{
    Sys.PageOffset = 8;
    MemoryHeap* a = NewHeap();
    MemoryHeap* b = NewHeap();
    std::vector<void*> blocks;
    std::vector<HeapPageDesc*> pages; // alternating between the heaps
    for (unsigned i = 0; i < HeapPageRun::MinPages; i++)
    {
        HeapPageDesc* desc = TakePage(i % 2 ? b : a, blocks);
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->Page % 4096, 8u) << "every page lies at the run's offset";
        EXPECT_EQ(desc->Page - desc->pRun->Base, std::size_t(i) * 4096) << "fresh pages in address order";
        EXPECT_EQ(desc->pRun, pages.empty() ? desc->pRun : pages[0]->pRun);
        pages.push_back(desc);
    }
    EXPECT_EQ(Sys.LiveRuns(), 1u);
    EXPECT_EQ(a->GetFootprint(), HeapPageRun::MinPages / 2 * 4096);

    // The run is used up: the next page comes from a second run, twice as large.
    std::vector<void*> later;
    HeapPageDesc* next = TakePage(a, later);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->pRun->PageCount, 2 * HeapPageRun::MinPages);
    EXPECT_EQ(Sys.LiveRuns(), 2u);

    // A page given back is the next one handed out, to any heap.
    const uintptr_t third = pages[2]->Page;
    FreeBlocksIn(blocks, pages[2]);
    EXPECT_EQ(TakePage(b, blocks)->Page, third);

    // All pages of the first run but one back: the run stays for that one.
    FreeBlocksIn(later, nullptr);
    EXPECT_EQ(Sys.LiveRuns(), 1u) << "the second run held one page";
    std::vector<void*> kept;
    for (void* p : blocks)
        if (HeapRoot::FindPage(p) == pages[0]) kept.push_back(p);
    std::erase_if(blocks, [&](void* p) { return HeapRoot::FindPage(p) == pages[0]; });
    FreeBlocksIn(blocks, nullptr);
    EXPECT_EQ(Sys.LiveRuns(), 1u);
    FreeBlocksIn(kept, nullptr);
    EXPECT_EQ(Sys.LiveRuns(), 0u);
    EXPECT_EQ(HeapRoot::GetRoot()->RunBytes, 0u);
    EXPECT_EQ(a->GetFootprint() + b->GetFootprint(), 0u);
    ReleaseHeaps();
}

// A system that refuses a large run still gives pages from a smaller one; one that refuses the
// smallest gives none, and nothing is held.
TEST_F(HeapEngineTest, ARefusedRunIsRetriedSmaller)
{
    MemoryHeap* heap = NewHeap();
    std::vector<void*> blocks;
    ASSERT_NE(TakePage(heap, blocks), nullptr);
    Sys.Refuse = [](std::size_t size, std::size_t)
    { return size > HeapPageRun::BlockSize(HeapPageRun::MinPages); };
    HeapPageDesc* desc = nullptr;
    for (unsigned i = 0; i < HeapPageRun::MinPages; i++)
        desc = TakePage(heap, blocks);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(desc->pRun->PageCount, HeapPageRun::MinPages);
    EXPECT_EQ(Sys.LiveRuns(), 2u);
    const std::size_t footprint = heap->GetFootprint();
    Sys.Refuse = [](std::size_t, std::size_t) { return true; };
    unsigned taken = 0;
    while (TakePage(heap, blocks) && taken < 1000)
        taken++;
    Sys.Refuse = nullptr;
    EXPECT_EQ(taken, HeapPageRun::MinPages - 1u) << "the second run's pages, then none";
    EXPECT_EQ(heap->GetFootprint(), footprint + taken * 4096);
    EXPECT_EQ(Sys.LiveRuns(), 2u);
    FreeBlocksIn(blocks, nullptr);
    EXPECT_EQ(Sys.LiveRuns(), 0u);
    ReleaseHeaps();
}

TEST_F(HeapEngineTest, AlignedBlockSplitsOffPrefixAndSuffix)
{
    Sys.PageOffset = 0; // free region from page + 80 to page + 4096
    MemoryHeap* heap = NewHeap();
    char* p = static_cast<char*>(heap->Alloc(64, 256));
    ASSERT_NE(p, nullptr);
    uintptr_t page = HeapRoot::FindPage(p)->Page;
    EXPECT_EQ(uintptr_t(p), page + 256);
    EXPECT_EQ(BinBlocks(heap, 10), (std::vector<std::pair<uintptr_t, unsigned>>{{page + 80, 11}}));
    EXPECT_EQ(BinBlocks(heap, 63), (std::vector<std::pair<uintptr_t, unsigned>>{{page + 320, 236}}));
    EXPECT_EQ(heap->GetUsableSize(p), 64u);
    heap->Free(p);
    EXPECT_EQ(PageCount(heap), 0u);
    ReleaseHeaps();
}

TEST_F(HeapEngineTest, ReallocGrowsInPlaceOnlyIntoAFreeRightNeighbour)
{
    Sys.PageOffset = 0;
    MemoryHeap* heap = NewHeap();
    char* a = static_cast<char*>(heap->Alloc(48));
    char* b = static_cast<char*>(heap->Alloc(48));
    ASSERT_EQ(b, a + 48);
    std::memset(a, 'a', 48);
    std::memset(b, 'b', 48);
    EXPECT_EQ(heap->Realloc(b, 64), b); // the unit after b is free
    EXPECT_EQ(heap->GetUsableSize(b), 64u);
    char* moved = static_cast<char*>(heap->Realloc(a, 64)); // b is in the way
    EXPECT_NE(moved, a);
    EXPECT_EQ(std::count(moved, moved + 48, 'a'), 48);
    EXPECT_EQ(std::count(b, b + 48, 'b'), 48);
    // Shrinking in place frees the tail for the next block.
    EXPECT_EQ(heap->Realloc(b, 16), b);
    EXPECT_EQ(heap->GetUsedSpace(), 64u + 16u);
    heap->Free(moved);
    heap->Free(b);
    ReleaseHeaps();
}

TEST_F(HeapEngineTest, ABinGivesBackTheBlockFreedLastFirst)
{
    Sys.PageOffset = 0;
    MemoryHeap* heap = NewHeap();
    void* p[5];
    for (void*& q : p)
        q = heap->Alloc(16);
    heap->Free(p[1]);
    heap->Free(p[3]); // neither can merge: both neighbours are in use
    EXPECT_EQ(BinBlocks(heap, 0).size(), 2u);
    EXPECT_EQ(heap->Alloc(16), p[3]);
    EXPECT_EQ(heap->Alloc(16), p[1]);
    for (void* q : p)
        heap->Free(q);
    ReleaseHeaps();
}

TEST_F(HeapEngineTest, FullPageOfMixedBlocksCoalescesBackToOneRegion)
{
    // Allocate a random mix into one heap, free in random order: every page goes back and the bins
    // end empty, so no free block was lost or double-counted.
    MemoryHeap* heap = NewHeap();
    std::mt19937 rng(3);
    std::vector<std::pair<unsigned char*, std::size_t>> live;
    for (int i = 0; i < 3000; i++)
    {
        std::size_t size = 1 + rng() % 512;
        auto* p = static_cast<unsigned char*>(heap->Alloc(size));
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(uintptr_t(p) % 16, 0u);
        std::memset(p, int(i & 0xFF), size);
        live.emplace_back(p, size);
        if (rng() % 3 == 0)
        {
            std::size_t k = rng() % live.size();
            auto [q, qs] = live[k];
            unsigned char v = q[0];
            ASSERT_EQ(std::size_t(std::count(q, q + qs, v)), qs);
            heap->Free(q);
            live[k] = live.back();
            live.pop_back();
        }
    }
    std::shuffle(live.begin(), live.end(), rng);
    for (auto [q, qs] : live)
        heap->Free(q);
    EXPECT_EQ(heap->GetUsedSpace(), 0u);
    EXPECT_EQ(PageCount(heap), 0u);
    EXPECT_EQ(EngineOf(heap)->GetAllocCount(), 0u);
    for (unsigned bin = 0; bin < HeapBins::BinCount; bin++)
        EXPECT_TRUE(EngineOf(heap)->GetBins().IsEmpty(bin)) << bin;
    ReleaseHeaps();
}

} // namespace
