#include "port/sys/Thread.h"

#include <cerrno>
#include <climits>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#ifndef LS_STACK_SCALE
#define LS_STACK_SCALE 1
#endif

namespace port::sys
{

namespace
{
struct StartRecord
{
    ThreadEntry Entry;
    void* Arg;
};

void* trampoline(void* p)
{
    StartRecord rec = *static_cast<StartRecord*>(p);
    delete static_cast<StartRecord*>(p);
    SignalStackScope signalStack;
    rec.Entry(rec.Arg);
    return nullptr;
}
} // namespace

std::size_t SignalStackScope::stackSize()
{
    // Room for the crash report's backtrace and symbol lookup, whatever the system minimum says.
    long minimum = sysconf(_SC_SIGSTKSZ);
    std::size_t size = 64 * 1024;
    if (minimum > 0 && std::size_t(minimum) * 4 > size) size = std::size_t(minimum) * 4;
    return size;
}

SignalStackScope::SignalStackScope()
{
    stack_t current;
    if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
    std::size_t size = stackSize();
    void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = size;
    if (sigaltstack(&ss, nullptr) != 0)
    {
        munmap(stack, size);
        return;
    }
    stack_ = stack;
}

SignalStackScope::~SignalStackScope()
{
    if (!stack_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(stack_, stackSize());
}

void ensureSignalStack()
{
    thread_local SignalStackScope signalStack;
    (void)signalStack;
}

void exitCurrentThread()
{
    pthread_exit(nullptr);
}

std::size_t effectiveStackSize(std::size_t stackSize)
{
    if (stackSize == 0) return 0;
    std::size_t size = stackSize * LS_STACK_SCALE;
    std::size_t minimum = PTHREAD_STACK_MIN;
    if (size < minimum) size = minimum;
    std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

bool startThread(std::size_t stackSize, ThreadEntry entry, void* arg)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    std::size_t size = effectiveStackSize(stackSize);
    if (size && pthread_attr_setstacksize(&attr, size) != 0)
    {
        pthread_attr_destroy(&attr);
        return false;
    }
    auto* rec = new (std::nothrow) StartRecord{entry, arg};
    bool ok = false;
    if (rec)
    {
        pthread_t tid;
        ok = pthread_create(&tid, &attr, trampoline, rec) == 0;
        if (!ok) delete rec;
    }
    pthread_attr_destroy(&attr);
    return ok;
}

namespace
{
// Every lock and unlock asks for the thread id; the system call costs more than the lock itself.
thread_local uint32_t CachedThreadId = 0;

void forgetThreadIdInChild()
{
    CachedThreadId = 0;
}
} // namespace

uint32_t currentThreadId()
{
    uint32_t id = CachedThreadId;
    if (id == 0)
    {
        // A forked child's only thread has a new id.
        static const bool registered = pthread_atfork(nullptr, nullptr, forgetThreadIdInChild) == 0;
        (void)registered;
        id = CachedThreadId = uint32_t(gettid());
    }
    return id;
}

namespace
{
int niceForPriority(int priority)
{
    if (priority >= 15) return -15;
    if (priority >= 2) return -10;
    if (priority == 1) return -5;
    if (priority == 0) return 0;
    if (priority == -1) return 5;
    if (priority >= -2) return 10;
    return 19;
}

// The inverse of niceForPriority for the nice values it gives; others go to the nearest step.
int priorityForNice(int nice)
{
    if (nice <= -13) return 15;
    if (nice <= -8) return 2;
    if (nice <= -3) return 1;
    if (nice <= 2) return 0;
    if (nice <= 7) return -1;
    if (nice <= 14) return -2;
    return -15;
}

cpu_set_t cpuSetOf(uint64_t mask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 64; ++i)
        if (mask & (uint64_t(1) << i)) CPU_SET(i, &set);
    return set;
}
} // namespace

void setCurrentThreadAffinity(uint64_t mask)
{
    cpu_set_t set = cpuSetOf(mask);
    (void)sched_setaffinity(0, sizeof(set), &set);
}

uint64_t currentThreadAffinity()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &set)) mask |= uint64_t(1) << i;
    return mask;
}

void setCurrentThreadPriority(int priority)
{
    // Per-thread nice value on Linux; raising above normal needs privilege and then simply fails.
    (void)setpriority(PRIO_PROCESS, id_t(gettid()), niceForPriority(priority));
}

bool setThreadPriority(uint32_t threadId, int priority)
{
    return threadId != 0 && setpriority(PRIO_PROCESS, id_t(threadId), niceForPriority(priority)) == 0;
}

int threadPriority(uint32_t threadId)
{
    if (threadId == 0) return 0;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(threadId));
    if (nice == -1 && errno != 0) return 0;
    return priorityForNice(nice);
}

bool setThreadAffinity(uint32_t threadId, uint64_t mask)
{
    if (threadId == 0 || mask == 0) return false;
    cpu_set_t set = cpuSetOf(mask);
    return sched_setaffinity(pid_t(threadId), sizeof(set), &set) == 0;
}

bool processAffinityMask(uint64_t& mask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(getpid(), sizeof(set), &set) != 0) return false;
    mask = 0;
    for (int i = 0; i < 64; ++i)
        if (CPU_ISSET(i, &set)) mask |= uint64_t(1) << i;
    return true;
}

std::size_t currentThreadStackSize()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

bool currentThreadStack(uintptr_t& low, std::size_t& size)
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    void* address = nullptr;
    const bool ok = pthread_attr_getstack(&attr, &address, &size) == 0 && address && size;
    pthread_attr_destroy(&attr);
    low = reinterpret_cast<uintptr_t>(address);
    return ok;
}

} // namespace port::sys
