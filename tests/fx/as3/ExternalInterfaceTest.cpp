// ExternalInterface driven through a real movie root: a recording handler installed as the host
// installs it, the class members called as a script calls them.
#include "fx/as3/MovieRoot.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/StringManager.h"
#include "fx/as3/vm/VM.h"
#include "fx/load/States.h"
#include "tests/fx/as3/ScriptMovieFixture.h"
#include "tests/fx/as3/runner/ScriptBlocks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using HostValue = Lodestone::Fx::Value;
using ScriptValue = Lodestone::Fx::AS3::Value;

namespace
{

std::string Describe(const HostValue& v)
{
    switch (v.GetKind())
    {
    case HostValue::Kind_Undefined:
        return "undefined";
    case HostValue::Kind_Null:
        return "null";
    case HostValue::Kind_Boolean:
        return v.GetBool() ? "true" : "false";
    case HostValue::Kind_Int:
        return std::to_string(v.Data.IValue);
    case HostValue::Kind_UInt:
        return std::to_string(v.Data.UIValue);
    case HostValue::Kind_Number:
        return std::to_string(v.GetNumber());
    case HostValue::Kind_String:
        return std::string("'") + v.GetString() + "'";
    default:
        return "kind " + std::to_string(v.GetKind());
    }
}

struct HostCall
{
    std::string Name; // "<none>" for a null pointer
    std::vector<std::string> Args;
    bool AllManagedReferencesHeld = true;
};

// Records each call; Reply, when set, is stored as the return value; During runs inside the call.
class RecordingHandler final : public Fx::ExternalInterface
{
public:
    void Callback(Movie* movie, const char* name, const HostValue* args, unsigned count) override
    {
        HostCall call{name ? name : "<none>", {}};
        for (unsigned i = 0; i < count; ++i)
        {
            call.Args.push_back(Describe(args[i]));
            if (args[i].GetKind() == HostValue::Kind_String && !args[i].IsManaged())
                call.AllManagedReferencesHeld = false;
        }
        Calls.push_back(call);
        if (During)
        {
            auto during = std::move(During);
            during();
        }
        if (Reply.GetKind() != HostValue::Kind_Undefined) movie->SetExternalInterfaceRetVal(Reply);
    }

    std::vector<HostCall> Calls;
    HostValue Reply;
    std::function<void()> During;
};

class ExternalInterfaceTest : public LsTest::ScriptMovieFixture
{
protected:
    void SetUp() override
    {
        ScriptMovieFixture::SetUp();
        Handler.Adopt(new RecordingHandler);
        LsTest::MovieFrame f;
        f.Blocks.push_back(LsTest::TimelineClassBlock("Main", {}, {}));
        f.MainClass = "Main";
        ASSERT_TRUE(Open(LsTest::ScriptMovie({f})));
        Play(1);
        AS3::VM& vm = *Root().GetVM();
        AS3::Class* c = vm.GetClassTraitsByName(
            vm.GetStringManager().CreateString("flash.external.ExternalInterface"), *vm.GetSystemAppDomain());
        ASSERT_NE(c, nullptr);
        Class = ScriptValue::ConstructObject(c);
        Record->Lines.clear();
    }
    void TearDown() override
    {
        Class = ScriptValue();
        Close();
        Handler.Clear();
        ScriptMovieFixture::TearDown();
    }
    // The handler becomes visible at the next advance, as the host's would.
    void Install()
    {
        Movie->SetState(State_ExternalInterface, Handler.GetPtr());
        Movie->Advance(Movie->FrameTime, 0, false);
    }
    ScriptValue Str(const char* text)
    {
        return ScriptValue::ConstructString(Root().GetVM()->GetStringManager().CreateString(text));
    }
    ScriptValue Invoke(const char* member, std::vector<ScriptValue> args)
    {
        ScriptValue result;
        (void)Root().GetVM()->ExecuteProperty(Root().MakeMemberName(member), Class, result,
                                              unsigned(args.size()), args.data());
        return result;
    }
    ScriptValue Read(const char* member)
    {
        ScriptValue result;
        EXPECT_TRUE(
            static_cast<AS3::Object*>(Class.GetObject())->GetProperty(Root().MakeMemberName(member), result));
        return result;
    }
    std::string Text(const ScriptValue& v)
    {
        return v.IsString() ? std::string(v.AsString().ToCStr(), v.AsString().GetSize()) : "<not a string>";
    }
    bool Pending() const { return Root().GetVM()->IsException(); }

    ScriptValue Class;
    Ptr<RecordingHandler> Handler;
};

TEST_F(ExternalInterfaceTest, WithoutAHandlerCallWarnsAndReturnsUndefined)
{
    EXPECT_FALSE(Read("available").AsBool());
    const ScriptValue r = Invoke("call", {Str("InitializeNativeOverride"), Str("Save")});
    EXPECT_TRUE(r.IsUndefined());
    EXPECT_FALSE(Pending());
    Invoke("call", {});
    EXPECT_EQ(Record->Text(AS3::MovieRoot::Log_Warning),
              "Warning: ExternalInterface.call - handler is not installed.\n"
              "Warning: ExternalInterface.call - handler is not installed.\n");
}

TEST_F(ExternalInterfaceTest, NamesAndArgumentsReachTheHandler)
{
    Install();
    EXPECT_TRUE(Read("available").AsBool());
    ScriptValue i, u, n, b;
    i.SetInt(-3);
    u.SetUInt32(7);
    n.SetNumber(0.5);
    b.SetBool(true);
    Invoke("call", {});
    Invoke("call", {Str("")});
    Invoke("call", {ScriptValue::GetUndefined()});
    Invoke("call", {ScriptValue::GetNull(), i, u, n, b, ScriptValue::GetNull(), ScriptValue::GetUndefined(),
                    Str("x")});
    ASSERT_EQ(Handler->Calls.size(), 4u);
    EXPECT_EQ(Handler->Calls[0].Name, "<none>");
    EXPECT_TRUE(Handler->Calls[0].Args.empty());
    EXPECT_EQ(Handler->Calls[1].Name, "<none>");
    EXPECT_EQ(Handler->Calls[2].Name, "undefined");
    EXPECT_EQ(Handler->Calls[3].Name, "null");
    EXPECT_EQ(Handler->Calls[3].Args,
              (std::vector<std::string>{"-3", "7", "0.500000", "true", "null", "undefined", "'x'"}));
    EXPECT_TRUE(Handler->Calls[3].AllManagedReferencesHeld);
}

TEST_F(ExternalInterfaceTest, ElevenArgumentsAndMoreTakeOneBlockAndAllArrive)
{
    Install();
    for (unsigned count : {10u, 11u, 300u})
    {
        std::vector<ScriptValue> args{Str("many")};
        for (unsigned k = 0; k < count; ++k)
            args.push_back(Str(std::to_string(k).c_str()));
        Invoke("call", args);
        ASSERT_EQ(Handler->Calls.back().Args.size(), count);
        EXPECT_EQ(Handler->Calls.back().Args.back(), "'" + std::to_string(count - 1) + "'");
    }
}

TEST_F(ExternalInterfaceTest, ReturnValuesAndNestedCalls)
{
    Install();
    Handler->Reply.SetNumber(4.5);
    EXPECT_EQ(Invoke("call", {Str("a")}).AsNumber(), 4.5);
    // A handler that stores nothing returns undefined, not the previous call's value.
    Handler->Reply.SetUndefined();
    EXPECT_TRUE(Invoke("call", {Str("b")}).IsUndefined());

    // The inner call's value is its own; the outer returns what its handler stores last.
    ScriptValue inner;
    Handler->During = [&]
    {
        Handler->Reply.SetString("inner");
        inner = Invoke("call", {Str("nested")});
        Handler->Reply.SetString("outer");
    };
    const ScriptValue outer = Invoke("call", {Str("outside")});
    EXPECT_EQ(Text(inner), "inner");
    EXPECT_EQ(Text(outer), "outer");
    ASSERT_EQ(Handler->Calls.size(), 4u);
    EXPECT_EQ(Handler->Calls[2].Name, "outside");
    EXPECT_EQ(Handler->Calls[3].Name, "nested");
}

TEST_F(ExternalInterfaceTest, AThrowingNameCallsNothing)
{
    Install();
    // An object whose string conversion raises: its toString is a getter-less non-function.
    AS3::SPtr<AS3::Object> o = Root().GetVM()->MakeObject();
    AS3::Value notAFunction;
    notAFunction.SetInt(1);
    o->AddDynamicValue(Root().GetVM()->GetStringManager().CreateString("toString"), notAFunction, 0);
    o->AddDynamicValue(Root().GetVM()->GetStringManager().CreateString("valueOf"), notAFunction, 0);
    Invoke("call", {ScriptValue::ConstructObject(o.GetPtr()), Str("x")});
    EXPECT_TRUE(Pending());
    EXPECT_TRUE(Handler->Calls.empty());
}

TEST_F(ExternalInterfaceTest, CompatibilityMembersWarn)
{
    const ScriptValue id = Read("objectID");
    EXPECT_EQ(Text(id), "null");
    ScriptValue t;
    t.SetBool(true);
    EXPECT_TRUE(static_cast<AS3::Object*>(Class.GetObject())
                    ->SetProperty(Root().MakeMemberName("marshallExceptions"), t));
    EXPECT_FALSE(Read("marshallExceptions").AsBool());
    EXPECT_EQ(Record->Text(0x21000), "ExternalInterface::objectID is not supported."
                                     "ExternalInterface::marshallExceptions is not supported."
                                     "ExternalInterface::marshallExceptions is not supported.");
}

TEST_F(ExternalInterfaceTest, AddCallbackKeepsTheLaterClosureForTheHostsInvoke)
{
    ScriptValue isNaN, isFinite;
    ASSERT_TRUE(Root().ResolvePath("isNaN", isNaN));
    ASSERT_TRUE(Root().ResolvePath("isFinite", isFinite));
    Invoke("addCallback", {Str("check"), isNaN});
    Invoke("addCallback", {Str("check"), isFinite});
    HostValue arg, answer;
    arg.SetNumber(2.0);
    ASSERT_TRUE(Movie->Invoke("check", &answer, &arg, 1));
    EXPECT_EQ(answer.GetKind(), HostValue::Kind_Boolean);
    EXPECT_TRUE(answer.GetBool());
}

} // namespace
