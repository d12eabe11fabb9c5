#pragma once
// Internal: the critical section's record and its uncontended paths, inline for the joints and the
// heap, whose every operation enters and leaves one.
//
// The lock word is the owner's thread id (0 when free). Entering when free is one compare-exchange;
// re-entry and leaving are plain stores by the owner, so an uncontended enter/leave pair costs one
// atomic read-modify-write. A thread that finds the section held lines up on an OS lock; the first
// in line polls the word (spinning, then yielding, then short sleeps), so leaving never has to wake
// anybody. Sections are short (joint and heap bookkeeping), so polling rarely goes past spinning.
#include "vix/base/VixBase.h"

#include "port/sys/Lock.h"
#include "port/sys/Thread.h"

#include <atomic>
#include <cstdint>

struct VixCs
{
    std::atomic<uint32_t> owner{0}; // the lock word
    std::atomic<int32_t> count{0};  // changed only by the owner; read by anyone
    port::sys::RecursiveLock line;  // contended enterers wait here for their turn to poll
};
static_assert(sizeof(VixCs) + 7 <= VIX_CS_WORK_SIZE);

void vixCsEnterContended(VixCs* cs, uint32_t self);
void vixCsLeaveMismatch();

inline void vixCsEnterInline(VixCs* cs)
{
    const uint32_t self = port::sys::currentThreadId();
    uint32_t seen = 0;
    if (cs->owner.compare_exchange_strong(seen, self, std::memory_order_acquire, std::memory_order_relaxed))
    {
        cs->count.store(1, std::memory_order_relaxed);
        return;
    }
    if (seen == self)
    {
        cs->count.store(cs->count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return;
    }
    vixCsEnterContended(cs, self);
}

inline void vixCsLeaveInline(VixCs* cs)
{
    // Only the owner may leave; anyone else leaving is a mismatch and changes nothing.
    const int32_t count = cs->count.load(std::memory_order_relaxed);
    if (cs->owner.load(std::memory_order_relaxed) != port::sys::currentThreadId() || count <= 0)
    {
        vixCsLeaveMismatch();
        return;
    }
    cs->count.store(count - 1, std::memory_order_relaxed);
    if (count == 1) cs->owner.store(0, std::memory_order_release);
}
