// Measurements of the connection thread against the loopback server, run by hand:
//   net_WebSocketMeasureTest --gtest_also_run_disabled_tests
// They print figures (as ratios against a baseline taken in the same run) and assert nothing
// about timing.
#include "net/WebSocket.h"
#include "net/WebSocketEngine.h"
#include "port/net/Socket.h"
#include "port/sys/Clock.h"
#include "services/AsyncEventManager.h"
#include "tests/net/LoopbackServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

using bantrelgames::Win::WebSocket;
using loopback::Frame;
using loopback::Peer;
using loopback::Server;

namespace
{

// Monotonic time in fractional milliseconds, so 2,500,000 ns reads as 2.5. Only differences
// between two readings mean anything. The server script and the test body both use it, which makes
// their times directly comparable.
double nowMs()
{
    return double(port::sys::monotonicNs()) / 1e6;
}

// CPU time used by the whole process, so the loopback server's threads and the test thread are
// counted along with the connection threads. Callers subtract a baseline to isolate the
// connections.
double cpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Context switches of every thread of the process (each one is a wake-up after a sleep or a wait).
long contextSwitches()
{
    // Only threads alive at this moment appear under /proc/self/task, and the count of a thread
    // that has ended drops out of the total. A difference between two calls is therefore
    // meaningful only over an interval in which no thread ends.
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

// Counts results instead of storing them. One sink may serve several connections, in which case
// successes is the running total over all of them.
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

void subscribe(int id, Sink* sink)
{
    for (const char* n : {"WebSocket.ConnectResult", "WebSocket.MessageReceived"})
        AsyncEventManager::getInstance()->subscribe(id, n, sink);
}

// Pumps events on the calling thread until done() holds. Reaching the limit is not reported, so a
// caller simply goes on with whatever has arrived. The 1 ms sleep is also the resolution of any
// time measured around this call.
void dispatchUntil(const std::function<bool()>& done, double limitMs = 20000)
{
    double end = nowMs() + limitMs;
    while (!done() && nowMs() < end)
    {
        AsyncEventManager::getInstance()->dispatch();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

TEST(WebSocketMeasure, DISABLED_SendToReceiptDelay)
{
    constexpr int kCount = 60;
    // Sized up front, because the server thread writes entries by index while this thread is
    // sending.
    std::vector<double> arrivals(kCount, 0);
    Server server(
        [&](Peer& p)
        {
            p.handshake();
            Frame f;
            // Each text is the number of its message, so an arrival is filed under the matching
            // send even without relying on order.
            for (int i = 0; i < kCount && p.readFrame(f); ++i)
                arrivals[size_t(std::stoi(f.text()))] = nowMs();
            p.waitEof();
        });
    Sink sink;
    subscribe(61, &sink);
    WebSocket ws(61);
    ws.connect("127.0.0.1", server.port, "/m", false);
    dispatchUntil([&] { return sink.successes == 1; });
    std::vector<double> sentAt(kCount);
    for (int i = 0; i < kCount; ++i)
    {
        sentAt[size_t(i)] = nowMs();
        ws.send(std::to_string(i));
        // Spread the sends over the pass so that the mean reflects a random phase.
        std::this_thread::sleep_for(std::chrono::microseconds(7000 + (i * 3571) % 11000));
    }
    // Lets the last message, which may still be waiting for a pass, arrive before the connection
    // is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ws.disconnect();
    std::vector<double> delays;
    double sum = 0;
    for (int i = 0; i < kCount; ++i)
    {
        delays.push_back(arrivals[size_t(i)] - sentAt[size_t(i)]);
        sum += delays.back();
    }
    std::sort(delays.begin(), delays.end());
    // With 60 sorted delays these are index 30, index 57 and the last one.
    double median = delays[kCount / 2], p95 = delays[kCount * 95 / 100], worst = delays.back();
    // Baseline: the same message over a plain loopback socket.
    uint16_t port = 0;
    int listener = port::net::listenLoopback(&port);
    std::vector<port::net::Address> a;
    port::net::resolveStream("127.0.0.1", std::to_string(port).c_str(), a);
    int c = port::net::openStream(a[0]);
    // Connecting before accepting works on a single thread because the kernel completes the
    // connection from the listener's backlog.
    port::net::connectBounded(c, a[0], port::sys::monotonicNs() + 1'000'000'000, nullptr);
    int s = port::net::acceptConnection(listener);
    double raw = 0;
    for (int i = 0; i < kCount; ++i)
    {
        char b[8];
        double t0 = nowMs();
        port::net::sendBytes(c, "x", 1);
        port::net::recvBytes(s, b, sizeof(b));
        raw += nowMs() - t0;
    }
    port::net::closeSocket(c);
    port::net::closeSocket(s);
    port::net::closeSocket(listener);
    // A delay spread evenly over a 16 ms pass would average 8 ms, printed as 0.50 of a pass.
    double mean = sum / kCount, rawMean = raw / kCount;
    std::printf("send->receipt: mean %.2f ms, median %.2f, p95 %.2f, worst %.2f (as parts of the 16 ms pass: "
                "%.2f, %.2f, %.2f, %.2f); plain socket %.4f ms (mean ratio %.0fx)\n",
                mean, median, p95, worst, mean / 16, median / 16, p95 / 16, worst / 16, rawMean,
                mean / rawMean);
}

TEST(WebSocketMeasure, DISABLED_IdleCostPerConnection)
{
    constexpr int kConnections = 8;
    constexpr double kIdleMs = 3000;
    std::vector<std::unique_ptr<Server>> servers;
    Sink sink;
    std::vector<std::unique_ptr<WebSocket>> sockets;
    for (int i = 0; i < kConnections; ++i)
    {
        servers.push_back(std::make_unique<Server>(
            [](Peer& p)
            {
                // After the handshake the script sends nothing, so the connection stays open and
                // idle until the client goes away.
                p.handshake();
                char byte; // a blocking wait: the server adds no wake-ups of its own
                ::recv(p.fd(), &byte, 1, 0);
            }));
        subscribe(70 + i, &sink);
        sockets.push_back(std::make_unique<WebSocket>(70 + i));
        sockets.back()->connect("127.0.0.1", servers.back()->port, "/idle", false);
        // The sink is shared, so the i-th connection is up when the total reaches i + 1. Waiting
        // here keeps handshake work out of the measured interval.
        dispatchUntil([&] { return sink.successes == i + 1; });
    }
    // Baseline: the test process alone (this thread asleep) over the same interval.
    double c0 = cpuMs();
    long s0 = contextSwitches();
    std::this_thread::sleep_for(std::chrono::milliseconds(int(kIdleMs)));
    double cpu = cpuMs() - c0;
    long wakes = contextSwitches() - s0;
    // Destroying the sockets ends their connection threads, so the second interval shows what the
    // process costs without them.
    sockets.clear();
    double c1 = cpuMs();
    long s1 = contextSwitches();
    std::this_thread::sleep_for(std::chrono::milliseconds(int(kIdleMs)));
    double cpuBase = cpuMs() - c1;
    long wakesBase = contextSwitches() - s1;
    // The extra cost is divided by 8 connections and 3 seconds. For example, 1500 extra switches
    // give 1500 / 8 / 3 = 62.5 per connection per second, which is exactly one per 16 ms pass and
    // a ratio of 1.
    double perConnCpu = (cpu - cpuBase) / kConnections / (kIdleMs / 1000);             // ms CPU per second
    double perConnWakes = double(wakes - wakesBase) / kConnections / (kIdleMs / 1000); // per second
    std::printf(
        "idle: %.3f ms CPU per connection per second (%.4f%% of a core), %.1f wake-ups per connection "
        "per second (one pass every 16 ms would be %.1f: ratio %.2f)\n",
        perConnCpu, perConnCpu / 10.0, perConnWakes, 1000.0 / 16, perConnWakes / (1000.0 / 16));
}

TEST(WebSocketMeasure, DISABLED_ReceiveThroughput)
{
    // 240 messages of 1000 bytes. At the ceiling computed below they take about 2.6 seconds, well
    // inside the 30 second limits.
    constexpr size_t kTotal = 240'000;
    Server server(
        [&](Peer& p)
        {
            p.handshake();
            std::string chunk(1000, 'r');
            for (size_t sent = 0; sent < kTotal; sent += chunk.size())
                p.write(loopback::makeFrame(0x81, chunk));
            p.waitEof(30000);
        });
    Sink sink;
    subscribe(81, &sink);
    WebSocket ws(81);
    ws.connect("127.0.0.1", server.port, "/t", false);
    dispatchUntil([&] { return sink.successes == 1; });
    // The clock starts once success has been dispatched. The server writes right after its
    // handshake, so some data may already be on its way by then.
    double t0 = nowMs();
    dispatchUntil([&] { return sink.bytes >= kTotal; }, 30000);
    double ms = nowMs() - t0;
    ws.disconnect();
    double rate = double(sink.bytes) / (ms / 1000);
    // 1500 / 0.016 is 93,750 B/s. The rate counts payload only, and each 1000-byte message costs
    // 1004 bytes on the wire, so even a receiver running at the ceiling shows a ratio slightly
    // below 1.
    double ceiling = 1500.0 / 0.016;
    std::printf("receive: %zu payload bytes in %.0f ms = %.0f B/s; ceiling 1500 B per 16 ms = %.0f B/s "
                "(ratio %.2f; wire bytes include 4-byte frame headers)\n",
                size_t(sink.bytes), ms, rate, ceiling, rate / ceiling);
}
