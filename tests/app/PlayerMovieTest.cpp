// test-options: tsan
// The player with real movie files: written SWFs read by the player's own loader and played on real
// movies (the test script engine stands in for the script support), through frames, a game launch,
// its showing and its release on the unload thread.
#include "tests/app/RealMovieFixture.h"

#include <chrono>
#include <set>
#include <thread>

using namespace PlayerTesting;

namespace
{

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
