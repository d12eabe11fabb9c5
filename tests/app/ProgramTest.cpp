// The program itself on a real X server: Xvfb on a free display, started and ended by this test.
// test-options: lock=xvfb
#include "tests/app/ProgramRunner.h"
#include "tests/app/RealMovies.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/kernel/StrictTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

using LsTest::ReadFile;
using LsTest::Spawn;
using LsTest::WaitFor;
using LsTest::WaitForText;

class Program : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/program-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Dir = tmpl;
        // The desktop's message-bus library keeps a block to the end of the process (leak checks only).
        std::ofstream(Dir / "lsan.supp") << "leak:libdbus-1.so\n";
        Env = {"XDG_DATA_HOME=" + (Dir / "data").string(), "SDL_AUDIODRIVER=dummy",
               "LSAN_OPTIONS=suppressions=" + (Dir / "lsan.supp").string()};
    }
    void TearDown() override
    {
        if (XServer > 0)
        {
            kill(XServer, SIGTERM);
            if (WaitFor(XServer, 10) < 0) ADD_FAILURE() << "Xvfb did not end";
        }
        fs::remove_all(Dir);
    }

    int StartXServer() { return LsTest::StartXServer(Dir, &XServer); }

    fs::path Dir;
    std::vector<std::string> Env;
    pid_t XServer = 0;
};

TEST_F(Program, OpensItsWindowOnAnXServerAndEndsOnQuit)
{
    if (!fs::exists("/usr/bin/Xvfb")) LS_SKIP_MISSING("Xvfb is not installed");
    const int display = StartXServer();
    ASSERT_GE(display, 0) << "no display number free";
    Env.push_back("DISPLAY=:" + std::to_string(display));
    Env.push_back("SDL_VIDEODRIVER=x11");
    // Drawing through Mesa's llvmpipe leaves two small per-thread blocks whose allocation stacks run
    // through JIT code (no suppression can name them); the program's own leaks are checked elsewhere.
    Env.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");

    // A real main movie in the otherwise empty working folder; no pause dialog.
    const std::vector<uint8_t> movie = RealMovies::smallMovie(3);
    std::ofstream(Dir / "MainEntry.swf", std::ios::binary)
        .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));

    const fs::path out = Dir / "program.log";
    pid_t pid = Spawn({LS_PROGRAM_PATH, "-ndp", "-bnt.config", "logging=true"}, Env, out, Dir);
    ASSERT_GT(pid, 0);
    // Up means the window has its device and renderer, which the frames draw with.
    const bool up = WaitForText(out, "[D3D] Init HAL.\n", 30, pid);
    // The desktop's quit request (SIGTERM) ends the loop through the window's close.
    kill(pid, SIGTERM);
    const int status = WaitFor(pid, 30);
    const std::string log = ReadFile(out);
    EXPECT_TRUE(up) << log;
    EXPECT_EQ(status, 0) << log;
    // Start-up in order, each line once, then the end lines.
    const std::string sequence[] = {
        "[App] Init SteamManager.\n",
        "[App] Init SystemEventManager.\n",
        "[App] Init TemporaryStorageManager.\n",
        "PlayerAppBase::OnInit\n",
        "PlayerAppBase::InitializePhysics\n",
        "PlayerAppBase::OnInit load file:  " + (Dir / "MainEntry.swf").string() + "\n",
        "PlayerAppBase::OnInit Initialize sound system\n",
        "PlayerAppBase::Failed to load loader movie.\n",
        "[Platform] App returned with result 0\n\n[Platform] Destroy App Instance\n"};
    size_t at = 0;
    for (const std::string& line : sequence)
    {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " missing or out of order in\n" << log;
        EXPECT_EQ(log.find(line, found + 1), std::string::npos) << line << " logged twice";
        at = found + 1;
    }
    EXPECT_EQ(log.find("Error: Failed to get info about"), std::string::npos) << log; // the file was read
}

TEST_F(Program, ExitStatuses)
{
    const fs::path out = Dir / "help.log";
    pid_t pid = Spawn({LS_PROGRAM_PATH, "-help"}, Env, out, Dir);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitFor(pid, 30), 0);
    EXPECT_NE(ReadFile(out).find("-dump       : Creates a minidump"), std::string::npos);

    // A start-up that fails (the store refuses) ends with status 1 and opens no window.
    const fs::path failed = Dir / "failed.log";
    std::vector<std::string> env = Env;
    env.push_back("BANTREL_STORE_FAIL=1");
    env.push_back("SDL_VIDEODRIVER=dummy");
    pid = Spawn({LS_PROGRAM_PATH, "-ndp"}, env, failed, Dir);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitFor(pid, 30), 1);
    EXPECT_NE(ReadFile(failed).find("[Platform] App returned with result -2\n"), std::string::npos);

    // So does one whose window cannot be made, after the services have started: they are stopped.
    const fs::path noWindow = Dir / "nowindow.log";
    env = Env;
    env.push_back("SDL_VIDEODRIVER=nosuchdriver");
    pid = Spawn({LS_PROGRAM_PATH, "-ndp", "-bnt.config", "logging=true"}, env, noWindow, Dir);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitFor(pid, 30), 1) << ReadFile(noWindow);
    EXPECT_NE(ReadFile(noWindow).find("PlayerAppBase::Failed to create window/render thread.\n"),
              std::string::npos)
        << ReadFile(noWindow);
}

// A start-up that fails says why on standard error with logging off, and ends with status 1. Without a
// display (none named, or one that leaves SDL only its windowless driver) it says so instead of
// playing a movie nobody sees; a windowless driver named on purpose (as tests do) is taken.
TEST_F(Program, AFailedStartUpSaysWhy)
{
    struct Case
    {
        const char* Name;
        std::vector<std::string> Env;
        const char* Says;
    } cases[] = {
        {"no display named", {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"},
         "bantrel: no display: neither DISPLAY nor WAYLAND_DISPLAY is set\n"},
        // Nothing listens there: SDL is left with its windowless driver, or with none.
        {"no display there", {"DISPLAY=:4711", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}, "display"},
        {"unknown driver", {"SDL_VIDEODRIVER=nosuchdriver"}, "bantrel: cannot connect to the display: "},
        {"store refuses", {"SDL_VIDEODRIVER=dummy", "BANTREL_STORE_FAIL=1"},
         "bantrel: the store could not be initialised\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const fs::path out = Dir / "failed.log";
        std::vector<std::string> env = Env;
        env.insert(env.end(), c.Env.begin(), c.Env.end());
        const pid_t pid = Spawn({LS_PROGRAM_PATH, "-ndp"}, env, out, Dir);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(WaitFor(pid, 30), 1);
        const std::string said = ReadFile(out);
        EXPECT_NE(said.find("bantrel: "), std::string::npos) << said;
        EXPECT_NE(said.find(c.Says), std::string::npos) << said;
    }
}

TEST_F(Program, MinidumpWrittenOnACrash)
{
    // The crash aid is installed by the option; an over-long path is refused and the program runs.
    const fs::path out = Dir / "long.log";
    std::vector<std::string> env = Env;
    env.push_back("SDL_VIDEODRIVER=dummy");
    env.push_back("BANTREL_STORE_FAIL=1"); // ends start-up right after the options
    pid_t pid = Spawn({LS_PROGRAM_PATH, "-ndp", "-dump", std::string(5000, 'd')}, env, out, Dir);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitFor(pid, 30), 1);
    EXPECT_NE(ReadFile(out).find("no crash dump will be written"), std::string::npos) << ReadFile(out);

    // A fatal signal writes the report next to the program's working folder and logs its path.
    const fs::path crashLog = Dir / "crash.log";
    env = Env;
    env.push_back("SDL_VIDEODRIVER=dummy");
    pid = Spawn({LS_PROGRAM_PATH, "-ndp", "-bnt.config", "logging=true", "-dump", "crash.dmp"}, env, crashLog,
                Dir);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForText(crashLog, "[App] Set Window In Focus.\n", 30, pid)) << ReadFile(crashLog);
    kill(pid, SIGSEGV);
    EXPECT_EQ(WaitFor(pid, 30), 128 + SIGSEGV);
    EXPECT_NE(ReadFile(crashLog).find("Encountered unhandled exception! Writing minidump to crash.dmp\n"),
              std::string::npos);
    EXPECT_NE(ReadFile(Dir / "crash.dmp").find("Fatal signal 11 (SIGSEGV)"), std::string::npos);
}

TEST_F(Program, AScriptedMainMovieTracesIntoTheLog)
{
    ASSERT_TRUE(fs::exists("/usr/bin/Xvfb")) << "Xvfb is not installed (scripts/setup installs it)";
    const int display = StartXServer();
    ASSERT_GE(display, 0) << "no display number free";
    Env.push_back("DISPLAY=:" + std::to_string(display));
    Env.push_back("SDL_VIDEODRIVER=x11");
    Env.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1"); // as above: Mesa's JIT blocks

    // A main timeline class whose constructor and first frame trace.
    LsTest::SwfWriter tags;
    tags.FileAttributes(0x08);
    LsTest::SwfWriter symbols;
    symbols.U16(1).U16(0).String("Main");
    tags.Tag(76, symbols.Data, true);
    LsTest::SwfWriter block;
    block.U32(1).String("").Raw(LsTest::TimelineClassBlock("Main", {"hello from Main"}, {{"frame one ran"}}));
    tags.Tag(82, block.Data, true);
    tags.ShowFrame().End();
    const std::vector<uint8_t> movie = LsTest::BuildMovie(LsTest::MovieLayout(), tags.Data);
    std::ofstream(Dir / "MainEntry.swf", std::ios::binary)
        .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));

    const fs::path out = Dir / "program.log";
    pid_t pid = Spawn({LS_PROGRAM_PATH, "-ndp", "-bnt.config", "logging=true"}, Env, out, Dir);
    ASSERT_GT(pid, 0);
    const bool traced = WaitForText(out, "frame one ran\n", 30, pid);
    kill(pid, SIGTERM);
    const int status = WaitFor(pid, 30);
    const std::string log = ReadFile(out);
    EXPECT_TRUE(traced) << log;
    EXPECT_EQ(status, 0) << log;
    const size_t hello = log.find("hello from Main\n");
    ASSERT_NE(hello, std::string::npos) << log;
    EXPECT_LT(hello, log.find("frame one ran\n")) << "the constructor runs before the frame's script";
}

} // namespace
