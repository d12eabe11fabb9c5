/*
 * Events cross from the posting thread to the dispatching one through a queue: post appends under
 * the mutex, dispatch swaps the whole queue out and then calls matching listeners with the lock
 * released.
 */
#include "services/AsyncEventManager.h"

#include <algorithm>

AsyncEventManager* AsyncEventManager::getInstance()
{
    // Created on first use and never deleted, so it stays valid during static destruction.
    static AsyncEventManager* instance = new AsyncEventManager();
    return instance;
}

void AsyncEventManager::subscribe(int32_t listenerId, const std::string& eventName,
                                  AsyncEventManagerListener* listener)
{
    subscriptions.push_back(Subscription{listenerId, eventName, listener});
}

void AsyncEventManager::unsubscribe(int32_t listenerId, const std::string& eventName)
{
    auto it = std::find_if(subscriptions.begin(), subscriptions.end(),
                           [&](const Subscription& s)
                           { return s.listenerId == listenerId && s.eventName == eventName; });
    if (it != subscriptions.end()) subscriptions.erase(it);
}

void AsyncEventManager::post(int32_t listenerId, const std::string& eventName, const std::string& payload)
{
    Event event{listenerId, eventName, payload}; // copied before the lock
    std::lock_guard<std::mutex> lock(mutex);
    pending.push_back(std::move(event));
}

void AsyncEventManager::dispatch()
{
    std::vector<Event> events;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Handlers run after the lock is gone, so one may call post without deadlocking.
        events.swap(pending);
    }
    if (events.empty()) return;
    // A copy, since handlers may subscribe or unsubscribe and so invalidate iterators of the
    // member.
    const std::vector<Subscription> subs = subscriptions;
    for (const Event& event : events)
        for (const Subscription& s : subs)
            if (s.listenerId == event.listenerId && s.eventName == event.eventName)
                s.listener->handleEvent(event.eventName, event.payload);
}
