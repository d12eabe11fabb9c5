// Text cache nodes in a text batch, prepared and executed through a render-queue processor on a HAL
// that records the primitives it is handed and the mask calls: primitives shared by (layer type,
// fill), one mask push for the clipped text, members re-added alone, pending members that cannot be
// built, and the node's pixel snapping and mesh-generation flags.
#include "render/tess/MeshGeneratorImpl.h"
#include "render/text/TreeCacheText.h"
#include "tests/render/glyph/GlyphCacheSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using namespace Lodestone::Render::Text;

namespace
{

// This HAL draws nothing: it turns primitive draws and mask calls into lines of Log, which the
// tests compare with the expected sequence. The fixture below creates it along with a glyph cache,
// a one-glyph font and a TextBatch. A test makes nodes with Field, links them into the batch with
// Chain, then prepares and executes the batch through DrawLog or step by step. Preparing may ask
// for a restart and must be repeated until it returns 0 before the batch is fully ready to
// execute.
class BatchTestHAL final : public HAL
{
public:
    BatchTestHAL() : Generator(Memory::GetGlobalHeap()) { Textures.Adopt(new LsTest::CpuTextureManager()); }
    // The shutdown is done here, while Textures and Generator still exist. By the time the base
    // destructor runs, these members are already gone.
    ~BatchTestHAL() override { ShutdownHAL(); }
    TextureManager* GetTextureManager() const override { return Textures.GetPtr(); }
    MeshGenerator* GetMeshGenerator() override { return &Generator; }
    bool Init()
    {
        HALInitParams p;
        p.ConfigFlags = HALConfig_NoDefaultTarget;
        return InitHAL(p);
    }
    void DrawPrimitiveBatches(Primitive* primitive, PrimitiveBatch*, PrimitiveBatch*,
                              PrimitiveEmitRecord*) override
    {
        // The cast holds because these tests queue nothing but text. The logged number is the mesh
        // count of the whole primitive, not of the batches passed in.
        auto* p = static_cast<TextPrimitive*>(primitive);
        Log.push_back("draw " + std::to_string(p->LayerType) + " x" + std::to_string(p->GetMeshCount()));
    }
    void PushMask_BeginSubmit(MaskItem* mask) override
    {
        Log.push_back("push " + std::to_string(mask->GetMatrixCount()));
    }
    void EndMaskSubmit() override { Log.push_back("end submit"); }
    void PopMask() override { Log.push_back("pop"); }

    Ptr<LsTest::CpuTextureManager> Textures;
    MeshGeneratorImpl Generator;
    std::vector<std::string> Log;
};

class TextBatchTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the HAL's constructor already asks for the global
        // heap.
        KernelFixture::SetUp();
        Hal.Adopt(new BatchTestHAL());
        ASSERT_TRUE(Hal->Init());
        Cache.Adopt(new GlyphCache());
        // The cache takes its host and fill manager from the HAL, so this has to follow a
        // successful Init.
        Cache->SetHal(Hal->GetGlyphCacheHost(), Hal->GetPrimitiveFillManager());
        TestFont.Adopt(new LsTest::GlyphTestFont());
        Box = TestFont->AddPolygons({LsTest::Rect(50, -700, 450, 0)});
        Batch.Adopt(new TextBatch(Hal.GetPtr()));
    }
    void TearDown() override
    {
        // Nodes go first, while the batch, cache and HAL they refer to are still alive. The rest
        // is released in the reverse order of its creation, and the kernel is shut down last.
        for (TreeCacheText* n : Nodes)
            delete n;
        Nodes.clear();
        Batch.Clear();
        Cache.Clear();
        TestFont.Clear();
        Hal.Clear();
        KernelFixture::TearDown();
    }
    // A text node whose provider is built from a layout of count glyphs (none: left unbuilt).
    TreeCacheText* Field(unsigned count, std::function<void(TextLayoutBuilder&)> more = nullptr,
                         uint16_t flags = 1)
    {
        auto* n = new TreeCacheText(nullptr, Cache.GetPtr(), flags);
        // The node is recorded at once, so TearDown deletes it even when it is returned unbuilt.
        // It also makes the count below start at 1, which puts the first node at X 10, the second
        // at 20 and so on.
        Nodes.push_back(n);
        n->M = Hal->GetMatrixPool()->CreateMatrix(Matrix2x4(1, 0, 0, 1, 10.0f * float(Nodes.size()), 0));
        if (count == 0 && !more) return n;
        TextLayoutBuilder b;
        b.Bounds = RectF{0, 0, 200, 40};
        b.SetFont(TestFont.GetPtr(), 20.0f);
        b.SetPosition(0, 20);
        for (unsigned i = 0; i < count; ++i)
            b.AddGlyph(uint16_t(Box), 12.0f, false, false, false);
        // The callback runs last, so it can add to the glyphs or set a clip before the layout is
        // created from the builder.
        if (more) more(b);
        Ptr<TextLayout> l;
        l.Adopt(TextLayout::Create(b));
        // The mesh data is created directly from the layout, because these nodes belong to no tree
        // that could supply one.
        n->GetProvider().CreateMeshData(Hal.GetPtr(), l.GetPtr(), n->M, Matrix4x4(), 1, 1, 1);
        return n;
    }
    void Chain()
    {
        // Entries are linked in the order the nodes were made, and the last one ends the chain
        // with null. At least one node must exist, since the head is taken from index 0.
        for (size_t i = 0; i < Nodes.size(); ++i)
            Nodes[i]->Entry.pChain = i + 1 < Nodes.size() ? &Nodes[i + 1]->Entry : nullptr;
        Batch->Synchronise(Hal.GetPtr(), &Nodes[0]->Entry);
    }
    // One queued occurrence, prepared to the end and executed.
    void Draw(RenderQueueEntry& item)
    {
        RenderQueueProcessor proc(Hal.GetPtr(), nullptr);
        int calls = 0;
        // A result other than 0 asks for another round. The count stops a batch that never becomes
        // ready from looping forever.
        while (Batch->Prepare(item, proc, 1) != 0 && ++calls < 10)
        {
        }
        Batch->Execute(item, proc);
    }
    std::vector<std::string> DrawLog()
    {
        Hal->Log.clear();
        RenderQueueEntry item{{Batch.GetPtr(), nullptr}, 0};
        Draw(item);
        return Hal->Log;
    }

    Ptr<BatchTestHAL> Hal;
    Ptr<GlyphCache> Cache;
    Ptr<LsTest::GlyphTestFont> TestFont;
    unsigned Box = 0;
    Ptr<TextBatch> Batch;
    std::vector<TreeCacheText*> Nodes;
};

using Lines = std::vector<std::string>;

} // namespace

TEST_F(TextBatchTest, FieldsShareAPrimitivePerLayerTypeAndFill)
{
    Field(3);
    Field(2);
    Field(1, [](TextLayoutBuilder& b) { b.AddUnderline(0, 25, 30, 0, 0xFF000000); });
    Chain();
    // All three fields put their glyphs into one primitive of layer type 4, and the single
    // underline gets its own of type 9.
    EXPECT_EQ(DrawLog(), (Lines{"draw 4 x3", "draw 9 x1"}));
    ASSERT_EQ(Batch->GetPrimitiveCount(), 2u);
    for (TreeCacheText* n : Nodes)
    {
        EXPECT_EQ(n->GetProvider().pBatchOwner, Batch.GetPtr());
        EXPECT_EQ(n->GetProvider().pBatchKey, &n->Entry);
        // The third field has glyphs and an underline, so it has two layers and is held twice.
        EXPECT_EQ(n->GetProvider().BatchRefCount, n->GetProvider().GetLayerCount()) << "one per mesh held";
    }
    // Primitives of one type are ordered by fill address.
    for (unsigned i = 1; i < Batch->GetPrimitiveCount(); ++i)
    {
        const TextPrimitive* a = Batch->GetPrimitive(i - 1);
        const TextPrimitive* b = Batch->GetPrimitive(i);
        // Unrelated pointers have no guaranteed order under the plain < operator, so std::less is
        // used to get a consistent one.
        EXPECT_TRUE(a->LayerType < b->LayerType ||
                    (a->LayerType == b->LayerType && std::less<const void*>()(a->GetFill(), b->GetFill())));
    }
}

TEST_F(TextBatchTest, OneMaskPushForTheClippedText)
{
    Field(2,
          [](TextLayoutBuilder& b)
          {
              // Two glyphs advance to 24 and stay inside the clip's right edge at 30, so they
              // share the unmasked primitive with the other field. The underline, 60 long, crosses
              // that edge and is the only part that needs the mask.
              b.Clip = RectF{0, 0, 30, 40};
              b.AddUnderline(0, 25, 60, 0, 0xFF000000);
          });
    Field(1);
    Chain();
    // The primitive drawn between the push and the end of submission shapes the mask. The clipped
    // underline follows, and the pop comes after it.
    EXPECT_EQ(DrawLog(), (Lines{"draw 4 x2", "push 1", "draw 11 x1", "end submit", "draw 13 x1", "pop"}));
    // Drawn again as it stands: nothing is rebuilt, nothing doubled.
    EXPECT_EQ(DrawLog(), (Lines{"draw 4 x2", "push 1", "draw 11 x1", "end submit", "draw 13 x1", "pop"}));
}

TEST_F(TextBatchTest, AChangedMemberAloneIsAddedAgain)
{
    Field(2);
    Field(1, [](TextLayoutBuilder& b) { b.AddUnderline(0, 25, 30, 0, 0xFF000000); });
    Chain();
    DrawLog();
    TextPrimitive* glyphs = Batch->GetPrimitive(0);
    ASSERT_EQ(glyphs->GetOwnerCount(), 2u);
    // The update takes the member's meshes out at once, and they return only with the next
    // preparation. Until then the glyph primitive has one owner.
    Batch->UpdateValue(Hal.GetPtr(), &Nodes[1]->Entry);
    EXPECT_EQ(Nodes[1]->GetProvider().pBatchOwner, nullptr);
    EXPECT_EQ(Batch->GetPrimitiveCount(), 1u) << "the underline primitive went with its only mesh";
    EXPECT_EQ(glyphs->GetOwnerCount(), 1u);
    EXPECT_EQ(DrawLog(), (Lines{"draw 4 x2", "draw 9 x1"}));
    EXPECT_EQ(Batch->GetPrimitive(0), glyphs) << "the other member kept its place";
    EXPECT_EQ(glyphs->GetOwner(0), &Nodes[0]->Entry);
    // The member that was added again goes behind the one that stayed, so the order of owners can
    // change after an update.
    EXPECT_EQ(glyphs->GetOwner(1), &Nodes[1]->Entry);

    // Clearing a provider takes its meshes out of the batch too.
    Nodes[0]->GetProvider().Clear();
    EXPECT_EQ(glyphs->GetOwnerCount(), 1u);
}

TEST_F(TextBatchTest, AMemberThatCannotBeBuiltIsDroppedAfterOneRestart)
{
    Field(2);
    Field(0); // no layout, not attached: never built
    Field(1);
    Chain();
    RenderQueueProcessor proc(Hal.GetPtr(), nullptr);
    RenderQueueEntry item{{Batch.GetPtr(), nullptr}, 0};
    // The first round finds the unbuilt member still pending and asks for a restart. The second
    // gives up on it and reports the batch as ready with the other two.
    EXPECT_EQ(Batch->Prepare(item, proc, 1), 1u) << "a restart";
    EXPECT_EQ(Batch->Prepare(item, proc, 1), 0u);
    Hal->Log.clear();
    Batch->Execute(item, proc);
    EXPECT_EQ(Hal->Log, (Lines{"draw 4 x2"}));
    // The dropped member must also be off the pending list, or its link would still lead into it.
    EXPECT_EQ(Nodes[1]->pNextPending, nullptr);
}

TEST_F(TextBatchTest, ExecutionWhilePreparingHandsOverOnlyWhatIsReady)
{
    Field(1);
    Field(1, [](TextLayoutBuilder& b) { b.AddUnderline(0, 25, 30, 0, 0xFF000000); });
    Field(0);
    Chain();
    RenderQueueProcessor proc(Hal.GetPtr(), nullptr);
    RenderQueueEntry item{{Batch.GetPtr(), nullptr}, 0};
    // The restart is asserted because the unbuilt third field is what leaves the batch half
    // prepared for the next call.
    ASSERT_EQ(Batch->Prepare(item, proc, 1), 1u);
    Batch->Execute(item, proc); // still preparing: no pop, no end
    EXPECT_EQ(Batch->Prepare(item, proc, 1), 0u);
    Batch->Execute(item, proc);
    unsigned draws4 = 0;
    // Searching backwards from position 0 can only match at the start of the string, so this
    // counts the lines that begin with the text.
    for (const std::string& l : Hal->Log)
        draws4 += l.rfind("draw 4", 0) == 0;
    // How the glyph draws are split between the two executions is left open. The test only asks
    // for at least one, with the underline coming last.
    EXPECT_GE(draws4, 1u);
    EXPECT_EQ(Hal->Log.back(), "draw 9 x1");
}

TEST_F(TextBatchTest, LeavingTheBatchTakesTheMeshesAlong)
{
    Field(1);
    Field(2);
    Chain();
    DrawLog();
    Batch->RemoveEntries(0, 1, 2);
    // The first node gives up its owner and its count of held meshes, while the second node's mesh
    // keeps the shared primitive alive with one owner.
    EXPECT_EQ(Nodes[0]->GetProvider().pBatchOwner, nullptr);
    EXPECT_EQ(Batch->GetPrimitive(0)->GetOwnerCount(), 1u);
    EXPECT_EQ(Nodes[0]->GetProvider().BatchRefCount, 0u);
}

TEST_F(TextBatchTest, PixelSnappedTranslationOfAxisAlignedText)
{
    TreeText::NodeData data;
    TextLayoutBuilder b;
    b.Params.GlyphParams.KeyFlags = RasterGlyphKey::Flag_QuarterPixel;
    data.pLayout.Adopt(TextLayout::Create(b));
    struct Case
    {
        float X, Rotation, Expected;
    } cases[] = {{10.4f, 0, 10}, {10.6f, 0, 11}, {-10.4f, 0, -11}, {10.4f, 0.5f, 10.4f}};
    for (const Case& c : cases)
    {
        TreeCacheText node(nullptr, Cache.GetPtr(), 1);
        node.pNodeData = &data;
        TreeCacheNode::UpdateParams p;
        p.M2D = Matrix2x4();
        p.M2D.AppendRotation(c.Rotation);
        // The X translation is written after the rotation is appended, so the rotation cannot turn
        // it and the tested value is exactly the one in the table.
        p.M2D.M[0][3] = c.X;
        // What this first call leaves in M is discarded by the assignments below. The value
        // checked comes from the second call, made on a handle created from the unsnapped matrix.
        node.UpdateTextMatrixHandle(p, Hal->GetMatrixPool(), Pass_Matrix);
        node.M = HMatrix();
        node.M = Hal->GetMatrixPool()->CreateMatrix(p.M2D);
        node.UpdateTextMatrixHandle(p, Hal->GetMatrixPool(), Pass_Matrix);
        // With no rotation 10.4 becomes 10 and 10.6 becomes 11. The rotated case keeps its 10.4,
        // because snapping applies only to text aligned with the axes.
        EXPECT_FLOAT_EQ(node.M.GetMatrix2D().M[0][3], c.Expected) << c.X << " " << c.Rotation;
    }
}

TEST_F(TextBatchTest, MeshGenerationFlagsAndKeys)
{
    struct Case
    {
        uint16_t Flags;
        unsigned Gen;
    } cases[] = {{0x4, 1}, {0x8, 0}, {0x44, 2}, {0x84, 9}};
    for (const Case& c : cases)
    {
        TreeCacheText node(nullptr, Cache.GetPtr(), c.Flags);
        // Adding 0x40 to 0x4 turns the result from 1 into 2, so it replaces the edge setting.
        // Adding 0x80 gives 9, which keeps the 1 and adds 8.
        EXPECT_EQ(node.GetMeshGenFlags(), c.Gen) << c.Flags;
        EXPECT_EQ(node.Entry.Key, MakeTextKey(false));
    }
    TreeCacheText node3D(nullptr, Cache.GetPtr(), CacheFlag_3D);
    EXPECT_EQ(node3D.Entry.Key, MakeTextKey(true));
    EXPECT_FALSE(MakeTextKey(true) == MakeTextKey(false));
    EXPECT_EQ(MakeTextKey(false).GetType(), RenderItem_Text);
    EXPECT_EQ(MakeTextKey(false).GetFlags(), uint32_t(RenderItem_Mergeable));
}

TEST_F(TextBatchTest, ThroughTheRenderQueueTheMaskIsPoppedEvenAfterARestart)
{
    Field(2,
          [](TextLayoutBuilder& b)
          {
              b.Clip = RectF{0, 0, 30, 40};
              b.AddUnderline(0, 25, 60, 0, 0xFF000000);
          });
    Field(0); // never built: one restart
    Field(1);
    Chain();
    RenderQueue queue;
    ASSERT_TRUE(queue.Init(8));
    RenderQueueProcessor proc(Hal.GetPtr(), &queue);
    // The first frame goes through the restart and the second finds the batch already built. Both
    // must log the same calls.
    for (int frame = 0; frame < 2; ++frame)
    {
        Hal->Log.clear();
        RenderQueueEntry* slot = queue.ReserveHead();
        ASSERT_NE(slot, nullptr);
        *slot = RenderQueueEntry{{Batch.GetPtr(), nullptr}, 0};
        // The slot is filled before it is committed, since committing is what makes it visible to
        // the processor.
        queue.CommitHead();
        // Here the processor runs the preparation, the restart and the execution by itself, unlike
        // Draw, which calls them by hand without a queue.
        proc.ProcessQueue(RenderQueueProcessor::Process_Flush);
        EXPECT_EQ(Hal->Log, (Lines{"draw 4 x2", "push 1", "draw 11 x1", "end submit", "draw 13 x1", "pop"}))
            << "frame " << frame;
        EXPECT_TRUE(queue.IsEmpty());
    }
}

TEST_F(TextBatchTest, BecomingPartOfAMaskKeepsTheMeshesAnEdgeModeChangeDropsThem)
{
    TreeCacheText* n = Field(2, nullptr, 0x4);
    Chain();
    DrawLog();
    ASSERT_NE(n->GetBuiltProvider(), nullptr);
    // Only the flags used by later builds change, so the meshes already in the batch stay valid
    // and are kept.
    n->PropagateMaskFlag(Hal.GetPtr(), CacheFlag_PartOfMask);
    EXPECT_NE(n->GetBuiltProvider(), nullptr);
    EXPECT_EQ(n->GetMeshGenFlags(), 2u) << "later builds draw for the mask";
    n->PropagateEdgeAAMode(Hal.GetPtr(), 0x4);
    EXPECT_NE(n->GetBuiltProvider(), nullptr) << "the same mode changes nothing";
    // A different edge mode makes the existing meshes unusable. They are dropped at once, and the
    // primitive goes too because this node was its only owner.
    n->PropagateEdgeAAMode(Hal.GetPtr(), 0x8);
    EXPECT_EQ(n->GetBuiltProvider(), nullptr);
    EXPECT_EQ(Batch->GetPrimitiveCount(), 0u) << "its meshes left the batch";
}

TEST_F(TextBatchTest, TextWhoseGlyphsTheCacheLetGoIsBuiltAgain)
{
    TreeCacheText* kept = Field(2);
    TreeCacheText* idle = Field(1);
    Chain();
    EXPECT_EQ(DrawLog(), (Lines{"draw 4 x2"}));
    // The cache unpins text it did not see drawn; its slots may then hold other glyphs.
    Cache->RemoveUser(&idle->GetProvider());
    EXPECT_TRUE(idle->GetProvider().HasUnpinnedGlyphs());
    EXPECT_FALSE(kept->GetProvider().HasUnpinnedGlyphs());
    // Detached, it cannot be built again here: it is left out rather than drawn from stale slots.
    EXPECT_EQ(DrawLog(), (Lines{"draw 4 x1"}));
    // Preparing the batch noticed the unpinned glyphs and discarded the provider's meshes, so the
    // node counts as unbuilt from then on.
    EXPECT_EQ(idle->GetBuiltProvider(), nullptr);
}
