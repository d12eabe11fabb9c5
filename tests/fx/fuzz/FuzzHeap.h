#pragma once
// The kernel heap the text routines allocate from, started once per fuzzing process.
#include "kernel/MemoryHeap.h"
#include "kernel/SysAlloc.h"

namespace LsFuzz
{
inline void StartHeap()
{
    static Lodestone::AlignedSysAlloc sys;
    static bool started = sys.InitHeapEngine(Lodestone::HeapDesc());
    (void)started;
}
} // namespace LsFuzz
