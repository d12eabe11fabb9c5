// The program around a benchmark file: the kernel (or only its heap engine) is up while the
// registered benchmarks run. Optional set-up and tear-down run inside that window.
#pragma once

#include "kernel/MemoryHeap.h"
#include "kernel/SysAlloc.h"
#include "kernel/System.h"

#include <benchmark/benchmark.h>

namespace LsBench
{

inline void RunRegistered(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}

inline bool NoSetUp()
{
    return true;
}
inline void NoTearDown() {}

// With System::Init over an aligned system allocator; a set-up answering false ends with 1.
template <class SetUp = bool (*)(), class TearDown = void (*)()>
int RunWithKernel(int argc, char** argv, SetUp setUp = NoSetUp, TearDown tearDown = NoTearDown)
{
    Lodestone::AlignedSysAlloc alloc;
    if (!Lodestone::System::Init(&alloc)) return 1;
    int result = 1;
    if (setUp())
    {
        RunRegistered(argc, argv);
        result = 0;
    }
    tearDown();
    Lodestone::System::Destroy();
    return result;
}

// Around a file's world: made once the kernel is up, the benchmarks run when ready(world) answers
// true, and it goes before the kernel does.
template <class World, class Ready>
int RunWithWorld(int argc, char** argv, World*& world, Ready ready)
{
    return RunWithKernel(
        argc, argv,
        [&]
        {
            world = new World;
            return ready(*world);
        },
        [&]
        {
            delete world;
            world = nullptr;
        });
}

// With only the heap engine, for code that needs the global heap and nothing else of the kernel.
inline int RunOnHeapEngine(int argc, char** argv)
{
    Lodestone::AlignedSysAlloc alloc;
    alloc.InitHeapEngine(Lodestone::HeapDesc());
    RunRegistered(argc, argv);
    return 0;
}

} // namespace LsBench
