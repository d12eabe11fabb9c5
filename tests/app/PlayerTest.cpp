// The player's frame, loading and viewport logic, driven by scripted movies instead of files and
// without a window.
#include "app/AppLogSink.h"
#include "app/BuildSettings.h"
#include "app/PlayerAppBase.h"
#include "app/ProcessEntry.h"
#include "fx/load/ImageCreator.h"
#include "kernel/System.h"
#include "kernel/Timer.h"
#include "platform/PlayerRenderThread.h"
#include "port/audio/Events.h"
#include "port/audio/Mixer.h"
#include "port/window/Window.h"
#include "render/TextureManager.h"
#include "render/tess/MeshGeneratorImpl.h"
#include "services/CommandLineConfig.h"
#include "services/GameClock.h"
#include "services/IAudioSystem.h"
#include "services/Logger.h"
#include "services/StorageSettings.h"
#include "tests/app/PlayerFakes.h"
#include "tests/nativeoverrides/FakeScriptRuntime.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using Lodestone::Ptr;
using Lodestone::String;
namespace Fx = Lodestone::Fx;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

using namespace PlayerTesting;

namespace
{

// Elapsed time is made by moving lastFrameTimeMs back instead of sleeping, so each step is at
// least the wanted size. Three frames follow on one player: not paused, paused by the dialog, and
// paused by the window. The later expectations build on the frame counts and clock left by the
// earlier ones.
TEST_F(Player, PauseDialogFreezesTheClockAndTheGameWindowPauseOnlyTheClock)
{
    App->SetMovie(App->mainMovie, "main");
    App->SetMovie(App->pauseMovie, "pause");
    App->pauseScreen.SetBoolean(true); // the pause movie has named its screen
    const uint64_t start = Lodestone::Timer::GetTicksMs();
    // With 5 ms already on the account, a frame that starts 2 ms later has a step of 7 ms. That is
    // why the checks below use a lower and an upper bound and not an exact value.
    App->lastFrameTimeMs = start - 5;

    const uint64_t clock0 = gameClockMs;
    App->OnFrameUpdate(false);
    const uint64_t end = Lodestone::Timer::GetTicksMs();
    // The first frame has a small elapsed time, not 0: the 5 ms set up plus what passed in the call,
    // read around it, so the bound holds however slow the machine is.
    const uint64_t longest = end - start + 5;
    EXPECT_GE(App->Main()->LastDelta, 0.005f);
    EXPECT_LE(App->Main()->LastDelta, float(longest) / 1000.0f);
    EXPECT_GE(gameClockMs, clock0 + 5);
    EXPECT_LE(gameClockMs, clock0 + longest);
    EXPECT_EQ(App->HandOffs, 1);

    App->paused = true;
    // Without this step a frame taking under a millisecond would leave gameClockMs unchanged even
    // if the clock were still running, and the check would prove nothing.
    App->lastFrameTimeMs -= 20;
    const uint64_t clock1 = gameClockMs;
    App->OnFrameUpdate(false);
    EXPECT_EQ(gameClockMs, clock1);
    EXPECT_EQ(App->Main()->Frames, 1) << "the main movie stands still under the dialog";
    // The pause movie had already named its screen and the dialog was closed during the first
    // frame, so its single advance comes from this frame.
    EXPECT_EQ(App->Pause()->Frames, 1);

    App->paused = false;
    App->windowPaused = true;
    // A paused window separates two things the dialog stops together: gameClockMs stays at clock1,
    // while the main movie takes its second advance with a step of 0.02 s or more.
    App->lastFrameTimeMs -= 20;
    App->OnFrameUpdate(false);
    EXPECT_EQ(gameClockMs, clock1);
    EXPECT_EQ(App->Main()->Frames, 2);
    EXPECT_GE(App->Main()->LastDelta, 0.02f) << "the elapsed time still reaches the movie";
}

TEST_F(Player, WrappedTimerGivesAZeroStep)
{
    App->SetMovie(App->mainMovie, "main");
    // Both times are unsigned, so a plain subtraction with the last frame 100000 ms ahead of now
    // would give a huge number. The frame must notice this and use 0 as its step.
    App->lastFrameTimeMs = uint64_t(Lodestone::Timer::GetTicksMs()) + 100000;
    App->OnFrameUpdate(false);
    EXPECT_EQ(App->Main()->LastDelta, 0.0f);
}

TEST_F(Player, ExitRequestEndsWithoutAFinalDraw)
{
    App->SetMovie(App->mainMovie, "main");
    // The exit request is seen while the frame advances its movies, and the frame must then end
    // before the hand-off, which is why HandOffs stays at 0.
    App->Main()->ExitRequested = true;
    App->OnFrameUpdate(false);
    EXPECT_TRUE(App->QuitRequested);
    EXPECT_EQ(App->HandOffs, 0);
}

TEST_F(Player, AnExitRequestPostsTheMessageTheLoopEndsOn)
{
    App->SetMovie(App->mainMovie, "main");
    App->Main()->ExitRequested = true;
    App->RealQuit = true;
    App->OnFrameUpdate(false);
    EXPECT_TRUE(App->IsQuitting());
    port::window::Message message;
    bool quit = false;
    // This drains whatever else is queued ahead of the quit message. The loop also ends when the
    // queue is empty, so a quit that was never posted fails the check below instead of hanging.
    while (!quit && port::window::peekMessage(message))
        quit = message.isQuit();
    EXPECT_TRUE(quit);
}

TEST_F(Player, DuringAnUnloadOnlyTheMainMovieAdvances)
{
    App->SetMovie(App->mainMovie, "main");
    App->SetMovie(App->pauseMovie, "pause");
    App->SetMovie(App->gameMovie, "game");
    App->gameLoaded = true;
    // The flag is set by hand, with no unload thread running, to hold the player in the middle of
    // an unload. It is not part of App, so it is cleared again straight after the one advance.
    gameUnloading.store(true);
    EXPECT_TRUE(App->Advance(0.016f));
    gameUnloading.store(false);
    // The loaded game and the pause movie's start-up frames are both held back. With the flag
    // clear the same set-up advances main, game and pause, as the next test shows.
    EXPECT_EQ(App->Calls, CallLog({"main Advance"}));
}

TEST_F(Player, FrameOrderOfTheMovies)
{
    App->SetMovie(App->mainMovie, "main");
    App->SetMovie(App->pauseMovie, "pause"); // has not named its screen yet: runs its start-up frames
    App->SetMovie(App->gameMovie, "game");
    App->gameLoaded = true; // loaded behind the loader screen
    // advanceOnce asks for one extra advance of the movie in front at the end of the step, and the
    // step clears it. It accounts for the second "main Advance" in the list below.
    App->advanceOnce = true;
    EXPECT_TRUE(App->Advance(0.016f));
    EXPECT_EQ(App->Calls, CallLog({"main Advance", "game Advance", "pause Advance", "main Advance"}));
    EXPECT_FALSE(App->advanceOnce);

    // A visible game is the current movie; the one advanced after a size change is the game too.
    App->Calls.clear();
    // The visible game takes the main movie's place, so it is advanced as the current movie and
    // not a second time as a game loaded in the background. The second entry comes from
    // advanceOnce.
    App->gameVisible = true;
    App->advanceOnce = true;
    App->pauseScreen.SetBoolean(true);
    App->Advance(0.016f);
    EXPECT_EQ(App->Calls, CallLog({"game Advance", "game Advance"}));
}

TEST_F(Player, NoCurrentMovieSkipsTheMovieSteps)
{
    // Advance returns true although there is nothing to advance. False would mean that the player
    // is to end, so a missing movie must not produce it.
    EXPECT_TRUE(App->Advance(0.016f)); // the main movie failed to load
    App->SetMovie(App->mainMovie, "main");
    // While paused, the pause movie is the current one even if it does not exist. There is no
    // falling back to the main movie, whose frame count therefore stays at 0.
    App->paused = true; // paused without a pause movie
    EXPECT_TRUE(App->Advance(0.016f));
    EXPECT_EQ(App->Main()->Frames, 0);
    // A frame without a current movie is still handed off for drawing. The two direct calls of
    // Advance above add nothing to HandOffs.
    App->OnFrameUpdate(false);
    EXPECT_EQ(App->HandOffs, 1);
}

// The frame period: none under vertical sync (unless the window is paused), one frame of a loaded main
// movie, else 1/30 s; 1/60 s only before any movie was tried.
TEST_F(Player, FramePeriodFollowsVerticalSyncAndTheMainMovie)
{
    Lodestone::Platform::AppImplBase* impl = App->GetImplBase();
    EXPECT_FLOAT_EQ(impl->GetFrameTime(), 1.0f / 60.0f);
    struct Case
    {
        const char* Name;
        bool VSync, WindowPaused, MainLoaded;
        float Rate;    // the main movie's header
        float Seconds; // the period
    };
    // The rows fix the precedence. Vertical sync gives 0 even without a main movie, unless the
    // window is paused. After that a loaded movie's rate decides: 24 gives 1/24 s. In the fourth
    // row the rate is 24 too, but no movie is loaded, so it is ignored and 1/30 s is used.
    const Case cases[] = {
        {"vertical sync", true, false, true, 24.0f, 0.0f},
        {"vertical sync, window paused", true, true, true, 24.0f, 1.0f / 24.0f},
        {"main movie", false, false, true, 24.0f, 1.0f / 24.0f},
        {"main movie failed to load", false, false, false, 24.0f, 1.0f / 30.0f},
        {"main movie without a rate", false, false, true, 0.0f, 1.0f / 30.0f},
        {"vertical sync without a main movie", true, false, false, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // None of the rows expects 1/60 s, so starting from it shows that UpdateFrameTime really
        // wrote the value and that no result is carried over from the row before.
        impl->SetFrameTime(1.0f / 60.0f);
        App->WindowFlags = c.VSync ? uint32_t(Lodestone::Platform::View_VSync) : 0;
        App->windowPaused = c.WindowPaused;
        App->mainMovieInfo.FrameRate = c.Rate;
        if (c.MainLoaded)
            App->SetMovie(App->mainMovie, "main");
        else
            App->mainMovie.Clear();
        App->UpdateFrameTime();
        EXPECT_FLOAT_EQ(impl->GetFrameTime(), c.Seconds);
    }

    // A main movie's load sets its own pace; a game's rate never does.
    Fx::MovieInfo info;
    info.Width = 1280;
    info.Height = 720;
    info.FrameRate = 20;
    // The last row left vertical sync on, which would make the period 0 and hide the rate of the
    // movie loaded next.
    App->WindowFlags = 0;
    App->windowPaused = false;
    App->mainMovie.Clear();
    App->Files["/a/main.swf"] = {info};
    ASSERT_TRUE(App->LoadMovie("/a/main.swf", App->mainMovieDef, App->mainMovie, App->mainMovieInfo));
    EXPECT_FLOAT_EQ(impl->GetFrameTime(), 1.0f / 20.0f);
    // The game's rate differs from the main movie's, so a load that wrongly took it over would
    // show up as 1/50 s instead of 1/20 s.
    info.FrameRate = 50;
    App->Files["/a/game.swf"] = {info};
    ASSERT_TRUE(App->LoadMovie("/a/game.swf", App->gameMovieDef, App->gameMovie, App->gameMovieInfo));
    EXPECT_FLOAT_EQ(impl->GetFrameTime(), 1.0f / 20.0f);
}

TEST_F(Player, EveryTitleRouteGivesTheWindowTheProductTitle)
{
    struct Case
    {
        const char* Name;
        // The lambdas in the table capture nothing, so they convert to plain function pointers.
        // The player has to come in as an argument.
        void (*Run)(TestPlayer&);
    };
    const Case cases[] = {
        {"SetWindowTitle", [](TestPlayer& p) { p.SetWindowTitle(); }},
        {"UpdateWindowTitle", [](TestPlayer& p) { p.UpdateWindowTitle(); }},
        {"full screen", [](TestPlayer& p) { p.ToggleFullScreen(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Each route starts from a wrong title. Otherwise the second and third would pass on the
        // title that the first one left behind.
        App->GetImplBase()->SetTitle("stale");
        c.Run(*App);
        EXPECT_STREQ(App->GetImplBase()->GetTitle().ToCStr(), productTitle().c_str());
    }
}

TEST_F(Player, TheLoaderGetsItsStatesAndThenThePlayersFileOpener)
{
    TestPlayer& player = *App;
    // Adopt takes over the reference that GetStateAddRef hands out without adding another, so
    // these pointers give it back when the test ends.
    Ptr<Fx::State> zlib, opener;
    zlib.Adopt(player.loader.GetStateAddRef(Fx::State_ZlibSupport));
    opener.Adopt(player.loader.GetStateAddRef(Fx::State_FileOpener));
    ASSERT_NE(zlib, nullptr);
    ASSERT_NE(opener, nullptr);
    // Before InstallFileOpener runs, the loader already has an opener, but one of another class.
    // The cast must fail here for the same cast to mean something after the installation.
    EXPECT_EQ(dynamic_cast<PlayerFileOpener*>(opener.GetPtr()), nullptr);

    player.InstallFileOpener();
    Ptr<Fx::State> installed;
    installed.Adopt(player.loader.GetStateAddRef(Fx::State_FileOpener));
    auto* own = dynamic_cast<PlayerFileOpener*>(installed.GetPtr());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetApp(), &player);
    // The default opening: a missing file gives nothing, an existing one opens.
    EXPECT_EQ(own->OpenFileEx("/nonexistent/movie.swf", nullptr, Fx::LoadStates::OpenFlags,
                              Fx::LoadStates::OpenMode),
              nullptr);
    // On Linux this path is the running test program itself, so the test has an existing file to
    // open without writing one.
    Lodestone::File* file =
        own->OpenFileEx("/proc/self/exe", nullptr, Fx::LoadStates::OpenFlags, Fx::LoadStates::OpenMode);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsValid());
    // The opener returns a raw pointer whose reference belongs to the caller, so it must be
    // released by hand.
    file->Release();
}

TEST_F(Player, ProcessOptionsIsTheImplementationsAnswer)
{
    struct Case
    {
        std::vector<const char*> Line;
        bool Accepted;
        const char* Printed; // a line the answer prints
    };
    // The result tells the caller whether to go on: -help prints and refuses, -print prints and
    // goes on, and a bare command line goes on without printing anything.
    const Case cases[] = {
        {{"game", "-help"}, false, "-help       : Print command line options."},
        {{"game", "-print"}, true, "Print                          : true"},
        {{"game"}, true, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Line.back());
        Lodestone::Platform::Args args;
        // The descriptions must be in place before Parse, which matches the command line against
        // them. Its result is then passed on to ProcessOptions, which needs both.
        App->AddOptionDescriptions(args);
        const int parsed = args.Parse(int(c.Line.size()), c.Line.data());
        // Capturing starts after the parsing, so the text compared below comes from ProcessOptions
        // alone.
        CaptureStdout();
        EXPECT_EQ(App->ProcessOptions(args, parsed), c.Accepted);
        const std::string out = GetCapturedStdout();
        if (c.Printed)
            EXPECT_NE(out.find(c.Printed), std::string::npos) << out;
        else
            EXPECT_EQ(out, "");
    }
}

TEST_F(Player, LoadMovieReportsEachFailureAndKeepsThePreviousMovie)
{
    Fx::MovieInfo info;
    info.Width = 1280;
    info.Height = 720;
    info.FrameRate = 30;
    // The flags after the info let the scripted load break at a chosen step: the first false stops
    // the movie definition, the second the instance. A path that is not listed fails earlier
    // still, when the info is read.
    App->Files["/a/good.swf"] = {info};
    App->Files["/a/nodef.swf"] = {info, false};
    App->Files["/a/noinst.swf"] = {info, true, false};
    App->mainMovieInfo = info;

    struct Case
    {
        const char* Path;
        const char* Message;
    };
    const Case cases[] = {
        {"/a/missing.swf", "Error: Failed to get info about /a/missing.swf\n"},
        {"/a/nodef.swf", "Error: Failed to create a movie from '/a/nodef.swf'\n"},
        {"/a/noinst.swf", "Error: Failed to create movie instance\n"},
    };
    for (const Case& c : cases)
    {
        CaptureStdout();
        EXPECT_FALSE(App->LoadMovie(c.Path, App->mainMovieDef, App->mainMovie, App->mainMovieInfo));
        EXPECT_EQ(GetCapturedStdout(), std::string(c.Message) + "\n"); // the console adds a line end
        EXPECT_FALSE(App->mainMovie);
    }

    // The good load uses the same slots as the failed ones, which must have left them usable.
    ASSERT_TRUE(App->LoadMovie("/a/good.swf", App->mainMovieDef, App->mainMovie, App->mainMovieInfo));
    ASSERT_TRUE(App->Main());
    // The list is compared as a whole, so it also shows that the failed loads above made no movie
    // calls. The order counts too: the script lookup, then event 8, then the scale mode.
    EXPECT_EQ(App->Calls, CallLog({"/a/good.swf Invoke flash.utils.getDefinitionByName",
                                   "/a/good.swf HandleEvent 8", "/a/good.swf SetViewScaleMode 1"}));
    // 1280 x 720 in a 1280 x 720 window: the whole window.
    EXPECT_EQ(App->Main()->LastViewport, centredViewport(1280, 720, 1280, 720));
    EXPECT_FLOAT_EQ(App->movieScaleX, 1.0f);
}

// The first load with a texture manager gives the loader an image creator on it, in place of the
// loader's own texture-less one, so movie images become textures; later loads keep it. Mice are
// counted only while mouse support is on.
TEST_F(Player, LoadMovieSetsTheImageCreatorOnceAndCountsMiceWithMouseSupport)
{
    // The thread is never started and has no device. It only carries a texture manager, which is
    // what LoadMovie looks for when it decides about the image creator.
    class TexturedThread final : public Lodestone::Platform::PlayerRenderThread
    {
    public:
        TexturedThread() : PlayerRenderThread(Threading_Single)
        {
            pTextureManager.Adopt(new Lodestone::Render::TextureManager(0));
        }
    };
    Ptr<TexturedThread> thread;
    thread.Adopt(new TexturedThread());
    Fx::MovieInfo info;
    info.Width = 640;
    info.Height = 480;
    App->Files["/a/m.swf"] = {info};
    // Without a render thread the loader's own creator stays.
    const Ptr<Fx::ImageCreator> own = App->loader.GetImageCreator();
    ASSERT_TRUE(own);
    ASSERT_EQ(own->GetTextureManager(), nullptr);
    ASSERT_TRUE(App->LoadMovie("/a/m.swf", App->mainMovieDef, App->mainMovie, App->mainMovieInfo));
    EXPECT_EQ(App->loader.GetImageCreator(), own);

    App->AttachRenderThread(thread.GetPtr());
    // The movie is loaded again into the same slots, this time with a texture manager at hand, so
    // the replacement happens on this load and not when the thread is attached.
    ASSERT_TRUE(App->LoadMovie("/a/m.swf", App->mainMovieDef, App->mainMovie, App->mainMovieInfo));
    const Ptr<Fx::ImageCreator> first = App->loader.GetImageCreator();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetTextureManager(), thread->GetTextureManager());
    EXPECT_EQ(App->Main()->MouseCursors, 1);

    // One load checks two things: the creator made by the previous load is kept, and with mouse
    // support off the movie's cursor count is left at -1 instead of being set to 1.
    App->GetCursorManager().Enabled = 0;
    ASSERT_TRUE(App->LoadMovie("/a/m.swf", App->gameMovieDef, App->gameMovie, App->gameMovieInfo));
    EXPECT_EQ(App->loader.GetImageCreator(), first);
    EXPECT_EQ(App->Game()->MouseCursors, -1);
    App->GetCursorManager().Enabled = 1;
}

// A loaded movie gets the render thread's stroke query toolkit beside the image creator; shutting
// down takes it back from the movies before the HAL shuts down, even from a movie held elsewhere.
TEST_F(Player, MoviesHoldTheHALsStrokeQueryUntilShutdown)
{
    class QueryThread final : public Lodestone::Platform::PlayerRenderThread
    {
    public:
        // Never started: its blocking operations run on the caller.
        QueryThread() : PlayerRenderThread(Threading_Multi)
        {
            pStrokeQuery.Adopt(new Lodestone::Render::StrokeQueryGeneratorImpl(Lodestone::Memory::GetGlobalHeap()));
        }
        // The query is read before the base class shuts down, because the base drops the thread's
        // own query. Reading it afterwards could not tell whether the player had taken it back
        // from the movie in time.
        void ShutdownGraphics() override
        {
            ShutDown = true;
            QueryAtShutdown = Held ? Held->GetStrokeQueryGenerator() : nullptr;
            PlayerRenderThread::ShutdownGraphics();
        }
        Ptr<Fx::Movie> Held;
        // QueryAtShutdown is null from the start, so a null there proves nothing by itself. This
        // flag shows that the override ran.
        bool ShutDown = false;
        Lodestone::Render::StrokeQueryGenerator* QueryAtShutdown = nullptr;
    };
    Fx::MovieInfo info;
    info.Width = 640;
    info.Height = 480;
    App->Files["/a/m.swf"] = {info};
    ASSERT_TRUE(App->LoadMovie("/a/m.swf", App->gameMovieDef, App->gameMovie, App->gameMovieInfo));
    EXPECT_EQ(App->Game()->GetStrokeQueryGenerator(), nullptr) << "no render thread, no query";

    Ptr<QueryThread> thread;
    thread.Adopt(new QueryThread());
    Lodestone::Render::StrokeQueryGenerator* query = thread->GetStrokeQueryGenerator();
    ASSERT_TRUE(query);
    App->AttachRenderThread(thread.GetPtr());
    ASSERT_TRUE(App->LoadMovie("/a/m.swf", App->mainMovieDef, App->mainMovie, App->mainMovieInfo));
    EXPECT_EQ(App->Main()->GetStrokeQueryGenerator(), query);
    // One reference is the thread's and one the main movie's. The game movie was loaded before the
    // thread was attached and holds none, and the raw pointer here does not count.
    EXPECT_EQ(query->GetRefCount(), 2);

    // This reference keeps the movie alive after the player lets go of it. The query can then only
    // disappear because the shutdown removed it, not because the movie was destroyed.
    thread->Held = App->mainMovie;
    App->OnShutdown();
    EXPECT_TRUE(thread->ShutDown);
    EXPECT_EQ(thread->QueryAtShutdown, nullptr);
    EXPECT_EQ(thread->GetStrokeQueryGenerator(), nullptr);
    thread->Held.Clear();
}

// Sends commands to the player the way a movie's script would and looks at three results: the
// printed text, the calls made on script objects, and the player's state. The script objects come
// from a runtime owned by this fixture, so the movies and the unload thread must be finished with
// them before it goes.
class Commands : public Player
{
protected:
    void SetUp() override
    {
        Player::SetUp();
        App->SetMovie(App->mainMovie, "main");
        App->SetMovie(App->pauseMovie, "pause");
    }
    // The wait is bounded at 500 rounds of 10 ms, about 5 s, so an unload that never ends cannot
    // hang the whole run.
    void TearDown() override
    {
        // The unload thread must be done before the movies' runtime goes.
        for (int i = 0; i < 500 && gameUnloading.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Player::TearDown();
    }
    // Returns just what was printed during this one call, including the line end the console adds.
    // Without arguments the player gets a count of 0 and must not read the array.
    std::string Send(const char* command, std::vector<Fx::Value> args = {})
    {
        CaptureStdout();
        App->OnExternalInterface(App->mainMovie.GetPtr(), command, args.data(), unsigned(args.size()));
        return GetCapturedStdout();
    }
    // The name becomes the object's class name, which Invoked puts before the dot: a call on
    // Screen("Dialog") shows up as "Dialog.appearNoFlag".
    Fx::Value Screen(const char* name)
    {
        return Script.makeValue(Script.newObject(nullptr, FakeScript::ObjectType::Object, name));
    }
    // Taking the invocations also empties the runtime's list, so each call reports what happened
    // since the previous one. A bare call is a way to discard earlier entries.
    std::vector<std::string> Invoked()
    {
        std::vector<std::string> names;
        for (const auto& call : Script.takeInvocations())
            names.push_back(call.target->className + "." + call.name);
        return names;
    }
    Fx::Value Bool(bool b)
    {
        Fx::Value v;
        v.SetBoolean(b);
        return v;
    }

    // As a member of the derived fixture this is destroyed after TearDown but before the base
    // fixture's members, so script values must not be left for those to release.
    FakeScript::Runtime Script;
};

TEST_F(Commands, EachCommandLogsItsLineAndMissingArgumentsAreUndefined)
{
    // No command gets an argument, and all of them run on the same player one after the other.
    // Each must print its one line and nothing more; the second line end in the expected text is
    // the console's.
    const char* const commands[] = {"InitializeNativeOverride",
                                    "setPauseScreen",
                                    "pauseGame",
                                    "pauseAudio",
                                    "pauseDecision",
                                    "launchGame",
                                    "setLoaderScreen",
                                    "setGameScreen",
                                    "hideLoader",
                                    "setVolume",
                                    "setFullScreen"};
    for (const char* command : commands)
        EXPECT_EQ(Send(command), std::string("[Platform] ExternalInterface => ") + command + "\n\n");
    EXPECT_EQ(Send("unknownCommand"), "");
    EXPECT_EQ(Send("pausegame"), "") << "names are compared exactly";
}

TEST_F(Commands, TheInstalledHandlersReachThePlayer)
{
    const std::string game = std::string(PlayerAppBase::MakeCurrentDirectoryPath().ToCStr()) + "g.swf";
    App->Files[game] = {};
    ASSERT_TRUE(App->LoadMovie(game.c_str(), App->mainMovieDef, App->mainMovie, App->mainMovieInfo));
    auto& states = App->Main()->States;
    // The four are the script interface, the FS-command handler, the user event handler and the
    // URL navigator, all of which are looked at below.
    ASSERT_EQ(states.size(), 4u);

    auto* ei = static_cast<Fx::ExternalInterface*>(states[Fx::State_ExternalInterface].GetPtr());
    CaptureStdout();
    // The handler is called directly, as a movie would do it. The same line as from a direct
    // OnExternalInterface call shows that it is connected to this player.
    ei->Callback(App->Main(), "hideLoader", nullptr, 0);
    EXPECT_EQ(GetCapturedStdout(), "[Platform] ExternalInterface => hideLoader\n\n");

    auto* fs = static_cast<Fx::FSCommandHandler*>(states[Fx::State_FSCommandHandler].GetPtr());
    CaptureStdout();
    // The argument is a format specifier on purpose: it must come out as text and not be
    // interpreted on its way to the log.
    fs->Callback(App->Main(), "quit", "%s");
    EXPECT_EQ(GetCapturedStdout(), "FsCallback: 'quit' '%s'\n\n");

    auto* events = static_cast<Fx::UserEventHandler*>(states[Fx::State_UserEventHandler].GetPtr());
    // Event 25 switches the fixed aspect ratio off, which makes it an easy sign that the event has
    // reached the player.
    events->HandleEvent(App->Main(), {25, 0, 0});
    EXPECT_FALSE(App->keepAspectRatio);
    EXPECT_TRUE(states[Fx::State_UrlNavigator]);
}

TEST_F(Commands, ConsoleLogPrintsItsTextLiterally)
{
    // If the text were used as a format, %s and %n would read arguments that do not exist. The
    // text has no line end of its own, so the one expected here is the console's.
    EXPECT_EQ(Send("console.log", {Script.str("100% %s %n done")}), "100% %s %n done\n");
}

// A movie's console and FS-command lines go through its log, which the application's sink writes
// whatever the logging switch says; the shell's own lines follow the switch.
TEST_F(Commands, ConsoleAndFsCommandLinesReachTheMoviesLogWithLoggingOff)
{
    // Stores each message as its id and its formatted text, which shows both the channel used and
    // whether the text was passed as an argument. Text beyond 255 characters is cut off.
    class RecordingLog final : public Lodestone::Log
    {
    public:
        void LogMessageVarg(Lodestone::LogMessageId id, const char* fmt, va_list args) override
        {
            char text[256];
            std::vsnprintf(text, sizeof text, fmt, args);
            Lines.push_back(std::to_string(id.GetId()) + " " + text);
        }
        std::vector<std::string> Lines;
    };
    // A default configuration leaves logging off. The check after it guards the whole test,
    // because with logging on the shell's own lines would be printed too.
    Logger::getInstance()->configure(CommandLineConfig());
    ASSERT_FALSE(Logger::getInstance()->isEnabled());

    Ptr<RecordingLog> recording;
    recording.Adopt(new RecordingLog);
    Lodestone::Log::SetGlobalLog(recording.GetPtr());
    // Nothing reaches the standard output here, since the recording log takes the line and does
    // not print it.
    EXPECT_EQ(Send("console.log", {Script.str("50% %s")}), "");
    App->OnFSCommand(App->Main(), "quit", "now");
    EXPECT_EQ(recording->Lines, (std::vector<std::string>{"4096 50% %s", "4096 FsCallback: 'quit' 'now'\n"}));

    Ptr<AppLogSink> sink;
    sink.Adopt(new AppLogSink);
    Lodestone::Log::SetGlobalLog(sink.GetPtr());
    EXPECT_EQ(Send("console.log", {Script.str("50% %s")}), "50% %s\n");
    CaptureStdout();
    App->OnFSCommand(App->Main(), "quit", "now");
    EXPECT_EQ(GetCapturedStdout(), "FsCallback: 'quit' 'now'\n\n");
    // This line belongs to the shell and not to the movie, so with logging off it is dropped even
    // though the sink is installed.
    EXPECT_EQ(Send("hideLoader"), "");
    // Takes the sink out again, so that later tests do not write through it, and sets up the last
    // case, a movie line without any global log.
    Lodestone::Log::SetGlobalLog(nullptr);
    EXPECT_EQ(Send("console.log", {Script.str("no sink")}), "no sink\n") << "written the same way";
}

TEST_F(Commands, PauseGameTwiceOnlyLogsTheSecondTime)
{
    EXPECT_EQ(Send("pauseGame"), "[Platform] ExternalInterface => pauseGame\n\n");
    EXPECT_FALSE(App->paused) << "no pause screen yet";
    Send("setPauseScreen", {Screen("Dialog")});
    // The first argument is left undefined and the second is true, which leads to appearNoFlag on
    // the dialog.
    Send("pauseGame", {Fx::Value(), Bool(true)});
    Send("pauseGame", {Fx::Value(), Bool(true)});
    EXPECT_TRUE(App->paused);
    // Two commands gave one call on the dialog and one SetVisible, so the second pauseGame found
    // the player already paused and stopped after its log line.
    EXPECT_EQ(Invoked(), std::vector<std::string>({"Dialog.appearNoFlag"}));
    EXPECT_EQ(App->Calls, CallLog({"pause SetVisible 1"}));

    App->Calls.clear();
    // The decision undoes the pause in a fixed order: the dialog is hidden first, then the main
    // movie gets event 8, the same event a freshly loaded movie is given.
    Send("pauseDecision", {Bool(true)});
    EXPECT_FALSE(App->paused);
    EXPECT_EQ(App->Calls, CallLog({"pause SetVisible 0", "main HandleEvent 8"}));
}

TEST_F(Commands, SetVolumeSetsTheMasterVolumeOnlyWithASoundRenderer)
{
    Fx::Value half;
    half.SetNumber(0.5);
    EXPECT_EQ(Send("setVolume", {half}), "[Platform] ExternalInterface => setVolume\n\n")
        << "no renderer yet";

    App->InitializeSound();
    ASSERT_TRUE(App->soundRenderer);
    EXPECT_FALSE(App->soundRenderer->IsThreaded()) << "the movie's advance runs the update pass";
    EXPECT_TRUE(App->soundRenderer->CallsUpdate());
    EXPECT_GT(App->soundRenderer->GetSoftwareRate(), 0.0f);
    Lodestone::Ptr<Lodestone::Fx::AudioState> audio = App->loader.GetAudio();
    ASSERT_TRUE(audio) << "the loads carry the renderer";
    EXPECT_EQ(audio->GetRenderer(), App->soundRenderer.GetPtr());
    EXPECT_FLOAT_EQ(audio->GetSetting1(), 0.1f);
    EXPECT_EQ(audio->GetSetting2(), 15u);
    EXPECT_EQ(audio->GetSetting3(), 2u);
    // This is a handle to the mixer's group and not a copy of its settings, so reading it after
    // each command gives the current volume.
    port::audio::VoiceGroup master = App->audioSystem->getNative()->mixer().masterGroup();
    EXPECT_FLOAT_EQ(master.volume(), 1.0f);
    Fx::Value two, quiet, word;
    two.SetInt(2);
    quiet.SetNumber(0.25);
    word.SetString("loud");
    struct Case
    {
        std::vector<Fx::Value> Args;
        float Volume;
    };
    // The rows run in order and depend on it: the word and the empty list expect the 0.25 set just
    // before them. Whole numbers are accepted as well, and 2 is not cut down to 1.
    const Case cases[] = {
        {{half}, 0.5f}, {{two}, 2.0f}, {{quiet}, 0.25f}, {{word}, 0.25f}, // not a number: unchanged
        {{}, 0.25f},                                                      // missing: unchanged
    };
    for (const Case& c : cases)
    {
        Send("setVolume", c.Args);
        EXPECT_FLOAT_EQ(master.volume(), c.Volume);
    }
    App->ShutdownSound();
    EXPECT_FALSE(App->soundRenderer);
}

TEST_F(Commands, SetGameScreenBeforeSetLoaderScreenStoresTheLoaderScreen)
{
    // With no loader screen known, the object is taken as the loader screen and nothing is called
    // on it. A movie must therefore send setLoaderScreen first if its game screen is to be treated
    // as one.
    Send("setGameScreen", {Screen("Game")});
    EXPECT_TRUE(App->loaderScreen.IsObject());
    EXPECT_TRUE(Invoked().empty());
}

TEST_F(Commands, LaunchWithNothingResetsTheMainMovie)
{
    Send("setLoaderScreen", {Screen("Loader")});
    // The command only records the request, and the next frame carries it out. With both path and
    // setup empty there is nothing to load, so the loader screen is told to reset.
    Send("launchGame", {Script.str(""), Script.str(""), Bool(false)});
    EXPECT_TRUE(App->launchPending);
    App->OnFrameUpdate(false);
    EXPECT_FALSE(App->launchPending);
    EXPECT_FALSE(App->gameLoaded);
    EXPECT_EQ(Invoked(), std::vector<std::string>({"Loader.doReset"}));
}

TEST_F(Commands, EmptyPathWithSetupTakesTheDefaultGame)
{
    Send("launchGame", {Script.str(""), Script.str("{\"level\":2}"), Bool(true)});
    // No frame is run here: the command itself settles the path and stores the setup text, which
    // is kept exactly as the script gave it.
    EXPECT_STREQ(App->gamePath.ToCStr(), defaultGamePath().c_str());
    EXPECT_EQ(App->setupData, "{\"level\":2}");
}

TEST_F(Commands, LaunchShowAndUnloadOverFrames)
{
    // The command is given a relative path, which the player completes with the current directory.
    // The scripted file must be listed under the full path or the load will not find it.
    const std::string game = std::string(PlayerAppBase::MakeCurrentDirectoryPath().ToCStr()) + "games/g.swf";
    App->Files[game] = {};
    Send("setLoaderScreen", {Screen("Loader")});
    Send("launchGame", {Script.str("games/g.swf"), Script.str("setup"), Bool(true)});
    App->OnFrameUpdate(false);
    ASSERT_TRUE(App->gameLoaded);
    ASSERT_TRUE(App->Game());
    // Loading and showing are separate steps. The game stays behind the loader screen until it
    // sends hideLoader and another frame has run.
    EXPECT_FALSE(App->gameVisible);
    EXPECT_EQ(Invoked(), std::vector<std::string>({"Loader.setVisibility"}));

    // The game names its screen, then asks to be shown: the next frame shows it.
    Send("setGameScreen", {Screen("GameScreen")});
    EXPECT_EQ(Invoked(), std::vector<std::string>({"GameScreen.onSetupFromNative"}));
    Send("hideLoader");
    App->OnFrameUpdate(false);
    EXPECT_TRUE(App->gameVisible);
    EXPECT_EQ(App->GetCurrentMovie(), App->gameMovie.GetPtr());
    // Discards the calls made while the game was being shown, so the list at the end holds just
    // those of the way back to the menu.
    Invoked();

    // Back to the menu: the game is hidden and released on the unload thread, then the menu resets.
    Send("launchGame", {Script.str(""), Script.str(""), Bool(false)});
    // This frame hides the game and starts the unload, but leaves the launch pending. The reset
    // has to wait for a later frame, after the unload thread has finished.
    App->OnFrameUpdate(false);
    EXPECT_FALSE(App->gameVisible);
    EXPECT_FALSE(App->gameLoaded);
    EXPECT_TRUE(App->launchPending);
    for (int i = 0; i < 500 && gameUnloading.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(gameUnloading.load());
    App->OnFrameUpdate(false);
    EXPECT_FALSE(App->launchPending);
    EXPECT_FALSE(App->gameMovie);
    EXPECT_EQ(Invoked(), std::vector<std::string>({"Loader.setVisibility", "Loader.doReset"}));
}

TEST_F(Commands, AFailedGameLoadIsGuarded)
{
    Send("setLoaderScreen", {Screen("Loader")});
    Send("launchGame", {Script.str("games/missing.swf"), Script.str(""), Bool(false)});
    CaptureStdout();
    App->OnFrameUpdate(false);
    EXPECT_NE(GetCapturedStdout().find("Error: Failed to get info about "), std::string::npos);
    // gameLoaded is true after a failed load as well. It says that the launch was carried out, not
    // that a game movie exists, so code that relies on it must still check gameMovie.
    EXPECT_TRUE(App->gameLoaded);
    // From here the test repeats the steps of a successful launch. With no movie behind them they
    // must pass without touching one, and Advance must still return true.
    Send("setGameScreen", {Screen("GameScreen")});
    Send("hideLoader");
    App->OnFrameUpdate(false);
    EXPECT_TRUE(App->Advance(0.016f));
}

// Places a 1280 x 720 stage in a 2000 x 720 window. The spare 720 pixels of width are split into
// two bars, so a window point becomes a stage point by taking 360 off its x.
class Input : public Player
{
protected:
    void SetUp() override
    {
        Player::SetUp();
        App->SetMovie(App->mainMovie, "main");
        App->mainMovieInfo.Width = 1280;
        App->mainMovieInfo.Height = 720;
        App->WindowWidth = 2000; // bars of 360 pixels left and right
        // The viewport is worked out from the sizes set just above, so this call has to come after
        // them. The tests' coordinates rest on its result.
        App->UpdateViewport();
    }
};

TEST_F(Input, F11ReleaseIsTheShellsAndItsPressReachesTheMovie)
{
    // Three key events go in and two come out: the press of key 122 as event 5 and the release of
    // key 65 as event 6. The release of 122 is kept by the player.
    App->OnKey(0, 122, 0, true, 0);
    App->OnKey(0, 122, 0, false, 0);
    App->OnKey(0, 65, 'a', false, 0);
    EXPECT_EQ(App->Calls, CallLog({"main HandleEvent 5", "main HandleEvent 6"}));
    EXPECT_EQ(App->Main()->LastEvent.Key.KeyCode, 65u);
}

TEST_F(Input, LeftEdgeClickMapsIntoTheLetterbox)
{
    App->OnMouseButton(0, 0, true, {0, 100}, 0);
    EXPECT_EQ(App->Main()->LastEvent.Type, Fx::HostEvent::MouseDown);
    // The point lies in the left bar, and 0 - 360 is passed on as it is, not cut to the stage's
    // edge. There is no bar at the top, so y stays 100.
    EXPECT_FLOAT_EQ(App->Main()->LastEvent.Mouse.X, -360.0f);
    EXPECT_FLOAT_EQ(App->Main()->LastEvent.Mouse.Y, 100.0f);
}

TEST_F(Input, CtrlDragZoomsAndNeverReachesTheMovie)
{
    App->OnMouseButton(0, 0, true, {1000, 400}, 0x2);
    // The flags are 0 here, unlike at the press, so it is the drag begun there that makes this
    // move a zoom. It lasts until the button is released.
    App->OnMouseMove(0, {1000, 300}, 0); // 100 pixels up
    EXPECT_FLOAT_EQ(App->zoomScale, 2.0f);
    App->OnMouseButton(0, 0, false, {1000, 300}, 0);
    EXPECT_TRUE(App->Calls.empty());
    // The point under the drag start stays in place: (640, 400) maps to itself at zoom 2.
    EXPECT_FLOAT_EQ(App->zoomOffsetX, -640.0f);
    // The drag began at (1000, 400), which is (640, 400) without the bar. Keeping that point in
    // place at zoom 2 needs offsets of 640 - 2 * 640 = -640 and 400 - 2 * 400 = -400.
    EXPECT_FLOAT_EQ(App->zoomOffsetY, -400.0f);
    App->OnMouseMove(0, {1000, 300}, 0);
    EXPECT_EQ(App->Calls, CallLog({"main HandleEvent 1"}));
    // Input goes back through the zoom: 1000 - 360 is 640, and (640 + 640) / 2 is 640 again.
    EXPECT_FLOAT_EQ(App->Main()->LastEvent.Mouse.X, 640.0f);
}

TEST_F(Input, ZoomHasAFloor)
{
    // Each wheel unit changes the scale by 2 percent of its current value. A step that would go
    // below the floor is refused as a whole and not cut to the floor, so the scale stays at 1.
    App->OnMouseWheel(0, -60.0f, {1000, 360}, 0x2); // 1 - 1.2 would be below the floor
    EXPECT_FLOAT_EQ(App->zoomScale, 1.0f);
    App->OnMouseWheel(0, -48.0f, {1000, 360}, 0x2);
    EXPECT_NEAR(App->zoomScale, 0.04f, 1e-6);
    App->OnMouseWheel(0, -3.0f, {1000, 360}, 0x2);
    EXPECT_NEAR(App->zoomScale, 0.04f * 0.94f, 1e-6);
    // This step would give 0.0376 * 0.2, about 0.0075, and is refused, while the 0.0376 before it
    // was accepted. The floor lies between the two.
    App->OnMouseWheel(0, -40.0f, {1000, 360}, 0x2);
    EXPECT_NEAR(App->zoomScale, 0.04f * 0.94f, 1e-6);
    EXPECT_TRUE(App->Calls.empty());
}

TEST_F(Input, CursorAndScaleModeUserEvents)
{
    auto& cursor = App->GetCursorManager();
    EXPECT_TRUE(App->OnUserEvent({22, 0, 0}));
    EXPECT_EQ(cursor.CursorType, 0u);
    // The shape must survive being set while the cursor is hidden: 2 is stored in cursorShape, and
    // event 21 further down applies it when the cursor is shown again.
    EXPECT_TRUE(App->OnUserEvent({23, 0, 1})); // hidden: only recorded
    EXPECT_EQ(cursor.CursorType, 0u);
    EXPECT_EQ(App->cursorShape, 2);
    EXPECT_TRUE(App->OnUserEvent({21, 0, 0}));
    EXPECT_EQ(cursor.CursorType, 2u);
    EXPECT_TRUE(App->OnUserEvent({22, 1, 0})); // another mouse: handled, no effect
    EXPECT_EQ(cursor.CursorType, 2u);
    // False tells the caller that the event was not handled. An event for another mouse still
    // counts as handled, as the line for mouse 1 above shows.
    EXPECT_FALSE(App->OnUserEvent({30, 0, 0}));

    // Without the fixed aspect ratio the picture fills the 2000 x 720 window. Event 24 brings the
    // ratio back, and the width returns to 1280.
    EXPECT_TRUE(App->OnUserEvent({25, 0, 0}));
    EXPECT_FALSE(App->keepAspectRatio);
    EXPECT_EQ(App->displayWidth, 2000);
    EXPECT_EQ(App->displayHeight, 720);
    EXPECT_TRUE(App->OnUserEvent({24, 0, 0}));
    EXPECT_EQ(App->displayWidth, 1280);
}

TEST_F(Input, ASizeMoveEndsWithOneReconfiguration)
{
    using Lodestone::Platform::Size;
    App->OnSizeChanged(true);
    EXPECT_TRUE(App->windowPaused);
    // Sizes that arrive during a size-move are held back, and a later one replaces an earlier one,
    // so 1500 x 800 never reaches the device.
    App->OnSize(Size{1500, 800});
    App->OnSize(Size{1600, 900});
    EXPECT_TRUE(App->Reconfigured.empty());
    App->OnSizeChanged(false);
    EXPECT_EQ(App->Reconfigured, (std::vector<std::pair<int32_t, int32_t>>{{1600, 900}}));
    EXPECT_FALSE(App->windowPaused);
    // Outside a size-move each size change reconfigures at once.
    App->OnSize(Size{1700, 900});
    EXPECT_EQ(App->Reconfigured.size(), 2u);
    // A size-move that ends at the window's size changes nothing.
    App->OnSizeChanged(true);
    App->OnSizeChanged(false);
    EXPECT_EQ(App->Reconfigured.size(), 2u);
    // The sizes given to OnSize do not change the window size the test player reports, so the
    // viewport is still the one for 2000 x 720.
    EXPECT_EQ(App->Main()->LastViewport, centredViewport(2000, 720, 1280, 720));
}

TEST_F(Input, NoTargetMovieIgnoresInput)
{
    // The main movie is loaded, but while paused input belongs to the pause movie. The empty call
    // list shows that keys, clicks and focus are dropped and not sent to the main movie instead.
    App->paused = true; // no pause movie
    App->OnKey(0, 65, 'a', true, 0);
    App->OnMouseButton(0, 0, true, {10, 10}, 0);
    App->OnFocus(true, 0);
    EXPECT_TRUE(App->Calls.empty());
}

TEST(DisplaySize, Table)
{
    struct Case
    {
        int32_t W, H, MovieW, MovieH;
        bool Keep;
        int32_t DisplayW, DisplayH, Left, Top;
    };
    // In the first row the width is the limit: 1000 * 720 / 1280 is 562.5, rounded to 563, and the
    // bar above is (1000 - 563) / 2 = 218.5, cut to 218. In the second row the height is the
    // limit, which leaves 360 pixels on each side.
    const Case cases[] = {
        {1000, 1000, 1280, 720, true, 1000, 563, 0, 218}, // 562.5 half away from zero
        {2000, 720, 1280, 720, true, 1280, 720, 360, 0},
        {3, 3, 1280, 720, false, 4, 4, 0, 0}, // tiny windows count as 4 x 4
        {0, 0, 0, 0, true, 4, 4, -2, -2},     // an empty stage takes the window's shape
        {1000, 600, 0, 0, true, 1000, 600, 0, 0},
        {1280, 720, 1280, 720, false, 1280, 720, 0, 0},
        {800, 800, 1280, 720, false, 800, 800, 0, 0}, // aspect off: the window size
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
        const DisplaySize size = computeDisplaySize(c.W, c.H, c.MovieW, c.MovieH, c.Keep);
        EXPECT_EQ(size.Width, c.DisplayW);
        EXPECT_EQ(size.Height, c.DisplayH);
        // The centring gets the real window size, without the minimum of 4. A 0 x 0 window
        // therefore gives (0 - 4) / 2 = -2, and for 3 x 3 the -0.5 is cut toward zero.
        const Fx::MovieViewport v = centredViewport(c.W, c.H, size.Width, size.Height);
        EXPECT_EQ(v.Left, c.Left);
        EXPECT_EQ(v.Top, c.Top);
        EXPECT_EQ(v.Scale, 1.0f);
    }
}

} // namespace
