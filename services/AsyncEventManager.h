#pragma once
// Named text events from any thread to listeners on the main thread.
//
// post may be called from any thread (the mutex guards the pending events only). subscribe, unsubscribe
// and dispatch run on the main thread. dispatch delivers the events posted before it started to the
// subscriptions present when it started; events posted meanwhile wait for the next dispatch. A listener
// unsubscribed during a dispatch still receives that batch, so it must outlive the dispatch.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class AsyncEventManagerListener
{
public:
    virtual void handleEvent(const std::string& eventName, const std::string& payload) = 0;
    virtual ~AsyncEventManagerListener() = default; // the manager never deletes a listener
};

class AsyncEventManager
{
public:
    static AsyncEventManager* getInstance();

    AsyncEventManager() = default;
    AsyncEventManager(const AsyncEventManager&) = delete;
    AsyncEventManager& operator=(const AsyncEventManager&) = delete;

    // Subscribing twice makes two subscriptions; one unsubscribe removes one (the first).
    void subscribe(int32_t listenerId, const std::string& eventName, AsyncEventManagerListener* listener);
    void unsubscribe(int32_t listenerId, const std::string& eventName);
    void post(int32_t listenerId, const std::string& eventName, const std::string& payload);
    void dispatch();

private:
    struct Subscription
    {
        int32_t listenerId;
        std::string eventName;
        AsyncEventManagerListener* listener;
    };
    struct Event
    {
        int32_t listenerId;
        std::string eventName;
        std::string payload; // any bytes, zeros included
    };

    std::vector<Subscription> subscriptions;
    std::vector<Event> pending;
    std::mutex mutex; // guards pending
};
