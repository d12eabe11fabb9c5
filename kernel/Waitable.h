#pragma once
// Blocking wait objects: the waitable base, the mutex, the wait condition and the event.
//
// A Waitable can be waited for and, when made with handler support, calls registered handlers on the
// signalling thread each time it becomes signaled. Mutex, Event and the kernel's threads derive from
// it; WaitCondition works with a Mutex.
//
// Threading: every operation may be called from any thread. Handlers run on the signalling thread
// under the handler list's lock (a recursive lock, so a handler may add or remove handlers).
// Time-outs are milliseconds (WaitForever = no limit) on the monotonic clock, scaled by port/sys's
// test time scale; a time-out is a false result, never an error.
// Memory: implementation records come from the global heap, so the kernel must be running.
#include "kernel/Array.h"
#include "kernel/Lock.h"
#include "kernel/RefCount.h"
#include "kernel/Stats.h"

#include <atomic>
#include <cstdint>

namespace Lodestone
{

constexpr unsigned WaitForever = 0xFFFFFFFFu;

// The protocol by which a waiter takes possession of a signaled object.
class AcquireInterface
{
public:
    virtual ~AcquireInterface() {}
    virtual bool CanAcquire() { return true; }
    virtual bool TryAcquire() { return true; }
    virtual bool TryAcquireCommit() { return true; }
    virtual bool TryAcquireCancel() { return true; }
};

// Handlers of one waitable. Counted separately so that a signalling thread can finish calling them
// after the owner has let go of the object.
class WaitHandlerList
{
public:
    using HandlerFn = void (*)(void* data);

    static WaitHandlerList* Create(); // count 1; null when the global heap refuses
    void AddRef();
    void Release();

    bool Add(HandlerFn fn, void* data);
    bool Remove(HandlerFn fn, void* data);
    void CallAll();

private:
    struct Entry
    {
        HandlerFn Fn;
        void* Data;
    };

    WaitHandlerList() = default;

    std::atomic<int32_t> RefCount{1};
    ArrayNoShrink<Entry> Handlers;
    Lock ListLock;
};

class Waitable : public RefCountBase<Waitable, Stat_Mem_General>
{
public:
    using WaitHandler = WaitHandlerList::HandlerFn;

    explicit Waitable(bool enableHandlers = false);
    ~Waitable() override;
    Waitable(const Waitable&) = delete;
    Waitable& operator=(const Waitable&) = delete;

    virtual bool IsSignaled() const { return true; }
    virtual AcquireInterface* GetAcquireInterface() { return GetDefaultAcquireInterface(); }

    // False without handler support.
    bool AddWaitHandler(WaitHandler fn, void* data);
    // Removes the first entry equal to the pair; true when one was removed.
    bool RemoveWaitHandler(WaitHandler fn, void* data);
    void CallWaitHandlers();

    // True once the object is signaled, false when the delay passed first. Objects without handler
    // support can only be tested (as with delay 0).
    bool Wait(unsigned delayMs = WaitForever);

    static AcquireInterface* GetDefaultAcquireInterface();

protected:
    WaitHandlerList* GetHandlerList() const { return pHandlers; }

private:
    WaitHandlerList* pHandlers;
};

class WaitCondition;

// A recursive mutex (an operating-system mutex) or a non-recursive one (a semaphore of count 1).
// Signaled while nobody holds it.
class Mutex : public Waitable, public AcquireInterface
{
public:
    explicit Mutex(bool recursive = true, bool enableHandlers = false);
    ~Mutex() override;

    void DoLock();
    void Unlock();
    // The calling thread holds the mutex (at least once).
    bool IsLockedByCurrentThread() const;

    bool IsSignaled() const override;
    AcquireInterface* GetAcquireInterface() override;

    bool CanAcquire() override;
    bool TryAcquire() override;
    bool TryAcquireCommit() override { return true; }
    bool TryAcquireCancel() override;

    class Locker
    {
    public:
        explicit Locker(Mutex* mutex) : pMutex(mutex) { pMutex->DoLock(); }
        ~Locker() { pMutex->Unlock(); }
        Locker(const Locker&) = delete;
        Locker& operator=(const Locker&) = delete;

    private:
        Mutex* pMutex;
    };

private:
    struct Impl;
    Impl* pImpl;

    // Releases every level the caller holds; returns how many.
    int32_t ReleaseAll();
    void Reacquire(int32_t count);
    void NoteLocked();

    friend class WaitCondition;
};

// Threads wait here for a notification while giving up a mutex they hold.
class WaitCondition
{
public:
    WaitCondition();
    ~WaitCondition();
    WaitCondition(const WaitCondition&) = delete;
    WaitCondition& operator=(const WaitCondition&) = delete;

    // Releases the mutex completely, waits for a notification, and locks the mutex again as often as
    // it was held. False at once when the calling thread does not hold the mutex; false after the
    // delay without a notification.
    bool Wait(Mutex* mutex, unsigned delayMs = WaitForever);
    void Notify();    // wakes the longest waiting thread
    void NotifyAll(); // wakes every waiting thread

    static void* operator new(std::size_t size) noexcept { return Memory::Alloc(size); }
    static void operator delete(void* p) noexcept { Memory::Free(p); }

private:
    struct Impl;
    Impl* pImpl;
};

// A manual-reset event; PulseEvent sets it for the first waiter only.
class Event : public Waitable, public AcquireInterface
{
public:
    explicit Event(bool initialState = false, bool enableHandlers = false);

    void SetEvent();
    void ResetEvent();
    void PulseEvent();
    // The state after waiting up to the delay (0 only tests it). A waiter that sees a pulse consumes it.
    bool Wait(unsigned delayMs = WaitForever);

    bool IsSignaled() const override;
    AcquireInterface* GetAcquireInterface() override { return this; }

    bool CanAcquire() override { return IsSignaled(); }
    bool TryAcquire() override { return IsSignaled(); }
    bool TryAcquireCommit() override;
    bool TryAcquireCancel() override { return true; }

private:
    void UpdateState(bool state, bool temporary);

    std::atomic<bool> State;
    bool Temporary;
    Mutex StateMutex;
    WaitCondition StateWaitCondition;
};

} // namespace Lodestone
