// Call records, script messages, the pair-text members, ASnative(800, 2) and method tables.
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

namespace LsTest::AS2
{
namespace
{

using CallRecordTest = ScriptFixture;

// Exercises what a native routine can do when script calls it: check its receiver, write its
// result, read arguments off the stack and send messages to the log. Small routines are called
// directly through CallNative, or installed from a table and invoked as members. The environment
// and the log come from the fixture, so a test that pushes values or sets a log context undoes
// that before it ends. Errors, warnings and traces are told apart by their log ids.
void SoundMethod(CallRecord& call)
{
    if (!call.CheckThisType(ObjectType_Sound))
    {
        call.ReportBadThis("Sound");
        return;
    }
    call.pResult->SetInt(1);
}

TEST_F(CallRecordTest, BadThisLogsTheClassAndLeavesUndefined)
{
    Object* plain = nullptr;
    Value holder = NewObject(&plain);
    for (MemberInterface* self :
         {static_cast<MemberInterface*>(nullptr), static_cast<MemberInterface*>(plain)})
    {
        const Value result = CallNative(Env7, self, SoundMethod);
        EXPECT_TRUE(result.IsUndefined());
    }
    const auto errors = TheLog->Texts(0x34000);
    // One line per receiver: null and an object of another type fail the same check, and the
    // routine returns before it writes a result.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Error: Null or invalid 'this' is used for a method of Sound class.\n");
}

TEST_F(CallRecordTest, PrefixModeFormatsFirstAndAppendsThePrefix)
{
    LogContext context;
    context.pLog = TheLog;
    context.PrefixMode = true;
    context.Prefix = "Movie";
    // The environment keeps the pointer: later changes to context take effect without setting it
    // again, and it has to be cleared before context goes out of scope.
    Env7->SetLogContext(&context);
    Env7->LogScriptError("Bad\n");
    // Movie text is never a format: a prefix with conversions stays as it is.
    context.Prefix = "%s%n";
    // The text is formatted first, to "x 5"; then " : " and the prefix are put in before the final
    // newline.
    Env7->LogScriptWarning("x %d\n", 5);
    context.PrefixMode = false;
    Env7->LogScriptError("plain %s\n", "text");
    Env7->SetLogContext(nullptr);

    ASSERT_EQ(TheLog->Entries.size(), 3u);
    EXPECT_EQ(TheLog->Entries[0].Id, 0x34000u);
    EXPECT_EQ(TheLog->Entries[0].Text, "Bad : Movie\n");
    EXPECT_EQ(TheLog->Entries[1].Id, 0x24000u);
    EXPECT_EQ(TheLog->Entries[1].Text, "x 5 : %s%n\n");
    EXPECT_EQ(TheLog->Entries[2].Text, "plain text\n");
}

TEST_F(CallRecordTest, ArgReadsByIndexWithoutLookingAtTheCount)
{
    Env7->Push(Value(int32_t(30)));
    Env7->Push(Value(int32_t(20)));
    Env7->Push(Value(int32_t(10)));
    Value result;
    const FunctionBinding none;
    // One argument, starting at the top slot, 3. Arg(n) reads slot 3 - n, so Arg(2) is slot 1 and
    // Arg(3) slot 0, while Arg(4) would be slot -1 and gives null.
    CallRecord call(&result, nullptr, &none, Env7, 1, Env7->GetStack().GetTopIndex());
    EXPECT_EQ(call.Arg(0)->GetInteger(), 10);
    // Past the count: what lies deeper on the stack.
    EXPECT_EQ(call.Arg(2)->GetInteger(), 30);
    EXPECT_TRUE(call.Arg(3)->IsUndefined()); // the fixture's bottom slot
    EXPECT_EQ(call.Arg(4), nullptr);
    // Starts at slot 5, above the top of the stack, which gives null as well.
    CallRecord high(&result, nullptr, &none, Env7, 0, 5);
    EXPECT_EQ(high.Arg(0), nullptr);
    Env7->Drop(3);
}

// Turns the message filter off by overriding it; the plain CallRecord in the test below lets the
// same kind of warning through.
class QuietRecord final : public CallRecord
{
public:
    using CallRecord::CallRecord;
    bool AcceptsScriptMessages() const override { return false; }
};

TEST_F(CallRecordTest, WarningsFollowTheFilterTraceDoesNot)
{
    Value result;
    const FunctionBinding none;
    QuietRecord quiet(&result, nullptr, &none, Env7, 0, 0);
    quiet.LogScriptWarning("dropped %d", 1);
    quiet.LogTrace("%s\n", "traced");
    CallRecord open(&result, nullptr, &none, Env7, 0, 0);
    open.LogScriptWarning("kept %d", 2);
    ASSERT_EQ(TheLog->Entries.size(), 2u);
    EXPECT_EQ(TheLog->Entries[0].Id, 0x4000u);
    EXPECT_EQ(TheLog->Entries[0].Text, "traced\n");
    EXPECT_EQ(TheLog->Entries[1].Id, 0x24000u);
    EXPECT_EQ(TheLog->Entries[1].Text, "kept 2");
}

TEST_F(CallRecordTest, MouseButtonsFollowThePrimaryButton)
{
    struct Case
    {
        uint32_t Buttons;
        int32_t Mask;
        bool Down;
    };
    // The expected values fit (Buttons & Mask) == Mask: 3 & 2 is 2, so true; 2 & 3 is 2 and not 3,
    // so false. An empty mask is true even with no button down.
    const Case cases[] = {{1, 1, true}, {0, 1, false}, {0, 0, true}, {3, 2, true}, {2, 3, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Buttons << " & " << c.Mask);
        Env7->Buttons = c.Buttons;
        const Value result = CallNative(Env7, nullptr, MouseButtonsDown, c.Mask);
        ASSERT_EQ(result.GetKind(), ValueKind::Boolean);
        EXPECT_EQ(result.GetBoolean(), c.Down);
    }
    EXPECT_TRUE(CallNative(Env7, nullptr, MouseButtonsDown).IsUndefined());
}

TEST_F(CallRecordTest, PairTextsSetMembersVerbatim)
{
    struct Case
    {
        const char* Text;
        std::vector<std::pair<const char*, const char*>> Members;
    };
    // Pairs split at "&" and then at the first "=", so "b=x=y" gives b the text "x=y". A piece
    // without "=" gets an empty string, a leading "&" makes a member with an empty name, and a
    // carriage return becomes a line feed.
    const Case cases[] = {
        {"a=1&b=x=y&c", {{"a", "1"}, {"b", "x=y"}, {"c", ""}}},
        {"&a=1", {{"", ""}, {"a", "1"}}},
        {"t=1\r2", {{"t", "1\n2"}}},
        // No unescaping here: LoadVars.decode does it before.
        {"p=%41+b", {{"p", "%41+b"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        Object* object = nullptr;
        Value holder = NewObject(&object);
        EXPECT_TRUE(Env7->SetMembersFromPairs(object, c.Text));
        for (const auto& [name, text] : c.Members)
        {
            Value member;
            ASSERT_TRUE(object->GetMember(Env7, Str(name), &member)) << name;
            EXPECT_EQ(member.GetKind(), ValueKind::String);
            EXPECT_EQ(Text(Env7, member), text);
        }
    }
    Object* object = nullptr;
    Value holder = NewObject(&object);
    EXPECT_FALSE(Env7->SetMembersFromPairs(object, ""));
}

void ReturnSeven(CallRecord& call)
{
    call.pResult->SetInt(7);
}

TEST_F(CallRecordTest, MethodTablesInstallHiddenNativeFunctions)
{
    // The null entry ends the table, since InstallFunctions is given no count.
    static const FunctionTableEntry table[] = {
        {"seven", ReturnSeven}, {"other", ReturnSeven}, {nullptr, nullptr}};
    Object* object = nullptr;
    Value holder = NewObject(&object);
    const NameContext names = Env7->GetNameContext();
    InstallFunctions(object, names, table, Member::Flag_DontEnum);

    Member member;
    ASSERT_TRUE(object->FindMember(names, Str("seven"), &member));
    EXPECT_EQ(member.GetKind(), ValueKind::Function);
    EXPECT_EQ(member.GetMemberFlags(), Member::Flag_DontEnum);
    auto* function = static_cast<Object*>(member.GetFunctionBinding().GetFunction());
    EXPECT_EQ(function->GetPrototype(), Globals->GetPrototype(Builtin_Function));
    Value result;
    ASSERT_TRUE(member.Invoke(&result, object, Env7, 0, 0, nullptr));
    EXPECT_EQ(result.GetInteger(), 7);
}

} // namespace
} // namespace LsTest::AS2
