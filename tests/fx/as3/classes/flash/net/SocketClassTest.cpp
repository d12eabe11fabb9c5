// flash.net.Socket on a movie of the movie root against loopback peers the test plays itself.
// test-options: tsan
#include "tests/fx/as3/classes/flash/system/PlayerClassesFixture.h"

#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/net/Socket.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace PlayerTest
{
namespace
{

using Bytes = std::vector<uint8_t>;

// The listener is a plain function with no object to keep state in, so the events of a test
// collect here in order of arrival. SetUp empties the list, and tests clear it again between
// cases.
std::vector<std::string> Seen;
// A listener that lets go of the socket: the last hold on it, cleared by the first event.
Value* DroppedByListener = nullptr;

// Writes one line per event: its type, and for an ioError also the text after a blank. A call
// without an event as its first argument is ignored.
void Listen(const AS3::ThunkInfo&, AS3::VM&, const Value&, Value&, unsigned argc, const Value* argv)
{
    auto* event = argc ? AS3::Classes::NativeOf<AS3::instance::Event>(argv[0]) : nullptr;
    if (!event) return;
    std::string line = event->Type.ToCStr();
    if (auto* e = AS3::ObjectCast<AS3::instance::IOErrorEvent>(event))
        line += std::string(" ") + e->OwnText.ToCStr();
    Seen.push_back(line);
    // The line is recorded before the value is cleared, since clearing it can free the socket that
    // is sending the event. The pointer is then reset so that this happens once only.
    if (DroppedByListener)
    {
        *DroppedByListener = Value();
        DroppedByListener = nullptr;
    }
}
constexpr AS3::ThunkInfo ListenInfo = {
    Listen, nullptr, "listen", nullptr, AS3::ThunkFlags(AS3::ThunkInfo::Accessor_Method, 0, 1), nullptr};

// A listening loopback socket and the one connection it accepts.
class Peer
{
public:
    Peer()
    {
        Listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(a);
        (void)::bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        (void)::listen(Listener, 4);
        (void)::getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &size);
        // The port was left at 0, so bind took a free one and getsockname wrote it into the
        // address. Tests thus need no fixed port number.
        Port = ntohs(a.sin_port);
    }
    ~Peer()
    {
        if (Conn >= 0) ::close(Conn);
        ::close(Listener);
    }
    bool Accept()
    {
        pollfd p{Listener, POLLIN, 0};
        // The wait is limited to five seconds, so a connection that does not come fails the test
        // instead of hanging it.
        if (::poll(&p, 1, 5000) != 1) return false;
        Conn = ::accept(Listener, nullptr, nullptr);
        return Conn >= 0;
    }
    // MSG_NOSIGNAL turns a send on a broken connection into an error result; without it SIGPIPE
    // would end the whole test process.
    void Send(const Bytes& b) { (void)::send(Conn, b.data(), b.size(), MSG_NOSIGNAL); }
    // Exactly n bytes, or what came within the time.
    Bytes Receive(size_t n)
    {
        Bytes out;
        uint8_t buffer[4096];
        // TCP may hand over one write in several pieces, so reading goes on until n bytes are
        // there. The five seconds apply to each wait, not to the whole call.
        while (out.size() < n)
        {
            pollfd p{Conn, POLLIN, 0};
            if (::poll(&p, 1, 5000) != 1) break;
            // Asking for no more than is still missing leaves the bytes of a following message in
            // the connection for the next call.
            const ssize_t got = ::recv(Conn, buffer, std::min(sizeof(buffer), n - out.size()), 0);
            if (got <= 0) break;
            out.insert(out.end(), buffer, buffer + got);
        }
        return out;
    }
    // A reset instead of an orderly close.
    void Reset()
    {
        // Lingering switched on with a time of zero makes close drop the connection with a reset.
        linger l{1, 0};
        (void)::setsockopt(Conn, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        Hangup();
    }
    void Hangup()
    {
        ::close(Conn);
        // The destructor closes any Conn that is not negative; without this it would close the
        // same number twice, and that number may belong to another descriptor by then.
        Conn = -1;
    }
    int Listener = -1;
    int Conn = -1;
    int Port = 0;
};

class SocketClassTest : public PlayerClassesFixture
{
protected:
    void SetUp() override
    {
        PlayerClassesFixture::SetUp();
        Seen.clear();
    }
    // One listener is registered for all four event types, so Seen shows their order relative to
    // each other.
    Value NewSocket()
    {
        Value s = New("flash.net.Socket");
        Value listener;
        listener.SetFlags(Value::kThunk);
        listener.GetPayload().W0.pThunk = &ListenInfo;
        auto* socket = AS3::Classes::NativeOf<AS3::instance::Socket>(s);
        EXPECT_NE(socket, nullptr);
        if (socket)
            for (const char* type : {"connect", "close", "socketData", "ioError"})
                socket->AddEventListener(Vm().GetStringManager().CreateString(type), listener, false, 0,
                                         false);
        return s;
    }
    // A socket connected to peer, the peer's side accepted.
    Value Connected(Peer& peer)
    {
        // The script's connect returns before the TCP connection exists, so Accept waits for it.
        // No frame is played here: the connect event is still waiting and reaches the listener at
        // the first Play.
        Value s = NewSocket();
        Call(s, "connect", {Str("127.0.0.1"), Int(peer.Port)});
        EXPECT_TRUE(peer.Accept());
        return s;
    }
    // Waits until the socket holds n unread bytes.
    bool Arrived(const Value& s, double n)
    {
        // Polls for up to about 2.5 seconds without playing a frame, since received bytes are
        // counted as they come in and do not wait for the movie.
        for (int i = 0; i < 500; ++i)
        {
            if (Number(Get(s, "bytesAvailable")) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    Value Array(const Bytes& b)
    {
        Value v = New("flash.utils.ByteArray");
        auto* a = AS3::Classes::AsByteArray(v);
        EXPECT_TRUE(a && a->Assign(b.data(), b.size()));
        return v;
    }
};

TEST_F(SocketClassTest, ANewSocketHasTheDefaultsAndRefusesBadSettings)
{
    Value s = NewSocket();
    EXPECT_EQ(Text(Get(s, "connected")), "false");
    EXPECT_EQ(Text(Get(s, "endian")), "bigEndian");
    EXPECT_EQ(Number(Get(s, "objectEncoding")), 3);
    EXPECT_EQ(Number(Get(s, "timeout")), 20000);
    EXPECT_EQ(Number(Get(s, "bytesAvailable")), 0);
    EXPECT_EQ(Number(Get(s, "bytesPending")), 0);
    EXPECT_EQ(Text(Get(s, "remoteAddress")), "");

    // The value must match exactly: the upper-case spelling raises and leaves the former byte
    // order in place.
    Set(s, "endian", Str("LITTLEENDIAN"));
    EXPECT_EQ(Take(), (Thrown{"ArgumentError", 1508}));
    EXPECT_EQ(Text(Get(s, "endian")), "bigEndian");
    Set(s, "endian", Str("littleEndian"));
    EXPECT_EQ(Text(Get(s, "endian")), "littleEndian");
    // An encoding of 8 is not kept; it reads back as 0, and not as the former 3.
    Set(s, "objectEncoding", Int(8));
    EXPECT_EQ(Number(Get(s, "objectEncoding")), 0);
    Set(s, "timeout", Int(250));
    EXPECT_EQ(Number(Get(s, "timeout")), 250);
}

TEST_F(SocketClassTest, UnconnectedReadsWritesAndCloseRaiseIOError)
{
    Value s = NewSocket();
    const struct
    {
        const char* Method;
        std::vector<Value> Args;
    } cases[] = {
        {"writeInt", {Int(1)}}, {"readInt", {}}, {"writeObject", {Int(1)}}, {"readObject", {}}, {"close", {}},
    };
    for (const auto& c : cases)
    {
        // The ioError event is sent during the call itself, with no frame played, so Seen is
        // cleared for each case. Reads give the same text as writes; close raises the error but
        // sends no event.
        Seen.clear();
        Value result;
        (void)Vm().ExecuteProperty(Name(c.Method), s, result, unsigned(c.Args.size()), c.Args.data());
        EXPECT_EQ(Take(), (Thrown{"IOError", 0})) << c.Method;
        const std::vector<std::string> expected =
            std::string(c.Method) == "close"
                ? std::vector<std::string>{}
                : std::vector<std::string>{"ioError AS3 Net Socket: Attempting to write to closed socket"};
        EXPECT_EQ(Seen, expected) << c.Method;
    }
}

TEST_F(SocketClassTest, WritesReachThePeerInTheSocketsByteOrder)
{
    Peer peer;
    Value s = Connected(peer);
    // writeShort keeps the low 16 bits, so 0x12345 goes out as 23 45. The length in front of
    // writeUTF counts bytes and not characters, 3 for an h and a two-byte letter, and it follows
    // the byte order while the text does not.
    const struct
    {
        const char* Endian;
        const char* Method;
        Value Arg;
        Bytes Expected;
    } cases[] = {
        {"bigEndian", "writeInt", Int(1), {0, 0, 0, 1}},
        {"littleEndian", "writeInt", Int(1), {1, 0, 0, 0}},
        {"bigEndian", "writeShort", Int(0x12345), {0x23, 0x45}},
        {"littleEndian", "writeUnsignedInt", Num(0xFFFFFFFE), {0xFE, 0xFF, 0xFF, 0xFF}},
        {"bigEndian", "writeByte", Int(-1), {0xFF}},
        {"bigEndian", "writeBoolean", Bool(true), {1}},
        {"bigEndian", "writeFloat", Num(1.5), {0x3F, 0xC0, 0, 0}},
        {"littleEndian", "writeDouble", Num(1), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"bigEndian", "writeUTF", Str("h\xC3\xA9"), {0, 3, 'h', 0xC3, 0xA9}},
        {"littleEndian", "writeUTF", Str("h\xC3\xA9"), {3, 0, 'h', 0xC3, 0xA9}},
        {"bigEndian", "writeUTFBytes", Str("ab"), {'a', 'b'}},
    };
    // All cases share one connection, so each has to read exactly its own bytes; one byte too many
    // would shift every case after it.
    for (const auto& c : cases)
    {
        Set(s, "endian", Str(c.Endian));
        Call(s, c.Method, {c.Arg});
        EXPECT_EQ(Take(), Thrown{}) << c.Method;
        EXPECT_EQ(peer.Receive(c.Expected.size()), c.Expected) << c.Method << " " << c.Endian;
    }
    // The byte order is still bigEndian from the last case, yet UTF-16 goes out low byte first. No
    // byte order mark comes before it.
    Call(s, "writeMultiByte", {Str("A\xC3\xA9"), Str("utf-16")});
    EXPECT_EQ(peer.Receive(4), (Bytes{'A', 0, 0xE9, 0}));
    // A character past U+FFFF goes as a surrogate pair, and a pair read back is one character.
    Call(s, "writeMultiByte", {Str("\xF0\x9F\x98\x80"), Str("unicode")});
    EXPECT_EQ(peer.Receive(4), (Bytes{0x3D, 0xD8, 0x00, 0xDE}));
    peer.Send({0x3D, 0xD8, 0x00, 0xDE});
    ASSERT_TRUE(Arrived(s, 4));
    EXPECT_EQ(Text(Call(s, "readMultiByte", {Int(4), Str("utf-16")})), "\xF0\x9F\x98\x80");
    Call(s, "writeMultiByte", {Str("x"), Str("us-ascii")});
    EXPECT_EQ(Take(), (Thrown{"TypeError", 1508}));
}

TEST_F(SocketClassTest, WriteBytesTakesTheRangeOrRefusesIt)
{
    Peer peer;
    Value s = Connected(peer);
    const Value source = Array({1, 2, 3, 4, 5});
    // Length 0 means everything from the offset on, so offset 2 gives 3, 4, 5. A given length must
    // fit: 3 + 3 and 0 + 6 both go past the five bytes and are refused, and nothing may be left
    // pending.
    const struct
    {
        int32_t Offset, Length;
        Bytes Expected; // empty: RangeError 2006
    } cases[] = {
        {0, 0, {1, 2, 3, 4, 5}}, {2, 0, {3, 4, 5}}, {1, 2, {2, 3}}, {9, 0, {}}, {3, 3, {}}, {0, 6, {}},
    };
    for (const auto& c : cases)
    {
        Call(s, "writeBytes", {source, Int(c.Offset), Int(c.Length)});
        const Thrown raised = Take();
        if (c.Expected.empty())
        {
            // offset past the end leaves nothing to write: length 0 takes that nothing.
            if (c.Offset == 9)
                EXPECT_EQ(raised, Thrown{});
            else
                EXPECT_EQ(raised, (Thrown{"RangeError", 2006})) << c.Offset << "," << c.Length;
            EXPECT_EQ(Number(Get(s, "bytesPending")) + peer.Receive(0).size(), 0);
            continue;
        }
        EXPECT_EQ(raised, Thrown{});
        EXPECT_EQ(peer.Receive(c.Expected.size()), c.Expected) << c.Offset << "," << c.Length;
    }
}

TEST_F(SocketClassTest, ReadsTakeThePeersBytesAndFailShortWithTheBytesConsumed)
{
    Peer peer;
    Value s = Connected(peer);
    // The same two bytes are sent twice to show the sign handling: 0xFFFE is 65534 unsigned and -2
    // as a signed short.
    peer.Send({0xFF, 0xFE, 0xFF, 0xFE});
    ASSERT_TRUE(Arrived(s, 4));
    EXPECT_EQ(Number(Call(s, "readUnsignedShort")), 65534);
    EXPECT_EQ(Number(Call(s, "readShort")), -2);

    // Only two of the four bytes of an int are there. The read fails at once instead of waiting
    // for more, and the two bytes are used up, so bytesAvailable drops to 0.
    peer.Send({0, 1});
    ASSERT_TRUE(Arrived(s, 2));
    Seen.clear();
    Call(s, "readInt");
    EXPECT_EQ(Take(), (Thrown{"EOFError", 0}));
    EXPECT_EQ(Seen, std::vector<std::string>{"ioError AS3 Net Socket: Failed to read Int"});
    EXPECT_EQ(Number(Get(s, "bytesAvailable")), 0);

    // Names compare exactly; an unknown one raises after the bytes were consumed.
    peer.Send({'z', 'z', 0xEF, 0xBB, 0xBF, 'o', 'k'});
    ASSERT_TRUE(Arrived(s, 7));
    Call(s, "readMultiByte", {Int(2), Str("UTF-8")});
    EXPECT_EQ(Take(), (Thrown{"TypeError", 1508}));
    // The refused read took the two z bytes, so five are left. The first three are the UTF-8 byte
    // order mark, which is dropped from the text.
    EXPECT_EQ(Text(Call(s, "readMultiByte", {Int(5), Str("utf-8")})), "ok");

    peer.Send({0, 3, 'a', 'b', 'c', 10, 20, 30});
    ASSERT_TRUE(Arrived(s, 8));
    EXPECT_EQ(Text(Call(s, "readUTF")), "abc");
    // The target holds one byte and reading starts at offset 2, so index 1 is filled with a zero.
    // No length is given, so all three bytes that readUTF left are taken.
    Value target = Array({9});
    Call(s, "readBytes", {target, Int(2)});
    EXPECT_EQ(Take(), Thrown{});
    auto* a = AS3::Classes::AsByteArray(target);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Bytes(a->GetData(), a->GetData() + a->GetLength()), (Bytes{9, 0, 10, 20, 30}));
}

TEST_F(SocketClassTest, MalformedObjectBytesRaiseAScriptError)
{
    Peer peer;
    Value s = Connected(peer);
    // An object marker whose traits reference points at nothing read yet.
    peer.Send({0x0A, 0x07, 0x01});
    ASSERT_TRUE(Arrived(s, 3));
    Call(s, "readObject");
    // Only the raising of some error is required here, not a particular class.
    EXPECT_TRUE(Take().Class.size());
    peer.Send({0x04, 0x05});
    ASSERT_TRUE(Arrived(s, 2));
    // The next object reads correctly only if nothing of the malformed one is left in front of it.
    EXPECT_EQ(Number(Call(s, "readObject")), 5);
}

TEST_F(SocketClassTest, ThePeersHangupOrResetArrivesAsCloseAndLaterReadsRaiseIOError)
{
    // Both ways of ending a connection run on a fresh peer and socket, because the script sees the
    // same close event for either.
    for (const bool reset : {false, true})
    {
        Seen.clear();
        Peer peer;
        Value s = Connected(peer);
        // Events reach the listener only while frames play, so the loop plays until the first
        // arrives. Taking connect before the peer ends the connection keeps it apart from the
        // events that follow.
        for (int i = 0; i < 200 && Seen.empty(); ++i)
        {
            Play(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(Seen, std::vector<std::string>{"connect"});
        if (reset)
            peer.Reset();
        else
        {
            peer.Send({1, 2});
            peer.Hangup();
        }
        for (int i = 0; i < 200 && (Seen.empty() || Seen.back() != "close"); ++i)
        {
            Play(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Data is sent only before the orderly hangup, so only that case expects socketData, and
        // it must come before close.
        const std::vector<std::string> expected =
            reset ? std::vector<std::string>{"connect", "close"}
                  : std::vector<std::string>{"connect", "socketData", "close"};
        EXPECT_EQ(Seen, expected) << reset;
        EXPECT_EQ(Text(Get(s, "connected")), "false");
        // After the hangup the two bytes received were never read, yet readByte still raises
        // IOError and not a value: once closed, the socket refuses reads.
        Call(s, "readByte");
        EXPECT_EQ(Take(), (Thrown{"IOError", 0}));
        Call(s, "close");
        EXPECT_EQ(Take(), (Thrown{"IOError", 0}));
    }
}

TEST_F(SocketClassTest, BytesWrittenJustBeforeCloseStillReachThePeer)
{
    Peer peer;
    Value s = Connected(peer);
    const Bytes payload(3000, 0x5A);
    Call(s, "writeBytes", {Array(payload)});
    Call(s, "close");
    EXPECT_EQ(Take(), Thrown{});
    // close follows the write directly, so all 3000 bytes must still be delivered although the
    // script has already let go of the connection.
    EXPECT_EQ(peer.Receive(payload.size()), payload);
    EXPECT_EQ(Text(Get(s, "connected")), "false");
    // Closing from the script sends no close event; at most the earlier connect may have been
    // seen.
    EXPECT_TRUE(Seen.empty() || Seen == std::vector<std::string>{"connect"});
}

TEST_F(SocketClassTest, AConnectionThatNeverSucceedsEndsSilentlyAfterTheTimeout)
{
    int port = 0;
    {
        // Creating the peer reserves a free port number, and leaving the block closes its
        // listener, so attempts to connect there are refused.
        Peer closed; // a loopback port nobody listens on once it is gone
        port = closed.Port;
    }
    Value s = NewSocket();
    Set(s, "timeout", Int(5000));
    Call(s, "connect", {Str("127.0.0.1"), Int(port)});
    // Connected until the worker gives up, before any TCP connection.
    EXPECT_EQ(Text(Get(s, "connected")), "true");
    // The worker reads the time-out while it retries; the script shortens it meanwhile.
    for (int ms = 4000; ms >= 100; ms -= 300)
    {
        Set(s, "timeout", Int(ms));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int i = 0; i < 300 && Text(Get(s, "connected")) == "true"; ++i)
    {
        Play(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more frame gives any event left by the worker its chance to arrive before Seen is
    // checked, so the empty list means no ioError and no close was sent.
    Play(1);
    EXPECT_EQ(Text(Get(s, "connected")), "false");
    EXPECT_TRUE(Seen.empty());
}

TEST_F(SocketClassTest, AListenerLettingGoOfTheSocketEndsTheFramesEvents)
{
    Peer peer;
    Value s = Connected(peer);
    peer.Send({1, 2});
    peer.Hangup();
    // connect, socketData and close all wait for one frame.
    for (int i = 0; i < 500 && Text(Get(s, "connected")) == "true"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // connected turns false without a frame having been played, so the events are still
    // undelivered at this point.
    ASSERT_EQ(Text(Get(s, "connected")), "false");
    // The listener will clear s at the connect event, while the frame still has socketData and
    // close to deliver. Both must be dropped without touching the freed socket.
    DroppedByListener = &s;
    Play(1);
    EXPECT_EQ(DroppedByListener, nullptr);
    // If the listener was not called, this keeps the pointer from outliving the local s and
    // reaching into a later test.
    DroppedByListener = nullptr;
    EXPECT_TRUE(s.IsUndefined());
    EXPECT_EQ(Seen, std::vector<std::string>{"connect"});
    // A second frame shows that the dropped events were not merely put off.
    Play(1);
    EXPECT_EQ(Seen, std::vector<std::string>{"connect"});
}

} // namespace
} // namespace PlayerTest
