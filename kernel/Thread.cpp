/*
 * Runs kernel threads over the port layer and tracks them for shutdown. Start takes a reference,
 * lists the thread and launches Entry; Entry calls Run and stores the exit code, then its Finisher
 * marks the thread finished, drops that reference and unlists it. Flags is shared by the owner and
 * the running thread, so while the thread runs it changes only through SetFlags. A thread is
 * signaled before it leaves the list, so a wait on it may end while ThreadList still counts it.
 */
#include "kernel/Thread.h"

#include "port/sys/Clock.h"
#include "port/sys/Cpu.h"
#include "port/sys/Thread.h"

#include <array>

namespace Lodestone
{

namespace
{
// Kernel priority (0 time critical .. 6 idle) to the system scale -15 .. 15.
constexpr std::array<int, 7> SystemPriority = {15, 2, 1, 0, -1, -2, -15};
static_assert(SystemPriority.size() == Thread::IdlePriority + 1);

// Normal (3) maps to 0, and so does a value outside the table, such as 7 or -1.
int MapPriority(int32_t priority)
{
    return priority >= 0 && priority < int32_t(SystemPriority.size()) ? SystemPriority[size_t(priority)] : 0;
}
} // namespace

// ---- Thread ----

Thread::Thread(const CreateParams& params) : Waitable(true)
{
    Init(params.ThreadFunction, params.UserData, params.StackSize, params.Processor, params.Priority);
    if (params.InitialState != NotRunning) Start(params.InitialState);
}

Thread::Thread(ThreadFn fn, void* data, uint64_t stackSize, int32_t processor, int32_t initialState)
    : Waitable(true)
{
    Init(fn, data, stackSize, processor, NormalPriority);
    if (initialState != NotRunning) Start(initialState);
}

Thread::Thread(uint64_t stackSize, int32_t processor) : Waitable(true)
{
    // Not started here: the new thread could call Run before the derived constructor has finished,
    // and so miss the override.
    Init(nullptr, nullptr, stackSize, processor, NormalPriority);
}

void Thread::Init(ThreadFn fn, void* data, uint64_t stackSize, int32_t processor, int32_t priority)
{
    ThreadFunction = fn;
    UserData = data;
    Flags.store(0);
    SuspendCount = 0;
    StackSize = stackSize;
    Processor = processor;
    Priority = priority;
    ThreadId.store(0);
    ExitCode.store(0);
}

Thread::~Thread() {}

bool Thread::IsSignaled() const
{
    return (Flags.load() & Flag_Finished) != 0;
}

int Thread::Run()
{
    return ThreadFunction ? ThreadFunction(this, UserData) : 0;
}

void Thread::SetFlags(uint32_t set, uint32_t clear)
{
    uint32_t old = Flags.load();
    // A failed exchange reloads old, so a bit another thread set meanwhile is kept. Finishing
    // after Exit with a stop request pending: 0x111 loses 0x101 and gains 0x2, giving 0x12, with
    // Flag_Exit intact.
    while (!Flags.compare_exchange_weak(old, (old & ~clear) | set))
    {
    }
}

bool Thread::Start(int32_t initialState)
{
    if (initialState == NotRunning) return false;
    if (Flags.load() & Flag_Running)
    {
        // Waiting for itself would never end.
        if (ThreadId.load() == port::sys::currentThreadId()) return false;
        if (!Wait(WaitForever)) return false;
    }

    AddRef(); // held by the running thread
    // Listed before it is launched; otherwise a short thread could unlist itself first and leave
    // an entry that nobody removes.
    if (!ThreadList::AddRunningThread(this))
    {
        Release();
        return false;
    }
    ExitCode.store(0);
    SuspendCount = 0;
    ThreadId.store(0);
    // The plain store drops Finished and Exit left from an earlier run, and with them a
    // SetExitFlag made before Start.
    Flags.store(Flag_Running);

    if (!port::sys::startThread(std::size_t(StackSize), Entry, this))
    {
        // Entry never ran, so its Finisher will not undo the listing and the reference; both are
        // undone here.
        Flags.store(0);
        ThreadList::RemoveRunningThread(this);
        Release();
        return false;
    }
    return true;
}

void Thread::Entry(void* arg)
{
    Thread* thread = static_cast<Thread*>(arg);
    if (thread->Processor != -1) port::sys::setCurrentThreadAffinity(uint32_t(thread->Processor));
    port::sys::setCurrentThreadPriority(MapPriority(thread->Priority));
    // Exit compares this id with the caller's, so it must be stored before Run.
    thread->ThreadId.store(port::sys::currentThreadId());
    thread->SetFlags(0, Flag_StartSuspended);

    // Also runs when Exit ends the thread by unwinding its stack.
    struct Finisher
    {
        Thread* pThread;
        ~Finisher()
        {
            pThread->FinishAndRelease();
            // Only the address is used from here: the object may be gone.
            ThreadList::RemoveRunningThread(pThread);
        }
    } finisher{thread};

    int code;
    try
    {
        code = thread->Run();
    }
    catch (...)
    {
        // Exit's unwinding must reach the end of the thread.
        if (thread->Flags.load() & Flag_ExitCalled) throw;
        code = -1;
    }
    // Keeps the code that Exit recorded. The finisher is destroyed after this line, so the exit
    // code is in place before the thread becomes signaled.
    if (!(thread->Flags.load() & Flag_ExitCalled)) thread->ExitCode.store(code);
}

// Release may delete the thread, so the handler list is fetched and referenced beforehand and no
// member is touched afterwards. Finished is set before CallAll, so the thread already counts as
// signaled when handlers run.
void Thread::FinishAndRelease()
{
    WaitHandlerList* handlers = GetHandlerList();
    if (handlers) handlers->AddRef();
    SetFlags(Flag_Finished, Flag_Running | Flag_ExitCalled);
    Release();
    if (handlers)
    {
        handlers->CallAll();
        handlers->Release();
    }
}

void Thread::Exit(int exitCode)
{
    if (!(Flags.load() & Flag_Running) || ThreadId.load() != port::sys::currentThreadId()) return;
    OnExit();
    ExitCode.store(exitCode);
    // Must be set before the unwinding starts: Entry's catch uses it to tell Exit's unwinding,
    // which it rethrows, from a body's exception, which becomes -1.
    SetFlags(Flag_ExitCalled, 0);
    port::sys::exitCurrentThread();
}

Thread::ThreadState Thread::GetThreadState() const
{
    if (SuspendCount > 0) return Suspended;
    return (Flags.load() & Flag_Running) ? Running : NotRunning;
}

void Thread::SetExitFlag(bool exitFlag)
{
    if (exitFlag)
        SetFlags(Flag_Exit, 0);
    else
        SetFlags(0, Flag_Exit);
}

bool Thread::Sleep(unsigned seconds)
{
    port::sys::sleepMs(seconds * 1000);
    return true;
}

bool Thread::MSleep(unsigned milliseconds)
{
    port::sys::sleepMs(milliseconds);
    return true;
}

int Thread::GetCPUCount()
{
    return port::sys::cpuCount();
}

uint32_t Thread::GetCurrentThreadId()
{
    return port::sys::currentThreadId();
}

// ---- ThreadList ----

namespace
{
ThreadList* gThreadList = nullptr;

// Guards the list pointer only: creation on first use and destruction.
Lock& ListPointerLock()
{
    static Lock lock;
    return lock;
}
} // namespace

ThreadList::ThreadList() : ListMutex(true, false), CreatorThreadId(port::sys::currentThreadId()) {}

ThreadList* ThreadList::Get(bool create)
{
    Lock::Locker guard(&ListPointerLock());
    // The class's operator new is noexcept, so a refused block gives null here and
    // AddRunningThread answers false.
    if (!gThreadList && create) gThreadList = new ThreadList;
    return gThreadList;
}

bool ThreadList::AddRunningThread(Thread* thread)
{
    ThreadList* list = Get(true);
    if (!list) return false;
    Mutex::Locker guard(&list->ListMutex);
    return list->Running.Add(thread);
}

void ThreadList::RemoveRunningThread(Thread* thread)
{
    ThreadList* list = Get(false);
    if (!list) return;
    Mutex::Locker guard(&list->ListMutex);
    list->Running.Remove(thread);
    // Everyone waiting for the list to empty may go on.
    if (list->Running.GetSize() == 0) list->ListCondition.NotifyAll();
}

// Must not be called from a listed thread, whose own entry would keep the count above zero. The
// count is checked again after each wake, so a thread started meanwhile is waited for too.
void ThreadList::FinishAllThreads()
{
    ThreadList* list = Get(false);
    if (!list) return;
    Mutex::Locker guard(&list->ListMutex);
    while (list->Running.GetSize() != 0)
        list->ListCondition.Wait(&list->ListMutex, WaitForever);
}

uint64_t ThreadList::GetRunningCount()
{
    ThreadList* list = Get(false);
    if (!list) return 0;
    Mutex::Locker guard(&list->ListMutex);
    return list->Running.GetSize();
}

void ThreadList::Destroy()
{
    if (!Get(false)) return;
    // Waits while gThreadList is still set: ending threads find the list through it, and with null
    // RemoveRunningThread would return without removing or notifying.
    FinishAllThreads();
    ThreadList* list;
    {
        Lock::Locker guard(&ListPointerLock());
        list = gThreadList;
        gThreadList = nullptr;
    }
    delete list;
}

} // namespace Lodestone
