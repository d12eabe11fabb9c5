// The movie's load queue, on a started movie of the test engine whose root answers every request:
// - Queue/10000: ProcessLoadQueue of 10,000 entries the root answers at once (each gets its own load
//   states, is handed over and deleted); LoadStates/10000: making and dropping 10,000 load states for
//   the same movie alone. Ratio = Queue / LoadStates (goal <= 1.2): the queue's own cost per entry.
// - DataLoad: a 16 MB file in a temporary folder read through the queue as a raw-data load, its worker
//   on a task-manager thread, polled until the root has the bytes; Ifstream: std::ifstream reading the
//   same file whole. Throughput ratio = DataLoad / Ifstream bytes per second (goal >= 0.9). The file
//   stays in the page cache, so both measure reading, not the disk. Run with repetitions on a quiet
//   machine: the worker's thread start waits for a free processor.
// - ShutdownWait: the movie's restart (Shutdown) while ten raw-data loads from the loopback server of
//   tests/support are running, each answered 400 ms after it arrived: the restart waits for them.
//   cpu_share = the main thread's processor time over the wall time of that wait (goal <= 0.25: it
//   sleeps between polls of slow workers instead of spinning).
// bench-libs: fx_core_testsupport fx_load_testsupport fx_core fx_load fx render GTest::gtest JsonCpp::JsonCpp
#include "bench/BenchMain.h"
#include "port/sys/Clock.h"
#include "tests/fx/core/support/PlayedMovie.h"
#include "tests/support/UrlTestServer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using FakeCore::FakeLoadEntry;

namespace
{

constexpr int Entries = 10000;
constexpr size_t FileBytes = 16u << 20;
std::string gDir;
std::string gPath;

std::unique_ptr<FakeCore::PlayedMovie> Started()
{
    auto played = std::make_unique<FakeCore::PlayedMovie>();
    Ptr<FileOpener> opener;
    opener.Adopt(new FileOpener());
    played->TheLoader.SetState(State_FileOpener, opener.GetPtr());
    Ptr<TaskManager> tasks;
    tasks.Adopt(new TaskManager());
    played->TheLoader.SetState(State_TaskManager, tasks.GetPtr());
    if (!played->Start(FakeCore::MovingSprites(1, 0))) return nullptr;
    played->Step();
    played->Support->LastRoot->Quiet = true;
    played->Support->LastRoot->KeepLoadedData = false;
    return played;
}

// Linked at once rather than appended one by one (each append walks the queue).
void QueueAnswers(MovieImpl* movie, int count)
{
    LoadQueueEntry** tail = &movie->LoadQueueHead;
    while (*tail)
        tail = &(*tail)->Next;
    for (int i = 0; i < count; ++i)
    {
        auto* entry = new FakeLoadEntry(FakeLoadEntry::Kind_Answer, std::string());
        entry->EntryId = ++movie->LoadQueueCounter;
        *tail = entry;
        tail = &entry->Next;
    }
}

void BM_Queue(benchmark::State& state)
{
    std::unique_ptr<FakeCore::PlayedMovie> played = Started();
    if (!played) return state.SkipWithError("the movie did not start");
    MovieImpl* movie = played->Movie;
    for (auto _ : state)
    {
        state.PauseTiming();
        QueueAnswers(movie, int(state.range(0)));
        state.ResumeTiming();
        movie->ProcessLoadQueue();
    }
    if (played->Support->LastRoot->Answered != int(state.iterations() * state.range(0)))
        state.SkipWithError("entries went unanswered");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Queue)->Arg(Entries)->Unit(benchmark::kMicrosecond);

void BM_LoadStates(benchmark::State& state)
{
    std::unique_ptr<FakeCore::PlayedMovie> played = Started();
    if (!played) return state.SkipWithError("the movie did not start");
    MovieImpl* movie = played->Movie;
    for (auto _ : state)
    {
        for (int64_t i = 0; i < state.range(0); ++i)
        {
            Ptr<LoadStates> states;
            states.Adopt(movie->NewLoadStates());
            benchmark::DoNotOptimize(states.GetPtr());
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadStates)->Arg(Entries)->Unit(benchmark::kMicrosecond);

void BM_DataLoad(benchmark::State& state)
{
    std::unique_ptr<FakeCore::PlayedMovie> played = Started();
    if (!played) return state.SkipWithError("the movie did not start");
    MovieImpl* movie = played->Movie;
    FakeCore::FakeScriptRoot* root = played->Support->LastRoot;
    for (auto _ : state)
    {
        movie->AddLoadQueueEntry(new FakeLoadEntry(FakeLoadEntry::Kind_Bytes, gPath));
        movie->ProcessLoadQueue();
        // Polled with a yield between polls: a sleep's overshoot would be measured as reading time.
        while (root->Loaded.empty())
        {
            port::sys::yieldThread();
            movie->ProcessLoadQueue();
        }
        if (!root->Loaded.back().Success || root->Loaded.back().Length != int(FileBytes))
            return state.SkipWithError("the load failed");
        root->Loaded.clear();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * FileBytes));
}
BENCHMARK(BM_DataLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ifstream(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::ifstream in(gPath, std::ios::binary | std::ios::ate);
        const std::streamsize size = in.tellg();
        in.seekg(0);
        std::vector<char> bytes(static_cast<size_t>(size));
        in.read(bytes.data(), size);
        if (in.gcount() != std::streamsize(FileBytes)) return state.SkipWithError("the read failed");
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * FileBytes));
}
BENCHMARK(BM_Ifstream)->Unit(benchmark::kMillisecond)->UseRealTime();

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_ShutdownWait(benchmark::State& state)
{
    LsTest::UrlTestServer server;
    if (server.Port() <= 0) return state.SkipWithError("the loopback server did not start");
    constexpr int Loads = 10;
    double cpu = 0, wall = 0;
    for (auto _ : state)
    {
        std::unique_ptr<FakeCore::PlayedMovie> played = Started();
        if (!played) return state.SkipWithError("the movie did not start");
        MovieImpl* movie = played->Movie;
        for (int i = 0; i < Loads; ++i)
            movie->AddLoadQueueEntry(
                new FakeLoadEntry(FakeLoadEntry::Kind_Bytes, server.Url("/slow?ms=400&n=" + std::to_string(i))));
        movie->ProcessLoadQueue();
        // Every load is running once the server has its request.
        if (!server.WaitForRequests("/slow", Loads)) return state.SkipWithError("the loads did not arrive");
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuSeconds();
        movie->Shutdown(false);
        const double cpuTaken = ThreadCpuSeconds() - cpuStart;
        const double wallTaken = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        state.SetIterationTime(wallTaken);
        cpu += cpuTaken;
        wall += wallTaken;
    }
    state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
}
BENCHMARK(BM_ShutdownWait)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

bool MakeFile()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/loadqueuebench-XXXXXX";
    if (!mkdtemp(pattern.data())) return false;
    gDir = pattern;
    gPath = gDir + "/data.bin";
    std::vector<char> bytes(FileBytes);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + 3);
    std::ofstream(gPath, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return true;
}

void RemoveFile()
{
    std::error_code ec;
    if (!gDir.empty()) std::filesystem::remove_all(gDir, ec);
}

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv, MakeFile, RemoveFile);
}
