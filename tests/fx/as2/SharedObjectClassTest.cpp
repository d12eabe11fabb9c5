// The SharedObject class as its row installs it, over the movie's state bag and an in-memory store:
// getLocal's cache and name check, no store and failed loads, a replaced constructor, flush, clear
// and getSize at their edges, a round trip into a second movie, other receivers and a sweep.
#include "fx/as2/ArrayObject.h"
#include "fx/as2/SharedObject.h"
#include "tests/fx/as2/NativeMovieFixture.h"
#include "tests/fx/as2/support/RecordingSharedObjectStore.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace LsTest::AS2
{
namespace
{

// The message type by which the log's texts are filtered when the reported errors are counted.
constexpr uint32_t ScriptError = 0x34000;

// Tests call the class's methods through the harness and then look at two sides: the script values
// that come back, and the store, which counts its loads and keeps each written tree as a list of
// events. The store is reached only through the movie's state bag, so a test can take it away,
// make it fail, or share it with another movie.
class SharedObjectClass : public NativeMovieFixture
{
protected:
    // The base comes first because it makes the rig and Env used below. Adopt takes over the
    // reference that new returned, so no extra release is needed.
    void SetUp() override
    {
        NativeMovieFixture::SetUp();
        Store.Adopt(new RecordingSharedObjectStore);
        Install(Rig.get(), Store.GetPtr());
        Class = ClassObject(Env);
    }
    // Undoes SetUp in reverse: the class value belongs to the movie, so it is let go before the
    // base takes the rig down.
    void TearDown() override
    {
        Class = Value();
        Store.Clear();
        NativeMovieFixture::TearDown();
    }
    // Static and given its rig, so the round trip test can put the same store into a second movie.
    static void Install(MovieRig* rig, RecordingSharedObjectStore* store)
    {
        rig->Movie->GetStateBagImpl()->SetState(State_SharedObjectManager, store);
    }
    // Takes the class from the table of built-in classes. SetUp does this before a test can
    // replace the global "SharedObject", so Class keeps meaning the built-in one.
    static Value ClassObject(ScriptEnvironment* env)
    {
        const FunctionBinding constructor =
            env->GetGlobals()->GetBuiltinClass(env, env->GetGlobals()->GetBuiltin(Builtin_SharedObject));
        Value v;
        v.SetObject(constructor.GetFunction());
        return v;
    }
    MemberInterface* ClassPtr() const { return Class.ToMemberInterface(Env); }
    std::string Show(const Value& v) const { return v.ToString(Env).ToCStr(); }
    Value Str(const char* text) const { return Value(Env->CreateString(text)); }
    Value Member(const Value& object, const char* name) const
    {
        Value v;
        object.ToMemberInterface(Env)->GetMember(Env, Env->CreateString(name), &v);
        return v;
    }
    void Put(const Value& object, const char* name, const Value& v) const
    {
        object.ToMemberInterface(Env)->SetMember(Env, Env->CreateString(name), v, 0);
    }
    Value NewObject() const
    {
        ScriptGlobals* globals = Env->GetGlobals();
        Object* made =
            Env->CreateObjectByName(globals->GetGlobalObject(), globals->GetBuiltin(Builtin_Object), 0, -1);
        Value v;
        v.SetObject(made);
        // The value took a reference of its own, so the creator's is dropped and the object lives
        // as long as the value does.
        made->Release();
        return v;
    }
    Value Function() const
    {
        // The body is empty because only the kind of the value matters to sizes and flushes.
        Value v;
        v.SetObject(new TestFunction(Env->GetGlobals()->GetCollector(), [](CallRecord&) {}));
        v.GetObjectPtr()->Release();
        return v;
    }
    // Keys are the path, a colon and the name: ":f" for "f" without a path, "/:save" for "save"
    // under "/".
    std::string Stored(const char* key) { return Dump(Store->Stored[key]); }
    // The events of a dump without their order (member tables keep no insertion order).
    static std::multiset<std::string> Tokens(const std::string& dump)
    {
        std::multiset<std::string> out;
        std::istringstream in(dump);
        for (std::string token; in >> token;)
            out.insert(token);
        return out;
    }

    Ptr<RecordingSharedObjectStore> Store;
    Value Class;
};

TEST_F(SharedObjectClass, GetLocalKeepsOneObjectPerPathAndName)
{
    const Value x = Harness->CallMethod(ClassPtr(), "getLocal", "x");
    ASSERT_EQ(x.GetKind(), ValueKind::Object);
    EXPECT_EQ(x.GetObjectPtr()->GetObjectType(), ObjectType_SharedObject);
    EXPECT_EQ(Member(x, "data").GetKind(), ValueKind::Object);
    EXPECT_EQ(Harness->CallMethod(ClassPtr(), "getLocal", "x").GetObjectPtr(), x.GetObjectPtr());
    const Value rooted = Harness->CallMethod(ClassPtr(), "getLocal", "x", "/");
    ASSERT_EQ(rooted.GetKind(), ValueKind::Object);
    // An absent path and "/" are different keys, so the same name gives two objects.
    EXPECT_NE(rooted.GetObjectPtr(), x.GetObjectPtr());
    EXPECT_EQ(Harness->CallMethod(ClassPtr(), "getLocal", "x", "/").GetObjectPtr(), rooted.GetObjectPtr());
    // The cache answers before the store is asked again.
    EXPECT_EQ(Store->Loads, 2);
    EXPECT_TRUE(Harness->CallMethod(ClassPtr(), "getLocal").IsUndefined());
}

TEST_F(SharedObjectClass, NamesAreCheckedPathsAreNot)
{
    struct Case
    {
        const char* Name;
        bool Accepted;
    };
    // The literal with U+00A0 is split in two because "b" is a hex digit and would otherwise be
    // read as part of the \xA0 escape.
    const Case cases[] = {
        {"a b", false},
        {"a:b", false},
        {"a\tb", false},
        {"q?", false},
        {"\xE3\x80\x80", false}, // U+3000
        {"a\xC2\xA0"
         "b",
         true}, // U+00A0 is no white space here
        {"", true},
        {"dir/x.y", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The path holds a colon, blanks and a question mark, which the same check refuses in a
        // name. The accepted rows thus show that the path is not checked.
        const Value so = Harness->CallMethod(ClassPtr(), "getLocal", c.Name, "a path: with ? anything");
        EXPECT_EQ(so.GetKind(), c.Accepted ? ValueKind::Object : ValueKind::Null);
    }
}

TEST_F(SharedObjectClass, NoStoreOrAFailedLoadGivesNullAndCachesNothing)
{
    Store->FailLoads = true;
    EXPECT_EQ(Harness->CallMethod(ClassPtr(), "getLocal", "x").GetKind(), ValueKind::Null);
    Store->FailLoads = false;
    EXPECT_EQ(Harness->CallMethod(ClassPtr(), "getLocal", "x").GetKind(), ValueKind::Object);
    // The second call had to ask the store again, so the failure was not remembered. A failed load
    // counts as a load too.
    EXPECT_EQ(Store->Loads, 2);

    Rig->Movie->GetStateBagImpl()->SetState(State_SharedObjectManager, nullptr);
    // A fresh name is needed here: "x" is cached by now and would be answered without a store.
    EXPECT_EQ(Harness->CallMethod(ClassPtr(), "getLocal", "y").GetKind(), ValueKind::Null);
    // The null results come silently, with no line in the script log.
    EXPECT_TRUE(Harness->Lines().empty());
}

TEST_F(SharedObjectClass, AReplacedConstructorGivesNull)
{
    Value objectClass;
    Object* global = Env->GetGlobals()->GetGlobalObject();
    objectClass.SetObject(
        Env->GetGlobals()->GetBuiltinClass(Env, Env->GetGlobals()->GetBuiltin(Builtin_Object)).GetFunction());
    // The global name now means the Object class. getLocal is still reached through the built-in
    // class fetched in SetUp, so what is tested is how it reacts to the replaced name.
    global->SetMember(Env, Env->CreateString("SharedObject"), objectClass, 0);
    EXPECT_EQ(Harness->CallMethod(ClassPtr(), "getLocal", "x").GetKind(), ValueKind::Null);
    // It gives up before the store is asked for anything.
    EXPECT_EQ(Store->Loads, 0);
}

TEST_F(SharedObjectClass, SizeCountsNamesNumbersAndTexts)
{
    const Value so = Harness->CallMethod(ClassPtr(), "getLocal", "size");
    const Value data = Member(so, "data");
    EXPECT_EQ(Show(Harness->CallMethod(so.GetObjectPtr(), "getSize")), "0");
    Put(data, "a", Value(1.0));
    Put(data, "b", Str("xy"));
    // A number counts 4 and a text its length, each plus the name: "a" is 1 + 4 and "b" is 1 + 2,
    // together 8.
    EXPECT_EQ(Show(Harness->CallMethod(so.GetObjectPtr(), "getSize")), "8");
    // Kinds with no value size add their names only.
    Put(data, "t", Value(true));
    Put(data, "nu", Value::MakeNull());
    Put(data, "und", Value());
    Put(data, "fn", Function());
    // Only the names are added: "t" 1, "nu" 2, "und" 3 and "fn" 2 bring 8 to 16.
    EXPECT_EQ(Show(Harness->CallMethod(so.GetObjectPtr(), "getSize")), "16");
    // A nested object counts its members; one holding itself is entered once.
    const Value inner = NewObject();
    Put(inner, "i", Value(int32_t(3)));
    Put(inner, "self", inner);
    Put(data, "o", inner);
    // Adds "o" 1, "i" 1 + 4 and "self" 4, which is 10. The integer counts like any number, and the
    // link back to itself adds just its name.
    EXPECT_EQ(Show(Harness->CallMethod(so.GetObjectPtr(), "getSize")), "26");
}

TEST_F(SharedObjectClass, FlushWritesTheTreeOnceAndClearEmptiesIt)
{
    const Value so = Harness->CallMethod(ClassPtr(), "getLocal", "f");
    const Value data = Member(so, "data");
    Put(data, "n", Value(int32_t(12)));
    EXPECT_TRUE(Harness->CallMethod(so.GetObjectPtr(), "flush").IsUndefined());
    // In a dump B and E frame the tree, and each property is name=value:kind, with 5 for numbers
    // and 6 for texts. The integer 12 goes out as a number with six decimals.
    EXPECT_EQ(Stored(":f"), "B n=12.000000:5 E");

    const Value shared = NewObject();
    Put(shared, "q", Str("s"));
    Put(data, "p", shared);
    Put(data, "r", shared);
    // Functions leave no event at all, so "fn" must not show up in the dump below.
    Put(data, "fn", Function());
    (void)Harness->CallMethod(so.GetObjectPtr(), "flush");
    // Members go in the member table's order; the shared object is written under one name only.
    const std::string both = Stored(":f");
    // Both orders of "n" and "p" are accepted, but the shared object must appear under "p" and not
    // under "r".
    EXPECT_TRUE(both == "B n=12.000000:5 {p q=s:6 } E" || both == "B {p q=s:6 } n=12.000000:5 E") << both;

    EXPECT_TRUE(Harness->CallMethod(so.GetObjectPtr(), "clear").IsUndefined());
    // No flush was called in between: clear itself writes the empty tree to the store.
    EXPECT_EQ(Stored(":f"), "B E");
    const Value cleared = Member(so, "data");
    ASSERT_EQ(cleared.GetKind(), ValueKind::Object);
    // Clear puts a new object in place of the old one, so a script that kept the old "data" no
    // longer reaches the saved tree.
    EXPECT_NE(cleared.GetObjectPtr(), data.GetObjectPtr());
    EXPECT_EQ(Show(Harness->CallMethod(so.GetObjectPtr(), "getSize")), "0");

    // Without a store clear still replaces "data"; nothing is written.
    Rig->Movie->GetStateBagImpl()->SetState(State_SharedObjectManager, nullptr);
    // Gives clear something to remove, so the size of 0 below says something.
    Put(cleared, "z", Value(1.0));
    (void)Harness->CallMethod(so.GetObjectPtr(), "clear");
    EXPECT_NE(Member(so, "data").GetObjectPtr(), cleared.GetObjectPtr());
    EXPECT_EQ(Show(Harness->CallMethod(so.GetObjectPtr(), "getSize")), "0");
    (void)Harness->CallMethod(so.GetObjectPtr(), "flush");
    // Still the stream from the first clear, since neither call had a store to write to.
    EXPECT_EQ(Stored(":f"), "B E");
    EXPECT_TRUE(Harness->Lines().empty());
}

TEST_F(SharedObjectClass, ATreeComesBackInASecondMovie)
{
    const Value so = Harness->CallMethod(ClassPtr(), "getLocal", "save", "/");
    const Value data = Member(so, "data");
    Put(data, "n", Value(12.5));
    Put(data, "tiny", Value(0.0000001)); // six decimals: stored as 0
    Put(data, "s", Str("a b"));
    Put(data, "yes", Value(true));
    Put(data, "none", Value::MakeNull());
    ArrayObject* list = Env->CreateArray();
    ASSERT_TRUE(list->PushBack(Value(int32_t(1))));
    ASSERT_TRUE(list->PushBack(Str("x")));
    Value listValue;
    listValue.SetObject(list);
    // The value holds the list now, so the creator's reference goes.
    list->Release();
    const Value inner = NewObject();
    Put(inner, "list", listValue);
    Put(data, "inner", inner);
    (void)Harness->CallMethod(so.GetObjectPtr(), "flush");
    // Copied before the second movie flushes, because that flush writes to the same key.
    const std::string written = Stored("/:save");

    // Declared before the values taken from it. C++ destroys locals in reverse, so those values go
    // before their movie does. The new movie starts with no cached object, so getLocal has to
    // load.
    MovieRig second;
    ASSERT_TRUE(second.Start(RigMovie(8)));
    Install(&second, Store.GetPtr());
    // Values of the second movie are read with its own environment and never with Env.
    ScriptEnvironment* env2 = second.Root->Binding(second.Level0())->Env.get();
    NativeHarness harness2(env2, second.TheLog.GetPtr());
    const Value class2 = ClassObject(env2);
    const Value again = harness2.CallMethod(class2.ToMemberInterface(env2), "getLocal", "save", "/");
    ASSERT_EQ(again.GetKind(), ValueKind::Object);
    Value data2;
    again.GetObjectPtr()->GetMember(env2, env2->CreateString("data"), &data2);
    const auto read = [&](const Value& object, const char* name)
    {
        Value v;
        object.ToMemberInterface(env2)->GetMember(env2, env2->CreateString(name), &v);
        return v;
    };
    EXPECT_EQ(read(data2, "n").ToNumber(env2), 12.5);
    EXPECT_EQ(read(data2, "tiny").ToNumber(env2), 0.0);
    EXPECT_STREQ(read(data2, "s").ToString(env2).ToCStr(), "a b");
    EXPECT_EQ(read(data2, "yes").GetKind(), ValueKind::Boolean);
    EXPECT_EQ(read(data2, "none").GetKind(), ValueKind::Null);
    const Value list2 = read(read(data2, "inner"), "list");
    ASSERT_EQ(list2.GetKind(), ValueKind::Object);
    EXPECT_EQ(list2.GetObjectPtr()->GetObjectType(), ObjectType_Array);
    // The 1 was pushed as an integer and stored as 1.000000, yet prints as "1" again.
    EXPECT_STREQ(list2.ToString(env2).ToCStr(), "1,x");
    // Written back from the second movie, the same events.
    (void)harness2.CallMethod(again.GetObjectPtr(), "flush");
    // Compared as tokens because the order of members may differ between the two movies.
    EXPECT_EQ(Tokens(Stored("/:save")), Tokens(written));
}

TEST_F(SharedObjectClass, OtherReceiversAreReported)
{
    const Value so = Harness->CallMethod(ClassPtr(), "getLocal", "r");
    const Value plain = NewObject();
    // The table ends at an entry without a name. The method is looked up on the real shared object
    // but run with another receiver, once a plain object and once none.
    for (const FunctionTableEntry* e = SharedObjectMethods; e->Name; ++e)
        for (MemberInterface* self : {plain.ToMemberInterface(Env), static_cast<MemberInterface*>(nullptr)})
        {
            SCOPED_TRACE(std::string(e->Name) + (self ? " on an object" : " on null"));
            EXPECT_TRUE(
                Harness->CallMethodWith(so.GetObjectPtr(), e->Name, {}, self, self != nullptr).IsUndefined());
            // One line for each call, so the harness starts its lines afresh while the rig's log
            // keeps adding up.
            ASSERT_EQ(Harness->Lines().size(), 1u);
            EXPECT_EQ(Harness->Lines()[0],
                      "Error: Null or invalid 'this' is used for a method of SharedObject class.\n");
        }
    // Three methods times two receivers. A new entry in the method table changes this number.
    EXPECT_EQ(Rig->TheLog->Texts(ScriptError).size(), 6u);
    // The object the methods were looked up on was not flushed in place of the wrong receiver.
    EXPECT_TRUE(Store->Stored[":r"].empty());
}

TEST_F(SharedObjectClass, SweepOverAwkwardValues)
{
    const Value so = Harness->CallMethod(ClassPtr(), "getLocal", "sweep");
    std::vector<NamedThis> kinds = Harness->SweepThisKinds(nullptr, nullptr, {"SharedObject", "String"});
    // Adds a real shared object, so the methods also get past their receiver check.
    kinds.push_back({"loaded", so.ToMemberInterface(Env)});
    const std::vector<NamedValue> values = Harness->SweepValues(Value(), Value());
    size_t calls = Harness->Sweep(SharedObjectMethods, kinds, values);
    calls += Harness->Sweep(SharedObjectStaticMethods, kinds, values);
    // Single results are not compared. The count makes sure that the sweep really ran through its
    // combinations.
    EXPECT_GT(calls, 1000u);
}

} // namespace
} // namespace LsTest::AS2
