#include "port/sys/Event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace port::sys
{

struct ManualEvent::State
{
    std::mutex Mutex;
    std::condition_variable Cond;
    bool Signaled = false;
};

ManualEvent::ManualEvent() : state_(new State) {}
ManualEvent::~ManualEvent()
{
    delete state_;
}

void ManualEvent::set()
{
    std::lock_guard<std::mutex> lock(state_->Mutex);
    state_->Signaled = true;
    state_->Cond.notify_all();
}

void ManualEvent::reset()
{
    std::lock_guard<std::mutex> lock(state_->Mutex);
    state_->Signaled = false;
}

bool ManualEvent::wait(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(state_->Mutex);
    if (ms == kWaitForever)
    {
        state_->Cond.wait(lock, [this] { return state_->Signaled; });
        return true;
    }
    // steady_clock is the monotonic clock, so a change of the wall clock does not move the deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return state_->Cond.wait_until(lock, deadline, [this] { return state_->Signaled; });
}

struct Semaphore::State
{
    std::mutex Mutex;
    std::condition_variable Cond;
    int32_t Count;
    int32_t Maximum;
};

Semaphore::Semaphore(int32_t initial, int32_t maximum) : state_(new State{{}, {}, initial, maximum}) {}
Semaphore::~Semaphore()
{
    delete state_;
}

void Semaphore::acquire()
{
    std::unique_lock<std::mutex> lock(state_->Mutex);
    state_->Cond.wait(lock, [this] { return state_->Count > 0; });
    --state_->Count;
}

bool Semaphore::tryAcquire()
{
    std::lock_guard<std::mutex> lock(state_->Mutex);
    if (state_->Count <= 0) return false;
    --state_->Count;
    return true;
}

bool Semaphore::release()
{
    std::lock_guard<std::mutex> lock(state_->Mutex);
    if (state_->Count >= state_->Maximum) return false;
    ++state_->Count;
    state_->Cond.notify_one();
    return true;
}

} // namespace port::sys
