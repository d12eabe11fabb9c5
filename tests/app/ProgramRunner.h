#pragma once
// Starts the built program (or a helper such as Xvfb) as a child process and waits for it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace LsTest
{

inline std::string ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts argv with the extra environment, standard output and error into outPath; 0 on failure.
// An entry of env without '=' removes that variable from the child's environment.
// The child gets the default action for every signal (a shell may have started the tests with
// SIGINT ignored, which the child would inherit).
inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::filesystem::path& outPath, const std::filesystem::path& cwd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
    {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool overridden = false;
        for (const std::string& o : env)
            overridden = overridden || o.compare(0, name.size(), name) == 0 || o + "=" == name;
        if (!overridden) envText.push_back(entry);
    }
    for (const std::string& e : env)
        if (e.find('=') != std::string::npos) envText.push_back(e);
    std::vector<char*> envp, args;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = argv;
    for (std::string& a : argText)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

// Exit status, or 128 + signal; -1 when the process did not end in time (it is then killed).
inline int WaitFor(pid_t pid, int seconds)
{
    for (int i = 0; i < seconds * 100; ++i)
    {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// True once the process has ended; it is left to WaitFor to collect.
inline bool HasEnded(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Waits for the text in the file; with a process id, gives up at once when that process has ended
// without writing it (a start-up that failed is reported now, not at the time limit).
inline bool WaitForText(const std::filesystem::path& file, const std::string& text, int seconds,
                        pid_t pid = 0)
{
    for (int i = 0; i < seconds * 100; ++i)
    {
        if (ReadFile(file).find(text) != std::string::npos) return true;
        if (pid > 0 && HasEnded(pid)) return ReadFile(file).find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Starts Xvfb (1920x1080, 24 bits, no TCP) on the first display number from 90 with neither a lock nor
// a socket, its log in dir; the number, or -1 with *server 0. The caller ends the server.
inline int StartXServer(const std::filesystem::path& dir, pid_t* server)
{
    namespace fs = std::filesystem;
    for (int n = 90; n < 190; ++n)
    {
        if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
            fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            continue;
        fs::path log = dir / ("xvfb" + std::to_string(n) + ".log");
        *server = Spawn({"Xvfb", ":" + std::to_string(n), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                        {}, log, {});
        if (*server <= 0) return -1;
        for (int i = 0; i < 1000; ++i)
        {
            int status = 0;
            if (waitpid(*server, &status, WNOHANG) == *server) break; // lost a race for the number
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) return n;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        int status = 0;
        if (waitpid(*server, &status, WNOHANG) == 0)
        {
            kill(*server, SIGTERM);
            WaitFor(*server, 10);
        }
        *server = 0;
    }
    return -1;
}

} // namespace LsTest
