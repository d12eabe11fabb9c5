#pragma once
// One WebSocket connection run on a thread of its own.
//
// The owner (the Socket.IO client) talks to it through named asynchronous events under its listener
// id and a locked send queue: "WebSocket.ConnectResult" ("success"/"failure"),
// "WebSocket.MessageReceived" (the text of each complete message) and "WebSocket.Disconnected"
// ("SOCKET_DISCONNECTED"), all delivered on the game thread by AsyncEventManager::dispatch().
//
// Threading: connect may be called from any thread (an HTTP worker); disconnect, send, handleEvent
// and the destructor run on the game thread. The flags and the engine pointer are atomic;
// threadMutex serialises starting and joining the connection thread; sendQueueMutex guards the
// queue (lock order: threadMutex, sendQueueMutex, then the engine's own). The connection thread
// polls without blocking and sleeps 16 ms per pass; a stop request ends a connection attempt within
// a few milliseconds.
#include "net/WebSocketEngine.h"
#include "services/AsyncEventManager.h"
#include "services/UpdatableManager.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace bantrelgames::Win
{

class WebSocket : public UpdatableManager::IUpdatable, public AsyncEventManagerListener
{
public:
    // One pass of the connection thread.
    static constexpr int64_t kPassNs = 16'000'000;

    explicit WebSocket(int id);
    ~WebSocket() override;
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    void update(float) override {}

    void connect(const std::string& host, int port, const std::string& path, bool secure);
    void disconnect();
    void send(const std::string& text);
    bool isOpen() const { return open.load(); }
    void handleEvent(const std::string& name, const std::string& data) override;

private:
    void threadBody(uint32_t generation, std::string target);
    void sendQueued(easywsclient::WebSocket* ws);
    // Posts a result that changes the flags when handled, tagged with the connection's generation.
    void report(uint32_t generation, const char* name, const char* data);
    void clearQueue();

    int id;
    std::string url;
    std::atomic<bool> open{false};
    std::atomic<bool> connecting{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> destroying{false};
    // True from the start of a connection thread until its loop has ended.
    std::atomic<bool> threadActive{false};
    std::atomic<easywsclient::WebSocket*> socket{nullptr};
    std::thread thread;
    std::mutex threadMutex;
    std::list<std::string> sendQueue;
    std::mutex sendQueueMutex;

    // Every connection thread has a generation. Results ("success", "Disconnected") are handled only
    // for the current generation while it has not been stopped by disconnect, so a result that
    // arrives late leaves the flags alone. reportMutex keeps the tags in posting order.
    std::atomic<uint32_t> generation{0};
    uint32_t retiredGeneration = 0; // game thread
    std::mutex reportMutex;
    std::deque<uint32_t> reportGenerations;
};

} // namespace bantrelgames::Win
