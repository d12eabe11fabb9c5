// The LoadVars class as its row installs it: decode over the pair edges, toString, load into the
// movie's load queue (a file and the loopback server, plain and threaded), the byte counters, the
// three unsupported methods, receivers that are not LoadVars objects, and a sweep.
// test-options: tsan
#include "fx/as2/LoadVarsClass.h"
#include "fx/as2/LoadVarsObject.h"
#include "tests/fx/as2/NativeLoadFixture.h"
#include "tests/support/UrlTestServer.h"

#include <gtest/gtest.h>

#include <fstream>

namespace LsTest::AS2
{
namespace
{

// The message type used to pick script errors out of the log.
constexpr uint32_t ScriptError = 0x34000;

// "name=value" of each own enumerable member in visiting order, joined by "|"; values as text.
class MemberDump final : public MemberVisitor
{
public:
    explicit MemberDump(ScriptEnvironment* env) : pEnv(env) {}
    void Visit(const ASString& name, const Value& value, uint8_t) override
    {
        // Each entry contains at least its "=", even with an empty name and value, so an empty
        // Text means that no member has been visited yet.
        if (!Text.empty()) Text += "|";
        Text += std::string(name.ToCStr(), name.GetSize()) + "=" + value.ToString(pEnv).ToCStr();
    }
    std::string Text;

private:
    ScriptEnvironment* pEnv;
};

// Adds LoadVars shortcuts to the native load fixture. The tests call methods through Harness, look
// at objects through X, and run queued loads with RunLoads.
class LoadVarsClass : public NativeLoadFixture
{
protected:
    Value NewVars() { return X->New("LoadVars"); }
    // The cast is unchecked, so pass only values made by NewVars.
    LoadVarsObject* Vars(const Value& v) { return static_cast<LoadVarsObject*>(v.GetObjectPtr()); }
    std::string Members(const Value& v)
    {
        MemberDump dump(X->Env);
        v.GetObjectPtr()->VisitMembers(X->Env->GetNameContext(), &dump, 0, nullptr);
        return dump.Text;
    }
    // Binary mode keeps the bytes as given, which the byte counters rely on. The unnamed stream is
    // closed at the end of its statement, so the file is complete before the path is returned. The
    // folder is removed in the fixture's TearDown.
    std::string WriteText(const char* name, const std::string& text)
    {
        const std::string path = (Dir / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(LoadVarsClass, DecodeSetsMembersFromPairs)
{
    struct Case
    {
        const char* Text;
        const char* Members;
    };
    // The whole text is unescaped first and split afterwards: "a=x%26b%3Dy" turns into "a=x&b=y"
    // and so sets two members. A repeated name keeps the last value, a name without "=" gets an
    // empty one, and a carriage return is stored as a line feed, in names too.
    const Case cases[] = {
        {"a=1&b=2", "a=1|b=2"},
        {"a=1&a=2", "a=2"},
        {"a=x%26b%3Dy", "a=x|b=y"}, // escapes are undone before the split
        {"=5&c=3", "=5|c=3"},       // an empty name before "&" is set
        {"c=3&=5", "c=3"},          // but not at the end
        {"a=1=2", "a=1=2"},
        {"flag", "flag="},
        {"a=1&", "a=1"},
        {"x=a%ZZb", "x=ab"}, // an escape above F goes with its "%"
        {"t=1\r2", "t=1\n2"},
        {"p=a+b%2B", "p=a+b+"}, // "+" is no space
        {"t%0D=%0D", "t\n=\n"},
        {"", ""},
        {"%ZZ%00", ""}, // unescapes to nothing
        {"k=%E2%82%AC", "k=\xE2\x82\xAC"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Text);
        // A new object for each row, so members set by one text can't show up in the next.
        const Value vars = NewVars();
        EXPECT_TRUE(Harness->CallMethod(vars.GetObjectPtr(), "decode", c.Text).IsUndefined());
        EXPECT_EQ(Members(vars), c.Members);
        EXPECT_TRUE(Harness->Lines().empty());
    }
}

// Pairs are joined with "&", and names are escaped as well as values: "_" becomes %5F in a name
// just as "." becomes %2E in a value. Since "+" is written as %2B and decode leaves a bare "+"
// alone, a plus sign survives the round trip.
TEST_F(LoadVarsClass, ToStringEscapesEverythingButLettersAndDigits)
{
    const Value vars = NewVars();
    EXPECT_EQ(X->Text(Harness->CallMethod(vars.GetObjectPtr(), "toString")), "");
    X->Set(vars, "a", X->S("1"));
    X->Set(vars, "b", X->S("x y"));
    EXPECT_EQ(X->Text(Harness->CallMethod(vars.GetObjectPtr(), "toString")), "a=1&b=x%20y");
    const Value file = NewVars();
    X->Set(file, "f_n", X->S("file.txt+"));
    EXPECT_EQ(X->Text(Harness->CallMethod(file.GetObjectPtr(), "toString")), "f%5Fn=file%2Etxt%2B");
}

TEST_F(LoadVarsClass, CountersStartUnknownAndNegativeOnesAreUndefined)
{
    const Value vars = NewVars();
    EXPECT_EQ(Vars(vars)->BytesLoaded, -1);
    EXPECT_EQ(Vars(vars)->BytesTotal, -1);
    EXPECT_TRUE(Harness->CallMethod(vars.GetObjectPtr(), "getBytesLoaded").IsUndefined());
    EXPECT_TRUE(Harness->CallMethod(vars.GetObjectPtr(), "getBytesTotal").IsUndefined());
    // The counters are set directly to find the limit: 0 is a known count and is returned as "0",
    // while the initial -1 reads as undefined.
    Vars(vars)->BytesLoaded = 0;
    Vars(vars)->BytesTotal = 12;
    EXPECT_EQ(X->Text(Harness->CallMethod(vars.GetObjectPtr(), "getBytesLoaded")), "0");
    EXPECT_EQ(X->Text(Harness->CallMethod(vars.GetObjectPtr(), "getBytesTotal")), "12");
    EXPECT_TRUE(Harness->Lines().empty());
}

TEST_F(LoadVarsClass, LoadQueuesARequestAndTheCompletionFillsTheObject)
{
    const std::string path = WriteText("vars.txt", "a=1&b=x%20y");
    UrlTestServer server({"--files", Dir.string()});
    // Port 0 means the server didn't start, and the URL cases would have nothing to reach.
    ASSERT_NE(server.Port(), 0);
    // Four runs: file and server, each without and with a task manager. The plain runs must come
    // first, because a task manager once installed in the movie stays there for the rest of the
    // test.
    for (const bool threaded : {false, true})
        for (const std::string& url : {path, server.Url("/file/vars.txt")})
        {
            SCOPED_TRACE(std::string(threaded ? "threaded " : "plain ") + url);
            if (threaded) UseTaskManager();
            const Value vars = NewVars();
            // Without a URL, load returns false and leaves the counters alone, so the loaded count
            // is still -1.
            const Value none = Harness->CallMethod(vars.GetObjectPtr(), "load");
            ASSERT_EQ(none.GetKind(), ValueKind::Boolean);
            EXPECT_FALSE(none.ToBoolean(X->Env));
            EXPECT_EQ(Vars(vars)->BytesLoaded, -1);
            // True means only that the request was queued; the content arrives during RunLoads.
            EXPECT_EQ(Show(Harness->CallMethod(vars.GetObjectPtr(), "load", url)), "true");
            // Nothing is read before the queue runs; the total is left as it was.
            EXPECT_EQ(X->Text(Harness->CallMethod(vars.GetObjectPtr(), "getBytesLoaded")), "0");
            EXPECT_TRUE(Harness->CallMethod(vars.GetObjectPtr(), "getBytesTotal").IsUndefined());
            EXPECT_EQ(Members(vars), "");
            RunLoads();
            EXPECT_EQ(Members(vars), "a=1|b=x y");
            // Counts the bytes as read, before unescaping: "a=1" is 3, "&" is 1 and "b=x%20y" is
            // 7, together 11.
            EXPECT_EQ(Vars(vars)->BytesLoaded, 11);
            EXPECT_EQ(Vars(vars)->BytesTotal, 11);
        }
}

TEST_F(LoadVarsClass, SendingMethodsLogThatTheyAreNotImplemented)
{
    const Value vars = NewVars();
    for (const char* method : {"addRequestHeader", "send", "sendAndLoad"})
    {
        SCOPED_TRACE(method);
        EXPECT_TRUE(Harness->CallMethod(vars.GetObjectPtr(), method, "u", "POST").IsUndefined());
        // Exactly one line on every pass, so Lines holds only what the latest call reported.
        ASSERT_EQ(Harness->Lines().size(), 1u);
        EXPECT_EQ(Harness->Lines()[0], std::string("LoadVars.") + method + " is not implemented.");
        // The same message must also reach the log as a script error.
        EXPECT_EQ(X->Logged(ScriptError).back(), Harness->Lines()[0]);
    }
}

TEST_F(LoadVarsClass, OtherReceiversAreReportedExceptDecodeAndLoadWithoutArguments)
{
    const Value vars = NewVars();
    const Value plain = X->New("Object");
    const std::string badThis = "Error: Null or invalid 'this' is used for a method of LoadVars class.\n";
    // Walks the method table up to the entry with a null name, so a method added to the table is
    // checked here without a change to the test.
    for (const FunctionTableEntry* e = LoadVarsMethods; e->Name; ++e)
        for (MemberInterface* self :
             {plain.ToMemberInterface(X->Env), static_cast<MemberInterface*>(nullptr)})
        {
            SCOPED_TRACE(std::string(e->Name) + (self ? " on an object" : " on null"));
            const Value result =
                Harness->CallMethodWith(vars.GetObjectPtr(), e->Name, {X->S("a=1")}, self, self != nullptr);
            EXPECT_TRUE(result.IsUndefined());
            ASSERT_EQ(Harness->Lines().size(), 1u);
            EXPECT_EQ(Harness->Lines()[0], badThis);
        }
    // Without an argument these two return before looking at this.
    EXPECT_TRUE(Harness->CallMethodWith(vars.GetObjectPtr(), "decode", {}, plain.ToMemberInterface(X->Env))
                    .IsUndefined());
    EXPECT_TRUE(Harness->Lines().empty());
    // Even with a null receiver, load without arguments still returns its usual false and reports
    // nothing.
    EXPECT_EQ(Show(Harness->CallMethodWith(vars.GetObjectPtr(), "load", {}, nullptr, false)), "false");
    EXPECT_TRUE(Harness->Lines().empty());
    // None of the refused decode calls may have set "a" on the plain object.
    EXPECT_EQ(Members(plain), "");
}

TEST_F(LoadVarsClass, SweepOverAwkwardValues)
{
    std::vector<NamedThis> kinds = Harness->SweepThisKinds(nullptr, nullptr, {"LoadVars", "String", "Date"});
    const size_t calls = Harness->Sweep(LoadVarsMethods, kinds, Harness->SweepValues(Value(), Value()));
    // A lower bound, so that a sweep which quietly shrinks to a few calls fails.
    EXPECT_GT(calls, 1000u);
    // The loads the sweep queued run without harm.
    RunLoads();
}

} // namespace
} // namespace LsTest::AS2
