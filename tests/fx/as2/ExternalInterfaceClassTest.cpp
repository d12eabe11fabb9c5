// The ExternalInterface class over a real movie with a recording host handler installed through the
// movie's state bag: call hands its arguments as host values (ten in place, more from one heap block
// given back afterwards), answers what the host set (and only that call's answer), and releases
// every managed value; the root's conversion of the host's answers; addCallback's table entries;
// the missing handler; a sweep over awkward values with and without a handler.
#include "fx/as2/ExternalInterfaceObject.h"
#include "fx/as2/HostValues.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/load/States.h"
#include "tests/fx/as2/NativeMovieFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace LsTest::AS2
{
namespace
{

// One host call as the handler saw it: the name (null kept apart), each value as "kind:text".
struct HostCall
{
    bool NullName = false;
    std::string Name;
    std::vector<std::string> Values;
    size_t HeapUsed = 0;
};

class RecordingExternalInterface final : public Fx::ExternalInterface
{
public:
    void Callback(Movie* movie, const char* name, const Fx::Value* args, unsigned count) override
    {
        HostCall call;
        call.NullName = !name;
        call.Name = name ? name : "";
        for (unsigned i = 0; i < count; ++i)
            call.Values.push_back(std::to_string(args[i].GetKind()) + ":" + args[i].ToString().ToCStr());
        call.HeapUsed = static_cast<MovieImpl*>(movie)->GetHeap()->GetUsedSpace();
        Calls.push_back(call);
        if (Reply) Reply(movie, args, count);
    }
    std::vector<HostCall> Calls;
    std::function<void(Movie*, const Fx::Value*, unsigned)> Reply;
};

class ExternalInterfaceClassTest : public NativeMovieFixture
{
protected:
    void SetUp() override
    {
        NativeMovieFixture::SetUp();
        const FunctionBinding ctor =
            Rig->Root->GetGlobals()->GetBuiltinClass(Env, Rig->Str("ExternalInterface"));
        ASSERT_FALSE(ctor.IsNull());
        Class = ctor.GetFunction();
        Handler.Adopt(new RecordingExternalInterface);
        Interface = dynamic_cast<HostValueInterface*>(Rig->Movie->ObjectInterface);
        ASSERT_NE(Interface, nullptr);
    }
    // The handler goes before the kernel does; the movie keeps its own count until then.
    void TearDown() override
    {
        Handler.Clear();
        NativeMovieFixture::TearDown();
    }
    // The movie takes its handler from the state bag on its next advance.
    void Install(Fx::ExternalInterface* handler)
    {
        Rig->Movie->SetState(State_ExternalInterface, handler);
        Rig->Movie->Advance(0, 0, false);
    }
    Value ClipValue(DisplayObject* clip)
    {
        Value v;
        v.SetCharacterHandle(clip->GetCharacterHandle());
        return v;
    }
    Value ObjectValue(Object* object)
    {
        Value v;
        v.SetObject(object);
        object->Release();
        return v;
    }
    const ExternalCallback* Entry(const char* name)
    {
        const ExternalCallbackHash* table = Rig->Root->GetExternalCallbacks();
        const int64_t i = table ? table->Find(Rig->Str(name), true) : -1;
        return i < 0 ? nullptr : &table->At(i).Data;
    }

    MemberInterface* Class = nullptr;
    Ptr<RecordingExternalInterface> Handler;
    HostValueInterface* Interface = nullptr;
};

TEST_F(ExternalInterfaceClassTest, WithoutAHandlerCallWarnsAndAnswersUndefined)
{
    const Value result = Harness->CallMethod(Class, "call", "f", 1);
    EXPECT_TRUE(result.IsUndefined());
    ASSERT_EQ(Harness->Lines().size(), 1u);
    EXPECT_EQ(Harness->Lines()[0], "ExternalInterface.call - handler is not installed.");
    EXPECT_EQ(Rig->TheLog->Entries.back().Id, 0x24000u);
}

TEST_F(ExternalInterfaceClassTest, ArgumentsReachTheHostAsHostValues)
{
    Install(Handler.GetPtr());
    auto* level0 = static_cast<DisplayObjContainer*>(Rig->Level0());
    DisplayObject* a = level0->GetDisplayObject(0);
    const Value dead = ClipValue(a);
    level0->RemoveDisplayObject(a->Depth, a->Id);
    Rig->Movie->Advance(0, 0, false);

    Object* plain = new Object(&Rig->Gc);
    const uint32_t plainRefs = plain->GetRefCount();
    const Value object = ObjectValue(plain);
    plain->AddRef();
    const Value array = ObjectValue(Harness->ArrayWithHoles());
    {
        const Value result = Harness->CallMethodWith(
            Class, "call",
            {Harness->Arg("f"), Value(), Value::MakeNull(), Value(true), Value(2.5), Value(int32_t(7)),
             Harness->Arg("t\xC3\xA9xt"), object, array, ClipValue(level0), dead});
        EXPECT_TRUE(result.IsUndefined()); // the host set nothing
    }
    ASSERT_EQ(Handler->Calls.size(), 1u);
    const HostCall& call = Handler->Calls[0];
    EXPECT_FALSE(call.NullName);
    EXPECT_EQ(call.Name, "f");
    const std::vector<std::string> expected = {
        "0:undefined", "1:null",    "2:true",
        "5:2.5",       "5:7",       "6:t\xC3\xA9xt",
        "8:[object]",  "9:[array]", "10:[displayobject]",
        "0:undefined", // the removed clip no longer resolves
    };
    ASSERT_EQ(call.Values.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        // Managed kinds print by kind only: compare what precedes the text for them.
        EXPECT_EQ(call.Values[i].substr(0, call.Values[i].find(':')),
                  expected[i].substr(0, expected[i].find(':')));
        if (expected[i].find('[') == std::string::npos) EXPECT_EQ(call.Values[i], expected[i]);
    }
    // Every managed value went back.
    EXPECT_FALSE(Interface->HasLinkedValues());
    EXPECT_EQ(plain->GetRefCount(), plainRefs + 1); // the test's value only
    plain->Release();
}

TEST_F(ExternalInterfaceClassTest, NamesAndCounts)
{
    Install(Handler.GetPtr());
    const size_t before = Rig->Movie->GetHeap()->GetUsedSpace();
    std::vector<Value> twelve = {Harness->Arg("many")};
    for (int i = 1; i <= 11; ++i)
        twelve.push_back(Value(int32_t(i)));
    std::vector<Value> eleven(twelve.begin(), twelve.end() - 1);

    Harness->CallMethodWith(Class, "call", {});
    Harness->CallMethodWith(Class, "call", {Harness->Arg("")});
    Harness->CallMethodWith(Class, "call", {Value(int32_t(5))});
    Harness->CallMethodWith(Class, "call", eleven);
    Harness->CallMethodWith(Class, "call", twelve);
    ASSERT_EQ(Handler->Calls.size(), 5u);
    // No name, or an empty one, reaches the host as a null pointer.
    EXPECT_TRUE(Handler->Calls[0].NullName);
    EXPECT_TRUE(Handler->Calls[0].Values.empty());
    EXPECT_TRUE(Handler->Calls[1].NullName);
    EXPECT_EQ(Handler->Calls[2].Name, "5");
    // Ten values fit in place; eleven take a block of the movie's heap, given back afterwards.
    EXPECT_EQ(Handler->Calls[3].Values.size(), 10u);
    EXPECT_EQ(Handler->Calls[3].HeapUsed, before);
    ASSERT_EQ(Handler->Calls[4].Values.size(), 11u);
    EXPECT_GT(Handler->Calls[4].HeapUsed, before);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(Handler->Calls[4].Values[i], "5:" + std::to_string(i + 1));
    EXPECT_EQ(Rig->Movie->GetHeap()->GetUsedSpace(), before);
    EXPECT_FALSE(Interface->HasLinkedValues());
}

TEST_F(ExternalInterfaceClassTest, CallAnswersWhatTheHostSetDuringThatCall)
{
    Install(Handler.GetPtr());
    Object* plain = new Object(&Rig->Gc);
    const Value object = ObjectValue(plain);
    const Value clip = ClipValue(Rig->Level0());

    using Reply = std::function<void(Movie*, const Fx::Value*, unsigned)>;
    const auto set = [](auto fill) -> Reply
    {
        return [fill](Movie* movie, const Fx::Value*, unsigned)
        {
            Fx::Value v;
            fill(v);
            movie->SetExternalInterfaceRetVal(v);
        };
    };
    // Hands the first argument back as it came.
    const Reply echo = [](Movie* movie, const Fx::Value* args, unsigned count)
    { movie->SetExternalInterfaceRetVal(count ? args[0] : Fx::Value()); };
    struct Case
    {
        const char* Name;
        Reply Host;
        Value Arg;
        std::string Expected; // kind number, then the text of the answer
    };
    const Case cases[] = {
        {"none", nullptr, Value(), "0 undefined"},
        {"number", set([](Fx::Value& v) { v.SetNumber(2.5); }), Value(), "3 2.5"},
        {"int", set([](Fx::Value& v) { v.SetInt(-3); }), Value(), "3 -3"},
        {"uint", set([](Fx::Value& v) { v.SetUInt(4000000000u); }), Value(), "3 4000000000"},
        {"boolean", set([](Fx::Value& v) { v.SetBoolean(true); }), Value(), "2 true"},
        {"null", set([](Fx::Value& v) { v.SetNull(); }), Value(), "1 null"},
        {"text", set([](Fx::Value& v) { v.SetString("h\xC3\xA9"); }), Value(), "5 h\xC3\xA9"},
        {"null text", set([](Fx::Value& v) { v.SetString(nullptr); }), Value(), "0 undefined"},
        {"managed text", echo, Harness->Arg("back"), "5 back"},
        {"object", echo, object, "6 [object Object]"},
        {"clip", echo, clip, "7 level 0"},
        // What this root did not make reads as undefined.
        {"unmanaged object", set([](Fx::Value& v) { v.Kind = Fx::Value::Kind_Object; }), Value(),
         "0 undefined"},
        {"closure", set([](Fx::Value& v) { v.Kind = Fx::Value::Kind_Closure; }), Value(), "0 undefined"},
        {"orphan", set([](Fx::Value& v) { v.Kind = Fx::Value::Flag_Orphaned; }), Value(), "0 undefined"},
        {"request", set([](Fx::Value& v) { v.Kind = Fx::Value::Flag_ConvertRequest | 5; }), Value(),
         "0 undefined"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The previous case's answer must not leak into a call whose host sets none.
        Handler->Reply = c.Host;
        const Value result = Harness->CallMethodWith(Class, "call", {Harness->Arg("f"), c.Arg});
        const int kind = int(result.GetKind());
        // A clip prints by the clip it resolves to.
        const std::string text = result.GetKind() == ValueKind::Character
                                     ? (result.ToCharacter(Env) == Rig->Level0() ? "level 0" : "another clip")
                                     : result.ToString(Env).ToCStr();
        EXPECT_EQ(std::to_string(kind) + " " + text, c.Expected);
        if (std::string(c.Name) == "object") EXPECT_EQ(result.GetObjectPtr(), plain);
        EXPECT_FALSE(Interface->HasLinkedValues());
    }
}

TEST_F(ExternalInterfaceClassTest, AddCallbackEntersTheRootsTable)
{
    // Fewer than three arguments: nothing.
    EXPECT_TRUE(Harness->CallMethod(Class, "addCallback", "cb", 1).IsUndefined());
    EXPECT_EQ(Rig->Root->GetExternalCallbacks(), nullptr);

    const auto function = [&](int marker)
    {
        auto* f = new TestFunction(&Rig->Gc, [marker](CallRecord& call) { call.pResult->SetInt(marker); });
        Value v;
        v.SetObject(f);
        f->Release();
        return v;
    };
    Object* instance = new Object(&Rig->Gc);
    const Value object = ObjectValue(instance);
    const Value first = function(1), second = function(2);
    EXPECT_EQ(Harness->CallMethodWith(Class, "addCallback", {Harness->Arg("cb"), object, first}).GetBoolean(),
              true);
    EXPECT_TRUE(
        Harness->CallMethodWith(Class, "addCallback", {Harness->Arg("cb"), object, second}).GetBoolean());
    const ExternalCallback* cb = Entry("cb");
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(Rig->Root->GetExternalCallbacks()->GetSize(), 1u);
    EXPECT_EQ(cb->Instance.Get(), instance);
    EXPECT_EQ(cb->Character.Get(), nullptr);
    EXPECT_EQ(cb->Method.GetFunction(), second.GetFunctionBinding().GetFunction());

    // A clip is kept by its handle; a method that is no function, and a name differing in case,
    // still register.
    const Value clip = ClipValue(Rig->Level0());
    EXPECT_TRUE(Harness->CallMethodWith(Class, "addCallback", {Harness->Arg("CB"), clip, Harness->Arg("x")})
                    .GetBoolean());
    const ExternalCallback* upper = Entry("CB");
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(upper->Character.Get(), Rig->Level0()->GetCharacterHandle());
    EXPECT_EQ(upper->Instance.Get(), nullptr);
    EXPECT_TRUE(upper->Method.IsNull());
    EXPECT_EQ(Rig->Root->GetExternalCallbacks()->GetSize(), 2u);
    EXPECT_TRUE(Harness->Lines().empty());
}

TEST_F(ExternalInterfaceClassTest, SweepOverAwkwardValues)
{
    auto* level0 = static_cast<DisplayObjContainer*>(Rig->Level0());
    const std::vector<NamedThis> kinds = Harness->SweepThisKinds(nullptr, nullptr);
    Value clip;
    clip.SetCharacterHandle(level0->GetCharacterHandle());
    const std::vector<NamedValue> values = Harness->SweepValues(clip, Value());
    Harness->Sweep(ExternalInterfaceMethods, kinds, values);
    Install(Handler.GetPtr());
    // The host answers with each argument it got.
    Handler->Reply = [](Movie* movie, const Fx::Value* args, unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            movie->SetExternalInterfaceRetVal(args[i]);
    };
    const size_t calls = Harness->Sweep(ExternalInterfaceMethods, kinds, values);
    EXPECT_EQ(Handler->Calls.size(), calls / 2); // every call, none of the callbacks
    EXPECT_FALSE(Interface->HasLinkedValues());
}

} // namespace
} // namespace LsTest::AS2
