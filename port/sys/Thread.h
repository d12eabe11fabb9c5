#pragma once
// Operating-system threads for the kernel's thread objects.
//
// Threads are detached pthreads: nobody joins them, the kernel waits for them through its own wait
// objects. A thread ends by returning from its entry function (never pthread_exit), so its C++ frames
// unwind normally.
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

// The stack size of the calling thread as the system reports it.
std::size_t currentThreadStackSize();

} // namespace port::sys
