// The render-thread command queue: slot sizes, the wrap, blocked posters, single-threaded posting,
// the stop, commands left behind, and a two-poster stress run.
// test-options: tsan
#include "platform/RTCommandQueue.h"
#include "port/sys/Thread.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/KernelFixture.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Platform;

namespace
{

// Receives the queued calls. Order is a plain vector without a lock, so Note and Add suit tests
// where one thread executes the commands. The long runs use AddAtomic, which changes only Sum.
struct Target
{
    std::vector<int> Order;
    std::atomic<int> Sum{0};
    void Note() { Order.push_back(-1); }
    void Add(int v)
    {
        Order.push_back(v);
        Sum += v;
    }
    void AddAtomic(int v) { Sum += v; }
    int Twice(int v) { return 2 * v; }
    bool Fail(int) { return true; }
};

// A counted object whose references are watched.
struct Counted : RefCountBase<Counted, Stat_Mem_General>
{
};
// Takes its argument by value, so a queued command carries a counted reference for as long as it
// sits in the ring.
struct Holder
{
    void Take(Ptr<Counted>) {}
};

using Note = RTCommandMF0<Target>;
using Add = RTCommandMF1<Target, int>;

class Queue : public LsTest::KernelFixture
{
protected:
    // Runs every command in the ring on this thread; false when it was empty.
    static int Drain(RTCommandQueue& q, RTCommandQueue::CommandBuffer& buf, int max = 1 << 30)
    {
        // Counts the commands run, up to max, so an empty ring gives 0. Comparing the offsets
        // before each pop ends the loop as soon as nothing is left.
        int n = 0;
        while (n < max && q.GetReadOffset() != q.GetWriteOffset() && q.PopCommand(&buf))
        {
            buf.GetCommand()->Execute(&q);
            // Comes after Execute, because a waiting poster may read its result, or leave the
            // scope that holds it, once it is released.
            q.NotifyCommandDone(buf.GetCommand());
            ++n;
        }
        return n;
    }
    static void WaitBlocked(RTCommandQueue& q, int count)
    {
        // Spins until the given number of posters are blocked, which fixes the order of events
        // between threads. There is no timeout: a poster that does not block hangs the test.
        while (q.GetBlockedPosterCount() < count)
            std::this_thread::yield();
    }
};

TEST_F(Queue, A56ByteCommandTakesA64ByteSlot)
{
    static_assert(sizeof(Note) == 56);
    Target t;
    RTCommandQueue q(RTCommandQueue::MultiThreaded);
    ASSERT_TRUE(q.PushCommandNoWait(Note(&t, &Target::Note)));
    EXPECT_EQ(q.GetWriteOffset(), 64u);
}

TEST_F(Queue, WrapsAtTheEndAndRemembersTheWrapEnd)
{
    Target t;
    RTCommandQueue q(RTCommandQueue::MultiThreaded);
    RTCommandQueue::CommandBuffer buf;
    for (int i = 0; i < 1023; ++i)
        ASSERT_TRUE(q.PushCommandNoWait(Add(&t, &Target::Add, i)));
    // 1023 slots of 64 bytes make 65472, which leaves exactly one slot before the end at 65536.
    ASSERT_EQ(q.GetWriteOffset(), 65472u);
    // The last slot before the end is used as it stands.
    ASSERT_TRUE(q.PushCommandNoWait(Add(&t, &Target::Add, 1023)));
    EXPECT_EQ(q.GetWriteOffset(), 65536u);
    EXPECT_EQ(q.GetWrapEnd(), 0u);

    // The ring is full, with write at its end and read still at 0, so this push has to wait on its
    // own thread.
    std::thread poster([&] { EXPECT_TRUE(q.PushCommandNoWait(Add(&t, &Target::Add, 5000))); });
    WaitBlocked(q, 1);
    // One pop leaves read at 64, not more than the command's size: the poster blocks again.
    ASSERT_EQ(Drain(q, buf, 1), 1);
    WaitBlocked(q, 1);
    ASSERT_EQ(Drain(q, buf, 1), 1);
    poster.join();
    EXPECT_EQ(q.GetReadOffset(), 128u);
    EXPECT_EQ(q.GetWriteOffset(), 64u);
    // The poster's command went into the slot at 0, moving write to 64. The wrap end records where
    // the older commands stop, so that the reader knows when to go back to the start.
    EXPECT_EQ(q.GetWrapEnd(), 65536u);

    Drain(q, buf);
    buf.Clear();
    ASSERT_EQ(t.Order.size(), 1025u);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(t.Order[i], i);
    EXPECT_EQ(t.Order[1024], 5000);
    // With the ring empty again, the read offset and the wrap end are both back at 0.
    EXPECT_EQ(q.GetReadOffset(), 0u);
    EXPECT_EQ(q.GetWrapEnd(), 0u);
}

TEST_F(Queue, BlockedPostersAreReleasedByPopsOldestFirst)
{
    Target t;
    RTCommandQueue q(RTCommandQueue::MultiThreaded);
    RTCommandQueue::CommandBuffer buf;
    for (int i = 0; i < 1024; ++i)
        ASSERT_TRUE(q.PushCommandNoWait(Add(&t, &Target::Add, i)));
    ASSERT_EQ(Drain(q, buf, 2), 2);
    ASSERT_TRUE(q.PushCommandNoWait(Add(&t, &Target::Add, 1024))); // wraps to 0; write 64, read 128
    // The free gap from 64 to 128 is just one slot. Filling it would make write equal to read,
    // which looks like an empty ring, so the push blocks.
    std::thread first([&] { EXPECT_TRUE(q.PushCommandNoWait(Add(&t, &Target::Add, 7000))); });
    WaitBlocked(q, 1);
    std::thread second([&] { EXPECT_TRUE(q.PushCommandNoWait(Add(&t, &Target::Add, 8000))); });
    // The second thread starts only after the first is known to be blocked, which settles who is
    // the oldest.
    WaitBlocked(q, 2);
    ASSERT_EQ(Drain(q, buf, 1), 1); // read 192: room for one, the oldest poster goes
    first.join();
    EXPECT_EQ(q.GetBlockedPosterCount(), 1);
    ASSERT_EQ(Drain(q, buf, 1), 1);
    second.join();
    Drain(q, buf);
    buf.Clear();
    ASSERT_GE(t.Order.size(), 2u);
    // Joining the first poster before the next pop makes the order of these two commands certain.
    EXPECT_EQ(t.Order[t.Order.size() - 2], 7000);
    EXPECT_EQ(t.Order.back(), 8000);
}

TEST_F(Queue, SingleThreadedPostsRunAtOnceWithoutTheRing)
{
    Target t;
    RTCommandQueue q(RTCommandQueue::SingleThreaded);
    // Makes this thread the render thread, so the commands posted below run here, inside the push.
    q.SetRenderThreadId(port::sys::currentThreadId());
    int result = 0;
    RTCommandMF1R<Target, int, int> twice(&t, &Target::Twice, &result, 21);
    ASSERT_TRUE(q.PushCommandAndWait(twice));
    EXPECT_EQ(result, 42);
    ASSERT_TRUE(q.PushCommandNoWait(Add(&t, &Target::Add, 3)));
    EXPECT_EQ(t.Order, std::vector<int>{3});
    // An unmoved write offset proves that the commands bypassed the ring.
    EXPECT_EQ(q.GetWriteOffset(), 0u);
}

TEST_F(Queue, AutomaticModeFollowsTheProcessorCount)
{
    EXPECT_EQ(RTCommandQueue(2).IsSingleThreaded(), Thread::GetCPUCount() < 2);
    // The low twelve bits of 0x1001 are 1, the single-threaded mode.
    EXPECT_TRUE(RTCommandQueue(0x1001).IsSingleThreaded()); // flags above the low twelve bits are ignored
}

TEST_F(Queue, PushesAreRefusedAfterTheStop)
{
    Target t;
    RTCommandQueue q(RTCommandQueue::MultiThreaded);
    q.SetExiting();
    EXPECT_FALSE(q.PushCommandNoWait(Add(&t, &Target::Add, 1)));
    bool result = false;
    RTCommandMF1R<Target, bool, int> cmd(&t, &Target::Fail, &result, 0);
    EXPECT_FALSE(q.PushCommandAndWait(cmd));
    // Fail returns true, so a result that is still false shows the command did not run.
    EXPECT_FALSE(result);
}

TEST_F(Queue, ACommandThatCannotBeWaitedForIsNeverQueued)
{
    Target t;
    RTCommandQueue q(RTCommandQueue::MultiThreaded);
    bool result = false;
    RTCommandMF1R<Target, bool, int> cmd(&t, &Target::Fail, &result, 0);
    {
        // No wait node can be made: the command, which points at `result` here, must not stay behind.
        LsTest::GlobalHeapCounter heap;
        // Refusals apply only inside this scope; the pushes after it find a working heap again.
        heap.Heap.RefuseAllocs = true;
        EXPECT_FALSE(q.PushCommandAndWait(cmd));
    }
    // Equal offsets mean that nothing was left in the ring, where it would later write through a
    // pointer to a dead local.
    EXPECT_EQ(q.GetWriteOffset(), q.GetReadOffset());
    EXPECT_EQ(q.GetWrapEnd(), 0u);
    EXPECT_TRUE(q.PushCommandNoWait(Add(&t, &Target::Add, 5)));
    RTCommandQueue::CommandBuffer buf;
    EXPECT_EQ(Drain(q, buf), 1);
    buf.Clear();
    EXPECT_EQ(t.Sum.load(), 5);
    EXPECT_FALSE(result);
}

TEST_F(Queue, DroppedCommandsReleaseWhatTheyHoldAndTheirWaiters)
{
    Counted* c = new Counted;
    Holder h;
    {
        RTCommandQueue q(RTCommandQueue::MultiThreaded);
        ASSERT_TRUE(
            q.PushCommandNoWait(RTCommandMF1<Holder, Ptr<Counted>>(&h, &Holder::Take, Ptr<Counted>(c))));
        // One reference belongs to the test and one to the copy in the ring; the temporaries are
        // already gone.
        EXPECT_EQ(c->GetRefCount(), 2);

        // A waiting poster whose command never runs is let go when the loop discards the ring.
        Target t;
        // Starts as true so that the false expected later can come only from the refused wait.
        bool result = false, returned = true;
        std::thread poster(
            [&]
            {
                RTCommandMF1R<Target, bool, int> cmd(&t, &Target::Fail, &result, 0);
                returned = q.PushCommandAndWait(cmd);
            });
        // Two 64-byte slots reach 128, so from here on the waiting command is known to be in the
        // ring.
        while (q.GetWriteOffset() < 128)
            std::this_thread::yield();
        // The stop comes first so that no new command can enter while the ring is being emptied.
        q.SetExiting();
        q.DiscardPending();
        poster.join();
        EXPECT_FALSE(returned);
        EXPECT_FALSE(result);
        EXPECT_EQ(c->GetRefCount(), 1);
        // And one more left in the ring for the destructor.
        RTCommandQueue q2(RTCommandQueue::MultiThreaded);
        ASSERT_TRUE(
            q2.PushCommandNoWait(RTCommandMF1<Holder, Ptr<Counted>>(&h, &Holder::Take, Ptr<Counted>(c))));
        EXPECT_EQ(c->GetRefCount(), 2);
    }
    EXPECT_EQ(c->GetRefCount(), 1);
    c->Release();
}

TEST_F(Queue, PostingAMillionCommandsAllocatesNothingPerCommand)
{
    Target t;
    RTCommandQueue q(RTCommandQueue::MultiThreaded);
    RTCommandQueue::CommandBuffer buf;
    // Created after the queue, so that only allocations made while posting and draining are
    // counted.
    LsTest::GlobalHeapCounter counter;
    for (int batch = 0; batch < 1000; ++batch)
    {
        // A batch takes 1000 slots of 64 bytes, or 64000 of the ring's 65536. It therefore fits
        // without blocking, which matters because this same thread does the draining.
        for (int i = 0; i < 1000; ++i)
            q.PushCommandNoWait(RTCommandMF1<Target, int>(&t, &Target::AddAtomic, 1));
        ASSERT_EQ(Drain(q, buf), 1000);
    }
    buf.Clear();
    EXPECT_EQ(t.Sum.load(), 1000000);
    EXPECT_EQ(counter.Heap.Allocs, 0);
}

TEST_F(Queue, TwoPostersWithWaitingAndReturningCommands)
{
    Target t;
    RTCommandQueue q(RTCommandQueue::MultiThreaded);
    // Stops the queue from inside a command. It is posted after both posters have finished, so the
    // commands queued before it run first.
    struct Stopper
    {
        RTCommandQueue* Q;
        void Stop() { Q->SetExiting(); }
    } stopper{&q};
    std::thread consumer(
        [&]
        {
            RTCommandQueue::CommandBuffer buf;
            while (!q.IsExiting() && q.PopCommand(&buf))
            {
                buf.GetCommand()->Execute(&q);
                q.NotifyCommandDone(buf.GetCommand());
            }
            // Releases the last popped command before the ones still in the ring are dropped.
            buf.Clear();
            q.DiscardPending();
        });
    constexpr int N = 20000;
    auto post = [&](int seed)
    {
        for (int i = 0; i < N; ++i)
        {
            if (i % 7 == 0)
            {
                // A local is enough for the result, since the push returns only after the command
                // has written it.
                int result = 0;
                RTCommandMF1R<Target, int, int> cmd(&t, &Target::Twice, &result, i + seed);
                ASSERT_TRUE(q.PushCommandAndWait(cmd));
                ASSERT_EQ(result, 2 * (i + seed));
            }
            else if (i % 5 == 0)
            {
                RTCommandMF1<Target, int> cmd(&t, &Target::AddAtomic, 1);
                ASSERT_TRUE(q.PushCommandAndWait(cmd));
            }
            else
                ASSERT_TRUE(q.PushCommandNoWait(RTCommandMF1<Target, int>(&t, &Target::AddAtomic, 1)));
        }
    };
    // Different seeds give the two threads different results, so an answer delivered to the wrong
    // poster would be noticed.
    std::thread a(post, 0), b(post, 1000000);
    a.join();
    b.join();
    RTCommandMF0<Stopper> stop(&stopper, &Stopper::Stop);
    ASSERT_TRUE(q.PushCommandAndWait(stop));
    consumer.join();
    int expected = 0;
    for (int i = 0; i < N; ++i)
        expected += i % 7 == 0 ? 0 : 1;
    EXPECT_EQ(t.Sum.load(), 2 * expected);
}

} // namespace
