// DejaVu Sans' printable glyphs through the rasterizer and the auto-hinter: the outline comes from
// the TrueType file, the curves are flattened by the renderer's flattener (or finely in the test),
// and the images are compared with the exact coverage of the same points.
#include "render/glyph/GlyphAutoHinter.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/GlyphRaster.h"
#include "tests/render/support/TrueTypeOutline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::CoverageContour;
using LsTest::GlyphOutline;

namespace
{
using DejaVuGlyphTest = LsTest::KernelFixture;

// Curves split into 64 straight pieces each: within a thousandth of a pixel at these sizes.
std::vector<CoverageContour> FlattenFinely(const GlyphOutline& outline, double scale)
{
    std::vector<CoverageContour> out;
    for (const LsTest::OutlineContour& c : outline)
    {
        out.push_back({{c.X * scale, -c.Y * scale}});
        for (const LsTest::OutlineSegment& s : c.Segments)
        {
            if (!s.Quad)
            {
                out.back().push_back({s.X * scale, -s.Y * scale});
                continue;
            }
            const double x0 = out.back().back().X, y0 = out.back().back().Y;
            const double cx = s.CX * scale, cy = -s.CY * scale, x1 = s.X * scale, y1 = -s.Y * scale;
            for (int i = 1; i <= 64; ++i)
            {
                const double t = i / 64.0, u = 1 - t;
                out.back().push_back(
                    {u * u * x0 + 2 * u * t * cx + t * t * x1, u * u * y0 + 2 * u * t * cy + t * t * y1});
            }
        }
    }
    return out;
}

LsTest::RasterImage Rasterize(Rasterizer& r, const std::vector<CoverageContour>& contours)
{
    r.Clear();
    LsTest::FeedContours(r, contours);
    return LsTest::RenderAll(r);
}
} // namespace

// Against the exact coverage of the same points the rasterizer is off by up to 3 levels in a few
// glyphs (the stepping floors crossing points, see RasterizerTest). Against the true outline the
// flattener's quarter-pixel tolerance decides: no pixel more than 64 off; chords lie inside convex
// curves and partial pixels count 256 levels where the reference counts 255 (+0.4 %), so small
// glyphs, mostly edge pixels, differ most in ink.
TEST_F(DejaVuGlyphTest, PrintableGlyphsMatchTheirExactCoverage)
{
    LsTest::TrueTypeFont font;
    ASSERT_TRUE(font.Open(LsTest::DejaVuSansPath)) << LsTest::DejaVuSansPath;
    Rasterizer r(Memory::GetGlobalHeap());
    GlyphOutline outline;
    const struct
    {
        int Pixels;
        double Ink;
    } sizes[] = {{12, 0.025}, {24, 0.015}, {44, 0.01}};
    for (const auto& size : sizes)
    {
        int worstSame = 0, worstFine = 0;
        double worstInk = 0;
        for (unsigned long code = 0x21; code < 0x7F; ++code)
        {
            SCOPED_TRACE(testing::Message() << size.Pixels << " px, code " << code);
            ASSERT_TRUE(font.Outline(code, &outline));
            const double scale = double(size.Pixels) / font.UnitsPerEm;
            const std::vector<CoverageContour> flat = LsTest::FlattenOutline(outline, scale);
            const LsTest::RasterImage image = Rasterize(r, flat);
            const int same = LsTest::MaxDifference(image, LsTest::ImageOf(LsTest::ExactCoverage(flat)));
            const LsTest::RasterImage exact =
                LsTest::ImageOf(LsTest::ExactCoverage(FlattenFinely(outline, scale)));
            const int fine = LsTest::MaxDifference(image, exact);
            const double ink = std::fabs(image.Ink() - exact.Ink()) / exact.Ink();
            EXPECT_LE(same, 3);
            EXPECT_LE(fine, 64);
            EXPECT_LE(ink, size.Ink);
            worstSame = std::max(worstSame, same);
            worstFine = std::max(worstFine, fine);
            worstInk = std::max(worstInk, ink);
        }
        std::printf("%d px: worst pixel %d against the same points, %d against the fine outline; worst ink "
                    "%.2f %%\n",
                    size.Pixels, worstSame, worstFine, worstInk * 100);
    }
}

// Grid-fitted at 12 px as the glyph cache feeds the auto-hinter: 64 hinter units per pixel, curves
// flattened at half a pixel, the font's x-height and cap height. The bottoms and tops land on pixel
// edges, so the first and last inked rows carry (nearly) the ink of the rows next to them. Only y is
// fitted: the stems keep their fractional x, so no pixel of those rows need be full.
TEST_F(DejaVuGlyphTest, FittedGlyphsHaveFullBottomAndTopRows)
{
    LsTest::TrueTypeFont font;
    ASSERT_TRUE(font.Open(LsTest::DejaVuSansPath)) << LsTest::DejaVuSansPath;
    GlyphAutoHinter hinter(Memory::GetGlobalHeap(), 0);
    Rasterizer r(Memory::GetGlobalHeap());
    const int px = 12, nominal = px * 64;
    const double k = double(nominal) / font.UnitsPerEm;
    ToleranceParams tol;
    tol.CurveTolerance *= float(nominal) / (2 * px);
    tol.CollinearityTolerance *= float(nominal) / (2 * px);
    for (unsigned long code : {'x', 'H'})
    {
        SCOPED_TRACE(char(code));
        GlyphOutline outline;
        ASSERT_TRUE(font.Outline(code, &outline));
        hinter.Clear();
        hinter.SetNominalSize(nominal);
        for (const LsTest::OutlineContour& c : outline)
        {
            hinter.MoveTo(float(c.X * k), float(c.Y * k));
            for (const LsTest::OutlineSegment& s : c.Segments)
                if (s.Quad)
                    TessellateQuadCurve(&hinter, tol, float(s.CX * k), float(s.CY * k), float(s.X * k),
                                        float(s.Y * k));
                else
                    hinter.AddVertex(float(s.X * k), float(s.Y * k));
            hinter.ClosePath();
        }
        hinter.Fit(px, 0, int32_t(font.XHeight * k), int32_t(font.CapHeight * k));
        ASSERT_EQ(hinter.GetUnit(), 64);
        EXPECT_EQ(hinter.LookupY(hinter.GetMinY()) % 64, 0);
        EXPECT_EQ(hinter.LookupY(hinter.GetMaxY()) % 64, 0);
        r.Clear();
        for (uint64_t i = 0; i < hinter.GetContourCount(); ++i)
        {
            const GlyphAutoHinter::Contour& c = hinter.GetContour(i);
            if (c.VertexCount <= 2) continue;
            for (uint32_t j = 0; j < c.VertexCount; ++j)
            {
                const GlyphAutoHinter::Vertex& v = hinter.GetVertex(uint64_t(c.FirstVertex) + j);
                const float x = float(v.X) / 64, y = -float(hinter.LookupY(v.Y)) / 64;
                j == 0 ? r.MoveTo(x, y) : r.LineTo(x, y);
            }
            r.ClosePath();
        }
        const LsTest::RasterImage image = LsTest::RenderAll(r);
        std::vector<double> rows;
        for (int y = 0; y < image.Height; ++y)
        {
            double sum = 0;
            for (int x = 0; x < image.Width; ++x)
                sum += image.Pixels[size_t(y) * image.Width + x];
            if (sum != 0) rows.push_back(sum);
        }
        ASSERT_GE(rows.size(), 3u);
        EXPECT_GE(rows.front(), 0.9 * rows[1]);
        EXPECT_GE(rows.back(), 0.9 * rows[rows.size() - 2]);
    }
}
