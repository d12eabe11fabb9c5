// The phased dispatch along the display list of bound objects: capture from the root side, the
// target, then bubbling back; a listener that throws; registration of display objects for frame
// events. The scene's machine answers to a host that maps display objects to their script objects.
#include "tests/fx/as3/bindings/BindingFixture.h"

#include "fx/as3/AvmDisplayObjBinding.h"
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/flash/events/ContentVM.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/classes/flash/events/EventHost.h"
#include "fx/core/Sprite.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace BindingTest;
namespace Classes = Lodestone::Fx::AS3::Classes;

// Stands in for the player side of the event code: it keeps what the machine prints and which
// display objects are registered, so tests can compare both. Content machine, mouse object and
// mouse state are answered with null or false, as no test here needs them.
class SceneHost final : public AS3::EventHost
{
public:
    void Output(int level, const char* text, size_t size) override
    {
        // The level goes in front, so level 1 with "TypeError: Error #1006" is kept as
        // "1:TypeError: Error #1006". The text is cut by size and needs no terminator.
        Lines.push_back(std::to_string(level) + ":" + std::string(text, size));
    }
    AS3::ContentVM* GetContentVM() override { return nullptr; }
    // A set keyed by id and object: registering a pair twice leaves one entry, and a single
    // unregister removes it.
    void RegisterEventObject(uint32_t id, DisplayObject* o) override { Registered.insert({id, o}); }
    void UnregisterEventObject(uint32_t id, DisplayObject* o) override { Registered.erase({id, o}); }
    void OnEnterFrameListenersChanged() override {}
    AS3::Object* GetScriptObjectOf(DisplayObjectBase* o) override
    {
        // A null object, an object without a binding and a binding of another kind all end as null
        // here.
        auto* b = o ? dynamic_cast<AS3::AvmDisplayObjBinding*>(o->GetBinding()) : nullptr;
        return b ? b->GetAS3Obj() : nullptr;
    }
    AS3::Object* GetMouseRelatedObject(unsigned) override { return nullptr; }
    bool GetMouseState(unsigned, MouseSnapshot&) override { return false; }

    std::vector<std::string> Lines;
    std::set<std::pair<uint32_t, DisplayObject*>> Registered;
};

// Thunks are plain function pointers and cannot capture, so they reach the running test's callback
// through this pointer. It is set only between SetUp and TearDown.
std::function<void(int, const AS3::Value&)>* gOnCall = nullptr;

// N tells the listeners apart: each instantiation is a separate function that passes its own
// number on with the event in argv[0].
template <int N>
void Listener(const AS3::ThunkInfo&, AS3::VM&, const AS3::Value&, AS3::Value&, unsigned argc,
              const AS3::Value* argv)
{
    if (gOnCall && argc) (*gOnCall)(N, argv[0]);
}

// Entry n must hold Listener<n>, since Function picks by index. Static storage keeps the addresses
// held in script values valid.
const AS3::ThunkInfo Listeners[] = {
    {Listener<0>, nullptr, "l0", nullptr, Classes::RestMethod(0), nullptr},
    {Listener<1>, nullptr, "l1", nullptr, Classes::RestMethod(0), nullptr},
    {Listener<2>, nullptr, "l2", nullptr, Classes::RestMethod(0), nullptr},
    {Listener<3>, nullptr, "l3", nullptr, Classes::RestMethod(0), nullptr},
};

// Wraps entry n (0 to 3) as a callable script value. Equal n gives the same thunk pointer and a
// zero second word, so a freshly made value can name an already added listener when removing it.
AS3::Value Function(int n)
{
    AS3::Value v;
    v.SetFlags(AS3::Value::kThunk);
    v.GetPayload().W0.pThunk = &Listeners[n];
    v.GetPayload().W1.Bits = 0;
    return v;
}

class EventPhases : public BindingFixture
{
protected:
    void SetUp() override
    {
        BindingFixture::SetUp();
        // Only after the base SetUp, which creates the machine that Vm() returns.
        Vm().SetOutputSink(&Host);
        gOnCall = &OnCall;
    }
    void TearDown() override
    {
        // Both hooks are undone before the base TearDown, which destroys the machine that Vm()
        // dereferences.
        gOnCall = nullptr;
        Vm().SetOutputSink(nullptr);
        BindingFixture::TearDown();
    }
    // Null when the object has no script object or that object is no event dispatcher.
    AS3::instance::EventDispatcher* ScriptOf(DisplayObjectBase* o)
    {
        return dynamic_cast<AS3::instance::EventDispatcher*>(Host.GetScriptObjectOf(o));
    }
    AS3::SPtr<AS3::instance::Event> NewEvent(const char* type, bool bubbles)
    {
        // The event constructor's arguments in order: type, bubbles, cancelable.
        AS3::Value args[3];
        args[0].SetString(Vm().GetStringManager().CreateString(type));
        args[1].SetBool(bubbles);
        args[2].SetBool(false);
        return Classes::NewEvent(Vm(), Classes::EventType, 3, args);
    }
    ASString Str(const char* text) { return Vm().GetStringManager().CreateString(text); }

    SceneHost Host;
    std::function<void(int, const AS3::Value&)> OnCall;
};

// One listener call as seen from inside it. Phase is 1 for capture, 2 at the target and 3 for
// bubbling; the defaulted comparison lets whole sequences be checked at once.
struct Call
{
    int Listener;
    uint32_t Phase;
    AS3::Object* CurrentTarget;
    bool operator==(const Call&) const = default;
};

TEST_F(EventPhases, CaptureRunsFromTheRootSideThenTargetThenBubbles)
{
    DisplayObject* a = Child(0);
    // The cast holds because child 0 is sprite "a", whose single frame places the square as its
    // only child.
    DisplayObject* square = static_cast<Sprite*>(a)->GetDisplayObject(0);
    AS3::instance::EventDispatcher* grand = ScriptOf(Root());
    AS3::instance::EventDispatcher* parent = ScriptOf(a);
    AS3::instance::EventDispatcher* target = ScriptOf(square);
    ASSERT_TRUE(grand && parent && target);

    std::vector<Call> calls;
    OnCall = [&](int n, const AS3::Value& v)
    {
        // Phase and current target are copied during the call, because the same event object moves
        // on to the next node afterwards.
        auto* e = dynamic_cast<AS3::instance::Event*>(static_cast<AS3::Object*>(v.GetObject()));
        calls.push_back({n, e->EventPhase, e->CurrentTarget.GetPtr()});
    };
    const ASString type = Str("poke");
    // The third argument selects the capture phase. Listener 0 goes on the root for both phases,
    // so it appears twice in a bubbling dispatch, told apart by its phase.
    grand->AddEventListener(type, Function(0), true, 0, false);
    parent->AddEventListener(type, Function(1), true, 0, false);
    target->AddEventListener(type, Function(2), false, 0, false);
    parent->AddEventListener(type, Function(3), false, 0, false);
    grand->AddEventListener(type, Function(0), false, 0, false);

    AS3::SPtr<AS3::instance::Event> bubbling = NewEvent("poke", true);
    EXPECT_TRUE(target->Dispatch(*bubbling, square));
    EXPECT_EQ(calls, (std::vector<Call>{
                         {0, 1, grand}, {1, 1, parent}, {2, 2, target}, {3, 3, parent}, {0, 3, grand}}));
    EXPECT_EQ(bubbling->Target.GetPtr(), target);
    EXPECT_TRUE(target->WillTrigger(Str("poke")));
    EXPECT_FALSE(target->WillTrigger(Str("other")));

    // A plain event stops at the target; a stop in the capture phase ends the dispatch there.
    calls.clear();
    EXPECT_TRUE(target->Dispatch(*NewEvent("poke", false), square));
    // Capture still runs without bubbling: listeners 0 and 1 on the way down, then 2 at the
    // target.
    EXPECT_EQ(calls.size(), 3u);
    calls.clear();
    // gOnCall points at the OnCall member itself, so assigning a new callback takes effect without
    // hooking it up again. Only the order matters from here on, so phase and target are left zero
    // and null.
    OnCall = [&](int n, const AS3::Value& v)
    {
        calls.push_back({n, 0, nullptr});
        if (n == 1)
            dynamic_cast<AS3::instance::Event*>(static_cast<AS3::Object*>(v.GetObject()))
                ->SetFlag(AS3::instance::Event::Flag_StopPropagation, true);
    };
    target->Dispatch(*NewEvent("poke", true), square);
    // Listener 1 stops the event at the parent, so 2, 3 and the root's bubbling call are missing.
    EXPECT_EQ(calls, (std::vector<Call>{{0, 0, nullptr}, {1, 0, nullptr}}));

    // A listener throwing in the capture at the root leaves the rest uncalled, marks the root and
    // is reported; the dispatch returns normally.
    calls.clear();
    OnCall = [&](int n, const AS3::Value&)
    {
        calls.push_back({n, 0, nullptr});
        if (n == 0) Vm().ThrowTypeError(AS3::FormatErrorText(1006, Vm()));
    };
    EXPECT_TRUE(target->Dispatch(*NewEvent("poke", true), square));
    // The dispatch has taken the exception; left pending, it would leak into later script calls.
    EXPECT_FALSE(Vm().IsException());
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(Root()->DisplayFlags & AS3::AvmDisplayObjBinding::DFlag_ScriptError);
    // Comparing the whole list also shows that the earlier dispatches printed nothing.
    EXPECT_EQ(Host.Lines, (std::vector<std::string>{"1:TypeError: Error #1006"}));
}

TEST_F(EventPhases, DisplayObjectsStayRegisteredWhileEitherPhaseListens)
{
    DisplayObject* a = Child(0);
    AS3::instance::EventDispatcher* d = ScriptOf(a);
    ASSERT_NE(d, nullptr);
    // The same pair the host stores, so count() tells whether "a" is registered for enterFrame.
    const std::pair<uint32_t, DisplayObject*> entry{AS3::EventHost::Id_EnterFrame, a};
    d->AddEventListener(Str("enterFrame"), Function(0), true, 0, false);
    d->AddEventListener(Str("enterFrame"), Function(1), false, 0, false);
    EXPECT_EQ(Host.Registered.count(entry), 1u);
    // The capture flag is part of what is removed: this drops the capture listener and leaves the
    // bubble one.
    d->RemoveEventListener(Str("enterFrame"), Function(0), true);
    EXPECT_EQ(Host.Registered.count(entry), 1u) << "the bubble listener still wants enterFrame";
    d->RemoveEventListener(Str("enterFrame"), Function(1), false);
    EXPECT_EQ(Host.Registered.count(entry), 0u);
    d->AddEventListener(Str("enterFrame"), Function(1), false, 0, false);
    // Dropping to zero listeners must not block a later registration.
    EXPECT_EQ(Host.Registered.count(entry), 1u);
    EXPECT_TRUE(d->HasEnterFrameListener());
    // Other types register nothing; button types count.
    d->AddEventListener(Str("click"), Function(2), false, 0, false);
    EXPECT_TRUE(d->HasButtonEventListeners());
    d->RemoveEventListener(Str("click"), Function(2), false);
    EXPECT_FALSE(d->HasButtonEventListeners());
    // The one entry is enterFrame's; adding and removing click left the set alone.
    EXPECT_EQ(Host.Registered.size(), 1u);
}

} // namespace
