// Shared objects: the name check, getLocal's cache, and the data tree through a recording store:
// load conversions, arrays, objects reached twice, functions, sizes, cycles, non-object data and
// hostile event streams (pops past the root, deep pushes).
#include "fx/as2/SharedObject.h"
#include "fx/Value.h"
#include "fx/as2/ArrayObject.h"
#include "tests/fx/as2/support/RecordingSharedObjectStore.h"
#include "tests/fx/as2/support/ScriptFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace LsTest::AS2
{
namespace
{

using Kind = Lodestone::Fx::Value::ValueKind;

// Here the functions behind the class are called directly, with no movie. Load puts a list of
// events into the store under the key of the object from Make and lets the loader build the data
// from it. Flush goes the other way and turns the tree into a dump that can be compared as text.
// Each shared object handed out owns a reference, which Held keeps until TearDown.
class SharedObjects : public ScriptFixture
{
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        Store = new RecordingSharedObjectStore;
    }
    // The objects and the store are released before the base takes down the collector they were
    // made with.
    void TearDown() override
    {
        for (Object* o : Held)
            o->Release();
        Store->Release();
        ScriptFixture::TearDown();
    }
    // The default name with the empty path gives the key ":so", on which Load relies. The object
    // is new each time, since Make goes around the cache, and it has no loaded data yet.
    SharedObjectObject* Make(const char* name = "so")
    {
        auto* so = new SharedObjectObject(Gc);
        Held.push_back(so);
        EXPECT_TRUE(so->SetNameChecked(name, ""));
        return so;
    }
    // Every successful call returns a reference of its own, also for a cached object. The same
    // pointer may therefore stand in Held several times and is released as often.
    SharedObjectObject* GetLocal(const char* name, const char* path)
    {
        SharedObjectObject* so = GetLocalSharedObject(Env7, Str(name), Str(path), Store, nullptr);
        if (so) Held.push_back(so);
        return so;
    }
    // A missing member reads as undefined, so a test has to check the kind where false or null
    // must be told from absent.
    Value Member(Object* o, const char* name)
    {
        Value v;
        o->GetMemberDirect(Env7->GetNameContext(), Str(name), &v);
        return v;
    }
    void Put(Object* o, const char* name, const Value& v)
    {
        o->SetMemberDirect(Env7->GetNameContext(), Str(name), v, 0);
    }
    // The data object of a loaded shared object.
    Object* Data(SharedObjectObject* so) { return Member(so, "data").GetObjectPtr(); }
    // Loads events into a new shared object's data.
    Object* Load(const std::vector<StoreEvent>& events)
    {
        // Replaces whatever was stored under the key, so only the last events count.
        Store->Stored[":so"] = events;
        SharedObjectObject* so = Make();
        EXPECT_TRUE(LoadSharedObjectData(Env7, so, Store, nullptr));
        // The pointer carries no reference. It stays valid because Held keeps the shared object,
        // which holds the data.
        return Data(so);
    }
    std::string Flush(SharedObjectObject* so)
    {
        // Declared before the visitor, which writes into it and so must be destroyed first. The
        // store itself is not touched.
        std::vector<StoreEvent> events;
        Ptr<SharedObjectDataVisitor> out;
        out.Adopt(new RecordingVisitor(&events));
        FlushSharedObject(Env7, so, out.GetPtr());
        return Dump(events);
    }

    RecordingSharedObjectStore* Store = nullptr;
    std::vector<Object*> Held;
};

TEST_F(SharedObjects, NameCheck)
{
    struct Case
    {
        const char* Name;
        bool Passes;
    };
    // The table covers single bytes as well as whole characters: U+3000 is refused in its
    // three-byte form, while U+13000 passes because the check sees the full code point.
    const Case cases[] = {
        {"a b", false},
        {"a\tb", false},
        {"a:b", false},
        {"a~b", false},
        {"a\"b", false},
        {"#", false},
        {"50%", false},
        {"a&b", false},
        {"'", false},
        {"a,b", false},
        {"a;b", false},
        {"<>", false},
        {"?", false},
        {"a\\b", false},
        {"x\xE3\x80\x80", false}, // U+3000
        {"abc_$/.09", true},
        {"", true},
        {"a\xC2\xA0"
         "b",
         true},                     // U+00A0
        {"\xF0\x93\x80\x80", true}, // U+13000: its low 16 bits would be U+3000
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A fresh object for each row, so the empty strings expected after a refusal cannot be
        // left over from an earlier one.
        auto* so = new SharedObjectObject(Gc);
        EXPECT_EQ(so->SetNameChecked(c.Name, "/p"), c.Passes);
        EXPECT_STREQ(so->GetName().ToCStr(), c.Passes ? c.Name : "");
        // A refused name keeps the path from being set too, although nothing is wrong with the
        // path.
        EXPECT_STREQ(so->GetLocalPath().ToCStr(), c.Passes ? "/p" : "");
        so->Release();
    }
}

TEST_F(SharedObjects, GetLocalCachesByPathAndName)
{
    SharedObjectObject* a = GetLocal("prefs", "/app");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLocal("prefs", "/app"), a);
    SharedObjectObject* b = GetLocal("prefs", "/other");
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // Three successful calls but two loads, as the repeated one came from the cache.
    EXPECT_EQ(Store->Loads, 2);
    ASSERT_NE(Data(a), nullptr);

    EXPECT_EQ(GetLocal("bad name", "/app"), nullptr);
    Store->FailLoads = true;
    EXPECT_EQ(GetLocal("fresh", "/app"), nullptr);
    // Without a store a name that is not cached gives null, just like a failed load.
    EXPECT_EQ(GetLocalSharedObject(Env7, Str("nostore"), Str(""), nullptr, nullptr), nullptr);
    Gc->Collect(nullptr);
    // FailLoads is still set, so a new load would have answered null. Getting the same object back
    // shows that the entry is still cached.
    EXPECT_EQ(GetLocal("prefs", "/app"), a); // the cache keeps it across a collection
}

TEST_F(SharedObjects, LoadConvertsByKind)
{
    // The texts are chosen to show how loosely they are read: "trueish" counts as true, "tru" does
    // not, and the number stops at the first character that does not fit, so "2.5e1x" is 25.
    Object* data = Load({{StoreEvent::Begin, "", ""},
                         {StoreEvent::AddProperty, "t", "trueish", Kind::Kind_Boolean},
                         {StoreEvent::AddProperty, "f", "tru", Kind::Kind_Boolean},
                         {StoreEvent::AddProperty, "i", "12", Kind::Kind_Int},
                         {StoreEvent::AddProperty, "u", "12", Kind::Kind_UInt},
                         {StoreEvent::AddProperty, "n", "2.5e1x", Kind::Kind_Number},
                         {StoreEvent::AddProperty, "s", "text", Kind::Kind_String},
                         {StoreEvent::AddProperty, "z", "", Kind::Kind_Null},
                         {StoreEvent::End, "", ""}});
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(Member(data, "t").GetBoolean());
    // The kind is checked as well because a missing member would not be a stored false.
    EXPECT_EQ(Member(data, "f").GetKind(), ValueKind::Boolean);
    EXPECT_FALSE(Member(data, "f").GetBoolean());
    // Properties of the integer kinds are dropped on loading. The writer turns integers into
    // numbers, so it does not depend on them.
    EXPECT_TRUE(Member(data, "i").IsUndefined());
    EXPECT_TRUE(Member(data, "u").IsUndefined());
    EXPECT_EQ(Member(data, "n").GetNumber(), 25);
    EXPECT_EQ(Text(Env7, Member(data, "s")), "text");
    EXPECT_EQ(Member(data, "z").GetKind(), ValueKind::Null);
}

TEST_F(SharedObjects, ArraysAndObjectsRoundTrip)
{
    SharedObjectObject* so = Make();
    Value root = NewObject();
    Value inner = NewObject();
    ArrayObject* list = Env7->CreateArray();
    ASSERT_TRUE(list->PushBack(Value(int32_t(12))));
    ASSERT_TRUE(list->PushBack(Value(Str("b"))));
    Value listValue;
    listValue.SetObject(list);
    // From here on the list is kept by listValue, and then by the tree it is put into.
    list->Release();
    Put(root.GetObjectPtr(), "list", listValue);
    Put(inner.GetObjectPtr(), "flag", Value(true));
    Put(root.GetObjectPtr(), "one", inner);
    Put(root.GetObjectPtr(), "two", inner); // the same object again: written once
    Put(root.GetObjectPtr(), "fn", Fn([](CallRecord&) {}));
    Put(root.GetObjectPtr(), "u", Value());
    SetSharedObjectData(Env7, so, root.GetObjectPtr());

    const std::string written = Flush(so);
    // In visit order: "two" comes before "one", so the shared object is written under "two" alone.
    EXPECT_EQ(written, "B u=:0 {two flag=true:2 } [list 0=12.000000:5 1=b:6 ] E");

    Store->Stored[":so"].clear();
    Ptr<SharedObjectDataVisitor> writer;
    // Writes under the same name and path that Make gives, so the next load finds this stream
    // under ":so".
    writer.Adopt(Store->OpenWriter(String("so"), String(""), nullptr));
    FlushSharedObject(Env7, so, writer.GetPtr());
    SharedObjectObject* back = Make();
    ASSERT_TRUE(LoadSharedObjectData(Env7, back, Store, nullptr));
    // Compared as plain text, so the members of the loaded tree must also come out in the same
    // order as before.
    EXPECT_EQ(Flush(back), written);
    Value loaded = Member(Data(back), "list");
    // Guards the cast below: the list must come back as an array and not as an object with the
    // members "0" and "1".
    ASSERT_EQ(loaded.GetObjectPtr()->GetObjectType(), ObjectType_Array);
    auto* array = static_cast<ArrayObject*>(loaded.GetObjectPtr());
    ASSERT_EQ(array->GetSize(), 2u);
    EXPECT_EQ(array->GetElement(0)->GetNumber(), 12);
    EXPECT_EQ(Text(Env7, *array->GetElement(1)), "b");
}

TEST_F(SharedObjects, SizeCountsNamesNumbersAndTexts)
{
    SharedObjectObject* so = Make();
    Value root = NewObject();
    Put(root.GetObjectPtr(), "a", Value(1.0));
    Put(root.GetObjectPtr(), "bb", Value(Str("xyz")));
    SetSharedObjectData(Env7, so, root.GetObjectPtr());
    // "a" is 1 + 4 for a number, and "bb" is 2 + 3 for the text, which makes 10.
    EXPECT_EQ(GetSharedObjectSize(Env7, so), 10u);

    // A cycle back to the root: each object is counted and written once.
    Value child = NewObject();
    Put(root.GetObjectPtr(), "c", child);
    Put(child.GetObjectPtr(), "up", root);
    // "c" adds 1 and "up" adds 2. Both hold objects, which have no size of their own, and the root
    // is not entered again through "up".
    EXPECT_EQ(GetSharedObjectSize(Env7, so), 10u + 1 + 2);
    // The child is written as an empty object, since its only member leads back to the root, which
    // is already being written.
    EXPECT_EQ(Flush(so), "B a=1.000000:5 bb=xyz:6 {c } E");
}

TEST_F(SharedObjects, NonObjectDataHasNoSizeAndAnEmptyFlush)
{
    SharedObjectObject* so = Make();
    // Sets the member itself and not through SetSharedObjectData, because that takes an object.
    so->SetMemberDirect(Env7->GetNameContext(), Str("data"), Value(5.0), 0);
    EXPECT_EQ(GetSharedObjectSize(Env7, so), 0u);
    // The start and end are still sent, so the saved tree becomes empty instead of keeping old
    // content.
    EXPECT_EQ(Flush(so), "B E");
    FlushSharedObject(Env7, so, nullptr); // no visitor: nothing
}

TEST_F(SharedObjects, HostileStreamsLeaveUsableData)
{
    // One pop comes even before the start of the stream. This one and the three array pops after
    // it have nothing to close, and "kept" must still land in the root.
    std::vector<StoreEvent> events{{StoreEvent::PopObject, "", ""}, {StoreEvent::Begin, "", ""}};
    for (int i = 0; i < 3; ++i)
        events.push_back({StoreEvent::PopArray, "", ""});
    events.push_back({StoreEvent::AddProperty, "kept", "1", Kind::Kind_Number});
    // Objects and arrays take turns, beginning with an object, far past the depth that is kept.
    for (int i = 0; i < 1000; ++i)
        events.push_back({i % 2 ? StoreEvent::PushArray : StoreEvent::PushObject, "d", ""});
    events.push_back({StoreEvent::AddProperty, "deep", "1", Kind::Kind_Number});
    // All are object pops, although half of the pushes were arrays. "after" has to end up in the
    // root again all the same.
    for (int i = 0; i < 1000; ++i)
        events.push_back({StoreEvent::PopObject, "", ""});
    events.push_back({StoreEvent::AddProperty, "after", "2", Kind::Kind_Number});
    events.push_back({StoreEvent::End, "", ""});
    Object* data = Load(events);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Member(data, "kept").GetNumber(), 1);
    EXPECT_EQ(Member(data, "after").GetNumber(), 2);

    // The kept depth: MaxDataDepth containers below the root.
    unsigned depth = 0;
    // Walks down from the root, one container a round: an object is left through its member "d",
    // an array through its first element. The walk ends at the first value that is not an object.
    for (Object* o = Member(data, "d").GetObjectPtr(); o; ++depth)
    {
        Value next;
        if (o->GetObjectType() == ObjectType_Array)
            next = static_cast<ArrayObject*>(o)->GetSize() ? *static_cast<ArrayObject*>(o)->GetElement(0)
                                                           : Value();
        else
            next = Member(o, "d");
        o = next.GetKind() == ValueKind::Object ? next.GetObjectPtr() : nullptr;
    }
    EXPECT_EQ(depth, MaxDataDepth);

    SharedObjectObject* so = Make();
    SetSharedObjectData(Env7, so, data);
    EXPECT_GT(GetSharedObjectSize(Env7, so), 0u);
    const std::string flushed = Flush(so);
    // The root is written as B and E and not as a brace, so the opening braces and brackets count
    // just the containers below it.
    EXPECT_EQ(std::count(flushed.begin(), flushed.end(), '{') +
                  std::count(flushed.begin(), flushed.end(), '['),
              MaxDataDepth);
}

// Members whose set keeps nothing: a "__resolve" that holds only a function, and a script setter
// that drops its value. The loader still fills what it made, and what was kept is whole.
TEST_F(SharedObjects, MembersThatKeepNothingStillLoad)
{
    Value prototype;
    // The accessor goes on the prototype of all plain objects, so the data object the loader makes
    // inherits it.
    prototype.SetObject(Globals->GetPrototype(Builtin_Object));
    int sets = 0;
    // Only counts its calls and stores nothing, so the value given to "dropped" is lost.
    const Value setter = Fn([&](CallRecord&) { ++sets; });
    const Value getter = Fn([](CallRecord&) {});
    CallMember(prototype.GetObjectPtr(), "addProperty", prototype.GetObjectPtr(),
               {Value(Str("dropped")), getter, setter});
    std::vector<StoreEvent> events{{StoreEvent::Begin, "", ""}};
    // Both names get the same small tree. The loader must go on filling an object and an inner
    // array that the root did not keep, and then find its way back to the root.
    for (const char* name : {"__resolve", "dropped"})
    {
        events.push_back({StoreEvent::PushObject, name, ""});
        events.push_back({StoreEvent::PushArray, "inner", ""});
        events.push_back({StoreEvent::AddProperty, "0", "text", Kind::Kind_String});
        events.push_back({StoreEvent::PopArray, "", ""});
        events.push_back({StoreEvent::AddProperty, "n", "3", Kind::Kind_Number});
        events.push_back({StoreEvent::PopObject, "", ""});
    }
    events.push_back({StoreEvent::AddProperty, "after", "2", Kind::Kind_Number});
    events.push_back({StoreEvent::End, "", ""});
    Object* data = Load(events);
    ASSERT_NE(data, nullptr);
    // The setter ran once, for the object pushed as "dropped". Filling that object later does not
    // set the member again.
    EXPECT_EQ(sets, 1);
    EXPECT_NE(Member(data, "__resolve").GetKind(), ValueKind::Object);
    EXPECT_EQ(Member(data, "after").GetNumber(), 2);
    // Containers that were never kept may be collected here, and the data must stay readable
    // afterwards.
    Gc->Collect(nullptr);
    EXPECT_EQ(Member(data, "after").GetNumber(), 2);
}

} // namespace
} // namespace LsTest::AS2
