#pragma once
// The test relay (tests/net/node/relay-server.js under Node.js) as a child process ended by its
// process id, and the game-thread frame the clients live in.
#include "services/AsyncEventManager.h"
#include "services/GameThreadProcessManager.h"
#include "services/HTTPRequestStringGrabber.h"
#include "services/UpdatableManager.h"
#include "tests/support/NodeProcess.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace relaytest
{

inline const std::filesystem::path& nodeDir()
{
    static const std::filesystem::path dir = LS_NET_NODE_DIR;
    return dir;
}

inline bool nodeOnPath()
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t at = 0;
    while (at <= dirs.size())
    {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(at, end - at);
        if (!dir.empty() && ::access((dir + "/node").c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

inline bool nodeReady()
{
    return nodeOnPath() && std::filesystem::exists(nodeDir() / "node_modules" / "socket.io" / "package.json");
}

// CI sets LS_TEST_STRICT=1: there a missing dependency fails the test instead of skipping it.
inline bool strict()
{
    const char* v = std::getenv("LS_TEST_STRICT");
    return v && std::string(v) == "1";
}

} // namespace relaytest

// Skips (or, in strict runs, fails) the test when node or the test relay's packages are missing.
#define RELAYTEST_REQUIRE_NODE()                                                                             \
    do                                                                                                       \
    {                                                                                                        \
        if (!relaytest::nodeReady())                                                                         \
        {                                                                                                    \
            if (relaytest::strict())                                                                         \
                GTEST_FAIL() << "node or socket.io is missing in " << relaytest::nodeDir()                   \
                             << " (scripts/setup runs npm ci)";                                              \
            GTEST_SKIP() << "node or socket.io is missing in " << relaytest::nodeDir()                       \
                         << " (scripts/setup runs npm ci)";                                                  \
        }                                                                                                    \
    } while (0)

namespace relaytest
{

// One frame of the game thread: asynchronous events, handed-over work, then the per-frame update.
inline void frame(float seconds = 0.016f)
{
    AsyncEventManager::getInstance()->dispatch();
    GameThreadProcessManager::getInstance()->process();
    UpdatableManager::getInstance()->update(seconds);
}

// Runs frames (1 ms apart) until done() holds or the time limit passes; true when done() held.
inline bool runUntil(const std::function<bool()>& done, int limitMs = 30000, float seconds = 0.001f)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end) return false;
        frame(seconds);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits until no HTTP worker runs any more, then runs a few frames so that what they handed over
// has been handled.
inline void settleHttp()
{
    runUntil([] { return HTTPRequestStringGrabber::runningWorkers() == 0; });
    for (int i = 0; i < 3; ++i)
        frame(0.0f);
}

class Relay
{
public:
    // Starts the relay and waits until it listens. The fixed ports lie in the system's range of
    // ephemeral ports, so a connection or listener of another test may hold one for a while: the
    // relay is started again until it gets them (scripts/test keeps them out of that range where it
    // may, as a closed connection can hold one for a whole minute). When it never becomes ready, its
    // output is written to standard error (and kept in output()).
    explicit Relay(std::vector<std::string> args = {}) : args_(std::move(args))
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;)
        {
            start();
            if (ready_ || !portTaken() || std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (!ready_) std::fprintf(stderr, "%s", output().c_str());
    }

    ~Relay() { stop(); }

    bool ready() const { return ready_; }
    // What the relay printed, for failure messages.
    std::string output()
    {
        std::string text = ready_ ? "test relay output:\n" : "the test relay did not become ready; its output:\n";
        for (const std::string& l : lines())
            text += "  " + l + "\n";
        return text;
    }
    // "127.0.0.1:<port>" of the room service (HTTPS when tls).
    std::string roomHost(bool tls = false) const
    {
        return "127.0.0.1:" + std::to_string(tls ? roomsPort_ : roomPort_);
    }
    int roomPort() const { return roomPort_; }

    // Sends one JSON command and waits until the relay has applied it.
    bool command(const std::string& json)
    {
        std::string line = json + "\n";
        if (::write(node_->input(), line.data(), line.size()) != ssize_t(line.size())) return false;
        std::string ok = "OK " + std::to_string(++commands_);
        return waitFor([&](const std::string& l) { return l == ok; });
    }

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Every line the relay printed before this call has been read once its answer to a no-op
    // command arrives (it handles commands and prints in order).
    bool sync() { return command("{\"cmd\":\"sync\"}"); }

    // The lines that start with prefix, with the prefix removed (after a sync: the relay's lines come
    // through a pipe and may trail what the client has already seen).
    std::vector<std::string> with(const std::string& prefix)
    {
        sync();
        std::vector<std::string> found;
        for (const std::string& l : lines())
            if (l.rfind(prefix, 0) == 0) found.push_back(l.substr(prefix.size()));
        return found;
    }
    bool has(const std::string& line)
    {
        for (const std::string& l : lines())
            if (l == line) return true;
        return false;
    }

    // Waits (without running frames) for a line matching match, which must not call the relay.
    bool waitFor(const std::function<bool(const std::string&)>& match, int limitMs = 30000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(limitMs),
                                 [&]
                                 {
                                     for (const std::string& l : lines_)
                                         if (match(l)) return true;
                                     return closed_;
                                 }) &&
               std::any_of(lines_.begin(), lines_.end(), match);
    }

private:
    void start()
    {
        stop();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.clear();
            closed_ = false;
        }
        commands_ = 0;
        node_ = std::make_unique<nodetest::NodeProcess>(nodeDir(), "relay-server.js", args_);
        if (node_->running()) reader_ = std::thread([this] { readLines(); });
        // Node may take long to start on a loaded machine: the bound only ends a relay that hangs.
        ready_ = waitFor([](const std::string& l) { return l == "READY" || l.rfind("FAILED", 0) == 0; },
                         60000) &&
                 has("READY");
        for (const std::string& l : lines())
        {
            if (l.rfind("ROOM_PORT ", 0) == 0) roomPort_ = std::atoi(l.c_str() + 10);
            if (l.rfind("ROOMS_PORT ", 0) == 0) roomsPort_ = std::atoi(l.c_str() + 11);
        }
    }
    void stop()
    {
        if (node_) node_->stop();
        if (reader_.joinable()) reader_.join();
    }
    bool portTaken()
    {
        for (const std::string& l : lines())
            if (l.rfind("FAILED", 0) == 0 && l.find("EADDRINUSE") != std::string::npos) return true;
        return false;
    }

    void readLines()
    {
        std::string line;
        char buf[4096];
        for (;;)
        {
            ssize_t n = ::read(node_->output(), buf, sizeof(buf));
            if (n <= 0) break;
            std::lock_guard<std::mutex> lock(mutex_);
            for (ssize_t i = 0; i < n; ++i)
            {
                if (buf[i] != '\n')
                {
                    line += buf[i];
                    continue;
                }
                lines_.push_back(line);
                line.clear();
            }
            changed_.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    std::vector<std::string> args_;
    std::unique_ptr<nodetest::NodeProcess> node_;
    int roomPort_ = 0;
    int roomsPort_ = 0;
    int commands_ = 0;
    bool ready_ = false;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool closed_ = false;
};

} // namespace relaytest
