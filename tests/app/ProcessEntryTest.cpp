#include "app/ProcessEntry.h"
#include "kernel/Log.h"
#include "kernel/System.h"
#include "port/sdl/Sdl.h"
#include "tests/kernel/TestAllocator.h"
#include "tests/support/ProgramHome.h"
#include "tests/support/ScopedEnv.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace
{

// Under ctest each case runs in its own process, so the store singleton starts fresh in each.
class ProcessEntry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The store's session is the process's: every start in it uses the program's home.
        Home = LsTest::ProgramHome();
        Env.Set("XDG_DATA_HOME", Home + "/data");
        Env.Set("SDL_VIDEODRIVER", "dummy");
        Env.Unset("BANTREL_STORE_FAIL");
    }
    void TearDown() override { Env.Restore(); }

    int Run(std::vector<const char*> line, Lodestone::SysAllocator& sys)
    {
        line.insert(line.begin(), "bantrel");
        CaptureStdout();
        int result = runApplication(int(line.size()), line.data(), sys);
        Log = GetCapturedStdout();
        return result;
    }
    bool Logged(const std::string& text) const { return Log.find(text) != std::string::npos; }

    LsTest::ScopedEnv Env;
    std::string Home;
    std::string Log;
    Lodestone::AlignedSysAlloc Sys;
};

TEST_F(ProcessEntry, NormalEndAfterClose)
{
    // The desktop's quit request is waiting when the loop starts: the window closes at once.
    ASSERT_TRUE(port::sdl::startSubsystems(SDL_INIT_EVENTS));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    const int result = Run({"-ndp", "-bnt.config", "logging=true"}, Sys);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(exitStatusFor(result), 0);
    // The services come up in their order, each line once, before the window; then the movies,
    // which are missing here: start-up still succeeds.
    const char* const sequence[] = {"[App] Init SteamManager.\n",
                                    "[App] Init SystemEventManager.\n",
                                    "[App] Init HTTPRequestStringGrabber.\n",
                                    "[App] Init UpdatableManager.\n",
                                    "[App] Init AsyncEventManager.\n",
                                    "[App] Init SaveGameManager.\n",
                                    "[App] Init MessageManager.\n",
                                    "[App] Init TemporaryStorageManager.\n",
                                    "[Platform] platformId => ",
                                    "PlayerAppBase::OnInit\n",
                                    "FX_AsyncSoundLoader::init w/ 2\n",
                                    "PlayerAppBase::InitializePhysics\n",
                                    "PlayerAppBase::OnInit load file:  ",
                                    "PlayerAppBase::OnInit Initialize sound system\n",
                                    "[App] Setup Window.\n",
                                    "Error: Failed to get info about ",
                                    "PlayerAppBase::Failed to load loader movie.\n"};
    size_t at = 0;
    for (const char* line : sequence)
    {
        const size_t found = Log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " missing or out of order in\n" << Log;
        EXPECT_EQ(Log.find(line, found + 1), std::string::npos) << line << " logged twice";
        at = found + 1;
    }
    EXPECT_TRUE(Logged("/MainEntry.swf\n")) << Log;
    EXPECT_TRUE(Logged("[Platform] App returned with result 0\n\n[Platform] Destroy App Instance\n\n"))
        << Log;
    EXPECT_FALSE(Logged("Memory Leaks"));
    EXPECT_EQ(Lodestone::Memory::GetGlobalHeap(), nullptr); // the kernel stopped
    EXPECT_EQ(Lodestone::Log::GetGlobalLog(), nullptr);     // the sink went with the application
}

TEST_F(ProcessEntry, LaunchToNamesTheMainMovie)
{
    struct Case
    {
        const char* Value;
        const char* File;
    };
    const Case cases[] = {{"", "/MainEntry.swf\n"}, {"g.swf", "/g.swf\n"}};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(port::sdl::startSubsystems(SDL_INIT_EVENTS));
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        ASSERT_EQ(SDL_PushEvent(&quit), 1);
        EXPECT_EQ(Run({"-ndp", "-launchTo", c.Value, "-bnt.config", "logging=true"}, Sys), 0);
        const std::string expected =
            std::string("PlayerAppBase::OnInit load file:  ") + fs::current_path().string() + c.File;
        EXPECT_TRUE(Logged(expected)) << expected << " in\n" << Log;
    }
}

TEST_F(ProcessEntry, HelpEndsNormallyWithoutWindow)
{
    const int result = Run({"-help"}, Sys);
    EXPECT_EQ(exitStatusFor(result), 0);
    EXPECT_TRUE(Logged("-launchTo   : Specifies a game swf to launch directly to.\n"));
    EXPECT_FALSE(Logged("[App] Setup Window."));
    EXPECT_TRUE(Logged("[Platform] App returned with result 0\n"));
}

TEST_F(ProcessEntry, StoreFailureStopsStartUp)
{
    // In a process of its own: the store's manager stays signed in once an earlier start in this
    // process signed it in, and a second start would then open the window.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("BANTREL_STORE_FAIL", "1", 1);
            const int result = Run({"-ndp"}, Sys);
            const bool stopped =
                result == -2 && exitStatusFor(result) == 1 &&
                Logged("[App] Init SteamManager.\n\n[App] SteamManager Init Failed.\n\n"
                       "[App] Error Initializing View Config\n\n"
                       "[Platform] App returned with result -2\n\n[Platform] Destroy App Instance\n\n") &&
                !Logged("Setup Window");
            if (!stopped) std::fprintf(stderr, "result %d, log:\n%s", result, Log.c_str());
            fs::remove_all(Home); // the child's own home: it ends without its exit handlers
            std::_Exit(stopped ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ProcessEntry, KernelStartFailureIsTheOutOfMemoryPath)
{
    LsTest::TestAllocator refusing;
    refusing.Refuse = [](std::size_t, std::size_t) { return true; };
    const int result = Run({"-ndp"}, refusing);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(exitStatusFor(result), 1);
    EXPECT_TRUE(Logged("[Platform] Runtime system start-up failed.\n\n"
                       "[Platform] App returned with result -1\n\n[Platform] Destroy App Instance\n\n"))
        << Log;
    EXPECT_EQ(Lodestone::Memory::GetGlobalHeap(), nullptr);

    // The kernel starts normally afterwards.
    LsTest::TestAllocator limited;
    EXPECT_TRUE(Lodestone::System::Init(&limited));
    Lodestone::System::Destroy();
}

TEST_F(ProcessEntry, ExitStatuses)
{
    EXPECT_EQ(exitStatusFor(0), 0);
    EXPECT_EQ(exitStatusFor(-1), 1);
    EXPECT_EQ(exitStatusFor(-2), 1);
}

} // namespace
