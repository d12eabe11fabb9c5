// test-options: tsan
// A movie thread changes a render tree at random for many frames while a render thread takes every
// snapshot and checks each entry's display data against what the movie captured for that snapshot;
// again with a waiting shutdown in the middle of the run.
#include "render/Filters.h"
#include "render/tree/TreeNode.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/SnapshotConsumer.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using ContextImpl::Context;

namespace
{

// What the movie saw of one node just before a capture; the render thread compares the node's
// display data with it.
struct Expected
{
    const TreeContainer* Node;
    float Tx;
    uint32_t Children;
    bool HasMask;
};

// The render thread: checks every snapshot against what the movie published for it.
class RenderSide final : public LsTest::SnapshotConsumer
{
public:
    void EntryChanges(Context&, ContextImpl::EntryChangeChunk*, bool) override
    {
        const auto* root = pRoot.load()->GetDisplayData();
        // The movie writes the snapshot id into the root's x translation, which ties the display
        // data to its entry in Frames. A float holds whole numbers exactly up to 2^24, far more
        // than a run's 10000 frames.
        const uint64_t frame = uint64_t(root->M.M[0][3]);
        std::vector<Expected> expected;
        {
            std::lock_guard<std::mutex> lock(M);
            auto it = Frames.find(frame);
            if (it == Frames.end())
            {
                ++Missing;
                return;
            }
            // The list is swapped out before its entry is erased, and the comparison then runs
            // without holding the lock.
            expected.swap(it->second);
            // Older frames go too, because snapshots must arrive in rising order: if 5, 6 and 7
            // are held and 7 arrives, all three are dropped. Entries of skipped snapshots would
            // otherwise pile up.
            Frames.erase(Frames.begin(), ++it);
        }
        for (const Expected& e : expected)
        {
            const auto* d = e.Node->GetDisplayData();
            // A node without display data counts as a mismatch, and testing that first keeps the
            // other comparisons from reading through null.
            if (!d || d->M.M[0][3] != e.Tx || d->GetChildCount() != e.Children ||
                bool(d->Flags & NodeFlag_HasMask) != e.HasMask)
                ++Mismatches;
        }
        Checked += expected.size();
        if (frame <= LastFrame) ++OutOfOrder;
        LastFrame = frame;
        ++Snapshots;
    }

    void Publish(uint64_t frame, std::vector<Expected>&& e)
    {
        std::lock_guard<std::mutex> lock(M);
        Frames[frame] = std::move(e);
    }

    std::atomic<TreeRoot*> pRoot{nullptr};
    std::atomic<int> Mismatches{0};
    std::atomic<int> Missing{0};
    std::atomic<int> OutOfOrder{0};
    std::atomic<uint64_t> Checked{0};
    std::atomic<int> Snapshots{0};
    // Needs no atomic, since only EntryChanges, on the render thread, touches it.
    uint64_t LastFrame = 0;

private:
    std::mutex M;
    std::map<uint64_t, std::vector<Expected>> Frames;
};

// The movie: random creations, changes, re-parenting, masks, filters and destructions.
void RunMovie(RenderSide& render, std::thread& renderThread, int frames, int shutdownAt)
{
    // The fixed seed repeats the same edits in every run; only the interleaving of the threads
    // varies.
    std::mt19937 rng(1234);
    Context ctx;
    TreeRoot* root = ctx.CreateTreeRoot();
    render.pRoot.store(root);
    std::vector<TreeContainer*> nodes; // one reference each, held by the test
    Ptr<FilterSet> filters;
    filters.Adopt(new FilterSet);
    {
        Ptr<Filter> blur;
        FilterParams p;
        p.BlurX = 60;
        blur.Adopt(new BlurFilter(p));
        filters->AddFilter(blur.GetPtr());
    }
    // The handle is made on the movie thread and captured by value; the root pointer was stored
    // earlier, so the new thread finds it set.
    renderThread =
        std::thread([&render, handle = ContextImpl::DisplayHandle<TreeRoot>(root)] { render.Run(handle); });

    // The walk starts at n itself, so a node counts as its own ancestor and is never moved under
    // itself.
    auto isAncestor = [](const TreeNode* a, const TreeNode* n)
    {
        for (; n; n = n->GetParent())
            if (n == a) return true;
        return false;
    };
    // A node without a parent is left alone. Removal gives up the parent's hold, while the
    // reference in nodes keeps the node alive.
    auto detach = [](TreeContainer* n)
    {
        auto* parent = static_cast<TreeContainer*>(n->GetParent());
        if (!parent) return;
        for (uint32_t i = 0; i < parent->GetChildCount(); ++i)
            if (parent->GetAt(i) == n)
            {
                parent->Remove(i, 1);
                return;
            }
    };
    for (int frame = 1; frame <= frames; ++frame)
    {
        root->SetMatrix(Matrix2x4::Translation(float(ctx.GetCurrentSnapshotId()), 0));
        for (int op = 0; op < 4; ++op)
        {
            // Any kind creates a node while there are none, and kind 5 changes visibility instead
            // while four or fewer remain.
            const unsigned kind = rng() % 7;
            TreeContainer* n = nodes.empty() ? nullptr : nodes[rng() % nodes.size()];
            if (kind == 0 || !n)
            {
                TreeContainer* c = ctx.CreateTreeContainer();
                (n ? n : root)->Add(c);
                nodes.push_back(c);
            }
            else if (kind == 1)
                n->SetMatrix(Matrix2x4::Translation(float(rng() % 1000), 1));
            else if (kind == 2)
            {
                TreeContainer* to = nodes[rng() % nodes.size()];
                // Moving a node below itself would close a cycle, so that move is skipped, as is
                // one into a mask.
                if (to->GetReadOnlyData()->Flags & NodeFlag_IsMask || isAncestor(n, to)) continue;
                detach(n);
                if (!n->GetParent()) to->Add(n);
            }
            else if (kind == 3)
            {
                TreeContainer* mask = rng() % 2 ? ctx.CreateTreeContainer() : nullptr;
                n->SetMaskNode(mask);
                // The creation reference is dropped once the node has its mask; a null mask,
                // chosen half the time, takes the old one away.
                if (mask) mask->Release();
            }
            else if (kind == 4)
                n->SetFilters(rng() % 2 ? filters.GetPtr() : nullptr);
            else if (kind == 5 && nodes.size() > 4)
            {
                detach(n);
                n->Release();
                nodes.erase(std::find(nodes.begin(), nodes.end(), n));
            }
            else
                n->SetVisible(rng() % 2);
        }
        std::vector<Expected> expected;
        expected.reserve(nodes.size());
        for (TreeContainer* n : nodes)
        {
            const auto* d = n->GetReadOnlyData();
            expected.push_back({n, d->M.M[0][3], d->GetChildCount(), bool(d->Flags & NodeFlag_HasMask)});
        }
        // Publishing must come before Capture: the render thread may take the snapshot at once and
        // would count it as missing if its entry were not there yet.
        render.Publish(ctx.GetCurrentSnapshotId(), std::move(expected));
        ctx.Capture();
        if (frame == shutdownAt)
        {
            // The render thread is still running at this point; it is stopped and joined only
            // afterwards. Later captures return all ones, so the loop ends here.
            ctx.Shutdown(true);
            EXPECT_TRUE(ctx.IsShutdownComplete());
            EXPECT_EQ(ctx.Capture(), ~uint64_t(0));
            break;
        }
    }
    render.RequestStop();
    renderThread.join();
    for (TreeContainer* n : nodes)
    {
        detach(n);
        n->Release();
    }
    root->Release();
}

class ContextStressTest : public LsTest::KernelFixture
{
};

TEST_F(ContextStressTest, EverySnapshotShowsWhatWasCaptured)
{
    struct Case
    {
        int Frames, ShutdownAt;
    };
    // Frames count from 1, so a ShutdownAt of 0 is never reached and the first case runs without a
    // shutdown.
    for (const Case& c : {Case{10000, 0}, Case{10000, 5000}})
    {
        SCOPED_TRACE(c.ShutdownAt);
        RenderSide render;
        std::thread renderThread;
        RunMovie(render, renderThread, c.Frames, c.ShutdownAt);
        EXPECT_EQ(render.Mismatches.load(), 0);
        EXPECT_EQ(render.Missing.load(), 0);
        EXPECT_EQ(render.OutOfOrder.load(), 0);
        // Zero mismatches would prove nothing if no snapshot had been checked.
        EXPECT_GT(render.Snapshots.load(), 0);
        EXPECT_GT(render.Checked.load(), 0u);
    }
}

} // namespace
