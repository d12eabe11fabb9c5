/*
 * Opens a client WebSocket over plain TCP or TLS and then moves frames across it. from_url does
 * the blocking part under one deadline: parse, resolve and connect, optional TLS, HTTP upgrade,
 * check of the reply; it then hands the connection to a _RealWebSocket. From there the send calls
 * only append encoded frames to a buffer, poll exchanges bytes between the socket and the two
 * buffers, and a dispatch call decodes what poll received. The owner therefore has to keep calling
 * both poll and a dispatch method. Closing takes two steps: a close frame is queued, and the poll
 * that empties the send buffer ends the connection.
 */
#include "net/WebSocketEngine.h"

#include "net/WebSocketFrame.h"
#include "net/WebSocketUrl.h"
#include "port/net/Socket.h"
#include "port/sys/Clock.h"
#include "port/tls/Tls.h"
#include "services/HTTPRequestStringGrabber.h"
#include "services/Logger.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <strings.h>

namespace easywsclient
{

namespace
{

using port::net::kInvalidSocket;
using port::net::SocketHandle;

// Fixed by the WebSocket standard. Servers mix the same text into their reply, so a changed
// character makes the accept check in from_url fail.
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Upper bound of one handshake wait, and so roughly the delay before a raised cancel flag is
// noticed.
constexpr int kWaitSliceMs = 10;

// The transport of one connection. from_url owns it until the handshake is done, then
// _RealWebSocket does; closeSocketHelper releases the session, the socket and the record together.
struct Connection
{
    SocketHandle socket = kInvalidSocket;
    // Null for a plain connection; the read, write and error paths choose their branch by this
    // pointer.
    std::unique_ptr<port::tls::ClientSession> tls;
};

// How long an orderly close reads what the peer still sends, so the peer gets our last frames
// before the socket closes (closing over unread data resets the connection).
constexpr int kOrderlyCloseDrainMs = 200;

// Frees the record, so the caller must drop its pointer afterwards. The TLS session is shut down
// before the socket closes because its farewell still has to travel over that socket. The orderly
// form expects a valid socket.
void closeSocketHelper(Connection* connection, bool orderly = false)
{
    if (!connection) return;
    if (connection->tls)
    {
        port::tls::clearErrors();
        connection->tls->shutdown();
        connection->tls.reset();
    }
    if (orderly)
        port::net::closeStreamOrderly(connection->socket, kOrderlyCloseDrainMs);
    else if (connection->socket != kInvalidSocket)
        port::net::closeSocket(connection->socket);
    delete connection;
}

// Socket-layer code for a failed TLS read or write whose error queue was empty.
int tlsFallbackCode(int kind, int savedErrno)
{
    // Passed through unchanged so that isTemporary recognises them and poll tries again later.
    if (kind == port::tls::kWantRead || kind == port::tls::kWantWrite) return kind;
    if (savedErrno != 0) return port::net::errorFromErrno(savedErrno);
    return port::net::lastError();
}

// Decides whether poll keeps the connection after a failed read or write. Zero means that no layer
// recorded an error, which is treated as a reason to retry, not to close.
bool isTemporary(int code)
{
    return code == port::net::kWouldBlock || code == port::net::kInProgress || code == port::tls::kWantRead ||
           code == port::tls::kWantWrite || code == 0;
}

// Blocking-style I/O for the handshake on the non-blocking socket: every wait is a short slice so
// that the deadline and the cancel flag are honoured.
class HandshakeIo
{
public:
    // Keeps a reference to the connection, which must outlive the I/O calls. The deadline is an
    // absolute monotonic time, so the steps share what is left of it and do not each get a fresh
    // allowance.
    HandshakeIo(Connection& c, int64_t deadlineNs, const std::atomic<bool>* cancel)
        : c_(c), deadline_(deadlineNs), cancel_(cancel)
    {
    }

    // Both flags are set in waitFor alone. After a failure with both still false the cause was the
    // connection itself, and from_url uses this to choose its log text.
    bool timedOut = false;
    bool cancelled = false;

    // Waits for readiness in one slice; false when the attempt must end.
    bool waitFor(int events)
    {
        // Tested before the deadline, so an attempt that is both cancelled and late is reported as
        // cancelled.
        if (cancel_ && cancel_->load())
        {
            cancelled = true;
            return false;
        }
        int64_t left = deadline_ - port::sys::monotonicNs();
        if (left <= 0)
        {
            timedOut = true;
            return false;
        }
        // Rounded up to whole milliseconds: 300,000 ns left gives 1, not 0, which would spin
        // without waiting until the deadline. With 25 ms left the slice is capped at 10.
        int slice = int(std::min<int64_t>(kWaitSliceMs, (left + 999'999) / 1'000'000));
        // True means "go on", not "ready": callers repeat their I/O call and come back here if it
        // still cannot proceed.
        return port::net::waitSocket(c_.socket, events, slice) >= 0;
    }

    // Returns true only once the whole block is written. A partial write moves data forward and
    // shrinks size, and the loop sends the rest.
    bool writeAll(const char* data, size_t size)
    {
        while (size > 0)
        {
            long n;
            int waitEvents = port::net::kWritable;
            if (c_.tls)
            {
                port::tls::clearErrors();
                n = c_.tls->write(data, int(size));
                if (n <= 0)
                {
                    int kind = c_.tls->errorKind(n);
                    if (kind != port::tls::kWantRead && kind != port::tls::kWantWrite) return false;
                    // TLS may have to read before it can continue a write, so the wait follows the
                    // direction the session asks for. Waiting for writability there could return
                    // at once, over and over.
                    waitEvents = kind == port::tls::kWantRead ? port::net::kReadable : port::net::kWritable;
                }
            }
            else
            {
                n = port::net::sendBytes(c_.socket, data, size);
                if (n < 0 && port::net::lastError() != port::net::kWouldBlock) return false;
            }
            if (n > 0)
            {
                data += n;
                size -= size_t(n);
            }
            else if (!waitFor(waitEvents))
                return false;
        }
        return true;
    }

    // 1: a byte was read; 0: the peer closed; -1: failure, time-out or cancel.
    int readByte(char* out)
    {
        for (;;)
        {
            int waitEvents = port::net::kReadable;
            if (c_.tls)
            {
                port::tls::clearErrors();
                long n = c_.tls->read(out, 1);
                if (n == 1) return 1;
                int kind = c_.tls->errorKind(n);
                if (kind == port::tls::kWantWrite)
                    waitEvents = port::net::kWritable;
                else if (kind != port::tls::kWantRead)
                    return n == 0 || kind == port::tls::kZeroReturn ? 0 : -1;
            }
            else
            {
                long n = port::net::recvBytes(c_.socket, out, 1);
                if (n == 1) return 1;
                if (n == 0) return 0;
                if (port::net::lastError() != port::net::kWouldBlock) return -1;
            }
            if (!waitFor(waitEvents)) return -1;
        }
    }

    // Reads one line of at most 255 bytes, ending after the first '\n'. 0 when no byte arrived.
    int readLine(char (&line)[256])
    {
        int i = 0;
        while (i < 255)
        {
            // Reading single bytes means nothing beyond the blank line after the headers is
            // consumed. Frames the server sends directly behind its reply stay where poll will
            // find them.
            int rc = readByte(&line[i]);
            if (rc <= 0) break;
            // The newline is kept in the line. Stopping at 255 leaves room for the terminating
            // zero; a line of 300 bytes is returned as 255 bytes and then 45.
            if (line[i++] == '\n') break;
        }
        line[i] = 0;
        return i;
    }

private:
    Connection& c_;
    int64_t deadline_;
    const std::atomic<bool>* cancel_;
};

// The header's value with surrounding blanks and the line end removed, when the line names it.
bool headerValue(const char* line, const char* name, std::string& value)
{
    // Names compare without regard to case, and the colon must follow directly.
    // "sec-websocket-accept:  abc" with its line end yields "abc". On a mismatch value is left
    // untouched.
    size_t n = std::strlen(name);
    if (strncasecmp(line, name, n) != 0 || line[n] != ':') return false;
    const char* v = line + n + 1;
    while (*v == ' ' || *v == '\t')
        ++v;
    value = v;
    while (!value.empty() &&
           (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    return true;
}

// Sixteen bytes make five groups of three and one byte over, hence 24 characters ending in "==".
// In that last round i is 15; a final byte of 0xFF gives v = 0xFF0000, indices 63 and 48, and so
// "/w==".
std::string base64Of16(const uint8_t* bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (int i = 0; i < 16; i += 3)
    {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (i + 1 < 16) v |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < 16) v |= bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < 16 ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < 16 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// An established connection. receiveMutex guards the received bytes, the message being assembled
// and streamBroken; transmitMutex guards sendBuffer. Decoding holds receiveMutex while it queues
// pongs and close frames, so the order is receiveMutex, then transmitMutex; taking them the other
// way round could deadlock. poll holds them one after the other.
class _RealWebSocket final : public WebSocket
{
public:
    // Takes ownership of the connection. The state starts as OPEN because from_url builds this
    // object only after the upgrade has been accepted.
    _RealWebSocket(Connection* connection, bool maskFrames)
        : connection(connection), readyState(OPEN), maskFrames(maskFrames)
    {
    }

    // Closing the connection is the owner's job (close, then poll); a record still held is freed.
    ~_RealWebSocket() override
    {
        // This close is not the orderly one, and frames still in sendBuffer are dropped.
        if (connection) closeSocketHelper(connection);
    }

    readyStateValues getReadyState() const override { return readyState.load(); }

    // One pass: optional wait, read, then write. A timeout of 0 does not wait and a negative one
    // waits without limit.
    void poll(int timeoutMs) override
    {
        if (readyState.load() == CLOSED)
        {
            // The connection is gone and its pointer null, so nothing below may run. Sleeping
            // keeps a caller that paces its loop by the timeout from spinning.
            if (timeoutMs > 0) port::sys::sleepUs(uint64_t(timeoutMs) * 1000);
            return;
        }
        if (timeoutMs != 0)
        {
            bool wantWrite;
            {
                std::lock_guard<std::mutex> lock(transmitMutex);
                // Writability is asked for only when there is something to send; an idle socket is
                // usually writable and would end the wait at once. The lock is released before
                // waiting, so senders are not held up.
                wantWrite = !sendBuffer.empty();
            }
            // Bytes already held inside the TLS session do not make the socket readable, so
            // waiting on the socket could stall while data is at hand.
            bool buffered = connection->tls && connection->tls->pending();
            if (!buffered)
                port::net::waitSocket(connection->socket,
                                      port::net::kReadable | (wantWrite ? port::net::kWritable : 0),
                                      timeoutMs < 0 ? -1 : timeoutMs);
        }
        bool peerClosed = false;
        {
            std::lock_guard<std::mutex> lock(receiveMutex);
            // A frame that decodes is at most kMaxMessageSize plus its header; more means the owner
            // is not decoding, and the socket is left to hold the rest.
            const size_t limit = frame::kMaxMessageSize + frame::kMaxHeaderSize;
            // The budget ends the read loop even when the peer sends without pause, so each pass
            // also gets to the sending part.
            size_t taken = 0;
            while (taken < kReceiveBudget && receiveBuffer.size() < limit)
            {
                // The loop condition keeps the last two bounds above zero. That matters because a
                // read of zero bytes would return 0 and look like a closed peer.
                size_t want = std::min({kReceiveChunk, kReceiveBudget - taken, limit - receiveBuffer.size()});
                size_t old = receiveBuffer.size();
                receiveBuffer.resize(old + want);
                long n;
                int savedErrno = 0;
                if (connection->tls)
                {
                    // errorCode takes the first queued TLS error as the cause, so entries left by
                    // an earlier call have to go first.
                    port::tls::clearErrors();
                    errno = 0;
                    n = connection->tls->read(receiveBuffer.data() + old, int(want));
                    // Saved at once, since the resize and logging that follow may change errno.
                    savedErrno = errno;
                }
                else
                    n = port::net::recvBytes(connection->socket, receiveBuffer.data() + old, want);
                // Cuts the buffer back to the bytes that arrived; a failed read restores the old
                // size.
                receiveBuffer.resize(old + size_t(std::max<long>(n, 0)));
                if (n > 0)
                {
                    taken += size_t(n);
                    // A short plain read drained the socket; TLS hands out one record per read.
                    if (!connection->tls && size_t(n) < want) break;
                    continue;
                }
                if (n == 0 ||
                    (n < 0 && connection->tls && connection->tls->errorKind(n) == port::tls::kZeroReturn))
                {
                    // Only noted here. The send loop still runs once, and bytes already received
                    // stay in receiveBuffer, where decodeFrames can deliver them even after the
                    // state is CLOSED.
                    peerClosed = true;
                    Logger::print("easywsclient::poll recv %s (%d) kError = %d.\n",
                                  "Connection closed by the peer!", int(n), 0);
                    break;
                }
                // Must come before closeConnection, because it reads the TLS session that closing
                // frees.
                int code = errorCode(n, savedErrno);
                if (!isTemporary(code))
                {
                    closeConnection();
                    Logger::print("easywsclient::poll recv %s (%d) kError = %d.\n",
                                  "Connection error while receiving!", int(n), code);
                    return;
                }
                break;
            }
        }
        std::lock_guard<std::mutex> lock(transmitMutex);
        while (!sendBuffer.empty())
        {
            Logger::print("easywsclient::poll sending %lu bytes.\n", (unsigned long)sendBuffer.size());
            long n;
            int savedErrno = 0;
            if (connection->tls)
            {
                port::tls::clearErrors();
                errno = 0;
                // The session takes an int length, so a pass offers at most 1 GiB; the loop sends
                // what remains.
                n = connection->tls->write(sendBuffer.data(),
                                           int(std::min<size_t>(sendBuffer.size(), 1 << 30)));
                savedErrno = errno;
            }
            else
                n = port::net::sendBytes(connection->socket, sendBuffer.data(), sendBuffer.size());
            if (n > 0)
            {
                sendBuffer.erase(sendBuffer.begin(), sendBuffer.begin() + n);
                continue;
            }
            if (n < 0)
            {
                int code = errorCode(n, savedErrno);
                if (!isTemporary(code)) closeConnection();
                Logger::print("easywsclient::poll send %s (%d) kError = %d.\n",
                              "Connection error while sending!", int(n), code);
                // A lasting error has closed the connection and cleared the pointer; a temporary
                // one falls through and leaves the unsent bytes for the next poll.
                if (!connection) return;
            }
            break;
        }
        // A peer that has gone gets what the socket still takes; then the connection ends here too.
        if ((sendBuffer.empty() && readyState.load() == CLOSING) || peerClosed) closeConnection(true);
    }

    void send(const std::string& message) override
    {
        queueFrame(frame::kText, message.data(), message.size());
    }

    void sendBinaryBytes(const std::vector<uint8_t>& message) override
    {
        queueFrame(frame::kBinary, message.data(), message.size());
    }

    void sendBinaryString(const std::string& message) override
    {
        queueFrame(frame::kBinary, message.data(), message.size());
    }

    void sendPing() override { queueFrame(frame::kPing, nullptr, 0); }

    // Begins the close without touching the socket; poll ends the connection once the buffer is
    // flushed. Repeated calls do nothing, so a close frame from the peer after our own is not
    // answered twice.
    void close() override
    {
        readyStateValues state = readyState.load();
        if (state == CLOSING || state == CLOSED) return;
        readyState = CLOSING;
        std::lock_guard<std::mutex> lock(transmitMutex);
        // Appended directly, because queueFrame refuses frames once the state is CLOSING.
        appendFrame(frame::kClose, nullptr, 0);
    }

    // A close frame that tells the peer why (a two-byte status, big-endian).
    void closeWithStatus(uint16_t status)
    {
        readyStateValues state = readyState.load();
        if (state == CLOSING || state == CLOSED) return;
        readyState = CLOSING;
        // High byte first: status 1002 is sent as 3 and 234.
        const uint8_t payload[2] = {uint8_t(status >> 8), uint8_t(status)};
        std::lock_guard<std::mutex> lock(transmitMutex);
        appendFrame(frame::kClose, payload, sizeof(payload));
    }

    // Lets callers that want text share decodeFrames: the adapter copies each payload into a
    // string and passes it on.
    void _dispatch(Callback_Imp& callable) override
    {
        struct CallbackAdapter : public BytesCallback_Imp
        {
            Callback_Imp& callable;
            explicit CallbackAdapter(Callback_Imp& c) : callable(c) {}
            void operator()(const std::vector<uint8_t>& message) override
            {
                std::string text(message.begin(), message.end());
                callable(text);
            }
        };
        CallbackAdapter adapter(callable);
        decodeFrames(adapter);
    }

    // The callback runs with receiveMutex held. It may send or close, which need transmitMutex,
    // but calling poll or a dispatch method on the same object from inside it would deadlock, as
    // the mutex is not recursive.
    void decodeFrames(BytesCallback_Imp& callable) override
    {
        struct Sink : public frame::DecodeSink
        {
            _RealWebSocket& ws;
            BytesCallback_Imp& callable;
            // Zero until decode reports a reason. The sink only records it, and the close frame is
            // queued after decode has returned.
            uint16_t failStatus = 0;
            Sink(_RealWebSocket& w, BytesCallback_Imp& c) : ws(w), callable(c) {}
            void message(const std::vector<uint8_t>& payload) override { callable(payload); }
            void ping(const uint8_t* payload, size_t size) override
            {
                // A pong returns the ping's payload. Like other queued frames it is dropped once
                // closing has begun.
                ws.queueFrame(frame::kPong, payload, size);
            }
            void close() override { ws.close(); }
            void unknownOpcode(int opcode) override
            {
                Logger::print("easywsclient::_dispatch ERROR: Got unexpected WebSocket message %Xd.\n",
                              opcode);
            }
            void tooLarge(uint64_t size) override
            {
                Logger::print(
                    "easywsclient::_dispatch ERROR: message of %llu bytes exceeds the limit of %llu "
                    "bytes.\n",
                    (unsigned long long)size, (unsigned long long)frame::kMaxMessageSize);
                failStatus = frame::kStatusTooBig;
            }
            void protocolError(uint16_t status, const char* reason) override
            {
                Logger::print("easywsclient::_dispatch ERROR: protocol error: %s; closing with status %d.\n",
                              reason, int(status));
                failStatus = status;
            }
        };
        std::lock_guard<std::mutex> lock(receiveMutex);
        if (streamBroken)
        {
            // After a framing error the start of the next frame is unknown, so later bytes are
            // discarded. Emptying the buffer also leaves poll room to keep reading and notice that
            // the peer has closed.
            receiveBuffer.clear();
            return;
        }
        Sink sink(*this, callable);
        if (!frame::decode(receiveBuffer, messageBuffer, sink))
        {
            streamBroken = true;
            closeWithStatus(sink.failStatus ? sink.failStatus : frame::kStatusProtocolError);
        }
    }

private:
    // Common path for messages, pings and pongs. Frames offered while closing or closed are
    // dropped without a report to the caller.
    void queueFrame(uint8_t opcode, const void* payload, size_t size)
    {
        readyStateValues state = readyState.load();
        if (state == CLOSING || state == CLOSED) return;
        std::lock_guard<std::mutex> lock(transmitMutex);
        // Counts the largest possible header, so the limit holds whatever size the encoded header
        // turns out to have.
        if (sendBuffer.size() + size + frame::kMaxHeaderSize > kMaxSendBuffer)
        {
            // The peer is not taking what we send; holding more only grows memory.
            Logger::print("easywsclient::send ERROR: %lu bytes waiting to be sent, closing the connection.\n",
                          (unsigned long)sendBuffer.size());
            // Closes at once: a close frame would have to wait behind the very bytes the peer is
            // not taking.
            closeConnection();
            return;
        }
        appendFrame(opcode, payload, size);
    }

    // transmitMutex held.
    void appendFrame(uint8_t opcode, const void* payload, size_t size)
    {
        uint8_t key[4] = {0, 0, 0, 0};
        if (maskFrames && !port::tls::randomBytes(key, sizeof(key)))
            Logger::print("easywsclient::send ERROR: no random masking key.\n");
        frame::encode(sendBuffer, opcode, static_cast<const uint8_t*>(payload), size,
                      maskFrames ? key : nullptr);
    }

    // Clearing the pointer prevents a second release by the destructor or a repeated call, and
    // CLOSED makes later polls return before they use it.
    void closeConnection(bool orderly = false)
    {
        if (connection)
        {
            closeSocketHelper(connection, orderly);
            connection = nullptr;
        }
        readyState = CLOSED;
    }

    // The code of a failed read or write: the first queued TLS error, else the socket layer's.
    int errorCode(long result, int savedErrno)
    {
        if (!connection->tls) return port::net::lastError();
        int first = 0;
        const char* file = "";
        int line = 0;
        while (unsigned long code = port::tls::popError(&file, &line))
        {
            Logger::print("easywsclient::kError returned code %d caused in %s, line %d.\n", int(code), file,
                          line);
            if (first == 0) first = int(code);
        }
        if (first != 0) return first;
        return tlsFallbackCode(connection->tls->errorKind(result), savedErrno);
    }

    std::vector<uint8_t> receiveBuffer;
    std::vector<uint8_t> sendBuffer;
    frame::Message messageBuffer;
    Connection* connection;
    std::atomic<readyStateValues> readyState;
    bool maskFrames;
    bool streamBroken = false;
    std::mutex receiveMutex;
    std::mutex transmitMutex;
};

// The line still carries the line end stored by readLine, so the format adds none.
void failWithBadStatus(const std::string& url, const char* line)
{
    std::fprintf(stderr, "easywsclient::from_url ERROR: Got bad status connecting to %s: %s", url.c_str(),
                 line);
    std::fflush(stderr);
}

} // namespace

std::string handshakeRequest(const std::string& host, int port, const std::string& path,
                             const std::string& origin, const std::string& key)
{
    std::string request;
    char line[256];
    // Each line is cut to what a 256-byte buffer holds.
    auto add = [&](int n)
    {
        // snprintf returns the length the text would have had. A path of 300 characters gives 316,
        // and appending that many would read beyond the buffer, so the count is capped at 255.
        if (n > 0) request.append(line, std::min<size_t>(size_t(n), sizeof(line) - 1));
    };
    add(std::snprintf(line, sizeof(line), "GET /%s HTTP/1.1\r\n", path.c_str()));
    // The port is left out for 80 alone; 443 is written out even on a secure connection.
    if (port == 80)
        add(std::snprintf(line, sizeof(line), "Host: %s\r\n", host.c_str()));
    else
        add(std::snprintf(line, sizeof(line), "Host: %s:%d\r\n", host.c_str(), port));
    add(std::snprintf(line, sizeof(line), "Upgrade: websocket\r\n"));
    add(std::snprintf(line, sizeof(line), "Connection: keep-alive, Upgrade\r\n"));
    if (!origin.empty()) add(std::snprintf(line, sizeof(line), "Origin: %s\r\n", origin.c_str()));
    add(std::snprintf(line, sizeof(line), "Sec-WebSocket-Key: %s\r\n", key.c_str()));
    add(std::snprintf(line, sizeof(line), "Sec-WebSocket-Version: 13\r\n"));
    add(std::snprintf(line, sizeof(line), "\r\n"));
    return request;
}

// Computes the reply a server must give for our key. The 24-character key and the 36-character
// constant are hashed together, and the 20-byte digest becomes 28 base64 characters.
std::string acceptKeyFor(const std::string& key)
{
    std::string text = key + kAcceptGuid;
    return port::tls::sha1Base64(text.data(), text.size());
}

// Tries the resolved addresses in order and returns the first that connects, which the caller then
// owns. They share one deadline, so a slow address leaves less time for those after it.
int hostname_connect(const std::string& host, int port, int64_t deadlineNs, const std::atomic<bool>* cancel)
{
    char sport[16];
    std::snprintf(sport, sizeof(sport), "%d", port);
    std::vector<port::net::Address> addresses;
    int rc = port::net::resolveStreamBounded(host.c_str(), sport, addresses, deadlineNs, cancel);
    if (rc != 0)
    {
        Logger::print("easywsclient::hostname_connect getaddrinfo: %s\n", port::net::resolveErrorText(rc));
        return kInvalidSocket;
    }
    for (const port::net::Address& a : addresses)
    {
        SocketHandle s = port::net::openStream(a);
        if (s == kInvalidSocket) continue;
        if (port::net::connectBounded(s, a, deadlineNs, cancel) == 0) return s;
        port::net::closeSocket(s);
        // Checked between addresses so that no further socket is opened for an attempt that is
        // already over.
        if ((cancel && cancel->load()) || port::sys::monotonicNs() >= deadlineNs) break;
    }
    return kInvalidSocket;
}

WebSocket::pointer WebSocket::from_url(const std::string& url, const std::string& origin,
                                       const std::atomic<bool>* cancel)
{
    return easywsclient::from_url(url, true, origin, cancel);
}

// Blocks the calling thread until the connection is ready or has failed. Null means failure, with
// what was opened already released; otherwise the caller owns the result. cancel may be null.
WebSocket::pointer from_url(const std::string& url, bool maskFrames, const std::string& origin,
                            const std::atomic<bool>* cancel)
{
    if (url.size() >= kMaxUrlLength)
    {
        Logger::print("easywsclient::from_url ERROR: url size limit exceeded: %s\n",
                      HTTPRequestStringGrabber::logText(url).c_str());
        return nullptr;
    }
    if (origin.size() >= 200)
    {
        Logger::print("easywsclient::from_url ERROR: origin size limit exceeded: %s\n",
                      HTTPRequestStringGrabber::logText(origin).c_str());
        return nullptr;
    }
    ParsedUrl parsed;
    if (!parseUrl(url, parsed))
    {
        Logger::print("easywsclient::from_url ERROR: Could not parse WebSocket url: %s\n", url.c_str());
        return nullptr;
    }
    const char* host = parsed.host.c_str();
    const char* path = parsed.path.c_str();
    int port = parsed.port;
    Logger::print("easywsclient::from_url connecting: host=%s port=%d path=/%s\n", host, port, path);
    if (parsed.schemeLetters.size() >= 3)
    {
        Logger::print("easywsclient::from_url ERROR: Could not parse WebSocket url: %s\n", url.c_str());
        return nullptr;
    }
    bool secure = parsed.secure();
    Logger::print("easywsclient: connecting to: host=%s%s port=%d path=/%s\n", secure ? "wss://" : "ws://",
                  host, port, path);

    // One limit for lookup, connect, TLS and upgrade together. The cast comes before the
    // multiplication because a 32-bit product would overflow above 2147 ms.
    int64_t deadline = port::sys::monotonicNs() + int64_t(port::sys::scaleMs(kConnectTimeoutMs)) * 1'000'000;
    Connection* connection = new Connection;
    connection->socket = hostname_connect(parsed.host, port, deadline, cancel);
    if (connection->socket == kInvalidSocket)
    {
        if (cancel && cancel->load())
            Logger::print("easywsclient::from_url connection to %s cancelled.\n", url.c_str());
        else
            Logger::print("easywsclient::from_url ERROR: Unable to connect to %s:%d\n", host, port);
        // A plain delete is enough: there is neither a socket nor a session yet.
        delete connection;
        return nullptr;
    }
    HandshakeIo io(*connection, deadline, cancel);
    // Common exit for failures after the connect. It logs cancellation and time-out; other causes
    // are logged by the calling step. The connection is freed here, so callers must return
    // straight away.
    auto giveUp = [&](const char* what)
    {
        if (io.cancelled)
            Logger::print("easywsclient::from_url connection to %s cancelled.\n", url.c_str());
        else if (io.timedOut)
            Logger::print("easywsclient::from_url ERROR: timed out during %s with %s\n", what, url.c_str());
        closeSocketHelper(connection);
        return nullptr;
    };

    if (secure)
    {
        connection->tls = port::tls::ClientSession::create();
        if (!connection->tls || !connection->tls->bind(connection->socket, parsed.host))
        {
            Logger::print("easywsclient::from_url ERROR: TLS set-up failed for %s\n", url.c_str());
            return giveUp("the TLS set-up");
        }
        // A step returns 1 when done and a negative value on failure; otherwise it needs the
        // socket, in the direction given by wantWrite. This has to finish before the request is
        // sent, so that the request travels encrypted.
        for (;;)
        {
            bool wantWrite = false;
            int rc = connection->tls->handshakeStep(&wantWrite);
            if (rc == 1) break;
            if (rc < 0)
            {
                // An unverified peer is refused: the texts tell the user why.
                port::tls::printErrors();
                long verify = connection->tls->verifyResult();
                Logger::print("easywsclient::from_url ERROR: TLS handshake with %s failed: %s\n", url.c_str(),
                              verify != 0 ? port::tls::ClientSession::verifyText(verify)
                                          : "connection error");
                return giveUp("the TLS handshake");
            }
            if (!io.waitFor(wantWrite ? port::net::kWritable : port::net::kReadable))
                return giveUp("the TLS handshake");
        }
    }

    // Fresh for each connection, which ties the server's accept value to this request.
    uint8_t keyBytes[16];
    if (!port::tls::randomBytes(keyBytes, sizeof(keyBytes)))
    {
        Logger::print("easywsclient::from_url ERROR: no random handshake key.\n");
        return giveUp("the handshake");
    }
    std::string key = base64Of16(keyBytes);

    std::string request = handshakeRequest(parsed.host, port, parsed.path, origin, key);
    if (!io.writeAll(request.data(), request.size()))
    {
        if (!io.cancelled && !io.timedOut)
            Logger::print("easywsclient::from_url ERROR: could not send the handshake to %s\n", url.c_str());
        return giveUp("the handshake");
    }

    char line[256];
    int n = io.readLine(line);
    // Checked before the status, since a line cut off by a cancel or time-out would otherwise be
    // reported as a bad status.
    if (io.cancelled || io.timedOut) return giveUp("the handshake");
    // Leaves out the two line-end characters: a 34-byte line prints 32. The max covers an empty or
    // one-byte line.
    Logger::print("Status = \"%.*s\"\n", std::max(n - 2, 0), line);
    int status = 0;
    // Any status but 101 ends the attempt; a redirect such as 302 is not followed.
    if (n == 0 || std::sscanf(line, "HTTP/1.1 %d", &status) != 1 || status != 101)
    {
        failWithBadStatus(url, line);
        closeSocketHelper(connection);
        return nullptr;
    }
    std::string expectedAccept = acceptKeyFor(key);
    // Stays false until a matching header is seen, so a reply without the header is refused as
    // well.
    bool acceptOk = false;
    for (;;)
    {
        n = io.readLine(line);
        if (n == 0)
        {
            if (!io.cancelled && !io.timedOut)
                Logger::print("easywsclient::from_url ERROR: handshake reply from %s cut short.\n",
                              url.c_str());
            return giveUp("the handshake");
        }
        if (line[0] == '\r' && line[1] == '\n') break;
        Logger::print("Header = \"%.*s\"\n", std::max(n - 2, 0), line);
        std::string value;
        if (headerValue(line, "Sec-WebSocket-Accept", value)) acceptOk = value == expectedAccept;
    }
    if (!acceptOk)
    {
        std::fprintf(stderr, "easywsclient::from_url ERROR: Bad Sec-WebSocket-Accept connecting to %s\n",
                     url.c_str());
        std::fflush(stderr);
        closeSocketHelper(connection);
        return nullptr;
    }

    Logger::print("easywsclient::from_url setting socket non blocking parameters.\n");
    port::net::setNoDelay(connection->socket, true);
    // poll reads and writes until the socket would block, and a blocking socket would hang it
    // there.
    port::net::setNonBlocking(connection->socket, true);
    Logger::print("easywsclient::from_url Connected to: %s\n", url.c_str());
    // Ownership of the connection passes to the new object.
    return new _RealWebSocket(connection, maskFrames);
}

} // namespace easywsclient
