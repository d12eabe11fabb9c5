// The player's whole start-up with real movie files, on a window of the dummy video driver (its
// drawing goes through the system's software renderer, so this file stays out of the thread checks).
#include "fx/load/ImageCreator.h"
#include "fx/media/video/VideoState.h"
#include "kernel/Thread.h"
#include "platform/RenderHALThread.h"
#include "port/window/Window.h"
#include "services/FX_AsyncSoundLoader.h"
#include "tests/app/RealMovieFixture.h"
#include "tests/support/SignalStacks.h"
#include "vix/easy/VixMvEasy.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

using namespace PlayerTesting;

namespace
{

// Stops itself after a few frames, noting the menu's root frame at each.
class SelfEndingPlayer final : public TestPlayer
{
public:
    void OnFrameUpdate(bool needRepaint) override
    {
        TestPlayer::OnFrameUpdate(needRepaint);
        Menu = mainMovie.GetPtr();
        Pause = pauseMovie.GetPtr();
        MenuFrames.push_back(rootFrame(mainMovie));
        if (MenuFrames.size() == 1)
        {
            Ptr<Fx::State> video;
            video.Adopt(loader.GetStateAddRef(Fx::State_Video));
            VideoInstalled = video && video.GetPtr() == videoState.GetPtr();
            VideoLibraryUp = VixMv::IsInitialized() != 0;
            Lodestone::Platform::RenderHALThread* rt = GetRenderThread();
            VideoTextures = videoState && rt && videoState->GetTextureManager() == rt->GetTextureManager();
        }
        if (MenuFrames.size() == 8) Quit();
    }
    std::vector<uint32_t> MenuFrames;
    bool VideoInstalled = false, VideoLibraryUp = false, VideoTextures = false;
    Fx::Movie *Menu = nullptr, *Pause = nullptr; // compared only: the shutdown released them
};

// The whole start-up on a window of the dummy video driver: the menu and the pause dialog come from
// files, their trees go to the render thread, and the menu plays until the player quits.
TEST_F(PlayerMovies, StartUpLoadsBothMoviesAndPlaysTheMenu)
{
    Write("MainEntry.swf", smallMovie(3));
    Write("PauseDialog.swf", smallMovie(1));
    StartUpEnvironment("dummy");
    App.reset();
    auto player = std::make_unique<SelfEndingPlayer>();
    UseRealMovies(*player);
    player->RealHandOff = true;
    player->RealQuit = true;
    const char* argv[] = {"bantrel", "-ndp", "-bnt.config", "logging=true"};
    testing::internal::CaptureStdout();
    const int result = player->Run(4, argv);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0) << log;
    const std::string lines[] = {"PlayerAppBase::OnInit load file:  " + Dir.string() + "/MainEntry.swf\n",
                                 "PlayerAppBase::OnInit Initialize sound system\n"};
    for (const std::string& line : lines)
        EXPECT_NE(log.find(line), std::string::npos) << line << " missing in\n" << log;
    for (const char* absent : {"Error:", "Failed"})
        EXPECT_EQ(log.find(absent), std::string::npos) << absent << " in\n" << log;
    ASSERT_TRUE(player->Menu && player->Pause);
    using Change = TestPlayer::TreeChange;
    EXPECT_EQ(player->Trees, (std::vector<Change>{{player->Menu, 0, true}, {player->Pause, 2, true}}));
    // Image files in movies are read through the default readers the loader was given.
    Ptr<Fx::State> images;
    images.Adopt(player->loader.GetStateAddRef(Fx::State_ImageFileHandlerRegistry));
    const auto* registry = Fx::AsImageFileHandlerRegistry(images.GetPtr());
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->GetReaderCount(), 5u); // SIF, TGA, JPEG, PNG and DDS
    // The video state came up with the library and the render thread's textures; the shutdown
    // finished the library.
    EXPECT_TRUE(player->VideoInstalled);
    EXPECT_TRUE(player->VideoLibraryUp);
    EXPECT_TRUE(player->VideoTextures);
    EXPECT_EQ(Fx::Video::VideoState::GetLibraryUserCount(), 0);
    EXPECT_FALSE(VixMv::IsInitialized());
    ASSERT_EQ(player->MenuFrames.size(), 8u);
    EXPECT_EQ(std::set<uint32_t>(player->MenuFrames.begin(), player->MenuFrames.end()),
              (std::set<uint32_t>{0, 1, 2}));
}

// A window that cannot be made ends the start-up with everything it began stopped (the sound loader,
// the sound system's output, the render thread), so the program can end at once instead of waiting
// for them in the kernel's shutdown.
TEST_F(PlayerMovies, AFailedWindowStopsWhatStartUpBegan)
{
    port::window::shutdownVideo(); // a test before may have started the desktop connection
    StartUpEnvironment("nosuchdriver");
    const std::set<pid_t> before = LsTest::ThreadIds();
    const char* argv[] = {"bantrel", "-ndp", "-bnt.config", "logging=true"};
    testing::internal::CaptureStdout();
    const int result = App->Run(4, argv);
    const std::string log = testing::internal::GetCapturedStdout();
    Env.Restore();
    EXPECT_EQ(result, -2) << log;
    EXPECT_NE(log.find("PlayerAppBase::Failed to create window/render thread.\n"), std::string::npos) << log;
    EXPECT_FALSE(FX_AsyncSoundLoader::getInstance()->isRunning());
    // A thread told to stop may take a moment to be gone.
    auto started = [&]
    {
        std::set<pid_t> now;
        for (pid_t id : LsTest::ThreadIds())
            if (!before.count(id)) now.insert(id);
        return now;
    };
    for (int i = 0; i < 1000 && (Lodestone::ThreadList::GetRunningCount() != 0 || !started().empty()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Lodestone::ThreadList::GetRunningCount(), 0u);
    EXPECT_EQ(started().size(), 0u);
    // So that a failure above ends here instead of hanging in the kernel's shutdown.
    FX_AsyncSoundLoader::getInstance()->shutdown();
}

// The sibling tool runs on its own: it is never this process's child, so none is left a zombie.
TEST_F(PlayerMovies, TheSiblingToolIsNotLeftAZombie)
{
    fs::create_directories(Dir / "Tool");
    const fs::path tool = Dir / "Tool" / "tool";
    std::ofstream(tool) << "#!/bin/sh\necho $$ > started.tmp && mv started.tmp started\n";
    fs::permissions(tool, fs::perms::owner_all);
    startSiblingTool("Tool/tool");
    std::string started;
    for (int i = 0; i < 2000 && started.empty(); ++i)
    {
        std::ifstream in(Dir / "started");
        std::getline(in, started);
        if (started.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(started.empty()) << "the tool did not run";
    const pid_t toolId = pid_t(std::stol(started));
    errno = 0;
    EXPECT_EQ(waitpid(toolId, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    startSiblingTool("Tool/missing"); // nothing to start: nothing happens
}

} // namespace
