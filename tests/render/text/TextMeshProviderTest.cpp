// Text layouts through the text mesh provider: which entries and layers a build makes (raster, shadow,
// vector and placeholder glyphs, clipping, runs), the text scale and the mesh data of each layer kind.
#include "render/text/TextMeshProvider.h"
#include "render/image/RawImage.h"
#include "render/tess/MeshGeneratorImpl.h"
#include "tests/render/glyph/GlyphCacheSupport.h"
#include "tests/render/support/FakeMeshTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>

using namespace Lodestone;
using namespace Lodestone::Render;
using namespace Lodestone::Render::Text;

namespace
{

// A HAL that works without a graphics device: textures live in CPU memory, while meshes come from
// the real MeshGeneratorImpl, so the tests see true tessellator output.
class TextTestHAL final : public HAL
{
public:
    TextTestHAL() : Generator(Memory::GetGlobalHeap()) { Textures.Adopt(new LsTest::CpuTextureManager()); }
    // The shutdown has to happen here and not in a base destructor: at this point Textures and
    // Generator still exist and the two virtual getters still resolve to this class.
    ~TextTestHAL() override { ShutdownHAL(); }
    TextureManager* GetTextureManager() const override { return Textures.GetPtr(); }
    MeshGenerator* GetMeshGenerator() override { return &Generator; }
    bool Init()
    {
        HALInitParams p;
        p.ConfigFlags = HALConfig_NoDefaultTarget;
        return InitHAL(p);
    }
    Ptr<LsTest::CpuTextureManager> Textures;
    MeshGeneratorImpl Generator;
};

// Every test follows the same path. SetUp makes the HAL, cache, font and provider, Start connects
// the cache to the HAL with the parameters wanted, Build turns a TextLayout into entries and
// layers, and the helpers below read them back or ask for a layer's mesh. Build without a
// preceding Start would work with a cache that has no HAL.
class TextMeshProviderTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Hal.Adopt(new TextTestHAL());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use Hal
        // without checking it.
        ASSERT_TRUE(Hal->Init());
        Cache.Adopt(new GlyphCache());
        TestFont.Adopt(new LsTest::GlyphTestFont());
        // The outline is 400 units wide and 700 high on an em of 1024, standing on the baseline
        // and starting 50 units right of the pen. At size 20 that is about 7.8 x 13.7 pixels. The
        // tests compute their expected positions from these numbers.
        Box = TestFont->AddPolygons({LsTest::Rect(50, -700, 450, 0)});
        Provider = std::make_unique<TextMeshProvider>(Cache.GetPtr());
    }
    // Releases in the reverse order of use: the provider was made with a plain pointer to the
    // cache, and the cache was given the HAL's glyph host and fill manager. The base class comes
    // last, so that these objects are gone before its own tear-down runs.
    void TearDown() override
    {
        Provider.reset();
        Cache.Clear();
        TestFont.Clear();
        Hal.Clear();
        KernelFixture::TearDown();
    }
    // Not part of SetUp because the parameters differ between tests. They are set before the HAL
    // is connected. Tests that run several configurations call it again for each one.
    void Start(const GlyphCacheParams& params = GlyphCacheParams())
    {
        Cache->SetParams(params);
        Cache->SetHal(Hal->GetGlyphCacheHost(), Hal->GetPrimitiveFillManager());
    }
    // A layout of count glyphs of the test font at size, from pen (x, y).
    static Ptr<TextLayout> Layout(Font* font, unsigned glyph, unsigned count, float size = 20.0f, float x = 0,
                                  float y = 20.0f, void (*more)(TextLayoutBuilder&) = nullptr)
    {
        TextLayoutBuilder b;
        b.Bounds = RectF{0, 0, 1000, 100};
        b.SetColor(0xFF102030);
        b.SetFont(font, size);
        b.SetPosition(x, y);
        // Each glyph advances the pen by 10, so glyph i stands at x + 10 * i; the vector glyph
        // test relies on this for its second glyph.
        for (unsigned i = 0; i < count; ++i)
            b.AddGlyph(uint16_t(glyph), 10.0f, false, false, false);
        if (more) more(b);
        Ptr<TextLayout> l;
        l.Adopt(TextLayout::Create(b));
        return l;
    }
    // Clears the provider first, so that a test can build several layouts in a row and see the
    // result of the last one only. The viewport is fixed at 800 x 600. The function returns void
    // because ASSERT_TRUE demands it; a failure leaves Build, not the calling test.
    void Build(const TextLayout* layout, const Matrix2x4& m = Matrix2x4(), unsigned genFlags = 1)
    {
        HMatrix h = Hal->GetMatrixPool()->CreateMatrix(m);
        Provider->Clear();
        ASSERT_TRUE(Provider->CreateMeshData(Hal.GetPtr(), layout, h, Matrix4x4(), 800, 600, genFlags));
    }
    // Lists the types in layer order, so one comparison with an expected vector checks the number
    // of layers, their kinds and their sequence.
    std::vector<unsigned> LayerTypes() const
    {
        std::vector<unsigned> t;
        for (unsigned i = 0; i < Provider->GetLayerCount(); ++i)
            t.push_back(Provider->GetLayer(i).Type);
        return t;
    }
    // Counts entries and not layers, which makes the result independent of how runs are split or
    // grouped. The comparison adds 1 or 0.
    unsigned CountEntries(unsigned type) const
    {
        unsigned n = 0;
        for (unsigned i = 0; i < Provider->GetEntryCount(); ++i)
            n += Provider->GetEntry(i).Type == type;
        return n;
    }
    // Hands back the provider's own answer instead of asserting it, since the vector glyph test
    // expects a refusal. Apart from the layer the request keeps its defaults.
    bool LayerData(unsigned layer, LsTest::RecordingVertexOutput& out, unsigned meshFlags = 1)
    {
        MeshRequest r;
        r.Layer = layer;
        return Provider->GetData(Hal.GetPtr(), r, &out, meshFlags);
    }

    Ptr<TextTestHAL> Hal;
    Ptr<GlyphCache> Cache;
    Ptr<LsTest::GlyphTestFont> TestFont;
    unsigned Box = 0;
    std::unique_ptr<TextMeshProvider> Provider;
};

} // namespace

// Being built and having something to draw are separate: a layout without content counts as built
// and has zero layers.
TEST_F(TextMeshProviderTest, EmptyLayoutIsBuiltWithoutLayers)
{
    Start();
    TextLayoutBuilder b;
    Ptr<TextLayout> l;
    l.Adopt(TextLayout::Create(b));
    Build(l.GetPtr());
    EXPECT_TRUE(Provider->IsBuilt());
    EXPECT_EQ(Provider->GetLayerCount(), 0u);
}

TEST_F(TextMeshProviderTest, RasterGlyphsAndTheInvisibleOnesMovingThePen)
{
    Start();
    TextLayoutBuilder b;
    b.SetFont(TestFont.GetPtr(), 20.0f);
    b.SetPosition(0, 20);
    // The third argument of AddGlyph makes a glyph invisible. It gets no entry, but its advance of
    // 37 still counts, so the single entry belongs to the second glyph.
    b.AddGlyph(uint16_t(Box), 37.0f, true, false, false);
    b.AddGlyph(uint16_t(Box), 10.0f, false, false, false);
    Ptr<TextLayout> l;
    l.Adopt(TextLayout::Create(b));
    Build(l.GetPtr());
    ASSERT_EQ(LayerTypes(), std::vector<unsigned>{TextLayer_RasterGlyphs});
    ASSERT_EQ(Provider->GetEntryCount(), 1u);
    const TextEntry& e = Provider->GetEntry(0);
    // The box starts 50/1024 em right of the pen, which the invisible glyph moved to 37.
    EXPECT_NEAR(e.Quad.x1, 37.0f + 50.0f * 20.0f / 1024.0f, 1.0f);
    // The baseline is at y = 20 and the box is 700 * 20 / 1024 = 13.7 pixels high, so its top lies
    // near 6.3.
    EXPECT_NEAR(e.Quad.y2, 20.0f, 2.0f);
    EXPECT_NEAR(e.Quad.y1, 20.0f - 700.0f * 20.0f / 1024.0f, 1.0f);
    EXPECT_NE(e.pGlyph, nullptr);

    LsTest::RecordingVertexOutput out;
    ASSERT_TRUE(LayerData(0, out));
    ASSERT_EQ(out.Fills.size(), 1u);
    EXPECT_EQ(out.Fills[0].pFormat, &TexturedColorVertexFormat);
    EXPECT_EQ(out.Fills[0].VertexCount, 4u);
    // Begins as a kind the layer does not use, so Fill_Image can only come from GetFillData. The
    // second call passes the request flag 2 and gets the mask fill, primitive type 1, in place of
    // the glyph texture.
    FillData fd(Fill_VColor);
    Provider->GetFillData(&fd, 0, 0, 0);
    EXPECT_EQ(fd.Type, Fill_Image);
    EXPECT_EQ(fd.Source, Cache->GetTextureImage(0));
    Provider->GetFillData(&fd, 0, 0, 2);
    EXPECT_EQ(fd.PrimitiveType, 1);
}

TEST_F(TextMeshProviderTest, GlyphWithoutOutlineDrawsThePlaceholderBox)
{
    Start();
    TextLayoutBuilder b;
    b.SetFont(TestFont.GetPtr(), 20.0f);
    b.SetColor(0xFFAA0000);
    b.Params.ShadowColor = 0xFF000000;
    b.AddGlyph(77, 10.0f, false, false, false); // no such outline
    Ptr<TextLayout> l;
    l.Adopt(TextLayout::Create(b));
    Build(l.GetPtr());
    // One entry although a shadow colour is set: the placeholder casts no shadow. It is filed as a
    // highlight, a plain coloured rectangle, in the text's colour. With the pen at 0 and an
    // advance of 10 the box is 5 wide and centred, leaving 2.5 on either side.
    ASSERT_EQ(Provider->GetEntryCount(), 1u);
    const TextEntry& e = Provider->GetEntry(0);
    EXPECT_EQ(e.Type, TextLayer_Highlight);
    EXPECT_EQ(e.Color, 0xFFAA0000u);
    EXPECT_EQ(e.Quad, (RectF{2.5f, -12.5f, 7.5f, -2.5f}));
}

TEST_F(TextMeshProviderTest, LongRunsAreSplitAndTexturesGetLayersOfTheirOwn)
{
    Start();
    // One glyph more than a layer takes. 16382 quads have 65528 vertices, which 16-bit indices can
    // still address; glyph 16383 opens a second layer whose First continues where the first one
    // ended.
    Ptr<TextLayout> l = Layout(TestFont.GetPtr(), Box, 16383);
    Build(l.GetPtr());
    ASSERT_EQ(Provider->GetLayerCount(), 2u);
    EXPECT_EQ(Provider->GetLayer(0).Count, 16382u);
    EXPECT_EQ(Provider->GetLayer(1).Count, 1u);
    EXPECT_EQ(Provider->GetLayer(1).First, 16382u);

    LsTest::RecordingVertexOutput out;
    ASSERT_TRUE(LayerData(0, out));
    // 6 * 16382 = 98292 indices in a single fill. The vertices still arrive in batches of 64
    // quads, hence the 256.
    EXPECT_EQ(out.Fills[0].IndexCount, 6u * 16382u);
    EXPECT_EQ(out.VertexBatches.front(), 256u);
}

TEST_F(TextMeshProviderTest, ShadowsAndKnockOut)
{
    Start();
    struct Case
    {
        uint32_t ShadowColor;
        uint16_t ShadowFlags;
        unsigned Faces, Shadows;
    } cases[] = {{0, 0, 3, 0}, {0xFF000000, 0, 3, 3}, {0xFF000000, RasterGlyphKey::Flag_KnockOut, 0, 3}};
    // Three glyphs give three faces and, once a shadow colour is set, three shadow entries
    // besides. Knock-out is set on the shadow's parameters and yet removes the faces, so only the
    // shadows remain. A shadow colour of 0 means no shadow, whatever the blur and offset say.
    for (const Case& c : cases)
    {
        TextLayoutBuilder b;
        b.Params.ShadowColor = c.ShadowColor;
        b.Params.ShadowParams.KeyFlags = c.ShadowFlags;
        b.Params.ShadowParams.BlurX = b.Params.ShadowParams.BlurY = 32;
        b.Params.ShadowOffsetX = 3.0f;
        b.SetFont(TestFont.GetPtr(), 20.0f);
        b.SetPosition(0, 20);
        for (int i = 0; i < 3; ++i)
            b.AddGlyph(uint16_t(Box), 12.0f, false, false, false);
        Ptr<TextLayout> l;
        l.Adopt(TextLayout::Create(b));
        Build(l.GetPtr());
        EXPECT_EQ(CountEntries(TextLayer_RasterGlyphs), c.Faces) << c.ShadowColor;
        EXPECT_EQ(CountEntries(TextLayer_ShadowGlyphs), c.Shadows) << c.ShadowColor;
        if (c.Shadows)
        {
            EXPECT_EQ(Provider->GetLayer(0).Type, TextLayer_ShadowGlyphs) << "shadows go first";
        }
    }
}

TEST_F(TextMeshProviderTest, VectorGlyphs)
{
    struct Case
    {
        const char* Name;
        uint32_t TextureCount;
        unsigned GenFlags;
    } cases[] = {{"no textures", 0, 1}, {"mask mode", 1, 2}};
    // Two separate reasons lead to vector glyphs: a cache without textures, or generation flags of
    // 2 even though the cache has a texture. Both must give the same layers.
    for (const Case& c : cases)
    {
        GlyphCacheParams p;
        p.TextureCount = c.TextureCount;
        Start(p);
        Ptr<TextLayout> l = Layout(TestFont.GetPtr(), Box, 3);
        Build(l.GetPtr(), Matrix2x4(2, 0, 0, 2, 5, 7), c.GenFlags);
        // Vector glyphs are not gathered into runs; three glyphs make three layers, each with its
        // own matrix.
        EXPECT_EQ(LayerTypes(), std::vector<unsigned>(3, TextLayer_VectorGlyph)) << c.Name;
        EXPECT_TRUE(Provider->GetFlags() & TextMeshProvider::Flag_HasVectorGlyphs);
        ASSERT_EQ(Provider->GetLayerCount(), 3u);
        const TextLayer& first = Provider->GetLayer(0);
        // Must stop the test on failure, since the mesh is dereferenced further down.
        ASSERT_NE(first.pMesh, nullptr) << c.Name;
        // Equal glyphs at one scale share the mesh.
        EXPECT_EQ(first.pMesh, Provider->GetLayer(2).pMesh) << c.Name;
        EXPECT_FLOAT_EQ(first.Scale, 20.0f / 1024.0f);
        // The glyph's matrix: node x (scale d, pen position); its colour comes from the colour transform.
        const Matrix2x4& m = Provider->GetLayer(1).Matrix.GetMatrix2D();
        EXPECT_FLOAT_EQ(m.M[0][0], 2.0f * 20.0f / 1024.0f);
        EXPECT_FLOAT_EQ(m.M[0][3], 5.0f + 2.0f * 10.0f);
        EXPECT_FLOAT_EQ(m.M[1][3], 7.0f + 2.0f * 20.0f);
        // The text colour 0xFF102030 is put in by addition: the factor for red is 0 and the added
        // part is 0x10 / 255, with 1 added for alpha. The shared mesh therefore needs no colour of
        // its own, and text of another colour could use it.
        const Cxform& cx = first.Matrix.GetCxform();
        EXPECT_FLOAT_EQ(cx.M[0][0], 0.0f);
        EXPECT_FLOAT_EQ(cx.M[1][0], float(0x10) / 255.0f);
        EXPECT_FLOAT_EQ(cx.M[1][3], 1.0f);

        LsTest::RecordingVertexOutput out;
        MeshRequest r;
        // The shape is asked with the view matrix stored in the mesh, so the request matches the
        // scale the mesh was made for.
        r.ViewMatrix = first.pMesh->ViewMatrix;
        ASSERT_TRUE(first.pShape->GetData(Hal.GetPtr(), r, &out, 1)) << c.Name;
        EXPECT_GT(out.Fills[0].VertexCount, 4u) << c.Name;
        EXPECT_FALSE(LayerData(0, out)) << "vector layers give no data of the provider";
        // Lets go of the layers and their meshes before the next case reconfigures the cache
        // through Start.
        Provider->Clear();
    }
}

TEST_F(TextMeshProviderTest, ClipMaskOnlyWithVectorGlyphsOrUnderlines)
{
    Start();
    struct Case
    {
        const char* Name;
        RectF Clip;
        bool Underline;
        // A clip without width counts as no clip, so the first case has a plain underline and no
        // mask. Raster glyphs alone need no mask even with a clip. An underline with a real clip
        // brings the mask layer, which comes before the masked underline that depends on it.
        std::vector<unsigned> Types;
    } cases[] = {
        {"empty clip", RectF{10, 0, 10, 50}, true, {TextLayer_RasterGlyphs, TextLayer_Underline}},
        {"raster only", RectF{0, 0, 30, 50}, false, {TextLayer_RasterGlyphs}},
        {"underline",
         RectF{0, 0, 30, 50},
         true,
         {TextLayer_RasterGlyphs, TextLayer_Mask, TextLayer_MaskedUnderline}},
    };
    for (const Case& c : cases)
    {
        TextLayoutBuilder b;
        b.Clip = c.Clip;
        b.SetFont(TestFont.GetPtr(), 20.0f);
        b.SetPosition(0, 20);
        b.AddGlyph(uint16_t(Box), 12.0f, false, false, false);
        if (c.Underline) b.AddUnderline(0, 22, 40, 0, 0xFF0000FF);
        Ptr<TextLayout> l;
        l.Adopt(TextLayout::Create(b));
        Build(l.GetPtr());
        EXPECT_EQ(LayerTypes(), c.Types) << c.Name;
        EXPECT_EQ((Provider->GetFlags() & TextMeshProvider::Flag_Masked) != 0, c.Types.size() == 3) << c.Name;
    }
    // The mask covers the glyph's quad grown by one pixel; its matrix maps the unit square there.
    const RectF q = Provider->GetEntry(0).Quad;
    // The provider still holds the last case, the underline one, so entry 0 is its raster glyph
    // and the content bounds are those of masked text.
    const RectF b = Provider->GetContentBounds();
    EXPECT_FLOAT_EQ(b.x1, q.x1 - 1.0f);
    EXPECT_FLOAT_EQ(b.y2, q.y2 + 1.0f);
    // The node moves everything 100 to the right. The unit square's far corner (1, 1) must
    // therefore land on the right bottom corner of the bounds, plus 100 in x.
    HMatrix node = Hal->GetMatrixPool()->CreateMatrix(Matrix2x4(1, 0, 0, 1, 100, 0));
    HMatrix mask = Provider->GetMaskMatrix(Hal.GetPtr(), node);
    const PointF p = mask.GetMatrix2D().Transform(PointF{1, 1});
    EXPECT_FLOAT_EQ(p.x, b.x2 + 100.0f);
    EXPECT_FLOAT_EQ(p.y, b.y2);
    LsTest::RecordingVertexOutput out;
    // Layer 1 is the mask in the last case. It holds positions without colour or texture.
    ASSERT_TRUE(LayerData(1, out));
    EXPECT_EQ(out.Fills[0].pFormat, &PositionVertex16Format);
}

TEST_F(TextMeshProviderTest, PixelSnappingOnlyForAxisAlignedText)
{
    Start();
    // Builds one glyph on baseline y under a mirrored and rotated matrix and returns the lower
    // edge of its quad. The node matrix mirrors first and rotates after that.
    auto firstQuadY = [&](float y, float degrees, float flip = 1.0f)
    {
        TextLayoutBuilder b;
        b.Params.GlyphParams.KeyFlags = RasterGlyphKey::Flag_QuarterPixel;
        b.SetFont(TestFont.GetPtr(), 20.0f);
        b.SetPosition(0, y);
        b.AddGlyph(uint16_t(Box), 12.0f, false, false, false);
        Ptr<TextLayout> l;
        l.Adopt(TextLayout::Create(b));
        Matrix2x4 m(1, 0, 0, flip, 0, 0);
        m.AppendRotation(degrees * 3.14159265f / 180.0f);
        Build(l.GetPtr(), m);
        return Provider->GetEntryCount() ? Provider->GetEntry(0).Quad.y2 : -1.0f;
    };
    // Baselines 20.3 and 20.0 must end on the same edge when the text is upright, and a vertical
    // mirroring still counts as axis-aligned. Turned by 30 degrees, the difference of 0.3 has to
    // survive.
    for (float flip : {1.0f, -1.0f})
        EXPECT_NEAR(firstQuadY(20.3f, 0.0f, flip), firstQuadY(20.0f, 0.0f, flip), 1e-3f) << flip;
    EXPECT_NEAR(firstQuadY(20.3f, 30.0f) - firstQuadY(20.0f, 30.0f), 0.3f, 1e-3f);
}

TEST_F(TextMeshProviderTest, TextScaleAndRebuildTolerance)
{
    const Matrix4x4 none;
    struct Case
    {
        Matrix2x4 M;
        float Scale;
    } cases[] = {{Matrix2x4(1, 0, 0, 20, 0, 0), 10.0f},
                 {Matrix2x4(1e-9f, 0, 0, 1e-9f, 0, 0), 1e-8f},
                 {Matrix2x4(0, 2, -3, 0, 0, 0), 3.0f}};
    for (const Case& c : cases)
    {
        HMatrix h;
        Start();
        h = Hal->GetMatrixPool()->CreateMatrix(c.M);
        EXPECT_FLOAT_EQ(TextMeshProvider::ComputeTextScale(h, none, 800, 600), c.Scale);
    }
    Ptr<TextLayout> l = Layout(TestFont.GetPtr(), Box, 1);
    Build(l.GetPtr());
    // Asks whether text built at scale 1, by the Build just above, must be built anew for scale s.
    // With flag 1 a change of 1.5 percent is already too much. Without it 0.86 is accepted and
    // 0.84 is not, so the limit lies between them, and 1 / 0.84 = 1.19 shows that growing is
    // limited as well as shrinking.
    auto outOfRange = [&](float s, uint16_t flags)
    {
        HMatrix h = Hal->GetMatrixPool()->CreateMatrix(Matrix2x4(s, 0, 0, s, 0, 0));
        return Provider->IsScaleOutOfRange(h, none, 800, 600, flags);
    };
    EXPECT_TRUE(outOfRange(0.985f, 1));
    EXPECT_FALSE(outOfRange(0.985f, 0));
    EXPECT_FALSE(outOfRange(0.86f, 0));
    EXPECT_TRUE(outOfRange(0.84f, 0));
    EXPECT_TRUE(outOfRange(1.0f / 0.84f, 0));
}

TEST_F(TextMeshProviderTest, TessellatedLayers)
{
    Start();
    TextLayoutBuilder b;
    b.Bounds = RectF{0, 0, 100, 30};
    // Both colours are 0, yet the background still gets a layer; its mesh is the empty one with a
    // single vertex. The layer order checked below is background, highlights, underlines, cursor.
    b.SetBackground(0, 0);
    b.AddHighlight(RectF{5, 5, 20, 25}, 0x800000FF);
    b.AddHighlight(RectF{500, 5, 520, 25}, 0x80FF0000); // outside: no path, keeps its index
    b.AddHighlight(RectF{30, 5, 40, 25}, 0x8000FF00);
    b.AddUnderline(0, 25, 60, 2, 0xFF000000);
    b.AddUnderline(0, 28, 60, 4, 0xFF00FF00);
    b.AddCursor(RectF{50, 2, 51, 28}, 0xFF000000);
    Ptr<TextLayout> l;
    l.Adopt(TextLayout::Create(b));
    Build(l.GetPtr());
    ASSERT_EQ(LayerTypes(), (std::vector<unsigned>{TextLayer_Background, TextLayer_Highlight,
                                                   TextLayer_Underline, TextLayer_Cursor}));
    LsTest::RecordingVertexOutput out;
    ASSERT_TRUE(LayerData(0, out));
    EXPECT_EQ(out.Fills[0].VertexCount, 1u) << "0/0 background: the empty mesh";

    // The recorder is reused from layer to layer, and Fills[0] is read as the mesh emitted last.
    // The third highlight must show up in its own colour: had the one outside the bounds lost its
    // index, the colours after it would shift.
    ASSERT_TRUE(LayerData(1, out));
    std::set<uint32_t> colors;
    for (unsigned i = 0; i < out.Fills[0].VertexCount; ++i)
        colors.insert(out.ShapeVertexAt(0, i).Color);
    EXPECT_TRUE(colors.count(0x800000FF));
    EXPECT_TRUE(colors.count(0x8000FF00));
    EXPECT_FALSE(colors.count(0x80FF0000));

    // Asked with mesh flags 0, the underlines must contain exactly their two colours, so the set
    // is compared as a whole; for the highlights above, further colours are tolerated. Both
    // underlines share one layer despite their different styles and colours.
    ASSERT_TRUE(LayerData(2, out, 0));
    EXPECT_EQ(out.Fills[0].pFormat, &ColorVertex16Format);
    colors.clear();
    for (unsigned i = 0; i < out.Fills[0].VertexCount; ++i)
        colors.insert(out.ShapeVertexAt(0, i).Color);
    EXPECT_EQ(colors, (std::set<uint32_t>{0xFF000000, 0xFF00FF00}));
    // Dotted: 13 dashes of 2 pixels every 5, each a quad.
    EXPECT_GE(out.Fills[0].VertexCount, 13u * 4u);

    ASSERT_TRUE(LayerData(3, out));
    EXPECT_GE(out.Fills[0].VertexCount, 4u);
}

TEST_F(TextMeshProviderTest, AFullCacheDrawsVectorsOrLeavesGlyphsOut)
{
    // Seven more boxes whose left edges differ by one unit each. Distinct glyphs are needed
    // because repeated ones would share a place in the cache and never fill it.
    for (int i = 0; i < 7; ++i)
        TestFont->AddPolygons({LsTest::Rect(50 + i, -700, 450, 0)});
    for (uint8_t vectorWhenFull : {1, 0})
    {
        GlyphCacheParams p;
        // At size 40 a box is about 15.6 x 27.3 pixels, so a texture of 64 x 64 runs out before
        // the eighth glyph.
        p.TextureWidth = p.TextureHeight = 64;
        p.VectorWhenFull = vectorWhenFull;
        Start(p);
        TextLayoutBuilder b;
        b.SetFont(TestFont.GetPtr(), 40.0f);
        b.SetPosition(0, 40);
        for (unsigned g = 0; g < 8; ++g)
            b.AddGlyph(uint16_t(g), 30.0f, false, false, false);
        Ptr<TextLayout> l;
        l.Adopt(TextLayout::Create(b));
        Build(l.GetPtr());
        const unsigned raster = CountEntries(TextLayer_RasterGlyphs),
                       vector = CountEntries(TextLayer_VectorGlyph);
        EXPECT_GT(raster, 0u);
        EXPECT_LT(raster, 8u) << "the cache holds fewer than eight";
        // Every glyph that found no room either turns into a vector glyph, so the two counts add
        // up to 8, or is left out and gives no vector entry at all.
        EXPECT_EQ(vector, vectorWhenFull ? 8u - raster : 0u) << int(vectorWhenFull);
        // The entries point at glyphs in the cache, so the provider is cleared before the cache
        // is.
        Provider->Clear();
        Cache->ClearCache();
    }
}

namespace
{

// Glyphs drawn from a 64 x 32 picture of nominal size 16: glyph 0 is its left half, origin at the
// bottom left.
class PictureFont final : public Font
{
public:
    explicit PictureFont(uint32_t flags, uint32_t imageFormat) : Font(flags)
    {
        Picture.Adopt(RawImage::Create(imageFormat, 1, ImageSize{64, 32}, 0));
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
    // The font has pictures but no outlines, so a fall-back to vector drawing finds no shape here.
    Fx::GlyphShapeData* GetGlyphShape(unsigned) const override { return nullptr; }
    float GetTextureGlyphHeight() const override { return 16.0f; }
    // The rectangle and origin are fractions of the picture: the left half of 64 x 32 is 32 x 32
    // pixels, with its origin at the lower left. Drawn at the nominal size of 16 the glyph thus
    // covers 32 x 32 units.
    bool GetImageGlyph(unsigned, FontImageGlyph* out) const override
    {
        out->pImage = Picture.GetPtr();
        out->Rect = RectF{0, 0, 0.5f, 1};
        out->Origin = PointF{0, 1};
        return true;
    }
    Ptr<RawImage> Picture;
};

} // namespace

TEST_F(TextMeshProviderTest, ImageGlyphs)
{
    Start();
    struct Case
    {
        uint32_t FontFlags, ImageFormat;
        float Size;
        unsigned Type;
        const VertexFormat* Format;
    } cases[] = {
        {0, Image_A8, 16, TextLayer_ImageGlyphs, &TexturedColorVertexFormat},
        {0, Image_R8G8B8A8, 8, TextLayer_ImageGlyphs, &TexturedVertexFormat},
        {Font::AlphaImageGlyphs, Image_R8G8B8A8, 16, TextLayer_AlphaImageGlyphs, &TexturedColorVertexFormat},
        {0, Image_A8, 400, TextLayer_VectorGlyph, nullptr}, // too large for its picture: no image
        {Font::NoGlyphShapes, Image_A8, 400, TextLayer_ImageGlyphs, &TexturedColorVertexFormat},
    };
    for (const Case& c : cases)
    {
        Ptr<PictureFont> font;
        font.Adopt(new PictureFont(c.FontFlags, c.ImageFormat));
        TextLayoutBuilder b;
        b.Params.ShadowColor = 0xFF000000;
        b.SetColor(0xFF00FF00);
        b.SetFont(font.GetPtr(), c.Size);
        b.SetPosition(10, 20);
        b.AddGlyph(0, 10.0f, false, false, false);
        Ptr<TextLayout> l;
        l.Adopt(TextLayout::Create(b));
        Build(l.GetPtr());
        EXPECT_EQ(CountEntries(TextLayer_ShadowGlyphs), 0u)
            << "image glyphs and their fall-backs cast no shadow";
        // For the oversized glyph the test asks only that no picture is drawn; the mesh and fill
        // checks below need an image layer.
        if (c.Type == TextLayer_VectorGlyph)
        {
            EXPECT_EQ(CountEntries(TextLayer_ImageGlyphs), 0u);
            Provider->Clear();
            continue;
        }
        ASSERT_EQ(LayerTypes(), std::vector<unsigned>{c.Type}) << c.FontFlags;
        const TextEntry& e = Provider->GetEntry(0);
        // The quad scales with size over nominal size. At size 8 the factor is 0.5 and the quad is
        // {10, 4, 26, 20}; at 400 it is 25 and the quad is 800 units on each side, still standing
        // on the baseline at y = 20.
        const float f = c.Size / 16.0f;
        EXPECT_EQ(e.Quad, (RectF{10, 20 - 32 * f, 10 + 32 * f, 20})) << c.Size;
        if (c.Type == TextLayer_AlphaImageGlyphs)
        {
            EXPECT_TRUE(Provider->GetFlags() & TextMeshProvider::Flag_AlphaImageGlyphs);
        }
        LsTest::RecordingVertexOutput out;
        ASSERT_TRUE(LayerData(0, out));
        EXPECT_EQ(out.Fills[0].pFormat, c.Format);
        FillData fd(Fill_VColor);
        Provider->GetFillData(&fd, 0, 0, 0);
        // The fill samples the font's own picture; image glyphs do not go through the cache's
        // textures.
        EXPECT_EQ(fd.Source, font->Picture.GetPtr());
        // The font and its picture belong to this iteration, so the provider drops its entries and
        // fills before they are destroyed.
        Provider->Clear();
    }
}

TEST_F(TextMeshProviderTest, GlyphsOnTwoTexturesMakeTwoLayersOrderedByFill)
{
    for (int i = 0; i < 7; ++i)
        TestFont->AddPolygons({LsTest::Rect(50 + i, -700, 450, 0)});
    GlyphCacheParams p;
    p.TextureWidth = p.TextureHeight = 64;
    // The same small texture as in the full cache test, but two of them: four glyphs of size 40
    // spread over both, and none has to become a vector glyph.
    p.TextureCount = 2;
    Start(p);
    TextLayoutBuilder b;
    b.SetFont(TestFont.GetPtr(), 40.0f);
    b.SetPosition(0, 40);
    for (unsigned g = 0; g < 4; ++g)
        b.AddGlyph(uint16_t(g), 30.0f, false, false, false);
    Ptr<TextLayout> l;
    l.Adopt(TextLayout::Create(b));
    Build(l.GetPtr());
    ASSERT_EQ(LayerTypes(), (std::vector<unsigned>{TextLayer_RasterGlyphs, TextLayer_RasterGlyphs}));
    const TextLayer &a = Provider->GetLayer(0), &c = Provider->GetLayer(1);
    // Layers of one type are ordered by the address of their fill. std::less is used because it
    // gives a total order for unrelated pointers, which the built-in operator does not promise.
    EXPECT_TRUE(std::less<const void*>()(a.pFill.GetPtr(), c.pFill.GetPtr()));
    EXPECT_NE(Provider->GetEntry(a.First).TextureIndex, Provider->GetEntry(c.First).TextureIndex);
    EXPECT_EQ(a.Count + c.Count, 4u);
    // Within a layer the glyphs keep their order along the line.
    for (unsigned i = a.First + 1; i < a.First + a.Count; ++i)
        EXPECT_LT(Provider->GetEntry(i - 1).Quad.x1, Provider->GetEntry(i).Quad.x1);
}

// The glyph cache keeps the pins of text whose meshes are in use: a provider in a batch says 5; built
// but never drawn (no mesh-cache items) 0.
TEST_F(TextMeshProviderTest, MeshUseStateForTheGlyphCache)
{
    Start();
    EXPECT_EQ(Provider->GetMeshUseState(), 0);
    Ptr<TextLayout> l = Layout(TestFont.GetPtr(), Box, 3);
    Build(l.GetPtr());
    ASSERT_EQ(LayerTypes(), std::vector<unsigned>{TextLayer_RasterGlyphs});
    EXPECT_EQ(Provider->GetMeshUseState(), 0);
    // Set by hand to act as a batch holding the provider. It goes back to 0 at the end, since no
    // batch exists that would release it before the provider is destroyed.
    Provider->BatchRefCount = 1;
    EXPECT_EQ(Provider->GetMeshUseState(), 5);
    Provider->BatchRefCount = 0;
}
