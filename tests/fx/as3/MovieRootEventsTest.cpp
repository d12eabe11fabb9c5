// The event classes on a movie of the engine: the movie root's per-event registrations, frame events
// and their failure rules, the factories. Listeners are native
// functions recording their calls.
#include "fx/as3/MovieRoot.h"

#include "fx/as3/AvmStage.h"
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/core/Sprite.h"
#include "tests/fx/as3/ScriptMovieFixture.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;
namespace Classes = Lodestone::Fx::AS3::Classes;

namespace
{

// Leads from the static listener thunks to the OnCall of the running fixture. It is null outside a
// test, and a listener called then does nothing.
std::function<void(int, const AS3::Value&)>* gOnCall = nullptr;

// N tells the callback which listener was called. The event is passed on as the untouched first
// argument, so each test decides what to read from it.
template <int N>
void Listener(const ThunkInfo&, VM&, const AS3::Value&, AS3::Value&, unsigned argc, const AS3::Value* argv)
{
    if (gOnCall && argc) (*gOnCall)(N, argv[0]);
}

// Each number has one thunk at a fixed address. That lets a listener be removed with a freshly
// built value: Function(0) refers to the same thunk every time.
const ThunkInfo Listeners[] = {
    {Listener<0>, nullptr, "l0", nullptr, Classes::RestMethod(0), nullptr},
    {Listener<1>, nullptr, "l1", nullptr, Classes::RestMethod(0), nullptr},
    {Listener<2>, nullptr, "l2", nullptr, Classes::RestMethod(0), nullptr},
    {Listener<3>, nullptr, "l3", nullptr, Classes::RestMethod(0), nullptr},
};

// n indexes Listeners without a check, so it must be 0 to 3.
AS3::Value Function(int n)
{
    AS3::Value v;
    v.SetFlags(AS3::Value::kThunk);
    v.GetPayload().W0.pThunk = &Listeners[n];
    v.GetPayload().W1.Bits = 0;
    return v;
}

std::vector<uint8_t> MainMovie()
{
    LsTest::MovieFrame f;
    f.Blocks.push_back(LsTest::TimelineClassBlock("Main", {}, {}));
    f.MainClass = "Main";
    // Three empty frames follow the one that carries the class, so the playhead has somewhere to
    // go when a test advances the movie.
    return LsTest::ScriptMovie({f, LsTest::MovieFrame(), LsTest::MovieFrame(), LsTest::MovieFrame()});
}

class MovieRootEvents : public LsTest::ScriptMovieFixture
{
protected:
    void SetUp() override
    {
        ScriptMovieFixture::SetUp();
        gOnCall = &OnCall;
        ASSERT_TRUE(Open(MainMovie()));
        Play(1);
        ASSERT_NE(Root().GetVM(), nullptr);
        RootSprite = Root().GetAvmStage()->GetRootChild();
        ASSERT_NE(RootSprite, nullptr);
    }
    void TearDown() override
    {
        // OnCall holds lambdas that refer to locals of a finished test. Cutting the link before
        // the base tears down keeps a late event from running them.
        gOnCall = nullptr;
        ScriptMovieFixture::TearDown();
    }
    VM& Vm() { return *Root().GetVM(); }
    ASString Str(const char* text) { return Vm().GetStringManager().CreateString(text); }
    instance::EventDispatcher* ScriptOf(DisplayObjectBase* object)
    {
        // A dynamic_cast of null is null, so an object without a script object and one that is no
        // dispatcher both answer null, which the tests assert against.
        return dynamic_cast<instance::EventDispatcher*>(Root().GetScriptObjectOf(object));
    }
    uint64_t Registered(uint32_t id) { return Root().GetBroadcastRegistry().GetCount(id); }

    Sprite* RootSprite = nullptr;
    std::function<void(int, const AS3::Value&)> OnCall;
};

} // namespace

TEST_F(MovieRootEvents, AnObjectStaysRegisteredWhileEitherPhaseListens)
{
    instance::EventDispatcher* main = ScriptOf(RootSprite);
    ASSERT_NE(main, nullptr);
    int enterFrames = 0;
    OnCall = [&](int n, const AS3::Value& v)
    {
        auto* e = dynamic_cast<instance::Event*>(static_cast<AS3::Object*>(v.GetObject()));
        // Listener 0 was taken off before the frames run, so only calls of listener 1 are counted.
        // The type must be checked too, since the same listener also waits for render and
        // activate.
        if (n == 1 && std::string(e->Type.ToCStr()) == "enterFrame")
        {
            ++enterFrames;
            // Phase 2 is the at-target phase: the event is sent to the object directly and does
            // not travel down to it.
            EXPECT_EQ(e->EventPhase, 2u);
            EXPECT_EQ(e->Target.GetPtr(), main);
        }
    };
    for (const char* type : {"enterFrame", "render", "activate"})
    {
        SCOPED_TRACE(type);
        const uint32_t id = std::string(type) == "enterFrame" ? EventHost::Id_EnterFrame
                            : std::string(type) == "render"   ? EventHost::Id_Render
                                                              : EventHost::Id_Activate;
        main->AddEventListener(Str(type), Function(0), true, 0, false);
        // The registry counts objects and not listeners, so a capture and a bubble listener on one
        // object still give 1.
        main->AddEventListener(Str(type), Function(1), false, 0, false);
        EXPECT_EQ(Registered(id), 1u);
        main->RemoveEventListener(Str(type), Function(0), true);
        EXPECT_EQ(Registered(id), 1u) << "the bubble listener still wants it";
    }
    Movie->Advance(Movie->FrameTime, 0, false);
    Movie->Advance(Movie->FrameTime, 0, false);
    // Only a lower bound is asked for, so the test does not depend on how many frames the two
    // advances really run.
    EXPECT_GE(enterFrames, 1);
    for (const char* type : {"enterFrame", "render", "activate"})
        main->RemoveEventListener(Str(type), Function(1), false);
    EXPECT_EQ(Registered(EventHost::Id_EnterFrame), 0u);
    EXPECT_EQ(Registered(EventHost::Id_Render), 0u);
    EXPECT_EQ(Registered(EventHost::Id_Activate), 0u);
    // Added again, registered anew.
    main->AddEventListener(Str("enterFrame"), Function(1), false, 0, false);
    EXPECT_EQ(Registered(EventHost::Id_EnterFrame), 1u);
}

TEST_F(MovieRootEvents, AFrameEventWaitsForAClearedException)
{
    instance::EventDispatcher* main = ScriptOf(RootSprite);
    ASSERT_NE(main, nullptr);
    int calls = 0;
    OnCall = [&](int, const AS3::Value&) { ++calls; };
    main->AddEventListener(Str("enterFrame"), Function(0), false, 0, false);
    // Leaves a TypeError pending in the VM, the state in which a frame event may not run scripts.
    Vm().ThrowTypeError(FormatErrorText(1009, Vm()));
    // The answer is true although no listener ran. That an event was held back shows only in the
    // call count and in the error log.
    EXPECT_TRUE(main->DispatchSimpleEvent(Str("enterFrame"), main, false, RootSprite));
    Vm().ClearException();
    EXPECT_EQ(calls, 0);
    EXPECT_NE(
        Record->Text(MovieRoot::Log_Error).find("Can't dispatch 'enterFrame' - exception is not cleared"),
        std::string::npos);
    // The same call as before. With the exception cleared it reaches the listener once, so the
    // refusal left nothing behind.
    EXPECT_TRUE(main->DispatchSimpleEvent(Str("enterFrame"), main, false, RootSprite));
    EXPECT_EQ(calls, 1);
}

TEST_F(MovieRootEvents, FactoriesWithoutTheirClassAnswerNull)
{
    ContentVM* vm = ContentVM::Of(Vm());
    ASSERT_NE(vm, nullptr);
    // The cursor event's class exists now; the game-pad records still carry no analog values.
    EXPECT_TRUE(vm->CreateMouseCursorEventObject(Str("arrow"), 0));
    EventId pad;
    pad.Id = 0x1000023;
    EXPECT_FALSE(vm->CreateGamePadAnalogEventObject(pad, Str("gamePadAnalogChange"), nullptr));
    // Their runtime event reaches nobody.
    instance::EventDispatcher* main = ScriptOf(RootSprite);
    int calls = 0;
    OnCall = [&](int, const AS3::Value&) { ++calls; };
    main->AddEventListener(Str("gamePadAnalogChange"), Function(0), false, 0, false);
    // Without an event object there is nothing to hand to the listener, yet the dispatch still
    // answers true.
    EXPECT_TRUE(main->DispatchRuntimeEvent(pad, RootSprite));
    EXPECT_EQ(calls, 0);

    // Mice past the six the movie keeps read as zeros.
    EventId far;
    far.Id = 16;
    // The movie keeps mice 0 to 5, so index 9 has no state to read. The event is made all the
    // same, with no buttons down.
    far.ControllerIndex = 9;
    SPtr<instance::Event> made = vm->CreateMouseEventObject(far, Str("mouseDown"), main);
    auto* mouse = dynamic_cast<instance::MouseEvent*>(made.GetPtr());
    ASSERT_NE(mouse, nullptr);
    EXPECT_EQ(mouse->Buttons, 0u);
    EXPECT_TRUE(mouse->Bubbles());
}
