#pragma once
// Test streams made by the system's ffmpeg at test time: a temporary folder that goes with its owner,
// and one runner that starts ffmpeg by process id, bounds its time and ends it by that id.
// A missing ffmpeg fails the test that asked for a stream (never a silent skip).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vixtest
{

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vixtest-XXXXXX").string();
        if (char* made = mkdtemp(pattern.data())) path_ = made;
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool valid() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct FfmpegResult
{
    bool started = false;
    bool timedOut = false;
    int exitStatus = -1; // the process's exit status; -1 when it did not exit normally
    std::string log;     // what it wrote to its standard error (bounded by ffmpeg's own -loglevel)

    bool ok() const { return started && !timedOut && exitStatus == 0; }
};

// Runs "ffmpeg -nostdin -hide_banner -loglevel error -y <args...>" with standard input from
// /dev/null and its standard error captured, ending it by its process id after timeoutSeconds.
inline FfmpegResult runFfmpeg(const std::vector<std::string>& args, int timeoutSeconds = 60)
{
    FfmpegResult result;
    char logName[] = "/tmp/vixtest-ffmpeg-log-XXXXXX";
    int logFd = mkstemp(logName);
    if (logFd < 0) return result;
    unlink(logName);

    std::vector<std::string> all = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, logFd, 2);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
    {
        ::close(logFd);
        result.log = "ffmpeg could not be started (is it installed? scripts/setup installs it)";
        return result;
    }
    result.started = true;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;)
    {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!result.timedOut && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);

    lseek(logFd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(logFd, buffer, sizeof buffer)) > 0 && result.log.size() < 65536)
        result.log.append(buffer, static_cast<std::size_t>(n));
    ::close(logFd);
    return result;
}

// The whole content of a file; empty when it cannot be read.
inline std::vector<unsigned char> readFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A moving test pattern as an MPEG-1 elementary stream (GOP 15, two B pictures, constant rate);
// empty when ffmpeg fails.
inline std::vector<unsigned char> makeMpeg1Stream(const std::string& size, int frames, const std::string& rate)
{
    TempFolder folder;
    const auto mpg = folder / "stream.mpg";
    const FfmpegResult r = runFfmpeg(
        {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", std::to_string(frames), "-c:v",
         "mpeg1video", "-b:v", rate, "-maxrate", rate, "-bufsize", "2M", "-g", "15", "-bf", "2", "-f", "mpeg1video",
         mpg.string()},
        300);
    return r.ok() ? readFileBytes(mpg) : std::vector<unsigned char>{};
}

} // namespace vixtest
