// setInterval and setTimeout over a real movie: the three script forms and what each makes of its
// arguments, the interval rule, ids, and the timers fired by the movie's advance on the manual
// clock (frame duration 1/30 s): the grid step, skipped periods, timeouts, arguments, method timers
// on objects and clips, a movie without level 0, callbacks that clear timers, and a movie destroyed
// with live timers.
#include "fx/as2/ScriptIntervalTimer.h"
#include "fx/as2/CallRecord.h"
#include "fx/core/DisplayObjContainer.h"
#include "tests/fx/as2/MovieRigFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace LsTest::AS2
{
namespace
{

// About 33333 microseconds, so a tenth of a frame is 3333, the smallest step the tests expect of a
// timer.
constexpr float Frame = 1.0f / 30.0f;

// Gives each test a started movie with a clip "a". Timers are made as if by a script in that clip,
// then fired by Step or by invoking them directly.
class ScriptIntervalTimerTest : public MovieRigFixture
{
protected:
    void SetUp() override
    {
        MovieRigFixture::SetUp();
        ASSERT_TRUE(Rig->Start(RigMovie(8)));
        Movie = Rig->Movie;
        // Fixed here because the shortest timer step depends on the frame time; the grid test
        // counts on its tenth being 3333 microseconds.
        Movie->FrameTime = Frame;
        Level0 = Rig->Level0();
        auto* root = static_cast<DisplayObjContainer*>(Level0);
        // Searches the direct children of level 0 only. There is no break, so the last child with
        // that name would be taken.
        for (uint32_t i = 0; i < root->GetNumChildren(); ++i)
            if (DisplayObject* d = root->GetDisplayObject(i);
                d && std::strcmp(d->GetName().ToCStr(), "a") == 0)
                ClipA = d;
        ASSERT_NE(ClipA, nullptr);
        Env = EnvOf(ClipA);
    }

    // The binding owns the environment; the pointer returned is good only as long as the binding
    // is.
    ScriptEnvironment* EnvOf(DisplayObject* clip) { return Rig->Root->Binding(clip)->Env.get(); }
    RefCountCollector* Gc() { return &Rig->Gc; }

    // setInterval (oneShot false) or setTimeout with the arguments, as a script calls them from
    // clip "a".
    Value Create(bool oneShot, const std::vector<Value>& args)
    {
        // Pushed last first, so args[0] ends on top, at the index given to the call record. For
        // {fn, 10, "x"} the order is "x", 10, fn.
        for (size_t i = args.size(); i > 0; --i)
            Env->Push(args[i - 1]);
        // Starts as a number so that an undefined result proves CreateIntervalTimer wrote it when
        // it made no timer.
        Value result(int32_t(77));
        CallRecord call(&result, nullptr, nullptr, Env, unsigned(args.size()), Env->GetStack().GetTopIndex());
        CreateIntervalTimer(call, oneShot);
        Env->Drop(unsigned(args.size()));
        return result;
    }
    // Finds a timer by the id a script would hold. Null means the call made no timer or the timer
    // has left the movie's list. The pointer is not counted, so a test that looks at a timer after
    // its removal must hold it in a Ptr first.
    ScriptIntervalTimer* TimerOf(const Value& id)
    {
        if (id.GetKind() != ValueKind::Number) return nullptr;
        for (const Ptr<IntervalTimer>& t : Movie->IntervalTimers)
            if (t && t->GetId() == int32_t(id.GetNumber()))
                return static_cast<ScriptIntervalTimer*>(t.GetPtr());
        return nullptr;
    }
    // A function value of a lambda.
    Value Fn(TestFunction::Body body, TestFunction** made = nullptr)
    {
        auto* f = new TestFunction(Gc(), std::move(body));
        // An uncounted pointer for reading Calls later. It stays good while the returned value, or
        // a timer that took it, holds the function.
        if (made) *made = f;
        Value v;
        v.SetObject(f);
        f->Release();
        return v;
    }
    Value Str(const char* text) { return Value(Rig->Str(text)); }
    Value Clip(DisplayObject* clip)
    {
        Value v;
        // The value refers to the clip through its handle, which lets a test remove the clip while
        // a timer still names it.
        v.SetCharacterHandle(clip->GetCharacterHandle());
        return v;
    }
    // The texts of a call's arguments, argument 0 first.
    static std::vector<std::string> ArgTexts(CallRecord& call)
    {
        std::vector<std::string> out;
        for (unsigned i = 0; i < call.ArgCount; ++i)
            out.push_back(call.Arg(i)->ToString(call.pEnv).ToCStr());
        return out;
    }
    // Advances the movie by one frame unless told otherwise, and due timers fire within that
    // advance.
    void Step(float seconds = Frame) { Movie->Advance(seconds, 0, false); }

    MovieImpl* Movie = nullptr;
    DisplayObject* Level0 = nullptr;
    DisplayObject* ClipA = nullptr;
    ScriptEnvironment* Env = nullptr;
};

TEST_F(ScriptIntervalTimerTest, EachFormTakesItsArgumentsAndOnlyTimersMadeAreRegistered)
{
    const Value fn = Fn([](CallRecord&) {});
    Object* object = new Object(Gc());
    Value obj;
    obj.SetObject(object);
    object->Release();
    const double NaN = std::numeric_limits<double>::quiet_NaN();

    const struct Case
    {
        const char* Name;
        std::vector<Value> Args;
        // When false, the call must return undefined and register nothing, and the two
        // expectations below are not looked at.
        bool Made;
        // In microseconds, while scripts give milliseconds: 100.0 becomes 100000. The negative
        // case is 2^64 - 1000, and 2^63 times 1000 is a multiple of 2^64, hence 0 for NaN and huge
        // values.
        uint64_t Interval;
        // Counts just what follows the interval; the function, or the object and method name, and
        // the interval itself are not included.
        uint64_t ArgumentCount;
    } cases[] = {
        {"function", {fn, Value(100.0)}, true, 100000, 0},
        {"function with arguments", {fn, Value(10.0), Value(1.0), Str("x")}, true, 10000, 2},
        {"object method", {obj, Str("tick"), Value(50.0), Value(true)}, true, 50000, 1},
        {"clip method", {Clip(ClipA), Str("tick"), Str("20")}, true, 20000, 0},
        {"a number first", {Value(5.0), Value(100.0)}, false, 0, 0},
        {"a string first", {Str("f"), Value(100.0)}, false, 0, 0},
        {"function alone", {fn}, false, 0, 0},
        {"method without interval", {obj, Str("tick")}, false, 0, 0},
        // Kept as they are: truncation toward zero, the bits of negatives, 2^63 for NaN and huge
        // values, times 1000 modulo 2^64.
        {"half a millisecond", {fn, Value(0.5)}, true, 0, 0},
        {"NaN", {fn, Value(NaN)}, true, 0, 0},
        {"huge", {fn, Value(1e300)}, true, 0, 0},
        {"negative", {fn, Value(-1.0)}, true, 18446744073709550616u, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Read anew for each case, because timers made by earlier cases stay registered.
        const uint64_t before = Movie->IntervalTimers.GetSize();
        const Value id = Create(false, c.Args);
        if (!c.Made)
        {
            EXPECT_TRUE(id.IsUndefined());
            EXPECT_EQ(Movie->IntervalTimers.GetSize(), before);
            continue;
        }
        ScriptIntervalTimer* timer = TimerOf(id);
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->GetInterval(), c.Interval);
        EXPECT_EQ(timer->GetArgumentCount(), c.ArgumentCount);
        EXPECT_FALSE(timer->IsOneShot());
        EXPECT_TRUE(timer->IsActive());
        // Unsigned arithmetic: for the negative case the sum wraps modulo 2^64 in the same way the
        // interval did.
        EXPECT_EQ(timer->GetNextInvokeTime(), Movie->TimeElapsedUs + c.Interval);
        // The clip that made it is the top clip of the call's target.
        EXPECT_EQ(timer->GetLevelHandle(), Level0->GetCharacterHandle());
    }

    const Value first = Create(true, {fn, Value(100.0)});
    const Value second = Create(false, {fn, Value(100.0)});
    ASSERT_EQ(first.GetKind(), ValueKind::Number);
    // Timeouts and intervals draw their ids from one sequence, so an id names one timer whichever
    // call made it.
    EXPECT_EQ(second.GetNumber(), first.GetNumber() + 1);
    EXPECT_TRUE(TimerOf(first)->IsOneShot());
    EXPECT_STREQ(TimerOf(second)->GetMethodName().ToCStr(), "");
}

TEST_F(ScriptIntervalTimerTest, AnIntervalBelowATenthOfAFrameFiresOncePerAdvanceOnAGridOfThatTenth)
{
    TestFunction* f = nullptr;
    // 1 ms is 1000 microseconds, less than the 3333 of a tenth of a frame, so later due times move
    // in steps of 3333.
    const Value id = Create(false, {Fn([](CallRecord&) {}, &f), Value(1.0)});
    ScriptIntervalTimer* timer = TimerOf(id);
    ASSERT_NE(timer, nullptr);
    // The first due time uses the interval as given, 1000 after creation; the grid of 3333 starts
    // from there and not from the creation time.
    const uint64_t firstDue = timer->GetNextInvokeTime();
    for (int frame = 1; frame <= 3; ++frame)
    {
        Step();
        EXPECT_EQ(f->Calls, frame);
        const uint64_t next = timer->GetNextInvokeTime();
        // After one frame, some 33333 microseconds, ten steps from the first due time lead to 1000
        // + 33330 = 34330, the first grid point still ahead. The periods passed over share one
        // call.
        EXPECT_EQ((next - firstDue) % 3333, 0u);
        EXPECT_GT(next, Movie->TimeElapsedUs);
        EXPECT_LE(next - Movie->TimeElapsedUs, 3333u);
    }
}

TEST_F(ScriptIntervalTimerTest, MissedPeriodsAreSkippedNotMadeUp)
{
    TestFunction* f = nullptr;
    ScriptIntervalTimer* timer = TimerOf(Create(false, {Fn([](CallRecord&) {}, &f), Value(100.0)}));
    ASSERT_NE(timer, nullptr);
    // Due 2.5 intervals before the advance ends.
    Step(0.35f);
    EXPECT_EQ(f->Calls, 1);
    // Due times lie at 100000, 200000 and 300000 after creation, and the advance ends at 350000. A
    // single call stands for all three, and the next is at 400000, which is 50000 ahead.
    EXPECT_EQ(timer->GetNextInvokeTime() - Movie->TimeElapsedUs, 50000u);
}

TEST_F(ScriptIntervalTimerTest, ATimeoutFiresOnceAndLeavesTheList)
{
    TestFunction* f = nullptr;
    const Value id = Create(true, {Fn([](CallRecord&) {}, &f), Value(10.0)});
    // Holds the timer beyond its stay in the movie's list, so its state can still be read after it
    // fires.
    Ptr<IntervalTimer> timer(TimerOf(id));
    ASSERT_TRUE(timer);
    Step();
    EXPECT_EQ(f->Calls, 1);
    EXPECT_FALSE(timer->IsActive());
    EXPECT_EQ(TimerOf(id), nullptr);
    // A further advance, long past the 10 ms, shows that the timeout does not come back.
    Step();
    EXPECT_EQ(f->Calls, 1);
}

TEST_F(ScriptIntervalTimerTest, CallsGetTheirArgumentsInOrderAndRunInTheCreatingClipsEnvironment)
{
    std::vector<std::vector<std::string>> calls;
    std::vector<ScriptEnvironment*> envs;
    std::vector<MemberInterface*> thisObjects;
    const Value fn = Fn(
        [&](CallRecord& call)
        {
            calls.push_back(ArgTexts(call));
            envs.push_back(call.pEnv);
            thisObjects.push_back(call.pThis);
        });
    Create(false, {fn, Value(10.0), Str("x"), Value(2.0), Value(true)});
    // One index serves both checks at the end: neither the clip's environment nor that of level 0
    // may keep arguments on its stack.
    const int top = Env->GetStack().GetTopIndex();
    Step();
    // The second round shows that the timer keeps its arguments; the first call does not use them
    // up.
    Step();
    const std::vector<std::string> expected = {"x", "2", "true"};
    // Stops here on a wrong count, since the lines below index into the recorded calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], expected);
    EXPECT_EQ(calls[1], expected);
    // A plain function runs in the environment of level 0, the top clip, although clip "a" made
    // the timer; it also gets no this.
    EXPECT_EQ(envs[0], EnvOf(Level0));
    EXPECT_EQ(thisObjects[0], nullptr);
    EXPECT_EQ(Env->GetStack().GetTopIndex(), top);
    EXPECT_EQ(EnvOf(Level0)->GetStack().GetTopIndex(), top);
}

TEST_F(ScriptIntervalTimerTest, MethodTimersCallTheMemberFoundThenWithTheirObjectAsThis)
{
    Object* object = new Object(Gc());
    Value obj;
    obj.SetObject(object);
    object->Release();
    std::vector<std::string> seen;
    MemberInterface* seenThis = nullptr;
    const NameContext names = Env->GetNameContext();
    object->SetMemberDirect(names, Rig->Str("tick"),
                            Fn(
                                [&](CallRecord& call)
                                {
                                    seenThis = call.pThis;
                                    for (const std::string& t : ArgTexts(call))
                                        seen.push_back(t);
                                }),
                            0);
    object->SetMemberDirect(names, Rig->Str("plain"), Value(1.0), 0);
    ScriptIntervalTimer* method = TimerOf(Create(false, {obj, Str("tick"), Value(10.0), Str("a")}));
    ScriptIntervalTimer* notFunction = TimerOf(Create(false, {obj, Str("plain"), Value(10.0)}));
    // No member of this name exists, and creation still succeeds: a missing method is no reason to
    // refuse the timer.
    ScriptIntervalTimer* missing = TimerOf(Create(false, {obj, Str("none"), Value(10.0)}));
    Step();
    EXPECT_EQ(seen, std::vector<std::string>{"a"});
    EXPECT_EQ(seenThis, static_cast<MemberInterface*>(object));
    // A member that is no function makes no call; the timer goes on.
    for (ScriptIntervalTimer* t : {method, notFunction, missing})
        EXPECT_TRUE(t->IsActive());

    // On a clip: its script object as this, in its own environment.
    ScriptEnvironment* seenEnv = nullptr;
    // The method is stored on the clip's script object, whereas the timer below is given the
    // clip's handle. The call must bring the two together.
    MemberInterface* clipObject = Rig->Root->Binding(ClipA)->GetScriptObject();
    clipObject->SetMemberDirect(names, Rig->Str("tock"),
                                Fn(
                                    [&](CallRecord& call)
                                    {
                                        seenThis = call.pThis;
                                        seenEnv = call.pEnv;
                                    }),
                                0);
    Create(false, {Clip(ClipA), Str("tock"), Value(10.0)});
    // The "tick" timer is still live and writes seenThis in this advance too. The "tock" timer was
    // made later and runs after it, so seenThis ends as the clip's object.
    Step();
    EXPECT_EQ(seenThis, clipObject);
    // Unlike a plain function, which runs in level 0's environment, a clip's method runs in that
    // of the clip.
    EXPECT_EQ(seenEnv, Env);
}

TEST_F(ScriptIntervalTimerTest, AMethodTimerOfAGoneClipEndsSilently)
{
    // Clip "a" goes; its binding's object stays with the rig, the clip is what the timer watches.
    MemberInterface* clipObject = Rig->Root->Binding(ClipA)->GetScriptObject();
    TestFunction* f = nullptr;
    clipObject->SetMemberDirect(Env->GetNameContext(), Rig->Str("tick"), Fn([](CallRecord&) {}, &f), 0);
    // Keeps the timer readable after it ends; without a count of its own the test could be left
    // with a dangling pointer.
    Ptr<IntervalTimer> timer(TimerOf(Create(false, {Clip(ClipA), Str("tick"), Value(10.0)})));
    ASSERT_TRUE(timer);
    // Tells whether the clip is gone without keeping it alive, which a counted pointer would do.
    WeakPtr<DisplayObject> watch(ClipA);
    static_cast<DisplayObjContainer*>(Level0)->RemoveDisplayObject(ClipA->Depth, ClipA->Id);
    Step();
    ASSERT_FALSE(watch.GetPtr()) << "the clip outlived its removal";
    // Taken once the clip is known to be gone, so messages from its removal are not counted.
    const size_t messages = Rig->TheLog->Entries.size();
    Step();
    EXPECT_EQ(f->Calls, 0);
    EXPECT_FALSE(timer->IsActive());
    EXPECT_EQ(Rig->TheLog->Entries.size(), messages);
}

TEST_F(ScriptIntervalTimerTest, WithoutLevel0ADueTimerMakesNoCallAndKeepsItsSchedule)
{
    TestFunction* f = nullptr;
    ScriptIntervalTimer* timer = TimerOf(Create(false, {Fn([](CallRecord&) {}, &f), Value(10.0)}));
    ASSERT_NE(timer, nullptr);
    // Copied before the removal so that the same level can be put back for the second half of the
    // test.
    const LevelEntry level = Movie->Levels[0];
    Movie->Levels.RemoveAt(0);
    // The clock is moved by hand and the timer invoked directly, without Advance, so that nothing
    // else in the movie runs while level 0 is absent.
    Movie->TimeElapsedUs += 25000;
    EXPECT_TRUE(timer->Invoke(Movie, Frame));
    EXPECT_EQ(f->Calls, 0);
    EXPECT_TRUE(timer->IsActive());
    // Created with 10000, the timer was due at 10000 and 20000. At 25000 the next point is 30000,
    // 5000 ahead: the schedule moves on even though no call was made.
    EXPECT_EQ(timer->GetNextInvokeTime() - Movie->TimeElapsedUs, 5000u);
    Movie->Levels.PushBack(level);
    Movie->TimeElapsedUs += 5000;
    // The clock now stands exactly on the due time, which already counts as due.
    EXPECT_TRUE(timer->Invoke(Movie, Frame));
    EXPECT_EQ(f->Calls, 1);
}

TEST_F(ScriptIntervalTimerTest, CallbacksMayClearTheirOwnOrEveryTimer)
{
    // The first clears itself; the second clears every timer, the third included before its turn.
    std::vector<int32_t> ids;
    int calls[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        // i is captured by value because it changes with the loop. ids is captured by reference
        // and is complete by the time a callback reads it, since callbacks run only in Step.
        const Value id = Create(false, {Fn(
                                            [&, i](CallRecord&)
                                            {
                                                ++calls[i];
                                                if (i == 0) Movie->ClearIntervalTimer(ids[0]);
                                                if (i == 1)
                                                    for (int32_t each : ids)
                                                        Movie->ClearIntervalTimer(each);
                                            }),
                                        Value(10.0)});
        ids.push_back(int32_t(id.GetNumber()));
    }
    // In the first advance timer 0 runs and clears itself, then timer 1 runs and clears all, so
    // timer 2 is gone before its turn. Clearing ids[0] a second time must do no harm. The second
    // advance shows that none returns.
    Step();
    Step();
    EXPECT_EQ(calls[0], 1);
    EXPECT_EQ(calls[1], 1);
    EXPECT_EQ(calls[2], 0);
    EXPECT_EQ(Movie->IntervalTimers.GetSize(), 0u);

    // A callback that empties the list under its own call.
    int emptied = 0;
    Create(false, {Fn(
                       [&](CallRecord&)
                       {
                           ++emptied;
                           // Drops the list's hold on the very timer being invoked. The call still
                           // has to return through that timer, which holds this function and the
                           // "kept" argument.
                           Movie->IntervalTimers.Clear();
                       }),
                   Value(10.0), Str("kept")});
    Step();
    Step();
    EXPECT_EQ(emptied, 1);
}

TEST_F(ScriptIntervalTimerTest, AMovieDestroyedWithLiveTimersReleasesWhatTheyHold)
{
    // Every kind of held value: a function, an object with a function member, argument objects
    // that point back at the function, and a clip. The test's own values go first.
    {
        Object* object = new Object(Gc());
        Value obj;
        obj.SetObject(object);
        object->Release();
        const Value fn = Fn([](CallRecord&) {});
        object->SetMemberDirect(Env->GetNameContext(), Rig->Str("tick"), fn, 0);
        // The object now refers to itself, a cycle that reference counts alone cannot free, so its
        // release depends on the collector.
        object->SetMemberDirect(Env->GetNameContext(), Rig->Str("self"), obj, 0);
        Create(false, {fn, Value(10.0), obj, fn});
        Create(false, {obj, Str("tick"), Value(10.0), obj});
        // At 1000 ms this timeout is not due in the single advance below, so it is still pending
        // when the movie is destroyed.
        Create(true, {Clip(ClipA), Str("tick"), Value(1000.0), fn});
    }
    // Lets the two 10 ms timers fire once, so that the movie goes away with timers that have
    // already made calls as well as one that has not.
    Step();
    // Both intervals stay registered after firing and the timeout still waits, so three timers are
    // live when the rig is reset.
    EXPECT_EQ(Movie->IntervalTimers.GetSize(), 3u);
    // The rig releases the movie, then collects: nothing may be left pointing at freed memory.
    Rig.reset();
}

} // namespace
} // namespace LsTest::AS2
