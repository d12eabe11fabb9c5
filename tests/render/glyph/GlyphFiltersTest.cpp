/*
 * Runs the filters that work on glyph images of one byte per pixel and checks the bytes they
 * leave. Each test builds a small buffer, filters it in place and compares it with worked values
 * or with bounds that allow for rounding. The stretch filter reads tables that must be built
 * before a row is run, and the blur takes a work object that is reused across images of different
 * sizes.
 */
#include "render/glyph/GlyphFilters.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{
using GlyphFiltersTest = LsTest::KernelFixture;
}

TEST_F(GlyphFiltersTest, StrengthCurveAroundItsBase)
{
    // With factor 2 and base 8, 100 becomes 8 + 92 * 2 = 192, while 200 would reach 392 and stops
    // at 255.
    uint8_t px[5] = {8, 100, 200, 4, 0};
    ApplyStrength(px, 5, 0, 0, 5, 1, 2.0f, 8);
    const uint8_t want[5] = {8, 192, 255, 1, 0};
    EXPECT_TRUE(std::equal(px, px + 5, want));
    uint8_t same[3] = {3, 9, 250};
    ApplyStrength(same, 3, 0, 0, 3, 1, 1.0f, 8);
    EXPECT_EQ(same[0], 3);
    EXPECT_EQ(same[2], 250);
    uint8_t huge[2] = {1, 200};
    ApplyStrength(huge, 2, 0, 0, 2, 1, 1e30f, 0);
    EXPECT_EQ(huge[0], 255);
}

TEST_F(GlyphFiltersTest, KnockOutCutsTheGlyphOutOfItsShadow)
{
    // iota gives each byte value from 0 to 255 one pixel, so no shadow level goes unchecked.
    std::vector<uint8_t> shadow(256), glyph(256, 0);
    std::iota(shadow.begin(), shadow.end(), 0);
    std::vector<uint8_t> kept = shadow;
    KnockOut(shadow.data(), glyph.data(), 256);
    EXPECT_EQ(shadow, kept); // an empty glyph keeps every value
    std::fill(glyph.begin(), glyph.end(), 255);
    KnockOut(shadow.data(), glyph.data(), 256);
    for (uint8_t v : shadow)
        EXPECT_EQ(v, 0);
}

TEST_F(GlyphFiltersTest, StretchTablesAndTheFirst256Pixels)
{
    StretchFilterTables t;
    t.Build();
    EXPECT_EQ(t.Ta[255], 164);
    EXPECT_EQ(t.Tb[255], 41);
    EXPECT_EQ(t.Tc[255], 4);
    EXPECT_EQ(t.Ta[128], 82);
    EXPECT_EQ(t.Tb[64], 10);
    EXPECT_EQ(t.Tc[1], 0);
    std::vector<uint8_t> row(300, 255);
    StretchFilterRow(t, row.data(), 300);
    // Weights 4, 41, 164, 41 and 4 add up to 254, the value inside a solid row. The first pixel
    // gets only 4, the second 4 + 41 = 45.
    EXPECT_EQ(row[0], 4);
    EXPECT_EQ(row[1], 45);
    EXPECT_EQ(row[100], 254);
    EXPECT_EQ(row[255], 4);
    EXPECT_EQ(row[256], 255); // beyond 256: untouched
}

TEST_F(GlyphFiltersTest, BlurSpreadsSymmetricallyAndNeverWraps)
{
    BlurWorkLines work;
    const uint32_t w = 41;
    std::vector<uint8_t> img(w * w, 0);
    img[20 * w + 20] = 255;
    ASSERT_TRUE(BlurRect(&work, img.data(), w, 0, 0, w, w, 4, 4));
    for (int d = 1; d < 8; ++d)
    {
        EXPECT_NEAR(img[20 * w + 20 - d], img[20 * w + 20 + d], 1);
        EXPECT_NEAR(img[(20 - d) * w + 20], img[(20 + d) * w + 20], 1);
    }
    // A saturated block at the smallest radius: no 255.5 may wrap to 0.
    std::vector<uint8_t> block(16 * 16, 0);
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x)
            block[y * 16 + x] = 255;
    ASSERT_TRUE(BlurRect(&work, block.data(), 16, 2, 2, 12, 12, 0.62f, 0.62f));
    for (int y = 6; y < 10; ++y)
        for (int x = 6; x < 10; ++x)
            EXPECT_GE(block[y * 16 + x], 250);
    // Radii beyond any glyph count as 4,096 px; NaN as the smallest.
    ASSERT_TRUE(
        BlurRect(&work, block.data(), 16, 0, 0, 16, 16, 1e30f, std::numeric_limits<float>::quiet_NaN()));
}
