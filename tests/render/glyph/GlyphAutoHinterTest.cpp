#include "render/glyph/GlyphAutoHinter.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/tess/support/TessFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{
using GlyphAutoHinterTest = LsTest::KernelFixture;

struct P
{
    float X, Y;
};

void Contour(GlyphAutoHinter& h, const std::vector<P>& pts)
{
    h.MoveTo(pts[0].X, pts[0].Y);
    for (size_t i = 1; i < pts.size(); ++i)
        h.AddVertex(pts[i].X, pts[i].Y);
    h.ClosePath();
}

// A counter-clockwise (y up) bar from y0 to y1: a bottom edge at y0, a top edge at y1.
std::vector<P> Bar(float x, float y0, float y1)
{
    return {{x, y0}, {x + 50, y0}, {x + 50, y1}, {x, y1}};
}
} // namespace

// Unit 64, base 768 (nominal 768 at 12 px).
TEST_F(GlyphAutoHinterTest, BottomsRoundAndTopsMoveUpToThePixelGrid)
{
    struct Case
    {
        float Bottom, Top;
        int SnappedBottom, SnappedTop;
    };
    // The glyph also reaches y -200 and 1000 (its lowest row snaps, the lower third ends at 200).
    const Case cases[] = {{40, 300, 64, 320}, {30, 320, 0, 384}, {31, 350, 64, 384}};
    GlyphAutoHinter h(Memory::GetGlobalHeap(), 768);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Bottom);
        h.Clear();
        Contour(h, Bar(0, -200, 1000));
        Contour(h, Bar(100, c.Bottom, c.Top));
        h.Fit(12, 0, 0, 0);
        EXPECT_EQ(h.GetUnit(), 64);
        EXPECT_EQ(h.GetBase(), 768);
        EXPECT_EQ(h.LookupY(-200), -192);
        EXPECT_EQ(h.LookupY(int(c.Bottom)), c.SnappedBottom);
        EXPECT_EQ(h.LookupY(int(c.Top)), c.SnappedTop);
    }
}

TEST_F(GlyphAutoHinterTest, TopsNearTheXHeightShareItsSnap)
{
    GlyphAutoHinter h(Memory::GetGlobalHeap(), 768);
    Contour(h, Bar(0, -200, 1000));
    Contour(h, Bar(100, 0, 345));
    h.Fit(12, 0, 340, 700);
    EXPECT_EQ(h.LookupY(345), 384);
    // Two tops 40 units apart: the second replaces the first snap.
    h.Clear();
    Contour(h, Bar(0, -200, 1000));
    Contour(h, Bar(100, 0, 400));
    Contour(h, Bar(200, 0, 440));
    h.Fit(12, 0, 0, 0);
    EXPECT_EQ(h.LookupY(440), 448);
    for (uint64_t i = 0; i < h.GetSnapCount(); ++i)
        EXPECT_NE(h.GetSnap(i).From, 400);
}

TEST_F(GlyphAutoHinterTest, DegenerateOutlinesPassUnchanged)
{
    GlyphAutoHinter h(Memory::GetGlobalHeap(), 768);
    h.MoveTo(0, 0);
    h.LineTo(0.5f, 0.7f); // the same 16-bit point
    h.LineTo(100, 300);
    h.ClosePath();
    EXPECT_EQ(h.GetContour(0).VertexCount, 3u); // closed back to the start
    h.Fit(12, 0, 340, 700);
    EXPECT_EQ(h.GetContour(0).VertexCount, 2u); // the closing duplicate dropped
    EXPECT_EQ(h.GetYTableSize(), 0u);
    EXPECT_EQ(h.LookupY(300), 300);
}

// Hostile values finish: a pixel size above the nominal size (unit 1), a top on the end snap's row,
// coordinates beyond 16 bits and NaN.
TEST_F(GlyphAutoHinterTest, HostileFitsFinish)
{
    GlyphAutoHinter h(Memory::GetGlobalHeap(), 768);
    Contour(h, Bar(0, 0, 3072));
    h.Fit(4000, 0, 340, 700);
    EXPECT_EQ(h.GetUnit(), 1);
    EXPECT_EQ(h.LookupY(3072), 3072); // the end snap's row is not fitted
    EXPECT_LE(h.LookupY(3071), 3072);
    h.Clear();
    Contour(h, {{0, -1e9f}, {1e9f, 0}, {std::numeric_limits<float>::quiet_NaN(), 1e9f}, {-5, 3}});
    h.Fit(1, 0, -40000, 40000);
    h.Fit(0, 0, 0, 0);
    h.SetNominalSize(1 << 30);
    h.Fit(7, 0, 0, 0);
    EXPECT_GE(h.GetBase(), 0);
}

// Every fitted row lies on the line between the snaps around it, truncated toward zero, whatever the
// snaps' order of targets (falling targets step downwards).
TEST_F(GlyphAutoHinterTest, RowsFollowTheLinesBetweenSnaps)
{
    std::mt19937 rng(83);
    GlyphAutoHinter h(Memory::GetGlobalHeap(), 768);
    uint64_t rowsChecked = 0;
    for (int round = 0; round < 200; ++round)
    {
        h.Clear();
        const int bars = 1 + int(rng() % 6);
        for (int b = 0; b < bars; ++b)
        {
            const float y0 = float(int(rng() % 2400) - 900);
            Contour(h, Bar(float(b * 60), y0, y0 + float(1 + rng() % 900)));
        }
        const int px = 1 + int(rng() % 40);
        h.Fit(px, 0, int(rng() % 600), int(rng() % 900));
        const uint64_t n = h.GetSnapCount();
        if (h.GetYTableSize() == 0 || n < 2) continue;
        uint64_t k = 1;
        for (int32_t y = h.GetMinY(); y <= h.GetMaxY(); ++y)
        {
            if (y <= -4 * h.GetBase() || y >= 4 * h.GetBase()) continue;
            while (k + 1 < n && y >= h.GetSnap(k).From)
                ++k;
            const GlyphAutoHinter::Snap p0 = h.GetSnap(k - 1), p1 = h.GetSnap(k);
            const int64_t expected =
                (int64_t(p1.To) - p0.To) * (int64_t(y) - p0.From) / (int64_t(p1.From) - p0.From) + p0.To;
            ASSERT_EQ(h.LookupY(y), expected) << "round " << round << " row " << y;
            ++rowsChecked;
        }
    }
    EXPECT_GT(rowsChecked, 10000u);
}

// Glyph after glyph the hinter reuses its pages instead of asking its owner heap again; a glyph of
// many rows takes more, which Clear gives back. Fits after a reused heap match a fresh hinter's.
TEST_F(GlyphAutoHinterTest, ClearKeepsUsualPagesAndReleasesLargeOnes)
{
    LsTest::FaultHeap owner;
    GlyphAutoHinter h(&owner, 768);
    GlyphAutoHinter fresh(Memory::GetGlobalHeap(), 768);
    auto glyph = [](GlyphAutoHinter& g, float top)
    {
        g.Clear();
        Contour(g, Bar(0, -200, top));
        Contour(g, Bar(100, 40, 300));
        g.Fit(12, 0, 340, 700);
    };
    glyph(h, 1100); // the tallest of the run
    const uint64_t allocs = owner.Allocs;
    for (int k = 0; k < 50; ++k)
    {
        glyph(h, float(600 + 10 * k));
        glyph(fresh, float(600 + 10 * k));
        ASSERT_EQ(h.GetYTableSize(), fresh.GetYTableSize());
        for (int32_t y = -200; y <= 600 + 10 * k; ++y)
            ASSERT_EQ(h.LookupY(y), fresh.LookupY(y)) << k << " " << y;
    }
    EXPECT_EQ(owner.Allocs, allocs);
    // 60,000 rows of flags and table: far more than a usual glyph.
    h.SetNominalSize(8000);
    glyph(h, 30000);
    h.Clear();
    EXPECT_EQ(owner.Live, 0u);
}
