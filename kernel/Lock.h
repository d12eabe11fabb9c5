#pragma once
// The kernel's light lock for short critical sections (heaps, heap root, timer, handler lists).
// Recursive for its holder; unlock as often as locked, from the locking thread.
#include "port/sys/Lock.h"

namespace Lodestone
{

class Lock
{
public:
    explicit Lock(unsigned spinCount = 0) { (void)spinCount; }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void DoLock() { Impl.lock(); }
    void Unlock() { Impl.unlock(); }

    class Locker
    {
    public:
        explicit Locker(Lock* lock) : pLock(lock) { pLock->DoLock(); }
        ~Locker() { pLock->Unlock(); }
        Locker(const Locker&) = delete;
        Locker& operator=(const Locker&) = delete;

    private:
        Lock* pLock;
    };

    port::sys::RecursiveLock& Native() { return Impl; }

private:
    port::sys::RecursiveLock Impl;
};

// The process-wide lock that serialises the socket layer's start-up and clean-up.
Lock& GetSocketInitLock();

} // namespace Lodestone
