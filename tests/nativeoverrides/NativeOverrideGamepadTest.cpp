// "Gamepad": the per-frame update object, the joystick notices and the controller count, over fake
// controllers.
#include "nativeoverrides/NativeOverrideGamepad.h"
#include "services/SystemEventManager.h"
#include "tests/nativeoverrides/FakePads.h"
#include "tests/nativeoverrides/OverrideFixture.h"

#include <gtest/gtest.h>

using namespace overridetest;
using port::input::PadRecord;

namespace
{

class Gamepad : public OverrideTest
{
protected:
    void SetUp() override
    {
        OverrideTest::SetUp();
        // Builds the override over the fake controllers and answers null for any other service
        // name. The override receives the address of pads, a fixture member, so it reads whatever
        // a test has set at the time of the frame.
        manager->factory = [this](NativeOverrideManager* m, NativeOverrideDelegate* d, std::string_view name,
                                  Movie* mv, const Value& object) -> AbstractNativeOverride*
        {
            if (name != "Gamepad") return nullptr;
            return new NativeOverrideGamepad(m, nullptr, d, mv, object, &pads);
        };
        listener = new SystemEventManager::JoystickStateChangedLambdaDelegate([this](bool state)
                                                                              { notices.push_back(state); });
        remover = SystemEventManager::getInstance()->subscribeJoystickStateChanged(listener);
        // The event manager is shared by the whole process, so focus is set here and again in
        // TearDown to keep one test's change from reaching the next.
        SystemEventManager::getInstance()->hasFocus = true;
    }
    void TearDown() override
    {
        // Unsubscribes before the delete; the other way round the event manager would hold a
        // pointer to a freed listener.
        remover();
        delete listener;
        SystemEventManager::getInstance()->hasFocus = true;
        OverrideTest::TearDown();
    }

    void frame() { manager->updateOverrides(0.016f, movie.get()); }
    // The controller objects of the frame's one "onUpdate" call, as text.
    std::vector<std::string> padsOfFrame()
    {
        frame();
        std::vector<Invocation> made = runtime->takeInvocations();
        EXPECT_EQ(made.size(), 1u);
        if (made.size() != 1 || made[0].name != "onUpdate" || made[0].args.size() != 1) return {};
        const Value gamepads = runtime->member(made[0].args[0], "gamepads");
        // The argument has a single member, "gamepads", whose own members are the four slots named
        // "0" to "3". All four are present whether or not a controller is connected.
        EXPECT_EQ(runtime->memberNames(made[0].args[0]), std::vector<std::string>{"gamepads"});
        EXPECT_EQ(runtime->memberNames(gamepads), (std::vector<std::string>{"0", "1", "2", "3"}));
        std::vector<std::string> out;
        for (const std::string& name : runtime->memberNames(gamepads))
            out.push_back(text(runtime->member(gamepads, name)));
        return out;
    }
    std::string pad(const char* id) { return std::string("{ID: \"") + id + "\"" + idleMembers + "}"; }
    Value count(const Value& object) { return call(object, "getNumberOfJoysticksNative"); }

    // The text of a slot at rest, in the order the override sets its members. A member added,
    // renamed or moved there must be changed here too, as the tests compare whole strings.
    static constexpr const char* idleMembers =
        ", A: false, B: false, X: false, Y: false, START: false, L1: false, R1: false, L2_ANALOG: 0, "
        "R2_ANALOG: 0, L3: false, R3: false, DPAD_UP: false, DPAD_DOWN: false, DPAD_LEFT: false, "
        "DPAD_RIGHT: false, LEFT_STICK_ANALOG_X: 0, LEFT_STICK_ANALOG_Y: 0, RIGHT_STICK_ANALOG_X: 0, "
        "RIGHT_STICK_ANALOG_Y: 0";

    FakePads pads;
    std::vector<bool> notices;
    SystemEventManager::JoystickStateChangedLambdaDelegate* listener = nullptr;
    SystemEventManager::Remover remover;
};

TEST_F(Gamepad, RegistersItsTwoMethods)
{
    const Value object = make("Gamepad");
    EXPECT_EQ(runtime->memberNames(object),
              (std::vector<std::string>{"ctorNative", "getNumberOfJoysticksNative"}));
    EXPECT_EQ(text(call(object, "ctorNative")), "undefined");
}

TEST_F(Gamepad, NoControllersGiveFourIdleObjectsAndNoNotice)
{
    make("Gamepad");
    // The second frame shows that a count staying at zero is not reported again.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(padsOfFrame(), (std::vector<std::string>{pad("0"), pad("1"), pad("2"), pad("3")}));
    EXPECT_TRUE(notices.empty());
}

TEST_F(Gamepad, NoticesFollowTheCountCrossingZero)
{
    make("Gamepad");
    frame();
    // The count goes 0, 1, 2, 1, 0, 0 over the focused frames. Only the steps 0 to 1 and 1 to 0
    // give a notice, so removing one of two controllers stays silent, whichever slot it was in.
    pads.set(2, PadRecord{});
    frame();
    EXPECT_EQ(notices, std::vector<bool>{true});
    pads.set(0, PadRecord{});
    frame();
    EXPECT_EQ(notices, std::vector<bool>{true});
    pads.remove(2);
    frame();
    pads.remove(0);
    frame();
    frame();
    EXPECT_EQ(notices, (std::vector<bool>{true, false}));
    runtime->takeInvocations();
}

TEST_F(Gamepad, ControllerStateReachesItsMembers)
{
    make("Gamepad");
    struct Case
    {
        const char* what;
        PadRecord raw;
        std::string member; // member name and value that differ from idle; "" for none
    };
    auto stick = [](int16_t x, int16_t y)
    {
        PadRecord r;
        r.thumbLX = x;
        r.thumbLY = y;
        return r;
    };
    auto buttons = [](uint16_t b)
    {
        PadRecord r;
        r.buttons = b;
        return r;
    };
    auto triggers = [](uint8_t l, uint8_t r)
    {
        PadRecord p;
        p.leftTrigger = l;
        p.rightTrigger = r;
        return p;
    };
    // The stick's range is uneven: 32767 maps to 1, while -32768 lies one step further out and is
    // not clamped, which gives -1.00004. A trigger at 30 still counts as released and 255 gives 1.
    // An empty member means the slot must look exactly idle.
    const Case cases[] = {
        {"stick up is positive", stick(0, 32767), "LEFT_STICK_ANALOG_Y: 1"},
        {"stick fully down", stick(0, -32768), "LEFT_STICK_ANALOG_Y: -1.00004"},
        {"stick right", stick(32767, 0), "LEFT_STICK_ANALOG_X: 1"},
        {"trigger at the threshold", triggers(30, 0), ""},
        {"left trigger fully pressed", triggers(255, 0), "L2_ANALOG: 1"},
        {"right trigger fully pressed", triggers(0, 255), "R2_ANALOG: 1"},
        {"back button is not passed on", buttons(0x0020), ""},
        {"A", buttons(0x1000), "A: true"},
        {"Y", buttons(0x8000), "Y: true"},
        {"left shoulder", buttons(0x0100), "L1: true"},
        {"right stick press", buttons(0x0080), "R3: true"},
        {"d-pad right", buttons(0x0008), "DPAD_RIGHT: true"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Replaces the slot's whole record, so the button or stick of the previous case does not
        // carry over.
        pads.set(1, c.raw);
        std::string expected = pad("1");
        if (!c.member.empty())
        {
            const std::string name = c.member.substr(0, c.member.find(':'));
            // For "A: true" this finds ", A: " in the idle text, and adding 2 skips the comma and
            // space. The separators on both sides keep "A" from matching inside a longer name such
            // as L2_ANALOG. The span up to the next comma or brace, "A: false", is then replaced
            // by the case's text.
            const size_t at = expected.find(", " + name + ": ") + 2;
            const size_t end = expected.find_first_of(",}", at);
            expected.replace(at, end - at, c.member);
        }
        EXPECT_EQ(padsOfFrame()[1], expected);
    }
}

TEST_F(Gamepad, UnfocusedFramesSkipTheUpdateButCountStillAnswers)
{
    const Value object = make("Gamepad");
    pads.set(0, PadRecord{});
    pads.set(3, PadRecord{});
    SystemEventManager::getInstance()->hasFocus = false;
    // Without focus neither onUpdate nor the notice is sent, and the change from 0 to 2
    // controllers is not lost: the first focused frame still sees it. The count method reads the
    // controllers itself and needs no update.
    frame();
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(notices.empty()); // reported at the first focused frame
    EXPECT_EQ(text(count(object)), "2u");
    SystemEventManager::getInstance()->hasFocus = true;
    frame();
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_EQ(notices, std::vector<bool>{true});
}

TEST_F(Gamepad, CountsConnectedControllers)
{
    const Value object = make("Gamepad");
    EXPECT_EQ(text(count(object)), "0u");
    pads.set(0, PadRecord{});
    pads.set(3, PadRecord{});
    EXPECT_EQ(text(count(object)), "2u");
    // Slots 0 and 3 are set a second time; the result is 4 because connected slots are counted,
    // not connections.
    for (uint32_t i = 0; i < 4; ++i)
        pads.set(i, PadRecord{});
    EXPECT_EQ(text(count(object)), "4u");
}

} // namespace
