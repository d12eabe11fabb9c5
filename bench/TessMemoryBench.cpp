// The geometry tools' memory against the standard containers and the system allocator, measured in
// one run; compare each pair as a ratio:
// - PagedAppendRead/8 and /24 against VectorPushBackRead/8 and /24: 10^6 elements of 8 and 24 bytes
//   appended, then read back by index (goal: at most 1.2 times the vector);
// - PagedSortByY against StdSortByY: 10^5 point indices ordered by their point's y, the scan-beam
//   order of the sweep (goal: at most 1.5 times std::sort);
// - LinearHeapAlloc against Malloc: 10^6 blocks of 8 to 64 bytes, then everything given back (goal: at
//   most 0.25 times malloc and free).
// bench-libs: render
#include "render/LinearHeap.h"
#include "render/tess/ArrayPagedLH.h"
#include "render/tess/PagedSort.h"
#include "render/tess/TessTypes.h"

#include "bench/BenchMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

constexpr uint64_t AppendCount = 1000000;
constexpr uint32_t SortCount = 100000;
constexpr uint32_t AllocCount = 1000000;

// Bytes must be a multiple of 8, since the division drops a remainder: 24 gives three words, but
// 20 would give two and an element of 16 bytes.
template <size_t Bytes>
struct Element
{
    uint64_t Words[Bytes / 8];
};

template <size_t Bytes>
void PagedAppendRead(benchmark::State& state)
{
    using E = Element<Bytes>;
    for (auto _ : state)
    {
        // Heap and array are built anew in each iteration, so growth from empty and the release at
        // the end of the scope are timed. The heap is declared first so that it outlives the array
        // using it.
        LinearHeap heap(Memory::GetGlobalHeap(), 8192);
        ArrayPagedLH<E, PagedGeometry::Vertices> a(&heap);
        // E{{i}} sets the first word and zeroes the rest, so the 24-byte element is written in
        // full.
        for (uint64_t i = 0; i < AppendCount; ++i)
            a.PushBack(E{{i}});
        uint64_t sum = 0;
        for (uint64_t i = 0; i < AppendCount; ++i)
            sum += a[i].Words[0];
        // Using the sum keeps the compiler from dropping the read loop.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * AppendCount);
}

template <size_t Bytes>
void VectorPushBackRead(benchmark::State& state)
{
    using E = Element<Bytes>;
    for (auto _ : state)
    {
        // No reserve: the vector's reallocations while growing are part of the baseline, as page
        // growth is on the other side.
        std::vector<E> v;
        for (uint64_t i = 0; i < AppendCount; ++i)
            v.push_back(E{{i}});
        uint64_t sum = 0;
        for (uint64_t i = 0; i < AppendCount; ++i)
            sum += v[i].Words[0];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * AppendCount);
}

BENCHMARK(PagedAppendRead<8>)->Name("PagedAppendRead/8")->Unit(benchmark::kMillisecond);
BENCHMARK(VectorPushBackRead<8>)->Name("VectorPushBackRead/8")->Unit(benchmark::kMillisecond);
BENCHMARK(PagedAppendRead<24>)->Name("PagedAppendRead/24")->Unit(benchmark::kMillisecond);
BENCHMARK(VectorPushBackRead<24>)->Name("VectorPushBackRead/24")->Unit(benchmark::kMillisecond);

// Points on shared scan lines, as a shape's are.
const std::vector<PointF>& SortPoints()
{
    // Built on the first call and shared, so both sorts get the same points; the fixed seed
    // repeats them from run to run.
    static const std::vector<PointF> points = []
    {
        std::mt19937 rng(82);
        std::vector<PointF> p(SortCount);
        // y takes 20,000 values in steps of 0.05, so 100,000 points put about five on each line
        // and the sorts meet many equal keys. x runs from 0 to 999.99 in steps of 0.01.
        for (PointF& q : p)
            q = {float(rng() % 100000) / 100, float(rng() % 20000) / 20};
        return p;
    }();
    return points;
}

void PagedSortByY(benchmark::State& state)
{
    const std::vector<PointF>& source = SortPoints();
    LinearHeap heap(Memory::GetGlobalHeap(), 8192);
    TessPointArray points(&heap);
    ArrayPagedLH<uint32_t, PagedGeometry::SweepIndices> indices(&heap);
    // Both arrays are filled once, before timing; the loop below only overwrites the indices in
    // place.
    for (uint32_t i = 0; i < SortCount; ++i)
    {
        points.PushBack(source[i]);
        indices.PushBack(i);
    }
    for (auto _ : state)
    {
        // Restores the unsorted order; without it every iteration after the first would sort
        // sorted input. The baseline times the same reset.
        for (uint32_t i = 0; i < SortCount; ++i)
            indices[i] = i;
        // Only the indices move. The comparator looks the points up through the pointer, so they
        // must stay unchanged during the sort.
        PagedSort(indices, 0, SortCount, ScanBeamLess{&points});
        benchmark::DoNotOptimize(indices[SortCount / 2]);
    }
    state.SetItemsProcessed(state.iterations() * SortCount);
}

void StdSortByY(benchmark::State& state)
{
    const std::vector<PointF>& points = SortPoints();
    std::vector<uint32_t> indices(SortCount);
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < SortCount; ++i)
            indices[i] = i;
        // Compares y alone; std::sort is not stable, so indices of points on the same line may
        // come out in any order.
        std::sort(indices.begin(), indices.end(), [&](uint32_t a, uint32_t b) { return points[a].y < points[b].y; });
        benchmark::DoNotOptimize(indices[SortCount / 2]);
    }
    state.SetItemsProcessed(state.iterations() * SortCount);
}

BENCHMARK(PagedSortByY)->Unit(benchmark::kMillisecond);
BENCHMARK(StdSortByY)->Unit(benchmark::kMillisecond);

// Both allocation benchmarks walk this one list, so they request the same sizes in the same order.
// Fetching it before the loop keeps its construction out of the time.
const std::vector<uint32_t>& AllocSizes()
{
    static const std::vector<uint32_t> sizes = []
    {
        std::mt19937 rng(64);
        std::vector<uint32_t> s(AllocCount);
        // The remainder is 0 to 56, so sizes run from 8 to 64 bytes, both ends included.
        for (uint32_t& v : s)
            v = 8 + rng() % 57;
        return s;
    }();
    return sizes;
}

void LinearHeapAlloc(benchmark::State& state)
{
    const std::vector<uint32_t>& sizes = AllocSizes();
    LinearHeap heap(Memory::GetGlobalHeap(), 8192);
    for (auto _ : state)
    {
        for (uint32_t s : sizes)
            benchmark::DoNotOptimize(heap.Alloc(s));
        // Gives back all blocks of the round in one call, so no pointers are stored. It is timed
        // because the baseline's frees are too.
        heap.ClearAndRelease();
    }
    state.SetItemsProcessed(state.iterations() * AllocCount);
}

void Malloc(benchmark::State& state)
{
    const std::vector<uint32_t>& sizes = AllocSizes();
    // Holds the pointers until the second loop frees them, so all 1,000,000 blocks are live at
    // once, as in the linear heap.
    std::vector<void*> blocks(AllocCount);
    for (auto _ : state)
    {
        for (uint32_t i = 0; i < AllocCount; ++i)
            blocks[i] = std::malloc(sizes[i]);
        benchmark::DoNotOptimize(blocks.data());
        for (void* p : blocks)
            std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * AllocCount);
}

BENCHMARK(LinearHeapAlloc)->Unit(benchmark::kMillisecond);
BENCHMARK(Malloc)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
