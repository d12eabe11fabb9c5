// Variable lookup: scopes, locals, "arguments", the target, special names, _global, paths, targets
// and the lookup messages.
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

namespace LsTest::AS2
{
namespace
{

// Two environments of different script versions share one target object and one global object, so
// the same lookup can be compared under both sets of rules. Most tests set members on these
// objects and then call Get.
class EnvironmentTest : public ScriptFixture
{
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        for (TestEnvironment* env : {Env6, Env7})
        {
            env->SetTarget(StandIn(0));
            env->Objects[StandIn(0)] = &TargetObject();
        }
        // NewObject also writes the object's address to A. Together with the next line this makes
        // the path "a.b" lead to 1 from the global object.
        Global()->SetMember(Env7, Str("a"), NewObject(&A), 0);
        A->SetMember(Env7, Str("b"), Value(int32_t(1)), 0);
    }
    void TearDown() override
    {
        // Target holds the reference from new and gives it back here, ahead of the base teardown.
        // A is only borrowed from the global object's member and is not released.
        if (Target) Target->Release();
        ScriptFixture::TearDown();
    }
    // The object is made on the first call and shared by the later ones; SetUp already makes that
    // first call.
    Object& TargetObject()
    {
        if (!Target) Target = new Object(Gc);
        return *Target;
    }
    Object* Global() { return Globals->GetGlobalObject(); }
    struct Found
    {
        bool Ok;
        Value Result;
        Value Owner;
    };
    // Runs one query and returns its success, value and owner together. With owner false the query
    // carries no owner pointer, which lets the lookup take its shorter way for plain names; raw
    // chooses GetVariableRaw instead of GetVariable.
    Found Get(TestEnvironment* env, const char* name, uint32_t flags = 0, const ScopeList* scopes = nullptr,
              bool raw = false, bool owner = true)
    {
        // The query stores only the address of the name, so the string has to live until the
        // lookup has returned.
        const ASString n = Str(name);
        Found f{false, Value(), Value()};
        VariableQuery q;
        q.pName = &n;
        q.pResult = &f.Result;
        q.pOwner = owner ? &f.Owner : nullptr;
        q.pScopes = scopes;
        q.Flags = flags;
        f.Ok = raw ? env->GetVariableRaw(q) : env->GetVariable(q);
        return f;
    }

    // Owned by the fixture, unlike A below, which is a borrowed pointer.
    Object* Target = nullptr;
    Object* A = nullptr;
};

TEST_F(EnvironmentTest, LevelNamesNeedDigitsToTheEndAndSaturate)
{
    struct Case
    {
        const char* Name;
        bool CaseSensitive;
        int32_t Level;
    };
    // A result of -1 means that the name is no level name. The digits must reach the end of the
    // name, so "_level3x" and "_level-1" fail, and a number too large for 32 bits becomes
    // INT32_MAX instead of wrapping round to some other level.
    const Case cases[] = {
        {"_level0", true, 0},
        {"_LEVEL0", false, 0},
        {"_LEVEL0", true, -1},
        {"_level3x", false, -1},
        {"_level", false, -1},
        {"_level12", true, 12},
        {"_level99999999999", true, INT32_MAX},
        {"_level-1", false, -1},
        // A load target's bare level is no variable's.
        {"0", true, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScriptEnvironment::LevelOfVariableName(c.Name, c.CaseSensitive), c.Level) << c.Name;
}

TEST_F(EnvironmentTest, ScopesComeBeforeLocalsTheTargetAndGlobal)
{
    // "v" is defined in each place the lookup visits, so the text found tells which step answered.
    // "g" exists only on the global object and shows that the last step is reached.
    TargetObject().SetMember(Env7, Str("v"), Value(Str("target")), 0);
    Global()->SetMember(Env7, Str("v"), Value(Str("global")), 0);
    Global()->SetMember(Env7, Str("g"), Value(Str("global")), 0);
    // The test keeps the reference from new, so the frame is popped first and released after that.
    auto* frame = new FunctionScope(Gc);
    Env7->PushLocalFrame(frame);
    Object* scope = nullptr;
    const Value scopeValue = NewObject(&scope);
    scope->SetMember(Env7, Str("v"), Value(Str("scope")), 0);
    const ScopeEntry entries[] = {{scope, -1}};
    const ScopeList scopes{entries, 1};

    Found f = Get(Env7, "v", 0, &scopes);
    EXPECT_EQ(Text(Env7, f.Result), "scope");
    EXPECT_EQ(f.Owner.GetObjectPtr(), scope);
    Env7->SetLocal(Str("v"), Value(Str("local")));
    f = Get(Env7, "v");
    EXPECT_EQ(Text(Env7, f.Result), "local");
    // For a local the owner reads as the number 0, where the other steps name the object that
    // holds the member.
    EXPECT_EQ(f.Owner.GetInteger(), 0);
    // Flag 1 passes the locals over.
    const ASString v = Str("v");
    Value result;
    VariableQuery q;
    q.pName = &v;
    q.pResult = &result;
    q.Flags = VariableQuery::Exclude_Locals;
    ASSERT_TRUE(Env7->GetVariableRaw(q));
    EXPECT_EQ(Text(Env7, result), "target");
    f = Get(Env7, "g");
    EXPECT_EQ(Text(Env7, f.Result), "global");
    EXPECT_EQ(f.Owner.GetObjectPtr(), Global());
    // A scope entry without an object ends the lookup.
    const ScopeEntry empty[] = {{nullptr, -1}};
    const ScopeList broken{empty, 1};
    // "g" is still on the global object, so the failure shows that the lookup stopped at the
    // broken entry and did not go on.
    EXPECT_FALSE(Get(Env7, "g", 0, &broken).Ok);
    Env7->PopLocalFrame();
    frame->Release();
}

// Without an owner asked for, a name already known plain is looked up on the target first: the
// order of the steps must not change (locals, the target, the global; the frame names are checked
// with real characters in the movie rig's tests).
TEST_F(EnvironmentTest, PlainNamesWithoutAnOwnerKeepTheOrderOfTheSteps)
{
    TargetObject().SetMember(Env7, Str("v"), Value(Str("target")), 0);
    // In version 7 the capitals make this an ordinary name and not the keyword, so the member of
    // the target has to answer.
    TargetObject().SetMember(Env7, Str("THIS"), Value(Str("member")), 0);
    Global()->SetMember(Env7, Str("v"), Value(Str("global")), 0);
    Global()->SetMember(Env7, Str("g"), Value(Str("global")), 0);
    const struct
    {
        TestEnvironment* Env;
        const char* Name;
        const char* Text;
    } cases[] = {
        {Env7, "v", "target"},
        {Env7, "g", "global"},
        {Env7, "THIS", "member"},
        {Env6, "v", "target"},
    };
    for (const auto& c : cases)
        for (int pass = 0; pass < 2; ++pass) // the second pass takes the name's cached plainness
        {
            SCOPED_TRACE(std::string(c.Name) + " pass " + std::to_string(pass));
            const Found f = Get(c.Env, c.Name, 0, nullptr, false, false);
            ASSERT_TRUE(f.Ok);
            EXPECT_EQ(Text(c.Env, f.Result), c.Text);
        }
    auto* frame = new FunctionScope(Gc);
    Env7->PushLocalFrame(frame);
    // The same name was found on the target above; a local added later must still come first.
    Env7->SetLocal(Str("v"), Value(Str("local")));
    EXPECT_EQ(Text(Env7, Get(Env7, "v", 0, nullptr, false, false).Result), "local");
    Env7->PopLocalFrame();
    frame->Release();
    // A miss is reported once.
    Env7->Verbose = true;
    for (int pass = 0; pass < 2; ++pass)
        EXPECT_FALSE(Get(Env7, "nothing", 0, nullptr, false, false).Ok);
    // Two failed lookups give two messages, one each: neither the first pass nor the one with
    // cached plainness may report twice.
    EXPECT_EQ(TheLog->Texts(0x6000).size(), 2u);
}

TEST_F(EnvironmentTest, LevelNamesOfMissingLevelsFailWithoutTryingGlobal)
{
    // The global object gets members under all three names, so a failure below cannot come from a
    // missing member.
    for (const char* name : {"_level3x", "_level9", "_level99999999999"})
        Global()->SetMember(Env7, Str(name), Value(Str(name)), 0);
    Env7->Verbose = true;
    // The trailing letter makes this an ordinary name, which the global object answers. The two
    // names after it are proper level names, so the absent level ends the lookup, and it does so
    // without a message even though Verbose is on.
    const Found plain = Get(Env7, "_level3x");
    EXPECT_TRUE(plain.Ok);
    EXPECT_EQ(Text(Env7, plain.Result), "_level3x");
    EXPECT_FALSE(Get(Env7, "_level9").Ok);
    EXPECT_FALSE(Get(Env7, "_level99999999999").Ok);
    EXPECT_TRUE(TheLog->Entries.empty());
    // Flag 2 skips the underscore names: the level name is then an ordinary one.
    EXPECT_TRUE(Get(Env7, "_level9", VariableQuery::Exclude_Underscore).Ok);
}

TEST_F(EnvironmentTest, ArgumentsFromVersionFive)
{
    auto* frame = new FunctionScope(Gc);
    // The arguments lie on the stack from last to first, so 10, pushed last, is the first argument
    // and the top index is its place. The array must give them back in call order, 10 and then 20.
    Env7->Push(Value(int32_t(20)));
    Env7->Push(Value(int32_t(10)));
    frame->ArgCount = 2;
    frame->FirstArgIndex = Env7->GetStack().GetTopIndex();
    frame->Callee = Fn([](CallRecord&) {});
    Env7->PushLocalFrame(frame);
    // An ordinary variable of the same name lets version 4 find something, which shows that the
    // name has no special meaning there.
    Global()->SetMember(Env7, Str("arguments"), Value(Str("ordinary")), 0);

    struct Case
    {
        uint8_t Version;
        const char* Name;
        bool IsArray;
    };
    for (const Case& c : {Case{4, "arguments", false}, Case{5, "arguments", true}, Case{7, "arguments", true},
                          Case{7, "Arguments", false}})
    {
        SCOPED_TRACE(testing::Message() << int(c.Version) << " " << c.Name);
        Env7->SetVersion(c.Version);
        // The array stays in the frame as a local once it has been built. Without the clearing,
        // the version 7 case would find the array left by version 5 and not build its own.
        frame->GetVariables().Clear();
        const Found f = Get(Env7, c.Name);
        if (!c.IsArray)
        {
            // Version 4 finds the global variable, while "Arguments" with a capital is unknown in
            // version 7, so only the name beginning with a small letter succeeds.
            EXPECT_TRUE(f.Ok == (c.Name[0] == 'a'));
            continue;
        }
        ASSERT_EQ(f.Result.GetKind(), ValueKind::Object);
        Object* array = f.Result.GetObjectPtr();
        ASSERT_EQ(array->GetObjectType(), ObjectType_Array);
        auto* elements = static_cast<ArrayObject*>(array);
        ASSERT_EQ(elements->GetSize(), 2u);
        EXPECT_EQ(elements->GetElement(0)->GetInteger(), 10);
        EXPECT_EQ(elements->GetElement(1)->GetInteger(), 20);
        Lodestone::Fx::AS2::Member callee;
        ASSERT_TRUE(array->FindMember(Env7->GetNameContext(), Str("callee"), &callee));
        EXPECT_EQ(callee.GetMemberFlags(), 7);
        EXPECT_TRUE(callee.IsFunction());
        // Kept as a local of the frame.
        EXPECT_NE(Env7->FindLocal(Str("arguments")), nullptr);
    }
    Env7->SetVersion(7);
    Env7->PopLocalFrame();
    frame->Release();
    // The two arguments pushed at the start are still on the stack and are taken off here.
    Env7->Drop(2);
}

TEST_F(EnvironmentTest, FailuresAreLoggedOnlyWhenVerboseAndAsked)
{
    // All three lookups fail, but the first runs before Verbose is set and the second asks for no
    // report, so just the third may leave a line in the log.
    EXPECT_FALSE(Get(Env7, "nothing").Ok);
    Env7->Verbose = true;
    EXPECT_FALSE(Get(Env7, "nothing", VariableQuery::Exclude_Report).Ok);
    EXPECT_FALSE(Get(Env7, "nothing").Ok);
    EXPECT_EQ(TheLog->Texts(0x6000),
              std::vector<std::string>{"GetVariableRaw(\"nothing\") failed, returning UNDEFINED.\n"});
}

TEST_F(EnvironmentTest, PathsWalkMembersAndPlainNamesAreExaminedOnce)
{
    for (const char* path : {"a.b", "a/b", "a:b"})
    {
        // Equal texts share one string node. Holding the string keeps that node alive after Get
        // has dropped its own copy, so the flags set by the lookup can be read here.
        const ASString held = Str(path);
        const Found f = Get(Env7, path);
        EXPECT_TRUE(f.Ok) << path;
        EXPECT_EQ(f.Result.GetInteger(), 1) << path;
        EXPECT_EQ(f.Owner.GetObjectPtr(), A) << path;
        EXPECT_EQ(held.GetNode()->ScriptFlags, ASStringNode::ScriptFlag_PathExamined) << path;
    }
    const ASString plain = Str("ab");
    EXPECT_EQ(plain.GetNode()->ScriptFlags, 0);
    // The name is defined nowhere, so the lookup fails, yet the examination of its text is still
    // recorded. The paths above get only the first flag because they contain a separator.
    Get(Env7, "ab");
    EXPECT_EQ(plain.GetNode()->ScriptFlags,
              ASStringNode::ScriptFlag_PathExamined | ASStringNode::ScriptFlag_PlainName);
    // A primitive on the way is wrapped: its class has no row here, so the walk stops.
    A->SetMember(Env7, Str("n"), Value(int32_t(3)), 0);
    EXPECT_FALSE(Get(Env7, "a.n.length", VariableQuery::Exclude_Report).Ok);
}

TEST_F(EnvironmentTest, AMissingMiddleDiffersFromAMissingLast)
{
    auto walk = [&](const char* path, Value* owner, ASString* last)
    {
        const ASString n = Str(path);
        Value result;
        // The pointer starts out non-null so that the check after the call proves that
        // FindVariable cleared it. The text in "last" below starts as "x" for the same reason.
        DisplayObject* newTarget = StandIn(9);
        VariableQuery q;
        q.pName = &n;
        q.pResult = &result;
        q.pOwner = owner;
        q.ppNewTarget = &newTarget;
        const bool ok = Env7->FindVariable(q, false, last);
        EXPECT_EQ(newTarget, nullptr) << path;
        return ok;
    };
    Value owner;
    ASString last = Str("x");
    // "x" is missing in the middle, so there is no object to name as owner and the last name is
    // emptied. With "a.zz" the walk reaches A, and owner and last name tell where the member would
    // belong.
    EXPECT_FALSE(walk("a.x.y", &owner, &last));
    EXPECT_TRUE(owner.IsUndefined());
    EXPECT_EQ(std::string(last.ToCStr()), "");
    EXPECT_FALSE(walk("a.zz", &owner, &last));
    EXPECT_EQ(owner.GetObjectPtr(), A);
    EXPECT_EQ(std::string(last.ToCStr()), "zz");

    EXPECT_FALSE(Get(Env7, "a.zz").Ok);
    EXPECT_TRUE(TheLog->Entries.empty());
    // The first name already fails to resolve, which is logged even without Verbose; the missing
    // last name of "a.zz" was not.
    EXPECT_FALSE(Get(Env7, "q.r").Ok);
    EXPECT_EQ(TheLog->Texts(0x34000),
              std::vector<std::string>{" GetVariable failed: can't resolve the path \"q.r\""});
}

TEST_F(EnvironmentTest, TargetPaths)
{
    DisplayObject* target = StandIn(0);
    DisplayObject* a = StandIn(1);
    DisplayObject* b = StandIn(2);
    DisplayObject* root = StandIn(3);
    DisplayObject* rootChild = StandIn(4);
    Env7->Children[{target, "a"}] = a;
    Env7->Children[{a, "b"}] = b;
    Env7->Children[{a, ".."}] = target;
    Env7->Children[{root, "a"}] = rootChild;
    Env7->Root = root;
    struct Case
    {
        const char* Path;
        DisplayObject* Expected;
    };
    // "a/../a/b" walks down, back up and down again to b. A trailing slash is harmless and an
    // empty path is the target itself. A double slash ends the walk at the character reached so
    // far, so "a//b" gives a, while a double dot gives nothing.
    const Case cases[] = {
        {"a", a},        {"a/b", b},          {"a.b", b},        {"a/", a},
        {"a/../a/b", b}, {"/", root},         {"/a", rootChild}, {"", target},
        {"zz", nullptr}, {"a/zz/b", nullptr}, {"a//b", a},       {"a..b", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Env7->FindTarget(Str(c.Path), 0), c.Expected) << c.Path;
    // Names that lead nowhere are not reported on this channel; the doubled slash is the only path
    // in the table that leaves a message.
    EXPECT_EQ(TheLog->Texts(0x31000), std::vector<std::string>{"Invalid path 'a//b'"});
    // Without reporting the answer is the same, and the count below shows that no second message
    // was added.
    EXPECT_EQ(Env7->FindTarget(Str("a//b"), VariableQuery::Exclude_Report), a);
    EXPECT_EQ(TheLog->Texts(0x31000).size(), 1u);

    Env7->Flags |= ScriptEnvironment::Flag_EmptyPathIsNoTarget;
    EXPECT_EQ(Env7->FindTarget(Str(""), 0), nullptr);
    Env7->Flags = 0;

    EXPECT_EQ(Env7->FindTargetByValue(Value(Str("a/b"))), b);
    EXPECT_EQ(Env7->FindTargetByValue(Value(2.5)), nullptr);
    EXPECT_EQ(TheLog->Texts(0x34000),
              std::vector<std::string>{"Invalid movie clip path; neither string nor object"});
}

TEST_F(EnvironmentTest, LocalsFollowTheVersionAndStopAtArguments)
{
    auto* outer = new FunctionScope(Gc);
    auto* inner = new FunctionScope(Gc);
    // Lookups start at the inner frame and go on to the outer one, where "x" and "arguments" are
    // placed.
    inner->SetEnclosing(outer);
    outer->GetVariables().Set(Str("x"), Value(int32_t(1)), true);
    outer->GetVariables().Set(Str("arguments"), Value(int32_t(2)), true);
    // No frame has been pushed yet, so the value has nowhere to go and the lookup that follows
    // must find nothing.
    Env6->SetLocal(Str("x"), Value(int32_t(0)));
    EXPECT_EQ(Env6->FindLocal(Str("x")), nullptr);
    Env6->PushLocalFrame(inner);
    // Version 6 ignores case, so "X" finds the "x" of the enclosing frame.
    EXPECT_EQ(Env6->FindLocal(Str("X"))->GetInteger(), 1);
    // "arguments" belongs to a single call: the one of the enclosing frame must not show through
    // to the inner function.
    EXPECT_EQ(Env6->FindLocal(Str("arguments")), nullptr);
    Env6->SetLocal(Str("X"), Value(int32_t(5)));
    EXPECT_EQ(Env6->FindLocal(Str("x"))->GetInteger(), 5);
    // A name that no frame knows yet is created in the innermost frame.
    Env6->SetLocal(Str("y"), Value(int32_t(6)));
    EXPECT_NE(inner->GetVariables().Get(Str("y"), true), nullptr);
    Env6->PopLocalFrame();
    inner->Release();
    outer->Release();
}

} // namespace
} // namespace LsTest::AS2

namespace LsTest::AS2
{
namespace
{

// The counters outlive a single test, so the test that reads them sets both to zero first.
int FinalizedFrames = 0;
int FinalizedObjects = 0;
class CountedFrame final : public FunctionScope
{
public:
    using FunctionScope::FunctionScope;
    void Finalize() override
    {
        // The base version still has to run after the count, since it does the object's own
        // finalizing.
        ++FinalizedFrames;
        FunctionScope::Finalize();
    }
};
class CountedObject final : public Object
{
public:
    using Object::Object;
    void Finalize() override
    {
        ++FinalizedObjects;
        Object::Finalize();
    }
};

// A frame's variables, enclosing frame, callee and caller are its children: cycles through them go.
TEST_F(EnvironmentTest, FramesInCyclesAreCollected)
{
    FinalizedFrames = FinalizedObjects = 0;
    auto* outer = new CountedFrame(Gc);
    auto* frame = new CountedFrame(Gc);
    frame->SetEnclosing(outer);
    auto* object = new CountedObject(Gc);
    Value held;
    held.SetObject(object);
    frame->GetVariables().Set(Str("o"), held, true);
    frame->Caller = held;
    // The local value is emptied so that it does not keep the object alive from outside the cycle;
    // "bound" is emptied below for the same reason.
    held.SetUndefined();
    // The object keeps a function bound to the frame: object -> frame -> object.
    const Value function = Fn([](CallRecord&) {});
    Value bound;
    bound.SetFunction(FunctionBinding(function.GetFunctionBinding().GetFunction(), frame));
    object->SetMember(Env7, Str("f"), bound, 0);
    frame->Callee = bound;
    bound.SetUndefined();
    // These calls give back the references from new. From here on only the links among the three
    // objects keep them alive, so reference counts alone cannot free the cycle.
    object->Release();
    frame->Release();
    outer->Release();
    ASSERT_TRUE(Gc->Collect(nullptr));
    // The outer frame is not part of the cycle. It hangs from the inner one as its enclosing frame
    // and has to go with it.
    EXPECT_EQ(FinalizedFrames, 2);
    EXPECT_EQ(FinalizedObjects, 1);
}

} // namespace
} // namespace LsTest::AS2
