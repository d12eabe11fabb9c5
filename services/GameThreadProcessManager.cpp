/*
 * Queues callables from any thread and runs them in batches on the thread that calls process. A
 * post goes into pending and is indexed by id in byId; process moves the whole of pending into
 * running and works through it. Cancelling unlinks a pending entry but only marks one in the batch
 * dead, and process skips it.
 */
#include "services/GameThreadProcessManager.h"

#include <vector>

std::atomic<int32_t> GameThreadProcessManager::nextId{0};

GameThreadProcessManager* GameThreadProcessManager::getInstance()
{
    static GameThreadProcessManager* instance = new GameThreadProcessManager();
    return instance;
}

GameThreadProcessManager::Callable GameThreadProcessManager::post(const void* owner, Callable callable)
{
    int32_t id = nextId.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back(Entry{id, owner, std::move(callable)});
        byId[id] = std::prev(pending.end());
    }
    // Captures the id, not the list iterator, so a late call finds no entry instead of following a
    // dangling iterator.
    return [this, id]() noexcept { cancel(id); };
}

void GameThreadProcessManager::cancel(int32_t id)
{
    Callable dropped; // destroyed after the mutex is released: its captures may post
    std::lock_guard<std::mutex> lock(mutex);
    auto found = byId.find(id);
    if (found == byId.end()) return;
    List::iterator it = found->second;
    byId.erase(found);
    dropped = std::move(it->callable);
    // process walks the batch without holding the mutex, so a batch entry must stay linked; a
    // pending one can go at once.
    if (it->inBatch)
        it->dead = true;
    else
        pending.erase(it);
}

void GameThreadProcessManager::removeAll(const void* owner)
{
    std::vector<Callable> dropped;
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = pending.begin(); it != pending.end();)
    {
        if (it->owner != owner)
        {
            ++it;
            continue;
        }
        byId.erase(it->id);
        dropped.push_back(std::move(it->callable));
        it = pending.erase(it);
    }
    for (Entry& e : running)
        if (e.owner == owner && !e.dead)
        {
            e.dead = true;
            byId.erase(e.id);
            dropped.push_back(std::move(e.callable));
        }
}

void GameThreadProcessManager::process()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (pending.empty()) return;
        running.splice(running.end(), pending); // running is empty between batches
        for (Entry& e : running)
            e.inBatch = true;
    }
    // Only this thread changes the batch's links; the entries' fields are read and written under the mutex.
    for (auto it = running.begin(); it != running.end(); ++it)
    {
        Callable callable;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (it->dead) continue;
            // Marked and unindexed before it runs, so a callable that cancels itself or removes
            // its own owner finds nothing left to drop.
            it->dead = true;
            byId.erase(it->id);
            callable = std::move(it->callable);
        }
        if (callable) callable();
    }
    std::lock_guard<std::mutex> lock(mutex);
    running.clear();
}
