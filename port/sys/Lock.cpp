#include "port/sys/Lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace port::sys
{

namespace
{
// About a microsecond of pauses: longer than any critical section this lock guards, shorter than
// a futex sleep and wake-up.
constexpr int kSpins = 100;

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

long futex(std::atomic<uint32_t>* word, int op, uint32_t value)
{
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value, nullptr,
                   nullptr, 0);
}
} // namespace

void RecursiveLock::lockContended()
{
    for (int i = 0; i < kSpins; ++i)
    {
        cpuRelax();
        // Read before writing, so that spinners do not pull the line away from the holder.
        uint32_t seen = state_.load(std::memory_order_relaxed);
        // Taking a free lock as plainly locked is safe with sleepers: whoever they wake marks it
        // again before sleeping.
        if (seen == kFree &&
            state_.compare_exchange_weak(seen, kLocked, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
    // Marked as having sleepers from here on; the unlock that sees the mark wakes one.
    while (state_.exchange(kSleepers, std::memory_order_acquire) != kFree)
        futex(&state_, FUTEX_WAIT, kSleepers);
}

void RecursiveLock::wakeOne()
{
    futex(&state_, FUTEX_WAKE, 1);
}

} // namespace port::sys
