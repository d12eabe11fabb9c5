/*
 * Turns a fatal signal into a report file and then lets the signal take its default action.
 * install() fills the static path and log pointer before it hooks the signals, so the handler
 * finds them ready and needs no allocation of its own. uninstall() puts back the saved actions
 * before it clears that state.
 */
#include "port/crash/CrashReport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace port::crash
{

namespace
{

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

char gPath[kMaxPathLength + 1];
LogFunction gLog = nullptr;
bool gInstalled = false;
// Set by the first report and not cleared again; a SIGBUS raised while a SIGSEGV is being reported
// skips straight to the default action.
std::atomic<bool> gReporting{false};
struct sigaction gPrevious[kSignalCount];
alignas(16) char gAltStack[64 * 1024];

const char* signalName(int sig)
{
    switch (sig)
    {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

void put(int fd, const char* text)
{
    size_t n = std::strlen(text);
    while (n > 0)
    {
        ssize_t w = write(fd, text, n);
        // write may take only part of the text, so the loop goes on from there; an error drops the
        // rest, as there is nobody to tell.
        if (w <= 0) return;
        text += w;
        n -= size_t(w);
    }
}

// Unsigned number in base 10 or 16, without allocation.
void putNumber(int fd, unsigned long value, unsigned base)
{
    // Filled from the end backwards. A 64-bit value needs at most 20 decimal digits, so 32 bytes
    // leave room for the terminator.
    char buffer[32];
    char* p = buffer + sizeof(buffer);
    *--p = '\0';
    // Runs at least once, so 0 prints as "0"; 255 in base 16 yields 'f' twice.
    do
    {
        unsigned digit = unsigned(value % base);
        *--p = char(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value != 0);
    put(fd, p);
}

void handler(int sig, siginfo_t* info, void*)
{
    if (!gReporting.exchange(true))
    {
        int fd = open(gPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0)
        {
            put(fd, "Fatal signal ");
            putNumber(fd, unsigned(sig), 10);
            put(fd, " (");
            put(fd, signalName(sig));
            put(fd, ")\nAddress: 0x");
            putNumber(fd, reinterpret_cast<unsigned long>(info ? info->si_addr : nullptr), 16);
            put(fd, "\nBacktrace:\n");
            void* frames[64];
            int count = backtrace(frames, 64);
            backtrace_symbols_fd(frames, count, fd);
            close(fd);
        }
        // Called even when the file could not be opened.
        if (gLog) gLog(gPath);
    }
    // The default action follows once this handler returns (the signal is blocked until then).
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // Must come before raise, or the pending signal would enter this handler again.
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

} // namespace

bool install(const char* path, LogFunction log)
{
    if (!path || !path[0]) return false;
    // Reads at most one byte past the limit, enough to tell that a path is too long. A refused
    // path leaves an earlier installation in force.
    size_t n = strnlen(path, kMaxPathLength + 1);
    if (n > kMaxPathLength) return false;
    // Without this, a second install would save this handler as the previous action, and uninstall
    // could no longer restore the original one.
    if (gInstalled) uninstall();
    std::memcpy(gPath, path, n);
    gPath[n] = '\0';
    gLog = log;

    // The first backtrace loads the unwinder; doing it here keeps the handler free of that.
    void* frames[1];
    backtrace(frames, 1);

    stack_t ss;
    std::memset(&ss, 0, sizeof(ss));
    ss.ss_sp = gAltStack;
    ss.ss_size = sizeof(gAltStack);
    sigaltstack(&ss, nullptr);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = handler;
    // SA_SIGINFO selects the three-argument handler, which receives the fault address; SA_ONSTACK
    // moves it to the alternate stack.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &sa, &gPrevious[i]);
    gInstalled = true;
    return true;
}

void uninstall()
{
    if (!gInstalled) return;
    for (size_t i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &gPrevious[i], nullptr);
    gInstalled = false;
    gPath[0] = '\0';
    gLog = nullptr;
}

const char* reportPath()
{
    return gPath;
}

} // namespace port::crash
