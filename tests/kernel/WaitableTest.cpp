// test-options: tsan
#include "kernel/Waitable.h"

#include "port/sys/Clock.h"
#include "port/sys/Event.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Lodestone;

namespace
{

using WaitableTest = LsTest::KernelFixture;

// Duration_cast drops the fraction, so a 30 ms wait measured as 29.9 ms reads as 29. The lower
// bounds of 29 in the timeout tests leave room for that.
int64_t ElapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

TEST_F(WaitableTest, RecursiveMutexIsReleasedAndRelockedAroundConditionWait)
{
    Mutex mutex(true);
    WaitCondition cond;
    mutex.DoLock();
    mutex.DoLock();
    mutex.DoLock();

    std::atomic<bool> otherHeldIt{false};
    // This thread still holds the mutex when the other one starts, so the Locker there blocks
    // until Wait gives the lock up. Notify therefore cannot run before the wait has begun.
    std::thread other(
        [&]
        {
            // Only possible once the waiter has released all three levels.
            Mutex::Locker lock(&mutex);
            otherHeldIt = mutex.IsLockedByCurrentThread();
            cond.Notify();
        });
    // Wait has to bring back all three levels, not just the lock: the first two Unlock calls below
    // must leave the mutex held and the third must free it.
    EXPECT_TRUE(cond.Wait(&mutex, WaitForever));
    other.join();
    EXPECT_TRUE(otherHeldIt);

    EXPECT_TRUE(mutex.IsLockedByCurrentThread());
    mutex.Unlock();
    mutex.Unlock();
    EXPECT_FALSE(mutex.IsSignaled()); // still held once
    mutex.Unlock();
    EXPECT_TRUE(mutex.IsSignaled());
    EXPECT_FALSE(mutex.IsLockedByCurrentThread());
}

TEST_F(WaitableTest, ConditionWaitNeedsTheCallerToHoldTheMutex)
{
    for (bool recursive : {true, false})
    {
        SCOPED_TRACE(recursive ? "recursive" : "non-recursive");
        Mutex mutex(recursive);
        WaitCondition cond;
        // With an endless delay and no thread to notify, a Wait that did not refuse at once would
        // hang the test instead of failing it.
        EXPECT_FALSE(cond.Wait(&mutex, WaitForever)); // nobody holds it
        EXPECT_FALSE(cond.Wait(nullptr, WaitForever));

        // Held by another thread: the caller must not release what it does not hold.
        port::sys::ManualEvent held, done;
        std::thread holder(
            [&]
            {
                mutex.DoLock();
                held.set();
                done.wait(port::sys::kWaitForever);
                mutex.Unlock();
            });
        // The checks start once the holder owns the mutex, and done keeps it owned until they are
        // over.
        held.wait(port::sys::kWaitForever);
        EXPECT_FALSE(cond.Wait(&mutex, WaitForever));
        // The refused wait must have left the other thread's lock in place.
        EXPECT_FALSE(mutex.IsSignaled());
        EXPECT_FALSE(mutex.CanAcquire());
        EXPECT_FALSE(mutex.TryAcquire());
        done.set();
        holder.join();
        EXPECT_TRUE(mutex.IsSignaled());
    }
}

TEST_F(WaitableTest, NonRecursiveMutexRefusesItsHolder)
{
    Mutex mutex(false);
    mutex.DoLock();
    EXPECT_FALSE(mutex.TryAcquire());
    EXPECT_FALSE(mutex.CanAcquire());
    EXPECT_EQ(mutex.GetAcquireInterface(), static_cast<AcquireInterface*>(&mutex));
    mutex.Unlock();
    EXPECT_TRUE(mutex.CanAcquire());
    EXPECT_TRUE(mutex.TryAcquire());
    // Gives back the lock taken by TryAcquire on the line before, which is why no Unlock follows.
    EXPECT_TRUE(mutex.TryAcquireCancel()); // unlocks
    EXPECT_TRUE(mutex.IsSignaled());
}

TEST_F(WaitableTest, RecursiveMutexHolderGetsTheForwardingInterface)
{
    Mutex mutex(true);
    EXPECT_EQ(mutex.GetAcquireInterface(), static_cast<AcquireInterface*>(&mutex));
    mutex.DoLock();
    // While the calling thread holds the recursive mutex, the interface is a different object that
    // can nest. Levels here: DoLock 1, TryAcquire 2, TryAcquireCancel 1, Unlock 0.
    AcquireInterface* forward = mutex.GetAcquireInterface();
    EXPECT_NE(forward, static_cast<AcquireInterface*>(&mutex));
    EXPECT_TRUE(forward->CanAcquire());
    EXPECT_TRUE(forward->TryAcquire()); // a second level
    EXPECT_TRUE(forward->TryAcquireCancel());
    mutex.Unlock();
    EXPECT_TRUE(mutex.IsSignaled());
}

TEST_F(WaitableTest, PulseWithTwoWaitersReleasesOne)
{
    Event event;
    std::atomic<int> signaled{0}, returned{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back(
            [&]
            {
                // The limit lets the waiter that the pulse does not release come back with false,
                // so both joins end: returned reaches 2 while signaled stays at 1.
                if (event.Wait(300)) signaled++;
                returned++;
            });
    // Whether or not both wait already, the pulse is consumed by exactly one of them.
    port::sys::sleepMs(20);
    event.PulseEvent();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(signaled.load(), 1);
    EXPECT_EQ(returned.load(), 2);
    EXPECT_FALSE(event.IsSignaled());
}

TEST_F(WaitableTest, PulseWakesAnEndlessWaiterAndSetStays)
{
    Event event;
    std::thread waiter([&] { EXPECT_TRUE(event.Wait(WaitForever)); });
    // Nothing makes sure that the thread already waits, so the pulse may come first. The endless
    // wait ends in that case only if the pulse is kept for the next waiter.
    event.PulseEvent();
    waiter.join();
    EXPECT_FALSE(event.IsSignaled());

    event.SetEvent();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(WaitForever));
    EXPECT_TRUE(event.IsSignaled()); // a set event is not consumed
    event.ResetEvent();
    EXPECT_FALSE(event.Wait(0));
}

TEST_F(WaitableTest, ZeroDelayOnlyTests)
{
    // The Mutex and Event objects that these tests wait on through Waitable, or give handlers to,
    // are built with true as second argument.
    Mutex mutex(true, true);
    Waitable& asWaitable = mutex;
    EXPECT_TRUE(asWaitable.Wait(0));
    // Starts as true, so the false checked below must come from the other thread's Wait.
    std::atomic<bool> result{true};
    mutex.DoLock();
    std::thread other([&] { result = asWaitable.Wait(0); });
    other.join();
    EXPECT_FALSE(result);
    mutex.Unlock();

    Waitable plain(false);
    EXPECT_TRUE(plain.Wait(0)); // the base is always signaled
}

TEST_F(WaitableTest, TimedWaitsTimeOut)
{
    Mutex mutex(true, true);
    WaitCondition cond;
    Event event(false, true);

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Wait(30));
    EXPECT_GE(ElapsedMs(start), 29);

    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(static_cast<Waitable&>(event).Wait(30));
    EXPECT_GE(ElapsedMs(start), 29);

    mutex.DoLock();
    start = std::chrono::steady_clock::now();
    // A condition wait that times out still takes the mutex back before it returns false, so the
    // caller owes the Unlock below.
    EXPECT_FALSE(cond.Wait(&mutex, 30));
    EXPECT_GE(ElapsedMs(start), 29);
    EXPECT_TRUE(mutex.IsLockedByCurrentThread());
    mutex.Unlock();

    // A mutex held elsewhere: Waitable::Wait gives up after the delay.
    port::sys::ManualEvent held, done;
    std::thread holder(
        [&]
        {
            mutex.DoLock();
            held.set();
            done.wait(port::sys::kWaitForever);
            mutex.Unlock();
        });
    held.wait(port::sys::kWaitForever);
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mutex.Wait(30));
    EXPECT_GE(ElapsedMs(start), 29);
    done.set();
    holder.join();
}

TEST_F(WaitableTest, TimeScaleShortensWaits)
{
    // At 0.001 each wait of 20000 ms lasts about 20 ms, so both together stay far below the 10000
    // ms limit; unscaled they would take 40000 ms. The scale outlives this test unless it is set
    // back to 1.0.
    port::sys::setTimeScaleForTest(0.001);
    Event event(false, true);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Wait(20000));
    EXPECT_FALSE(static_cast<Waitable&>(event).Wait(20000));
    port::sys::setTimeScaleForTest(1.0);
    EXPECT_LT(ElapsedMs(start), 10000);
}

TEST_F(WaitableTest, WaitReturnsWhenTheObjectIsSignaledElsewhere)
{
    Mutex mutex(true, true);
    port::sys::ManualEvent held;
    std::thread holder(
        [&]
        {
            mutex.DoLock();
            held.set();
            port::sys::sleepMs(20);
            mutex.Unlock();
        });
    held.wait(port::sys::kWaitForever);
    EXPECT_TRUE(mutex.Wait(WaitForever));
    holder.join();

    Event event(false, true);
    std::thread setter(
        [&]
        {
            port::sys::sleepMs(20);
            event.SetEvent();
        });
    // The limit is much longer than the setter's 20 ms, and a missed signal ends as a failure here
    // instead of a hang.
    EXPECT_TRUE(static_cast<Waitable&>(event).Wait(5000));
    setter.join();
}

TEST_F(WaitableTest, NotifyWakesTheOldestWaiterFirst)
{
    Mutex mutex(false);
    WaitCondition cond;
    std::atomic<int> waiting{0};
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
    {
        threads.emplace_back(
            [&, i]
            {
                Mutex::Locker lock(&mutex);
                waiting++;
                EXPECT_TRUE(cond.Wait(&mutex, WaitForever));
                order.push_back(i);
            });
        // The next thread starts only once this one waits (it releases the mutex inside Wait).
        while (waiting.load() != i + 1)
            port::sys::yieldThread();
        // The counter goes up with the mutex held, so getting the lock here shows that thread i
        // has given it up inside Wait.
        Mutex::Locker sync(&mutex);
    }
    for (int i = 0; i < 3; ++i)
    {
        {
            Mutex::Locker lock(&mutex);
            cond.Notify();
        }
        // Polls until the woken thread has stored its index. Without this, two notified threads
        // could race for the mutex and store their indexes out of order. The vector is guarded by
        // the mutex, hence the lock in each round.
        while (true)
        {
            Mutex::Locker lock(&mutex);
            if (order.size() == size_t(i + 1)) break;
        }
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// The address of a record is the data pointer of its handler. Function and data together identify
// a registration, so several records can share CountingHandler on one object.
struct HandlerRecord
{
    Waitable* Owner;
    int Calls = 0;
    bool RemoveSelf = false;
};

void CountingHandler(void* data)
{
    auto* r = static_cast<HandlerRecord*>(data);
    r->Calls++;
    if (r->RemoveSelf)
    {
        // Runs while the owner is going through its handlers, so the removal has to work in the
        // middle of that pass.
        EXPECT_TRUE(r->Owner->RemoveWaitHandler(CountingHandler, data));
    }
}

TEST_F(WaitableTest, HandlersAreCalledAndMayRemoveThemselves)
{
    Waitable without(false);
    HandlerRecord none{&without};
    // An object built with false refuses handlers, and CallWaitHandlers must still be allowed on
    // it.
    EXPECT_FALSE(without.AddWaitHandler(CountingHandler, &none));
    without.CallWaitHandlers();

    Event event(false, true);
    HandlerRecord a{&event}, b{&event, 0, true}, c{&event};
    EXPECT_TRUE(event.AddWaitHandler(CountingHandler, &a));
    EXPECT_TRUE(event.AddWaitHandler(CountingHandler, &b));
    EXPECT_TRUE(event.AddWaitHandler(CountingHandler, &c));
    event.SetEvent(); // b removes itself while the list is being called
    // The event is already set, yet its handlers run again. After the first call a, b and c stand
    // at 1; after this one a and c are at 2 and b stays at 1. The count of c also shows that
    // removing b did not make the pass skip its neighbour.
    event.SetEvent();
    EXPECT_EQ(a.Calls, 2);
    EXPECT_EQ(b.Calls, 1);
    EXPECT_EQ(c.Calls, 2);
    event.ResetEvent(); // not a signal
    EXPECT_EQ(a.Calls, 2);
    // The handler has already removed itself, so a second removal finds nothing.
    EXPECT_FALSE(event.RemoveWaitHandler(CountingHandler, &b));
    // The records are declared after the event and so are destroyed before it; their handlers come
    // off first.
    EXPECT_TRUE(event.RemoveWaitHandler(CountingHandler, &a));
    EXPECT_TRUE(event.RemoveWaitHandler(CountingHandler, &c));

    // A mutex calls its handlers only when its last level is released.
    Mutex mutex(true, true);
    HandlerRecord m{&mutex};
    EXPECT_TRUE(mutex.AddWaitHandler(CountingHandler, &m));
    mutex.DoLock();
    mutex.DoLock();
    mutex.Unlock();
    EXPECT_EQ(m.Calls, 0);
    mutex.Unlock();
    EXPECT_EQ(m.Calls, 1);
    EXPECT_TRUE(mutex.RemoveWaitHandler(CountingHandler, &m));
}

} // namespace
