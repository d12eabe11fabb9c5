// Lines of the first glyphs of three conformance-corpus fonts (as the loader reads them) at 16 and
// 40 px, built into raster glyph quads by the text mesh provider and drawn by a small software
// rasterizer from the emitted vertices and the glyph cache's CPU textures (bilinear), against the
// exact coverage of the outlines at the layout's pen positions: no pixel more than 48 off, ink within
// 3 %.
#include "fx/load/CompactFont.h"
#include "fx/load/ShapeGlyphFont.h"
#include "render/text/TextMeshProvider.h"
#include "tests/fx/load/CompactedFontSupport.h"
#include "tests/render/glyph/GlyphCacheSupport.h"
#include "tests/render/support/FakeMeshTools.h"
#include "tests/render/support/GlyphRaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Render;
using namespace Lodestone::Render::Text;

namespace
{

// Indices 0 to 9 make up each line, and a font with fewer than ten glyphs is passed over, so the
// loop in CheckFont never asks for an index the font lacks.
constexpr unsigned GlyphsPerLine = 10;
constexpr unsigned Fonts = 3;

// Shared by the CheckFont calls, which add to it under Lock. A line that could not be drawn is not
// counted, so it shows up as a wrong total and not as a failure text.
struct Results
{
    std::mutex Lock;
    unsigned Lines = 0;
    std::vector<std::string> Failures;
};

// The triangles of a raster glyph mesh filled at pixel centres, texels sampled bilinearly.
void DrawQuads(const LsTest::RecordingVertexOutput& out, const ImagePlane& tex, unsigned tw, unsigned th,
               LsTest::RasterImage* canvas)
{
    auto texel = [&](int x, int y) -> double
    {
        if (x < 0 || y < 0 || x >= int(tw) || y >= int(th)) return 0;
        return tex.pData[size_t(y) * tex.Pitch + size_t(x)];
    };
    const auto* v = reinterpret_cast<const TexturedColorVertex*>(out.Vertices[0].data());
    const std::vector<uint16_t>& ix = out.Indices[0];
    for (size_t k = 0; k + 2 < ix.size(); k += 3)
    {
        const TexturedColorVertex &a = v[ix[k]], &b = v[ix[k + 1]], &c = v[ix[k + 2]];
        // Twice the signed area. Its sign cancels in the weights below, so both windings are
        // filled; a zero area would divide by zero.
        const double area = (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X);
        if (area == 0) continue;
        const int x1 = int(std::floor(std::min({a.X, b.X, c.X}))),
                  x2 = int(std::ceil(std::max({a.X, b.X, c.X})));
        const int y1 = int(std::floor(std::min({a.Y, b.Y, c.Y}))),
                  y2 = int(std::ceil(std::max({a.Y, b.Y, c.Y})));
        for (int y = std::max(y1, canvas->Y0); y < std::min(y2, canvas->Y0 + canvas->Height); ++y)
            for (int x = std::max(x1, canvas->X0); x < std::min(x2, canvas->X0 + canvas->Width); ++x)
            {
                const double px = x + 0.5, py = y + 0.5;
                // Barycentric weights from edge cross products. For (0,0), (4,0), (0,4) the area
                // is 16, and the centre (0.5, 0.5) gets 12/16 = 0.75, 2/16 = 0.125 and the
                // remaining 0.125.
                const double w0 = ((b.X - px) * (c.Y - py) - (b.Y - py) * (c.X - px)) / area;
                const double w1 = ((c.X - px) * (a.Y - py) - (c.Y - py) * (a.X - px)) / area;
                const double w2 = 1 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                // With two triangles of three indices to a quad, k % 6 == 3 is the second one. It
                // gives up centres that lie exactly on its edges, because the blend below adds and
                // the shared diagonal would otherwise be drawn twice.
                if ((w0 == 0 || w1 == 0 || w2 == 0) && (k % 6) == 3) continue;
                // Texel centres lie at half positions: a scaled coordinate of 3.5 becomes 3.0,
                // which reads texel 3 with no share of texel 4.
                const double u = (w0 * a.U + w1 * b.U + w2 * c.U) * tw - 0.5;
                const double t = (w0 * a.V + w1 * b.V + w2 * c.V) * th - 0.5;
                const int u0 = int(std::floor(u)), t0 = int(std::floor(t));
                const double fu = u - u0, ft = t - t0;
                const double value = (texel(u0, t0) * (1 - fu) + texel(u0 + 1, t0) * fu) * (1 - ft) +
                                     (texel(u0, t0 + 1) * (1 - fu) + texel(u0 + 1, t0 + 1) * fu) * ft;
                uint8_t& p = canvas->Pixels[size_t(y - canvas->Y0) * canvas->Width + (x - canvas->X0)];
                p = uint8_t(std::min(255.0, p + value + 0.5));
            }
    }
}

// Sets one line of glyphs twice over, through the layout, mesh provider and glyph cache onto a
// canvas, and as flattened outlines at the same pens, then compares the two pictures at both
// sizes.
void CheckFont(Font* font, Results& results)
{
    Ptr<LsTest::GlyphTestHAL> hal;
    hal.Adopt(new LsTest::GlyphTestHAL());
    if (!hal->Init()) return;
    Ptr<GlyphCache> cache;
    cache.Adopt(new GlyphCache());
    cache->SetHal(hal->GetGlyphCacheHost(), hal->GetPrimitiveFillManager());
    GlyphFontHandle* handle = cache->RegisterFont(font);
    for (const float size : {16.0f, 40.0f})
    {
        const float baseline = 2 * size;
        // Whole-pixel advances, 18 at 16 px and 44 at 40 px, keep all pens of a line at the same
        // fraction of a pixel.
        const float advance = std::round(size * 1.1f);
        TextLayoutBuilder b;
        b.Params.GlyphParams.KeyFlags = RasterGlyphKey::Flag_QuarterPixel;
        b.SetFont(font, size);
        b.SetPosition(4, baseline);
        // The reference: each outline flattened at the pen it is drawn at.
        std::vector<LsTest::CoverageContour> all;
        for (unsigned g = 0; g < GlyphsPerLine; ++g)
        {
            b.AddGlyph(uint16_t(g), advance, false, false, false);
            TextRunState run;
            run.pFont = font;
            run.pFontHandle = handle;
            cache->GetGlyphShape(run, hal->GetToleranceParams(), g, 0, false, false, 0);
            // A glyph without an outline adds nothing to the reference, but the layout already has
            // it and later pens come from g, so the two stay aligned.
            if (!run.pOutline) continue;
            for (LsTest::CoverageContour c : LsTest::FlattenShape(*run.pOutline, size / 1024.0f))
            {
                for (auto& p : c)
                    p.X += 4 + g * advance, p.Y += baseline;
                all.push_back(c);
            }
        }
        Ptr<TextLayout> layout;
        layout.Adopt(TextLayout::Create(b));
        TextMeshProvider provider(cache.GetPtr());
        HMatrix m = hal->GetMatrixPool()->CreateMatrix(Matrix2x4());
        provider.CreateMeshData(hal.GetPtr(), layout.GetPtr(), m, Matrix4x4(), 1, 1, 1);
        // The cache's updates are flushed once the mesh data has been built and before its
        // textures are read as pixels below.
        cache->FlushUpdates();
        LsTest::RasterImage canvas;
        // Four pixels of margin at each end: 188 by 48 at 16 px, 448 by 120 at 40 px.
        canvas.Width = int(8 + GlyphsPerLine * advance);
        canvas.Height = int(3 * size);
        canvas.Pixels.assign(size_t(canvas.Width) * canvas.Height, 0);
        bool drawn = false;
        for (unsigned l = 0; l < provider.GetLayerCount(); ++l)
        {
            if (provider.GetLayer(l).Type != TextLayer_RasterGlyphs) continue;
            LsTest::RecordingVertexOutput out;
            MeshRequest r;
            r.Layer = l;
            if (!provider.GetData(hal.GetPtr(), r, &out, 1)) continue;
            const unsigned texture = provider.GetEntry(provider.GetLayer(l).First).TextureIndex;
            auto* t = static_cast<LsTest::CpuTexture*>(cache->GetTexture(texture));
            ImagePlane plane;
            if (!t || !t->Pixels || !t->Pixels->GetImageData().GetPlane(0, &plane)) continue;
            DrawQuads(out, plane, cache->GetTextureWidth(), cache->GetTextureHeight(), &canvas);
            drawn = true;
        }
        if (!drawn || all.empty()) continue;
        const LsTest::RasterImage exact = LsTest::ImageOf(LsTest::ExactCoverage(all));
        const int worst = LsTest::MaxDifference(canvas, exact);
        // The lower bound of 1 keeps an almost empty reference from blowing up the ratio.
        const double ink = std::fabs(canvas.Ink() - exact.Ink()) / std::max(1.0, exact.Ink());
        std::lock_guard<std::mutex> hold(results.Lock);
        ++results.Lines;
        std::printf("%s at %g px: worst pixel %d, ink %.2f %%\n", font->GetName() ? font->GetName() : "?",
                    double(size), worst, ink * 100);
        if (worst > 48 || ink > 0.03)
            results.Failures.push_back(std::string(font->GetName() ? font->GetName() : "?") + " at " +
                                       std::to_string(int(size)) + ": " + std::to_string(worst) + ", ink " +
                                       std::to_string(ink * 100) + " %");
    }
}

using TextCorpusPixelsTest = LsTest::KernelFixture;

TEST_F(TextCorpusPixelsTest, LinesOfCorpusFontsMatchTheExactCoverageOfTheirOutlines)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";
    Results results;
    std::mutex taking;
    unsigned taken = 0;
    LsTest::OnCompactedFont = [&](LsTest::BuiltFont& f)
    {
        // Checked before a slot is claimed, so a small font does not use up one of the three.
        if (f.Shapes->GetGlyphCount() < GlyphsPerLine) return;
        {
            // Held just to claim a slot; the slow comparison runs outside it.
            std::lock_guard<std::mutex> hold(taking);
            if (taken >= Fonts) return;
            ++taken;
        }
        CheckFont(f.Shapes.GetPtr(), results);
    };
    LsTest::LoadCompactedFonts(files);
    // The callback refers to locals of this test, so it is taken out before they go.
    LsTest::OnCompactedFont = nullptr;
    EXPECT_EQ(results.Lines, 2 * Fonts);
    EXPECT_TRUE(results.Failures.empty())
        << results.Failures.size()
        << " failures, first: " << (results.Failures.empty() ? "" : results.Failures.front());
}

} // namespace
