// The relay stack against a hostile peer: the test relay (tests/net/node/relay-server.js, ended by its
// process id) answers the Socket.IO handshake as told (silent, stalled, endless, malformed) and plays
// a raw WebSocket server on its room port that writes the frames the test asks for and reports what
// the client sends back (close statuses on the wire included).
// test-options: tsan
#include "net/SocketIOClient.h"
#include "net/WebSocket.h"
#include "port/sys/Clock.h"
#include "tests/net/RelayFixture.h"
#include "tests/net/SocketIORecorder.h"
#include "tests/net/TestLog.h"
#include "tests/support/FileEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using bantrelgames::Win::SocketIOClient;
using sockettest::Recorder;

namespace
{

// Handshake workers are detached; the process must not exit under a running one.
struct WaitForHttpWorkers : ::testing::Environment
{
    void TearDown() override { relaytest::settleHttp(); }
};
[[maybe_unused]] auto* gWaitForHttpWorkers = LsTest::AddFileEnvironment(new WaitForHttpWorkers);

std::string frameCommand(const std::string& fields)
{
    return "{\"cmd\":\"frame\"," + fields + "}";
}

} // namespace

class HostilePeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RELAYTEST_REQUIRE_NODE();
        relay = std::make_unique<relaytest::Relay>(std::vector<std::string>{"--base-port", "0"});
        ASSERT_TRUE(relay->ready());
    }
    void TearDown() override
    {
        port::sys::setTimeScaleForTest(1.0);
        relaytest::settleHttp();
    }

    // Connects the client through the raw peer and completes the Socket.IO connection.
    void openRaw(SocketIOClient& client, Recorder& rec)
    {
        ASSERT_TRUE(relay->command("{\"cmd\":\"handshake\",\"body\":\"abc:25:60:websocket\"}"));
        ASSERT_TRUE(relay->command("{\"cmd\":\"upgrade\",\"accept\":true}"));
        size_t opened = relay->with("RAWOPEN").size();
        client.connect("127.0.0.1", relay->roomPort());
        ASSERT_TRUE(relaytest::runUntil([&] { return relay->with("RAWOPEN").size() > opened; }));
        ASSERT_TRUE(relay->command(frameCommand("\"b0\":129,\"text\":\"1::\"")));
        ASSERT_TRUE(relaytest::runUntil([&] { return !rec.calls.empty(); }));
        ASSERT_EQ(rec.calls, std::vector<std::string>{"connected 1"});
        rec.calls.clear();
    }

    // The close statuses the client sent since `before` of them had been seen.
    std::vector<std::string> closesAfter(size_t before)
    {
        std::vector<std::string> all = relay->with("CLIENT_CLOSE ");
        return std::vector<std::string>(all.begin() + ptrdiff_t(std::min(before, all.size())), all.end());
    }

    std::unique_ptr<relaytest::Relay> relay;
};

TEST_F(HostilePeer, HandshakesThatNeverCompleteFailOnceWithinTheirBounds)
{
    struct Case
    {
        const char* what;
        std::string handshake;             // the relay's command
        std::vector<std::string> logTexts; // one of them
        double timeScale;
    };
    const std::vector<std::string> slow = {"transfer too slow, request failed", ") timed out"};
    // The bounds are tens of seconds: a hundredth of them for the peers that stall. The endless reply
    // keeps them whole: it must end at its cap, not lose a race with a shortened connect or speed bound
    // on a slow machine.
    const Case cases[] = {
        {"no answer", "{\"cmd\":\"handshake\",\"body\":\"\",\"mode\":\"silent\"}", slow, 0.01},
        {"headers, one byte, then nothing", "{\"cmd\":\"handshake\",\"body\":\"\",\"mode\":\"stall\"}", slow,
         0.01},
        {"an endless reply",
         "{\"cmd\":\"handshake\",\"body\":\"\",\"mode\":\"endless\"}",
         {"body over 65536 bytes, request failed"},
         1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        port::sys::setTimeScaleForTest(c.timeScale);
        ASSERT_TRUE(relay->command(c.handshake));
        Recorder rec;
        SocketIOClient client(&rec);
        size_t mark = testlog::log().mark();
        client.connect("127.0.0.1", relay->roomPort());
        EXPECT_TRUE(relaytest::runUntil([&] { return !rec.calls.empty(); }));
        relaytest::settleHttp();
        EXPECT_EQ(rec.calls, std::vector<std::string>{"connected 0"});
        EXPECT_FALSE(client.isConnecting());
        std::string log = testlog::log().since(mark);
        EXPECT_TRUE(std::any_of(c.logTexts.begin(), c.logTexts.end(),
                                [&](const std::string& t) { return log.find(t) != std::string::npos; }))
            << log;
    }
    // The endless reply was cut near its cap, not read on (the rest is what the sockets held). The relay
    // reports what it sent once its write fails, which may come after the client has given up.
    EXPECT_TRUE(relay->waitFor([](const std::string& l) { return l.rfind("BODY_SENT ", 0) == 0; }));
    std::vector<std::string> sent = relay->with("BODY_SENT ");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_LT(std::stoll(sent[0]), 64ll << 20);
}

TEST_F(HostilePeer, ConnectPacketThatNeverComesFailsAfterTheHeartbeatTimeOut)
{
    struct Case
    {
        const char* reply;
        double bound; // seconds
    };
    const Case cases[] = {
        {"abc:3:60:websocket", 3.0},
        {"abc::60:websocket", SocketIOClient::kConnectWait}, // no heartbeats: the default wait
    };
    ASSERT_TRUE(relay->command("{\"cmd\":\"upgrade\",\"accept\":true}"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reply);
        ASSERT_TRUE(relay->command(std::string("{\"cmd\":\"handshake\",\"body\":\"") + c.reply + "\"}"));
        Recorder rec;
        SocketIOClient client(&rec);
        size_t opened = relay->with("RAWOPEN").size();
        client.connect("127.0.0.1", relay->roomPort());
        // Frames without time until the WebSocket is open, however many a slow machine needs.
        ASSERT_TRUE(relaytest::runUntil([&] { return relay->with("RAWOPEN").size() > opened; }, 10000, 0.0f));
        // Game time from here on: the wait is counted exactly.
        double waited = 0;
        while (rec.calls.empty() && waited < 100)
        {
            relaytest::frame(0.25f);
            waited += 0.25;
        }
        EXPECT_EQ(rec.calls, std::vector<std::string>{"connected 0"});
        EXPECT_DOUBLE_EQ(waited, c.bound);
        for (int i = 0; i < 20; ++i)
            relaytest::frame(1.0f);
        EXPECT_EQ(rec.calls.size(), 1u);
        EXPECT_FALSE(client.isConnecting());
        EXPECT_TRUE(relaytest::runUntil([&] { return relay->with("CLIENT_END").size() > opened; }));
    }
}

TEST_F(HostilePeer, ProtocolErrorsCloseWithTheirStatus)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> frames; // fields of the relay's frame commands
        const char* status;
    };
    const Case cases[] = {
        {"fragmented ping", {"\"b0\":9,\"text\":\"p\""}, "1002"},
        {"ping of 200 bytes", {"\"b0\":137,\"fill\":200"}, "1002"},
        {"fragmented close", {"\"b0\":8"}, "1002"},
        {"stray continuation", {"\"b0\":128,\"text\":\"3:::stray\""}, "1002"},
        {"new message inside a fragmented one",
         {"\"b0\":1,\"text\":\"3:::a\"", "\"b0\":129,\"text\":\"3:::b\""},
         "1002"},
        {"reserved bit", {"\"b0\":193,\"text\":\"3:::x\""}, "1002"},
        {"reserved opcode", {"\"b0\":131,\"text\":\"3:::x\""}, "1002"},
        {"text that is not UTF-8", {"\"b0\":129,\"hex\":\"333a3a3ac328\""}, "1007"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Recorder rec;
        SocketIOClient client(&rec);
        openRaw(client, rec);
        size_t closes = relay->with("CLIENT_CLOSE ").size();
        size_t pongs = relay->with("CLIENT_PONG").size();
        size_t mark = testlog::log().mark();
        for (const std::string& f : c.frames)
            ASSERT_TRUE(relay->command(frameCommand(f)));
        EXPECT_TRUE(relaytest::runUntil([&] { return !rec.calls.empty(); }));
        EXPECT_EQ(rec.calls, std::vector<std::string>{"disconnected SOCKET_DISCONNECTED"});
        EXPECT_EQ(closesAfter(closes), std::vector<std::string>{c.status});
        EXPECT_EQ(relay->with("CLIENT_PONG").size(), pongs);
        EXPECT_TRUE(testlog::log().contains(mark, std::string("closing with status ") + c.status))
            << testlog::log().since(mark);
    }
}

TEST_F(HostilePeer, FragmentedMessageIsRefusedAsSoonAsItPassesTheLimit)
{
    Recorder rec;
    SocketIOClient client(&rec);
    openRaw(client, rec);
    size_t closes = relay->with("CLIENT_CLOSE ").size();
    // 16 MB in fragments of 1 MB, then the header of one more: its payload never comes.
    ASSERT_TRUE(relay->command(frameCommand("\"b0\":1,\"fill\":1048576")));
    ASSERT_TRUE(relay->command(frameCommand("\"b0\":0,\"fill\":1048576,\"repeat\":15")));
    ASSERT_TRUE(relay->command(frameCommand("\"b0\":0,\"headerOnly\":true,\"length\":1048576")));
    ASSERT_TRUE(relaytest::runUntil([&] { return !rec.calls.empty(); }, 20000));
    EXPECT_EQ(rec.calls, std::vector<std::string>{"disconnected SOCKET_DISCONNECTED"});
    EXPECT_EQ(closesAfter(closes), std::vector<std::string>{"1009"});
}

TEST_F(HostilePeer, MalformedPacketsNeverReachTheGame)
{
    Recorder rec;
    SocketIOClient client(&rec);
    openRaw(client, rec);
    size_t mark = testlog::log().mark();
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string big(100000, 'x');
    for (const std::string& text :
         {std::string("5:::{"), "5:::" + deep, std::string("5:::{\\\"args\\\":[1]}"), std::string("5:::[1]"),
          std::string("1::"), "3:::" + big, std::string("5:::{\\\"name\\\":\\\"e\\\",\\\"args\\\":[1]}")})
        ASSERT_TRUE(relay->command(frameCommand("\"b0\":129,\"text\":\"" + text + "\"")));
    ASSERT_TRUE(relaytest::runUntil([&] { return rec.calls.size() >= 2; }));
    relaytest::frame();
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"message " + big, "event e [1]\n"}));
    std::string log = testlog::log().since(mark);
    EXPECT_NE(log.find("SocketIOClient::parsePacket dropped an event without a name => {\n"),
              std::string::npos);
    // Peers' texts are cut in log lines.
    EXPECT_NE(log.find("... [cut, 100004 bytes]"), std::string::npos);
    EXPECT_EQ(log.find(std::string(1000, 'x')), std::string::npos);
    EXPECT_EQ(log.find(std::string(1000, '[')), std::string::npos);
}

TEST_F(HostilePeer, DisconnectDuringALargeReceive)
{
    Recorder rec;
    SocketIOClient client(&rec);
    openRaw(client, rec);
    // 64 messages of 1 MB, then a frame whose payload never comes: the connection thread is busy
    // with the messages or waits inside the last one when the game disconnects. The receive never
    // ends by itself, so a disconnect that waited for it would never return.
    ASSERT_TRUE(relay->command(frameCommand("\"b0\":130,\"fill\":1048576,\"repeat\":64")));
    ASSERT_TRUE(relay->command(frameCommand("\"b0\":130,\"headerOnly\":true,\"length\":1048576")));
    for (int i = 0; i < 5; ++i)
    {
        relaytest::frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    client.disconnect(true);
    EXPECT_FALSE(client.isConnected());
    relaytest::frame();
    EXPECT_TRUE(relay->waitFor([](const std::string& l) { return l == "CLIENT_END"; }));
    EXPECT_EQ(relay->with("CLIENT_CLOSE "), std::vector<std::string>{"none"});
}
