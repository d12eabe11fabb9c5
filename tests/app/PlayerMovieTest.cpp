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

// A movie of ActionScript 1/2 is not played (no support for it is installed) and says so on standard
// error, naming it and counting its action tags (sprite bodies and compressed files included), once
// however often it loads. ActionScript 3 movies (a stray action tag there is the loader's log line)
// say nothing.
TEST_F(PlayerMovies, AnActionScript2MovieIsToldOnce)
{
    auto movie = [](uint32_t attributes, int actions, const char* signature)
    {
        LsTest::SwfWriter tags;
        tags.FileAttributes(attributes);
        if (actions > 0) tags.DoAction();
        if (actions > 1)
        {
            std::vector<LsTest::SwfWriter> frames(1);
            frames[0].DoAction();
            tags.Sprite(2, 1, frames);
            tags.DoInitAction(2);
        }
        tags.ShowFrame();
        tags.End();
        LsTest::MovieLayout layout;
        layout.Signature = signature;
        layout.Version = 8;
        return LsTest::BuildMovie(layout, tags.Data);
    };
    Write("As2.swf", movie(0, 1, "FWS"));
    Write("As2Sprites.swf", movie(0, 3, "CWS"));
    Write("As2Still.swf", movie(0, 0, "FWS"));
    Write("As3.swf", movie(0x08, 3, "FWS"));
    struct Case
    {
        const char* Name;
        const char* Told; // the count of the line, or null for none (and the movie plays)
    } cases[] = {
        {"As2.swf", "(1 action tags)"},
        {"As2Sprites.swf", "(3 action tags)"},
        {"As2Still.swf", "(0 action tags)"},
        {"As2.swf", nullptr}, // told already (and not played either)
        {"As3.swf", nullptr},
        {"Main.swf", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const String path = PlayerAppBase::MakeCurrentDirectoryPath() + c.Name;
        testing::internal::CaptureStderr();
        const bool loaded = App->LoadMovie(path, App->gameMovieDef, App->gameMovie, App->gameMovieInfo);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(loaded, std::string(c.Name).rfind("As2", 0) != 0);
        if (!c.Told)
        {
            EXPECT_EQ(err.find("ActionScript 1/2"), std::string::npos) << err;
            continue;
        }
        const std::string line = "[App] " + std::string(path.ToCStr()) + " is an ActionScript 1/2 movie " +
                                 c.Told +
                                 ", which this player does not play: it runs ActionScript 3 movies only.\n";
        const size_t at = err.find(line);
        EXPECT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find("ActionScript 1/2", at + line.size()), std::string::npos) << "told twice: " << err;
    }
}

} // namespace
