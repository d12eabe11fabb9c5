#pragma once
// Stream sockets for the shell's network clients.
//
// Threading: every function may be called from any thread; a socket handle is used by one thread
// at a time. Ownership: a handle returned here is closed with closeSocket().
// Errors: functions return -1 (or kInvalidSocket) and lastError() tells why, in the numbering the
// calling code compares (kWouldBlock 10035, kInProgress 10036, ...). Sending never raises SIGPIPE:
// every send passes MSG_NOSIGNAL and the first socket made ignores SIGPIPE process-wide (TLS writes
// go through write() underneath).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace port::net
{

using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;

// Error numbers as the socket layer reports them to callers.
constexpr int kInterrupted = 10004;
constexpr int kBadHandle = 10009;
constexpr int kAccessDenied = 10013;
constexpr int kFault = 10014;
constexpr int kInvalidArgument = 10022;
constexpr int kTooManyOpen = 10024;
constexpr int kWouldBlock = 10035;
constexpr int kInProgress = 10036;
constexpr int kAlready = 10037;
constexpr int kNotSocket = 10038;
constexpr int kMessageSize = 10040;
constexpr int kAddressFamily = 10047;
constexpr int kAddressInUse = 10048;
constexpr int kAddressUnavailable = 10049;
constexpr int kNetworkDown = 10050;
constexpr int kNetworkUnreachable = 10051;
constexpr int kConnectionAborted = 10053;
constexpr int kConnectionReset = 10054;
constexpr int kNoBuffers = 10055;
constexpr int kIsConnected = 10056;
constexpr int kNotConnected = 10057;
constexpr int kShutdown = 10058;
constexpr int kTimedOut = 10060;
constexpr int kConnectionRefused = 10061;
constexpr int kHostUnreachable = 10065;

// Maps an errno value to the numbering above; unknown values are returned unchanged.
int errorFromErrno(int err);
// The calling thread's last socket error, mapped.
int lastError();

// Ignores SIGPIPE for the whole process (idempotent). Called at start-up and by the first socket made.
void ignoreSigpipe();

// One resolved address (opaque sockaddr storage).
struct Address
{
    int family = 0;
    int socktype = 0;
    int protocol = 0;
    uint32_t length = 0;
    alignas(8) unsigned char storage[128] = {};
};

// Resolves host and port for stream sockets of any family, in the order the resolver gives.
// Returns 0 or the resolver's error code; resolveErrorText() gives that code's message.
int resolveStream(const char* host, const char* port, std::vector<Address>& out);
const char* resolveErrorText(int code);

// resolveStream bounded by deadlineNs (port::sys::monotonicNs time) and cancellable through *cancel
// (looked at every 10 ms). A numeric host is resolved at once; a name is looked up on a detached
// thread, and an answer that comes after the caller gave up is dropped. Returns what resolveStream
// does, or kResolveTimedOut / kResolveCancelled (resolveErrorText knows them).
constexpr int kResolveTimedOut = 1'000'001;
constexpr int kResolveCancelled = 1'000'002;
int resolveStreamBounded(const char* host, const char* port, std::vector<Address>& out, int64_t deadlineNs,
                         const std::atomic<bool>* cancel);

// Tests: the lookup resolveStreamBounded runs for names (null: the system resolver).
using Resolver = int (*)(const char* host, const char* port, std::vector<Address>& out);
void setResolverForTest(Resolver resolver);

SocketHandle openStream(const Address& address);
void closeSocket(SocketHandle s);

// Ends a stream that was used in full: sends the end of our side, then reads and drops what the peer
// still sends (for at most drainMs, or until it closes) before closing. Closing with unread data makes
// the system reset the connection, and a reset can cost the peer the last bytes we sent it.
void closeStreamOrderly(SocketHandle s, int drainMs);

// Starts a non-blocking connect and waits for it until deadlineNs (port::sys::monotonicNs time) or
// until *cancel turns true, in slices of at most 10 ms. The socket stays non-blocking.
// Returns 0 when connected, else -1 with the reason in lastError() (kTimedOut on the deadline,
// kInterrupted on cancel).
int connectBounded(SocketHandle s, const Address& address, int64_t deadlineNs,
                   const std::atomic<bool>* cancel);

int setNonBlocking(SocketHandle s, bool on);
int setNoDelay(SocketHandle s, bool on);
// Whether datagrams may go to a broadcast address (without it such a send fails with kAccessDenied).
int setBroadcast(SocketHandle s, bool on);

// Returns bytes moved, 0 (recv: the peer closed), or -1 with lastError().
long sendBytes(SocketHandle s, const void* data, size_t size);
long recvBytes(SocketHandle s, void* data, size_t size);

// Waits for readiness: bit 1 readable, bit 2 writable (requested in `events`); timeoutMs < 0 waits
// without limit, 0 does not wait. Returns the ready bits, 0 on time-out, -1 on error.
constexpr int kReadable = 1;
constexpr int kWritable = 2;
int waitSocket(SocketHandle s, int events, int timeoutMs);

// IPv4 pieces for the script sockets' server and datagram operations. The address and port are in
// host order; ipv4Address makes a stream or datagram address without any resolution, and ipv4Of
// reads one back (false for another family).
Address ipv4Address(uint32_t address, uint16_t port, bool datagram);
bool ipv4Of(const Address& address, uint32_t* outAddress, uint16_t* outPort);
SocketHandle openDatagram();
// bind (with address reuse) and listen: 0, or -1 with lastError().
int bindSocket(SocketHandle s, const Address& address);
int listenSocket(SocketHandle s, int backlog);
// The port a bound socket holds (its own when 0 was asked for); 0 when unknown.
uint16_t boundPort(SocketHandle s);
// accept; *peer (when given) receives the peer's address.
SocketHandle acceptFrom(SocketHandle listener, Address* peer);
// Datagrams: bytes moved, or -1 with lastError(); recvFrom stores the sender in *from when given.
long sendTo(SocketHandle s, const void* data, size_t size, const Address& to);
long recvFrom(SocketHandle s, void* data, size_t size, Address* from);

// A listening socket on 127.0.0.1 with an ephemeral port (tests' loopback servers).
SocketHandle listenLoopback(uint16_t* portOut, int backlog = 16);
SocketHandle acceptConnection(SocketHandle listener);

} // namespace port::net
