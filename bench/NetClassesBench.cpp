// The script socket's and shared objects' figures, each against plain work measured in the same run:
// - 10 MB echoed over loopback through the script socket's connection (queued at once, read as it
//   arrives), against the same exchange on a plain blocking socket (a writer thread and a reader) (goal:
//   within 5x; the worker moves 512-byte pieces and sleeps 10 ms when idle);
// - a one-byte round trip through the connection, also reported in 60 Hz frames;
// - SharedObject.flush of about 1 MB of data, against writing the same object with object encoding
//   and storing the bytes with port::fs::replaceFile directly (goal: within 1.2x).
// bench-libs: fx_as3 fx_as3_test_support fx_as3_classes fx_as3_vm fx_core fx_load fx_as3_test_support fx
// render port_fs
#include "Machine.h"
#include "bench/BenchMain.h"

#include "fx/MovieServices.h"
#include "fx/as3/SocketConnection.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/Global.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/net/NetServiceClasses.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/vm/Amf3.h"
#include "fx/as3/vm/VM.h"
#include "fx/load/SharedObjectFiles.h"
#include "port/fs/SafeFiles.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;

namespace
{

// 10,485,760 bytes. Both echo benchmarks send this much and read until this much has come back, so
// their throughput figures compare directly.
constexpr size_t EchoBytes = 10u << 20;
// Buffer size of the server and of both bulk readers. At 65,536 bytes, one echo takes at least 160
// reads.
constexpr size_t Piece = 64u << 10;

// Echoes everything on every connection it accepts until stopped.
class EchoServer
{
public:
    // The port in the address stays 0, so the system picks a free one and getsockname reads it
    // back into Port. The thread starts last, when the listener is already set up; a client that
    // connects before the first accept waits in the backlog.
    EchoServer()
    {
        Listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(a);
        (void)::bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        (void)::listen(Listener, 8);
        (void)::getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &size);
        Port = ntohs(a.sin_port);
        Thread = std::thread([this] { Run(); });
    }
    // Run looks at Stop only between connections, so the join waits for the current client to
    // close. The listener is closed after the join because Run still polls it until then.
    ~EchoServer()
    {
        Stop = true;
        Thread.join();
        ::close(Listener);
    }
    int Port = 0;

private:
    // Serves one connection at a time: a second client stays in the backlog until the first has
    // closed. Each benchmark must therefore close its socket before the next one can get an echo.
    void Run()
    {
        std::vector<uint8_t> buffer(Piece);
        while (!Stop)
        {
            pollfd p{Listener, POLLIN, 0};
            // The 20 ms timeout lets an idle server notice Stop; going straight to accept would
            // block until a client came.
            if (::poll(&p, 1, 20) != 1) continue;
            const int c = ::accept(Listener, nullptr, nullptr);
            for (;;)
            {
                const ssize_t n = ::recv(c, buffer.data(), buffer.size(), 0);
                // 0 means the client has closed its side and a negative value is an error. Either
                // ends this connection and returns to the listener.
                if (n <= 0) break;
                // send may take only part of the data: if 65,536 bytes were read and 40,000 went
                // out, the next call starts at offset 40,000 with 25,536 left.
                for (ssize_t sent = 0; sent < n;)
                {
                    // MSG_NOSIGNAL makes writing to a closed connection return an error; otherwise
                    // SIGPIPE would end the whole benchmark process.
                    const ssize_t m = ::send(c, buffer.data() + sent, size_t(n - sent), MSG_NOSIGNAL);
                    if (m <= 0) break;
                    sent += m;
                }
            }
            ::close(c);
        }
    }
    int Listener = -1;
    // Atomic because the destroying thread sets it while the server thread reads it.
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

// Started by the first call, then shared by the socket benchmarks until the process exits.
EchoServer& Server()
{
    static EchoServer server;
    return server;
}

void BM_ScriptSocketEcho(benchmark::State& state)
{
    const std::vector<uint8_t> data(EchoBytes, 0x5A);
    std::vector<uint8_t> back(Piece);
    for (auto _ : state)
    {
        // A new connection per iteration puts connecting and closing inside the measured time, as
        // in the plain version.
        Ptr<SocketConnection> c;
        c.Adopt(new SocketConnection(true));
        c->Connect(String("127.0.0.1"), Server().Port);
        // Everything is queued at once, as a script writing its data in one frame would.
        c->WriteBytes(data.data(), int(EchoBytes));
        size_t received = 0;
        while (received < EchoBytes)
        {
            // Returns what has arrived so far. A result that is not positive counts as nothing
            // yet, and the short sleep keeps the wait from spinning.
            const int n = c->ReadBytes(back.data(), int(back.size()));
            if (n > 0)
                received += size_t(n);
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        c->Close();
    }
    // Counts the payload once, although it crosses loopback in both directions.
    state.SetBytesProcessed(int64_t(state.iterations() * EchoBytes));
}
// Wall-clock time is needed because this thread sleeps while others do much of the work; its own
// CPU time would leave that out.
BENCHMARK(BM_ScriptSocketEcho)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainSocketEcho(benchmark::State& state)
{
    const std::vector<uint8_t> data(EchoBytes, 0x5A);
    std::vector<uint8_t> back(Piece);
    for (auto _ : state)
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(Server().Port));
        (void)::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        // One thread writes everything while this one reads the echo.
        std::thread writer([&] { (void)::send(s, data.data(), EchoBytes, MSG_NOSIGNAL); });
        // Reading has to run beside the writer. The server sends each piece back before it
        // receives more, so with nobody reading, the socket buffers would fill in both directions
        // and the 10 MB send would block.
        size_t received = 0;
        while (received < EchoBytes)
        {
            const ssize_t n = ::recv(s, back.data(), back.size(), 0);
            if (n <= 0) break;
            received += size_t(n);
        }
        // The writer uses s and data, so it must finish before the socket is closed.
        writer.join();
        benchmark::DoNotOptimize(received);
        ::close(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * EchoBytes));
}
BENCHMARK(BM_PlainSocketEcho)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScriptSocketOneByteRoundTrip(benchmark::State& state)
{
    // One connection serves all the round trips, so the cost of connecting stays out of the
    // figure.
    Ptr<SocketConnection> c;
    c.Adopt(new SocketConnection(true));
    c->Connect(String("127.0.0.1"), Server().Port);
    uint8_t b = 1;
    double total = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        c->WriteBytes(&b, 1);
        // Only one byte is under way at a time, so the byte read is the echo of the write just
        // before.
        while (c->ReadBytes(&b, 1) != 1)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    c->Close();
    // Mean seconds per trip times 60: a trip of 0.02 s gives 1.2 frames.
    state.counters["frames"] = total / double(state.iterations()) * 60.0;
}
BENCHMARK(BM_ScriptSocketOneByteRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// ---- shared objects

class StorageMovie final : public Fx::MovieServices
{
public:
    // GetMovieStates hands out this bag, so code that asks the movie for its shared object storage
    // gets files under the given folder.
    explicit StorageMovie(const std::string& folder)
    {
        Bag.Adopt(new Fx::StateBagImpl());
        Storage.Adopt(new Fx::SharedObjectFiles(folder));
        Bag->SetState(Fx::State_SharedObjectStorage, Storage.GetPtr());
    }
    // The other services are inert: time stands at 0, no timer is kept, and commands, URLs and log
    // messages are dropped.
    uint64_t GetMovieTime() const override { return 0; }
    uint64_t GetASTimerMs() const override { return 0; }
    int32_t AddIntervalTimer(IntervalTimer&) override { return 0; }
    void ClearIntervalTimer(int32_t) override {}
    bool HasFSCommandHandler() const override { return false; }
    void FSCommand(const char*, const char*) override {}
    bool HasUrlNavigator() const override { return false; }
    void NavigateToUrl(const char*, size_t) override {}
    void LogError(const char*) override {}
    Fx::StateBag* GetMovieStates() override { return Bag.GetPtr(); }
    Ptr<Fx::StateBagImpl> Bag;
    Ptr<Fx::SharedObjectFiles> Storage;
};

// Linear search by exact name. Without a match the first entry is returned, so callers must pass a
// name the table holds, and the table must not be empty.
const ThunkInfo& Find(const ThunkInfo* table, unsigned count, const char* name)
{
    for (unsigned i = 0; i < count; ++i)
        if (std::strcmp(table[i].Name, name) == 0) return table[i];
    return table[0];
}

// About 1 MB of data: 20,000 entries of a string and a number.
void Fill(VM& vm, Object& data)
{
    // Entry 12345 is named "k12345" and holds a 45-character text, about 51 characters in all;
    // times 20,000 that is roughly 1 MB. No name or text repeats, so string references cannot
    // shrink the output.
    for (int i = 0; i < 20000; ++i)
    {
        Value item = Value::ConstructString(vm.GetStringManager().CreateString(
            ("entry number " + std::to_string(i) + " of the saved progress list").c_str()));
        Value name =
            Value::ConstructString(vm.GetStringManager().CreateString(("k" + std::to_string(i)).c_str()));
        data.AddDynamicSlotValuePair(name, item, 0);
    }
}

struct SharedObjectSetup
{
    // Folder must be declared before Movie, since members are initialized in that order and Movie
    // is built from its path.
    SharedObjectSetup()
        : Folder(std::filesystem::temp_directory_path() / "ls-bench-sharedobjects"), Movie(Folder.string())
    {
        std::filesystem::create_directories(Folder);
    }
    ~SharedObjectSetup() { std::filesystem::remove_all(Folder); }
    std::filesystem::path Folder;
    StorageMovie Movie;
};

void BM_SharedObjectFlush(benchmark::State& state)
{
    // Declared before the machine so that it is destroyed after it: the global object is given a
    // plain pointer to setup.Movie.
    SharedObjectSetup setup;
    LsTest::Machine machine(Classes::GetCoreClassTable());
    VM& vm = machine.GetVM();
    static_cast<Classes::GlobalObjectImpl*>(vm.GetGlobalObject())->SetMovieServices(&setup.Movie);
    Value cls = Value::ConstructObject(Classes::NativeClassOf(vm, Classes::SharedObjectType));
    const ClassInfo& info = Classes::SharedObjectInfo;
    // No script runs here. The native methods are looked up in the class tables and called
    // directly: getLocal is a class method and takes the class object as its target, flush takes
    // the instance.
    const ThunkInfo& getLocal = Find(info.ClassMethods, info.Type->ClassMethodCount, "getLocal");
    const ThunkInfo& flush = Find(info.InstanceMethods, info.Type->InstanceMethodCount, "flush");
    Value so, result;
    Value arg = Value::ConstructString(vm.GetStringManager().CreateString("progress"));
    getLocal.Thunk(getLocal, vm, cls, so, 1, &arg);
    auto* shared = Classes::NativeOf<instance::SharedObject>(so);
    // Guards the dereference below in case getLocal gave back something other than a shared object
    // with data.
    if (!shared || !shared->Data)
    {
        state.SkipWithError("no shared object");
        return;
    }
    Fill(vm, *shared->Data);
    for (auto _ : state)
        flush.Thunk(flush, vm, so, result, 0, nullptr);
    // Checked once after the loop, so the timed part holds nothing but the flush.
    if (vm.IsException()) state.SkipWithError("flush raised");
}
BENCHMARK(BM_SharedObjectFlush)->Unit(benchmark::kMillisecond);

void BM_EncodeAndReplaceFile(benchmark::State& state)
{
    SharedObjectSetup setup;
    LsTest::Machine machine(Classes::GetCoreClassTable());
    VM& vm = machine.GetVM();
    // A plain object with the same entries as the shared object's data, filled before timing
    // starts.
    SPtr<Object> data = vm.MakeObject();
    Fill(vm, *data);
    const std::string path = (setup.Folder / "direct.sol").string();
    for (auto _ : state)
    {
        // A new byte array per iteration, so each encoding starts empty instead of adding to the
        // last one.
        Value holder;
        instance::ByteArray* bytes = Classes::MakeByteArrayInstance(vm, holder);
        Classes::Amf3Classes host(vm);
        Amf3Writer writer(vm, *bytes, *bytes, host);
        Value v;
        v.SetObject(data);
        (void)writer.WriteValue(v);
        const std::vector<uint8_t> copy(bytes->GetData(), bytes->GetData() + bytes->GetLength());
        (void)port::fs::replaceFile(
            path, std::string_view(reinterpret_cast<const char*>(copy.data()), copy.size()));
    }
}
BENCHMARK(BM_EncodeAndReplaceFile)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunOnHeapEngine(argc, argv);
}
