/*
 * Runs the WebSocket client against scripted servers on loopback. A test hands Server a function
 * that plays the peer, opens the client with openWs, and drives it with pump, since the client
 * makes progress only while it is polled. Variables that a script fills are read after
 * server.finished shows that the script has ended. Refusals are checked through the shell log,
 * from a mark taken before the attempt, and in some cases through stderr. SecureEngine repeats the
 * main paths over TLS with certificates made for the test.
 */
#include "net/WebSocketEngine.h"
#include "net/WebSocketFrame.h"
#include "port/sys/Clock.h"
#include "port/tls/Tls.h"
#include "tests/net/LoopbackServer.h"
#include "tests/net/TestLog.h"
#include "tests/net/TestPki.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using easywsclient::WebSocket;
using loopback::Frame;
using loopback::Peer;
using loopback::Server;

namespace
{

std::string wsUrl(uint16_t port, const std::string& path = "chat", const std::string& host = "127.0.0.1",
                  bool secure = false)
{
    // The slash is added here, so a path is given without one, and an empty path leaves a URL
    // ending in a slash.
    return std::string(secure ? "wss://" : "ws://") + host + ":" + std::to_string(port) + "/" + path;
}

std::unique_ptr<WebSocket> openWs(const std::string& url, const std::string& origin = std::string())
{
    // Takes ownership of the raw pointer. A refused connection gives null, which callers test for.
    return std::unique_ptr<WebSocket>(WebSocket::from_url(url, origin));
}

// Polls and dispatches until done() holds; false after five seconds (a hang, not a timing result).
bool pump(WebSocket& ws, std::vector<std::string>& got, const std::function<bool()>& done)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is checked before each round, so it can hold without any polling, and messages
    // from the last round are already in got on return. Messages are appended, so got may be
    // reused over several calls.
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end) return false;
        ws.poll(1);
        ws.dispatch([&](const std::string& m) { got.push_back(m); });
    }
    return true;
}

// For conditions that another thread brings about, such as the end of a server script. It does not
// poll the client, so a condition that needs the client to read or write belongs in pump.
bool waitFor(const std::function<bool()>& done)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Each test gets a new fixture, so mark is the log's size at its start. log is declared first
// because mark is computed from it. The time scale is global and is reset in TearDown, which also
// runs when an ASSERT ends a test early.
struct Engine : ::testing::Test
{
    testlog::LogFile& log = testlog::log();
    size_t mark = log.mark();
    void TearDown() override { port::sys::setTimeScaleForTest(1.0); }
};

} // namespace

TEST_F(Engine, HandshakeCarriesFreshKeyPerConnection)
{
    std::mutex m;
    std::vector<std::string> requests;
    Server server(
        [&](Peer& p)
        {
            std::string req = p.handshake();
            // Guards the list in case the two scripts overlap. The test thread reads it without
            // the lock, but only after both have finished.
            std::lock_guard<std::mutex> lock(m);
            requests.push_back(req);
        },
        nullptr, 2);
    for (int i = 0; i < 2; ++i)
    {
        auto ws = openWs(wsUrl(server.port));
        ASSERT_TRUE(ws);
        EXPECT_EQ(ws->getReadyState(), WebSocket::OPEN);
    }
    // The client can be open before the script has stored the request, so the list is complete
    // only once both scripts are done.
    ASSERT_TRUE(waitFor([&] { return server.finished == 2; }));
    std::set<std::string> keys;
    for (const std::string& req : requests)
    {
        std::string key = Peer::header(req, "Sec-WebSocket-Key");
        // In base64, 16 bytes become six groups of four characters, the last one padded: 24.
        EXPECT_EQ(key.size(), 24u); // 16 random bytes
        keys.insert(key);
        // The whole request is compared, with the received key put in place, so an extra, missing
        // or reordered header fails too.
        EXPECT_EQ(req,
                  "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                      "\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Key: " +
                      key + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    }
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_TRUE(log.contains(mark, "easywsclient::from_url Connected to: " + wsUrl(server.port)));
}

TEST_F(Engine, HandshakeFailuresRefuseTheConnection)
{
    struct Case
    {
        const char* what;
        std::function<void(Peer&)> script;
        const char* stderrText; // after the url, or null
        const char* logText;    // or null
    } cases[] = {
        {"status 200",
         [](Peer& p)
         {
             p.readRequest();
             p.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
             // The peer stays until the client hangs up, so the refusal is caused by the reply and
             // not by the connection ending.
             p.waitEof();
         },
         ": HTTP/1.1 200 OK\r\n", nullptr},
        {"wrong accept answer",
         [](Peer& p)
         {
             p.readRequest();
             // A well-formed answer, but to a different key than the random one the client sent.
             // Only a comparison with its own key exposes it.
             p.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                     "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
             p.waitEof();
         },
         nullptr, nullptr},
        {"no accept answer",
         [](Peer& p)
         {
             p.readRequest();
             p.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n");
             p.waitEof();
         },
         nullptr, nullptr},
        {"cut before the status line", [](Peer& p) { p.readRequest(); }, ": ", nullptr},
        {"cut inside the headers",
         [](Peer& p)
         {
             p.readRequest();
             // The script returns after half a header line, which ends the connection before the
             // blank line that closes the headers.
             p.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: web");
         },
         nullptr, "cut short"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Server server(c.script);
        std::string url = wsUrl(server.port);
        size_t at = log.mark();
        // Capture spans only the attempt, so err can be compared in full rather than searched.
        testing::internal::CaptureStderr();
        auto ws = openWs(url);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ws);
        // A row with stderrText expects the bad status message, and one with only logText is
        // checked in the log alone. A row with neither expects the accept-key message.
        if (c.stderrText)
        {
            EXPECT_EQ(err,
                      "easywsclient::from_url ERROR: Got bad status connecting to " + url + c.stderrText);
        }
        else if (!c.logText)
        {
            EXPECT_EQ(err,
                      "easywsclient::from_url ERROR: Bad Sec-WebSocket-Accept connecting to " + url + "\n");
        }
        if (c.logText)
        {
            EXPECT_TRUE(log.contains(at, c.logText)) << log.since(at);
        }
    }
}

TEST_F(Engine, StalledConnectAndHandshakeEndAtTheDeadline)
{
    // 5 s becomes half a second: short, yet long enough that a loopback connect on a busy machine
    // always completes first, so each attempt stalls where its case says.
    port::sys::setTimeScaleForTest(0.1);
    // Accepts and then says nothing, so it stalls the plain handshake and the TLS handshake alike.
    Server silent([](Peer& p) { p.waitEof(); });

    // A listener whose accept queue is full never completes a connect.
    uint16_t fullPort = 0;
    int full = port::net::listenLoopback(&fullPort, 0);
    std::vector<std::unique_ptr<WebSocket>> unused;
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i)
    {
        std::vector<port::net::Address> a;
        port::net::resolveStream("127.0.0.1", std::to_string(fullPort).c_str(), a);
        int s = port::net::openStream(a[0]);
        // Each attempt gets 20,000,000 ns, or 20 ms. The result is ignored: once the queue is full
        // a later filler cannot complete either, and that is the state wanted here.
        port::net::connectBounded(s, a[0], port::sys::monotonicNs() + 20'000'000, nullptr);
        fillers.push_back(s);
    }

    struct Case
    {
        std::string url;
        const char* logText;
    } cases[] = {
        {wsUrl(silent.port), "timed out during the handshake"},
        {wsUrl(silent.port, "chat", "127.0.0.1", true), "timed out during the TLS handshake"},
        {wsUrl(fullPort), "Unable to connect to 127.0.0.1:"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        size_t at = log.mark();
        EXPECT_FALSE(openWs(c.url));
        EXPECT_TRUE(log.contains(at, c.logText)) << log.since(at);
    }
    silent.stop();
    // The fillers are held until the cases have run, because closing them earlier could make room
    // in the queue and let the connect succeed.
    for (int s : fillers)
        port::net::closeSocket(s);
    port::net::closeSocket(full);
}

TEST_F(Engine, CancelEndsAnAttemptAtOnce)
{
    Server silent([](Peer& p) { p.waitEof(); });
    std::atomic<bool> cancel{false};
    std::thread canceller(
        [&]
        {
            // Gives the attempt time to get under way, so the flag is raised while it waits for a
            // reply that never comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            cancel = true;
        });
    std::unique_ptr<WebSocket> ws(easywsclient::from_url(wsUrl(silent.port), true, "", &cancel));
    // Joined before the checks, since destroying a std::thread that is still joinable would end
    // the process.
    canceller.join();
    EXPECT_FALSE(ws);
    // The cancel, not the five-second deadline, ended it.
    EXPECT_TRUE(log.contains(mark, "connection to " + wsUrl(silent.port) + " cancelled")) << log.since(mark);
    silent.stop();
}

TEST_F(Engine, UrlLimitsAndRefusals)
{
    std::string seen;
    Server server([&](Peer& p) { seen = p.handshake(); });
    std::string base = wsUrl(server.port, "");
    // The number of digits in the port varies from run to run, so the padding is computed to make
    // the URL exactly 127 characters.
    std::string url127 = base + std::string(127 - base.size(), 'p');
    std::string url128 = url127 + "p";
    auto ws = openWs(url127);
    EXPECT_TRUE(ws);
    ASSERT_TRUE(waitFor([&] { return server.finished == 1; }));
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(seen.rfind("GET /" + std::string(127 - base.size(), 'p') + " HTTP/1.1\r\n", 0), 0u);

    struct Case
    {
        std::string url;
        std::string origin;
        std::string text;
    } cases[] = {
        {url128, "", "easywsclient::from_url ERROR: url size limit exceeded: " + url128 + "\n"},
        {"ws://h/", std::string(200, 'o'),
         "easywsclient::from_url ERROR: origin size limit exceeded: " + std::string(200, 'o') + "\n"},
        {"wsss://127.0.0.1:1/x", "",
         "easywsclient::from_url connecting: host=127.0.0.1 port=1 path=/x\n\n"
         "easywsclient::from_url ERROR: Could not parse WebSocket url: wsss://127.0.0.1:1/x\n"},
        {"http://host/x", "", "easywsclient::from_url ERROR: Could not parse WebSocket url: http://host/x\n"},
        {"ws://no-such-host.invalid/x", "",
         "easywsclient::from_url ERROR: Unable to connect to no-such-host.invalid:80\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        size_t at = log.mark();
        EXPECT_FALSE(openWs(c.url, c.origin));
        EXPECT_TRUE(log.contains(at, c.text)) << log.since(at);
    }
    size_t at = log.mark();
    // Names under .invalid are reserved and do not resolve. The resolver's own message differs
    // between systems, so only the text before it is checked.
    openWs("ws://no-such-host.invalid/x");
    EXPECT_TRUE(log.contains(at, "easywsclient::hostname_connect getaddrinfo: ")) << log.since(at);
}

TEST_F(Engine, OutgoingFramesUseLengthFormsAndFreshMasks)
{
    std::vector<Frame> frames;
    Server server(
        [&](Peer& p)
        {
            p.handshake();
            Frame f;
            // Also stops when a read fails, so a client that sends too few frames fails the count
            // below instead of holding the script here.
            while (frames.size() < 5 && p.readFrame(f))
                frames.push_back(f);
        });
    auto ws = openWs(wsUrl(server.port));
    ASSERT_TRUE(ws);
    // 125 is the largest size for the 7-bit form, 126 the smallest for 16 bits, and 65536 the
    // smallest for 64 bits.
    const std::string p125(125, 'a'), p126(126, 'b'), p65536(65536, 'c');
    ws->send(p125);
    ws->send(p126);
    ws->send(p65536);
    // The explicit length is needed because the text begins with a zero byte, where a C string
    // would end.
    ws->sendBinaryString(std::string("\0\1\2", 3));
    ws->sendPing();
    std::vector<std::string> got;
    // Pumped rather than merely waited for, so that poll can write out whatever the send calls
    // left queued.
    ASSERT_TRUE(pump(*ws, got, [&] { return server.finished == 1; }));
    ASSERT_EQ(frames.size(), 5u);
    struct Expect
    {
        uint8_t opcode;
        int form;
        std::string payload;
    } expect[] = {{1, 7, p125}, {1, 16, p126}, {1, 64, p65536}, {2, 7, std::string("\0\1\2", 3)}, {9, 7, ""}};
    std::set<std::string> keys;
    for (size_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(frames[i].fin);
        EXPECT_TRUE(frames[i].masked);
        EXPECT_EQ(frames[i].opcode, expect[i].opcode);
        EXPECT_EQ(frames[i].lengthForm, expect[i].form);
        EXPECT_EQ(frames[i].text(), expect[i].payload);
        keys.insert(std::string(reinterpret_cast<char*>(frames[i].key), 4));
    }
    EXPECT_EQ(keys.size(), 5u); // a fresh key for every frame
}

TEST_F(Engine, IncomingFramesPingAndServerClose)
{
    const uint8_t key[4] = {0x11, 0x22, 0x33, 0x44};
    Frame pong, closeReply;
    bool sawEof = false;
    Server server(
        [&](Peer& p)
        {
            p.handshake();
            // Several frames go out in one write, so the client may find them all in a single
            // read. Expected are one masked message, one joined from two fragments, and a pong.
            p.write(loopback::makeFrame(0x81, "masked", key) + loopback::makeFrame(0x01, "Hel") +
                    loopback::makeFrame(0x80, "lo") + loopback::makeFrame(0x89, "abc"));
            // The close frame is held back until the pong has arrived, so the two replies come in
            // a known order. An early return leaves sawEof false and the test fails.
            if (!p.readFrame(pong)) return;
            p.write(loopback::makeFrame(0x88, ""));
            if (!p.readFrame(closeReply)) return;
            sawEof = p.waitEof();
        });
    auto ws = openWs(wsUrl(server.port));
    ASSERT_TRUE(ws);
    std::vector<std::string> got;
    ASSERT_TRUE(pump(*ws, got, [&] { return ws->getReadyState() == WebSocket::CLOSED; }));
    // The client may reach CLOSED before the script has stored its last results, so the captured
    // frames are read only after this.
    ASSERT_TRUE(waitFor([&] { return server.finished == 1; }));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(got, (std::vector<std::string>{"masked", "Hello"}));
    EXPECT_EQ(pong.opcode, 0xA);
    EXPECT_TRUE(pong.masked);
    EXPECT_EQ(pong.text(), "abc");
    EXPECT_EQ(closeReply.opcode, 0x8);
    EXPECT_TRUE(closeReply.masked);
    EXPECT_TRUE(closeReply.payload.empty());
    EXPECT_TRUE(sawEof);
}

TEST_F(Engine, UnknownOpcodeAndHostileLengthsCloseWithALogLine)
{
    struct Case
    {
        const char* what;
        // The strings are built with explicit lengths because the headers contain zero bytes. The
        // second declares 0x01000001, or 16777217 bytes, one over 16 MiB. The 3000 letters behind
        // each bad header are payload that must be discarded and not read as further frames.
        std::string bytes;
        const char* logText;
    } cases[] = {
        {"reserved opcode", loopback::makeFrame(0x83, "x"),
         "easywsclient::_dispatch ERROR: Got unexpected WebSocket message 3d.\n"},
        {"64-bit length with the top bit",
         std::string("\x81\x7f\x80\0\0\0\0\0\0\0", 10) + std::string(3000, 'j'), "exceeds the limit"},
        {"one frame over 16 MB", std::string("\x82\x7f\0\0\0\0\x01\0\0\x01", 10) + std::string(3000, 'j'),
         "exceeds the limit"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Frame reply;
        Server server(
            [&](Peer& p)
            {
                p.handshake();
                p.write(c.bytes);
                // Waits for the client to hang up after its close frame, so the script does not
                // end the connection first.
                if (p.readFrame(reply)) p.waitEof();
            });
        size_t at = log.mark();
        auto ws = openWs(wsUrl(server.port));
        ASSERT_TRUE(ws);
        std::vector<std::string> got;
        EXPECT_TRUE(pump(*ws, got, [&] { return ws->getReadyState() == WebSocket::CLOSED; }));
        EXPECT_TRUE(waitFor([&] { return server.finished == 1; }));
        // Nothing from the refused input may reach the caller, and the peer must still get a close
        // frame.
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(reply.opcode, 0x8);
        EXPECT_TRUE(log.contains(at, c.logText)) << log.since(at);
    }
}

TEST_F(Engine, PeerEndWithoutCloseFrameIsSeenInOnePoll)
{
    Server server([](Peer& p) { p.handshake(); });
    auto ws = openWs(wsUrl(server.port));
    ASSERT_TRUE(ws);
    // The script has ended before the single poll below, so that poll has nothing to wait for
    // except the end of the stream.
    ASSERT_TRUE(waitFor([&] { return server.finished == 1; }));
    ws->poll(2000); // returns as soon as the end is readable
    EXPECT_EQ(ws->getReadyState(), WebSocket::CLOSED);
    EXPECT_TRUE(log.contains(mark, "Connection closed by the peer!"));
}

TEST_F(Engine, SendingToAClosedPeerRaisesNoSignal)
{
    Server server(
        [](Peer& p)
        {
            p.handshake();
            Frame ready; // the handshake reply has been read: a reset now loses nothing
            p.readFrame(ready);
            // With lingering on and a time of zero, closing the socket discards unsent data and
            // sends a reset.
            linger l{1, 0}; // reset instead of an orderly end
            setsockopt(p.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        });
    auto ws = openWs(wsUrl(server.port));
    ASSERT_TRUE(ws);
    // Releases the script, which waits for one frame before it arranges the reset.
    ws->send("ready");
    std::vector<std::string> got;
    ASSERT_TRUE(pump(*ws, got, [&] { return server.finished == 1; }));
    std::string block(100000, 'q');
    // The first writes can still be accepted by the system before the reset is noticed, so sending
    // is repeated, up to 200 blocks or 20 MB. An unhandled SIGPIPE would kill the whole test
    // program, so reaching the check after the loop is itself part of the result.
    for (int i = 0; i < 200 && ws->getReadyState() != WebSocket::CLOSED; ++i)
    {
        ws->send(block);
        ws->poll(1);
    }
    EXPECT_EQ(ws->getReadyState(), WebSocket::CLOSED);
}

// Makes the test authority the trusted one for a single test. The variable is set before the store
// is reloaded, since the reload is what picks it up. TearDown restores and reloads in the same
// order, while the folder behind pki still exists, because members are destroyed only after
// TearDown.
struct SecureEngine : Engine
{
    testpki::Pki pki;
    LsTest::ScopedEnv env;
    void SetUp() override
    {
        env.Set("SSL_CERT_FILE", pki.caFile);
        port::tls::reloadTrustStoreForTest();
    }
    void TearDown() override
    {
        env.Restore();
        port::tls::reloadTrustStoreForTest();
        Engine::TearDown();
    }
};

TEST_F(SecureEngine, VerifiedPeerExchangesFrames)
{
    SSL_CTX* ctx = loopback::serverContext(pki.certFile, pki.keyFile);
    std::string request;
    Server server(
        [&](Peer& p)
        {
            request = p.handshake();
            Frame f;
            // The prefix shows that the text went to the server and back, and was not simply
            // returned from the client's own buffer.
            if (p.readFrame(f)) p.write(loopback::makeFrame(0x81, "echo:" + f.text()));
            p.waitEof();
        },
        ctx);
    auto ws = openWs(wsUrl(server.port, "chat", "localhost", true));
    ASSERT_TRUE(ws);
    ws->send("hi");
    std::vector<std::string> got;
    ASSERT_TRUE(pump(*ws, got, [&] { return !got.empty(); }));
    EXPECT_EQ(got[0], "echo:hi");
    ws->close();
    // close() only begins the closing; the client has to be polled until it reaches CLOSED.
    ASSERT_TRUE(pump(*ws, got, [&] { return ws->getReadyState() == WebSocket::CLOSED; }));
    ASSERT_TRUE(waitFor([&] { return server.finished == 1; }));
    EXPECT_NE(request.find("\r\nHost: localhost:" + std::to_string(server.port) + "\r\n"), std::string::npos);
    SSL_CTX_free(ctx);
}

TEST_F(SecureEngine, UnverifiedPeersAreRefused)
{
    SSL_CTX* good = loopback::serverContext(pki.certFile, pki.keyFile);
    SSL_CTX* rogue = loopback::serverContext(pki.rogueCertFile, pki.rogueKeyFile);
    struct Case
    {
        const char* what;
        SSL_CTX* ctx;
        const char* host;
        // Each row fails one check alone. The rogue certificate has the right name but no trusted
        // signer, and the good one is signed by the trusted authority but does not name 127.0.0.1.
        const char* reason;
    } cases[] = {
        {"self-signed certificate", rogue, "localhost", "self-signed certificate"},
        {"name not in the certificate", good, "127.0.0.1", "mismatch"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Server server([](Peer& p) { p.handshake(); }, c.ctx);
        size_t at = log.mark();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(openWs(wsUrl(server.port, "chat", c.host, true)));
        // Ends the capture and drops the text, since only the log is checked here.
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(
            log.contains(at, "TLS handshake with " + wsUrl(server.port, "chat", c.host, true) + " failed: "))
            << log.since(at);
        EXPECT_TRUE(log.contains(at, c.reason)) << log.since(at);
        // The server did accept a connection, so the refusal came from the TLS handshake and not
        // from a failed connect.
        EXPECT_EQ(server.accepted, 1);
    }
    SSL_CTX_free(good);
    SSL_CTX_free(rogue);
}

// The same reset as in the plain test, repeated because encrypted data reaches the socket by way
// of the TLS layer, a path which that test does not exercise.
TEST_F(SecureEngine, SendingToAClosedTlsPeerRaisesNoSignal)
{
    SSL_CTX* ctx = loopback::serverContext(pki.certFile, pki.keyFile);
    Server server(
        [](Peer& p)
        {
            p.handshake();
            Frame ready; // the handshake reply has been read: a reset now loses nothing
            p.readFrame(ready);
            linger l{1, 0};
            setsockopt(p.fd(), SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        },
        ctx);
    auto ws = openWs(wsUrl(server.port, "chat", "localhost", true));
    ASSERT_TRUE(ws);
    ws->send("ready");
    std::vector<std::string> got;
    ASSERT_TRUE(pump(*ws, got, [&] { return server.finished == 1; }));
    std::string block(100000, 'q');
    // Bounded, so a client that never notices the reset fails the check below instead of looping
    // forever.
    for (int i = 0; i < 200 && ws->getReadyState() != WebSocket::CLOSED; ++i)
    {
        ws->send(block);
        ws->poll(1);
    }
    EXPECT_EQ(ws->getReadyState(), WebSocket::CLOSED);
    SSL_CTX_free(ctx);
}
