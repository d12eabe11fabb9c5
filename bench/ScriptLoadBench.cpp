// Loads that scripts request and the script socket transport, each against a baseline measured in the
// same run:
// - URLLoaderBinary: a URLLoader binary load of a 10 MB file in a temporary folder through the movie's
//   load queue; ReadFile: read() of the same file into memory. Ratio = URLLoaderBinary / ReadFile
//   (goal <= 1.5).
// - LoadBytes: Loader.loadBytes of a 1 MB script movie to its first frame (root made and constructed);
//   CreateMovieFromMemory: the loader's definition of a copy of the same bytes. Ratio = LoadBytes /
//   CreateMovieFromMemory (goal <= 1.2).
// - SocketTransfer: 10 MB written to a connection and read by a loopback peer; PlainSockets: the same
//   bytes in a loop of 512-byte blocking sends, received on the peer. Ratio = SocketTransfer /
//   PlainSockets (goal <= 1.5).
// bench-libs: fx_as3 fx_as3_runner_test_support fx_as3_classes fx_as3_vm fx_core fx_load fx render port_net
#include "bench/BenchMain.h"
#include "bench/ScriptLoadMovie.h"
#include "fx/as3/AS3SupportImpl.h"
#include "fx/as3/AvmStage.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/ScriptLoadQueue.h"
#include "fx/as3/SocketConnection.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/LoadStates.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/States.h"
#include "port/net/Socket.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;

namespace
{

// SetUp fills the file in whole blocks of 1 << 20 bytes, so this must stay a multiple of that. 10u
// << 20 is 10,485,760 bytes, or 10 blocks; a size with a remainder would leave the file short and
// the byte check in BM_URLLoaderBinary would fail.
constexpr size_t FileBytes = 10u << 20;
constexpr size_t MovieBytes = 1u << 20;
// Path of the data file, set by SetUp. TearDown removes the whole folder around it, so the file
// needs a folder of its own.
std::string gPath;

using LsBench::ScriptMovie;
using LsBench::ScriptMovieBytes;

// Adds up the bytes it is handed and keeps none of them, so no copy on the receiving side enters
// the measured time. Error events are dropped here, so a failed load shows only as a Received
// total that is too small.
class CountingURLLoader final : public instance::URLLoaderOperations
{
public:
    Object* GetScriptObject() override { return nullptr; }
    DataFormat GetDataFormat() override { return Format_Binary; }
    void SetTextData(const String&) override {}
    void SetVariablesData(const String&) override {}
    void SetBinaryData(const uint8_t* bytes, uint32_t count) override
    {
        benchmark::DoNotOptimize(bytes);
        Received += count;
    }
    void DispatchOpenEvent() override {}
    void DispatchProgressEvent(uint32_t, uint32_t) override {}
    void DispatchCompleteEvent() override {}
    void DispatchIOErrorText(const char*) override {}
    uint64_t Received = 0;
};

class PathRequest final : public instance::URLRequestOperations
{
public:
    Object* GetScriptObject() override { return nullptr; }
    String GetURL() override { return String(gPath.c_str()); }
    DataKind GetData(String*) override { return Data_None; }
    void GetRequestHeaders(Array<Header>*) override {}
    String GetContentType() override { return String(); }
};

// Counts the movies handed over as content. Errors are dropped as in CountingURLLoader, so a load
// that fails is noticed only because Contents stays behind the iteration count. Display is a plain
// pointer and must outlive this object.
class ContentLoader final : public instance::LoaderOperations
{
public:
    explicit ContentLoader(Fx::DisplayObject* display) : Display(display) {}
    Object* GetScriptObject() override { return nullptr; }
    Fx::DisplayObject* GetLoaderDisplayObject() override { return Display; }
    Object* GetContentLoaderInfo() override { return nullptr; }
    void DispatchIOErrorEvent(const char*) override {}
    void DispatchOpenEvent() override {}
    void DispatchProgressEvent(uint32_t, uint32_t) override {}
    void CompleteMovieContent(Fx::DisplayObject*, LoadCompletionListener*) override { ++Contents; }
    void CompleteImageContent(Fx::DisplayObject*) override {}
    void CompleteLoad() override {}
    void DispatchUnloadEvent() override {}
    void ResetLoadState() override {}
    Fx::DisplayObject* Display;
    uint64_t Contents = 0;
};

void BM_URLLoaderBinary(benchmark::State& state)
{
    ScriptMovie m;
    if (!m.Ready()) return state.SkipWithError("the movie did not start");
    CountingURLLoader loader;
    PathRequest request;
    for (auto _ : state)
    {
        // The request is queued by address, so loader and request live outside the loop.
        // ProcessLoadQueue then works the queue on this thread, inside the timed part.
        m.Root().AddURLLoaderRequest(&loader, &request, ScriptLoadQueueEntry::Method_GET);
        m.Movie->ProcessLoadQueue();
    }
    // Received runs on over all iterations: 3 iterations must give 3 * 10,485,760 = 31,457,280
    // bytes. The check needs the last load to be complete when its ProcessLoadQueue call returns.
    if (loader.Received != FileBytes * uint64_t(state.iterations())) state.SkipWithError("bytes went missing");
    state.SetBytesProcessed(int64_t(FileBytes) * state.iterations());
}
BENCHMARK(BM_URLLoaderBinary)->Unit(benchmark::kMillisecond);

void BM_ReadFile(benchmark::State& state)
{
    for (auto _ : state)
    {
        const int fd = ::open(gPath.c_str(), O_RDONLY);
        // new uint8_t[] without parentheses leaves the memory unset, so the baseline does not pay
        // for zeroing 10 MB that read() overwrites. Opening, allocating and closing are timed in
        // each iteration.
        std::unique_ptr<uint8_t[]> data(new uint8_t[FileBytes]);
        size_t done = 0;
        // read() may return fewer bytes than asked for, so the loop goes on from done until the
        // file is in memory; 0 or a negative result ends it.
        while (done < FileBytes)
        {
            const ssize_t n = ::read(fd, data.get() + done, FileBytes - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(data.get());
    }
    state.SetBytesProcessed(int64_t(FileBytes) * state.iterations());
}
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);

void BM_LoadBytes(benchmark::State& state)
{
    ScriptMovie m;
    if (!m.Ready()) return state.SkipWithError("the movie did not start");
    const std::vector<uint8_t> bytes = ScriptMovieBytes(MovieBytes);
    // The loader's display object is the stage's root child, which exists only once the movie has
    // started; hence the Ready() test comes first.
    ContentLoader loader(m.Root().GetAvmStage()->GetRootChild());
    for (auto _ : state)
    {
        m.Root().AddLoaderBytesRequest(&loader, bytes.data(), uint32_t(bytes.size()));
        m.Movie->ProcessLoadQueue();
        // Only queueing and processing the load are timed. The frame that delivers the content
        // notice and the unload are bookkeeping: the notice feeds the Contents check, and the
        // unload lets the next iteration load into the same loader again.
        state.PauseTiming();
        m.Movie->Advance(m.Movie->FrameTime, 0, false); // the content notice comes with the next frame
        m.Root().UnloadLoader(&loader, true, false);
        state.ResumeTiming();
    }
    if (loader.Contents != uint64_t(state.iterations())) state.SkipWithError("a load did not finish");
}
BENCHMARK(BM_LoadBytes)->Unit(benchmark::kMillisecond);

void BM_CreateMovieFromMemory(benchmark::State& state)
{
    ScriptMovie m;
    if (!m.Ready()) return state.SkipWithError("the movie did not start");
    const std::vector<uint8_t> bytes = ScriptMovieBytes(MovieBytes);
    for (auto _ : state)
    {
        // The copy belongs inside the loop, since the baseline is defined as the loader's work on
        // a copy of the bytes. The release of def at the end of the body is timed too.
        std::vector<uint8_t> copy(bytes);
        Ptr<MovieDef> def;
        def.Adopt(m.TheLoader->GetLoaderImpl()->CreateMovieFromMemory(m.States.GetPtr(), copy.data(),
                                                                      uint32_t(copy.size()), 0x10001));
        benchmark::DoNotOptimize(def.GetPtr());
    }
}
BENCHMARK(BM_CreateMovieFromMemory)->Unit(benchmark::kMillisecond);

// Reads until total bytes came; the count.
size_t Drain(port::net::SocketHandle s, size_t total)
{
    std::vector<char> buffer(65536);
    size_t got = 0;
    // A single receive may bring any part of the stream, so the count is kept across calls. Up to
    // a full buffer is asked for even near the end; callers get exactly total only because each
    // iteration sends that much and drains it before the next one starts.
    while (got < total)
    {
        const long n = port::net::recvBytes(s, buffer.data(), buffer.size());
        // 0 means the other side closed and a negative value an error; both end the loop with a
        // short count, which the callers report.
        if (n <= 0) break;
        got += size_t(n);
    }
    return got;
}

void BM_SocketTransfer(benchmark::State& state)
{
    uint16_t port = 0;
    // listenLoopback fills in the port that Connect needs, so listening comes first. The peer can
    // be accepted only after the connection has been started.
    const port::net::SocketHandle listener = port::net::listenLoopback(&port);
    Ptr<SocketConnection> connection;
    connection.Adopt(new SocketConnection(true));
    connection->Connect("127.0.0.1", port);
    const port::net::SocketHandle peer = port::net::acceptConnection(listener);
    const std::vector<uint8_t> bytes(FileBytes, 7);
    for (auto _ : state)
    {
        // Writing and draining share this thread. When 10 MB do not fit into the socket buffers,
        // WriteBytes has to return before everything is sent and the connection has to go on
        // sending while Drain reads; a write that waited for the peer would hang here.
        connection->WriteBytes(bytes.data(), int(bytes.size()));
        if (Drain(peer, FileBytes) != FileBytes) state.SkipWithError("bytes went missing");
    }
    connection->Close();
    port::net::closeSocket(peer);
    port::net::closeSocket(listener);
    state.SetBytesProcessed(int64_t(FileBytes) * state.iterations());
}
// Wall-clock time is used because time spent sending outside this thread, or waiting in a receive,
// would be missing from the thread's CPU time.
BENCHMARK(BM_SocketTransfer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainSockets(benchmark::State& state)
{
    uint16_t port = 0;
    const port::net::SocketHandle listener = port::net::listenLoopback(&port);
    std::vector<port::net::Address> address;
    port::net::resolveStream("127.0.0.1", std::to_string(port).c_str(), address);
    const port::net::SocketHandle client = port::net::openStream(address[0]);
    port::net::connectBounded(client, address[0], INT64_MAX, nullptr);
    // Sends have to block for this baseline: when the buffers are full, sendBytes waits for the
    // peer to read instead of returning early and ending the sender loop.
    port::net::setNonBlocking(client, false);
    const port::net::SocketHandle peer = port::net::acceptConnection(listener);
    const std::vector<uint8_t> bytes(FileBytes, 7);
    for (auto _ : state)
    {
        // The blocking sends need a thread of their own. On this thread they would stall once the
        // socket buffers were full, as Drain would never get to run.
        std::thread sender([&] {
            for (size_t at = 0; at < FileBytes;)
            {
                // The last block is cut to what remains. FileBytes is a multiple of 512, so an
                // iteration takes 20,480 sends when none is short; after a short send, at moves on
                // by the bytes really taken.
                const long n = port::net::sendBytes(client, bytes.data() + at, std::min<size_t>(512, FileBytes - at));
                if (n <= 0) break;
                at += size_t(n);
            }
        });
        if (Drain(peer, FileBytes) != FileBytes) state.SkipWithError("bytes went missing");
        // The thread must be joined before sender goes out of scope, since destroying a joinable
        // std::thread ends the program.
        sender.join();
    }
    port::net::closeSocket(client);
    port::net::closeSocket(peer);
    port::net::closeSocket(listener);
    state.SetBytesProcessed(int64_t(FileBytes) * state.iterations());
}
BENCHMARK(BM_PlainSockets)->Unit(benchmark::kMillisecond)->UseRealTime();

bool SetUp()
{
    // The process id in the folder name keeps runs that overlap in time from sharing or deleting
    // each other's file.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ls-scriptload-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    gPath = (dir / "data.bin").string();
    std::ofstream out(gPath, std::ios::binary);
    const std::vector<char> block(1 << 20, 'd');
    for (size_t i = 0; i < FileBytes / block.size(); ++i)
        out.write(block.data(), long(block.size()));
    // False when the file could not be opened or a write has failed so far.
    return bool(out);
}

void TearDown()
{
    std::error_code ignored;
    // The error_code overload reports a failed removal through ignored instead of throwing during
    // shutdown.
    std::filesystem::remove_all(std::filesystem::path(gPath).parent_path(), ignored);
}

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv, SetUp, TearDown);
}
