// bench-libs: fx_load fx kernel
// Movie definitions, as a ratio from one run: a 1,000-frame file loaded into a definition with its
// binding (LoadWaitCompletion: the frame loop and the binder on the calling thread) against the movie
// data's frame loop over the same bytes without a binder. Two frame sizes: small frames make the
// binder's per-frame work count most.
//   Ratio = BM_LoadAndBind time / BM_FrameLoopOnly time for the same argument (goal <= 1.1).
#include "bench/BenchMain.h"
#include "bench/SwfMovies.h"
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

const std::vector<uint8_t>& MovieFor(int64_t tagBytes)
{
    static std::vector<uint8_t> small = LsBench::FramesMovie(1000, 16),
                                large = LsBench::FramesMovie(1000, 2000);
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
