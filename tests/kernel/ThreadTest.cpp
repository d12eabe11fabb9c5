// test-options: tsan
#include "kernel/Thread.h"

#include "port/sys/Clock.h"
#include "port/sys/Event.h"
#include "port/sys/Thread.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace Lodestone;

namespace
{

using ThreadTest = LsTest::KernelFixture;

// A thread body that blocks until released, counting its runs.
struct Gate
{
    // Stays set once set, so a single set() lets through every waiting run and any later one.
    port::sys::ManualEvent Open;
    std::atomic<int> Runs{0};

    static int Body(Thread*, void* data)
    {
        auto* gate = static_cast<Gate*>(data);
        // The increment gives each run its own number, so the exit code tells which run reported:
        // 101 for the first, 102 for the second.
        int run = ++gate->Runs;
        gate->Open.wait(port::sys::kWaitForever);
        return 100 + run;
    }
};

// A refused Start must leave no trace: nothing listed, no extra reference, the body not run.
TEST_F(ThreadTest, StartWithStateZeroIsRefused)
{
    Gate gate;
    Ptr<Thread> thread;
    // Adopt takes over the reference that new created without adding one, which is why the count
    // below is 1.
    thread.Adopt(new Thread(Gate::Body, &gate));
    EXPECT_FALSE(thread->Start(Thread::NotRunning));
    EXPECT_EQ(thread->GetThreadState(), Thread::NotRunning);
    EXPECT_EQ(ThreadList::GetRunningCount(), 0u);
    EXPECT_EQ(thread->GetRefCount(), 1);
    EXPECT_EQ(gate.Runs.load(), 0);
}

TEST_F(ThreadTest, FinishedThreadCanBeRestarted)
{
    Gate gate;
    // Opened before the thread exists, so neither run blocks.
    gate.Open.set();
    Ptr<Thread> thread;
    // An initial state of Running makes the constructor start the thread, so no Start call
    // follows. The 0 and -1 ask for no particular stack size or processor.
    thread.Adopt(new Thread(Gate::Body, &gate, 0, -1, Thread::Running));
    EXPECT_TRUE(thread->Wait(WaitForever));
    EXPECT_TRUE(thread->IsFinished());
    EXPECT_EQ(thread->GetExitCode(), 101);
    EXPECT_EQ(thread->GetThreadState(), Thread::NotRunning);

    EXPECT_TRUE(thread->Start(Thread::Running));
    EXPECT_TRUE(thread->Wait(WaitForever));
    EXPECT_EQ(thread->GetExitCode(), 102);
    EXPECT_EQ(gate.Runs.load(), 2);
    // The count is read only after this call; Wait reports the end of the run and is not relied on
    // for the drop of the thread's own reference.
    ThreadList::FinishAllThreads();
    EXPECT_EQ(thread->GetRefCount(), 1); // the running thread's own reference is gone
}

TEST_F(ThreadTest, StartOnARunningThreadWaitsForItFirst)
{
    Gate gate;
    Ptr<Thread> thread;
    thread.Adopt(new Thread(Gate::Body, &gate, 0, -1, Thread::Running));
    // Without this wait the body might not have been entered yet, and the check for exactly one
    // run below could read 0.
    while (gate.Runs.load() != 1)
        port::sys::yieldThread();
    EXPECT_EQ(thread->GetThreadState(), Thread::Running);
    EXPECT_FALSE(thread->Wait(10));

    std::atomic<bool> restarted{false};
    // Start blocks until the first run ends, so it needs a helper thread: called here, it would
    // never return, as the gate is opened further down.
    std::thread starter([&] { restarted = thread->Start(Thread::Running); });
    // Gives the starter time to reach Start. A slow machine cannot fail the check below, since the
    // count stays 1 while the gate is shut.
    port::sys::sleepMs(20);
    EXPECT_EQ(gate.Runs.load(), 1); // still waiting for the first run
    gate.Open.set();
    // Start must have returned before the Wait below, or that Wait could be satisfied by the first
    // run.
    starter.join();
    EXPECT_TRUE(restarted);
    EXPECT_TRUE(thread->Wait(WaitForever));
    EXPECT_EQ(gate.Runs.load(), 2);
}

// Supplies its body by overriding Run instead of passing a function. The counter lives outside the
// object because it is read after the object is gone.
struct Tracked : Thread
{
    Tracked(std::atomic<int>* destroyed, port::sys::ManualEvent* release)
        : Thread(0, -1), pDestroyed(destroyed), pRelease(release)
    {
    }
    ~Tracked() override { pDestroyed->fetch_add(1); }
    int Run() override
    {
        pRelease->wait(port::sys::kWaitForever);
        return 0;
    }
    std::atomic<int>* pDestroyed;
    port::sys::ManualEvent* pRelease;
};

TEST_F(ThreadTest, ThreadWithoutOutsideReferencesDestroysItselfWhenFinished)
{
    std::atomic<int> destroyed{0};
    port::sys::ManualEvent release;
    // A raw pointer, since a Ptr would hold a reference and keep the object alive. After the
    // Release below only the running thread's own reference remains, so the pointer must not be
    // used again.
    Tracked* thread = new Tracked(&destroyed, &release);
    ASSERT_TRUE(thread->Start());
    thread->Release(); // the last outside reference
    EXPECT_EQ(destroyed.load(), 0);
    // Must come before FinishAllThreads, which would otherwise wait for a body that never ends.
    release.set();
    ThreadList::FinishAllThreads();
    EXPECT_EQ(destroyed.load(), 1);
}

// Start on a running thread waits for the run to end, which a thread can never do for itself; it
// has to return false, and the body then reports 2.
TEST_F(ThreadTest, ThreadCannotRestartItself)
{
    struct Self
    {
        static int Body(Thread* thread, void*) { return thread->Start(Thread::Running) ? 1 : 2; }
    };
    Ptr<Thread> thread;
    thread.Adopt(new Thread(Self::Body, nullptr, 0, -1, Thread::Running));
    ASSERT_TRUE(thread->Wait(WaitForever));
    EXPECT_EQ(thread->GetExitCode(), 2);
}

TEST_F(ThreadTest, ExitFlagAndExitCode)
{
    struct Poller
    {
        // Polls until the flag is set, so the test's calls before SetExitFlag meet a thread that
        // has not finished.
        static int Body(Thread* thread, void*)
        {
            while (!thread->GetExitFlag())
                port::sys::yieldThread();
            thread->Exit(7); // reported instead of Run's result
            return 3;
        }
    };
    Ptr<Thread> thread;
    thread.Adopt(new Thread(Poller::Body, nullptr, 0, -1, Thread::Running));
    EXPECT_FALSE(thread->GetExitFlag());
    thread->Exit(9); // not on the thread itself: ignored
    thread->SetExitFlag(true);
    EXPECT_TRUE(thread->GetExitFlag());
    ASSERT_TRUE(thread->Wait(WaitForever));
    EXPECT_EQ(thread->GetExitCode(), 7);
    thread->SetExitFlag(false);
    EXPECT_FALSE(thread->GetExitFlag());
}

// Exit ends the thread where it is called: the frames below unwind, nothing after the call runs,
// and the code is what the thread reports.
TEST_F(ThreadTest, ExitEndsTheThreadAtOnce)
{
    struct Probe
    {
        std::atomic<int> Destroyed{0};
        std::atomic<int> RanOn{0};
        std::atomic<int> CaughtAndRethrown{0};
    };
    struct Guard
    {
        Probe* pProbe;
        ~Guard() { ++pProbe->Destroyed; }
    };
    struct Body
    {
        // Kept out of line so that the unwinding crosses a real call frame, with one Guard in each
        // frame.
        [[gnu::noinline]] static void Deep(Thread* thread, Probe* probe)
        {
            Guard inner{probe};
            thread->Exit(42);
            ++probe->RanOn;
        }
        static int Run(Thread* thread, void* data)
        {
            auto* probe = static_cast<Probe*>(data);
            Guard outer{probe};
            try
            {
                Deep(thread, probe);
            }
            catch (...)
            {
                ++probe->CaughtAndRethrown; // a body's catch-all sees the unwinding and passes it on
                // Rethrowing lets the unwinding go on past this frame, so the thread ends with 42
                // and never gets to return 3.
                throw;
            }
            ++probe->RanOn;
            return 3;
        }
    };
    Probe probe;
    Ptr<Thread> thread;
    thread.Adopt(new Thread(Body::Run, &probe, 0, -1, Thread::Running));
    ASSERT_TRUE(thread->Wait(WaitForever));
    EXPECT_EQ(thread->GetExitCode(), 42);
    EXPECT_EQ(probe.RanOn.load(), 0);
    // One for inner in Deep and one for outer in Run.
    EXPECT_EQ(probe.Destroyed.load(), 2);
    EXPECT_EQ(probe.CaughtAndRethrown.load(), 1);
    ThreadList::FinishAllThreads();
    EXPECT_EQ(ThreadList::GetRunningCount(), 0u);
    // The thread starts again after an exit.
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(thread->Wait(WaitForever));
    EXPECT_EQ(thread->GetExitCode(), 42);
    // The probe is not reset between runs, so the second adds two more destructions to the first
    // two.
    EXPECT_EQ(probe.Destroyed.load(), 4);
}

TEST_F(ThreadTest, StackSizeAffinityAndPriorityAreSeenInsideTheThread)
{
    // Filled in by the thread and read by the test only after Wait, so plain fields are enough.
    struct Seen
    {
        std::size_t Stack = 0;
        uint64_t Affinity = 0;
        int Nice = 0;
        uint32_t Id = 0;
        static int Body(Thread* thread, void* data)
        {
            auto* seen = static_cast<Seen*>(data);
            seen->Stack = port::sys::currentThreadStackSize();
            seen->Affinity = port::sys::currentThreadAffinity();
            // On Linux the nice value belongs to each thread, so passing the thread id reads this
            // thread's own value.
            seen->Nice = getpriority(PRIO_PROCESS, id_t(gettid()));
            seen->Id = Thread::GetCurrentThreadId();
            EXPECT_EQ(seen->Id, thread->GetThreadId());
            return 0;
        }
    };
    // The highest processor this process may use, as a one-bit mask.
    uint64_t allowed = port::sys::currentThreadAffinity();
    // Limiting the mask to 31 bits keeps it positive as an int32_t, apart from the -1 that means
    // no mask. It must not be zero either, as __builtin_clzll is undefined for 0.
    ASSERT_NE(allowed & 0x7FFFFFFF, 0u);
    // With processors 0 to 7 allowed, the value is 0xFF, clzll gives 56, and 63 - 56 = 7 makes the
    // mask 0x80.
    uint64_t mask = uint64_t(1) << (63 - __builtin_clzll(allowed & 0x7FFFFFFF));

    Seen seen;
    Thread::CreateParams params;
    params.ThreadFunction = Seen::Body;
    params.UserData = &seen;
    params.StackSize = 0x40000;
    params.Processor = int32_t(mask);
    params.InitialState = Thread::Running;
    params.Priority = Thread::LowestPriority;
    Ptr<Thread> thread;
    thread.Adopt(new Thread(params));
    ASSERT_TRUE(thread->Wait(WaitForever));
    EXPECT_GE(seen.Stack, std::size_t(0x40000) * LS_STACK_SCALE);
    EXPECT_EQ(seen.Affinity, mask);
    EXPECT_GE(seen.Nice, 10); // lower priorities are honoured without privilege
    EXPECT_NE(seen.Id, 0u);
    EXPECT_NE(seen.Id, Thread::GetCurrentThreadId());

    // A tiny stack is raised to the platform minimum; no mask leaves the affinity alone.
    Seen small;
    Ptr<Thread> second;
    second.Adopt(new Thread(Seen::Body, &small, 1, -1, Thread::Running));
    ASSERT_TRUE(second->Wait(WaitForever));
    EXPECT_GE(small.Stack, std::size_t(PTHREAD_STACK_MIN));
    // A new Linux thread inherits its creator's affinity, so it sees the mask read at the top of
    // the test.
    EXPECT_EQ(small.Affinity, allowed);
}

// With no threads, each call must return at once, and the list must stay usable after Destroy,
// even for a second Destroy.
TEST_F(ThreadTest, ThreadListDestroyWithoutThreads)
{
    ThreadList::Destroy();
    EXPECT_EQ(ThreadList::GetRunningCount(), 0u);
    ThreadList::FinishAllThreads();
    ThreadList::Destroy();
}

TEST_F(ThreadTest, ManyThreadsAreListedWhileTheyRun)
{
    Gate gate;
    Ptr<Thread> threads[8];
    for (auto& t : threads)
        t.Adopt(new Thread(Gate::Body, &gate, 0x10000, -1, Thread::Running));
    // Once all eight are inside the body they are held at the gate, so the running count is
    // exactly 8 and cannot drop before the gate opens.
    while (gate.Runs.load() != 8)
        port::sys::yieldThread();
    EXPECT_EQ(ThreadList::GetRunningCount(), 8u);
    gate.Open.set();
    ThreadList::FinishAllThreads();
    EXPECT_EQ(ThreadList::GetRunningCount(), 0u);
    for (auto& t : threads)
        EXPECT_TRUE(t->IsSignaled());
}

// Does not use the fixture, because System::Init and System::Destroy are themselves part of the
// check.
TEST(ThreadShutdown, KernelShutdownWaitsForASleepingThread)
{
    AlignedSysAlloc allocator;
    ASSERT_TRUE(System::Init(&allocator));
    // Static because a member function of a local struct cannot use the test's automatic
    // variables.
    static std::atomic<bool> woke{false};
    struct Sleeper
    {
        static int Body(Thread*, void*)
        {
            Thread::MSleep(50);
            woke = true;
            return 0;
        }
    };
    Thread* thread = new Thread(Sleeper::Body, nullptr, 0x10000, -1, Thread::Running);
    // Leaves the thread with only its own reference, so nothing here keeps it alive or waits for
    // it.
    thread->Release();
    // Has to outlast the 50 ms sleep: returning sooner would leave woke false, with the thread
    // object still allocated.
    System::Destroy();
    EXPECT_TRUE(woke.load());
    EXPECT_FALSE(System::LeaksDetected);
    EXPECT_EQ(Memory::GetGlobalHeap(), nullptr);
}

} // namespace
