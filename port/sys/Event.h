#pragma once
// Blocking primitives under the kernel's wait objects.
//
// ManualEvent: a manual-reset event; Set wakes every waiter and stays set until Reset.
// Semaphore: a counting semaphore with a maximum; any thread may release it.
// Threading: every operation may be called from any thread.
// Time-outs run on the monotonic clock; they are milliseconds as given (callers scale them).
#include <cstdint>

namespace port::sys
{

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

class ManualEvent final
{
public:
    ManualEvent();
    ~ManualEvent();
    ManualEvent(const ManualEvent&) = delete;
    ManualEvent& operator=(const ManualEvent&) = delete;

    void set();
    void reset();
    // True when the event is (or becomes) set within ms milliseconds; kWaitForever waits without limit.
    bool wait(uint32_t ms);

private:
    struct State;
    State* state_;
};

class Semaphore final
{
public:
    Semaphore(int32_t initial, int32_t maximum);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void acquire();
    bool tryAcquire();
    // False (changing nothing) when the count is at its maximum.
    bool release();

private:
    struct State;
    State* state_;
};

} // namespace port::sys
