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
#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/kernel/ForwardingHeap.h"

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

// Turns a host value into text, so that a whole argument list can be compared at once and a
// mismatch reads well. Strings get quotes, which keeps the string 'null' apart from the null
// value.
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
    // Cleared when a string argument arrives that is not managed; other kinds do not affect it.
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
        // Stored before the hook runs, so an outer call stands ahead of the calls nested in it.
        Calls.push_back(call);
        if (During)
        {
            // Taken out of the member first, so the hook can set During anew for a nested call
            // without replacing the function that is running.
            auto during = std::move(During);
            during();
        }
        // Read after the hook, which may therefore still change the answer. An undefined Reply
        // stores nothing at all, which is how a handler without a return value is played.
        if (Reply.GetKind() != HostValue::Kind_Undefined) movie->SetExternalInterfaceRetVal(Reply);
    }

    std::vector<HostCall> Calls;
    HostValue Reply;
    std::function<void()> During;
};

// Records the size of every block asked of it; Refuse answers null instead.
class SizeRecordingHeap final : public LsTest::ForwardingHeap
{
public:
    using ForwardingHeap::ForwardingHeap;
    void* Alloc(std::size_t size, std::size_t align, const AllocInfo* info) override
    {
        // Noted before the refusal, so a refused request is recorded too. Both overloads do this,
        // since a block may be asked for with or without an alignment.
        Sizes.push_back(size);
        return Refuse ? nullptr : Inner->Alloc(size, align, info);
    }
    void* Alloc(std::size_t size, const AllocInfo* info) override
    {
        Sizes.push_back(size);
        return Refuse ? nullptr : Inner->Alloc(size, info);
    }

    std::vector<std::size_t> Sizes;
    bool Refuse = false;
};

// Opens a one-frame movie and keeps the script class ExternalInterface at hand, so that tests can
// call its members without script code of their own.
class ExternalInterfaceTest : public LsTest::ScriptMovieFixture
{
protected:
    void SetUp() override
    {
        ScriptMovieFixture::SetUp();
        // Only created here. A test that wants it visible to the movie calls Install(), and the
        // others run without a handler.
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
        // Drops what opening the movie logged, so tests can compare the whole log text.
        Record->Lines.clear();
    }
    void TearDown() override
    {
        // The class object belongs to the movie's machine, so it is let go before the movie
        // closes. The handler is let go after that, because the movie's state slot may refer to it
        // until then.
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
    // Calls a static member of the class. The status is dropped on purpose: a raised exception
    // stays pending in the machine, where the test asks for it with Pending().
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
        // Built from pointer and size, so a zero byte inside the text would not cut it short. The
        // marker tells a value of another kind from a string.
        return v.IsString() ? std::string(v.AsString().ToCStr(), v.AsString().GetSize()) : "<not a string>";
    }
    bool Pending() const { return Root().GetVM()->IsException(); }

    ScriptValue Class;
    Ptr<RecordingHandler> Handler;
};

TEST_F(ExternalInterfaceTest, WithoutAHandlerCallWarnsAndReturnsUndefined)
{
    // Reading the property logs no warning, as the exact comparison of the log at the end shows.
    EXPECT_FALSE(Read("available").AsBool());
    const ScriptValue r = Invoke("call", {Str("InitializeNativeOverride"), Str("Save")});
    EXPECT_TRUE(r.IsUndefined());
    EXPECT_FALSE(Pending());
    // The warning does not depend on the arguments: a call with none logs the same line again.
    Invoke("call", {});
    EXPECT_EQ(Record->Text(AS3::MovieRoot::Log_Warning),
              "Warning: ExternalInterface.call - handler is not installed.\n"
              "Warning: ExternalInterface.call - handler is not installed.\n");
}

// The first argument becomes the name and the rest are passed on. With no arguments the handler is
// still called, with a null pointer for the name, while undefined and null as names become the
// words "undefined" and "null".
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
    // The leading null went into the name, so seven of the eight values remain, each with its own
    // kind. The number 0.5 has six decimals because std::to_string prints it so.
    EXPECT_EQ(Handler->Calls[3].Args,
              (std::vector<std::string>{"-3", "7", "0.500000", "true", "null", "undefined", "'x'"}));
    EXPECT_TRUE(Handler->Calls[3].AllManagedReferencesHeld);
}

TEST_F(ExternalInterfaceTest, ElevenArgumentsAndMoreTakeOneBlockAndAllArrive)
{
    Install();
    // Ten is the last count that needs no block and eleven the first that does; 300 is far past
    // both.
    for (unsigned count : {10u, 11u, 300u})
    {
        std::vector<ScriptValue> args{Str("many")};
        for (unsigned k = 0; k < count; ++k)
            args.push_back(Str(std::to_string(k).c_str()));
        Invoke("call", args);
        ASSERT_EQ(Handler->Calls.back().Args.size(), count);
        // The last argument carries its own index, so for 300 arguments it must read '299'.
        EXPECT_EQ(Handler->Calls.back().Args.back(), "'" + std::to_string(count - 1) + "'");
    }
}

// Swaps the movie's heap for a recording one around each call and compares the requests it saw. Up
// to ten arguments ask for nothing; beyond that there is a single request of 48 bytes an argument,
// so 11 arguments take 11 * 48 = 528 bytes.
TEST_F(ExternalInterfaceTest, ArgumentsPastTenTakeOneBlockOfTheMoviesHeap)
{
    Install();
    const struct Case
    {
        unsigned count;
        std::vector<std::size_t> blocks;
    } cases[] = {{0, {}}, {10, {}}, {11, {11 * 48}}, {12, {12 * 48}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        // Ints convert without allocating: every block seen is the argument block.
        std::vector<ScriptValue> args{Str("n")};
        for (unsigned k = 0; k < c.count; ++k)
        {
            ScriptValue v;
            v.SetInt(int32_t(k));
            args.push_back(v);
        }
        // Built anew for each case, so Sizes starts empty.
        SizeRecordingHeap heap(Movie->Heap);
        Movie->Heap = &heap;
        Invoke("call", args);
        // Put back before anything is checked: the recording heap is a local, and a failed ASSERT
        // leaves the function at once.
        Movie->Heap = heap.Inner;
        EXPECT_EQ(heap.Sizes, c.blocks);
        ASSERT_EQ(Handler->Calls.back().Args.size(), c.count);
    }

    // A refused block calls nothing and raises MemoryError.
    const std::size_t calls = Handler->Calls.size();
    // Twelve values are one name and eleven arguments, just enough to need the block that will be
    // refused.
    std::vector<ScriptValue> args(12, Str("x"));
    SizeRecordingHeap heap(Movie->Heap);
    heap.Refuse = true;
    Movie->Heap = &heap;
    Invoke("call", args);
    Movie->Heap = heap.Inner;
    EXPECT_EQ(Handler->Calls.size(), calls);
    AS3::VM& vm = *Root().GetVM();
    ASSERT_TRUE(vm.IsException());
    // The error value is copied out before the exception is cleared, and the property reads below
    // then run with nothing pending.
    const ScriptValue error = vm.GetExceptionValue();
    vm.ClearException();
    ScriptValue id, name;
    ASSERT_TRUE(error.IsObject());
    auto* object = static_cast<AS3::Object*>(error.GetObject());
    ASSERT_TRUE(object->GetProperty(Root().MakeMemberName("errorID"), id));
    ASSERT_TRUE(object->GetProperty(Root().MakeMemberName("name"), name));
    // Error 1000 is the player's out-of-memory error.
    EXPECT_EQ(id.AsInt(), 1000);
    EXPECT_EQ(Text(name), "MemoryError");
}

TEST_F(ExternalInterfaceTest, AHandlerReenteringThroughScriptEndsAtTheFrameLimit)
{
    // The movie's script registers a callback "again" whose body is ExternalInterface.call("again");
    // the handler answers each call by invoking the callback once more, so only the frame limit ends
    // the chain.
    LsTest::AbcAssembler a;
    const uint32_t ei = a.PublicName("ExternalInterface", "flash.external");
    const uint32_t name = a.String("again");
    LsTest::AbcBytes body;
    // In order: getlex for the class, pushstring for the name, callproperty with one argument,
    // returnvalue. At most two values are on the stack, hence MaxStack 2.
    body.U8(0x60).U30(ei).U8(0x2c).U30(name).U8(0x46).U30(a.PublicName("call")).U30(1).U8(0x48);
    LsTest::AbcBodyLayout again;
    again.Method = a.Method({.Flags = 0x04}); // rest: the host's arguments are taken and ignored
    again.MaxStack = 2;
    // Local 0 is the receiver and local 1 the rest array.
    again.Locals = 2;
    again.InitScope = 1;
    again.MaxScope = 1;
    again.Code = body.Bytes;
    a.Body(again);
    LsTest::AbcBytes init;
    init.U8(0xd0).U8(0x30);
    // getlex, pushstring and newfunction leave the class, the name and the closure on the stack,
    // hence MaxStack 3. callpropvoid then takes the upper two as arguments of addCallback.
    init.U8(0x60).U30(ei).U8(0x2c).U30(name).U8(0x40).U30(again.Method);
    init.U8(0x4f).U30(a.PublicName("addCallback")).U30(2).U8(0x47);
    LsTest::AbcBodyLayout script;
    script.Method = a.Method({});
    script.MaxStack = 3;
    script.MaxScope = 2;
    script.Code = init.Bytes;
    a.Body(script);
    a.Script(script.Method, {});

    LsTest::MovieFrame f;
    f.Blocks.push_back(LsTest::TimelineClassBlock("Main", {}, {}));
    f.Blocks.push_back(a.Build());
    f.MainClass = "Main";
    f.BlockForm = LsTest::MovieFrame::Form::Eager;
    // The class object belongs to the fixture's first movie.
    Class = ScriptValue();
    Close();
    ASSERT_TRUE(Open(LsTest::ScriptMovie({f})));
    Play(1);
    // The state was set on the movie that has just been closed, so the new one needs it again.
    // Class stays empty: from here on this test goes through Movie->Invoke alone.
    Install();

    unsigned failed = 0;
    // Runs inside each handler call. It sets the hook again before going deeper, because the
    // handler takes the hook out each time it uses it, and it captures itself by reference, so it
    // must outlive the whole chain.
    std::function<void()> reenter = [&]
    {
        Handler->During = reenter;
        HostValue answer;
        if (!Movie->Invoke("again", &answer, nullptr, 0)) ++failed;
    };
    Handler->During = reenter;
    HostValue answer;
    (void)Movie->Invoke("again", &answer, nullptr, 0);
    // The innermost round has set the hook once more without a call to use it up. Left in place,
    // it would refer to locals of this test after they are gone.
    Handler->During = nullptr;
    // Each level of the chain adds one handler call. The bounds are loose: deep enough to show
    // real nesting, yet no more than 1024 levels.
    EXPECT_GT(Handler->Calls.size(), 100u);
    EXPECT_LE(Handler->Calls.size(), 1024u);
    // The invoke that meets the limit reports failure to the handler, and the levels above it then
    // unwind.
    EXPECT_GE(failed, 1u);
    std::string log;
    for (const LsTest::LogLine& line : Record->Lines)
        log += line.Text;
    // Error 1023 is the stack overflow error. It ends up in the log and must not stay pending in
    // the machine.
    EXPECT_NE(log.find("#1023"), std::string::npos) << log;
    EXPECT_FALSE(Root().GetVM()->IsException());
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
    // The nested call stores "inner" while Reply still holds it. Only then does the hook set
    // "outer", which the outer call stores once the hook has returned.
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
    // Calls 0 and 1 were "a" and "b". The outer call is recorded on entry, so it comes before the
    // nested one.
    EXPECT_EQ(Handler->Calls[2].Name, "outside");
    EXPECT_EQ(Handler->Calls[3].Name, "nested");
}

TEST_F(ExternalInterfaceTest, AThrowingNameCallsNothing)
{
    Install();
    // An object whose string conversion raises: its toString is a getter-less non-function.
    AS3::SPtr<AS3::Object> o = Root().GetVM()->MakeObject();
    // A number cannot be called. It replaces both toString and valueOf, since the conversion to a
    // string may fall back from the first to the second.
    AS3::Value notAFunction;
    notAFunction.SetInt(1);
    o->AddDynamicValue(Root().GetVM()->GetStringManager().CreateString("toString"), notAFunction, 0);
    o->AddDynamicValue(Root().GetVM()->GetStringManager().CreateString("valueOf"), notAFunction, 0);
    Invoke("call", {ScriptValue::ConstructObject(o.GetPtr()), Str("x")});
    // The exception is left pending for the caller, and the handler has not been reached even
    // though it is installed.
    EXPECT_TRUE(Pending());
    EXPECT_TRUE(Handler->Calls.empty());
}

TEST_F(ExternalInterfaceTest, CompatibilityMembersWarn)
{
    const ScriptValue id = Read("objectID");
    // The value is a string with the text null; Text() would give its marker for a value of
    // another kind.
    EXPECT_EQ(Text(id), "null");
    ScriptValue t;
    t.SetBool(true);
    // The write succeeds but is not kept: the read that follows still gives false.
    EXPECT_TRUE(static_cast<AS3::Object*>(Class.GetObject())
                    ->SetProperty(Root().MakeMemberName("marshallExceptions"), t));
    EXPECT_FALSE(Read("marshallExceptions").AsBool());
    // One message for each access: the read of objectID, then the write and the read of
    // marshallExceptions. They carry no line break, so the texts run together.
    EXPECT_EQ(Record->Text(0x21000), "ExternalInterface::objectID is not supported."
                                     "ExternalInterface::marshallExceptions is not supported."
                                     "ExternalInterface::marshallExceptions is not supported.");
}

// Needs no Install(): registering a callback and invoking it from the host work without a handler.
TEST_F(ExternalInterfaceTest, AddCallbackKeepsTheLaterClosureForTheHostsInvoke)
{
    ScriptValue isNaN, isFinite;
    // Two built-in functions that disagree about 2.0: isNaN gives false and isFinite gives true,
    // so a true answer shows that the second registration replaced the first.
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
