#include "app/ProcessEntry.h"

#include "app/PlayerApp.h"
#include "kernel/MemoryHeap.h"
#include "kernel/System.h"
#include "services/Logger.h"

#include <new>

Lodestone::SysAllocator& processSysAllocator()
{
    static Lodestone::AlignedSysAlloc allocator;
    return allocator;
}

PlayerApp* createApp(Lodestone::SysAllocator& sysAlloc)
{
    // Without a global heap nothing of the runtime can be allocated: treated like no memory.
    if (!Lodestone::System::Init(&sysAlloc))
    {
        Logger::print("[Platform] Runtime system start-up failed.\n");
        return nullptr;
    }
    void* block = Lodestone::Memory::Alloc(sizeof(PlayerApp));
    if (!block)
    {
        Logger::print("[Platform] Out of memory for the application.\n");
        return nullptr;
    }
    return new (block) PlayerApp();
}

void destroyApp(PlayerApp* app)
{
    if (app)
    {
        app->~PlayerApp();
        Lodestone::Memory::Free(app);
    }
    Lodestone::System::Destroy();
}

int runApplication(int argc, const char* const* argv, Lodestone::SysAllocator& sysAlloc)
{
    PlayerApp* app = createApp(sysAlloc);
    const int result = app ? app->Run(argc, argv) : -1;
    Logger::print("[Platform] App returned with result %d\n", result);
    destroyApp(app);
    Logger::print("[Platform] Destroy App Instance\n");
    if (result == 0 && Lodestone::System::LeaksDetected) Logger::print("[Platform] Memory Leaks Detected!\n");
    return result;
}

int exitStatusFor(int result)
{
    return result < 0 ? 1 : 0;
}
