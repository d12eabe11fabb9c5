// test-options: tsan
// A movie thread changes shapes every frame (matrix, morph ratio, provider, visibility) and captures for
// 200 frames while a render thread takes each snapshot into the tree cache of a recording HAL, updates,
// draws and makes the shapes' meshes.
#include "render/RecordingHAL.h"
#include "render/ShapeData.h"
#include "render/tree/TreeNode.h"
#include "render/treecache/TreeCacheShape.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/SnapshotConsumer.h"
#include "tests/render/support/TreeCacheTestHAL.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using ContextImpl::Context;

namespace
{

// Two threads share one context here: the test thread edits nodes and captures, and the thread
// inside Run receives each change list through EntryChanges, which updates the HAL's cache,
// displays the root and checks the cache against the tree. Results travel back through atomic
// counters and one plain string. The root pointer must be set before that thread starts, and the
// thread must be joined before the string is read or the HAL is shut down.
class RenderSide final : public LsTest::SnapshotConsumer
{
public:
    RenderSide()
    {
        Hal.Adopt(new RecordingHAL);
        Hal->CacheTrees = true;
        Hal->InitHAL(HALInitParams());
    }
    ~RenderSide() override { Hal->ShutdownHAL(); }

    void EntryChanges(Context& context, ContextImpl::EntryChangeChunk* first, bool force) override
    {
        Hal->EntryChanges(context, first, force);
        TreeRoot* root = pRoot.load();
        Hal->Display(root);
        Hal->TakeLines();
        const std::string why = LsTest::CheckMirror(root, false);
        // Only the first mismatch text is kept, while the counter goes up by 0 or 1 per snapshot.
        if (!why.empty() && FirstMismatch.empty()) FirstMismatch = why;
        Mismatches += !why.empty();
        // Counted last, so a snapshot the test thread sees here has already been displayed and
        // checked.
        ++Snapshots;
    }
    void EntryDestroy(ContextImpl::Entry* e) override { Hal->EntryDestroy(e); }
    void EntryFlush(ContextImpl::Entry* e) override { Hal->EntryDestroy(e); }

    Ptr<RecordingHAL> Hal;
    std::atomic<TreeRoot*> pRoot{nullptr};
    std::atomic<int> Mismatches{0};
    std::atomic<int> Snapshots{0};
    std::string FirstMismatch; // render thread, read after join
};

// A square of fill and, with a line, a stroked outline: one or two layers.
Ptr<SimpleShapeMeshProvider> Square(float size, bool line)
{
    Ptr<SimpleShapeMeshProvider> p;
    p.Adopt(new SimpleShapeMeshProvider);
    ShapeDataFloat* d = p->GetData();
    FillStyleType fill;
    fill.Color = 0xFF336699;
    d->FillStyles.PushBack(fill);
    // Style numbers given to StartPath count from 1, so 0 leaves the square without an outline.
    unsigned stroke = 0;
    if (line)
    {
        StrokeStyleType s;
        s.Width = 20;
        s.Color = 0xFF000000;
        s.Flags = StrokeFlag_PixelHinting;
        d->StrokeStyles.PushBack(s);
        stroke = 1;
    }
    d->StartShape();
    d->StartPath(1, 0, stroke);
    d->MoveTo(0, 0);
    d->LineTo(size, 0);
    d->LineTo(size, size);
    d->LineTo(0, size);
    // Adds the fourth side, from (0, size) back to (0, 0).
    d->ClosePath();
    p->EndShape();
    return p;
}

class TreeCacheShapeThreadsTest : public LsTest::KernelFixture
{
};

TEST_F(TreeCacheShapeThreadsTest, ShapesChangedEveryFrameWhileTheRenderThreadDrawsThem)
{
    RenderSide render;
    // A fixed seed repeats the edits from run to run of one build; how the threads interleave
    // still varies.
    std::mt19937 rng(87);
    {
        // This block ends before render does, so the context is gone before the HAL shuts down.
        Context ctx;
        TreeRoot* root = ctx.CreateTreeRoot();
        root->SetViewport(Viewport(200, 200, 0, 0, 200, 200));
        render.pRoot.store(root);
        const Ptr<SimpleShapeMeshProvider> providers[] = {Square(400, false), Square(800, true),
                                                          Square(200, true)};
        std::vector<TreeShape*> shapes;
        TreeContainer* group = ctx.CreateTreeContainer();
        root->Add(group);
        // Each provider starts with 8 shapes; the 12 odd ones go under the group, so moving it
        // moves them too.
        for (int i = 0; i < 24; ++i)
        {
            TreeShape* s = ctx.CreateTreeShape();
            s->SetShape(providers[i % 3].GetPtr());
            (i % 2 ? group : static_cast<TreeContainer*>(root))->Add(s);
            shapes.push_back(s);
        }
        std::thread renderThread([&render, handle = ContextImpl::DisplayHandle<TreeRoot>(root)]
                                 { render.Run(handle); });
        for (int frame = 0; frame < 200; ++frame)
        {
            for (int op = 0; op < 8; ++op)
            {
                TreeShape* s = shapes[rng() % shapes.size()];
                switch (rng() % 5)
                {
                case 0:
                    s->SetMatrix(Matrix2x4(1 + float(rng() % 3), 0, 0, 1, float(rng() % 3000) + 0.5f,
                                           float(rng() % 3000)));
                    break;
                case 1:
                    // Gives 0, 0.25, 0.5 or 0.75, never 1.
                    s->GetWritableData(Change_ShapeParam)->ShapeParam = float(rng() % 4) / 4;
                    break;
                case 2:
                    s->SetShape(providers[rng() % 3].GetPtr());
                    break;
                case 3:
                    s->SetVisible(rng() % 4 != 0);
                    break;
                default:
                    group->SetMatrix(Matrix2x4::Translation(float(rng() % 500), 0));
                    break;
                }
            }
            ctx.Capture();
            // Every tenth frame waits (a while at most) for the render thread to take a snapshot.
            if (frame % 10 == 9)
            {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                // Frame 9 needs one snapshot, frame 19 two and frame 199 twenty. Running out of
                // time fails nothing here; the loop just goes on.
                while (render.Snapshots.load() <= frame / 10 && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
            }
        }
        for (TreeShape* s : shapes)
            s->Release();
        group->Release();
        root->Release();
        // Captured after the releases so that this last snapshot can report them.
        ctx.Capture();
        // Cache nodes hold render-thread objects: the render thread lets go of them.
        ctx.Shutdown(true);
        render.RequestStop();
        // After the join no other thread touches render, so FirstMismatch can be read without a
        // lock.
        renderThread.join();
    }
    EXPECT_EQ(render.Mismatches.load(), 0) << render.FirstMismatch;
    // Without a single snapshot, zero mismatches would prove nothing.
    EXPECT_GT(render.Snapshots.load(), 0);
}

} // namespace
