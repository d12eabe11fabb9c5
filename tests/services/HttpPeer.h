#pragma once
// A hostile HTTP peer for the client tests: a Python script on 127.0.0.1 (an ephemeral port), run as
// a child process and ended by its process id. Every connection gets what the mode says:
//   endless   a 200 answer whose body never ends
//   declared  a 200 answer declaring a body of 1 TB, then an endless body
//   stall     the headers and one body byte, then silence
//   silent    no answer at all
// When a client goes, the peer prints "SENT <body bytes written>".
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace httppeer
{

constexpr const char* kScript = R"PY(
import socket, sys, threading
mode = sys.argv[1]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(('127.0.0.1', 0))
server.listen(16)
print('PORT', server.getsockname()[1], flush=True)

def serve(conn):
    sent = 0
    try:
        request = b''
        while b'\r\n\r\n' not in request:
            data = conn.recv(4096)
            if not data:
                raise OSError()
            request += data
        head = b'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n'
        if mode in ('endless', 'declared'):
            if mode == 'declared':
                head += b'Content-Length: 1099511627776\r\n'
            conn.sendall(head + b'\r\n')
            chunk = b'a' * 65536
            while True:
                conn.sendall(chunk)
                sent += len(chunk)
        if mode == 'stall':
            conn.sendall(head + b'Content-Length: 10\r\n\r\na')
            sent = 1
        while conn.recv(4096):
            pass
    except OSError:
        pass
    print('SENT', sent, flush=True)
    conn.close()

while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
)PY";

// The system's interpreter when there is one (version managers' shims take seconds to start).
inline std::string python()
{
    if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    return "python3";
}

inline bool pythonOnPath()
{
    if (python() != "python3") return true;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t at = 0; at <= dirs.size();)
    {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(at, end - at);
        if (!dir.empty() && ::access((dir + "/python3").c_str(), X_OK) == 0) return true;
        at = end + 1;
    }
    return false;
}

// CI sets LS_TEST_STRICT=1: there a missing dependency fails the test instead of skipping it.
inline bool strict()
{
    const char* v = std::getenv("LS_TEST_STRICT");
    return v && std::string(v) == "1";
}

class Peer
{
public:
    explicit Peer(const std::string& mode)
    {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string m = mode, interpreter = python();
        char* argv[] = {interpreter.data(), const_cast<char*>("-c"), const_cast<char*>(kScript), m.data(),
                        nullptr};
        if (posix_spawnp(&pid_, interpreter.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output_ = out[0];
        if (pid_ > 0) reader_ = std::thread([this] { readLines(); });
        for (int i = 0; i < 1000 && port_ == 0 && pid_ > 0; ++i)
        {
            for (const std::string& l : lines())
                if (l.rfind("PORT ", 0) == 0) port_ = std::atoi(l.c_str() + 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Peer()
    {
        if (pid_ > 0)
        {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
        if (reader_.joinable()) reader_.join();
        if (output_ >= 0) ::close(output_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Body bytes written to the connection that ended (-1 when none ended within five seconds).
    long long sent()
    {
        for (int i = 0; i < 500; ++i)
        {
            for (const std::string& l : lines())
                if (l.rfind("SENT ", 0) == 0) return std::atoll(l.c_str() + 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    void readLines()
    {
        std::string line;
        char buf[256];
        for (;;)
        {
            ssize_t n = ::read(output_, buf, sizeof(buf));
            if (n <= 0) break;
            std::lock_guard<std::mutex> lock(mutex_);
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] == '\n')
                {
                    lines_.push_back(line);
                    line.clear();
                }
                else
                    line += buf[i];
        }
    }

    pid_t pid_ = -1;
    int output_ = -1;
    int port_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace httppeer
