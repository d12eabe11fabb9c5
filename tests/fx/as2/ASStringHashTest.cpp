/*
 * Checks the string-keyed hash tables and their relatives, whose collision chains run through the
 * slot array itself. Keys are picked by their hash bits so that chosen names collide, and the
 * tables are then checked by slot index, against a std::map, or, for the compact MemberTable,
 * against a plain MemberHash put through the same operations. RefusingHeap, swapped in as the
 * global heap, makes growth fail at a chosen moment. The remaining tests follow reference counts
 * to tell Clear, Remove and the destructor, which release what an entry holds, from
 * DestroyWithOwner, which leaves some references to the collector.
 */
#include "tests/fx/as2/As2Fixture.h"

#include "fx/as2/ASStringHash.h"
#include "tests/kernel/ForwardingHeap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace LsTest::AS2;

namespace
{

// Makes the keys for the tests. The returned ASStrings must stay alive while a test compares nodes
// by address.
class Tables : public ValueFixture
{
protected:
    // n distinct names whose hashes share home slot `home` in a table of `capacity` slots.
    std::vector<ASString> NamesInChain(unsigned n, uint64_t home, uint64_t capacity)
    {
        std::vector<ASString> names;
        // Tries k0, k1, k2 and so on and keeps the names whose low hash bits equal home. The mask
        // works only for a power-of-two capacity, and home must be below it, or the loop never
        // ends. Calls with the same capacity and different homes return disjoint names.
        for (unsigned i = 0; names.size() < n; ++i)
        {
            ASString s = Str(("k" + std::to_string(i)).c_str());
            if ((s.GetHash() & (capacity - 1)) == home) names.push_back(s);
        }
        return names;
    }
    std::vector<ASString> Names(unsigned n, const char* prefix = "name")
    {
        std::vector<ASString> names;
        for (unsigned i = 0; i < n; ++i)
            names.push_back(Str((prefix + std::to_string(i)).c_str()));
        return names;
    }
};

// Refuses every block asked for beside an owner while Refusing is set.
class RefusingHeap final : public LsTest::ForwardingHeap
{
public:
    using ForwardingHeap::ForwardingHeap;
    void* AllocAutoHeap(const void* owner, std::size_t size, std::size_t align,
                        const AllocInfo* info) override
    {
        // Null is the only sign of refusal; what the tables make of it is what the tests look at.
        return Refusing ? nullptr : Inner->AllocAutoHeap(owner, size, align, info);
    }
    void* AllocAutoHeap(const void* owner, std::size_t size, const AllocInfo* info) override
    {
        return Refusing ? nullptr : Inner->AllocAutoHeap(owner, size, info);
    }
    bool Refusing = false;
};

// The 8th insertion finds 7 of 8 slots taken, the 14th finds 13 of 16 and the 27th finds 26 of 32.
// Each is the first count above four fifths of the capacity (6.4, 12.8 and 25.6), and the table
// doubles before the new entry goes in.
TEST_F(Tables, GrowsAtTheEighthFourteenthAndTwentySeventhInsertion)
{
    LocalVariableHash table;
    EXPECT_EQ(0u, table.GetCapacity());
    std::vector<ASString> names = Names(30);
    std::vector<unsigned> growths;
    uint64_t capacity = 0;
    for (unsigned i = 0; i < names.size(); ++i)
    {
        ASSERT_TRUE(table.Add(names[i], Value(double(i))));
        // Insertions are numbered from 1, so the first entry recorded is the one that allocates
        // the initial 8 slots.
        if (table.GetCapacity() != capacity) growths.push_back(i + 1);
        capacity = table.GetCapacity();
    }
    EXPECT_EQ((std::vector<unsigned>{1, 8, 14, 27}), growths);
    EXPECT_EQ(64u, capacity);
    for (unsigned i = 0; i < names.size(); ++i)
    {
        // Growing changes the mask and with it the home slots, so all the names are looked up
        // again after the last growth.
        const int64_t at = table.FindIndex(names[i], names[i].GetHash());
        ASSERT_GE(at, 0);
        EXPECT_EQ(double(i), table.At(at).Data.GetNumber());
    }
}

// A request is rounded up to a power of two and to at least 8: 9 gives 16 and 100 gives 128.
TEST_F(Tables, RawCapacityRequests)
{
    struct Case
    {
        uint64_t Request;
        uint64_t Capacity;
    };
    for (const Case c : {Case{0, 0}, Case{1, 8}, Case{7, 8}, Case{8, 8}, Case{9, 16}, Case{100, 128}})
    {
        MemberHash table;
        table.Add(Str("x"), Member(Value(1.0), 0));
        ASSERT_TRUE(table.SetRawCapacity(c.Request));
        EXPECT_EQ(c.Capacity, table.GetCapacity()) << c.Request;
        // The entry added beforehand survives each resize except the request for 0, which drops
        // the storage and the entry with it.
        EXPECT_EQ(c.Request ? 1u : 0u, table.GetSize());
    }
}

// Five names with home slot 3 stay below the 8th insertion, so no growth rearranges the chain
// while it is examined.
TEST_F(Tables, OneChainHeadMiddleAndTailAddedFoundRemoved)
{
    std::vector<ASString> chain = NamesInChain(5, 3, 8);
    LocalVariableHash table;
    for (unsigned i = 0; i < 5; ++i)
        table.Add(chain[i], Value(double(i)));
    ASSERT_EQ(8u, table.GetCapacity());
    // The last key added heads the chain in its home slot.
    EXPECT_EQ(3, table.FindIndex(chain[4], chain[4].GetHash()));
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_GE(table.FindIndex(chain[i], chain[i].GetHash()), 0) << i;

    // Middle, head (a follower moves home), tail.
    for (unsigned gone : {2u, 4u, 0u})
    {
        EXPECT_TRUE(table.Remove(chain[gone]));
        // Removing the same key again must fail without disturbing the followers that were just
        // relinked.
        EXPECT_FALSE(table.Remove(chain[gone]));
        EXPECT_EQ(-1, table.FindIndex(chain[gone], chain[gone].GetHash()));
    }
    EXPECT_EQ(2u, table.GetSize());
    for (unsigned kept : {1u, 3u})
        EXPECT_GE(table.FindIndex(chain[kept], chain[kept].GetHash()), 0);
    // A new key takes the home slot and pushes the former head behind it, so the chain ran 4, 3,
    // 2, 1, 0. With 2 gone, removing 4 brings 3 into slot 3, where a lookup has to start.
    EXPECT_EQ(3, table.FindIndex(chain[3], chain[3].GetHash())) << "the first follower became the head";
}

TEST_F(Tables, EvictingAForeignChainMemberKeepsBothChainsFound)
{
    std::vector<ASString> first = NamesInChain(3, 3, 8);
    std::vector<ASString> second = NamesInChain(2, 4, 8);
    LocalVariableHash table;
    table.Add(first[0], Value(1.0));
    table.Add(first[1], Value(2.0)); // the former head moves to slot 4
    ASSERT_EQ(4, table.FindIndex(first[0], first[0].GetHash()));
    // Slot 4 is the home of second[0] but holds a member of chain 3. The occupant has to move to a
    // free slot and its predecessor in slot 3 must be linked to the new place, or first[0] would
    // be lost.
    table.Add(second[0], Value(3.0)); // evicts it from slot 4
    table.Add(first[2], Value(4.0));
    table.Add(second[1], Value(5.0));
    // Here the occupant of slot 4 is second[0], a member of the same chain, so it becomes the
    // follower of the new head.
    EXPECT_EQ(4, table.FindIndex(second[1], second[1].GetHash()));
    for (const ASString& s : {first[0], first[1], first[2], second[0], second[1]})
        EXPECT_GE(table.FindIndex(s, s.GetHash()), 0) << s.ToCStr();
    // Takes out the entry that was moved twice, which shows that its links were carried along and
    // that chain 4 is not cut.
    EXPECT_TRUE(table.Remove(first[0]));
    EXPECT_GE(table.FindIndex(second[0], second[0].GetHash()), 0);
    EXPECT_GE(table.FindIndex(first[2], first[2].GetHash()), 0);
}

TEST_F(Tables, RandomOperationsAtCapacityAgreeWithAMap)
{
    // Keys crowd into few chains; the table stays near its load limit.
    std::vector<ASString> keys = NamesInChain(6, 1, 16);
    for (const ASString& s : NamesInChain(6, 2, 16))
        keys.push_back(s);
    for (const ASString& s : Names(12, "other"))
        keys.push_back(s);
    // The fixed seed repeats the same sequence on each run, so a failing step number can be
    // reproduced.
    std::mt19937 rng(157);
    LocalVariableHash table;
    // Keyed by node address. The keys vector holds the strings throughout, so an address cannot be
    // reused for another name.
    std::map<ASStringNode*, double> model;
    for (int step = 0; step < 20000; ++step)
    {
        const ASString& key = keys[rng() % keys.size()];
        // Two of three draws set a value and one removes, which keeps the table well filled while
        // entries still come and go. Setting a key that is present must replace its value and
        // leave the size alone.
        switch (rng() % 3)
        {
        case 0:
        case 1:
        {
            const double v = double(step);
            ASSERT_TRUE(table.Set(key, Value(v)));
            model[key.GetNode()] = v;
            break;
        }
        case 2:
            // Both sides report whether the key was there, so removing an absent key is compared
            // as well.
            EXPECT_EQ(model.erase(key.GetNode()) == 1, table.Remove(key));
            break;
        }
        ASSERT_EQ(model.size(), table.GetSize());
        // The sizes are compared at each step; the lookup of all 24 keys, absent ones included,
        // runs only at every 97th.
        if (step % 97 == 0)
        {
            for (const ASString& k : keys)
            {
                const int64_t at = table.FindIndex(k, k.GetHash());
                auto it = model.find(k.GetNode());
                ASSERT_EQ(it != model.end(), at >= 0) << k.ToCStr() << " at step " << step;
                if (at >= 0)
                {
                    ASSERT_EQ(it->second, table.At(at).Data.GetNumber());
                }
            }
        }
    }
    // Iteration visits every entry once, in slot order.
    size_t seen = 0;
    for (const auto& e : table)
    {
        EXPECT_EQ(1u, model.count(e.Key.GetNode()));
        ++seen;
    }
    EXPECT_EQ(model.size(), seen);
}

// An object's member table keeps its first member beside the pointer; every answer must be the one
// the storage would give: indices, lookups of both kinds, removals and the order of a walk.
TEST_F(Tables, MemberTableAnswersAsTheStorageWould)
{
    // Keys crowd into two chains of the first storage, with A-Z case forms of some.
    std::vector<ASString> keys = NamesInChain(4, 3, 8);
    for (const ASString& s : NamesInChain(3, 4, 8))
        keys.push_back(s);
    // These differ from other names only in case, so the exact and the no-case operations can pick
    // different entries.
    keys.push_back(Str("K0"));
    keys.push_back(Str("NAME"));
    keys.push_back(Str("name"));
    std::mt19937 rng(158);
    MemberTable table;
    MemberHash storage;
    auto walk = [](const MemberHash& t)
    {
        std::vector<std::pair<ASStringNode*, double>> seen;
        for (const auto& e : t)
            seen.emplace_back(e.Key.GetNode(), e.Data.GetNumber());
        return seen;
    };
    // Walks by slot number and skips the empty slots, for which EntryAtSlot answers null. A lone
    // member kept beside the pointer has to appear at the slot it would occupy in storage, or the
    // order differs from that of walk.
    auto walkBySlot = [](const MemberTable& t)
    {
        std::vector<std::pair<ASStringNode*, double>> seen;
        for (uint64_t i = 0; i < t.GetSlotCount(); ++i)
            if (const MemberTable::Entry* e = t.EntryAtSlot(i))
                seen.emplace_back(e->Key.GetNode(), e->Data.GetNumber());
        return seen;
    };
    for (int step = 0; step < 20000; ++step)
    {
        const ASString& key = keys[rng() % keys.size()];
        // Three of eight draws add and five remove, so the tables keep falling back to none or one
        // entry and cross between the lone member and real storage again and again.
        const unsigned op = rng() % 8;
        if (op < 3)
        {
            // The step number tells one write from another, and the three low bits vary the flags.
            const Member m(Value(double(step)), uint8_t(step & 7));
            ASSERT_TRUE(table.Add(key, m));
            ASSERT_TRUE(storage.Add(key, m));
        }
        else if (op < 6)
            ASSERT_EQ(storage.Remove(key), table.Remove(key)) << step;
        else if (op < 8)
            ASSERT_EQ(storage.RemoveNoCase(key), table.RemoveNoCase(key)) << step;
        // Small tables are the point: empty the storage now and then.
        if (step % 53 == 0)
        {
            // The entries hold plain numbers, so nothing is left for a collector to release. Both
            // tables are filled again afterwards.
            table.DestroyWithOwner();
            storage.DestroyWithOwner();
        }
        ASSERT_EQ(storage.GetSize(), table.GetSize());
        for (const ASString& k : keys)
        {
            for (bool caseSensitive : {true, false})
            {
                const int64_t at = storage.Find(k, caseSensitive);
                // The index itself must agree, not just whether the key was found, because callers
                // can pass it on to At.
                ASSERT_EQ(at, table.Find(k, caseSensitive)) << k.ToCStr() << " at step " << step;
                if (at < 0) continue;
                ASSERT_EQ(storage.At(at).Key.GetNode(), table.At(at).Key.GetNode());
                ASSERT_EQ(storage.At(at).Data.GetNumber(), table.At(at).Data.GetNumber());
                ASSERT_EQ(storage.At(at).Data.GetMemberFlags(), table.At(at).Data.GetMemberFlags());
            }
        }
        ASSERT_EQ(walk(storage), walkBySlot(table)) << step;
        // A lone member must report the 8 slots its storage would have. Storage not yet allocated
        // is counted as 8, and for an empty MemberTable the figure 8 is used without asking it.
        ASSERT_EQ(storage.GetCapacity() ? storage.GetCapacity() : 8,
                  table.GetSize() ? table.GetSlotCount() : 8);
        size_t visited = 0;
        table.ForEachEntry([&](const MemberTable::Entry&) { ++visited; });
        ASSERT_EQ(table.GetSize(), visited);
    }
    table.DestroyWithOwner();
    storage.DestroyWithOwner();
}

TEST_F(Tables, MemberTableMovesItsFirstMemberWithoutTouchingCounts)
{
    FakeObject* o = MakeObject();
    ASString text = Str("lone text");
    // Taken before a member copies the text, so a return to this number means that the table holds
    // no reference any more.
    const uint32_t textRefs = text.GetNode()->Refs;
    MemberTable table;
    Value v;
    v.SetObject(o);
    ASSERT_TRUE(table.Add(Str("first"), Member(v, Member::Flag_DontEnum)));
    v.SetUndefined();
    // One count is the test's own from MakeObject, the other the member's; v has already given up
    // its count.
    EXPECT_EQ(2u, o->GetRefCount());

    // The second member's storage refused: the lone member stays, nothing else changes.
    RefusingHeap heap(Memory::pGlobalHeap);
    Memory::pGlobalHeap = &heap;
    heap.Refusing = true;
    bool added = true;
#ifdef NDEBUG
    testing::internal::CaptureStderr();
#endif
    // In a debug build the statement runs in a child process that is expected to die, so added and
    // the table stay untouched here. With NDEBUG it runs in place and has to return false, which
    // is why the result is checked only there. Capturing stderr keeps what it prints out of the
    // test's output.
    EXPECT_DEBUG_DEATH(added = table.Add(Str("second"), Member(Value(text), 0)), "refused");
#ifdef NDEBUG
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(added);
#endif
    // The replacement heap is a local object, so the global pointer must be put back before the
    // test goes on allocating and before heap goes out of scope.
    Memory::pGlobalHeap = heap.Inner;
    EXPECT_EQ(1u, table.GetSize());
    ASSERT_NE(nullptr, table.Get(Str("first"), true));

    // Moving it into storage neither adds nor releases a count, so nothing becomes a possible root.
    Gc->Collect(nullptr);
    // The collection just before empties the root list, since v.SetUndefined() above lowered o's
    // count without freeing it. A root found after the next Add can then only come from the move
    // into storage.
    ASSERT_EQ(0u, Gc->GetRootCount());
    ASSERT_TRUE(table.Add(Str("second"), Member(Value(text), 0)));
    EXPECT_EQ(2u, table.GetSize());
    EXPECT_EQ(2u, o->GetRefCount());
    EXPECT_EQ(0u, Gc->GetRootCount());
    const Member* first = table.Get(Str("FIRST"), false);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(o, first->GetObjectPtr());
    EXPECT_EQ(Member::Flag_DontEnum, first->GetMemberFlags());

    // With its owner the table gives up the text and leaves the object to the collector, whether
    // it holds storage or only the lone member.
    table.DestroyWithOwner();
    EXPECT_EQ(textRefs, text.GetNode()->Refs);
    EXPECT_EQ(2u, o->GetRefCount());
    // Stands for the collector giving back the reference that DestroyWithOwner left, which takes o
    // from 2 to 1.
    o->Release();
    // The table can be used again after DestroyWithOwner. This time it is destroyed with only the
    // lone member in it.
    ASSERT_TRUE(table.Add(Str("again"), Member(Value(text), 0)));
    EXPECT_EQ(textRefs + 1, text.GetNode()->Refs);
    table.DestroyWithOwner();
    EXPECT_EQ(textRefs, text.GetNode()->Refs);
    EXPECT_EQ(0u, table.GetSize());
    Drop(o);
}

TEST_F(Tables, NoCaseLookupsAndTheTwoSetForms)
{
    LocalVariableHash table;
    ASString stored = Str("MyVar");
    table.Set(stored, Value(1.0), false);
    // SWF 6: another A-Z case form replaces the value and keeps the stored name.
    EXPECT_TRUE(table.Set(Str("myvar"), Value(2.0), false));
    EXPECT_EQ(1u, table.GetSize());
    // The hash folds A-Z, so the hash of MYVAR leads to the chain where MyVar sits. The exact
    // lookup below searches the same chain and misses on the name alone.
    int64_t at = table.FindIndexNoCase(Str("MYVAR"), Str("MYVAR").GetHash());
    ASSERT_GE(at, 0);
    EXPECT_EQ(stored, table.At(at).Key);
    EXPECT_EQ(2.0, table.At(at).Data.GetNumber());
    EXPECT_EQ(-1, table.FindIndex(Str("myvar"), Str("myvar").GetHash()));
    // SWF 7: a second variable.
    EXPECT_TRUE(table.Set(Str("myvar"), Value(3.0), true));
    EXPECT_EQ(2u, table.GetSize());
    // Each call takes out one of the two case forms, whichever it meets first, so the third finds
    // nothing.
    EXPECT_TRUE(table.RemoveNoCase(Str("MYVAR")));
    EXPECT_TRUE(table.RemoveNoCase(Str("MYVAR")));
    EXPECT_FALSE(table.RemoveNoCase(Str("MYVAR")));

    // The exact form of the member table replaces key, value and flags.
    MemberHash members;
    members.Set(stored, Member(Value(1.0), Member::Flag_DontEnum));
    members.Set(stored, Member(Value(5.0), Member::Flag_ReadOnly));
    at = members.FindIndex(stored, stored.GetHash());
    EXPECT_EQ(Member::Flag_ReadOnly, members.At(at).Data.GetMemberFlags());
    EXPECT_EQ(5.0, members.At(at).Data.GetNumber());

    // Letters outside A-Z are hashed as they are: their case forms differ in hash bit 5 (0x20
    // between the forms' bytes, which the multiplications never move down), so from 64 slots on
    // they sit in different chains and a no-case lookup misses.
    ASString upper = Str("\xC3\x89t\xC3\xA9"); // "Été"
    ASString lower = Str("\xC3\xA9t\xC3\xA9"); // "été"
    ASSERT_EQ(upper.GetLowercaseNode(), lower.GetNode());
    table.Clear();
    // A mask of 63 is the smallest that includes bit 5. With 32 slots the mask is 31, both forms
    // would share a home slot and the case would not arise.
    ASSERT_TRUE(table.SetRawCapacity(64));
    table.Add(upper, Value(1.0));
    ASSERT_NE(upper.GetHash() & 63, lower.GetHash() & 63);
    EXPECT_EQ(-1, table.FindIndexNoCase(lower, lower.GetHash()));
}

TEST_F(Tables, OwnerDestructionLeavesCollectorReferencesWhileClearReleasesThem)
{
    FakeObject* o = MakeObject();
    FakeFunction* f = MakeFunction();
    FakeAccessor* a = new FakeAccessor(Gc);
    CharacterHandle* h = CharacterHandle::Create(Memory::GetGlobalHeap(), Str("clip"), nullptr, nullptr);
    ASString text = Str("member text");
    ASString key = Str("key6");
    // Puts one entry of each sort into the table: object, function, accessor, character handle,
    // string and unset. The local v gives up its last reference on return, so afterwards each
    // count is the test's own plus the table's.
    auto fill = [&](MemberHash& table)
    {
        Value v;
        v.SetObject(o);
        table.Add(key, Member(v, 0));
        v.SetObject(f);
        table.Add(Str("key8"), Member(v, 0));
        v.SetProperty(a);
        table.Add(Str("key9"), Member(v, 0));
        v.SetCharacterHandle(h);
        table.Add(Str("key7"), Member(v, 0));
        table.Add(Str("key5"), Member(Value(text), 0));
        table.Add(Str("key10"), Member(Value::GetUnset(), 0));
    };
    const uint32_t keyRefs = key.GetNode()->Refs;
    const uint32_t textRefs = text.GetNode()->Refs;
    {
        MemberHash table;
        fill(table);
        // The table's destructor still runs at the end of the block and must find nothing more to
        // release.
        table.DestroyWithOwner();
        EXPECT_EQ(0u, table.GetCapacity());
    }
    EXPECT_EQ(2u, o->GetRefCount()) << "kind 6 left to the collector";
    EXPECT_EQ(2u, f->GetRefCount()) << "kind 8 left to the collector";
    EXPECT_EQ(2u, a->GetRefCount()) << "kind 9 left to the collector";
    EXPECT_EQ(1, h->GetRefCount());
    EXPECT_EQ(textRefs, text.GetNode()->Refs);
    EXPECT_EQ(keyRefs, key.GetNode()->Refs);
    // What the collector would have done for the destroyed owner.
    o->Release();
    f->Release();
    a->Release();
    {
        MemberHash table;
        fill(table);
        table.Clear();
        EXPECT_EQ(1u, o->GetRefCount());
        EXPECT_EQ(1u, f->GetRefCount());
        EXPECT_EQ(1u, a->GetRefCount());
        // Clear leaves a usable table. The second filling gives Remove and then the destructor
        // something to release.
        fill(table);
        EXPECT_TRUE(table.Remove(key));
        EXPECT_EQ(1u, o->GetRefCount());
    }
    EXPECT_EQ(1u, f->GetRefCount()) << "destroying the table object clears it";
    EXPECT_EQ(textRefs, text.GetNode()->Refs);
    Drop(o);
    Drop(f);
    Drop(a);
    h->Release();
}

TEST_F(Tables, WatchAndCacheEntriesGiveUpOnlyTheirOwnReferencesWithTheOwner)
{
    // In the first block both counts are still 2 after teardown and are lowered by hand. Only the
    // user text, a string, is given up by the table itself.
    FakeFunction* callback = MakeFunction();
    FakeObject* shared = MakeObject();
    ASString userText = Str("user data");
    const uint32_t userRefs = userText.GetNode()->Refs;
    {
        WatchHash watches;
        watches.Set(Str("w"), WatchEntry{FunctionBinding(callback, nullptr), Value(userText)}, true);
        SharedObjectHash cache;
        cache.Add(Str("/so"), ObjectHolder(shared));
        EXPECT_EQ(2u, callback->GetRefCount());
        EXPECT_EQ(2u, shared->GetRefCount());
        watches.DestroyWithOwner();
        cache.DestroyWithOwner();
    }
    EXPECT_EQ(userRefs, userText.GetNode()->Refs);
    EXPECT_EQ(2u, callback->GetRefCount()) << "the callback is left to the collector";
    EXPECT_EQ(2u, shared->GetRefCount()) << "teardown leaves the cached object";
    callback->Release();
    shared->Release();
    {
        WatchHash watches;
        watches.Set(Str("w"), WatchEntry{FunctionBinding(callback, nullptr), Value(userText)}, true);
        ExternalCallbackHash callbacks;
        callbacks.Set(Str("cb"), ExternalCallback{CollectorRef<Object>(shared), HandleRef(),
                                                  FunctionBinding(callback, nullptr)});
        // One count is the test's, one the watch's and one the external callback's.
        EXPECT_EQ(3u, callback->GetRefCount());
        EXPECT_TRUE(watches.RemoveNoCase(Str("W")));
        // Removing the watch took callback from 3 to 2. Unlike the watch and cache tables above,
        // this one gives its references back: by the end of the block callback and shared are both
        // at 1 with no release by hand.
        callbacks.DestroyWithOwner();
    }
    EXPECT_EQ(1u, callback->GetRefCount());
    EXPECT_EQ(1u, shared->GetRefCount());
    Drop(callback);
    Drop(shared);
}

TEST_F(Tables, PrototypesByClassIdAndVisitedAddresses)
{
    // SDBM of the four bytes from the most significant down: 5381 * 65599^4 + the low byte.
    const uint64_t base = 5381ull * 65599 * 65599 * 65599 * 65599;
    // The 5381ull factor makes the whole product unsigned 64-bit arithmetic, which wraps around
    // where it overflows. The three upper bytes of these ids are 0 and add nothing, so consecutive
    // ids have consecutive hashes.
    EXPECT_EQ(base + 1, HashSDBM<uint32_t>()(1));
    EXPECT_EQ(base + 7, HashSDBM<uint32_t>()(7));
    EXPECT_EQ(base + 45, HashSDBM<uint32_t>()(45));

    FakeObject* proto = MakeObject();
    {
        PrototypeHash prototypes;
        // Only id 7 carries an object. Null prototypes are stored like others, so the Add for them
        // succeeds too.
        for (uint32_t id = 1; id <= 45; ++id)
            ASSERT_TRUE(prototypes.Add(id, id == 7 ? proto : nullptr));
        EXPECT_EQ(proto, prototypes.Get(7));
        EXPECT_EQ(-1, prototypes.FindIndex(46));
        EXPECT_EQ(2u, proto->GetRefCount());
    }
    EXPECT_EQ(1u, proto->GetRefCount());
    Drop(proto);

    VisitedObjectSet visited;
    // Only the addresses matter to the set, so plain integers serve as objects.
    int a = 0, b = 0;
    EXPECT_TRUE(visited.Add(&a));
    EXPECT_TRUE(visited.Contains(&a));
    EXPECT_FALSE(visited.Contains(&b));
}

TEST_F(Tables, ARefusedBlockLeavesTheTableAsItWas)
{
    LocalVariableHash table;
    std::vector<ASString> names = Names(8);
    // Seven entries are the most that 8 slots take before growing, so the next Add cannot succeed
    // without a new block.
    for (unsigned i = 0; i < 7; ++i)
        ASSERT_TRUE(table.Add(names[i], Value(double(i))));
    RefusingHeap heap(Memory::pGlobalHeap);
    Memory::pGlobalHeap = &heap;
    heap.Refusing = true;
    bool added = true;
    bool grew = true;
#ifdef NDEBUG
    testing::internal::CaptureStderr();
#endif
    EXPECT_DEBUG_DEATH(added = table.Add(names[7], Value(7.0)), "refused");
    // An explicit resize has to survive a refusal just as the growth inside Add does.
    EXPECT_DEBUG_DEATH(grew = table.SetRawCapacity(64), "refused");
#ifdef NDEBUG
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(added);
    EXPECT_FALSE(grew);
#endif
    Memory::pGlobalHeap = heap.Inner;
    EXPECT_EQ(7u, table.GetSize());
    EXPECT_EQ(8u, table.GetCapacity());
    for (unsigned i = 0; i < 7; ++i)
        EXPECT_GE(table.FindIndex(names[i], names[i].GetHash()), 0);
    // The same Add goes through once the heap serves again, which shows that the failed attempt
    // left no half-finished state behind.
    EXPECT_TRUE(table.Add(names[7], Value(7.0)));
    EXPECT_EQ(16u, table.GetCapacity());
}

} // namespace
