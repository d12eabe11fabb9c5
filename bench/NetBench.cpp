// The WebSocket connection thread against the loopback test server, and the relay round trip against
// the Node.js Socket.IO 0.9 client. Each case runs once (a bounded internal loop) and reports its
// figures as counters beside the baseline it measured in the same run:
// - SendToReceipt: delay from send() to the server's receipt; ratio_vs_plain compares the mean with a
//   one-byte round over a plain loopback socket, pass_* give it as parts of the 16 ms pass;
// - IdleCost: CPU and wake-ups per idle connection per second, over the process alone asleep;
//   wakeups_vs_pass compares with one wake-up per 16 ms pass;
// - ReceiveThroughput: payload bytes per second of a 16 MB stream of 64 KB messages; ratio_vs_ceiling
//   compares with the receive budget per 16 ms pass, ratio_vs_plain with a plain loopback socket
//   read of the same bytes;
// - RelayRoundTrip: median of 150 "SendMessageToRoomOwner" -> "CustomerMessage" trips through the
//   test relay (a trip takes two 16 ms passes, so 150 fit in about 5 s); ratio_vs_node compares with
//   tests/net/node/relay-roundtrip.js doing as many trips against the same relay.
//   Needs node and tests/net/node/node_modules (scripts/setup); skipped when they are missing.
// Every child process is ended by its process id; every wait has a time limit.
// bench-libs: net services port_tls port_net port_sys
#include <filesystem>

#include "net/TessaronClient.h"
#include "net/WebSocket.h"
#include "net/WebSocketEngine.h"
#include "port/net/Socket.h"
#include "port/sys/Clock.h"
#include "services/AsyncEventManager.h"
#include "services/CommandLineConfig.h"
#include "services/Logger.h"
#include "tests/net/LoopbackServer.h"
#include "tests/net/RelayFixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using bantrelgames::Win::TessaronClient;
using bantrelgames::Win::TessaronClientDelegate;
using bantrelgames::Win::WebSocket;
using loopback::Frame;
using loopback::Peer;
using loopback::Server;

namespace
{

constexpr double kPassMs = double(WebSocket::kPassNs) / 1e6;

double nowMs()
{
    return double(port::sys::monotonicNs()) / 1e6;
}

double cpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Context switches of every thread of the process (each one is a wake-up after a sleep or a wait).
long contextSwitches()
{
    long total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

struct Sink : AsyncEventManagerListener
{
    std::atomic<size_t> bytes{0};
    std::atomic<int> successes{0};
    void handleEvent(const std::string& name, const std::string& data) override
    {
        if (name == "WebSocket.MessageReceived")
            bytes += data.size();
        else if (data == "success")
            ++successes;
    }
};

// Subscribes a sink to one connection's results, and unsubscribes it (after a last dispatch, so no
// event left for it outlives it) when it goes.
class Subscription
{
public:
    Subscription(int id, Sink* sink) : id_(id)
    {
        for (const char* n : kNames)
            AsyncEventManager::getInstance()->subscribe(id, n, sink);
    }
    ~Subscription()
    {
        AsyncEventManager::getInstance()->dispatch();
        for (const char* n : kNames)
            AsyncEventManager::getInstance()->unsubscribe(id_, n);
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

private:
    static constexpr const char* kNames[] = {"WebSocket.ConnectResult", "WebSocket.MessageReceived"};
    int id_;
};

// Dispatches events (1 ms apart) until done() holds or the limit passes; true when done() held.
bool dispatchUntil(const std::function<bool()>& done, double limitMs = 5000)
{
    double end = nowMs() + limitMs;
    while (!done())
    {
        if (nowMs() >= end) return false;
        AsyncEventManager::getInstance()->dispatch();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SendToReceipt(benchmark::State& state)
{
    constexpr int kCount = 60;
    constexpr int kPlainCount = 1000;
    for (auto _ : state)
    {
        std::vector<double> arrivals(kCount, 0);
        std::atomic<int> received{0};
        Server server(
            [&](Peer& p)
            {
                p.handshake();
                Frame f;
                for (int i = 0; i < kCount && p.readFrame(f); ++i)
                {
                    int n = std::atoi(f.text().c_str());
                    if (n >= 0 && n < kCount) arrivals[size_t(n)] = nowMs();
                    ++received;
                }
                p.waitEof();
            });
        Sink sink;
        Subscription sub(61, &sink);
        std::vector<double> delays;
        {
            WebSocket ws(61);
            ws.connect("127.0.0.1", server.port, "/m", false);
            if (!dispatchUntil([&] { return sink.successes == 1; }))
            {
                state.SkipWithError("no connection to the loopback server");
                break;
            }
            std::vector<double> sentAt(kCount);
            for (int i = 0; i < kCount; ++i)
            {
                sentAt[size_t(i)] = nowMs();
                ws.send(std::to_string(i));
                // Spread the sends over the pass so that the mean reflects a random phase.
                std::this_thread::sleep_for(std::chrono::microseconds(7000 + (i * 3571) % 11000));
            }
            dispatchUntil([&] { return received == kCount; }, 1000);
            ws.disconnect();
            if (received != kCount)
            {
                state.SkipWithError("the server did not receive every message");
                break;
            }
            for (int i = 0; i < kCount; ++i)
                delays.push_back(arrivals[size_t(i)] - sentAt[size_t(i)]);
        }
        double mean = 0;
        for (double d : delays)
            mean += d / kCount;

        // Baseline: one byte over a plain loopback socket, sent and received.
        uint16_t port = 0;
        int listener = port::net::listenLoopback(&port);
        std::vector<port::net::Address> a;
        port::net::resolveStream("127.0.0.1", std::to_string(port).c_str(), a);
        int c = a.empty() ? -1 : port::net::openStream(a[0]);
        if (c >= 0) port::net::connectBounded(c, a[0], port::sys::monotonicNs() + 1'000'000'000, nullptr);
        int s = c >= 0 ? port::net::acceptConnection(listener) : -1;
        double plain = 0;
        bool plainOk = s >= 0;
        for (int i = 0; plainOk && i < kPlainCount; ++i)
        {
            char b[8];
            double t0 = nowMs();
            plainOk = port::net::sendBytes(c, "x", 1) == 1 && port::net::recvBytes(s, b, sizeof(b)) == 1;
            plain += nowMs() - t0;
        }
        if (c >= 0) port::net::closeSocket(c);
        if (s >= 0) port::net::closeSocket(s);
        port::net::closeSocket(listener);
        if (!plainOk)
        {
            state.SkipWithError("plain loopback socket failed");
            break;
        }
        double plainMean = plain / kPlainCount;
        double median = percentile(delays, 0.5), p95 = percentile(delays, 0.95);
        state.counters["ms_mean"] = mean;
        state.counters["ms_median"] = median;
        state.counters["ms_p95"] = p95;
        state.counters["ms_worst"] = percentile(delays, 1.0);
        state.counters["pass_mean"] = mean / kPassMs;
        state.counters["pass_p95"] = p95 / kPassMs;
        state.counters["plain_ms_mean"] = plainMean;
        state.counters["ratio_vs_plain"] = mean / plainMean;
    }
}
BENCHMARK(SendToReceipt)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void IdleCost(benchmark::State& state)
{
    constexpr int kConnections = 8;
    constexpr int kIdleMs = 1500;
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<Server>> servers;
        Sink sink;
        std::vector<std::unique_ptr<Subscription>> subs;
        std::vector<std::unique_ptr<WebSocket>> sockets;
        bool connected = true;
        for (int i = 0; i < kConnections && connected; ++i)
        {
            servers.push_back(std::make_unique<Server>(
                [](Peer& p)
                {
                    p.handshake();
                    // A blocking wait: the server adds no wake-ups of its own. The connection's end
                    // (the socket closed below) ends it.
                    char byte;
                    ::recv(p.fd(), &byte, 1, 0);
                }));
            subs.push_back(std::make_unique<Subscription>(70 + i, &sink));
            sockets.push_back(std::make_unique<WebSocket>(70 + i));
            sockets.back()->connect("127.0.0.1", servers.back()->port, "/idle", false);
            connected = dispatchUntil([&] { return sink.successes == i + 1; });
        }
        if (!connected)
        {
            sockets.clear();
            state.SkipWithError("no connection to a loopback server");
            break;
        }
        double c0 = cpuMs();
        long s0 = contextSwitches();
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs));
        double cpu = cpuMs() - c0;
        long wakes = contextSwitches() - s0;
        sockets.clear();
        servers.clear();
        // Baseline: the process alone (this thread asleep) over the same interval.
        double c1 = cpuMs();
        long s1 = contextSwitches();
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs));
        double cpuBase = cpuMs() - c1;
        long wakesBase = contextSwitches() - s1;
        const double seconds = kIdleMs / 1000.0;
        double perConnCpu = (cpu - cpuBase) / kConnections / seconds;             // ms of CPU per second
        double perConnWakes = double(wakes - wakesBase) / kConnections / seconds; // per second
        state.counters["cpu_ms_per_conn_s"] = perConnCpu;
        state.counters["core_pct_per_conn"] = perConnCpu / 10.0;
        state.counters["wakeups_per_conn_s"] = perConnWakes;
        state.counters["wakeups_vs_pass"] = perConnWakes / (1000.0 / kPassMs);
    }
}
BENCHMARK(IdleCost)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void ReceiveThroughput(benchmark::State& state)
{
    constexpr size_t kMessage = 64 * 1024;
    constexpr size_t kTotal = 16u << 20;
    for (auto _ : state)
    {
        Server server(
            [&](Peer& p)
            {
                p.handshake();
                std::string frame = loopback::makeFrame(0x82, std::string(kMessage, 'r'));
                for (size_t sent = 0; sent < kTotal; sent += kMessage)
                    if (!p.write(frame)) return;
                p.waitEof();
            });
        Sink sink;
        Subscription sub(81, &sink);
        WebSocket ws(81);
        ws.connect("127.0.0.1", server.port, "/t", false);
        if (!dispatchUntil([&] { return sink.successes == 1; }))
        {
            state.SkipWithError("no connection to the loopback server");
            break;
        }
        double t0 = nowMs();
        bool all = dispatchUntil([&] { return sink.bytes >= kTotal; }, 20000);
        double ms = nowMs() - t0;
        ws.disconnect();
        server.stop();
        if (!all)
        {
            state.SkipWithError("not every byte arrived within 20 s");
            break;
        }

        // Baseline: the same bytes read from a plain loopback socket as fast as it gives them.
        uint16_t port = 0;
        int listener = port::net::listenLoopback(&port);
        std::vector<port::net::Address> a;
        port::net::resolveStream("127.0.0.1", std::to_string(port).c_str(), a);
        int c = a.empty() ? -1 : port::net::openStream(a[0]);
        if (c >= 0) port::net::connectBounded(c, a[0], port::sys::monotonicNs() + 1'000'000'000, nullptr);
        int s = c >= 0 ? port::net::acceptConnection(listener) : -1;
        if (c >= 0) port::net::setNonBlocking(c, false);
        std::thread writer(
            [&]
            {
                std::string block(kMessage, 'r');
                for (size_t sent = 0; s >= 0 && sent < kTotal; sent += kMessage)
                    for (size_t off = 0; off < block.size();)
                    {
                        long n = port::net::sendBytes(s, block.data() + off, block.size() - off);
                        if (n <= 0) return;
                        off += size_t(n);
                    }
            });
        std::vector<char> buf(kMessage);
        size_t got = 0;
        double p0 = nowMs();
        while (c >= 0 && got < kTotal)
        {
            long n = port::net::recvBytes(c, buf.data(), buf.size());
            if (n <= 0) break;
            got += size_t(n);
        }
        double plainMs = nowMs() - p0;
        writer.join();
        if (c >= 0) port::net::closeSocket(c);
        if (s >= 0) port::net::closeSocket(s);
        port::net::closeSocket(listener);
        if (got < kTotal)
        {
            state.SkipWithError("plain loopback socket failed");
            break;
        }

        double rate = double(sink.bytes) / (ms / 1000);
        double ceiling = double(easywsclient::kReceiveBudget) / (kPassMs / 1000);
        double plain = double(got) / (plainMs / 1000);
        // Payload bytes; the wire carries 10 more header bytes per 64 KB message.
        state.counters["bytes_per_s"] = rate;
        state.counters["ceiling_bytes_per_s"] = ceiling;
        state.counters["ratio_vs_ceiling"] = rate / ceiling;
        state.counters["plain_bytes_per_s"] = plain;
        state.counters["ratio_vs_plain"] = rate / plain;
    }
}
BENCHMARK(ReceiveThroughput)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

struct RelayCounter : TessaronClientDelegate
{
    std::string roomId;
    int messages = 0;
    int failures = 0;
    void clientDisconnectedFromService(TessaronClient*, const std::string&) override { ++failures; }
    void clientCreatedRoom(TessaronClient*, const std::string& id) override { roomId = id; }
    void clientFailedToCreateRoom(TessaronClient*) override { ++failures; }
    void clientJoinedRoom(TessaronClient*, const std::string&) override {}
    void clientFailedToJoinRoom(TessaronClient*) override {}
    void clientLockedRoom(TessaronClient*) override {}
    void clientFailedToLockRoom(TessaronClient*) override {}
    void clientStartSessionResult(TessaronClient*, bool, const std::string&, const std::string&,
                                  const Json::Value&) override
    {
    }
    void clientStopSessionResult(TessaronClient*, bool, const std::string&, const std::string&,
                                 const Json::Value&) override
    {
    }
    void clientGetSessionStatusResult(TessaronClient*, bool, const std::string&, const std::string&,
                                      const Json::Value&) override
    {
    }
    void clientSendSessionMessageResult(TessaronClient*, bool, const std::string&,
                                        const std::string&) override
    {
    }
    void clientRoomWasDestroyed(TessaronClient*) override {}
    void clientCustomerJoinedRoom(TessaronClient*, const std::string&, const std::string&,
                                  const Json::Value&) override
    {
    }
    void clientCustomerRejoinedRoom(TessaronClient*, const std::string&, const std::string&,
                                    const Json::Value&) override
    {
    }
    void clientCustomerLeftRoom(TessaronClient*, const std::string&) override {}
    void clientCustomerSentMessage(TessaronClient*, const std::string&, const Json::Value&) override
    {
        ++messages;
    }
    void clientOwnerChangedUserBlob(TessaronClient*, const Json::Value&) override {}
    void clientOwnerChangedRoomBlob(TessaronClient*, const Json::Value&) override {}
};

// Runs the Node.js client and returns its median in microseconds (0 on failure). A client still
// running after limitMs is ended by its process id.
double nodeMedianUs(int count, int limitMs)
{
    int out[2];
    if (pipe(out) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addchdir_np(&actions, relaytest::nodeDir().c_str());
    std::string script = (relaytest::nodeDir() / "relay-roundtrip.js").string();
    std::string n = std::to_string(count);
    char* argv[] = {const_cast<char*>("node"), script.data(), n.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "node", &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    const double end = nowMs() + limitMs;
    while (pid > 0)
    {
        double left = end - nowMs();
        if (left <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, int(std::min(left, 100.0)) + 1) <= 0) continue;
        char buf[256];
        ssize_t got = ::read(out[0], buf, sizeof(buf));
        if (got <= 0) break;
        text.append(buf, size_t(got));
    }
    ::close(out[0]);
    if (pid > 0)
    {
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
    }
    size_t at = text.find("MEDIAN_US ");
    return at == std::string::npos ? 0 : std::atof(text.c_str() + at + 10);
}

void RelayRoundTrip(benchmark::State& state)
{
    constexpr int kCount = 150;
    constexpr uint64_t kTripLimitNs = 2'000'000'000;
    constexpr double kBudgetMs = 10000;
    for (auto _ : state)
    {
        if (!relaytest::nodeReady() ||
            !std::filesystem::exists(relaytest::nodeDir() / "node_modules" / "socket.io-client"))
        {
            state.SkipWithError(
                "node or tests/net/node/node_modules is missing (scripts/setup installs them)");
            break;
        }
        relaytest::Relay relay;
        if (!relay.ready())
        {
            state.SkipWithError("the test relay did not start");
            break;
        }
        RelayCounter counter;
        std::vector<double> us;
        std::vector<double> frames;
        const char* error = nullptr;
        {
            TessaronClient client("u1", false);
            client.setDelegate(&counter);
            client.createRoom(relay.roomHost(), "bench", Json::Value());
            if (!relaytest::runUntil([&] { return !counter.roomId.empty() || counter.failures > 0; }, 5000) ||
                counter.roomId.empty())
                error = "no room created on the test relay";
            const double end = nowMs() + kBudgetMs;
            for (int i = 0; !error && i < kCount; ++i)
            {
                Json::Value message(Json::objectValue);
                message["n"] = i;
                const int before = counter.messages;
                const uint64_t start = port::sys::monotonicNs();
                client.sendMessageToRoomOwner(message);
                int f = 0;
                // Frames back to back: the figure is the relay path, not a frame rate.
                while (counter.messages == before && counter.failures == 0 &&
                       port::sys::monotonicNs() - start < kTripLimitNs)
                {
                    relaytest::frame(0.0f);
                    ++f;
                    std::this_thread::yield();
                }
                if (counter.messages == before)
                    error = "a message did not come back";
                else if (nowMs() > end)
                    error = "the round trips took longer than their budget";
                us.push_back(double(port::sys::monotonicNs() - start) / 1e3);
                frames.push_back(f);
            }
        }
        relaytest::settleHttp();
        if (error)
        {
            state.SkipWithError(error);
            break;
        }
        // Baseline: the Node.js client against the same relay, in the same run.
        double nodeMedian = nodeMedianUs(kCount, int(kBudgetMs));
        if (nodeMedian <= 0)
        {
            state.SkipWithError("the Node.js client gave no median");
            break;
        }
        double median = percentile(us, 0.5);
        state.counters["us_median"] = median;
        state.counters["us_p90"] = percentile(us, 0.9);
        state.counters["passes_per_trip"] = median / 1e3 / kPassMs;
        state.counters["frames_per_trip_median"] = percentile(frames, 0.5);
        state.counters["node_us_median"] = nodeMedian;
        state.counters["ratio_vs_node"] = median / nodeMedian;
    }
}
BENCHMARK(RelayRoundTrip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Measured as the shell runs by default: logging off.
    CommandLineConfig quiet;
    quiet.init({"logging=false"});
    Logger::getInstance()->configure(quiet);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
