/*
 * Implements objects that threads can wait on: a mutex, a condition variable and an event, on top
 * of the platform's locks. Each signalling object may carry a reference-counted handler list, and
 * Waitable::Wait uses it to turn state changes into pulses of a private Event. Event in turn is
 * built from a recursive Mutex and a WaitCondition, which parks each thread on its own Waiter.
 * Mutex and Event take a reference to the list before letting go of their lock and call the
 * handlers afterwards, because the object may be gone by then.
 */
#include "kernel/Waitable.h"

#include "port/sys/Clock.h"
#include "port/sys/Event.h"
#include "port/sys/Lock.h"
#include "port/sys/Thread.h"

#include <cassert>
#include <cmath>
#include <new>
#include <optional>

namespace Lodestone
{

namespace
{
// Returns null without constructing anything when the heap refuses; objects made here have to go
// back through DeleteInGlobalHeap, which runs the destructor before freeing.
template <class T, class... Args>
T* NewInGlobalHeap(Args&&... args)
{
    void* p = Memory::Alloc(sizeof(T));
    return p ? new (p) T(static_cast<Args&&>(args)...) : nullptr;
}

template <class T>
void DeleteInGlobalHeap(T* p)
{
    if (!p) return;
    p->~T();
    Memory::Free(p);
}

// Milliseconds as the runtime counts them (before the test time scale) from a span of real time.
unsigned UnscaledMs(int64_t ns)
{
    // Divides the scale out because WaitCondition::Wait applies it again. The result is rounded up
    // so a short remainder does not become a zero-delay poll: 2,300,000 ns at scale 1 gives 3. The
    // cap below WaitForever keeps a long finite wait from turning into an endless one.
    double ms = double(ns) / 1e6 / port::sys::timeScale();
    if (ms >= double(WaitForever - 1)) return WaitForever - 1;
    unsigned whole = unsigned(std::ceil(ms));
    return whole ? whole : 1;
}
} // namespace

// ---- handler list ----

WaitHandlerList* WaitHandlerList::Create()
{
    void* p = Memory::Alloc(sizeof(WaitHandlerList));
    return p ? new (p) WaitHandlerList : nullptr;
}

void WaitHandlerList::AddRef()
{
    RefCount.fetch_add(1, std::memory_order_relaxed);
}

void WaitHandlerList::Release()
{
    // The acquire-release order lets the thread that drops the last reference see the others'
    // writes before it destroys the list.
    if (RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
    {
        this->~WaitHandlerList();
        Memory::Free(this);
    }
}

bool WaitHandlerList::Add(HandlerFn fn, void* data)
{
    Lock::Locker guard(&ListLock);
    return Handlers.PushBack(Entry{fn, data});
}

// Takes out the first entry matching both function and data; a pair added twice has to be removed
// twice.
bool WaitHandlerList::Remove(HandlerFn fn, void* data)
{
    Lock::Locker guard(&ListLock);
    for (uint64_t i = 0; i < Handlers.GetSize(); ++i)
    {
        if (Handlers[i].Fn == fn && Handlers[i].Data == data)
        {
            Handlers.RemoveAt(i);
            return true;
        }
    }
    return false;
}

void WaitHandlerList::CallAll()
{
    // Held while the handlers run, so a Remove on another thread returns only after calls in
    // progress have finished. Waitable::Wait depends on this.
    Lock::Locker guard(&ListLock);
    uint64_t n = Handlers.GetSize();
    if (n == 0) return;
    if (n == 1)
    {
        // Copied out because the handler may remove its own entry while it runs.
        Entry e = Handlers[0];
        e.Fn(e.Data);
        return;
    }
    // A handler may change the list: call from a copy.
    ArrayPOD<Entry> copy;
    if (!copy.Resize(n)) return;
    for (uint64_t i = 0; i < n; ++i)
        copy[i] = Handlers[i];
    for (uint64_t i = 0; i < n; ++i)
        copy[i].Fn(copy[i].Data);
}

// ---- Waitable ----

Waitable::Waitable(bool enableHandlers) : pHandlers(enableHandlers ? WaitHandlerList::Create() : nullptr) {}

Waitable::~Waitable()
{
    if (pHandlers) pHandlers->Release();
}

AcquireInterface* Waitable::GetDefaultAcquireInterface()
{
    static AcquireInterface instance;
    return &instance;
}

// Answers false both when handlers were not enabled and when the list could not be allocated.
bool Waitable::AddWaitHandler(WaitHandler fn, void* data)
{
    return pHandlers ? pHandlers->Add(fn, data) : false;
}

bool Waitable::RemoveWaitHandler(WaitHandler fn, void* data)
{
    return pHandlers ? pHandlers->Remove(fn, data) : false;
}

void Waitable::CallWaitHandlers()
{
    if (pHandlers) pHandlers->CallAll();
}

namespace
{
struct WaitContext
{
    Waitable* Object;
    Event* Private;
};

void PulseWhenSignaled(void* data)
{
    auto* ctx = static_cast<WaitContext*>(data);
    // The state is checked again because a handler call reports a change, not that the object is
    // still signaled by now.
    if (ctx->Object->IsSignaled()) ctx->Private->PulseEvent();
}
} // namespace

bool Waitable::Wait(unsigned delayMs)
{
    if (IsSignaled()) return true;
    if (delayMs == 0) return false;

    // Removing the handler takes the list's lock, which a signalling thread holds while it pulses, so
    // the private event on this stack outlives every use of it.
    Event privateEvent(false, false);
    WaitContext ctx{this, &privateEvent};
    // Without a handler list nothing could wake this thread, so the call fails at once instead of
    // waiting.
    if (!AddWaitHandler(PulseWhenSignaled, &ctx)) return false;

    bool finite = delayMs != WaitForever;
    // A fixed deadline keeps repeated wake-ups from stretching the total wait.
    int64_t deadline =
        finite ? port::sys::monotonicNs() + int64_t(port::sys::scaleMs(delayMs)) * 1'000'000 : 0;
    bool result;
    for (;;)
    {
        // Tested after the handler is registered, so a signal that came between the first test and
        // the registration is not missed. It is tested again after each pulse, since another
        // thread may have taken the object in the meantime.
        if (IsSignaled())
        {
            result = true;
            break;
        }
        unsigned wait = WaitForever;
        if (finite)
        {
            int64_t left = deadline - port::sys::monotonicNs();
            if (left <= 0)
            {
                result = false;
                break;
            }
            wait = UnscaledMs(left);
        }
        // A pulse sent before this call is not lost: the private event keeps its state until a
        // Wait consumes it. On a timeout the object gets one last look.
        if (!privateEvent.Wait(wait))
        {
            result = IsSignaled();
            break;
        }
    }
    RemoveWaitHandler(PulseWhenSignaled, &ctx);
    return result;
}

// ---- Mutex ----

namespace
{
// Handed to a thread that already holds the mutex: it can always take it once more.
class ForwardingAcquire final : public AcquireInterface
{
public:
    explicit ForwardingAcquire(Mutex* owner) : pOwner(owner) {}
    bool CanAcquire() override { return true; }
    bool TryAcquire() override { return pOwner->TryAcquire(); }
    bool TryAcquireCommit() override { return pOwner->TryAcquireCommit(); }
    bool TryAcquireCancel() override { return pOwner->TryAcquireCancel(); }

private:
    Mutex* pOwner;
};
} // namespace

// Recursive decides which primitive is used for the whole life of the mutex: Os when true, Sem
// when false. LockCount and Owner mirror its state so that other threads can ask about it without
// locking.
struct Mutex::Impl
{
    explicit Impl(Mutex* owner, bool recursive) : Recursive(recursive), Forward(owner)
    {
        if (!recursive) Sem.emplace(1, 1);
    }

    bool Recursive;
    port::sys::RecursiveLock Os;             // recursive mutexes
    std::optional<port::sys::Semaphore> Sem; // non-recursive mutexes
    // Written only by the holder; read by anyone.
    std::atomic<int32_t> LockCount{0};
    std::atomic<uint32_t> Owner{0};
    ForwardingAcquire Forward;
};

Mutex::Mutex(bool recursive, bool enableHandlers)
    : Waitable(enableHandlers), pImpl(NewInGlobalHeap<Impl>(this, recursive))
{
    assert(pImpl);
}

Mutex::~Mutex()
{
    DeleteInGlobalHeap(pImpl);
}

// Called right after the primitive is taken, so only the holder writes here. Owner is stored
// before the releasing increment, so a thread that reads the new count also sees the owner. A
// nested lock raises the count to 2 and leaves Owner alone.
void Mutex::NoteLocked()
{
    if (pImpl->LockCount.load(std::memory_order_relaxed) == 0)
        pImpl->Owner.store(port::sys::currentThreadId(), std::memory_order_relaxed);
    pImpl->LockCount.fetch_add(1, std::memory_order_release);
}

void Mutex::DoLock()
{
    if (pImpl->Recursive)
        pImpl->Os.lock();
    else
        pImpl->Sem->acquire();
    NoteLocked();
}

bool Mutex::TryAcquire()
{
    bool locked = pImpl->Recursive ? pImpl->Os.tryLock() : pImpl->Sem->tryAcquire();
    if (locked) NoteLocked();
    return locked;
}

bool Mutex::IsLockedByCurrentThread() const
{
    return pImpl->LockCount.load(std::memory_order_acquire) > 0 &&
           pImpl->Owner.load(std::memory_order_relaxed) == port::sys::currentThreadId();
}

void Mutex::Unlock()
{
    Impl* impl = pImpl;
    // Only the holder unlocks; a semaphore-backed mutex may be handed over to another thread.
    if (impl->Recursive ? !IsLockedByCurrentThread() : impl->LockCount.load() <= 0)
    {
        assert(!"Mutex::Unlock by a thread that does not hold it");
        return;
    }
    // The bookkeeping is finished before the primitive is released; done later, it could overwrite
    // what the next holder has recorded.
    int32_t before = impl->LockCount.load(std::memory_order_relaxed);
    if (before == 1) impl->Owner.store(0, std::memory_order_relaxed);
    impl->LockCount.store(before - 1, std::memory_order_release);
    WaitHandlerList* handlers = GetHandlerList();
    // This reference keeps the list alive even if the mutex is destroyed as soon as it is
    // released.
    if (handlers) handlers->AddRef();
    if (impl->Recursive)
        impl->Os.unlock();
    else
        impl->Sem->release();
    // From here the mutex may already belong to (and be destroyed by) another thread.
    if (handlers)
    {
        // Handlers run only when the outermost level is released, since an inner unlock leaves the
        // mutex held.
        if (before == 1) handlers->CallAll();
        handlers->Release();
    }
}

// Drops all levels at once and returns their number, which WaitCondition::Wait hands to Reacquire
// to restore the same depth. The caller must hold the mutex, as nothing here checks it. A
// recursive mutex held three times unlocks Os three times; the semaphore is released once.
int32_t Mutex::ReleaseAll()
{
    Impl* impl = pImpl;
    int32_t count = impl->LockCount.load(std::memory_order_relaxed);
    impl->Owner.store(0, std::memory_order_relaxed);
    impl->LockCount.store(0, std::memory_order_release);
    WaitHandlerList* handlers = GetHandlerList();
    if (handlers) handlers->AddRef();
    if (impl->Recursive)
        for (int32_t i = 0; i < count; ++i)
            impl->Os.unlock();
    else
        impl->Sem->release();
    if (handlers)
    {
        handlers->CallAll();
        handlers->Release();
    }
    return count;
}

void Mutex::Reacquire(int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        DoLock();
}

// For a mutex, signaled means that nobody holds it.
bool Mutex::IsSignaled() const
{
    return pImpl->LockCount.load(std::memory_order_acquire) == 0;
}

bool Mutex::CanAcquire()
{
    if (IsSignaled()) return true;
    // Only a recursive mutex can be taken again by its holder.
    return pImpl->Recursive && IsLockedByCurrentThread();
}

bool Mutex::TryAcquireCancel()
{
    Unlock();
    return true;
}

// The holder of a recursive mutex gets the forwarding interface, which reports the mutex as
// available; other callers get the mutex itself. The choice depends on the calling thread and the
// state at the time of the call.
AcquireInterface* Mutex::GetAcquireInterface()
{
    if (!IsSignaled() && pImpl->Recursive && IsLockedByCurrentThread()) return &pImpl->Forward;
    return this;
}

// ---- WaitCondition ----

namespace
{
// One per waiting thread. Links and Queued are guarded by CondLock, and pNext can serve both lists
// because a waiter is in the queue or in the idle list, not in both.
struct Waiter
{
    port::sys::ManualEvent Signal;
    Waiter* pNext = nullptr;
    Waiter* pPrev = nullptr;
    bool Queued = false;
};
} // namespace

struct WaitCondition::Impl
{
    Lock CondLock;
    Waiter* pIdle = nullptr; // singly linked through pNext
    Waiter* pHead = nullptr;
    Waiter* pTail = nullptr;

    void Append(Waiter* w)
    {
        w->pNext = nullptr;
        w->pPrev = pTail;
        if (pTail)
            pTail->pNext = w;
        else
            pHead = w;
        pTail = w;
        w->Queued = true;
    }

    // A missing neighbour means w is at that end, so pHead or pTail moves instead. The waiter must
    // be queued.
    void Unlink(Waiter* w)
    {
        if (w->pPrev)
            w->pPrev->pNext = w->pNext;
        else
            pHead = w->pNext;
        if (w->pNext)
            w->pNext->pPrev = w->pPrev;
        else
            pTail = w->pPrev;
        w->pNext = w->pPrev = nullptr;
        w->Queued = false;
    }
};

WaitCondition::WaitCondition() : pImpl(NewInGlobalHeap<Impl>())
{
    assert(pImpl);
}

WaitCondition::~WaitCondition()
{
    if (!pImpl) return;
    // Frees idle waiters only, so each Wait must have returned before the condition is destroyed.
    for (Waiter* w = pImpl->pIdle; w;)
    {
        Waiter* next = w->pNext;
        DeleteInGlobalHeap(w);
        w = next;
    }
    DeleteInGlobalHeap(pImpl);
}

// Queues a waiter, releases the mutex completely, sleeps, and takes the mutex back to its former
// depth. The caller holds the mutex on return whether the result is true or false.
bool WaitCondition::Wait(Mutex* mutex, unsigned delayMs)
{
    // Waiting with a mutex that another thread holds (or nobody) would release what is not ours.
    if (!mutex || !mutex->IsLockedByCurrentThread()) return false;

    Waiter* w;
    {
        Lock::Locker guard(&pImpl->CondLock);
        w = pImpl->pIdle;
        if (w)
            pImpl->pIdle = w->pNext;
        else
            w = NewInGlobalHeap<Waiter>();
        if (!w) return false;
        // Queued before the mutex is released, so a thread that takes the mutex next and notifies
        // will find this waiter.
        pImpl->Append(w);
    }

    int32_t held = mutex->ReleaseAll();
    bool signaled =
        w->Signal.wait(delayMs == WaitForever ? port::sys::kWaitForever : port::sys::scaleMs(delayMs));

    {
        Lock::Locker guard(&pImpl->CondLock);
        if (!signaled)
        {
            // A notification that took the waiter off the queue just as the time ran out still counts.
            if (w->Queued)
                pImpl->Unlink(w);
            else
                signaled = true;
        }
        // Reset before the waiter goes idle; otherwise its next user would wake immediately.
        w->Signal.reset();
        w->pNext = pImpl->pIdle;
        pImpl->pIdle = w;
    }

    // Done outside CondLock, because a notifier may hold the mutex while it waits for CondLock, as
    // Event::UpdateState does. It can block past delayMs.
    mutex->Reacquire(held);
    return signaled;
}

// Wakes the longest-waiting thread. With an empty queue nothing is remembered, so waiters have to
// test their own condition under the mutex first.
void WaitCondition::Notify()
{
    Lock::Locker guard(&pImpl->CondLock);
    if (Waiter* w = pImpl->pHead)
    {
        pImpl->Unlink(w);
        w->Signal.set();
    }
}

void WaitCondition::NotifyAll()
{
    Lock::Locker guard(&pImpl->CondLock);
    while (Waiter* w = pImpl->pHead)
    {
        // Unlinking first moves pHead on, which ends the loop, and clears Queued, which tells a
        // waiter timing out right now that it was notified.
        pImpl->Unlink(w);
        w->Signal.set();
    }
}

// ---- Event ----

Event::Event(bool initialState, bool enableHandlers)
    : Waitable(enableHandlers), State(initialState), Temporary(false), StateMutex(true, false)
{
}

// Changes the state and wakes the waiters under StateMutex, then calls the handlers after
// unlocking so that they do not run with the event locked. The extra reference covers a woken
// thread that destroys the event first. Clearing the state calls no handlers.
void Event::UpdateState(bool state, bool temporary)
{
    StateMutex.DoLock();
    State.store(state);
    Temporary = temporary;
    if (state) StateWaitCondition.NotifyAll();
    WaitHandlerList* handlers = state ? GetHandlerList() : nullptr;
    if (handlers) handlers->AddRef();
    StateMutex.Unlock();
    if (handlers)
    {
        handlers->CallAll();
        handlers->Release();
    }
}

void Event::SetEvent()
{
    UpdateState(true, false);
}

void Event::ResetEvent()
{
    UpdateState(false, false);
}

// A pulse stays signaled until one Wait or TryAcquireCommit consumes it, even if no thread is
// waiting now.
void Event::PulseEvent()
{
    UpdateState(true, true);
}

bool Event::Wait(unsigned delayMs)
{
    Mutex::Locker guard(&StateMutex);
    if (delayMs == WaitForever)
    {
        // The loop is needed because a pulse wakes all the waiters, but the first to get
        // StateMutex back clears it and the rest must wait again.
        while (!State.load())
            StateWaitCondition.Wait(&StateMutex, WaitForever);
    }
    else if (delayMs != 0 && !State.load())
    {
        StateWaitCondition.Wait(&StateMutex, delayMs);
    }
    // The state decides the result, not what the condition returned, so a signal set just as the
    // time ran out still counts.
    bool result = State.load();
    // Also reached with a zero delay, so a poll consumes a pulse too, whereas IsSignaled leaves it
    // in place.
    if (Temporary)
    {
        State.store(false);
        Temporary = false;
    }
    return result;
}

bool Event::IsSignaled() const
{
    return State.load();
}

// Clears a pending pulse; an event set by SetEvent stays signaled until ResetEvent.
bool Event::TryAcquireCommit()
{
    Mutex::Locker guard(&StateMutex);
    if (Temporary)
    {
        State.store(false);
        Temporary = false;
    }
    return true;
}

} // namespace Lodestone
