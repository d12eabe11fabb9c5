#pragma once
// Kernel start-up and shutdown.
//
// Init (or InitKernel) runs once on the main thread before anything is allocated from the runtime:
// it starts the timer, builds the heap root and the global heap over the application's system
// allocator and installs the allocator. Destroy (ShutdownKernel) runs after every runtime object has
// been released: it waits for every kernel thread to end, destroys the global heap and the heap root,
// uninstalls the allocator and stops the timer. The kernel may be started again afterwards.
//
// Errors: start-up answers false when no global heap could be made (the allocator refused); then
// nothing stays installed and the application must not go on. Shutdown never fails; leaks show in
// LeaksDetected.
// Threading: main thread only, while no other kernel thread runs; no lock of its own.
#include "kernel/MemoryHeap.h"
#include "kernel/SysAlloc.h"

namespace Lodestone
{

class System
{
public:
    // Starts the kernel with the root heap description the application uses. True when the kernel
    // runs (a second start-up is ignored and leaves the first allocator in place).
    [[nodiscard]] static bool Init(SysAllocator* sysAlloc);
    static void Destroy();

    [[nodiscard]] static bool InitKernel(const HeapDesc& rootDesc, SysAllocator* sysAlloc);
    static void ShutdownKernel();

    // The installed allocator; null while the kernel is not running.
    static SysAllocator* GetSysAllocator() { return pSysAlloc; }

    // Set by shutdown when the global heap reported leaks.
    static bool LeaksDetected;

private:
    static SysAllocator* pSysAlloc;
};

} // namespace Lodestone
