/*
 * Plays the server side of a WebSocket connection as a test's script dictates. Server's thread
 * accepts a socket, does the TLS handshake if it has a context, lends the connection to the script
 * as a Peer, and closes it when the script returns. Peer's request and frame readers rest on
 * readExact, and that on readSome, where the time limit and the stop flag shared with Server are
 * watched. makeFrame builds the bytes for Peer::write and does not check that they form a legal
 * frame.
 */
#pragma once
// A scriptable server on 127.0.0.1 (ephemeral port) for the WebSocket tests: one thread accepts
// connections one after another and runs a script on each that can write and read every byte
// (handshake answers, crafted frames, silence, an abrupt end). With a TLS context it accepts TLS.
// Every read gives up after a few seconds or when the server stops, so no test can hang on it.
#include "port/net/Socket.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace loopback
{

constexpr int kReadTimeoutMs = 5000;

// Appends the protocol's fixed GUID to the client's key, hashes with SHA-1 and writes base64. The
// 20 digest bytes give 28 characters and a terminating zero, which fit in out.
inline std::string acceptFor(const std::string& key)
{
    std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char out[64];
    int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), size_t(n));
}

struct Frame
{
    bool fin = false;
    uint8_t opcode = 0;
    bool masked = false;
    uint8_t key[4] = {};
    int lengthForm = 0;           // 7, 16 or 64: how the length was written
    std::vector<uint8_t> payload; // unmasked
    std::string text() const { return std::string(payload.begin(), payload.end()); }
};

// Builds a frame as a server (or a hostile peer) would write it.
inline std::string makeFrame(uint8_t firstByte, const std::string& payload, const uint8_t* mask = nullptr,
                             int forceForm = 0)
{
    std::string out;
    out += char(firstByte);
    uint8_t maskBit = mask ? 0x80 : 0;
    size_t n = payload.size();
    // Unless forced, the shortest form is taken: 125 bytes fit form 7, 126 need form 16, 65536
    // need form 64. Forcing a longer one gives a length that is not minimal.
    int form = forceForm ? forceForm : n < 126 ? 7 : n < 65536 ? 16 : 64;
    if (form == 7)
        out += char(maskBit | n);
    else if (form == 16)
    {
        out += char(maskBit | 126);
        // High byte first: a length of 300 is 0x012C and goes out as 01 2C.
        out += char(n >> 8);
        out += char(n);
    }
    else
    {
        out += char(maskBit | 127);
        for (int s = 56; s >= 0; s -= 8)
            out += char(uint64_t(n) >> s);
    }
    std::string body = payload;
    if (mask)
    {
        out.append(reinterpret_cast<const char*>(mask), 4);
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = char(body[i] ^ mask[i & 3]);
    }
    return out + body;
}

// Borrows the socket and the SSL object from Server::run, which releases them after the script, so
// a Peer must not be kept beyond its script.
class Peer
{
public:
    Peer(int fd, SSL* ssl, const std::atomic<bool>& stop) : fd_(fd), ssl_(ssl), stop_(stop) {}

    bool write(const void* data, size_t size)
    {
        const char* p = static_cast<const char*>(data);
        while (size > 0)
        {
            // MSG_NOSIGNAL makes a send to a closed connection return an error instead of raising
            // SIGPIPE, which would end the test program. send may take part of the data, hence the
            // loop.
            long n = ssl_ ? SSL_write(ssl_, p, int(size)) : ::send(fd_, p, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            p += n;
            size -= size_t(n);
        }
        return true;
    }
    bool write(const std::string& s) { return write(s.data(), s.size()); }

    // Reads up to size bytes once data is there; 0 when the client closed, -1 on time-out or error.
    long readSome(void* data, size_t size, int timeoutMs = kReadTimeoutMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            // Bytes already decrypted inside OpenSSL do not make the socket readable, so polling
            // for them would wait in vain.
            if (!ssl_ || SSL_pending(ssl_) == 0)
            {
                pollfd p{fd_, POLLIN, 0};
                // Waits in slices of 10 ms, so that a stop is noticed soon even under a long
                // limit.
                int rc = ::poll(&p, 1, 10);
                if (rc == 0)
                {
                    if (stop_.load() || std::chrono::steady_clock::now() >= end) return -1;
                    continue;
                }
            }
            long n = ssl_ ? SSL_read(ssl_, data, int(size)) : ::recv(fd_, data, size, 0);
            if (n > 0) return n;
            // TLS can use up socket data without yielding application bytes, or meet the receive
            // time-out set in Server::run; both mean wait again. Other TLS failures return 0 like
            // a close, while a plain recv error returns -1.
            if (ssl_ && SSL_get_error(ssl_, int(n)) == SSL_ERROR_WANT_READ) continue;
            return n == 0 || ssl_ ? 0 : -1;
        }
    }

    // The limit applies to each read, so bytes that trickle in may take longer altogether. On
    // false, bytes already read are gone from the stream.
    bool readExact(void* data, size_t size, int timeoutMs = kReadTimeoutMs)
    {
        char* p = static_cast<char*>(data);
        while (size > 0)
        {
            long n = readSome(p, size, timeoutMs);
            if (n <= 0) return false;
            p += n;
            size -= size_t(n);
        }
        return true;
    }

    // The request up to and including the blank line ("" on failure).
    std::string readRequest()
    {
        std::string req;
        char c;
        // Reads one byte at a time so that frames sent right behind the request stay unread. A
        // request still unfinished at 8192 bytes counts as failed.
        while (req.size() < 8192 && readExact(&c, 1))
        {
            req += c;
            if (req.size() >= 4 && req.compare(req.size() - 4, 4, "\r\n\r\n") == 0) return req;
        }
        return std::string();
    }

    // Looks just after line breaks, which skips the request line, and ignores the case of names.
    // Returns an empty string if the header is absent.
    static std::string header(const std::string& request, const char* name)
    {
        size_t pos = 0;
        size_t len = std::strlen(name);
        while ((pos = request.find("\r\n", pos)) != std::string::npos)
        {
            pos += 2;
            if (strncasecmp(request.c_str() + pos, name, len) == 0 && request[pos + len] == ':')
            {
                size_t v = pos + len + 1;
                while (request[v] == ' ')
                    ++v;
                return request.substr(v, request.find("\r\n", v) - v);
            }
        }
        return std::string();
    }

    // Reads the request and answers 101 with the right accept key; returns the request.
    std::string handshake()
    {
        std::string req = readRequest();
        write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: " +
              acceptFor(header(req, "Sec-WebSocket-Key")) + "\r\n\r\n");
        return req;
    }

    // timeoutMs applies to the first two bytes; the rest of the frame is read under the default
    // limit.
    bool readFrame(Frame& f, int timeoutMs = kReadTimeoutMs)
    {
        uint8_t h[2];
        if (!readExact(h, 2, timeoutMs)) return false;
        f.fin = (h[0] & 0x80) != 0;
        f.opcode = h[0] & 0x0F;
        f.masked = (h[1] & 0x80) != 0;
        // Up to 125 this is the length itself; 126 and 127 announce 2 or 8 length bytes, high byte
        // first.
        uint64_t n = h[1] & 0x7F;
        f.lengthForm = 7;
        if (n == 126)
        {
            uint8_t b[2];
            if (!readExact(b, 2)) return false;
            n = (uint64_t(b[0]) << 8) | b[1];
            f.lengthForm = 16;
        }
        else if (n == 127)
        {
            uint8_t b[8];
            if (!readExact(b, 8)) return false;
            n = 0;
            for (uint8_t x : b)
                n = (n << 8) | x;
            f.lengthForm = 64;
        }
        if (f.masked && !readExact(f.key, 4)) return false;
        f.payload.resize(size_t(n));
        if (n && !readExact(f.payload.data(), size_t(n))) return false;
        if (f.masked)
            for (size_t i = 0; i < f.payload.size(); ++i)
                f.payload[i] ^= f.key[i & 3];
        return true;
    }

    // True once the client has closed its side (within the time limit).
    bool waitEof(int timeoutMs = kReadTimeoutMs)
    {
        char buf[4096];
        for (;;)
        {
            long n = readSome(buf, sizeof(buf), timeoutMs);
            if (n == 0) return true;
            if (n < 0) return false;
        }
    }

    int fd() const { return fd_; }
    SSL* ssl() const { return ssl_; }

private:
    int fd_;
    SSL* ssl_;
    const std::atomic<bool>& stop_;
};

class Server
{
public:
    using Script = std::function<void(Peer&)>;

    explicit Server(Script script, SSL_CTX* tls = nullptr, int connections = 1)
        : script_(std::move(script)), tls_(tls)
    {
        // The listener is opened before the thread starts, so a client can connect as soon as the
        // constructor returns.
        listener_ = port::net::listenLoopback(&port);
        thread_ = std::thread([this, connections] { run(connections); });
    }

    ~Server()
    {
        // The thread uses listener_ until it is joined, so the close comes last. The join waits
        // for a running script to return.
        stop_ = true;
        thread_.join();
        port::net::closeSocket(listener_);
    }

    // Ends the scripts' waits early.
    void stop() { stop_ = true; }

    uint16_t port = 0;
    // Goes up before the TLS handshake; finished goes up after the socket is closed, failed
    // handshakes included.
    std::atomic<int> accepted{0};
    std::atomic<int> finished{0};

private:
    void run(int connections)
    {
        for (int i = 0; i < connections && !stop_.load(); ++i)
        {
            int fd = -1;
            while (fd < 0 && !stop_.load())
            {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 10) > 0) fd = port::net::acceptConnection(listener_);
            }
            if (fd < 0) return;
            ++accepted;
            SSL* ssl = nullptr;
            if (tls_)
            {
                timeval tv{5, 0};
                // SSL_accept does not look at the stop flag; the receive time-out keeps a silent
                // client from blocking it for good.
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
                ssl = SSL_new(tls_);
                SSL_set_fd(ssl, fd);
                if (SSL_accept(ssl) != 1)
                {
                    SSL_free(ssl);
                    ::close(fd);
                    ++finished;
                    continue;
                }
            }
            Peer peer(fd, ssl, stop_);
            script_(peer);
            if (ssl)
            {
                SSL_shutdown(ssl);
                // SSL_set_fd leaves the descriptor to its caller, so freeing the SSL object does
                // not close the socket.
                SSL_free(ssl);
            }
            ::close(fd);
            ++finished;
        }
    }

    Script script_;
    SSL_CTX* tls_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A server context presenting the certificate and key files.
inline SSL_CTX* serverContext(const std::string& certFile, const std::string& keyFile)
{
    // The caller owns the context. Server keeps the bare pointer and does not free it, so the
    // context has to outlive the Server.
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, certFile.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM);
    return ctx;
}

} // namespace loopback
