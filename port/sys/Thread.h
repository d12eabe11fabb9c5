#pragma once
// Operating-system threads for the kernel's thread objects.
//
// Threads are detached pthreads: nobody joins them, the kernel waits for them through its own wait
// objects. A thread ends by returning from its entry function or by exitCurrentThread, whose
// pthread_exit unwinds the thread's C++ frames (destructors run; a catch (...) on the way must
// rethrow).
// Every thread started here runs with its own alternate signal stack, so that a fatal-signal
// handler installed with SA_ONSTACK (the crash aid) still runs after a stack overflow. Threads
// started by other means (std::thread) hold a SignalStackScope for their whole run; threads a
// library starts call ensureSignalStack from their callbacks.
// Stack sizes: 0 keeps the system default; any other size is multiplied by LS_STACK_SCALE (sanitizer
// builds have larger frames) and raised to the platform minimum.
// Affinity and priority are best effort: failures are ignored (a mask naming no allowed processor, a
// priority above normal without the privilege to raise it).
// Thread ids are 32-bit numbers from gettid().
#include <cstddef>
#include <cstdint>

namespace port::sys
{

using ThreadEntry = void (*)(void* arg);

// Starts entry(arg) on a new detached thread; false when the system refuses.
bool startThread(std::size_t stackSize, ThreadEntry entry, void* arg);

// Ends the calling thread at once, unwinding its stack.
[[noreturn]] void exitCurrentThread();

// Gives the calling thread an alternate signal stack for the scope's life (when the thread has none
// yet, and memory allows); the previous setting comes back at the end.
class SignalStackScope final
{
public:
    SignalStackScope();
    ~SignalStackScope();
    SignalStackScope(const SignalStackScope&) = delete;
    SignalStackScope& operator=(const SignalStackScope&) = delete;

    // Bytes of each such stack.
    static std::size_t stackSize();

private:
    void* stack_ = nullptr;
};

// Gives the calling thread an alternate signal stack until it ends, when it has none yet: for threads
// a library starts, reached through its callbacks. After the first call on a thread it costs a
// thread-local check.
void ensureSignalStack();

// The size actually requested from pthreads for a given stack size.
std::size_t effectiveStackSize(std::size_t stackSize);

uint32_t currentThreadId();

// Restricts the calling thread to the processors whose bits are set (bit n = processor n).
void setCurrentThreadAffinity(uint64_t mask);
// The calling thread's processor mask (processors 0 to 63).
uint64_t currentThreadAffinity();

// Priorities on the scale -15 (idle) .. 0 (normal) .. 15 (time critical). Lower ones map to a higher
// nice value of the calling thread; higher ones are tried and silently dropped without privilege.
void setCurrentThreadPriority(int priority);

// The same for any thread of this process, named by its id. False when the system refuses (a raise
// without privilege, an unknown id).
bool setThreadPriority(uint32_t threadId, int priority);
// The thread's priority read back from the system on the same scale (its nice value mapped back to the
// nearest step); 0 when the system cannot tell.
int threadPriority(uint32_t threadId);
// Restricts a thread of this process to the processors whose bits are set; false when refused.
bool setThreadAffinity(uint32_t threadId, uint64_t mask);
// The processors (0 to 63) the process may run on; false when the system cannot tell.
bool processAffinityMask(uint64_t& mask);

// The stack size of the calling thread as the system reports it.
std::size_t currentThreadStackSize();
// The calling thread's stack: its lowest address and its size; false when the system cannot tell.
bool currentThreadStack(uintptr_t& low, std::size_t& size);

} // namespace port::sys
