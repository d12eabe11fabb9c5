/*
 * Checks how script values own what they point at: copying, assigning, weakening, swapping and
 * releasing a value must move the counts of the object, string or weak proxy behind it by exact
 * amounts. The tests read those counts directly, and a log shared by the nodes records which ones
 * died and in what order. Nodes need the collector and strings need the manager and its runtime,
 * so the fixture builds these before a test body and drops them afterwards. Later tests cover
 * hashing, flag bits, builtin strings and the ways to create a string.
 */
#include "fx/as3/vm/StringManager.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/Value.h"

#include "tests/fx/as3/support/RefusingHeap.h"
#include "tests/fx/as3/support/TestNode.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;
using LsTest::NodeLog;
using LsTest::TestNode;

namespace
{

class ScriptValues : public LsTest::HeapFixture
{
protected:
    void SetUp() override
    {
        // The base goes first here and last in TearDown, so everything the fixture allocates lives
        // and dies inside the base's own setup.
        LsTest::HeapFixture::SetUp();
        Runtime = new ASStringManager(Memory::GetGlobalHeap());
        Strings = new StringManager(Runtime);
        Gc = new RefCountCollector;
    }
    void TearDown() override
    {
        // Reverse order of creation: the manager was built on the runtime, so it must go before
        // the runtime's count is dropped.
        Gc->Release();
        delete Strings;
        Runtime->Release();
        LsTest::HeapFixture::TearDown();
    }
    // The caller owns the one count a new node starts with and must release it; a Value built on
    // the node adds its own.
    TestNode* Make(int id) { return new TestNode(Gc, id, &Log); }

    ASStringManager* Runtime = nullptr;
    StringManager* Strings = nullptr;
    RefCountCollector* Gc = nullptr;
    NodeLog Log;
};

TEST_F(ScriptValues, AssigningItselfOrTheSameObjectKeepsCounts)
{
    TestNode* n = Make(1);
    {
        Value a = Value::ConstructObject(n);
        Value& alias = a;
        a = alias;
        // One count from Make and one from a; the self-assignment adds nothing.
        EXPECT_EQ(n->GetRefCount(), 2u);
        Value b = Value::ConstructObject(n);
        a.Assign(b);
        a.SetObject(n);
        // b brings the third count. Assign and SetObject each replace n with n in a, so a still
        // accounts for one.
        EXPECT_EQ(n->GetRefCount(), 3u);
        EXPECT_EQ(a.GetKind(), Value::kObject);
    }
    EXPECT_EQ(n->GetRefCount(), 1u);
    n->Release();
    EXPECT_EQ(Log.Destroyed.size(), 1u);
}

TEST_F(ScriptValues, SetNullOnTheLastReferenceFreesTheString)
{
    const uint64_t before = Runtime->GetStringCount();
    // The temporary string handle dies at the end of this statement, which leaves v as the only
    // owner.
    Value v = Value::ConstructString(Strings->CreateString("only here"));
    EXPECT_EQ(Runtime->GetStringCount(), before + 1);
    v.SetNull();
    EXPECT_EQ(Runtime->GetStringCount(), before);
    // Null has no kind of its own: it is the object kind with a null pointer.
    EXPECT_EQ(v.GetKind(), Value::kObject);
    EXPECT_EQ(v.GetObject(), nullptr);
    EXPECT_TRUE(v.IsNull());
}

TEST_F(ScriptValues, WeakCopiesCountTheProxyAndFreeItAfterTheObjectDied)
{
    TestNode* n = Make(1);
    Value weak = Value::ConstructObject(n);
    ASSERT_TRUE(weak.MakeWeakRef());
    // Weakening trades the value's count on the object for one on the proxy, so only the creator's
    // count is left.
    EXPECT_EQ(n->GetRefCount(), 1u);
    AS3::WeakProxy* proxy = weak.GetWeakProxy();
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->Count, 2); // the object's and the value's

    auto* copy = new Value(weak);
    EXPECT_EQ(proxy->Count, 3);
    EXPECT_EQ(n->GetRefCount(), 1u);
    EXPECT_TRUE(copy->IsWeak());

    // This drops the last strong count, so the node dies although two weak values remain. It gives
    // up its own share of the proxy, taking that count from 3 to 2.
    n->Release();
    EXPECT_EQ(Log.Destroyed.size(), 1u);
    EXPECT_FALSE(weak.IsValidWeakRef());
    EXPECT_EQ(proxy->Count, 2);
    delete copy;
    // Counting starts after the copy is deleted, so its block is not included and the single free
    // belongs to the proxy.
    LsTest::GlobalHeapCounter counter;
    weak.Release();
    EXPECT_EQ(counter.Heap.Frees, 1); // the proxy
}

TEST_F(ScriptValues, AReleasedWeakValueIsUndefinedAndKeepsItsWithScopeBit)
{
    TestNode* n = Make(1);
    Value v = Value::ConstructObject(n);
    ASSERT_TRUE(v.MakeWeakRef());
    v.SetFlags(v.GetFlags() | Value::Flag_WithScope);
    v.ReleaseRef();
    // Exact equality shows that the kind and weak bits are both gone, not just that the scope bit
    // is still there.
    EXPECT_EQ(v.GetFlags(), uint32_t(Value::Flag_WithScope));
    EXPECT_EQ(v.GetWeakProxy(), nullptr);
    EXPECT_TRUE(v.IsUndefined());
    n->Release();
}

TEST_F(ScriptValues, ASetterOnAWeakValueMakesItStrong)
{
    TestNode* n = Make(1);
    TestNode* m = Make(2);
    Value v = Value::ConstructObject(n);
    ASSERT_TRUE(v.MakeWeakRef());
    v.SetObject(m);
    EXPECT_FALSE(v.IsWeak());
    EXPECT_EQ(v.GetWeakProxy(), nullptr);
    // The creator's and v's: the setter takes a real count on m and does not carry the weak state
    // over.
    EXPECT_EQ(m->GetRefCount(), 2u);
    v.SetInt(3);
    EXPECT_EQ(v.GetFlags(), uint32_t(Value::kInt));
    n->Release();
    m->Release();
}

TEST_F(ScriptValues, StrongCopiesOfWeakValues)
{
    TestNode* n = Make(1);
    Value weak = Value::ConstructObject(n);
    ASSERT_TRUE(weak.MakeWeakRef());
    weak.SetFlags(weak.GetFlags() | Value::Flag_SuperBound);
    {
        Value strong = Value::CopyConstructStrong(weak);
        EXPECT_FALSE(strong.IsWeak());
        EXPECT_EQ(strong.GetFlags(), uint32_t(Value::kObject) | Value::Flag_SuperBound);
        // The strong copy counts on the object (1 to 2), while the proxy stays at 2, for the
        // object and the weak original.
        EXPECT_EQ(n->GetRefCount(), 2u);
        EXPECT_EQ(weak.GetWeakProxy()->Count, 2);
    }
    n->Release();
    // With the object dead there is nothing to hold, so the copy comes out undefined, yet the high
    // flag bit is still carried over.
    Value dead = Value::CopyConstructStrong(weak);
    EXPECT_EQ(dead.GetFlags(), uint32_t(Value::Flag_SuperBound));

    // MakeStrongRef on the dead original: undefined; on a value that is not weak: false.
    EXPECT_TRUE(weak.MakeStrongRef());
    EXPECT_TRUE(weak.IsUndefined());
    EXPECT_FALSE(weak.MakeStrongRef());
}

TEST_F(ScriptValues, OnlyObjectValuesBecomeWeak)
{
    Value i;
    i.SetInt(5);
    Value s = Value::ConstructString(Strings->CreateString("s"));
    // Null shares the object kind but has no object to attach a proxy to, so it must be refused
    // like the int and the string.
    Value null = Value::GetNull();
    for (Value* v : {&i, &s, &null})
    {
        const uint32_t flags = v->GetFlags();
        EXPECT_FALSE(v->MakeWeakRef());
        EXPECT_EQ(v->GetFlags(), flags);
    }
}

TEST_F(ScriptValues, WithoutMemoryForAProxyTheValueStaysStrong)
{
    TestNode* n = Make(1);
    Value v = Value::ConstructObject(n);
    {
        // Installed only after the node and the value exist, so the one refused block is the
        // proxy's.
        LsTest::GlobalHeapRefuser refuser;
        EXPECT_FALSE(v.MakeWeakRef());
        EXPECT_EQ(refuser.Heap.Refused, 1);
    }
    EXPECT_FALSE(v.IsWeak());
    // The strong count may be given up only once a proxy exists; otherwise a failed call would
    // leave v pointing at an object it does not own.
    EXPECT_EQ(n->GetRefCount(), 2u);
    EXPECT_EQ(Gc->GetProxyCount(), 0u);
    n->Release();
}

TEST_F(ScriptValues, ATaggedObjectWordReleasesWithoutACountChange)
{
    TestNode* n = Make(1);
    Value v = Value::ConstructObject(n);
    GcObject* tagged = reinterpret_cast<GcObject*>(reinterpret_cast<uintptr_t>(n) | 1);
    // Writes the payload word directly, so no count changes. The release then only strips the low
    // bit and leaves the pointer and kind in place.
    v.GetPayload().W0.pObject = tagged;
    v.ReleaseInternal();
    EXPECT_EQ(v.GetObject(), n);
    EXPECT_EQ(v.GetKind(), Value::kObject);
    EXPECT_EQ(n->GetRefCount(), 2u);
    v.SetFlags(Value::kUndefined); // the value no longer owns the count it stood for
    // Two releases by hand: the creator's count and the one v took when it was constructed.
    n->Release();
    n->Release();
}

// The source lives in an object that only the target keeps alive: assigning frees that object, whose
// destructor scribbles over the source, so a copy taken after the release would show it.
TEST_F(ScriptValues, AssigningFromAnObjectOnlyTheTargetKeepsCopiesBeforeReleasing)
{
    // Overwriting the slot also drops its hold on the string, so the text survives only if the
    // target already took its own count.
    auto scribble = [](TestNode* node)
    {
        node->Slot.SetInt(-1);
        node->Children[0] = nullptr;
    };
    {
        TestNode* holder = Make(1);
        holder->Slot.SetString(Strings->CreateString("kept"));
        holder->OnDestroy = scribble;
        Value target = Value::ConstructObject(holder);
        holder->Release();
        // The source is inside the holder, whose only count is target's: the string must be taken
        // first, then the holder released.
        target.Assign(holder->Slot);
        ASSERT_EQ(target.GetKind(), Value::kString);
        EXPECT_STREQ(target.GetStringNode()->pText, "kept");
        EXPECT_EQ(Log.Destroyed, std::vector<int>{1});
    }
    {
        TestNode* holder = Make(2);
        TestNode* child = Make(3);
        holder->Link(0, child);
        holder->OnDestroy = scribble;
        SPtr<TestNode> field;
        // Takes over the creator's count instead of adding one, so the field is the holder's sole
        // owner and no separate release follows.
        field.SetNoAddRef(holder);
        field.Assign(holder->Children[0]);
        EXPECT_EQ(field.GetPtr(), child);
        // The creator's and the field's; the count the holder had went when it was destroyed.
        EXPECT_EQ(child->GetRefCount(), 2u);
        field = nullptr;
        child->Release();
    }
    EXPECT_EQ(Log.Destroyed, (std::vector<int>{1, 2, 3}));
}

TEST_F(ScriptValues, SwapAndDestroyArrayMoveAndReleaseInOrder)
{
    TestNode* a = Make(1);
    TestNode* b = Make(2);
    // Raw memory with no values in it yet, so CopyInto constructs them in place; a normal
    // assignment would first release whatever the bytes seemed to hold.
    auto* run = static_cast<Value*>(Memory::Alloc(2 * sizeof(Value)));
    Value::CopyInto(&run[0], Value::ConstructObject(a));
    Value::CopyInto(&run[1], Value::ConstructObject(b));
    run[0].Swap(run[1]);
    EXPECT_EQ(run[0].GetObject(), b);
    // Swapping exchanges the contents without touching counts: a still has its creator's and the
    // one now held by run[1].
    EXPECT_EQ(a->GetRefCount(), 2u);
    a->Release();
    b->Release();
    Value::DestroyArray(run, 2);
    // After the swap run[1] holds node 1 and run[0] node 2, so destroying from the end logs 1,
    // then 2.
    EXPECT_EQ(Log.Destroyed, (std::vector<int>{1, 2})); // the last value first
    Memory::Free(run);
}

TEST_F(ScriptValues, HashesByKind)
{
    Value f, t, i, u, n;
    f.SetBool(false);
    t.SetBool(true);
    i.SetInt(5);
    u.SetUInt32(5);
    n.SetNumber(5.0);
    EXPECT_EQ(Value::GetUndefined().Hash(), 0u);
    EXPECT_EQ(f.Hash(), 1u);
    EXPECT_EQ(t.Hash(), 2u);
    EXPECT_EQ(Value::GetNull().Hash(), 12u);
    // The same 5 must hash differently as an int than as an unsigned int or a number.
    EXPECT_NE(i.Hash(), u.Hash());
    EXPECT_NE(i.Hash(), n.Hash());
    Value s1 = Value::ConstructString(Strings->CreateString("same"));
    Value s2 = Value::ConstructString(Strings->CreateString("same"));
    EXPECT_EQ(s1.Hash(), s2.Hash());
    // A string's hash is its kind plus the node's text hash, so equal texts give equal value
    // hashes.
    EXPECT_EQ(s1.Hash(), Value::kString + s1.GetStringNode()->GetHash());

    // Thunks hash over the whole 48-byte entry.
    static const ThunkInfo thunkA = {nullptr, nullptr, "a", nullptr, 0x240, 0};
    // Differs from the first entry in one late field only, so unequal hashes prove that field
    // takes part.
    static const ThunkInfo thunkB = {nullptr, nullptr, "a", nullptr, 0x10, 0};
    Value va, vb;
    va.GetPayload().W0.pThunk = &thunkA;
    vb.GetPayload().W0.pThunk = &thunkB;
    va.SetFlags(Value::kThunk);
    vb.SetFlags(Value::kThunk);
    EXPECT_NE(va.Hash(), vb.Hash());
}

TEST_F(ScriptValues, FlagsTravelWithCopies)
{
    Value v;
    v.SetInt(1);
    v.SetFlags(v.GetFlags() | Value::Flag_WithScope | Value::Flag_SuperBound);
    Value copy(v);
    EXPECT_EQ(copy.GetFlags(), v.GetFlags());
    copy.SetNumber(2.0); // setters keep the high bits
    // Only the kind changes, from int to number; both high bits set before the copy are still
    // there.
    EXPECT_EQ(copy.GetFlags(), uint32_t(Value::kNumber) | Value::Flag_WithScope | Value::Flag_SuperBound);
}

TEST_F(ScriptValues, BuiltinStringsAndNulls)
{
    const struct
    {
        BuiltinType Index;
        const char* Text;
    } cases[] = {{Builtin_empty_, ""},
                 {Builtin_undefined, "undefined"},
                 {Builtin_null, "null"},
                 {Builtin_objectOpen, "[object "},
                 {Builtin_toString, "toString"},
                 {Builtin_valueOf, "valueOf"},
                 {Builtin_gamePadAnalogChange, "gamePadAnalogChange"},
                 {Builtin_scroll, "scroll"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Text);
        EXPECT_STREQ(Strings->GetBuiltin(c.Index).ToCStr(), c.Text);
        // Creating a string with the same text must give one equal to the builtin.
        EXPECT_EQ(Strings->GetBuiltin(c.Index), Strings->CreateString(c.Text));
    }
    EXPECT_EQ(Builtin_scroll, 66u);

    // A null C string yields the empty string, not the null string.
    ASString empty = Strings->CreateString(nullptr);
    EXPECT_EQ(empty, Strings->CreateEmptyString());
    EXPECT_EQ(empty.GetSize(), 0u);
    ASString null = Strings->CreateNullString();
    // Both have size 0, so size cannot tell them apart; only the comparison and IsNull do.
    EXPECT_NE(null, empty);
    EXPECT_EQ(null.GetSize(), 0u);

    EXPECT_TRUE(Value::ConstructString(null).IsNull());
    EXPECT_TRUE(Value::GetNull().IsNull());
    EXPECT_FALSE(Value::ConstructString(empty).IsNull());
    EXPECT_FALSE(Value::GetUndefined().IsNull());
}

TEST_F(ScriptValues, StringManagerCreateForms)
{
    static const char constant[] = "constant text";
    ASString c = Strings->CreateConstString(constant);
    // Compares addresses, not text: the string points into the caller's array, which must
    // therefore outlive it.
    EXPECT_EQ(c.ToCStr(), constant); // not copied
    EXPECT_EQ(Strings->CreateStringN("abcdef", 3), Strings->CreateString("abc"));
    const char16_t wide[] = u"w\u00e9";
    // The length counts UTF-16 units without the terminator; U+00E9 is one unit but becomes the
    // two UTF-8 bytes C3 A9.
    EXPECT_EQ(Strings->CreateStringW(wide, 2), Strings->CreateString("w\xc3\xa9"));
    EXPECT_EQ(Strings->CreateStringFromString(String("kernel")), Strings->CreateString("kernel"));
}

} // namespace
