// Text nodes mirrored by the tree cache on the recording HAL: their cache nodes, keys and flags, one
// queued text batch for a run of fields, meshes dropped on new text and rebuilt by the batch, pixel
// snapping, and the batch's primitives for many fields of one font.
#include "render/text/TreeCacheText.h"
#include "render/RecordingHAL.h"
#include "render/image/RawImage.h"
#include "render/tess/MeshGeneratorImpl.h"
#include "tests/render/glyph/GlyphCacheSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using namespace Lodestone::Render::Text;
using ContextImpl::Context;

namespace
{

// Glyphs drawn from an alpha picture of nominal size 16.
class PictureFont final : public Font
{
public:
    PictureFont() : Font(Font::AlphaImageGlyphs)
    {
        // Only the reference to the picture matters to these tests; its pixels are never looked
        // at.
        Picture.Adopt(RawImage::Create(Image_A8, 1, ImageSize{32, 32}, 0));
    }
    const char* GetName() const override { return "Picture"; }
    int GetGlyphIndex(uint16_t) const override { return 0; }
    float GetAdvance(unsigned) const override { return 512.0f; }
    float GetKerning(unsigned, unsigned) const override { return 0.0f; }
    float GetGlyphWidth(unsigned) const override { return 512.0f; }
    float GetGlyphHeight(unsigned) const override { return 1024.0f; }
    RectF& GetGlyphBounds(unsigned, RectF* r) const override
    {
        *r = RectF{0, -1024, 512, 0};
        return *r;
    }
    Fx::GlyphShapeData* GetGlyphShape(unsigned) const override { return nullptr; }
    float GetTextureGlyphHeight() const override { return 16.0f; }
    bool GetImageGlyph(unsigned, FontImageGlyph* out) const override
    {
        out->pImage = Picture.GetPtr();
        // The glyph takes the whole picture, in coordinates from 0 to 1. The origin (0, 1) is its
        // lower left corner, which agrees with glyph bounds that lie entirely above the baseline.
        out->Rect = RectF{0, 0, 1, 1};
        out->Origin = PointF{0, 1};
        return true;
    }
    Ptr<RawImage> Picture;
};

// A view laying out one picture glyph, with a text filter.
class PictureView final : public DocumentViewBase
{
public:
    void AddViewRef() override { ++Refs; }
    void ReleaseViewRef() override { --Refs; }
    uint8_t GetReformatFlags() const override { return 0; }
    void Format() override {}
    void CreateTextLayout(TextLayoutBuilder* b) override
    {
        b->Bounds = RectF{0, 0, 40, 20};
        b->SetFont(&Face, 16.0f);
        // The layout is made on request from the view, at the face's nominal size of 16 with the
        // baseline at 16.
        b->SetPosition(0, 16);
        b->AddGlyph(0, 16.0f, false, false, false);
    }
    const TextFilter& GetTextFilter() const override { return Filter; }

    int Refs = 1;
    PictureFont Face;
    TextFilter Filter;
};

// Runs the real path from tree to batch: fields are created in a context, Deliver captures and
// displays them, and RunQueue prepares and executes the batches this queued. Meshes exist only
// after RunQueue, so a test can look at the state in between.
class TreeCacheTextTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Hal.Adopt(new RecordingHAL);
        Hal->CacheTrees = true;
        Hal->InitHAL(HALInitParams());
        Generator = std::make_unique<MeshGeneratorImpl>(Memory::GetGlobalHeap());
        // A plain pointer: the generator is owned by the fixture and must outlive the HAL's use of
        // it. TearDown lets go of the HAL before the fixture's members are destroyed.
        Hal->pMeshGenerator = Generator.get();
        Cache.Adopt(new GlyphCache());
        Hal->SetGlyphCache(Cache.GetPtr());
        // The cache and the HAL are tied in both directions, and the cache has its host before it
        // is initialized.
        Cache->SetHal(Hal->GetGlyphCacheHost(), Hal->GetPrimitiveFillManager());
        Cache->Initialize();
        TestFont.Adopt(new LsTest::GlyphTestFont());
        Box = TestFont->AddPolygons({LsTest::Rect(50, -700, 450, 0)});
        Ctx = new Context;
        Root = Ctx->CreateTreeRoot();
        Root->SetViewport(Viewport(1200, 1200, 0, 0, 1200, 1200));
        Handle = ContextImpl::DisplayHandle<TreeRoot>(Root);
    }
    // Takes things down from the users to the used: nodes, root and handle, then the context, then
    // the views its snapshots hold, then the glyph cache, the HAL and the font.
    void TearDown() override
    {
        // Reverse order of creation, so fields are released before the containers made ahead of
        // them.
        for (auto it = Nodes.rbegin(); it != Nodes.rend(); ++it)
            (*it)->Release();
        Root->Release();
        Handle.Clear();
        delete Ctx;
        Views.clear();
        // The HAL forgets the cache before the fixture drops its own reference.
        Hal->SetGlyphCache(nullptr);
        Cache.Clear();
        Hal->ShutdownHAL();
        Hal.Clear();
        TestFont.Clear();
        KernelFixture::TearDown();
    }
    // One frame: capture the tree, take the capture on the render side, display it. The old queue
    // is emptied first, so RunQueue afterwards sees this frame's entries alone.
    void Deliver()
    {
        Hal->Queued.clear();
        Ctx->Capture();
        Handle.NextCapture(Hal.GetPtr());
        Hal->Display(Root);
    }
    TreeContainer* Container(TreeContainer* parent)
    {
        TreeContainer* c = Ctx->CreateTreeContainer();
        // Nodes keeps the creation reference that TearDown releases. Its order is the order of
        // creation, and tests index into it.
        Nodes.push_back(c);
        parent->Add(c);
        return c;
    }
    TreeText* Field(TreeContainer* parent, unsigned glyphs, const Matrix2x4& m = {}, uint16_t glyphFlags = 0)
    {
        TreeText* t = TreeText::Create(*Ctx);
        Nodes.push_back(t);
        SetText(t, glyphs, glyphFlags);
        if (!m.IsIdentity()) t->SetMatrix(m);
        parent->Add(t);
        return t;
    }
    // Replaces the whole layout, so calling it again on a field counts as new text even if the
    // glyphs are the same.
    void SetText(TreeText* t, unsigned glyphs, uint16_t glyphFlags = 0)
    {
        TextLayoutBuilder b;
        b.Params.GlyphParams.KeyFlags = glyphFlags;
        b.Bounds = RectF{0, 0, 100, 30};
        b.SetColor(0xFF336699);
        b.SetFont(TestFont.GetPtr(), 20.0f);
        b.SetPosition(0, 20);
        for (unsigned i = 0; i < glyphs; ++i)
            b.AddGlyph(uint16_t(Box), 12.0f, false, false, false);
        t->SetLayout(b);
    }
    // Null if the node has no cache node, if that cache node was destroyed, or if it is not a text
    // one. The destroyed marker is not a real address, so it is compared as a number before the
    // casts touch it.
    static TreeCacheText* TextNode(const TreeNode* n)
    {
        void* c = n->GetRenderCache();
        return reinterpret_cast<uintptr_t>(c) == ContextImpl::RenderCacheDestroyed
                   ? nullptr
                   : dynamic_cast<TreeCacheText*>(static_cast<TreeCacheNode*>(c));
    }
    // Every queued text batch prepared and executed; the batches seen.
    std::vector<TextBatch*> RunQueue()
    {
        std::vector<TextBatch*> batches;
        RenderQueueProcessor proc(Hal.GetPtr(), nullptr);
        for (RenderQueueEntry& e : Hal->Queued)
        {
            // The queue holds other items too; the cast leaves null for those and they are passed
            // over.
            auto* b = dynamic_cast<TextBatch*>(e.Item.pInterface);
            if (!b) continue;
            batches.push_back(b);
            // Prepare may need several calls until it returns 0. Four at most, so a batch that
            // never becomes ready fails a test's expectations instead of hanging it.
            for (int i = 0; i < 4 && b->Prepare(e, proc, 1) != 0; ++i)
            {
            }
            b->Execute(e, proc);
        }
        return batches;
    }

    Ptr<RecordingHAL> Hal;
    std::unique_ptr<MeshGeneratorImpl> Generator;
    Ptr<GlyphCache> Cache;
    Ptr<LsTest::GlyphTestFont> TestFont;
    unsigned Box = 0;
    Context* Ctx = nullptr;
    TreeRoot* Root = nullptr;
    ContextImpl::DisplayHandle<TreeRoot> Handle;
    // Holds one reference to each node made by Container or Field; nodes created in any other way
    // must be released by the test itself.
    std::vector<TreeNode*> Nodes;
    // Views outlive the context's snapshots, which hold them.
    std::vector<std::unique_ptr<PictureView>> Views;
};

} // namespace

TEST_F(TreeCacheTextTest, ManyFieldsOfOneFontDrawAsOneBatchWithAPrimitivePerLayer)
{
    TreeContainer* c = Container(Root);
    // A grid of ten by ten: field 57 goes to (770, 200). Steps of 110 and 40 exceed the layout
    // bounds of 100 by 30, so the fields do not overlap and all lie in the viewport.
    for (int i = 0; i < 100; ++i)
        Field(c, 3, Matrix2x4(1, 0, 0, 1, float(i % 10) * 110.0f, float(i / 10) * 40.0f));
    Deliver();
    // Nodes[0] is the container, so the fields start at index 1, here and in the loop below.
    TreeCacheText* first = TextNode(Nodes[1]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Entry.Key, MakeTextKey(false));
    std::vector<TextBatch*> batches = RunQueue();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0]->GetPrimitiveCount(), 1u);
    // Raster glyphs of one texture, or (a HAL without alpha textures) vector glyphs of one fill.
    const TextPrimitive* p = batches[0]->GetPrimitive(0);
    EXPECT_TRUE(p->LayerType == TextLayer_RasterGlyphs || p->LayerType == TextLayer_VectorGlyph);
    unsigned meshes = 0;
    for (size_t i = 1; i < Nodes.size(); ++i)
    {
        ASSERT_NE(TextNode(Nodes[i])->GetBuiltProvider(), nullptr);
        meshes += TextNode(Nodes[i])->GetProvider().GetLayerCount();
    }
    // The sum over all fields must equal the primitive's count, which shows that each layer's mesh
    // joined this one primitive.
    EXPECT_EQ(p->GetMeshCount(), meshes);
}

TEST_F(TreeCacheTextTest, NewTextDropsOnlyThatFieldsMeshes)
{
    TreeText* a = Field(Root, 2);
    TreeText* b = Field(Root, 2, Matrix2x4(1, 0, 0, 1, 0, 50));
    Deliver();
    std::vector<TextBatch*> batches = RunQueue();
    ASSERT_EQ(batches.size(), 1u);
    // Kept across the next Deliver on purpose: the checks after it look at this same primitive
    // before the batch is prepared again.
    TextPrimitive* p = batches[0]->GetPrimitive(0);
    const unsigned la = TextNode(a)->GetProvider().GetLayerCount(),
                   lb = TextNode(b)->GetProvider().GetLayerCount();
    ASSERT_EQ(p->GetMeshCount(), la + lb);

    SetText(a, 5);
    Deliver();
    // Looked at before RunQueue, when the old meshes must be gone and the new ones not yet built.
    EXPECT_EQ(TextNode(a)->GetBuiltProvider(), nullptr);
    EXPECT_NE(TextNode(b)->GetBuiltProvider(), nullptr);
    ASSERT_EQ(p->GetMeshCount(), lb);
    // The count alone could match with the wrong field's meshes, so the owners are checked as
    // well.
    for (unsigned i = 0; i < p->GetOwnerCount(); ++i)
        EXPECT_EQ(p->GetOwner(i), &TextNode(b)->Entry);
    batches = RunQueue();
    ASSERT_EQ(batches.size(), 1u);
    // One entry per glyph of the new text, so five here show that the rebuild used the new layout.
    EXPECT_EQ(TextNode(a)->GetProvider().GetEntryCount(), 5u);
    EXPECT_EQ(batches[0]->GetPrimitive(0)->GetMeshCount(), TextNode(a)->GetProvider().GetLayerCount() + lb);
}

TEST_F(TreeCacheTextTest, ThreeDAncestorsGiveTheThreeDKey)
{
    TreeContainer* flat = Container(Root);
    TreeContainer* deep = Container(Root);
    Matrix3x4 m;
    // A move along z alone is enough to make the container 3-D; the fields below it keep their 2-D
    // matrices.
    m.M[2][3] = 10.0f;
    deep->SetMatrix3D(m);
    TreeText* t2 = Field(flat, 1);
    TreeText* t3 = Field(deep, 1);
    Deliver();
    ASSERT_NE(TextNode(t3), nullptr);
    EXPECT_EQ(TextNode(t2)->Entry.Key, MakeTextKey(false));
    EXPECT_EQ(TextNode(t3)->Entry.Key, MakeTextKey(true));
    EXPECT_TRUE(TextNode(t3)->Flags & CacheFlag_3D);

    // The flat one's ancestor turns 3-D: a new key, out of its batch, meshes dropped.
    RunQueue();
    // The meshes have to exist at this point, or the null check after the change would prove
    // nothing.
    ASSERT_NE(TextNode(t2)->GetBuiltProvider(), nullptr);
    flat->SetMatrix3D(m);
    Deliver();
    EXPECT_EQ(TextNode(t2)->Entry.Key, MakeTextKey(true));
    EXPECT_EQ(TextNode(t2)->GetBuiltProvider(), nullptr);
}

// Snapping takes both the glyph flag and an unrotated matrix: 10.6 becomes 11 with the flag, stays
// 10.6 without it, and 10.4 stays as it is under a rotation of 0.3.
TEST_F(TreeCacheTextTest, AxisAlignedTextIsMovedToWholePixels)
{
    struct Case
    {
        float X;
        float Rotation;
        float Expected;
    } cases[] = {{10.4f, 0, 10}, {10.6f, 0, 11}, {-10.4f, 0, -11}, {10.4f, 0.3f, 10.4f}};
    for (const Case& c : cases)
    {
        Matrix2x4 m;
        m.AppendRotation(c.Rotation);
        // Written after the rotation, so the x offset is exactly the case's value and is not
        // turned with the axes.
        m.M[0][3] = c.X;
        // Two fields with the same matrix that differ only in the flag, so a difference between
        // them comes from the flag.
        TreeText* t = Field(Root, 1, m, RasterGlyphKey::Flag_QuarterPixel);
        TreeText* plain = Field(Root, 1, m);
        Deliver();
        EXPECT_FLOAT_EQ(TextNode(t)->M.GetMatrix2D().M[0][3], c.Expected) << c.X << " " << c.Rotation;
        EXPECT_FLOAT_EQ(TextNode(plain)->M.GetMatrix2D().M[0][3], c.X) << "no snapping asked for";
    }
}

TEST_F(TreeCacheTextTest, ColourChangeRefreshesVectorGlyphsWithoutRebuilding)
{
    GlyphCacheParams p;
    p.TextureCount = 0; // every glyph a vector glyph
    // Set before the field is made, so none of its glyphs are put in a texture.
    Cache->SetParams(p);
    TreeText* t = Field(Root, 2);
    Deliver();
    RunQueue();
    TextMeshProvider* built = TextNode(t)->GetBuiltProvider();
    ASSERT_NE(built, nullptr);
    ASSERT_EQ(built->GetLayer(0).Type, TextLayer_VectorGlyph);
    // Row 1 of the colour transform holds the offsets: the glyph colour 0xFF336699 has alpha 255,
    // which gives 1.
    EXPECT_FLOAT_EQ(built->GetLayer(0).Matrix.GetCxform().M[1][3], 1.0f);
    const float mul[4] = {1, 1, 1, 0.5f}, add[4] = {0, 0, 0, 0};
    // Nodes.back() is the field just made. The new transform goes into its writable data and is
    // then queued to reach the cache node.
    Nodes.back()->GetWritableData(Change_Cxform)->Cx = Cxform(mul, add);
    Nodes.back()->QueuePropagate();
    Deliver();
    // RunQueue is not called again, so the new colour must have come from Deliver alone, with the
    // same provider still built.
    ASSERT_EQ(TextNode(t)->GetBuiltProvider(), built);
    // Offsets from the glyph colour, then the node's alpha multiplier.
    EXPECT_FLOAT_EQ(built->GetLayer(0).Matrix.GetCxform().M[1][3], 0.5f);
    // Red is 0x33 / 255 = 0.2 as before; the multiplier halves only the alpha offset, 1 * 0.5 =
    // 0.5.
    EXPECT_FLOAT_EQ(built->GetLayer(0).Matrix.GetCxform().M[1][0], float(0x33) / 255.0f);
}

// Checks the 16 floats a text node hands over as user data. Floats 0 to 3 are the shadow colour, 8
// and 9 the negated offset in pixels and 12 the blur, at 18 per pixel: 40 twips are 2 px and give
// 36, 400 twips are held at 3 px and give 54. An offset longer than 2 px is shortened, (-1.5, -2)
// of length 2.5 times 0.8 giving (-1.2, -1.6).
TEST_F(TreeCacheTextTest, ShadowParametersOfAlphaPictureGlyphs)
{
    struct Case
    {
        float BlurX, OffsetX, OffsetY;
        float Expected[16];
    } cases[] = {
        {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}},
        // Offsets of 30 and 40 twips: (-1.5, -2) scaled to length 2; blur 2 px gives 36.
        {40, 30, 40, {0.2f, 0.4f, 0.6f, 1, 1, 0, 0, 0, -1.2f, -1.6f, 0, 0, 36, 0, 0, 9}},
        // A wide blur stops at 3 px.
        {400, 10, 0, {0.2f, 0.4f, 0.6f, 1, 1, 0, 0, 0, -0.5f, 0, 0, 0, 54, 0, 0, 9}},
    };
    for (const Case& c : cases)
    {
        // A fresh view for each case, kept in Views because snapshots may still refer to it after
        // the case ends.
        Views.push_back(std::make_unique<PictureView>());
        PictureView& view = *Views.back();
        view.Filter.ShadowBlurX = c.BlurX;
        view.Filter.ShadowOffsetX = c.OffsetX;
        view.Filter.ShadowOffsetY = c.OffsetY;
        // Set in every case, yet the first expects zeros: with neither blur nor offset there is no
        // shadow and its colour is not written.
        view.Filter.ShadowColor = 0xFF336699;
        // Made without Field, since the layout comes from the view. It is not in Nodes, so the
        // case releases it itself.
        TreeText* t = TreeText::Create(*Ctx);
        Root->Add(t);
        t->SetDocumentView(&view);
        t->NotifyLayoutChanged();
        Deliver();
        RunQueue();
        TreeCacheText* n = TextNode(t);
        ASSERT_NE(n->GetBuiltProvider(), nullptr);
        ASSERT_TRUE(n->GetProvider().GetFlags() & TextMeshProvider::Flag_AlphaImageGlyphs);
        const float* block = n->M.GetElement(MatrixElement_UserData);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(block[i], c.Expected[i], 1e-5f) << c.BlurX << " float " << i;
        // Empties the root again, so the next case's field is once more its only child, at index
        // 0.
        Root->Remove(0, 1);
        t->Release();
    }
}
