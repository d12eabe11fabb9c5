#pragma once
// Whether threads run with an alternate signal stack, which the crash aid's handler needs to report a
// stack overflow. HasSignalStack asks on the calling thread; ProbeSignalStacks asks threads of this
// process that cannot be reached otherwise, by sending each a signal whose handler asks on that thread.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace LsTest
{

inline bool HasSignalStack()
{
    stack_t current;
    return sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

// The ids of this process's threads.
inline std::set<pid_t> ThreadIds()
{
    std::set<pid_t> ids;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ids.insert(pid_t(std::stol(entry->d_name)));
        closedir(dir);
    }
    return ids;
}

namespace SignalStackDetail
{
struct Slot
{
    std::atomic<pid_t> Tid{0};
    std::atomic<int> Answer{0}; // 1 with a stack, 2 without
};
inline std::array<Slot, 64> gSlots;

inline void Handler(int)
{
    const pid_t self = pid_t(syscall(SYS_gettid));
    const int answer = HasSignalStack() ? 1 : 2;
    for (Slot& slot : gSlots)
        if (slot.Tid.load() == self) slot.Answer.store(answer);
}

inline bool ThreadLives(pid_t id)
{
    struct stat st;
    return stat(("/proc/self/task/" + std::to_string(id)).c_str(), &st) == 0;
}
} // namespace SignalStackDetail

// For each of the threads (at most 64) that answered: whether it has an alternate signal stack. A
// thread that ends before it answers is left out. The handler stays installed afterwards, since a
// late delivery of the signal's default action would end the process.
inline std::map<pid_t, bool> ProbeSignalStacks(const std::set<pid_t>& ids)
{
    using namespace SignalStackDetail;
    const int signalNumber = SIGRTMIN + 7;
    struct sigaction action = {};
    action.sa_handler = Handler;
    action.sa_flags = SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
    std::vector<pid_t> asked;
    for (pid_t id : ids)
    {
        if (asked.size() == gSlots.size()) break;
        Slot& slot = gSlots[asked.size()];
        slot.Answer.store(0);
        slot.Tid.store(id);
        asked.push_back(id);
    }
    for (pid_t id : asked)
        syscall(SYS_tgkill, getpid(), id, signalNumber);
    // Bounded only against a thread that blocks the signal for good.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;)
    {
        bool pending = false;
        for (size_t i = 0; i < asked.size(); ++i)
            pending = pending || (gSlots[i].Answer.load() == 0 && ThreadLives(asked[i]));
        if (!pending || std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::map<pid_t, bool> answers;
    for (size_t i = 0; i < asked.size(); ++i)
    {
        const int answer = gSlots[i].Answer.load();
        if (answer != 0) answers[asked[i]] = answer == 1;
        gSlots[i].Tid.store(0);
    }
    return answers;
}

} // namespace LsTest
