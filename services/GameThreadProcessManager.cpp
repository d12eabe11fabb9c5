#include "services/GameThreadProcessManager.h"

#include <algorithm>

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
    }
    return [this, id]() noexcept { cancel(id); };
}

void GameThreadProcessManager::cancel(int32_t id)
{
    Callable dropped; // destroyed after the mutex is released: its captures may post
    std::lock_guard<std::mutex> lock(mutex);
    auto it = std::find_if(pending.begin(), pending.end(), [id](const Entry& e) { return e.id == id; });
    if (it != pending.end())
    {
        dropped = std::move(it->callable);
        pending.erase(it);
        return;
    }
    for (Entry& e : running)
        if (e.id == id && !e.dead)
        {
            e.dead = true;
            dropped = std::move(e.callable);
            return;
        }
}

void GameThreadProcessManager::removeAll(const void* owner)
{
    std::vector<Callable> dropped;
    std::lock_guard<std::mutex> lock(mutex);
    auto kept = std::stable_partition(pending.begin(), pending.end(),
                                      [owner](const Entry& e) { return e.owner != owner; });
    for (auto it = kept; it != pending.end(); ++it)
        dropped.push_back(std::move(it->callable));
    pending.erase(kept, pending.end());
    for (Entry& e : running)
        if (e.owner == owner && !e.dead)
        {
            e.dead = true;
            dropped.push_back(std::move(e.callable));
        }
}

void GameThreadProcessManager::process()
{
    size_t count;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (pending.empty()) return;
        running.swap(pending); // running is empty between batches
        count = running.size();
    }
    for (size_t i = 0; i < count; ++i)
    {
        Callable callable;
        {
            std::lock_guard<std::mutex> lock(mutex);
            Entry& e = running[i];
            if (e.dead) continue;
            e.dead = true;
            callable = std::move(e.callable);
        }
        if (callable) callable();
    }
    std::lock_guard<std::mutex> lock(mutex);
    running.clear();
}
