// bench-libs: fx_as3_test_support fx_as3_vm fx_load fx kernel
// ABC reader, as ratios from one run:
// - AbcFile::Read over every ABC block of the conformance corpus (held in memory) against one pass over
//   the same bytes through the reader's byte cursor into a checksum (the floor of any reader).
//   Speed ratio = BM_CorpusCursorPass time / BM_CorpusRead time (goal >= 0.25); MB/s in the counters.
// - Read of one generated block near 1 MB (a few thousand small classes from the test assembler), MB/s;
//   and its Dump. Dump ratio = BM_LargeBlockRead time / BM_LargeBlockDump time (a dump that grows its
//   text in fixed steps copies it over and over: the ratio falls with the block's size).
// The corpus is found from LS_CONFORMANCE_DIR or as shared/conformance beside a parent of the program.
#include "bench/BenchMain.h"
#include "fx/as3/vm/AbcFile.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"
#include "tests/fx/as3/support/AbcSamples.h"

#include "bench/CorpusAbc.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

LsBench::CorpusAbc gCorpus;
std::vector<uint8_t> gLarge;

void BM_CorpusRead(benchmark::State& state)
{
    LsBench::ReadEveryBlock(state, gCorpus);
}
BENCHMARK(BM_CorpusRead)->Unit(benchmark::kMillisecond);

void BM_CorpusCursorPass(benchmark::State& state)
{
    if (!gCorpus.Present(state)) return;
    for (auto _ : state)
    {
        uint32_t sum = 0;
        gCorpus.ForEachBlock(
            [&](const std::vector<uint8_t>& block)
            {
                AbcFileReader r(block.data(), block.size());
                while (r.GetBytesLeft())
                    sum = sum * 31 + r.ReadU8();
            });
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gCorpus.Bytes));
}
BENCHMARK(BM_CorpusCursorPass)->Unit(benchmark::kMillisecond);

void BM_LargeBlockRead(benchmark::State& state)
{
    for (auto _ : state)
    {
        Ptr<AbcFile> file;
        file.Adopt(new AbcFile());
        if (!file->Read(gLarge.data(), gLarge.size())) state.SkipWithError("generated block refused");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gLarge.size()));
    state.counters["block_bytes"] = double(gLarge.size());
}
BENCHMARK(BM_LargeBlockRead)->Unit(benchmark::kMillisecond);

void BM_LargeBlockDump(benchmark::State& state)
{
    Ptr<AbcFile> file;
    file.Adopt(new AbcFile());
    if (!file->Read(gLarge.data(), gLarge.size())) state.SkipWithError("generated block refused");
    size_t size = 0;
    for (auto _ : state)
        size = file->Dump().GetSize();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(gLarge.size()));
    state.counters["dump_bytes"] = double(size);
}
BENCHMARK(BM_LargeBlockDump)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(
        argc, argv,
        []
        {
            gCorpus.Load();
            gLarge = LsTest::MakeSampleAbc(4000).Build();
            return true;
        },
        [] { gCorpus = {}; });
}
