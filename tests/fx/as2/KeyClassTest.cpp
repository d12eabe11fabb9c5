// The Key class over a real movie: key presses reach the root's records through the movie's input,
// the four methods read them and the keyboard states with and without the extensions switch, a this
// other than the class object, the missing key code, and a sweep over awkward values.
#include "fx/as2/KeyObject.h"
#include "fx/as2/ScriptGlobals.h"
#include "tests/fx/as2/NativeMovieFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace LsTest::AS2
{
namespace
{

class KeyClassTest : public NativeMovieFixture
{
protected:
    void SetUp() override
    {
        NativeMovieFixture::SetUp();
        const FunctionBinding ctor = Rig->Root->GetGlobals()->GetBuiltinClass(Env, Rig->Str("Key"));
        ASSERT_FALSE(ctor.IsNull());
        Key = ctor.GetFunction();
    }
    // A press (and, with release, its release) as the host reports it, drained as an advance does.
    void Press(uint32_t code, uint8_t keyboard, uint8_t modifiers = 0, bool release = false)
    {
        HostEvent e;
        e.Type = HostEvent::KeyDown;
        e.Modifiers = modifiers;
        e.Key = {code, 0, 0, keyboard};
        Rig->Movie->HandleEvent(e);
        if (release)
        {
            e.Type = HostEvent::KeyUp;
            Rig->Movie->HandleEvent(e);
        }
        Rig->Movie->ProcessInput();
    }
    void SetExtensions(bool on) { Rig->Root->GetGlobals()->ExtensionsSwitch = on ? 1 : 0; }
    // The result as text, "undefined" for none: tells Integer from Boolean apart by value alone.
    std::string Call(const char* method, const std::vector<Value>& args)
    {
        const Value result = Harness->CallMethodWith(Key, method, args);
        switch (result.GetKind())
        {
        case ValueKind::Integer:
            return "int " + std::to_string(result.GetInteger());
        case ValueKind::Boolean:
            return result.GetBoolean() ? "true" : "false";
        default:
            return result.ToString(Env).ToCStr();
        }
    }

    MemberInterface* Key = nullptr;
};

TEST_F(KeyClassTest, PressesAreRecordedPerKeyboardAndReadBackWithTheSwitch)
{
    Press(65, 0, 0, true); // 'A', released again: the record stays
    Press(90, 1);          // 'Z' held on keyboard 1
    Press(20, 0, 0x08);    // Caps Lock reported on

    struct Case
    {
        bool Switch;
        const char* Method;
        std::vector<Value> Args;
        std::string Expected;
    };
    const Value i0(int32_t(0)), i1(int32_t(1)), i6(int32_t(6)), i65(int32_t(65)), i90(int32_t(90));
    const Case cases[] = {
        {false, "getCode", {}, "int 20"},
        // Without the switch the keyboard argument is ignored.
        {false, "getCode", {i1}, "int 20"},
        {false, "isDown", {i90, i1}, "false"},
        {true, "getCode", {i1}, "int 90"},
        {true, "getAscii", {i1}, "int 122"},
        {true, "getAscii", {i0}, "int 0"}, // Caps Lock has no character
        {true, "isDown", {i90, i1}, "true"},
        {true, "isDown", {i90}, "false"},
        {true, "isDown", {i65}, "false"}, // released
        // Keyboards past the six read nothing.
        {true, "getCode", {i6}, "int 0"},
        {true, "getCode", {Value(int32_t(7))}, "int 0"},
        {true, "getAscii", {Value(-1.0)}, "int 0"},
        {true, "isDown", {i90, i6}, "false"},
        {true, "isToggled", {Value(int32_t(20)), i6}, "false"},
        // Codes outside 0-228, negative ones too, are never down.
        {false, "isDown", {Value(int32_t(300))}, "false"},
        {false, "isDown", {Value(int32_t(-1))}, "false"},
        {true, "isDown", {Value(4294967386.0), Value(4294967297.0)}, "true"}, // both wrap: 90 on 1
        {false, "isToggled", {Value(int32_t(20))}, "true"},
        {false, "isToggled", {i65}, "false"},
        {false, "isToggled", {Value(int32_t(144))}, "false"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Method) + (c.Switch ? " with the switch" : ""));
        SetExtensions(c.Switch);
        EXPECT_EQ(Call(c.Method, c.Args), c.Expected);
        EXPECT_TRUE(Harness->Lines().empty());
    }
}

TEST_F(KeyClassTest, AMissingKeyCodeIsAScriptErrorAndNoResult)
{
    for (const char* method : {"isDown", "isToggled"})
    {
        SCOPED_TRACE(method);
        EXPECT_EQ(Call(method, {}), "undefined");
        ASSERT_EQ(Harness->Lines().size(), 1u);
        EXPECT_EQ(Harness->Lines()[0], std::string(method) == "isDown"
                                           ? "KeyIsDown needs one Argument (the key code)"
                                           : "KeyIsToggled needs one Argument (the key code)");
    }
}

TEST_F(KeyClassTest, AThisOtherThanTheClassLeavesTheResultUntouched)
{
    Press(65, 0);
    Object* plain = new Object(&Rig->Gc);
    for (const char* method : {"getAscii", "getCode", "isDown", "isToggled"})
    {
        SCOPED_TRACE(method);
        const Value result = Harness->CallMethodWith(Key, method, {Value(int32_t(65))}, plain);
        EXPECT_TRUE(result.IsUndefined());
        EXPECT_TRUE(Harness->Lines().empty());
    }
    plain->Release();
}

TEST_F(KeyClassTest, SweepOverAwkwardValues)
{
    Press(65, 0);
    std::vector<NamedThis> kinds = Harness->SweepThisKinds(nullptr, nullptr);
    kinds.push_back({"Key", Key});
    for (bool on : {false, true})
    {
        SetExtensions(on);
        const size_t calls = Harness->Sweep(KeyMethods, kinds, Harness->SweepValues(Value(), Value()));
        EXPECT_GT(calls, 4u * kinds.size());
    }
}

} // namespace
} // namespace LsTest::AS2
