#pragma once
// The player's tests with real movies: a temporary working folder holding written SWFs, and the
// player's own loader given the test script support.
#include "kernel/Timer.h"
#include "tests/app/PlayerFakes.h"
#include "tests/app/RealMovies.h"
#include "tests/support/ProgramHome.h"
#include "tests/support/ScopedEnv.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace PlayerTesting
{

namespace fs = std::filesystem;
using RealMovies::MovieSupport;
using RealMovies::rootFrame;
using RealMovies::smallMovie;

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
        Env.Restore();
        fs::current_path(Previous);
        fs::remove_all(Dir);
    }
    // The environment of a start-up: its video driver, and the program's home for the store.
    void StartUpEnvironment(const char* videoDriver)
    {
        Env.Set("SDL_VIDEODRIVER", videoDriver);
        Env.Set("XDG_DATA_HOME", LsTest::ProgramHome() + "/data");
    }
    LsTest::ScopedEnv Env;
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

} // namespace PlayerTesting
