// Glyphs the cache rasterizes, read back from the texture and placed by their origin offsets: the
// same pixels as the bare rasterizer on the same flattened outline, and within its precision of that
// outline's exact coverage. Grid-fitted glyphs put their baseline and top on pixel edges.
#include "tests/render/glyph/GlyphCacheSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

class GlyphCacheCoverageTest : public LsTest::GlyphCacheFixture
{
protected:
    // The glyph as placed: its texture rectangle at its origin offset (whole pixels).
    LsTest::RasterImage FromTexture(const GlyphNode& n)
    {
        LsTest::RasterImage img;
        img.X0 = n.OriginX / 16;
        img.Y0 = n.OriginY / 16;
        img.Width = n.Width;
        img.Height = n.Height;
        for (unsigned y = 0; y < n.Height; ++y)
            for (unsigned x = 0; x < n.Width; ++x)
                img.Pixels.push_back(TexturePixel(n.GetTextureIndex(), n.X + x, n.Y + y));
        return img;
    }
};

TEST_F(GlyphCacheCoverageTest, DejaVuGlyphsMatchTheExactCoverageOfTheirOutline)
{
    LsTest::TrueTypeFont ttf;
    ASSERT_TRUE(ttf.Open(LsTest::DejaVuSansPath));
    GlyphCacheParams p;
    p.TextureCount = 4;
    Start(p);
    std::vector<unsigned> glyphs;
    for (unsigned long code = 33; code < 127; ++code)
    {
        LsTest::GlyphOutline outline;
        if (ttf.Outline(code, &outline)) glyphs.push_back(TestFont->AddOutline(outline, ttf.UnitsPerEm));
    }
    ASSERT_GT(glyphs.size(), 90u);
    int worst = 0, compared = 0;
    for (float size : {12.0f, 20.0f, 32.0f})
    {
        std::vector<std::pair<unsigned, GlyphNode*>> made;
        for (unsigned g : glyphs)
        {
            GlyphNode* n = Rasterize(g, size);
            ASSERT_NE(n, nullptr) << g << " at " << size;
            made.push_back({g, n});
        }
        Cache->FlushUpdates();
        Rasterizer bare(Memory::GetGlobalHeap());
        for (auto [g, n] : made)
        {
            const auto contours = LsTest::FlattenShape(*TestFont->Outlines[g], size / 1024.0f);
            const LsTest::RasterImage placed = FromTexture(*n);
            bare.Clear();
            LsTest::FeedContours(bare, contours);
            EXPECT_EQ(LsTest::MaxDifference(placed, LsTest::RenderAll(bare)), 0)
                << "glyph " << g << " at " << size;
            // The rasterizer's 1/256-pixel grid is worth up to 3 levels against exact areas.
            const int d = LsTest::MaxDifference(placed, LsTest::ImageOf(LsTest::ExactCoverage(contours)));
            EXPECT_LE(d, 3) << "glyph " << g << " at " << size;
            worst = std::max(worst, d);
            ++compared;
        }
    }
    std::printf("%d glyphs compared, worst pixel difference %d\n", compared, worst);
}

TEST_F(GlyphCacheCoverageTest, FittedGlyphsPutBaselineAndTopOnPixelEdges)
{
    LsTest::TrueTypeFont ttf;
    ASSERT_TRUE(ttf.Open(LsTest::DejaVuSansPath));
    Start();
    std::vector<unsigned> glyphs;
    for (unsigned long code : {'x', 'H'})
    {
        LsTest::GlyphOutline outline;
        ASSERT_TRUE(ttf.Outline(code, &outline));
        glyphs.push_back(TestFont->AddOutline(outline, ttf.UnitsPerEm));
    }
    // The heights the loader's fonts measure: the tops of 'x' and 'H'.
    TestFont->XHeight = int(-TestFont->Bounds[glyphs[0]].y1);
    TestFont->CapHeight = int(-TestFont->Bounds[glyphs[1]].y1);
    for (unsigned g : glyphs)
    {
        const char code = g == glyphs[0] ? 'x' : 'H';
        GlyphNode* n = Rasterize(g, 12.0f, RasterGlyphKey::Flag_GridFit);
        ASSERT_NE(n, nullptr);
        Cache->FlushUpdates();
        const LsTest::RasterImage img = FromTexture(*n);
        // Only y is fitted: stems keep their fractional x, so the edge rows carry (nearly) the ink of
        // the rows next to them rather than full pixels.
        std::vector<double> rows;
        std::vector<int> peaks;
        for (int y = 0; y < img.Height; ++y)
        {
            double sum = 0;
            int peak = 0;
            for (int x = 0; x < img.Width; ++x)
            {
                sum += img.Pixels[size_t(y) * img.Width + x];
                peak = std::max<int>(peak, img.Pixels[size_t(y) * img.Width + x]);
            }
            if (sum != 0) rows.push_back(sum), peaks.push_back(peak);
        }
        std::printf("%c: edge rows peak %d and %d\n", code, peaks.front(), peaks.back());
        ASSERT_GE(rows.size(), 3u);
        EXPECT_GE(rows.front(), 0.9 * rows[1]) << code << " top";
        EXPECT_GE(rows.back(), 0.9 * rows[rows.size() - 2]) << code << " bottom";
    }
    EXPECT_EQ(TestFont->Measured, 1);
}

TEST_F(GlyphCacheCoverageTest, FontsWithoutHintingGlyphsWarnThroughTheCacheOnce)
{
    Start();
    const unsigned g = TestFont->AddPolygons({LsTest::Rect(0, -700, 500, 0)});
    for (int size : {12, 13})
        EXPECT_NE(Rasterize(g, float(size), RasterGlyphKey::Flag_GridFit), nullptr);
    EXPECT_EQ(TestFont->Measured, 1);
    ASSERT_EQ(Messages.Lines.size(), 1u);
    EXPECT_EQ(Messages.Lines[0],
              "Font 'GlyphTest': No hinting chars (any of 'HEFTUVWXZ' and 'zxvwy'). Auto-Hinting disabled.");
    EXPECT_EQ(Messages.Ids[0], GlyphCache::LogMessage);
}

} // namespace
