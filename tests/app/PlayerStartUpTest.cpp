// The player's whole start-up with real movie files, on a window of the dummy video driver (its
// drawing goes through the system's software renderer, so this file stays out of the thread checks).
#include "fx/load/ImageCreator.h"
#include "tests/app/RealMovieFixture.h"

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
        if (MenuFrames.size() == 8) Quit();
    }
    std::vector<uint32_t> MenuFrames;
    Fx::Movie *Menu = nullptr, *Pause = nullptr; // compared only: the shutdown released them
};

// The whole start-up on a window of the dummy video driver: the menu and the pause dialog come from
// files, their trees go to the render thread, and the menu plays until the player quits.
TEST_F(PlayerMovies, StartUpLoadsBothMoviesAndPlaysTheMenu)
{
    Write("MainEntry.swf", smallMovie(3));
    Write("PauseDialog.swf", smallMovie(1));
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("XDG_DATA_HOME", (Dir / "data").c_str(), 1);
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
    EXPECT_EQ(registry->GetReaderCount(), 3u);
    ASSERT_EQ(player->MenuFrames.size(), 8u);
    EXPECT_EQ(std::set<uint32_t>(player->MenuFrames.begin(), player->MenuFrames.end()),
              (std::set<uint32_t>{0, 1, 2}));
}

} // namespace
