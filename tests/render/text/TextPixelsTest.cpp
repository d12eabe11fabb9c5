// A line of DejaVu Sans at 16 and 40 px built into raster glyph quads by the text mesh provider and
// drawn here by a small software rasterizer from the emitted vertices and indices, sampling the glyph
// cache's CPU textures bilinearly. The picture is compared with the exact coverage of the outlines
// at the layout's pen positions: no pixel more than 48 off, ink within 3 %.
#include "render/tess/MeshGeneratorImpl.h"
#include "render/text/TextMeshProvider.h"
#include "tests/render/glyph/GlyphCacheSupport.h"
#include "tests/render/support/FakeMeshTools.h"
#include "tests/render/support/GlyphRaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Render;
using namespace Lodestone::Render::Text;

namespace
{

// Adds sampling of the cache's textures to the fixture, so a drawn pixel depends on nothing but
// the emitted vertices and the stored texels. Nothing is clamped or wrapped at the borders: what
// lies outside reads as empty.
class PixelsTest : public LsTest::GlyphCacheFixture
{
public:
    // The glyph texture's byte at (x, y), 0 outside.
    uint8_t Texel(unsigned texture, int x, int y)
    {
        // The signed test comes before the casts because Bilinear asks for column or row -1 at a
        // texture's edge, and -1 cast to unsigned would be a huge index.
        if (x < 0 || y < 0 || x >= int(Cache->GetTextureWidth()) || y >= int(Cache->GetTextureHeight()))
            return 0;
        return TexturePixel(texture, unsigned(x), unsigned(y));
    }
    double Bilinear(unsigned texture, double u, double v)
    {
        // Texel centres lie at half coordinates, hence the 0.5. In a texture 256 wide, u = 10.5 /
        // 256 gives x = 10 with fraction 0, so texel column 10 is read unblended.
        const double x = u * Cache->GetTextureWidth() - 0.5, y = v * Cache->GetTextureHeight() - 0.5;
        // Floor and not a plain cast: at u = 0, x is -0.5, which a cast would turn into 0 and so
        // give a negative fraction. Floor gives column -1 and fraction 0.5, half of it from the
        // empty outside.
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        return (Texel(texture, x0, y0) * (1 - fx) + Texel(texture, x0 + 1, y0) * fx) * (1 - fy) +
               (Texel(texture, x0, y0 + 1) * (1 - fx) + Texel(texture, x0 + 1, y0 + 1) * fx) * fy;
    }
};

// Triangles of TexturedColorVertex quads filled at pixel centres, texture coordinates interpolated.
void DrawQuadMesh(PixelsTest& t, unsigned texture, const LsTest::RecordingVertexOutput& out,
                  LsTest::RasterImage* canvas)
{
    // The bytes are taken as TexturedColorVertex unchecked, so callers may pass raster glyph
    // layers only; the test asserts the layer type first.
    const auto* v = reinterpret_cast<const TexturedColorVertex*>(out.Vertices[0].data());
    const std::vector<uint16_t>& ix = out.Indices[0];
    // Written as k + 2 < size, with no subtraction, so an empty index list does not wrap around
    // and leftover indices at the end are ignored.
    for (size_t k = 0; k + 2 < ix.size(); k += 3)
    {
        const TexturedColorVertex &a = v[ix[k]], &b = v[ix[k + 1]], &c = v[ix[k + 2]];
        // Twice the signed area. The weights below are divided by it, so they come out positive
        // inside the triangle for either winding; a degenerate triangle is skipped before that
        // division.
        const double area = (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X);
        if (area == 0) continue;
        // Half-open pixel bounds: corners from 3.2 to 7.5 give x1 = 3 and x2 = 8, so columns 3 to
        // 7 are tried.
        const int x1 = int(std::floor(std::min({a.X, b.X, c.X}))),
                  x2 = int(std::ceil(std::max({a.X, b.X, c.X})));
        const int y1 = int(std::floor(std::min({a.Y, b.Y, c.Y}))),
                  y2 = int(std::ceil(std::max({a.Y, b.Y, c.Y})));
        for (int y = y1; y < y2; ++y)
            for (int x = x1; x < x2; ++x)
            {
                const double px = x + 0.5, py = y + 0.5;
                // Each weight is the area of the triangle between the pixel centre and the
                // opposite edge, as a share of the whole: w0 belongs to a, w1 to b, and w2 is what
                // remains to 1.
                const double w0 = ((b.X - px) * (c.Y - py) - (b.Y - py) * (c.X - px)) / area;
                const double w1 = ((c.X - px) * (a.Y - py) - (c.Y - py) * (a.X - px)) / area;
                const double w2 = 1 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                // Pixels on a shared diagonal are drawn by the first triangle only.
                if ((w0 == 0 || w1 == 0 || w2 == 0) && (k % 6) == 3) continue;
                const double u = w0 * a.U + w1 * b.U + w2 * c.U, s = w0 * a.V + w1 * b.V + w2 * c.V;
                const double value = t.Bilinear(texture, u, s);
                // Triangles may reach beyond the canvas, so each pixel is clipped against the
                // canvas origin and size before its address is formed.
                if (x < canvas->X0 || y < canvas->Y0 || x >= canvas->X0 + canvas->Width ||
                    y >= canvas->Y0 + canvas->Height)
                    continue;
                uint8_t& p = canvas->Pixels[size_t(y - canvas->Y0) * canvas->Width + (x - canvas->X0)];
                // Neighbouring glyphs may touch the same pixel, so their coverage is added and
                // stopped at 255. The 0.5 rounds to nearest: 0 + 99.6 is stored as 100, while 200
                // + 80.2 is stored as 255.
                p = uint8_t(std::min(255.0, p + value + 0.5));
            }
    }
}

} // namespace

// Both pictures come from the same outlines and pens: one goes through layout, cache, mesh and
// sampling, the other straight from contours to coverage. A difference therefore lies in the text
// path or in the small rasterizer above.
TEST_F(PixelsTest, ALineOfDejaVuMatchesTheExactCoverageOfItsOutlines)
{
    LsTest::TrueTypeFont ttf;
    ASSERT_TRUE(ttf.Open(LsTest::DejaVuSansPath)) << LsTest::DejaVuSansPath;
    const std::string text = "Hamburgefonstiv";
    std::vector<LsTest::GlyphOutline> outlines(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        // The cast keeps a character above 127 from becoming a negative code where char is signed.
        ASSERT_TRUE(ttf.Outline((unsigned char)text[i], &outlines[i]));
        // Outlines are added in text order and AddGlyph below asks for index i, so a glyph index
        // here is a position in the string and not a character code.
        TestFont->AddOutline(outlines[i], ttf.UnitsPerEm);
    }
    Start();
    for (const float size : {16.0f, 40.0f})
    {
        SCOPED_TRACE(testing::Message() << size << " px");
        // Whole-pixel pens, advances rounded: the glyphs land as the reference puts them. Fine sizing
        // rasterizes at the size drawn; the nominal sizes of the plain path are drawn scaled.
        TextLayoutBuilder b;
        b.Params.GlyphParams.KeyFlags = RasterGlyphKey::Flag_QuarterPixel;
        b.SetFont(TestFont.GetPtr(), size);
        // The baseline sits at two thirds of the canvas height, row 32 of 48 at 16 px and row 80
        // of 120 at 40 px, which leaves room below it for descenders.
        const float baseline = 2 * size;
        b.SetPosition(4, baseline);
        std::vector<float> pens;
        float pen = 4;
        for (size_t i = 0; i < text.size(); ++i)
        {
            pens.push_back(pen);
            // A fixed advance replaces the font's own: 16 px gives 10.4, rounded to 10, and 40 px
            // gives 26. Pens stay whole numbers, 4, 14, 24 and so on at 16 px.
            const float advance = std::round(size * 0.65f);
            b.AddGlyph(uint16_t(i), advance, false, false, false);
            pen += advance;
        }
        Ptr<TextLayout> layout;
        layout.Adopt(TextLayout::Create(b));
        TextMeshProvider provider(Cache.GetPtr());
        HMatrix m = Hal->GetMatrixPool()->CreateMatrix(Matrix2x4());
        provider.CreateMeshData(Hal.GetPtr(), layout.GetPtr(), m, Matrix4x4(), 1, 1, 1);
        // Has to come before the drawing, which samples the textures that these updates fill.
        Cache->FlushUpdates();

        LsTest::RasterImage canvas;
        // The pen has passed the last glyph by now: fifteen advances of 10 from 4 give 154, so the
        // canvas is 162 wide at 16 px.
        canvas.Width = int(pen) + 8;
        canvas.Height = int(3 * size);
        canvas.Pixels.assign(size_t(canvas.Width) * canvas.Height, 0);
        unsigned layers = 0;
        for (unsigned l = 0; l < provider.GetLayerCount(); ++l)
        {
            ASSERT_EQ(provider.GetLayer(l).Type, TextLayer_RasterGlyphs);
            LsTest::RecordingVertexOutput out;
            MeshRequest r;
            r.Layer = l;
            ASSERT_TRUE(provider.GetData(Hal.GetPtr(), r, &out, 1));
            // One texture serves the whole layer, so the layer's first entry is enough to find it.
            DrawQuadMesh(*this, provider.GetEntry(provider.GetLayer(l).First).TextureIndex, out, &canvas);
            ++layers;
        }
        // Without a layer the canvas would stay blank; this names that cause ahead of the pixel
        // comparison.
        ASSERT_GT(layers, 0u);

        std::vector<LsTest::CoverageContour> all;
        // Font units to pixels: an em of 2048 units at 16 px makes one unit 1/128 of a pixel.
        const double scale = double(size) / ttf.UnitsPerEm;
        for (size_t i = 0; i < text.size(); ++i)
            for (LsTest::CoverageContour c : LsTest::FlattenOutline(outlines[i], scale))
            {
                // The contours are moved to the pens recorded while the layout was built, which
                // puts both pictures in one coordinate frame.
                for (auto& p : c)
                    p.X += pens[i], p.Y += baseline;
                all.push_back(c);
            }
        const LsTest::RasterImage exact = LsTest::ImageOf(LsTest::ExactCoverage(all));
        const int worst = LsTest::MaxDifference(canvas, exact);
        // Relative to the exact picture, so 3 % means the same at both sizes. It catches text that
        // is slightly too light or too heavy throughout, which the limit on single pixels would
        // let pass.
        const double ink = std::fabs(canvas.Ink() - exact.Ink()) / exact.Ink();
        std::printf("%g px: worst pixel %d, ink %.2f %%\n", double(size), worst, ink * 100);
        EXPECT_LE(worst, 48);
        EXPECT_LE(ink, 0.03);
    }
}

namespace
{

// Joins textures in CPU memory with the real mesh generator, so that highlight and underline
// meshes are truly tessellated and can be read back.
class GeneratorHAL final : public HAL
{
public:
    GeneratorHAL() : Generator(Memory::GetGlobalHeap()) { Textures.Adopt(new LsTest::CpuTextureManager()); }
    // Shutdown runs here while Textures and Generator still exist and the overrides still reach
    // this class. By the time the base destructor runs, both members are gone.
    ~GeneratorHAL() override { ShutdownHAL(); }
    TextureManager* GetTextureManager() const override { return Textures.GetPtr(); }
    MeshGenerator* GetMeshGenerator() override { return &Generator; }
    Ptr<LsTest::CpuTextureManager> Textures;
    MeshGeneratorImpl Generator;
};

// Triangles of ColorVertex16 meshes through their vertex matrix, filled at pixel centres with the
// alpha of their colour.
void DrawColorMesh(const LsTest::RecordingVertexOutput& out, LsTest::RasterImage* canvas)
{
    const auto* v = reinterpret_cast<const ColorVertex16*>(out.Vertices[0].data());
    const Matrix2x4& m = out.VertexMatrix;
    // Vertex positions are in the mesh's own units; the matrix recorded with the layer takes them
    // to canvas pixels, so every corner passes through it before areas are measured.
    auto at = [&](unsigned i) { return m.Transform(PointF{float(v[i].X), float(v[i].Y)}); };
    const std::vector<uint16_t>& ix = out.Indices[0];
    for (size_t k = 0; k + 2 < ix.size(); k += 3)
    {
        const PointF a = at(ix[k]), b = at(ix[k + 1]), c = at(ix[k + 2]);
        const double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (area == 0) continue;
        // The first corner's alpha, the top byte of the colour, stands for the whole triangle:
        // 0xFF0000FF gives 255. Alpha is not interpolated between corners.
        const uint8_t alpha = uint8_t(v[ix[k]].Color >> 24);
        // Scanning the whole canvas for each triangle needs no clipping, and at 6000 pixels it
        // costs little.
        for (int y = canvas->Y0; y < canvas->Y0 + canvas->Height; ++y)
            for (int x = canvas->X0; x < canvas->X0 + canvas->Width; ++x)
            {
                const double px = x + 0.5, py = y + 0.5;
                const double w0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
                const double w1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
                if (w0 < 0 || w1 < 0 || 1 - w0 - w1 < 0) continue;
                uint8_t& p = canvas->Pixels[size_t(y - canvas->Y0) * canvas->Width + (x - canvas->X0)];
                // The larger value wins instead of the sum, so a pixel centre on an edge shared by
                // two triangles is not counted twice.
                p = std::max(p, alpha);
            }
    }
}

} // namespace

TEST_F(PixelsTest, HighlightsAndUnderlinesCoverTheirPixels)
{
    Ptr<GeneratorHAL> hal;
    hal.Adopt(new GeneratorHAL());
    HALInitParams params;
    params.ConfigFlags = HALConfig_NoDefaultTarget;
    ASSERT_TRUE(hal->InitHAL(params));
    TextLayoutBuilder b;
    b.Bounds = RectF{0, 0, 100, 60};
    b.AddHighlight(RectF{10, 5, 60, 25}, 0xFF0000FF);
    // Given as x, y, length and style: 10 with length 50 ends at 60. The y of 30.3 falls to row
    // 30, while 40.9 below falls to 40.5 as its centre and, two pixels thick, spans 39.5 to 41.5.
    b.AddUnderline(10, 30.3f, 50, 0, 0xFF000000);
    b.AddUnderline(20, 40.9f, 30, 1, 0xFF000000);
    Ptr<TextLayout> layout;
    layout.Adopt(TextLayout::Create(b));
    // The layout holds no glyphs, so the provider is given no glyph cache.
    TextMeshProvider provider(nullptr);
    HMatrix m = hal->GetMatrixPool()->CreateMatrix(Matrix2x4());
    provider.CreateMeshData(hal.GetPtr(), layout.GetPtr(), m, Matrix4x4(), 1, 1, 0);
    LsTest::RasterImage canvas;
    canvas.Width = 100;
    canvas.Height = 60;
    canvas.Pixels.assign(6000, 0);
    for (unsigned l = 0; l < provider.GetLayerCount(); ++l)
    {
        LsTest::RecordingVertexOutput out;
        MeshRequest r;
        r.Layer = l;
        ASSERT_TRUE(provider.GetData(hal.GetPtr(), r, &out, 0));
        ASSERT_GT(out.Fills[0].VertexCount, 1u) << "layer " << l;
        DrawColorMesh(out, &canvas);
    }
    // The highlight; the thin underline on the row of its y, the thick one a row above and below.
    std::vector<LsTest::CoverageContour> expected = {
        LsTest::Rect(10, 5, 60, 25), LsTest::Rect(10, 30, 60, 31), LsTest::Rect(20, 39.5, 50, 41.5)};
    const LsTest::RasterImage exact = LsTest::ImageOf(LsTest::ExactCoverage(expected));
    // Rows 39 and 41 of the thick line are exactly half covered, but the rasterizer sets a pixel
    // fully or not at all, so a difference of about 128 is expected there.
    EXPECT_LE(LsTest::MaxDifference(canvas, exact), 128) << "half-covered edge rows at most";
    // The exact ink is 1000 + 50 + 60 = 1110 pixels. Drawing both half rows fully, or neither, is
    // off by 30 pixels or 2.7 %, just within the limit.
    EXPECT_LE(std::fabs(canvas.Ink() - exact.Ink()) / exact.Ink(), 0.03);
    EXPECT_EQ(canvas.At(35, 15), 255);
    EXPECT_EQ(canvas.At(35, 30), 255);
    // The rows beside the thin line must be empty, which the tolerance of 128 above would not
    // prove.
    EXPECT_EQ(canvas.At(35, 29), 0);
    EXPECT_EQ(canvas.At(35, 31), 0);
    EXPECT_EQ(canvas.At(35, 40), 255);
}
