// test-options: tsan
#include "services/HTTPRequestStringGrabber.h"

#include "HttpPeer.h"
#include "LoopbackHttpServer.h"
#include "TestCertificates.h"
#include "port/sys/Clock.h"
#include "tests/support/FileEnvironment.h"
#include "tests/support/SignalStacks.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

using namespace std::chrono_literals;

namespace
{

// Drives an HTTP client that answers through callbacks, using loopback servers inside the process
// and, for oversized and stalled bodies, a separate peer that needs python3. The environment makes
// the certificates and initialises the client before the tests run. A typical test passes the
// callbacks of a stack-allocated Answer to get() or post(), waits for the first answer, then waits
// for the worker count to reach zero. That second wait matters: it catches a second callback and
// keeps workers from using an Answer that has gone out of scope.
testcerts::KeyAndCert gCa, gServer, gSelfSigned, gOtherHost;
std::string gTmp;

// Certificates first, then the client's start-up reads the bundle they name.
class TlsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN); // as the shell's start-up does: a peer that hangs up is an error result
        char tmpl[] = "/tmp/http-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        gTmp = tmpl;
        gCa = testcerts::makeCertificate("Loopback Test CA", true, nullptr, 1);
        gServer = testcerts::makeCertificate("127.0.0.1", false, &gCa, 2);
        gSelfSigned = testcerts::makeCertificate("127.0.0.1", false, nullptr, 3);
        // Signed by the trusted CA but naming another host, so only the host name check can turn
        // it down.
        gOtherHost = testcerts::makeCertificate("elsewhere.invalid", false, &gCa, 4, "DNS:elsewhere.invalid");
        ASSERT_TRUE(testcerts::writePem(gCa.cert, gTmp + "/ca.pem"));
        setenv("SSL_CERT_FILE", (gTmp + "/ca.pem").c_str(), 1);
        HTTPRequestStringGrabber::init();
    }
    void TearDown() override { std::filesystem::remove_all(gTmp); }
};
// Initialising a namespace-scope variable makes the registration happen before any test runs.
const auto* gEnv = LsTest::AddFileEnvironment(new TlsEnvironment);

// Collects the outcome of one request. The callbacks capture this and run on a worker thread, so
// the object must stay alive until that worker has finished. Outcomes are counted rather than
// flagged, so that a callback delivered twice shows up as 2.
struct Answer
{
    std::mutex m;
    std::condition_variable cv;
    int successes = 0;
    int errors = 0;
    int code = -1;
    std::string body;
    bool terminated = false;
    bool signalStack = false; // of the thread that answered

    HTTPRequestStringGrabber::SuccessCallback success()
    {
        return [this](int32_t c, const char* data, int32_t length)
        {
            std::lock_guard<std::mutex> lock(m);
            ++successes;
            signalStack = LsTest::HasSignalStack();
            code = c;
            // Copies the bytes, so later assertions do not depend on how long the client keeps its
            // buffer.
            body.assign(data, size_t(length));
            // Reads one byte past the reported length: the client has to supply a zero there that
            // length does not count. For an empty body this is data[0].
            terminated = data[length] == 0;
            cv.notify_all();
        };
    }
    HTTPRequestStringGrabber::ErrorCallback error()
    {
        return [this]
        {
            std::lock_guard<std::mutex> lock(m);
            ++errors;
            signalStack = LsTest::HasSignalStack();
            cv.notify_all();
        };
    }
    // Generous: a 64 MB body under ThreadSanitizer on a loaded machine takes tens of seconds.
    bool wait()
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate is tested before sleeping, so an answer that came before wait() was called
        // is not missed. The result is false when neither callback has run within the 90 seconds.
        return cv.wait_for(lock, 90s, [&] { return successes + errors > 0; });
    }
};

// Every worker has returned from its callables (so "once" and "never" can be asserted).
bool workersDone()
{
    // Polls for at least 9000 * 10 ms = 90 s before giving up, then reads the count once more for
    // the result. Once it returns true, tests read the Answer fields without taking the mutex.
    for (int i = 0; i < 9000 && HTTPRequestStringGrabber::runningWorkers() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    return HTTPRequestStringGrabber::runningWorkers() == 0;
}

HTTPRequestStringGrabber& http()
{
    return *HTTPRequestStringGrabber::getInstance();
}

TEST(HTTPRequestStringGrabber, StatusesAndBodiesReachOnSuccess)
{
    // A 404 or 500 is still a complete HTTP exchange, so it goes to the success callback with its
    // code and body. The error callback is for requests that end without a usable response.
    struct Case
    {
        const char* path;
        int status;
        std::string body;
    } cases[] = {
        {"/ok", 200, "hello"},
        {"/empty", 200, ""},
        {"/big", 200, std::string(300 * 1024, 'x') + "end"}, // arrives in many write calls
        {"/missing", 404, "not here"},
        {"/broken", 500, "oops"},
    };
    LoopbackHttpServer server(
        [&](const HttpRequest& req)
        {
            for (const auto& c : cases)
                if (req.path == c.path) return HttpResponse{c.status, c.body};
            // A path that was altered on its way to the server lands here, and 400 matches none of
            // the expected statuses.
            return HttpResponse{400, ""};
        });
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        Answer a;
        http().get(server.url(c.path), a.success(), a.error());
        ASSERT_TRUE(a.wait());
        ASSERT_TRUE(workersDone());
        EXPECT_EQ(a.successes, 1);
        EXPECT_EQ(a.errors, 0);
        EXPECT_EQ(a.code, c.status);
        EXPECT_EQ(a.body, c.body);
        EXPECT_TRUE(a.terminated);
        EXPECT_TRUE(a.signalStack) << "the worker could not report a crash";
    }
    EXPECT_EQ(http().registeredCount(), 0u); // finished requests leave the registry
}

TEST(HTTPRequestStringGrabber, ClosedPortGivesOnErrorOnce)
{
    Answer a;
    // Nothing listens on this port, so the connection fails before there is any status to report
    // and only the error callback may run.
    auto cancel = http().get("http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/",
                             a.success(), a.error());
    ASSERT_TRUE(a.wait());
    ASSERT_TRUE(workersDone());
    EXPECT_EQ(a.errors, 1);
    EXPECT_EQ(a.successes, 0);
    EXPECT_TRUE(a.signalStack);
    cancel(); // after the answer: harmless
    cancel();
    EXPECT_EQ(http().registeredCount(), 0u);
}

TEST(HTTPRequestStringGrabber, CancelledRequestCallsNothing)
{
    std::mutex m;
    std::condition_variable cv;
    bool arrived = false, release = false;
    // The handler holds the response back until the test has cancelled. Its wait is capped at 20 s
    // so that an assertion that leaves the test early cannot block the server thread for good. The
    // mutex, condition variable and flags are declared before the server, so they outlive it.
    LoopbackHttpServer server(
        [&](const HttpRequest&)
        {
            std::unique_lock<std::mutex> lock(m);
            arrived = true;
            cv.notify_all();
            cv.wait_for(lock, 20s, [&] { return release; });
            return HttpResponse{200, "late"};
        });
    Answer a;
    auto cancel = http().get(server.url("/slow"), a.success(), a.error());
    {
        std::unique_lock<std::mutex> lock(m);
        // Cancelling only after the server has the request makes sure the transfer is really in
        // flight, not merely waiting to start.
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return arrived; }));
    }
    cancel();
    cancel();
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
        cv.notify_all();
    }
    // The response "late" is delivered after the cancel, so the zero count below means something
    // only once the worker has finished with it.
    ASSERT_TRUE(workersDone());
    EXPECT_EQ(server.requestsServed(), 1); // the transfer ran to its end
    EXPECT_EQ(a.successes + a.errors, 0);
}

TEST(HTTPRequestStringGrabber, PostSendsHeadersInNameOrderWithBody)
{
    HttpRequest seen;
    std::mutex m;
    LoopbackHttpServer server(
        [&](const HttpRequest& req)
        {
            std::lock_guard<std::mutex> lock(m);
            seen = req;
            return HttpResponse{201, "made"};
        });
    const std::string payload = "{\"name\":\"value\"}";
    // Holds exactly the payload with no terminating zero, so post() has to go by the length it is
    // given.
    char* body = static_cast<char*>(malloc(payload.size()));
    memcpy(body, payload.data(), payload.size());
    Answer a;
    // X-Zeta is listed first on purpose: the order checked below must come from sorting by name,
    // not from the order written here.
    http().post(server.url("/submit"), body, int32_t(payload.size()), {{"X-Zeta", "2"}, {"X-Alpha", "1"}},
                a.success(), a.error());
    // If the client still read this buffer while sending, the server would see '#' characters in
    // place of the JSON.
    memset(body, '#', payload.size()); // the caller's buffer is free to go once post returns
    free(body);
    ASSERT_TRUE(a.wait());
    ASSERT_TRUE(workersDone());
    EXPECT_EQ(a.code, 201);

    // The handler writes seen on the server's side under this mutex, so the reads below take it
    // too.
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, payload);
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(payload.size()));
    // Gives the index of an exact header line, or the number of lines when it is absent. The two
    // ASSERT_LT checks rule out the absent case before the positions are compared.
    auto at = [&](const std::string& line)
    { return std::find(seen.headerLines.begin(), seen.headerLines.end(), line) - seen.headerLines.begin(); };
    long alpha = at("X-Alpha:1"), zeta = at("X-Zeta:2");
    ASSERT_LT(size_t(alpha), seen.headerLines.size());
    ASSERT_LT(size_t(zeta), seen.headerLines.size());
    EXPECT_LT(alpha, zeta);
    // A prefix match: rfind with position 0 can only match at the start, so whatever follows the
    // product and version is left open.
    EXPECT_EQ(seen.header("User-Agent").rfind("BantrelGames/1.00 ", 0), 0u);
}

TEST(HTTPRequestStringGrabber, RequestsRunInParallel)
{
    // Each answer waits (up to a long cap) until the other request has arrived: both are in flight at
    // once only when the client runs them in parallel.
    std::mutex m;
    std::condition_variable cv;
    int inFlight = 0, maxInFlight = 0;
    LoopbackHttpServer server(
        [&](const HttpRequest&)
        {
            std::unique_lock<std::mutex> lock(m);
            // The first request makes both counts 1 and waits; the second raises them to 2 and
            // wakes it. With a client that runs one request at a time, the first wait would run
            // out after 10 s and the maximum would stay at 1. The maximum never goes down, so a
            // handler that wakes late still sees 2 even if the other one has already left.
            maxInFlight = std::max(maxInFlight, ++inFlight);
            cv.notify_all();
            cv.wait_for(lock, 10s, [&] { return maxInFlight >= 2; });
            // Sleeping with the mutex held would keep the other handler from finishing its own
            // wait.
            lock.unlock();
            std::this_thread::sleep_for(500ms);
            lock.lock();
            --inFlight;
            return HttpResponse{200, "slow"};
        });
    Answer a, b;
    http().get(server.url("/one"), a.success(), a.error());
    http().get(server.url("/two"), b.success(), b.error());
    ASSERT_TRUE(a.wait());
    ASSERT_TRUE(b.wait());
    ASSERT_TRUE(workersDone());
    EXPECT_EQ(a.successes + b.successes, 2);
    EXPECT_EQ(maxInFlight, 2);
}

TEST(HTTPRequestStringGrabber, TlsTrustsOnlyTheBundle)
{
    struct Case
    {
        const char* name;
        const testcerts::KeyAndCert* serverCert;
        bool accepted;
    } cases[] = {
        {"signed by the bundle's CA", &gServer, true},
        {"self-signed", &gSelfSigned, false},
        {"signed by the CA for another host", &gOtherHost, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Created outside the inner block and freed after it, so the server that uses the context
        // is destroyed first.
        SSL_CTX* ctx = testcerts::serverContext(*c.serverCert);
        {
            LoopbackHttpServer server([](const HttpRequest&) { return HttpResponse{200, "secret"}; }, ctx);
            Answer a;
            http().get(server.url("/tls"), a.success(), a.error());
            ASSERT_TRUE(a.wait());
            ASSERT_TRUE(workersDone());
            EXPECT_EQ(a.successes, c.accepted ? 1 : 0);
            EXPECT_EQ(a.errors, c.accepted ? 0 : 1);
            EXPECT_EQ(a.body, c.accepted ? "secret" : "");
            // A rejected certificate ends the handshake before the request is sent, so the server
            // must not have served anything.
            EXPECT_EQ(server.requestsServed(), c.accepted ? 1 : 0);
        }
        SSL_CTX_free(ctx);
    }
}

// The hostile peer, or a skip (a failure in strict runs) when python3 is missing.
#define REQUIRE_PEER(peer)                                                                                   \
    do                                                                                                       \
    {                                                                                                        \
        if (!httppeer::pythonOnPath())                                                                       \
        {                                                                                                    \
            if (httppeer::strict()) GTEST_FAIL() << "python3 is missing";                                    \
            GTEST_SKIP() << "python3 is missing";                                                            \
        }                                                                                                    \
        ASSERT_NE((peer).port(), 0) << "the peer did not start";                                             \
    } while (0)

TEST(HTTPRequestStringGrabber, BodiesOverTheirCapFailWithALogLine)
{
    // Only the body cap differs from the defaults, which shows that limits apply per request.
    HTTPRequestStringGrabber::Limits small;
    small.maxBodyBytes = 64 * 1024;
    struct Case
    {
        const char* mode;
        HTTPRequestStringGrabber::Limits limits;
        // A range rather than an exact figure, because the peer counts what it wrote, and that
        // includes bytes still in socket buffers that the client never read.
        long long atLeast, below; // body bytes the peer wrote before the client went
    };
    const long long cap = HTTPRequestStringGrabber::kMaxBodyBytes;
    // With the default cap, the endless body must get to within 16 MiB of the cap and stop less
    // than 32 MiB past it. With the 64 KiB cap it must stop before 16 MiB. The declared body has
    // the same upper bound, although the default cap is in force, since the client should give up
    // without reading it through.
    const Case cases[] = {
        {"endless", HTTPRequestStringGrabber::Limits(), cap - (16 << 20), cap + (32 << 20)},
        {"endless", small, 0, 16 << 20},
        {"declared", HTTPRequestStringGrabber::Limits(), 0, 16 << 20}, // refused on its header
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.limits.maxBodyBytes));
        httppeer::Peer peer(c.mode);
        REQUIRE_PEER(peer);
        Answer a;
        // Capturing starts only after REQUIRE_PEER, which may leave the test; a skip there would
        // otherwise leave stdout redirected.
        testing::internal::CaptureStdout();
        http().get(peer.url(), a.success(), a.error(), c.limits);
        ASSERT_TRUE(a.wait());
        ASSERT_TRUE(workersDone());
        // Taken after the workers are done, so the log line is complete. It must name the limit in
        // force, for example 65536 for the small cap.
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(a.errors, 1);
        EXPECT_EQ(a.successes, 0);
        EXPECT_NE(log.find("HTTPRequestStringGrabber::sendRequest(" + peer.url() + ") body over " +
                           std::to_string(c.limits.maxBodyBytes) + " bytes, request failed"),
                  std::string::npos)
            << log;
        long long sent = peer.sent();
        EXPECT_GE(sent, c.atLeast);
        EXPECT_LT(sent, c.below);
    }
}

TEST(HTTPRequestStringGrabber, StalledTransfersEndAtTheirBounds)
{
    HTTPRequestStringGrabber::Limits total;
    // With the time scale of 0.01 set below, 20000 ms comes down to about 200 ms of real time.
    total.totalTimeoutMs = 20'000;
    HTTPRequestStringGrabber::Limits slow;
    // The total timeout keeps its default here, so the low-speed rule is the one that has to end
    // the transfer.
    slow.lowSpeedBytes = 1;
    slow.lowSpeedWindowMs = 20'000;
    struct Case
    {
        const char* mode;
        HTTPRequestStringGrabber::Limits limits;
        const char* logText;
    };
    // Both kinds of peer are run against both bounds. Each case ends in the same single error
    // callback, so the log text is what tells which bound fired.
    const Case cases[] = {
        {"silent", total, ") timed out"},
        {"stall", total, ") timed out"},
        {"silent", slow, "transfer too slow, request failed"},
        {"stall", slow, "transfer too slow, request failed"},
    };
    // The bounds are tens of seconds: a hundredth of them here.
    port::sys::setTimeScaleForTest(0.01);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.mode) + " " + c.logText);
        httppeer::Peer peer(c.mode);
        REQUIRE_PEER(peer);
        Answer a;
        testing::internal::CaptureStdout();
        http().get(peer.url(), a.success(), a.error(), c.limits);
        // Kept in a variable instead of asserted at once, so that the captured output is collected
        // before a failed assertion can leave the test.
        bool answered = a.wait();
        workersDone();
        std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(answered);
        EXPECT_EQ(a.errors, 1);
        EXPECT_EQ(a.successes, 0);
        EXPECT_NE(log.find(c.logText), std::string::npos) << log;
    }
    port::sys::setTimeScaleForTest(1.0);
}

} // namespace

// A process may end while a transfer is still waiting for its server: the exit stops the worker
// before the libraries clean up under it, and no answer is delivered to a program that is gone.
TEST(HTTPRequestStringGrabberDeathTest, ExitWithATransferInFlightIsClean)
{
    // In this style the child process runs the test binary afresh instead of continuing from a
    // fork, so it does not inherit a copy of a process whose other threads are gone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child. Binding to port 0 lets the system pick a free port, which
    // getsockname() then reads back. No one calls accept(), so the four connections are made
    // through the backlog and then stay silent. Exit code 3 means that no callback had run by the
    // time of the exit, and 4 that at least one had; a crash or hang during clean-up gives
    // neither.
    EXPECT_EXIT(
        {
            // A server that takes connections (through the backlog) and never answers.
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            listen(fd, 4);
            socklen_t len = sizeof addr;
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
            std::atomic<int> answers{0};
            for (int k = 0; k < 4; ++k)
                http().get(
                    "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/",
                    [&](int32_t, const char*, int32_t) { answers++; }, [&] { answers++; });
            while (http().runningWorkers() < 4)
                std::this_thread::yield();
            std::this_thread::sleep_for(50ms); // the transfers are inside the library now
            std::exit(answers.load() == 0 ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
    // The four requests were made in the child, so the parent must have no workers of its own.
    EXPECT_EQ(http().runningWorkers(), 0);
}
