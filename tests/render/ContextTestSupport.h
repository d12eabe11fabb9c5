/*
 * Stands in for the data, the render side and the render thread that a context works with. A test
 * creates entries over counted data, whose live count shows when versions are cloned and freed,
 * and displays them through a notify that stores the change records, destructions and flushes it
 * receives. The queue runs commands on its worker until it is stopped; after that
 * QueueRenderCommand runs them on the caller. Its counters tell which of the two happened. The
 * notify's destructor releases its contexts, and the queue must outlive the notify that uses it.
 */
#pragma once
// Fakes of the render-context tests: entry data that counts its versions and logs propagation, a
// render notify that records what it is told, and a command queue whose "render thread" is a
// std::thread running the commands it is given (or refusing them once stopped, or dropping them
// unrun).
#include "render/Context.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace LsTest
{

using Lodestone::Render::ContextImpl::Entry;
using Lodestone::Render::ContextImpl::EntryData;

struct CountedData : EntryData
{
    // Raised by both constructors and lowered by the destructor, so it counts versions, not
    // entries. It is a plain int and has no lock.
    static inline int Live = 0;
    int Value = 0;
    bool Up = false;
    std::vector<int>* pLog = nullptr;

    CountedData() { ++Live; }
    CountedData(const CountedData& o) : EntryData(o), Value(o.Value), Up(o.Up), pLog(o.pLog) { ++Live; }
    ~CountedData() override { --Live; }

    // Returns null when the heap refuses, before anything is constructed or counted.
    static CountedData* Make(Lodestone::MemoryHeap* heap, int value = 0)
    {
        void* block = heap->Alloc(sizeof(CountedData));
        auto* d = block ? new (block) CountedData : nullptr;
        if (d) d->Value = value;
        return d;
    }
    EntryData* Clone(Lodestone::MemoryHeap* heap) const override
    {
        void* block = heap->Alloc(sizeof(CountedData));
        return block ? new (block) CountedData(*this) : nullptr;
    }
    // Ends the object but does not give its block back to the heap.
    void Destroy() override { this->~CountedData(); }
    // Logs the visit before answering, so the log also shows entries that stop the climb.
    bool PropagateUp(Entry*) const override
    {
        if (pLog) pLog->push_back(Value);
        return Up;
    }
};

class RecordingNotify : public Lodestone::Render::ContextImpl::RenderNotify
{
public:
    using RenderNotify::RenderNotify;
    // Done here and not left to the base, while the overrides that receive the flushes still
    // exist.
    ~RecordingNotify() override { ReleaseAllContexts(); }

    struct Change
    {
        // Null for an entry created and destroyed within one snapshot.
        Entry* pEntry;
        uint32_t Bits;
    };
    std::vector<Change> Changes;
    std::vector<Entry*> Destroyed;
    std::vector<Entry*> Flushed;
    int Batches = 0;
    bool LastForce = false;

    void EntryChanges(Lodestone::Render::ContextImpl::Context&,
                      Lodestone::Render::ContextImpl::EntryChangeChunk* first, bool force) override
    {
        ++Batches;
        LastForce = force;
        // The records of one snapshot may span several chunks, and only the first Count slots of a
        // chunk are filled.
        for (auto* c = first; c; c = c->pNext)
            for (uint32_t i = 0; i < c->Count; ++i)
                Changes.push_back({c->Changes[i].pEntry, c->Changes[i].ChangeBits});
    }
    void EntryDestroy(Entry* e) override { Destroyed.push_back(e); }
    void EntryFlush(Entry* e) override { Flushed.push_back(e); }
};

// Commands run on a std::thread; once stopped, a command runs on the caller.
class ThreadQueue final : public Lodestone::Render::ThreadCommandQueue
{
public:
    ThreadQueue()
        : Worker(
              [this]
              {
                  std::unique_lock<std::mutex> lock(M);
                  for (;;)
                  {
                      // Stop overrides Held, so Join also wakes a held worker.
                      C.wait(lock, [this] { return Stop || (!Held && !Pending.empty()); });
                      // An empty queue gets past the wait only when stopping. With commands left,
                      // a stopping worker runs them all first.
                      if (Pending.empty()) return;
                      auto cmd = Pending.front();
                      Pending.pop_front();
                      // Released during the run, so that a command can queue another one without
                      // deadlock.
                      lock.unlock();
                      ++Executed;
                      cmd->Execute();
                      lock.lock();
                  }
              })
    {
    }
    ~ThreadQueue() override { Join(); }

    void Join()
    {
        {
            std::lock_guard<std::mutex> lock(M);
            Stop = true;
        }
        C.notify_all();
        if (Worker.joinable()) Worker.join();
    }
    // The worker takes no command until DropAndStop (or Join, which runs what is queued).
    void Hold()
    {
        std::lock_guard<std::mutex> lock(M);
        Held = true;
    }
    // Destroys every queued command unrun and stops, as a render loop does when it ends.
    void DropAndStop()
    {
        // Declared outside the locked block, so the commands are destroyed after the mutex is
        // released and after Dropped is raised.
        std::deque<Lodestone::Ptr<Lodestone::Render::ThreadCommand>> dropped;
        {
            std::lock_guard<std::mutex> lock(M);
            Stop = true;
            dropped.swap(Pending);
        }
        C.notify_all();
        Dropped += int(dropped.size());
    }
    size_t GetPendingCount()
    {
        std::lock_guard<std::mutex> lock(M);
        return Pending.size();
    }
    void QueueRenderCommand(const Lodestone::Ptr<Lodestone::Render::ThreadCommand>& cmd) override
    {
        {
            std::lock_guard<std::mutex> lock(M);
            if (!Stop)
            {
                Pending.push_back(cmd);
                C.notify_all();
                return;
            }
        }
        // Reached only when stopped, with the mutex already released.
        cmd->Execute();
        ++RanOnCaller;
    }
    bool TryQueueRenderCommand(const Lodestone::Ptr<Lodestone::Render::ThreadCommand>& cmd) override
    {
        std::lock_guard<std::mutex> lock(M);
        if (Stop) return false;
        Pending.push_back(cmd);
        C.notify_all();
        return true;
    }
    void FillRenderInterfaces(Interfaces& out) override { out = Interfaces(); }
    // Runs f on the worker and waits for it.
    template <class F>
    void RunOnWorker(F f);

    std::atomic<int> Executed{0};
    std::atomic<int> RanOnCaller{0};
    std::atomic<int> Dropped{0};

private:
    std::mutex M;
    std::condition_variable C;
    std::deque<Lodestone::Ptr<Lodestone::Render::ThreadCommand>> Pending;
    bool Stop = false;
    bool Held = false;
    // Declared last: the thread starts in the constructor and at once uses the members above.
    std::thread Worker;
};

template <class F>
class FunctionCommand final : public Lodestone::Render::ThreadCommand
{
public:
    FunctionCommand(F f, std::atomic<bool>* done) : Fn(std::move(f)), pDone(done) {}
    void Execute() override
    {
        Fn();
        // Must be the last step, because the waiting caller then returns and its flag is gone.
        pDone->store(true);
    }

private:
    F Fn;
    std::atomic<bool>* pDone;
};

template <class F>
void ThreadQueue::RunOnWorker(F f)
{
    std::atomic<bool> done{false};
    Lodestone::Ptr<Lodestone::Render::ThreadCommand> cmd;
    cmd.Adopt(new FunctionCommand<F>(std::move(f), &done));
    QueueRenderCommand(cmd);
    // If the queue was stopped, the command has already run on this thread and the loop ends at
    // once.
    while (!done.load())
        std::this_thread::yield();
}

} // namespace LsTest
