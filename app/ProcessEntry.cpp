/*
 * Brings the runtime up, runs the one application object and takes both down again in reverse
 * order. runApplication drives the sequence: createApp leaves a reason behind when it fails,
 * reportStartupFailure turns that reason into a message, and destroyApp runs whichever way the
 * start went. The result travels on to exitStatusFor, which reduces it to a process status.
 */
#include "app/ProcessEntry.h"

#include "app/PlayerApp.h"
#include "kernel/MemoryHeap.h"
#include "kernel/System.h"
#include "platform/StartupFailure.h"
#include "services/Logger.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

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
        Lodestone::Platform::NoteStartupFailure("the runtime could not start (no memory)");
        return nullptr;
    }
    // Raw storage from the runtime's heap with the object built in place, so destroyApp has to run
    // the destructor and Free by hand; a plain delete would not match.
    void* block = Lodestone::Memory::Alloc(sizeof(PlayerApp));
    if (!block)
    {
        Logger::print("[Platform] Out of memory for the application.\n");
        Lodestone::Platform::NoteStartupFailure("no memory for the application");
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
    // Comes after Free, which still needs the runtime's heap, and also runs for a null app because
    // Init may have succeeded before the allocation failed.
    Lodestone::System::Destroy();
}

int runApplication(int argc, const char* const* argv, Lodestone::SysAllocator& sysAlloc)
{
    // Drops any reason left from an earlier run, so the report can only show one noted by this
    // run.
    Lodestone::Platform::ClearStartupFailure();
    PlayerApp* app = createApp(sysAlloc);
    const int result = app ? app->Run(argc, argv) : -1;
    // Said whatever the log's setting: with logging off a failed start-up would otherwise end in
    // silence.
    if (result < 0) reportStartupFailure(argc > 0 ? argv[0] : nullptr, result);
    Logger::print("[Platform] App returned with result %d\n", result);
    destroyApp(app);
    Logger::print("[Platform] Destroy App Instance\n");
    if (result == 0 && Lodestone::System::LeaksDetected) Logger::print("[Platform] Memory Leaks Detected!\n");
    return result;
}

void reportStartupFailure(const char* program, int result)
{
    const std::string& why = Lodestone::Platform::GetStartupFailure();
    const char* name = program && *program ? program : "bantrel";
    if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
    if (why.empty())
        std::fprintf(stderr, "%s: the start-up failed (result %d)\n", name, result);
    else
        std::fprintf(stderr, "%s: %s\n", name, why.c_str());
    std::fflush(stderr);
}

int exitStatusFor(int result)
{
    return result < 0 ? 1 : 0;
}
