// Render contexts: snapshot ids, copy-on-write records, entry pages, display handles with limits,
// destroyed roots, shutdown in its three settings and after the render loop dropped its request,
// propagation order and a refused depth table, allocation-free NextCapture, catch-up after many
// untaken captures and a refused Capture.
// test-options: tsan
#include "render/Context.h"
#include "kernel/Thread.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/ContextTestSupport.h"
#include "tests/render/RenderTestSupport.h"

#include <memory>
#include <set>
#include <thread>

using namespace Lodestone;
using namespace Lodestone::Render::ContextImpl;
using LsTest::CountedData;
using LsTest::RecordingNotify;

namespace
{

class ContextTest : public LsTest::KernelFixture
{
protected:
    // Live is a static that outlasts a test, so leftovers of a failed test would shift the counts
    // in the next one if it were not zeroed here.
    void SetUp() override
    {
        KernelFixture::SetUp();
        CountedData::Live = 0;
    }
    // Contexts and notifies are locals of the test bodies and are gone by now, so anything but
    // zero means that a version was leaked or destroyed twice.
    void TearDown() override
    {
        EXPECT_EQ(CountedData::Live, 0);
        KernelFixture::TearDown();
    }
    // Writing through this pointer goes round GetWritableData, so no clone is made and no change
    // bits are handed over.
    static CountedData* Data(const Entry* e)
    {
        return const_cast<CountedData*>(static_cast<const CountedData*>(e->GetReadOnlyData()));
    }
};

using Handle = DisplayHandleBase;

// Capture returns the id of the snapshot it closes and opens the next one: the calls return 1 and
// 2 while the current id is already one ahead.
TEST_F(ContextTest, SnapshotIdsStartAtOneAndChangesAreTracked)
{
    Context c;
    EXPECT_EQ(c.GetCurrentSnapshotId(), 1u);
    EXPECT_EQ(c.Capture(), 1u);
    EXPECT_EQ(c.Capture(), 2u);
    EXPECT_FALSE(c.HasChanges());
    // Creating an entry already counts as a change of the open snapshot. The capture that follows
    // closes that snapshot, so the flag falls back.
    Entry* e = c.CreateEntry(CountedData::Make(c.GetHeap()));
    EXPECT_TRUE(c.HasChanges());
    c.Capture();
    EXPECT_FALSE(c.HasChanges());
    c.SetCapturePending();
    EXPECT_TRUE(c.HasChanges());
    c.Capture();
    EXPECT_TRUE(c.HasChanges()); // capture pending is cleared by the render side only
    e->Release();
    c.Capture();
}

// A second write in the same snapshot gets the same clone back, and the bits of both writes are
// merged into one record: 0x1 | 0x20 = 0x21.
TEST_F(ContextTest, OneCloneAndOneRecordPerEntryAndSnapshot)
{
    Context c;
    RecordingNotify notify;
    Entry* e = c.CreateEntry(CountedData::Make(c.GetHeap(), 7));
    Handle h(e);
    c.Capture();
    ASSERT_TRUE(h.NextCapture(&notify));
    // Kept from before the first write, so that the comparison below can tell a clone from the
    // displayed version.
    const EntryData* shown = e->GetDisplayData();
    EntryData* a = e->GetWritableData(0x1);
    EntryData* b = e->GetWritableData(0x20);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, shown); // the displayed version is untouched
    static_cast<CountedData*>(a)->Value = 8;
    EXPECT_EQ(static_cast<const CountedData*>(e->GetDisplayData())->Value, 7);
    c.Capture();
    // The notify gathers records over calls. Without this the creation record of the first capture
    // would be counted as well.
    notify.Changes.clear();
    ASSERT_TRUE(h.NextCapture(&notify));
    ASSERT_EQ(notify.Changes.size(), 1u);
    EXPECT_EQ(notify.Changes[0].pEntry, e);
    EXPECT_EQ(notify.Changes[0].Bits, 0x21u);
    EXPECT_EQ(static_cast<const CountedData*>(e->GetDisplayData())->Value, 8);
    e->Release();
    c.Capture();
    // This capture delivers the destruction of the handle's own root, so there is nothing left to
    // display.
    EXPECT_FALSE(h.NextCapture(&notify));
}

TEST_F(ContextTest, AnEntryCreatedAndDestroyedInOneSnapshotLeavesARecordWithoutEntry)
{
    Context c;
    RecordingNotify notify;
    // The handle needs a root that lives on, as a handle whose root is destroyed returns false.
    // The short-lived entry is therefore a second one.
    Entry* root = c.CreateEntry(CountedData::Make(c.GetHeap()));
    Handle h(root);
    Entry* e = c.CreateEntry(CountedData::Make(c.GetHeap()));
    e->Release();
    // Release only records the destruction. The data stays alive until the snapshot that carries
    // it is freed.
    EXPECT_EQ(CountedData::Live, 2);
    c.Capture();
    ASSERT_TRUE(h.NextCapture(&notify));
    // Record 0 is the creation of the root. Record 1 belongs to the short-lived entry: its pointer
    // is cleared but the created bit stays, so a consumer of the records must accept a null entry.
    // The entry itself arrives through EntryDestroy.
    ASSERT_EQ(notify.Changes.size(), 2u);
    EXPECT_EQ(notify.Changes[1].pEntry, nullptr);
    EXPECT_EQ(notify.Changes[1].Bits, Change_Created);
    EXPECT_EQ(notify.Destroyed, std::vector<Entry*>{e});
    // The entry can still be read here because its snapshot has not been freed yet. Its render
    // cache now holds the destroyed marker.
    EXPECT_EQ(e->GetRenderCache(), reinterpret_cast<void*>(RenderCacheDestroyed));
    // Freed once that snapshot is finished and the next capture runs.
    c.Capture();
    ASSERT_TRUE(h.NextCapture(&notify));
    c.Capture();
    EXPECT_EQ(CountedData::Live, 1);
    // Snapshot 1 carried the destruction. Displaying snapshot 2 finished it, and the third capture
    // freed it, leaving the root's data alone.
    EXPECT_EQ(c.GetLastFreedSnapshotId(), 1u);
    root->Release();
}

TEST_F(ContextTest, EntryPagesHold56AndAnEmptyPageIsFreed)
{
    // Declared outside the block, because the context gives its memory back to this heap when the
    // block ends.
    LsTest::RefusingHeap heap(Memory::GetGlobalHeap());
    int live = 0;
    {
        Context c(&heap);
        RecordingNotify notify;
        Entry* root = c.CreateEntry(CountedData::Make(&heap));
        Handle h(root);
        std::vector<Entry*> entries;
        for (int i = 0; i < 56; ++i)
            entries.push_back(c.CreateEntry(CountedData::Make(&heap)));
        // The root takes slot 0 and entries[0] to entries[54] take slots 1 to 55, which fills the
        // page of 56.
        EXPECT_EQ(entries[54]->GetPage(), root->GetPage());
        EXPECT_NE(entries[55]->GetPage(), root->GetPage()); // the 57th entry
        EXPECT_EQ(entries[55]->GetSlot(), 0u);
        for (Entry* e : entries)
            EXPECT_EQ(reinterpret_cast<uintptr_t>(e->GetPage()) % EntryPageSize, 0u);
        // The only entry of the second page, so releasing it leaves that page empty.
        Entry* lone = entries[55];
        c.Capture();
        ASSERT_TRUE(h.NextCapture(&notify));
        lone->Release();
        c.Capture();
        ASSERT_TRUE(h.NextCapture(&notify));
        c.Capture();
        ASSERT_TRUE(h.NextCapture(&notify));
        // Capture 1 held the creations and capture 2 the release. Capture 3 let the display move
        // past 2, so this fourth one can free it.
        c.Capture(); // frees the snapshot that destroyed the page's only entry
        // The freed page's slots are gone; a fresh page starts at slot 0.
        Entry* again = c.CreateEntry(CountedData::Make(&heap));
        EXPECT_EQ(again->GetSlot(), 0u);
        // Read before the releases below: the root, the 55 entries still held and the new one make
        // 57.
        live = CountedData::Live;
        again->Release();
        // Stops at 55 because entries[55] was released above, and a second Release would drop a
        // reference the test no longer holds.
        for (int i = 0; i < 55; ++i)
            entries[i]->Release();
        root->Release();
        c.Capture();
    }
    EXPECT_EQ(live, 57);
}

// Pages share their tables with later snapshots until they change: a page untouched since long ago
// still shows its data, and releasing the render side still flushes its entries.
TEST_F(ContextTest, UnchangedPagesStayDisplayedAndAreFlushedOnRelease)
{
    Context c;
    RecordingNotify notify;
    std::vector<Entry*> entries;
    // At 56 to a page the entries lie at 0 to 55, 56 to 111 and 112 to 119.
    for (int i = 0; i < 120; ++i) // three pages
        entries.push_back(c.CreateEntry(CountedData::Make(c.GetHeap(), i)));
    Handle h(entries[0]);
    c.Capture();
    ASSERT_TRUE(h.NextCapture(&notify));
    // Each entry gets a non-null render cache, its own address, and exactly these entries less the
    // destroyed one are expected to be flushed at the end.
    for (Entry* e : entries)
        e->SetRenderCache(e);
    // Lies on the second page, which therefore changes only in frame 1. The first page is never
    // touched in the loop, and the third changes in each frame through entries[119].
    Entry* gone = entries[60];
    for (int frame = 0; frame < 4; ++frame)
    {
        static_cast<CountedData*>(entries[119]->GetWritableData(0x1))->Value = 1000 + frame;
        if (frame == 1) gone->Release();
        c.Capture();
        ASSERT_TRUE(h.NextCapture(&notify));
    }
    // Created after the last capture, so the render side never hears of it and the flushed set
    // must not contain it.
    Entry* fresh = c.CreateEntry(CountedData::Make(c.GetHeap()));
    // One entry from each page: the untouched page, the neighbour of the destroyed entry and the
    // neighbour of the one written in each frame.
    for (int i : {1, 59, 118})
        EXPECT_EQ(static_cast<const CountedData*>(entries[i]->GetDisplayData())->Value, i);
    EXPECT_EQ(static_cast<const CountedData*>(entries[119]->GetDisplayData())->Value, 1003);

    notify.ReleaseAllContexts();
    std::set<Entry*> flushed(notify.Flushed.begin(), notify.Flushed.end());
    // A set drops duplicates, so equal sizes mean that no entry was flushed twice.
    EXPECT_EQ(flushed.size(), notify.Flushed.size());
    std::set<Entry*> cached(entries.begin(), entries.end());
    cached.erase(gone); // its destruction was delivered
    EXPECT_EQ(flushed, cached);
    fresh->Release();
    for (Entry* e : entries)
        if (e != gone) e->Release();
    c.Capture();
}

// Three snapshots wait in each case. Limit 0 stands for no limit and takes them all, limit 2 takes
// ids 1 and 2 and leaves one, limit 1 leaves two.
TEST_F(ContextTest, HandleLimitsStopBeforeLaterSnapshots)
{
    struct Case
    {
        // The highest snapshot id the call may take, inclusive; 0 sets no limit.
        uint64_t Limit;
        uint32_t LeftCaptured;
    };
    for (const Case& k : {Case{0, 0}, Case{2, 1}, Case{1, 2}})
    {
        SCOPED_TRACE(k.Limit);
        Context c;
        RecordingNotify notify;
        Entry* root = c.CreateEntry(CountedData::Make(c.GetHeap()));
        Handle h(root);
        c.Capture();
        c.Capture();
        c.Capture();
        EXPECT_TRUE(h.NextCapture(&notify, k.Limit));
        EXPECT_EQ(c.GetCapturedCount(), k.LeftCaptured);
        // This release is never captured, and two of the cases end with snapshots still waiting.
        // TearDown still expects each version to be gone.
        root->Release();
    }
}

// A handle goes from created to valid with the first capture it takes, and to invalid with the
// capture that destroys its root. It stays invalid, and a handle without a root behaves the same
// way.
TEST_F(ContextTest, ADestroyedRootInvalidatesItsHandle)
{
    Context c;
    RecordingNotify notify;
    Entry* root = c.CreateEntry(CountedData::Make(c.GetHeap()));
    Handle h(root);
    EXPECT_EQ(h.GetState(), DisplayHandleRecord::State_Created);
    c.Capture();
    EXPECT_TRUE(h.NextCapture(&notify));
    EXPECT_EQ(h.GetState(), DisplayHandleRecord::State_Valid);
    root->Release();
    c.Capture();
    EXPECT_FALSE(h.NextCapture(&notify)); // the call that delivers the destruction
    EXPECT_EQ(h.GetState(), DisplayHandleRecord::State_Invalid);
    EXPECT_FALSE(h.NextCapture(&notify));
    EXPECT_FALSE(Handle().NextCapture(&notify));
}

// Shutdown(false) returns at once and leaves the work to the next NextCapture call, which finishes
// it and returns false.
TEST_F(ContextTest, ShutdownWithoutWaitIsCompletedByTheRenderSide)
{
    RecordingNotify notify;
    // Declared outside the block so that it can be asked again after the context is destroyed.
    Handle h;
    {
        Context c;
        Entry* root = c.CreateEntry(CountedData::Make(c.GetHeap()));
        h = Handle(root);
        c.Capture();
        ASSERT_TRUE(h.NextCapture(&notify));
        EXPECT_EQ(c.GetRenderNotify(), &notify);
        root->Release();
        c.Shutdown(false);
        // All bits set is no snapshot id: a context that was shut down captures nothing more.
        EXPECT_EQ(c.Capture(), ~uint64_t(0));
        EXPECT_FALSE(c.IsShutdownComplete());
        EXPECT_FALSE(h.NextCapture(&notify));
        EXPECT_TRUE(c.IsShutdownComplete());
    }
    // The context is gone; its handle answers alone.
    EXPECT_FALSE(h.NextCapture(&notify));
}

// The same waiting shutdown under three conditions. Where the work ran is read from the queue's
// counters, as the resulting state is the same in each case.
TEST_F(ContextTest, WaitingShutdownRunsOnTheRenderThreadInlineAndAfterItStopped)
{
    enum Mode
    {
        RenderThread,
        SameThread,
        Stopped
    };
    for (Mode mode : {RenderThread, SameThread, Stopped})
    {
        SCOPED_TRACE(int(mode));
        // The queue is declared before the notify that points at it and so outlives it.
        LsTest::ThreadQueue queue;
        auto notify = std::make_unique<RecordingNotify>(&queue);
        auto c = std::make_unique<Context>();
        Entry* root = c->CreateEntry(CountedData::Make(c->GetHeap()));
        Handle h(root);
        c->Capture();
        // The thread that takes the first capture differs by mode. With SameThread the shutdown is
        // expected to run directly, without touching the queue.
        if (mode == SameThread)
            EXPECT_TRUE(h.NextCapture(notify.get()));
        else
            queue.RunOnWorker([&] { EXPECT_TRUE(h.NextCapture(notify.get())); });
        // Once joined, the queue runs each further command on its caller, which is how a stopped
        // render thread looks to the shutdown.
        if (mode == Stopped) queue.Join();
        // RunOnWorker has already raised Executed by one in two of the modes, so only the
        // difference counts.
        const int before = queue.Executed.load();
        c->Shutdown(true);
        EXPECT_TRUE(c->IsShutdownComplete());
        EXPECT_EQ(c->GetRenderNotify(), nullptr);
        // Only a living worker adds to Executed. In the Stopped mode the command ran through the
        // direct branch of QueueRenderCommand and shows up in RanOnCaller instead.
        EXPECT_EQ(queue.Executed.load() - before, mode == RenderThread ? 1 : 0);
        EXPECT_EQ(queue.RanOnCaller.load(), mode == Stopped ? 1 : 0);
        EXPECT_EQ(h.GetState(), DisplayHandleRecord::State_Invalid);
        root->Release();
        c.reset();
        notify.reset();
    }
}

TEST_F(ContextTest, WaitingShutdownEndsWhenTheRenderLoopDropsItsRequest)
{
    LsTest::ThreadQueue queue;
    RecordingNotify notify(&queue);
    Context c;
    Entry* root = c.CreateEntry(CountedData::Make(c.GetHeap()));
    Handle h(root);
    c.Capture();
    // Has to finish before Hold, since a held worker would never run the command and RunOnWorker
    // would spin for ever.
    queue.RunOnWorker([&] { EXPECT_TRUE(h.NextCapture(&notify)); });
    // The loop takes nothing more, then ends with the request still queued.
    queue.Hold();
    // Needs a thread of its own, because Shutdown(true) blocks this one until the request is
    // answered or dropped.
    std::thread loopEnd(
        [&]
        {
            // Dropping before the request is queued would only repeat the Stopped mode of the test
            // above.
            while (queue.GetPendingCount() == 0)
                std::this_thread::yield();
            queue.DropAndStop();
        });
    c.Shutdown(true);
    loopEnd.join();
    EXPECT_TRUE(c.IsShutdownComplete());
    EXPECT_EQ(c.GetRenderNotify(), nullptr);
    EXPECT_EQ(queue.Dropped.load(), 1);
    EXPECT_EQ(queue.RanOnCaller.load(), 1); // asked again, and the stopped queue ran it here
    EXPECT_EQ(h.GetState(), DisplayHandleRecord::State_Invalid);
    root->Release();
}

// chain[i] has depth i and logs the value i, so visiting the deepest level first gives 99 down to
// 0.
TEST_F(ContextTest, PropagationVisitsTheDeepestLevelFirst)
{
    Context c;
    std::vector<int> order;
    std::vector<Entry*> chain;
    for (int i = 0; i < 100; ++i)
    {
        CountedData* d = CountedData::Make(c.GetHeap(), i);
        // A true result from PropagateUp carries the visit on to the parent. That is what turns
        // one queued entry into 100 visits in the second half.
        d->Up = true;
        d->pLog = &order;
        Entry* e = c.CreateEntry(d);
        if (!chain.empty()) e->SetParent(chain.back());
        chain.push_back(e);
    }
    order.clear();
    c.Capture();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], 99 - i);
    // Only the deepest queued: every ancestor is visited once, upwards.
    order.clear();
    chain.back()->AddToPropagate();
    c.Capture();
    EXPECT_EQ(order.size(), 100u);
    // From the bottom up, so that no entry is released while a child still has it as its parent.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        (*it)->SetParent(nullptr);
        (*it)->Release();
    }
    c.Capture();
}

// Every entry of a chain 100,000 deep queued at once (a walk to the top for each would take some
// 5 * 10^9 steps), then a pass after the chain forked and its bottom moved.
TEST_F(ContextTest, ADeepChainQueuedWholeIsOrderedInLinearTime)
{
    constexpr int Deep = 100000;
    Context c;
    std::vector<int> order;
    std::vector<Entry*> chain;
    chain.reserve(Deep);
    for (int i = 0; i < Deep; ++i)
    {
        // Up stays false, so no visit climbs and the log shows the queued entries only.
        CountedData* d = CountedData::Make(c.GetHeap(), i);
        d->pLog = &order;
        Entry* e = c.CreateEntry(d);
        ASSERT_NE(e, nullptr);
        if (!chain.empty()) e->SetParent(chain.back());
        chain.push_back(e);
    }
    c.Capture();
    ASSERT_EQ(order.size(), size_t(Deep));
    // Folded into one flag, so that a wrong order reports one failure instead of up to 100,000.
    bool descending = true;
    for (int i = 0; i < Deep; ++i)
        descending = descending && order[size_t(i)] == Deep - 1 - i;
    EXPECT_TRUE(descending);

    // A fork halfway down, the bottom entry moved under the top: the depths of a pass are not kept,
    // and the depths one walk finds serve the others.
    CountedData* d = CountedData::Make(c.GetHeap(), -1);
    d->pLog = &order;
    Entry* fork = c.CreateEntry(d);
    // The parent has depth 50,000, which puts the fork at 50,001, level with chain[Deep / 2 + 1].
    fork->SetParent(chain[Deep / 2]);
    // The last entry drops from depth 99,999 to 1. A depth remembered from the first pass would
    // put it first instead of last.
    chain.back()->SetParent(chain[0]);
    order.clear();
    chain.back()->AddToPropagate();
    chain[Deep / 2 + 1]->AddToPropagate();
    chain[2]->AddToPropagate();
    c.Capture();
    // The depths are 50,001, 50,001, 2 and 1. The fork was never queued by hand: its creation did
    // that, and on the shared level the entry queued later comes first.
    EXPECT_EQ(order, (std::vector<int>{Deep / 2 + 1, -1, 2, Deep - 1}));
    fork->SetParent(nullptr);
    fork->Release();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        (*it)->SetParent(nullptr);
        (*it)->Release();
    }
    c.Capture();
}

// With no memory for a larger table the pass handles depths 0 to 31 and leaves the eight entries
// at 32 to 39 queued, so they are late but not lost.
TEST_F(ContextTest, EntriesTooDeepForARefusedDepthTableWaitForTheNextCapture)
{
    LsTest::RefusingHeap heap(Memory::GetGlobalHeap());
    Context c(&heap);
    std::vector<int> order;
    std::vector<Entry*> chain;
    for (int i = 0; i < 40; ++i)
    {
        CountedData* d = CountedData::Make(&heap, i);
        d->pLog = &order;
        Entry* e = c.CreateEntry(d);
        if (!chain.empty()) e->SetParent(chain.back());
        chain.push_back(e);
    }
    // 32 levels fit the inline table; the capture itself is refused as well.
    heap.Refuse = true;
    c.Capture();
    std::vector<int> expected;
    for (int i = 31; i >= 0; --i)
        expected.push_back(i);
    EXPECT_EQ(order, expected);
    // Depths 32 and 39 are the two ends of the part that waits, and 31 is the last one handled.
    EXPECT_TRUE(chain[32]->IsQueuedForPropagate());
    EXPECT_TRUE(chain[39]->IsQueuedForPropagate());
    EXPECT_FALSE(chain[31]->IsQueuedForPropagate());
    heap.Refuse = false;
    order.clear();
    c.Capture();
    expected.clear();
    for (int i = 39; i >= 32; --i)
        expected.push_back(i);
    // Just the eight that waited. Up is false, so their ancestors are not visited a second time.
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(chain[39]->IsQueuedForPropagate());
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        (*it)->SetParent(nullptr);
        (*it)->Release();
    }
    c.Capture();
}

TEST_F(ContextTest, NextCaptureAllocatesNothing)
{
    LsTest::RefusingHeap heap(Memory::GetGlobalHeap());
    Context c(&heap);
    RecordingNotify notify;
    Entry* root = c.CreateEntry(CountedData::Make(&heap));
    Handle h(root);
    // Queues 20 snapshots, so the call below has a real backlog to work through.
    for (int i = 0; i < 20; ++i)
    {
        root->GetWritableData(1);
        c.Capture();
    }
    heap.Refuse = true;
    const int before = heap.Allocs;
    EXPECT_TRUE(h.NextCapture(&notify));
    EXPECT_EQ(heap.Allocs, before);
    // Each waiting snapshot is reported in a call of its own; the backlog is not merged.
    EXPECT_EQ(notify.Batches, 20);
    heap.Refuse = false;
    root->Release();
}

TEST_F(ContextTest, ManyUntakenCapturesAreReleasedAtCatchUp)
{
    Context c;
    RecordingNotify notify;
    Entry* root = c.CreateEntry(CountedData::Make(c.GetHeap()));
    Handle h(root);
    for (int i = 0; i < 1000; ++i)
    {
        root->GetWritableData(1);
        c.Capture();
    }
    EXPECT_EQ(c.GetCapturedCount(), 1000u);
    // The first round writes to the data created in the same snapshot and needs no clone. The
    // other 999 rounds clone, which makes 1000.
    EXPECT_EQ(CountedData::Live, 1000); // one version per snapshot
    ASSERT_TRUE(h.NextCapture(&notify));
    EXPECT_EQ(c.GetCapturedCount(), 0u);
    // The versions are freed by a capture, not by NextCapture. With 1000 on display, all up to 999
    // can go.
    c.Capture();
    EXPECT_EQ(c.GetLastFreedSnapshotId(), 999u);
    EXPECT_EQ(CountedData::Live, 2); // the version the displayed one replaced, and the displayed one
    root->Release();
}

TEST_F(ContextTest, ARefusedCaptureLeavesTheContextUsable)
{
    LsTest::RefusingHeap heap(Memory::GetGlobalHeap());
    Context c(&heap);
    RecordingNotify notify;
    Entry* root = c.CreateEntry(CountedData::Make(&heap, 1));
    Handle h(root);
    EXPECT_EQ(c.Capture(), 1u);
    Data(root)->Value = 1;
    // The clone is made while the heap still gives memory, so only the capture itself is refused
    // below.
    static_cast<CountedData*>(root->GetWritableData(1))->Value = 2;
    heap.Refuse = true;
    // The id of the last successful capture comes back. A caller can tell the refusal by the
    // number not having moved.
    EXPECT_EQ(c.Capture(), 1u); // nothing captured
    EXPECT_EQ(c.GetCurrentSnapshotId(), 2u);
    EXPECT_EQ(Data(root)->Value, 2);
    heap.Refuse = false;
    // Snapshot 2 was kept open with its pending write, so the retry closes it under the same id
    // and value 2 reaches the display.
    EXPECT_EQ(c.Capture(), 2u);
    ASSERT_TRUE(h.NextCapture(&notify));
    EXPECT_EQ(static_cast<const CountedData*>(root->GetDisplayData())->Value, 2);
    root->Release();
}

TEST_F(ContextTest, AServiceCommandOutlivingItsNotifyDoesNothing)
{
    auto notify = std::make_unique<RecordingNotify>();
    // This Ptr holds a reference of its own, so the command survives the notify that handed it
    // out.
    Ptr<Render::ThreadCommand> queued(notify->GetServiceCommand());
    notify.reset();
    queued->Execute();
    // One reference left means that the destroyed notify let go of its own.
    EXPECT_EQ(queued->GetRefCount(), 1);
}

class CountingCaptureNotify : public CaptureNotify
{
public:
    int Captures = 0, NextCaptures = 0, Shutdowns = 0;
    uint32_t ThreadId = 0;
    void OnCapture() override { ++Captures; }
    void OnNextCapture(RenderNotify*) override { ++NextCaptures; }
    void OnShutdown(bool) override { ++Shutdowns; }
    void OnSetCaptureThreadId(uint32_t id) override { ThreadId = id; }
};

TEST_F(ContextTest, CaptureNotifiesHearEveryStep)
{
    Ptr<CountingCaptureNotify> listener;
    // Adopt takes over the reference that new created. The count of 1 at the end thus shows that
    // the context dropped the one it took.
    listener.Adopt(new CountingCaptureNotify);
    // The capturing thread owns the context, so the id handed over is this thread's.
    const uint32_t me = Thread::GetCurrentThreadId();
    {
        Context c;
        RecordingNotify notify;
        c.AddCaptureNotify(listener.GetPtr());
        Entry* root = c.CreateEntry(CountedData::Make(c.GetHeap()));
        Handle h(root);
        c.Capture();
        // Requested between the two captures. LastForce keeps the flag of the last batch only,
        // which is the one that must be forced.
        c.ForceUpdateImages();
        c.Capture();
        h.NextCapture(&notify);
        EXPECT_TRUE(notify.LastForce);
        c.SetCaptureThreadId(me);
        EXPECT_EQ(c.GetOwnerThreadId(), me);
        // The context then ends without an explicit Shutdown, and its destruction alone must call
        // OnShutdown, exactly once.
        root->Release();
    }
    EXPECT_EQ(listener->Captures, 2);
    // Two snapshots were waiting when the single NextCapture call was made, and two notifications
    // are expected, not one.
    EXPECT_EQ(listener->NextCaptures, 2);
    EXPECT_EQ(listener->Shutdowns, 1);
    EXPECT_EQ(listener->ThreadId, me);
    EXPECT_EQ(listener->GetRefCount(), 1);
}

TEST_F(ContextTest, LinearHeapReleasesItsPages)
{
    // Each request below is as large as the page size given here, so the two cannot share a page
    // and the release has more than one to give back.
    Render::LinearHeap heap(Memory::GetGlobalHeap(), 8192);
    for (int i = 0; i < 2; ++i)
        ASSERT_NE(heap.Alloc(8192), nullptr);
    heap.ClearAndRelease();
    EXPECT_EQ(heap.GetFootprint(), 0u);
    EXPECT_EQ(heap.pFirst, nullptr);
}

} // namespace
