/*
 * Exercises the socket layer over real TCP connections on the loopback address, along with its
 * error numbers and name resolution. A listener reports the port it got, a stream is opened for
 * that address and connected against an absolute deadline, and the accepted end plays the peer.
 * Failures come back as -1 with the reason in lastError(), which has to be read before another
 * socket call can replace it. The later tests cover deadlines, cancelling, writing to a closed
 * peer and the orderly close, using threads where both ends must act at once.
 */
#include "port/net/Socket.h"
#include "port/sys/Clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <netdb.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace port::net;

namespace
{
// Turns a port into an address through the resolver. The buffer has room to spare, as the largest
// port, 65535, takes five digits and a terminator; at(0) throws on an empty list instead of
// reading past it.
Address loopback(uint16_t port)
{
    std::vector<Address> list;
    char text[16];
    std::snprintf(text, sizeof(text), "%u", port);
    EXPECT_EQ(resolveStream("127.0.0.1", text, list), 0);
    return list.at(0);
}

// Gives an absolute deadline on the monotonic clock. The widening comes before the multiplication
// because 60'000 ms is 60'000'000'000 ns, too much for a 32-bit int.
int64_t inMs(int ms)
{
    return port::sys::monotonicNs() + int64_t(ms) * 1'000'000;
}

// A connected loopback pair, both ends non-blocking; the client end is the test's to close.
struct LoopbackPair
{
    SocketHandle Listener = kInvalidSocket, Client = kInvalidSocket, Server = kInvalidSocket;
    // A failed ASSERT leaves only this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well. Connecting before accepting works because the kernel completes the
    // handshake into the listener's queue.
    void Connect()
    {
        uint16_t port = 0;
        Listener = listenLoopback(&port);
        ASSERT_NE(Listener, kInvalidSocket);
        Address a = loopback(port);
        Client = openStream(a);
        ASSERT_EQ(connectBounded(Client, a, inMs(2000), nullptr), 0);
        Server = acceptConnection(Listener);
        ASSERT_NE(Server, kInvalidSocket);
        ASSERT_EQ(setNonBlocking(Server, true), 0);
    }
    // Handles may still be kInvalidSocket here, when Connect() stopped early or a test closed the
    // server end itself, so closeSocket must accept that value.
    ~LoopbackPair()
    {
        closeSocket(Server);
        closeSocket(Listener);
    }
};
} // namespace

TEST(Socket, ErrnoValuesMapToWinsockNumbers)
{
    struct Case
    {
        int err;
        int code;
    } cases[] = {{EAGAIN, 10035},       {EWOULDBLOCK, 10035}, {EINPROGRESS, 10036}, {ECONNRESET, 10054},
                 {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},   {EPIPE, 10058},       {ENOTCONN, 10057}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::strerror(c.err));
        EXPECT_EQ(errorFromErrno(c.err), c.code);
    }
    EXPECT_EQ(errorFromErrno(EDOM), EDOM); // unknown values pass through
}

TEST(Socket, UnresolvableNameGivesResolverText)
{
    // The .invalid domain is reserved and never resolves, so the lookup fails whether or not the
    // machine has a network.
    std::vector<Address> list;
    int rc = resolveStream("no-such-host.invalid", "80", list);
    ASSERT_NE(rc, 0);
    EXPECT_TRUE(list.empty());
    EXPECT_STREQ(resolveErrorText(rc), gai_strerror(rc));
}

TEST(Socket, ConnectsSendsAndSeesPeerClose)
{
    uint16_t port = 0;
    SocketHandle listener = listenLoopback(&port);
    ASSERT_NE(listener, kInvalidSocket);
    Address a = loopback(port);
    SocketHandle c = openStream(a);
    ASSERT_EQ(connectBounded(c, a, inMs(2000), nullptr), 0);
    SocketHandle s = acceptConnection(listener);
    ASSERT_NE(s, kInvalidSocket);

    char buf[8];
    // Nothing has been sent yet, so a blocking socket would hang here; -1 with kWouldBlock shows
    // the mode.
    EXPECT_EQ(recvBytes(c, buf, sizeof(buf)), -1); // non-blocking after connectBounded
    EXPECT_EQ(lastError(), kWouldBlock);
    EXPECT_EQ(sendBytes(s, "hi", 2), 2);
    EXPECT_EQ(waitSocket(c, kReadable, 2000), kReadable);
    EXPECT_EQ(recvBytes(c, buf, sizeof(buf)), 2);

    closeSocket(s);
    // A close by the peer also makes the socket readable, and the read then returns 0, which marks
    // the end of the stream.
    EXPECT_EQ(waitSocket(c, kReadable, 2000), kReadable);
    EXPECT_EQ(recvBytes(c, buf, sizeof(buf)), 0);
    closeSocket(c);
    closeSocket(listener);
}

TEST(Socket, RefusedConnectionReportsRefused)
{
    uint16_t port = 0;
    // Listening first is a way to obtain a port number that was free a moment ago.
    SocketHandle listener = listenLoopback(&port);
    closeSocket(listener); // nothing listens on the port now
    Address a = loopback(port);
    SocketHandle c = openStream(a);
    EXPECT_EQ(connectBounded(c, a, inMs(2000), nullptr), -1);
    EXPECT_EQ(lastError(), kConnectionRefused);
    closeSocket(c);
}

// A listener whose accept queue is full drops further handshakes, so a connect hangs.
TEST(Socket, ConnectEndsAtDeadlineOrOnCancel)
{
    uint16_t port = 0;
    SocketHandle listener = listenLoopback(&port, 0);
    Address a = loopback(port);
    std::vector<SocketHandle> fillers;
    for (int i = 0; i < 4; ++i)
    {
        SocketHandle f = openStream(a);
        // The result is ignored: the first connects may succeed and later ones run into their 50
        // ms deadline. The sockets stay open until the end so that the queue stays full.
        connectBounded(f, a, inMs(50), nullptr);
        fillers.push_back(f);
    }
    SocketHandle c = openStream(a);
    EXPECT_EQ(connectBounded(c, a, inMs(100), nullptr), -1);
    EXPECT_EQ(lastError(), kTimedOut);
    closeSocket(c);

    // Already set before the call. With a deadline 60 s away, returning within 30 s shows that the
    // flag ended the wait and not the deadline.
    std::atomic<bool> cancel{true};
    c = openStream(a);
    int64_t start = port::sys::monotonicNs();
    EXPECT_EQ(connectBounded(c, a, inMs(60'000), &cancel), -1);
    EXPECT_EQ(lastError(), kInterrupted);
    EXPECT_LT(port::sys::monotonicNs() - start, int64_t(30'000) * 1'000'000);
    closeSocket(c);
    for (SocketHandle f : fillers)
        closeSocket(f);
    closeSocket(listener);
}

TEST(Socket, WritingToClosedPeerRaisesNoSignal)
{
    uint16_t port = 0;
    SocketHandle listener = listenLoopback(&port);
    Address a = loopback(port);
    SocketHandle c = openStream(a);
    ASSERT_EQ(connectBounded(c, a, inMs(2000), nullptr), 0);
    closeSocket(acceptConnection(listener));

    struct sigaction current;
    // A null new action only queries the current one. With SIGPIPE ignored, a write to a closed
    // peer returns an error instead of ending the process.
    sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);

    std::vector<char> block(65536, 'x');
    long rc = 0;
    // The first sends can succeed before the peer's reset arrives, so sending repeats until one
    // fails. A full buffer is no failure: rc goes back to 0 and the loop waits up to 20 ms for
    // room.
    for (int i = 0; i < 200 && rc >= 0; ++i)
    {
        rc = sendBytes(c, block.data(), block.size());
        if (rc < 0 && lastError() == kWouldBlock)
        {
            rc = 0;
            waitSocket(c, kWritable, 20);
        }
    }
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(lastError() == kShutdown || lastError() == kConnectionReset) << lastError();
    closeSocket(c);
    closeSocket(listener);
}

// Closing over unread data resets the connection, and the peer can lose what was sent last; the
// orderly close reads that data away first, so the peer sees our last bytes and then a clean end.
TEST(Socket, OrderlyCloseOverUnreadDataEndsCleanly)
{
    LoopbackPair pair;
    ASSERT_NO_FATAL_FAILURE(pair.Connect());
    const SocketHandle c = pair.Client, s = pair.Server;

    // The client never reads these blocks, so its close finds unread data waiting. A send may take
    // only part of a block, hence the running count.
    std::vector<char> block(64 * 1024, 'x');
    size_t unread = 0;
    for (int i = 0; i < 4; ++i)
    {
        long n = sendBytes(s, block.data(), block.size());
        if (n > 0) unread += size_t(n);
    }
    ASSERT_GT(unread, 0u);
    ASSERT_EQ(sendBytes(c, "bye", 3), 3);
    // The close waits for the peer's end of stream, up to 10 s, so it runs on its own thread while
    // this one plays the peer.
    std::thread closer([c] { closeStreamOrderly(c, 10'000); });

    std::string got;
    // Keeps the last result after the loop: 0 is a clean end, -1 an error such as a reset.
    long n = 0;
    char buf[16];
    while (waitSocket(s, kReadable, 10'000) == kReadable && (n = recvBytes(s, buf, sizeof buf)) > 0)
        got.append(buf, size_t(n));
    EXPECT_EQ(got, "bye");
    EXPECT_EQ(n, 0) << "the peer saw error " << lastError() << " instead of the end of the stream";
    // Our end closing lets the drain see the end of the stream and return.
    closeSocket(pair.Server);
    // Stops the destructor from closing the same handle again, when its number might already
    // belong to another socket.
    pair.Server = kInvalidSocket;
    closer.join();
}

TEST(Socket, OrderlyCloseStopsDrainingAtItsLimit)
{
    LoopbackPair pair;
    ASSERT_NO_FATAL_FAILURE(pair.Connect());
    const SocketHandle c = pair.Client, s = pair.Server;

    // A peer that never stops sending until the connection is gone.
    std::atomic<bool> stop{false};
    std::thread sender([&]
    {
        std::vector<char> block(16 * 1024, 'x');
        while (!stop.load())
        {
            // A full buffer only means trying again; another error means that the connection is
            // gone and ends the thread.
            if (sendBytes(s, block.data(), block.size()) < 0 && lastError() != kWouldBlock) break;
            waitSocket(s, kWritable, 10);
        }
    });
    const int64_t start = port::sys::monotonicNs();
    closeStreamOrderly(c, 100);
    const int64_t tookMs = (port::sys::monotonicNs() - start) / 1'000'000;
    // At least 100 ms shows that the drain used its whole limit; the wide upper bound allows for a
    // busy machine.
    EXPECT_GE(tookMs, 100);
    EXPECT_LT(tookMs, 10'000);
    stop = true;
    sender.join();
}
