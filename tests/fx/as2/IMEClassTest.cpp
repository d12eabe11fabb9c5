// The IME class over a real movie: its methods and constants on the class object, what each method
// passes to a recording IME state and makes of its answers, and the answers without a state.
#include "fx/as2/CallRecord.h"
#include "fx/as2/IMEObject.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/media/IMEState.h"
#include "tests/fx/as2/MovieRigFixture.h"
#include "tests/fx/as2/support/ClassMemberCall.h"
#include "tests/fx/media/IdleIMEState.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace LsTest::AS2
{
namespace
{

// Each setter stores what it was given and returns Answer, while the getters give fixed replies,
// so a test can tell what the class passed on from what it returned.
class RecordingIME final : public LsTest::IdleIMEState
{
public:
    bool SetConversionMode(int32_t code) override
    {
        Codes.push_back(code);
        return Answer;
    }
    const char* GetConversionMode() override { return "JAPANESE_HIRAGANA"; }
    bool SetEnabled(bool enabled) override
    {
        Enabled.push_back(enabled);
        return Answer;
    }
    bool GetEnabled() override { return true; }
    std::u16string GetCompositionString() const override { return u"\u304b\u306a"; }
    bool SetCompositionString(const char* text) override
    {
        // Copied into a std::string, so the recorded text doesn't depend on how long the caller's
        // buffer lives.
        Compositions.push_back(text);
        return Answer;
    }
    void SendLangBarMessage(DisplayObject* sprite, const char* command, const char* message) override
    {
        Messages.push_back({sprite, command, message});
    }

    struct Message
    {
        DisplayObject* Sprite;
        std::string Command, Text;
    };
    // Shared by all three setters; a test sets it to false to show that the script's result comes
    // from the state.
    bool Answer = true;
    std::vector<int32_t> Codes;
    std::vector<bool> Enabled;
    std::vector<std::string> Compositions;
    std::vector<Message> Messages;
};

class IMEClassTest : public MovieRigFixture
{
protected:
    void SetUp() override
    {
        MovieRigFixture::SetUp();
        ASSERT_TRUE(Rig->Start(RigMovie(8)));
        Env = Rig->Root->Binding(Rig->Level0())->Env.get();
        // The class is reached through its constructor, whose function object carries the
        // constants and methods. Class is a bare pointer kept after ctor is gone, so it must not
        // be used once the movie is down.
        const FunctionBinding ctor = Rig->Root->GetGlobals()->GetBuiltinClass(Env, Rig->Str("IME"));
        ASSERT_FALSE(ctor.IsNull());
        Class = ctor.GetFunction();
    }
    void TearDown() override
    {
        // Members outlive TearDown, so without this the fixture's reference would still be held
        // after the base has taken the rig down.
        Ime.Clear();
        MovieRigFixture::TearDown();
    }
    void Install()
    {
        // Adopt takes over the reference that new returns. Until Install has run, Ime is null and
        // the movie has no recorder, so a test that reads Ime must call it first.
        Ime.Adopt(new RecordingIME);
        Rig->Movie->SetState(State_IMEManager, Ime.GetPtr());
    }
    // IME.<name>(args...) as a script calls it.
    Value Call(const char* name, const std::vector<Value>& args = {})
    {
        // An empty args list is a call with missing arguments, not one with undefined values.
        return CallClassMember(Env, Class, Rig->Str(name), args);
    }
    Value Str(const char* text) { return Value(Rig->Str(text)); }
    // Uses the script's own string conversion, so numbers and strings can be compared as text
    // alike.
    std::string Text(const Value& v) { return v.ToString(Env).ToCStr(); }
    Value Clip()
    {
        Value v;
        v.SetCharacterHandle(Rig->Level0()->GetCharacterHandle());
        return v;
    }

    ScriptEnvironment* Env = nullptr;
    Object* Class = nullptr;
    Ptr<RecordingIME> Ime;
};

TEST_F(IMEClassTest, TheModeConstantsAreFixedIntegersOnTheClass)
{
    const struct
    {
        const char* Name;
        int32_t Code;
    } constants[] = {{"ALPHANUMERIC_FULL", 0},
                     {"ALPHANUMERIC_HALF", 1},
                     {"CHINESE", 2},
                     {"JAPANESE_HIRAGANA", 4},
                     {"JAPANESE_KATAKANA_FULL", 8},
                     {"JAPANESE_KATAKANA_HALF", 22},
                     {"KOREAN", 50},
                     {"UNKNOWN", 100}};
    const NameContext names = Env->GetNameContext();
    for (const auto& c : constants)
    {
        SCOPED_TRACE(c.Name);
        Member member;
        ASSERT_TRUE(Class->FindMember(names, Rig->Str(c.Name), &member));
        EXPECT_EQ(member.GetKind(), ValueKind::Integer);
        EXPECT_EQ(member.GetInteger(), c.Code);
        // The flags are compared as a whole, so an extra flag fails as well as a missing one.
        EXPECT_EQ(member.GetMemberFlags(),
                  Member::Flag_DontEnum | Member::Flag_DontDelete | Member::Flag_ReadOnly);
        // Tries to overwrite the constant with a fraction and then to delete it. The second lookup
        // must still find the old integer, which shows that the write was ignored and the delete
        // refused.
        Class->SetMember(Env, Rig->Str(c.Name), Value(1.5), 0);
        EXPECT_FALSE(Class->DeleteMember(names, Rig->Str(c.Name)));
        ASSERT_TRUE(Class->FindMember(names, Rig->Str(c.Name), &member));
        EXPECT_EQ(member.GetInteger(), c.Code);
    }
}

// Every mode is cut toward zero, so -3.7 becomes -3 and not -4. The value 7 matches none of the
// class constants and is still passed on. 1e10 doesn't fit 32 bits and becomes the integer
// minimum; wrapping would have given 1410065408.
TEST_F(IMEClassTest, ModesArePassedTruncatedAndUncheckedAndTheStatesAnswersReturned)
{
    Install();
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double Inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* Name;
        Value Mode;
        int32_t Passed;
    } cases[] = {
        {"22.9", Value(22.9), 22},
        {"text 8", Str("8"), 8},
        {"negative", Value(-3.7), -3},
        {"not a constant", Value(7.0), 7},
        // NaN and infinities truncate to the integer minimum and are passed on.
        {"NaN", Value(NaN), INT32_MIN},
        {"infinity", Value(Inf), INT32_MIN},
        {"huge", Value(1e10), INT32_MIN},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const Value result = Call("setConversionMode", {c.Mode});
        // The kind is checked as well as the value, because a script can tell true from the number
        // 1.
        EXPECT_EQ(result.GetKind(), ValueKind::Boolean);
        EXPECT_TRUE(result.GetBoolean());
        EXPECT_EQ(Ime->Codes.back(), c.Passed);
    }
    // A missing argument reads as Undefined, which is NaN.
    Call("setConversionMode");
    EXPECT_EQ(Ime->Codes.back(), INT32_MIN);
    // With the state now refusing, the same method has to return false, so the earlier true was no
    // fixed result.
    Ime->Answer = false;
    EXPECT_FALSE(Call("setConversionMode", {Value(1.0)}).GetBoolean());
    EXPECT_EQ(Text(Call("getConversionMode")), "JAPANESE_HIRAGANA");
}

TEST_F(IMEClassTest, EnablingAndCompositionGoThroughTheState)
{
    Install();
    // The result is the state's answer to the request and not the new setting, so switching off
    // still returns true.
    EXPECT_TRUE(Call("setEnabled", {Value(false)}).GetBoolean());
    // The argument goes through boolean conversion, and this non-empty string counts as true.
    EXPECT_TRUE(Call("setEnabled", {Str("x")}).GetBoolean());
    EXPECT_EQ(Ime->Enabled, (std::vector<bool>{false, true}));
    const Value enabled = Call("getEnabled");
    EXPECT_EQ(enabled.GetKind(), ValueKind::Boolean);
    EXPECT_TRUE(enabled.GetBoolean());

    EXPECT_TRUE(Call("setCompositionString", {Str("\xE3\x81\x8B")}).GetBoolean());
    // A number is turned into text first: 12.0 arrives as "12".
    Call("setCompositionString", {Value(12.0)});
    EXPECT_EQ(Ime->Compositions, (std::vector<std::string>{"\xE3\x81\x8B", "12"}));
    // The state answers in UTF-16 and the script gets UTF-8: two units become two characters of
    // three bytes each.
    EXPECT_EQ(Text(Call("getCompositionString")), "\xE3\x81\x8B\xE3\x81\xAA");
    // Returns undefined even with a willing state installed, unlike the setters.
    EXPECT_TRUE(Call("doConversion", {Value(1.0)}).IsUndefined());
}

TEST_F(IMEClassTest, LanguageBarMessagesNeedExactlyAClipAndTwoTexts)
{
    Install();
    // The third argument is a number on purpose: it is converted and arrives as "3". The clip
    // argument arrives as the display object behind its handle.
    EXPECT_TRUE(Call("SendLangBarMessage", {Clip(), Str("SetIMEName"), Value(3.0)}).IsUndefined());
    // Fatal, because the lines below index the first message.
    ASSERT_EQ(Ime->Messages.size(), 1u);
    EXPECT_EQ(Ime->Messages[0].Sprite, Rig->Level0());
    EXPECT_EQ(Ime->Messages[0].Command, "SetIMEName");
    EXPECT_EQ(Ime->Messages[0].Text, "3");

    // Three calls that must be dropped: too few arguments, a path string where the clip belongs,
    // and one argument too many. The count stays at the single message from before.
    Call("SendLangBarMessage", {Clip(), Str("SetIMEName")});
    Call("SendLangBarMessage", {Str("_level0"), Str("SetIMEName"), Str("kana")});
    Call("SendLangBarMessage", {Clip(), Str("SetIMEName"), Str("kana"), Str("more")});
    EXPECT_EQ(Ime->Messages.size(), 1u);
}

// Install isn't called at first, so the movie has no IME state. The setters then return a real
// false, whereas getEnabled gives undefined and not false.
TEST_F(IMEClassTest, WithoutAStateTheMethodsAnswerTheirDefaults)
{
    EXPECT_TRUE(Call("getEnabled").IsUndefined());
    EXPECT_EQ(Text(Call("getConversionMode")), "UNKNOWN");
    const Value composition = Call("getCompositionString");
    // The kind check tells an empty string from an undefined value, which the text comparison
    // alone might not.
    EXPECT_EQ(composition.GetKind(), ValueKind::String);
    EXPECT_EQ(Text(composition), "");
    for (const char* setter : {"setConversionMode", "setEnabled", "setCompositionString"})
    {
        const Value result = Call(setter, {Value(1.0)});
        EXPECT_EQ(result.GetKind(), ValueKind::Boolean) << setter;
        EXPECT_FALSE(result.GetBoolean()) << setter;
    }
    EXPECT_TRUE(Call("SendLangBarMessage", {Clip(), Str("a"), Str("b")}).IsUndefined());

    // A state without the script requests takes none of them.
    Ptr<LsTest::IdleIMEState> idle;
    idle.Adopt(new LsTest::IdleIMEState);
    Rig->Movie->SetState(State_IMEManager, idle.GetPtr());
    // The idle state doesn't act on modes or composition text, so the class reports false, just as
    // without a state.
    EXPECT_FALSE(Call("setConversionMode", {Value(4.0)}).GetBoolean());
    EXPECT_FALSE(Call("setCompositionString", {Str("a")}).GetBoolean());
    // Enabling is different: the idle state does carry it out, returns true and reads as disabled
    // afterwards.
    EXPECT_TRUE(Call("setEnabled", {Value(false)}).GetBoolean());
    EXPECT_TRUE(idle->IsDisabled());
}

} // namespace
} // namespace LsTest::AS2
