// Render-entry ranges of the tree cache and node effects: what a root draws (dumped as text by the test
// HAL), merging of sibling ranges, the draw-order invariant over random trees, how a rebuilt range
// tells its parent, and the effects' chain, layer matrices and refused memory.
#include "render/Filters.h"
#include "render/Gradient.h"
#include "render/treecache/NodeEffect.h"
#include "render/treecache/TreeCacheNode.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/render/support/DrawOrderCheck.h"
#include "tests/render/support/TreeCacheFixture.h"
#include "tests/render/support/UncachedFilterSet.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using ContextImpl::Context;
using LsTest::CacheOf;
using LsTest::SetNodeGeometry;

namespace
{

// Builds small node trees, lets the render side update its cache from a capture, and compares the
// resulting entry ranges with expected text. In that text a space starts an entry, written as a
// kind number, a colon and a value, and a plus joins an entry chained to the one before it. Most
// tests change the display tree and call Frame again, so they cover updates of an existing cache
// as well as first builds. Others skip the capture and call the effects, BuildRange or the parent
// notification directly, to reach cases a whole frame would hide.
class TreeCacheRangeTest : public LsTest::TreeCacheFixture
{
public:
    TreeCacheRangeTest() : TreeCacheFixture(1000) {}

    // Capture, deliver, display; the drawn range as the test HAL dumps it ("" when nothing drawn).
    std::string Frame()
    {
        // The log is emptied after delivery and before the display, so the line found below can
        // only come from this display and not from an earlier frame.
        Deliver();
        Hal->Log.clear();
        Hal->Display(Root);
        // Cutting the five letters of "range" leaves the space before the first entry, which is
        // why the expected strings begin with a space.
        for (const std::string& line : Hal->Log)
            if (line.rfind("range", 0) == 0) return line.substr(5);
        return "";
    }
    TreeNode* Leaf(TreeContainer* parent, const RectF& b, uintptr_t key = 7, uint32_t kindFlags = 0x2000)
    {
        // With the defaults, key 7 and flags 0x2000, two leaves that lie apart under one parent
        // draw as a single chain, so a test passes its own key or flags when it wants them kept
        // separate.
        return AddLeaf(parent, b, Matrix2x4(), key, kindFlags);
    }
    // Lets one test run several cases on the same root: without it, the leaves of an earlier case
    // would still be drawn and could chain with the next ones.
    void ClearRoot() { Root->Remove(0, Root->GetChildCount()); }
};

RectF Cell(int i)
{
    // Cells are 5 wide at a pitch of 10, so Cell(1) spans x 10 to 15 and different cells neither
    // overlap nor touch. Bounds therefore do not stop their leaves from merging.
    return RectF{float(i * 10), 0, float(i * 10 + 5), 5};
}

std::string Repeat(const std::string& s, int n, const std::string& sep)
{
    std::string r;
    // The separator goes before each copy but the first: "1:7" three times with "+" gives
    // "1:7+1:7+1:7", and a count of zero gives an empty string.
    for (int i = 0; i < n; ++i)
        r += (i ? sep : "") + s;
    return r;
}

// Reads the wrapping from the outside in: blend (6 to 7), then filter (8 to 9), then mask, where 4
// opens, 5:1 ends the mask's own content and 5:2 ends the masked content. The setters are called
// in the order mask, blend, filter, so the nesting does not follow the order of the calls.
TEST_F(TreeCacheRangeTest, EffectsWrapTheNodeInChainOrder)
{
    TreeContainer* node = Container(Root);
    Leaf(node, {0, 0, 50, 50}, 7);
    TreeContainer* mask = Container(nullptr);
    Leaf(mask, {10, 10, 40, 40}, 9);
    node->SetMaskNode(mask);
    node->SetBlendMode(Blend_Multiply);
    Ptr<FilterSet> filters;
    filters.Adopt(new FilterSet);
    filters->SetCacheAsBitmap(true);
    node->SetFilters(filters.GetPtr());
    EXPECT_EQ(Frame(), " 6:3 8:* 4:0 1:9 5:1 1:7 5:2 9:0 7:20");

    // A set that needs no cached layer (a blur of one pixel) adds nothing; a layered blend mode ends
    // with 21.
    const Ptr<FilterSet> plain = LsTest::MakeUncachedFilterSet();
    node->SetFilters(plain.GetPtr());
    node->SetBlendMode(Blend_Layer);
    EXPECT_EQ(Frame(), " 6:2 4:0 1:9 5:1 1:7 5:2 7:21");

    // Removing the blend state destroys that effect; the others keep their order.
    node->SetBlendMode(Blend_None);
    node->DisableBatching(true);
    EXPECT_EQ(Frame(), " 4:0 1:9 5:1 14:* 1:7 15:0 5:2");
    std::vector<uint32_t> types;
    // Three effects are linked although the frame shows only the mask and batching pairs: the
    // filter effect stays in the chain while its set draws nothing.
    for (NodeEffect* e = CacheOf(node)->pEffects; e; e = e->pNext)
        types.push_back(e->GetType());
    EXPECT_EQ(types, (std::vector<uint32_t>{3, 4, 7}));
    // Once a frame is drawn no effect may still be marked for update, or later passes would take
    // it for unfinished work.
    EXPECT_EQ(CacheOf(node)->UpdateFlags & Update_AllEffects, 0u);
}

TEST_F(TreeCacheRangeTest, MaskAreaResultsAndInactiveFiltersAsRanges)
{
    // The entries have no owner and exist only on the stack, so the effects are tested without a
    // tree or a pass. Keys 7 and 9 tell masked content and mask apart in the dump.
    RenderEntry own(RenderKey(LsTest::TestLeafKind::Get(), reinterpret_cast<void*>(7)), nullptr);
    RenderEntry maskEntry(RenderKey(LsTest::TestLeafKind::Get(), reinterpret_cast<void*>(9)), nullptr);
    const RenderEntryRange maskRange = RenderEntryRange::Single(&maskEntry);
    struct Case
    {
        int32_t Area;
        const char* Drawn;
    };
    // Area 0 drops the mask and leaves the content bare, while 1 and 2 both give the full wrapping
    // of five entries.
    for (const Case& c : {Case{0, " 1:7"}, Case{1, " 4:0 1:9 5:1 1:7 5:2"}, Case{2, " 4:0 1:9 5:1 1:7 5:2"}})
    {
        NodeMaskEffect mask(nullptr, false, c.Area, HMatrix());
        RenderEntryRange r = RenderEntryRange::Single(&own);
        mask.WrapRange(&r, &maskRange);
        EXPECT_EQ(LsTest::DumpRange(r.pFirst, r.pLast), c.Drawn) << c.Area;
        RenderEntryRange again;
        // GetRange has to give back what WrapRange produced, entries and count alike, without
        // being handed the inner range again.
        mask.GetRange(&again);
        EXPECT_EQ(LsTest::DumpRange(again.pFirst, again.pLast), c.Drawn) << c.Area;
        EXPECT_EQ(again.Count, r.Count) << c.Area;
    }
    Ptr<FilterSet> plain;
    plain.Adopt(new FilterSet);
    NodeFilterEffect filter(nullptr, plain.GetPtr(), HMatrix());
    RenderEntryRange r = RenderEntryRange::Single(&own);
    // The set holds no filters, so wrapping must pass the content through: the same entry comes
    // back with a count of 1, with no begin or end around it.
    filter.WrapRange(&r, nullptr);
    RenderEntryRange again;
    filter.GetRange(&again);
    EXPECT_EQ(again.pFirst, &own);
    EXPECT_EQ(again.Count, 1u);
}

// Each change is made to a mask, not to the masked leaf or to the box, yet it has to reach the
// box's merged chains. Every change is undone and the first string expected again, which shows
// that the chains are also linked anew.
TEST_F(TreeCacheRangeTest, MaskChangesReachTheMaskedLeafAndItsParentsChains)
{
    // Two masked leaves with equal ranges merge entry by entry.
    TreeContainer* box = Container(Root);
    TreeNode* a = Leaf(box, Cell(0));
    TreeNode* b = Leaf(box, Cell(1));
    TreeContainer* maskA = Container(nullptr);
    Leaf(maskA, Cell(0), 9);
    TreeContainer* maskB = Container(nullptr);
    Leaf(maskB, Cell(1), 9);
    a->SetMaskNode(maskA);
    b->SetMaskNode(maskB);
    // Both leaves wrap to five entries with equal keys in equal order, and their cells lie apart,
    // so each entry chains to its counterpart.
    const std::string merged = " 4:0+4:0 1:9+1:9 5:1+5:1 1:7+1:7 5:2+5:2";
    EXPECT_EQ(Frame(), merged);

    // The first leaf's mask grows: the leaf wraps itself anew and its parent must drop the old chain.
    TreeNode* grown = Leaf(maskA, Cell(0), 8);
    // The first leaf now has six entries against the second's five, so nothing pairs, not even the
    // entries whose keys still match.
    EXPECT_EQ(Frame(), " 4:0 1:9 1:8 5:1 1:7 5:2 4:0 1:9 5:1 1:7 5:2");
    maskA->Remove(maskA->GetChildCount() - 1, 1);
    (void)grown;
    EXPECT_EQ(Frame(), merged);

    // Inverting a mask re-keys its begin, which then pairs with nothing.
    a->SetInvertedMask(true);
    // One differing key, 128 against 0, keeps the two ranges apart as a whole: the other four
    // entries match and still stay unpaired.
    EXPECT_EQ(Frame(), " 4:128 1:9 5:1 1:7 5:2 4:0 1:9 5:1 1:7 5:2");
    EXPECT_EQ(static_cast<NodeMaskEffect*>(NodeEffect::Find(CacheOf(a)->pEffects, 4))->Inverted, 1u);
    a->SetInvertedMask(false);
    EXPECT_EQ(Frame(), merged);
}

// Each row is one container whose children differ from a plain mergeable pair in a single respect,
// so a failing name points at the rule that broke.
TEST_F(TreeCacheRangeTest, SiblingMerging)
{
    struct Child
    {
        uintptr_t Key;
        uint32_t Flags;
        RectF Bounds;
        bool Visible = true;
        bool Is3D = false;
    };
    struct Case
    {
        const char* Name;
        std::vector<Child> Children;
        const char* Drawn;
    };
    // The rectangle named over covers 2 to 5 of the first cell on both axes, a real overlap, while
    // touching shares only the edge at x = 5, which does not count as one.
    const RectF a = Cell(0), b = Cell(1), over = {2, 2, 8, 8};
    const RectF touching = {5, 0, 10, 5};
    const Case cases[] = {
        {"equal keys apart", {{7, 0x2000, a}, {7, 0x2000, b}}, " 1:7+1:7"},
        {"touching edges", {{7, 0x2000, a}, {7, 0x2000, touching}}, " 1:7+1:7"},
        {"different keys", {{7, 0x2000, a}, {8, 0x2000, b}}, " 1:7 1:8"},
        {"never merge", {{7, 0xA000, a}, {7, 0xA000, b}}, " 1:7 1:7"},
        {"overlapping", {{7, 0x2000, a}, {7, 0x2000, over}}, " 1:7 1:7"},
        {"overlapping, 0x4000", {{7, 0x6000, a}, {7, 0x6000, over}}, " 1:7+1:7"},
        {"3-D child", {{7, 0x2000, a}, {7, 0x2000, b, true, true}, {7, 0x2000, Cell(2)}}, " 1:7 1:7+1:7"},
        {"hidden child", {{7, 0x2000, a}, {9, 0x2000, b, false}, {7, 0x2000, Cell(2)}}, " 1:7+1:7"},
        {"overlap of an earlier merge", {{7, 0x2000, a}, {7, 0x2000, b}, {7, 0x2000, a}}, " 1:7+1:7 1:7"},
    };
    // In the 3-D row the middle leaf starts an entry of its own and the third chains onto that
    // one, not onto the first. In the last row the third leaf overlaps only the first, so
    // comparing it with just its neighbour would chain it wrongly.
    for (const Case& c : cases)
    {
        TreeContainer* box = Container(Root);
        for (const Child& k : c.Children)
        {
            TreeNode* n = Leaf(box, k.Bounds, k.Key, k.Flags);
            if (!k.Visible) n->SetVisible(false);
            if (k.Is3D) n->SetMatrix3D(Matrix3x4());
        }
        EXPECT_EQ(Frame(), c.Drawn) << c.Name;
        ClearRoot();
    }
}

// Covers two ways in which equal keys do not chain: batching disabled on an ancestor, and child
// ranges too long to be paired.
TEST_F(TreeCacheRangeTest, DisabledBatchingAndLongChildRanges)
{
    // Disabled batching: no chains, also in a container first built under it.
    TreeContainer* off = Container(Root);
    off->DisableBatching(true);
    Leaf(off, Cell(0));
    TreeContainer* inner = Container(off);
    Leaf(inner, Cell(1));
    Leaf(inner, Cell(2));
    EXPECT_EQ(Frame(), " 14:* 1:7 1:7 1:7 15:0");
    ClearRoot();

    // Two children of n entries each: 8 pair up entry by entry, 9 are appended whole.
    for (int n : {8, 9})
    {
        TreeContainer* boxes[2];
        for (int k = 0; k < 2; ++k)
        {
            boxes[k] = Container(Root);
            // Keys within a box all differ, so nothing chains inside it, and the second box lies
            // 10 lower, so bounds do not prevent pairing. Only the length of the range decides.
            for (int i = 0; i < n; ++i)
                Leaf(boxes[k], RectF{float(i * 10), float(k * 10), float(i * 10 + 5), float(k * 10 + 5)},
                     uintptr_t(i + 1));
        }
        std::string one, merged;
        for (int i = 0; i < n; ++i)
        {
            one += " 1:" + std::to_string(i + 1);
            merged += " 1:" + std::to_string(i + 1) + "+1:" + std::to_string(i + 1);
        }
        EXPECT_EQ(Frame(), n == 8 ? merged : one + one) << n;
        ClearRoot();
    }
}

// Checks the rule behind merging on 500 random trees instead of fixed strings: chaining may move
// an entry forward only past entries it does not overlap. The fixed seed makes a failing tree
// number repeatable.
TEST_F(TreeCacheRangeTest, MergedChainsNeverReorderOverlappingEntries)
{
    std::mt19937 rng(81);
    const uint32_t kinds[] = {0, 0x2000, 0x6000, 0xA000};
    uint64_t compared = 0, chained = 0;
    for (int tree = 0; tree < 500; ++tree)
    {
        std::vector<TreeNode*> leaves;
        std::vector<TreeContainer*> boxes{Container(Root)};
        const int count = 2 + int(rng() % 40);
        for (int i = 0; i < count; ++i)
        {
            // The parent is drawn from all containers made so far, so trees become deep as well as
            // wide.
            TreeContainer* parent = boxes[rng() % boxes.size()];
            if (rng() % 4 == 0)
            {
                TreeContainer* c = Container(parent);
                if (rng() % 8 == 0) c->SetBlendMode(Blend_Multiply);
                if (rng() % 10 == 0) c->DisableBatching(true);
                c->SetMatrix(Matrix2x4::Translation(float(rng() % 40), float(rng() % 40)));
                boxes.push_back(c);
                continue;
            }
            // Leaves of up to 20 by 20 crowded into a small area, with only three keys, make both
            // overlaps and possible merges frequent.
            const float x = float(rng() % 60), y = float(rng() % 60);
            const float w = float(1 + rng() % 20), h = float(1 + rng() % 20);
            TreeNode* n = Leaf(parent, RectF{x, y, x + w, y + h}, 1 + rng() % 3, kinds[rng() % 4]);
            if (rng() % 10 == 0) n->SetMatrix3D(Matrix3x4());
            if (rng() % 12 == 0) n->SetVisible(false);
            leaves.push_back(n);
        }
        Frame();
        const LsTest::DrawOrderResult r = LsTest::CheckDrawOrder(CacheRoot(), 1);
        ASSERT_EQ(r.Error, "") << "tree " << tree;
        // Order alone would not reveal an entry that was lost or drawn twice, so the number drawn
        // is compared as well.
        ASSERT_EQ(r.Drawn, r.Expected) << "tree " << tree;
        EXPECT_EQ(LsTest::CheckEffectNesting(CacheRoot()->Range), "") << "tree " << tree;
        compared += r.Compared;
        chained += r.Chained;
        ClearRoot();
    }
    // These floors keep the test from passing on nothing, for instance if merging stopped
    // altogether and no chain was left to check.
    EXPECT_GT(compared, 1000u);
    EXPECT_GT(chained, 100u);
}

TEST_F(TreeCacheRangeTest, ARebuiltContainerUnderMergingAncestorsDrawsAsAFreshBuild)
{
    // Containers whose single chains merge again in their parent and grandparent; rebuilding any of
    // them (its chains cut where the ancestors linked on, and linked on again) draws what building
    // every range afresh draws.
    for (uint32_t kindFlags : {0x2000u, 0x6000u})
    {
        SCOPED_TRACE(kindFlags);
        ClearRoot();
        int cell = 0;
        // The cell counter runs on across calls, so no two leaves share a place and bounds do not
        // part the chains before a leaf is moved further down.
        auto box = [&](TreeContainer* parent, int leaves, uintptr_t key)
        {
            TreeContainer* c = Container(parent);
            for (int i = 0; i < leaves; ++i)
                Leaf(c, Cell(cell++), key, kindFlags);
            return c;
        };
        TreeContainer* a = box(Root, 2, 1);
        TreeContainer* b = box(Root, 1, 1);
        TreeContainer* c = box(b, 2, 1);
        TreeContainer* d = box(c, 3, 1);
        TreeContainer* e = box(Root, 2, 2);
        TreeContainer* f = box(Root, 1, 1);
        const std::string fresh = Frame();
        // The eight leaves of a, b, c and d form one chain across three levels. The leaf of f has
        // the same key but stays apart, because e with key 2 is drawn between them.
        EXPECT_EQ(fresh, " 1:1+1:1+1:1+1:1+1:1+1:1+1:1+1:1 1:2+1:2 1:1");
        auto drawn = [&]
        {
            // Runs the pass without a new capture, so the only work is what the test queued by
            // hand.
            Hal->RunPass();
            const RenderEntryRange& r = CacheRoot()->Range;
            return LsTest::DumpRange(r.pFirst, r.pLast);
        };
        // Containers d and b come round again at the end, to be rebuilt on chains that the earlier
        // rebuilds have already cut and relinked.
        for (TreeContainer* x : {a, b, c, d, e, f, d, b})
        {
            CacheRoot()->AddToUpdate(CacheOf(x), Update_Range);
            EXPECT_EQ(drawn(), fresh);
        }
        // A leaf of the deepest container moved over one of the first: the chains part there.
        SetNodeGeometry(d->GetAt(2), Cell(0), Matrix2x4());
        // This string comes from the incremental update and is not checked against a literal. It
        // is compared below with what a build from nothing draws.
        const std::string moved = Frame();
        // Resetting the stored range of each container leaves nothing to reuse, so the root's
        // update has to build them again. Leaves are skipped because the cast holds only for
        // containers.
        for (TreeNode* n : Nodes)
            if (n->GetReadOnlyData()->Type != NodeType_Shape && CacheOf(n) && CacheOf(n)->IsContainer())
                static_cast<TreeCacheContainer*>(CacheOf(n))->Range = RenderEntryRange();
        CacheRoot()->AddToUpdate(CacheRoot(), Update_Range);
        EXPECT_EQ(drawn(), moved);
    }
}

// A child tells its parent about a new range only when the parent's chains may depend on the
// change. Ranges of up to 8 entries are reported even if unchanged, the same length that is still
// paired entry by entry above. Longer ones are reported when an end or the count differs.
TEST_F(TreeCacheRangeTest, ParentNotificationByCountsAndEnds)
{
    TreeContainer* parent = Container(Root);
    TreeContainer* child = Container(parent);
    Leaf(child, Cell(0));
    Frame();
    // Only the addresses of these entries matter here, as the ends that the old and new ranges are
    // compared by.
    RenderEntry e[4];
    auto range = [&](int first, int last, uint32_t count) {
        return RenderEntryRange{&e[first], &e[last], count, 0};
    };
    struct Case
    {
        const char* Name;
        RenderEntryRange Old, New;
        bool ParentMarked;
        bool Queued;
    };
    const Case cases[] = {
        {"both small, unchanged", range(0, 1, 5), range(0, 1, 5), false, true},
        {"old small", range(0, 1, 8), range(0, 1, 20), false, true},
        {"new small", range(0, 1, 20), range(0, 1, 8), false, true},
        {"first differs", range(0, 1, 20), range(2, 1, 20), false, true},
        {"last differs", range(0, 1, 20), range(0, 3, 20), false, true},
        {"nothing differs", range(0, 1, 20), range(0, 1, 20), false, false},
        {"count alone", range(0, 1, 20), range(0, 1, 21), false, true},
        {"count alone, parent marked", range(0, 1, 20), range(0, 1, 21), true, false},
    };
    TreeCacheNode* p = CacheOf(parent);
    for (const Case& c : cases)
    {
        // Overwrites the flags left by the previous case. In the last row the parent is already
        // marked, and a change in the count alone then does not queue it.
        p->UpdateFlags = c.ParentMarked ? uint32_t(Update_ChildBounds) : 0u;
        CacheOf(child)->NotifyParentOfRange(c.Old, c.New);
        EXPECT_EQ((p->UpdateFlags & Update_Queued) != 0, c.Queued) << c.Name;
        // Works off what the case queued, so that the parent is not still in the update list when
        // the next case overwrites its flags.
        CacheRoot()->SortUpdatesByDepth();
        CacheRoot()->UpdateTree(Hal);
    }
}

// UpdateLayerMatrix returns true when the layer has to be drawn again and false when the cached
// one can be kept. The first call for an effect returns true because nothing is drawn yet.
TEST_F(TreeCacheRangeTest, LayerMatrixFollowsMovesTheFiltersAccept)
{
    // A gradient glow accepts moves but neither rotations nor scales.
    Ptr<GradientData> gradient;
    gradient.Adopt(new GradientData(GradientType(0), 2));
    Ptr<GradientFilter> glow;
    glow.Adopt(new GradientFilter(Filter_GradientGlow, gradient.GetPtr(), 4.0f, 0.0f, 5.0f, 5.0f, 1u));
    Ptr<FilterSet> filters;
    filters.Adopt(new FilterSet(glow.GetPtr()));
    const Matrix2x4 area(100, 0, 0, 50, 10, 20);
    HMatrix m = Hal->Pool.CreateMatrix(area);
    NodeFilterEffect e(nullptr, filters.GetPtr(), m);
    const Matrix2x4 world = Matrix2x4::Translation(10, 20);
    EXPECT_TRUE(e.UpdateLayerMatrix(area, world, false));
    EXPECT_FALSE(e.UpdateLayerMatrix(area, world, false));

    // A pure move keeps the layer, moved by the displacement.
    const Matrix2x4 moved(100, 0, 0, 50, 13, 24);
    EXPECT_FALSE(e.UpdateLayerMatrix(moved, Matrix2x4::Translation(13, 24), false));
    EXPECT_EQ(e.M.GetMatrix2D(), moved);
    EXPECT_EQ(e.M.GetTextureMatrix(0), moved);
    // A rotation the set refuses draws anew, as a forced update does.
    Matrix2x4 turned = world;
    turned.AppendRotation(0.5f);
    EXPECT_TRUE(e.UpdateLayerMatrix(area, turned, false));
    // The matrices are the ones just accepted, so only the last argument can ask for the redraw.
    EXPECT_TRUE(e.UpdateLayerMatrix(area, turned, true));

    // A blend layer is always reused.
    NodeBlendEffect blend(nullptr, Blend_Layer, Hal->Pool.CreateMatrix(area));
    EXPECT_TRUE(blend.UpdateLayerMatrix(area, world, false));
    // The same rotation that made the filter layer redraw leaves the blend layer in use.
    EXPECT_FALSE(blend.UpdateLayerMatrix(area, turned, false));
}

TEST_F(TreeCacheRangeTest, GradientFiltersGetTheirRamps)
{
    Ptr<GradientData> gradient;
    gradient.Adopt(new GradientData(GradientType(0), 2));
    Ptr<FilterSet> filters;
    filters.Adopt(new FilterSet);
    // Both filter types share one gradient and neither is given an image here, so an image found
    // later was made while the frame was updated.
    for (uint32_t type : {uint32_t(Filter_GradientGlow), uint32_t(Filter_GradientBevel)})
    {
        Ptr<GradientFilter> f;
        f.Adopt(new GradientFilter(type, gradient.GetPtr(), 4.0f, 0.0f, 5.0f, 5.0f, 1u));
        filters->AddFilter(f.GetPtr());
    }
    TreeContainer* node = Container(Root);
    Leaf(node, Cell(0));
    node->SetFilters(filters.GetPtr());
    EXPECT_EQ(Frame(), " 8:* 1:7 9:0");
    // The render thread's copies of the filters carry the ramps.
    const State* s = CacheOf(node)->GetNodeData()->States.GetState(State_Filters);
    const auto* set = s->GetData<FilterSet>();
    // Stops the test on a wrong count, since the loop below indexes both filters. Its cast is
    // valid because only gradient filters were added.
    ASSERT_EQ(set->GetFilterCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i)
        EXPECT_NE(static_cast<GradientFilter*>(set->GetFilter(i))->GradientImage.GetPtr(), nullptr) << i;
}

// Merging keeps a list of rectangles already drawn, to test later children against. The test
// covers that list growing on the heap and a heap that refuses to let it grow.
TEST_F(TreeCacheRangeTest, OverlapListGrowsFreesAndKeepsOrderWhenRefused)
{
    TreeContainer* box = Container(Root);
    // A grid of ten by ten leaves with gaps of 5 and equal keys: nothing overlaps, so only a lack
    // of list space can break the single chain.
    for (int i = 0; i < 100; ++i)
        Leaf(box,
             RectF{float(i % 10) * 10, float(i / 10) * 10, float(i % 10) * 10 + 5, float(i / 10) * 10 + 5});
    EXPECT_EQ(Frame(), " " + Repeat("1:7", 100, "+"));

    // Rebuilding: the list outgrows its 32 items and its block is freed again.
    TreeCacheContainer* c = static_cast<TreeCacheContainer*>(CacheOf(box));
    {
        LsTest::GlobalHeapCounter counter;
        RenderEntryRange r;
        c->BuildRange(Hal, &r, 0);
        EXPECT_GE(counter.Heap.Allocs, 1);
        // Equal counts show that the grown block does not outlive the build.
        EXPECT_EQ(counter.Heap.Frees, counter.Heap.Allocs);
        EXPECT_EQ(LsTest::DumpRange(r.pFirst, r.pLast), " " + Repeat("1:7", 100, "+"));
    }
    // Refused: merging stops after the child whose rectangle found no room, and the order stays.
    {
        LsTest::GlobalHeapCounter counter;
        counter.Heap.RefuseAllocs = true;
        RenderEntryRange r;
        c->BuildRange(Hal, &r, 0);
        // The 65th leaf is the one whose rectangle found no room. It is still chained, and the 35
        // after it are drawn as separate entries, because without a complete list an overlap could
        // be missed.
        EXPECT_EQ(LsTest::DumpRange(r.pFirst, r.pLast),
                  " " + Repeat("1:7", 65, "+") + " " + Repeat("1:7", 35, " "));
        const std::vector<RenderEntry*> drawn = LsTest::ExpandChains(r);
        ASSERT_EQ(drawn.size(), 100u);
        // Walks the children beside the expanded chains: each entry's owner must be the next
        // child, so the refusal costs merging but neither order nor leaves.
        TreeCacheNode* k = c->GetFirstChild();
        for (RenderEntry* e : drawn)
        {
            EXPECT_EQ(e->pOwner, k);
            k = c->GetNextChild(k);
        }
    }
}

// A refused allocation must leave the effect pending, not lost: the update flag stays set until a
// later pass manages to create it.
TEST_F(TreeCacheRangeTest, ARefusedFactoryGetsItsEffectAtALaterUpdate)
{
    TreeContainer* node = Container(Root);
    Leaf(node, Cell(0));
    Leaf(Root, Cell(1), 8);
    EXPECT_EQ(Frame(), " 1:7 1:8");
    node->SetBlendMode(Blend_Multiply);
    Ctx->Capture();
    // Holding the pass lets the blend change arrive and set its flag while the effect is not yet
    // made, so UpdateEffects can be called alone under the refusing heap.
    Hal->HoldPass = true;
    Handle.NextCapture(&Hal->RenderNotifier);
    ASSERT_NE(CacheOf(node)->UpdateFlags & Update_BlendEffect, 0u);
    {
        // Only the factory meets the refusal: the pass's own arrays assume the heap serves them.
        LsTest::GlobalHeapCounter counter;
        counter.Heap.RefuseAllocs = true;
        CacheOf(node)->UpdateEffects(Hal);
    }
    // No half-made effect may be linked, and the flag checked next is what makes a later update
    // try again.
    EXPECT_EQ(CacheOf(node)->pEffects, nullptr);
    EXPECT_NE(CacheOf(node)->UpdateFlags & Update_BlendEffect, 0u);
    Hal->HoldPass = false;
    // Any later rebuild of the parent's range tries again.
    Leaf(Root, Cell(2), 9);
    // The blend pair now encloses the first leaf, although the blend mode was not set again: the
    // new sibling alone caused the rebuild.
    EXPECT_EQ(Frame(), " 6:3 1:7 7:20 1:8 1:9");
    EXPECT_EQ(CacheOf(node)->UpdateFlags & Update_BlendEffect, 0u);
}

} // namespace
