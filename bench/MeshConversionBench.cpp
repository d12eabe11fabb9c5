// The mesh cache's copies, measured in one run; compare as ratios:
// - ConvertBatched12To20 against Memcpy20: 100,000 shape vertices (12 bytes: 16-bit position, colour
//   word, two factor bytes) converted into a 20-byte batch format (float position, colour bytes,
//   factors, a filled batch factor) through the 8 KB batching, against a memcpy of the same number
//   of destination bytes (goal: at least 0.25 of memcpy's throughput in destination bytes);
// - CopyIndices/1 (the chosen variant, SSE2 here) against CopyIndices/0 (the plain loop): 6,144
//   indices with a base vertex, aligned (goal: at least twice the plain loop's speed).
// bench-libs: render
#include "bench/BenchMain.h"
#include "render/VertexOutput.h"
#include "render/meshcache/VertexConversion.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

constexpr unsigned Vertices = 100000;
constexpr VertexElement BatchElements[] = {{0, 0x162},   {8, 0x214},    {12, 0x1211},
                                           {13, 0x2211}, {16, 0x10421}, {0, 0}};
const VertexFormat BatchFormat{20, BatchElements, nullptr};

const std::vector<ShapeVertex>& Source()
{
    static const std::vector<ShapeVertex> v = []
    {
        std::vector<ShapeVertex> r(Vertices);
        for (unsigned i = 0; i < Vertices; ++i)
            r[i] = {int16_t(i % 3000), int16_t(i / 3000), 0xFF000000u | i,
                    uint8_t(i),        uint8_t(i >> 8),   {0, 0}};
        return r;
    }();
    return v;
}

void BM_ConvertBatched12To20(benchmark::State& state)
{
    const std::vector<ShapeVertex>& src = Source();
    std::vector<uint8_t> dest(size_t(Vertices) * 20);
    for (auto _ : state)
    {
        ShapeVertexFormat.ConvertVerticesBatched(src.data(), &BatchFormat, dest.data(), Vertices, 3);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dest.size()));
}
BENCHMARK(BM_ConvertBatched12To20);

void BM_Memcpy20(benchmark::State& state)
{
    std::vector<uint8_t> src(size_t(Vertices) * 20, 1), dest(size_t(Vertices) * 20);
    for (auto _ : state)
    {
        std::memcpy(dest.data(), src.data(), dest.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dest.size()));
}
BENCHMARK(BM_Memcpy20);

void BM_CopyIndices(benchmark::State& state)
{
    unsigned n = 0;
    const IndexCopyVariant* variants = GetIndexCopyVariants(&n);
    const CopyIndicesFunc copy = state.range(0) == 0 ? variants[0].Copy : nullptr;
    alignas(16) static uint16_t src[6144], dest[6144];
    for (unsigned i = 0; i < 6144; ++i)
        src[i] = uint16_t(i * 7);
    for (auto _ : state)
    {
        if (copy)
            copy(dest, src, 6144, 1000);
        else
            CopyIndicesWithBase(dest, src, 6144, 1000);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 6144);
}
BENCHMARK(BM_CopyIndices)->Arg(0)->Arg(1);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
