// The runtime heap against the system malloc on the same workloads, measured in one run:
// - alloc/free pairs of 16, 64, 256 and 512 bytes (global heap, and a heap without locking);
// - a mixed workload: a ring of 512 live blocks, each step frees one and allocates a random size;
// - large blocks (8 KB and 64 KB pairs);
// - 1 and 4 threads on one shared heap and on private heaps per thread;
// - alloc/free pairs from 1, 2, 4 and 8 threads on one shared heap (the contended heap lock);
// - owner lookup (GetAllocHeap) of small and large blocks with 10, 1,000 and 100,000 live large
//   blocks: small lookups should not depend on the number of large blocks.
// Compare heap/malloc pairs as ratios. Every figure is taken in a process that has started a thread,
// as the program has.
#include "kernel/MemoryHeap.h"
#include "kernel/SysAlloc.h"
#include "port/sys/Lock.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <pthread.h>
#include <random>
#include <thread>
#include <vector>

using namespace Lodestone;

namespace
{

MemoryHeap* SharedHeap = nullptr;

// Mostly small sizes with a tail of larger ones, fixed for every run.
const std::vector<std::size_t>& MixedSizes()
{
    static const std::vector<std::size_t> sizes = []
    {
        std::mt19937 rng(42);
        std::vector<std::size_t> v(4096);
        for (std::size_t& s : v)
        {
            unsigned r = rng() % 100;
            s = r < 70 ? 1 + rng() % 128 : r < 95 ? 1 + rng() % 1024 : 1024 + rng() % 8192;
        }
        return v;
    }();
    return sizes;
}

struct HeapOps
{
    static void* Alloc(MemoryHeap* heap, std::size_t size) { return heap->Alloc(size); }
    static void Free(void* p) { Memory::Free(p); }
};
struct MallocOps
{
    static void* Alloc(MemoryHeap*, std::size_t size) { return std::malloc(size); }
    static void Free(void* p) { std::free(p); }
};

// A heap gives a page back the moment its last block goes, so an otherwise empty heap would pay a
// page round trip per pair; like any running program, the heap keeps one block live.
template <class Ops>
void Pair(benchmark::State& state, MemoryHeap* heap)
{
    const std::size_t size = std::size_t(state.range(0));
    void* resident = Ops::Alloc(heap, 16);
    for (auto _ : state)
    {
        void* p = Ops::Alloc(heap, size);
        benchmark::DoNotOptimize(p);
        Ops::Free(p);
    }
    Ops::Free(resident);
}
// The same pairs in an empty heap: each pair takes and returns a page.
void BM_PairEmptyHeap_Heap(benchmark::State& state)
{
    MemoryHeap* heap = Memory::GetGlobalHeap()->CreateHeap("Empty", HeapDesc());
    const std::size_t size = std::size_t(state.range(0));
    for (auto _ : state)
    {
        void* p = heap->Alloc(size);
        benchmark::DoNotOptimize(p);
        Memory::Free(p);
    }
    heap->Release();
}
BENCHMARK(BM_PairEmptyHeap_Heap)->Arg(16);
void BM_Pair_Heap(benchmark::State& state)
{
    Pair<HeapOps>(state, Memory::GetGlobalHeap());
}
void BM_Pair_HeapNoLock(benchmark::State& state)
{
    HeapDesc desc;
    desc.Flags = HeapDesc::HeapFlag_SingleThreaded;
    MemoryHeap* heap = Memory::GetGlobalHeap()->CreateHeap("NoLock", desc);
    Pair<HeapOps>(state, heap);
    heap->Release();
}
void BM_Pair_Malloc(benchmark::State& state)
{
    Pair<MallocOps>(state, nullptr);
}
BENCHMARK(BM_Pair_Heap)->Arg(16)->Arg(64)->Arg(256)->Arg(512);
BENCHMARK(BM_Pair_HeapNoLock)->Arg(16)->Arg(64)->Arg(256)->Arg(512);
BENCHMARK(BM_Pair_Malloc)->Arg(16)->Arg(64)->Arg(256)->Arg(512);

template <class Ops>
void Mixed(benchmark::State& state, MemoryHeap* heap)
{
    const std::vector<std::size_t>& sizes = MixedSizes();
    void* ring[512] = {};
    std::size_t i = 0;
    for (auto _ : state)
    {
        void*& slot = ring[i & 511];
        Ops::Free(slot);
        slot = Ops::Alloc(heap, sizes[i & 4095]);
        benchmark::DoNotOptimize(slot);
        i++;
    }
    for (void* p : ring)
        Ops::Free(p);
}
void BM_Mixed_Heap(benchmark::State& state)
{
    Mixed<HeapOps>(state, Memory::GetGlobalHeap());
}
void BM_Mixed_Malloc(benchmark::State& state)
{
    Mixed<MallocOps>(state, nullptr);
}
BENCHMARK(BM_Mixed_Heap);
BENCHMARK(BM_Mixed_Malloc);

BENCHMARK(BM_Pair_Heap)->Name("BM_Large_Heap")->Arg(8192)->Arg(65536);
BENCHMARK(BM_Pair_Malloc)->Name("BM_Large_Malloc")->Arg(8192)->Arg(65536);

// Threads: small mixed sizes with a ring of 64 live blocks per thread.
template <class Ops>
void Threaded(benchmark::State& state, MemoryHeap* heap)
{
    const std::vector<std::size_t>& sizes = MixedSizes();
    void* ring[64] = {};
    std::size_t i = std::size_t(state.thread_index()) * 977;
    for (auto _ : state)
    {
        void*& slot = ring[i & 63];
        Ops::Free(slot);
        std::size_t size = sizes[i & 4095];
        slot = Ops::Alloc(heap, size > 512 ? size & 511 : size);
        benchmark::DoNotOptimize(slot);
        i++;
    }
    for (void* p : ring)
        Ops::Free(p);
}
void BM_Threads_SharedHeap(benchmark::State& state)
{
    Threaded<HeapOps>(state, SharedHeap);
}
void BM_Threads_PrivateHeaps(benchmark::State& state)
{
    MemoryHeap* heap = Memory::GetGlobalHeap()->CreateHeap("Private", HeapDesc());
    Threaded<HeapOps>(state, heap);
    heap->Release();
}
void BM_Threads_Malloc(benchmark::State& state)
{
    Threaded<MallocOps>(state, nullptr);
}
BENCHMARK(BM_Threads_SharedHeap)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Threads_PrivateHeaps)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Threads_Malloc)->Threads(1)->Threads(4)->UseRealTime();

// Alloc/free pairs of 64 bytes from 1, 2, 4 and 8 threads at once on one shared heap: the heap
// lock under contention. Compare each thread count's time per pair with one thread's.
template <class Ops>
void SharedPairs(benchmark::State& state, MemoryHeap* heap)
{
    for (auto _ : state)
    {
        void* p = Ops::Alloc(heap, 64);
        benchmark::DoNotOptimize(p);
        Ops::Free(p);
    }
}
void BM_SharedPairs_Heap(benchmark::State& state)
{
    SharedPairs<HeapOps>(state, SharedHeap);
}
void BM_SharedPairs_Malloc(benchmark::State& state)
{
    SharedPairs<MallocOps>(state, nullptr);
}
BENCHMARK(BM_SharedPairs_Heap)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_SharedPairs_Malloc)->ThreadRange(1, 8)->UseRealTime();

// The heap lock alone, uncontended: one lock and unlock, against a recursive pthread mutex.
void BM_LockPair_Adaptive(benchmark::State& state)
{
    static port::sys::RecursiveLock lock;
    for (auto _ : state)
    {
        lock.lock();
        benchmark::ClobberMemory();
        lock.unlock();
    }
}
void BM_LockPair_PthreadRecursive(benchmark::State& state)
{
    static pthread_mutex_t mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    for (auto _ : state)
    {
        pthread_mutex_lock(&mutex);
        benchmark::ClobberMemory();
        pthread_mutex_unlock(&mutex);
    }
}
BENCHMARK(BM_LockPair_Adaptive);
BENCHMARK(BM_LockPair_PthreadRecursive);

// Owner lookup among range(0) live large blocks.
void Owner(benchmark::State& state, bool large)
{
    MemoryHeap* global = Memory::GetGlobalHeap();
    std::vector<void*> bigs(std::size_t(state.range(0)));
    for (void*& p : bigs)
        p = global->Alloc(600);
    std::vector<void*> smalls(1024);
    for (void*& p : smalls)
        p = global->Alloc(48);
    std::vector<void*>& probes = large ? bigs : smalls;
    std::mt19937 rng(5);
    std::vector<void*> order(4096);
    for (void*& p : order)
        p = static_cast<char*>(probes[rng() % probes.size()]) + 8;
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(global->GetAllocHeap(order[i++ & 4095]));
    for (void* p : bigs)
        global->Free(p);
    for (void* p : smalls)
        global->Free(p);
}
void BM_Owner_Small(benchmark::State& state)
{
    Owner(state, false);
}
void BM_Owner_Large(benchmark::State& state)
{
    Owner(state, true);
}
BENCHMARK(BM_Owner_Small)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_Owner_Large)->Arg(10)->Arg(1000)->Arg(100000);

} // namespace

int main(int argc, char** argv)
{
    AlignedSysAlloc sys;
    if (!sys.InitHeapEngine(HeapDesc())) return 1;
    SharedHeap = Memory::GetGlobalHeap()->CreateHeap("Shared", HeapDesc());
    // Keeps the shared heap's page, so that pairs measure the lock and the bins, not page turnover.
    void* resident = SharedHeap->Alloc(16);
    // The C library drops its lock and malloc atomics while a process has only ever had one thread;
    // the program never runs like that, so neither does the comparison.
    std::thread([] {}).join();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Memory::Free(resident);
    SharedHeap->Release();
    return sys.ShutdownHeapEngine() ? 0 : 1;
}
