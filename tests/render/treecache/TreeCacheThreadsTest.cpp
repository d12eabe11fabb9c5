// test-options: tsan
// A movie thread edits a tree (creations, moves, matrices, colour, visibility, masks, removals) and
// captures it for 200 frames while a render thread takes each snapshot into the tree cache, runs
// its update pass, draws it and checks that the cache mirrors the snapshot.
#include "render/tree/TreeNode.h"
#include "render/treecache/TreeCacheNode.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/SnapshotConsumer.h"
#include "tests/render/support/TreeCacheTestHAL.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using ContextImpl::Context;

namespace
{

// Two threads share one Context: the test body edits and captures, while a second thread executes
// Run on RenderSide, whose callback hands entry changes to the cache roots, displays the root and
// compares. The root pointer crosses through an atomic stored before that thread starts, and the
// counters are atomics as well. At the end the order matters: stop request, join, the test's
// references, then the context at the close of the inner scope. RenderSide is declared outside
// that scope and so outlives the context.
class RenderSide final : public LsTest::SnapshotConsumer
{
public:
    RenderSide() { Hal.Adopt(new LsTest::TreeCacheTestHAL); }

    // Display runs after the changes have been handed over, so CheckMirror looks at a cache that
    // has already taken this batch. Only the first mismatch text is kept; later ones just raise
    // the counter.
    void EntryChanges(Context&, ContextImpl::EntryChangeChunk* first, bool force) override
    {
        Hal->Roots.EntryChanges(Hal.GetPtr(), first, force);
        TreeRoot* root = pRoot.load();
        Hal->Display(root);
        const std::string why = LsTest::CheckMirror(root);
        if (!why.empty() && FirstMismatch.empty()) FirstMismatch = why;
        Mismatches += !why.empty();
        ++Snapshots;
    }
    void EntryDestroy(ContextImpl::Entry* e) override { TreeCacheRoots::EntryDestroy(e); }
    void EntryFlush(ContextImpl::Entry* e) override { TreeCacheRoots::EntryDestroy(e); }

    Ptr<LsTest::TreeCacheTestHAL> Hal;
    std::atomic<TreeRoot*> pRoot{nullptr};
    std::atomic<int> Mismatches{0};
    std::atomic<int> Snapshots{0};
    std::string FirstMismatch; // render thread, read after join
};

class TreeCacheThreadsTest : public LsTest::KernelFixture
{
};

TEST_F(TreeCacheThreadsTest, TheRenderThreadMirrorsEverySnapshotWhileTheMovieEdits)
{
    RenderSide render;
    // With a fixed seed the edits repeat from run to run of one build; the interleaving of the two
    // threads is what varies.
    std::mt19937 rng(80);
    {
        Context ctx;
        TreeRoot* root = ctx.CreateTreeRoot();
        root->SetViewport(Viewport(200, 200, 0, 0, 200, 200));
        render.pRoot.store(root);
        std::vector<TreeNode*> nodes; // one reference each, held by the test
        // The root is listed here but not in nodes, so it can receive children yet is never moved,
        // hidden or removed. These pointers hold no reference of their own.
        std::vector<TreeContainer*> containers{root};
        // The display handle is built in the capture list, on this thread, before the new thread
        // begins.
        std::thread renderThread([&render, handle = ContextImpl::DisplayHandle<TreeRoot>(root)]
                                 { render.Run(handle); });

        // Remove takes an index, so the parent's children are searched for the node. Nodes without
        // a parent and masks are left as they are.
        auto detach = [](TreeNode* n)
        {
            auto* parent = static_cast<TreeContainer*>(n->GetParent());
            if (!parent || (n->GetReadOnlyData()->Flags & NodeFlag_IsMask)) return;
            for (uint32_t i = 0; i < parent->GetChildCount(); ++i)
                if (parent->GetAt(i) == n)
                {
                    parent->Remove(i, 1);
                    return;
                }
        };
        // The walk starts at n itself, so a node counts as its own ancestor. That keeps a
        // container from being moved into itself or its own subtree.
        auto isAncestor = [](const TreeNode* a, const TreeNode* n)
        {
            for (; n; n = n->GetParent())
                if (n == a) return true;
            return false;
        };
        for (int frame = 0; frame < 200; ++frame)
        {
            for (int op = 0; op < 6; ++op)
            {
                TreeNode* n = nodes.empty() ? nullptr : nodes[rng() % nodes.size()];
                TreeContainer* to = containers[rng() % containers.size()];
                const bool isMask = n && (n->GetReadOnlyData()->Flags & NodeFlag_IsMask);
                // Without a node the choice is forced to 0, which creates one, so the other cases
                // may use n unchecked. Otherwise the range is 0 to 6, and 6 lands in the default
                // case.
                switch (n ? rng() % 7 : 0)
                {
                case 0:
                    if (rng() % 2)
                    {
                        TreeContainer* c = ctx.CreateTreeContainer();
                        to->Add(c);
                        containers.push_back(c);
                        nodes.push_back(c);
                    }
                    else
                    {
                        TreeNode* leaf = LsTest::MakeTestLeaf(ctx, rng() % 100);
                        to->Add(leaf);
                        LsTest::SetNodeGeometry(
                            leaf, {0, 0, float(rng() % 40 + 1), 20},
                            Matrix2x4::Translation(float(rng() % 300) - 50, float(rng() % 300) - 50));
                        nodes.push_back(leaf);
                    }
                    break;
                case 1:
                    n->SetMatrix(Matrix2x4(1 + float(rng() % 3), 0, 0, 1, float(rng() % 300) - 50,
                                           float(rng() % 200)));
                    break;
                case 2:
                    // The refusal comes before detach, so a rejected move leaves the node where it
                    // was.
                    if (isMask || isAncestor(n, to)) break;
                    detach(n);
                    // The child count is read after detaching: moving within a parent of three
                    // leaves two, so the index runs from 0 to 2, where 2 appends.
                    if (!n->GetParent()) to->Insert(uint32_t(rng() % (to->GetChildCount() + 1)), n);
                    break;
                case 3:
                    n->SetVisible(rng() % 4 != 0);
                    break;
                case 4:
                    n->GetWritableData(Change_Cxform)->Cx.M[0][3] = float(rng() % 3) * 0.0005f;
                    break;
                case 5:
                    if (to != root && !(to->GetReadOnlyData()->Flags & NodeFlag_IsMask))
                    {
                        TreeNode* mask = rng() % 2 ? LsTest::MakeTestLeaf(ctx, 1000) : nullptr;
                        if (mask) LsTest::SetNodeGeometry(mask, {0, 0, 30, 30});
                        to->SetMaskNode(mask);
                        // The test drops its reference at once, so the mask lives only as long as
                        // the tree holds it, and it never enters nodes.
                        if (mask) mask->Release();
                    }
                    break;
                default:
                    // Removal needs at least four nodes, so it never leaves fewer than three.
                    if (isMask || nodes.size() < 4) break;
                    detach(n);
                    // Both lists hold raw pointers, so the node must leave them before its
                    // reference is released.
                    nodes.erase(std::find(nodes.begin(), nodes.end(), n));
                    if (auto it = std::find(containers.begin(), containers.end(), n); it != containers.end())
                        containers.erase(it);
                    n->Release();
                    break;
                }
            }
            ctx.Capture();
        }
        render.RequestStop();
        renderThread.join();
        // What is still cached when the context goes is flushed by its shutdown.
        for (TreeNode* n : nodes)
        {
            detach(n);
            n->Release();
        }
        root->Release();
    }
    EXPECT_EQ(render.Mismatches.load(), 0) << render.FirstMismatch;
    // No mismatches would also be the result if the render thread never displayed anything; this
    // rules that out.
    EXPECT_GT(render.Snapshots.load(), 0);
}

} // namespace
