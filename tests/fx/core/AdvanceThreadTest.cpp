// test-options: tsan
// The benchmark's movie advances on this thread while a render thread takes every snapshot it
// publishes: each snapshot shows all moving children at one frame's place, in capture order.
#include "render/tree/TreeNode.h"
#include "tests/fx/core/support/PlayedMovie.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/SnapshotConsumer.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Render;
using ContextImpl::Context;

namespace
{

// Render thread: the display data of the watched nodes belong to the snapshot just applied.
class RenderSide final : public LsTest::SnapshotConsumer
{
public:
    void EntryChanges(Context&, ContextImpl::EntryChangeChunk*, bool) override
    {
        const Render::TreeNode::NodeData* first = Watched.front()->GetDisplayData();
        if (!first) return;
        const float tx = first->M.M[0][3];
        for (const Render::TreeNode* node : Watched)
        {
            const Render::TreeNode::NodeData* d = node->GetDisplayData();
            if (!d || d->M.M[0][3] != tx || d->M.M[1][3] != tx / 2) ++Mismatches;
        }
        ++Snapshots;
    }

    std::vector<const Render::TreeNode*> Watched; // set before the thread starts
    std::atomic<int> Mismatches{0};
    std::atomic<int> Snapshots{0};
};

class AdvanceThreadTest : public LsTest::KernelFixture
{
};

TEST_F(AdvanceThreadTest, RenderThreadTakesTheSnapshotsOfSixHundredFrames)
{
    constexpr uint32_t Sprites = 1000;
    RenderSide render;
    {
        FakeCore::PlayedMovie played;
        ASSERT_TRUE(played.Start(FakeCore::MovingSprites(Sprites, 0)));
        played.Step(); // the first frame makes the children
        for (uint32_t s = 0; s < Sprites; ++s)
        {
            DisplayObject* child = played.Child(s);
            ASSERT_NE(child, nullptr);
            render.Watched.push_back(child->GetRenderNode());
        }
        std::thread renderThread([&render, handle = played.Movie->GetDisplayHandle()]
                                 { render.Run(handle); });
        for (int frame = 1; frame < 600; ++frame)
            played.Step();
        render.RequestStop();
        renderThread.join();
        EXPECT_EQ(played.Child(0)->GetRenderNode(), render.Watched.front());
    }
    EXPECT_EQ(render.Mismatches.load(), 0);
    EXPECT_GT(render.Snapshots.load(), 0);
}

} // namespace
