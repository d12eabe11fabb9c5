/*
 * Exercises the cycle collector on graphs of TestNode objects whose counts and order of
 * destruction can be read back. A typical test links nodes to each other and drops the caller's
 * references, which leaves counts above zero and puts nodes on the collector's root list; Collect
 * then marks from those roots and frees what only the cycle holds. The nodes write the ids of
 * finalized and destroyed objects to the fixture's Log, and Stats reports the collector's own
 * numbers. Other tests cover scheduling, deferred releases, generations, releasing a heap whole,
 * pinned counts and tagged pointers.
 */
#include "fx/as3/vm/RefCountCollector.h"

#include "tests/fx/as3/support/TestNode.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using LsTest::NodeLog;
using LsTest::TestNode;

namespace
{

// Gives each test a collector of its own. It is created after the heap fixture is set up and
// released before that fixture's TearDown, so whatever the collector still frees goes while the
// heap is in place. Gc may be null by then, when a test has released it itself.
class ScriptCollector : public LsTest::HeapFixture
{
protected:
    void SetUp() override
    {
        LsTest::HeapFixture::SetUp();
        Gc = new RefCountCollector;
    }
    void TearDown() override
    {
        if (Gc) Gc->Release();
        LsTest::HeapFixture::TearDown();
    }
    TestNode* Make(int id, uint32_t flags = 0) { return new TestNode(Gc, id, &Log, flags); }
    // Two nodes referring to each other, each also held by the caller.
    std::pair<TestNode*, TestNode*> Cycle(int a, int b, uint32_t flagsA = 0, uint32_t flagsB = 0)
    {
        // Once linked, each node has a count of 2: one for the caller and one for the other node.
        TestNode* x = Make(a, flagsA);
        TestNode* y = Make(b, flagsB);
        x->Link(0, y);
        y->Link(0, x);
        return {x, y};
    }

    RefCountCollector* Gc = nullptr;
    NodeLog Log;
};

class RecordingReceiver final : public RefCountCollector::StatsReceiver
{
public:
    void AddRootCount(uint32_t n) override { Calls.push_back({'r', n}); }
    void AddCollectedCount(uint32_t n) override { Calls.push_back({'c', n}); }
    std::vector<std::pair<char, uint32_t>> Calls;
};

// Runs body on a thread with a 64 KB stack.
void RunOnSmallStack(std::function<void()> body)
{
    // A step that recursed once per node would overflow this stack in the million-node tests: 64
    // KB is 65536 bytes, far less than one byte a node.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t thread;
    // The body crosses the C interface as a void pointer to this function's parameter, which stays
    // valid because pthread_join waits before the function returns.
    auto entry = [](void* p) -> void*
    {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, entry, &body), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST_F(ScriptCollector, ATwoCycleIsBufferedThenFreed)
{
    auto [a, b] = Cycle(1, 2);
    a->Release();
    b->Release();
    // Each count fell to 1: both are purple roots of generation 0.
    EXPECT_EQ(Gc->CountRoots(0), 2u);
    EXPECT_EQ(a->GetColor(), GcObject::Color_Purple);
    EXPECT_TRUE(b->IsBuffered());

    Ptr<RecordingReceiver> receiver;
    receiver.Adopt(new RecordingReceiver);
    RefCountCollector::Stats stats;
    stats.pReceiver = receiver;
    ASSERT_TRUE(Gc->Collect(0, false, &stats));
    EXPECT_EQ(Log.Destroyed.size(), 2u);
    // The second root was reached by marking from the first: only one was taken from the list, and
    // collected is the smaller of roots and freed.
    EXPECT_EQ(stats.RootsNumber, 1u);
    EXPECT_EQ(stats.FreedNumber, 2u);
    EXPECT_EQ(stats.CollectedNumber, 1u);
    EXPECT_EQ(stats.GenerationsNumber, 1u);
    EXPECT_EQ(Gc->CountRoots(2), 0u);
    EXPECT_EQ(receiver->Calls, (std::vector<std::pair<char, uint32_t>>{{'r', 1}, {'c', 1}}));
}

// The AddRef takes a from 1 back to 2, so it is no longer a candidate: the collector takes it off
// the list without scanning its children, and both counts stay as they were.
TEST_F(ScriptCollector, AReReferencedRootIsDroppedWithoutTraversal)
{
    auto [a, b] = Cycle(1, 2);
    a->Release(); // buffered
    a->AddRef();  // black again, still on the root list
    EXPECT_TRUE(a->IsBuffered());
    RefCountCollector::Stats stats;
    ASSERT_TRUE(Gc->Collect(0, false, &stats));
    EXPECT_EQ(stats.RootsNumber, 1u);
    EXPECT_EQ(stats.ScannedNumber, 0u);
    EXPECT_FALSE(a->IsBuffered());
    EXPECT_EQ(a->GetRefCount(), 2u);
    EXPECT_EQ(b->GetRefCount(), 2u);
    a->Release();
    b->Release();
    Gc->Collect(0, false, nullptr);
    EXPECT_EQ(Log.Destroyed.size(), 2u);
}

TEST_F(ScriptCollector, InstancesGoBeforeTheirTraits)
{
    // The traits come first on the list, yet are freed last.
    auto [traits, instance] = Cycle(1, 2, TestNode::FreeLast, 0);
    traits->Release();
    instance->Release();
    Gc->Collect(0, false, nullptr);
    EXPECT_EQ(Log.Destroyed, (std::vector<int>{2, 1}));
}

TEST_F(ScriptCollector, AFinalizeStepRunsOnceThenTheCycleIsFreed)
{
    auto [a, b] = Cycle(1, 2, TestNode::HasFinalize, 0);
    a->Release();
    b->Release();
    RefCountCollector::Stats stats;
    // One call does both: the finalize step runs, the cycle is still unreachable afterwards, and
    // it is freed without waiting for another Collect.
    ASSERT_TRUE(Gc->Collect(0, false, &stats));
    EXPECT_EQ(Log.Finalized, (std::vector<int>{1}));
    EXPECT_EQ(Log.Destroyed.size(), 2u);
    EXPECT_EQ(stats.FreedNumber, 2u);
}

TEST_F(ScriptCollector, AFinalizeStepThatStoresAReferenceKeepsTheCycle)
{
    static SPtr<TestNode>* keeper = nullptr;
    SPtr<TestNode> kept;
    keeper = &kept;
    auto [a, b] = Cycle(1, 2, TestNode::HasFinalize, 0);
    a->OnFinalize = [](TestNode* self) { *keeper = self; };
    a->Release();
    b->Release();
    Gc->Collect(0, false, nullptr);
    EXPECT_EQ(Log.Finalized, (std::vector<int>{1}));
    EXPECT_TRUE(Log.Destroyed.empty());
    // One count comes from b's link and one from kept, which the finalize step set.
    EXPECT_EQ(a->GetRefCount(), 2u);
    // Takes a from 2 to 1, so the cycle is held by nothing but itself once more. The next Collect
    // frees it without running the finalize step again.
    kept = nullptr;
    Gc->Collect(0, false, nullptr);
    EXPECT_EQ(Log.Finalized.size(), 1u);
    EXPECT_EQ(Log.Destroyed.size(), 2u);
}

TEST_F(ScriptCollector, ASharedChildKeepsOnlyTheLiveReference)
{
    auto [a, b] = Cycle(1, 2);
    TestNode* child = Make(3);
    TestNode* live = Make(4);
    a->Link(1, child);
    live->Link(0, child);
    // Takes child from 3 to 2. Freeing a takes one more away, and the count must stop at 1, or
    // live would be left with a dangling link.
    child->Release(); // held by a and live
    a->Release();
    b->Release();
    Gc->Collect(0, false, nullptr);
    EXPECT_EQ(Log.Destroyed.size(), 2u);
    EXPECT_EQ(child->GetRefCount(), 1u);
    // No collection is needed here: live and then child reach zero by plain counting.
    live->Release();
    EXPECT_EQ(Log.Destroyed.size(), 4u);
}

TEST_F(ScriptCollector, AGenerationTwoChildIsBufferedNotTraversed)
{
    TestNode* old = Make(1);
    // Two promoting collections in which it survives take it to generation 2.
    for (unsigned g = 0; g < 2; ++g)
    {
        // The pair brings the count back to 1, and a fall to a count above zero puts the node on
        // the root list. It is repeated for each round because a collection takes the survivor off
        // the list.
        old->AddRef();
        old->Release();
        ASSERT_TRUE(old->IsBuffered());
        Gc->Collect(g, true, nullptr);
    }
    ASSERT_EQ(old->GetGeneration(), 2u);
    ASSERT_FALSE(old->IsBuffered());

    TestNode* young = Make(2);
    young->Link(0, old);
    young->AddRef();
    young->Release();
    RefCountCollector::Stats stats;
    Gc->Collect(0, false, &stats);
    // Only young is scanned. Its child is of an older generation than the one being collected, so
    // it goes on its own generation's root list instead of being followed.
    EXPECT_EQ(stats.ScannedNumber, 1u);
    EXPECT_TRUE(old->IsBuffered());
    EXPECT_EQ(old->GetColor(), GcObject::Color_Black); // given back by the live parent's scan
    // CountRoots adds up the generations from 0 to its argument, so the difference counts
    // generation 2 alone.
    EXPECT_EQ(Gc->CountRoots(2) - Gc->CountRoots(1), 1u);
    EXPECT_EQ(old->GetRefCount(), 2u);
    young->Release();
    old->Release();
    EXPECT_EQ(Log.Destroyed.size(), 2u);
}

TEST_F(ScriptCollector, CollectingInsideAFinalizeStepAnswersFalse)
{
    static int answer = -1;
    auto [a, b] = Cycle(1, 2, TestNode::HasFinalize, 0);
    a->OnFinalize = [](TestNode* self)
    {
        RefCountCollector::Stats stats;
        // A stale number, to show that a refused call still resets the stats it was given.
        stats.RootsNumber = 7;
        // The outer Collect is still in progress here; this one returns false and the outer one
        // goes on to free the cycle.
        answer = self->GetCollector()->Collect(0, false, &stats) ? 1 : 0;
        EXPECT_EQ(stats.RootsNumber, 0u);
    };
    a->Release();
    b->Release();
    EXPECT_TRUE(Gc->Collect(0, false, nullptr));
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(Log.Destroyed.size(), 2u);
}

TEST_F(ScriptCollector, WeakReferencesReadDeadBeforeTheDestructorRuns)
{
    static std::vector<bool> deadInDestructor;
    deadInDestructor.clear();
    auto [a, b] = Cycle(1, 2);
    Value weak = Value::ConstructObject(a);
    ASSERT_TRUE(weak.MakeWeakRef());
    a->pContext = &weak;
    a->OnDestroy = [](TestNode* self)
    { deadInDestructor.push_back(!static_cast<Value*>(self->pContext)->IsValidWeakRef()); };
    a->Release();
    b->Release();
    EXPECT_TRUE(weak.IsValidWeakRef());
    Gc->Collect(0, false, nullptr);
    // One entry, true: the destructor of a ran once and already saw the weak reference as dead.
    EXPECT_EQ(deadInDestructor, (std::vector<bool>{true}));
    EXPECT_FALSE(weak.IsValidWeakRef());
    EXPECT_EQ(Gc->GetProxyCount(), 0u);
}

// Each movie has its own pair of counters, but the collector's total must follow the frames and
// not the calls: six frames with two calls each make 6, not 12.
TEST_F(ScriptCollector, MoviesSharingACollectorAdvanceItOnceAFrame)
{
    Gc->SetParams(-1, 2, -1, -1, -1);
    uint32_t fa = 0, ma = 0, fb = 0, mb = 0;
    std::vector<TestNode*> held;
    for (int frame = 1; frame <= 6; ++frame)
    {
        if (frame == 3)
        {
            // Three possible roots exceed the threshold of 2: the first movie's step collects.
            for (int i = 0; i < 3; ++i)
            {
                TestNode* n = Make(10 + i);
                // AddRef and Release leave a live node with a count of 1 on the root list, so the
                // collection at frame 3 has roots to look at but nothing to free.
                n->AddRef();
                n->Release();
                held.push_back(n);
            }
        }
        Gc->AdvanceMovieFrame(&fa, &ma, nullptr);
        Gc->AdvanceMovieFrame(&fb, &mb, nullptr);
        SCOPED_TRACE(frame);
        EXPECT_EQ(Gc->GetTotalFrames(), uint32_t(frame));
    }
    EXPECT_EQ(Gc->GetCollectionCount(), 1u);
    for (TestNode* n : held)
        n->Release();
}

TEST_F(ScriptCollector, SetParamsMinusOneAndZeroPeriodsGiveDefaults)
{
    struct Case
    {
        int32_t Args[5];
        uint32_t Frames, Roots, Promotion, Gen1, Gen2;
    };
    // The arguments are frames, roots, promotion period, generation 1 period and generation 2
    // period. All rows use one collector: in the last one 0 is kept for the first two, while the
    // periods return to 5, 5 and 10 instead of staying at the 2, 3 and 4 of the row before.
    const Case cases[] = {
        {{-1, -1, -1, -1, -1}, 0, 1000, 5, 5, 10},
        {{3, 50, 2, 3, 4}, 3, 50, 2, 3, 4},
        {{0, 0, 0, 0, 0}, 0, 0, 5, 5, 10}, // periods are divisors
    };
    for (const Case& c : cases)
    {
        Gc->SetParams(c.Args[0], c.Args[1], c.Args[2], c.Args[3], c.Args[4]);
        EXPECT_EQ(Gc->GetMaxFramesBetweenCollections(), c.Frames);
        EXPECT_EQ(Gc->GetPresetRootCount(), c.Roots);
        EXPECT_EQ(Gc->GetRootThreshold(), c.Roots);
        EXPECT_EQ(Gc->GetPromotionPeriod(), c.Promotion);
        EXPECT_EQ(Gc->GetGen1Period(), c.Gen1);
        EXPECT_EQ(Gc->GetGen2Period(), c.Gen2);
    }
}

class LoggedHolder final : public RefCountCollector::DeferredReleaseHolder
{
public:
    LoggedHolder(int id, std::vector<int>* log) : Id(id), pLog(log) {}
    ~LoggedHolder() override { pLog->push_back(Id); }
    int Id;
    std::vector<int>* pLog;
};

TEST_F(ScriptCollector, DeferredHoldersGoNewestFirstAndAskForAnotherCollection)
{
    std::vector<int> released;
    for (int id = 1; id <= 3; ++id)
    {
        auto* holder = new LoggedHolder(id, &released);
        // The collector takes a reference of its own, so the Release that follows does not destroy
        // the holder.
        Gc->AddDeferredRelease(holder);
        holder->Release();
    }
    Gc->AddDeferredRelease(nullptr);
    EXPECT_TRUE(released.empty());
    Gc->ForceCollect(nullptr, RefCountCollector::Request_Gen1);
    EXPECT_EQ(released, (std::vector<int>{3, 2, 1}));
    // The same request that ScheduleCollect(1) sets. Releasing a holder can drop the last outside
    // reference to a cycle, so the collector asks for another pass; running that pass with no
    // holders left clears the request.
    EXPECT_EQ(Gc->GetScheduledRequest(), 0x18u);
    Gc->RunScheduledRequest(nullptr);
    EXPECT_EQ(Gc->GetScheduledRequest(), 0u);
}

TEST_F(ScriptCollector, SuspendedCollectorCountsFramesAndSchedulesCollectNow)
{
    // With a threshold of 1 the two roots made below would be enough to start a collection; only
    // the suspension prevents it.
    Gc->SetParams(-1, 1, -1, -1, -1);
    TestNode* a = Make(1);
    TestNode* b = Make(2);
    for (TestNode* n : {a, b})
    {
        n->AddRef();
        n->Release();
    }
    Gc->Suspend();
    uint32_t f = 0, m = 0;
    Gc->AdvanceMovieFrame(&f, &m, nullptr);
    Gc->AdvanceMovieFrame(&f, &m, nullptr);
    EXPECT_EQ(Gc->GetTotalFrames(), 2u);
    EXPECT_EQ(Gc->GetCollectionCount(), 0u);
    Gc->ForceCollect(nullptr, RefCountCollector::Request_AllNoPromote);
    EXPECT_EQ(Gc->CountRoots(2), 2u);
    // While suspended this records a request instead of collecting; after Resume the same call
    // does the work.
    Gc->CollectNow(nullptr);
    EXPECT_EQ(Gc->GetScheduledRequest(), 0x0Au);
    Gc->Resume();
    Gc->CollectNow(nullptr);
    EXPECT_EQ(Gc->CountRoots(2), 0u);
    EXPECT_EQ(Gc->GetCollectionCount(), 1u);
    a->Release();
    b->Release();
}

TEST_F(ScriptCollector, ScheduleAndForceChooseTheirRequests)
{
    // Kinds 0 to 2 give 0x08 plus 0x10 times the kind, so kind 2 gives 0x28. Kind 7 is out of
    // range and gets the request of kind 0. Each call replaces the request before it, as 0x08
    // after 0x28 shows.
    const struct
    {
        int Kind;
        uint32_t Request;
    } cases[] = {{0, 0x08}, {1, 0x18}, {2, 0x28}, {7, 0x08}};
    for (const auto& c : cases)
    {
        Gc->ScheduleCollect(c.Kind);
        EXPECT_EQ(Gc->GetScheduledRequest(), c.Request);
    }
    Gc->ForceCollectGarbage(1, true, nullptr);
    EXPECT_EQ(Gc->GetCollectionCount(), 1u); // 0x01 counts as a full collection
}

TEST_F(ScriptCollector, AMillionNodeChainIsReleasedOnASmallStack)
{
    TestNode* head = new TestNode(Gc, 0);
    TestNode* last = head;
    for (int i = 1; i < 1000000; ++i)
    {
        auto* n = new TestNode(Gc, i);
        // Hands the node's creation reference to its predecessor, so each node has exactly one
        // owner and releasing the head brings down the whole chain.
        last->Children[0].SetNoAddRef(n);
        last = n;
    }
    RunOnSmallStack([head] { head->Release(); });
    EXPECT_EQ(Gc->CountRoots(2), 0u);
}

TEST_F(ScriptCollector, AMillionNodeRingIsCollectedOnASmallStack)
{
    TestNode* head = new TestNode(Gc, 0);
    TestNode* last = head;
    for (int i = 1; i < 1000000; ++i)
    {
        auto* n = new TestNode(Gc, i);
        last->Children[0].SetNoAddRef(n);
        last = n;
    }
    // Gives head a second reference, so the release below leaves it at 1 and on the root list
    // instead of taking the ring down at once.
    last->Link(0, head);
    head->Release();
    RefCountCollector::Stats stats;
    RunOnSmallStack([this, &stats] { Gc->Collect(0, false, &stats); });
    EXPECT_EQ(stats.FreedNumber, 1000000u);
}

TEST_F(ScriptCollector, CollectingMakesNoHeapCall)
{
    auto [a, b] = Cycle(1, 2);
    Value weak = Value::ConstructObject(b);
    ASSERT_TRUE(weak.MakeWeakRef());
    b->Release();
    a->Slot = weak; // the collector skips weak slots
    {
        LsTest::GlobalHeapCounter counter;
        RefCountCollector::Stats stats;
        Gc->Collect(2, true, &stats);
        EXPECT_EQ(stats.RootsNumber, 1u);
        EXPECT_EQ(counter.Heap.Allocs + counter.Heap.Reallocs + counter.Heap.Frees, 0);
    }
    EXPECT_TRUE(Log.Destroyed.empty());
    a->Release();
    Gc->Collect(2, false, nullptr);
    EXPECT_EQ(Log.Destroyed.size(), 2u);
}

TEST_F(ScriptCollector, TheDestructorCollectsWhatIsLeft)
{
    auto [a, b] = Cycle(1, 2);
    a->Release();
    b->Release();
    Gc->Release();
    // Keeps TearDown from releasing the collector a second time.
    Gc = nullptr;
    EXPECT_EQ(Log.Destroyed.size(), 2u);
}

// A release whole collects as a full collection does, but garbage that holds nothing outside its
// heap is left there (unlinked, its weak references dead) instead of being torn down: a ring of
// heap-only nodes with an outside node in a cycle, traits, a node with a finalize step and one a
// holder outside the collector still has. Afterwards collections free as before.
TEST_F(ScriptCollector, AReleaseWholeLeavesHeapOnlyGarbageToItsHeap)
{
    HeapDesc desc;
    // Nodes left in this heap are never freed one by one, so the heap has to take their blocks
    // along when it is released.
    desc.Flags = HeapDesc::HeapFlag_ReleaseBlocks;
    MemoryHeap* heap = Memory::GetGlobalHeap()->CreateHeap("Released whole", desc);
    auto make = [&](int id, bool outside, uint32_t flags = 0)
    {
        auto* n = new (heap) TestNode(Gc, id, &Log, flags);
        n->Outside = outside;
        return n;
    };
    constexpr int RingSize = 1000;
    std::vector<TestNode*> ring;
    for (int i = 0; i < RingSize; ++i)
        ring.push_back(make(100 + i, false));
    for (int i = 0; i < RingSize; ++i)
        ring[i]->Link(0, ring[(i + 1) % RingSize]);
    TestNode* outside = make(1, true);
    TestNode* traits = make(2, true, TestNode::FreeLast);
    TestNode* finalized = make(3, false, TestNode::HasFinalize);
    TestNode* held = make(4, true);
    // The outside node forms a cycle with ring[0]; traits, finalized and held are only pointed to
    // from the ring.
    ring[0]->Link(1, outside);
    outside->Link(0, ring[0]);
    ring[1]->Link(1, traits);
    ring[2]->Link(1, finalized);
    ring[3]->Link(1, held);
    Value weak = Value::ConstructObject(ring[5]);
    ASSERT_TRUE(weak.MakeWeakRef());
    for (TestNode* n : ring)
        n->Release();
    // held is not in this list: it keeps its creation reference and so stays reachable from
    // outside the ring.
    for (TestNode* n : {outside, traits, finalized})
        n->Release();

    // The baseline for the count below: 1000 ring nodes and four others are scanned once and the
    // finalized node once more, which makes 1005.
    const uint64_t scanned = Gc->GetScannedTotal();
    Gc->PlanReleaseWhole();
    Gc->ReleaseWhole();
    EXPECT_FALSE(Gc->IsReleaseWholePlanned());
    // Each object is scanned once; the node with a finalize step comes back for a second pass.
    EXPECT_EQ(Gc->GetScannedTotal() - scanned, uint64_t(RingSize) + 5);
    // The 1000 ring nodes and the finalized one, which is heap-only too and is left behind once
    // its step has run.
    EXPECT_EQ(Gc->GetLeftInHeapCount(), uint64_t(RingSize) + 1);
    EXPECT_EQ(Log.Finalized, (std::vector<int>{3}));
    std::vector<int> destroyed = Log.Destroyed;
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2})) << "the outside node and the traits, nothing heap-only";
    EXPECT_FALSE(weak.IsValidWeakRef());
    // From 2 to 1: the reference of ring[3] was taken back although ring[3] itself was not torn
    // down.
    EXPECT_EQ(held->GetRefCount(), 1u) << "held from outside: it survives";
    held->Release();
    EXPECT_EQ(Log.Destroyed.back(), 4);

    auto [a, b] = Cycle(5, 6);
    // Made heap-only like the ring, to show that the plan ends with its one release. An ordinary
    // Collect destroys both, which completes the five ids 1, 2, 4, 5 and 6.
    a->Outside = b->Outside = false;
    a->Release();
    b->Release();
    Gc->Collect(0, false, nullptr);
    EXPECT_EQ(Log.Destroyed.size(), 5u) << "collections free heap-only garbage again";
    EXPECT_EQ(Gc->GetLeftInHeapCount(), uint64_t(RingSize) + 1);
    weak = Value();
    heap->Release(); // the ring's blocks go with it
}

// A cycle held only by a deferred holder becomes garbage when the first pass ends and releases the
// holder: the release whole goes on with another pass, so that nothing is left for the collector's
// own end, after the machine.
TEST_F(ScriptCollector, AReleaseWholeCollectsWhatItsDeferredReleasesLeave)
{
    auto [a, b] = Cycle(1, 2);
    // With the holder, a has three references: the caller's, b's and this one. After the releases
    // below only the holder keeps the cycle alive.
    auto* holder = new RefCountCollector::DeferredReleaseHolder(a, nullptr);
    Gc->AddDeferredRelease(holder);
    holder->Release();
    a->Release();
    b->Release();
    Gc->PlanReleaseWhole();
    Gc->ReleaseWhole();
    std::vector<int> destroyed = Log.Destroyed;
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
}

TEST_F(ScriptCollector, APinnedCountNeverMoves)
{
    TestNode* n = Make(1);
    // The count starts at 1 and the loop adds RefCountMask - 2, which stops one short of the pin.
    for (uint32_t i = 1; i < GcObject::RefCountMask - 1; ++i)
        n->AddRef();
    EXPECT_EQ(n->GetRefCount(), GcObject::RefCountMask - 1);
    n->AddRef(); // reaches the pin
    // Debug builds stop on an assertion here. In other builds the macro just runs the statement,
    // and the checks below hold there too because a pinned count stays at the mask.
    EXPECT_DEBUG_DEATH(n->AddRef(), "pinned");
    n->Release();
    EXPECT_EQ(n->GetRefCount(), GcObject::RefCountMask);
    EXPECT_TRUE(Log.Destroyed.empty());
    n->Delete(); // a pinned object leaks; the test returns its memory itself
}

TEST(SPtr, ReleasingATaggedFieldOnlyClearsTheTag)
{
    SPtr<GcObject> field;
    // Aligned to 8 so that bit 0 of the address is free for the tag. These bytes are no object, so
    // Release must not follow the pointer.
    alignas(8) static unsigned char fake[8];
    GcObject* tagged = reinterpret_cast<GcObject*>(reinterpret_cast<uintptr_t>(fake) | 1);
    field.SetNoAddRef(tagged);
    EXPECT_TRUE(field.IsTagged());
    field.Release();
    EXPECT_FALSE(field.IsTagged());
    EXPECT_EQ(field.GetPtr(), reinterpret_cast<GcObject*>(fake));
    // Empties the field without releasing; with the tag gone, its destructor would otherwise treat
    // the eight bytes as a live object.
    field.Detach();
}

} // namespace
