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
#include <mutex>
#include <vector>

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
        bool dead = false; // cancelled, removed or already run (running batch only)
    };

    std::mutex mutex;
    std::vector<Entry> pending;
    std::vector<Entry> running; // the batch process is working through

    static std::atomic<int32_t> nextId;
};
