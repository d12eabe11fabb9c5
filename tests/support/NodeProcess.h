#pragma once
// A Node.js script run as a child process with pipes on its standard input and output, ended by its
// process id.
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace nodetest
{

class NodeProcess
{
public:
    // Runs "node <dir>/<script> <args...>" in dir; pid() is -1 when it could not start.
    NodeProcess(const std::filesystem::path& dir, const std::string& script,
                std::vector<std::string> args = {})
    {
        // A script that died early must fail the test by its answers, not end it with SIGPIPE when a
        // command is written to its closed input.
        std::signal(SIGPIPE, SIG_IGN);
        int out[2], in[2];
        if (pipe(out) != 0) return;
        if (pipe(in) != 0)
        {
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        args.insert(args.begin(), (dir / script).string());
        args.insert(args.begin(), "node");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }

    ~NodeProcess()
    {
        stop();
        closeOutput();
    }
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    // Closes its input, ends it and waits for it; its output stays readable to the end.
    void stop()
    {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        if (pid_ > 0)
        {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    void closeOutput()
    {
        if (stdout_ >= 0) ::close(stdout_);
        stdout_ = -1;
    }

    bool running() const { return pid_ > 0; }
    int input() const { return stdin_; }
    int output() const { return stdout_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

} // namespace nodetest
