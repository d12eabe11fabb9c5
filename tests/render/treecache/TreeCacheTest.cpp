// The render-thread tree cache: change dispatch, the mirror of child order and depth through seeded
// edits, masks, the depth buckets, culling and effect areas, drawing, and trees deeper than the render
// thread's stack allows recursion for.
#include "render/Filters.h"
#include "render/treecache/NodeEffect.h"
#include "render/treecache/TreeCacheNode.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/render/support/TreeCacheFixture.h"

#include <cmath>
#include <functional>
#include <pthread.h>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using ContextImpl::Context;
using LsTest::CacheOf;
using LsTest::SetNodeGeometry;
using LsTest::TestLeafCache;

namespace
{

class TreeCacheTest : public LsTest::TreeCacheFixture
{
public:
    TreeCacheTest() : TreeCacheFixture(100) {}

    // Capture, deliver and display: the cache is built on first display.
    void Frame()
    {
        Deliver();
        Hal->Display(Root);
    }
    TreeNode* Leaf(TreeContainer* parent, const RectF& b, const Matrix2x4& m = Matrix2x4(), uintptr_t key = 7)
    {
        return AddLeaf(parent, b, m, key, 0);
    }
    TestLeafCache* LeafCache(TreeNode* n) const { return static_cast<TestLeafCache*>(CacheOf(n)); }
    // Nothing queued, no effect bits left from building, every range built (as the ranges pass
    // leaves them: only a built range is worth queueing for a rebuild).
    void Settle()
    {
        Hal->RunPass();
        for (TreeNode* n : Nodes)
            if (TreeCacheNode* c = CacheOf(n))
            {
                c->UpdateFlags = 0;
                RenderEntryRange r;
                c->GetRange(Hal, &r, 0);
            }
        CacheRoot()->UpdateFlags = 0;
    }
};

uint32_t QueuedWith(const TreeCacheNode* n)
{
    return (n->UpdateFlags & Update_Queued) ? n->UpdateFlags & ~uint32_t(Update_Queued) : 0;
}

TEST_F(TreeCacheTest, EachChangeRecordQueuesItsNodeOrParent)
{
    TreeContainer* a = Container(Root);
    TreeNode* leaf = Leaf(a, {10, 10, 20, 20});
    TreeNode* mask = Leaf(nullptr, {0, 0, 50, 50});
    a->SetMaskNode(mask);
    TreeNode* loose = Leaf(a, {30, 30, 40, 40});
    Frame();
    TreeCacheNode* ca = CacheOf(a);
    ASSERT_NE(ca, nullptr);
    ASSERT_EQ(ca->pMask, CacheOf(mask));
    TreeCacheNode* detached = CacheOf(loose);
    detached->RemoveFromParent(Hal);

    struct Row
    {
        const char* What;
        TreeNode* Node;
        uint32_t Bits;
        uint32_t Own;    // queued with (0: not queued)
        uint32_t Parent; // the parent queued with
    };
    const Row rows[] = {
        {"visible", leaf, Change_Visible, 0, Update_Range},
        {"bounds", leaf, Change_Bounds, 0, Update_ChildBounds},
        {"matrix", leaf, Change_Matrix, Update_Matrix, 0},
        {"cxform", leaf, Change_Cxform, Update_Cxform, 0},
        {"scale-9", leaf, Change_Scale9OrFormerParent, Update_Scale9, 0},
        {"3-D", leaf, Change_3D, Update_3D, Update_Range},
        {"moved mask", mask, Change_Matrix, Update_Matrix, Update_ChildBounds | Update_Matrix},
        {"detached", loose, Change_Matrix | Change_Visible | Change_Bounds, 0, 0},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.What);
        Settle();
        TreeCacheNode* n = CacheOf(r.Node);
        n->Flags &= uint16_t(~CacheFlag_Visible);
        TreeCacheRoots::DispatchChange(Hal, r.Node, r.Bits);
        EXPECT_EQ(QueuedWith(n), r.Own);
        EXPECT_EQ(QueuedWith(ca), r.Parent);
        if (r.Bits & Change_Visible && r.Node != loose)
        {
            EXPECT_EQ(n->Flags & CacheFlag_Visible, CacheFlag_Visible);
        }
    }

    // Effect bits are ORed into the node's flags and the parent rebuilds its range.
    Settle();
    TreeCacheRoots::DispatchChange(Hal, leaf, Change_BlendMode | Change_Filters);
    EXPECT_EQ(CacheOf(leaf)->UpdateFlags, uint32_t(Update_BlendEffect | Update_FilterEffect));
    EXPECT_EQ(QueuedWith(ca), uint32_t(Update_Range));
    EXPECT_EQ(QueuedWith(CacheRoot()), 0u);
    EXPECT_EQ(QueuedWith(detached), 0u);

    // A container's blend mode also decides what its children inherit: it pushes its colour
    // transform down again.
    Settle();
    TreeCacheRoots::DispatchChange(Hal, a, Change_BlendMode);
    EXPECT_EQ(QueuedWith(ca), uint32_t(Update_Cxform | Update_BlendEffect));
    EXPECT_EQ(QueuedWith(CacheRoot()), uint32_t(Update_Range));
}

TEST_F(TreeCacheTest, ChildAndMaskRecordsReachTheCache)
{
    TreeContainer* a = Container(Root);
    TreeContainer* b = Container(Root);
    TreeNode* leaf = Leaf(a, {10, 10, 20, 20});
    Frame();
    TestLeafCache* lc = LeafCache(leaf);

    // Moved between containers in one notification: the same cache node, the old parent rebuilds.
    Hal->HoldPass = true;
    Settle();
    a->Remove(0, 1);
    b->Add(leaf);
    TreeNode* added = Leaf(a, {0, 0, 5, 5});
    Deliver();
    EXPECT_EQ(LeafCache(leaf), lc);
    EXPECT_EQ(lc->pParent, CacheOf(b));
    EXPECT_NE(QueuedWith(CacheOf(a)) & Update_Range, 0u);
    ASSERT_NE(CacheOf(added), nullptr);
    EXPECT_EQ(CacheOf(added)->pParent, CacheOf(a));
    Hal->RunPass();
    EXPECT_EQ(LsTest::CheckMirror(Root), "");

    // A colour-only change transforms the leaf and rebuilds no range.
    Settle();
    const int ranges = lc->RangeUpdates;
    leaf->GetWritableData(Change_Cxform)->Cx.M[0][0] = 0.5f;
    Deliver();
    EXPECT_EQ(QueuedWith(lc), uint32_t(Update_Cxform));
    EXPECT_EQ(QueuedWith(CacheOf(b)), 0u);
    Hal->RunPass();
    EXPECT_EQ(lc->RangeUpdates, ranges);
    EXPECT_EQ(lc->M.GetCxform().M[0][0], 0.5f);

    // A node made a mask while it is another container's child leaves that container first.
    Settle();
    b->Remove(0, 1);
    a->SetMaskNode(leaf);
    leaf->SetVisible(false);
    Deliver();
    Hal->RunPass();
    EXPECT_EQ(CacheOf(a)->pMask, lc);
    EXPECT_EQ(static_cast<TreeCacheContainer*>(CacheOf(b))->GetFirstChild(), nullptr);
    EXPECT_FALSE(lc->IsInChildList());
    EXPECT_EQ(CacheOf(a)->Flags & CacheFlag_HasMask, CacheFlag_HasMask);
    EXPECT_EQ(lc->Flags & (CacheFlag_IsMask | CacheFlag_PartOfMask), CacheFlag_IsMask | CacheFlag_PartOfMask);
    EXPECT_TRUE(lc->IsDrawable()) << "an invisible mask still masks";
    EXPECT_EQ(LsTest::CheckMirror(Root), "");

    // A mask that is the node's own ancestor is ignored rather than looping every ancestor walk.
    a->GetWritableData(Change_MaskNode)
        ->States.SetState(State_MaskNode,
                          reinterpret_cast<uintptr_t>(static_cast<ContextImpl::Entry*>(Root)));
    CacheOf(a)->UpdateMaskCache(Hal, a->GetReadOnlyData(), 2, false);
    EXPECT_EQ(CacheOf(a)->pMask, nullptr);
    a->GetWritableData(Change_MaskNode)
        ->States.SetState(State_MaskNode,
                          reinterpret_cast<uintptr_t>(static_cast<ContextImpl::Entry*>(leaf)));
}

TEST_F(TreeCacheTest, AContainerMovedWithItsMaskKeepsTheMaskAttached)
{
    TreeContainer* from = Container(Root);
    TreeContainer* moved = Container(from);
    Leaf(moved, {0, 0, 10, 10});
    TreeNode* mask = Leaf(nullptr, {0, 0, 5, 5});
    moved->SetMaskNode(mask);
    Frame();
    from->Remove(0, 1);
    Root->Add(moved);
    Frame();
    EXPECT_EQ(CacheOf(mask)->pRoot, CacheRoot());
    EXPECT_EQ(LsTest::CheckMirror(Root), "");
}

TEST_F(TreeCacheTest, AParentAndChildSwappedInOneNotificationCloseNoLoop)
{
    TreeContainer* outer = Container(Root);
    TreeContainer* inner = Container(outer);
    Leaf(inner, {0, 0, 10, 10});
    Leaf(outer, {0, 0, 10, 10});
    Frame();
    outer->Remove(0, 1);
    Root->Remove(0, 1);
    Root->Add(inner);
    inner->Add(outer);
    Frame();
    EXPECT_EQ(LsTest::CheckMirror(Root), "");
}

// The context's shutdown reaches every cache node still alive: those of live entries, masks
// included, and of an entry released since the last capture (whose destruction no capture reported).
TEST_F(TreeCacheTest, ShutdownReleasesTheCacheNodesOfLiveAndUnreportedEntries)
{
    TreeContainer* a = Container(Root);
    Leaf(a, {10, 10, 20, 20});
    TreeNode* mask = Leaf(nullptr, {0, 0, 50, 50});
    a->SetMaskNode(mask);
    TreeNode* gone = LsTest::MakeTestLeaf(*Ctx, 9);
    a->Add(gone);
    Frame();
    ASSERT_NE(CacheOf(gone), nullptr);
    ASSERT_NE(CacheOf(mask), nullptr);
    a->Remove(1, 1);
    gone->Release();
    Ctx->Shutdown(true);
    EXPECT_EQ(Root->GetRenderCache(), nullptr);
    EXPECT_EQ(gone->GetRenderCache(), nullptr);
    for (TreeNode* n : Nodes)
        EXPECT_EQ(n->GetRenderCache(), nullptr);
    EXPECT_EQ(Hal->Roots.List.pNext, &Hal->Roots.List);
}

TEST_F(TreeCacheTest, SeededInsertRemoveAndMoveKeepTheMirror)
{
    std::mt19937 rng(80);
    std::vector<TreeContainer*> parents{Root};
    std::vector<TreeNode*> movable;
    for (int i = 0; i < 12; ++i)
    {
        TreeContainer* c = Container(parents[rng() % parents.size()]);
        parents.push_back(c);
        movable.push_back(c);
        movable.push_back(Leaf(c, {0, 0, 10, 10}, Matrix2x4(), uintptr_t(i)));
    }
    Frame();
    EXPECT_EQ(LsTest::CheckMirror(Root), "");
    for (int step = 0; step < 300; ++step)
    {
        TreeNode* c = movable[rng() % movable.size()];
        if (auto* p = static_cast<TreeContainer*>(c->GetParent()))
            for (uint32_t i = 0; i < p->GetChildCount(); ++i)
                if (p->GetAt(i) == c)
                {
                    p->Remove(i, 1);
                    break;
                }
        if (rng() % 4)
        {
            // Never under itself: pick a target outside c's subtree.
            TreeContainer* t = Root;
            for (int tries = 0; tries < 8; ++tries)
            {
                TreeContainer* cand = parents[rng() % parents.size()];
                bool inside = false;
                for (TreeNode* a = cand; a; a = a->GetParent())
                    inside = inside || a == c;
                if (!inside)
                {
                    t = cand;
                    break;
                }
            }
            t->Insert(uint32_t(rng() % (t->GetChildCount() + 1)), c);
        }
        if (step % 3 == 0 || step == 299)
        {
            Deliver();
            SCOPED_TRACE(step);
            EXPECT_EQ(LsTest::CheckMirror(Root), "");
        }
    }
}

TEST_F(TreeCacheTest, DepthBucketsGrowPast31AndARefusedNodeWaitsForTheNextPass)
{
    TreeContainer* parent = Root;
    for (int i = 0; i < 40; ++i)
        parent = Container(parent);
    Frame();
    TreeCacheRoot* root = CacheRoot();
    LsTest::CountingHeap heap(root->pHeap);
    root->pHeap = &heap;
    auto at = [&](int depth)
    {
        TreeCacheNode* n = root;
        for (int i = 0; i < depth; ++i)
            n = static_cast<TreeCacheContainer*>(n)->GetFirstChild();
        return n;
    };
    TreeCacheNode* n31 = at(31);
    ASSERT_EQ(n31->Depth, 31);
    root->AddToUpdate(n31, Update_Matrix);
    root->SortUpdatesByDepth();
    root->UpdateTree(Hal);
    EXPECT_EQ(root->GetBucketCapacity(), 32u);
    EXPECT_EQ(heap.Allocs, 0);

    TreeCacheNode* n33 = at(33);
    ASSERT_EQ(n33->Depth, 33);
    heap.RefuseAllocs = true;
    root->AddToUpdate(n33, Update_Matrix);
    root->SortUpdatesByDepth();
    EXPECT_EQ(root->GetBucketCapacity(), 32u);
    root->UpdateTree(Hal);
    EXPECT_EQ(root->pUpdateList, n33) << "kept for the next pass";
    EXPECT_NE(n33->UpdateFlags & Update_Matrix, 0u);

    heap.RefuseAllocs = false;
    const int allocs = heap.Allocs;
    root->SortUpdatesByDepth();
    EXPECT_EQ(root->GetBucketCapacity(), 64u);
    EXPECT_EQ(heap.Allocs, allocs + 1);
    root->UpdateTree(Hal);
    EXPECT_EQ(root->pUpdateList, nullptr);
    EXPECT_EQ(n33->UpdateFlags & (Update_Queued | Update_Matrix), 0u);
    root->pHeap = heap.Inner;
}

void SetAlpha(TreeNode* n, float mul, float add)
{
    Cxform& cx = n->GetWritableData(Change_Cxform)->Cx;
    cx.M[0][3] = mul;
    cx.M[1][3] = add;
}

bool Culled(const TreeCacheNode* n)
{
    return (n->Flags & CacheFlag_Culled) != 0;
}

TEST_F(TreeCacheTest, ARootQueuedForItsRangeAloneLeavesTransformsAsTheyAre)
{
    TreeNode* leaf = Leaf(Root, {10, 10, 20, 20});
    Frame();
    TreeCacheRoot* root = CacheRoot();
    // Effect bits a root collects (from its first use or its own records) draw nothing.
    const uint32_t records[] = {0, Change_BlendMode | Change_Filters | Change_UserData};
    for (uint32_t bits : records)
    {
        SCOPED_TRACE(bits);
        if (bits) TreeCacheRoots::DispatchChange(Hal, Root, bits);
        Hal->RunPass();
        EXPECT_EQ(root->UpdateFlags & Update_AllEffects, 0u);
        // A handle moved behind the cache's back tells whether the pass pushed transforms down.
        LeafCache(leaf)->M.SetMatrix2D(Matrix2x4::Translation(3, 0));
        root->AddToUpdate(root, Update_Range);
        Hal->RunPass();
        EXPECT_EQ(LeafCache(leaf)->M.GetMatrix2D().Tx(), 3.0f);
        root->AddToUpdate(root, Update_Matrix);
        Hal->RunPass();
        EXPECT_EQ(LeafCache(leaf)->M.GetMatrix2D().Tx(), 0.0f);
    }
}

TEST_F(TreeCacheTest, BlendChangeCullsTheSubtreeByWhatItNowInherits)
{
    // A transparent node above a blended container: a layered blend gives the children their own
    // colour transform (drawn), without it they inherit the transparency (culled).
    struct Row
    {
        const char* What;
        bool Nested; // the transparent node is a container under the root, else the root itself
        uint32_t From, To;
        bool CulledAfter;
    };
    const Row rows[] = {
        {"layer removed, top level", false, Blend_Layer, Blend_None, true},
        {"layer added, top level", false, Blend_None, Blend_Layer, false},
        {"layer removed, one level down", true, Blend_Layer, Blend_None, true},
        {"layer added, one level down", true, Blend_None, Blend_Layer, false},
        {"darken for multiply, one level down", true, Blend_Darken, Blend_Multiply, true},
        {"multiply for darken, one level down", true, Blend_Multiply, Blend_Darken, false},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.What);
        TreeContainer* faded = r.Nested ? Container(Root) : nullptr;
        SetAlpha(faded ? static_cast<TreeNode*>(faded) : Root, 0, 0);
        TreeContainer* blended = Container(faded ? faded : Root);
        blended->SetBlendMode(r.From);
        TreeContainer* inner = Container(blended);
        TreeNode* leaf = Leaf(inner, {10, 10, 20, 20});
        Frame();
        ASSERT_EQ(Culled(CacheOf(leaf)), !r.CulledAfter);
        blended->SetBlendMode(r.To);
        Frame();
        EXPECT_EQ(Culled(CacheOf(leaf)), r.CulledAfter);
        EXPECT_EQ(LsTest::CheckMirror(Root), "");
        // Back as it was, for the next row.
        Root->Remove(0, Root->GetChildCount());
        SetAlpha(Root, 1, 0);
        Frame();
    }
}

TEST_F(TreeCacheTest, CullingEdgeCases)
{
    // The viewport is 100 x 100 pixels; the root's matrix is the identity.
    TreeNode* faint = Leaf(Root, {10, 10, 20, 20});
    SetAlpha(faint, 0.0009f, 0);
    TreeNode* dim = Leaf(Root, {10, 10, 20, 20});
    SetAlpha(dim, 0.001f, 0);
    TreeNode* offset = Leaf(Root, {10, 10, 20, 20});
    SetAlpha(offset, 0, 1.0f / 255);
    TreeContainer* masked = Container(Root);
    Leaf(masked, {10, 10, 20, 20});
    TreeNode* clearMask = Leaf(nullptr, {0, 0, 30, 30});
    SetAlpha(clearMask, 0, 0);
    masked->SetMaskNode(clearMask);
    TreeNode* touching = Leaf(Root, {100, 40, 110, 50});
    TreeNode* beyond = Leaf(Root, {100.5f, 40, 110, 50});
    TreeContainer* holds3D = Container(Root);
    Leaf(holds3D, {200, 200, 210, 210});
    TreeContainer* maskedOut = Container(Root);
    TreeNode* maskedOutChild = Leaf(maskedOut, {10, 10, 20, 20});
    maskedOut->SetMaskNode(Leaf(nullptr, {60, 60, 70, 70}));
    TreeContainer* narrowed = Container(Root);
    TreeNode* insideMask = Leaf(narrowed, {10, 10, 20, 20});
    TreeNode* outsideMask = Leaf(narrowed, {60, 60, 70, 70});
    narrowed->SetMaskNode(Leaf(nullptr, {0, 0, 50, 50}));
    TreeNode* broken = Leaf(Root, {10, 10, 20, 20}, Matrix2x4(NAN, 0, 0, 1, 0, 0));
    TreeNode* huge = Leaf(Root, {10, 10, 20, 20}, Matrix2x4(INFINITY, 0, 0, 1, 0, 0));
    Ctx->Capture();
    holds3D->GetWritableData(0)->Flags |= NodeFlag_3DDescendant;
    Frame();

    struct Row
    {
        const char* What;
        TreeNode* Node;
        bool Culled;
    };
    const Row rows[] = {
        {"alpha 0.0009", faint, true},          {"alpha 0.001", dim, false},
        {"offset 1/255", offset, false},        {"transparent mask", clearMask, false},
        {"touching edge", touching, false},     {"beyond edge", beyond, true},
        {"3-D descendants", holds3D, false},    {"masked out", maskedOut, true},
        {"inside the mask", insideMask, false}, {"outside the mask", outsideMask, true},
        {"NaN matrix", broken, true},           {"infinite matrix", huge, true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Culled(CacheOf(r.Node)), r.Culled) << r.What;
    EXPECT_FALSE(Culled(CacheOf(masked)));
    // A masked-out container's children are not tested at all.
    EXPECT_FALSE(Culled(CacheOf(maskedOutChild)));

    // Non-finite geometry has no effect area; a masked-out node's mask area says so.
    RectF rect;
    Matrix2x4 area;
    Matrix3x4 world;
    Matrix4x4 vp;
    CacheOf(broken)->GetWorldMatrix3D(&world, &vp);
    EXPECT_EQ(CacheOf(broken)->CalcEffectArea(&rect, &area, world, vp, &CacheRoot()->ClipRect), 0);
    CacheOf(maskedOut)->GetWorldMatrix3D(&world, &vp);
    EXPECT_EQ(CacheOf(maskedOut)->CalcMaskArea(&rect, &area, world, vp, false), 1);

    // The mask in its owner's parent space, and the padded union as the mask's area.
    CacheOf(narrowed)->GetWorldMatrix3D(&world, &vp);
    ASSERT_EQ(CacheOf(narrowed)->CalcMaskArea(&rect, &area, world, vp, false), 2);
    EXPECT_EQ(rect, (RectF{0, 0, 50, 50}));
    EXPECT_EQ(area, Matrix2x4(390, 0, 0, 390, -160, -160));
    ASSERT_EQ(CacheOf(narrowed)->CalcMaskArea(&rect, &area, world, vp, true), 2);
    EXPECT_EQ(area, Matrix2x4(60, 0, 0, 60, 10, 10)) << "inverted: the node's own bounds";
    ASSERT_TRUE(CacheRoot()->CalcMaskBounds(CacheOf(narrowed), &rect));
    EXPECT_EQ(rect, (RectF{0, 0, 50, 50}));
    EXPECT_FALSE(CacheRoot()->CalcMaskBounds(CacheOf(dim), &rect));

    // A turned viewport culls nothing but broken geometry.
    Root->SetViewport(Viewport(100, 100, 0, 0, 100, 100, 0x10));
    Frame();
    EXPECT_FALSE(Culled(CacheOf(beyond)));
    EXPECT_FALSE(Culled(CacheOf(maskedOut)));
    EXPECT_TRUE(Culled(CacheOf(broken)));
}

// Nodes placed or moved below a hidden ancestor are culled all the same: showing the ancestor again
// pushes nothing down, and their flags are drawn on at once.
TEST_F(TreeCacheTest, NodesUnderAHiddenAncestorAreCulledWhenItIsShown)
{
    Frame();
    // Left of the viewport, placed while the root is hidden.
    TreeNode* added = Leaf(Root, {0, 0, 10, 40}, Matrix2x4::Translation(-19, 60));
    Root->SetVisible(false);
    Frame();
    Root->SetVisible(true);
    Frame();
    EXPECT_TRUE(Culled(CacheOf(added)));
    EXPECT_EQ(LsTest::CheckMirror(Root), "");
}

TEST_F(TreeCacheTest, EffectAreasAgainstTheGrownClip)
{
    TreeNode* inside = Leaf(Root, {10, 10, 20, 20});
    TreeNode* partly = Leaf(Root, {120.25f, 10, 140, 20.5f});
    TreeNode* outside = Leaf(Root, {200, 10, 220, 20});
    Frame();
    struct Row
    {
        TreeNode* Node;
        int Result;
        RectF Rect;
    };
    const Row rows[] = {
        {inside, 2, {10, 10, 20, 20}},
        {partly, 1, {120, 10, 132, 21}},
        {outside, 0, {}},
    };
    for (const Row& r : rows)
    {
        RectF rect;
        Matrix2x4 area;
        Matrix3x4 world;
        Matrix4x4 vp;
        CacheOf(r.Node)->GetWorldMatrix3D(&world, &vp);
        ASSERT_EQ(CacheOf(r.Node)->CalcEffectArea(&rect, &area, world, vp, &CacheRoot()->ClipRect), r.Result);
        if (!r.Result) continue;
        EXPECT_EQ(rect, r.Rect);
        EXPECT_EQ(area, Matrix2x4(r.Rect.x2 - r.Rect.x1, 0, 0, r.Rect.y2 - r.Rect.y1, r.Rect.x1, r.Rect.y1));
    }
}

TEST_F(TreeCacheTest, CornersBehindTheEyeCoverTheViewport)
{
    TreeContainer* c = Container(Root);
    TreeNode* leaf = Leaf(c, {10, 10, 20, 20});
    Matrix3x4 behind;
    behind.M[2][3] = 5; // in front of a camera looking down -z: behind it
    leaf->SetMatrix3D(behind);
    Matrix4x4 proj;
    proj.M[3][2] = -1; // w = -z
    proj.M[3][3] = 0;
    c->SetProjectionMatrix3D(proj);
    c->SetViewMatrix3D(Matrix3x4());
    Frame();
    TreeCacheNode* n = CacheOf(leaf);
    EXPECT_FALSE(Culled(n));
    RectF rect;
    Matrix2x4 area;
    Matrix3x4 world;
    Matrix4x4 vp;
    n->GetWorldMatrix3D(&world, &vp);
    EXPECT_EQ(n->CalcEffectArea(&rect, &area, world, vp, &CacheRoot()->ClipRect), 2);
    EXPECT_EQ(rect, (RectF{0, 0, 100, 100}));
    ASSERT_TRUE(LeafCache(leaf)->M.Has3D());
}

TEST_F(TreeCacheTest, MovesUnderACachedFilterRebuildItsLayerAndHandlesSkipIdentityColour)
{
    TreeContainer* cached = Container(Root);
    TreeNode* leaf = Leaf(cached, {10, 10, 20, 20});
    TreeNode* tinted = Leaf(Root, {10, 10, 20, 20});
    SetAlpha(tinted, 0.5f, 0);
    Ptr<FilterSet> filters;
    filters.Adopt(new FilterSet);
    filters->SetCacheAsBitmap(true);
    cached->SetFilters(filters.GetPtr());
    Frame();
    EXPECT_EQ(LeafCache(leaf)->M.GetFormat() & HMatrix_Cxform, 0);
    EXPECT_EQ(LeafCache(tinted)->M.GetFormat() & HMatrix_Cxform, HMatrix_Cxform);

    Settle();
    leaf->SetMatrix(Matrix2x4::Translation(5, 0));
    Hal->HoldPass = true;
    Deliver();
    Hal->RunPass();
    // The filter effect's bit was set for the pass and taken by the range rebuild above it.
    EXPECT_EQ(CacheOf(cached)->UpdateFlags & 0x1200000u, 0x1000000u);
    ASSERT_NE(NodeEffect::Find(CacheOf(cached)->pEffects, 3), nullptr);
    EXPECT_EQ(LeafCache(leaf)->M.GetMatrix2D().Tx(), 5.0f);
}

TEST_F(TreeCacheTest, DrawBeginsTheDisplayWithTheRootMatrixInTwipsAndTheDisplayFlag)
{
    Root->SetMatrix(Matrix2x4(0.05f, 0, 0, 0.05f, 1, 2));
    TreeContainer* blended = Container(Root);
    blended->SetBlendMode(Blend_Multiply);
    Leaf(blended, {0, 0, 200, 200});
    Frame();
    ASSERT_EQ(Hal->Log.size(), 3u);
    EXPECT_EQ(Hal->Log[0], "begin display 00000000 100x100 flag 1 view 1 0 20 0 1 40");
    EXPECT_EQ(Hal->Log[1], "range 6:3 1:7 7:20");
    EXPECT_EQ(Hal->Log[2], "end display");

    Hal->ConfigFlags = HALConfig_DisplayFlagOff;
    CacheRoot()->DisplayFlag = 0;
    Root->SetViewport(Viewport(100, 100, 0, 0, 90, 100));
    Frame();
    ASSERT_EQ(Hal->Log.size(), 6u);
    EXPECT_EQ(Hal->Log[3], "begin display 00000000 90x100 flag 0 view 1 0 20 0 1 40");

    // An emptied viewport draws nothing.
    Root->SetViewport(Viewport(100, 100, 0, 0, 0, 100));
    Frame();
    EXPECT_EQ(Hal->Log.size(), 6u);
}

// The render thread's stack.
constexpr size_t RenderStack = 256 * 1024;

template <class F>
void OnSmallStack(F&& f)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, RenderStack);
    pthread_t t;
    auto run = [](void* p) -> void*
    {
        (*static_cast<F*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, run, &f), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

TEST_F(TreeCacheTest, FullPassesFollowEditsOfLongChildLists)
{
    // Lists this long are walked as arrays by the push-down: every edit must reach the array before
    // the next full pass. b comes first, so a stale array of a would move b's children back.
    TreeContainer* b = Container(Root, Matrix2x4::Translation(50, 0));
    TreeContainer* a = Container(Root, Matrix2x4::Translation(0, 50));
    std::vector<TreeNode*> leaves;
    for (int i = 0; i < 20; ++i)
        leaves.push_back(Leaf(a, {0, 0, 4, 4}, Matrix2x4::Translation(float(i), 0), uintptr_t(i)));
    Frame();
    TreeCacheRoot* root = CacheRoot();
    auto fullPass = [&]
    {
        root->AddToUpdate(root, Update_Matrix | Update_Cxform);
        root->SortUpdatesByDepth();
        root->UpdateTree(Hal);
    };
    fullPass();
    ASSERT_EQ(LsTest::CheckMirror(Root), "");
    auto indexIn = [](TreeContainer* c, TreeNode* n)
    {
        for (uint32_t i = 0; i < c->GetChildCount(); ++i)
            if (c->GetAt(i) == n) return i;
        return uint32_t(-1);
    };
    auto drop = [&](TreeNode* n)
    {
        a->Remove(indexIn(a, n), 1);
        std::erase(Nodes, n);
        n->Release();
    };
    struct Step
    {
        const char* What;
        std::function<void()> Edit;
    };
    const Step steps[] = {
        {"moved to the earlier sibling", [&] { a->Remove(indexIn(a, leaves[3]), 1), b->Add(leaves[3]); }},
        {"removed and destroyed", [&] { drop(leaves[5]); }},
        {"inserted in the middle",
         [&] {
             a->Insert(4, Leaf(nullptr, {0, 0, 4, 4}, Matrix2x4::Translation(7, 7)));
         }},
        {"reordered", [&] { a->Swap(0, a->GetChildCount() - 1); }},
        {"moved back with a new matrix",
         [&]
         {
             b->Remove(indexIn(b, leaves[3]), 1);
             a->Insert(0, leaves[3]);
             leaves[3]->SetMatrix(Matrix2x4::Translation(30, 30));
         }},
        {"shortened below the array length",
         [&]
         {
             for (int i = 6; i < 20; ++i)
                 drop(leaves[size_t(i)]);
         }},
        {"grown again",
         [&]
         {
             for (int i = 0; i < 12; ++i)
                 a->Add(Leaf(nullptr, {0, 0, 4, 4}, Matrix2x4::Translation(float(i), 9)));
         }},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.What);
        s.Edit();
        Deliver();
        fullPass();
        EXPECT_EQ(LsTest::CheckMirror(Root), "");
    }
}

TEST_F(TreeCacheTest, AChain100000DeepIsBuiltUpdatedDrawnAndDestroyedOnTheRenderStack)
{
    constexpr int Deep = 100000;
    // Built from the bottom in one snapshot: every level is queued for the bounds propagation.
    Nodes.resize(Deep);
    TreeContainer* below = nullptr;
    for (int i = Deep - 1; i >= 0; --i)
    {
        TreeContainer* c = Ctx->CreateTreeContainer();
        if (below) c->Add(below);
        Nodes[size_t(i)] = below = c;
    }
    Root->Add(below);
    // A leaf at the cap: its range reaches the root through every level.
    Leaf(static_cast<TreeContainer*>(Nodes[TreeCacheDepthCap - 2]), {0, 0, 10, 10});
    Ctx->Capture();
    OnSmallStack(
        [&]
        {
            Handle.NextCapture(&Hal->RenderNotifier);
            Hal->Display(Root);
        });
    TreeCacheNode* top = CacheOf(Nodes[0]);
    ASSERT_NE(top, nullptr);
    // Built down to the cap; what lies below counts as culled.
    TreeCacheNode* last = CacheOf(Nodes[TreeCacheDepthCap - 1]);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Depth, TreeCacheDepthCap);
    EXPECT_EQ(CacheOf(Nodes[TreeCacheDepthCap]), nullptr);
    ASSERT_EQ(Hal->Log.size(), 3u);
    EXPECT_EQ(Hal->Log[1], "range 1:7");

    Nodes[0]->SetMatrix(Matrix2x4::Translation(3, 4));
    Ctx->Capture();
    OnSmallStack(
        [&]
        {
            Handle.NextCapture(&Hal->RenderNotifier);
            Hal->Display(Root);
        });
    Matrix2x4 w;
    last->GetWorldMatrix(&w);
    EXPECT_EQ(w.Tx(), 3.0f);
    ASSERT_EQ(Hal->Log.size(), 6u);
    EXPECT_EQ(Hal->Log[4], "range 1:7");

    OnSmallStack(
        [&]
        {
            TreeCacheRoots::EntryDestroy(Root);
            for (TreeNode* n : Nodes)
                TreeCacheRoots::EntryDestroy(n);
        });
    EXPECT_EQ(CacheOf(Nodes[0]), nullptr);
}

} // namespace
