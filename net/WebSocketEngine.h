#pragma once
// The WebSocket client engine: URL parsing, the TCP (and, for wss, TLS) connection, the opening
// handshake, and frames moved between a non-blocking socket and two byte buffers whenever the owner
// polls.
//
// Threading: no thread of its own; one owner thread calls everything. receiveMutex guards the
// receive buffer and a whole decoding pass (callbacks included); transmitMutex guards the send
// buffer. A pong queued while decoding takes transmitMutex inside receiveMutex, never the reverse.
// Bounds: connecting and the handshake end by a deadline (kConnectTimeoutMs, scaled by port::sys's
// time scale) or as soon as the caller's cancel flag turns true; so does the name lookup, which
// runs apart from the caller and whose late answer is dropped. A poll reads what the socket has
// ready up to kReceiveBudget bytes. A frame or message above frame::kMaxMessageSize closes the
// connection with status 1009, a protocol error with 1002 and text that is not UTF-8 with 1007;
// the send buffer is bounded by kMaxSendBuffer.
// Errors: from_url returns null after a log line; receive and send failures close the connection
// and the ready state becomes CLOSED.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace easywsclient
{

constexpr uint32_t kConnectTimeoutMs = 5000;
// Bytes asked of the socket per read, and taken from it at most per poll (one pass of the owner).
constexpr size_t kReceiveChunk = 64u * 1024u;
constexpr size_t kReceiveBudget = 256u * 1024u;
constexpr size_t kMaxSendBuffer = 32u * 1024u * 1024u;

struct Callback_Imp
{
    virtual void operator()(const std::string& message) = 0;
    virtual ~Callback_Imp() = default;
};

struct BytesCallback_Imp
{
    virtual void operator()(const std::vector<uint8_t>& message) = 0;
    virtual ~BytesCallback_Imp() = default;
};

class WebSocket
{
public:
    typedef WebSocket* pointer;
    typedef enum readyStateValues
    {
        CLOSING,
        CLOSED,
        CONNECTING,
        OPEN
    } readyStateValues;

    // Masked frames, as a client must send. `cancel` (optional) aborts a connection attempt.
    static pointer from_url(const std::string& url, const std::string& origin = std::string(),
                            const std::atomic<bool>* cancel = nullptr);

    virtual ~WebSocket() = default;
    virtual void poll(int timeoutMs = 0) = 0;
    virtual void send(const std::string& message) = 0;
    virtual void sendBinaryBytes(const std::vector<uint8_t>& message) = 0;
    virtual void sendBinaryString(const std::string& message) = 0;
    virtual void sendPing() = 0;
    virtual void close() = 0;
    virtual readyStateValues getReadyState() const = 0;
    virtual void _dispatch(Callback_Imp& callback) = 0;
    virtual void decodeFrames(BytesCallback_Imp& callback) = 0;

    void dispatch(const std::function<void(const std::string&)>& callable)
    {
        struct _Callback : public Callback_Imp
        {
            const std::function<void(const std::string&)>& callable;
            explicit _Callback(const std::function<void(const std::string&)>& c) : callable(c) {}
            void operator()(const std::string& message) override { callable(message); }
        };
        _Callback callback(callable);
        _dispatch(callback);
    }
};

WebSocket::pointer from_url(const std::string& url, bool maskFrames, const std::string& origin,
                            const std::atomic<bool>* cancel = nullptr);

// A connected socket handle, or port::net::kInvalidSocket. Gives up at deadlineNs
// (port::sys::monotonicNs time) or when *cancel turns true.
int hostname_connect(const std::string& host, int port, int64_t deadlineNs,
                     const std::atomic<bool>* cancel = nullptr);

// The opening handshake request; `path` comes without its leading '/'.
std::string handshakeRequest(const std::string& host, int port, const std::string& path,
                             const std::string& origin, const std::string& key);

// The Sec-WebSocket-Accept answer a server must give for a key.
std::string acceptKeyFor(const std::string& key);

} // namespace easywsclient
