/*
 * The constructor binds a port picked by the kernel and starts the accept loop, which gives each
 * accepted socket to a new thread running serve. That thread reads one request, calls the handler,
 * writes the answer and closes the socket. Handlers run on these threads without a lock, so
 * several may run at once and must guard what they share. The destructor ends the accept loop
 * first and then joins the connection threads, so it waits for each handler to return.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the client tests: one thread per connection, one request
// per connection, optional TLS. Handlers may block (tests use that to hold answers back); the test
// releases them before the server goes.
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct HttpRequest
{
    std::string method;
    std::string path;
    std::vector<std::string> headerLines; // as received, in order
    std::string body;

    // Gives the value of the first line with this name, ignoring case, or an empty string when
    // there is none. The colon must follow the name directly, so a longer header with the same
    // beginning does not match. For "Content-Length: 5" the name has 14 characters, the colon is
    // at index 14, and the value starts after the blank, giving "5".
    std::string header(const std::string& name) const
    {
        for (const auto& line : headerLines)
            if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 &&
                line[name.size()] == ':')
            {
                size_t v = name.size() + 1;
                while (v < line.size() && line[v] == ' ')
                    ++v;
                return line.substr(v);
            }
        return {};
    }
};

struct HttpResponse
{
    int status = 200;
    std::string body;
};

class LoopbackHttpServer
{
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // With a TLS context, every connection is served over TLS (handshake failures close it).
    explicit LoopbackHttpServer(Handler handler, SSL_CTX* tls = nullptr)
        : handler_(std::move(handler)), tls_(tls)
    {
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // Listening starts before the constructor returns, so a client may connect at once and
        // wait in the backlog until the thread accepts it.
        listen(listenFd_, 16);
        // Port 0 asked the kernel for a free port; getsockname tells which one it chose.
        socklen_t len = sizeof addr;
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackHttpServer()
    {
        // The loop notices the flag after at most one poll timeout. Joining it before closing the
        // socket means that the descriptor is no longer in use and that no more connection threads
        // are added.
        stop_ = true;
        acceptThread_.join();
        close(listenFd_);
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads.swap(connections_);
        }
        for (auto& t : threads)
            t.join();
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const
    {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Requests whose handler has answered (counted before the answer is written).
    int requestsServed() const { return served_.load(); }

    // A port on which nothing listens (bound, then closed).
    static int closedPort()
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        close(fd);
        return ntohs(addr.sin_port);
    }

private:
    void acceptLoop()
    {
        while (!stop_)
        {
            pollfd p{listenFd_, POLLIN, 0};
            // The 20 ms timeout lets the loop look at stop_ even when no client comes.
            if (poll(&p, 1, 20) <= 0) continue;
            int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            // Finished threads stay in the list until the destructor joins them.
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Owns fd from here on: every way out closes it, either directly or through finish.
    void serve(int fd)
    {
        SSL* ssl = nullptr;
        if (tls_)
        {
            ssl = SSL_new(tls_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) != 1)
            {
                SSL_free(ssl);
                close(fd);
                return;
            }
        }
        auto readSome = [&](char* buf, int n) -> int
        { return ssl ? SSL_read(ssl, buf, n) : int(read(fd, buf, n)); };
        // A send may take only part of the data, so it loops from the offset reached. On an error
        // the rest is dropped; MSG_NOSIGNAL makes a plain send to a departed client fail instead
        // of raising SIGPIPE.
        auto writeAll = [&](const std::string& s)
        {
            size_t off = 0;
            while (off < s.size())
            {
                int w = ssl ? SSL_write(ssl, s.data() + off, int(s.size() - off))
                            : int(send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL));
                if (w <= 0) return;
                off += size_t(w);
            }
        };

        std::string data;
        char buf[4096];
        size_t headerEnd;
        // Searches all the data so far, because the blank line may be split between two reads.
        // Bytes already read beyond it belong to the body and are picked up below.
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
        {
            int n = readSome(buf, sizeof buf);
            if (n <= 0) return finish(ssl, fd);
            data.append(buf, size_t(n));
        }
        HttpRequest req;
        std::string head = data.substr(0, headerEnd);
        size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        // For "GET /a HTTP/1.1" the blanks are at 3 and 6, so the method is "GET" and the path is
        // the 2 characters from index 4, "/a".
        size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
        req.method = first.substr(0, sp1);
        req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
        // The head was cut before its final blank line, so its last line has no line break; a
        // request without headers skips the loop.
        size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size())
        {
            size_t e = head.find("\r\n", pos);
            if (e == std::string::npos) e = head.size();
            req.headerLines.push_back(head.substr(pos, e - pos));
            pos = e + 2;
        }
        // Without the header, atol gets an empty string and gives 0, so no body is waited for.
        size_t length = size_t(atol(req.header("Content-Length").c_str()));
        // Must go out before the body is read: such a client may hold the body back until it gets
        // this answer.
        if (req.header("Expect") == "100-continue") writeAll("HTTP/1.1 100 Continue\r\n\r\n");
        req.body = data.substr(headerEnd + 4);
        while (req.body.size() < length)
        {
            int n = readSome(buf, sizeof buf);
            // When the client stops early, the handler still runs, with the part of the body that
            // arrived.
            if (n <= 0) break;
            req.body.append(buf, size_t(n));
        }
        HttpResponse res = handler_(req);
        // Counted before the answer leaves: a client that has it may look at the count at once.
        ++served_;
        writeAll("HTTP/1.1 " + std::to_string(res.status) + " Status\r\nContent-Length: " +
                 std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n" + res.body);
        finish(ssl, fd);
    }

    static void finish(SSL* ssl, int fd)
    {
        if (ssl)
        {
            // Sends the TLS closing notice without waiting for the client's. SSL_free does not
            // close a descriptor given through SSL_set_fd, so close follows for both kinds of
            // connection.
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        close(fd);
    }

    Handler handler_;
    // Borrowed: it is not freed here, so the caller must keep it alive as long as the server. Null
    // means plain HTTP.
    SSL_CTX* tls_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> served_{0};
    std::thread acceptThread_;
    // Guards connections_.
    std::mutex mutex_;
    std::vector<std::thread> connections_;
};
