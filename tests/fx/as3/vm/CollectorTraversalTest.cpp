/*
 * Tests the two sides of garbage collection: which references an object shows to the collector,
 * and how a request for a collection is carried out. The traversal tests pass a visitor function
 * to ForEachChild_GC and compare the pointers it was shown, in order, with the expected ones. The
 * request tests put nodes into known generations, make them candidates again before a collection
 * that should see them, and read the collector's counters afterwards. Reported and Target sit at
 * file level because the visitors are plain functions that receive nothing but the collector and a
 * field.
 */
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/RefCountCollector.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/ValueStack.h"

#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/TestNode.h"
#include "tests/fx/as3/support/ValueMakers.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using LsTest::Machine;
using LsTest::TestNode;

namespace
{

// Holds bare pointers and takes no references, so they may be compared only while the objects
// live. It has to be cleared before each traversal.
std::vector<GcObject*> Reported;

void Record(RefCountCollector*, GcObject** field)
{
    Reported.push_back(*field);
}

// Tags the field holding Target the way the collector's detaching pass does.
GcObject* Target = nullptr;
void TagField(RefCountCollector*, GcObject** field)
{
    // The other fields of the object, such as the one for its traits, pass through the same
    // visitor and must stay as they are, hence the comparison first.
    if (*field == Target) *field = reinterpret_cast<GcObject*>(reinterpret_cast<uintptr_t>(*field) | 1);
}

// For traversals that are run only for what they do to the object itself.
void Ignore(RefCountCollector*, GcObject**) {}

template <class T>
std::vector<GcObject*> Children(T& object)
{
    Reported.clear();
    // The collector argument may be null here because Record never looks at it. The result is
    // returned as a copy, so a later traversal can reuse Reported.
    object.ForEachChild_GC(nullptr, Record);
    return Reported;
}

class Traversal : public LsTest::MachineFixture
{
protected:
    void TearDown() override
    {
        // The strings were made by the machine, so they are released before the base class takes
        // it down.
        Names.clear();
        LsTest::MachineFixture::TearDown();
    }
    // A script-style dynamic class: slots v, w (Value), n, o (object words) and i (int).
    InstanceTraits* ScriptTraits()
    {
        // The caller owns the returned traits and releases them once the objects made from them
        // are gone.
        auto* t = new InstanceTraits(Vm(), M->Str("T"), Vm().MakeNamespace(NS_Public, "").Detach(), nullptr,
                                     true, false);
        Namespace& ns = Vm().GetPublicNamespace();
        // The position in this table is the slot's index: v is 0, w 1, n 2, i 3 and o 4. The
        // traversal reports in this order, and one test reads slot 2 to get n.
        const struct
        {
            const char* Name;
            SlotInfo::BindingKind Kind;
        } slots[] = {{"v", SlotInfo::BT_Value},
                     {"w", SlotInfo::BT_Value},
                     {"n", SlotInfo::BT_ObjectAS},
                     {"i", SlotInfo::BT_Int},
                     {"o", SlotInfo::BT_ObjectAS}};
        for (const auto& s : slots)
        {
            // AddSlot is given only the bare string node, so Names holds the string for as long as
            // the test runs.
            Names.push_back(M->Str(s.Name));
            EXPECT_GE(t->AddSlot(Names.back().GetNode(), &ns, s.Kind, -1, false), 0);
        }
        // Runs after the last slot has been added, since it gives them their places. These begin
        // behind the bytes that the Instance part of each object occupies.
        t->LayoutSlots(uint32_t(sizeof(Instance)));
        return t;
    }
    static Object& Obj(const Value& v) { return *static_cast<Object*>(v.GetObject()); }
    void Set(const Value& o, const char* slot, const Value& v)
    {
        int64_t index;
        SlotInfo* s = Obj(o).GetTraits().FindSlotInfo(M->Str(slot).GetNode(), Vm().GetPublicNamespace(),
                                                      index, nullptr);
        ASSERT_NE(s, nullptr);
        // Stores through the slot's own setter, so the value takes the form that the slot's kind
        // requires, such as the tagged word of an object slot.
        ASSERT_TRUE(s->SetSlotValue(Vm(), v, &Obj(o)));
    }
    // Gives the raw word inside the object, tag bits included, which the normal read hides. The
    // slot must exist, and the reference is good only while the object lives.
    uintptr_t& Word(const Value& o, const char* slot)
    {
        int64_t index;
        SlotInfo* s = Obj(o).GetTraits().FindSlotInfo(M->Str(slot).GetNode(), Vm().GetPublicNamespace(),
                                                      index, nullptr);
        return *reinterpret_cast<uintptr_t*>(Obj(o).GetMemory() + s->GetValueInd());
    }
    // Meaningful only for v and w, whose storage is a whole Value; the other slots hold a single
    // word or an int.
    Value& Inline(const Value& o, const char* slot) { return reinterpret_cast<Value&>(Word(o, slot)); }

    std::vector<Fx::ASString> Names;
};

TEST_F(Traversal, AnObjectReportsStrongDynamicValuesThenSlotsByIndexThenItsTraits)
{
    InstanceTraits* t = ScriptTraits();
    ClassTraits* thing = M->Make(LsTest::Stub::DynamicThing);
    Value a = M->New(*thing);
    Value b = M->New(*thing);
    SPtr<Namespace> ns = Vm().MakeNamespace(NS_Public, "x");
    Value nsValue;
    nsValue.SetNamespace(ns.GetPtr());
    {
        // The inner scope destroys o before its traits are released below.
        Value o;
        t->MakeObject(o);
        ASSERT_TRUE(o.IsObject() && o.GetObject());
        // Weak values in a slot and in a dynamic property are never reported.
        Obj(o).AddDynamicValue(M->Str("p"), a, 0);
        Obj(o).AddDynamicValue(M->Str("q"), b, 0);
        ASSERT_TRUE(Obj(o).FindDynamicSlot(M->Name("q")).GetValuePtr()->MakeWeakRef());
        Set(o, "v", b);
        Set(o, "w", a);
        ASSERT_TRUE(Inline(o, "w").MakeWeakRef());
        Set(o, "n", nsValue);
        Set(o, "o", a);
        Set(o, "i", LsTest::Int(7));
        // Property p gives a, and q is weak and gives nothing. Slot v gives b, w is weak, n gives
        // the namespace, i holds no reference and o gives a. Last come the traits. The object a
        // stands there twice because each field is reported, even when another already led to the
        // same object. The namespace appears as its plain pointer, although its word in the slot
        // is tagged.
        const std::vector<GcObject*> expected = {a.GetObject(), b.GetObject(), ns.GetPtr(), a.GetObject(), t};
        EXPECT_EQ(Children(Obj(o)), expected);
    }
    t->Release();
}

TEST_F(Traversal, OnlyStrongObjectNamespaceAndClosureValuesAreReported)
{
    ClassTraits* thing = M->Make(LsTest::Stub::DynamicThing);
    Value a = M->New(*thing);
    Value b = M->New(*thing);
    SPtr<Namespace> ns = Vm().MakeNamespace(NS_Public, "x");
    // One value of each kind that matters. Only indexes 2, 3 and 6 should be reported: the string
    // is not a collected object, the null has nothing to show, and the weak value at 5 does not
    // keep its object alive.
    std::vector<Value> values(9);
    values[0] = LsTest::Int(3);
    values[1] = M->StrValue("text");
    values[2].SetNamespace(ns.GetPtr());
    values[3] = a;
    values[4].SetNull();
    values[5] = b;
    ASSERT_TRUE(values[5].MakeWeakRef());
    // A closure reports the object it is bound to (its second word), not its method.
    values[6].SetFlags(Value::kThunkClosure);
    // Not the address of an object, so a traversal that reported the first word would not match
    // the expected list.
    values[6].GetPayload().W0.Bits = 0x1234;
    values[6].GetPayload().W1.pObject = b.GetObject();
    b.GetObject()->AddRef();
    values[7].SetBool(true);
    values[8].SetNumber(1.5);
    const std::vector<GcObject*> expected = {ns.GetPtr(), a.GetObject(), b.GetObject()};

    Reported.clear();
    ForEachValue_GC(nullptr, Record, values.data(), values.size());
    EXPECT_EQ(Reported, expected);
    Reported.clear();
    // This form takes the last value first and the first value second, yet it has to report from
    // the first upward as the other form does.
    ForEachValueRange_GC(nullptr, Record, &values.back(), values.data());
    EXPECT_EQ(Reported, expected);
}

TEST_F(Traversal, TagBitTwoSurvivesAVisitorThatRewritesThePointer)
{
    InstanceTraits* t = ScriptTraits();
    SPtr<Namespace> ns = Vm().MakeNamespace(NS_Public, "x");
    Value nsValue;
    nsValue.SetNamespace(ns.GetPtr());
    {
        Value o;
        t->MakeObject(o);
        Set(o, "n", nsValue);
        const uintptr_t before = Word(o, "n");
        // Bit 2 marks a word that holds a namespace and not an ordinary object. For a namespace at
        // 0x1000 the word is 0x1002; the visitor is shown 0x1000 and writes 0x1001, and the
        // traversal must then leave 0x1003.
        ASSERT_EQ(before, reinterpret_cast<uintptr_t>(ns.GetPtr()) | 2);
        Target = ns.GetPtr();
        Obj(o).ForEachChild_GC(nullptr, TagField);
        EXPECT_EQ(Word(o, "n"), before | 1);
        Word(o, "n") = before; // the field's own reference is still there
        Value read;
        // Slot 2 is n. The read tells a namespace from an object by the tag, so the kind shows
        // that the restored word is still understood.
        ASSERT_TRUE(t->GetSlotInfo(2).GetSlotValue(read, &Obj(o)));
        EXPECT_EQ(read.GetKind(), Value::kNamespace);
    }
    t->Release();
}

TEST_F(Traversal, ClassesReportTheirOwnReferencesAfterTheirBasePart)
{
    // Made before Square, which implements it.
    ASSERT_NE(M->Make(LsTest::Stub::IShape), nullptr);
    ClassTraits* square = M->Make(LsTest::Stub::Square);
    ASSERT_NE(square, nullptr);
    Class* c = square->GetInstanceTraits().GetConstructor();
    ASSERT_NE(c, nullptr);
    Object* prototype = &c->GetPrototype(); // made on first request
    const auto ofClass = Children(*c);
    // Guards the index arithmetic below: with fewer than two entries, size() - 2 would wrap around
    // to a huge number.
    ASSERT_GE(ofClass.size(), 2u);
    EXPECT_EQ(ofClass[ofClass.size() - 2], c->GetParentClass());
    EXPECT_EQ(ofClass.back(), prototype);

    EXPECT_EQ(Children(*square).back(), &square->GetInstanceTraits());

    // The instance traits end with the interface's namespace (its name is a string).
    InstanceTraits& it = square->GetInstanceTraits();
    // Has to hold before interface 0 is asked for.
    ASSERT_EQ(it.GetInterfaceCount(), 1u);
    EXPECT_EQ(Children(it).back(), it.GetInterface(0).GetNamespace());

    SPtr<NamespaceSet> set;
    // The new set already carries one reference, which the smart pointer adopts without adding
    // another.
    set.SetNoAddRef(new NamespaceSet(&M->GetCollector()));
    SPtr<Namespace> x = Vm().MakeNamespace(NS_Public, "x");
    SPtr<Namespace> y = Vm().MakeNamespace(NS_Public, "y");
    ASSERT_TRUE(set->Add(x.GetPtr()) && set->Add(y.GetPtr()));
    EXPECT_EQ(Children(*set), (std::vector<GcObject*>{x.GetPtr(), y.GetPtr()}));
}

TEST_F(Traversal, ATraitsTraversalReturnsTheRecycledBlocksToTheHeap)
{
    InstanceTraits* t = ScriptTraits();
    Value o;
    t->MakeObject(o);
    // Kept only as an address to compare with; the object in it is gone after the next line.
    void* block = o.GetObject();
    o.SetNull();
    Value again;
    t->MakeObject(again);
    EXPECT_EQ(again.GetObject(), block); // recycled while the class lives
    // Puts the block back on the list of recycled ones. Without this the list would be empty
    // before the traversal, and the last check would prove nothing.
    again.SetNull();
    t->ForEachChild_GC(nullptr, Ignore);
    EXPECT_EQ(t->PopRecycledBlock(), nullptr);
    t->Release();
}

// ---- collection on request

class Requests : public LsTest::HeapFixture
{
protected:
    void SetUp() override
    {
        LsTest::HeapFixture::SetUp();
        Gc = new RefCountCollector;
    }
    void TearDown() override
    {
        // The nodes go first because they belong to the collector, and the collector goes before
        // the heap it was allocated from.
        for (TestNode* n : Held)
            n->Release();
        Gc->Release();
        LsTest::HeapFixture::TearDown();
    }
    static void Buffer(TestNode* n)
    {
        // A release that leaves the count above zero is what makes an object a candidate root for
        // the next collection; the pair changes nothing else about its count.
        n->AddRef();
        n->Release();
    }
    // One live node in each generation, 0 to 2.
    void NodePerGeneration()
    {
        for (unsigned g = 0; g < 3; ++g)
        {
            Held.push_back(new TestNode(Gc, int(g)));
            // Raises the newest node by one generation per round. For g = 2, p is 1 and then 0, so
            // the collections run at level 0 and then at level 1. Earlier nodes are not made
            // candidates again, so these collections leave them in their generations.
            for (unsigned p = g; p-- > 0;)
            {
                Buffer(Held.back());
                Gc->Collect(g - 1 - p, true, nullptr);
            }
        }
        for (unsigned g = 0; g < 3; ++g)
            ASSERT_EQ(Held[g]->GetGeneration(), g);
    }

    RefCountCollector* Gc = nullptr;
    std::vector<TestNode*> Held;
};

TEST_F(Requests, TheDefaultLevelAndPromotionFollowTheCollectionCount)
{
    // Counts 0 to 30 with the periods 5, 5 and 10.
    const std::string levels = "0000010000200001000020000100002";
    // Promotion falls on each multiple of 5 except 0. The level is 2 at multiples of 10 and 1 at
    // the other multiples of 5, so count 15 gives level 1 and count 20 gives level 2, both with
    // promotion.
    const std::string promotes = "0000010000100001000010000100001";
    for (size_t n = 0; n <= 30; ++n)
    {
        ASSERT_EQ(Gc->GetCollectionCount(), n);
        unsigned level;
        bool promote;
        // Asked before the request below, which raises the count by one for the next round. The
        // requests alternate between the two full kinds to show that both are counted.
        Gc->DefaultLevel(&level, &promote);
        EXPECT_EQ(level, unsigned(levels[n] - '0')) << n;
        EXPECT_EQ(promote, promotes[n] == '1') << n;
        Gc->ForceCollect(nullptr, n % 2 ? RefCountCollector::Request_AllNoPromote
                                        : RefCountCollector::Request_AllNoPromote2);
    }
}

TEST_F(Requests, FlagsChooseTheLevelAndOnlyFullRequestsCount)
{
    NodePerGeneration();
    // When flags are combined the highest level wins: 0x18 is 0x08 and 0x10 together and collects
    // two generations, just as 0x10 alone does.
    const struct
    {
        uint32_t Flags;
        uint32_t LevelsCollected; // roots counted: one per generation up to the level
        uint32_t Counted;
    } cases[] = {
        {0x01, 3, 1}, {0x02, 3, 1},        {0x08, 1, 0}, {0x10, 2, 0},
        {0x20, 3, 0}, {0x08 | 0x20, 3, 0}, {0x18, 2, 0},
    };
    for (const auto& c : cases)
    {
        // The collection of the round before used up the candidates, so each node is offered
        // again. With one per generation, the number of roots tells how many generations were
        // visited.
        for (TestNode* n : Held)
            Buffer(n);
        // The count keeps growing over the cases, so only the difference says what this request
        // added.
        const uint32_t before = Gc->GetCollectionCount();
        Gc->ForceCollect(nullptr, c.Flags);
        EXPECT_EQ(Gc->GetLastRoots(), c.LevelsCollected) << c.Flags;
        EXPECT_EQ(Gc->GetCollectionCount() - before, c.Counted) << c.Flags;
        EXPECT_EQ(Gc->GetFramesSinceCollection(), 0u);
        EXPECT_EQ(Gc->GetPeakRoots(), 3u);
        for (unsigned g = 0; g < 3; ++g)
            EXPECT_EQ(Held[g]->GetGeneration(), g) << "nothing promoted";
    }
}

TEST_F(Requests, AFullRequestFreesAnOldCycleThatALevelZeroRequestKeeps)
{
    auto* a = new TestNode(Gc, 1);
    auto* b = new TestNode(Gc, 2);
    a->Link(0, b);
    b->Link(0, a);
    // Two promoting collections, at level 0 and then at level 1, take a to generation 2. It must
    // be a candidate before each one to be noticed.
    for (unsigned g = 0; g < 2; ++g)
    {
        Buffer(a);
        Gc->Collect(g, true, nullptr);
    }
    ASSERT_EQ(a->GetGeneration(), 2u);
    bool freed = false;
    b->pContext = &freed;
    // The callback captures nothing and finds the flag through pContext, so freed has to outlive
    // the node.
    b->OnDestroy = [](TestNode* self) { *static_cast<bool*>(self->pContext) = true; };
    // From here on only the links hold the two nodes, so no count reaches zero and only a
    // collection of their generation can free them.
    a->Release();
    b->Release();
    Gc->ForceCollect(nullptr, RefCountCollector::Request_Gen0);
    EXPECT_FALSE(freed);
    Gc->ForceCollect(nullptr, RefCountCollector::Request_AllNoPromote2);
    EXPECT_TRUE(freed);
}

TEST_F(Requests, ASuspendedCollectorDropsEveryRequest)
{
    NodePerGeneration();
    for (TestNode* n : Held)
        Buffer(n);
    Gc->Suspend();
    // Covers each single flag and also 0, which names no level. After each one the three roots are
    // still waiting and nothing has been scheduled for later.
    for (uint32_t flags : {0x01u, 0x02u, 0x08u, 0x10u, 0x20u, 0x00u})
    {
        Gc->ForceCollect(nullptr, flags);
        EXPECT_EQ(Gc->GetCollectionCount(), 0u);
        EXPECT_EQ(Gc->CountRoots(2), 3u);
        EXPECT_EQ(Gc->GetScheduledRequest(), 0u);
    }
    // Ends the suspension before the fixture releases its nodes and the collector.
    Gc->Resume();
}

class LoggedHolder final : public RefCountCollector::DeferredReleaseHolder
{
};

TEST_F(Requests, ADeferredReleaseDuringTheCollectionLeavesARequestForLevelZero)
{
    // The pending request keeps the level flags, loses the two that ask for a full collection and
    // gains 0x08. So 0x21 drops 0x01, keeps 0x20 and becomes 0x28, while 0x10 has nothing to drop
    // and becomes 0x18.
    const struct
    {
        uint32_t Flags;
        uint32_t Pending;
    } cases[] = {{0x01, 0x08}, {0x02, 0x08}, {0x21, 0x28}, {0x10, 0x18}};
    for (const auto& c : cases)
    {
        auto* holder = new LoggedHolder;
        Gc->AddDeferredRelease(holder);
        // Gives up the test's own reference, so the one held by the collector is the last and the
        // holder goes away when the deferred release is carried out.
        holder->Release();
        Gc->ForceCollect(nullptr, c.Flags);
        EXPECT_EQ(Gc->GetScheduledRequest(), c.Pending) << c.Flags;
        // Carrying out the request also clears it, so the next case starts with nothing scheduled.
        Gc->RunScheduledRequest(nullptr);
        EXPECT_EQ(Gc->GetScheduledRequest(), 0u);
    }
}

} // namespace
