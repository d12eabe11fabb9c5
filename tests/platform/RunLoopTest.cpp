// test-options: tsan
#include "kernel/Timer.h"
#include "platform/AppBase.h"
#include "port/sys/Clock.h"
#include "tests/platform/PlatformFixture.h"
#include "tests/platform/RecordingApp.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Platform;

namespace
{

class RunLoop : public LsTest::PlatformFixture
{
protected:
    void TearDown() override
    {
        if (Pusher.joinable()) Pusher.join();
        port::sys::setTickMsOffsetForTest(0);
        PlatformFixture::TearDown();
    }

    // Opens the window with the given period and forgets the desktop's start-up events, so only
    // what a test injects wakes the loop.
    void Prepare(LsTest::RecordingApp& app, float period)
    {
        app.InitHook = [&app, period](ViewConfig& config)
        {
            bool ok = app.GetImplBase()->SetupDefaultWindow(config);
            app.GetImplBase()->SetFrameTime(period);
            SDL_PumpEvents();
            SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
            return ok;
        };
    }
    int Run(LsTest::RecordingApp& app, std::vector<const char*> line = {})
    {
        line.insert(line.begin(), "bantrel");
        line.push_back("-ndp");
        StartLog();
        Start = Timer::GetTicks();
        int result = app.Run(int(line.size()), line.data());
        Log = TakeLog();
        return result;
    }

    std::vector<uint64_t> Ticks; // frame starts, microseconds
    uint64_t Start = 0;
    std::string Log;
    std::thread Pusher;
};

TEST_F(RunLoop, PeriodZeroRunsFramesBackToBack)
{
    LsTest::RecordingApp app;
    Prepare(app, 0.0f);
    int frames = 0;
    app.FrameHook = [&](bool)
    {
        if (++frames == 20) app.OnClose();
    };
    EXPECT_EQ(Run(app), 0);
    std::vector<std::string> expected = {"init", "frame repaint"};
    for (int i = 1; i < 20; ++i)
        expected.push_back("frame");
    expected.push_back("close");
    expected.push_back("shutdown");
    EXPECT_EQ(app.Calls, expected);
}

TEST_F(RunLoop, PacedFramesStartOnePeriodApart)
{
    LsTest::RecordingApp app;
    Prepare(app, 1.0f / 30.0f);
    // The deadline each frame waited for, read inside the frame: the loop moves it only afterwards.
    std::vector<uint64_t> deadlines;
    app.FrameHook = [&](bool)
    {
        Ticks.push_back(Timer::GetTicks());
        deadlines.push_back(app.GetImplBase()->NextFrameTime);
        if (Ticks.size() == 8) app.OnClose();
    };
    EXPECT_EQ(Run(app), 0);
    ASSERT_EQ(Ticks.size(), 8u);
    const uint64_t period = app.GetImplBase()->GetFrameTimeMicros();
    EXPECT_EQ(period, 33000u); // whole milliseconds
    uint64_t shortestDelay = UINT64_MAX;
    for (size_t i = 1; i < Ticks.size(); ++i)
    {
        SCOPED_TRACE(i);
        // Never early, and the next deadline counts from the previous frame's start, which lies
        // between that frame's own deadline and its hook. Exact whatever the machine's load, since
        // the hook's own delay after the frame starts is not measured.
        EXPECT_GE(Ticks[i], deadlines[i]);
        EXPECT_LE(deadlines[i], Ticks[i - 1] + period);
        if (i >= 2)
        {
            EXPECT_GE(deadlines[i], deadlines[i - 1] + period);
        }
        shortestDelay = std::min(shortestDelay, Ticks[i] - deadlines[i]);
    }
    // A busy machine only delays frames, so the shortest delay past a deadline shows the wait
    // itself ends on time: well under half a period.
    EXPECT_LT(shortestDelay, period / 2);
    std::vector<std::string> frames = {"frame repaint"};
    frames.resize(8, "frame");
    EXPECT_EQ(app.Only("frame"), frames);
}

TEST_F(RunLoop, FirstFrameAtOnceAndLateFrameFollowedAtOnce)
{
    LsTest::RecordingApp app;
    Prepare(app, 10.0f);
    std::vector<uint64_t> deadlines; // as each frame saw it: the loop moves it only afterwards
    app.FrameHook = [&](bool)
    {
        Ticks.push_back(Timer::GetTicks());
        deadlines.push_back(app.GetImplBase()->NextFrameTime);
        // The first frame takes 15 s of the loop's clock: longer than the period.
        if (Ticks.size() == 1) port::sys::setTickMsOffsetForTest(15000);
        if (Ticks.size() == 2) app.OnClose();
    };
    EXPECT_EQ(Run(app), 0);
    ASSERT_EQ(Ticks.size(), 2u);
    // Neither frame waited for a period: the first because the window needs painting (it ran before
    // its deadline, which counts from after the start-up, however slow that was), the second because
    // its deadline, counted from the first frame's start, had passed when the first ended.
    EXPECT_LT(Ticks[0], deadlines[0]);
    EXPECT_LE(deadlines[1], Ticks[0] + 10000000u);
    EXPECT_GE(Ticks[1], deadlines[1]);
    EXPECT_LT(Ticks[1] - Ticks[0], 15000000u + 5000000u);
    EXPECT_EQ(app.Only("frame"), (std::vector<std::string>{"frame repaint", "frame"}));
}

TEST_F(RunLoop, InputDuringTheWaitIsDispatchedThenAFrameRuns)
{
    LsTest::RecordingApp app;
    Prepare(app, 30.0f);
    std::vector<uint64_t> deadlines;
    app.FrameHook = [&](bool)
    {
        Ticks.push_back(Timer::GetTicks());
        deadlines.push_back(app.GetImplBase()->NextFrameTime);
        if (Ticks.size() == 1)
        {
            const uint32_t id = app.Impl().GetWindow()->id();
            Pusher = std::thread(
                [id]
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    SDL_Event e{};
                    e.type = SDL_KEYDOWN;
                    e.key.windowID = id;
                    e.key.keysym.scancode = SDL_SCANCODE_SPACE;
                    SDL_PushEvent(&e);
                });
        }
        else
            app.OnClose();
    };
    EXPECT_EQ(Run(app), 0);
    EXPECT_EQ(app.Calls, (std::vector<std::string>{"init", "frame repaint", "ime pre", "key 32 0 1 0",
                                                   "frame repaint", "close", "shutdown"}));
    ASSERT_EQ(Ticks.size(), 2u);
    EXPECT_LT(Ticks[1], deadlines[1]); // the input's repaint, not the 30 s period
}

TEST_F(RunLoop, ExposeCausesOneExtraFrame)
{
    LsTest::RecordingApp app;
    Prepare(app, 30.0f);
    int frames = 0;
    app.FrameHook = [&](bool)
    {
        const uint32_t id = app.Impl().GetWindow()->id();
        if (++frames == 1)
        {
            SDL_Event e{};
            e.type = SDL_WINDOWEVENT;
            e.window.windowID = id;
            e.window.event = SDL_WINDOWEVENT_EXPOSED;
            SDL_PushEvent(&e);
        }
        else
        {
            // The desktop asks the program to end a little later; no frame runs in between.
            Pusher = std::thread(
                []
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    SDL_Event q{};
                    q.type = SDL_QUIT;
                    SDL_PushEvent(&q);
                });
        }
    };
    EXPECT_EQ(Run(app), 0);
    EXPECT_EQ(app.Calls,
              (std::vector<std::string>{"init", "frame repaint", "frame repaint", "close", "shutdown"}));
}

TEST_F(RunLoop, StartUpResults)
{
    {
        LsTest::RecordingApp app;
        app.InitHook = [](ViewConfig&) { return false; };
        EXPECT_EQ(Run(app), -2);
        EXPECT_EQ(app.Calls, (std::vector<std::string>{"init"})); // no frame, no shutdown
        EXPECT_NE(Log.find("[App] Error Initializing View Config\n"), std::string::npos);
    }
    {
        // The help listing ends the program normally, before any window.
        LsTest::RecordingApp app;
        EXPECT_EQ(Run(app, {"-help"}), 0);
        EXPECT_TRUE(app.Calls.empty());
        EXPECT_NE(Log.find("-launchTo   : Specifies a game swf to launch directly to.\n"), std::string::npos);
        EXPECT_EQ(Log.find("Error Parsing"), std::string::npos);
    }
    {
        // Unknown options are only logged.
        LsTest::RecordingApp app;
        app.InitHook = [&app](ViewConfig& config)
        {
            EXPECT_EQ(config.Args, &app.GetArgs());
            return false;
        };
        EXPECT_EQ(Run(app, {"-nonsense", "game.swf"}), -2);
        EXPECT_NE(Log.find("Unknown option : nonsense \n"), std::string::npos);
    }
}

} // namespace
