/*
 * Runs one WebSocket connection at a time on its own thread and reports its progress as
 * AsyncEventManager events under the given id. connect starts the thread, send only queues text,
 * and threadBody does all work on the easywsclient socket. A generation number marks each
 * connection, so handleEvent can ignore reports left over from an earlier one.
 */
#include "net/WebSocket.h"

#include "port/sys/Clock.h"
#include "port/sys/Thread.h"
#include "services/HTTPRequestStringGrabber.h"
#include "services/Logger.h"

namespace bantrelgames::Win
{

namespace
{
constexpr char kConnectResult[] = "WebSocket.ConnectResult";
constexpr char kMessageReceived[] = "WebSocket.MessageReceived";
constexpr char kDisconnected[] = "WebSocket.Disconnected";
} // namespace

WebSocket::WebSocket(int id) : id(id)
{
    AsyncEventManager* events = AsyncEventManager::getInstance();
    events->subscribe(id, kConnectResult, this);
    events->subscribe(id, kDisconnected, this);
}

WebSocket::~WebSocket()
{
    AsyncEventManager* events = AsyncEventManager::getInstance();
    events->unsubscribe(id, kConnectResult);
    events->unsubscribe(id, kDisconnected);
    destroying = true;
    disconnect();
    clearQueue();
}

void WebSocket::connect(const std::string& host, int port, const std::string& path, bool secure)
{
    std::lock_guard<std::mutex> lock(threadMutex);
    if (connecting.load()) return;
    if (open.load() || stopRequested.load())
    {
        AsyncEventManager::getInstance()->post(id, kConnectResult, "failure");
        return;
    }
    // A thread still in its loop belongs to a connection whose end has not been handled yet.
    if (threadActive.load()) return;
    connecting = true;
    clearQueue();
    url = std::string(secure ? "wss://" : "ws://") + host + ":" + std::to_string(port) + path;
    // A thread that ended by itself is still joinable, and assigning to a joinable std::thread
    // terminates the program.
    if (thread.joinable()) thread.join();
    uint32_t gen = generation.fetch_add(1) + 1;
    threadActive = true;
    thread = std::thread(&WebSocket::threadBody, this, gen, url);
}

void WebSocket::disconnect()
{
    Logger::print("WebSocket::disconnect\n");
    std::lock_guard<std::mutex> lock(threadMutex);
    // Blocks until the thread has finished, so it must not be called on that thread.
    if (thread.joinable())
    {
        stopRequested = true;
        thread.join();
    }
    retiredGeneration = generation.load();
    open = false;
    connecting = false;
    stopRequested = false;
}

void WebSocket::send(const std::string& text)
{
    // Text offered while there is no socket is dropped, not kept for a later connection.
    if (!socket.load()) return;
    std::lock_guard<std::mutex> lock(sendQueueMutex);
    sendQueue.push_back(text);
}

void WebSocket::handleEvent(const std::string& name, const std::string& data)
{
    Logger::print("WebSocket::handleEvent(\"%s\", \"%s\")\n", name.c_str(),
                  HTTPRequestStringGrabber::logText(data).c_str());
    bool success = name == kConnectResult && data == "success";
    bool disconnected = name == kDisconnected;
    if (!success && !disconnected) return;
    uint32_t gen = 0;
    {
        // An entry is taken even for a stale event, to keep the list in step with the events.
        std::lock_guard<std::mutex> lock(reportMutex);
        if (reportGenerations.empty()) return; // not posted by a connection thread of this object
        gen = reportGenerations.front();
        reportGenerations.pop_front();
    }
    // If connection 1 succeeds but disconnect runs before its event arrives, 1 is retired and the
    // event must not set open again. After a reconnect the generation is 2, and 1 fails the first
    // test.
    if (gen != generation.load() || gen == retiredGeneration) return;
    if (success)
        open = true;
    else
        open = false;
    connecting = false;
}

void WebSocket::report(uint32_t gen, const char* name, const char* data)
{
    // One lock spans both steps, so entries are stored in the order the events are posted;
    // handleEvent pairs them by position.
    std::lock_guard<std::mutex> lock(reportMutex);
    reportGenerations.push_back(gen);
    AsyncEventManager::getInstance()->post(id, name, data);
}

void WebSocket::clearQueue()
{
    std::lock_guard<std::mutex> lock(sendQueueMutex);
    sendQueue.clear();
}

void WebSocket::sendQueued(easywsclient::WebSocket* ws)
{
    std::lock_guard<std::mutex> lock(sendQueueMutex);
    for (const std::string& text : sendQueue)
        ws->send(text);
    sendQueue.clear();
}

void WebSocket::threadBody(uint32_t gen, std::string target)
{
    port::sys::SignalStackScope signalStack;
    easywsclient::WebSocket* ws = easywsclient::WebSocket::from_url(target, std::string(), &stopRequested);
    if (!ws)
    {
        // Posted without a generation entry, because handleEvent returns on a failure before
        // taking one; a leftover entry would shift the later pairings.
        AsyncEventManager::getInstance()->post(id, kConnectResult, "failure");
        threadActive = false;
        return;
    }
    socket = ws;
    open = true;
    report(gen, kConnectResult, "success");

    const int listenerId = id;
    auto deliver = [listenerId](const std::string& message)
    { AsyncEventManager::getInstance()->post(listenerId, kMessageReceived, message); };
    bool running = true;
    while (running)
    {
        if (ws->getReadyState() == easywsclient::WebSocket::CLOSED)
            running = false;
        else
        {
            // poll(0) does not wait, so the sleep below sets the pace; dividing by 1000 turns
            // nanoseconds into microseconds.
            sendQueued(ws);
            ws->poll(0);
            ws->dispatch(deliver);
            // A connection that closed in this pass is reported now, not one pass later.
            if (ws->getReadyState() != easywsclient::WebSocket::CLOSED && !stopRequested.load())
                port::sys::sleepUs(uint64_t(kPassNs / 1000));
        }
        if (stopRequested.load()) running = false;
    }
    threadActive = false;

    int state = ws->getReadyState();
    Logger::print("WebSocket::ThreadExecutor thread is ending with readyState %d", state);
    // A socket found closed is reported. After a stop it is usually still open: queued text and
    // the close frame get a last write, and no event is posted.
    if (state == easywsclient::WebSocket::CLOSED)
        report(gen, kDisconnected, "SOCKET_DISCONNECTED");
    else
    {
        sendQueued(ws);
        ws->close();
        ws->poll(0);
    }
    socket = nullptr;
    delete ws;
    clearQueue();
    open = false;
    connecting = false;
    stopRequested = false;
}

} // namespace bantrelgames::Win
