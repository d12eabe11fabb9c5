// The render-thread tree cache: the mirror of child order and depth through seeded edits, the depth
// buckets' growth.
#include "render/treecache/TreeCacheNode.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/ContextTestSupport.h"

#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using ContextImpl::Context;

namespace
{

class CacheNotify final : public LsTest::RecordingNotify
{
public:
    TreeCacheRoots Roots;
    void EntryChanges(Context&, ContextImpl::EntryChangeChunk* first, bool force) override
    {
        Roots.EntryChanges(nullptr, first, force);
    }
    void EntryDestroy(ContextImpl::Entry* e) override { TreeCacheRoots::EntryDestroy(e); }
};

class TreeCacheTest : public LsTest::KernelFixture
{
public:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Notify = std::make_unique<CacheNotify>();
        Ctx = new Context;
        Root = Ctx->CreateTreeRoot();
        Handle = ContextImpl::DisplayHandle<TreeRoot>(Root);
    }
    void TearDown() override
    {
        // Cache nodes still alive go as the context would report their entries destroyed.
        for (TreeContainer* c : Nodes)
            TreeCacheRoots::EntryDestroy(c);
        TreeCacheRoots::EntryDestroy(Root);
        for (TreeContainer* c : Nodes)
            c->Release();
        Root->Release();
        Handle.Clear();
        delete Ctx;
        Notify.reset();
        KernelFixture::TearDown();
    }
    void Deliver()
    {
        Ctx->Capture();
        Handle.NextCapture(Notify.get());
    }
    void MakeRoot()
    {
        CacheRoot = new TreeCacheRoot(CacheFlag_Visible | 4, Root);
        CacheRoot->UpdateChildSubtree(nullptr, Root->GetDisplayData(), 1);
        CacheRoot->pPrev = Notify->Roots.List.pPrev;
        CacheRoot->pNext = &Notify->Roots.List;
        Notify->Roots.List.pPrev->pNext = CacheRoot;
        Notify->Roots.List.pPrev = CacheRoot;
    }
    // The cache mirrors the data's child order and depths under c.
    void ExpectMirror(TreeContainer* c, TreeCacheNode* cache, uint16_t depth)
    {
        auto* cc = static_cast<TreeCacheContainer*>(cache);
        TreeCacheNode* k = cc->GetFirstChild();
        const auto* d = c->GetDisplayData();
        for (uint32_t i = 0; i < d->GetChildCount(); ++i)
        {
            ASSERT_NE(k, nullptr);
            auto* child = static_cast<TreeContainer*>(d->GetAt(i));
            ASSERT_EQ(k->pNode, child);
            EXPECT_EQ(k->Depth, depth);
            EXPECT_EQ(k->pRoot, CacheRoot);
            ExpectMirror(child, k, uint16_t(depth + 1));
            k = cc->GetNextChild(k);
        }
        EXPECT_EQ(k, nullptr);
    }

    std::unique_ptr<CacheNotify> Notify;
    Context* Ctx = nullptr;
    TreeRoot* Root = nullptr;
    ContextImpl::DisplayHandle<TreeRoot> Handle;
    TreeCacheRoot* CacheRoot = nullptr;
    std::vector<TreeContainer*> Nodes;
};

TEST_F(TreeCacheTest, SeededInsertRemoveAndMoveKeepTheMirror)
{
    std::mt19937 rng(80);
    std::vector<TreeContainer*> parents{Root};
    for (int i = 0; i < 12; ++i)
    {
        TreeContainer* c = Ctx->CreateTreeContainer();
        Nodes.push_back(c);
        parents[rng() % parents.size()]->Add(c);
        parents.push_back(c);
    }
    Deliver();
    MakeRoot();
    ExpectMirror(Root, CacheRoot, 1);
    for (int step = 0; step < 300; ++step)
    {
        TreeContainer* c = Nodes[rng() % Nodes.size()];
        TreeContainer* p = c->GetParent() ? static_cast<TreeContainer*>(c->GetParent()) : nullptr;
        if (p) p->Remove(p->GetReadOnlyData()->GetChildCount() - 1 >= 0 ? [&] {
            for (uint32_t i = 0; i < p->GetChildCount(); ++i)
                if (p->GetAt(i) == c) return i;
            return 0u;
        }() : 0, 1);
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
            ExpectMirror(Root, CacheRoot, 1);
        }
    }
}

TEST_F(TreeCacheTest, DepthBucketsStayInsideTo31AndGrowTo64At33)
{
    TreeContainer* parent = Root;
    for (int i = 0; i < 40; ++i)
    {
        TreeContainer* c = Ctx->CreateTreeContainer();
        Nodes.push_back(c);
        parent->Add(c);
        parent = c;
    }
    Deliver();
    MakeRoot();
    TreeCacheNode* n = CacheRoot;
    for (int i = 0; i < 31; ++i)
        n = static_cast<TreeCacheContainer*>(n)->GetFirstChild();
    ASSERT_EQ(n->Depth, 31);
    CacheRoot->AddToUpdate(n, Update_Matrix);
    CacheRoot->SortUpdatesByDepth();
    EXPECT_EQ(CacheRoot->GetBucketCapacity(), 32u);
    CacheRoot->UpdateTree(nullptr);
    n = static_cast<TreeCacheContainer*>(static_cast<TreeCacheContainer*>(n)->GetFirstChild())->GetFirstChild();
    ASSERT_EQ(n->Depth, 33);
    CacheRoot->AddToUpdate(n, Update_Matrix);
    CacheRoot->SortUpdatesByDepth();
    EXPECT_EQ(CacheRoot->GetBucketCapacity(), 64u);
    CacheRoot->UpdateTree(nullptr);
    EXPECT_EQ(n->UpdateFlags & Update_Queued, 0u);
}

} // namespace
