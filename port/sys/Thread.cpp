#include "port/sys/Thread.h"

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

void setCurrentThreadAffinity(uint64_t mask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < 64; ++i)
        if (mask & (uint64_t(1) << i)) CPU_SET(i, &set);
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
    int nice;
    if (priority >= 15)
        nice = -15;
    else if (priority >= 2)
        nice = -10;
    else if (priority == 1)
        nice = -5;
    else if (priority == 0)
        nice = 0;
    else if (priority == -1)
        nice = 5;
    else if (priority >= -2)
        nice = 10;
    else
        nice = 19;
    // Per-thread nice value on Linux; raising above normal needs privilege and then simply fails.
    (void)setpriority(PRIO_PROCESS, id_t(gettid()), nice);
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

} // namespace port::sys
