// test-options: tsan
#include "fx/as3/SocketConnection.h"

#include "fx/as3/classes/flash/net/Socket.h"
#include "port/net/Socket.h"
#include "port/sys/Clock.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

// Records the events the connection hands over, as the Socket class would see them.
class RecordingSocket final : public instance::SocketEventTarget
{
public:
    void DispatchCloseEvent() override { Seen.push_back("close"); }
    void DispatchConnectEvent() override { Seen.push_back("connect"); }
    // A false answer holds back the data event only. The bytes still reach the connection's
    // buffer, which the echo test shows by switching Listening off.
    bool HasSocketDataListener() override { return Listening; }
    void DispatchSocketDataEvent(uint32_t count) override
    {
        Seen.push_back("data");
        // The counts are summed because a stream may be cut into several data events, so a test
        // waits for a total of bytes and not for a number of events.
        DataBytes += count;
    }

    std::vector<std::string> Seen;
    uint64_t DataBytes = 0;
    bool Listening = true;
};

// A loopback listener; Accept waits for the connection's worker.
class Peer
{
public:
    // The default member initialisers run before this body, so the handle and the port stored here
    // stay. SetUp checks the handle, since a constructor cannot fail a test with an assertion.
    Peer() { Listener = port::net::listenLoopback(&Port); }
    ~Peer()
    {
        port::net::closeSocket(Conn);
        port::net::closeSocket(Listener);
    }
    // Gives up after 5000 ms with false. The new handle overwrites Conn without closing the old
    // one, so a caller that accepts again must close the former connection first or its descriptor
    // leaks.
    bool Accept()
    {
        if (port::net::waitSocket(Listener, port::net::kReadable, 5000) <= 0) return false;
        Conn = port::net::acceptConnection(Listener);
        return Conn != port::net::kInvalidSocket;
    }
    // Reads until count bytes came or the peer closed; what came.
    std::string ReadExactly(size_t count)
    {
        std::string out;
        char buffer[4096];
        // The 5000 ms bound each wait for more bytes, not the whole read. A timeout, an error or
        // the peer's end all leave the loop with what came so far, so callers compare the result.
        while (out.size() < count && port::net::waitSocket(Conn, port::net::kReadable, 5000) > 0)
        {
            // Asks for no more than is still missing, so later bytes stay in the socket. For a
            // count of 2000 the first call asks for 2000; if 512 came, the next asks for 1488.
            const long n = port::net::recvBytes(Conn, buffer, std::min(sizeof buffer, count - out.size()));
            if (n <= 0) break;
            out.append(buffer, size_t(n));
        }
        return out;
    }
    void Send(const std::string& bytes) { port::net::sendBytes(Conn, bytes.data(), bytes.size()); }
    // A close that resets: unread data or a zero linger makes the system send RST.
    void Reset()
    {
        // The first field switches lingering on, the second sets it to zero seconds; together they
        // turn the close below into a reset.
        linger l{1, 0};
        setsockopt(Conn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        port::net::closeSocket(Conn);
        // The destructor closes Conn again. Without this it would pass a number that the system
        // may have given to another descriptor meanwhile.
        Conn = port::net::kInvalidSocket;
    }
    void Close()
    {
        port::net::closeSocket(Conn);
        Conn = port::net::kInvalidSocket;
    }

    uint16_t Port = 0;
    port::net::SocketHandle Listener = port::net::kInvalidSocket;
    port::net::SocketHandle Conn = port::net::kInvalidSocket;
};

// Runs the movie's per-frame dispatch until done answers true (5 s at most).
template <class F>
bool PumpUntil(SocketConnection& connection, F done)
{
    // Dispatches before the first check, so done sees at least one pass. Each round sleeps 1 ms or
    // longer, which lets the worker make progress between passes.
    for (int i = 0; i < 5000; ++i)
    {
        connection.DispatchEvents();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Counts directory entries, so the result includes "." and ".." and the descriptor opendir itself
// holds. With 10 descriptors open it gives 13; only the difference of two calls means something.
size_t OpenDescriptors()
{
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd"))
    {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// The multiple of 7 alone would repeat every 256 bytes. The second term breaks that: byte 0 is 0,
// byte 256 is 1792 + 1, which is 1 as a char, and byte 512 is 2. So a lost, doubled or swapped
// block shows up in a comparison.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(i * 7 + i / 251);
    return s;
}

using SocketBufferTest = LsTest::KernelFixture;
using SocketInterfaceTest = LsTest::KernelFixture;

struct SocketConnectionTest : LsTest::KernelFixture
{
    // The connection gets a plain pointer to this object, so it must outlive the connection. Being
    // declared first, it is destroyed last.
    RecordingSocket Owner;
    Ptr<SocketConnection> Connection;
    Peer Server;

    void SetUp() override
    {
        KernelFixture::SetUp();
        ASSERT_NE(Server.Listener, port::net::kInvalidSocket);
        // The true makes this connection count as a user of the socket start-up, as the start-up
        // test below shows; the last argument receives its events.
        Connection.Adopt(new SocketConnection(true, nullptr, &Owner));
    }
    void TearDown() override
    {
        // The connection is released while the kernel fixture is still up, in the reverse order of
        // SetUp.
        Connection.Clear();
        KernelFixture::TearDown();
    }
    bool ConnectAndAccept()
    {
        // The order matters: Connect starts the attempt, Accept takes it on the peer's side, and
        // the pump then hands over the first event. Seen must be empty beforehand, or the pump
        // stops after one pass without waiting for "connect".
        return Connection->Connect("127.0.0.1", Server.Port) && Server.Accept() &&
               PumpUntil(*Connection, [&] { return !Owner.Seen.empty(); });
    }
};

} // namespace

TEST_F(SocketBufferTest, ReadsClampAndCompactionDropsTheReadBytes)
{
    struct Case
    {
        int written, read, expectRead, expectLengthAfterCompact;
    };
    // Each row gives the bytes written, the bytes asked for, the bytes Read must return and the
    // length left after Compact. The first writes 10 and reads 4, so 6 stay; the last leaves a
    // single byte of 3000.
    const Case cases[] = {
        {10, 4, 4, 6},
        {10, 20, 10, 0}, // past the end: clamped
        {0, 4, 0, 0},
        {3000, 2999, 2999, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.written);
        Ptr<SocketBuffer> buffer;
        buffer.Adopt(new SocketBuffer());
        const std::string bytes = Pattern(size_t(c.written));
        EXPECT_EQ(buffer->Write(reinterpret_cast<const uint8_t*>(bytes.data()), c.written), c.written);
        std::vector<uint8_t> out(size_t(c.read) + 1);
        EXPECT_EQ(buffer->Read(out.data(), c.read), c.expectRead);
        EXPECT_EQ(buffer->BytesAvailable(), c.written - c.expectRead);
        // Compacting moves the unread rest to the front, so the position is 0 again and the length
        // equals what was available.
        buffer->Compact();
        EXPECT_EQ(buffer->GetLength(), c.expectLengthAfterCompact);
        EXPECT_EQ(buffer->Tell(), 0);
        // The first byte left must be the one after the last read: with 10 written and 4 read that
        // is bytes[4], which is 28. An empty rest has no byte to look at.
        if (c.expectLengthAfterCompact)
            EXPECT_EQ(buffer->GetData()[0], uint8_t(bytes[size_t(c.expectRead)]));
        // Shrunk below half: the capacity follows the rest.
        EXPECT_LE(buffer->GetCapacity(), std::max(4, c.expectLengthAfterCompact * 2));
    }
}

TEST_F(SocketConnectionTest, EchoedBytesArriveAsOneCountedDataEventStream)
{
    ASSERT_TRUE(ConnectAndAccept());
    EXPECT_EQ(Owner.Seen, (std::vector<std::string>{"connect"}));
    EXPECT_TRUE(Connection->IsRunning());
    EXPECT_EQ(Connection->GetHost(), String("127.0.0.1"));
    EXPECT_EQ(Connection->GetPort(), Server.Port);

    // More than one 512-byte piece goes out within a cycle.
    const std::string sent = Pattern(2000);
    // In pieces of 512 bytes the 2000 make three full ones and a last one of 464.
    Connection->WriteBytes(reinterpret_cast<const uint8_t*>(sent.data()), int(sent.size()));
    EXPECT_EQ(Server.ReadExactly(sent.size()), sent);
    EXPECT_EQ(Connection->GetBytesPending(), 0u);

    Server.Send("xy");
    // The two bytes may come in one event or two, so the wait is for their sum.
    ASSERT_TRUE(PumpUntil(*Connection, [&] { return Owner.DataBytes == 2; }));
    EXPECT_EQ(Connection->GetBytesAvailable(), 2u);
    uint8_t got[4] = {};
    EXPECT_EQ(Connection->ReadBytes(got, 4), 2) << "only what is there";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 2), "xy");
    EXPECT_EQ(Connection->GetBytesAvailable(), 0u) << "read bytes no longer count";

    // Without a socketData listener the data event is not dispatched.
    Owner.Listening = false;
    Server.Send("z");
    // No event will announce this byte, so the wait looks at the buffer itself.
    ASSERT_TRUE(PumpUntil(*Connection, [&] { return Connection->GetBytesAvailable() == 1; }));
    // One more pass after the byte is known to be there gives a wrongly queued event its chance to
    // show; the total must stay at 2.
    Connection->DispatchEvents();
    EXPECT_EQ(Owner.DataBytes, 2u);
}

TEST_F(SocketConnectionTest, LateReaderReceivesEveryByteWritten)
{
    ASSERT_TRUE(ConnectAndAccept());
    // Far beyond the socket buffers, so sends would block until the peer reads.
    const std::string sent = Pattern(8u << 20);
    Connection->WriteBytes(reinterpret_cast<const uint8_t*>(sent.data()), int(sent.size()));
    // Gives the worker time to fill the socket buffers while nobody reads, so the rest has to wait
    // in the connection until the peer starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string got = Server.ReadExactly(sent.size());
    EXPECT_EQ(got.size(), sent.size());
    // A plain truth check keeps a failure from printing two strings of 8 MiB each.
    EXPECT_TRUE(got == sent);
}

TEST_F(SocketConnectionTest, PeerCloseOrResetEndsWithACloseEventAfterTheQueuedOnes)
{
    // Both rounds use the same connection, so the second also shows that it can connect again
    // after the peer ended the first.
    for (bool reset : {false, true})
    {
        SCOPED_TRACE(reset);
        // The "close" of the first round would otherwise satisfy the pump in ConnectAndAccept at
        // once.
        Owner.Seen.clear();
        ASSERT_TRUE(ConnectAndAccept());
        Server.Send("abc");
        if (reset)
            Server.Reset();
        else
            Server.Close();
        // Only the first and the last event are checked. A reset may discard bytes not yet read,
        // so whether a "data" stands between them is left open.
        ASSERT_TRUE(PumpUntil(*Connection, [&] { return !Owner.Seen.empty() && Owner.Seen.back() == "close"; }));
        EXPECT_EQ(Owner.Seen.front(), "connect");
        // The close event may be handed over before the worker has finished, hence a second wait
        // and not a direct check.
        EXPECT_TRUE(PumpUntil(*Connection, [&] { return !Connection->IsRunning(); })) << "the worker ended";
    }
}

TEST_F(SocketConnectionTest, ScriptCloseEndsTheWorkerWithoutACloseEvent)
{
    ASSERT_TRUE(ConnectAndAccept());
    Connection->Close();
    // Checked without pumping: the worker has to be finished by the time Close returns.
    EXPECT_FALSE(Connection->IsRunning());
    Connection->DispatchEvents();
    EXPECT_EQ(Owner.Seen, (std::vector<std::string>{"connect"}));
    EXPECT_EQ(Server.ReadExactly(1), "") << "the peer sees the end";
}

TEST_F(SocketConnectionTest, FailedConnectsEndAfterTheTimeOutWithoutAnEvent)
{
    Peer refused;
    port::net::closeSocket(refused.Listener); // nothing listens there any more
    refused.Listener = port::net::kInvalidSocket;
    // Three rows use the port of the live listener, so their failure comes from the host alone: a
    // name, the any address, and an address whose last part exceeds 255. The refused row has a
    // good host and a port that was just closed.
    const struct
    {
        const char* host;
        int port;
    } cases[] = {{"localhost", Server.Port}, {"127.0.0.1", refused.Port}, {"0.0.0.0", Server.Port},
                 {"127.0.0.256", Server.Port}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.host);
        Connection->SetTimeout(60);
        // True says only that the attempt began. The failure shows later, when the worker stops
        // without a connect event.
        ASSERT_TRUE(Connection->Connect(c.host, c.port));
        EXPECT_TRUE(PumpUntil(*Connection, [&] { return !Connection->IsRunning(); }));
        // Picks up anything the worker queued just before it ended. Seen is not cleared between
        // rows, so an event from an earlier row would fail the later ones too.
        Connection->DispatchEvents();
        EXPECT_TRUE(Owner.Seen.empty());
    }
}

TEST_F(SocketConnectionTest, ReconnectsLeaveNoDescriptorBehindAndStartEmpty)
{
    ASSERT_TRUE(ConnectAndAccept());
    // Taken with one connection open on both sides. Each round below replaces that pair by
    // another, so the count must come back to the same number.
    const size_t before = OpenDescriptors();
    for (int i = 0; i < 100; ++i)
    {
        // Leaves a byte that may still be waiting when the next Connect comes; the new connection
        // must not take it over.
        Connection->WriteBytes(reinterpret_cast<const uint8_t*>("q"), 1);
        ASSERT_TRUE(Connection->Connect("127.0.0.1", Server.Port));
        EXPECT_EQ(Connection->GetBytesPending(), 0u) << "fresh buffers";
        // Accept overwrites this handle, so the peer's end of the former connection is closed
        // here; otherwise the test itself would leak a descriptor per round.
        port::net::closeSocket(Server.Conn);
        ASSERT_TRUE(Server.Accept());
    }
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_TRUE(Connection->IsRunning());
}

TEST_F(SocketConnectionTest, CloseDuringAConnectReturnsPromptly)
{
    // An address nobody answers (where the host refuses it at once, the worker retries instead).
    Connection->SetTimeout(5000);
    ASSERT_TRUE(Connection->Connect("10.255.255.1", 9));
    // Lets the worker get into its connect wait, so that Close meets an attempt under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    Connection->Close();
    const auto took = std::chrono::steady_clock::now() - start;
    // The limit is far below the timeout set above, so Close passes only if it interrupts the
    // attempt and does not sit it out.
    EXPECT_LT(took, std::chrono::milliseconds(200));
    EXPECT_FALSE(Connection->IsRunning());
}

TEST_F(SocketInterfaceTest, StartUpCountFollowsTheConnections)
{
    // The count is shared by all users of the sockets, so the test compares with the value it
    // found and does not expect zero.
    const int base = SocketInterface::GetStartupCount();
    {
        Ptr<SocketConnection> a, b, plain;
        a.Adopt(new SocketConnection(true));
        b.Adopt(new SocketConnection(true));
        plain.Adopt(new SocketConnection(false));
        // Three connections exist but only the two made with true count. They are released at the
        // end of this block, which brings the count back.
        EXPECT_EQ(SocketInterface::GetStartupCount(), base + 2);
    }
    EXPECT_EQ(SocketInterface::GetStartupCount(), base);
}

// A listening socket on loopback takes a client's connection in place of its main socket and learns
// the peer; with nothing pending a bounded accept gives up.
TEST_F(SocketInterfaceTest, ServerSocketBindsListensAndAccepts)
{
    SocketInterface server;
    // Port 0 lets the system choose one in Bind; GetPort then gives the chosen number.
    server.SetAddress(0, "127.0.0.1");
    ASSERT_TRUE(server.CreateStreamSocket(true));
    ASSERT_TRUE(server.Bind());
    ASSERT_NE(server.GetPort(), 0) << "the port the system chose";
    ASSERT_TRUE(server.Listen(4));
    // Kept now because Accept overwrites the stored address with the peer's.
    const uint16_t port = server.GetPort();
    EXPECT_FALSE(server.Accept(0)) << "no client yet";

    SocketInterface client;
    client.SetAddress(port, "127.0.0.1");
    ASSERT_TRUE(client.CreateStreamSocket(false));
    // Succeeds although the server has not accepted yet: the system completes the connection for
    // the listening socket and keeps it in the queue.
    ASSERT_TRUE(client.Connect(2000, nullptr));
    ASSERT_TRUE(server.Accept(2));
    // The address reads as a number with the first part on top: 127 is 0x7F, followed by 0, 0 and
    // 1.
    EXPECT_EQ(server.GetAddress(), 0x7F000001u);
    EXPECT_NE(server.GetPort(), port) << "the peer's port, not the listening one";
    const uint8_t hello[] = {'h', 'i'};
    ASSERT_EQ(server.Send(hello, 2), 2);
    // Waits for the bytes to arrive, so that Receive does not look too early.
    client.WaitReady(false, 2000);
    uint8_t got[4] = {};
    ASSERT_EQ(client.Receive(got, 4), 2);
    EXPECT_EQ(got[0], 'h');
    EXPECT_TRUE(server.IsSecondSocketValid()) << "still listening";

    SocketInterface unbound;
    EXPECT_FALSE(unbound.Bind());
    EXPECT_FALSE(unbound.Listen(1));
    EXPECT_FALSE(unbound.Accept(0));

    // A wait of more seconds than milliseconds an int counts takes a pending client at once.
    SocketInterface late;
    late.SetAddress(port, "127.0.0.1");
    ASSERT_TRUE(late.CreateStreamSocket(false));
    ASSERT_TRUE(late.Connect(2000, nullptr));
    // INT_MAX seconds times 1000 is far beyond an int, so a plain product would overflow. The
    // client is already in the queue, so no real waiting takes place.
    EXPECT_TRUE(server.Accept(INT_MAX));
}

// Datagrams to a broadcast address need the option: without it the system refuses them (10013).
// The loopback network's broadcast address keeps them on this machine.
TEST_F(SocketInterfaceTest, BroadcastDatagramsGoOutOnlyWithTheOption)
{
    SocketInterface receiver;
    ASSERT_TRUE(receiver.CreateDatagramSocket(false));
    receiver.SetAnyAddress(0);
    ASSERT_TRUE(receiver.Bind());
    const uint16_t port = receiver.GetPort();

    SocketInterface sender;
    EXPECT_FALSE(sender.SetOption(true)) << "no socket yet";
    ASSERT_TRUE(sender.CreateDatagramSocket(true));
    sender.SetAddress(port, "127.255.255.255");
    const uint8_t ping[] = {'p', 'i', 'n', 'g'};
    EXPECT_EQ(sender.SendTo(ping, 4), -1);
    EXPECT_EQ(sender.GetLastError(), 10013);
    ASSERT_TRUE(sender.SetOption(true));
    // Same socket, address and bytes as the refused send; only the option has changed.
    ASSERT_EQ(sender.SendTo(ping, 4), 4);
    receiver.WaitReady(false, 2000);
    uint8_t got[16] = {};
    ASSERT_EQ(receiver.ReceiveFrom(got, sizeof got), 4);
    EXPECT_EQ(std::string(got, got + 4), "ping");
    // The stored sender is the plain loopback address, not the broadcast address the datagram was
    // sent to.
    EXPECT_EQ(receiver.GetAddress(), 0x7F000001u);
    ASSERT_TRUE(sender.SetOption(false));
    EXPECT_EQ(sender.SendTo(ping, 4), -1);
    EXPECT_EQ(sender.GetLastError(), 10013);
}

// Datagrams on loopback: the receiving socket is both handles (bound once, closed once), and each
// datagram's sender becomes its stored address.
TEST_F(SocketInterfaceTest, DatagramSocketsSendAndReceiveOnLoopback)
{
    SocketInterface receiver;
    ASSERT_TRUE(receiver.CreateDatagramSocket(false));
    EXPECT_TRUE(receiver.IsSecondSocketValid());
    receiver.SetAddress(0, "127.0.0.1");
    ASSERT_TRUE(receiver.Bind());
    const uint16_t port = receiver.GetPort();
    ASSERT_NE(port, 0);

    SocketInterface sender;
    ASSERT_TRUE(sender.CreateDatagramSocket(true));
    EXPECT_FALSE(sender.IsSecondSocketValid());
    sender.SetAddress(port, "127.0.0.1");
    const uint8_t ping[] = {'p', 'i', 'n', 'g'};
    ASSERT_EQ(sender.SendTo(ping, 4), 4);
    receiver.WaitReady(false, 2000);
    uint8_t got[16] = {};
    ASSERT_EQ(receiver.ReceiveFrom(got, sizeof got), 4);
    EXPECT_EQ(std::string(got, got + 4), "ping");
    // ReceiveFrom has replaced the receiver's own address by the sender's, so the SendTo below
    // needs no new address to answer.
    EXPECT_EQ(receiver.GetAddress(), 0x7F000001u);
    EXPECT_NE(receiver.GetPort(), port) << "the sender's port";
    // The reply goes back to the sender.
    ASSERT_EQ(receiver.SendTo(got, 4), 4);
    sender.WaitReady(false, 2000);
    ASSERT_EQ(sender.ReceiveFrom(got, sizeof got), 4);

    // These setters are checked for the stored values only; nothing is sent to the addresses.
    receiver.SetAnyAddress(7);
    EXPECT_EQ(receiver.GetAddress(), 0u);
    receiver.SetBroadcastAddress(9);
    EXPECT_EQ(receiver.GetAddress(), 0xFFFFFFFFu);
    EXPECT_EQ(receiver.GetPort(), 9);
    receiver.Close();
    EXPECT_TRUE(receiver.IsSecondSocketValid()) << "the shared handle stays with the second";
    // Closes the handle that Close left with the second socket, so that the pair is closed once.
    receiver.CloseIfOpen();
    SocketInterface closed;
    EXPECT_EQ(closed.SendTo(ping, 4), -1);
    EXPECT_EQ(closed.ReceiveFrom(got, 4), -1);
}
