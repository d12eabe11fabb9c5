/*
 * Runs the timers behind setInterval, setTimeout and Timer objects inside an opened movie. Some
 * tests build a timer, set the movie's clock by hand and visit the timer through InvokeAt, which
 * gives control to the microsecond. Others create timers through the flash.utils globals and let
 * the movie's advance fire them from its list. The callees are native functions wrapped as script
 * values that log to Calls, while Timer objects log to Ticks. Both logs are shared by the tests,
 * so OpenMain empties them. Start takes the first due time from the movie's clock, so the clock is
 * set before it.
 */
#include "fx/as3/IntervalTimer.h"

#include "fx/as3/MovieRoot.h"
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/Global.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/vm/Thunks.h"
#include "tests/fx/as3/ScriptMovieFixture.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"
#include "tests/fx/as3/support/ValueMakers.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using AS3::instance::Timer;
using LsTest::Int;
using LsTest::MovieFrame;
using ScriptValue = Lodestone::Fx::AS3::Value;

namespace
{

// What the native functions below saw, call by call.
std::vector<std::vector<int32_t>> Calls;
// The count handed to each tick of a CountingTimer, in order.
std::vector<int32_t> Ticks;

// Records its integer arguments, then writes over its first one as a callee may.
void RecordCall(const AS3::ThunkInfo&, AS3::VM&, const ScriptValue&, ScriptValue&, unsigned argc,
                const ScriptValue* argv)
{
    // An argument that is neither undefined nor an integer is recorded as -1, so it still shows in
    // the comparison.
    std::vector<int32_t> seen;
    // Missing parameters come padded with undefined.
    for (unsigned i = 0; i < argc; ++i)
        if (argv[i].GetKind() != ScriptValue::kUndefined)
            seen.push_back(argv[i].GetKind() == ScriptValue::kInt ? argv[i].AsInt() : -1);
    Calls.push_back(seen);
    // If a timer handed out its stored arguments themselves, the next call would see -99 here.
    if (argc) const_cast<ScriptValue*>(argv)[0].SetInt(-99);
}
void Throw(const AS3::ThunkInfo&, AS3::VM& vm, const ScriptValue&, ScriptValue&, unsigned, const ScriptValue*)
{
    // Logged before the throw, so the call is counted although it fails.
    Calls.push_back({});
    vm.ThrowTypeError(AS3::FormatErrorText(1009, vm));
}
// What the acting function does at its first call.
std::function<void()> OnFirstCall;
void Act(const AS3::ThunkInfo&, AS3::VM&, const ScriptValue&, ScriptValue&, unsigned, const ScriptValue*)
{
    // The 0 tells this function's calls from those of the recording function, which logs the
    // arguments it was given.
    Calls.push_back({0});
    // The hook is emptied before it runs, so later calls only log. The temporary keeps the
    // function alive until it returns, even if the hook drops the timer that called it.
    if (OnFirstCall) std::exchange(OnFirstCall, nullptr)();
}
constexpr AS3::ThunkInfo ActInfo = {
    Act, nullptr, "act", nullptr, AS3::ThunkFlags(AS3::ThunkInfo::Accessor_Method, 0, 0), nullptr};
constexpr AS3::ThunkInfo RecordInfo = {
    RecordCall, nullptr, "record", nullptr, AS3::ThunkFlags(AS3::ThunkInfo::Accessor_Method, 0, 8), nullptr};
constexpr AS3::ThunkInfo ThrowInfo = {
    Throw, nullptr, "boom", nullptr, AS3::ThunkFlags(AS3::ThunkInfo::Accessor_Method, 0, 8), nullptr};

// Makes a callable value without any script. The value keeps a pointer to the info, so the info
// must outlive it; those above are constants at namespace scope.
ScriptValue Thunk(const AS3::ThunkInfo& info)
{
    ScriptValue v;
    v.SetFlags(ScriptValue::kThunk);
    v.GetPayload().W0.pThunk = &info;
    return v;
}

// A Timer whose ticks are only counted.
class CountingTimer final : public Timer
{
public:
    using Timer::Timer;
    void Tick(int32_t currentCount) override { Ticks.push_back(currentCount); }
};

class IntervalTimerTest : public LsTest::ScriptMovieFixture
{
protected:
    void SetUp() override
    {
        ScriptMovieFixture::SetUp();
        OpenMain();
    }
    // Separate from SetUp so that a test can close the movie and start over with a new one and
    // empty logs.
    void OpenMain()
    {
        Calls.clear();
        Ticks.clear();
        MovieFrame f;
        f.Blocks.push_back(LsTest::TimelineClassBlock("Main", {"constructed"}, {}));
        f.MainClass = "Main";
        ASSERT_TRUE(Open(LsTest::ScriptMovie({f})));
        Play(1);
        ASSERT_NE(Root().GetVM(), nullptr);
    }
    AS3::VM& Vm() { return *Root().GetVM(); }

    // The timer comes back unstarted and outside the movie's list, so an advance does not touch
    // it. The caller holds the reference and starts it.
    Ptr<AS3::IntervalTimer> FunctionTimer(const AS3::ThunkInfo& info, uint32_t ms, bool oneShot,
                                          std::vector<ScriptValue> args = {})
    {
        Ptr<AS3::IntervalTimer> t;
        t.Adopt(new (Vm().GetHeap()) AS3::IntervalTimer(Thunk(info), ms, oneShot));
        EXPECT_TRUE(t->SetArguments(unsigned(args.size()), args.data()));
        return t;
    }
    // Calls a flash.utils global as a script would: the root's movie services serve it.
    ScriptValue CallGlobal(const char* name, std::vector<ScriptValue> args)
    {
        AS3::VM& vm = Vm();
        const AS3::Multiname mn(vm.MakeNamespace(AS3::NS_Public, "flash.utils").GetPtr(),
                                ScriptValue::ConstructString(vm.GetStringManager().CreateString(name)));
        ScriptValue fn, result;
        EXPECT_TRUE(vm.GetGlobalObject()->GetProperty(mn, fn)) << name;
        (void)vm.ExecuteValue(fn, vm.GetGlobalObjectValue(), result, unsigned(args.size()), args.data());
        EXPECT_FALSE(vm.IsException()) << name;
        return result;
    }
    // Visits one timer at a chosen movie time, in microseconds, without advancing the movie. The
    // frame time matters because a tenth of it is the smallest step between firings; a frame time
    // of 0 removes that floor.
    bool InvokeAt(AS3::IntervalTimer& t, uint64_t now, float frameTime = 1.0f / 12)
    {
        Movie->TimeElapsedUs = now;
        return t.Invoke(Movie, frameTime);
    }
};

// However many grid points a due visit has missed, it fires once and moves on to the next point
// after the current time. A 100 ms timer due at 200000 and visited at 450000 is next due at
// 500000. With a zero interval and no floor, the next time is the visit's own.
TEST_F(IntervalTimerTest, FiresOncePerDueVisitOnTheGridOfItsInterval)
{
    // The last movie time there is; the next fire time stops here and does not wrap. Started at
    // Max - 250000, a 100 ms timer has grid points at Max - 150000 and Max - 50000. A visit at Max
    // would lead to Max + 50000, so Max is kept.
    constexpr uint64_t Max = std::numeric_limits<uint64_t>::max();
    struct Step
    {
        uint64_t Now;
        bool Fired;
        uint64_t Next;
        float FrameTime = 0; // 0: the case's
    };
    const struct Case
    {
        const char* Name;
        uint32_t Ms;
        float FrameTime;
        std::vector<Step> Steps;
        uint64_t Start = 0; // the movie time at Start
    } cases[] = {
        {"not yet due", 100, 0.1f, {{99999, false, 100000}, {100000, true, 200000}}},
        {"missed grid points are skipped", 100, 0.1f, {{100000, true, 200000}, {450000, true, 500000}}},
        {"one missed point, then exactly two",
         100,
         0.1f,
         {{150000, true, 200000}, {350000, true, 400000}, {600000, true, 700000}}},
        {"the grid runs up to the end of time", 100, 0.1f, {{Max - 100000, true, Max - 50000}}, Max - 350000},
        {"a grid point past the end of time is the end", 100, 0.1f, {{Max, true, Max}}, Max - 250000},
        {"a point that would pass the end is the end", 100, 0.1f, {{Max - 50000, true, Max}}, Max - 150000},
        // 1 ms is below a tenth of a 100 ms frame: the step becomes 10 ms from the first point.
        {"the tenth-of-frame floor", 1, 0.1f, {{1000, true, 11000}, {25000, true, 31000}}},
        {"the floor leaves a tenth itself", 10, 0.1f, {{10000, true, 20000}}},
        {"a zero interval fires on every visit", 0, 0.0f, {{0, true, 0}, {0, true, 0}, {7, true, 7}}},
        {"the floor follows the frame time",
         1,
         0.1f,
         {{1000, true, 11000}, {11000, true, 16000, 0.05f}, {16000, true, 17000, 0.001f}, {17000, true, 27000}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Movie->TimeElapsedUs = c.Start;
        Ptr<AS3::IntervalTimer> t = FunctionTimer(RecordInfo, c.Ms, false);
        t->Start(Movie);
        for (const Step& s : c.Steps)
        {
            // The step is worked out at each firing from the frame time passed in. For a 1 ms
            // timer, a 0.05 s frame gives a 5 ms step, from 11000 to 16000. A 0.001 s frame gives
            // a floor of 0.1 ms, less than the interval, so the step is 1 ms, to 17000.
            EXPECT_EQ(InvokeAt(*t, s.Now, s.FrameTime > 0 ? s.FrameTime : c.FrameTime), s.Fired) << s.Now;
            EXPECT_EQ(t->GetNextFireTime(), s.Next) << s.Now;
            // A repeating timer stays active after a firing as well as after a visit that came too
            // early.
            EXPECT_TRUE(t->IsActive());
        }
    }
}

TEST_F(IntervalTimerTest, EachCallGetsTheStoredArgumentsAfresh)
{
    Ptr<AS3::IntervalTimer> t = FunctionTimer(RecordInfo, 10, false, {Int(1), Int(2)});
    Movie->TimeElapsedUs = 0;
    t->Start(Movie);
    for (uint64_t now : {10000u, 20000u, 30000u})
        EXPECT_TRUE(InvokeAt(*t, now, 0.0f));
    // The callee overwrites its first argument in each call, yet all three calls must see 1 and 2.
    const std::vector<std::vector<int32_t>> expected(3, {1, 2});
    EXPECT_EQ(Calls, expected);
}

TEST_F(IntervalTimerTest, OneShotAndExhaustedTimersStopAndAThrowingOneGoesOn)
{
    Ptr<AS3::IntervalTimer> once = FunctionTimer(RecordInfo, 5, true);
    Movie->TimeElapsedUs = 0;
    once->Start(Movie);
    EXPECT_TRUE(InvokeAt(*once, 5000));
    EXPECT_FALSE(once->IsActive());
    // Long past any due time, but a one-shot timer is finished after its first firing.
    EXPECT_FALSE(InvokeAt(*once, 50000));
    EXPECT_EQ(Calls.size(), 1u);

    Ptr<AS3::IntervalTimer> thrower = FunctionTimer(ThrowInfo, 10, false);
    Movie->TimeElapsedUs = 0;
    thrower->Start(Movie);
    EXPECT_TRUE(InvokeAt(*thrower, 10000, 0.0f));
    // The timer deals with the exception itself: it goes to the error log, nothing stays pending,
    // and the next firing is set as usual.
    EXPECT_FALSE(Vm().IsException());
    EXPECT_TRUE(thrower->IsActive());
    EXPECT_EQ(thrower->GetNextFireTime(), 20000u);
    EXPECT_NE(Record->Text(AS3::MovieRoot::Log_Error).find("1009"), std::string::npos)
        << Record->Text(AS3::MovieRoot::Log_Error);

    // A Timer object of repeat count 3 ticks three times, counting from where it stood.
    AS3::Class* dispatcher = AS3::Classes::NativeClassOf(Vm(), AS3::Classes::EventDispatcherType);
    ASSERT_NE(dispatcher, nullptr);
    AS3::InstanceTraits& traits = dispatcher->GetClassTraits().GetInstanceTraits();
    // The object is placed in memory sized for an EventDispatcher instance, so a larger
    // CountingTimer would run past its end.
    ASSERT_GE(traits.GetInstanceSize(), sizeof(CountingTimer));
    ScriptValue held;
    CountingTimer* object = AS3::Classes::PlaceInstance<CountingTimer>(traits);
    ASSERT_NE(object, nullptr);
    // Takes over the reference to the new object. It is declared before the interval timer and so
    // is destroyed after it.
    held.AdoptObject(object);
    Ptr<AS3::IntervalTimer> repeat;
    repeat.Adopt(new (Vm().GetHeap()) AS3::IntervalTimer(*object, 10, 0, 3));
    Movie->TimeElapsedUs = 0;
    repeat->Start(Movie);
    // Six visits, each on a 10 ms grid point, of which the first three tick. The rest find the
    // timer inactive.
    for (uint64_t now = 10000; now <= 60000; now += 10000)
        (void)InvokeAt(*repeat, now, 0.0f);
    EXPECT_EQ(Ticks, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(repeat->GetFireCount(), 3);
    EXPECT_FALSE(repeat->IsActive());
}

TEST_F(IntervalTimerTest, TheMoviesAdvanceFiresTheRootsTimersAndClearDropsThem)
{
    // The trailing 7 and 8 are passed on to the callee and tell the two timers apart in the log.
    // The result is the id that clearInterval takes.
    const ScriptValue every = CallGlobal("setInterval", {Thunk(RecordInfo), Int(10), Int(7)});
    (void)CallGlobal("setTimeout", {Thunk(RecordInfo), Int(10), Int(8)});
    ASSERT_EQ(Movie->IntervalTimers.GetSize(), 2u);
    // Two frames of time in one advance: each fires once.
    Movie->Advance(2 * Movie->FrameTime, 0, false);
    EXPECT_EQ(Calls, (std::vector<std::vector<int32_t>>{{7}, {8}}));
    EXPECT_EQ(Movie->IntervalTimers.GetSize(), 1u) << "the timeout left the list";

    (void)CallGlobal("clearInterval", {every});
    // The movie advances once more before the list is checked, so the test shows both that the
    // cleared timer no longer fires and that it has left the list.
    Movie->Advance(Movie->FrameTime, 0, false);
    EXPECT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Movie->IntervalTimers.GetSize(), 0u);
}

// The movie's list holds the only reference to each timer: one dropped during its own call still
// finishes that call (ASan sees a freed one).
TEST_F(IntervalTimerTest, ATimerDroppedDuringItsOwnCallFinishesIt)
{
    const struct Case
    {
        const char* Name;
        std::function<void(const ScriptValue* ids)> Act;
        // The acting timer logs 0 and the other one logs 1. When the first clears itself, the
        // second still fires in both advances; when it clears the second, that one does not even
        // get its turn in the same advance.
        std::vector<std::vector<int32_t>> Calls; // over two advances
        uint64_t Left;
    } cases[] = {
        {"clears itself",
         [this](const ScriptValue* ids) { CallGlobal("clearInterval", {ids[0]}); },
         {{0}, {1}, {1}},
         1},
        {"clears the next one",
         [this](const ScriptValue* ids) { CallGlobal("clearInterval", {ids[1]}); },
         {{0}, {0}},
         1},
        // As the root drops them before its machine goes.
        {"drops the movie's timers",
         [this](const ScriptValue*)
         {
             // Each timer is told to clear while the list still holds it; only then does the list
             // let go of its references.
             for (const Ptr<Fx::IntervalTimer>& t : Movie->IntervalTimers)
                 t->Clear();
             Movie->IntervalTimers.Clear();
         },
         {{0}},
         0},
        {"releases the levels", [this](const ScriptValue*) { Movie->ReleaseLevelMovie(0); }, {{0}}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Every case needs a fresh movie, because the hooks change its timers and one of them
        // releases its level.
        Close();
        OpenMain();
        // Created first, the acting timer is also called first, so its hook runs before the second
        // timer's turn.
        ScriptValue ids[2] = {CallGlobal("setInterval", {Thunk(ActInfo), Int(10)}),
                              CallGlobal("setInterval", {Thunk(RecordInfo), Int(10), Int(1)})};
        OnFirstCall = [&] { c.Act(ids); };
        Movie->Advance(Movie->FrameTime, 0, false);
        Movie->Advance(Movie->FrameTime, 0, false);
        EXPECT_EQ(Calls, c.Calls);
        EXPECT_EQ(Movie->IntervalTimers.GetSize(), c.Left);
        // The hook refers to locals of this round. It is normally used up by now, but a timer that
        // did not fire would leave it behind.
        OnFirstCall = nullptr;
    }
}

// Asks each timer whether its code came from a given definition; a match clears the timer. Neither
// timer is started: one counts as active from its construction.
TEST_F(IntervalTimerTest, ClearIfFromMovieAnswersForTheDefinitionOfTheCode)
{
    // A native function has no file: no definition owns it.
    Ptr<AS3::IntervalTimer> native = FunctionTimer(RecordInfo, 10, false);
    EXPECT_FALSE(native->ClearIfFromMovie(Def.GetPtr()));
    EXPECT_TRUE(native->IsActive());

    // The main class came with the movie's definition.
    AS3::Class* main =
        Vm().GetClassTraitsByName(Vm().GetStringManager().CreateString("Main"), Vm().GetCurrentAppDomain());
    ASSERT_NE(main, nullptr);
    ScriptValue mainClass;
    // The class value stands in for a function. It is never called here, as only the definition
    // behind it matters.
    mainClass.SetObject(main);
    Ptr<AS3::IntervalTimer> fromMovie;
    fromMovie.Adopt(new (Vm().GetHeap()) AS3::IntervalTimer(mainClass, 10, false));
    // A null definition matches nothing, so the timer is still there to be cleared by the next
    // call.
    EXPECT_FALSE(fromMovie->ClearIfFromMovie(nullptr));
    EXPECT_TRUE(fromMovie->ClearIfFromMovie(Def.GetPtr()));
    EXPECT_FALSE(fromMovie->IsActive());
}

} // namespace
