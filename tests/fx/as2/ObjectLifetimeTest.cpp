// Collector traversal, finalisation and direct destruction of script objects, and the answers of
// function objects and super objects.
#include "tests/fx/as2/ObjectFixture.h"

#include <gtest/gtest.h>

namespace LsTest::AS2
{
namespace
{

class ObjectLifetime : public ObjectFixture
{
protected:
    // Wraps a function and its frame as a Function value. The flags go straight into the binding,
    // which lets a test mark the frame as not owned.
    Value FunctionValue(ScriptFunction* f, FunctionScope* frame, uint8_t flags = 0)
    {
        Value v;
        v.SetFunction(FunctionBinding(f, frame, flags));
        return v;
    }
};

// Builds three separate two-object cycles: a and b by members, c and d by prototypes, e and f by
// an array element one way and a function's member the other. Each kind of link must be shown to
// the collector, or its pair would stay alive.
TEST_F(ObjectLifetime, CyclesByMembersPrototypesAndElementsFreeInOneCollection)
{
    Object* a = new Recording<Object>("a", Gc);
    Object* b = new Recording<Object>("b", Gc);
    a->SetMemberDirect(Names(7), Str("b"), ObjectValue(b), 0);
    b->SetMemberDirect(Names(7), Str("a"), ObjectValue(a), 0);
    Object* c = new Recording<Object>("c", Gc);
    Object* d = new Recording<Object>("d", Gc);
    c->SetPrototype(Names(7), d);
    d->SetPrototype(Names(7), c);
    ArrayObject* e = new Recording<ArrayObject>("e", Gc);
    auto* f = new Recording<NativeFunction>("f", Gc, nullptr);
    ASSERT_TRUE(e->PushBack(FunctionValue(f, nullptr)));
    f->SetMemberDirect(Names(7), Str("owner"), ObjectValue(e), 0);
    // The list type is spelled out because the objects have different classes and need their
    // common base.
    for (RefCountBaseGC* o : std::initializer_list<RefCountBaseGC*>{a, b, c, d, e, f})
        Drop(o);
    // Giving up the test's references kills nothing yet, since each object is still held by its
    // partner.
    EXPECT_TRUE(Deaths.empty());
    ASSERT_TRUE(Gc->Collect(nullptr));
    // Six recording objects leave two entries each, one from the finaliser and one from the
    // destructor. The count is checked and not the order.
    EXPECT_EQ(12u, Deaths.size());
    EXPECT_EQ(0u, Gc->GetRootCount());
}

// Gives one object every kind of child, lets it die by its reference count, then checks that each
// child is back to the single reference the test holds. A count of 0 would mean a double release,
// a count of 2 a leak.
TEST_F(ObjectLifetime, DeathReleasesChildrenOnceAndStringsInTheFinaliser)
{
    Object* survivor = NewObject();
    auto* function = new NativeFunction(Gc, nullptr);
    auto* frame = new FakeFrame(Gc);
    ASString text = Str("held only by the member and the test");
    auto* userData = new RecordingUserData;
    {
        Object* o = new Recording<Object>("o", Gc);
        o->SetMemberDirect(Names(7), Str("s"), ObjectValue(survivor), 0);
        o->SetMemberDirect(Names(7), Str("t"), Value(text), 0);
        o->SetMemberDirect(Names(7), Str("f"), FunctionValue(function, frame), 0);
        o->Watch(Names(7), Str("w"), FunctionBinding(function, nullptr), ObjectValue(survivor));
        ASSERT_TRUE(o->AttachUserData(nullptr, userData));
        // The link names the object's MemberInterface part, so the pointer is converted before it
        // is compared.
        EXPECT_EQ(userData->pLastData, static_cast<MemberInterface*>(o));
        // Three holders: the test, the member "s" and the value kept with the watch point on "w".
        EXPECT_EQ(3u, Count(survivor));
        // Two holders: the local variable and the member "t".
        EXPECT_EQ(2u, text.GetNode()->Refs);
        // This was the last reference, so the object dies here without a collection.
        Drop(o);
    }
    // The notice to the user data falls between the finaliser's entry and the destructor's, so it
    // is given before destruction begins.
    EXPECT_EQ((std::vector<std::string>{"o", "userdata", "~o"}), Deaths);
    EXPECT_EQ(1u, Count(survivor));
    EXPECT_EQ(1u, Count(function));
    EXPECT_EQ(1u, Count(frame));
    EXPECT_EQ(1u, text.GetNode()->Refs);
    EXPECT_EQ(1, userData->Notices);
    EXPECT_TRUE(userData->DetachedFirst);
    // The notice does not free the user data; the test still has its own reference to give up.
    userData->Release();
    Drop(survivor);
    Drop(function);
    Drop(frame);
}

// Uses the collector's scan as a probe: it adds one to the count of each child it is shown, so the
// difference tells how often a child was visited. The function member, its frame, the resolve
// handler and the prototype must each show up exactly once.
TEST_F(ObjectLifetime, FunctionMembersVisitFunctionAndFrameWhateverTheirBits)
{
    Object* o = NewObject();
    auto* function = new NativeFunction(Gc, nullptr);
    auto* frame = new FakeFrame(Gc);
    auto* handler = new NativeFunction(Gc, nullptr);
    Object* proto = NewObject();
    // The frame is marked as not owned, yet the traversal still has to show it.
    o->SetMemberDirect(Names(7), Str("f"),
                       FunctionValue(function, frame, FunctionBinding::Flag_FrameNotOwned), 0);
    o->SetMemberDirect(Names(7), Str("__resolve"), FunctionValue(handler, nullptr), 0);
    o->SetPrototype(Names(7), proto);
    RefCountBaseGC* children[] = {function, frame, handler, proto};
    // Counts are taken after all the links are made, so a later difference comes from the scan
    // alone.
    uint32_t before[4];
    for (int i = 0; i < 4; ++i)
        before[i] = Count(children[i]);
    // Scan adds one to each child it is shown.
    o->ForEachChild(Gc, RefCountBaseGC::Operation_Scan);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(before[i] + 1, Count(children[i])) << i;
        // Takes back the reference the scan added; without this the child would outlive the test.
        children[i]->Release();
    }
    o->SetMemberDirect(Names(7), Str("f"), Value(), 0);
    Drop(o);
    for (RefCountBaseGC* child : children)
        Drop(child);
}

// Deletes an object outright instead of letting its count run out. No finaliser entry for "o" is
// expected, and the destructor has to release every field itself.
TEST_F(ObjectLifetime, DirectDestructionReleasesInItsOrder)
{
    // Watch table, resolve handler, member table, user data, prototype.
    auto* handler = new Recording<NativeFunction>("handler", Gc, nullptr);
    Object* proto = new Recording<Object>("proto", Gc);
    auto* userData = new RecordingUserData;
    ASString text = Str("member text");
    Object* o = new Recording<Object>("o", Gc);
    o->SetMemberDirect(Names(7), Str("__resolve"), FunctionValue(handler, nullptr), 0);
    o->SetPrototype(Names(7), proto);
    o->SetMemberDirect(Names(7), Str("t"), Value(text), 0);
    ASSERT_TRUE(o->Watch(Names(7), Str("w"), FunctionBinding(), Value(text)));
    ASSERT_TRUE(o->AttachUserData(nullptr, userData));
    // From here the object holds the last references to handler and prototype, so their deaths
    // mark the moment each field is released.
    Drop(handler);
    Drop(proto);
    delete o;
    // The watch table and the member table leave no entry here. The count of the text, held by
    // both and back to 1 below, shows that they were released.
    EXPECT_EQ((std::vector<std::string>{"~o", "handler", "~handler", "userdata", "proto", "~proto"}), Deaths);
    EXPECT_EQ(1u, text.GetNode()->Refs);
    EXPECT_EQ(1, userData->Notices);
    userData->Release();

    // A watch table emptied before leaves nothing for the destructor.
    Object* watched = NewObject();
    // Watch creates the table and Unwatch removes its last entry, so the object reaches its
    // destructor with the table already gone.
    ASSERT_TRUE(watched->Watch(Names(7), Str("w"), FunctionBinding(), Value()));
    ASSERT_TRUE(watched->Unwatch(Names(7), Str("w")));
    delete watched;
}

// An array can be reached through its Object part or its MemberInterface part, which may lie at
// different addresses. Deleting by either pointer must run the most derived destructor and return
// the whole block.
TEST_F(ObjectLifetime, DeletingThroughEitherPartFreesTheSameObject)
{
    const size_t before = Sys.LiveBytes();
    for (bool throughInterface : {false, true})
    {
        ArrayObject* a = new Recording<ArrayObject>("a", Gc);
        ASSERT_TRUE(a->PushBack(Value(Str("element"))));
        ASSERT_TRUE(a->SetMemberDirect(Names(7), Str("m"), Value(Str("member")), 0));
        if (throughInterface)
            delete static_cast<MemberInterface*>(a);
        else
            delete static_cast<Object*>(a);
    }
    // One destructor entry for each of the two passes, and no "a", because direct deletion skips
    // the finaliser.
    EXPECT_EQ((std::vector<std::string>{"~a", "~a"}), Deaths);
    // Catches an element buffer, member table or string left behind by either way of deleting.
    EXPECT_LE(Sys.LiveBytes(), before);
}

// Checks the release order of two classes that add fields of their own to Object. The recorded
// children are dropped by the test first, so each dies at the instant its owner lets go.
TEST_F(ObjectLifetime, SuperAndArrayDestructorsReleaseTheirFields)
{
    Object* current = new Recording<Object>("current", Gc);
    Object* saved = new Recording<Object>("saved", Gc);
    auto* constructor = new Recording<NativeFunction>("constructor", Gc, nullptr);
    // Not a recording object and still held by the test, so it never shows up in the list.
    Object* realThis = NewObject();
    auto* super = new SuperProxy(Gc, current, realThis, FunctionBinding(constructor, nullptr));
    super->SetSavedPrototype(saved);
    for (RefCountBaseGC* o : std::initializer_list<RefCountBaseGC*>{current, saved, constructor})
        Drop(o);
    delete super;
    // Constructor first, then the saved prototype, and the current prototype last.
    EXPECT_EQ(
        (std::vector<std::string>{"constructor", "~constructor", "saved", "~saved", "current", "~current"}),
        Deaths);

    Deaths.clear();
    ArrayObject* a = NewArray();
    Object* first = new Recording<Object>("first", Gc);
    Object* proto = new Recording<Object>("proto", Gc);
    ASSERT_TRUE(a->PushBack(ObjectValue(first)));
    // Puts an absent element beside the real one, so the destructor meets both kinds.
    ASSERT_TRUE(a->PushBackAbsent());
    a->SetPrototype(Names(7), proto);
    Drop(first);
    Drop(proto);
    delete a;
    // The array empties its elements before the Object part releases the prototype.
    EXPECT_EQ((std::vector<std::string>{"first", "~first", "proto", "~proto"}), Deaths);
    Drop(realThis);
}

TEST_F(ObjectLifetime, AccessorsVisitAndReleaseTheirFunctions)
{
    // A cycle through a getter: object -> property -> accessor -> getter -> member -> object.
    Object* o = new Recording<Object>("o", Gc);
    auto* accessor = new PropertyAccessor(Gc);
    auto* getter = new Recording<NativeFunction>("getter", Gc, nullptr);
    accessor->SetGetter(FunctionBinding(getter, nullptr));
    getter->SetMemberDirect(Names(7), Str("back"), ObjectValue(o), 0);
    Value property;
    property.SetProperty(accessor);
    o->SetMemberDirect(Names(7), Str("p"), property, 0);
    // The local value holds the accessor too. Unless it is cleared, the cycle would still have a
    // holder outside it and the collection could not free it.
    property.SetUndefined();
    Drop(accessor);
    Drop(getter);
    Drop(o);
    ASSERT_TRUE(Gc->Collect(nullptr));
    // Two entries each for the object and the getter; the accessor is part of the cycle but
    // records nothing.
    EXPECT_EQ(4u, Deaths.size());

    // Deleted directly: the setter goes before the getter.
    Deaths.clear();
    auto* direct = new PropertyAccessor(Gc);
    auto* get = new Recording<NativeFunction>("get", Gc, nullptr);
    auto* set = new Recording<NativeFunction>("set", Gc, nullptr);
    direct->SetGetter(FunctionBinding(get, nullptr));
    direct->SetSetter(FunctionBinding(set, nullptr));
    Drop(get);
    Drop(set);
    delete direct;
    // Each function has its finaliser and destructor run within its own release, so the pairs do
    // not interleave.
    EXPECT_EQ((std::vector<std::string>{"set", "~set", "get", "~get"}), Deaths);
}

// A native routine that records the this it received.
MemberInterface* SeenThis = nullptr;
// Set to zero by the test that uses it, since it outlives a single test.
int RoutineCalls = 0;
// SeenThis keeps a plain pointer without a reference, so compare it only while the object is
// alive. The result 7 shows that the routine's answer reached the caller.
void RecordThis(CallRecord& call)
{
    ++RoutineCalls;
    SeenThis = call.pThis;
    call.pResult->SetInt(7);
}
// Does nothing; it serves as a second routine with a different address for the equality checks.
void OtherRoutine(CallRecord&) {}

// Covers the queries on function objects first, then calls: directly, with no routine, and through
// a super object. The later parts reuse the binding and the result of the earlier ones.
TEST_F(ObjectLifetime, FunctionObjectsAnswerTheirQueries)
{
    RoutineCalls = 0;
    auto* f = new NativeFunction(Gc, RecordThis);
    auto* same = new NativeFunction(Gc, RecordThis);
    auto* other = new NativeFunction(Gc, OtherRoutine);
    auto* empty = new NativeFunction(Gc, nullptr);
    FakeFunction* scripted = MakeFunction();
    EXPECT_TRUE(f->IsNative());
    EXPECT_FALSE(f->IsScriptDefined());
    EXPECT_EQ(nullptr, f->GetDefinition());
    // A native routine declares no parameters, which is told apart from zero parameters by -1.
    EXPECT_EQ(-1, f->GetParameterCount());
    EXPECT_FALSE(f->IsNull());
    EXPECT_TRUE(empty->IsNull());
    // Equality goes by the routine and not by the object: two wrappers of RecordThis are equal,
    // and a script function never equals a native one here.
    EXPECT_TRUE(f->IsEqual(same));
    EXPECT_FALSE(f->IsEqual(other));
    EXPECT_FALSE(f->IsEqual(scripted));
    EXPECT_FALSE(scripted->IsNative());
    EXPECT_EQ(f, f->ToFunction().GetFunction());
    EXPECT_EQ(ObjectType_Function, f->GetObjectType());
    Value v = ObjectValue(f);
    // Storing a function object through SetObject yields a value of kind Function, not a plain
    // object.
    EXPECT_EQ(ValueKind::Function, v.GetKind());
    EXPECT_STREQ("[type Function]", v.ToString(Env7).ToCStr());

    Object* plain = NewObject();
    EXPECT_STREQ("[object Object]", ObjectValue(plain).ToString(Env7).ToCStr());
    Value result;
    const FunctionBinding binding(f, nullptr);
    CallRecord call(&result, plain, &binding, Env7, 0, 0);
    EXPECT_EQ(Env7, f->GetEnvironment(call));
    f->Invoke(call, nullptr, nullptr);
    EXPECT_EQ(plain, SeenThis);
    EXPECT_EQ(7, result.GetInteger());
    // Calling a function without a routine has to be harmless; the counter stays at 1 from the
    // call before.
    empty->Invoke(call, nullptr, nullptr);
    EXPECT_EQ(1, RoutineCalls);

    // Through a super object the routine sees the real this, and the super object steps up.
    Object* base = NewObject();
    Object* baseOfBase = NewObject();
    auto* super = new SuperProxy(Gc, base, plain, FunctionBinding(other, nullptr));
    super->SetSavedPrototype(baseOfBase);
    CallRecord viaSuper(&result, super, &binding, Env7, 0, 0);
    f->Invoke(viaSuper, nullptr, nullptr);
    EXPECT_EQ(plain, SeenThis);
    // The call moved the super object one level up: the saved prototype became the current one and
    // the saved slot is empty.
    EXPECT_EQ(baseOfBase, super->GetCurrentPrototype());
    EXPECT_EQ(baseOfBase, super->GetPrototype());
    EXPECT_EQ(nullptr, super->GetSavedPrototype());
    // The prototype stepped away from was released, leaving just the test's reference.
    EXPECT_EQ(1u, Count(base));

    // The super object passes member operations to the object it stands for.
    ASSERT_TRUE(super->SetMember(Env7, Str("m"), Int(3), 0));
    // The write lands in the prototype the super object now stands for, so both read the same
    // member.
    EXPECT_EQ("3", Get(baseOfBase, 7, "m"));
    EXPECT_EQ("3", Get(super, 7, "m"));
    EXPECT_TRUE(super->HasMember(Names(7), Str("m"), false));
    EXPECT_TRUE(super->DeleteMember(Names(7), Str("m")));
    EXPECT_TRUE(super->IsSuper());
    EXPECT_FALSE(plain->IsSuper());
    EXPECT_EQ(other, super->GetConstructor(Names(7)).GetFunction());
    EXPECT_EQ(ObjectType_Object, super->GetObjectType());

    Drop(super);
    for (RefCountBaseGC* o :
         std::initializer_list<RefCountBaseGC*>{f, same, other, empty, scripted, plain, base, baseOfBase})
        Drop(o);
}

// A class prototype keeps its constructor outside the member table and stores Unset under
// "constructor" to say that the answer is computed. The test reads it directly, through an
// instance and after an own value has replaced the marker.
TEST_F(ObjectLifetime, ClassPrototypesAnswerFromTheirKeptReferences)
{
    auto* constructor = new NativeFunction(Gc, OtherRoutine);
    auto* proto = new Recording<ClassPrototype>("proto", Gc);
    Object* objectProto = NewObject();
    ASSERT_TRUE(objectProto->SetMemberDirect(Names(7), Str("__constructor__"), Int(5), 0));
    proto->SetPrototype(Names(7), objectProto);
    EXPECT_TRUE(proto->IsClassPrototype());
    proto->SetKeptConstructor(FunctionBinding(constructor, nullptr));
    proto->SetMemberDirect(Names(7), Str("constructor"), Value::GetUnset(), 3);
    constructor->SetMemberDirect(Names(7), Str("prototype"), ObjectValue(proto), 3);

    Value out;
    // With version 6 the name matches in other case, and the computed answer must follow that rule
    // too.
    ASSERT_TRUE(proto->GetMemberDirect(Names(6), Str("Constructor"), &out));
    EXPECT_EQ(constructor, out.GetFunctionBinding().GetFunction());
    // Read through an instance: the prototype computes its Unset member.
    Object* instance = NewObject();
    instance->SetPrototype(Names(7), proto);
    out.SetUndefined();
    ASSERT_TRUE(instance->GetMemberDirect(Names(7), Str("constructor"), &out));
    EXPECT_EQ(constructor, out.GetFunctionBinding().GetFunction());
    // Without a kept "__constructor__" the prototype's own prototype answers.
    EXPECT_EQ("5", Get(proto, 7, "__constructor__"));
    // Expects a null binding: the conditional gives 5 for null and 0 for anything else. The
    // "__constructor__" set on this chain is a number, which is no function to return.
    EXPECT_EQ(5, instance->GetConstructor(Names(7)).IsNull() ? 5 : 0);
    // An own member that is not Unset answers first.
    proto->SetMemberDirect(Names(7), Str("constructor"), Int(1), 0);
    EXPECT_EQ("1", Get(proto, 7, "constructor"));

    // The constructor and its prototype hold each other: one collection frees both.
    out.SetUndefined();
    Drop(instance);
    Drop(objectProto);
    Drop(proto);
    Drop(constructor);
    ASSERT_TRUE(Gc->Collect(nullptr));
    // Only the prototype records its death, so the freed constructor leaves no entry.
    EXPECT_EQ((std::vector<std::string>{"proto", "~proto"}), Deaths);
}

// Ties 500 pairs per round by member, element, watch value and prototype at once, then drops them
// and collects. Several rounds make a small leak add up.
TEST_F(ObjectLifetime, CreateCycleCollectLoopsLeaveNothing)
{
    const size_t before = Sys.LiveBytes();
    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < 500; ++i)
        {
            Object* a = NewObject();
            ArrayObject* b = NewArray();
            a->SetMemberDirect(Names(7), Str("b"), ObjectValue(b), 0);
            ASSERT_TRUE(b->PushBack(ObjectValue(a)));
            a->Watch(Names(7), Str("x"), FunctionBinding(), ObjectValue(b));
            b->SetPrototype(Names(7), a);
            Drop(a);
            Drop(b);
        }
        ASSERT_TRUE(Gc->Collect(nullptr));
        // No object may stay listed as a candidate, or the next round would start with leftovers.
        EXPECT_EQ(0u, Gc->GetRootCount());
    }
    Gc->Collect(nullptr);
    // Only the collector's root pages may remain.
    EXPECT_LE(Sys.LiveBytes(), before + 64 * 1024);
}

} // namespace
} // namespace LsTest::AS2
