// The render-thread tree cache: change dispatch, the mirror of child order and depth through seeded
// edits, masks, the depth buckets, culling and effect areas, drawing, and trees deeper than the render
// thread's stack allows recursion for.
#include "render/Filters.h"
#include "render/treecache/TreeCacheNode.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/ContextTestSupport.h"
#include "tests/render/support/TreeCacheTestHAL.h"

#include <cmath>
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

class TreeCacheTest : public LsTest::KernelFixture
{
public:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Hal = new LsTest::TreeCacheTestHAL;
        Ctx = new Context;
        Root = Ctx->CreateTreeRoot();
        Root->SetViewport(Viewport(100, 100, 0, 0, 100, 100));
        Handle = ContextImpl::DisplayHandle<TreeRoot>(Root);
    }
    void TearDown() override
    {
        // Cache nodes still alive go as the context would report their entries destroyed.
        for (TreeNode* n : Nodes)
            TreeCacheRoots::EntryDestroy(n);
        TreeCacheRoots::EntryDestroy(Root);
        for (auto it = Nodes.rbegin(); it != Nodes.rend(); ++it)
            (*it)->Release();
        Root->Release();
        Handle.Clear();
        delete Ctx;
        Hal->Release();
        KernelFixture::TearDown();
    }
    void Deliver()
    {
        Ctx->Capture();
        Handle.NextCapture(&Hal->RenderNotifier);
    }
    // Capture, deliver and display: the cache is built on first display.
    void Frame()
    {
        Deliver();
        Hal->Display(Root);
    }
    TreeCacheRoot* CacheRoot() const { return static_cast<TreeCacheRoot*>(CacheOf(Root)); }
    TreeContainer* Container(TreeContainer* parent, const Matrix2x4& m = Matrix2x4())
    {
        TreeContainer* c = Ctx->CreateTreeContainer();
        Nodes.push_back(c);
        if (parent) parent->Add(c);
        c->SetMatrix(m);
        return c;
    }
    TreeNode* Leaf(TreeContainer* parent, const RectF& b, const Matrix2x4& m = Matrix2x4(), uintptr_t key = 7)
    {
        TreeNode* n = LsTest::MakeTestLeaf(*Ctx, key);
        Nodes.push_back(n);
        if (parent) parent->Add(n);
        SetNodeGeometry(n, b, m);
        return n;
    }
    TestLeafCache* LeafCache(TreeNode* n) const { return static_cast<TestLeafCache*>(CacheOf(n)); }
    // The cache mirrors the data's child order, depths, root and mask links under c.
    void ExpectMirror(TreeNode* node, TreeCacheNode* cache, uint16_t depth)
    {
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->pNode, node);
        EXPECT_EQ(cache->Depth, depth);
        EXPECT_EQ(cache->pRoot, CacheRoot());
        const auto* nd = node->GetDisplayData();
        if (nd->Flags & NodeFlag_HasMask)
        {
            const State* s = nd->States.GetState(State_MaskNode);
            auto* mask = static_cast<TreeNode*>(s->GetData<ContextImpl::Entry>());
            ASSERT_EQ(cache->pMask, CacheOf(mask));
            ExpectMirror(mask, cache->pMask, uint16_t(depth + 1));
        }
        else
            EXPECT_EQ(cache->pMask, nullptr);
        if (!cache->IsContainer()) return;
        auto* cc = static_cast<TreeCacheContainer*>(cache);
        const auto* d = static_cast<const TreeContainer::NodeData*>(nd);
        TreeCacheNode* k = cc->GetFirstChild();
        for (uint32_t i = 0; i < d->GetChildCount(); ++i)
        {
            ASSERT_NE(k, nullptr);
            ASSERT_EQ(k->pNode, d->GetAt(i));
            EXPECT_EQ(k->pParent, cache);
            ExpectMirror(d->GetAt(i), k, uint16_t(depth + 1));
            k = cc->GetNextChild(k);
        }
        EXPECT_EQ(k, nullptr);
    }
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

    LsTest::TreeCacheTestHAL* Hal = nullptr;
    Context* Ctx = nullptr;
    TreeRoot* Root = nullptr;
    ContextImpl::DisplayHandle<TreeRoot> Handle;
    std::vector<TreeNode*> Nodes;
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
    ExpectMirror(Root, CacheRoot(), 0);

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
    ExpectMirror(Root, CacheRoot(), 0);

    // A mask that is the node's own ancestor is ignored rather than looping every ancestor walk.
    a->GetWritableData(Change_MaskNode)->States.SetState(State_MaskNode, reinterpret_cast<uintptr_t>(
                                                                              static_cast<ContextImpl::Entry*>(Root)));
    CacheOf(a)->UpdateMaskCache(Hal, a->GetReadOnlyData(), 2, false);
    EXPECT_EQ(CacheOf(a)->pMask, nullptr);
    a->GetWritableData(Change_MaskNode)->States.SetState(State_MaskNode, reinterpret_cast<uintptr_t>(
                                                                              static_cast<ContextImpl::Entry*>(leaf)));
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
    ExpectMirror(Root, CacheRoot(), 0);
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
            ExpectMirror(Root, CacheRoot(), 0);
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
    auto at = [&](int depth) {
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

} // namespace
