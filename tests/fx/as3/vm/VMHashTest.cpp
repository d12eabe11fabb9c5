/*
 * Checks the VM's hash tables through their public calls: when they grow, how colliding keys are
 * chained, which keys count as equal and who owns a key. The tests share a fixture that supplies
 * strings and a collector, and those with counted keys compare reference counts around a key's
 * stay in a table. Some checks depend on where an entry lies, so a change to the hash, the
 * capacity steps or the chain order can break them although lookups still work.
 */
#include "fx/as3/vm/VMHash.h"
#include "fx/as3/vm/Namespace.h"

#include "tests/fx/as3/support/StringsAndCollector.h"
#include "tests/fx/as3/support/TestNode.h"
#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::AS3;
using LsTest::NodeLog;
using LsTest::TestNode;

namespace
{

class Tables : public LsTest::StringsAndCollectorFixture
{
protected:
    ASString Str(const char* text) { return Runtime->CreateString(text); }
    // A namespace whose creation reference the caller owns.
    Namespace* MakeNs(unsigned kind, const char* uri) { return new Namespace(Gc, nullptr, kind, Str(uri)); }
};

// A table of 8 takes the keys 0 to 600 without growing; adding 700 doubles it before it is full.
TEST_F(Tables, GrowToSixteenAtTheEighthKey)
{
    HashIntKey<int> table;
    EXPECT_EQ(table.GetCapacity(), 0u);
    for (int32_t k = 0; k < 7; ++k)
    {
        ASSERT_TRUE(table.Add(k * 100, k));
        EXPECT_EQ(table.GetCapacity(), 8u);
    }
    ASSERT_TRUE(table.Add(700, 7));
    EXPECT_EQ(table.GetCapacity(), 16u);
    // Growing may move entries, so the keys added before it are looked up again.
    for (int32_t k = 0; k < 8; ++k)
        EXPECT_EQ(*table.Get(k * 100), k);
    EXPECT_EQ(table.FindIndex(1), -1);
}

TEST_F(Tables, QualifiedNamesMatchByNameUriAndKind)
{
    QNameHash<int> table;
    ASString name = Str("Sprite");
    SPtr<Namespace> ns, sameUri, otherKind;
    // SetNoAddRef takes over the creation reference, so ns starts at a count of 1 and the 2
    // expected after Add includes the table's own reference.
    ns.SetNoAddRef(MakeNs(NS_Public, "flash.display"));
    sameUri.SetNoAddRef(MakeNs(NS_Public, "flash.display"));
    otherKind.SetNoAddRef(MakeNs(NS_Private, "flash.display"));

    EXPECT_EQ(table.Find(name.GetNode(), ns.GetPtr()), nullptr); // never created
    ASSERT_TRUE(table.Add(name, ns.GetPtr(), 42));
    EXPECT_EQ(ns->GetRefCount(), 2u);
    // sameUri is another object with the same kind and URI: a match proves that the comparison
    // goes by content, not by address.
    auto* item = table.Find(name.GetNode(), sameUri.GetPtr());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Value, 42);
    EXPECT_EQ(table.Find(name.GetNode(), otherKind.GetPtr()), nullptr);
    EXPECT_EQ(table.Find(Str("Shape").GetNode(), ns.GetPtr()), nullptr);

    // Set through the equal namespace must overwrite the entry of 42; a second entry would make
    // the size 2.
    ASSERT_TRUE(table.Set(name, sameUri.GetPtr(), 43));
    EXPECT_EQ(table.GetSize(), 1u);
    // Removal releases the name and the namespace.
    const uint32_t nameRefs = name.GetNode()->Refs;
    EXPECT_TRUE(table.Remove(name.GetNode(), sameUri.GetPtr()));
    EXPECT_EQ(name.GetNode()->Refs, nameRefs - 1);
    EXPECT_EQ(ns->GetRefCount(), 1u);
    EXPECT_FALSE(table.Remove(name.GetNode(), ns.GetPtr()));

    table.Add(name, ns.GetPtr(), 1);
    table.Add(Str("Shape"), ns.GetPtr(), 2);
    // Only the Shape entry holds 2, so Sprite with its 1 must survive.
    table.RemoveByValue(2);
    EXPECT_EQ(table.GetSize(), 1u);
    EXPECT_NE(table.Find(name.GetNode(), ns.GetPtr()), nullptr);
}

// At capacity 8 the identity hash gives 1, 9 and 17 the same home index, as 9 & 7 and 17 & 7 are
// both 1. When the head 9 goes, its successor 1 has to move to the home index, where the search
// for it begins.
TEST_F(Tables, RemovingAChainHeadMovesItsSuccessorHome)
{
    IdentityHash<int> table;
    table.Add(1, 10);
    table.Add(9, 90); // same home as 1: the newer key heads the chain
    table.Add(2, 20);
    ASSERT_EQ(table.FindIndex(9), 1);
    EXPECT_TRUE(table.Remove(9));
    EXPECT_EQ(table.FindIndex(1), 1);
    EXPECT_EQ(*table.Get(1), 10);
    EXPECT_EQ(table.GetSize(), 2u);
    EXPECT_FALSE(table.Remove(9));
    EXPECT_FALSE(table.Remove(17)); // home of a live chain, key absent
}

TEST_F(Tables, StringKeysAreCountedAndFoundByNode)
{
    ASString key = Str("name");
    // Counts are compared with this starting value, so the test does not depend on how many
    // references a new string has.
    const uint32_t refs = key.GetNode()->Refs;
    {
        ASStringHash<int> table;
        table.Add(key, 5);
        EXPECT_EQ(key.GetNode()->Refs, refs + 1);
        EXPECT_EQ(*table.Get(key.GetNode()), 5);
        table.Set(key, 6);
        EXPECT_EQ(*table.Get(key.GetNode()), 6);
        EXPECT_EQ(table.Get(Str("other").GetNode()), nullptr);

        ASStringHashSet set;
        set.Add(key);
        EXPECT_GE(set.FindIndex(key.GetNode()), 0);
        EXPECT_TRUE(set.Remove(key.GetNode()));
        EXPECT_EQ(set.FindIndex(key.GetNode()), -1);
    }
    // Both tables are destroyed by now: the map must have released the key it still held, and the
    // set the one it removed.
    EXPECT_EQ(key.GetNode()->Refs, refs);
}

TEST_F(Tables, PointerSetsWithCountedKeysAndRemovalWhileIterating)
{
    // Declared outside the block because the nodes record their destruction here, so it has to
    // outlive the set that owns them.
    NodeLog log;
    {
        AS3::PtrHashSet<SPtr<TestNode>> set;
        TestNode* nodes[4];
        for (int i = 0; i < 4; ++i)
        {
            nodes[i] = new TestNode(Gc, i, &log);
            set.FindOrAdd(SPtr<TestNode>(nodes[i]));
            // The second call finds the node already present and must leave no extra reference, as
            // the count of nodes[0] below confirms.
            set.FindOrAdd(SPtr<TestNode>(nodes[i]));
            nodes[i]->Release();
        }
        EXPECT_EQ(set.GetSize(), 4u);
        EXPECT_EQ(nodes[0]->GetRefCount(), 1u);
        // Remove everything during one pass over the entries.
        int visited = 0;
        // RemoveCurrent gets the address of i, so it can step the index back when a chained entry
        // moves into the freed slot. The index is signed because a step back from 0 gives -1. The
        // visit count of 4 shows that no entry was skipped or met twice.
        for (int64_t i = 0; i < int64_t(set.GetCapacity()); ++i)
        {
            if (!set.IsUsed(uint64_t(i))) continue;
            ++visited;
            const void* key = set.ValueAt(i).GetPtr();
            EXPECT_TRUE(set.RemoveCurrent(key, &i));
        }
        EXPECT_EQ(visited, 4);
        EXPECT_EQ(set.GetSize(), 0u);
        EXPECT_EQ(log.Destroyed.size(), 4u);
    }

    // Plain pointer keys are not counted, so the addresses of stack variables will do.
    AS3::PtrHash<const void*, int> plain;
    int a = 0, b = 0;
    plain.Add(&a, 1);
    plain.Add(&b, 2);
    EXPECT_EQ(*plain.Get(&b), 2);
    EXPECT_TRUE(plain.Remove(&a));
    EXPECT_EQ(plain.Get(&a), nullptr);
}

TEST_F(Tables, TracerTypeEntriesCompareByContent)
{
    auto number = [](double d)
    {
        TracerTypeKey k;
        // The kind sits above the three low bits of Flags: 5 goes with the double in Const, 6
        // below with the integer.
        k.Flags = 5 << 3;
        k.Const.NValue = d;
        return k;
    };
    auto integer = [](int32_t v)
    {
        TracerTypeKey k;
        k.Flags = 6 << 3;
        k.Const.IValue = v;
        return k;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // These pairs rule out both simple comparisons: == on doubles would make 0.0 equal to -0.0,
    // and comparing bits would make nanA equal to nanB. A NaN key equals only the same key object.
    TracerTypeKey zero = number(0.0), minusZero = number(-0.0), one = number(1.0), otherOne = number(1.0);
    TracerTypeKey nanA = number(nan), nanB = number(nan), i1 = integer(3), i2 = integer(3);
    TracerTypeKey any1, any2;
    any1.Flags = any2.Flags = 12 << 3;
    any2.Const.Bits = 77; // constants of kinds 11-15 do not count

    const struct
    {
        const TracerTypeKey* A;
        const TracerTypeKey* B;
        bool Equal;
    } cases[] = {
        {&zero, &minusZero, false}, {&one, &otherOne, true}, {&nanA, &nanB, false},
        {&nanA, &nanA, true},       {&i1, &i2, true},        {&any1, &any2, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TracerTypeEqual(*c.A, *c.B), c.Equal);
    EXPECT_EQ(TracerTypeHash(any1), 5381u);

    // The set stores the addresses of the keys, not copies: looking up otherOne gives back &one.
    // The keys must therefore outlive the set.
    TracerTypeSet set;
    set.Add(&zero);
    set.Add(&one);
    set.Add(&nanA);
    set.Add(&i1);
    EXPECT_EQ(set.Get(set.FindIndex(&otherOne)), &one);
    EXPECT_EQ(set.FindIndex(&minusZero), -1);
    EXPECT_EQ(set.FindIndex(&nanB), -1);
    EXPECT_EQ(set.Get(set.FindIndex(&i2)), &i1);
}

} // namespace
