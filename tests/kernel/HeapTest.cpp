// Memory heaps through their interface: routing by owner, the heap tree, limits, statistics, the
// global heap and refusals of the system allocator. Runs with the real engine and the malloc-backed
// build alike, except where a case needs the engine's own behaviour.
#include "kernel/HeapEngine.h"
#include "kernel/HeapRoot.h"
#include "kernel/MemoryHeap.h"
#include "kernel/PagedMemoryHeap.h"
#include "kernel/Stats.h"
#include "kernel/SysAlloc.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <vector>

using namespace Lodestone;
using LsTest::HeapFixture;

namespace
{

using HeapTest = HeapFixture;

HeapDesc DebugDesc()
{
    HeapDesc desc;
    desc.Flags = HeapDesc::HeapFlag_Debug;
    return desc;
}

TEST_F(HeapTest, GlobalFreeReturnsAChildBlockToTheChild)
{
    MemoryHeap* child = Global->CreateHeap("Child", HeapDesc());
    std::size_t globalFootprint = Global->GetFootprint(), globalUsed = Global->GetUsedSpace();
    for (std::size_t size : {100u, 5000u})
    {
        SCOPED_TRACE(size);
        void* p = child->Alloc(size);
        EXPECT_EQ(Global->GetAllocHeap(p), child);
        EXPECT_GT(child->GetUsedSpace(), 0u);
        Memory::Free(p);
        EXPECT_EQ(child->GetUsedSpace(), 0u);
        EXPECT_EQ(child->GetFootprint(), 0u);
        EXPECT_EQ(Global->GetFootprint(), globalFootprint);
        EXPECT_EQ(Global->GetUsedSpace(), globalUsed);
    }
    Memory::Free(nullptr);
    child->Release();
}

TEST_F(HeapTest, AllocAutoHeapAllocatesInTheOwnersHeap)
{
    MemoryHeap* child = Global->CreateHeap("Child", HeapDesc());
    char* big = static_cast<char*>(child->Alloc(10000));
    char* small = static_cast<char*>(child->Alloc(64));
    int onStack = 0;
    struct Case
    {
        const void* Owner;
        MemoryHeap* Want;
    };
    const Case cases[] = {
        {big + 5000, child}, // mid large block
        {big, child},        // its start
        {big + 9999, child}, // its last byte
        {small + 40, child}, // inside a small block
        {&onStack, Global},  // no heap owns it: the heap it was called on
    };
    for (const Case& c : cases)
    {
        for (std::size_t size : {16u, 3000u})
        {
            void* p = Global->AllocAutoHeap(c.Owner, size);
            EXPECT_EQ(Global->GetAllocHeap(p), c.Want);
            Memory::Free(p);
            p = Memory::AllocAutoHeap(c.Owner, size, 64);
            EXPECT_EQ(uintptr_t(p) % 64, 0u);
            EXPECT_EQ(Global->GetAllocHeap(p), c.Want);
            Memory::Free(p);
        }
    }
    Memory::Free(big);
    Memory::Free(small);
    child->Release();
}

TEST_F(HeapTest, OwnerLookupAnswersNoneOutsideEveryBlock)
{
    char* big = static_cast<char*>(Global->Alloc(5000));
    std::size_t usable = Global->GetUsableSize(big);
    EXPECT_EQ(Global->GetAllocHeap(big + usable - 1), Global);
    // Just past the block, when that byte is still in the block's last system page: a page past
    // the end may be unmapped (a large block straight from the system).
    if ((uintptr_t(big + usable) & 4095) != 0) EXPECT_EQ(Global->GetAllocHeap(big + usable), nullptr);
    if ((uintptr_t(big) & 4095) >= 8) EXPECT_EQ(Global->GetAllocHeap(big - 8), nullptr);
    int onStack = 0;
    EXPECT_EQ(Global->GetAllocHeap(&onStack), nullptr);
    // A pointer no heap owns is ignored by Free and refused by Realloc.
    Global->Free(big + 8);
    EXPECT_EQ(Global->Realloc(big + 8, 10), nullptr);
    EXPECT_EQ(Global->GetUsableSize(big), usable);
    Memory::Free(big);
}

TEST_F(HeapTest, ReallocGrowsInPlaceThenMovesToALargeBlock)
{
    Sys.PageOffset = 0; // pages with one free region
    MemoryHeap* child = Global->CreateHeap("Child", HeapDesc());
    char* p = static_cast<char*>(child->Alloc(100));
    for (int i = 0; i < 100; i++)
        p[i] = char(i);
    char* grown = static_cast<char*>(Global->Realloc(p, 1000));
    if (!LsTest::MallocHeap)
    {
        EXPECT_EQ(grown, p); // the rest of the fresh page is free
        EXPECT_NE(HeapRoot::FindPage(grown), nullptr);
    }
    EXPECT_GE(Global->GetUsableSize(grown), 1000u);
    EXPECT_EQ(child->GetUsedSpace(), Global->GetUsableSize(grown));
    char* large = static_cast<char*>(Global->Realloc(grown, 3000));
    ASSERT_NE(large, nullptr);
    if (!LsTest::MallocHeap)
    {
        EXPECT_EQ(HeapRoot::FindPage(large), nullptr);
    }
    EXPECT_EQ(Global->GetAllocHeap(large + 2999), child);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(large[i], char(i));
    // A large block stays in the owner's heap when shrunk.
    char* shrunk = static_cast<char*>(Global->Realloc(large, 10));
    EXPECT_EQ(Global->GetAllocHeap(shrunk), child);
    EXPECT_EQ(shrunk[9], char(9));
    Memory::Free(shrunk);
    EXPECT_EQ(child->GetUsedSpace(), 0u);
    child->Release();
}

TEST_F(HeapTest, ZeroBytesNullReallocAndPageSizedAlignments)
{
    void* a = Global->Alloc(0);
    void* b = Global->Alloc(0);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(Global->GetUsableSize(a), 16u); // served as one unit
    void* r = Global->Realloc(nullptr, 40);   // an allocation in the heap called
    EXPECT_EQ(Global->GetAllocHeap(r), Global);
    EXPECT_GE(Global->GetUsableSize(r), 40u);
    void* z = Global->Realloc(r, 0);
    EXPECT_GE(Global->GetUsableSize(z), 1u);
    for (void* p : {a, b, z})
        Memory::Free(p);

    for (std::size_t align : {16u, 32u, 256u, 1024u, 2048u, 4096u, 8192u})
        for (std::size_t size : {1u, 64u, 512u, 600u})
        {
            SCOPED_TRACE(::testing::Message() << size << " bytes aligned to " << align);
            char* p = static_cast<char*>(Global->Alloc(size, align));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(uintptr_t(p) % align, 0u);
            EXPECT_GE(Global->GetUsableSize(p), size);
            EXPECT_EQ(Global->GetAllocHeap(p + size - 1), Global);
            std::memset(p, 0x5A, size);
            if (!LsTest::MallocHeap && align >= 2048)
            {
                EXPECT_EQ(HeapRoot::FindPage(p), nullptr) << "page-sized alignments take a large block";
            }
            Memory::Free(p);
        }
    EXPECT_EQ(Global->GetUsedSpace(), 0u);
}

TEST_F(HeapTest, ChildHeapsKeepTheirParentAliveAndReleaseIt)
{
    Memory::Free(Global->Alloc(16)); // the page table's first segment stays for good
    const int globalRefs = Global->GetRefCount();
    MemoryHeap* child = Global->CreateHeap("Child", HeapDesc());
    ASSERT_NE(child, nullptr);
    EXPECT_STREQ(child->GetName(), "Child");
    EXPECT_EQ(child->GetParent(), Global);
    EXPECT_EQ(child->GetRefCount(), 1);
    EXPECT_EQ(Global->GetRefCount(), globalRefs + 1);
    MemoryHeap* grandchild = child->CreateHeap("Grandchild", HeapDesc());
    EXPECT_EQ(child->GetRefCount(), 2);
    const std::size_t sysBlocks = Sys.LiveCount();

    child->Release(); // the grandchild still holds it
    EXPECT_EQ(child->GetRefCount(), 1);
    EXPECT_EQ(Sys.LiveCount(), sysBlocks);
    grandchild->AddRef();
    grandchild->Release();
    EXPECT_EQ(Sys.LiveCount(), sysBlocks);
    grandchild->Release(); // destroys the grandchild, then the child
    EXPECT_EQ(Sys.LiveCount(), sysBlocks - 2);
    EXPECT_EQ(Global->GetRefCount(), globalRefs);

    // A heap tied to one block drops its reference when that block is freed.
    MemoryHeap* tied = Global->CreateHeap("Tied", HeapDesc());
    void* object = tied->Alloc(200);
    tied->ReleaseOnFree(object);
    Memory::Free(object);
    EXPECT_EQ(Sys.LiveCount(), sysBlocks - 2);
    EXPECT_EQ(Global->GetRefCount(), globalRefs);
}

// A heap released whole hands back the blocks it still holds: small ones on several pages, large
// ones of several alignments (interleaved with another heap's large blocks in the shared tree),
// the block tied to its last reference freed last.
TEST_F(HeapTest, AHeapReleasedWholeReturnsTheBlocksItStillHolds)
{
    MemoryHeap* other = Global->CreateHeap("Other", HeapDesc());
    std::vector<void*> kept;
    const auto fill = [&](MemoryHeap* heap)
    {
        std::vector<void*> blocks;
        for (int i = 0; i < 600; ++i)
            blocks.push_back(heap->Alloc(16 + (i % 31) * 16));
        for (std::size_t align : {8u, 16u, 64u, 4096u})
            for (int i = 0; i < 20; ++i)
            {
                blocks.push_back(heap->Alloc(600 + i * 300, align));
                if (heap != other) kept.push_back(other->Alloc(700 + i * 100, align));
            }
        return blocks;
    };
    // The page table grows once for as many pages; it stays for the next heap.
    for (void* p : fill(other))
        Memory::Free(p);
    const std::size_t sysBlocks = Sys.LiveCount();
    HeapDesc desc;
    desc.Flags = HeapDesc::HeapFlag_ReleaseBlocks;
    MemoryHeap* whole = Global->CreateHeap("Whole", desc);
    std::vector<void*> left = fill(whole);
    for (void* p : left)
        ASSERT_NE(p, nullptr);
    for (std::size_t i = 0; i < left.size(); i += 7)
        Memory::Free(left[i]);
    void* tied = whole->Alloc(100);
    whole->ReleaseOnFree(tied);
    Memory::Free(tied);
#if LS_HEAP_MALLOC
    for (void* p : left)
        EXPECT_EQ(Global->GetAllocHeap(p), nullptr);
#else
    EXPECT_EQ(Sys.LiveCount(), sysBlocks + kept.size());
#endif
    for (void* p : kept)
    {
        EXPECT_EQ(Global->GetAllocHeap(p), other);
        Memory::Free(p);
    }
    EXPECT_EQ(Sys.LiveCount(), sysBlocks);
    other->Release();
}

TEST_F(HeapTest, TeardownDestroysHeapsStillBelowTheGlobalHeap)
{
    MemoryHeap* a = Global->CreateHeap("A", HeapDesc());
    a->CreateHeap("A1", HeapDesc());
    Global->CreateHeap("B", DebugDesc());
    // The fixture's shutdown must hand back all three heap blocks.
}

TEST_F(HeapTest, SetLimitClampsLoweringToTheFootprint)
{
    struct Case
    {
        std::size_t Initial; // 0 = no limit
        std::size_t Set;
        bool WantFootprint; // else Want
        std::size_t Want;
    };
    const Case cases[] = {
        {0, 0, false, 0},                 // no limit stays no limit
        {1000000, 0, true, 0},            // lowering to 0 gives the footprint
        {1000000, 1000, true, 0},         // below the footprint
        {1000000, 500000, false, 500000}, // lowered, still above the footprint
        {10000, 1000000, false, 1000000}, // a raise is stored as given
        {0, 1000, false, 1000},           // from none: a raise too
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.Initial << " -> " << c.Set);
        HeapDesc desc;
        desc.Limit = c.Initial;
        MemoryHeap* heap = Global->CreateHeap("Limited", desc);
        void* p = heap->Alloc(3000);
        void* q = heap->Alloc(100);
        std::size_t footprint = heap->GetFootprint();
        ASSERT_GT(footprint, 1000u);
        heap->SetLimit(c.Set);
        std::size_t want = c.WantFootprint ? footprint : c.Want;
        EXPECT_EQ(heap->GetDesc().Limit, want);
        EXPECT_EQ(static_cast<PagedMemoryHeap*>(heap)->GetEngine()->GetLimit(), want);
        Memory::Free(p);
        Memory::Free(q);
        heap->Release();
    }
}

// Asked from another thread: the calling thread would take the root lock recursively.
bool RootLockIsFree()
{
    return std::async(std::launch::async,
                      []
                      {
                          port::sys::RecursiveLock& lock = HeapRoot::GetRoot()->GetLock()->Native();
                          bool free = lock.tryLock();
                          if (free) lock.unlock();
                          return free;
                      })
        .get();
}

// Records each call; checks from another thread that the root lock is free, and allocates.
class RecordingLimitHandler final : public HeapLimitHandler
{
public:
    bool OnLimitReached(MemoryHeap* heap, std::size_t overLimit) override
    {
        Heaps.push_back(heap);
        Excess.push_back(overLimit);
        UseCounts.push_back(int(UseCount));
        RootLockFree.push_back(RootLockIsFree());
        void* p = Memory::Alloc(5000);
        Memory::Free(p);
        return false;
    }

    std::vector<MemoryHeap*> Heaps;
    std::vector<std::size_t> Excess;
    std::vector<int> UseCounts;
    std::vector<bool> RootLockFree;
};

TEST_F(HeapTest, LimitHandlerIsToldTheExcessWithTheRootLockFree)
{
    struct Case
    {
        const char* Name;
        std::function<void*(MemoryHeap*, void* other)> Grow;
    };
    const Case cases[] = {
        {"small block", [](MemoryHeap* h, void*) { return h->Alloc(64); }},
        {"large block", [](MemoryHeap* h, void*) { return h->Alloc(6000); }},
        {"aligned", [](MemoryHeap* h, void*) { return h->Alloc(5000, 64); }},
        {"auto heap", [](MemoryHeap*, void* other) { return Memory::AllocAutoHeap(other, 7000); }},
        {"realloc", [](MemoryHeap*, void* other) { return Memory::Realloc(other, 20000); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        RecordingLimitHandler handler;
        MemoryHeap* heap = Global->CreateHeap("Limited", HeapDesc());
        void* other = heap->Alloc(4000);
        heap->SetLimit(100); // from no limit: stored as given, below the footprint
        heap->SetLimitHandler(&handler);
        std::size_t before = heap->GetFootprint();
        void* p = c.Grow(heap, other);
        ASSERT_NE(p, nullptr) << "the limit is not a cap";
        std::size_t after = heap->GetFootprint();
        ASSERT_EQ(handler.Excess.size(), 1u);
        EXPECT_EQ(handler.Heaps[0], heap);
        EXPECT_EQ(handler.Excess[0], after - 100) << "footprint before: " << before;
        EXPECT_EQ(handler.UseCounts[0], 1);
        EXPECT_TRUE(handler.RootLockFree[0]);
        EXPECT_EQ(handler.UseCount, 0);
        heap->SetLimitHandler(nullptr);
        if (p != other) Memory::Free(other);
        Memory::Free(p);
        heap->Release();
    }
}

// Records each release notice and whether the root lock was free during it.
class ReleaseRecorder final : public HeapLimitHandler
{
public:
    bool OnLimitReached(MemoryHeap*, std::size_t) override { return true; }
    void OnFreed(MemoryHeap* heap, std::size_t released) override
    {
        EXPECT_EQ(heap, Heap);
        EXPECT_EQ(UseCount, 1);
        Released += released;
        ++Calls;
        RootLockFree = RootLockFree && RootLockIsFree();
    }

    MemoryHeap* Heap = nullptr;
    std::size_t Released = 0;
    int Calls = 0;
    bool RootLockFree = true;
};

TEST_F(HeapTest, LimitHandlerHearsOfEveryFootprintDrop)
{
    struct Case
    {
        const char* Name;
        std::size_t Size;
        std::size_t Align;
        std::size_t ShrinkTo; // 0: freed at once; else reallocated to this size first
    };
    const Case cases[] = {
        {"a small block, its page going with it", 64, 0, 0},
        {"a large block", 20000, 0, 0},
        {"an aligned large block", 5000, 4096, 0},
        {"a large block shrunk, then freed", 40000, 0, 9000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ReleaseRecorder handler;
        MemoryHeap* heap = Global->CreateHeap("Releasing", HeapDesc());
        handler.Heap = heap;
        heap->SetLimitHandler(&handler);
        const std::size_t empty = heap->GetFootprint();
        void* p = c.Align ? heap->Alloc(c.Size, c.Align) : heap->Alloc(c.Size);
        ASSERT_NE(p, nullptr);
        const std::size_t grown = heap->GetFootprint() - empty;
        ASSERT_GT(grown, 0u);
        if (c.ShrinkTo)
        {
            void* q = Memory::Realloc(p, c.ShrinkTo);
            ASSERT_NE(q, nullptr);
            EXPECT_EQ(handler.Released, grown - (heap->GetFootprint() - empty)) << "told of the shrink alone";
            EXPECT_GT(handler.Released, 0u);
            p = q;
        }
        Memory::Free(p);
        EXPECT_EQ(heap->GetFootprint(), empty);
        EXPECT_EQ(handler.Released, grown) << "every byte given back was told, once";
        EXPECT_TRUE(handler.RootLockFree);
        EXPECT_EQ(handler.UseCount, 0);
        heap->SetLimitHandler(nullptr);
        heap->Release();
    }
}

// Frees one held block when first told of the limit, as a collection run by the handler does.
class FreeingLimitHandler final : public HeapLimitHandler
{
public:
    bool OnLimitReached(MemoryHeap*, std::size_t) override
    {
        ++Calls;
        Memory::Free(Victim);
        Victim = nullptr;
        return true;
    }

    void* Victim = nullptr;
    int Calls = 0;
};

TEST_F(HeapTest, SpaceTheLimitHandlerFreesIsUsedBeforeANewPage)
{
    LS_SKIP_UNLESS_REAL_HEAP();
    // Whether the victim's free block shares a bin with a new page's first one depends on where the
    // page lies against 4 KB boundaries: several sizes make that likely wherever the system puts it.
    for (const std::size_t align : {std::size_t(0), std::size_t(64)})
    {
        for (const std::size_t size : {std::size_t(256), std::size_t(464), std::size_t(1000)})
        {
            SCOPED_TRACE(testing::Message() << "align " << align << " size " << size);
            FreeingLimitHandler handler;
            MemoryHeap* heap = Global->CreateHeap("Collecting", HeapDesc());
            auto alloc = [&] { return align ? heap->Alloc(size, align) : heap->Alloc(size); };
            std::vector<void*> blocks{alloc()};
            const std::size_t onePage = heap->GetFootprint();
            heap->SetLimit(onePage);
            heap->SetLimitHandler(&handler);
            handler.Victim = blocks.front();
            // Fill the page: the next block asks for a page, and the handler frees one that fits.
            while (handler.Calls == 0)
            {
                blocks.push_back(alloc());
                ASSERT_NE(blocks.back(), nullptr);
                ASSERT_LT(blocks.size(), 64u);
            }
            // The freed space (merged with free neighbours) takes the block: no second page.
            EXPECT_EQ(heap->GetFootprint(), onePage);
            heap->SetLimitHandler(nullptr);
            for (std::size_t i = 1; i < blocks.size(); i++)
                Memory::Free(blocks[i]);
            EXPECT_EQ(heap->GetFootprint(), 0u);
            heap->Release();
        }
    }
}

TEST_F(HeapTest, StatsSummariseTheHeapAndItsNonDebugChildren)
{
    alignas(8) unsigned char area[4096];
    auto value = [](const StatBag& bag, uint32_t id) -> long long
    {
        auto* v = static_cast<const CounterStat*>(bag.GetSlot(id));
        return v ? (long long)v->Count : -1;
    };
    MemoryHeap* heap = Global->CreateHeap("Stats", HeapDesc());
    void* p = heap->Alloc(5000);
    {
        StatBag bag(area, sizeof(area));
        EXPECT_TRUE(heap->GetStats(&bag));
        EXPECT_EQ(value(bag, Stat_Heap_LocalFootprint), (long long)heap->GetFootprint());
        EXPECT_EQ(value(bag, Stat_Heap_LocalUsedSpace), (long long)heap->GetUsedSpace());
        EXPECT_EQ(value(bag, Stat_Heap_TotalFootprint), (long long)heap->GetFootprint());
        EXPECT_EQ(value(bag, Stat_Heap_ChildHeaps), -1);
        EXPECT_EQ(value(bag, Stat_Heap_ChildFootprint), -1);
        EXPECT_EQ(value(bag, Stat_Heap_DebugInfo), -1);
        for (uint32_t id : {Stat_Heap_Granularity, Stat_Heap_Reserve, Stat_Heap_Bookkeeping,
                            Stat_Heap_Segments, Stat_Heap_DynamicGranularity, Stat_Heap_SysDirectSpace})
            EXPECT_EQ(value(bag, id), 0) << id;
    }
    MemoryHeap* child = heap->CreateHeap("Child", HeapDesc());
    MemoryHeap* debug = heap->CreateHeap("Debug", DebugDesc());
    MemoryHeap* underDebug = debug->CreateHeap("UnderDebug", HeapDesc());
    void* c = child->Alloc(100);
    void* d = debug->Alloc(9000);
    void* u = underDebug->Alloc(100);
    {
        StatBag bag(area, sizeof(area));
        heap->GetStats(&bag);
        EXPECT_EQ(value(bag, Stat_Heap_ChildHeaps), 1);
        EXPECT_EQ(value(bag, Stat_Heap_ChildFootprint), (long long)child->GetFootprint());
        EXPECT_EQ(value(bag, Stat_Heap_TotalFootprint),
                  (long long)(heap->GetFootprint() + child->GetFootprint()));
    }
    // Totals leave the debug heap's own space out but count what lies below it.
    EXPECT_EQ(heap->GetTotalFootprint(),
              heap->GetFootprint() + child->GetFootprint() + underDebug->GetFootprint());
    EXPECT_EQ(heap->GetTotalUsedSpace(),
              heap->GetUsedSpace() + child->GetUsedSpace() + underDebug->GetUsedSpace());

    // Root statistics: used space adds the debug heaps' used space, not their footprint.
    HeapRootStats stats;
    std::memset(&stats, 0xEE, sizeof(stats));
    heap->GetRootStats(&stats);
    EXPECT_EQ(stats.DebugHeapFootprint, debug->GetFootprint());
    EXPECT_EQ(stats.DebugHeapUsedSpace, debug->GetUsedSpace());
    EXPECT_NE(debug->GetFootprint(), debug->GetUsedSpace());
    EXPECT_EQ(stats.SysMemFootprint, heap->GetTotalFootprint() + debug->GetFootprint());
    EXPECT_EQ(stats.SysMemUsedSpace, heap->GetTotalUsedSpace() + debug->GetUsedSpace());
    for (uint64_t zero : {stats.PageTableFootprint, stats.PageTableUsedSpace, stats.BookkeepingFootprint,
                          stats.BookkeepingUsedSpace, stats.DebugInfoFootprint, stats.DebugInfoUsedSpace})
        EXPECT_EQ(zero, 0u);

    for (void* q : {p, c, d, u})
        Memory::Free(q);
    underDebug->Release();
    debug->Release();
    child->Release();
    heap->Release();
}

TEST_F(HeapTest, GlobalHeapIsCreatedOnce)
{
    EXPECT_EQ(Global->GetDesc().HeapId, 1u);
    EXPECT_STREQ(Global->GetName(), "Global");
    EXPECT_EQ(Global->GetParent(), nullptr);
    HeapDesc desc;
    EXPECT_EQ(MemoryHeap::CreateGlobalHeap(desc), nullptr);
    EXPECT_EQ(Memory::GetGlobalHeap(), Global);
    EXPECT_FALSE(Sys.InitHeapEngine(desc)); // a second start-up changes nothing
    EXPECT_EQ(Memory::GetGlobalHeap(), Global);
    // Releasing the global heap's own reference never destroys it.
    Global->AddRef();
    Global->Release();
    Global->Release();
    Global->AddRef();
    EXPECT_NE(Memory::GetGlobalHeap(), nullptr);
}

TEST(HeapLifecycleTest, GlobalHeapNeedsAHeapRoot)
{
    ASSERT_EQ(HeapRoot::GetRoot(), nullptr);
    EXPECT_TRUE(MemoryHeap::ReleaseGlobalHeap());
    HeapDesc desc;
    EXPECT_EQ(MemoryHeap::CreateGlobalHeap(desc), nullptr);

    // Start, stop, start again: a new root and a new global heap each time.
    LsTest::TestAllocator sys;
    for (int round = 0; round < 2; round++)
    {
        ASSERT_TRUE(sys.InitHeapEngine(desc));
        void* p = Memory::Alloc(100);
        Memory::FreeOwnedBuffer(&p);
        void* none = nullptr;
        Memory::FreeOwnedBuffer(&none);
        EXPECT_TRUE(sys.ShutdownHeapEngine());
        EXPECT_EQ(HeapRoot::GetRoot(), nullptr);
        EXPECT_EQ(Memory::GetGlobalHeap(), nullptr);
        EXPECT_EQ(sys.LiveCount(), 0u);
    }
    // A refused global heap block: no global heap.
    sys.Refuse = [](std::size_t, std::size_t) { return true; };
    EXPECT_FALSE(sys.InitHeapEngine(desc));
    EXPECT_EQ(Memory::GetGlobalHeap(), nullptr);
    EXPECT_TRUE(sys.ShutdownHeapEngine());
    EXPECT_EQ(sys.BadCalls, 0);
}

TEST_F(HeapTest, SysDirectBlocksBypassTheAccounting)
{
    std::size_t footprint = Global->GetTotalFootprint();
    void* p = Global->AllocSysDirect(1000);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Sys.IsLive(p));
    EXPECT_EQ(Global->GetTotalFootprint(), footprint);
    Global->FreeSysDirect(p, 1000); // the fixture checks the size and alignment
}

// Every refusal of the system allocator gives null and leaves the heap as it was.
TEST_F(HeapTest, RefusalsGiveNullAndChangeNothing)
{
    struct Case
    {
        const char* Name;
        bool EngineOnly; // the malloc-backed build takes blocks from malloc, not the allocator
        std::function<bool(std::size_t, std::size_t)> Refuse;
        std::function<void*(MemoryHeap*, void* kept)> Op;
    };
    auto all = [](std::size_t, std::size_t) { return true; };
    const Case cases[] = {
        {"child heap", false, all,
         [](MemoryHeap* h, void*) { return static_cast<void*>(h->CreateHeap("X", HeapDesc())); }},
        {"first page", true, all, [](MemoryHeap* h, void*) { return h->Alloc(16); }},
        {"page", true, [](std::size_t s, std::size_t) { return LsTest::TestAllocator::IsRun(s); },
         [](MemoryHeap* h, void*)
         {
             // Take every page of the kept block's run so that the next block needs a new run.
             std::vector<void*> fill;
             void* p;
             while ((p = h->Alloc(512)) && fill.size() < 4096)
                 fill.push_back(p);
             for (void* q : fill)
                 h->Free(q);
             return p;
         }},
        {"large block", true, all, [](MemoryHeap* h, void*) { return h->Alloc(100000); }},
        {"aligned large block", true, all, [](MemoryHeap* h, void*) { return h->Alloc(64, 8192); }},
        {"large realloc", true, all, [](MemoryHeap*, void* kept) { return Memory::Realloc(kept, 200000); }},
        {"small moved to large", true, all,
         [](MemoryHeap* h, void*)
         {
             void* small = h->Alloc(300);
             void* r = Memory::Realloc(small, 100000);
             EXPECT_EQ(h->GetUsableSize(small), 304u);
             h->Free(small);
             return r;
         }},
        {"auto heap", true, all, [](MemoryHeap*, void* kept) { return Memory::AllocAutoHeap(kept, 50000); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        if (c.EngineOnly && LsTest::MallocHeap) continue;
        MemoryHeap* heap = Global->CreateHeap("Refused", HeapDesc());
        void* kept = heap->Alloc(20000);
        std::memset(kept, 0x77, 20000);
        void* small = heap->Alloc(16); // keeps a page, and so the page table, in place
        const std::size_t footprint = heap->GetFootprint(), used = heap->GetUsedSpace(),
                          count = static_cast<PagedMemoryHeap*>(heap)->GetEngine()->GetAllocCount(),
                          refs = heap->GetRefCount(), sysBlocks = Sys.LiveCount();
        if (std::string(c.Name) == "first page")
        {
            heap->Free(small); // the fresh heap has no page left
            small = nullptr;
        }
        const std::size_t footprint0 = heap->GetFootprint(), used0 = heap->GetUsedSpace(),
                          sysBlocks0 = Sys.LiveCount();
        Sys.Refuse = c.Refuse;
        EXPECT_EQ(c.Op(heap, kept), nullptr);
        Sys.Refuse = nullptr;
        EXPECT_EQ(heap->GetFootprint(), footprint0);
        EXPECT_EQ(heap->GetUsedSpace(), used0);
        EXPECT_EQ(Sys.LiveCount(), sysBlocks0);
        EXPECT_EQ(heap->GetRefCount(), int(refs));
        if (small)
        {
            EXPECT_EQ(footprint0, footprint);
            EXPECT_EQ(used0, used);
            EXPECT_EQ(sysBlocks0, sysBlocks);
            EXPECT_EQ(static_cast<PagedMemoryHeap*>(heap)->GetEngine()->GetAllocCount(), count);
        }
        // The kept block is intact and still belongs to the heap.
        EXPECT_EQ(Global->GetAllocHeap(static_cast<char*>(kept) + 19999), heap);
        EXPECT_EQ(std::count(static_cast<char*>(kept), static_cast<char*>(kept) + 20000, 0x77), 20000);
        // And the heap works again once the allocator does.
        void* again = heap->Alloc(16);
        EXPECT_NE(again, nullptr);
        Memory::Free(again);
        Memory::Free(small);
        Memory::Free(kept);
        EXPECT_EQ(heap->GetUsedSpace(), 0u);
        heap->Release();
    }
}

// Sizes whose rounding or header would wrap, and sizes no system can serve, fail like a refusal of
// the system: null, no limit handler call, no system call, the heap and the old block unchanged.
TEST_F(HeapTest, OversizedRequestsFailAndChangeNothing)
{
    struct Case
    {
        const char* Name;
        std::function<void*(MemoryHeap*, void* large, void* small)> Op;
    };
    constexpr std::size_t Max = SIZE_MAX;
    const Case cases[] = {
        {"all ones", [](MemoryHeap* h, void*, void*) { return h->Alloc(Max); }},
        {"header wraps", [](MemoryHeap* h, void*, void*) { return h->Alloc(Max - 40); }},
        {"rounding wraps", [](MemoryHeap* h, void*, void*) { return h->Alloc(Max - 6); }},
        {"half the address space", [](MemoryHeap* h, void*, void*) { return h->Alloc(Max / 2 + 1); }},
        {"aligned", [](MemoryHeap* h, void*, void*) { return h->Alloc(Max - 100, 64); }},
        {"page aligned", [](MemoryHeap* h, void*, void*) { return h->Alloc(Max - 5000, 8192); }},
        {"huge alignment", [](MemoryHeap* h, void*, void*) { return h->Alloc(64, Max / 2 + 1); }},
        {"auto heap", [](MemoryHeap*, void* large, void*) { return Memory::AllocAutoHeap(large, Max - 8); }},
        {"large realloc", [](MemoryHeap*, void* large, void*) { return Memory::Realloc(large, Max); }},
        {"large realloc wraps",
         [](MemoryHeap*, void* large, void*) { return Memory::Realloc(large, Max - 40); }},
        {"small realloc", [](MemoryHeap*, void*, void* small) { return Memory::Realloc(small, Max); }},
        {"small realloc wraps",
         [](MemoryHeap*, void*, void* small) { return Memory::Realloc(small, Max - 10); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        RecordingLimitHandler handler;
        MemoryHeap* heap = Global->CreateHeap("Oversized", HeapDesc());
        void* large = heap->Alloc(20000);
        void* small = heap->Alloc(100);
        std::memset(large, 0x55, 20000);
        std::memset(small, 0x66, 100);
        heap->SetLimit(heap->GetFootprint() + 100);
        heap->SetLimitHandler(&handler);
        const std::size_t footprint = heap->GetFootprint(), used = heap->GetUsedSpace(),
                          count = static_cast<PagedMemoryHeap*>(heap)->GetEngine()->GetAllocCount(),
                          sysCalls = Sys.Calls.size(), smallUsable = Global->GetUsableSize(small);
        EXPECT_EQ(c.Op(heap, large, small), nullptr);
        EXPECT_TRUE(handler.Excess.empty());
        EXPECT_EQ(Sys.Calls.size(), sysCalls);
        EXPECT_EQ(heap->GetFootprint(), footprint);
        EXPECT_EQ(heap->GetUsedSpace(), used);
        EXPECT_EQ(static_cast<PagedMemoryHeap*>(heap)->GetEngine()->GetAllocCount(), count);
        // Both blocks are intact, still registered and still freeable.
        EXPECT_EQ(Global->GetAllocHeap(static_cast<char*>(large) + 19999), heap);
        EXPECT_EQ(Global->GetUsableSize(large), 20000u);
        EXPECT_EQ(Global->GetUsableSize(small), smallUsable);
        EXPECT_EQ(std::count(static_cast<char*>(large), static_cast<char*>(large) + 20000, 0x55), 20000);
        EXPECT_EQ(std::count(static_cast<char*>(small), static_cast<char*>(small) + 100, 0x66), 100);
        heap->SetLimitHandler(nullptr);
        Memory::Free(small);
        Memory::Free(large);
        EXPECT_EQ(heap->GetUsedSpace(), 0u);
        heap->Release();
    }
}

TEST(AlignedSysAllocTest, ReallocKeepsThePrefixAndAlignment)
{
    AlignedSysAlloc sys;
    for (std::size_t align : {8u, 16u, 64u, 4096u})
    {
        SCOPED_TRACE(align);
        auto* p = static_cast<unsigned char*>(sys.Alloc(1000, align));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(uintptr_t(p) % align, 0u);
        for (int i = 0; i < 1000; i++)
            p[i] = (unsigned char)i;
        EXPECT_EQ(sys.Realloc(p, 1000, 1000, align), p); // same size: unchanged
        auto* small = static_cast<unsigned char*>(sys.Realloc(p, 1000, 100, align));
        EXPECT_EQ(uintptr_t(small) % align, 0u);
        for (int i = 0; i < 100; i++)
            ASSERT_EQ(small[i], (unsigned char)i);
        auto* big = static_cast<unsigned char*>(sys.Realloc(small, 100, 5000, align));
        for (int i = 0; i < 100; i++)
            ASSERT_EQ(big[i], (unsigned char)i);
        sys.Free(big, 5000, align);
    }
    // Blocks the C library maps on their own keep every byte when grown and shrunk.
    auto* p = static_cast<uint32_t*>(sys.Alloc(256 * 1024, 16));
    ASSERT_NE(p, nullptr);
    for (uint32_t i = 0; i < 64 * 1024; i++)
        p[i] = i * 2654435761u;
    auto* grown = static_cast<uint32_t*>(sys.Realloc(p, 256 * 1024, 8 * 1024 * 1024, 16));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(uintptr_t(grown) % 16, 0u);
    grown[2 * 1024 * 1024 - 1] = 7;
    auto* shrunk = static_cast<uint32_t*>(sys.Realloc(grown, 8 * 1024 * 1024, 128 * 1024, 16));
    ASSERT_NE(shrunk, nullptr);
    for (uint32_t i = 0; i < 32 * 1024; i++)
        ASSERT_EQ(shrunk[i], i * 2654435761u);
    sys.Free(shrunk, 128 * 1024, 16);
}

// Blocks of 2 MB and more are placed and advised for large pages: every byte is still the caller's,
// at the alignment asked for (a larger one kept), through growth and shrinking.
TEST(AlignedSysAllocTest, LargeBlocksKeepEveryByteAndTheirAlignment)
{
    AlignedSysAlloc sys;
    const std::size_t mb = 1024 * 1024;
    const struct
    {
        std::size_t Size, Align;
    } cases[] = {{2 * mb - 8, 16}, {2 * mb, 8}, {2 * mb + 4096 + 40, 16}, {5 * mb + 8, 64}, {9 * mb, 4 * mb}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Size);
        auto* p = static_cast<unsigned char*>(sys.Alloc(c.Size, c.Align));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(uintptr_t(p) % c.Align, 0u);
        // The first and last byte of every page, and the block's last byte.
        for (std::size_t i = 0; i < c.Size; i += 4096)
            p[i] = p[std::min(i + 4095, c.Size - 1)] = (unsigned char)(i >> 12);
        p[c.Size - 1] = 0xA5;
        for (std::size_t i = 0; i + 4096 < c.Size; i += 4096)
            ASSERT_EQ(p[i], (unsigned char)(i >> 12));
        EXPECT_EQ(p[c.Size - 1], 0xA5);
        if (c.Align > 16)
        {
            sys.Free(p, c.Size, c.Align);
            continue;
        }
        auto* grown = static_cast<unsigned char*>(sys.Realloc(p, c.Size, c.Size * 2 + 12, c.Align));
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(uintptr_t(grown) % c.Align, 0u);
        grown[c.Size * 2 + 11] = 1;
        for (std::size_t i = 0; i + 4096 < c.Size; i += 4096)
            ASSERT_EQ(grown[i], (unsigned char)(i >> 12));
        EXPECT_EQ(grown[c.Size - 1], 0xA5);
        auto* shrunk = static_cast<unsigned char*>(sys.Realloc(grown, c.Size * 2 + 12, 3 * mb, c.Align));
        ASSERT_NE(shrunk, nullptr);
        for (std::size_t i = 0; i < 3 * mb && i + 4096 < c.Size; i += 4096)
            ASSERT_EQ(shrunk[i], (unsigned char)(i >> 12));
        sys.Free(shrunk, 3 * mb, c.Align);
    }
}

} // namespace
