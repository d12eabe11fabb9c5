// test-options: tsan
// A movie thread edits, moves, hides and replaces 50 text nodes and captures for 100 frames while a
// render thread takes each snapshot into the tree cache of a recording HAL, draws it and runs the
// queued text batches. After every snapshot each built text mesh equals a fresh build of the layout
// it now shows.
#include "render/RecordingHAL.h"
#include "render/tess/MeshGeneratorImpl.h"
#include "render/text/TreeCacheText.h"
#include "tests/render/glyph/GlyphCacheSupport.h"
#include "tests/render/support/SnapshotConsumer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using namespace Lodestone::Render::Text;
using ContextImpl::Context;

namespace
{

// The consumer that runs on the render thread. For each snapshot it passes the changes to the HAL,
// displays the root, runs the queued text batches and then compares meshes. It makes no gtest
// assertions itself: results go into atomic counters, which the test thread polls while running
// and asserts on after the join.
class RenderSide final : public LsTest::SnapshotConsumer
{
public:
    // The glyph cache gets the HAL's host and fill manager before it is initialised, and those
    // come from a HAL that has already been initialised.
    RenderSide() : Generator(Memory::GetGlobalHeap())
    {
        Hal.Adopt(new RecordingHAL);
        Hal->CacheTrees = true;
        Hal->InitHAL(HALInitParams());
        Hal->pMeshGenerator = &Generator;
        Cache.Adopt(new GlyphCache());
        Hal->SetGlyphCache(Cache.GetPtr());
        Cache->SetHal(Hal->GetGlyphCacheHost(), Hal->GetPrimitiveFillManager());
        Cache->Initialize();
    }
    // Detaches the cache from the HAL before dropping it, so the HAL is not left pointing at it
    // during its shutdown.
    ~RenderSide() override
    {
        Hal->SetGlyphCache(nullptr);
        Cache.Clear();
        Hal->ShutdownHAL();
    }

    void EntryChanges(Context& context, ContextImpl::EntryChangeChunk* first, bool force) override
    {
        // Drops the previous snapshot's entries, so the loop below runs only batches queued by
        // this display.
        Hal->Queued.clear();
        Hal->EntryChanges(context, first, force);
        TreeRoot* root = pRoot.load();
        Hal->Display(root);
        // The recorded lines are not looked at here; taking them keeps them from piling up over
        // the snapshots.
        Hal->TakeLines();
        RenderQueueProcessor proc(Hal.GetPtr(), nullptr);
        for (RenderQueueEntry& e : Hal->Queued)
            if (auto* batch = dynamic_cast<TextBatch*>(e.Item.pInterface))
            {
                // A non-zero result asks for another try. Four tries bound the loop, and Execute
                // follows whatever the last one returned.
                for (int i = 0; i < 4 && batch->Prepare(e, proc, 1) != 0; ++i)
                {
                }
                batch->Execute(e, proc);
            }
        Check(root);
        // Counted after Check, so a thread that sees the number grow knows that drawing and
        // comparing are done.
        ++Snapshots;
    }
    void EntryDestroy(ContextImpl::Entry* e) override { Hal->EntryDestroy(e); }
    void EntryFlush(ContextImpl::Entry* e) override { Hal->EntryDestroy(e); }

    // Every built provider against a fresh build of the layout its node shows.
    void Check(TreeRoot* root)
    {
        const auto* d = static_cast<const TreeContainer::NodeData*>(root->GetDisplayData());
        // The root may have no display data, in which case there is nothing to compare.
        for (uint32_t i = 0; d && i < d->GetChildCount(); ++i)
        {
            TreeNode* child = d->GetAt(i);
            void* c = child->GetRenderCache();
            // The cache slot can hold a marker value in place of a pointer, so both null and the
            // marker must be ruled out before the cast.
            if (!c || reinterpret_cast<uintptr_t>(c) == ContextImpl::RenderCacheDestroyed) continue;
            // A void pointer cannot be cast dynamically, so it first becomes the base node; the
            // dynamic cast then picks out text nodes.
            auto* node = dynamic_cast<TreeCacheText*>(static_cast<TreeCacheNode*>(c));
            TextMeshProvider* built = node ? node->GetBuiltProvider() : nullptr;
            const auto* td = static_cast<const TreeText::NodeData*>(child->GetDisplayData());
            if (!built || !td->pLayout) continue;
            // Counts real comparisons, so a run in which each node was skipped cannot pass as
            // having no mismatches.
            ++Checked;
            // Uses the same glyph cache, matrix and generation flags as the built mesh, so a
            // difference points to a mesh that no longer fits its layout.
            TextMeshProvider fresh(Cache.GetPtr());
            fresh.CreateMeshData(Hal.GetPtr(), td->pLayout.GetPtr(), node->M, Matrix4x4(), 1, 1,
                                 node->GetMeshGenFlags());
            // The counts are compared first: the loop below indexes both providers with one k and
            // stops at the first difference.
            bool same = fresh.GetEntryCount() == built->GetEntryCount() &&
                        fresh.GetLayerCount() == built->GetLayerCount();
            for (unsigned k = 0; same && k < fresh.GetEntryCount(); ++k)
                same = fresh.GetEntry(k).Type == built->GetEntry(k).Type &&
                       fresh.GetEntry(k).Quad == built->GetEntry(k).Quad;
            if (!same) ++Mismatches;
        }
    }

    Ptr<RecordingHAL> Hal;
    MeshGeneratorImpl Generator;
    Ptr<GlyphCache> Cache;
    std::atomic<TreeRoot*> pRoot{nullptr};
    std::atomic<int> Mismatches{0};
    std::atomic<int> Snapshots{0};
    std::atomic<int> Checked{0};
};

class TreeTextThreadsTest : public LsTest::KernelFixture
{
};

// Derives the whole layout from the glyph count. With 8 glyphs the size is 12 + (8 % 3) * 4 = 20,
// the glyphs alternate between the font's two shapes, and since 8 is a multiple of 4 there is an
// underline with style 8 % 6 = 2.
void SetText(TreeText* t, Font* font, unsigned glyphs, uint32_t color)
{
    TextLayoutBuilder b;
    b.Bounds = RectF{0, 0, 120, 30};
    b.SetColor(color);
    b.SetFont(font, 12.0f + float(glyphs % 3) * 4.0f);
    b.SetPosition(0, 20);
    for (unsigned i = 0; i < glyphs; ++i)
        b.AddGlyph(uint16_t(i % 2), 10.0f, false, false, false);
    if (glyphs % 4 == 0) b.AddUnderline(0, 24, 40, uint16_t(glyphs % 6), color);
    t->SetLayout(b);
}

TEST_F(TreeTextThreadsTest, TextEditedMovedAndReplacedWhileTheRenderThreadDrawsIt)
{
    RenderSide render;
    // A fixed seed repeats the edits from run to run of one build; how the two threads interleave
    // still varies.
    std::mt19937 rng(91);
    Ptr<LsTest::GlyphTestFont> font;
    font.Adopt(new LsTest::GlyphTestFont());
    font->AddPolygons({LsTest::Rect(50, -700, 450, 0)});
    font->AddPolygons({LsTest::Rect(100, -500, 400, 0), LsTest::Rect(100, -800, 200, -600)});
    {
        Context ctx;
        TreeRoot* root = ctx.CreateTreeRoot();
        root->SetViewport(Viewport(800, 800, 0, 0, 800, 800));
        // Stored before the render thread starts, because EntryChanges loads it on each snapshot.
        render.pRoot.store(root);
        std::vector<TreeText*> texts;
        // Returns a node whose reference belongs to the caller. Nodes sit in a grid six wide:
        // index 7 is column 1, row 1, at (130, 40).
        auto make = [&](uint32_t index)
        {
            TreeText* t = TreeText::Create(ctx);
            SetText(t, font.GetPtr(), 1 + rng() % 12, 0xFF000000u | rng());
            t->SetMatrix(Matrix2x4::Translation(float(index % 6) * 130.0f, float(index / 6) * 40.0f));
            return t;
        };
        for (uint32_t i = 0; i < 50; ++i)
        {
            texts.push_back(make(i));
            root->Add(texts.back());
        }
        std::thread renderThread([&render, handle = ContextImpl::DisplayHandle<TreeRoot>(root)]
                                 { render.Run(handle); });
        for (int frame = 0; frame < 100; ++frame)
        {
            for (int op = 0; op < 6; ++op)
            {
                // Indexes both the vector and the root's children, which stay in step because a
                // replacement takes the same place in each.
                const uint32_t k = rng() % 50;
                TreeText* t = texts[k];
                switch (rng() % 4)
                {
                case 0:
                    SetText(t, font.GetPtr(), 1 + rng() % 12, 0xFF000000u | rng());
                    break;
                case 1:
                    t->SetMatrix(Matrix2x4(1 + float(rng() % 2), 0, 0, 1 + float(rng() % 2),
                                           float(rng() % 700) + 0.4f, float(rng() % 700)));
                    break;
                case 2:
                    // Visible two times in three.
                    t->SetVisible(rng() % 3 != 0);
                    break;
                default:
                {
                    // Destroyed and replaced at the same place in the list.
                    TreeText* n = make(k);
                    // The root takes the new node first; then the old reference is given back and
                    // the slot overwritten, so the final loop releases live nodes only.
                    root->Replace(k, n);
                    t->Release();
                    texts[k] = n;
                    break;
                }
                }
            }
            ctx.Capture();
            // Most frames run ahead freely, but each tenth waits for the render thread to catch
            // up: frame 9 needs 1 finished snapshot, frame 99 needs 10. The five-second limit
            // keeps a stuck render thread from hanging the loop.
            if (frame % 10 == 9)
            {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (render.Snapshots.load() <= frame / 10 && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
            }
        }
        for (TreeText* t : texts)
            t->Release();
        root->Release();
        // Sends out the removal of the released nodes while the render thread is still running.
        ctx.Capture();
        ctx.Shutdown(true);
        render.RequestStop();
        // Must come before ctx leaves its scope, and a std::thread destroyed while still joinable
        // would end the program.
        renderThread.join();
    }
    EXPECT_EQ(render.Mismatches.load(), 0);
    EXPECT_GT(render.Snapshots.load(), 0);
    EXPECT_GT(render.Checked.load(), 0);
}

} // namespace
