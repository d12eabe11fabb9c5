// The AsBroadcaster class as its row installs it: initialize, listeners added once and removed from
// the end, broadcasts over a snapshot that forward the call's own arguments, skipped entries, and the
// do-nothing member tables.
#include "fx/as2/AsBroadcasterClass.h"
#include "fx/as2/ArrayObject.h"
#include "fx/as2/CallRecord.h"
#include "tests/fx/as2/support/NativeHarness.h"
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace LsTest::AS2
{
namespace
{

// Starts each test with SourceObject already turned into a broadcaster, by calling initialize on
// the function that the built-in class hands out. Source keeps that object alive; SourceObject is
// a plain pointer to the same one.
class AsBroadcasterClass : public ScriptFixture
{
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        Harness = new NativeHarness(Env7, TheLog);
        const FunctionBinding constructor = Env7->GetBuiltinConstructor(Builtin_AsBroadcaster);
        ASSERT_FALSE(constructor.IsNull());
        ClassObject = constructor.GetFunction();
        Source = NewObject(&SourceObject);
        EXPECT_TRUE(Harness->CallMethodWith(ClassObject, "initialize", {Source}).IsUndefined());
    }
    void TearDown() override
    {
        // Source and Listeners are fixture members, so their destructors run after TearDown. They
        // are emptied here because the objects they hold must be released while the script
        // environment still exists.
        Source.SetUndefined();
        Listeners.clear();
        delete Harness;
        ScriptFixture::TearDown();
    }

    // Reads the member anew on each call, since initialize replaces the list and a test may store
    // something else under the name. It answers null for anything but an Array, and the type check
    // is what permits the cast. The pointer is borrowed from SourceObject's member.
    ArrayObject* ListenerArray()
    {
        Value v;
        SourceObject->GetMemberDirect(Env7->GetNameContext(), Str("_listeners"), &v);
        Object* o = v.ToObject(Env7);
        return o && o->GetObjectType() == ObjectType_Array ? static_cast<ArrayObject*>(o) : nullptr;
    }
    // A listener whose member m records "name arg arg...", then runs also.
    Value Listener(const std::string& name, std::function<void()> also = nullptr)
    {
        Object* o = nullptr;
        Value v = NewObject(&o);
        o->SetMemberDirect(Env7->GetNameContext(), Str("m"),
                           Fn(
                               [this, name, also](CallRecord& call)
                               {
                                   // The record is made before also runs, so a listener that edits
                                   // the list in the middle of a broadcast already appears in
                                   // Calls.
                                   std::string seen = name;
                                   for (unsigned i = 0; i < call.ArgCount; ++i)
                                       seen += " " + Text(Env7, *call.Arg(i));
                                   Calls.push_back(seen);
                                   if (also) also();
                               }),
                           0);
        // Holds the listener independently of the broadcaster's list, so one that is removed
        // during a test stays valid for later comparisons.
        Listeners.push_back(v);
        return v;
    }
    Value Call(const char* method, const std::vector<Value>& args)
    {
        return Harness->CallMethodWith(SourceObject, method, args);
    }

    NativeHarness* Harness = nullptr;
    Object* ClassObject = nullptr;
    Value Source;
    Object* SourceObject = nullptr;
    std::vector<Value> Listeners;
    std::vector<std::string> Calls;
};

TEST_F(AsBroadcasterClass, InitializeInstallsHiddenMembersOnObjectsOnly)
{
    // All four members are there and none is enumerable.
    struct Visible final : MemberVisitor
    {
        std::string Names;
        void Visit(const ASString& name, const Value&, uint8_t) override { Names += name.ToCStr(); }
    } visible;
    // A visit with flags 0 passes over don't-enum members. Empty Names together with four
    // successful HasMember checks therefore means the members exist and are hidden.
    SourceObject->VisitMembers(Env7->GetNameContext(), &visible, 0, nullptr);
    EXPECT_EQ("", visible.Names);
    for (const char* name : {"addListener", "broadcastMessage", "removeListener", "_listeners"})
        EXPECT_TRUE(SourceObject->HasMember(Env7->GetNameContext(), Str(name), false)) << name;
    ArrayObject* first = ListenerArray();
    ASSERT_NE(nullptr, first);
    // The old list gets an entry first. Otherwise a size of 0 after the second initialize would
    // not tell a new list from the old one.
    ASSERT_TRUE(first->PushBack(Listener("a")));
    // Again: a new empty list.
    Harness->CallMethodWith(ClassObject, "initialize", {Source});
    ASSERT_NE(nullptr, ListenerArray());
    EXPECT_NE(first, ListenerArray());
    EXPECT_EQ(0u, ListenerArray()->GetSize());
    // Nothing to make a broadcaster of: no call fails, nothing is logged.
    for (const Value& given : {Value(), Value(3.0), Value(Str("o")), Value::MakeNull()})
        EXPECT_TRUE(Harness->CallMethodWith(ClassObject, "initialize", {given}).IsUndefined());
    // No argument at all is tried apart from an explicit undefined, because the routine must not
    // read an argument beyond its count.
    Harness->CallMethodWith(ClassObject, "initialize", {});
    EXPECT_TRUE(TheLog->Entries.empty());
}

TEST_F(AsBroadcasterClass, ListenersAreAddedOnceAndTheLaterDuplicateRemovedFirst)
{
    const Value a = Listener("a");
    const Value b = Listener("b");
    EXPECT_EQ(true, Call("addListener", {a}).GetBoolean());
    EXPECT_EQ(true, Call("addListener", {a}).GetBoolean());
    EXPECT_EQ(true, Call("addListener", {b}).GetBoolean());
    // Three additions gave two entries: the repeated a was answered with true but not appended.
    ASSERT_EQ(2u, ListenerArray()->GetSize());
    ASSERT_TRUE(ListenerArray()->PushBack(a)); // a, b, a by a direct edit
    // The search starts at the end. Of a, b, a the entry at index 2 goes and a, b remains. A
    // search from the front would leave b, a and fail both element checks below.
    EXPECT_EQ(true, Call("removeListener", {a}).GetBoolean());
    ASSERT_EQ(2u, ListenerArray()->GetSize());
    EXPECT_EQ(a.GetObjectPtr(), ListenerArray()->GetElement(0)->GetObjectPtr());
    EXPECT_EQ(b.GetObjectPtr(), ListenerArray()->GetElement(1)->GetObjectPtr());
    // Neither a listener that was not added nor a plain number is found, so both removals answer
    // false and leave the list alone.
    EXPECT_EQ(false, Call("removeListener", {Listener("c")}).GetBoolean());
    EXPECT_EQ(false, Call("removeListener", {Value(3.0)}).GetBoolean());
    // A listener list that is no Array: adding answers true, removing false, nobody hears.
    SourceObject->SetMemberDirect(Env7->GetNameContext(), Str("_listeners"), Value(4.0), 0);
    EXPECT_EQ(true, Call("addListener", {a}).GetBoolean());
    EXPECT_EQ(false, Call("removeListener", {a}).GetBoolean());
    Call("broadcastMessage", {Value(Str("m"))});
    EXPECT_TRUE(Calls.empty());
    EXPECT_TRUE(TheLog->Entries.empty());
}

TEST_F(AsBroadcasterClass, BroadcastsWalkASnapshotSkippingWhatIsNoListener)
{
    const Value late = Listener("late");
    Value first;
    // These callbacks capture the test's locals by reference, so they may run only while this test
    // body is active.
    first = Listener("first", [&] { Call("addListener", {late}); });
    const Value second = Listener("second", [&] { Call("removeListener", {first}); });
    Object* without = nullptr;
    const Value silent = NewObject(&without);
    // The list is filled by direct edits to place a hole, a number, a string and an object without
    // m between the two real listeners. Each is a different reason for an entry to be skipped.
    ArrayObject* list = ListenerArray();
    ASSERT_TRUE(list->PushBack(first));
    ASSERT_TRUE(list->PushBackAbsent());
    ASSERT_TRUE(list->PushBack(Value(7.0)));
    ASSERT_TRUE(list->PushBack(Value(Str("first"))));
    ASSERT_TRUE(list->PushBack(silent));
    ASSERT_TRUE(list->PushBack(second));
    // The first argument names the method and is not passed on. Listeners get 1 and x, so the
    // first record reads "first 1 x". Although first is removed and late added while this runs,
    // neither changes who is called.
    EXPECT_TRUE(Call("broadcastMessage", {Value(Str("m")), Value(1.0), Value(Str("x"))}).IsUndefined());
    // late was added and first removed during the broadcast: only the next one sees that.
    EXPECT_EQ((std::vector<std::string>{"first 1 x", "second 1 x"}), Calls);
    // The list now ends with second, late, and first is gone, which gives exactly two records in
    // that order. The callback of second tries to remove first again and finds nothing.
    Calls.clear();
    Call("broadcastMessage", {Value(Str("m"))});
    EXPECT_EQ((std::vector<std::string>{"second", "late"}), Calls);
    EXPECT_TRUE(TheLog->Entries.empty());
}

TEST_F(AsBroadcasterClass, BroadcastForwardsItsOwnArgumentsWhateverLiesAbove)
{
    ASSERT_TRUE(ListenerArray()->PushBack(Listener("a")));
    Value function;
    ASSERT_TRUE(SourceObject->GetMemberDirect(Env7->GetNameContext(), Str("broadcastMessage"), &function));
    const int top = Env7->GetStack().GetTopIndex();
    // broadcastMessage("m", 1, 2), then values the caller keeps above its arguments.
    Env7->Push(Value(2.0));
    Env7->Push(Value(1.0));
    Env7->Push(Value(Str("m")));
    // Arguments were pushed last to first, so the name is on top and this index marks argument 0.
    // The numbers 1 and 2 lie below it, and the four values pushed next lie above.
    const int first = Env7->GetStack().GetTopIndex();
    for (const char* above : {"p", "q", "r", "s"})
        Env7->Push(Value(Str(above)));
    Value result;
    // The call is told to take 3 arguments from index first, not from the top of the stack. An
    // implementation that counted from the top would forward some of p, q, r, s instead of 1 and
    // 2.
    function.Invoke(&result, SourceObject, Env7, 3, first, "broadcastMessage");
    // Three arguments and four values above them make seven. The top is back at its old index only
    // if the broadcast removed everything it pushed itself.
    Env7->Drop(7);
    EXPECT_EQ(top, Env7->GetStack().GetTopIndex());
    EXPECT_EQ(std::vector<std::string>{"a 1 2"}, Calls);
    // A broadcast given only the name passes no arguments, even with more values below it.
    Calls.clear();
    Env7->Push(Value(Str("below")));
    Call("broadcastMessage", {Value(Str("m"))});
    Env7->Drop(1);
    EXPECT_EQ(std::vector<std::string>{"a"}, Calls);
}

TEST_F(AsBroadcasterClass, MethodsWithoutArgumentsOrThisDoNothing)
{
    const Value a = Listener("a");
    ASSERT_TRUE(ListenerArray()->PushBack(a));
    // The tables have no stored length; a row with a null Name ends them.
    for (const FunctionTableEntry* e = BroadcasterMethods; e->Name; ++e)
    {
        SCOPED_TRACE(e->Name);
        // The result starts as 77 so that any write shows, even one of undefined. With zero
        // arguments the routines must leave it alone, although this is a working broadcaster with
        // a listener.
        Value result(int32_t(77));
        CallRecord call(&result, SourceObject, &NoFunctionBinding, Env7, 0, Env7->GetStack().GetTopIndex());
        e->Routine(call);
        EXPECT_EQ(77, result.GetInteger());
    }
    // Without this: adding answers true, removing false, nothing is broadcast.
    EXPECT_EQ(true, Harness->CallRoutine(BroadcasterMethods[0].Routine, nullptr, {a}).GetBoolean());
    // Rows are picked by position: 0 adds, 1 broadcasts and 2 removes. Reordering the table would
    // make these checks call the wrong routine.
    EXPECT_EQ(false, Harness->CallRoutine(BroadcasterMethods[2].Routine, nullptr, {a}).GetBoolean());
    EXPECT_TRUE(
        Harness->CallRoutine(BroadcasterMethods[1].Routine, nullptr, {Value(Str("m"))}).IsUndefined());
    // The list still holds just the one a pushed above: without a this object, neither adding nor
    // removing had a list to reach.
    EXPECT_EQ(1u, ListenerArray()->GetSize());
    EXPECT_TRUE(Calls.empty());
}

TEST_F(AsBroadcasterClass, NoOpTablesAnswerUndefinedWhateverTheArguments)
{
    struct Table
    {
        const FunctionTableEntry* Entries;
        size_t Count;
    };
    // The counts are compared with a walk to the null Name, so a row added to or lost from a table
    // fails the test until its number here is changed.
    const Table tables[] = {
        {NoOpMouseMethods, 4},     {NoOpBroadcasterMethods, 3}, {NoOpKeyMethods, 6},
        {NoOpSelectionMethods, 9}, {NoOpIMEMethods, 9},         {NoOpBitmapDataMethods, 1},
    };
    for (const Table& t : tables)
    {
        Object* holder = nullptr;
        const Value held = NewObject(&holder);
        // The rows are installed on an object and called as members, so the check covers the
        // installed function values as well as the routines.
        InstallFunctions(holder, Env7->GetNameContext(), t.Entries, Member::Flag_DontEnum);
        size_t count = 0;
        for (const FunctionTableEntry* e = t.Entries; e->Name; ++e, ++count)
        {
            SCOPED_TRACE(e->Name);
            Env7->Push(Value(1.0));
            Env7->Push(Value(Str("x")));
            // Starting from 77 shows that undefined is really written by the call and is not just
            // what the value began with.
            Value result(int32_t(77));
            Value function;
            ASSERT_TRUE(holder->GetMemberDirect(Env7->GetNameContext(), Str(e->Name), &function));
            function.Invoke(&result, holder, Env7, 2, Env7->GetStack().GetTopIndex(), e->Name);
            Env7->Drop(2);
            EXPECT_TRUE(result.IsUndefined());
        }
        EXPECT_EQ(t.Count, count);
    }
    EXPECT_TRUE(TheLog->Entries.empty());
}

TEST_F(AsBroadcasterClass, SweepOverAwkwardValues)
{
    const std::vector<NamedThis> kinds = Harness->SweepThisKinds(nullptr, nullptr);
    const std::vector<NamedValue> values = Harness->SweepValues(Value(), Value());
    // Requiring more than one call for each kind of this on average catches a sweep that went
    // through too few combinations to mean anything.
    for (const FunctionTableEntry* table : {AsBroadcasterStaticMethods, BroadcasterMethods, NoOpKeyMethods})
        EXPECT_GT(Harness->Sweep(table, kinds, values), kinds.size());
}

} // namespace
} // namespace LsTest::AS2
