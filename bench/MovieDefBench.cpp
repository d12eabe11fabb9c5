// bench-libs: fx_load fx kernel
// Movie definitions, as a ratio from one run: a 1,000-frame file loaded into a definition with its
// binding (LoadWaitCompletion: the frame loop and the binder on the calling thread) against the movie
// data's frame loop over the same bytes without a binder. Two frame sizes: small frames make the
// binder's per-frame work count most.
//   Ratio = BM_LoadAndBind time / BM_FrameLoopOnly time for the same argument (goal <= 1.1).
#include "bench/BenchMain.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

class SilentLog final : public Log
{
public:
    void LogMessageVarg(LogMessageId, const char*, va_list) override {}
};

// An FWS movie of the given frames, each one tag of tagBytes (a code without a loader) and ShowFrame.
std::vector<uint8_t> FramesMovie(uint32_t frames, uint32_t tagBytes)
{
    // Rectangle (6 bytes), rate 24.0 in 8.8, frame count.
    std::vector<uint8_t> body = {
        0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, uint8_t(frames), uint8_t(frames >> 8)};
    for (uint32_t f = 0; f < frames; ++f)
    {
        body.push_back(uint8_t((3 << 6) | 0x3F));
        body.push_back(uint8_t(3 >> 2));
        for (int i = 0; i < 4; ++i)
            body.push_back(uint8_t(tagBytes >> (8 * i)));
        body.insert(body.end(), tagBytes, uint8_t(f));
        body.push_back(0x40), body.push_back(0x00); // ShowFrame
    }
    std::vector<uint8_t> file = {'F', 'W', 'S', 10};
    for (int i = 0; i < 4; ++i)
        file.push_back(uint8_t((body.size() + 8) >> (8 * i)));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

const std::vector<uint8_t>& MovieFor(int64_t tagBytes)
{
    static std::vector<uint8_t> small = FramesMovie(1000, 16), large = FramesMovie(1000, 2000);
    return tagBytes == 16 ? small : large;
}

struct BenchLoader
{
    BenchLoader() : TheLoader(nullptr, nullptr)
    {
        TheLog.Adopt(new SilentLog());
        TheLoader.SetLog(TheLog.GetPtr());
        States.Adopt(new LoadStates(TheLoader.GetLoaderImpl()));
    }
    Ptr<SilentLog> TheLog;
    Loader TheLoader;
    Ptr<LoadStates> States;
};

void BM_FrameLoopOnly(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = MovieFor(state.range(0));
    BenchLoader b;
    uint64_t frames = 0;
    for (auto _ : state)
    {
        Ptr<MovieData> data;
        data.Adopt(b.TheLoader.GetLoaderImpl()->CreateMovieDataFromMemory(b.States.GetPtr(), bytes.data(),
                                                                          uint32_t(bytes.size()), 0));
        frames += data ? data->GetContent()->GetLoadingFrame() : 0;
    }
    if (frames != 1000 * state.iterations()) state.SkipWithError("the file did not load whole");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_FrameLoopOnly)->Arg(16)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_LoadAndBind(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = MovieFor(state.range(0));
    BenchLoader b;
    uint64_t frames = 0;
    for (auto _ : state)
    {
        Ptr<MovieDef> def;
        def.Adopt(b.TheLoader.GetLoaderImpl()->CreateMovieFromMemory(
            b.States.GetPtr(), bytes.data(), uint32_t(bytes.size()), Loader::LoadWaitCompletion));
        frames += def ? def->GetLoadingFrame() : 0;
    }
    if (frames != 1000 * state.iterations()) state.SkipWithError("the file did not bind whole");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_LoadAndBind)->Arg(16)->Arg(2000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
