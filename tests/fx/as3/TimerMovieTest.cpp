// Timer objects of a running movie, fired by the movie's interval-timer pass on a manual clock.
#include "fx/as3/classes/flash/utils/Timer.h"

#include "fx/as3/IntervalTimer.h"
#include "fx/as3/MovieRoot.h"
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/vm/Thunks.h"
#include "tests/fx/as3/ScriptMovieFixture.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/ValueMakers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using AS3::instance::TimerObject;
using LsTest::Int;
using LsTest::MovieFrame;
using ScriptValue = Lodestone::Fx::AS3::Value;

namespace
{

// A copy of the timer's state at the moment of the event, because the timer moves on before a test
// looks.
struct Seen
{
    std::string Type;
    int32_t Count;
    bool Running;
    uint64_t Ms;
};
// These are globals because Listen is a plain function with no place for a test's own data. They
// outlive a test, so SetUp empties the list.
std::vector<Seen> Events;
// The movie time in microseconds that the running pass will reach; Run sets it before each
// Advance.
uint64_t NowUs = 0;
// What a listener does after recording, on the timer it was called for.
std::function<void(TimerObject&)> OnEvent;

void Listen(const AS3::ThunkInfo&, AS3::VM&, const ScriptValue&, ScriptValue&, unsigned argc,
            const ScriptValue* argv)
{
    auto* event = argc ? AS3::Classes::NativeOf<AS3::instance::Event>(argv[0]) : nullptr;
    auto* timer = event ? AS3::ObjectCast<TimerObject>(event->Target.GetPtr()) : nullptr;
    // An event whose target is no Timer is dropped without a record.
    if (!timer) return;
    // Recorded before OnEvent runs, so the entry shows the state the listener was called in and
    // not what the action makes of it.
    Events.push_back({event->Type.ToCStr(), timer->GetCurrentCount(), timer->IsRunning(), NowUs / 1000});
    if (OnEvent) OnEvent(*timer);
}
constexpr AS3::ThunkInfo ListenInfo = {
    Listen, nullptr, "listen", nullptr, AS3::ThunkFlags(AS3::ThunkInfo::Accessor_Method, 0, 1), nullptr};

class TimerMovieTest : public LsTest::ScriptMovieFixture
{
protected:
    void SetUp() override
    {
        ScriptMovieFixture::SetUp();
        Events.clear();
        OnEvent = nullptr;
        MovieFrame f;
        f.Blocks.push_back(LsTest::TimelineClassBlock("Main", {"constructed"}, {}));
        f.MainClass = "Main";
        ASSERT_TRUE(Open(LsTest::ScriptMovie({f})));
        Play(1);
        ASSERT_NE(Root().GetVM(), nullptr);
    }
    void TearDown() override
    {
        // The action may refer to locals of a test that has ended.
        OnEvent = nullptr;
        // The held values belong to the movie's machine, so they are let go before the base class
        // takes the movie down.
        Held.clear();
        ScriptMovieFixture::TearDown();
    }
    AS3::VM& Vm() { return *Root().GetVM(); }

    // new Timer(args...) with both listeners; null when the construction raised (the error's id
    // then in Raised).
    TimerObject* NewTimer(std::vector<ScriptValue> args)
    {
        AS3::Class* c = AS3::Classes::NativeClassOf(Vm(), AS3::Classes::TimerType);
        EXPECT_NE(c, nullptr);
        ScriptValue made;
        c->Construct(made, unsigned(args.size()), args.data(), false);
        // Taken right after the construction, so that the error does not stay pending and Raised
        // always speaks of the latest timer.
        Raised = LsTest::TakePendingError(Vm());
        auto* timer = AS3::Classes::NativeOf<TimerObject>(made);
        if (!timer || Raised.Pending) return nullptr;
        // The caller gets a bare pointer. This reference keeps the timer alive until TearDown,
        // even when a test makes several.
        Held.push_back(made);
        ScriptValue listener;
        // Builds a function value by hand: the flag names the kind and the payload points to
        // ListenInfo, which is a global and so outlives each timer.
        listener.SetFlags(ScriptValue::kThunk);
        listener.GetPayload().W0.pThunk = &ListenInfo;
        for (const char* type : {"timer", "timerComplete"})
            timer->AddEventListener(Vm().GetStringManager().CreateString(type), listener, false, 0, false);
        return timer;
    }
    // Advances the movie frame by frame for ms milliseconds of movie time.
    void Run(double ms, float step = 0)
    {
        if (step == 0) step = Movie->FrameTime;
        // Time moves in whole steps, so a run may go past its end by less than one step. Run(520,
        // 0.05f) takes 11 steps and ends at 550 ms; Run(10) still makes one full frame when a
        // frame is longer.
        const uint64_t until = Movie->TimeElapsedUs + uint64_t(ms * 1000);
        while (Movie->TimeElapsedUs < until)
        {
            // Listeners run inside Advance, so the time at the end of the step has to be worked
            // out beforehand.
            NowUs = Movie->TimeElapsedUs + uint64_t(step * 1e6f);
            Movie->Advance(step, 0, false);
        }
    }
    std::vector<std::string> Types() const
    {
        // Gives each event as its type and count, such as "timer 1", so a whole course can be
        // compared as one list.
        std::vector<std::string> out;
        for (const Seen& s : Events)
            out.push_back(s.Type + " " + std::to_string(s.Count));
        return out;
    }

    std::vector<ScriptValue> Held;
    LsTest::PendingError Raised;
};

ScriptValue Num(double d)
{
    ScriptValue v;
    v.SetNumber(d);
    return v;
}

TEST_F(TimerMovieTest, ARepeatingTimerTicksASecondApartThenCompletes)
{
    TimerObject* t = NewTimer({Num(1000), Int(3)});
    ASSERT_NE(t, nullptr);
    t->Start();
    EXPECT_TRUE(t->IsRunning());
    Run(4000);
    EXPECT_EQ(Types(), (std::vector<std::string>{"timer 1", "timer 2", "timer 3", "timerComplete 3"}));
    ASSERT_EQ(Events.size(), 4u);
    // Compares the gaps from tick 1 to 2 and from 2 to 3. The fourth entry is left out, being the
    // completion that follows the third tick. The tolerance is one frame plus 1 ms for the cut to
    // whole milliseconds.
    for (size_t i = 1; i < 3; ++i)
    {
        // On the grid of the interval, seen at the first pass at or after each point.
        EXPECT_NEAR(double(Events[i].Ms - Events[i - 1].Ms), 1000.0, Movie->FrameTime * 1000 + 1);
    }
    // The last tick's "timer" listeners see it running, its "timerComplete" ones stopped.
    EXPECT_TRUE(Events[2].Running);
    EXPECT_FALSE(Events[3].Running);
    EXPECT_FALSE(t->IsRunning());
    EXPECT_EQ(t->GetCurrentCount(), 3);
}

TEST_F(TimerMovieTest, CountsDelaysAndStopsBehaveAsCalled)
{
    // Without a repeat count it never completes.
    TimerObject* forever = NewTimer({Num(100)});
    ASSERT_NE(forever, nullptr);
    forever->Start();
    Run(2000);
    // 2000 ms hold 20 intervals of 100; the bound of 18 leaves room for where the passes fall.
    EXPECT_GE(Events.size(), 18u);
    for (const Seen& s : Events)
        EXPECT_EQ(s.Type, "timer");
    EXPECT_TRUE(forever->IsRunning());
    forever->Reset();
    EXPECT_FALSE(forever->IsRunning());
    EXPECT_EQ(forever->GetCurrentCount(), 0);

    // A delay below a tenth of the time step fires once per pass.
    Events.clear();
    TimerObject* fast = NewTimer({Num(1)});
    fast->Start();
    // Each round runs for one frame time. A 1 ms delay would be due many times in it, but fires
    // once.
    for (int i = 0; i < 5; ++i)
        Run(Movie->FrameTime * 1000);
    EXPECT_EQ(Events.size(), 5u);
    fast->Stop();

    // Stopped after two ticks and started again, the count goes on from 2.
    Events.clear();
    TimerObject* paused = NewTimer({Num(100), Int(5)});
    paused->Start();
    // Goes by the count and not by a time, so the stop comes right after the second tick whatever
    // the frame time is.
    while (paused->GetCurrentCount() < 2)
        Run(10);
    paused->Stop();
    EXPECT_FALSE(paused->IsRunning());
    // Five intervals long, so a timer that still ran would show in the count.
    Run(500);
    EXPECT_EQ(paused->GetCurrentCount(), 2);
    paused->Start();
    Run(150);
    EXPECT_EQ(Types().back(), "timer 3");
    paused->Stop();

    // Whole milliseconds of the delay, clamped to 32 bits.
    EXPECT_EQ(TimerObject::IntervalMs(1500.7), 1500u);
    // 1e12 is above 4294967295, the largest value 32 bits hold, so it ends up there and does not
    // wrap round.
    EXPECT_EQ(TimerObject::IntervalMs(1e12), 0xFFFFFFFFu);
    Events.clear();
    TimerObject* fraction = NewTimer({Num(1500.7), Int(1)});
    fraction->Start();
    // 1400 ms stay short of the 1500 the timer runs on; the 200 below bring the total to 1600 and
    // so past the one tick.
    Run(1400);
    EXPECT_TRUE(Events.empty());
    Run(200);
    EXPECT_EQ(Types(), (std::vector<std::string>{"timer 1", "timerComplete 1"}));
}

TEST_F(TimerMovieTest, ALoweredRepeatCountCompletesAtTheNextTickWhileTheTimerRunsOn)
{
    TimerObject* t = NewTimer({Num(100), Int(10)});
    t->Start();
    while (t->GetCurrentCount() < 3)
        Run(10);
    // Three ticks are already past the new count of 2, so from now on each tick finds the count
    // reached.
    t->SetRepeatCount(2);
    // Drops ticks 1 to 3, so that the list starts with the first tick after the change.
    Events.clear();
    while (t->GetCurrentCount() < 5)
        Run(10);
    EXPECT_EQ(Types(),
              (std::vector<std::string>{"timer 4", "timerComplete 4", "timer 5", "timerComplete 5"}));
    EXPECT_TRUE(t->IsRunning()) << "the running timer keeps the count it started with";
}

TEST_F(TimerMovieTest, ListenersStopResetAndRestartTheirTimerDuringATick)
{
    const struct Case
    {
        const char* Name;
        // Called on each "timer" event of the row's timer. The third row resets only at a count of
        // 2, so the count runs 1, 2 and then from 1 again, for five ticks in 520 ms.
        std::function<void(TimerObject&)> Action;
        std::vector<std::string> Expected;
        bool RunningAfter;
    } cases[] = {
        {"stop", [](TimerObject& t) { t.Stop(); }, {"timer 1"}, false},
        {"reset", [](TimerObject& t) { t.Reset(); }, {"timer 1"}, false},
        {"reset and start",
         [](TimerObject& t)
         {
             if (t.GetCurrentCount() == 2)
             {
                 t.Reset();
                 t.Start();
             }
         },
         {"timer 1", "timer 2", "timer 1", "timer 2", "timer 1"},
         true},
        {"stop and start",
         [](TimerObject& t) { t.Stop(), t.Start(); },
         {"timer 1", "timer 2", "timer 3", "timerComplete 3"},
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Events.clear();
        OnEvent = [&](TimerObject& t)
        {
            // The completion is left alone; otherwise the last row would start its timer again
            // from "timerComplete" and never be found stopped.
            if (Events.back().Type == "timer") c.Action(t);
        };
        TimerObject* t = NewTimer({Num(100), Int(3)});
        t->Start();
        // With steps of 50 ms the 100 ms interval falls on every second pass, which makes the
        // number of ticks predictable.
        Run(520, 0.05f);
        EXPECT_EQ(Types(), c.Expected);
        EXPECT_EQ(t->IsRunning(), c.RunningAfter);
        // The action refers to this row's data, so it is removed before the loop goes on.
        OnEvent = nullptr;
        // The third row leaves its timer running, and Held keeps it alive, so without the stop its
        // ticks would land in the next row's list.
        t->Stop();
    }
}

TEST_F(TimerMovieTest, DelaysNoTimerCanRunOnAreRangeErrors)
{
    const double inf = std::numeric_limits<double>::infinity();
    // NaN, a negative number and both infinities are tried twice: on a new timer, which must not
    // come out, and on a running object's setter.
    for (const double bad : {std::nan(""), -1.0, inf, -inf})
    {
        SCOPED_TRACE(bad);
        EXPECT_EQ(NewTimer({Num(bad)}), nullptr);
        EXPECT_EQ(Raised.Id, 2066);
        EXPECT_EQ(Raised.ClassName, "RangeError");
        TimerObject* t = NewTimer({Num(5)});
        ASSERT_NE(t, nullptr);
        EXPECT_FALSE(t->SetDelay(bad));
        EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 2066);
        // The refused value must leave the former delay in place.
        EXPECT_EQ(t->GetDelay(), 5);
    }
    TimerObject* huge = NewTimer({Num(1e12)});
    ASSERT_NE(huge, nullptr);
    // A finite delay is kept as given, however large; only IntervalMs limits it to 32 bits.
    EXPECT_EQ(huge->GetDelay(), 1e12);
    EXPECT_EQ(NewTimer({}), nullptr);
    // Leaving the delay out altogether is another error than a bad delay.
    EXPECT_EQ(Raised.Id, 1063);
}

// The fixture movie (tests/fx/as3/vm/data/royale/TimerEdges.as): script listeners that restart,
// lower the repeat count of and stop their own timers, traced over 3.5 s of movie time.
class TimerFixtureMovieTest : public LsTest::ScriptMovieFixture
{
};

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps the bytes of the movie unchanged. A missing file gives an empty string,
    // which the test turns into a failure before it opens anything.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(TimerFixtureMovieTest, ScriptListenersSeeTheirTimersAsTheyLeftThem)
{
    const std::string data = std::string(LS_SOURCE_ROOT) + "/tests/fx/as3/vm/data/royale/";
    const std::string movie = ReadFile(data + "timer.swf");
    const std::string expected = ReadFile(data + "timer.txt");
    ASSERT_FALSE(movie.empty());
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(Open(std::vector<uint8_t>(movie.begin(), movie.end())));
    Play(1);
    // Steps the movie directly, because Run belongs to the other fixture. The script brings its
    // own listeners, so Listen and Events play no part here.
    while (Movie->TimeElapsedUs < 3500000)
        Movie->Advance(Movie->FrameTime, 0, false);
    // The whole trace is compared as one text, so an extra, missing or reordered line fails as
    // much as a wrong one.
    EXPECT_EQ(Record->Text(AS3::MovieRoot::Log_Trace), expected);
}

} // namespace
