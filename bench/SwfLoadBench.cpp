// bench-libs: fx_load fx kernel
// Loader front end, as ratios from one run:
// - the tag walk (format, header, every tag and sprite body opened and closed) over every FWS and CWS
//   file of the conformance corpus, against the floor of the same work: zlib's inflate alone over the
//   CWS bodies plus a plain copy of the FWS files. Both work from memory, so the disk does not count.
//   Speed ratio = BM_CorpusInflateAndCopy time / BM_CorpusTagWalk time (goal >= 0.8).
// - the header read of a 50 MB CWS file against a 50 KB one (goal <= 1.1): only the start of the
//   compressed data may be read.
// - the frame loop (the loader's movie-data entry on the calling thread: header, every tag through its
//   loader, frames kept in tag memory) over the same files against the bare tag walk, same run:
//   speed ratio = BM_CorpusTagWalk time / BM_CorpusFrameLoop time (goal >= 0.7).
// - the time until WaitForFrame(0) returns with the load on a task thread, for a 20 MB, 1,000-frame
//   file against a 200 KB, 10-frame one (goal ratio <= 1.2).
// The corpus is found from LS_CONFORMANCE_DIR or as shared/conformance beside a parent of the program.
#include "bench/BenchMain.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/Loader.h"
#include "fx/load/TagWalk.h"
#include "fx/load/ZlibSupport.h"
#include "kernel/MemoryFile.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"

#include "bench/CorpusFiles.h"
#include "bench/SwfMovies.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

std::vector<std::vector<uint8_t>> gFiles; // FWS and CWS files of the corpus
size_t gCorpusBytes = 0;

void LoadCorpus()
{
    for (const fs::path& file : LsBench::CorpusSwfFiles())
    {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        if (bytes.size() < 8 || (bytes[0] != 'F' && bytes[0] != 'C') || bytes[1] != 'W' || bytes[2] != 'S')
            continue;
        gCorpusBytes += bytes.size();
        gFiles.push_back(std::move(bytes));
    }
}

void BM_CorpusTagWalk(benchmark::State& state)
{
    if (gFiles.empty()) return state.SkipWithError("conformance corpus not found");
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    uint64_t tags = 0;
    for (auto _ : state)
        for (const auto& bytes : gFiles)
        {
            Ptr<MemoryFile> file;
            file.Adopt(new MemoryFile(String("bench.swf"), bytes.data(), int(bytes.size())));
            TagWalkResult r;
            TagWalk::WalkFile(file.GetPtr(), zlib.GetPtr(), &r);
            tags += r.TagCount;
        }
    benchmark::DoNotOptimize(tags);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gCorpusBytes));
}
BENCHMARK(BM_CorpusTagWalk)->Unit(benchmark::kMillisecond);

void BM_CorpusInflateAndCopy(benchmark::State& state)
{
    if (gFiles.empty()) return state.SkipWithError("conformance corpus not found");
    std::vector<uint8_t> scratch(65536);
    uint64_t sum = 0;
    for (auto _ : state)
        for (const auto& bytes : gFiles)
        {
            if (bytes[0] == 'F')
            {
                for (size_t at = 0; at < bytes.size(); at += scratch.size())
                {
                    const size_t n = std::min(scratch.size(), bytes.size() - at);
                    std::memcpy(scratch.data(), bytes.data() + at, n);
                    sum += scratch[n - 1];
                }
                continue;
            }
            z_stream zs = {};
            inflateInit(&zs);
            zs.next_in = const_cast<uint8_t*>(bytes.data() + 8);
            zs.avail_in = uInt(bytes.size() - 8);
            int rc;
            do
            {
                zs.next_out = scratch.data();
                zs.avail_out = uInt(scratch.size());
                rc = inflate(&zs, Z_SYNC_FLUSH);
                sum += scratch[0];
            } while (rc == Z_OK && zs.avail_out == 0);
            inflateEnd(&zs);
        }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gCorpusBytes));
}
BENCHMARK(BM_CorpusInflateAndCopy)->Unit(benchmark::kMillisecond);

// A CWS movie of about the given size: one tag of noise in stored zlib blocks.
std::vector<uint8_t> NoiseMovie(size_t bytes)
{
    std::vector<uint8_t> body = {0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00}; // rect, rate, count
    body.push_back(0x3F), body.push_back(87 >> 2); // long tag header, code 87
    body[body.size() - 2] = uint8_t((87 << 6) | 0x3F), body[body.size() - 1] = uint8_t(87 >> 2);
    for (int i = 0; i < 4; ++i)
        body.push_back(uint8_t(bytes >> (8 * i)));
    uint32_t x = 1;
    for (size_t i = 0; i < bytes; ++i)
        body.push_back(uint8_t((x = x * 1103515245u + 12345u) >> 24));
    std::vector<uint8_t> file = {'C', 'W', 'S', 10};
    for (int i = 0; i < 4; ++i)
        file.push_back(uint8_t((body.size() + 8) >> (8 * i)));
    uLongf size = compressBound(uLong(body.size()));
    std::vector<uint8_t> packed(size);
    compress2(packed.data(), &size, body.data(), uLong(body.size()), 0);
    file.insert(file.end(), packed.begin(), packed.begin() + long(size));
    return file;
}

void BM_HeaderRead(benchmark::State& state)
{
    static std::vector<uint8_t> small = NoiseMovie(50u << 10), large = NoiseMovie(50u << 20);
    const std::vector<uint8_t>& bytes = state.range(0) ? large : small;
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    for (auto _ : state)
    {
        Ptr<MemoryFile> file;
        file.Adopt(new MemoryFile(String("bench.swf"), bytes.data(), int(bytes.size())));
        SWFHeaderRecord header;
        Stream stream(nullptr, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(
            ReadSWFHeader(&header, &stream, file.GetPtr(), nullptr, zlib.GetPtr(), nullptr, false));
    }
    state.SetLabel(state.range(0) ? "50 MB CWS" : "50 KB CWS");
}
BENCHMARK(BM_HeaderRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

class SilentLog final : public Log
{
public:
    void LogMessageVarg(LogMessageId, const char*, va_list) override {}
};

void BM_CorpusFrameLoop(benchmark::State& state)
{
    if (gFiles.empty()) return state.SkipWithError("conformance corpus not found");
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    Ptr<SilentLog> log;
    log.Adopt(new SilentLog());
    Loader loader(nullptr, zlib.GetPtr());
    loader.SetLog(log.GetPtr());
    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(loader.GetLoaderImpl()));
    uint64_t frames = 0;
    for (auto _ : state)
        for (const auto& bytes : gFiles)
        {
            Ptr<MovieData> data;
            data.Adopt(loader.GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), bytes.data(),
                                                                         uint32_t(bytes.size()), 0));
            if (data) frames += data->GetContent()->GetLoadingFrame();
        }
    benchmark::DoNotOptimize(frames);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gCorpusBytes));
}
BENCHMARK(BM_CorpusFrameLoop)->Unit(benchmark::kMillisecond);

void BM_WaitForFirstFrame(benchmark::State& state)
{
    static std::vector<uint8_t> small = LsBench::FramesMovie(10, 20000),
                                large = LsBench::FramesMovie(1000, 20000);
    const std::vector<uint8_t>& bytes = state.range(0) ? large : small;
    Ptr<SilentLog> log;
    log.Adopt(new SilentLog());
    Loader loader(nullptr, nullptr);
    loader.SetLog(log.GetPtr());
    Ptr<TaskManager> manager;
    manager.Adopt(new TaskManager());
    loader.SetState(State_TaskManager, manager.GetPtr());
    Ptr<LoadStates> states;
    states.Adopt(new LoadStates(loader.GetLoaderImpl()));
    for (auto _ : state)
    {
        Ptr<MovieData> data;
        data.Adopt(loader.GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), bytes.data(),
                                                                     uint32_t(bytes.size()), 0));
        data->GetContent()->WaitForFrame(0);
        state.PauseTiming();
        // Stop the load and wait for its task to let go before the next round.
        Ptr<LoadSync> sync(data->GetContent()->GetLoadSync());
        data->GetContent()->RequestCancel();
        data.Clear();
        sync->WaitDone();
        state.ResumeTiming();
    }
    state.SetLabel(state.range(0) ? "20 MB, 1,000 frames" : "200 KB, 10 frames");
}
BENCHMARK(BM_WaitForFirstFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(
        argc, argv,
        []
        {
            LoadCorpus();
            return true;
        },
        [] { gFiles.clear(); });
}
