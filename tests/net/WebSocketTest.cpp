// test-options: tsan
#include "net/WebSocket.h"
#include "port/net/Socket.h"
#include "port/sys/Clock.h"
#include "services/AsyncEventManager.h"
#include "tests/net/LoopbackServer.h"
#include "tests/net/TestLog.h"
#include "tests/support/SignalStacks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using bantrelgames::Win::WebSocket;
using loopback::Frame;
using loopback::Peer;
using loopback::Server;

namespace
{

using Event = std::pair<std::string, std::string>;
// The complete name and data pairs the tests compare against. An event with the same name but
// other data does not match.
const Event kSuccess{"WebSocket.ConnectResult", "success"};
const Event kFailure{"WebSocket.ConnectResult", "failure"};
const Event kDisconnected{"WebSocket.Disconnected", "SOCKET_DISCONNECTED"};

// The owner's view: every event posted under one listener id, in delivery order (game thread).
struct Owner : AsyncEventManagerListener
{
    // Must equal the id given to the WebSocket under test, since events are routed by this id.
    int id;
    std::vector<Event> events;
    explicit Owner(int id) : id(id)
    {
        for (const char* name :
             {"WebSocket.ConnectResult", "WebSocket.MessageReceived", "WebSocket.Disconnected"})
            AsyncEventManager::getInstance()->subscribe(id, name, this);
    }
    // Unsubscribing keeps later events away from a destroyed object and lets the next Owner with
    // the same id start with an empty list. Tests declare the Owner before the WebSocket, so it is
    // destroyed after it.
    ~Owner() override
    {
        for (const char* name :
             {"WebSocket.ConnectResult", "WebSocket.MessageReceived", "WebSocket.Disconnected"})
            AsyncEventManager::getInstance()->unsubscribe(id, name);
    }
    void handleEvent(const std::string& name, const std::string& data) override
    {
        events.emplace_back(name, data);
    }
    // Looks through everything received so far. Once an event has arrived this stays true, so
    // waiting for a second one of the same kind needs count() instead.
    bool has(const Event& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
    size_t count(const std::string& name) const
    {
        return size_t(
            std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.first == name; }));
    }
};

// The game thread's frame loop: dispatch until done() holds (false after five seconds: a hang).
bool frames(const std::function<bool()>& done)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;)
    {
        // Dispatching comes before the check, so done() sees the events of this very pass, and it
        // is asked once more before the loop gives up.
        AsyncEventManager::getInstance()->dispatch();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Gives an unwanted event the chance to show up: tests call this before asserting that something
// did not happen.
void runFrames(int count)
{
    for (int i = 0; i < count; ++i)
    {
        AsyncEventManager::getInstance()->dispatch();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Listening on a free port and closing it at once yields a port number on which nothing listens,
// so a connect to it is refused.
uint16_t closedPort()
{
    uint16_t port = 0;
    port::net::closeSocket(port::net::listenLoopback(&port));
    return port;
}

// The mark is taken before the test body runs, so log checks against it ignore lines written by
// earlier tests. TearDown runs after the body's locals are gone, so leftover events find no Owner
// and cannot reach the next test that reuses the id.
struct Connection : ::testing::Test
{
    testlog::LogFile& log = testlog::log();
    size_t mark = log.mark();
    void TearDown() override { runFrames(1); } // drain what a test left posted
};

} // namespace

TEST_F(Connection, RefusedThenNewAttemptAfterDisconnect)
{
    Owner owner(11);
    WebSocket ws(11);
    // The relay client connects from an HTTP worker thread.
    std::thread([&] { ws.connect("127.0.0.1", closedPort(), "/x", false); }).join();
    ASSERT_TRUE(frames([&] { return owner.has(kFailure); }));
    EXPECT_FALSE(ws.isOpen());

    Server server(
        [](Peer& p)
        {
            p.handshake();
            p.waitEof();
        });
    ws.connect("127.0.0.1", server.port, "/x", false); // still connecting until the owner disconnects
    runFrames(3);
    // A failed attempt still occupies the object: until disconnect() is called, another connect()
    // does not reach the server.
    EXPECT_EQ(server.accepted, 0);
    ws.disconnect();
    ws.connect("127.0.0.1", server.port, "/x", false);
    ASSERT_TRUE(frames([&] { return owner.has(kSuccess); }));
    EXPECT_TRUE(ws.isOpen());
    // One failure and one success. The connect() made before disconnect() posted no result of its
    // own.
    EXPECT_EQ(owner.count("WebSocket.ConnectResult"), 2u);
}

// The connection thread can report a crash: it has an alternate signal stack.
TEST_F(Connection, ConnectionThreadHasAnAlternateSignalStack)
{
    Owner owner(61);
    WebSocket ws(61);
    Server server(
        [](Peer& p)
        {
            p.handshake();
            p.waitEof();
        });
    // Taken after the server was created and before connect(), so threads that already exist are
    // left out of the comparison below.
    const std::set<pid_t> before = LsTest::ThreadIds();
    ws.connect("127.0.0.1", server.port, "/x", false);
    ASSERT_TRUE(frames([&] { return owner.has(kSuccess); }));
    std::set<pid_t> started;
    for (pid_t id : LsTest::ThreadIds())
        if (!before.count(id)) started.insert(id);
    // The connection is still open here, so its thread is alive to answer the probe.
    const std::map<pid_t, bool> answers = LsTest::ProbeSignalStacks(started);
    // Without this check an empty map would let the loop below pass without testing a single
    // thread.
    EXPECT_FALSE(answers.empty());
    for (const auto& [id, hasStack] : answers)
        EXPECT_TRUE(hasStack) << "thread " << id;
    ws.disconnect();
}

TEST_F(Connection, ConnectWhileOpenFailsAndLeavesTheConnection)
{
    Owner owner(12);
    WebSocket ws(12);
    std::vector<std::string> texts;
    Server server(
        [&](Peer& p)
        {
            p.handshake();
            Frame f;
            // The close frame sent by disconnect() has opcode 8, which ends the loop and lets the
            // script finish.
            while (p.readFrame(f) && f.opcode == 1)
                texts.push_back(f.text());
        });
    ws.send("dropped: no connection yet");
    ws.connect("127.0.0.1", server.port, "/x", false);
    ASSERT_TRUE(frames([&] { return owner.has(kSuccess); }));
    ws.connect("127.0.0.1", server.port, "/x", false);
    // The first connect() has already succeeded, so this failure can only belong to the second
    // one.
    ASSERT_TRUE(frames([&] { return owner.has(kFailure); }));
    EXPECT_TRUE(ws.isOpen());
    ws.send("still here");
    ws.disconnect();
    // The server thread fills texts. Waiting until its script has finished makes reading the
    // vector from this thread well ordered.
    ASSERT_TRUE(frames([&] { return server.finished == 1; }));
    // The text sent before connect() is missing: it was dropped, not queued for the later
    // connection.
    EXPECT_EQ(texts, std::vector<std::string>{"still here"});
    EXPECT_EQ(server.accepted, 1);
}

TEST_F(Connection, StoppingSendsQueuedTextsAndACloseFrame)
{
    Owner owner(13);
    WebSocket ws(13);
    std::vector<Frame> got;
    bool eof = false;
    Server server(
        [&](Peer& p)
        {
            p.handshake();
            Frame f;
            while (p.readFrame(f))
            {
                got.push_back(f);
                // Stops reading at the close frame, so that waitEof() can then check that the
                // client also ends the connection itself.
                if (f.opcode == 8) break;
            }
            eof = p.waitEof();
        });
    ws.connect("127.0.0.1", server.port, "/x", false);
    ASSERT_TRUE(frames([&] { return owner.has(kSuccess); }));
    ws.send("one");
    ws.send("two");
    // Called straight after the two sends, while the texts may still be queued. They must go out
    // first and in order, with the close frame last.
    ws.disconnect();
    EXPECT_FALSE(ws.isOpen());
    ASSERT_TRUE(frames([&] { return server.finished == 1; }));
    runFrames(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text(), "one");
    EXPECT_EQ(got[1].text(), "two");
    EXPECT_EQ(got[2].opcode, 8);
    EXPECT_TRUE(eof);
    // Disconnected is reported only when the other side ends the connection, not when the owner
    // asks for it.
    EXPECT_FALSE(owner.has(kDisconnected));
}

TEST_F(Connection, ServerEndGivesDisconnected)
{
    struct Case
    {
        const char* what;
        std::function<void(Peer&)> script;
    } cases[] = {
        {"close frame",
         [](Peer& p)
         {
             p.handshake();
             // 0x88 is a final frame with opcode 8, a close. The script then waits for the
             // client's answer before it ends the connection.
             p.write(loopback::makeFrame(0x88, ""));
             Frame reply;
             p.readFrame(reply);
         }},
        {"abrupt end", [](Peer& p) { p.handshake(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Owner owner(14);
        WebSocket ws(14);
        Server server(c.script);
        ws.connect("127.0.0.1", server.port, "/x", false);
        ASSERT_TRUE(frames([&] { return owner.has(kDisconnected); }));
        // Comparing the whole list also proves the order and that neither event was posted twice.
        EXPECT_EQ(owner.events, (std::vector<Event>{kSuccess, kDisconnected}));
        EXPECT_FALSE(ws.isOpen());
        // The thread has ended by itself: a new connection may start at once.
        ws.disconnect();
    }
}

TEST_F(Connection, MessagesReachOnlyTheirOwnConnection)
{
    auto script = [](const std::string& text)
    {
        // Captures the text by value, because the returned script runs on a server thread after
        // the parameter has gone out of scope.
        return [text](Peer& p)
        {
            p.handshake();
            p.write(loopback::makeFrame(0x81, text));
            p.waitEof();
        };
    };
    Server first(script("for 21")), second(script("for 22"));
    Owner owner1(21), owner2(22);
    WebSocket ws1(21);
    // Both objects exist before either connects, so messages delivered to the most recently
    // created object instead of the receiving one would be caught here.
    WebSocket ws2(22); // the newest connection object
    ws1.connect("127.0.0.1", first.port, "/x", false);
    ws2.connect("127.0.0.1", second.port, "/x", false);
    const Event m1{"WebSocket.MessageReceived", "for 21"}, m2{"WebSocket.MessageReceived", "for 22"};
    ASSERT_TRUE(frames([&] { return owner1.has(m1) && owner2.has(m2); }));
    EXPECT_FALSE(owner1.has(m2));
    EXPECT_FALSE(owner2.has(m1));
}

TEST_F(Connection, LateSuccessAfterDisconnectLeavesItClosed)
{
    Owner owner(31);
    WebSocket ws(31);
    Server server(
        [](Peer& p)
        {
            p.handshake();
            p.waitEof();
        },
        nullptr, 2);
    ws.connect("127.0.0.1", server.port, "/x", false);
    // The thread has connected and posted "success"; the game thread has not dispatched it yet.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls isOpen() without dispatching. The open state is set by the connection thread, so it
    // can be seen while the success event is still in the queue.
    while (!ws.isOpen() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ws.disconnect();
    ASSERT_TRUE(frames([&] { return owner.has(kSuccess); }));
    // Delivering the old success event must not turn the closed object back into an open one.
    EXPECT_FALSE(ws.isOpen());

    ws.connect("127.0.0.1", server.port, "/x", false);
    // Waits on the count because has(kSuccess) is already true from the first connection and would
    // return at once.
    ASSERT_TRUE(frames([&] { return owner.count("WebSocket.ConnectResult") == 2; }));
    EXPECT_TRUE(ws.isOpen());
}

TEST_F(Connection, DisconnectOrDestructionDuringTheHandshakeReturnsPromptly)
{
    for (bool destroy : {false, true})
    {
        SCOPED_TRACE(destroy ? "destroy" : "disconnect");
        Owner owner(41);
        auto ws = std::make_unique<WebSocket>(41);
        // Accepts the connection but never answers the handshake, which holds the client in the
        // middle of its attempt.
        Server silent([](Peer& p) { p.waitEof(); });
        // Marked anew for each case, so the second one cannot pass on the line logged by the
        // first.
        size_t at = log.mark();
        ws->connect("127.0.0.1", silent.port, "/x", false);
        ASSERT_TRUE(frames([&] { return silent.accepted == 1; }));
        if (destroy)
            ws.reset();
        else
            ws->disconnect();
        // The stop, not the connect deadline of several seconds, ended the attempt.
        EXPECT_TRUE(log.contains(at, "/x cancelled")) << log.since(at);
        if (!destroy)
        {
            EXPECT_FALSE(ws->isOpen());
        }
    }
}

TEST_F(Connection, DestructionWhileOpenJoinsTheThread)
{
    Owner owner(51);
    bool closeFrame = false;
    Server server(
        [&](Peer& p)
        {
            p.handshake();
            Frame f;
            while (p.readFrame(f))
                closeFrame = f.opcode == 8;
        });
    auto ws = std::make_unique<WebSocket>(51);
    ws->connect("127.0.0.1", server.port, "/x", false);
    ASSERT_TRUE(frames([&] { return owner.has(kSuccess); }));
    // Marked while the connection is open, so the ending line found below can only come from this
    // destruction.
    size_t at = log.mark();
    ws.reset();
    // The thread's last line is written before the destructor returns.
    EXPECT_TRUE(log.contains(at, "WebSocket::ThreadExecutor thread is ending with readyState 3"))
        << log.since(at);
    ASSERT_TRUE(frames([&] { return server.finished == 1; }));
    EXPECT_TRUE(closeFrame);
    runFrames(2);
    // As with disconnect(), the owner's own destruction of the socket is not reported as a
    // disconnection.
    EXPECT_FALSE(owner.has(kDisconnected));
}

namespace
{
// A resolver that answers only when released (or after ten seconds), as a stuck name server would.
std::mutex gLookupMutex;
// Signals in both directions: the release to waiting lookups, and the falling count to the
// StuckResolver destructor.
std::condition_variable gLookupChanged;
bool gLookupReleased = false;
// Lookups currently waiting. Tests read it through StuckResolver::running() to know that a lookup
// has really begun.
int gLookupsRunning = 0;

int stuckResolver(const char* host, const char* port, std::vector<port::net::Address>& out)
{
    std::unique_lock<std::mutex> lock(gLookupMutex);
    ++gLookupsRunning;
    // The wait gives up the mutex, so running() and the destructor can take it while a lookup is
    // stuck.
    gLookupChanged.wait_for(lock, std::chrono::seconds(10), [] { return gLookupReleased; });
    --gLookupsRunning;
    gLookupChanged.notify_all();
    lock.unlock();
    (void)host;
    // Whatever name was asked for, the answer is loopback, so the invented host names in the tests
    // are never looked up for real.
    return port::net::resolveStream("127.0.0.1", port, out);
}

// Installs the stuck resolver; on the way out releases it and waits until every lookup returned.
struct StuckResolver
{
    StuckResolver()
    {
        gLookupReleased = false;
        port::net::setResolverForTest(&stuckResolver);
    }
    ~StuckResolver()
    {
        // Uninstalled before the release, so that no new lookup enters the stuck resolver while
        // the destructor waits for the count to reach zero.
        port::net::setResolverForTest(nullptr);
        std::unique_lock<std::mutex> lock(gLookupMutex);
        gLookupReleased = true;
        gLookupChanged.notify_all();
        gLookupChanged.wait_for(lock, std::chrono::seconds(10), [] { return gLookupsRunning == 0; });
    }
    static int running()
    {
        std::lock_guard<std::mutex> lock(gLookupMutex);
        return gLookupsRunning;
    }
};
} // namespace

TEST_F(Connection, DisconnectDuringASlowNameLookupReturnsPromptly)
{
    StuckResolver resolver;
    Owner owner(31);
    WebSocket ws(31);
    ws.connect("relay.example", 38202, "/x", false);
    // Disconnecting only makes sense once the lookup is under way; an earlier stop might end the
    // attempt before it reached the resolver.
    ASSERT_TRUE(frames([] { return StuckResolver::running() == 1; }));
    // The lookup stays stuck until the resolver goes: a disconnect that waited for it would never
    // return.
    ws.disconnect();
    EXPECT_FALSE(ws.isOpen());
    // A cancelled attempt still posts its failure, so the owner gets a result for the connect() it
    // made.
    ASSERT_TRUE(frames([&] { return owner.has(kFailure); }));
    EXPECT_TRUE(log.contains(mark, "easywsclient::hostname_connect getaddrinfo: Name lookup cancelled"))
        << log.since(mark);
    // The lookup is still stuck; its late answer is dropped.
    EXPECT_EQ(StuckResolver::running(), 1);
}

TEST_F(Connection, SlowNameLookupEndsAtTheConnectTimeOut)
{
    StuckResolver resolver;
    port::sys::setTimeScaleForTest(0.02); // 5 s becomes 100 ms
    Owner owner(32);
    WebSocket ws(32);
    ws.connect("relay.example", 38202, "/x", false);
    // EXPECT rather than ASSERT, because ASSERT would leave the function on failure and the
    // shortened time scale would stay in force for later tests. The five seconds in frames() come
    // from steady_clock and are not scaled, so the 100 ms limit has ample room.
    EXPECT_TRUE(frames([&] { return owner.has(kFailure); }));
    port::sys::setTimeScaleForTest(1.0);
    EXPECT_TRUE(log.contains(mark, "easywsclient::hostname_connect getaddrinfo: Name lookup timed out"))
        << log.since(mark);
    ws.disconnect();
}
