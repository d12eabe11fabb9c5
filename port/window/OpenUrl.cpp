/*
 * Checks an address against a short list of schemes and starts a handler program with it as the
 * only argument. The caller does not wait: a detached thread collects the handler's exit status,
 * so success means started, not opened.
 */
#include "port/window/OpenUrl.h"

#include "port/sys/Thread.h"

#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace port::window
{

namespace
{
std::mutex gProgramMutex;
std::string gProgram;

bool hasScheme(const char* target, const char* scheme)
{
    size_t n = std::strlen(scheme);
    return strncasecmp(target, scheme, n) == 0;
}
} // namespace

bool isOpenableUrl(const char* target)
{
    if (!target) return false;
    return hasScheme(target, "http://") || hasScheme(target, "https://") || hasScheme(target, "mailto:");
}

bool openUrl(const char* target)
{
    if (!isOpenableUrl(target)) return false;
    std::string program;
    {
        std::lock_guard<std::mutex> lock(gProgramMutex);
        program = gProgram.empty() ? "xdg-open" : gProgram;
    }
    // argv needs writable strings, so the address is copied.
    std::string url(target);
    char* argv[] = {program.data(), url.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    // An uncollected child would stay a zombie. The pid is captured by value because openUrl
    // returns first.
    std::thread(
        [pid]
        {
            port::sys::SignalStackScope signalStack;
            int status = 0;
            // Only an interrupted wait is repeated.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {
            }
        })
        .detach();
    return true;
}

void setOpenUrlProgramForTest(const std::string& program)
{
    std::lock_guard<std::mutex> lock(gProgramMutex);
    gProgram = program;
}

} // namespace port::window
