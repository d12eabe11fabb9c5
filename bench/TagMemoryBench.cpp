// Tag memory: 1,000,000 small allocations (8 to 120 bytes) and FreeAll, against malloc and free of
// the same sizes (goal: ratio <= 0.5).
// bench-libs: fx_load fx kernel
#include "bench/BenchMain.h"

#include "fx/load/MovieData.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

constexpr int Count = 1000000;

// 37 and the prime 113 share no factor, so the sizes run through all of 8 to 120 before repeating:
// i = 0, 1, 2, 3, 4 gives 8, 45, 82, 119, 43. The largest product, 999,999 * 37, still fits an
// int.
size_t SizeAt(int i)
{
    return size_t(8 + (i * 37) % 113);
}

void MallocAndFree(benchmark::State& state)
{
    // Allocated once outside the loop; the timed part stores and reads back the pointers, since
    // free needs each one.
    std::vector<void*> blocks(Count);
    for (auto _ : state)
    {
        for (int i = 0; i < Count; ++i)
            blocks[size_t(i)] = std::malloc(SizeAt(i));
        benchmark::DoNotOptimize(blocks.data());
        for (void* p : blocks)
            std::free(p);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}

void TagMemoryAndFreeAll(benchmark::State& state)
{
    TagMemoryAllocator memory(Memory::GetGlobalHeap());
    for (auto _ : state)
    {
        // No pointers are kept: FreeAll gives back the whole round at once, inside the timed loop
        // as free is above.
        for (int i = 0; i < Count; ++i)
            benchmark::DoNotOptimize(memory.Alloc(SizeAt(i)));
        memory.FreeAll();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}

BENCHMARK(MallocAndFree)->Unit(benchmark::kMillisecond);
BENCHMARK(TagMemoryAndFreeAll)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
