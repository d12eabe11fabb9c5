#pragma once
// Recursive lock for the kernel's short critical sections.
// Threading: any thread; the holder may re-enter and must unlock as often as it locked. Unlocking
// from another thread is not checked.
//
// Adaptive: an uncontended lock or unlock is one atomic operation. A contended lock spins briefly
// (heap and list critical sections last tens of nanoseconds, far less than a sleep and wake-up)
// and only then sleeps on a futex; unlock wakes one sleeper only when someone sleeps.
#include <atomic>
#include <cstdint>

namespace port::sys
{

class RecursiveLock final
{
public:
    RecursiveLock() = default;
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock()
    {
        const uintptr_t self = threadKey();
        uint32_t expected = kFree;
        if (!state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                            std::memory_order_relaxed))
        {
            // Held: by this thread (re-entry) or by another.
            if (owner_.load(std::memory_order_relaxed) == self)
            {
                ++depth_;
                return;
            }
            lockContended();
        }
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }

    bool tryLock()
    {
        const uintptr_t self = threadKey();
        uint32_t expected = kFree;
        if (!state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                            std::memory_order_relaxed))
        {
            if (owner_.load(std::memory_order_relaxed) != self) return false;
            ++depth_;
            return true;
        }
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }

    void unlock()
    {
        if (--depth_ != 0) return;
        owner_.store(0, std::memory_order_relaxed);
        if (state_.exchange(kFree, std::memory_order_release) == kSleepers) wakeOne();
    }

private:
    enum : uint32_t
    {
        kFree = 0,
        kLocked = 1,
        kSleepers = 2, // locked, and a thread may sleep on it
    };

    // Distinct for every live thread and never 0.
    static uintptr_t threadKey()
    {
        static thread_local char key;
        return reinterpret_cast<uintptr_t>(&key);
    }

    void lockContended();
    void wakeOne();

    std::atomic<uint32_t> state_{kFree};
    std::atomic<uintptr_t> owner_{0}; // the holder's key; only the holder writes its own key
    uint32_t depth_ = 0;              // the holder's lock count
};

} // namespace port::sys
