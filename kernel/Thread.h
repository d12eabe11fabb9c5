#pragma once
// The runtime's own threads and the list of those running.
//
// A Thread is a waitable that becomes signaled when its body has finished. Start adds a reference
// that the running thread holds on its own object and drops when it finishes, so a thread whose
// owners let go while it runs destroys itself at the end. Every running thread is listed in the
// process-wide ThreadList; kernel shutdown waits until the list is empty.
//
// Threading: Start, SetExitFlag and the queries may be called from any thread; flags change with
// compare-and-set once the thread runs. The owner asks a thread to stop with SetExitFlag; the body
// polls GetExitFlag and returns.
// Errors: Start answers false when the thread could not start; nothing throws out of a body (an
// exception there ends the thread with exit code -1).
#include "kernel/Hash.h"
#include "kernel/Waitable.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Lodestone
{

class Thread : public Waitable, public AcquireInterface
{
public:
    using ThreadFn = int (*)(Thread* thread, void* data);

    enum ThreadState
    {
        NotRunning = 0,
        Running = 1,
        Suspended = 2,
    };

    // Priorities 0 (time critical) to 6 (idle); 3 is normal.
    enum ThreadPriority
    {
        CriticalPriority = 0,
        HighestPriority = 1,
        AboveNormalPriority = 2,
        NormalPriority = 3,
        BelowNormalPriority = 4,
        LowestPriority = 5,
        IdlePriority = 6,
    };

    struct CreateParams
    {
        ThreadFn ThreadFunction = nullptr;
        void* UserData = nullptr;
        uint64_t StackSize = 0;
        int32_t Processor = -1; // -1: no affinity; otherwise an affinity mask
        int32_t InitialState = NotRunning;
        int32_t Priority = NormalPriority;
    };

    explicit Thread(const CreateParams& params);
    Thread(ThreadFn fn, void* data, uint64_t stackSize = 0, int32_t processor = -1,
           int32_t initialState = NotRunning);
    // For derived classes that override Run; not started.
    explicit Thread(uint64_t stackSize = 0, int32_t processor = -1);
    ~Thread() override;

    bool IsSignaled() const override;
    AcquireInterface* GetAcquireInterface() override { return this; }
    bool CanAcquire() override { return IsSignaled(); }
    bool TryAcquire() override { return IsSignaled(); }
    bool TryAcquireCommit() override { return true; }
    bool TryAcquireCancel() override { return true; }

    // The body: calls the thread function; 0 without one.
    virtual int Run();
    virtual void OnExit() {}
    // Starts the thread (any state but NotRunning runs it at once: a suspended start is not
    // supported). A running thread is first waited for; a thread cannot restart itself.
    virtual bool Start(int32_t initialState = Running);
    // Called by the thread on itself: records the exit code, which its end reports instead of Run's
    // result, and ends the thread at once. Its stack unwinds (destructors run; a catch (...) in the
    // body must rethrow); nothing after the call runs. Ignored on any other thread.
    virtual void Exit(int exitCode);
    // Thread names do not reach the operating system.
    virtual void SetThreadName(const char* name) { (void)name; }

    ThreadState GetThreadState() const;
    bool IsFinished() const { return (Flags.load() & Flag_Finished) != 0; }
    void SetExitFlag(bool exitFlag);
    bool GetExitFlag() const { return (Flags.load() & Flag_Exit) != 0; }
    int GetExitCode() const { return ExitCode.load(); }
    // The thread's system id (0 until it has run).
    uint32_t GetThreadId() const { return ThreadId.load(); }

    static bool Sleep(unsigned seconds);
    static bool MSleep(unsigned milliseconds);
    static int GetCPUCount();
    static uint32_t GetCurrentThreadId();

private:
    enum : uint32_t
    {
        Flag_Running = 0x1,
        Flag_Finished = 0x2,
        Flag_StartSuspended = 0x8,
        Flag_Exit = 0x10,
        Flag_ExitCalled = 0x100,
    };

    void Init(ThreadFn fn, void* data, uint64_t stackSize, int32_t processor, int32_t priority);
    static void Entry(void* arg);
    void FinishAndRelease();
    void SetFlags(uint32_t set, uint32_t clear);

    ThreadFn ThreadFunction;
    void* UserData;
    std::atomic<uint32_t> Flags;
    int32_t SuspendCount;
    uint64_t StackSize;
    int32_t Processor;
    int32_t Priority;
    std::atomic<uint32_t> ThreadId;
    std::atomic<int> ExitCode;
};

// The process-wide list of running kernel threads.
class ThreadList
{
public:
    // False when the list or its entry could not be allocated.
    static bool AddRunningThread(Thread* thread);
    static void RemoveRunningThread(Thread* thread);
    // Waits until no kernel thread runs (nothing to do without a list).
    static void FinishAllThreads();
    // Waits for every running thread, then frees the list. Called by kernel shutdown.
    static void Destroy();
    // Threads listed now (tests and diagnostics).
    static uint64_t GetRunningCount();

    static void* operator new(std::size_t size) noexcept { return Memory::Alloc(size); }
    static void operator delete(void* p) noexcept { Memory::Free(p); }

private:
    ThreadList();
    ~ThreadList() = default;

    static ThreadList* Get(bool create);

    // One entry per start: the same address may appear twice while a destroyed thread's block is
    // reused by a new thread before the old one has left the list.
    PtrHashSet<Thread> Running;
    Mutex ListMutex;
    WaitCondition ListCondition;
    uint32_t CreatorThreadId;
};

} // namespace Lodestone
