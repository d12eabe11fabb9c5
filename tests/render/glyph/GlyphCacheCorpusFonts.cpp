// The first glyphs of every DefineFont2/3 font of the conformance corpus, as the loader reads them
// (shape records, and the compacted form decoded on request), through the glyph cache at 12, 20 and
// 32 px: read back from the texture and placed by their origin offsets, each is the bare rasterizer's
// image of the same flattened outline and within that rasterizer's precision of its exact coverage.
// Each loading thread drives a cache of its own.
#include "fx/load/CompactFont.h"
#include "fx/load/ShapeGlyphFont.h"
#include "tests/fx/load/CompactedFontSupport.h"
#include "tests/render/glyph/GlyphCacheSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

constexpr unsigned GlyphsPerFont = 6;
constexpr unsigned MaxGlyphs = 2000;

struct Totals
{
    std::mutex Lock;
    unsigned Compared = 0, TooTall = 0, Worst = 0;
    std::vector<std::string> Failures;
};

void CheckFont(Font* font, const char* kind, Totals& totals)
{
    Ptr<LsTest::GlyphTestHAL> hal;
    hal.Adopt(new LsTest::GlyphTestHAL());
    if (!hal->Init()) return;
    Ptr<GlyphCache> cache;
    cache.Adopt(new GlyphCache());
    GlyphCacheParams p;
    p.TextureCount = 2;
    // Room for one font's glyphs; larger textures only cost copies.
    p.TextureWidth = p.TextureHeight = 256;
    cache->SetParams(p);
    cache->SetHal(hal->GetGlyphCacheHost(), hal->GetPrimitiveFillManager());
    GlyphFontHandle* handle = cache->RegisterFont(font);
    Rasterizer bare(Memory::GetGlobalHeap());
    unsigned compared = 0, tall = 0, worst = 0;
    std::vector<std::string> bad;
    const unsigned n = std::min(font->GetGlyphCount(), GlyphsPerFont);
    // Every glyph of the font is placed first and the textures are brought up to date once:
    // a flush copies whole textures, and the few glyphs here fit with room to spare, so none
    // is evicted before it is read back.
    struct Placed
    {
        unsigned Glyph;
        int Size;
        const GlyphNode* Node;
        std::vector<LsTest::CoverageContour> Contours;
    };
    std::vector<Placed> placed;
    for (float size : {12.0f, 20.0f, 32.0f})
        for (unsigned g = 0; g < n; ++g)
        {
            TextRunState run;
            run.pFont = font;
            run.pFontHandle = handle;
            cache->GetGlyphShape(run, hal->GetToleranceParams(), g, 0, false, false, 0);
            if (!run.pOutline) continue;
            // The decoded form lives in the cache's scratch shape: flatten it before it changes.
            auto contours = LsTest::FlattenShape(*run.pOutline, size / 1024.0f);
            RasterGlyphKey key;
            key.pFont = handle;
            key.Glyph = uint16_t(g);
            key.Size = RasterGlyphKey::ToSixteenths(size);
            GlyphNode* node = cache->RasterizeGlyph(hal->GetGlyphCacheHost(), run, nullptr, key);
            if (!node)
            {
                if (cache->GetLastError() == GlyphCache::Error_TooBig)
                    ++tall;
                else
                    bad.push_back(std::string(kind) + " glyph " + std::to_string(g) + ": error " +
                                  std::to_string(cache->GetLastError()));
                continue;
            }
            placed.push_back({g, int(size), node, std::move(contours)});
        }
    cache->FlushUpdates();
    for (const Placed& p : placed)
    {
        const GlyphNode* node = p.Node;
        auto* t = static_cast<LsTest::CpuTexture*>(cache->GetTexture(node->GetTextureIndex()));
        ImagePlane plane;
        if (!t || !t->Pixels || !t->Pixels->GetImageData().GetPlane(0, &plane)) continue;
        LsTest::RasterImage image;
        image.X0 = node->OriginX / 16;
        image.Y0 = node->OriginY / 16;
        image.Width = node->Width;
        image.Height = node->Height;
        for (unsigned y = 0; y < node->Height; ++y)
            for (unsigned x = 0; x < node->Width; ++x)
                image.Pixels.push_back(plane.pData[(node->Y + y) * plane.Pitch + node->X + x]);
        bare.Clear();
        LsTest::FeedContours(bare, p.Contours);
        const int same = LsTest::MaxDifference(image, LsTest::RenderAll(bare));
        const int exact = LsTest::MaxDifference(image, LsTest::ImageOf(LsTest::ExactCoverage(p.Contours)));
        worst = std::max(worst, unsigned(exact));
        if (same != 0 || exact > 3)
            bad.push_back(std::string(kind) + " glyph " + std::to_string(p.Glyph) + " at " +
                          std::to_string(p.Size) + ": " + std::to_string(same) + " from the rasterizer, " +
                          std::to_string(exact) + " from exact");
        ++compared;
    }
    std::lock_guard<std::mutex> hold(totals.Lock);
    totals.Compared += compared;
    totals.TooTall += tall;
    totals.Worst = std::max(totals.Worst, worst);
    for (const std::string& b : bad)
        totals.Failures.push_back(std::string(font->GetName() ? font->GetName() : "") + ": " + b);
}

using GlyphCacheCorpusTest = LsTest::KernelFixture;

TEST_F(GlyphCacheCorpusTest, CorpusFontGlyphsMatchTheirOutlines)
{
    const std::vector<std::string> files = LsTest::ConformanceSwfFiles();
    ASSERT_FALSE(files.empty()) << "conformance corpus missing";
    Totals totals;
    std::atomic<unsigned> taken{0};
    LsTest::OnCompactedFont = [&](LsTest::BuiltFont& f)
    {
        const unsigned n = std::min(f.Shapes->GetGlyphCount(), GlyphsPerFont);
        if (taken.fetch_add(2 * n) >= MaxGlyphs) return;
        CheckFont(f.Shapes.GetPtr(), "shape", totals);
        CheckFont(f.Compact[0].GetPtr(), "compact", totals);
    };
    LsTest::LoadCompactedFonts(files);
    LsTest::OnCompactedFont = nullptr;
    EXPECT_GT(totals.Compared, 1000u);
    EXPECT_TRUE(totals.Failures.empty())
        << totals.Failures.size() << " failures, first: " << totals.Failures.front();
    std::printf("%u glyph images compared, %u too tall for a slot, worst difference from exact coverage %u\n",
                totals.Compared, totals.TooTall, totals.Worst);
}

} // namespace
