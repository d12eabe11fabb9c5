#pragma once
// Hands work back to the main thread. Any thread posts a callable with an owner key; once per frame the
// main thread runs everything posted so far, in posting order.
//
// Threading: post, cancel and removeAll from any thread; process on the main thread only. The mutex is
// never held while a callable runs or is destroyed, so callables may post, cancel and remove freely.
// A post made while process runs goes to the next frame. Cancelling or removing reaches the batch being
// processed as well: an entry not yet run is dropped, so nothing runs for an owner after its removeAll.
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <unordered_map>

class GameThreadProcessManager
{
public:
    using Callable = std::function<void()>;

    static GameThreadProcessManager* getInstance();

    GameThreadProcessManager() = default;
    virtual ~GameThreadProcessManager() = default;
    GameThreadProcessManager(const GameThreadProcessManager&) = delete;
    GameThreadProcessManager& operator=(const GameThreadProcessManager&) = delete;

    // Returns the cancel callable: harmless after the entry ran, was removed, or when called twice.
    Callable post(const void* owner, Callable callable);
    void cancel(int32_t id);
    void removeAll(const void* owner);
    void process();

private:
    struct Entry
    {
        int32_t id;
        const void* owner;
        Callable callable;
        bool inBatch = false; // taken by the running process step
        bool dead = false;    // in the batch: cancelled, removed or already run
    };
    using List = std::list<Entry>;

    std::mutex mutex;
    List pending;
    List running; // the batch process is working through
    // Entries still to run (pending or in the batch) by id; list iterators survive the splice into the batch.
    std::unordered_map<int32_t, List::iterator> byId;

    static std::atomic<int32_t> nextId;
};
