#include "port/sys/Cpu.h"

#include <atomic>
#include <sched.h>
#include <unistd.h>

namespace port::sys
{
namespace
{
std::atomic<int> gOverride{0};
}

int cpuCount()
{
    int o = gOverride.load(std::memory_order_relaxed);
    if (o > 0)
        return o;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
    {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

void setCpuCountOverrideForTest(int count) { gOverride.store(count > 0 ? count : 0, std::memory_order_relaxed); }

} // namespace port::sys
