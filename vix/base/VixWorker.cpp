/*
 * Implements locks placed in caller memory and, on top of them, worker threads that each hold one
 * job. A request stores the job, marks the worker busy and wakes its thread; that thread, or a
 * caller completing or destroying the worker, then takes the worker's lock, runs the job and
 * clears the busy mark. A module lock serialises requests, completion, polling and settings, so
 * VIXDLG_Initialize has to come before VIXDLG_Create. Polling compares the current job number and
 * busy mark and never blocks on the job itself.
 */
#include "vix/base/VixWorker.h"

#include "port/sys/Event.h"
#include "port/sys/Lock.h"
#include "port/sys/Thread.h"
#include "vix/base/VixBase.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

// ---- locks -------------------------------------------------------------------------------------------

struct VixCrs
{
    port::sys::RecursiveLock lock;
};
// Rounding the work address up to 8 can cost 7 bytes, so the lock has to fit in what remains.
static_assert(sizeof(VixCrs) + 7 <= VIXCRS_WORK_SIZE);

VixCrs* VIXCRS_Create(void* work, uint32_t size)
{
    vixBanner_Record(VIX_BANNER_CRS);
    if (!work)
    {
        VIXERR_Notify("VIXCRS_Create : Illegal parameter is passed.");
        return nullptr;
    }
    if (size < VIXCRS_WORK_SIZE)
    {
        VIXERR_Notify("VIXCRS_Create : Work area size is too short.");
        return nullptr;
    }
    // An address ending in 0x1003 becomes 0x1008. The result may therefore differ from work, and
    // callers must keep the returned pointer for the other calls.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(work) + 7) & ~uintptr_t(7);
    return new (reinterpret_cast<void*>(at)) VixCrs;
}

void VIXCRS_Destroy(VixCrs* lock)
{
    if (!lock)
    {
        VIXERR_Notify("VIXCRS_Destroy : NULL pointer is passed.");
        return;
    }
    lock->~VixCrs();
    std::memset(static_cast<void*>(lock), 0, sizeof(VixCrs));
}

int32_t VIXCRS_Enter(VixCrs* lock)
{
    if (!lock)
    {
        VIXERR_Notify("VIXCRS_Enter : NULL pointer is passed.");
        return -1;
    }
    lock->lock.lock();
    return 0;
}

int32_t VIXCRS_Leave(VixCrs* lock)
{
    if (!lock)
    {
        VIXERR_Notify("VIXCRS_Leave : NULL pointer is passed.");
        return -1;
    }
    lock->lock.unlock();
    return 0;
}

// ---- workers -----------------------------------------------------------------------------------------

struct VixDlg
{
    // Set to 1 as the last step of creation; usable() rejects the worker until then.
    std::atomic<uint32_t> valid{0};
    // Stays 1 from the request until the job has returned, not just until it starts.
    std::atomic<uint32_t> busy{0};
    port::sys::ManualEvent wake;
    VixDlgJob job = nullptr; // guarded by the worker lock
    void* user = nullptr;
    int32_t jobNumber = 0;
    std::atomic<uint32_t> started{0};
    std::atomic<uint32_t> quit{0};
    std::atomic<uint32_t> ended{0};
    uint32_t threadId = 0;
    int32_t priority = 0;
    uint64_t affinity = 0;
    alignas(8) unsigned char lockArea[VIXCRS_WORK_SIZE];

    // lockArea is already aligned to 8, so VIXCRS_Create places the lock exactly at its start and
    // this cast finds it.
    VixCrs* lock() { return reinterpret_cast<VixCrs*>(lockArea); }
};
static_assert(sizeof(VixDlg) + 7 <= VIXDLG_WORK_SIZE);

namespace
{

// Counts nested initialisations; the module lock lives from the first to the matching last
// finalise.
int32_t initCount = 0;
alignas(8) unsigned char moduleLockArea[VIXCRS_WORK_SIZE];
VixCrs* moduleLock = nullptr;

const VixDlgSystem systemCalls = {
    [](uint32_t id, int priority) { return port::sys::setThreadPriority(id, priority); },
    [](uint32_t id) { return port::sys::threadPriority(id); },
    [](uint32_t id, uint64_t mask) { return port::sys::setThreadAffinity(id, mask); },
    [](uint64_t* mask) { return port::sys::processAffinityMask(*mask); },
};
std::atomic<const VixDlgSystem*> currentSystem{&systemCalls};

const VixDlgSystem& sys()
{
    return *currentSystem.load(std::memory_order_acquire);
}

struct ModuleScope
{
    ModuleScope() { VIXCRS_Enter(moduleLock); }
    ~ModuleScope() { VIXCRS_Leave(moduleLock); }
};

bool usable(VixDlg* worker)
{
    if (!worker)
    {
        VIXERR_Notify("NULL pointer is passed.");
        return false;
    }
    if (worker->valid.load(std::memory_order_acquire) != 1)
    {
        VIXERR_Notify("Invalid handle is passed.");
        return false;
    }
    return true;
}

// Runs the pending job under the worker lock unless the worker has run it already.
void runPending(VixDlg* worker)
{
    // The worker thread and a caller can both arrive here for one job. Whoever gets the lock first
    // runs it; the other waits, then finds busy at 0 and leaves. A caller thus returns only after
    // the job is done.
    VIXCRS_Enter(worker->lock());
    if (worker->busy.load(std::memory_order_acquire) == 1)
    {
        if (worker->job) worker->job(worker->user);
        // Cleared after the job returns, with release order, so a poller that reads 0 also sees
        // what the job wrote. A null job is skipped but still counts as completed.
        worker->busy.store(0, std::memory_order_release);
    }
    VIXCRS_Leave(worker->lock());
}

void workerMain(void* argument)
{
    auto* worker = static_cast<VixDlg*>(argument);
    worker->threadId = port::sys::currentThreadId();
    worker->started.store(1, std::memory_order_release);
    for (;;)
    {
        worker->wake.wait(port::sys::kWaitForever);
        // Reset before looking for work: a request that sets the event during a job then causes
        // another round. Resetting after the job could lose that wake-up.
        worker->wake.reset();
        if (worker->quit.load(std::memory_order_acquire))
        {
            // The last touch of the work area: the destroyer may reuse it at once.
            worker->ended.store(1, std::memory_order_release);
            return;
        }
        runPending(worker);
    }
}

void sleepMs(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// The table is kept by pointer, not copied, so it must outlive its use.
void VIXDLG_SetSystem(const VixDlgSystem* system)
{
    currentSystem.store(system ? system : &systemCalls, std::memory_order_release);
}

void VIXDLG_Initialize()
{
    vixBanner_Record(VIX_BANNER_DLG);
    if (initCount++ == 0) moduleLock = VIXCRS_Create(moduleLockArea, sizeof moduleLockArea);
}

void VIXDLG_Finalize()
{
    if (initCount <= 0) return;
    if (--initCount == 0 && moduleLock)
    {
        VIXCRS_Destroy(moduleLock);
        moduleLock = nullptr;
    }
}

VixDlg* VIXDLG_Create(void* work, uint32_t size)
{
    ModuleScope scope;
    if (!work)
    {
        VIXERR_Notify("NULL pointer is passed.");
        return nullptr;
    }
    if (size < VIXDLG_WORK_SIZE)
    {
        VIXERR_Notify("Work area size is too short.");
        return nullptr;
    }
    const uintptr_t at = (reinterpret_cast<uintptr_t>(work) + 7) & ~uintptr_t(7);
    std::memset(reinterpret_cast<void*>(at), 0, sizeof(VixDlg));
    auto* worker = new (reinterpret_cast<void*>(at)) VixDlg;
    if (!VIXCRS_Create(worker->lockArea, sizeof worker->lockArea))
    {
        VIXERR_Notify("E2004112602 : Can not create critical section.");
        worker->~VixDlg();
        return nullptr;
    }
    if (!port::sys::startThread(0, workerMain, worker))
    {
        VIXERR_Notify("E2004112603 : Can not create thread.");
        VIXCRS_Destroy(worker->lock());
        worker->~VixDlg();
        return nullptr;
    }
    // The thread stores its id before raising started, so threadId is valid for the priority query
    // below.
    while (!worker->started.load(std::memory_order_acquire))
        sleepMs(1);
    worker->priority = sys().GetPriority(worker->threadId);
    worker->affinity = ~uint64_t(0);
    worker->valid.store(1, std::memory_order_release);
    return worker;
}

void VIXDLG_Destroy(VixDlg* worker)
{
    ModuleScope scope;
    if (!usable(worker)) return;
    // A job still pending is finished, not dropped, before the thread is told to quit.
    if (worker->busy.load(std::memory_order_acquire))
    {
        worker->wake.set();
        runPending(worker);
    }
    worker->quit.store(1, std::memory_order_release);
    // The work area may be cleared only after the thread has raised ended. The event is set again
    // each round because the thread resets it after every wait.
    while (!worker->ended.load(std::memory_order_acquire))
    {
        worker->wake.set();
        for (int i = 0; i < 1000 && !worker->ended.load(std::memory_order_acquire); ++i)
            std::this_thread::yield();
        if (!worker->ended.load(std::memory_order_acquire)) sleepMs(10);
    }
    worker->wake.reset();
    VIXCRS_Destroy(worker->lock());
    worker->~VixDlg();
    // Zeroing also clears valid, so a later call with the old pointer is rejected while the memory
    // stays untouched.
    std::memset(static_cast<void*>(worker), 0, sizeof(VixDlg));
}

int32_t VIXDLG_Request(VixDlg* worker, VixDlgJob job, void* user)
{
    ModuleScope scope;
    // Only this function sets busy to 1, and it does so inside the module lock, so two posters
    // cannot both pass this test.
    if (!usable(worker) || worker->busy.load(std::memory_order_acquire)) return -1;
    VIXCRS_Enter(worker->lock());
    worker->job = job;
    worker->user = user;
    worker->busy.store(1, std::memory_order_release);
    // After 0x7FFFFFFE the next number is 1. Numbers stay positive, so -1 can mean refused.
    int32_t next = worker->jobNumber + 1;
    if (next <= 0 || next >= 0x7FFFFFFF) next = 1; // numbers run 1 to 0x7FFFFFFE
    worker->jobNumber = next;
    VIXCRS_Leave(worker->lock());
    worker->wake.set();
    return next;
}

void VIXDLG_Complete(VixDlg* worker, int32_t jobNumber)
{
    ModuleScope scope;
    if (!usable(worker)) return;
    // A number that is no longer current belongs to a finished job, so there is nothing to wait
    // for.
    if (!worker->busy.load(std::memory_order_acquire) || jobNumber != worker->jobNumber) return;
    worker->wake.set();
    runPending(worker);
}

int32_t VIXDLG_IsBusy(VixDlg* worker)
{
    ModuleScope scope;
    if (!usable(worker)) return -1;
    const uint32_t busy = worker->busy.load(std::memory_order_acquire);
    if (busy) worker->wake.set();
    return int32_t(busy);
}

// Gives 0 only while that very job is pending or for an unusable worker. With job 5 running,
// asking about 4 gives 1.
int32_t VIXDLG_CheckComplete(VixDlg* worker, int32_t jobNumber)
{
    ModuleScope scope;
    if (!usable(worker)) return 0;
    if (worker->busy.load(std::memory_order_acquire) && jobNumber == worker->jobNumber)
    {
        worker->wake.set();
        return 0;
    }
    return 1;
}

int32_t VIXDLG_GetPriority(VixDlg* worker)
{
    ModuleScope scope;
    return usable(worker) ? worker->priority : 0;
}

void VIXDLG_SetPriority(VixDlg* worker, int32_t priority)
{
    ModuleScope scope;
    if (!usable(worker) || priority == worker->priority) return;
    sys().SetPriority(worker->threadId, priority);
    // Reads the priority back, so the stored value is what the system reports rather than what was
    // asked for.
    worker->priority = sys().GetPriority(worker->threadId);
}

void VIXDLG_SetAffinityMask(VixDlg* worker, uint32_t mask)
{
    ModuleScope scope;
    if (!usable(worker) || mask == worker->affinity) return;
    uint64_t process = 0;
    if (!sys().GetProcessAffinity(&process)) process = ~uint64_t(0);
    // Limits the request to the process's processors: mask 0xF0 with process mask 0x3C applies
    // 0x30. The unreduced 0xF0 is stored, so repeating the same request returns early. An empty
    // overlap changes nothing.
    const uint64_t applied = mask & process;
    if (applied != 0 && sys().SetAffinity(worker->threadId, applied)) worker->affinity = mask;
}

uint32_t VIXDLG_GetThreadId(VixDlg* worker)
{
    return worker ? worker->threadId : 0;
}

uint64_t VIXDLG_GetAffinityMask(VixDlg* worker)
{
    return worker ? worker->affinity : 0;
}

// Lets a test reach the wrap quickly: after setting 0x7FFFFFFE, the next request returns 1.
void VIXDLG_SetJobNumberForTest(VixDlg* worker, int32_t jobNumber)
{
    ModuleScope scope;
    if (usable(worker)) worker->jobNumber = jobNumber;
}
