// The Socket.IO client's state machine on packet strings (no server: a handshake that is never
// answered keeps it connecting, and the log shows what it sends), and its handshake against canned
// replies of the test relay's HTTP port.
// test-options: tsan
#include "net/SocketIOClient.h"
#include "tests/net/RelayFixture.h"
#include "tests/net/SocketIORecorder.h"
#include "tests/net/TestLog.h"
#include "tests/support/FileEnvironment.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using bantrelgames::Win::SocketIOAckCallback;
using bantrelgames::Win::SocketIOClient;
using sockettest::Recorder;

namespace
{

// The texts the client logged as sent since the mark.
std::vector<std::string> sentSince(size_t mark)
{
    std::vector<std::string> sent;
    const std::string log = testlog::log().since(mark);
    const std::string open = "SocketIOClient::send(\"";
    for (size_t at = log.find(open); at != std::string::npos; at = log.find(open, at))
    {
        at += open.size();
        // A packet may itself contain quotes and end in a line break, so the end is looked for as
        // quote, bracket and line break together: an entry for 0:: gives back just 0::.
        size_t end = log.find("\")\n", at);
        sent.push_back(log.substr(at, end - at));
    }
    return sent;
}

// Starts a handshake whose outcome is never handled (no frame runs in these tests), so the client
// stays connecting and its WebSocket closed: everything it sends is logged and queued.
void startConnecting(SocketIOClient& client, const std::string& endpoint = "")
{
    client.sendHandshake("", 0, nullptr, endpoint);
    ASSERT_TRUE(client.isConnecting());
}

// Handshake workers are detached; the process must not exit under a running one.
struct WaitForHttpWorkers : ::testing::Environment
{
    void TearDown() override { relaytest::settleHttp(); }
};
[[maybe_unused]] auto* gWaitForHttpWorkers = LsTest::AddFileEnvironment(new WaitForHttpWorkers);

struct AckRecorder : SocketIOAckCallback
{
    std::vector<std::string> calls;
    void handleAck(const Json::Value& args) override { calls.push_back(Json::FastWriter().write(args)); }
};

} // namespace

TEST(SocketIOClient, PacketsWaitForTheConnectPacketAndIdlePacketsAreDropped)
{
    Recorder rec;
    SocketIOClient client(&rec);
    size_t mark = testlog::log().mark();
    client.emit("msg", Json::Value(0));
    EXPECT_TRUE(sentSince(mark).empty());
    EXPECT_EQ(client.queuedPacketCount(), 0u);

    startConnecting(client);
    Json::Value one(Json::objectValue), two(Json::objectValue);
    one["n"] = 1;
    two["n"] = 2;
    client.emit("msg", one);
    client.emit("msg", two);
    // A null argument leaves "args" out of the packet, as the last expected text shows. jsoncpp
    // writes keys in sorted order, which puts "args" before "name".
    client.emit("bare", Json::Value());
    EXPECT_EQ(client.queuedPacketCount(), 3u);
    // Taken after the emits, so that what follows shows only what the connect packet releases.
    mark = testlog::log().mark();
    client.parsePacket("1::");
    EXPECT_EQ(rec.calls, std::vector<std::string>{"connected 1"});
    EXPECT_TRUE(client.isConnected());
    EXPECT_FALSE(client.isConnecting());
    // Flushed in order (the WebSocket is not open here, so they are queued once more).
    EXPECT_EQ(sentSince(mark), (std::vector<std::string>{"5:::{\"args\":{\"n\":1},\"name\":\"msg\"}\n",
                                                         "5:::{\"args\":{\"n\":2},\"name\":\"msg\"}\n",
                                                         "5:::{\"name\":\"bare\"}\n"}));
}

TEST(SocketIOClient, EndpointIsConnectedBeforeTheConnectionCompletes)
{
    Recorder rec;
    SocketIOClient client(&rec);
    startConnecting(client, "/x");
    size_t mark = testlog::log().mark();
    // With an endpoint, the first connect packet only makes the client ask for /x. It stays
    // connecting and the delegate hears nothing until the server confirms with 1::/x, so connected
    // is reported once.
    client.parsePacket("1::");
    EXPECT_EQ(sentSince(mark), std::vector<std::string>{"1::/x"});
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_TRUE(client.isConnecting());
    client.parsePacket("1::/x");
    EXPECT_EQ(rec.calls, std::vector<std::string>{"connected 1"});
    EXPECT_FALSE(client.isConnecting());
}

TEST(SocketIOClient, HeartbeatsAreAnsweredAndSilenceTimesOut)
{
    Recorder rec;
    SocketIOClient client(&rec);
    startConnecting(client);
    // No time-out while waiting for the connect packet.
    client.update(1000.0f);
    EXPECT_TRUE(client.isConnecting());
    client.parsePacket("1::");
    // The handshake's answer is never handled, so this is the value the client starts with. The
    // steps of 59 s below rest on it.
    ASSERT_EQ(client.getHeartbeatTimeout(), 60.0);

    client.update(59.0f);
    size_t mark = testlog::log().mark();
    // The heartbeat is echoed and restarts the clock; without that the next step would make 118 s
    // and time out.
    client.parsePacket("2::");
    EXPECT_EQ(sentSince(mark), std::vector<std::string>{"2::"});
    client.update(59.0f);
    client.parsePacket("not a packet"); // any text restarts the clock
    client.update(59.0f);
    EXPECT_TRUE(client.isConnected());

    mark = testlog::log().mark();
    // 59 + 1 reaches exactly 60 s, which is already a time-out: the limit itself counts.
    client.update(1.0f);
    EXPECT_EQ(sentSince(mark), std::vector<std::string>{"0::"});
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"connected 1", "disconnected TIMEOUT"}));
    EXPECT_FALSE(client.isConnected());
    client.update(100.0f);
    EXPECT_EQ(rec.calls.size(), 2u);
}

TEST(SocketIOClient, AcknowledgementsCallTheirCallback)
{
    Recorder rec;
    SocketIOClient client(&rec);
    startConnecting(client);
    client.parsePacket("1::");
    AckRecorder ack;
    Json::Value args(Json::objectValue);
    args["a"] = 1;
    size_t mark = testlog::log().mark();
    // Ids count up from 1 within a client and stand in the packet's second field, followed by a
    // plus.
    client.emitWithAck("q", args, &ack);
    client.emitWithAck("q", Json::Value(), &ack);
    EXPECT_EQ(sentSince(mark), (std::vector<std::string>{"5:1+::{\"args\":{\"a\":1},\"name\":\"q\"}\n",
                                                         "5:2+::{\"name\":\"q\"}\n"}));
    client.parsePacket("6:::1+[\"a\"]");
    client.parsePacket("6:::7");
    client.parsePacket("6:::2");
    // Id 7 was never given out and calls nothing. Id 1 is answered a second time and still reaches
    // its callback, so a callback stays registered; text that is not JSON arrives as null, like
    // the missing data of id 2.
    client.parsePacket("6:::1+not json");
    EXPECT_EQ(ack.calls, (std::vector<std::string>{"[\"a\"]\n", "null\n", "null\n"}));
}

TEST(SocketIOClient, ReceivedPacketsReachTheDelegate)
{
    struct Case
    {
        std::string text;
        std::vector<std::string> calls;
    };
    // A packet is type:id:endpoint:data, and just the first three colons divide it, so data may
    // hold colons and line breaks. Bad JSON is treated differently by type: 4 still reports null,
    // 5 reports nothing. An empty 3 is dropped too, and types that are unknown or not a number are
    // ignored. The 200,000 brackets must be turned down without exhausting the stack.
    const Case cases[] = {
        {"3:::hello", {"message hello"}},
        {"3:::two\nlines", {"message two\nlines"}},
        {"3:::", {}},
        {"4:::{\"a\":1}", {"json {\"a\":1}\n"}},
        {"4:::bad", {"json null\n"}},
        {"5:::{\"name\":\"e\",\"args\":[1]}", {"event e [1]\n"}},
        {"5:::{\"name\":\"e\",\"args\":[\"a\nb\"]}", {"event e [\"a\\nb\"]\n"}}, // line break kept
        {"5:::{\"name\":\"e\",\"args\":[\"x\"]}\n", {"event e [\"x\"]\n"}},
        {"5:::", {}},
        // Events that are not an object with a string "name" are dropped.
        {"5:::notjson", {}},
        {"5:::{", {}},
        {"5:::[1,2]", {}},
        {"5:::{\"name\":{\"x\":1},\"args\":{\"a\":1}}", {}},
        {"5:::{\"args\":[1]}", {}},
        {"5:::" + std::string(100000, '[') + std::string(100000, ']'), {}},
        {"5:::{\"name\":\"\",\"args\":[]}", {"event  []\n"}},
        {"1::", {}}, // the connection is complete: no second report
        {"7:::1+0", {}},
        {"8::", {}},
        {"9::", {}},
        {"x::", {}},
        {"-1::", {}},
        {"", {}},
        {"0::", {"disconnected USER_DISCONNECT"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Recorder rec;
        SocketIOClient client(&rec);
        startConnecting(client);
        client.parsePacket("1::");
        // Drops the "connected 1" that the connect packet caused, leaving only the calls of the
        // packet under test.
        rec.calls.clear();
        client.parsePacket(c.text);
        EXPECT_EQ(rec.calls, c.calls);
    }
}

TEST(SocketIOClient, DisconnectSendsTheDisconnectPacket)
{
    struct Case
    {
        bool connect;
        bool expected;
        std::vector<std::string> sent;
        std::vector<std::string> calls;
    };
    // The flag passed to disconnect changes just the report, not the packet: 0:: goes out in both
    // connected cases. While connecting, nothing is sent and the delegate is not told.
    const Case cases[] = {
        {true, true, {"0::"}, {"disconnected  expected"}},
        {true, false, {"0::"}, {"disconnected SOCKET_DISCONNECTED"}},
        {false, false, {}, {}}, // still connecting: reset only
    };
    for (const Case& c : cases)
    {
        Recorder rec;
        SocketIOClient client(&rec);
        startConnecting(client);
        if (c.connect) client.parsePacket("1::");
        rec.calls.clear();
        size_t mark = testlog::log().mark();
        client.disconnect(c.expected);
        EXPECT_EQ(sentSince(mark), c.sent);
        EXPECT_EQ(rec.calls, c.calls);
        EXPECT_FALSE(client.isConnected());
        EXPECT_FALSE(client.isConnecting());
    }
}

class SocketIOHandshake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The macro returns from SetUp when it skips or fails, so gtest does not run the test body
        // and relay stays null.
        RELAYTEST_REQUIRE_NODE();
        relay = std::make_unique<relaytest::Relay>(std::vector<std::string>{"--base-port", "0"});
        ASSERT_TRUE(relay->ready());
    }
    // Runs before the fixture destroys relay, so workers still asking it can finish.
    void TearDown() override { relaytest::settleHttp(); }

    std::unique_ptr<relaytest::Relay> relay;
};

TEST_F(SocketIOHandshake, RepliesDecideTheConnection)
{
    struct Case
    {
        const char* reply;
        const char* upgradePath; // null: the connection fails without a WebSocket
        double heartbeatTimeout;
    };
    // A reply is session id:heartbeat time-out:closing time-out:transports. The id becomes the
    // last part of the upgrade path and is refused when empty or holding a space, slash or line
    // break. Both times may be empty but not negative; the heartbeat one has to be a whole number,
    // and empty or 0 means none. The transports are compared as whole names, so "websockets" does
    // not count as "websocket".
    const Case cases[] = {
        {"abc:25:60:websocket", "/socket.io/1/websocket/abc", 25.0},
        {"A-z_09:25:60:xhr-polling,websocket", "/socket.io/1/websocket/A-z_09", 25.0},
        {"s1::60:websocket", "/socket.io/1/websocket/s1", 0.0}, // no heartbeats
        {"s1:0::websocket", "/socket.io/1/websocket/s1", 0.0},
        // Fields that are not what the protocol says fail the handshake.
        {"abc:x:60:websocket", nullptr, 0},
        {"s1:2.5:60:websocket,xhr-polling", nullptr, 0},
        {"sid:-5:60:websocket", nullptr, 0},
        {"sid:nan:60:websocket", nullptr, 0},
        {"sid:25:-1:websocket", nullptr, 0},
        {"sid:25:60:xhr-polling", nullptr, 0},
        {"sid:25:60:websockets", nullptr, 0},
        {"s d:25:60:websocket", nullptr, 0},
        {"s/d:25:60:websocket", nullptr, 0},
        {"s\\r\\nd:25:60:websocket", nullptr, 0}, // a line break, escaped for the relay's command
        {"abc:25:60", nullptr, 0},
        {"abc:25:60:", nullptr, 0},
        {":25:60:websocket", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reply);
        ASSERT_TRUE(relay->command(std::string("{\"cmd\":\"handshake\",\"body\":\"") + c.reply + "\"}"));
        // One relay serves all cases and its lines pile up, so new requests are found by comparing
        // counts.
        size_t upgrades = relay->with("UPGRADE ").size();
        size_t handshakes = relay->with("HANDSHAKE ").size();
        Recorder rec;
        SocketIOClient client(&rec);
        size_t mark = testlog::log().mark();
        client.connect("127.0.0.1", relay->roomPort());
        ASSERT_TRUE(relaytest::runUntil([&] { return !rec.calls.empty(); }));
        // Every case ends in "connected 0", even one whose upgrade was tried, so the log entry and
        // the relay's UPGRADE lines tell good replies from bad.
        EXPECT_EQ(rec.calls, std::vector<std::string>{"connected 0"});
        EXPECT_EQ(testlog::log().contains(mark, "SocketIOClient::onHandshakeResult bad handshake reply => "),
                  c.upgradePath == nullptr);
        std::vector<std::string> seen = relay->with("HANDSHAKE ");
        ASSERT_EQ(seen.size(), handshakes + 1);
        EXPECT_TRUE(std::regex_match(seen.back(), std::regex("/socket\\.io/1\\?t=[0-9]+"))) << seen.back();
        std::vector<std::string> upgraded = relay->with("UPGRADE ");
        if (c.upgradePath)
        {
            ASSERT_EQ(upgraded.size(), upgrades + 1);
            EXPECT_EQ(upgraded.back(), c.upgradePath);
            EXPECT_EQ(client.getHeartbeatTimeout(), c.heartbeatTimeout);
        }
        else
            EXPECT_EQ(upgraded.size(), upgrades);
        EXPECT_FALSE(client.isConnecting());
    }
}

TEST_F(SocketIOHandshake, LateAnswersAfterResetOrDestructionDoNothing)
{
    // The delay keeps the answer back long enough for the reset to fall between request and
    // answer.
    ASSERT_TRUE(relay->command("{\"cmd\":\"handshake\",\"body\":\"abc:25:60:websocket\",\"delayMs\":150}"));
    Recorder rec;
    {
        SocketIOClient client(&rec);
        client.connect("127.0.0.1", relay->roomPort());
        ASSERT_TRUE(relay->waitFor([](const std::string& l) { return l.rfind("HANDSHAKE ", 0) == 0; }));
        // Resets the client itself, which lives on; the reset on the unique_ptr further down
        // destroys it.
        client.reset();
        relaytest::settleHttp();
        EXPECT_FALSE(client.isConnecting());

        // A new handshake after a reset is answered as usual.
        ASSERT_TRUE(relay->command("{\"cmd\":\"handshake\",\"body\":\"abc:25:60\"}"));
        // The reply just set names no transports, so it fails without an upgrade and the last
        // check of the test can expect none at all.
        client.connect("127.0.0.1", relay->roomPort());
        ASSERT_TRUE(relaytest::runUntil([&] { return !rec.calls.empty(); }));
        EXPECT_EQ(rec.calls, std::vector<std::string>{"connected 0"});
    }
    rec.calls.clear();
    ASSERT_TRUE(relay->command("{\"cmd\":\"handshake\",\"body\":\"abc:25:60:websocket\",\"delayMs\":150}"));
    size_t handshakes = relay->with("HANDSHAKE ").size();
    {
        auto client = std::make_unique<SocketIOClient>(&rec);
        client->connect("127.0.0.1", relay->roomPort());
        // No frame runs here: the answer must not be handled before the client is gone.
        for (int i = 0; i < 5000 && relay->with("HANDSHAKE ").size() == handshakes; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The loop above also ends after 5000 rounds; this tells a request that arrived from one
        // that never did.
        ASSERT_GT(relay->with("HANDSHAKE ").size(), handshakes);
        // Destroys the client while its answer is unhandled, as handling needs a frame.
        client.reset();
    }
    relaytest::settleHttp();
    // rec outlives the client, so a call made on its behalf after its end would show here.
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_TRUE(relay->with("UPGRADE ").empty());
}
