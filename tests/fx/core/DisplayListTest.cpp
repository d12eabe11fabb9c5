// The display list on a real movie's render tree: depth placement and clip containers, removals and
// unloads, swaps, a long script-ordered run against a reference list, keep-alive of definitions, bad
// depths and children that vanish during a mouse dispatch.
#include "fx/core/DisplayList.h"
#include "fx/load/ImageCreator.h"
#include "fx/load/MovieDef.h"
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/DisplayListSupport.h"
#include "tests/fx/load/ImageFakes.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/KernelFixture.h"

#include <functional>
#include <random>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx;
using FakeCore::DisplayListScene;
using FakeCore::TestShape;

namespace
{

class DisplayListTest : public LsTest::KernelFixture
{
};

// The tree as DescribeTree writes it, after checking that every entry names its node's place.
std::string Tree(DisplayListScene& s)
{
    // CheckRenderSync answers with an empty string when list and render tree agree. A fault is
    // returned in place of the tree, so it shows up as a mismatch with the expected text of
    // whichever case called this.
    const std::string fault = FakeCore::CheckRenderSync(s.List(), s.RenderContainer());
    return fault.empty() ? s.DescribeTree() : "out of step: " + fault;
}

// Reads the depths from the list entries in list order, not from the render tree. That makes
// script order visible, and also children that wait at a negative depth and have no node in the
// tree.
std::string Depths(DisplayList& list)
{
    std::string out;
    for (uint32_t i = 0; i < list.GetCount(); ++i)
        out += (i ? " " : "") + std::to_string(list.GetEntry(i).Object->Depth);
    return out;
}

// Each row runs its steps on a scene of its own and boils the outcome down to one string, so a
// single comparison covers return values, depths and grouping together.
TEST_F(DisplayListTest, KeepsTheRenderTreeInStep)
{
    using Steps = std::function<std::string(DisplayListScene&)>;
    struct Case
    {
        const char* Name;
        Steps Run;
        std::string Expected;
    };
    // In the expected strings a number is the depth of a node, and brackets hold a clip layer's
    // depth, a colon and the depths grouped under it. Place takes a depth, then a character id,
    // then a clip depth.
    const Case cases[] = {
        {"an empty list answers 0, a full one its count above every depth",
         [](DisplayListScene& s)
         {
             // On an empty list the insertion index is 0 for depth 0. With 1 and 9 placed, depth
             // 10 lies above both and gets 2, the count, which is where an append would go.
             std::string out = std::to_string(s.List().GetDisplayIndex(0));
             s.Place(1), s.Place(9);
             return out + " " + std::to_string(s.List().GetDisplayIndex(10)) + " " +
                    std::to_string(s.List().GetHighestDepth());
         },
         "0 2 9"},
        {"depth 5 between 1 and 9 shifts 9's node",
         [](DisplayListScene& s)
         {
             s.Place(1), s.Place(9);
             // Entry 1 is depth 9 here, with render index 1. Once 5 goes in between, the same
             // child is entry 2 and its render index must have been raised to 2.
             std::string out = std::to_string(s.List().GetEntry(1).RenderIndex);
             s.Place(5);
             return out + "->" + std::to_string(s.List().GetEntry(2).RenderIndex) + " " + Tree(s);
         },
         "1->2 1 5 9"},
        {"a clip layer groups the depths it clips, placed before or after them",
         [](DisplayListScene& s)
         {
             // The layer at 2 clips up to 6, so 3 and 4 become its members while 7 stays beside
             // it.
             s.Place(2, 1, 6), s.Place(3), s.Place(4), s.Place(7);
             std::string out = Tree(s) + " | ";
             DisplayListScene other;
             // The same four placements with the layer last: nodes that already stand in the
             // container have to be moved into the new group.
             other.Place(3), other.Place(4), other.Place(7), other.Place(2, 1, 6);
             return out + Tree(other);
         },
         "[2: 3 4] 7 | [2: 3 4] 7"},
        {"removing the clip layer puts its members back before 7",
         [](DisplayListScene& s)
         {
             s.Place(2, 1, 6), s.Place(3), s.Place(4), s.Place(7);
             // The members must return to the parent container at the place the layer held.
             // Appending them would give 7 3 4.
             s.List().RemoveDisplayObject(s.Owner, 2, DisplayList::AnyCharacterId);
             return Tree(s);
         },
         "3 4 7"},
        {"later placements join the group or follow it",
         [](DisplayListScene& s)
         {
             s.Place(2, 1, 6), s.Place(3), s.Place(4), s.Place(7);
             // 5 is still within the layer's reach of 6 and joins after 4. 8 is beyond it and goes
             // behind 7.
             s.Place(5), s.Place(8);
             return Tree(s);
         },
         "[2: 3 4 5] 7 8"},
        {"a clip layer inside a group masks nothing else, and leaves cleanly",
         [](DisplayListScene& s)
         {
             // The inner layer at 4 would reach 5 by its own range, but the outer one reaches 9
             // and holds them both. So 5 stays a member of 2, and 4 is drawn with an empty group.
             s.Place(2, 1, 9), s.Place(3), s.Place(4, 1, 6), s.Place(5), s.Place(12);
             std::string out = Tree(s) + " | ";
             s.List().RemoveDisplayObject(s.Owner, 4, DisplayList::AnyCharacterId);
             out += Tree(s) + " | ";
             s.List().RemoveDisplayObject(s.Owner, 2, DisplayList::AnyCharacterId);
             return out + Tree(s);
         },
         "[2: 3 [4:] 5] 12 | [2: 3 5] 12 | 3 5 12"},
        {"a clip layer in range is a member whichever is placed first, and regroups when alone",
         [](DisplayListScene& s)
         {
             // Layer 2 reaches 10 and takes 3, 5 and 8, which leaves 3 with nothing to group. When
             // 2 is removed, 3 acts on its own range up to 6: it takes 5 and leaves 8 outside.
             s.Place(2, 1, 10), s.Place(3, 1, 6), s.Place(5), s.Place(8);
             DisplayListScene other;
             other.Place(8), other.Place(5), other.Place(3, 1, 6);
             std::string out = Tree(s) + " | " + Tree(other) + " | ";
             // Layer 3 already groups 5 at this point. The outer layer arriving later has to
             // dissolve that group, so that the result equals the one built in the other order.
             other.Place(2, 1, 10);
             out += Tree(other) + " | ";
             s.List().RemoveDisplayObject(s.Owner, 2, DisplayList::AnyCharacterId);
             return out + Tree(s);
         },
         "[2: [3:] 5 8] | [3: 5] 8 | [2: [3:] 5 8] | [3: 5] 8"},
        {"a clip depth at or below its own depth groups nothing",
         [](DisplayListScene& s)
         {
             // A clip depth of 3 under a layer at 5, and one of 8 under a layer at 8, both
             // describe an empty range. The layers keep their empty groups and 6 and 9 stay
             // outside.
             s.Place(5, 1, 3), s.Place(6), s.Place(8, 1, 8), s.Place(9);
             return Tree(s);
         },
         "[5:] 6 [8:] 9"},
        {"a replacement that gains or loses the clip role regroups the tree",
         [](DisplayListScene& s)
         {
             s.Place(2, 1, 6), s.Place(3), s.Place(4), s.Place(7);
             CharPosInfo pos;
             pos.Depth = 2;
             Ptr<DisplayObject> plain, layer;
             plain.Adopt(s.Make(2));
             // The position carries no clip depth, so the new child at 2 is a plain one and the
             // old group has to be dissolved.
             s.List().ReplaceDisplayObject(s.Owner, pos, plain.GetPtr());
             std::string out = Tree(s) + " | ";
             pos.Depth = 3;
             // The upper end of the range is inclusive: a layer at 3 with clip depth 4 takes the
             // child at 4.
             pos.ClipDepth = 4;
             layer.Adopt(s.Make(2));
             s.List().ReplaceDisplayObject(s.Owner, pos, layer.GetPtr());
             return out + Tree(s);
         },
         "2 3 4 7 | 2 [3: 4] 7"},
        {"swapping depth 3 to an empty 10 re-inserts its node there",
         [](DisplayListScene& s)
         {
             s.Place(1), s.Place(3), s.Place(5), s.Place(12);
             // Depth 10 is empty, so this is a move: the node leaves its place between 1 and 5 and
             // goes in before 12. The frame passed is 7, and the moved child ends with a
             // CreateFrame of 8.
             const bool ok = s.List().SwapDepths(s.Owner, 3, 10, 7);
             return std::to_string(ok) + " " + Tree(s) + " frame " +
                    std::to_string(s.List().GetDisplayObjectAtDepth(10)->CreateFrame);
         },
         "1 1 5 10 12 frame 8"},
        {"swaps across a clip layer regroup the tree",
         [](DisplayListScene& s)
         {
             s.Place(2, 1, 6), s.Place(3), s.Place(4), s.Place(7);
             // Both depths are taken, so the two children trade depths and the printed tree looks
             // the same, although the node inside the group is now another one.
             s.List().SwapDepths(s.Owner, 4, 7, 0);
             std::string out = Tree(s) + " | ";
             // This carries the layer itself to depth 7 with its clip depth still 6. Its range is
             // now empty, so 3 and 4 leave the group.
             s.List().SwapDepths(s.Owner, 2, 7, 0);
             out += Tree(s) + " | ";
             s.List().SetScriptOrdered();
             // SwapEntries exchanges list positions and leaves the depths with their children, so
             // the order becomes 7 3 4 2. Script order allows a list that does not rise by depth.
             s.List().SwapEntries(s.Owner, 0, 3);
             return out + Tree(s) + " (" + Depths(s.List()) + ")";
         },
         "[2: 3 4] 7 | 2 3 4 [7:] | [7:] 3 4 2 (7 3 4 2)"},
        {"detached nodes refuse swaps",
         [](DisplayListScene& s)
         {
             s.Place(1), s.Place(3);
             // Only one of the two children is marked, and that is enough for both kinds of swap
             // to be refused.
             s.List().GetDisplayObject(1)->Flags |= DisplayObjectBase::Flag_NodeDetached;
             const bool depths = s.List().SwapDepths(s.Owner, 1, 3, 0);
             const bool entries = s.List().SwapEntries(s.Owner, 0, 1);
             // The flag is taken off again so that the closing sync check and the scene's teardown
             // see the child as it was placed.
             s.List().GetDisplayObject(1)->Flags &= ~DisplayObjectBase::Flag_NodeDetached;
             return std::to_string(depths) + std::to_string(entries);
         },
         "00"},
        {"removal by any id and by a wrong id",
         [](DisplayListScene& s)
         {
             s.Place(3, 7), s.Place(4, 7);
             s.List().RemoveDisplayObject(s.Owner, 3, DisplayList::AnyCharacterId);
             // The child at 4 was placed with id 7, so a removal that asks for id 8 must leave it
             // alone.
             s.List().RemoveDisplayObject(s.Owner, 4, 8);
             return Tree(s);
         },
         "4"},
        {"a child that cannot unload at once waits at -depth - 1",
         [](DisplayListScene& s)
         {
             s.Place(1);
             // A child that refuses to unload at once is kept in the list but leaves the render
             // tree. From depth 4 it goes to -4 - 1 = -5, which sorts it ahead of the live
             // children.
             static_cast<TestShape*>(s.Place(4))->UnloadAtOnce = false;
             s.Place(7);
             const bool gone = s.List().RemoveEntryWithUnload(s.Owner, 1);
             return std::to_string(gone) + " " + Depths(s.List()) + " tree " + Tree(s);
         },
         "0 -5 1 7 tree 1 7"},
        {"unloading all keeps only the child that cannot go, and says so",
         [](DisplayListScene& s)
         {
             s.Place(1);
             static_cast<TestShape*>(s.Place(4))->UnloadAtOnce = false;
             s.Place(7);
             const bool first = s.List().UnloadAll(s.Owner);
             // The second call meets the child already waiting at -5. It must stay there: applying
             // the depth formula again would bring it back to 4. The answer is still false,
             // because something remains.
             const bool again = s.List().UnloadAll(s.Owner);
             DisplayListScene other;
             other.Place(2), other.Place(3);
             const bool all = other.List().UnloadAll(other.Owner);
             return std::to_string(first) + std::to_string(again) + std::to_string(all) + " " +
                    Depths(s.List()) + " tree " + Tree(s) + "| " + Depths(other.List());
         },
         "001 -5 tree | "},
        {"going back to frame 3 flags later children; a move keeps one",
         [](DisplayListScene& s)
         {
             s.Place(1)->CreateFrame = 2;
             s.Place(2)->CreateFrame = 5;
             s.Place(3)->CreateFrame = 5;
             // The children created in frame 5 are later than frame 3 and get flagged, while the
             // one from frame 2 stays. Flagged children drop out of the tree at once but remain in
             // the list, so depth 2 is still found and reported as pending.
             s.List().FlagForRemoval(s.Owner, 3);
             bool pending = false;
             s.List().GetDisplayObjectAtDepth(2, &pending);
             std::string out = std::to_string(pending) + " " + Tree(s) + " | ";
             CharPosInfo move;
             move.Depth = 3;
             // Moving the flagged child at 3 takes its flag off and returns its node to the tree.
             // The sweep that follows then removes only 2.
             s.List().MoveDisplayObject(s.Owner, move);
             s.List().RemoveFlaggedEntries(s.Owner);
             return out + Tree(s);
         },
         "1 1 | 1 3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        DisplayListScene scene;
        EXPECT_EQ(c.Run(scene), c.Expected);
        // Checked once more after the steps, because some cases never call Tree and others change
        // the list after their last call to it.
        EXPECT_EQ(FakeCore::CheckRenderSync(scene.List(), scene.RenderContainer()), "");
    }
}

TEST_F(DisplayListTest, FindsByNameWithAndWithoutCase)
{
    DisplayListScene s;
    s.Place(1), s.Place(2);
    s.List().GetDisplayObject(1)->SetName(s.Strings->CreateString("Ball"));
    const ASString lower = s.Strings->CreateString("ball");
    // The second argument asks for an exact match of case, so "ball" must not find "Ball".
    EXPECT_EQ(s.List().FindByName(lower, true), nullptr);
    EXPECT_EQ(s.List().FindByName(lower, false), s.List().GetDisplayObject(1));
    // A successful search leaves its result in CachedChild. The last lookup therefore runs with
    // the cache filled and must still answer by the exact name.
    EXPECT_EQ(s.List().CachedChild, s.List().GetDisplayObject(1));
    EXPECT_EQ(s.List().FindByName(s.Strings->CreateString("Ball"), true), s.List().GetDisplayObject(1));
}

// A child that leaves the list by any path forgets its owner: something else may still hold it when
// the owner is gone.
TEST_F(DisplayListTest, RemovedChildrenLoseTheirParent)
{
    struct Case
    {
        const char* Name;
        std::function<void(DisplayListScene&)> Remove;
    };
    const Case cases[] = {
        {"replaced",
         [](DisplayListScene& s)
         {
             CharPosInfo pos;
             pos.Depth = 3;
             Ptr<DisplayObject> next;
             next.Adopt(s.Make(2));
             s.List().ReplaceDisplayObject(s.Owner, pos, next.GetPtr());
         }},
        {"erased by index", [](DisplayListScene& s) { s.List().RemoveEntryAtIndex(s.Owner, 0); }},
        {"removed at its depth",
         [](DisplayListScene& s) { s.List().RemoveDisplayObject(s.Owner, 3, DisplayList::AnyCharacterId); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        DisplayListScene s;
        // This extra reference keeps the child alive after the list lets go of it. Without it,
        // reading Parent below could touch freed memory.
        Ptr<DisplayObject> held(s.Place(3));
        ASSERT_EQ(held->Parent, s.Owner);
        c.Remove(s);
        EXPECT_EQ(s.List().FindDisplayIndex(held.GetPtr()), -1);
        EXPECT_EQ(held->Parent, nullptr);
    }
}

// Script-ordered operations mixed with timeline ones, each mirrored on the reference list.
TEST_F(DisplayListTest, ScriptOrderedListAnswersAsTheReference)
{
    // Each step changes the list and a plain reference model in the same way, then compares
    // lookups, contents and render tree. Whatever shortcut the list takes must give the answers of
    // the simple model.
    DisplayListScene s;
    DisplayList& list = s.List();
    FakeCore::ReferenceList ref;
    list.SetScriptOrdered();
    // The seed is fixed, so the operation number printed on a failure leads to the same state on
    // the next run.
    std::mt19937 rng(39);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    // One draw in four gives -1, the rest 0 to 47. With so few values, depths often repeat within
    // the list, which a script-ordered list has to cope with.
    auto depth = [&]() { return pick(4) == 0 ? -1 : int32_t(pick(48)); };
    uint32_t indexedLookups = 0;
    for (int op = 0; op < 100000; ++op)
    {
        const uint32_t n = list.GetCount();
        // Sizes wander between a handful and about 40 entries, across the index threshold.
        const uint32_t kind = n < 4 ? 0 : n > 40 ? 2 : pick(7);
        // Below four entries the choice is always an insertion. This also keeps n above zero in
        // the cases that call pick(n), which would otherwise divide by zero.
        switch (kind)
        {
        case 0:
        case 1:
        {
            Ptr<DisplayObject> o;
            o.Adopt(s.Make(1));
            o->Depth = depth();
            o->ClipDepth = pick(6) == 0 ? uint16_t(pick(48)) : 0;
            // The range includes n itself, so appending at the end is drawn as well.
            const uint32_t at = pick(n + 1);
            list.AddEntryAtIndex(s.Owner, at, o.GetPtr());
            ref.Insert(at, o->Depth, o.GetPtr());
            break;
        }
        case 2:
        {
            const uint32_t at = pick(n);
            list.RemoveEntryAtIndex(s.Owner, at);
            ref.Erase(at);
            break;
        }
        case 3:
        {
            const uint32_t i = pick(n), j = pick(n);
            ASSERT_TRUE(list.SwapEntries(s.Owner, i, j));
            // Whole items are exchanged here, since the depth travels with its child when entries
            // are swapped.
            std::swap(ref.Items[i], ref.Items[j]);
            break;
        }
        case 4:
        {
            const int32_t d1 = int32_t(pick(48)), d2 = int32_t(pick(48));
            const int32_t i = ref.IndexAtDepth(d1);
            // Swapping a depth with itself succeeds even when nobody is there. Otherwise the swap
            // succeeds exactly when the first depth has a child; the second one may be empty.
            ASSERT_EQ(list.SwapDepths(s.Owner, d1, d2, 0), d1 == d2 || i >= 0);
            if (d1 == d2 || i < 0) break;
            uint32_t j = ref.DisplayIndex(d2);
            if (j < ref.Items.size() && ref.Items[j].first == d2)
            {
                // Only the children trade places, and each position keeps its depth. This is the
                // opposite of the swap by entries above.
                std::swap(ref.Items[uint32_t(i)].second, ref.Items[j].second);
                break;
            }
            const auto* o = ref.Items[uint32_t(i)].second;
            ref.Erase(uint32_t(i));
            // Erasing entry i moves everything behind it down by one. With i = 2 and j = 5 the
            // child must go in at 4; with i at or behind j the target has not moved.
            ref.Insert(uint32_t(i) < j ? j - 1 : j, d2, o);
            break;
        }
        case 5:
        {
            const int32_t d = int32_t(pick(48));
            const int32_t i = ref.IndexAtDepth(d);
            list.RemoveDisplayObject(s.Owner, d, DisplayList::AnyCharacterId);
            if (i >= 0) ref.Erase(uint32_t(i));
            break;
        }
        default:
        {
            CharPosInfo pos;
            pos.Depth = int32_t(pick(48));
            Ptr<DisplayObject> o;
            o.Adopt(s.Make(1));
            // The timeline call picks its own position, and the model has to predict it. A depth
            // that is already taken simply gets another entry there.
            const uint32_t at = ref.DisplayIndex(pos.Depth);
            list.AddDisplayObject(s.Owner, pos, o.GetPtr(), false);
            ref.Insert(at, pos.Depth, o.GetPtr());
            break;
        }
        }
        // Probes run from -1 to 48, so they include a depth below the timeline range and one above
        // every depth drawn.
        const int32_t probe = int32_t(pick(50)) - 1;
        indexedLookups += list.GetCount() > DisplayList::IndexThreshold;
        ASSERT_EQ(list.GetDisplayIndex(probe), ref.DisplayIndex(probe)) << "op " << op;
        ASSERT_EQ(list.GetIndexAtDepth(probe), ref.IndexAtDepth(probe)) << "op " << op;
        ASSERT_EQ(ref.Compare(list), "") << "op " << op;
        ASSERT_EQ(FakeCore::CheckRenderSync(list, s.RenderContainer()), "") << "op " << op;
    }
    // Guards the test itself: if the list seldom grew past the threshold, the comparisons above
    // would have exercised only the linear scan.
    EXPECT_GT(indexedLookups, 10000u);
    EXPECT_NE(list.DepthIndex, nullptr);
}

TEST_F(DisplayListTest, DepthIndexThatCannotBeAllocatedLeavesTheLinearScan)
{
    DisplayListScene s;
    // On the stack the list takes its blocks from the global heap, which the counter can refuse.
    DisplayList list;
    std::vector<int32_t> answers;
    // Fifteen children at depths 2 to 30, each put in front of the one before. Depth 30 ends at
    // index 0 and depth 2 at index 14.
    for (int32_t d = 2; d <= 30; d += 2)
    {
        Ptr<DisplayObject> o;
        o.Adopt(s.Make(1));
        o->Depth = d;
        list.AddEntryAtIndex(s.Owner, 0, o.GetPtr()); // reversed: script order
    }
    list.SetScriptOrdered();
    LsTest::GlobalHeapCounter counter;
    // Set only after the list is filled, so that the refusal hits the index and not the entries
    // themselves.
    counter.Heap.RefuseAllocs = true;
    for (int32_t d = -1; d < 33; ++d)
        answers.push_back(int32_t(list.GetDisplayIndex(d)));
    // The lookups answered although no index could be built. A failed allocation costs speed, not
    // correctness.
    EXPECT_EQ(list.DepthIndex, nullptr);
    counter.Heap.RefuseAllocs = false;
    // Allocations work again, and the list is marked script-ordered once more before the second
    // pass. This time the lookups do build the index, and they must repeat the answers given
    // without it.
    list.SetScriptOrdered();
    for (int32_t d = -1; d < 33; ++d)
        EXPECT_EQ(int32_t(list.GetDisplayIndex(d)), answers[size_t(d + 1)]) << d;
    EXPECT_NE(list.DepthIndex, nullptr);
    EXPECT_EQ(answers[size_t(2 + 1)], 14); // depth 2 is last
    // This list is not the scene's own, so the test has to empty it itself while the owner it
    // passes is still there.
    list.Clear(s.Owner);
}

TEST_F(DisplayListTest, ClearAndRemovalKeepDefinitionsAlive)
{
    Ptr<FakeCore::FakeAS3Support> probe;
    DisplayListScene base;
    Ptr<ImageCreator> creator;
    creator.Adopt(new ImageCreator());
    base.Movie->SetState(State_ImageCreator, creator.GetPtr());
    Ptr<LsTest::FakeSource> source;
    source.Adopt(new LsTest::FakeSource({4, 2}, true));
    Ptr<MovieDef> own, other;
    own.Adopt(base.Movie->CreateImageMovieDef(source.GetPtr(), false, "own.png"));
    other.Adopt(base.Movie->CreateImageMovieDef(source.GetPtr(), false, "other.png"));
    ASSERT_TRUE(own && other);
    {
        DisplayListScene s(own.GetPtr());
        // Captured before the removals so that there is a snapshot id to compare with: a kept
        // definition is stamped with the snapshot current when it was added.
        s.Movie->RenderContext.Capture();
        const uint64_t frame = s.Movie->RenderContext.GetCurrentSnapshotId();
        s.Place(1);
        // This child reports a definition other than the one the scene was built on, which is the
        // case where removing a single child has to keep a definition alive.
        static_cast<TestShape*>(s.Place(2))->OwnDef = other.GetPtr();
        s.List().RemoveDisplayObject(s.Owner, 1, DisplayList::AnyCharacterId); // same definition
        // The removed child shares the scene's own definition, so a single removal adds nothing to
        // the keep-alive list.
        EXPECT_EQ(s.Movie->KeepAliveResources.GetSize(), 0u);
        s.List().RemoveDisplayObject(s.Owner, 2, DisplayList::AnyCharacterId);
        ASSERT_EQ(s.Movie->KeepAliveResources.GetSize(), 1u);
        EXPECT_EQ(s.Movie->KeepAliveResources[0].pResource.GetPtr(), other.GetPtr());
        s.List().Clear(s.Owner);
        // Clearing the whole list adds the scene's own definition, behind the other one that was
        // already kept.
        ASSERT_EQ(s.Movie->KeepAliveResources.GetSize(), 2u);
        EXPECT_EQ(s.Movie->KeepAliveResources[1].pResource.GetPtr(), own.GetPtr());
        EXPECT_EQ(s.Movie->KeepAliveResources[1].FrameId, frame);
        EXPECT_EQ(s.List().GetCount(), 0u);
        EXPECT_EQ(s.RenderContainer()->GetChildCount(), 0u);
    }
    base.Movie->SetState(State_ImageCreator, nullptr);
}

// Every 16-bit depth and clip depth, clip depths below their own depth, timeline operations mixed.
TEST_F(DisplayListTest, BadDepthsKeepTheTreeInStep)
{
    DisplayListScene s;
    DisplayList& list = s.List();
    std::mt19937 rng(65535);
    // A quarter of the draws land on 0 or 65535, the two ends of the range, where an off-by-one or
    // a wrapped 16-bit value would show first.
    auto any16 = [&]() { return int32_t(rng() % 4 == 0 ? (rng() % 2 ? 0 : 65535) : rng() % 65536); };
    for (int op = 0; op < 4000; ++op)
    {
        CharPosInfo pos;
        pos.Depth = any16();
        pos.ClipDepth = uint16_t(rng() % 3 == 0 ? any16() : 0);
        pos.Flags = CharPosInfo::Flag_Matrix;
        switch (rng() % 6)
        {
        case 0:
        case 1:
        {
            Ptr<DisplayObject> o;
            o.Adopt(s.Make(1));
            list.AddDisplayObject(s.Owner, pos, o.GetPtr(), rng() % 2);
            break;
        }
        case 2:
        {
            Ptr<DisplayObject> o;
            o.Adopt(s.Make(1));
            list.ReplaceDisplayObject(s.Owner, pos, o.GetPtr());
            break;
        }
        case 3:
            // The depth is taken from a live entry, since a random one would rarely hit a child.
            // The count is tested first because a remainder by zero is undefined.
            list.RemoveDisplayObject(
                s.Owner, list.GetCount() ? list.GetEntry(rng() % list.GetCount()).Object->Depth : 0,
                DisplayList::AnyCharacterId);
            break;
        case 4:
            list.SwapDepths(s.Owner, any16(), any16(), 1);
            break;
        default:
            // Most random depths hold no child, so moves and swaps often have nothing to act on.
            // The tree must stay in step in that case too.
            list.MoveDisplayObject(s.Owner, pos);
            break;
        }
        ASSERT_EQ(FakeCore::CheckRenderSync(list, s.RenderContainer()), "") << "op " << op;
        // Emptying the list past 200 entries bounds the cost of the sync check after each
        // operation, and mixes full unloads into the run.
        if (list.GetCount() > 200) list.UnloadAll(s.Owner);
    }
}

// An interactive child that removes the first children of its parent's list when the mouse reaches it.
class RemovingChild final : public DisplayObjContainer
{
public:
    RemovingChild(DisplayListScene* scene, uint32_t removals)
        : DisplayObjContainer(nullptr, scene->Movie->ScriptRoot.GetPtr(), scene->Owner, 1), Scene(scene),
          Removals(removals)
    {
    }
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    void OnMouseRecord(const EventId&) override
    {
        ++Calls;
        DisplayList& list = Scene->List();
        // Index 0 is removed each time because the remaining entries move down. The count is
        // tested so that a short list ends the loop early.
        for (uint32_t k = 0; k < Removals && list.GetCount(); ++k)
            list.RemoveEntryAtIndex(Scene->Owner, 0);
    }

    // A plain pointer that holds no reference: the scene has to outlive the child.
    DisplayListScene* Scene;
    uint32_t Removals;
    int Calls = 0;
};

TEST_F(DisplayListTest, ChildrenRemovedDuringAMouseDispatchArePassedOver)
{
    DisplayListScene s;
    std::vector<RemovingChild*> children;
    for (int32_t d = 1; d <= 8; ++d)
    {
        // Only the child at depth 6 removes anything, and it takes two entries from the front of
        // the list, which the walk has not reached yet.
        auto* child = new (s.Movie->GetHeap()) RemovingChild(&s, d == 6 ? 2 : 0);
        CharPosInfo pos;
        pos.Depth = d;
        s.List().AddDisplayObject(s.Owner, pos, child, false);
        children.push_back(child);
        // Gives up the reference from creation, so the list alone keeps the child and a removal
        // during the dispatch could really destroy it.
        child->Release();
    }
    // Each child is held across its own call, so the list may drop it meanwhile.
    for (RemovingChild* c : children)
        c->AddRef();
    s.List().DispatchMouseRecord(EventId{0x08});
    std::string calls;
    for (RemovingChild* c : children)
    {
        // One digit for each child, from depth 1 to 8, giving how often it was called. A 2 would
        // mean that the walk visited a child twice after the indices moved.
        calls += std::to_string(c->Calls);
        c->Release();
    }
    // 6 drops 1 and 2: the walk goes on below 6, visiting no child twice.
    EXPECT_EQ(calls, "00111111");
    EXPECT_EQ(FakeCore::CheckRenderSync(s.List(), s.RenderContainer()), "");
}

TEST_F(DisplayListTest, AppendingInDepthOrderInsertsOnceAndTouchesNoOtherEntry)
{
    DisplayListScene s;
    // A copy, not a reference: the counters go on running and are shared by all lists, so only the
    // difference says something about this test.
    const DisplayList::SyncCounters before = DisplayList::Counters();
    for (int32_t d = 0; d < 10000; ++d)
        s.Place(d);
    const DisplayList::SyncCounters& after = DisplayList::Counters();
    EXPECT_EQ(after.TreeInserts - before.TreeInserts, 10000u);
    // Appending must not renumber earlier entries. If each append did, the total work would grow
    // with the square of the count.
    EXPECT_EQ(after.EntriesShifted - before.EntriesShifted, 0u);
    EXPECT_EQ(s.RenderContainer()->GetChildCount(), 10000u);
    EXPECT_EQ(FakeCore::CheckRenderSync(s.List(), s.RenderContainer()), "");
}

} // namespace

// Every renumbering kernel the CPU runs answers as the plain one: in place and moved by one entry
// either way, lengths around each vector width, entries out of the tree (-1) anywhere, the other
// fields moved unchanged.
TEST(DisplayListKernels, EveryVariantRenumbersAsThePlainOne)
{
    uint32_t kernelCount = 0;
    // The kernel at index 0 serves as the plain one, and the others are measured against it. With
    // a single kernel the inner loop has nothing to compare.
    const DisplayList::ShiftKernel* kernels = DisplayList::GetShiftKernels(&kernelCount);
    ASSERT_GE(kernelCount, 1u);
    std::mt19937 rng(7);
    for (uint32_t count : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 31u, 64u, 1001u})
        for (int32_t move : {0, 1, -1})
            for (int32_t delta : {1, -1, 2})
            {
                // One spare entry at each end for the moves.
                std::vector<DisplayEntry> input(count + 2);
                for (DisplayEntry& e : input)
                {
                    // About a third of the entries are out of the tree. They must keep -1 whatever
                    // the delta is, and mixing them at random puts them in every lane of a vector.
                    e.RenderIndex = rng() % 3 == 0 ? -1 : int32_t(rng() % 1000);
                    e.ClipIndex = int32_t(rng() % 50) - 1;
                }
                std::vector<DisplayEntry> want = input;
                // Target and source overlap when the move is 1 or -1, so a kernel has to copy in
                // the right direction or it reads entries it has already overwritten.
                const uint64_t wantCount = kernels[0](want.data() + 1 + move, want.data() + 1, count, delta);
                for (uint32_t k = 1; k < kernelCount; ++k)
                {
                    SCOPED_TRACE(testing::Message() << "kernel " << k << ", " << count << " entries, move "
                                                    << move << ", delta " << delta);
                    // Each kernel starts from a fresh copy, because the call changes the buffer it
                    // works on.
                    std::vector<DisplayEntry> got = input;
                    EXPECT_EQ(kernels[k](got.data() + 1 + move, got.data() + 1, count, delta), wantCount);
                    // The spare entries at both ends are compared too, so a kernel that writes
                    // past its range is caught. With 4 entries and a move of 1, entries 2 to 5 are
                    // written and 0 and 1 must stay as they were.
                    for (uint32_t i = 0; i < count + 2; ++i)
                    {
                        EXPECT_EQ(got[i].RenderIndex, want[i].RenderIndex) << i;
                        EXPECT_EQ(got[i].ClipIndex, want[i].ClipIndex) << i;
                    }
                }
            }
}
