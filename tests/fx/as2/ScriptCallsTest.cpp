// Native code calling script: accessors, resolve handlers, watch points, super, broadcasts, the
// depth limit; every call leaves the stack as it found it.
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace LsTest::AS2
{
namespace
{

class ScriptCallsTest : public ScriptFixture
{
protected:
    // The base set-up has to run first, because the frame is made with its collector and pushed on
    // its environment.
    void SetUp() override
    {
        ScriptFixture::SetUp();
        Frame = new FunctionScope(Gc);
        Env7->PushLocalFrame(Frame);
        Env7->SetTarget(StandIn(0));
        // "this" of the running function (the stand-in target cannot be made a value).
        Frame->GetVariables().Set(Str("this"), NewObject(&Self), true);
    }
    // Undoes SetUp in reverse: the frame leaves the environment first, then the fixture gives up
    // its own count, and both happen while the base fixture's environment and collector still
    // exist.
    void TearDown() override
    {
        Env7->PopLocalFrame();
        Frame->Release();
        ScriptFixture::TearDown();
    }
    Object* Global() { return Globals->GetGlobalObject(); }
    void SetGlobal(const char* name, const Value& value) { Global()->SetMember(Env7, Str(name), value, 0); }
    // Looks a global or local name up the way running script does, so getters and resolve handlers
    // are called. The query holds pointers to the two locals n and result, which therefore have to
    // outlive the call. Pass found to tell a failed lookup from one that gave undefined.
    Value Lookup(const char* name, bool* found = nullptr)
    {
        const ASString n = Str(name);
        Value result;
        VariableQuery q;
        q.pName = &n;
        q.pResult = &result;
        const bool ok = Env7->GetVariableWithAccessors(q);
        if (found) *found = ok;
        return result;
    }
    // Builds a property value from two function values. Callers pass an empty Value for the side
    // they want missing, as the getter and setter tests do.
    Value Property(const Value& getter, const Value& setter)
    {
        auto* accessor = new PropertyAccessor(Gc);
        accessor->SetGetter(getter.ToFunction(Env7));
        accessor->SetSetter(setter.ToFunction(Env7));
        Value v;
        v.SetProperty(accessor);
        // The value keeps its own count from SetProperty, so the one from new is dropped here and
        // the accessor lives as long as the values holding it.
        accessor->Release();
        return v;
    }

    // A function value of a plain native routine; the value holds the only count.
    Value Native(NativeRoutine routine)
    {
        auto* f = new NativeFunction(Gc, routine);
        Value v;
        v.SetObject(f);
        f->Release();
        return v;
    }

    // Holds the "this" variable of the function the tests pretend to be running; created and
    // pushed in SetUp.
    FunctionScope* Frame = nullptr;
    // Not counted: the object is kept alive by the "this" variable in Frame, so the pointer is
    // good only until TearDown.
    Object* Self = nullptr;
};

// The property belongs to the global object, but the getter must receive the object stored as
// "this" in the local frame.
TEST_F(ScriptCallsTest, GettersSeeTheCurrentThisAndPlainLookupsSeeTheProperty)
{
    Object* self = Self;
    MemberInterface* seen = nullptr;
    SetGlobal("p", Property(Fn(
                                [&](CallRecord& call)
                                {
                                    seen = call.pThis;
                                    call.pResult->SetInt(42);
                                }),
                            Value()));
    // Taken before the lookup, so an argument or result left behind by the accessor call shows as
    // a different index afterwards.
    const int top = Env7->GetStack().GetTopIndex();
    bool found = false;
    const Value got = Lookup("p", &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(got.GetInteger(), 42);
    EXPECT_EQ(seen, self);
    EXPECT_EQ(Env7->GetStack().GetTopIndex(), top);

    const ASString name = Str("p");
    Value raw;
    VariableQuery q;
    q.pName = &name;
    q.pResult = &raw;
    // GetVariable returns the property itself and runs no getter; GetVariableWithAccessors, used
    // by Lookup, is what turned the same name into 42.
    ASSERT_TRUE(Env7->GetVariable(q));
    EXPECT_EQ(raw.GetKind(), ValueKind::Property);
}

TEST_F(ScriptCallsTest, AResolveHandlerGetsTheNameAndAnswersTheLookup)
{
    std::string asked;
    // The handler sits on the global object under the built-in resolve name. No variable "missing"
    // exists, so the lookup falls through to the handler, which gets the name as argument 0 and
    // whose result becomes the value found.
    Global()->SetMember(Env7, Globals->GetBuiltin(Builtin_resolve),
                        Fn(
                            [&](CallRecord& call)
                            {
                                asked = Text(call.pEnv, *call.Arg(0));
                                call.pResult->SetString(Str("answer"));
                            }),
                        0);
    const int top = Env7->GetStack().GetTopIndex();
    const Value got = Lookup("missing");
    EXPECT_EQ(asked, "missing");
    EXPECT_EQ(Text(Env7, got), "answer");
    EXPECT_EQ(Env7->GetStack().GetTopIndex(), top);
}

TEST_F(ScriptCallsTest, SettersGetTheValueAndTheirReturnIsDropped)
{
    Object* self = nullptr;
    // The returned value owns the object and self is a bare pointer to it, so holder must stay in
    // scope although nothing reads it.
    const Value holder = NewObject(&self);
    Value received;
    MemberInterface* seen = nullptr;
    self->SetMember(Env7, Str("p"),
                    Property(Value(), Fn(
                                          [&](CallRecord& call)
                                          {
                                              received = *call.Arg(0);
                                              seen = call.pThis;
                                              // A result nobody should see: the assignment still
                                              // reports success and nothing extra stays on the
                                              // stack.
                                              call.pResult->SetInt(99);
                                          })),
                    0);
    const int top = Env7->GetStack().GetTopIndex();
    EXPECT_TRUE(self->SetMember(Env7, Str("p"), Value(int32_t(5)), 0));
    EXPECT_EQ(received.GetInteger(), 5);
    EXPECT_EQ(seen, self);
    EXPECT_EQ(Env7->GetStack().GetTopIndex(), top);

    // Missing accessors report only with verbose action errors.
    Value plain;
    // Neither getter nor setter is set. The accessor has no variable of its own, so it is fetched
    // back from the value to drop the count from new.
    plain.SetProperty(new PropertyAccessor(Gc));
    plain.GetPropertyAccessor()->Release();
    // The first write installs the property; the next one assigns through it and finds no setter,
    // which stays quiet while VerboseErrors is off.
    self->SetMember(Env7, Str("q"), plain, 0);
    self->SetMember(Env7, Str("q"), Value(int32_t(1)), 0);
    EXPECT_TRUE(TheLog->Texts(0x34000).empty());
    Env7->VerboseErrors = true;
    self->SetMember(Env7, Str("q"), Value(int32_t(1)), 0);
    // Exactly one entry: the earlier quiet assignment must not have added another.
    EXPECT_EQ(TheLog->Texts(0x34000), std::vector<std::string>{"Setter method is null."});
}

TEST_F(ScriptCallsTest, WatchesSeeNameOldNewAndDataAndTheirReturnIsStored)
{
    Object* self = nullptr;
    const Value holder = NewObject(&self);
    const NameContext names = Env7->GetNameContext();
    self->SetMember(Env7, Str("m"), Value(int32_t(1)), 0);
    std::vector<std::string> args;
    const Value callback = Fn(
        [&](CallRecord& call)
        {
            for (unsigned i = 0; i < 4; ++i)
                args.push_back(Text(call.pEnv, *call.Arg(i)));
            call.pResult->SetString(Str("stored"));
        });
    // With m at 1, assigning 2 calls back with "m", "1", "2" and "data". The callback answers
    // "stored", and that is what the member holds afterwards, not 2.
    ASSERT_TRUE(self->Watch(names, Str("m"), callback.ToFunction(Env7), Value(Str("data"))));
    const int top = Env7->GetStack().GetTopIndex();
    self->SetMember(Env7, Str("m"), Value(int32_t(2)), 0);
    EXPECT_EQ(args, (std::vector<std::string>{"m", "1", "2", "data"}));
    Value member;
    ASSERT_TRUE(self->GetMember(Env7, Str("m"), &member));
    EXPECT_EQ(Text(Env7, member), "stored");
    EXPECT_EQ(Env7->GetStack().GetTopIndex(), top);

    // A callback returning nothing makes the member Undefined.
    ASSERT_TRUE(self->Watch(names, Str("n"), Fn([](CallRecord&) {}).ToFunction(Env7), Value()));
    // There was no member n when the watch was set, yet its first assignment already goes through
    // the callback. The untouched result is stored, so the 3 is lost.
    self->SetMember(Env7, Str("n"), Value(int32_t(3)), 0);
    ASSERT_TRUE(self->GetMember(Env7, Str("n"), &member));
    EXPECT_TRUE(member.IsUndefined());
}

TEST_F(ScriptCallsTest, AWatchThatSetsItsOwnMemberRunsOnce)
{
    Object* self = nullptr;
    const Value holder = NewObject(&self);
    TestFunction* callback = nullptr;
    const Value fn = Fn(
        [&](CallRecord& call)
        {
            // This nested assignment does not enter the callback again. The 7 it writes is then
            // replaced by the callback's result, argument 2, which is the outer new value 5.
            call.pThis->SetMember(call.pEnv, Str("m"), Value(int32_t(7)), 0);
            *call.pResult = *call.Arg(2);
        },
        &callback);
    ASSERT_TRUE(self->Watch(Env7->GetNameContext(), Str("m"), fn.ToFunction(Env7), Value()));
    self->SetMember(Env7, Str("m"), Value(int32_t(5)), 0);
    EXPECT_EQ(callback->Calls, 1);
    Value member;
    ASSERT_TRUE(self->GetMember(Env7, Str("m"), &member));
    EXPECT_EQ(member.GetInteger(), 5);
    // The guard is only for the duration of the call.
    self->SetMember(Env7, Str("m"), Value(int32_t(6)), 0);
    // One more outer assignment adds one call; a guard left set would keep the count at 1.
    EXPECT_EQ(callback->Calls, 2);
}

// What a plain native routine (no closure) saw of its call.
struct PlainProbe
{
    // The members are static because a native routine is a bare function pointer and cannot
    // capture anything. They outlive a test, so each test sets what it checks before calling.
    static inline int Calls = 0;
    static inline MemberInterface* Seen = nullptr;
    // Points at a binding local to the recursion test; it must be set before Recurse runs and is
    // cleared before that binding goes out of scope.
    static inline FunctionBinding* pSelf = nullptr;
    static void Record(CallRecord& call)
    {
        ++Calls;
        Seen = call.pThis;
        call.pResult->SetInt(Calls);
    }
    // Calls itself with one argument, its depth, until the call is skipped.
    static void Recurse(CallRecord& call)
    {
        ++Calls;
        ScriptEnvironment* env = call.pEnv;
        // The nth nested call passes n: the first runs at depth 1 and pushes 1, the 255th pushes
        // 255.
        env->Push(Value(int32_t(env->GetCallDepth())));
        Value inner;
        // The top index after the push is where the new value lies, so it becomes argument 0 of
        // the nested call. inner starts undefined and stays so if the call is refused.
        env->CallFunction(*pSelf, call.pThis, 1, env->GetStack().GetTopIndex(), &inner);
        // The callee does not remove its arguments. Without this, each level would leave one value
        // on the stack.
        env->Drop(1);
        // The innermost call was skipped: its result stayed undefined.
        call.pResult->SetInt(inner.GetKind() == ValueKind::Undefined ? call.Arg(0)->GetInteger()
                                                                     : inner.GetInteger());
    }
};

// Plain native functions run straight from the calling sequence, closures through Invoke: the
// super step holds on both paths.
TEST_F(ScriptCallsTest, NativeMethodsThroughSuperRunOnTheRealThis)
{
    for (const bool plain : {false, true})
    {
        SCOPED_TRACE(plain ? "plain routine" : "closure");
        Object* self = nullptr;
        const Value holder = NewObject(&self);
        Object* base = nullptr;
        const Value baseValue = NewObject(&base);
        Object* next = nullptr;
        const Value nextValue = NewObject(&next);
        auto* super = new SuperProxy(Gc, base, self, FunctionBinding());
        // base, self and next are three different objects, so the checks can tell them apart: the
        // callee must see self, and the proxy must report next once the call is over.
        super->SetSavedPrototype(next);
        // Cleared in each round, so a pointer recorded by the closure round cannot satisfy the
        // check of the plain one.
        PlainProbe::Seen = nullptr;
        const Value method = plain ? Native(&PlainProbe::Record)
                                   : Fn([&](CallRecord& call) { PlainProbe::Seen = call.pThis; });
        Value result;
        method.Invoke(&result, super, Env7, 0, 0, nullptr);
        EXPECT_EQ(PlainProbe::Seen, self);
        EXPECT_EQ(super->GetCurrentPrototype(), next);
        EXPECT_EQ(super->GetPrototype(), next);
        // Without super the record's this is the object itself.
        method.Invoke(&result, self, Env7, 0, 0, nullptr);
        EXPECT_EQ(PlainProbe::Seen, self);
        // No value ever took over the proxy, so the count from new is given back by hand after its
        // last use.
        super->Release();
    }
}

TEST_F(ScriptCallsTest, PlainNativeRecursionStopsAtTheCallDepthLimit)
{
    const Value function = Native(&PlainProbe::Recurse);
    FunctionBinding self = function.ToFunction(Env7);
    PlainProbe::pSelf = &self;
    PlainProbe::Calls = 0;
    const int top = Env7->GetStack().GetTopIndex();
    Value result;
    // The outermost call has no arguments and no this; later levels get their argument from
    // Recurse itself.
    Env7->CallFunction(self, nullptr, 0, 0, &result);
    EXPECT_EQ(PlainProbe::Calls, int(ScriptEnvironment::MaxCallDepth));
    // The deepest call that ran saw the depth of its caller as its argument.
    EXPECT_EQ(result.GetInteger(), int(ScriptEnvironment::MaxCallDepth) - 1);
    // One message, since only the innermost attempt is refused and the callers above it simply
    // return its answer.
    EXPECT_EQ(TheLog->Texts(0x34000), std::vector<std::string>{"256 levels of recursion is reached\n"});
    EXPECT_EQ(Env7->GetCallDepth(), 0u);
    EXPECT_EQ(Env7->GetStack().GetTopIndex(), top);
    // A native function without routine leaves the result undefined.
    const Value empty = Native(nullptr);
    // Set to something else first, so that undefined afterwards proves the call wrote the result.
    result.SetInt(1);
    Env7->CallFunction(empty.ToFunction(Env7), Self, 0, 0, &result);
    EXPECT_EQ(result.GetKind(), ValueKind::Undefined);
    PlainProbe::pSelf = nullptr;
}

TEST_F(ScriptCallsTest, SelfReturningConversionsStopAtTheNestingLimit)
{
    Object* self = nullptr;
    const Value holder = NewObject(&self);
    // Both conversions return the object itself, so each answer would need converting again. The
    // nesting limit breaks the loop, after which text falls back to "[type Object]" and the number
    // to NaN.
    self->SetMember(Env7, Globals->GetBuiltin(Builtin_toString),
                    Fn([](CallRecord& call) { call.pResult->SetMemberInterface(call.pThis); }), 0);
    self->SetMember(Env7, Globals->GetBuiltin(Builtin_valueOf),
                    Fn([](CallRecord& call) { call.pResult->SetMemberInterface(call.pThis); }), 0);
    EXPECT_EQ(Text(Env7, holder), "[type Object]");
    EXPECT_TRUE(std::isnan(holder.ToNumber(Env7)));
    // Every nested attempt must have been undone, or later conversions would start closer to the
    // limit.
    EXPECT_EQ(Env7->ConversionNesting, 0);
}

TEST_F(ScriptCallsTest, RecursiveGettersStopAtTheCallDepthLimit)
{
    TestFunction* getter = nullptr;
    SetGlobal("deep", Property(Fn(
                                   [&](CallRecord& call)
                                   {
                                       const ASString name = Str("deep");
                                       VariableQuery q;
                                       q.pName = &name;
                                       // The nested lookup writes straight into the result of the
                                       // getter that made it, so no level needs a temporary.
                                       q.pResult = call.pResult;
                                       call.pEnv->GetVariableWithAccessors(q);
                                   },
                                   &getter),
                               Value()));
    const int top = Env7->GetStack().GetTopIndex();
    Lookup("deep");
    // Each lookup enters the getter once more until the limit refuses the next call, which logs
    // the single message checked below.
    EXPECT_EQ(getter->Calls, int(ScriptEnvironment::MaxCallDepth));
    EXPECT_EQ(TheLog->Texts(0x34000), std::vector<std::string>{"256 levels of recursion is reached\n"});
    EXPECT_EQ(Env7->GetCallDepth(), 0u);
    EXPECT_EQ(Env7->GetStack().GetTopIndex(), top);
}

TEST_F(ScriptCallsTest, BroadcastsPassTheArgumentWindowWithoutPushing)
{
    // Arguments are pushed last first: 2 goes below and 1 ends on top, so argument 0 is 1 and
    // argument 1 is 2.
    Env7->Push(Value(int32_t(2)));
    Env7->Push(Value(int32_t(1)));
    const int top = Env7->GetStack().GetTopIndex();
    // Takes the argument count and the stack index of argument 0. It refers to values already on
    // the stack, so they must stay there until the last Invoke.
    BroadcastInvoker invoker(2, top);
    std::vector<int> seen;
    const Value listener = Fn(
        [&](CallRecord& call)
        {
            seen.push_back(call.Arg(0)->GetInteger());
            seen.push_back(call.Arg(1)->GetInteger());
        });
    invoker.Invoke(Env7, nullptr, listener.ToFunction(Env7));
    // The second call reads the same window again, which shows that the first did not consume it.
    invoker.Invoke(Env7, nullptr, listener.ToFunction(Env7));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 1, 2}));
    EXPECT_EQ(Env7->GetStack().GetTopIndex(), top);
    // Whoever pushed the arguments removes them; the invoker does not.
    Env7->Drop(2);
}

} // namespace
} // namespace LsTest::AS2
