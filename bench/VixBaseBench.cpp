// The video library's base against plain baselines in the same run:
// - 4 KB chunks through a locked VixSjRbf (take free, fill, put, take data, release) against memcpy of
//   the same chunks into a plain ring: SjRbfChunks / PlainRingChunks (goal at most 1.2;
//   PlainRingFourLockedSteps / PlainRingChunks is the floor for a joint with a lock);
// - a 20-block pattern of FIX and TEMP allocations and frees on vixHeap against malloc and free of the
//   same sizes: HeapPattern / MallocPattern (goal at most 1.5);
// - demultiplexing a 10 MB writer-made movie fed in 64 KB reads, consumers releasing every chunk,
//   against memcpy of the same reads: Demultiplex / CopyReads (goal at most 1.3).
// bench-libs: vix_vxm vix_base
#include "tools/vxm/VxmWriter.h"
#include "vix/base/VixHeap.h"
#include "vix/base/VixSj.h"
#include "vix/vxm/VixVxf.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace
{

constexpr uint32_t chunkBytes = 4096;
constexpr uint32_t ringBytes = 256 * 1024;

struct Area
{
    Area()
    {
        vixHeap_Initialize();
        vixVxfDmx_Initialize();
        bytes.resize(64 << 20);
        heap = vixHeap_Create(bytes.data(), uint32_t(bytes.size()));
    }
    std::vector<uint8_t> bytes;
    VixHeap* heap;
};

Area& area()
{
    static Area a;
    return a;
}

// Argument 1: the joint has its lock (as the player's joints do); 0: without.
void SjRbfChunks(benchmark::State& state)
{
    const VixSjRbfConfig config{int32_t(state.range(0)), ringBytes, 0, 64, "bench"};
    VixSjRbf* r = vixSjRbf_CreateByConfig(vixHeap_AsIf(area().heap), &config, VIX_HEAP_KIND_FIX);
    VixSj* sj = &r->Base;
    std::vector<uint8_t> source(chunkBytes, 0x5A);
    for (auto _ : state)
    {
        VixSjChunk c;
        vixSj_GetChunk(sj, 0, chunkBytes, &c);
        std::memcpy(c.data, source.data(), c.size);
        vixSj_PutChunk(sj, 1, c);
        vixSj_GetChunk(sj, 1, chunkBytes, &c);
        benchmark::DoNotOptimize(c.data[0]);
        vixSj_PutChunk(sj, 0, c);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * chunkBytes);
    vixSj_Destroy(sj);
}
BENCHMARK(SjRbfChunks)->Arg(1)->Arg(0);

void PlainRingChunks(benchmark::State& state)
{
    std::vector<uint8_t> ring(ringBytes), source(chunkBytes, 0x5A);
    uint32_t pos = 0;
    for (auto _ : state)
    {
        std::memcpy(ring.data() + pos, source.data(), chunkBytes);
        benchmark::DoNotOptimize(ring[pos]);
        pos = (pos + chunkBytes) % ringBytes;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * chunkBytes);
}
BENCHMARK(PlainRingChunks);

// The floor for any locked joint: the plain ring with one uncontended lock (a compare-exchange to enter,
// a release store to leave) around each of the joint's four operations. The enter after the copy waits
// for the copy's stores to drain, which is most of what SjRbfChunks/1 adds over PlainRingChunks.
void PlainRingFourLockedSteps(benchmark::State& state)
{
    std::vector<uint8_t> ring(ringBytes), source(chunkBytes, 0x5A);
    std::atomic<uint32_t> word{0};
    uint32_t pos = 0;
    auto step = [&word]
    {
        uint32_t free = 0;
        while (!word.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
            free = 0;
        word.store(0, std::memory_order_release);
    };
    for (auto _ : state)
    {
        step();
        std::memcpy(ring.data() + pos, source.data(), chunkBytes);
        step();
        step();
        benchmark::DoNotOptimize(ring[pos]);
        step();
        pos = (pos + chunkBytes) % ringBytes;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * chunkBytes);
}
BENCHMARK(PlainRingFourLockedSteps);

// Ten FIX blocks kept for the pattern's length and ten TEMP blocks freed as they come, as a player's
// buffers and a decoder's scratch are.
const uint32_t patternSizes[20] = {4096, 64,  1024, 256,  16384, 128, 512, 2048, 96,   8192,
                                   300,  700, 1500, 3000, 40,    900, 60,  5000, 2500, 100};

// Argument 1: through the locked operations (as the allocator interface calls them); 0: unlocked.
void HeapPattern(benchmark::State& state)
{
    VixHeap* heap = area().heap;
    const VixHeapIfOps& ops = state.range(0) ? heap->Ops->Locked : heap->Ops->Unlocked;
    void* blocks[20];
    for (auto _ : state)
    {
        for (int i = 0; i < 10; ++i)
            blocks[i] = ops.AllocFix(heap, patternSizes[i], "fix", 8);
        for (int i = 10; i < 20; ++i)
        {
            blocks[i] = ops.AllocTemp(heap, patternSizes[i], "temp", 16);
            benchmark::DoNotOptimize(blocks[i]);
            if (i % 2) ops.Free(heap, blocks[i - 1]), ops.Free(heap, blocks[i]);
        }
        for (int i = 9; i >= 0; --i)
            ops.Free(heap, blocks[i]);
    }
}
BENCHMARK(HeapPattern)->Arg(1)->Arg(0);

void MallocPattern(benchmark::State& state)
{
    void* blocks[20];
    for (auto _ : state)
    {
        for (int i = 0; i < 10; ++i)
            blocks[i] = std::malloc(patternSizes[i]);
        for (int i = 10; i < 20; ++i)
        {
            blocks[i] = std::malloc(patternSizes[i]);
            benchmark::DoNotOptimize(blocks[i]);
            if (i % 2) std::free(blocks[i - 1]), std::free(blocks[i]);
        }
        for (int i = 9; i >= 0; --i)
            std::free(blocks[i]);
    }
}
BENCHMARK(MallocPattern);

// About 10 MB: 25 fps pictures of 8-40 KB and audio blocks of 1-4 KB on two channels.
const vixtest::Bytes& benchMovie()
{
    static const vixtest::Bytes movie = []
    {
        std::mt19937 rng(12);
        vixtest::MoviePlan plan;
        vixtest::Bytes es;
        for (int i = 0; es.size() < 9'500'000; ++i)
        {
            vixtest::Bytes pic = {0, 0, 1, 0, 0, uint8_t((i % 12 ? 2 : 1) << 3)};
            pic.resize(8000 + rng() % 32000, uint8_t(i));
            es.insert(es.end(), pic.begin(), pic.end());
        }
        plan.video = vixtest::VideoPlan{es, 640, 480, 25, 1, 1};
        for (uint8_t channel : {0, 1})
        {
            vixtest::AudioPlan a;
            a.channel = channel;
            for (int i = 0; i < 600; ++i)
                a.blocks.push_back(vixtest::Bytes(1000 + rng() % 3000, channel));
            plan.audio.push_back(a);
        }
        return vixtest::writeMovie(plan).bytes;
    }();
    return movie;
}

constexpr uint32_t readBytes = 64 * 1024;

void Demultiplex(benchmark::State& state)
{
    const vixtest::Bytes& movie = benchMovie();
    VixHeapIf* heapIf = vixHeap_AsIf(area().heap);
    VixSjRbf* ring = vixSjRbf_Create(heapIf, 1 << 20, 64 * 1024, 64, "bench");
    VixVxfDmx* dmx = vixVxfDmx_Create(heapIf, 3);
    VixSjUni* outs[3] = {vixSjUni_Create(heapIf, 0, 128), vixSjUni_Create(heapIf, 0, 128),
                         vixSjUni_Create(heapIf, 0, 128)};
    vixVxfDmx_SetOutputSj(dmx, 0, &outs[0]->Base, VIXVXF_SIG_SFV, 0);
    vixVxfDmx_SetOutputSj(dmx, 1, &outs[1]->Base, VIXVXF_SIG_SFA, -1);
    vixVxfDmx_SetOutputSj(dmx, 2, &outs[2]->Base, 0, -1);
    vixVxfDmx_SetInputSj(dmx, &ring->Base);
    for (auto _ : state)
    {
        vixSj_Reset(&ring->Base);
        vixVxfDmx_Start(dmx);
        size_t fed = 0;
        while (vixVxfDmx_GetStatus(dmx) != VIXVXFDMX_FINISHED)
        {
            if (fed < movie.size())
            {
                VixSjChunk c;
                vixSj_GetChunk(&ring->Base, 0, readBytes, &c);
                const uint32_t n = uint32_t(std::min<size_t>(c.size, movie.size() - fed));
                std::memcpy(c.data, movie.data() + fed, n);
                fed += n;
                vixSj_CommitFreeChunk(&ring->Base, c, n);
                if (fed == movie.size()) vixVxfDmx_TerminateInput(dmx);
            }
            vixVxfDmx_Execute(dmx);
            for (VixSjUni* out : outs)
                for (;;)
                {
                    VixSjChunk c;
                    vixSj_GetChunk(&out->Base, 1, VIXSJ_NO_LIMIT, &c);
                    if (!c.size) break;
                    benchmark::DoNotOptimize(c.data[0]);
                    vixSj_PutChunk(&out->Base, 0, c);
                }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(movie.size()));
    for (VixSjUni* out : outs)
        vixSj_Destroy(&out->Base);
    vixVxfDmx_Destroy(dmx);
    vixSj_Destroy(&ring->Base);
}
BENCHMARK(Demultiplex)->Unit(benchmark::kMillisecond);

void CopyReads(benchmark::State& state)
{
    const vixtest::Bytes& movie = benchMovie();
    std::vector<uint8_t> ring(1 << 20);
    for (auto _ : state)
    {
        size_t pos = 0;
        for (size_t fed = 0; fed < movie.size(); fed += readBytes)
        {
            const size_t n = std::min<size_t>(readBytes, movie.size() - fed);
            std::memcpy(ring.data() + pos, movie.data() + fed, n);
            benchmark::DoNotOptimize(ring[pos]);
            pos = (pos + readBytes) % ring.size();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(movie.size()));
}
BENCHMARK(CopyReads)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
