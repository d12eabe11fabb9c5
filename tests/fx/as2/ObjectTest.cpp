// Members of plain objects: name rules by version, flags, deletes, "__proto__", "__resolve",
// enumeration, watch points, inherited setters and walks along prototype chains with cycles.
#include "fx/core/MovieImpl.h"
#include "tests/fx/as2/ObjectFixture.h"
#include "tests/fx/as2/PlainEnvironment.h"

#include <gtest/gtest.h>

namespace LsTest::AS2
{
namespace
{

class ObjectMembers : public ObjectFixture
{
};

// Runs the same steps under versions 6 and 7, so each expectation that differs states the rule for
// both.
TEST_F(ObjectMembers, NamesMatchWithoutCaseUpToVersion6)
{
    for (uint8_t version : {6, 7})
    {
        SCOPED_TRACE(int(version));
        Object* o = NewObject();
        ASSERT_TRUE(o->SetMember(Env(version), Str("Foo"), Int(1), 0));
        // The lookup for "foo" finds "Foo" in version 6 and nothing in version 7.
        EXPECT_EQ(version == 6 ? "1" : "<none>", Get(o, version, "foo"));
        // HasMember is exact in every version.
        EXPECT_FALSE(o->HasMember(Names(version), Str("foo"), false));
        EXPECT_TRUE(o->HasMember(Names(version), Str("Foo"), false));
        ASSERT_TRUE(o->SetMember(Env(version), Str("foo"), Int(2), 0));
        // In version 6 the second store overwrites the member "Foo"; in version 7 it adds a second
        // one.
        EXPECT_EQ(version == 6 ? 1u : 2u, o->GetMembers().GetSize());
        EXPECT_EQ("2", Get(o, version, "foo"));
        // A stored member of other case keeps its key in SWF 6.
        EXPECT_EQ(version == 6, o->FindMemberRecord(Names(version), Str("FOO")) != nullptr);
        Drop(o);
    }
}

// SetMember obeys the flags of an existing member, while SetMemberDirect is used here to place
// members with chosen flags and to overwrite them.
TEST_F(ObjectMembers, FlagsGuardWritesAndDeletes)
{
    Object* o = NewObject();
    const NameContext n = Names(7);
    ASSERT_TRUE(o->SetMemberDirect(n, Str("ro"), Int(1), Member::Flag_ReadOnly));
    // A refused write returns false and leaves the old value in place.
    EXPECT_FALSE(o->SetMember(Env7, Str("ro"), Int(2), 0));
    EXPECT_EQ("1", Get(o, 7, "ro"));

    // Flags 7: hidden, undeletable, read-only.
    ASSERT_TRUE(o->SetMember(Env7, Str("h"), Int(5), 7));
    EXPECT_FALSE(o->SetMember(Env7, Str("h"), Int(6), 0));
    EXPECT_FALSE(o->DeleteMember(n, Str("h")));
    CollectingVisitor plain(Env7), hidden(Env7);
    o->VisitMembers(n, &plain, 0, nullptr);
    o->VisitMembers(n, &hidden, Visit_Hidden, nullptr);
    EXPECT_EQ(std::vector<std::string>{"ro"}, plain.Names());
    // The hidden flag of the visit adds "h" to "ro".
    EXPECT_EQ(2u, hidden.All.size());

    // Storing never changes flags; SetMemberFlags does, on the member of other case in SWF 6.
    ASSERT_TRUE(o->SetMemberDirect(n, Str("Foo"), Int(1), Member::Flag_DontDelete));
    ASSERT_TRUE(o->SetMemberDirect(n, Str("Foo"), Int(2), 0));
    // The second store passed flags 0, yet the delete is still refused: the flags of the first
    // store were kept.
    EXPECT_FALSE(o->DeleteMember(n, Str("Foo")));
    EXPECT_TRUE(o->SetMemberFlags(Names(6), Str("foo"), 0));
    // In version 7 there is no member spelled "foo", so nothing changes and the answer is false.
    EXPECT_FALSE(o->SetMemberFlags(n, Str("foo"), 0));
    EXPECT_TRUE(o->DeleteMember(n, Str("Foo")));
    Drop(o);
}

// Checks the answer and the size of the table together, since a wrong answer could hide a removal.
TEST_F(ObjectMembers, DeletesTouchOnlyTheOwnTable)
{
    struct Case
    {
        uint8_t Version;
        const char* Stored;
        const char* Deleted;
        bool Answer;
    };
    const Case cases[] = {
        {6, "Foo", "foo", true},  // removes the member stored as Foo
        {7, "Foo", "foo", false}, // Foo stays
        {7, "foo", "foo", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.Stored) + "/" + c.Deleted + " v" + std::to_string(c.Version));
        Object* o = NewObject();
        ASSERT_TRUE(o->SetMember(Env(c.Version), Str(c.Stored), Int(1), 0));
        EXPECT_EQ(c.Answer, o->DeleteMember(Names(c.Version), Str(c.Deleted)));
        // A successful delete leaves an empty table; a refused one leaves the single member.
        EXPECT_EQ(c.Answer ? 0u : 1u, o->GetMembers().GetSize());
        Drop(o);
    }

    Object* proto = NewObject();
    Object* o = NewObject();
    o->SetPrototype(Names(7), proto);
    ASSERT_TRUE(proto->SetMember(Env7, Str("inherited"), Int(1), 0));
    // The member is visible through the prototype but not owned, so the delete fails and the read
    // below still finds it.
    EXPECT_FALSE(o->DeleteMember(Names(7), Str("inherited")));
    EXPECT_EQ("1", Get(o, 7, "inherited"));
    EXPECT_FALSE(o->DeleteMember(Names(7), Str("absent")));
    // "__proto__" is created undeletable.
    EXPECT_FALSE(o->DeleteMember(Names(7), Str("__proto__")));
    Drop(o);
    Drop(proto);
}

// The prototype lives in a field of its own, and the member "__proto__" is a marker that redirects
// reads to it. Every way of setting it has to keep field, marker and reference count in step.
TEST_F(ObjectMembers, ProtoMemberReadsAndSetsThePrototype)
{
    Object* o = NewObject();
    EXPECT_EQ("undefined", Get(o, 7, "__proto__"));

    Object* proto = NewObject();
    ASSERT_TRUE(o->SetMember(Env7, Str("__proto__"), ObjectValue(proto), 0));
    EXPECT_EQ(proto, o->GetPrototype());
    // One reference is the test's, the other the object's.
    EXPECT_EQ(2u, Count(proto));
    Member record;
    ASSERT_TRUE(o->FindMember(Names(7), Str("__proto__"), &record));
    // The table holds only Unset. Reading the record directly does not give the prototype;
    // GetMemberDirect does.
    EXPECT_EQ(ValueKind::Unset, record.GetKind());
    EXPECT_EQ(Member::Flag_DontEnum | Member::Flag_DontDelete, record.GetMemberFlags());
    Value out;
    ASSERT_TRUE(o->GetMemberDirect(Names(6), Str("__PROTO__"), &out));
    EXPECT_EQ(proto, out.GetObjectPtr());

    // Unset leaves the prototype as it was.
    EXPECT_TRUE(o->SetMember(Env7, Str("__proto__"), Value::GetUnset(), 0));
    EXPECT_EQ(proto, o->GetPrototype());
    // A prototype change asks the movie for a new play list (SetMember only with a target).
    const int before = Globals->Rebuilds;
    // Storing the prototype that is already there still counts as a change.
    o->SetMemberDirect(Names(7), Str("__proto__"), ObjectValue(proto), 0);
    EXPECT_EQ(before + 1, Globals->Rebuilds);
    o->SetMemberDirect(Names(7), Str("onEnterFrame"), Int(1), 0);
    EXPECT_EQ(before + 2, Globals->Rebuilds);
    o->SetMemberDirect(Names(7), Str("onenterframe"), Int(1), 0); // exact names only
    EXPECT_EQ(before + 2, Globals->Rebuilds);
    // Taking the handler away changes what must run each frame, so a delete asks for a rebuild as
    // well.
    EXPECT_TRUE(o->DeleteMember(Names(7), Str("onEnterFrame")));
    EXPECT_EQ(before + 3, Globals->Rebuilds);

    // The value holds a reference to the prototype and has to let go before the count below is
    // compared.
    out.SetUndefined();
    o->SetPrototype(Names(7), nullptr);
    EXPECT_EQ(1u, Count(proto));
    Drop(o);
    Drop(proto);
}

// A chain of three objects, with the handler first on the farthest and then also on the middle
// one, shows where the search for a missing name stops.
TEST_F(ObjectMembers, ResolveHandlerAnswersAMissingMember)
{
    FakeFunction* near = MakeFunction();
    FakeFunction* far = MakeFunction();
    Object* top = NewObject();
    Object* mid = NewObject();
    Object* o = NewObject();
    mid->SetPrototype(Names(7), top);
    o->SetPrototype(Names(7), mid);
    Value handler;
    handler.SetObject(far);
    ASSERT_TRUE(top->SetMember(Env7, Str("__resolve"), handler, 0));
    EXPECT_EQ(far, top->GetResolveHandler().GetFunction());
    Member stored;
    ASSERT_TRUE(top->FindMember(Names(7), Str("__resolve"), &stored));
    // As with "__proto__", the table holds a marker and the handler itself is kept apart.
    EXPECT_EQ(ValueKind::Unset, stored.GetKind());

    Value out;
    // The lookup reports failure, yet the output carries the handler. A caller must look at the
    // kind of the output as well as at the answer.
    EXPECT_FALSE(o->GetMemberDirect(Names(7), Str("missing"), &out));
    EXPECT_EQ(ValueKind::ResolveHandler, out.GetKind());
    EXPECT_EQ(far, out.GetFunctionBinding().GetFunction());

    // The nearest handler wins.
    handler.SetObject(near);
    // Set on the middle object, this one is met before the handler on top.
    ASSERT_TRUE(mid->SetMemberDirect(Names(7), Str("__resolve"), handler, 0));
    out.SetUndefined();
    EXPECT_FALSE(o->GetMemberDirect(Names(7), Str("missing"), &out));
    EXPECT_EQ(near, out.GetFunctionBinding().GetFunction());
    // "__resolve" reads the object's own handler as a Function.
    ASSERT_TRUE(mid->GetMemberDirect(Names(7), Str("__resolve"), &out));
    EXPECT_EQ(ValueKind::Function, out.GetKind());
    // The handler is inherited for missing names, but the name "__resolve" itself reports only
    // what the object owns.
    EXPECT_EQ("undefined", Get(o, 7, "__resolve"));

    for (RefCountBaseGC* x : std::initializer_list<RefCountBaseGC*>{o, mid, top, near, far})
        Drop(x);
}

// The chain runs from the counting object through a plain one to the prototype that computes. This
// separates where a member is listed from where its value is asked for.
TEST_F(ObjectMembers, EnumerationSkipsHiddenAndFetchesComputedMembers)
{
    auto* top = new ComputingObject(Gc);
    Object* mid = NewObject();
    auto* o = new CountingObject(Gc);
    mid->SetPrototype(Names(7), top);
    o->SetPrototype(Names(7), mid);
    ASSERT_TRUE(top->SetMemberDirect(Names(7), Str("computed"), Value::GetUnset(), 0));
    ASSERT_TRUE(mid->SetMemberDirect(Names(7), Str("m"), Int(2), 0));
    ASSERT_TRUE(o->SetMemberDirect(Names(7), Str("own"), Int(1), 0));
    ASSERT_TRUE(o->SetMemberDirect(Names(7), Str("hidden"), Int(3), Member::Flag_DontEnum));

    // Read through the chain: the prototype that computes answers for the object asked.
    EXPECT_EQ("42", Get(o, 7, "computed"));

    CollectingVisitor all(Env7);
    // The read above already went through the counter, so it starts again here.
    o->Asked = 0;
    o->VisitMembers(Names(7), &all, Visit_Prototypes, nullptr);
    // Own members come first, then each prototype's in turn; "hidden" is left out.
    EXPECT_EQ((std::vector<std::string>{"own", "m", "computed"}), all.Names());
    EXPECT_EQ("42", all.All[2].Text);
    // "own" and "m" have stored values. Only "computed" holds Unset and needs a lookup.
    EXPECT_EQ(1, o->Asked); // fetched from the object first asked

    CollectingVisitor noFetch(Env7);
    o->VisitMembers(Names(7), &noFetch, Visit_Prototypes | Visit_Hidden | Visit_NoFetch, nullptr);
    // Four members were stored, and the two objects that have a prototype add one "__proto__"
    // each: 4 + 2 = 6.
    EXPECT_EQ(6u, noFetch.All.size()); // with "hidden" and the two hidden "__proto__" members
    // Without the fetch the visitor is shown the bare Unset, which converts to "undefined".
    for (const Seen& s : noFetch.All)
        if (s.Name == "computed") EXPECT_EQ("undefined", s.Text);

    Drop(o);
    Drop(mid);
    Drop(top);
}

// Follows a watch point from creation to removal. The table must exist only while it has entries.
TEST_F(ObjectMembers, WatchPointsTriggerAndLeaveNoTable)
{
    Object* o = NewObject();
    FakeFunction* callback = MakeFunction();
    const FunctionBinding binding(callback, nullptr);
    // No table exists yet, so there is nothing to remove and the answer is false.
    EXPECT_FALSE(o->Unwatch(Names(7), Str("x")));
    ASSERT_TRUE(o->Watch(Names(6), Str("X"), binding, Int(9)));
    ASSERT_TRUE(o->Watch(Names(6), Str("x"), binding, Int(9))); // replaces the entry of other case
    EXPECT_TRUE(o->HasWatchTable());

    // The fake environment answers each watch call with ten times the new value. Writing 4 must
    // therefore store 40, which proves that the callback's answer replaces the value written.
    Env6->WatchAnswer = [](const Value& v) { return Value(v.ToNumber(nullptr) * 10); };
    ASSERT_TRUE(o->SetMember(Env6, Str("x"), Int(4), 0));
    ASSERT_EQ(1u, Env6->WatchCalls.size());
    EXPECT_EQ(static_cast<MemberInterface*>(o), Env6->WatchCalls[0].Object);
    EXPECT_EQ("40", Get(o, 6, "x"));

    // A name that matches no entry removes nothing.
    EXPECT_FALSE(o->Unwatch(Names(7), Str("y")));
    EXPECT_TRUE(o->Unwatch(Names(6), Str("X")));
    // One removal empties the table, so the two Watch calls above made a single entry.
    EXPECT_FALSE(o->HasWatchTable());
    EXPECT_FALSE(o->Unwatch(Names(6), Str("x")));
    // Cleared so that the check below sees only calls made after the removal.
    Env6->WatchCalls.clear();
    ASSERT_TRUE(o->SetMember(Env6, Str("x"), Int(5), 0));
    EXPECT_TRUE(Env6->WatchCalls.empty());
    Drop(o);
    Drop(callback);
}

// The write walks up the chain but looks into an object only if its flag says that it holds
// property members. Three writes show an inherited setter, a read-only refusal and a walk that
// ends early.
TEST_F(ObjectMembers, InheritedSettersAreSoughtOnlyInPrototypesWithProperties)
{
    auto* accessor = new FakeAccessor(Gc);
    Value property;
    property.SetProperty(accessor);

    // Four prototypes without properties, each with a plain "x", then one with a setter for "x".
    // Were the four looked into, the first "x" would end the walk and make an own member.
    Object* top = NewObject();
    ASSERT_TRUE(top->SetMemberDirect(Names(7), Str("x"), property, 0));
    EXPECT_TRUE(top->HasPropertyMembers());
    Object* below = top;
    // Index 0 is the prototype with the setter; index 4 ends up as the one nearest to the written
    // object.
    std::vector<Object*> chain{top};
    for (int i = 0; i < 4; ++i)
    {
        Object* p = NewObject();
        p->SetPrototype(Names(7), below);
        ASSERT_TRUE(p->SetMemberDirect(Names(7), Str("x"), Int(i), 0));
        chain.push_back(p);
        below = p;
    }
    Object* o = NewObject();
    o->SetPrototype(Names(7), below);
    ASSERT_TRUE(o->SetMember(Env7, Str("x"), Int(7), 0));
    // The setter was called with the written object as its this, and no own "x" was made.
    ASSERT_EQ(1u, Env7->SetterCalls.size());
    EXPECT_EQ(accessor, Env7->SetterCalls[0].Accessor);
    EXPECT_EQ(static_cast<MemberInterface*>(o), Env7->SetterCalls[0].This);
    EXPECT_EQ(nullptr, o->FindMemberRecord(Names(7), Str("x")));

    // A read-only inherited property refuses the write.
    ASSERT_TRUE(top->SetMemberFlags(Names(7), Str("x"), Member::Flag_ReadOnly));
    EXPECT_FALSE(o->SetMember(Env7, Str("x"), Int(8), 0));
    // A prototype with properties whose "x" is plain ends the walk: the write makes an own member.
    ASSERT_TRUE(chain[4]->SetMemberDirect(Names(7), Str("p"), property, 0));
    ASSERT_TRUE(o->SetMember(Env7, Str("x"), Int(9), 0));
    EXPECT_EQ("9", Get(o, 7, "x"));
    // Still the one call from the first write.
    EXPECT_EQ(1u, Env7->SetterCalls.size());

    Drop(o);
    for (Object* p : chain)
        Drop(p);
    Drop(accessor);
}

// The flag depends on both name and value: the right value under "_LISTENERS" does not set it, nor
// does a plain object under "_listeners".
TEST_F(ObjectMembers, ListenersFlagNeedsAnArrayUnderTheExactName)
{
    Object* o = NewObject();
    ArrayObject* a = NewArray();
    Object* plain = NewObject();
    // Even with version 6, where lookups ignore case, this spelling does not count.
    o->SetMemberDirect(Names(6), Str("_LISTENERS"), ObjectValue(a), 0);
    o->SetMemberDirect(Names(7), Str("_listeners"), ObjectValue(plain), 0);
    EXPECT_FALSE(o->HasListenersArray());
    o->SetMemberDirect(Names(7), Str("_listeners"), ObjectValue(a), 0);
    EXPECT_TRUE(o->HasListenersArray());
    Drop(o);
    Drop(a);
    Drop(plain);
}

// Two objects are each other's prototype, so a walk with no limit would never return. Each
// operation that follows the chain is tried once, with a name or object that is not there wherever
// that forces the longest walk.
TEST_F(ObjectMembers, PrototypeCycleEndsEveryWalk)
{
    Object* a = new Recording<Object>("a", Gc);
    Object* b = new Recording<Object>("b", Gc);
    a->SetPrototype(Names(7), b);
    b->SetPrototype(Names(7), a);
    // Properties on both, so the write's search looks into each.
    auto* accessor = new FakeAccessor(Gc);
    Value property;
    property.SetProperty(accessor);
    a->SetMemberDirect(Names(7), Str("pa"), property, 0);
    b->SetMemberDirect(Names(7), Str("pb"), property, 0);
    Drop(accessor);

    Object* stranger = NewObject();
    bool found = true;
    EXPECT_EQ("<none>", Get(a, 7, "missing", &found));
    EXPECT_FALSE(found);
    EXPECT_FALSE(a->HasMember(Names(7), Str("missing"), true));
    EXPECT_FALSE(a->IsInstanceOf(Names(7), stranger, false));
    EXPECT_FALSE(a->IsInstanceOf(Names(7), stranger, true));
    // The limit must not hide a prototype that is really within reach.
    EXPECT_TRUE(a->IsInstanceOf(Names(7), b, false));
    EXPECT_TRUE(a->GetConstructor(Names(7)).IsNull());
    EXPECT_TRUE(a->SetMember(Env7, Str("fresh"), Int(1), 0));
    CollectingVisitor all(Env7);
    a->VisitMembers(Names(7), &all, Visit_Prototypes, nullptr);
    // Members may be shown again as the walk goes round. One object has two visible members and
    // the other has one, so three for each link is a ceiling and not an exact count.
    EXPECT_LE(all.All.size(), 3u * (MaxPrototypeLinks + 1));

    Drop(a);
    Drop(b);
    Drop(stranger);
    // The cycle keeps both alive after the test lets go; only the collection below frees them.
    EXPECT_TRUE(Deaths.empty());
    ASSERT_TRUE(Gc->Collect(nullptr));
    // The first object is finalised and destroyed completely before the second begins.
    EXPECT_EQ((std::vector<std::string>{"a", "~a", "b", "~b"}), Deaths);
}

// The last named type is 44; numbers without a name, such as 1 and 45, give null instead of an
// empty text.
TEST(ObjectTypes, TableNamesEachClassOnce)
{
    EXPECT_STREQ("Array", GetObjectTypeName(ObjectType_Array));
    EXPECT_STREQ("Function", GetObjectTypeName(23));
    EXPECT_STREQ("SharedObject", GetObjectTypeName(44));
    EXPECT_EQ(nullptr, GetObjectTypeName(1));
    EXPECT_EQ(nullptr, GetObjectTypeName(45));
    EXPECT_TRUE(IsCharacterType(ObjectType_TextFieldCharacter));
    // Being a character type and being an object type exclude each other for this value.
    EXPECT_FALSE(IsObjectType(ObjectType_TextFieldCharacter));
    EXPECT_TRUE(IsObjectType(ObjectType_Sound));
}

} // namespace
} // namespace LsTest::AS2

namespace LsTest::AS2
{
namespace
{

// Without an overriding globals class the request reaches the movie's flag.
TEST_F(ObjectMembers, RebuildRequestsSetTheMoviesFlag)
{
    Ptr<MovieImpl> movie;
    // Adopt takes over the reference that new created, so the movie is freed with the pointer.
    movie.Adopt(new (Global) MovieImpl(Global));
    PlainGlobals globals(Strings);
    globals.SetMovie(movie.GetPtr());
    // Cleared first, so that finding it set below can only come from the store.
    movie->SetFlag(MovieImpl::Flag_OptAdvListInvalid, false);
    Object* o = NewObject();
    // Uses a context built on the local globals; the fixture's own globals count requests in
    // Rebuilds.
    o->SetMemberDirect(NameContext(&globals, 7), Str("onEnterFrame"), Int(1), 0);
    EXPECT_TRUE(movie->Flags & MovieImpl::Flag_OptAdvListInvalid);
    Drop(o);
}

} // namespace
} // namespace LsTest::AS2
