/*
 * Exercises script objects through their dynamic property table: growth, order of enumeration,
 * deletion, refusal on sealed objects or when memory is short, and the lookup that goes on to the
 * prototype. Properties are set and read by Multiname, while enumeration walks the table by index,
 * so the two views are checked against each other. The last tests cover the object's lifetime,
 * namely stores at reference count zero and the notice given to host user data. The values that
 * hold objects are locals of the tests, so they are released before the fixture takes the machine
 * down.
 */
#include "fx/Value.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/VM.h"
#include "kernel/Stats.h"

#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/ValueMakers.h"
#include "tests/kernel/ForwardingHeap.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Lodestone;
using Lodestone::Fx::ASUserData;
using Lodestone::Fx::Movie;
namespace AS3 = Lodestone::Fx::AS3;
using namespace Lodestone::Fx::AS3;
using LsTest::Machine;

namespace
{

using LsTest::Int;

// The machine is made after the base SetUp and destroyed before the base TearDown, so its whole
// life lies within that of the heap fixture. The two class traits are made once per test and used
// by way of M->New.
class ScriptObjects : public LsTest::HeapFixture
{
protected:
    void SetUp() override
    {
        LsTest::HeapFixture::SetUp();
        M = std::make_unique<Machine>();
        Dynamic = M->Make(LsTest::Stub::DynamicThing);
        Sealed = M->Make(LsTest::Stub::SealedThing);
        ASSERT_NE(Dynamic, nullptr);
        ASSERT_NE(Sealed, nullptr);
    }
    void TearDown() override
    {
        M.reset();
        LsTest::HeapFixture::TearDown();
    }

    VM& Vm() { return M->GetVM(); }
    // The cast is unchecked: the value must hold a script object, not null or a primitive.
    static AS3::Object& Obj(const Value& v) { return *static_cast<AS3::Object*>(v.GetObject()); }
    // A failed assertion leaves only this helper; the calling test goes on and fails later at its
    // own checks.
    void Add(const Value& o, const char* name, int32_t i)
    {
        ASSERT_TRUE(Obj(o).SetProperty(M->Name(name), Int(i)));
    }
    // Index 0 has two meanings: passed in it asks for the first entry, returned it says that there
    // are no more. The loop therefore works for an empty table as well.
    std::vector<std::string> Enumerate(const Value& o)
    {
        std::vector<std::string> names;
        for (uint64_t i = Obj(o).GetNextDynPropIndex(0); i != 0; i = Obj(o).GetNextDynPropIndex(i))
        {
            Value name;
            Obj(o).GetNextPropertyName(name, i);
            names.emplace_back(name.AsString().ToCStr());
        }
        return names;
    }

    std::unique_ptr<Machine> M;
    // Plain pointers that are of use only while M lives.
    ClassTraits* Dynamic = nullptr;
    ClassTraits* Sealed = nullptr;
};

// A new object shares one static empty table and gets its own with the first property. Eight
// buckets hold six entries, so p0 to p5 fit and p6 doubles the table to 16 buckets and 12 entries.
TEST_F(ScriptObjects, TheTableIsMadeOnTheFirstPropertyAndDoublesWhenFull)
{
    Value o = M->New(*Dynamic);
    EXPECT_TRUE(Obj(o).GetDynamicTable().IsEmptyShared());
    EXPECT_TRUE(Enumerate(o).empty());
    const char* names[] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6"};
    for (int i = 0; i < 6; ++i)
        Add(o, names[i], i);
    EXPECT_EQ(Obj(o).GetDynamicTable().GetBucketCount(), 8u);
    EXPECT_EQ(Obj(o).GetDynamicTable().GetEntryCapacity(), 6u);
    Add(o, names[6], 6);
    EXPECT_EQ(Obj(o).GetDynamicTable().GetBucketCount(), 16u);
    EXPECT_EQ(Obj(o).GetDynamicTable().GetEntryCapacity(), 12u);
    // Growing moves the entries, so the old names are looked up again along with the new one.
    for (int i = 0; i < 7; ++i)
    {
        Value v;
        ASSERT_TRUE(Obj(o).GetProperty(M->Name(names[i]), v));
        EXPECT_EQ(v.AsInt(), i);
    }
    // The empty table is shared between objects, so the first store must not have written into it.
    EXPECT_TRUE(DynAttrHash::GetEmpty()->GetCount() == 0 && DynAttrHash::GetEmpty()->GetBitmapWords() == 0);
}

TEST_F(ScriptObjects, ALongNameJoinedPieceByPieceIsTheSameProperty)
{
    // Long texts get their hash on first use: the joined name and one interned at once must meet in
    // the table, and names that differ only in case or the last byte must not.
    const std::string text = std::string(600, 'k') + "Tail";
    StringManager& sm = Vm().GetStringManager();
    // The same value serves as left operand and as destination in the loop, so Add has to cope
    // with the two being one.
    Value joined = M->StrValue("");
    for (char ch : text)
        ASSERT_TRUE(AS3::Add(sm, joined, joined, M->StrValue(std::string(1, ch).c_str())));
    // Equal texts must end in one string node, however they were built.
    EXPECT_EQ(joined.GetStringNode(), sm.CreateString(text.c_str()).GetNode());

    Value o = M->New(*Dynamic);
    Add(o, joined.AsString().ToCStr(), 7);
    Add(o, (text.substr(0, text.size() - 1) + "m").c_str(), 8);
    Value v;
    ASSERT_TRUE(Obj(o).GetProperty(M->Name(text.c_str()), v));
    EXPECT_EQ(v.AsInt(), 7);
    EXPECT_FALSE(Obj(o).GetProperty(M->Name((std::string(600, 'k') + "tail").c_str()), v));
    EXPECT_EQ(Enumerate(o), (std::vector<std::string>{text, text.substr(0, text.size() - 1) + "m"}));
}

// Entries keep their slots: replacing "a" does not move it, and deleting "b" leaves a hole that
// "d" takes, which gives a, d, c instead of a, c, d.
TEST_F(ScriptObjects, EnumerationFollowsInsertionAndFillsTheLowestHole)
{
    Value o = M->New(*Dynamic);
    Add(o, "a", 1);
    Add(o, "b", 2);
    Add(o, "c", 3);
    Add(o, "a", 9); // replaced in place
    EXPECT_EQ(Enumerate(o), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(Obj(o).DeleteProperty(M->Name("b")));
    EXPECT_TRUE(Obj(o).DeleteProperty(M->Name("b"))); // nothing of that name is left
    Add(o, "d", 4);
    EXPECT_EQ(Enumerate(o), (std::vector<std::string>{"a", "d", "c"}));
    Value v;
    ASSERT_TRUE(Obj(o).GetProperty(M->Name("a"), v));
    EXPECT_EQ(v.AsInt(), 9);
    // The index of the first entry serves for reading its value as well as its name, and the
    // replaced value 9 is the one found.
    const uint64_t first = Obj(o).GetNextDynPropIndex(0);
    Obj(o).GetNextPropertyValue(v, first);
    EXPECT_EQ(v.AsInt(), 9);
}

TEST_F(ScriptObjects, NewEntriesTakeTheLowestHoleWhateverTheDeletionOrder)
{
    Value o = M->New(*Dynamic);
    for (const char* name : {"a", "b", "c", "d", "e"})
        Add(o, name, 1);
    // The higher hole goes first: the lower one must still be found first.
    EXPECT_TRUE(Obj(o).DeleteProperty(M->Name("d")));
    EXPECT_TRUE(Obj(o).DeleteProperty(M->Name("b")));
    // The slots were a, b, c, d, e with 1 and 3 freed: x goes to 1, y to 3, and z, with no hole
    // left, to 5 at the end.
    for (const char* name : {"x", "y", "z"})
        Add(o, name, 2);
    EXPECT_EQ(Enumerate(o), (std::vector<std::string>{"a", "x", "c", "y", "e", "z"}));
    // Growing keeps the order, and the next entry still goes last.
    const uint32_t buckets = Obj(o).GetDynamicTable().GetBucketCount();
    // Six entries fill the eight buckets, so adding n0 already changes the bucket count and ends
    // the loop. With "last" that makes the eight names asked for below.
    for (int i = 0; Obj(o).GetDynamicTable().GetBucketCount() == buckets; ++i)
        Add(o, ("n" + std::to_string(i)).c_str(), 3);
    Add(o, "last", 4);
    const std::vector<std::string> grown = Enumerate(o);
    ASSERT_GE(grown.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(grown.begin(), grown.begin() + 7),
              (std::vector<std::string>{"a", "x", "c", "y", "e", "z", "n0"}));
    EXPECT_EQ(grown.back(), "last");
}

TEST_F(ScriptObjects, TheTableAgreesWithAModelUnderRandomEdits)
{
    Value o = M->New(*Dynamic);
    std::map<std::string, int32_t> model;
    // The fixed seed makes the sequence of edits the same in every run, so a failing step can be
    // repeated.
    std::mt19937 rng(7);
    std::vector<std::string> names;
    // 7919 and 1000 have no common factor, so the 200 names are all different, though not in
    // numerical order.
    for (int i = 0; i < 200; ++i)
        names.push_back("k" + std::to_string(i * 7919 % 1000));
    for (int step = 0; step < 5000; ++step)
    {
        const std::string& name = names[rng() % names.size()];
        const Multiname mn = M->Name(name.c_str());
        // Stores are about twice as frequent as deletions, so the table fills up while holes are
        // made and reused.
        switch (rng() % 3)
        {
        case 0:
        case 1:
            ASSERT_TRUE(Obj(o).SetProperty(mn, Int(step)));
            model[name] = step;
            break;
        default:
            model.erase(name);
            // Deleting also succeeds when the name is not there, so the result does not depend on
            // what the model held.
            EXPECT_TRUE(Obj(o).DeleteProperty(mn)) << name;
            break;
        }
    }
    EXPECT_EQ(Obj(o).GetDynamicTable().GetCount(), model.size());
    // Goes over all names, not just those in the model, so a deleted property that is still found
    // counts as a failure too.
    for (const std::string& name : names)
    {
        Value v;
        const bool found = Obj(o).GetProperty(M->Name(name.c_str()), v);
        const auto it = model.find(name);
        ASSERT_EQ(found, it != model.end()) << name;
        if (found)
        {
            EXPECT_EQ(v.AsInt(), it->second);
        }
    }
    EXPECT_EQ(Enumerate(o).size(), model.size());
}

TEST_F(ScriptObjects, SealedObjectsRefuseNewPropertiesAndDynamicOnesAddThem)
{
    Value sealed = M->New(*Sealed);
    // The refusal is reported twice, by the false result and by a pending ReferenceError that has
    // to be taken before the next error can be judged.
    EXPECT_FALSE(Obj(sealed).SetProperty(M->Name("x"), Int(1)));
    const LsTest::PendingError e = LsTest::TakePendingError(Vm());
    EXPECT_EQ(e.ClassName, "ReferenceError");
    EXPECT_EQ(e.Id, 1056);
    // On a sealed object even the deletion of a missing name fails, unlike on a dynamic one.
    EXPECT_FALSE(Obj(sealed).DeleteProperty(M->Name("x")));

    Value dynamic = M->New(*Dynamic);
    EXPECT_TRUE(Obj(dynamic).SetProperty(M->Name("x"), Int(1)));
    EXPECT_TRUE(Obj(dynamic).HasProperty(M->Name("x"), false));
    SPtr<Namespace> other = Vm().MakeNamespace(NS_Public, "elsewhere");
    EXPECT_FALSE(Obj(dynamic).SetProperty(M->Name("y", other.GetPtr()), Int(1)))
        << "dynamic properties live in the public namespace only";
    EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 1056);
    PropRef ref;
    // The object does have a public "x", but asking for it in another namespace must not find it.
    FindValueProperty(ref, Vm(), dynamic, M->Name("x", other.GetPtr()), FindGet);
    EXPECT_FALSE(ref.IsFound());
}

// While it is the global heap it stands for the heap of every block and refuses the dynamic tables'
// blocks; everything else goes to the real heap. It outlives the machine: a table made meanwhile
// keeps it as its heap.
class TableRefuser final : public LsTest::ForwardingHeap
{
public:
    using ForwardingHeap::ForwardingHeap;
    // A request may come without info, so the pointer is tested before its StatId is read. Only
    // the refused requests are counted.
    void* Alloc(std::size_t size, std::size_t align, const AllocInfo* info) override
    {
        if (info && info->StatId == Stat_VM_DynAttrHash) return (++Refused, nullptr);
        return Inner->Alloc(size, align, info);
    }
    MemoryHeap* GetAllocHeap(const void*) override { return this; }
    int Refused = 0;
};

TEST_F(ScriptObjects, APropertyTheTableCannotGrowForIsRefusedWithError1000)
{
    TableRefuser refuser(Memory::GetGlobalHeap());
    {
        Value o = M->New(*Dynamic);
        const char* names[] = {"p0", "p1", "p2", "p3", "p4", "p5"};
        for (const char* name : names)
            Add(o, name, 1);
        ASSERT_EQ(Obj(o).GetDynamicTable().GetEntryCapacity(), 6u) << "the next property grows the table";
        // The name is made before the heap is exchanged, so that only the store itself runs under
        // the refusing heap.
        const Multiname seventh = M->Name("p6");
        Memory::pGlobalHeap = &refuser;
        const bool stored = Obj(o).SetProperty(seventh, Int(7));
        // The real heap is put back before the checks, since they allocate as well.
        Memory::pGlobalHeap = refuser.Inner;
        EXPECT_FALSE(stored);
        EXPECT_EQ(refuser.Refused, 1);
        EXPECT_EQ(LsTest::TakePendingError(Vm()).Id, 1000);
        EXPECT_FALSE(Obj(o).HasProperty(seventh, false));
        EXPECT_EQ(Enumerate(o).size(), 6u) << "the table kept what it had";
    }
    // The refuser is a local, and a table may still name it as its heap, so the machine has to go
    // while the refuser exists. The reset in TearDown then finds nothing to do.
    M.reset();
}

TEST_F(ScriptObjects, PrototypesCarryMethodsAndAHiddenConstructor)
{
    Value o = M->New(*Dynamic);
    Value ctor;
    // The object has no such property of its own; the lookup goes on to the prototype and finds
    // the class object there.
    ASSERT_TRUE(Obj(o).GetProperty(M->Name("constructor"), ctor));
    EXPECT_EQ(ctor.GetObject(), Dynamic->GetClass());
    AS3::Object& prototype = Dynamic->GetClass()->GetPrototype();
    EXPECT_EQ(&prototype, &Dynamic->GetClass()->GetPrototype());
    Value prototypeValue = Value::ConstructObject(&prototype);
    // The prototype holds "hello" and "constructor", yet an enumeration shows neither.
    EXPECT_EQ(Enumerate(prototypeValue), std::vector<std::string>{});
    EXPECT_TRUE(prototype.HasProperty(M->Name("hello"), false));
    EXPECT_FALSE(Obj(o).HasProperty(M->Name("constructor"), false)) << "own properties only";

    // Object's prototype is its own class's prototype: a miss ends there.
    AS3::Object& root = Vm().GetClassTraitsObject().GetClass()->GetPrototype();
    Value out;
    EXPECT_FALSE(root.GetProperty(M->Name("nothing"), out));
    EXPECT_FALSE(Obj(o).GetProperty(M->Name("nothing"), out));
}

TEST_F(ScriptObjects, ASetAtCountZeroLeavesTheCountAtZero)
{
    Value o = M->New(*Dynamic);
    AS3::Object& object = Obj(o);
    // Lowers the count from 1 to 0 without destroying the object.
    object.DecrementCountRaw(); // as the collector has it while finalizing
    ASSERT_EQ(object.GetRefCount(), 0u);
    EXPECT_TRUE(object.SetProperty(M->Name("x"), Int(1)));
    // A store that took a reference for its own use and released it in the ordinary way would end
    // the object here.
    EXPECT_EQ(object.GetRefCount(), 0u);
    // Gives back the reference that o still holds, so its release at the end of the test counts
    // down from 1 again.
    object.IncrementCountRaw();
}

// A string cannot take new properties, so the store fails with a ReferenceError, while the same
// call on a dynamic object adds the property.
TEST_F(ScriptObjects, StoresOnPrimitivesTakeOnlyFixedProperties)
{
    Value receiver = M->StrValue("text");
    EXPECT_FALSE(Vm().SetPropertyOnValue(receiver, M->Name("x"), Int(1)));
    EXPECT_EQ(LsTest::TakePendingError(Vm()).ClassName, "ReferenceError");
    Value dynamic = M->New(*Dynamic);
    EXPECT_TRUE(Vm().SetPropertyOnValue(dynamic, M->Name("x"), Int(1)));
}

class CountingUserData final : public ASUserData
{
public:
    explicit CountingUserData(int* calls) : Calls(calls) {}
    void OnDestroy(Movie*, void* data) override
    {
        ++*Calls;
        LastData = data;
    }
    int* Calls;
    void* LastData = nullptr;
};

TEST_F(ScriptObjects, HostUserDataIsToldWhenTheObjectDies)
{
    int calls = 0;
    auto* userData = new CountingUserData(&calls);
    Value o = M->New(*Dynamic);
    // Noted beforehand because o gives up the object; afterwards the address is only compared and
    // not followed.
    void* object = o.GetObject();
    Obj(o).SetHostBinding(nullptr, userData);
    o.SetNull();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(userData->LastData, object);
    // Gives back the reference from new. The object took none, so the user data is still there to
    // be read after the object's death.
    userData->Release();
}

// User data that lives inside its owner, which lets go of itself when told: the object takes no
// reference on it and touches nothing after the notice (a native service's object at teardown).
class SelfEndingUserData final : public ASUserData
{
public:
    explicit SelfEndingUserData(std::vector<std::string>* log) : Log(log) {}
    ~SelfEndingUserData() override { Log->push_back("gone"); }
    void OnDestroy(Movie*, void*) override
    {
        Log->push_back("told");
        // Drops the last reference and so runs the destructor; no member may be touched after this
        // call.
        Release();
    }
    std::vector<std::string>* Log;
};

TEST_F(ScriptObjects, HostUserDataIsNotCountedAndMayEndWhenTold)
{
    struct Case
    {
        const char* Name;
        bool Replaced; // told by a replacement, else by the object's death
    } cases[] = {{"the object dies", false}, {"other user data replaces it", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> log;
        auto* userData = new SelfEndingUserData(&log);
        Value o = M->New(*Dynamic);
        Obj(o).SetHostBinding(nullptr, userData);
        // The count is still the 1 from new, so the Release in OnDestroy really is the last one.
        EXPECT_EQ(userData->GetRefCount(), 1);
        if (c.Replaced)
            Obj(o).SetHostBinding(nullptr, nullptr);
        else
            o.SetNull();
        // In the replacement case this is checked while o is still alive, so the notice must come
        // from the exchange itself. The order also shows that the notice comes before the end.
        EXPECT_EQ(log, (std::vector<std::string>{"told", "gone"}));
    }
}

} // namespace
