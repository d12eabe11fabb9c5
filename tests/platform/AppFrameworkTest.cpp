/*
 * Drives a recording application through option parsing, start-up, window events, reconfiguration
 * and shutdown, and compares what it reports with fixed values. Configure turns a command line
 * into the starting configuration; OnInit then makes the window, while CreateWindowAndRenderThread
 * brings up graphics as well. Input tests push SDL events and then pump the message queue, because
 * the hooks run during dispatch and not at the push. The event queue, the environment and the
 * clock offset belong to the process and not to one app, so the order in which tests set, drain
 * and reset them matters.
 */
#include "platform/AppBase.h"
#include "platform/AppImpl.h"
#include "port/sys/Clock.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/platform/RecordingApp.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Platform;

namespace
{

class Framework : public LsTest::PlatformFixture
{
protected:
    // Parses a command line for app and returns the configuration Run would start from.
    ViewConfig Configure(LsTest::RecordingApp& app, std::vector<const char*> line)
    {
        // Stands in for argv[0], so the cases list options alone.
        line.insert(line.begin(), "bantrel");
        // The option tables must be registered before Parse, which matches names against them.
        app.AddOptionDescriptions(app.GetArgs());
        app.GetArgs().Parse(int(line.size()), line.data());
        // EXPECT and not ASSERT: the fatal form returns without a value, which does not compile in
        // a function that returns one.
        EXPECT_TRUE(app.ProcessOptions(app.GetArgs(), 0));
        ViewConfig config = ViewConfig::Initial();
        // Options are laid over the initial values, so a setting without an option keeps its
        // default, such as the 1280x720 size.
        app.ApplyViewConfigOptions(config, app.GetArgs());
        return config;
    }

    // Takes a copy, so a test can alter one event and push it again. A failed ASSERT here leaves
    // only Push; the calling test runs on.
    void Push(SDL_Event e)
    {
        e.common.timestamp = 1;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    // Runs until the queue is empty. Quit messages are dropped without ending the loop, so
    // messages queued behind one are still dispatched.
    void Pump()
    {
        port::window::Message m;
        while (port::window::peekMessage(m))
            if (!m.isQuit()) port::window::dispatchMessage(m);
    }
    // Fields not named here stay zero. For a resize, a and b are the new width and height.
    SDL_Event WindowEvent(uint32_t id, uint8_t event, int32_t a = 0, int32_t b = 0)
    {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = id;
        e.window.event = event;
        e.window.data1 = a;
        e.window.data2 = b;
        return e;
    }
};

TEST_F(Framework, ViewConfigurationFromOptions)
{
    // A colour, depth or stencil of -1 means that the options named no such size.
    struct Case
    {
        std::vector<const char*> Line;
        uint32_t Flags;
        int32_t Color, Depth, Stencil;
    };
    // The flags expected with no options at all; -dynshader is the one case that takes the
    // precompile flag away.
    const uint32_t base = View_SizeSet | View_PrecompileShaders;
    // In -fmt each letter starts a group and the digits after it are its size: "S8D16" stores
    // stencil 8, then depth 16, and leaves colour at -1. Lower case works too, as "c32d24s8"
    // shows.
    const std::vector<Case> cases = {
        {{}, base, -1, -1, -1},
        {{"-dynshader"}, View_SizeSet, -1, -1, -1},
        {{"-f", "-sy", "-sw", "-deferred"},
         base | View_FullScreen | View_VSync | View_SoftwareRender | View_DeferredContext,
         -1,
         -1,
         -1},
        {{"-sbuf", "-gpudbg", "-sm20"},
         base | View_StaticBuffers | View_GPUDebug | View_ShaderModel20,
         -1,
         -1,
         -1},
        {{"-fmt", "C24"}, base, 24, -1, -1},
        {{"-fmt", "S8D16"}, base, -1, 16, 8},
        {{"-fmt", "c32d24s8"}, base, 32, 24, 8},
        {{"-fmt", "CD24S"}, base, 0, 24, -1}, // a letter after a letter stores 0; one at the end nothing
        {{"-fmt", "C1234567890123456789"}, base, 123456789, -1, -1}, // long runs are cut, never overrun
        {{"-fmt", "24C8"}, base, 8, -1, -1}, // digits before the first letter belong to no group
        {{"-fmt", "16D8"}, base, -1, 8, -1},
    };
    for (const Case& c : cases)
    {
        // The empty line is tested first because back() on an empty vector is undefined.
        SCOPED_TRACE(c.Line.empty() ? std::string("none") : std::string(c.Line[0]) + " " + c.Line.back());
        // A new app for each case, so options parsed for one cannot show up in the next.
        LsTest::RecordingApp app;
        ViewConfig config = Configure(app, c.Line);
        EXPECT_EQ(config.Flags, c.Flags);
        EXPECT_EQ(config.Width, 1280);
        EXPECT_EQ(config.Height, 720);
        EXPECT_EQ(config.ColorBits, c.Color);
        EXPECT_EQ(config.DepthBits, c.Depth);
        EXPECT_EQ(config.StencilBits, c.Stencil);
        // The configuration points at the app's own Args and does not own them, so it must not be
        // used for options after the app is gone.
        EXPECT_EQ(config.Args, &app.GetArgs());
    }
}

// The variable is read from inside Run, by the init hook, because checking it after Run returns
// would not prove that it was set in time.
TEST_F(Framework, SoftwareRasterizerIsChosenBeforeStartUpRunsAnything)
{
    for (bool software : {false, true})
    {
        SCOPED_TRACE(software ? "-sw" : "no -sw");
        // The environment outlasts the app, so a value left by an earlier pass or by the caller
        // would spoil the "unset" case.
        unsetenv("LIBGL_ALWAYS_SOFTWARE");
        LsTest::RecordingApp app;
        std::string seen = "unset";
        app.InitHook = [&](ViewConfig&)
        {
            const char* v = getenv("LIBGL_ALWAYS_SOFTWARE");
            seen = v ? v : "unset";
            return false; // nothing else needs to start
        };
        // Run parses the line itself, so Configure is not used and the program name is written
        // out.
        std::vector<const char*> line = {"bantrel", "-ndp"};
        if (software) line.push_back("-sw");
        StartLog();
        // -2 is the result of Run when the init hook refuses.
        EXPECT_EQ(app.Run(int(line.size()), line.data()), -2);
        TakeLog();
        EXPECT_EQ(seen, software ? "1" : "unset");
    }
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
}

TEST_F(Framework, ThreadingModeAndFrameTime)
{
    struct Case
    {
        std::vector<const char*> Line;
        uint32_t Mode;
    };
    // -st gives 1, -mt gives 0 and neither gives 2. With both, -st wins. -wd adds 0x1000 to
    // whichever was chosen, so "-st -mt -wd" is 0x1000 + 1 = 0x1001.
    for (const Case& c : {Case{{}, 2}, Case{{"-st"}, 1}, Case{{"-mt"}, 0},
                          Case{{"-st", "-mt", "-wd"}, 0x1001}, Case{{"-wd"}, 0x1002}})
    {
        LsTest::RecordingApp app;
        Configure(app, c.Line);
        EXPECT_EQ(app.GetThreadingMode(ViewConfig(), "t"), c.Mode);
    }

    LsTest::RecordingApp app;
    AppImplBase& impl = *app.GetImplBase();
    EXPECT_FLOAT_EQ(impl.GetFrameTime(), 1.0f / 60.0f);
    // The initial period is cut to whole microseconds: 1000000 / 60 = 16666. A period set later is
    // cut more coarsely, as the table below shows.
    EXPECT_EQ(impl.GetFrameTimeMicros(), 16666u);
    struct Period
    {
        float Seconds;
        float Stored;
        uint64_t Micros;
    };
    // The seconds are stored as given, but the microseconds come from whole milliseconds: 1/60 s
    // is 16.67 ms, cut to 16, so 16000. Likewise 1/24 s is 41.67 ms and gives 41000. A negative
    // period is stored as zero.
    for (Period p : {Period{0.5f, 0.5f, 500000}, Period{-1.0f, 0.0f, 0}, Period{1.0f / 60, 1.0f / 60, 16000},
                     Period{1.0f / 30, 1.0f / 30, 33000}, Period{1.0f / 24, 1.0f / 24, 41000}})
    {
        impl.SetFrameTime(p.Seconds);
        EXPECT_FLOAT_EQ(impl.GetFrameTime(), p.Stored);
        EXPECT_EQ(impl.GetFrameTimeMicros(), p.Micros);
    }
}

TEST_F(Framework, DefaultWindowPlacementAndSecondSetup)
{
    LsTest::RecordingApp app;
    ViewConfig config = Configure(app, {"-ndp"});
    StartLog();
    ASSERT_TRUE(app.OnInit(config));
    std::string log = TakeLog();
    // The whole log is compared, so an extra, missing or reordered set-up step fails the test.
    EXPECT_EQ(
        log,
        "[App] Setup Window.\n\n[App] Load Window Icon.\n\n[App] Create Window.\n\n[App] Show Window.\n\n"
        "[App] Set Window In Foreground.\n\n[App] Set Window In Focus.\n\n");
    ViewConfig current;
    app.GetViewConfig(&current);
    int32_t x = 0, y = 0;
    // The expected place is worked out from the actual screen size, which keeps the test
    // independent of the display it runs on.
    AppImpl::DefaultWindowPosition(port::window::screenWidth(), port::window::screenHeight(), 1280, 720, &x, &y);
    EXPECT_EQ(current.X, x);
    EXPECT_EQ(current.Y, y);
    EXPECT_EQ(current.Width, 1280);
    EXPECT_TRUE(current.Flags & View_PositionSet);
    EXPECT_NE(app.Impl().GetWindowHandle(), nullptr);

    StartLog();
    // An app has one window: the second set-up is refused after its first log line, before any
    // icon or window step.
    EXPECT_FALSE(app.Impl().SetupWindow(String("again"), config));
    EXPECT_EQ(TakeLog(), "[App] Setup Window.\n\n[App] Window Already Created.\n\n");
}

// 200 pixels in from the right and 100 down, kept whole on the screen where the window fits.
TEST(DefaultWindowPosition, StaysOnTheScreenWhereItFits)
{
    struct Case
    {
        int32_t ScreenW, ScreenH, W, H, X, Y;
    };
    // On 1920x1080, x = 1920 - 1280 - 200 = 440 and y = 100. On 1280x800, x would be -200 and
    // becomes 0, and y is pulled up to 800 - 720 = 80. A window larger than the screen goes to 0,
    // 0. A screen size of zero gives no height to fit into, so y stays 100.
    for (const Case& c : {Case{1920, 1080, 1280, 720, 440, 100}, Case{1280, 800, 1280, 720, 0, 80},
                          Case{1600, 900, 1280, 720, 120, 100}, Case{1024, 600, 1280, 720, 0, 0},
                          Case{0, 0, 1280, 720, 0, 100}, Case{1480, 820, 1280, 720, 0, 100}})
    {
        // No case expects -1, so an output that was never written is noticed.
        int32_t x = -1, y = -1;
        AppImpl::DefaultWindowPosition(c.ScreenW, c.ScreenH, c.W, c.H, &x, &y);
        EXPECT_EQ(x, c.X) << c.ScreenW << "x" << c.ScreenH;
        EXPECT_EQ(y, c.Y) << c.ScreenW << "x" << c.ScreenH;
    }
}

TEST_F(Framework, WindowEventsReachTheHooks)
{
    LsTest::RecordingApp app;
    ViewConfig config = Configure(app, {"-ndp"});
    // Set before OnInit, which makes the window from this configuration.
    config.Flags |= View_WindowDropFiles;
    ASSERT_TRUE(app.OnInit(config));
    const uint32_t id = app.Impl().GetWindow()->id();
    Pump();
    // Creating the window may already have called hooks; they are drained and forgotten so that
    // the exact list below holds just the pushed input.
    app.Calls.clear();

    SDL_Event k{};
    k.type = SDL_KEYDOWN;
    k.key.windowID = id;
    k.key.keysym.scancode = SDL_SCANCODE_RSHIFT;
    k.key.keysym.mod = KMOD_RSHIFT;
    Push(k);
    // A key without a key code still reaches the hook, with code 0.
    k.key.keysym.scancode = SDL_SCANCODE_AC_BACK;
    k.key.keysym.mod = 0;
    Push(k);
    SDL_Event b{};
    b.type = SDL_MOUSEBUTTONDOWN;
    b.button.windowID = id;
    b.button.button = SDL_BUTTON_X2;
    b.button.x = 12;
    b.button.y = 34;
    Push(b);
    SDL_Event w{};
    w.type = SDL_MOUSEWHEEL;
    w.wheel.windowID = id;
    w.wheel.preciseY = -1.0f; // one notch toward the user: a delta of -120
    w.wheel.mouseX = 5;
    w.wheel.mouseY = 6;
    Push(w);
    SDL_Event d{};
    d.type = SDL_DROPFILE;
    d.drop.windowID = id;
    // By SDL's convention the receiver frees the name with SDL_free, so it has to come from SDL's
    // allocator and not be a literal.
    d.drop.file = SDL_strdup("/tmp/game.swf");
    Push(d);
    // Alt+F4 is reported as an ordinary key first (115 with modifier 4) and then closes the
    // window, so six events make seven calls.
    k.key.keysym.scancode = SDL_SCANCODE_F4;
    k.key.keysym.mod = KMOD_LALT;
    Push(k);
    Pump();

    // Right shift arrives as 65, which is shift (1) plus the extended bit (64). The wheel notch of
    // -120 is recorded as -3.
    EXPECT_EQ(app.Calls,
              (std::vector<std::string>{"key 16 0 1 65", "key 0 0 1 0", "button 4 1 12 34", "wheel -3 5 6",
                                        "drop /tmp/game.swf", "key 115 0 1 4", "close"}));
    // The button was pressed and never released, so the capture is still held.
    EXPECT_TRUE(app.Impl().GetWindow()->isMouseCaptured());
    EXPECT_EQ(app.Impl().GetLastModifiers(), 4); // the extended bit is not kept
    EXPECT_EQ(app.GetImplBase()->GetMousePosition().X, 12);
    EXPECT_TRUE(app.IsQuitting());
}

TEST_F(Framework, OneConfigurationPerSizeMove)
{
    LsTest::RecordingApp app;
    ViewConfig config = Configure(app, {"-ndp"});
    ASSERT_TRUE(app.OnInit(config));
    const uint32_t id = app.Impl().GetWindow()->id();
    Pump();
    app.Calls.clear();
    // Five resizes, widths 900 to 904, with no pause between them: one size move.
    for (int i = 0; i < 5; ++i)
        Push(WindowEvent(id, SDL_WINDOWEVENT_RESIZED, 900 + i, 600));
    Pump();
    // Moves the clock past the quiet time in place of sleeping; the next Pump then finds the move
    // finished.
    port::sys::setTickMsOffsetForTest(port::window::kSizeMoveQuietMs + 10);
    Pump();
    port::sys::setTickMsOffsetForTest(0);
    // One start and one end for the whole move, although each of the five sizes is reported.
    EXPECT_EQ(app.Only("sizechanged"), (std::vector<std::string>{"sizechanged 1", "sizechanged 0"}));
    EXPECT_EQ(app.Only("size ").size(), 5u);
}

TEST_F(Framework, CursorHiddenOverTheClientAreaWhenAsked)
{
    LsTest::RecordingApp app;
    ViewConfig config = Configure(app, {"-ndp"});
    ASSERT_TRUE(app.OnInit(config));
    const uint32_t id = app.Impl().GetWindow()->id();
    SystemCursorManager& cursor = app.GetCursorManager();
    EXPECT_EQ(cursor.GetShownIndex(), 1u); // the arrow

    // Setting the type is not enough to hide the pointer: it must also be over the client area,
    // which the enter and leave events decide.
    cursor.CursorType = SystemCursorState::Cursor_None;
    Push(WindowEvent(id, SDL_WINDOWEVENT_LEAVE));
    Pump();
    EXPECT_EQ(cursor.GetShownIndex(), 1u); // outside: the desktop's arrow
    // SDL_QUERY asks for the state without changing it.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    Push(WindowEvent(id, SDL_WINDOWEVENT_ENTER));
    Pump();
    EXPECT_EQ(cursor.GetShownIndex(), 0u);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    Push(WindowEvent(id, SDL_WINDOWEVENT_LEAVE));
    Pump();
    EXPECT_EQ(cursor.GetShownIndex(), 1u);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);

    // Chosen while the pointer is outside, so the hand appears with the next enter event.
    cursor.CursorType = SystemCursorState::Cursor_Hand;
    Push(WindowEvent(id, SDL_WINDOWEVENT_ENTER));
    Pump();
    EXPECT_EQ(cursor.GetShownIndex(), 2u);
}

TEST_F(Framework, FullScreenAndBackRestoresTheWindowedGeometry)
{
    LsTest::RecordingApp app;
    // Has to be set before the render thread is created; Fake() later counts the device's
    // reconfigurations and can make one fail.
    app.UseFakeGraphics = true;
    ViewConfig config = Configure(app, {"-ndp", "-st"});
    config.Flags |= View_PositionSet;
    config.X = 100;
    config.Y = 100;
    ASSERT_TRUE(app.CreateWindowAndRenderThread(config, "Game"));
    EXPECT_EQ(config.X, 100);
    EXPECT_EQ(config.Width, 1280);

    ViewConfig full = config;
    // Without the position and size flags the request asks for the mode alone.
    full.Flags = (full.Flags | View_FullScreen) & ~uint32_t(View_PositionSet | View_SizeSet);
    ASSERT_TRUE(app.ReconfigureGraphics(full));
    ViewConfig now;
    app.GetViewConfig(&now);
    EXPECT_TRUE(now.IsFullScreen());

    ViewConfig windowed = full;
    // Again no position or size is asked for, so the window must return to the geometry it had
    // before full screen.
    windowed.Flags &= ~uint32_t(View_FullScreen | View_PositionSet | View_SizeSet);
    ASSERT_TRUE(app.ReconfigureGraphics(windowed));
    app.GetViewConfig(&now);
    EXPECT_FALSE(now.IsFullScreen());
    EXPECT_EQ(now.Width, 1280);
    EXPECT_EQ(now.Height, 720);
    EXPECT_EQ(now.X, 100);
    EXPECT_EQ(now.Y, 100);
    EXPECT_EQ(app.Fake()->Reconfigured, 2);

    // A device that refuses leaves the window as it was.
    app.Fake()->FailReconfigure = true;
    ViewConfig small = now;
    small.Width = 640;
    small.Height = 480;
    EXPECT_FALSE(app.ReconfigureGraphics(small));
    app.GetViewConfig(&now);
    EXPECT_EQ(now.Width, 1280);
    app.OnShutdown();
}

TEST_F(Framework, WindowAndGraphicsComeUpAndGoDown)
{
    LsTest::RecordingApp app;
    ViewConfig config = Configure(app, {"-ndp", "-st"});
    StartLog();
    const bool created = app.CreateWindowAndRenderThread(config, "Game");
    std::string log = TakeLog();
    // The log is taken before this check, so a failure can print it.
    ASSERT_TRUE(created) << log;
    EXPECT_NE(log.find("[App] Create Window.\n"), std::string::npos);
    ASSERT_NE(app.GetRenderThread(), nullptr);
    // Status 0 means that the device is up; after OnShutdown the render thread object can still be
    // asked and answers non-zero.
    EXPECT_EQ(app.GetRenderThread()->GetDeviceStatus(), 0u);
    EXPECT_EQ(config.Width, 1280);

    ViewConfig smaller = config;
    smaller.Width = 800;
    smaller.Height = 600;
    EXPECT_TRUE(app.ReconfigureGraphics(smaller));
    ViewConfig now;
    app.GetViewConfig(&now);
    EXPECT_EQ(now.Width, 800);
    app.OnShutdown();
    EXPECT_NE(app.GetRenderThread()->GetDeviceStatus(), 0u);
}

TEST_F(Framework, RenderThreadThatCannotStartFailsTheSetup)
{
    LsTest::RecordingApp app;
    app.UseFakeGraphics = true;
    // Graphics are faked, so the refused thread start is what makes the set-up return false.
    app.FailRenderThreadStart = true;
    ViewConfig config = Configure(app, {"-ndp", "-mt"});
    StartLog();
    EXPECT_FALSE(app.CreateWindowAndRenderThread(config, "Game"));
    EXPECT_NE(TakeLog().find("[Platform] The render thread could not be started.\n"), std::string::npos);
}

TEST_F(Framework, SetupFailureIsLoggedWithoutPopups)
{
    // SDL reads this name when its video part starts, so it must be in place before OnInit.
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    LsTest::RecordingApp app;
    ViewConfig config = Configure(app, {"-ndp"});
    StartLog();
    bool ok = app.OnInit(config);
    std::string log = TakeLog();
    // Once video runs in this process the driver name has no effect and the failure cannot be
    // provoked, so the test is skipped.
    if (SDL_WasInit(SDL_INIT_VIDEO)) GTEST_SKIP() << "video already running in this process";
    EXPECT_FALSE(ok);
    // The desktop's reason follows the first line.
    EXPECT_NE(log.find("[App] Unable to register the window class.\n\n[App] "), std::string::npos) << log;
    EXPECT_NE(log.find("\n\nUnable to register the window class\n\n[Platform] Setup Window failed.\n"),
              std::string::npos)
        << log;
    ViewConfig current;
    app.Impl().GetWindowConfig(&current);
    // After a failed set-up the window configuration reads as zeros.
    EXPECT_EQ(current.Flags, 0u);
    EXPECT_EQ(current.Width, 0);
}

} // namespace
