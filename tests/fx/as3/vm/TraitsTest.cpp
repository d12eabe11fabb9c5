/*
 * Checks how slot tables and vtables of script classes are built and searched, and how values are
 * read and written through the slots found. Many tests make small traits by hand, add data slots
 * or native thunks, then look the names up again and compare the vtable entries behind them. A
 * second fixture works on a ready-made class and compares writes by name with the native fields.
 * Hand-made traits are released by the test itself, derived before base. Errors raised by a
 * refused operation stay pending in the machine until the test takes them.
 */
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/VM.h"

#include "tests/fx/as3/support/Machine.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;
using LsTest::Machine;

namespace
{

// Owns its machine directly instead of using the machine fixture, and keeps the names it hands out
// alive so that tests can pass bare node pointers around.
class ScriptTraits : public LsTest::HeapFixture
{
protected:
    void SetUp() override
    {
        LsTest::HeapFixture::SetUp();
        M = std::make_unique<Machine>();
    }
    void TearDown() override
    {
        // The stored names belong to the machine's strings, so they are dropped before the
        // machine, and the machine before the heap fixture underneath it.
        Names.clear();
        M.reset();
        LsTest::HeapFixture::TearDown();
    }

    VM& Vm() { return M->GetVM(); }
    // Script-style traits: named, a parent or none; released by the test.
    InstanceTraits* NewTraits(const char* name, InstanceTraits* parent = nullptr)
    {
        // Detach gives up the smart pointer's hold on the namespace and passes the bare pointer on
        // to the new traits. The result is a raw pointer that the caller has to release.
        return new InstanceTraits(Vm(), M->Str(name), Vm().MakeNamespace(NS_Public, "").Detach(), parent,
                                  false, false);
    }
    // The node stays alive until the test ends.
    ASStringNode* Node(const char* text)
    {
        // The vector may move its ASString objects as it grows, but the nodes they refer to stay
        // where they are, so pointers returned earlier remain good.
        Names.push_back(M->Str(text));
        return Names.back().GetNode();
    }
    // Looks a name up in one namespace and drops the index the search writes. Tests that care
    // about the index call the search themselves.
    SlotInfo* Find(Traits& t, const char* name, Namespace& ns)
    {
        int64_t index = -1;
        return t.FindSlotInfo(Node(name), ns, index, nullptr);
    }

    std::unique_ptr<Machine> M;
    std::vector<ASString> Names;
};

// The tests tell entries apart by the address of the ThunkInfo, so two different functions with
// the same shape are enough.
void ThunkA(const ThunkInfo&, VM&, const Value&, Value& r, unsigned, const Value*)
{
    r.SetInt(1);
}
void ThunkB(const ThunkInfo&, VM&, const Value&, Value& r, unsigned, const Value*)
{
    r.SetInt(2);
}

// The accessor kind is a small number inside the flag word, so it is shifted into its place; a
// flag word of 0 describes a plain method.
constexpr uint64_t GetterFlags = uint64_t(ThunkInfo::Accessor_Getter) << ThunkInfo::AccessorShift;
constexpr uint64_t SetterFlags = uint64_t(ThunkInfo::Accessor_Setter) << ThunkInfo::AccessorShift;
// MethodA and MethodB share the name "m", so adding one to a base and the other to a derived class
// makes an override.
const ThunkInfo MethodA = {ThunkA, nullptr, "m", nullptr, 0, 0};
const ThunkInfo MethodB = {ThunkB, nullptr, "m", nullptr, 0, 0};
const ThunkInfo GetterX = {ThunkA, nullptr, "x", nullptr, GetterFlags, 0};
const ThunkInfo SetterX = {ThunkB, nullptr, "x", nullptr, SetterFlags, 0};
const ThunkInfo MethodX = {ThunkA, nullptr, "x", nullptr, 0, 0};
// Has the same name as MethodX but names a namespace of its own, which is what decides whether it
// collides with a public slot x.
const ThunkInfo PrivateX = {ThunkA, nullptr, "x", "secret", 3, 0};

// Gives null for an entry that holds something other than a bare thunk, so a comparison with an
// expected thunk fails instead of reading the wrong payload member.
const ThunkInfo* EntryThunk(VTable& vt, int32_t index)
{
    const Value& v = vt.GetRaw(index);
    return v.GetKind() == Value::kThunk ? v.GetPayload().W0.pThunk : nullptr;
}

TEST_F(ScriptTraits, GetterAndSetterInEitherOrderMakeOneAccessorSlot)
{
    // Both orders have to end in the same layout, because a class may declare its setter before
    // its getter.
    const std::pair<const ThunkInfo*, const ThunkInfo*> orders[] = {{&GetterX, &SetterX},
                                                                    {&SetterX, &GetterX}};
    for (auto [first, second] : orders)
    {
        InstanceTraits* t = NewTraits("T");
        ASSERT_TRUE(t->AddThunk(nullptr, *first));
        ASSERT_TRUE(t->AddThunk(nullptr, *second));
        EXPECT_EQ(t->GetSlotCount(), 1u);
        SlotInfo* slot = Find(*t, "x", Vm().GetPublicNamespace());
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->GetBindingType(), SlotInfo::BT_GetSet);
        // The position inside the pair goes by role and not by arrival: the getter sits at the
        // slot's value index and the setter right after it, even when the setter was added first.
        EXPECT_EQ(EntryThunk(t->GetVTable(), slot->GetValueInd()), &GetterX);
        EXPECT_EQ(EntryThunk(t->GetVTable(), slot->GetValueInd() + 1), &SetterX);
        t->Release();
    }
}

TEST_F(ScriptTraits, ASetterJoiningAnInheritedGetterLeavesTheBaseAlone)
{
    InstanceTraits* base = NewTraits("Base");
    ASSERT_TRUE(base->AddThunk(nullptr, GetterX));
    InstanceTraits* sub = NewTraits("Sub", base);
    ASSERT_TRUE(sub->AddThunk(nullptr, SetterX));
    SlotInfo* inBase = Find(*base, "x", Vm().GetPublicNamespace());
    SlotInfo* inSub = Find(*sub, "x", Vm().GetPublicNamespace());
    // The derived class gets a slot record of its own. Changing the inherited record in place
    // would turn the base's read-only property into a writable one.
    ASSERT_NE(inSub, inBase);
    EXPECT_EQ(inBase->GetBindingType(), SlotInfo::BT_Get);
    EXPECT_EQ(inSub->GetBindingType(), SlotInfo::BT_GetSet);
    // The value index is kept, so code that reaches the getter by index finds it at the same place
    // in both vtables.
    EXPECT_EQ(inSub->GetValueInd(), inBase->GetValueInd());
    EXPECT_EQ(EntryThunk(sub->GetVTable(), inSub->GetValueInd()), &GetterX);
    EXPECT_EQ(EntryThunk(sub->GetVTable(), inSub->GetValueInd() + 1), &SetterX);
    // The getter alone already has a setter entry beside it. It stays undefined in the base, which
    // shows that the setter went only into the derived table.
    EXPECT_TRUE(base->GetVTable().GetRaw(inBase->GetValueInd() + 1).IsUndefined());
    sub->Release();
    base->Release();
}

TEST_F(ScriptTraits, AMethodOverADataSlotConflictsOnlyInTheSameNamespace)
{
    InstanceTraits* t = NewTraits("T");
    // AddSlot returns the new slot's index, and a negative result means failure; 40 is the offset
    // given to the field by hand.
    ASSERT_GE(t->AddSlot(Node("x"), &Vm().GetPublicNamespace(), SlotInfo::BT_Int, 40, false), 0);
    EXPECT_FALSE(t->AddThunk(nullptr, MethodX));
    const LsTest::PendingError e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.ClassName, "VerifyError");
    EXPECT_EQ(e.Id, 1053);

    // The same name under another namespace is a different property, so it is appended as a second
    // slot and the public int slot still answers the public lookup.
    ASSERT_TRUE(t->AddThunk(nullptr, PrivateX));
    EXPECT_EQ(t->GetSlotCount(), 2u);
    EXPECT_EQ(Find(*t, "x", Vm().GetPublicNamespace())->GetBindingType(), SlotInfo::BT_Int);
    t->Release();
}

TEST_F(ScriptTraits, AnOverrideKeepsTheBaseIndexAndSuperReadsTheBase)
{
    InstanceTraits* base = NewTraits("Base");
    ASSERT_TRUE(base->AddThunk(nullptr, MethodA));
    InstanceTraits* sub = NewTraits("Sub", base);
    ASSERT_TRUE(sub->AddThunk(nullptr, MethodB));
    EXPECT_EQ(sub->GetSlotCount(), 1u) << "the override reuses the inherited slot";
    SlotInfo* slot = Find(*sub, "m", Vm().GetPublicNamespace());
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(EntryThunk(sub->GetVTable(), slot->GetValueInd()), &MethodB);
    // The same index read in the base's table still gives the base's method, so the override wrote
    // into a table of the derived class's own.
    EXPECT_EQ(EntryThunk(base->GetVTable(), slot->GetValueInd()), &MethodA);

    Value instance;
    sub->MakeObject(instance);
    Value viaSuper;
    // The search starts at the parent of the class passed in, not at the class of the instance.
    // With sub it finds the base's MethodA, although the instance itself would answer with
    // MethodB.
    ASSERT_TRUE(Vm().GetSuperProperty(sub, instance, M->Name("m"), viaSuper, false));
    ASSERT_EQ(viaSuper.GetKind(), Value::kThunkClosure);
    EXPECT_EQ(viaSuper.GetPayload().W0.pThunk, &MethodA);
    EXPECT_FALSE(Vm().GetSuperProperty(base, instance, M->Name("m"), viaSuper, false))
        << "no parent: no answer";
    // Having no parent to ask is reported by the false result alone; no error is raised for it.
    EXPECT_FALSE(Vm().IsException());
    instance.SetNull();
    sub->Release();
    base->Release();
}

TEST_F(ScriptTraits, APublicMethodSharesTheInterfaceEntry)
{
    // Built from descriptors: the class's method came first, the interface second.
    ClassTraits* shape = M->Make(LsTest::Stub::IShape);
    ASSERT_NE(shape, nullptr);
    ClassTraits* square = M->Make(LsTest::Stub::Square);
    ASSERT_NE(square, nullptr);
    InstanceTraits& it = square->GetInstanceTraits();
    SPtr<Namespace> shapeNs = Vm().MakeNamespace(NS_Public, LsTest::Stub::ShapeNamespaceURI);
    SlotInfo* ifaceSlot = Find(it, "area", *shapeNs);
    SlotInfo* publicSlot = Find(it, "area", Vm().GetPublicNamespace());
    ASSERT_NE(ifaceSlot, nullptr);
    ASSERT_NE(publicSlot, nullptr);
    // Two slots under two namespaces must run the same function, or a call through the interface
    // and a call on the class would differ.
    EXPECT_EQ(EntryThunk(it.GetVTable(), ifaceSlot->GetValueInd()),
              EntryThunk(it.GetVTable(), publicSlot->GetValueInd()));
    EXPECT_TRUE(Traits::IsParentTypeOf(shape->GetInstanceTraits(), it));

    // Entered the other way round: the interface slot first, then the public method.
    InstanceTraits* t = NewTraits("T");
    SPtr<Namespace> marked = Vm().MakeNamespace(NS_Public, "test:I");
    // The interface mark is what ties this slot to a public method of the same name; the namespace
    // is otherwise an ordinary public one with its own URI.
    marked->SetIsInterface(true);
    Value stub;
    // The value is put together by hand as a bare thunk: first the kind in the flags, then the
    // payload that this kind reads.
    stub.SetFlags(Value::kThunk);
    stub.GetPayload().W0.pThunk = &MethodA;
    ASSERT_TRUE(t->AddMethod(Node("m"), *marked, stub, SlotInfo::BT_Code));
    ASSERT_TRUE(t->AddThunk(nullptr, MethodB));
    // Looking through the interface namespace now finds the method added later under the public
    // one, so adding it replaced what the interface slot leads to.
    EXPECT_EQ(EntryThunk(t->GetVTable(), Find(*t, "m", *marked)->GetValueInd()), &MethodB);
    t->Release();
}

TEST_F(ScriptTraits, AMethodIsBoundOnlyThroughAnObject)
{
    ClassTraits* ct = M->Make(LsTest::Stub::DynamicThing);
    InstanceTraits& it = ct->GetInstanceTraits();
    SlotInfo* slot = Find(it, "hello", Vm().GetPublicNamespace());
    ASSERT_NE(slot, nullptr);
    Value object = M->New(*ct);

    Value primitive;
    primitive.SetInt(3);
    struct Case
    {
        const Value* Receiver;
        // Asks for the bare method even when the receiver is an object that could be bound.
        bool Unbound;
        Value::Kind Expected;
    } cases[] = {
        {&Value::GetUndefined(), false, Value::kThunk},
        {&primitive, false, Value::kThunk},
        {&object, true, Value::kThunk},
        {&object, false, Value::kThunkClosure},
    };
    for (const Case& c : cases)
    {
        Value out;
        ASSERT_TRUE(slot->GetValue(out, Vm(), *c.Receiver, &it.GetVTable(), c.Unbound));
        EXPECT_EQ(out.GetKind(), c.Expected);
        if (c.Expected == Value::kThunkClosure)
        {
            // The closure has to remember the receiver it was read through, as that becomes the
            // object the method later runs on.
            EXPECT_EQ(out.GetClosure(), object.GetObject());
        }
    }
}

TEST_F(ScriptTraits, MethodClosuresOfIndexEntriesCarryTheSuperFlag)
{
    InstanceTraits* t = NewTraits("T");
    Value index;
    // A number in place of a thunk stands for a method known by index, which is read back as
    // kVTableInd and not as a plain uint.
    index.SetUInt32(7);
    ASSERT_TRUE(t->AddMethod(Node("m"), Vm().GetPublicNamespace(), index, SlotInfo::BT_Code));
    Value object;
    t->MakeObject(object);
    const int32_t at = Find(*t, "m", Vm().GetPublicNamespace())->GetValueInd();
    Value method;
    t->GetVTable().GetMethod(method, at);
    EXPECT_EQ(method.GetKind(), Value::kVTableInd);
    for (bool super : {false, true})
    {
        Value closure;
        t->GetVTable().GetMethodClosure(closure, at, object.GetObject(), super);
        EXPECT_EQ(closure.GetKind(), Value::kVTableIndClosure);
        EXPECT_EQ((closure.GetFlags() & Value::Flag_SuperBound) != 0, super);
        // The closure carries the position in the vtable, not the number 7 stored there, so the
        // entry is still to be looked up when the closure is used.
        EXPECT_EQ(closure.GetPayload().W0.Index, uint32_t(at));
    }
    object.SetNull();
    t->Release();
}

TEST_F(ScriptTraits, LayoutGroupsSlotsBySize)
{
    InstanceTraits* t = NewTraits("T");
    Namespace& ns = Vm().GetPublicNamespace();
    // An offset of -1 leaves the place open until LayoutSlots assigns it. The slots are added in
    // the order Value, Boolean, int, which differs from the order they end up in.
    const int64_t v = t->AddSlot(Node("v"), &ns, SlotInfo::BT_Value, -1, false);
    const int64_t b = t->AddSlot(Node("b"), &ns, SlotInfo::BT_Boolean, -1, false);
    const int64_t i = t->AddSlot(Node("i"), &ns, SlotInfo::BT_Int, -1, false);
    // Starting at 40, the Boolean comes first, the int moves up to the next multiple of four, 44,
    // and the Value goes to 64. It ends at 96, which becomes the instance size.
    t->LayoutSlots(40);
    EXPECT_EQ(t->GetSlotInfo(b).GetValueInd(), 40);
    EXPECT_EQ(t->GetSlotInfo(i).GetValueInd(), 44);
    EXPECT_EQ(t->GetSlotInfo(v).GetValueInd(), 64);
    EXPECT_EQ(t->GetInstanceSize(), 96u);
    t->Release();
}

// The interpreter remembers that a traits has no slot of a name under the slot epoch: every slot
// added and every table that goes (its address may be taken by the next) moves it on.
TEST_F(ScriptTraits, SlotEpochMovesWithEveryTableChangeAndEnd)
{
    InstanceTraits* t = NewTraits("T");
    // The epoch is read through a static call and covers all slot tables, so its value depends on
    // what ran before. The test therefore checks only that it changes.
    const uint64_t made = SlotContainer::GetEpoch();
    (void)t->AddSlot(Node("v"), &Vm().GetPublicNamespace(), SlotInfo::BT_Value, -1, false);
    const uint64_t added = SlotContainer::GetEpoch();
    EXPECT_NE(added, made);
    t->Release();
    EXPECT_NE(SlotContainer::GetEpoch(), added);
}

TEST_F(ScriptTraits, FunctionTypesAreRelated)
{
    InstanceTraits* f = NewTraits("F");
    InstanceTraits* g = NewTraits("G");
    InstanceTraits* h = NewTraits("H");
    f->SetBuiltinKind(Traits::Kind_Function);
    g->SetBuiltinKind(Traits::Kind_Function);
    // F and G have no common parent here; sharing the Function kind is what relates them. H lacks
    // that kind, so F does not count as its parent.
    EXPECT_TRUE(Traits::IsParentTypeOf(*f, *g));
    EXPECT_FALSE(Traits::IsParentTypeOf(*f, *h));
    InstanceTraits* sub = NewTraits("Sub", h);
    EXPECT_TRUE(Traits::IsParentTypeOf(*h, *sub));
    EXPECT_FALSE(Traits::IsParentTypeOf(*sub, *h));
    sub->Release();
    h->Release();
    g->Release();
    f->Release();
}

TEST_F(ScriptTraits, SlotIdsInAnyOrderLeaveUnboundPlaceholders)
{
    InstanceTraits* t = NewTraits("T");
    Namespace& ns = Vm().GetPublicNamespace();
    // The first argument is a position counted from 0 and the second the number of slots expected.
    // Filling position 2 first makes the table three long and leaves the earlier positions as
    // placeholders.
    ASSERT_NE(t->AddSlotAtIndex(2, 3, Node("c"), &ns, nullptr, nullptr, false), nullptr);
    ASSERT_NE(t->AddSlotAtIndex(0, 3, Node("a"), &ns, nullptr, nullptr, false), nullptr);
    EXPECT_EQ(t->GetSlotCount(), 3u);
    // Ids in the file count from 1, so id 2 is position 1, the one not filled yet.
    SlotInfo* gap = t->GetSlotInfoByAbcId(2);
    ASSERT_NE(gap, nullptr);
    EXPECT_EQ(gap->GetBindingType(), SlotInfo::BT_Unknown);
    Value object;
    t->MakeObject(object);
    Value out;
    // A placeholder has no storage behind it. Reading and writing both return false and raise
    // nothing, so the caller has to look at the result.
    EXPECT_FALSE(gap->GetValue(out, Vm(), object, nullptr, false));
    EXPECT_FALSE(gap->SetSlotValue(Vm(), object, out, nullptr));
    EXPECT_FALSE(Vm().IsException());

    ASSERT_NE(t->AddSlotAtIndex(1, 3, Node("b"), &ns, nullptr, nullptr, false), nullptr);
    EXPECT_EQ(t->GetSlotCount(), 3u);
    // The late slot takes over the placeholder's position and does not move its neighbour, so ids
    // already given out still mean the same slot.
    EXPECT_EQ(Find(*t, "b", ns), t->GetSlotInfoByAbcId(2));
    EXPECT_EQ(Find(*t, "c", ns), t->GetSlotInfoByAbcId(3));
    object.SetNull();
    t->Release();
}

TEST_F(ScriptTraits, SlotNumbersBeyondTheBoundAreRefusedAndDuplicatesKeepTheLater)
{
    InstanceTraits* t = NewTraits("T");
    Namespace& ns = Vm().GetPublicNamespace();
    // A huge index taken at its word would make the table grow up to it. The call returns null
    // before anything is added, so the count stays at 0.
    EXPECT_EQ(t->AddSlotAtIndex(uint64_t(1) << 30, 4, Node("x"), &ns, nullptr, nullptr, false), nullptr);
    EXPECT_EQ(t->GetSlotCount(), 0u) << "nothing appended";
    ASSERT_NE(t->AddSlotAtIndex(0, 1, Node("a"), &ns, nullptr, nullptr, false), nullptr);
    // Uses the occupied position 0 again under another name. The later slot replaces the earlier
    // one together with its name, so "a" can no longer be found, and the last argument makes "b"
    // constant.
    ASSERT_NE(t->AddSlotAtIndex(0, 1, Node("b"), &ns, nullptr, nullptr, true), nullptr);
    EXPECT_EQ(t->GetSlotCount(), 1u);
    EXPECT_EQ(Find(*t, "a", ns), nullptr);
    SlotInfo* b = Find(*t, "b", ns);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->IsConst());
    t->Release();
}

TEST_F(ScriptTraits, NamespaceMatchingFollowsTheKind)
{
    InstanceTraits* t = NewTraits("T");
    SPtr<Namespace> prot = Vm().MakeNamespace(NS_Protected, "A");
    SPtr<Namespace> otherProt = Vm().MakeNamespace(NS_Protected, "B");
    SPtr<Namespace> priv = Vm().MakeNamespace(NS_Private, "P");
    SPtr<Namespace> samePriv = Vm().MakeNamespace(NS_Private, "P");
    SPtr<Namespace> pkg = Vm().MakeNamespace(NS_PackageInternal, "pkg");
    SPtr<Namespace> samePkg = Vm().MakeNamespace(NS_PackageInternal, "pkg");
    t->AddSlot(Node("p"), prot.GetPtr(), SlotInfo::BT_Int, 64, false);
    t->AddSlot(Node("q"), priv.GetPtr(), SlotInfo::BT_Int, 68, false);
    t->AddSlot(Node("r"), pkg.GetPtr(), SlotInfo::BT_Int, 72, false);
    // Protected namespaces match by kind alone, so the slot under "A" is found when asked for
    // through "B".
    EXPECT_NE(Find(*t, "p", *otherProt), nullptr);
    EXPECT_NE(Find(*t, "q", *priv), nullptr);
    // A private namespace matches only itself: a second one made with the same URI "P" does not
    // open the slot.
    EXPECT_EQ(Find(*t, "q", *samePriv), nullptr);
    // Package-internal namespaces match by URI, so a second one made for "pkg" finds the slot,
    // while the public namespace, being of another kind, does not.
    EXPECT_NE(Find(*t, "r", *samePkg), nullptr);
    EXPECT_EQ(Find(*t, "r", Vm().GetPublicNamespace()), nullptr);
    t->Release();
}

TEST_F(ScriptTraits, ANamespaceSetTriesItsMembersInOrder)
{
    InstanceTraits* t = NewTraits("T");
    SPtr<Namespace> a = Vm().MakeNamespace(NS_Public, "a");
    SPtr<Namespace> b = Vm().MakeNamespace(NS_Public, "b");
    // Two slots share the name x, so the name alone cannot decide and the result depends on the
    // order of the namespace set.
    const int64_t inA = t->AddSlot(Node("x"), a.GetPtr(), SlotInfo::BT_Int, 64, false);
    const int64_t inB = t->AddSlot(Node("x"), b.GetPtr(), SlotInfo::BT_Int, 68, false);
    // Trying both orders rules out that the answer comes from the order in which the slots were
    // added.
    for (bool aFirst : {true, false})
    {
        SPtr<NamespaceSet> set;
        // The new set already comes with one reference, so the smart pointer takes it over without
        // adding another; an added one would keep the set alive for good.
        set.SetNoAddRef(new NamespaceSet(&M->GetCollector()));
        set->Add(aFirst ? a.GetPtr() : b.GetPtr());
        set->Add(aFirst ? b.GetPtr() : a.GetPtr());
        Multiname mn;
        mn.SetNamespaceSet(set.GetPtr());
        mn.GetName() = M->StrValue("x");
        int64_t index = -1;
        SlotInfo* found = Vm().FindFixedProperty(*t, mn, index, nullptr);
        EXPECT_EQ(found, &t->GetSlotInfo(aFirst ? inA : inB));
        EXPECT_EQ(index, aFirst ? inA : inB);
    }
    t->Release();
}

// ---- reads and writes by binding kind

class ScriptSlots : public ScriptTraits
{
protected:
    void SetUp() override
    {
        ScriptTraits::SetUp();
        Bindings = M->Make<ClassTraits, LsTest::BindingsTraits>(LsTest::Stub::Bindings);
        ASSERT_NE(Bindings, nullptr);
        Object = M->New(*Bindings);
        ASSERT_TRUE(Object.IsObject());
    }
    void TearDown() override
    {
        // The object is held by a fixture member, so it must be let go of before the machine that
        // made it is destroyed.
        Object.SetNull();
        ScriptTraits::TearDown();
    }
    // Gives the native side of the object, which lets a test check that a write by name landed in
    // the C++ field and not in a dynamic property.
    LsTest::BindingsInstance& Fields() { return *static_cast<LsTest::BindingsInstance*>(Object.GetObject()); }
    bool Set(const char* name, const Value& v)
    {
        return static_cast<AS3::Object*>(Object.GetObject())->SetProperty(M->Name(name), v);
    }
    // Uses EXPECT because ASSERT can only stand in functions that return nothing. When the read
    // fails the test goes on with the value as it was left.
    Value Get(const char* name)
    {
        Value out;
        EXPECT_TRUE(static_cast<AS3::Object*>(Object.GetObject())->GetProperty(M->Name(name), out)) << name;
        return out;
    }

    ClassTraits* Bindings = nullptr;
    Value Object;
};

Value Int(int32_t i)
{
    Value v;
    v.SetInt(i);
    return v;
}

TEST_F(ScriptSlots, DataSlotsStoreAndReadByKind)
{
    Value n;
    n.SetNumber(2.5);
    Value u;
    u.SetUInt32(9);
    Value b;
    b.SetBool(true);
    Value other = M->New(Vm().GetClassTraitsObject());
    const Value text = M->StrValue("hi");
    // The object starts with one reference, so this is 1 + 2 = 3. After the loop "obj" and
    // "counted" hold it too, which makes 5, and clearing "obj" brings it to 4.
    const uint32_t before = other.GetObject()->GetRefCount() + 2; // the two cases below hold it too
    struct Case
    {
        const char* Name;
        Value Stored;
    } cases[] = {
        {"arr", Int(5)}, {"val", n}, {"obj", other}, {"counted", other}, {"flag", b},
        {"i", Int(-3)},  {"u", u},   {"n", n},       {"s", text},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(Set(c.Name, c.Stored)) << c.Name;
        const Value read = Get(c.Name);
        EXPECT_EQ(read.GetKind(), c.Stored.GetKind()) << c.Name;
        // The kind alone would let a wrong value pass, so the hashes are compared as well; two
        // equal kinds with different contents would normally differ here.
        EXPECT_EQ(read.Hash(), c.Stored.Hash()) << c.Name;
    }
    EXPECT_EQ(Fields().I, -3);
    EXPECT_STREQ(Get("text").AsString().ToCStr(), "constant");
    EXPECT_EQ(other.GetObject()->GetRefCount(), before + 2) << "held by the object word and the pointer";
    // Writing null into one slot has to release exactly the reference that slot held and leave the
    // other one in place.
    ASSERT_TRUE(Set("obj", Value::GetNull()));
    EXPECT_EQ(other.GetObject()->GetRefCount(), before + 1);
}

TEST_F(ScriptSlots, RefusedWritesRaiseTheirErrors)
{
    Value objectValue = M->New(Vm().GetClassTraitsObject());
    // An object whose conversion fails: its toString and valueOf cannot be called.
    Value formless = M->New(Vm().GetClassTraitsObject());
    // Both names are shadowed by dynamic properties that hold the int 1. Converting the object to
    // a number then tries to call a value that is no function, which raises 1006.
    for (const char* name : {"toString", "valueOf"})
        static_cast<AS3::Object*>(formless.GetObject())->AddDynamicValue(M->Str(name), Int(1), 0);
    // The error tells why a write was refused: 1074 for a constant or a property with only a
    // getter, 1037 for a method, and 1056 for a name the class does not have.
    struct Case
    {
        const char* Name;
        Value Stored;
        const char* Class;
        int32_t Id;
    } cases[] = {
        {"i", formless, "TypeError", 1006},          {"u", formless, "TypeError", 1006},
        {"fixed", Int(1), "ReferenceError", 1074},   {"text", M->StrValue("t"), "ReferenceError", 1074},
        {"answer", Int(1), "ReferenceError", 1074},  {"twice", Int(1), "ReferenceError", 1037},
        {"missing", Int(1), "ReferenceError", 1056},
    };
    for (const Case& c : cases)
    {
        EXPECT_FALSE(Set(c.Name, c.Stored)) << c.Name;
        const LsTest::PendingError e = LsTest::TakePendingError(Vm());
        EXPECT_EQ(e.ClassName, c.Class) << c.Name;
        EXPECT_EQ(e.Id, c.Id) << c.Name;
    }
    // While the machine is inside this bracket, constant slots may be written, as a constructor
    // needs. Enter and Leave have to be paired, or later writes to constants would pass as well.
    Vm().EnterInitProperty();
    EXPECT_TRUE(Set("fixed", Int(8)));
    Vm().LeaveInitProperty();
    // The slot "fixed" is bound to the same native field as "i", so the write can be seen there.
    EXPECT_EQ(Fields().I, 8);
}

TEST_F(ScriptSlots, AccessorsRunThroughTheMachine)
{
    EXPECT_EQ(Get("answer").AsInt(), 42);
    ASSERT_TRUE(Set("sink", Int(5)));
    // The setter behind "sink" stores into the native field, which shows that it ran; the slot
    // itself cannot be read back.
    EXPECT_EQ(Fields().I, 5);
    EXPECT_EQ(Get("twice").GetKind(), Value::kThunkClosure);
    ASSERT_TRUE(Set("level", Int(3)));
    EXPECT_EQ(Get("level").AsInt(), 3);

    // Calls GetProperty directly because the Get helper treats a failed read as a test failure. A
    // property with only a setter must refuse the read with 1077.
    Value out;
    EXPECT_FALSE(static_cast<AS3::Object*>(Object.GetObject())->GetProperty(M->Name("sink"), out));
    const LsTest::PendingError e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.ClassName, "ReferenceError");
    EXPECT_EQ(e.Id, 1077);
}

TEST_F(ScriptSlots, AMethodSlotThroughAPrimitiveRaises1056)
{
    SlotInfo* slot = Find(Bindings->GetInstanceTraits(), "twice", Vm().GetPublicNamespace());
    ASSERT_NE(slot, nullptr);
    // The same method slot refuses a write through an object with 1037. Through the int 1 it
    // reports 1056, the error a primitive also gives for a name that does not exist.
    EXPECT_FALSE(slot->SetSlotValue(Vm(), Int(1), Int(2), &Bindings->GetInstanceTraits().GetVTable()));
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 1056);
    EXPECT_FALSE(Vm().SetPropertyOnValue(Int(1), M->Name("nothing"), Int(2)));
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 1056);
}

TEST_F(ScriptSlots, CopyAndReleaseOfLaidOutSlots)
{
    InstanceTraits* t = NewTraits("T");
    Namespace& ns = Vm().GetPublicNamespace();
    const int64_t v = t->AddSlot(Node("v"), &ns, SlotInfo::BT_Value, -1, false);
    const int64_t o = t->AddSlot(Node("o"), &ns, SlotInfo::BT_ObjectAS, -1, false);
    const int64_t s = t->AddSlot(Node("s"), &ns, SlotInfo::BT_String, -1, false);
    // The slots start behind the C++ part of the instance; a smaller start would place them over
    // the object's own fields.
    t->LayoutSlots(uint32_t(sizeof(Instance)));
    Value a, b;
    t->MakeObject(a);
    t->MakeObject(b);
    auto* objA = static_cast<AS3::Object*>(a.GetObject());
    Value held = M->New(Vm().GetClassTraitsObject());
    ASSERT_TRUE(t->SetSlotValue(v, held, objA));
    ASSERT_TRUE(t->SetSlotValue(o, held, objA));
    ASSERT_TRUE(t->SetSlotValue(s, M->StrValue("text"), objA));
    // Copies slot by slot between the raw memory of two instances of the same traits, so the
    // offsets fit both sides. Each copy has to take references of its own.
    for (int64_t i : {v, o, s})
        t->GetSlotInfo(i).CopySlotValue(objA->GetMemory(),
                                        static_cast<AS3::Object*>(b.GetObject())->GetMemory());
    // One reference for held itself, two for slots v and o of the first instance and two for their
    // copies in the second: 1 + 2 + 2 = 5. Slot s holds a string and does not count.
    EXPECT_EQ(held.GetObject()->GetRefCount(), 5u);
    // Destroying the instances has to release their slots through the same layout. A release that
    // was left out would keep the count above 1.
    a.SetNull();
    b.SetNull();
    EXPECT_EQ(held.GetObject()->GetRefCount(), 1u) << "dead instances released their slots";
    t->Release();
}

} // namespace

namespace
{

TEST_F(ScriptTraits, CommonTypeSearchFindsTheNearestMarkedBase)
{
    InstanceTraits* a = NewTraits("A");
    InstanceTraits* b = NewTraits("B", a);
    InstanceTraits* c = NewTraits("C", b);
    InstanceTraits* d = NewTraits("D", a);
    // Marks C and its bases B and A. The search from D then climbs to the first marked type, which
    // is A, while from C it stops at C itself.
    Traits::MarkTypes(*c, true);
    EXPECT_EQ(Traits::FindMarkedType(*d), a);
    EXPECT_EQ(Traits::FindMarkedType(*c), c);
    // The marks are flags on the traits themselves, so they have to be taken off again or the next
    // search would stop at types left over from this one.
    Traits::MarkTypes(*c, false);
    EXPECT_EQ(a->GetFlags() & Traits::Flag_Mark, 0u);
    d->Release();
    c->Release();
    b->Release();
    a->Release();
}

TEST_F(ScriptTraits, TheStoredScopeIsFilledOnce)
{
    InstanceTraits* t = NewTraits("T");
    Value scopes[2];
    scopes[0].SetInt(1);
    scopes[1] = M->New(*M->Make(LsTest::Stub::DynamicThing));
    // Stores two scope values and fixes room for one more, so the store can hold 2 + 1 = 3 values
    // in total.
    ASSERT_TRUE(t->StoreScopeStack(scopes, 2, 1));
    // The store takes a reference of its own to the object: one for the local array and one for
    // the copy. Releasing the traits at the end brings it back to 1.
    EXPECT_EQ(scopes[1].GetObject()->GetRefCount(), 2u);
    Value self;
    self.SetInt(3);
    EXPECT_TRUE(t->AddStoredScopeValue(self));
    EXPECT_FALSE(t->AddStoredScopeValue(self)) << "the room was fixed at the first store";
    ASSERT_EQ(t->GetStoredScopeSize(), 3u);
    EXPECT_EQ(t->GetStoredScope()[2].AsInt(), 3);
    t->Release();
    EXPECT_EQ(scopes[1].GetObject()->GetRefCount(), 1u);
}

TEST_F(ScriptTraits, BindingKindsFollowTheDeclaredType)
{
    // No declared type, Object and Function all use a full Value slot, whereas Namespace gets a
    // plain object pointer. The numeric types, Boolean and String each have a binding of their
    // own.
    const std::pair<ClassTraits*, int> cases[] = {
        {nullptr, SlotInfo::BT_Value},
        {Vm().GetClassTraits(VM::Core_Boolean), SlotInfo::BT_Boolean},
        {Vm().GetClassTraits(VM::Core_int), SlotInfo::BT_Int},
        {Vm().GetClassTraits(VM::Core_uint), SlotInfo::BT_UInt},
        {Vm().GetClassTraits(VM::Core_Number), SlotInfo::BT_Number},
        {Vm().GetClassTraits(VM::Core_String), SlotInfo::BT_String},
        {Vm().GetClassTraits(VM::Core_Function), SlotInfo::BT_Value},
        {Vm().GetClassTraits(VM::Core_Object), SlotInfo::BT_Value},
        {Vm().GetClassTraits(VM::Core_Namespace), SlotInfo::BT_ObjectAS},
    };
    for (auto [type, kind] : cases)
        EXPECT_EQ(Traits::GetBindingType(Vm(), type), kind);
}

TEST_F(ScriptTraits, PropertyReferencesReportWhatTheyHold)
{
    Value holder = M->New(*M->Make(LsTest::Stub::DynamicThing));
    PropRef fresh;
    EXPECT_FALSE(fresh.IsFound());
    PropRef through;
    through.SetThroughHolder(holder);
    EXPECT_TRUE(through.IsFound()) << "reached through its holder";
    // The reference names the holder but no slot, so it counts as found while slot reads and
    // writes return false. A caller must not take IsFound as a promise that slot access works.
    Value out;
    EXPECT_FALSE(through.GetSlotValue(out, Vm()));
    EXPECT_FALSE(through.SetSlotValue(Vm(), out));
    PropRef missing;
    // A dynamic reference without a value counts as not found, even though it knows its holder.
    missing.SetDynamic(nullptr, holder);
    EXPECT_FALSE(missing.IsFound());
    EXPECT_FALSE(Vm().IsException());
}

// A global-object stand-in: its lookups pass through the hook.
class HookedObject final : public Instance
{
public:
    using Instance::Instance;
    // Counts each lookup that passes through and steps in only where the table had no answer, so a
    // slot that was really found is not replaced.
    SlotInfo* OnFixedLookup(SlotInfo* found, const ASStringNode*, const Namespace&, int64_t&) override
    {
        ++Calls;
        return found ? found : Substitute;
    }
    int Calls = 0;
    SlotInfo* Substitute = nullptr;
};

TEST_F(ScriptTraits, LookupsOnTheGlobalKindPassThroughTheHook)
{
    InstanceTraits* t = NewTraits("global");
    const int64_t real = t->AddSlot(Node("x"), &Vm().GetPublicNamespace(), SlotInfo::BT_Int, -1, false);
    // The start is the size of the derived class, not of Instance. Otherwise slot x would lie over
    // the Calls and Substitute members.
    t->LayoutSlots(uint32_t(sizeof(HookedObject)));
    void* memory = t->AllocInstance();
    // The object is built in memory handed out by the traits, so that the slots laid out behind it
    // fit into the same block.
    auto* object = new (memory) HookedObject(*t);
    Value holder;
    holder.PickObject(object);
    // The hook now answers a missing name with the slot of x, so a lookup of y that gives this
    // slot must have gone through the hook.
    object->Substitute = &t->GetSlotInfo(real);

    int64_t index = -1;
    EXPECT_EQ(Vm().FindFixedProperty(*t, M->Name("y"), index, object), nullptr) << "not the global kind";
    EXPECT_EQ(object->Calls, 0);
    t->SetBuiltinKind(Traits::Kind_Global);
    EXPECT_EQ(Vm().FindFixedProperty(*t, M->Name("y"), index, object), &t->GetSlotInfo(real));
    // Without an object there is no hook to ask, so x comes straight from the table and the call
    // count stays at 1.
    EXPECT_EQ(Vm().FindFixedProperty(*t, M->Name("x"), index, nullptr), &t->GetSlotInfo(real));
    EXPECT_EQ(object->Calls, 1);
    holder.SetNull();
    t->Release();
}

} // namespace

namespace
{

// Look-ups are remembered per slot table; whatever changes any table (a newer slot of the name, a
// replaced entry, a derived table walking its base's entries) must give the answer a fresh walk gives.
TEST_F(ScriptTraits, ARememberedLookupFollowsEveryTableChange)
{
    // Protected namespaces match each other whatever their URIs: a newer slot takes over the name.
    const SPtr<Namespace> first = Vm().MakeNamespace(NS_Protected, "a");
    const SPtr<Namespace> second = Vm().MakeNamespace(NS_Protected, "b");
    InstanceTraits* base = NewTraits("Base");
    ASSERT_GE(base->AddSlot(Node("x"), first.GetPtr(), SlotInfo::BT_Int, 40, false), 0);
    // Made while the base already has x, so the derived table starts with that entry and both
    // tables can remember an answer for it.
    InstanceTraits* derived = NewTraits("Derived", base);
    for (int i = 0; i < 2; ++i) // the second round answers from memory
    {
        EXPECT_EQ(Find(*base, "x", *first)->GetBindingType(), SlotInfo::BT_Int);
        EXPECT_EQ(Find(*derived, "x", *first)->GetBindingType(), SlotInfo::BT_Int);
    }

    // Adding to the derived table has to drop the answer remembered there. The base's answer stays
    // the same, because a slot in a derived class does not reach upwards.
    ASSERT_GE(derived->AddSlot(Node("x"), second.GetPtr(), SlotInfo::BT_Number, 48, false), 0);
    EXPECT_EQ(Find(*derived, "x", *first)->GetBindingType(), SlotInfo::BT_Number);
    EXPECT_EQ(Find(*base, "x", *first)->GetBindingType(), SlotInfo::BT_Int);

    // The base's entry renamed: the base no longer has x, the derived table still has its own.
    SlotInfo renamed = base->GetSlotInfo(0);
    // The slot record is copied first and put back under another name, so its binding stays int
    // and only the name changes.
    base->GetSlots().Replace(0, Node("y"), renamed);
    EXPECT_EQ(Find(*base, "x", *first), nullptr);
    EXPECT_EQ(Find(*derived, "x", *second)->GetBindingType(), SlotInfo::BT_Number);
    EXPECT_EQ(Find(*base, "y", *first)->GetBindingType(), SlotInfo::BT_Int);

    // A namespace of another kind never matches, remembered or not.
    EXPECT_EQ(Find(*derived, "x", Vm().GetPublicNamespace()), nullptr);
    // The repeated line is intended: the first lookup may walk the table, the second may answer
    // from a remembered miss, and both have to be null.
    EXPECT_EQ(Find(*derived, "x", Vm().GetPublicNamespace()), nullptr);
    derived->Release();
    base->Release();
}

TEST_F(ScriptTraits, TheSlotNameTableGrowsRemovesAndCopiesByName)
{
    // Enough names for several doublings and for probe runs that removals must close up.
    constexpr int Count = 300;
    std::vector<ASStringNode*> nodes;
    for (int i = 0; i < Count; ++i)
        nodes.push_back(Node(("n" + std::to_string(i)).c_str()));
    // Held by a pointer so that the original can be destroyed before the copy is read.
    auto table = std::make_unique<SlotNameTable>();
    for (int i = 0; i < Count; ++i)
        ASSERT_TRUE(table->Set(nodes[size_t(i)], i));
    // Setting a name again changes its value and adds no second pair, so the size below is still
    // 300.
    ASSERT_TRUE(table->Set(nodes[7], 1007)); // an existing name keeps its pair
    EXPECT_EQ(table->GetSize(), uint64_t(Count));
    // Removes 0, 3, 6 and so on up to 297, which is 100 names spread over the whole table.
    for (int i = 0; i < Count; i += 3)
        table->Remove(nodes[size_t(i)]);
    table->Remove(nodes[0]); // absent: nothing happens
    EXPECT_EQ(table->Find(Node("absent")), nullptr);

    SlotNameTable copy;
    ASSERT_TRUE(copy.CopyFrom(*table));
    table.reset(); // the copy keeps pairs of its own
    // (300 + 2) / 3 is 100 in whole numbers, so 200 pairs are left.
    EXPECT_EQ(copy.GetSize(), uint64_t(Count - (Count + 2) / 3));
    for (int i = 0; i < Count; ++i)
    {
        const int64_t* found = copy.Find(nodes[size_t(i)]);
        if (i % 3 == 0)
        {
            EXPECT_EQ(found, nullptr) << i;
            continue;
        }
        ASSERT_NE(found, nullptr) << i;
        // Name 7 is not a multiple of three, so it outlives the removals and must still carry the
        // later value 1007.
        EXPECT_EQ(*found, i == 7 ? 1007 : i);
    }
}

} // namespace
