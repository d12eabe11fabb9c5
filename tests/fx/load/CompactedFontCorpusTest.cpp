// Every DefineFont2/3 font of the shared conformance corpus built by the compacted font builder with
// outline sharing on and off and read back by the loader's compact font reader. Each glyph, decoded
// into a glyph path and rasterized at 24 px, must match the font's own shape records rasterized the
// same way (curves split evenly: the renderer's flattener may take a nearly straight curve for a
// line on one side and not on the other); sharing may change the bytes but never a decoded glyph.
// The DejaVu Sans fixture is also compared with the TrueType outline it was made from. Counts and the
// bytes sharing saves go to the test's output.
#include "render/glyph/CompactGlyphShape.h"
#include "tests/fx/load/CompactedFontSupport.h"
#include "tests/fx/load/CorpusFiles.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/GlyphRaster.h"
#include "tests/render/support/TrueTypeOutline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using Lodestone::Render::CompactGlyphShape;

namespace
{

LsTest::RasterImage Rasterize(const std::vector<LsTest::CoverageContour>& contours)
{
    Render::Rasterizer r(Memory::GetGlobalHeap());
    LsTest::FeedContours(r, contours);
    return LsTest::RenderAll(r);
}

bool Decode(const CompactFont& font, unsigned glyph, CompactGlyphShape* shape)
{
    shape->Clear();
    return font.DecodeGlyphShape(glyph, 24, shape);
}

bool SameStream(const CompactGlyphShape& a, const CompactGlyphShape& b)
{
    const auto &x = a.GetStream(), &y = b.GetStream();
    return x.GetSize() == y.GetSize() &&
           std::equal(x.GetDataPtr(), x.GetDataPtr() + x.GetSize(), y.GetDataPtr());
}

// The glyph data size of the block header (after the name, flags, size and metrics, glyph count).
uint32_t GlyphDataSize(CompactFont& font)
{
    const CompactPagesSource src{font.GetPages().GetPages(), font.GetPages().GetSize()};
    const uint32_t at = uint32_t(std::strlen(font.GetName())) + 1 + 14;
    return at + 4 <= src.Size ? src.U32(at) : 0;
}

using CompactedFontCorpusTest = LsTest::KernelFixture;

TEST_F(CompactedFontCorpusTest, EveryCorpusFontRoundTripsWithAndWithoutSharing)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty());
    std::mutex lock;
    uint64_t fonts = 0, shorter = 0, glyphs = 0, compared = 0, bytes[2] = {}, glyphBytes[2] = {};
    int worstEdge = 0;
    double worstInk = 0;
    std::vector<std::string> failures;
    const float scale = 24.0f / 1024.0f;
    LsTest::OnCompactedFont = [&](LsTest::BuiltFont& f)
    {
        const unsigned n = f.Shapes->GetGlyphCount();
        int edge = 0;
        double ink = 0;
        uint64_t done = 0;
        std::vector<std::string> bad;
        CompactGlyphShape shared, plain;
        // A shape-glyph reader that stops early (a broken glyph) keeps fewer glyphs than the tag
        // declares; the compacting reader keeps them all, the rest empty.
        bool fewer = false;
        for (int share = 0; share < 2; ++share)
        {
            if (f.Compact[share]->GetGlyphCount() < n)
                bad.push_back("glyph count " + std::to_string(f.Compact[share]->GetGlyphCount()) + " of " +
                              std::to_string(n));
            fewer |= f.Compact[share]->GetGlyphCount() > n;
        }
        for (unsigned i = 0; i < n && bad.empty(); ++i)
        {
            const bool decoded = Decode(*f.Compact[0], i, &plain);
            if (decoded != Decode(*f.Compact[1], i, &shared) || !SameStream(plain, shared))
                bad.push_back("sharing changed glyph " + std::to_string(i));
            const GlyphShapeData* own = f.Shapes->GetGlyphShape(i);
            const LsTest::RasterImage want =
                own ? Rasterize(LsTest::FlattenShape(*own, scale, 16)) : LsTest::RasterImage();
            const LsTest::RasterImage got =
                decoded ? Rasterize(LsTest::FlattenShape(plain, scale, 16)) : LsTest::RasterImage();
            const int d = LsTest::MaxDifference(want, got);
            // Glyphs of a few pixels are compared by their ink in pixels, the rest relatively.
            const double inkDiff = std::fabs(want.Ink() - got.Ink()) / std::max(want.Ink(), 255.0 * 100);
            edge = std::max(edge, d);
            ink = std::max(ink, inkDiff);
            if (d > 16 || inkDiff > 0.01)
                bad.push_back("glyph " + std::to_string(i) + ": pixel " + std::to_string(d) + ", ink " +
                              std::to_string(inkDiff));
            ++done;
        }
        std::lock_guard<std::mutex> hold(lock);
        ++fonts;
        shorter += fewer;
        glyphs += n;
        compared += done;
        worstEdge = std::max(worstEdge, edge);
        worstInk = std::max(worstInk, ink);
        for (int share = 0; share < 2; ++share)
        {
            bytes[share] += f.Compact[share]->GetDataSize();
            glyphBytes[share] += GlyphDataSize(*f.Compact[share]);
        }
        for (const std::string& b : bad)
            failures.push_back(std::string(f.Shapes->GetName() ? f.Shapes->GetName() : "") + ": " + b);
    };
    LsTest::LoadCompactedFonts(files);
    LsTest::OnCompactedFont = nullptr;
    EXPECT_GT(fonts, 0u);
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front()
                                  << ", last: " << failures.back();
    EXPECT_LE(bytes[1], bytes[0]);
    std::printf("%llu fonts (%llu whose shape-glyph reader stopped early), %llu glyphs (%llu compared); "
                "worst pixel %d, worst ink %.3f %%\n"
                "blocks: %llu bytes without sharing, %llu with (glyph data %llu -> %llu, %llu saved)\n",
                (unsigned long long)fonts, (unsigned long long)shorter, (unsigned long long)glyphs,
                (unsigned long long)compared, worstEdge, worstInk * 100, (unsigned long long)bytes[0],
                (unsigned long long)bytes[1], (unsigned long long)glyphBytes[0],
                (unsigned long long)glyphBytes[1], (unsigned long long)(bytes[0] - bytes[1]));
}

// The fixture's glyphs (DefineFont3 made from DejaVu Sans), built with sharing, against the TrueType
// outline at 44 px: both flattened by the renderer's flattener.
TEST_F(CompactedFontCorpusTest, FixtureGlyphsMatchTheirTrueTypeOutlines)
{
    LsTest::TrueTypeFont ttf;
    ASSERT_TRUE(ttf.Open(LsTest::DejaVuSansPath)) << LsTest::DejaVuSansPath;
    // Compared while the movie (whose heap holds the fonts) is loading.
    unsigned fonts = 0, compared = 0;
    int worst = 0;
    double worstInk = 0;
    uint32_t blockBytes[2] = {0, 0}, glyphData[2] = {0, 0};
    LsTest::OnCompactedFont = [&](LsTest::BuiltFont& f)
    {
        ++fonts;
        for (int share = 0; share < 2; ++share)
        {
            blockBytes[share] = f.Compact[share]->GetPages().GetSize();
            glyphData[share] = GlyphDataSize(*f.Compact[share]);
        }
        const CompactFont& font = *f.Compact[1];
        const double px = 44;
        CompactGlyphShape shape;
        LsTest::GlyphOutline outline;
        for (const char* range : {"az", "AZ", "09"})
            for (char code = range[0]; code <= range[1]; ++code)
            {
                SCOPED_TRACE(code);
                const int i = font.GetGlyphIndex(uint16_t(code));
                ASSERT_GE(i, 0);
                ASSERT_TRUE(Decode(font, unsigned(i), &shape));
                ASSERT_TRUE(ttf.Outline((unsigned long)code, &outline));
                const LsTest::RasterImage got = Rasterize(LsTest::FlattenShape(shape, float(px / 1024)));
                const LsTest::RasterImage want =
                    Rasterize(LsTest::FlattenOutline(outline, px / ttf.UnitsPerEm));
                const int d = LsTest::MaxDifference(want, got);
                const double ink = std::fabs(want.Ink() - got.Ink()) / want.Ink();
                EXPECT_LE(d, 64);
                EXPECT_LE(ink, 0.01);
                worst = std::max(worst, d);
                worstInk = std::max(worstInk, ink);
                ++compared;
            }
    };
    LsTest::LoadCompactedFonts(
        {std::string(LS_SOURCE_ROOT) + "/tests/fx/load/data/fonts/dejavu-sans-font3.swf"});
    LsTest::OnCompactedFont = nullptr;
    EXPECT_EQ(fonts, 1u);
    EXPECT_EQ(compared, 62u);
    std::printf("%u glyphs at 44 px: worst pixel %d, worst ink %.3f %%\n", compared, worst, worstInk * 100);
    // Against the 5,950 bytes of glyph data (offset table and shapes) of the DefineFont3 tag.
    std::printf("fixture block %u bytes without sharing (glyph records %u), %u with (%u)\n", blockBytes[0],
                glyphData[0], blockBytes[1], glyphData[1]);
}

} // namespace
