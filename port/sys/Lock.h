#pragma once
// Recursive lock for the kernel's short critical sections.
// Threading: any thread; the holder may re-enter and must unlock as often as it locked.
// Opaque pthread storage keeps <pthread.h> out of every kernel header.
#include <cstdint>

namespace port::sys
{

class RecursiveLock final
{
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock();
    bool tryLock();
    void unlock();

    // The native mutex (pthread_mutex_t*), for condition waits in port/sys.
    void* native() { return storage_; }

private:
    alignas(16) unsigned char storage_[64];
};

} // namespace port::sys
