/*
 * Starts the timer and then the heap engine, and stops them in reverse order after the threads
 * have ended, with a non-null pSysAlloc as the mark that the kernel runs.
 */
#include "kernel/System.h"

#include "kernel/HeapRoot.h"
#include "kernel/Thread.h"
#include "kernel/Timer.h"

namespace Lodestone
{

SysAllocator* System::pSysAlloc = nullptr;
bool System::LeaksDetected = false;

bool System::Init(SysAllocator* sysAlloc)
{
    HeapDesc desc;
    desc.Flags = 0;
    desc.MinAlign = 16;
    desc.Granularity = 0x4000;
    desc.Reserve = 0x4000;
    desc.Threshold = 0x40000;
    desc.Limit = 0;
    desc.HeapId = 1;
    desc.Arena = 0;
    return InitKernel(desc, sysAlloc);
}

void System::Destroy()
{
    ShutdownKernel();
}

bool System::InitKernel(const HeapDesc& rootDesc, SysAllocator* sysAlloc)
{
    if (pSysAlloc) return true;
    if (!sysAlloc) return false;
    Timer::InitTimerSystem();
    // Read before InitHeapEngine, which may create the root: a failed start tears down only a root
    // that this call made.
    bool hadRoot = HeapRoot::GetRoot() != nullptr;
    if (!sysAlloc->InitHeapEngine(rootDesc))
    {
        // Every later allocation would fail: undo what this call built and say so.
        if (!hadRoot && !Memory::GetGlobalHeap()) sysAlloc->ShutdownHeapEngine();
        Timer::ShutdownTimerSystem();
        return false;
    }
    pSysAlloc = sysAlloc;
    return true;
}

void System::ShutdownKernel()
{
    if (!pSysAlloc) return;
    // Must come first: ending threads still release objects, and the list itself is freed through
    // Memory.
    ThreadList::Destroy();
    bool noLeaks = pSysAlloc->ShutdownHeapEngine();
    pSysAlloc = nullptr;
    LeaksDetected = !noLeaks;
    Timer::ShutdownTimerSystem();
}

} // namespace Lodestone
