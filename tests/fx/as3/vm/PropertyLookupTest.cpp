/*
 * Checks how a name is resolved to a property or a class: through fixed slots, dynamic values,
 * prototypes, script globals, traced and captured scopes, and application domains. The tests use
 * the fixture's classes A to D and its one script, then add values to prototypes, globals or bare
 * traits to set up competing answers. They compare the slot index, the holder or the value found,
 * since several places can answer to the same name. A failed lookup is reported by an empty
 * reference, not by an exception.
 */
#include "PropertyFixture.h"

#include "fx/as3/vm/LookupTracer.h"
#include "fx/as3/vm/Object.h"

#include <functional>
#include <string>

namespace
{

// A function object that captured one scope entry.
class CapturingFunction final : public Instance
{
public:
    using Instance::Instance;
    // Hands out the address of a member, so the result is valid only as long as the function
    // object lives.
    bool GetCapturedScope(const Value*& first, uint64_t& count) const override
    {
        first = &Captured;
        count = 1;
        return true;
    }
    // The captured value has to be visited along with the base's children; otherwise the collector
    // could not follow a cycle that runs through the captured scope.
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override
    {
        Instance::ForEachChild_GC(collector, visitor);
        Captured.ForEachChild_GC(collector, visitor);
    }
    Value Captured;
};

using CapturingTraits = LsTest::PlacedInstanceTraits<CapturingFunction>;

class PropertyLookup : public LsTest::PropertyFixture
{
protected:
    // The strings and traits were made on the fixture's VM, so they are let go before the base
    // class tears it down.
    void TearDown() override
    {
        Kept.clear();
        for (InstanceTraits* t : Made)
            t->Release();
        Made.clear();
        LsTest::PropertyFixture::TearDown();
    }
    // Bare traits with slots named x in the given namespaces, in order; their indices.
    InstanceTraits& SlotsIn(std::initializer_list<Namespace*> spaces, std::vector<int64_t>& indices)
    {
        auto* t = new InstanceTraits(Vm(), M->Str("T"), Vm().MakeNamespace(NS_Public, "").Detach(), nullptr,
                                     false, false);
        Made.push_back(t);
        Lodestone::Fx::ASString x = M->Str("x");
        Kept.push_back(x);
        for (Namespace* ns : spaces)
            indices.push_back(t->AddSlot(x.GetNode(), ns, SlotInfo::BT_Int, 64, false));
        return *t;
    }
    // The order of the list matters: the set is searched in the order in which the namespaces were
    // added.
    Multiname InSet(const char* name, std::initializer_list<Namespace*> spaces)
    {
        SPtr<NamespaceSet> set;
        set.SetNoAddRef(new NamespaceSet(&M->GetCollector()));
        for (Namespace* ns : spaces)
            set->Add(ns);
        Multiname mn;
        mn.SetNamespaceSet(set.GetPtr());
        mn.GetName() = M->StrValue(name);
        return mn;
    }
    // Folds "not found" into -1, which no real slot index can equal, so callers can compare a
    // single number.
    int64_t Fixed(Traits& t, const Multiname& mn)
    {
        int64_t index = -1;
        return Vm().FindFixedProperty(t, mn, index, nullptr) ? index : -1;
    }
    // The class object must already exist. For the loaded classes TraitsOf sees to that by making
    // it on first use.
    Object& PrototypeOf(Traits& t) { return t.GetConstructor()->GetPrototype(); }
    // Returns the prototype itself, so that a test can compare it with the holder of a found
    // reference. The added value stays on the prototype for the rest of the test.
    Value Proto(const char* name, Traits& t, const char* value)
    {
        PrototypeOf(t).AddDynamicValue(M->Str(name), Str(value), 0);
        return Value::ConstructObject(&PrototypeOf(t));
    }
    std::string Read(const PropRef& ref)
    {
        Value v;
        EXPECT_TRUE(ref.GetSlotValue(v, Vm()));
        return Text(v);
    }

    std::vector<Lodestone::Fx::ASString> Kept;
    std::vector<InstanceTraits*> Made;
};

TEST_F(PropertyLookup, EdgeCases)
{
    Namespace& pub = Vm().GetPublicNamespace();
    // The cases share one VM and run in order, and what they add to prototypes and globals stays
    // there. A new case should use a name the others do not, or it may find their values.
    const struct
    {
        const char* What;
        std::function<void()> Check;
    } cases[] = {
        {"a derived slot of the same name and namespace is found first",
         [&]
         {
             int64_t base = -1;
             ASSERT_NE(Vm().FindFixedProperty(TraitsOf(ClassA), M->Name("v"), base, nullptr), nullptr);
             // D declares its own v, so its slot lies at or after the first index D itself owns,
             // while A's v keeps its lower, inherited index.
             const int64_t derived = Fixed(TraitsOf(ClassD), M->Name("v"));
             EXPECT_GT(derived, base);
             EXPECT_GE(uint64_t(derived), TraitsOf(ClassD).GetSlots().GetFirstIndex());
         }},
        {"the namespace first in the set wins",
         [&]
         {
             SPtr<Namespace> a = Vm().MakeNamespace(NS_Public, "a"), b = Vm().MakeNamespace(NS_Public, "b");
             std::vector<int64_t> at;
             InstanceTraits& t = SlotsIn({a.GetPtr(), b.GetPtr()}, at);
             // The slot for a was added first, yet the set {b, a} must give b's slot: the order of
             // the set counts, not that of the slots.
             EXPECT_EQ(Fixed(t, InSet("x", {b.GetPtr(), a.GetPtr()})), at[1]);
             EXPECT_EQ(Fixed(t, InSet("x", {a.GetPtr(), b.GetPtr()})), at[0]);
         }},
        {"protected matches any protected namespace, private only its own object",
         [&]
         {
             SPtr<Namespace> prot = Vm().MakeNamespace(NS_Protected, "A"),
                             other = Vm().MakeNamespace(NS_Protected, "B");
             std::vector<int64_t> at;
             InstanceTraits& t = SlotsIn({prot.GetPtr()}, at);
             // The URIs "A" and "B" differ and the slot is still found, as the protected kind
             // alone is enough.
             EXPECT_EQ(Fixed(t, InSet("x", {other.GetPtr()})), at[0]);
             SPtr<Namespace> priv = Vm().MakeNamespace(NS_Private, "P"),
                             twin = Vm().MakeNamespace(NS_Private, "P");
             std::vector<int64_t> privAt;
             InstanceTraits& p = SlotsIn({priv.GetPtr()}, privAt);
             EXPECT_EQ(Fixed(p, InSet("x", {priv.GetPtr()})), privAt[0]);
             // The twin has the same kind and URI but is another object, and for private
             // namespaces identity is what counts.
             EXPECT_EQ(Fixed(p, InSet("x", {twin.GetPtr()})), -1);
         }},
        {"a set never reaches the prototypes",
         [&]
         {
             const Value a = New(ClassA);
             Proto("onProto", TraitsOf(ClassA), "p");
             // Both lookups use the same object and name, so only the mode differs. If a set found
             // the prototype's value, an assignment to one instance would change what all
             // instances of the class read.
             PropRef set, get;
             FindValueProperty(set, Vm(), a, M->Name("onProto"), FindSet);
             FindValueProperty(get, Vm(), a, M->Name("onProto"), FindGet);
             EXPECT_FALSE(set.IsFound());
             ASSERT_TRUE(get.IsFound());
             EXPECT_EQ(Read(get), "p");
         }},
        {"globals sharing a prototype: it answers through the first, a later global's own name after it",
         [&]
         {
             Object* vmGlobal = Vm().GetGlobalObject();
             ASSERT_NE(vmGlobal, nullptr);
             // The order matters: both globals reach Object.prototype, and the first one listed
             // must become the holder of what is found there.
             Object* globals[] = {&Script(), vmGlobal};
             Proto("sharedName", Vm().GetClassTraits(VM::Core_Object)->GetInstanceTraits(), "p");
             vmGlobal->AddDynamicValue(M->Str("lateName"), Str("g"), 0);
             PropRef shared, late, none;
             FindScriptProperty(shared, Vm(), globals, 2, M->Name("sharedName"), nullptr);
             // This name is on the second global only. Having already searched the shared
             // prototype through the first must not make the search skip the second global's own
             // values.
             FindScriptProperty(late, Vm(), globals, 2, M->Name("lateName"), nullptr);
             FindScriptProperty(none, Vm(), globals, 2, M->Name("noSuchName"), nullptr);
             ASSERT_TRUE(shared.IsFound());
             EXPECT_EQ(shared.GetHolder().GetObject(), &Script());
             ASSERT_TRUE(late.IsFound());
             EXPECT_EQ(Read(late), "g");
             EXPECT_FALSE(none.IsFound());
         }},
        {"dynamic properties only in the public namespace",
         [&]
         {
             SPtr<Object> o = Vm().MakeObject();
             const Value v = Value::ConstructObject(o.GetPtr());
             Set(v, "dyn", Int(1));
             SPtr<Namespace> pkg = Vm().MakeNamespace(NS_Public, "pkg");
             PropRef outside, inside;
             // The value is public, so the set with only "pkg" misses it. Adding the public
             // namespace is enough to find it, even in second place.
             FindValueProperty(outside, Vm(), v, InSet("dyn", {pkg.GetPtr()}), FindGet);
             FindValueProperty(inside, Vm(), v, InSet("dyn", {pkg.GetPtr(), &pub}), FindGet);
             EXPECT_FALSE(outside.IsFound());
             EXPECT_TRUE(inside.IsFound());
         }},
        {"a call on an XML object skips its children, a get finds them",
         [&]
         {
             NativeClassKinds kinds;
             kinds.InstanceKind = Traits::Kind_XML;
             ClassTraits* ct = M->Make<ClassTraits, LsTest::RecorderTraits>(LsTest::Stub::Recorder, kinds);
             ASSERT_NE(ct, nullptr);
             const Value xml = M->New(*ct);
             // The child is a dynamic value on the object and the method sits on the prototype,
             // both called "item", so the mode alone decides which one is read.
             static_cast<Object*>(xml.GetObject())->AddDynamicValue(M->Str("item"), Str("child"), 0);
             Proto("item", ct->GetInstanceTraits(), "method");
             PropRef call, get;
             FindValueProperty(call, Vm(), xml, M->Name("item"), FindCall);
             FindValueProperty(get, Vm(), xml, M->Name("item"), FindGet);
             EXPECT_EQ(Read(call), "method");
             EXPECT_EQ(Read(get), "child");
         }},
        {"a base class's prototype comes before Object.prototype",
         [&]
         {
             const Value aProto = Proto("x", TraitsOf(ClassA), "A.prototype");
             Proto("x", Vm().GetClassTraitsObject().GetInstanceTraits(), "Object.prototype");
             PropRef ref;
             // B's own prototype has no x, so the search climbs to A's prototype and stops there,
             // before the value on Object.prototype. The holder is the prototype that has the
             // value, not the instance.
             FindValueProperty(ref, Vm(), New(ClassB), M->Name("x"), FindGet);
             EXPECT_EQ(Read(ref), "A.prototype");
             EXPECT_EQ(ref.GetHolder().GetObject(), aProto.GetObject());
         }},
        {"a with-scope reaches its prototype through itself",
         [&]
         {
             Proto("onlyProto", TraitsOf(ClassC), "p");
             Value with = New(ClassC);
             with.SetWithScope(true);
             PropRef ref;
             FindScopeValueProperty(ref, Vm(), with, M->Name("onlyProto"), FindGet);
             ASSERT_TRUE(ref.IsFound());
             // No slot is recorded and the holder is the with-object itself, not the prototype
             // where the value sits, so a later read goes through the object again.
             EXPECT_EQ(ref.GetSlotInfo(), nullptr);
             EXPECT_EQ(ref.GetSlotIndex(), 0);
             EXPECT_EQ(ref.GetHolder().GetObject(), with.GetObject());
             // The same kind of object without the with flag finds nothing, so the flag is what
             // opens the search to the prototype.
             Value plain = New(ClassC);
             PropRef none;
             FindScopeValueProperty(none, Vm(), plain, M->Name("onlyProto"), FindGet);
             EXPECT_FALSE(none.IsFound()) << "instance scopes show fixed properties only";
         }},
        {"a function's dynamic search goes on into the scope chain it captured",
         [&]
         {
             NativeClassKinds kinds;
             kinds.InstanceKind = Traits::Kind_Function;
             ClassTraits* ct = M->Make<ClassTraits, CapturingTraits>(LsTest::Stub::Function, kinds);
             ASSERT_NE(ct, nullptr);
             const Value f = M->New(*ct);
             SPtr<Object> outer = Vm().MakeObject();
             outer->AddDynamicValue(M->Str("outerName"), Str("outer"), 0);
             Value with = Value::ConstructObject(outer.GetPtr());
             // The flag is needed here: "outerName" is a dynamic value, and a scope entry without
             // the flag shows fixed properties only.
             with.SetWithScope(true);
             static_cast<CapturingFunction*>(f.GetObject())->Captured.Assign(with);
             PropRef ref;
             FindValueProperty(ref, Vm(), f, M->Name("outerName"), FindGet);
             ASSERT_TRUE(ref.IsFound());
             EXPECT_EQ(Read(ref), "outer");
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.What);
        // An ASSERT inside a case returns from that lambda only, so the remaining cases still run.
        c.Check();
        EXPECT_FALSE(Vm().IsException());
    }
}

TEST_F(PropertyLookup, TracedScopesStopAtWithAndFindScriptClassesOnce)
{
    // The count check further down relies on the initialiser not having run yet. Creating
    // instances of the loaded classes does not run it.
    ASSERT_FALSE(Script().IsInitialized());
    const Value a = New(ClassA);
    // The last entry is the top of the scope stack and is searched first. Entry 0 has both traits
    // and a known object, entry 1 is a with-scope, and entry 2 has traits only.
    TracedScopeEntry scope[3];
    scope[0].pTraits = &TraitsOf(ClassA);
    scope[0].Known = a;
    scope[1].WithScope = true;
    scope[2].pTraits = &TraitsOf(ClassC);
    // Level tells where the answer came from: 0 for the traced scopes, 1 for the captured ones and
    // 2 for a script's global object found through the domain.
    ScopeResolution r;

    // v is on entries 0 and 2: the top one answers; k only below the with-scope: nothing.
    ASSERT_TRUE(ResolveScopeProperty(Vm(), *Vm().GetUserAppDomain(), scope, 3, nullptr, 0, M->Name("v"), r));
    EXPECT_EQ(r.Level, 0);
    EXPECT_EQ(r.Index, 2u);
    // The call returns true although nothing is found, since the return value does not mean a hit.
    // Entry 2 has no k, and the search must stop at entry 1 because a with-object may hold any
    // name at run time; A's k below it would be a wrong guess.
    ASSERT_TRUE(ResolveScopeProperty(Vm(), *Vm().GetUserAppDomain(), scope, 3, nullptr, 0, M->Name("k"), r));
    EXPECT_FALSE(r.Ref.IsFound());

    // The class through the domain, on its script's global object, whose initialiser runs once.
    for (int pass = 0; pass < 2; ++pass)
    {
        // Only entry 0 is passed, so no with-scope is in the way and the search goes on to the
        // domain.
        ASSERT_TRUE(
            ResolveScopeProperty(Vm(), *Vm().GetUserAppDomain(), scope, 1, nullptr, 0, M->Name("C"), r));
        ASSERT_TRUE(r.Ref.IsFound());
        EXPECT_EQ(r.Level, 2);
        EXPECT_EQ(r.Ref.GetHolder().GetObject(), &Script());
    }
    Value count;
    PropRef ref;
    FindValueProperty(ref, Vm(), Value::ConstructObject(&Script()), M->Name("count"), FindGet);
    ASSERT_TRUE(ref.GetSlotValue(count, Vm()));
    // The initialiser adds one each time it runs. A 0 would mean that resolving the class did not
    // run it, and a 2 that the second pass ran it again.
    EXPECT_EQ(count.AsInt(), 1);

    // A captured with-scope ends the search as well.
    Value captured[2] = {Value::ConstructObject(&Script()), New(ClassC)};
    captured[1].SetWithScope(true);
    ASSERT_TRUE(
        ResolveScopeProperty(Vm(), *Vm().GetUserAppDomain(), nullptr, 0, captured, 2, M->Name("count"), r));
    EXPECT_FALSE(r.Ref.IsFound());
    ASSERT_TRUE(
        ResolveScopeProperty(Vm(), *Vm().GetUserAppDomain(), nullptr, 0, captured, 1, M->Name("count"), r));
    EXPECT_EQ(r.Level, 1);
}

TEST_F(PropertyLookup, ClassesByNamespaceSetAndByFileRecord)
{
    SPtr<Namespace> pkg = Vm().MakeNamespace(NS_Public, "nowhere");
    // The first namespace has no class A, so the search has to go on to the public one.
    EXPECT_EQ(Vm().ResolveClassByNamespaceSet(InSet("A", {pkg.GetPtr(), &Vm().GetPublicNamespace()}),
                                              *Vm().GetUserAppDomain()),
              &ClassOf(ClassA));
    // A registry class is entered in the system domain on the way.
    const Multiname point =
        InSet("Point", {pkg.GetPtr(), Vm().MakeNamespace(NS_Public, "flash.geom").GetPtr()});
    ClassTraits* found = Vm().ResolveClassByNamespaceSet(point, *Vm().GetUserAppDomain());
    ASSERT_NE(found, nullptr);
    // The lookup started from the user domain, but the class must be in the system domain's own
    // table afterwards.
    EXPECT_EQ(Vm().GetSystemAppDomain()->FindOwnClassTraits(point), found);

    const AbcMultiname& nameB = File->GetMultiname(ClassNames[ClassB]);
    // The cast is needed because the domain returns its table as const. The lookup uses the file's
    // own name record and must reach the same class traits as the fixture does by index.
    EXPECT_EQ(
        const_cast<ClassTraitsSet*>(Vm().GetUserAppDomain()->GetClassTable())->FindByAbcName(*File, nameB),
        &ClassOf(ClassB));
    int64_t index = -1;
    // Searching by the file's name record and by a run-time multiname must end at the same slot
    // record, not just at equal ones.
    EXPECT_EQ(Script().GetTraits().FindSlotInfoByAbcName(*File, File->GetMultiname(Names["count"])),
              Vm().FindFixedProperty(Script().GetTraits(), M->Name("count"), index, nullptr));

    Object* globals[] = {&Script()};
    EXPECT_EQ(Vm().FindClassInScripts(globals, 1, InSet("B", {&Vm().GetPublicNamespace()}),
                                      *Vm().GetUserAppDomain()),
              &ClassOf(ClassB));
    PropRef ref;
    // The other calls pass null as the last argument. Naming a class of the script here must not
    // keep count from being found.
    FindScriptProperty(ref, Vm(), globals, 1, M->Name("count"), &ClassOf(ClassA));
    EXPECT_TRUE(ref.IsFound());

    const auto& name = Abc->GetName();
    EXPECT_EQ(Vm().FindLoadedAbcFile(name.ToCStr(), name.GetSize(), *Vm().GetUserAppDomain()).GetPtr(),
              File.GetPtr());
    // The file was loaded into the user domain, and a lookup from the system domain must not see
    // it.
    EXPECT_EQ(Vm().FindLoadedAbcFile(name.ToCStr(), name.GetSize(), *Vm().GetSystemAppDomain()), nullptr);
}

} // namespace
