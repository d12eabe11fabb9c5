#include "render/glyph/Rasterizer.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/GlyphRaster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::CoverageContour;

namespace
{
using RasterizerTest = LsTest::KernelFixture;

using Raster = LsTest::RasterImage;
using LsTest::RenderAll;

void Feed(Rasterizer& r, const std::vector<CoverageContour>& contours)
{
    LsTest::FeedContours(r, contours);
}

CoverageContour Rect(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

int MaxDifference(const Raster& r, const LsTest::CoverageImage& ref)
{
    return LsTest::MaxDifference(r, LsTest::ImageOf(ref));
}
} // namespace

TEST_F(RasterizerTest, SquaresAndRectanglesGiveTheirExactCoverage)
{
    struct Case
    {
        const char* Name;
        std::vector<CoverageContour> Contours;
        int X0, Y0, Width, Height;
        std::vector<uint8_t> Pixels;
    };
    const Case cases[] = {
        // A corner at exactly 1.0 lies in cell 1.
        {"unit square", {Rect(0, 0, 1, 1)}, 0, 0, 2, 2, {255, 0, 0, 0}},
        {"half-pixel square", {Rect(0.5, 0.5, 1.5, 1.5)}, 0, 0, 2, 2, {64, 64, 64, 64}},
        {"quarter offsets", {Rect(0.25, 0, 3.25, 1)}, 0, 0, 4, 2, {192, 255, 255, 64, 0, 0, 0, 0}},
        // Same direction twice saturates instead of doubling.
        {"twice",
         {Rect(0.25, 0, 3.25, 1), Rect(0.25, 0, 3.25, 1)},
         0,
         0,
         4,
         2,
         {255, 255, 255, 128, 0, 0, 0, 0}},
    };
    Rasterizer r(Memory::GetGlobalHeap());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        r.Clear();
        Feed(r, c.Contours);
        const Raster out = RenderAll(r);
        EXPECT_EQ(out.X0, c.X0);
        EXPECT_EQ(out.Y0, c.Y0);
        ASSERT_EQ(out.Width, c.Width);
        ASSERT_EQ(out.Height, c.Height);
        EXPECT_EQ(out.Pixels, c.Pixels);
    }
}

TEST_F(RasterizerTest, OppositeDirectionsCancelButStillPrepare)
{
    Rasterizer r(Memory::GetGlobalHeap());
    CoverageContour back = Rect(0.25, 0, 3.25, 1);
    std::reverse(back.begin(), back.end());
    Feed(r, {Rect(0.25, 0, 3.25, 1), back});
    ASSERT_TRUE(r.PrepareRows());
    const Raster out = RenderAll(r);
    for (uint8_t v : out.Pixels)
        EXPECT_EQ(v, 0);
}

TEST_F(RasterizerTest, EmptyOutlinesPrepareNothing)
{
    Rasterizer r(Memory::GetGlobalHeap());
    EXPECT_FALSE(r.PrepareRows());
    r.MoveTo(0, 2);
    r.LineTo(10, 2);
    r.LineTo(3, 2);
    r.ClosePath();
    EXPECT_FALSE(r.PrepareRows()); // horizontal lines only
}

TEST_F(RasterizerTest, RowsAreBuiltOnceAndRenderedWithTheirPixelSize)
{
    Rasterizer r(Memory::GetGlobalHeap());
    Feed(r, {Rect(0.25, 0, 3.25, 1)});
    ASSERT_TRUE(r.PrepareRows());
    Feed(r, {Rect(0.25, 1, 3.25, 2)}); // stored, but the rows stay
    ASSERT_TRUE(r.PrepareRows());
    EXPECT_EQ(r.GetRowCount(), 2u);
    uint8_t row[17];
    std::fill(row, row + 17, 7);
    r.RenderRow(0, row, 4, 0);
    const uint8_t want[17] = {192, 192, 192, 192, 255, 255, 255, 255, 255, 255, 255, 255, 64, 64, 64, 64, 7};
    EXPECT_TRUE(std::equal(row, row + 17, want));
    std::fill(row, row + 17, 7);
    r.RenderRow(r.GetRowCount(), row, 4, 0);
    for (uint8_t v : row)
        EXPECT_EQ(v, 7);
}

TEST_F(RasterizerTest, GammaTablesMapCoverageAndSurviveClear)
{
    GammaTable t;
    t.Build(0.4f);
    EXPECT_EQ(t.Values[1], 28);
    EXPECT_EQ(t.Values[64], 147);
    EXPECT_EQ(t.Values[128], 194);
    EXPECT_EQ(t.Values[254], 255);
    Rasterizer r(Memory::GetGlobalHeap());
    r.SetGamma(1, 0.4f);
    r.Clear();
    EXPECT_EQ(r.GetGamma(1), 0.4f);
    EXPECT_EQ(r.GetGammaTable(1).Values[128], 194);
    EXPECT_EQ(r.GetGammaTable(0).Values[128], 128);
    Feed(r, {Rect(0.5, 0, 1, 1)});
    ASSERT_TRUE(r.PrepareRows());
    uint8_t px = 0;
    r.RenderRow(0, &px, 1, 1);
    EXPECT_EQ(px, 194);
}

TEST_F(RasterizerTest, TessellatorQueriesAnswerNothing)
{
    Rasterizer r(Memory::GetGlobalHeap());
    Matrix2x4 m(2, 0, 0, 2, 5, 5);
    EXPECT_EQ(r.MapBoundsToRect(&m, 1, 2, 3, 4), Matrix2x4());
    EXPECT_EQ(r.GetVertexCount() + r.GetMeshCount() + r.GetMeshVertexCount(0) + r.GetMeshTriangleCount(0),
              0u);
    EXPECT_EQ(r.GetVertices(nullptr, nullptr, 0), 0u);
    r.MoveTo(1.5f, 2.5f);
    r.AddVertex(3.25f, 4.0f);
    EXPECT_EQ(r.GetLastX(), 3.25f);
    EXPECT_EQ(r.GetLastY(), 4.0f);
}

// Axis-aligned rectangles on the 1/256 grid cross rows and columns at grid points, so the stepping is
// exact and only the final mapping differs: coverage counts 256 levels where the reference counts
// 255, and the shift floors, which rounds a negative coverage (Rect's order, y down) away from zero:
// within 1 level for the reversed rectangles, 2 for the others.
TEST_F(RasterizerTest, RandomRectanglesMatchTheExactCoverage)
{
    std::mt19937 rng(890);
    std::uniform_int_distribution<int> coord(0, 10 * 256);
    Rasterizer r(Memory::GetGlobalHeap());
    for (int round = 0; round < 300; ++round)
    {
        SCOPED_TRACE(round);
        std::vector<CoverageContour> contours;
        for (int k = 0; k < 1 + round % 4; ++k)
        {
            const int a = coord(rng), b = coord(rng), c = coord(rng), d = coord(rng);
            if (a == b || c == d) continue;
            CoverageContour rect = Rect(std::min(a, b) / 256.0, std::min(c, d) / 256.0,
                                        std::max(a, b) / 256.0, std::max(c, d) / 256.0);
            if (round % 2) std::reverse(rect.begin(), rect.end());
            contours.push_back(rect);
        }
        r.Clear();
        Feed(r, contours);
        EXPECT_LE(MaxDifference(RenderAll(r), LsTest::ExactCoverage(contours)), round % 2 ? 1 : 2);
    }
}

// Random polygons on the 1/256 grid, overlapping or not, both directions. Besides the scale (up to 1
// level), the stepping floors the x where a line leaves a row and the height where it leaves a column
// (up to about 1 level per edge in a pixel, always toward the same side), and the final shift floors
// negative coverage away from zero (under 1 level): a few pixels in a thousand end 2 or 3 levels off.
TEST_F(RasterizerTest, RandomPolygonsMatchTheExactCoverage)
{
    std::mt19937 rng(89);
    std::uniform_int_distribution<int> coord(0, 12 * 256);
    std::uniform_int_distribution<int> count(3, 9);
    Rasterizer r(Memory::GetGlobalHeap());
    for (int round = 0; round < 300; ++round)
    {
        SCOPED_TRACE(round);
        std::vector<CoverageContour> contours;
        const int n = 1 + round % 3;
        for (int k = 0; k < n; ++k)
        {
            CoverageContour c;
            const int points = count(rng);
            for (int i = 0; i < points; ++i)
                c.push_back({coord(rng) / 256.0, coord(rng) / 256.0});
            contours.push_back(c);
        }
        // Non-zero winding: the reference sums signed areas, which matches only where contours do
        // not wind more than once; keep to simple shapes: convex hulls of the random points.
        for (CoverageContour& c : contours)
        {
            std::sort(c.begin(), c.end(),
                      [](auto& a, auto& b) { return a.X < b.X || (a.X == b.X && a.Y < b.Y); });
            CoverageContour hull;
            for (int pass = 0; pass < 2; ++pass)
            {
                const size_t base = hull.size();
                for (const auto& p : c)
                {
                    while (hull.size() >= base + 2)
                    {
                        const auto& a = hull[hull.size() - 2];
                        const auto& b = hull.back();
                        if ((b.X - a.X) * (p.Y - a.Y) - (b.Y - a.Y) * (p.X - a.X) <= 0)
                            hull.pop_back();
                        else
                            break;
                    }
                    hull.push_back(p);
                }
                hull.pop_back();
                std::reverse(c.begin(), c.end());
            }
            if (round % 2) std::reverse(hull.begin(), hull.end());
            c = hull;
        }
        contours.erase(std::remove_if(contours.begin(), contours.end(), [](auto& c) { return c.size() < 3; }),
                       contours.end());
        r.Clear();
        Feed(r, contours);
        const Raster out = RenderAll(r);
        // Overlapping contours of one direction: the reference's |sum| saturates like the rasterizer.
        EXPECT_LE(MaxDifference(out, LsTest::ExactCoverage(contours)), 3);
    }
}

TEST_F(RasterizerTest, HostileInputStaysDefined)
{
    Rasterizer r(Memory::GetGlobalHeap());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    r.MoveTo(0, 0);
    r.LineTo(1e9f, 5);
    r.LineTo(nan, 3);
    r.LineTo(-1e9f, inf);
    r.LineTo(-1e9f, -1e9f);
    r.ClosePath();
    r.MoveTo(nan, nan);
    r.LineTo(100000, 0.5f); // a 100,000 px line
    r.LineTo(0, 1.5f);
    r.ClosePath();
    ASSERT_TRUE(r.PrepareRows());
    EXPECT_GE(r.GetMinX(), -16384);
    EXPECT_LE(r.GetMaxX(), 16384);
    std::vector<uint8_t> row(size_t(r.GetMaxX() - r.GetMinX() + 1));
    for (unsigned y = 0; y < r.GetRowCount(); y += 97)
        r.RenderRow(y, row.data(), 1, 0);

    // 20,000 overlapping contours of one direction saturate at 255.
    r.Clear();
    for (int i = 0; i < 20000; ++i)
        Feed(r, {Rect(0.25, 0.5, 2.75, 2.5)});
    ASSERT_TRUE(r.PrepareRows());
    const Raster out = RenderAll(r);
    EXPECT_EQ(out.At(0, 1), 255);
    EXPECT_EQ(out.At(1, 1), 255);
    EXPECT_EQ(out.At(2, 1), 255);

    // Gamma powers that mean nothing give the identity table.
    for (const float power : {nan, inf, -inf, 0.0f, -2.0f})
    {
        r.SetGamma(0, power);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(r.GetGammaTable(0).Values[i], i) << power;
    }
}
