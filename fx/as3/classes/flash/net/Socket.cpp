// flash.net.Socket over the movie's socket connection, and the XMLSocket placeholder.
#include "fx/as3/classes/flash/net/Socket.h"

#include "fx/MovieServices.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Global.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/classes/flash/utils/MultiByteText.h"
#include "fx/as3/vm/Amf3.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace
{

// Lets scripts exchange bytes, numbers, text and AMF3 objects over a channel the movie provides.
// Thunks convert arguments and call Socket, which talks to the channel; the object reader and
// writer use the Socket itself as their stream. Two states matter: whether the channel is running,
// and the Buffers flag, set by Connect and cleared by Close. Numbers also depend on the byte order
// kept in the flags. Connect must come before any transfer; fixed-size and text calls on a stopped
// channel dispatch ioError and then raise an IOError. XMLSocket is registered with stubs.
constexpr const char* ClosedText = "AS3 Net Socket: Attempting to write to closed socket";

MovieServices* MovieOf(VM& vm)
{
    // A missing global object or movie gives null, and the socket then simply has no channel.
    auto* global = static_cast<Classes::GlobalObjectImpl*>(vm.GetGlobalObject());
    return global ? global->GetMovieServices() : nullptr;
}

void ThrowIOError(VM& vm)
{
    // The exception carries code 0 and no message. The readable text goes into the ioError event
    // that CheckConnected dispatches before calling this.
    vm.ThrowErrorInternal(VM::Error(0, vm.GetStringManager().CreateEmptyString()), Classes::IOErrorType);
}

void ThrowEOFError(VM& vm)
{
    vm.ThrowErrorInternal(VM::Error(0, vm.GetStringManager().CreateEmptyString()), Classes::EOFErrorType);
}

Value StringValue(VM& vm, const char* text)
{
    return Value::ConstructString(vm.GetStringManager().CreateString(text));
}

} // namespace

namespace instance
{

Socket::Socket(InstanceTraits& traits) : EventDispatcher(traits) {}

Socket::~Socket() = default;

// Opens the channel on first need and keeps it for later connections. If the movie could not
// supply one, the next call tries again, so callers must handle null each time.
SocketChannel* Socket::EnsureChannel()
{
    if (!Channel)
        if (MovieServices* movie = MovieOf(GetVM())) Channel.reset(movie->OpenSocketChannel(*this));
    return Channel.get();
}

void Socket::AS3Constructor(unsigned argc, const Value* argv)
{
    (void)EnsureChannel();
    // Without a host the constructor just prepares the channel, and the script calls connect
    // later. A null or undefined host counts as no host.
    if (!argc || Classes::IsNothing(argv[0])) return;
    VM& vm = GetVM();
    ASString host = vm.GetStringManager().CreateEmptyString();
    if (!argv[0].ToString(host)) return;
    int32_t port = 0;
    // A missing or null port stays 0; one whose conversion fails stops the constructor before it
    // connects.
    if (argc > 1 && !Classes::IsNothing(argv[1]) && !argv[1].ToInt32(port)) return;
    Connect(String(host.ToCStr(), host.GetSize()), port);
}

void Socket::Connect(const String& host, int port)
{
    SocketChannel* channel = EnsureChannel();
    if (!channel) return;
    channel->Connect(host, port);
    // Set as soon as a connection has been asked for, whether or not the channel is running yet.
    // Buffers and IsConnected can therefore differ, and the code tests whichever one it needs.
    Buffers = true;
}

bool Socket::IsConnected() const
{
    return Channel && Channel->IsRunning();
}

void Socket::Close()
{
    if (!IsConnected())
    {
        // Closing a socket that is not running is an error for the script. It raises the exception
        // alone, without an ioError event.
        ThrowIOError(GetVM());
        return;
    }
    // Bytes the script wrote and then closed on would otherwise be dropped unsent: the worker gets a
    // bounded time to hand them to the system first.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(CloseDrainMs);
    // Waits until the channel stops, nothing is pending or the deadline passes. This blocks the
    // script thread in steps of a millisecond, so CloseDrainMs bounds how long the movie can
    // stall.
    while (Channel->IsRunning() && Channel->GetBytesPending() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Channel->Close();
    // The channel object itself is kept for a later connect. Clearing the flag makes GetAvailable
    // answer 0 and ReceiveBytes return nothing, even if received bytes remain in the channel.
    Buffers = false;
}

// Gate for reads and writes: returns true, or leaves an exception pending, in which case callers
// must return at once. The event goes first, so listeners run before the exception is raised.
bool Socket::CheckConnected()
{
    if (IsConnected()) return true;
    DispatchIOError(ClosedText);
    ThrowIOError(GetVM());
    return false;
}

// Called after a read came up short, with the kind of value wanted: a missing short gives "AS3 Net
// Socket: Failed to read Short". Listeners get that text and the calling script gets an EOFError.
void Socket::ReportReadFailure(const char* name)
{
    std::string text = "AS3 Net Socket: Failed to read ";
    text += name;
    DispatchIOError(text.c_str());
    ThrowEOFError(GetVM());
}

uint32_t Socket::ReceiveBytes(uint8_t* buffer, uint32_t count)
{
    if (!Channel || !Buffers || count == 0) return 0;
    // The channel takes a signed count, so a request of 0x80000000 or more would turn negative
    // without the limit.
    const int n = Channel->Receive(buffer, int(std::min<uint32_t>(count, 0x7FFFFFFF)));
    // Failure and no data both come back as 0. Callers detect a shortage by comparing the result
    // with what they asked for.
    return n > 0 ? uint32_t(n) : 0;
}

// Collects size bytes and makes a string of them, dropping a leading UTF-8 byte order mark. On
// failure out is untouched, but the bytes already taken from the channel are gone. The caller
// reports the failure, so that it can name the kind of read.
bool Socket::ReceiveText(uint32_t size, ASString& out)
{
    // Nothing to read counts as success and leaves out as the caller set it, which is an empty
    // string in the thunks below.
    if (size == 0) return true;
    std::string bytes;
    uint8_t chunk[ChunkSize];
    for (uint32_t left = size; left;)
    {
        // The text grows as data arrives instead of being reserved from size, which may come from
        // a script or the connection. With 1024-byte chunks, 2500 bytes are read as 1024, 1024 and
        // 452.
        const uint32_t want = std::min(left, ChunkSize);
        if (ReceiveBytes(chunk, want) != want) return false;
        bytes.append(reinterpret_cast<const char*>(chunk), want);
        left -= want;
    }
    size_t start = 0;
    // Five bytes EF BB BF 41 42 give the text AB. The mark counts toward size, so the caller's
    // byte count stays in step with the stream.
    if (size > 2 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    out = GetVM().GetStringManager().CreateStringN(bytes.data() + start, bytes.size() - start);
    return true;
}

void Socket::SendBytes(const uint8_t* bytes, uint32_t count)
{
    // An empty write never reaches the channel, so callers may pass a null pointer with a count of
    // 0.
    if (Channel && count) Channel->Send(bytes, int(std::min<uint32_t>(count, 0x7FFFFFFF)));
}

uint32_t Socket::Read(void* destination, uint32_t size)
{
    // Object decoding asks only for what it needs; a short buffer ends the value.
    if (!Buffers || GetAvailable() < size)
    {
        // Availability is tested before anything is taken, so a value cut short here does not
        // consume the part that did arrive, unlike the chunked reads.
        RaiseEndOfData();
        return 0;
    }
    return ReceiveBytes(static_cast<uint8_t*>(destination), size);
}

// Picks the exception for a decode that ran dry: an EOFError when a connection has been asked for
// and not closed, otherwise the error of a closed socket.
void Socket::RaiseEndOfData()
{
    if (Buffers)
    {
        ThrowEOFError(GetVM());
        return;
    }
    (void)CheckConnected();
    // CheckConnected raises nothing if the channel happens to be running while Buffers is false.
    // This makes sure the decoder never stops without an exception pending.
    if (!GetVM().IsException()) ThrowIOError(GetVM());
}

bool Socket::ReadUTFBytes(uint32_t size, ASString& out)
{
    // Checks the whole length up front, so a shortage raises an EOFError with nothing consumed and
    // no ioError event. The thunk for the script's readUTFBytes works differently: it reads in
    // chunks and reports both.
    if (GetAvailable() < size)
    {
        ThrowEOFError(GetVM());
        return false;
    }
    return ReceiveText(size, out);
}

// Answers 0 before the first connect and after Close, whatever the channel still holds.
uint64_t Socket::GetAvailable() const
{
    return Channel && Buffers ? Channel->GetBytesAvailable() : 0;
}

bool Socket::Write(const void* data, uint32_t size)
{
    if (!Buffers)
    {
        (void)CheckConnected();
        // Covers a running channel with Buffers off, where CheckConnected passes, so that a false
        // result comes with an exception pending.
        if (!GetVM().IsException()) ThrowIOError(GetVM());
        return false;
    }
    SendBytes(static_cast<const uint8_t*>(data), size);
    return true;
}

void Socket::DispatchPlainEvent(const char* type)
{
    VM& vm = GetVM();
    ASString name = vm.GetStringManager().CreateString(type);
    // Skips building an event that nobody would receive.
    if (!HasEventListener(name)) return;
    // A listener may drop the last script reference to the socket, and the dispatch still runs on
    // it.
    SPtr<Object> self(this);
    // The arguments follow the Event constructor: type, bubbles, cancelable. The other dispatchers
    // below append their own fields after these three.
    Value args[3] = {Value::ConstructString(name), Value(), Value()};
    args[1].SetBool(false);
    args[2].SetBool(false);
    if (SPtr<Event> event = Classes::NewEvent(vm, Classes::EventType, 3, args))
        (void)Dispatch(*event, nullptr);
}

void Socket::DispatchIOError(const char* text)
{
    VM& vm = GetVM();
    ASString name = vm.GetStringManager().CreateString("ioError");
    if (!HasEventListener(name)) return;
    SPtr<Object> self(this);
    // The fourth argument is the event's text, the place where a script can read the reason for
    // the failure.
    Value args[4] = {Value::ConstructString(name), Value(), Value(), StringValue(vm, text)};
    args[1].SetBool(false);
    args[2].SetBool(false);
    if (SPtr<Event> event = Classes::NewEvent(vm, Classes::IOErrorEventType, 4, args))
        (void)Dispatch(*event, nullptr);
}

void Socket::DispatchCloseEvent()
{
    DispatchPlainEvent("close");
}

void Socket::DispatchConnectEvent()
{
    DispatchPlainEvent("connect");
}

bool Socket::HasSocketDataListener()
{
    return HasEventListener(GetVM().GetStringManager().CreateString("socketData"));
}

void Socket::DispatchSocketDataEvent(uint32_t count)
{
    if (!HasSocketDataListener()) return;
    VM& vm = GetVM();
    SPtr<Object> self(this);
    Value args[5] = {StringValue(vm, "socketData"), Value(), Value(), Value(), Value()};
    args[1].SetBool(false);
    args[2].SetBool(false);
    // Fills bytesLoaded with the count of bytes; bytesTotal is 0 because a stream has no known
    // end.
    args[3].SetUInt32(count);
    args[4].SetUInt32(0);
    if (SPtr<Event> event = Classes::NewEvent(vm, Classes::ProgressEventType, 5, args))
        (void)Dispatch(*event, nullptr);
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::Socket;

Socket* Self(const Value& self)
{
    return NativeOf<Socket>(self);
}

// ---- byte order

void Store(uint64_t v, unsigned size, bool little, uint8_t* out)
{
    for (unsigned i = 0; i < size; ++i)
    {
        // Picks which byte of v goes to position i. For 0x0102 in two bytes, big-endian shifts by
        // 8 and then 0 and writes 01 02; little-endian shifts by 0 and then 8 and writes 02 01.
        const unsigned shift = 8 * (little ? i : size - 1 - i);
        out[i] = uint8_t(v >> shift);
    }
}

uint64_t Load(const uint8_t* in, unsigned size, bool little)
{
    // The inverse of Store, building the value from zero so that bytes above size stay clear.
    // Bytes 01 02 load as 258 in big-endian order and 513 in little-endian order.
    uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i)
    {
        const unsigned shift = 8 * (little ? i : size - 1 - i);
        v |= uint64_t(in[i]) << shift;
    }
    return v;
}

// size bytes from the connection; false with the failure raised (what came is consumed).
bool ReadFixed(Socket& s, unsigned size, const char* name, uint64_t& v)
{
    if (!s.CheckConnected()) return false;
    // Room for the widest value, so size must not exceed 8.
    uint8_t bytes[8];
    if (s.ReceiveBytes(bytes, size) != size)
    {
        s.ReportReadFailure(name);
        return false;
    }
    v = Load(bytes, size, s.IsLittleEndian());
    return true;
}

// Sends the low size bytes of v in the socket's byte order; higher bits are dropped. False means
// that nothing was sent and an exception is pending.
bool WriteFixed(Socket& s, unsigned size, uint64_t v)
{
    if (!s.CheckConnected()) return false;
    uint8_t bytes[8];
    Store(v, size, s.IsLittleEndian(), bytes);
    s.SendBytes(bytes, size);
    return true;
}

template <class T, unsigned Size, const char* Name, class Convert>
void ReadThunk(VM& vm, const Value& self, Value& result, Convert convert)
{
    ThunkResult<T> r(vm, result);
    uint64_t v = 0;
    // The conversion runs after a complete read and nowhere else. On failure the exception is
    // pending and no value is set.
    if (Socket* s = Self(self); s && ReadFixed(*s, Size, Name, v)) r.Set(convert(v));
}

// These are named arrays because a string literal cannot be a template argument, while an array
// with static storage can.
constexpr char BooleanName[] = "Boolean";
constexpr char ByteName[] = "Byte";
constexpr char UByteName[] = "Unsigned Byte";
constexpr char ShortName[] = "Short";
constexpr char UShortName[] = "Unsigned Short";
constexpr char IntName[] = "Int";
constexpr char FloatName[] = "Float";
constexpr char DoubleName[] = "Double";

void ReadBoolean(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    // Any nonzero byte reads as true, not just 1.
    ReadThunk<bool, 1, BooleanName>(vm, self, result, [](uint64_t v) { return v != 0; });
}
void ReadByte(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    // Narrowing to a signed byte first extends the sign: 0xFF reads as -1, where readUnsignedByte
    // gives 255.
    ReadThunk<int32_t, 1, ByteName>(vm, self, result, [](uint64_t v) { return int32_t(int8_t(v)); });
}
void ReadUnsignedByte(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ReadThunk<uint32_t, 1, UByteName>(vm, self, result, [](uint64_t v) { return uint32_t(v); });
}
void ReadShort(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    // The same sign extension at 16 bits: 0xFFFE reads as -2, where readUnsignedShort gives 65534.
    ReadThunk<int32_t, 2, ShortName>(vm, self, result, [](uint64_t v) { return int32_t(int16_t(v)); });
}
void ReadUnsignedShort(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ReadThunk<uint32_t, 2, UShortName>(vm, self, result, [](uint64_t v) { return uint32_t(v); });
}
void ReadInt(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ReadThunk<int32_t, 4, IntName>(vm, self, result, [](uint64_t v) { return int32_t(uint32_t(v)); });
}
void ReadUnsignedInt(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    // The same four bytes as readInt without the sign: FF FF FF FF gives 4294967295 here and -1
    // there.
    ReadThunk<uint32_t, 4, IntName>(vm, self, result, [](uint64_t v) { return uint32_t(v); });
}
void ReadFloat(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ReadThunk<double, 4, FloatName>(vm, self, result,
                                    [](uint64_t v)
                                    {
                                        const uint32_t bits = uint32_t(v);
                                        float f;
                                        // Copies the bit pattern rather than converting the
                                        // number, so 0x3F800000 becomes 1.0. The byte order was
                                        // already settled by Load.
                                        std::memcpy(&f, &bits, 4);
                                        return double(f);
                                    });
}
void ReadDouble(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ReadThunk<double, 8, DoubleName>(vm, self, result,
                                     [](uint64_t v)
                                     {
                                         double d;
                                         std::memcpy(&d, &v, 8);
                                         return d;
                                     });
}

void ReadUTF(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    Socket* s = Self(self);
    uint64_t size = 0;
    // The text is preceded by its length in bytes, not characters, as two bytes in the socket's
    // byte order. In big-endian order, 00 05 announces five bytes.
    if (!s || !ReadFixed(*s, 2, "UTF", size)) return;
    ASString text = vm.GetStringManager().CreateEmptyString();
    // The length prefix is already consumed at this point, so after a failure the stream is no
    // longer at the start of the text.
    if (!s->ReceiveText(uint32_t(size), text))
        s->ReportReadFailure("UTF");
    else
        r.Set(text);
}
void ReadUTFBytes(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                  const Value* argv)
{
    ThunkResult<ASString> r(vm, result);
    Socket* s = Self(self);
    uint32_t size = 0;
    // The argument is converted before the connection is checked, so a conversion that fails
    // raises its own error and causes no ioError event.
    if (!s || (argc && !argv[0].ToUInt32(size)) || !s->CheckConnected()) return;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!s->ReceiveText(size, text))
        s->ReportReadFailure("UTF Bytes");
    else
        r.Set(text);
}

// Exactly size bytes in 1024-byte chunks; false with "Bytes" reported when one came short.
bool ReceiveExactly(Socket& s, uint32_t size, std::vector<uint8_t>& out)
{
    // Starts from an empty vector, so the result never mixes with earlier contents. After a
    // failure it may hold the chunks that came before the short one.
    out.clear();
    uint8_t chunk[Socket::ChunkSize];
    for (uint32_t left = size; left;)
    {
        const uint32_t want = std::min(left, Socket::ChunkSize);
        if (s.ReceiveBytes(chunk, want) != want)
        {
            s.ReportReadFailure("Bytes");
            return false;
        }
        out.insert(out.end(), chunk, chunk + want);
        left -= want;
    }
    return true;
}

void ReadBytes(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Socket* s = Self(self);
    if (!s || !s->CheckConnected()) return;
    instance::ByteArray* target = argc ? AsByteArray(argv[0]) : nullptr;
    if (!target) return;
    uint32_t offset = 0, length = 0;
    if (argc > 1 && !argv[1].ToUInt32(offset)) return;
    if (argc > 2 && !argv[2].ToUInt32(length)) return;
    // A failed read dispatches ioError to listeners, and script run there could drop the last
    // reference to the array.
    SPtr<Object> hold(target);
    // The bytes land from offset on; the position is left at offset, where they start.
    target->SetPosition(offset);
    struct Rewind
    {
        instance::ByteArray& Target;
        uint32_t At;
        // Runs on each return below, including failures, so the position ends at offset however
        // the read went.
        ~Rewind() { Target.SetPosition(At); }
    } rewind{*target, offset};
    uint8_t chunk[Socket::ChunkSize];
    // A length of 0 means everything that is available now, and finding nothing is not an error on
    // this path.
    if (length == 0)
    {
        for (;;)
        {
            const uint32_t got = s->ReceiveBytes(chunk, Socket::ChunkSize);
            if (got && !target->WriteBytes(chunk, got)) return;
            // A chunk that is not full means the channel has run out. With 2500 bytes waiting, the
            // third read gets 452 and ends the loop; with exactly 2048, the third read gets 0.
            if (got < Socket::ChunkSize) return;
        }
    }
    for (uint32_t left = length; left;)
    {
        const uint32_t want = std::min(left, Socket::ChunkSize);
        // The short chunk is dropped, but full chunks written before it remain in the target. A
        // script that catches the EOFError may find part of the data there.
        if (s->ReceiveBytes(chunk, want) != want)
        {
            s->ReportReadFailure("Bytes");
            return;
        }
        // A failed write to the array ends the read with the current chunk already consumed.
        if (!target->WriteBytes(chunk, want)) return;
        left -= want;
    }
    (void)vm;
}

// ---- multi-byte text

using Classes::MultiByteCharset;

MultiByteCharset CharsetOf(const ASString& name, bool reading)
{
    return Classes::MultiByteCharsetOf(std::string_view(name.ToCStr(), name.GetSize()), reading);
}

void ReadMultiByte(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                   const Value* argv)
{
    ThunkResult<ASString> r(vm, result);
    Socket* s = Self(self);
    uint32_t length = 0;
    ASString charset = vm.GetStringManager().CreateEmptyString();
    if (!s || (argc && !argv[0].ToUInt32(length))) return;
    if (argc > 1 && !argv[1].IsNull() && !argv[1].ToString(charset)) return;
    if (!s->CheckConnected()) return;
    std::vector<uint8_t> bytes;
    if (!ReceiveExactly(*s, length, bytes)) return;
    const char* data = reinterpret_cast<const char*>(bytes.data());
    const StringManager& strings = vm.GetStringManager();
    // The bytes were taken before the character set is looked at, so an unknown name raises
    // TypeError 1508 with the stream already advanced by length.
    switch (CharsetOf(charset, true))
    {
    case MultiByteCharset::SingleByte: r.Set(strings.CreateStringN(data, bytes.size())); break;
    case MultiByteCharset::UTF8:
    {
        // The length test comes first so that the comparison never looks past the data; with
        // length 0 there may be no buffer at all.
        const size_t skip = length >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
        r.Set(strings.CreateStringN(data + skip, bytes.size() - skip));
        break;
    }
    case MultiByteCharset::UTF16: r.Set(Classes::DecodeUTF16(strings, bytes.data(), bytes.size())); break;
    case MultiByteCharset::None: ThrowTypeError(vm, 1508); break;
    }
}

void WriteMultiByte(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Socket* s = Self(self);
    ASString value = vm.GetStringManager().CreateEmptyString();
    ASString charset = vm.GetStringManager().CreateEmptyString();
    if (!s) return;
    if (argc && !argv[0].IsNull() && !argv[0].ToString(value)) return;
    if (argc > 1 && !argv[1].IsNull() && !argv[1].ToString(charset)) return;
    if (!s->CheckConnected()) return;
    // An unsupported character set raises before anything is sent.
    switch (CharsetOf(charset, false))
    {
    case MultiByteCharset::UTF8:
        s->SendBytes(reinterpret_cast<const uint8_t*>(value.ToCStr()), value.GetSize());
        break;
    case MultiByteCharset::UTF16:
    {
        const std::vector<uint8_t> bytes = Classes::EncodeUTF16(value.ToCStr(), value.GetSize());
        // SendBytes takes a 32-bit count, and without the test a size of 0x100000002 would wrap to
        // 2.
        if (bytes.size() < 0x100000000ull) s->SendBytes(bytes.data(), uint32_t(bytes.size()));
        break;
    }
    default: ThrowTypeError(vm, 1508); break;
    }
}

// ---- writes

void WriteBoolean(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    if (Socket* s = Self(self)) (void)WriteFixed(*s, 1, argc && argv[0].ToBoolean() ? 1 : 0);
}
template <unsigned Size>
void WriteIntegral(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    int32_t v = 0;
    // Conversion wraps instead of raising, and WriteFixed keeps the low bytes: writeByte(300)
    // sends 44, writeShort(70000) sends 4464 and writeByte(-1) sends 0xFF.
    if (Socket* s = Self(self); s && (!argc || argv[0].ToInt32(v))) (void)WriteFixed(*s, Size, uint32_t(v));
}
void WriteUnsignedInt(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    uint32_t v = 0;
    if (Socket* s = Self(self); s && (!argc || argv[0].ToUInt32(v))) (void)WriteFixed(*s, 4, v);
}
void WriteFloat(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    double d = 0;
    if (Socket* s = Self(self); s && (!argc || argv[0].ToNumber(d)))
    {
        const float f = float(d);
        uint32_t bits;
        // Takes the number's bit pattern so that WriteFixed can apply the byte order as it does
        // for integers; 1.0 goes out as 3F 80 00 00 in big-endian order.
        std::memcpy(&bits, &f, 4);
        (void)WriteFixed(*s, 4, bits);
    }
}
void WriteDouble(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    double d = 0;
    if (Socket* s = Self(self); s && (!argc || argv[0].ToNumber(d)))
    {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        (void)WriteFixed(*s, 8, bits);
    }
}
bool TextArg(VM& vm, unsigned argc, const Value* argv, ASString& out)
{
    out = vm.GetStringManager().CreateEmptyString();
    // A missing or null argument is written as no text instead of the word null.
    if (!argc || argv[0].IsNull()) return true;
    return argv[0].ToString(out);
}
void WriteUTF(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Socket* s = Self(self);
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!s || !TextArg(vm, argc, argv, text) || !s->CheckConnected()) return;
    // The prefix has two bytes, so 65535 is the largest length it can express. The count is in
    // bytes, so text with multi-byte characters reaches the limit sooner. The check precedes the
    // prefix, so a refused text leaves the stream untouched.
    if (text.GetSize() > 65535)
    {
        vm.ThrowRangeError(FormatErrorText(1001, vm));
        return;
    }
    (void)WriteFixed(*s, 2, text.GetSize());
    s->SendBytes(reinterpret_cast<const uint8_t*>(text.ToCStr()), text.GetSize());
}
void WriteUTFBytes(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Socket* s = Self(self);
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!s || !TextArg(vm, argc, argv, text) || !s->CheckConnected()) return;
    // Sends the bytes without a length, so the receiver has to know where the text ends by other
    // means.
    s->SendBytes(reinterpret_cast<const uint8_t*>(text.ToCStr()), text.GetSize());
}
void WriteBytes(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Socket* s = Self(self);
    if (!s || !s->CheckConnected()) return;
    instance::ByteArray* source = argc ? AsByteArray(argv[0]) : nullptr;
    if (!source) return;
    uint32_t offset = 0, length = 0;
    if (argc > 1 && !argv[1].ToUInt32(offset)) return;
    if (argc > 2 && !argv[2].ToUInt32(length)) return;
    const uint64_t size = source->GetLength();
    // An offset past the end is pulled back to the end, so the subtraction below cannot wrap.
    // Offset 12 in a 10-byte array leaves 0 bytes available.
    const uint64_t start = std::min<uint64_t>(offset, size);
    const uint64_t available = size - start;
    // A length of 0 means the rest of the array: offset 3 of 10 bytes sends 7.
    if (length == 0) length = uint32_t(available);
    // An explicit length is not shortened to fit. From offset 3 of 10 bytes, a length of 8 raises
    // RangeError 2006 and nothing is sent.
    if (length > available)
    {
        vm.ThrowRangeError(FormatErrorText(2006, vm));
        return;
    }
    s->SendBytes(source->GetData() + start, length);
}

// ---- objects

void ReadObject(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    Socket* s = Self(self);
    if (!s) return;
    // Tests Buffers and not the connection, so an object whose bytes have already arrived can
    // still be decoded after the channel stops running. The fixed-size reads refuse in that state.
    if (!s->HasBuffers())
    {
        (void)s->CheckConnected();
        return;
    }
    Amf3Classes host(vm);
    Amf3Reader reader(vm, *s, *s, host);
    Value v;
    // An incomplete or invalid value leaves the result alone; a shortage has raised its exception
    // through Read.
    if (reader.ReadValue(v)) result.Assign(v);
}
void WriteObject(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Socket* s = Self(self);
    if (!s) return;
    if (!s->HasBuffers())
    {
        (void)s->CheckConnected();
        return;
    }
    Amf3Classes host(vm);
    // The writer sends through Socket::Write as it goes, so an object that fails partway may
    // already have sent its first part.
    Amf3Writer writer(vm, *s, *s, host);
    (void)writer.WriteValue(argc ? argv[0] : Value::GetUndefined());
}

// ---- state

void BytesAvailableGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    if (Socket* s = Self(self)) r.Set(uint32_t(s->GetAvailable()));
}
void BytesPendingGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    // Answers the default unless a connection has been asked for and not closed, even though the
    // channel object may still exist.
    if (Socket* s = Self(self); s && s->HasBuffers() && s->GetChannel())
        r.Set(s->GetChannel()->GetBytesPending());
}
void ConnectedGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (Socket* s = Self(self)) r.Set(s->IsConnected());
}
void EndianGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    if (Socket* s = Self(self))
        r.Set(vm.GetStringManager().CreateString(s->IsLittleEndian() ? "littleEndian" : "bigEndian"));
}
void EndianSet(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Socket* s = Self(self);
    ASString text = vm.GetStringManager().CreateEmptyString();
    // A null argument leaves the text empty, which matches neither name below, so it ends in the
    // ArgumentError like any unknown order.
    if (!s || (argc && !argv[0].IsNull() && !argv[0].ToString(text))) return;
    const std::string_view order(text.ToCStr(), text.GetSize());
    // The flags word also carries the object encoding, so both branches change just the byte-order
    // bits. Big-endian is the state with those bits clear. The change affects later transfers, not
    // bytes already sent.
    const uint32_t flags = s->GetFlags();
    if (order == "bigEndian")
        s->SetFlags(flags & ~Socket::Flag_ByteOrderMask);
    else if (order == "littleEndian")
        s->SetFlags((flags & ~Socket::Flag_ByteOrderMask) | Socket::Flag_LittleEndian);
    else
        ThrowArgumentError(vm, 1508);
}
void ObjectEncodingGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    if (Socket* s = Self(self)) r.Set(s->GetFlags() & Socket::Flag_EncodingMask);
}
void ObjectEncodingSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    uint32_t v = 0;
    // Bits outside the encoding mask are discarded, so a large number cannot disturb the byte
    // order stored in the same word.
    if (Socket* s = Self(self); s && argc && argv[0].ToUInt32(v))
        s->SetFlags((s->GetFlags() & ~Socket::Flag_EncodingMask) | (v & Socket::Flag_EncodingMask));
}
void TimeoutGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    if (Socket* s = Self(self); s && s->GetChannel()) r.Set(s->GetChannel()->GetTimeout());
}
void TimeoutSet(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    uint32_t v = 0;
    // The timeout lives in the channel and not in the socket. Without a channel the value is not
    // remembered, and this setter does not open one.
    if (Socket* s = Self(self); s && s->GetChannel() && argc && argv[0].ToUInt32(v))
        s->GetChannel()->SetTimeout(v);
}
void LocalPortGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    if (Socket* s = Self(self); s && s->GetChannel()) r.Set(s->GetChannel()->GetPort());
}
void RemoteAddressGet(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    if (Socket* s = Self(self); s && s->GetChannel())
    {
        // Keeps the host text in a local string while the script string is made from its pointer.
        const String host = s->GetChannel()->GetHost();
        r.Set(vm.GetStringManager().CreateStringN(host.ToCStr(), host.GetSize()));
    }
}
void ConnectThunk(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    Socket* s = Self(self);
    ASString host = vm.GetStringManager().CreateEmptyString();
    int32_t port = 0;
    // Unlike the constructor, a null host does not cancel the call here: it goes on to Connect
    // with the empty text. A failed conversion does stop it.
    if (!s || (argc && !argv[0].IsNull() && !argv[0].ToString(host))) return;
    if (argc > 1 && !argv[1].ToInt32(port)) return;
    s->Connect(String(host.ToCStr(), host.GetSize()), port);
}
void CloseThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (Socket* s = Self(self)) s->Close();
}
// Nothing to do: the write methods hand their bytes to the channel at once, and the socket keeps
// no output of its own.
void FlushThunk(const ThunkInfo&, VM&, const Value&, Value&, unsigned, const Value*) {}

// Result type first, then the parameters. A nullptr names no type: nothing returned in the first
// place, or any value accepted or returned, as in AnyArg and AnyResult.
const TypeInfo* const HostPort[] = {nullptr, &StringType, &IntType};
const TypeInfo* const StringOfUIntString[] = {&StringType, &UIntType, &StringType};
const TypeInfo* const StringOfUInt[] = {&StringType, &UIntType};
const TypeInfo* const BytesArgs[] = {nullptr, &ByteArrayType, &UIntType, &UIntType};
const TypeInfo* const StringString[] = {nullptr, &StringType, &StringType};
const TypeInfo* const AnyResult[] = {nullptr};
const TypeInfo* const AnyArg[] = {nullptr, nullptr};

// Binds script names to thunks. A readable and writable property takes two rows with the same
// name, one getter and one setter. Method gives the least and greatest argument count: readBytes
// has (1, 3), so its thunk checks argc before using offset and length.
constinit const ThunkInfo InstanceMethods[] = {
    {BytesAvailableGet, UIntResult, "bytesAvailable", nullptr, Getter(), nullptr},
    {BytesPendingGet, UIntResult, "bytesPending", nullptr, Getter(), nullptr},
    {ConnectedGet, BooleanResult, "connected", nullptr, Getter(), nullptr},
    {EndianGet, StringResult, "endian", nullptr, Getter(), nullptr},
    {EndianSet, StringArg, "endian", nullptr, Setter(), nullptr},
    {ObjectEncodingGet, UIntResult, "objectEncoding", nullptr, Getter(), nullptr},
    {ObjectEncodingSet, UIntArg, "objectEncoding", nullptr, Setter(), nullptr},
    {TimeoutGet, UIntResult, "timeout", nullptr, Getter(), nullptr},
    {TimeoutSet, UIntArg, "timeout", nullptr, Setter(), nullptr},
    {LocalPortGet, IntResult, "localPort", nullptr, Getter(), nullptr},
    {RemoteAddressGet, StringResult, "remoteAddress", nullptr, Getter(), nullptr},
    {NotImplementedMember<SocketType, ASString, true>, StringResult, "localAddress", nullptr, Getter(),
     nullptr},
    {NotImplementedMember<SocketType, int32_t, true>, IntResult, "remotePort", nullptr, Getter(), nullptr},
    {ConnectThunk, HostPort, "connect", nullptr, Method(2, 2), nullptr},
    {CloseThunk, NoResult, "close", nullptr, Method(0, 0), nullptr},
    {FlushThunk, NoResult, "flush", nullptr, Method(0, 0), nullptr},
    {ReadBoolean, BooleanResult, "readBoolean", nullptr, Method(0, 0), nullptr},
    {ReadByte, IntResult, "readByte", nullptr, Method(0, 0), nullptr},
    {ReadUnsignedByte, UIntResult, "readUnsignedByte", nullptr, Method(0, 0), nullptr},
    {ReadShort, IntResult, "readShort", nullptr, Method(0, 0), nullptr},
    {ReadUnsignedShort, UIntResult, "readUnsignedShort", nullptr, Method(0, 0), nullptr},
    {ReadInt, IntResult, "readInt", nullptr, Method(0, 0), nullptr},
    {ReadUnsignedInt, UIntResult, "readUnsignedInt", nullptr, Method(0, 0), nullptr},
    {ReadFloat, NumberResult, "readFloat", nullptr, Method(0, 0), nullptr},
    {ReadDouble, NumberResult, "readDouble", nullptr, Method(0, 0), nullptr},
    {ReadUTF, StringResult, "readUTF", nullptr, Method(0, 0), nullptr},
    {ReadUTFBytes, StringOfUInt, "readUTFBytes", nullptr, Method(1, 1), nullptr},
    {ReadMultiByte, StringOfUIntString, "readMultiByte", nullptr, Method(2, 2), nullptr},
    {ReadBytes, BytesArgs, "readBytes", nullptr, Method(1, 3), nullptr},
    {ReadObject, AnyResult, "readObject", nullptr, Method(0, 0), nullptr},
    {WriteBoolean, BooleanArg, "writeBoolean", nullptr, Method(1, 1), nullptr},
    {WriteIntegral<1>, IntArg, "writeByte", nullptr, Method(1, 1), nullptr},
    {WriteIntegral<2>, IntArg, "writeShort", nullptr, Method(1, 1), nullptr},
    {WriteIntegral<4>, IntArg, "writeInt", nullptr, Method(1, 1), nullptr},
    {WriteUnsignedInt, UIntArg, "writeUnsignedInt", nullptr, Method(1, 1), nullptr},
    {WriteFloat, NumberArg, "writeFloat", nullptr, Method(1, 1), nullptr},
    {WriteDouble, NumberArg, "writeDouble", nullptr, Method(1, 1), nullptr},
    {WriteUTF, StringArg, "writeUTF", nullptr, Method(1, 1), nullptr},
    {WriteUTFBytes, StringArg, "writeUTFBytes", nullptr, Method(1, 1), nullptr},
    {WriteMultiByte, StringString, "writeMultiByte", nullptr, Method(2, 2), nullptr},
    {WriteBytes, BytesArgs, "writeBytes", nullptr, Method(1, 3), nullptr},
    {WriteObject, AnyArg, "writeObject", nullptr, Method(1, 1), nullptr},
};
// Forces whoever adds or removes a row to confirm the new count.
static_assert(std::size(InstanceMethods) == 42);

// The list ends with a null pointer, so a new interface goes before it.
constexpr const TypeInfo* SocketInterfaces[] = {&IDataInputType, &IDataOutputType, nullptr};

ClassTraits* MakeSocket(VM& vm)
{
    return MakeNativeClass<NativeClass, EventInstanceTraits<Socket>>(vm, SocketInfo);
}

constinit const ThunkInfo XMLSocketMethods[] = {
    {NotImplementedThunk, BooleanResult, "connected", nullptr, Getter(), nullptr},
    {NotImplementedThunk, NoResult, "close", nullptr, Method(0, 0), nullptr},
    {NotImplementedThunk, HostPort, "connect", nullptr, Method(2, 2), nullptr},
    {NotImplementedThunk, AnyArg, "send", nullptr, Method(1, 1), nullptr},
};

ClassTraits* MakeXMLSocket(VM& vm)
{
    // Instances are plain event dispatchers, so listeners can be added to an XMLSocket although
    // its own members are stubs.
    return MakeNativeClass<NativeClass, EventInstanceTraits<instance::EventDispatcher>>(vm, XMLSocketInfo);
}

} // namespace

const TypeInfo SocketType = NativeType(0, "Socket", "flash.net", &EventDispatcherType, sizeof(Socket), {}, {},
                                       InstanceMethods, {}, SocketInterfaces);
const ClassInfo SocketInfo = NativeInfo(SocketType, MakeSocket, {}, {}, InstanceMethods);
// The size given here has to match the instance type that MakeXMLSocket creates. A native class
// for XMLSocket would mean changing both together.
const TypeInfo XMLSocketType = NativeType(0, "XMLSocket", "flash.net", &EventDispatcherType,
                                          sizeof(instance::EventDispatcher), {}, {}, XMLSocketMethods);
const ClassInfo XMLSocketInfo = NativeInfo(XMLSocketType, MakeXMLSocket, {}, {}, XMLSocketMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
