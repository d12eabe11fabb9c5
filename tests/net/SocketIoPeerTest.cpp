// The real Socket.IO 0.9 server (Node.js, from tests/net/node) accepts the engine's handshake and
// frames: the protocol handshake over HTTP, then the WebSocket transport through the connection
// thread, an event out and its echo back.
#include "net/WebSocket.h"
#include "port/net/Socket.h"
#include "port/sys/Clock.h"
#include "services/AsyncEventManager.h"
#include "tests/support/NodeProcess.h"
#include "tests/net/RelayFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Directory handed to the node process together with the script name sio-server.js.
const std::filesystem::path kNodeDir = LS_NET_NODE_DIR;

// The node process, ended by its process id.
class NodePeer
{
public:
    // The port it listens on, or 0 when it did not start within the time limit.
    int port()
    {
        // Collects the first line of the script's output byte by byte. "PORT 4711" gives 4711,
        // since the number starts at offset 5; a first line of another form gives 0.
        std::string line;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (node_.running() && std::chrono::steady_clock::now() < end)
        {
            pollfd p{node_.output(), POLLIN, 0};
            // Waiting at most 50 ms at a time brings the loop back to check that the process still
            // runs and the ten seconds are not over.
            if (::poll(&p, 1, 50) <= 0) continue;
            char c;
            // A closed pipe or a read error ends the wait at once.
            if (::read(node_.output(), &c, 1) != 1) return 0;
            if (c == '\n') return line.rfind("PORT ", 0) == 0 ? std::atoi(line.c_str() + 5) : 0;
            line += c;
        }
        return 0;
    }

private:
    // Held by value, so the process object lives exactly as long as the peer; the test keeps the
    // peer on its stack until the end.
    nodetest::NodeProcess node_{kNodeDir, "sio-server.js"};
};

// The protocol handshake (HTTP/1.0, so the body is not chunked): GET /socket.io/1/ answered by
// "sid:heartbeat:close:transports".
std::string sessionId(int port)
{
    std::vector<port::net::Address> list;
    if (port::net::resolveStream("127.0.0.1", std::to_string(port).c_str(), list) != 0) return "";
    port::net::SocketHandle s = port::net::openStream(list[0]);
    // The limit is a point on the monotonic clock in nanoseconds, here five seconds from now, not
    // a duration.
    if (port::net::connectBounded(s, list[0], port::sys::monotonicNs() + 5'000'000'000, nullptr) != 0)
        return "";
    std::string req = "GET /socket.io/1/?t=1 HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nConnection: close\r\n\r\n";
    port::net::sendBytes(s, req.data(), req.size());
    std::string reply;
    char buf[1024];
    // The request asks for the connection to be closed, so the end of the stream marks the end of
    // the reply. A silence of five seconds ends the loop as well.
    while (port::net::waitSocket(s, port::net::kReadable, 5000) > 0)
    {
        long n = port::net::recvBytes(s, buf, sizeof(buf));
        if (n <= 0) break;
        reply.append(buf, size_t(n));
    }
    port::net::closeSocket(s);
    size_t body = reply.find("\r\n\r\n");
    // "HTTP/1.1 " is nine characters long, so the status code starts at offset 9.
    if (reply.compare(9, 3, "200") != 0 || body == std::string::npos) return "";
    std::string text = reply.substr(body + 4);
    // The session id is the part before the first colon: "abc:60:60:websocket" gives "abc".
    return text.substr(0, text.find(':'));
}

struct Owner : AsyncEventManagerListener
{
    // Name and data of the events in the order they were handled; nothing is removed, so the test
    // can search back through them.
    std::vector<std::pair<std::string, std::string>> events;
    void handleEvent(const std::string& name, const std::string& data) override
    {
        events.emplace_back(name, data);
    }
};

} // namespace

TEST(SocketIoPeer, AcceptsHandshakeAndFrames)
{
    RELAYTEST_REQUIRE_NODE();
    NodePeer node;
    int port = node.port();
    ASSERT_NE(port, 0) << "node did not start";
    std::string sid = sessionId(port);
    ASSERT_FALSE(sid.empty());

    Owner owner;
    AsyncEventManager* events = AsyncEventManager::getInstance();
    // The id 7 here must equal the one given to the WebSocket below, as it ties the events to this
    // owner. Subscribing before the connect means an early result is not missed.
    for (const char* name :
         {"WebSocket.ConnectResult", "WebSocket.MessageReceived", "WebSocket.Disconnected"})
        events->subscribe(7, name, &owner);
    {
        // The inner block destroys the socket before the owner is unsubscribed.
        bantrelgames::Win::WebSocket ws(7);
        ws.connect("127.0.0.1", port, "/socket.io/1/websocket/" + sid, false);
        // Looks for an exact match of name and data among the events handled so far.
        auto has = [&](const std::string& name, const std::string& data)
        {
            for (const auto& e : owner.events)
                if (e.first == name && e.second == data) return true;
            return false;
        };
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool sent = false;
        // Ends on the echo, on a disconnect or after ten seconds; the expectations below then tell
        // which of these it was.
        while (std::chrono::steady_clock::now() < end &&
               !has("WebSocket.Disconnected", "SOCKET_DISCONNECTED") &&
               !has("WebSocket.MessageReceived", "5:::{\"name\":\"echo\",\"args\":[{\"n\":1}]}"))
        {
            // Hands over the events posted by the connection thread. The list has no lock, so it
            // relies on being filled and read on this thread.
            events->dispatch();
            // The server opens the session with a connect packet; then an event goes out.
            if (!sent && has("WebSocket.MessageReceived", "1::"))
            {
                ws.send("5:::{\"name\":\"msg\",\"args\":[{\"n\":1}]}");
                // The "1::" entry stays in the list and would match again in the next round, so
                // the flag keeps the event from going out twice.
                sent = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(has("WebSocket.ConnectResult", "success"));
        EXPECT_TRUE(has("WebSocket.MessageReceived", "1::"));
        EXPECT_TRUE(has("WebSocket.MessageReceived", "5:::{\"name\":\"echo\",\"args\":[{\"n\":1}]}"));
        ws.disconnect();
    }
    // The event manager outlives this test while the owner is on its stack, so the subscriptions
    // have to end before the function returns.
    for (const char* name :
         {"WebSocket.ConnectResult", "WebSocket.MessageReceived", "WebSocket.Disconnected"})
        events->unsubscribe(7, name);
}
