/*
 * Wraps POSIX stream and datagram sockets so that callers see one error numbering and waits with a
 * limit. A failing socket call hands errno to fail(), which keeps the mapped number for
 * lastError(); name lookups return resolver codes instead. A client resolves a name, opens a
 * socket for one of the addresses, connects it, moves bytes and closes it, while a server binds,
 * listens and accepts. The waits that take a cancel flag run in slices of at most 10 ms, because
 * nothing wakes them when the flag changes.
 */
#include "port/net/Socket.h"

#include "port/sys/Clock.h"
#include "port/sys/Thread.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace port::net
{

namespace
{
// Kept per thread, so a failure elsewhere cannot replace the reason before the caller reads it.
// Success does not reset it, so it means something only right after a failed call.
thread_local int tLastError = 0;

int fail(int err)
{
    tLastError = errorFromErrno(err);
    return -1;
}

struct ErrnoMapping
{
    int err;
    int code;
};

// Searched from the top. Some rows share a code (EACCES and EPERM, EMFILE and ENFILE, EPIPE and
// ESHUTDOWN), so the mapping cannot be reversed. EWOULDBLOCK has a row only where its value
// differs from EAGAIN.
constexpr ErrnoMapping kErrnoMap[] = {
    {EINTR, kInterrupted},
    {EBADF, kBadHandle},
    {EACCES, kAccessDenied},
    {EPERM, kAccessDenied},
    {EFAULT, kFault},
    {EINVAL, kInvalidArgument},
    {EMFILE, kTooManyOpen},
    {ENFILE, kTooManyOpen},
    {EAGAIN, kWouldBlock},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, kWouldBlock},
#endif
    {EINPROGRESS, kInProgress},
    {EALREADY, kAlready},
    {ENOTSOCK, kNotSocket},
    {EMSGSIZE, kMessageSize},
    {EAFNOSUPPORT, kAddressFamily},
    {EADDRINUSE, kAddressInUse},
    {EADDRNOTAVAIL, kAddressUnavailable},
    {ENETDOWN, kNetworkDown},
    {ENETUNREACH, kNetworkUnreachable},
    {ECONNABORTED, kConnectionAborted},
    {ECONNRESET, kConnectionReset},
    {ENOBUFS, kNoBuffers},
    {EISCONN, kIsConnected},
    {ENOTCONN, kNotConnected},
    {EPIPE, kShutdown},
    {ESHUTDOWN, kShutdown},
    {ETIMEDOUT, kTimedOut},
    {ECONNREFUSED, kConnectionRefused},
    {EHOSTUNREACH, kHostUnreachable},
};
} // namespace

int errorFromErrno(int err)
{
    for (const ErrnoMapping& m : kErrnoMap)
        if (m.err == err) return m.code;
    return err;
}

int lastError()
{
    return tLastError;
}

void ignoreSigpipe()
{
    static std::once_flag once;
    // Runs once, so a SIGPIPE handler the program installs later is not overwritten when the next
    // socket is opened.
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

int resolveStream(const char* host, const char* port, std::vector<Address>& out)
{
    out.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host, port, &hints, &list);
    if (rc != 0) return rc;
    for (addrinfo* p = list; p; p = p->ai_next)
    {
        // Skips an address larger than the 128 bytes of storage, which the copy below would
        // overrun.
        if (p->ai_addrlen > sizeof(Address::storage)) continue;
        Address a;
        a.family = p->ai_family;
        a.socktype = p->ai_socktype;
        a.protocol = p->ai_protocol;
        a.length = uint32_t(p->ai_addrlen);
        std::memcpy(a.storage, p->ai_addr, p->ai_addrlen);
        out.push_back(a);
    }
    freeaddrinfo(list);
    return 0;
}

const char* resolveErrorText(int code)
{
    if (code == kResolveTimedOut) return "Name lookup timed out";
    if (code == kResolveCancelled) return "Name lookup cancelled";
    return gai_strerror(code);
}

namespace
{
// Atomic because the setter and the lookups may run on different threads. Null selects
// resolveStream.
std::atomic<Resolver> gResolver{nullptr};

// Shared by the caller and the detached lookup; whoever is last frees it.
struct Lookup
{
    std::string host;
    std::string port;
    Resolver resolver;
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
    int rc = 0;
    std::vector<Address> result;
};
} // namespace

void setResolverForTest(Resolver resolver)
{
    gResolver.store(resolver);
}

int resolveStreamBounded(const char* host, const char* port, std::vector<Address>& out, int64_t deadlineNs,
                         const std::atomic<bool>* cancel)
{
    out.clear();
    {
        // An address literal needs no lookup and never blocks.
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo* list = nullptr;
        if (getaddrinfo(host, port, &hints, &list) == 0)
        {
            freeaddrinfo(list);
            return resolveStream(host, port, out);
        }
    }
    auto lookup = std::make_shared<Lookup>();
    // The strings are copied because the detached thread may still read them after the caller has
    // given up and released its own.
    lookup->host = host ? host : "";
    lookup->port = port ? port : "";
    lookup->resolver = gResolver.load();
    try
    {
        std::thread(
            [lookup]
            {
                port::sys::SignalStackScope signalStack;
                std::vector<Address> found;
                Resolver resolver = lookup->resolver ? lookup->resolver : &resolveStream;
                // Runs without the mutex and into a local vector, so a slow lookup never keeps the
                // caller from noticing its deadline or cancel flag.
                int rc = resolver(lookup->host.c_str(), lookup->port.c_str(), found);
                // The code, the addresses and the done flag change under one lock, so a caller
                // that sees done also sees the complete answer.
                std::lock_guard<std::mutex> lock(lookup->mutex);
                lookup->rc = rc;
                lookup->result = std::move(found);
                lookup->done = true;
                lookup->doneChanged.notify_all();
            })
            .detach();
    }
    catch (...)
    {
        // No thread to spare: look up here, unbounded.
        Resolver resolver = lookup->resolver ? lookup->resolver : &resolveStream;
        return resolver(lookup->host.c_str(), lookup->port.c_str(), out);
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    for (;;)
    {
        // Checked before cancel and deadline, so an answer that has already arrived is returned
        // even if time has just run out.
        if (lookup->done)
        {
            out = std::move(lookup->result);
            return lookup->rc;
        }
        if (cancel && cancel->load()) return kResolveCancelled;
        int64_t left = deadlineNs - port::sys::monotonicNs();
        if (left <= 0) return kResolveTimedOut;
        // Waiting releases the mutex, which the lookup needs to publish its answer. With 25 ms
        // left and no answer the waits are about 10, 10 and 5 ms.
        lookup->doneChanged.wait_for(lock, std::chrono::nanoseconds(std::min<int64_t>(left, 10'000'000)));
    }
}

SocketHandle openStream(const Address& address)
{
    ignoreSigpipe();
    // Close-on-exec keeps the socket out of programs this process starts; an inherited copy would
    // hold the connection open after our close.
    int s = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
    if (s < 0)
    {
        fail(errno);
        return kInvalidSocket;
    }
    return s;
}

void closeSocket(SocketHandle s)
{
    if (s != kInvalidSocket) ::close(s);
}

void closeStreamOrderly(SocketHandle s, int drainMs)
{
    if (s == kInvalidSocket) return;
    if (::shutdown(s, SHUT_WR) == 0)
    {
        const int64_t deadline = port::sys::monotonicNs() + int64_t(drainMs) * 1'000'000;
        char scratch[16384];
        for (;;)
        {
            // Does not block even on a blocking socket, so the waiting happens in waitSocket
            // below, where the deadline applies.
            ssize_t n = ::recv(s, scratch, sizeof scratch, MSG_DONTWAIT);
            // Zero means the peer has closed. An error other than "no data yet" or an interruption
            // also ends the drain, since nothing more can be read.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
            // A peer that never stops sending is cut off at the deadline all the same.
            const int64_t left = deadline - port::sys::monotonicNs();
            if (left <= 0) break;
            // Rounds up to whole milliseconds: 0.4 ms left waits 1 ms, where rounding down would
            // give 0 and spin until the deadline.
            if (n < 0) waitSocket(s, kReadable, int((left + 999'999) / 1'000'000));
        }
    }
    ::close(s);
}

int connectBounded(SocketHandle s, const Address& address, int64_t deadlineNs,
                   const std::atomic<bool>* cancel)
{
    if (setNonBlocking(s, true) != 0) return -1;
    if (::connect(s, reinterpret_cast<const sockaddr*>(address.storage), address.length) == 0) return 0;
    // An interrupted connect carries on in the background just like one in progress, so both are
    // waited for below instead of being started again.
    if (errno != EINPROGRESS && errno != EINTR) return fail(errno);
    for (;;)
    {
        if (cancel && cancel->load()) return fail(EINTR);
        int64_t left = deadlineNs - port::sys::monotonicNs();
        if (left <= 0) return fail(ETIMEDOUT);
        // Rounded up, then capped: 300,000 ns left gives 1 ms, and 50 ms left gives 10 ms, after
        // which the cancel flag is looked at again.
        int sliceMs = int(std::min<int64_t>(10, (left + 999'999) / 1'000'000));
        pollfd p{s, POLLOUT, 0};
        int rc = ::poll(&p, 1, sliceMs);
        // An interrupted poll is no failure; the loop checks cancel and deadline again and goes on
        // waiting.
        if (rc < 0 && errno != EINTR) return fail(errno);
        if (rc > 0)
        {
            int err = 0;
            socklen_t len = sizeof(err);
            // Readiness only says that the attempt has ended. SO_ERROR says how: 0 for connected,
            // else the errno value of the failure.
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return fail(errno);
            if (err != 0) return fail(err);
            return 0;
        }
    }
}

int setNonBlocking(SocketHandle s, bool on)
{
    // The current flags are read first so that only O_NONBLOCK changes.
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) return fail(errno);
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (fcntl(s, F_SETFL, flags) != 0) return fail(errno);
    return 0;
}

int setNoDelay(SocketHandle s, bool on)
{
    // Turning this on stops TCP from holding back small writes to merge them with later ones.
    int v = on ? 1 : 0;
    if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &v, sizeof(v)) != 0) return fail(errno);
    return 0;
}

int setBroadcast(SocketHandle s, bool on)
{
    int v = on ? 1 : 0;
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &v, sizeof(v)) != 0) return fail(errno);
    return 0;
}

long sendBytes(SocketHandle s, const void* data, size_t size)
{
    // May take fewer bytes than offered, above all on a non-blocking socket; the caller sends the
    // rest from the returned offset.
    ssize_t n = ::send(s, data, size, MSG_NOSIGNAL);
    if (n < 0) return fail(errno);
    return long(n);
}

long recvBytes(SocketHandle s, void* data, size_t size)
{
    ssize_t n = ::recv(s, data, size, 0);
    if (n < 0) return fail(errno);
    return long(n);
}

int waitSocket(SocketHandle s, int events, int timeoutMs)
{
    pollfd p{s, 0, 0};
    if (events & kReadable) p.events |= POLLIN;
    if (events & kWritable) p.events |= POLLOUT;
    int rc = ::poll(&p, 1, timeoutMs);
    // A signal ends the wait early as an error, with kInterrupted in lastError().
    if (rc < 0) return fail(errno);
    if (rc == 0) return 0;
    int ready = 0;
    // Errors and hang-ups count as readable: the following read reports them.
    if (p.revents & (POLLIN | POLLERR | POLLHUP)) ready |= kReadable;
    // Writable is reported only when asked for, readable even when not. On POLLERR alone, a wait
    // for kWritable returns 3 and a wait for kReadable returns 1.
    if (p.revents & (POLLOUT | POLLERR | POLLHUP)) ready |= (events & kWritable);
    return ready;
}

SocketHandle listenLoopback(uint16_t* portOut, int backlog)
{
    ignoreSigpipe();
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
    {
        fail(errno);
        return kInvalidSocket;
    }
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname then writes the chosen one back into
    // the same structure.
    a.sin_port = 0;
    socklen_t len = sizeof(a);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(s, backlog) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    {
        // Recorded before the close, which may change errno.
        fail(errno);
        ::close(s);
        return kInvalidSocket;
    }
    if (portOut) *portOut = ntohs(a.sin_port);
    return s;
}

Address ipv4Address(uint32_t address, uint16_t port, bool datagram)
{
    const int socktype = datagram ? SOCK_DGRAM : SOCK_STREAM;
    Address out;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Host order to network order: 0x7F000001 is stored as the bytes 127, 0, 0, 1.
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    static_assert(sizeof(a) <= sizeof(out.storage));
    std::memcpy(out.storage, &a, sizeof(a));
    out.family = AF_INET;
    out.socktype = socktype;
    out.protocol = socktype == SOCK_DGRAM ? IPPROTO_UDP : IPPROTO_TCP;
    out.length = sizeof(a);
    return out;
}

bool ipv4Of(const Address& address, uint32_t* outAddress, uint16_t* outPort)
{
    // On false the outputs are left untouched. The length check keeps a short address from being
    // read as a full sockaddr_in.
    if (address.family != AF_INET || address.length < sizeof(sockaddr_in)) return false;
    sockaddr_in a;
    std::memcpy(&a, address.storage, sizeof(a));
    if (outAddress) *outAddress = ntohl(a.sin_addr.s_addr);
    if (outPort) *outPort = ntohs(a.sin_port);
    return true;
}

SocketHandle openDatagram()
{
    ignoreSigpipe();
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) fail(errno);
    return s < 0 ? kInvalidSocket : s;
}

int bindSocket(SocketHandle s, const Address& address)
{
    int one = 1;
    // Lets a server bind its port again while old connections on it are still in TIME_WAIT. The
    // result is ignored because the bind that follows reports its own failure.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (::bind(s, reinterpret_cast<const sockaddr*>(address.storage), socklen_t(address.length)) != 0)
        return fail(errno);
    return 0;
}

int listenSocket(SocketHandle s, int backlog)
{
    return ::listen(s, backlog) == 0 ? 0 : fail(errno);
}

uint16_t boundPort(SocketHandle s)
{
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    // Port 0 is never a bound port, so it can stand for failure and for a socket of another
    // family.
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return 0;
    return ntohs(a.sin_port);
}

SocketHandle acceptFrom(SocketHandle listener, Address* peer)
{
    sockaddr_storage from{};
    socklen_t len = sizeof(from);
    const int s = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    if (s < 0)
    {
        fail(errno);
        return kInvalidSocket;
    }
    if (peer)
    {
        *peer = Address();
        peer->family = from.ss_family;
        peer->socktype = SOCK_STREAM;
        // The system may report the full address length even where it stored less, so the length
        // is limited to what storage holds.
        peer->length = std::min<uint32_t>(uint32_t(len), sizeof(peer->storage));
        std::memcpy(peer->storage, &from, peer->length);
    }
    return s;
}

long sendTo(SocketHandle s, const void* data, size_t size, const Address& to)
{
    const ssize_t n = ::sendto(s, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to.storage),
                               socklen_t(to.length));
    return n < 0 ? fail(errno) : long(n);
}

long recvFrom(SocketHandle s, void* data, size_t size, Address* from)
{
    sockaddr_storage sender{};
    socklen_t len = sizeof(sender);
    // Each call takes one datagram, and bytes beyond size are dropped. A result of 0 is an empty
    // datagram, not a closed peer.
    const ssize_t n = ::recvfrom(s, data, size, 0, reinterpret_cast<sockaddr*>(&sender), &len);
    if (n < 0) return fail(errno);
    if (from)
    {
        *from = Address();
        from->family = sender.ss_family;
        from->socktype = SOCK_DGRAM;
        from->length = std::min<uint32_t>(uint32_t(len), sizeof(from->storage));
        std::memcpy(from->storage, &sender, from->length);
    }
    return long(n);
}

SocketHandle acceptConnection(SocketHandle listener)
{
    // The null pointers tell the system that the peer's address is not wanted.
    int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0)
    {
        fail(errno);
        return kInvalidSocket;
    }
    return s;
}

} // namespace port::net
