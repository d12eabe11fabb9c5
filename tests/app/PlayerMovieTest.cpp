// test-options: tsan
// The player with real movie files: written SWFs read by the player's own loader and played on real
// movies (the test script engine stands in for the script support), through frames, a game launch,
// its showing and its release on the unload thread.
#include "fx/load/ImageCreator.h"
#include "kernel/Timer.h"
#include "tests/app/PlayerFakes.h"
#include "tests/app/RealMovies.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace PlayerTesting;
namespace fs = std::filesystem;
using namespace RealMovies;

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

class PlayerMovies : public Player
{
protected:
    void SetUp() override
    {
        Player::SetUp();
        char tmpl[] = "/tmp/player-movies-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Dir = tmpl;
        Previous = fs::current_path();
        fs::current_path(Dir); // the player finds games in its working folder
        Write("Main.swf", smallMovie(3));
        Write("Game.swf", smallMovie(4));
        UseRealMovies(*App);
    }
    static void UseRealMovies(TestPlayer& player)
    {
        player.RealLoader = true;
        Ptr<MovieSupport> support;
        support.Adopt(new MovieSupport);
        player.loader.SetState(Lodestone::Fx::State_AS3Support, support.GetPtr());
    }
    // The menu, its tree shown as start-up leaves it.
    void LoadMain()
    {
        const String path = PlayerAppBase::MakeCurrentDirectoryPath() + "Main.swf";
        ASSERT_TRUE(App->LoadMovie(path, App->mainMovieDef, App->mainMovie, App->mainMovieInfo));
        App->mainDisplayAttached = true;
    }
    void TearDown() override
    {
        Player::TearDown();
        fs::current_path(Previous);
        fs::remove_all(Dir);
    }
    void Write(const char* name, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(Dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // One frame a sixtieth of a second after the last.
    void Frame()
    {
        App->lastFrameTimeMs = Lodestone::Timer::GetTicksMs() - 17;
        App->OnFrameUpdate(false);
    }
    void Command(const char* name, const char* text = nullptr)
    {
        Fx::Value arg;
        if (text) arg.SetString(text);
        App->OnExternalInterface(App->mainMovie.GetPtr(), name, text ? &arg : nullptr, text ? 1 : 0);
    }
    std::set<uint32_t> FramesOver(const Ptr<Fx::Movie>& movie, int count)
    {
        std::set<uint32_t> seen;
        for (int i = 0; i < count; ++i)
        {
            Frame();
            seen.insert(rootFrame(movie));
        }
        return seen;
    }

    fs::path Dir, Previous;
};

TEST_F(PlayerMovies, LaunchShowAndUnloadOverFramesWithRealMovies)
{
    LoadMain();
    EXPECT_EQ(App->mainMovieInfo.FrameRate, 60.0f);
    // The root sprite loops over its three frames as the frames run.
    EXPECT_EQ(FramesOver(App->mainMovie, 6), (std::set<uint32_t>{0, 1, 2}));

    // The game loads hidden behind the menu and runs there; its tree is not shown yet.
    Command("launchGame", "Game.swf");
    Frame();
    ASSERT_TRUE(App->gameLoaded);
    ASSERT_TRUE(App->gameMovie);
    EXPECT_FALSE(App->gameVisible);
    EXPECT_TRUE(App->Trees.empty());
    EXPECT_EQ(FramesOver(App->gameMovie, 8), (std::set<uint32_t>{0, 1, 2, 3}));

    // Shown: the game's tree replaces the menu's.
    Command("hideLoader");
    Frame();
    ASSERT_TRUE(App->gameVisible);
    Fx::Movie* const game = App->gameMovie.GetPtr();
    Fx::Movie* const menu = App->mainMovie.GetPtr();
    using Change = TestPlayer::TreeChange;
    EXPECT_EQ(App->Trees, (std::vector<Change>{{game, 1, true}, {menu, 0, false}}));

    // Back to the menu: trees swap back, the game goes on the unload thread while the menu plays on.
    App->Trees.clear();
    Command("launchGame", "");
    Frame();
    EXPECT_EQ(App->Trees, (std::vector<Change>{{game, 1, false}, {menu, 0, true}}));
    EXPECT_FALSE(App->gameVisible);
    for (int i = 0; i < 500 && gameUnloading.load(); ++i)
    {
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(gameUnloading.load());
    Frame();
    EXPECT_FALSE(App->launchPending);
    EXPECT_FALSE(App->gameMovie);
    EXPECT_FALSE(App->gameMovieDef);
    EXPECT_EQ(FramesOver(App->mainMovie, 6), (std::set<uint32_t>{0, 1, 2}));
}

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

// Asked to show a game that never loaded, the menu stays shown and playing.
TEST_F(PlayerMovies, AMissingGameFileIsLoggedAndTheMenuPlaysOn)
{
    LoadMain();
    testing::internal::CaptureStdout();
    Command("launchGame", "Absent.swf");
    Frame();
    Command("hideLoader");
    Frame();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Error: Failed to get info about " + Dir.string() + "/Absent.swf\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(App->gameMovie);
    EXPECT_FALSE(App->gameVisible);
    EXPECT_EQ(App->GetCurrentMovie(), App->mainMovie.GetPtr());
    EXPECT_TRUE(App->Trees.empty());
    EXPECT_EQ(FramesOver(App->mainMovie, 6), (std::set<uint32_t>{0, 1, 2}));
}

} // namespace
