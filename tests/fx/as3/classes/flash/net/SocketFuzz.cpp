// Arbitrary bytes in a socket's receive buffer, read by a sequence of typed, text, multi-byte, bytes
// and object reads that the input's first bytes choose. Nothing may read past the buffer, consume
// more than arrived, leave an error unreported or leak.
#include "fx/MovieServices.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Global.h"
#include "fx/as3/classes/flash/net/Socket.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/vm/VM.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

// A connection that is always running and whose receive buffer holds the input.
class BufferChannel final : public instance::SocketChannel
{
public:
    void Connect(const String&, int) override {}
    void Close() override {}
    bool IsRunning() override { return true; }
    int Receive(uint8_t* buffer, int count) override
    {
        // The count is clamped to what is left, so At can reach Bytes.size() but not pass it, and
        // the unsigned subtraction here and in GetBytesAvailable cannot wrap.
        const size_t n = std::min(size_t(count), Bytes.size() - At);
        // An empty vector may return a null data pointer, so a copy of zero bytes is skipped.
        if (n) std::memcpy(buffer, Bytes.data() + At, n);
        At += n;
        return int(n);
    }
    void Send(const uint8_t*, int) override {}
    uint32_t GetBytesAvailable() override { return uint32_t(Bytes.size() - At); }
    uint32_t GetBytesPending() override { return 0; }
    uint32_t GetTimeout() override { return 0; }
    void SetTimeout(uint32_t) override {}
    String GetHost() override { return String(); }
    int GetPort() override { return 0; }
    std::vector<uint8_t> Bytes;
    // Read position in Bytes, moved only by Receive. The fuzz loop compares it before and after
    // each read.
    size_t At = 0;
};

class ChannelMovie final : public Fx::MovieServices
{
public:
    uint64_t GetMovieTime() const override { return 0; }
    uint64_t GetASTimerMs() const override { return 0; }
    int32_t AddIntervalTimer(IntervalTimer&) override { return 0; }
    void ClearIntervalTimer(int32_t) override {}
    bool HasFSCommandHandler() const override { return false; }
    void FSCommand(const char*, const char*) override {}
    bool HasUrlNavigator() const override { return false; }
    void NavigateToUrl(const char*, size_t) override {}
    void LogError(const char*) override {}
    instance::SocketChannel* OpenSocketChannel(instance::SocketEventTarget&) override
    {
        // Last is only a borrowed pointer for the harness to fill and inspect. This class never
        // deletes the channel, and another call would replace the pointer.
        Last = new BufferChannel();
        return Last;
    }
    BufferChannel* Last = nullptr;
};

// Indexed by an input byte modulo 14, so reordering or adding names changes which reads a saved
// input performs.
const char* const Reads[] = {"readBoolean",       "readByte",  "readUnsignedByte", "readShort",
                             "readUnsignedShort", "readInt",   "readUnsignedInt",  "readFloat",
                             "readDouble",        "readUTF",   "readUTFBytes",     "readMultiByte",
                             "readBytes",         "readObject"};
const char* const Charsets[] = {"utf-8", "utf-16", "us-ascii", "UTF-8"};

// Searches the instance methods Socket itself declares by exact name. Null means the name is not
// there, which the caller turns into an abort so that a renamed method cannot silently drop out of
// the run.
const ThunkInfo* Member(const char* name)
{
    const ClassInfo& info = Classes::SocketInfo;
    for (unsigned i = 0; i < info.Type->InstanceMethodCount; ++i)
        if (std::strcmp(info.InstanceMethods[i].Name, name) == 0) return &info.InstanceMethods[i];
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    // The loop indexes data[0] to data[7], so eight bytes are the minimum. Exactly eight is
    // accepted and leaves the channel empty.
    if (size < 8 || size > (1u << 16)) return 0;
    auto machine = std::make_unique<LsTest::Machine>(Classes::GetCoreClassTable());
    VM& vm = machine->GetVM();
    ChannelMovie movie;
    static_cast<Classes::GlobalObjectImpl*>(vm.GetGlobalObject())->SetMovieServices(&movie);
    {
        // This block closes before the machine is reset, so the values in it are destroyed while
        // the VM still exists.
        Value made;
        if (!vm.ConstructByTypeInfo(made, Classes::SocketType, 0, nullptr)) std::abort();
        auto* socket = ObjectCast<instance::Socket>(Classes::ObjectOf(made));
        // Last is set only by OpenSocketChannel, so a null here means that constructing the socket
        // opened no channel.
        if (!socket || !movie.Last) std::abort();
        socket->Connect(String("127.0.0.1"), 1);
        // The first 8 bytes choose the reads; the rest arrived from the peer.
        movie.Last->Bytes.assign(data + 8, data + size);
        for (size_t i = 0; i < 8; ++i)
        {
            const uint8_t choice = data[i];
            const ThunkInfo* read = Member(Reads[choice % std::size(Reads)]);
            if (!read) std::abort();
            const size_t before = movie.Last->At;
            Value args[3];
            unsigned argc = 0;
            Value holder;
            if (std::strcmp(read->Name, "readUTFBytes") == 0 || std::strcmp(read->Name, "readMultiByte") == 0)
            {
                // One byte drives both the method and its arguments. For example 193 gives 193 %
                // 14 = 11, readMultiByte, with length 193 >> 2 = 48 and charset index 193 >> 6 =
                // 3. Lengths run from 0 to 63, often more than the channel holds.
                args[argc++].SetUInt32(uint32_t(choice >> 2));
                // Both names start with "read", so the character at index 4 tells them apart: 'M'
                // takes a charset argument, 'U' does not.
                if (read->Name[4] == 'M')
                    args[argc++] = Value::ConstructString(
                        vm.GetStringManager().CreateString(Charsets[(choice >> 6) % std::size(Charsets)]));
            }
            else if (std::strcmp(read->Name, "readBytes") == 0)
            {
                if (!Classes::MakeByteArrayInstance(vm, holder)) std::abort();
                args[argc++] = holder;
                // Offset 0 to 3, then length 0 to 15. The byte 250 selects readBytes (250 % 14 =
                // 12) with offset 2 and length 15.
                args[argc++].SetUInt32(choice & 3);
                args[argc++].SetUInt32(choice >> 4);
            }
            Value result;
            read->Thunk(*read, vm, made, result, argc, args);
            if (movie.Last->At > movie.Last->Bytes.size() || movie.Last->At < before) std::abort();
            // A read may throw on such input. The exception is cleared so that the next read
            // starts without one pending.
            if (vm.IsException()) vm.ClearException();
        }
    }
    // Locals are destroyed in reverse order, so movie would go before machine. Resetting here ends
    // the VM while the movie its global object points to is still alive.
    machine.reset();
    return 0;
}
