// Load-time glyph textures: the rectangle placer's packing, and the builder's sharing, texture sizes,
// records, texture ids and hostile outlines, read back from the alpha images it makes.
#include "fx/load/GlyphTextureBuilder.h"
#include "fx/load/TextureGlyph.h"
#include "render/Font.h"
#include "render/image/RawImage.h"
#include "tests/fx/load/OutlineFont.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/CpuTextureManager.h"
#include "tests/render/support/ShapeBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

using OutlineFont = LsTest::OutlineFont<>;

// Outline units: at the default nominal size 32 units are one pixel.
constexpr float Px = 32.0f;

// One closed rectangle whose two sides carry styles 0 and 1, so the inside is filled with the
// single solid style. Sizes are in outline units, so callers multiply pixels by Px: Box(0, 0, 20 *
// Px, 30 * Px) covers 20 x 30 pixels at the default nominal size.
Ptr<Render::ShapeDataInterface> Box(float x, float y, float w, float h)
{
    return LsTest::ShapeBuilder().Solid(0xFF000000).Rect(0, 1, 0, x, y, x + w, y + h).Done();
}

// A closed outline through the given points, filled like Box. It reads points[0] unchecked, so the
// list must hold at least one point. Coordinates go through untouched, which lets the hostile
// cases pass NaN and infinity.
Ptr<Render::ShapeDataInterface> Polygon(const std::vector<std::pair<float, float>>& points)
{
    LsTest::ShapeBuilder b;
    b.Solid(0xFF000000).Path(0, 1, 0, points[0].first, points[0].second);
    for (size_t i = 1; i < points.size(); ++i)
        b.Line(points[i].first, points[i].second);
    // The path does not end at its start by itself here: this last edge runs back to the first
    // point and closes the fill.
    b.Line(points[0].first, points[0].second);
    return b.Done();
}

// State shared by the builder tests. A test adds fonts with AddFont, runs Build over all of them,
// then reads each font's Set and the images its records name. GoogleTest makes a new fixture
// object for each test, so Counter starts again at 0x90000 every time.
struct Fixture : LsTest::KernelFixture
{
    void SetUp() override
    {
        KernelFixture::SetUp();
        Manager.Adopt(new LsTest::CpuTextureManager());
    }
    void TearDown() override
    {
        // The fonts hold glyph sets that name images made through Manager, so they are let go
        // first, then the manager, and both while the base fixture is still up.
        Fonts.clear();
        Manager.Clear();
        KernelFixture::TearDown();
    }
    // The returned reference points at the font object that Fonts keeps alive. Adding more fonts
    // does not disturb it, since the vector moves pointers and not fonts, but Fonts.clear() ends
    // its use unless another Ptr holds the font.
    OutlineFont& AddFont(std::vector<Ptr<Render::ShapeDataInterface>> outlines)
    {
        Ptr<OutlineFont> f;
        f.Adopt(new OutlineFont());
        f->Outlines = std::move(outlines);
        Fonts.push_back(f);
        return *f;
    }
    // Hands every font in Fonts to the builder, including those that got their glyphs from an
    // earlier call in the same test. Counter is passed by address and keeps its value between
    // calls, so texture ids run on from one Build to the next.
    void Build(const GlyphTextureParams& params)
    {
        std::vector<Render::Font*> list;
        for (auto& f : Fonts)
            list.push_back(f.GetPtr());
        GlyphTextureBuilder::Build(&params, list.data(), unsigned(list.size()), Manager.GetPtr(), nullptr,
                                   &Counter, 0);
    }

    Ptr<LsTest::CpuTextureManager> Manager;
    std::vector<Ptr<OutlineFont>> Fonts;
    uint32_t Counter = 0x90000;
};

// Describes the alpha plane behind a record's image. The cast relies on the test texture manager
// making raw images. The format check matters to the callers, which index one byte per pixel as y
// * Pitch + x.
Render::ImagePlane PlaneOf(const TextureGlyph& g)
{
    Render::ImagePlane plane;
    auto* raw = static_cast<Render::RawImage*>(g.GetImage());
    EXPECT_EQ(raw->GetFormat(), uint32_t(Render::Image_A8));
    raw->GetImageData().GetPlane(0, &plane);
    return plane;
}

// The record's rectangle in pixels of its image.
struct PixelRect
{
    // X2 and Y2 are exclusive: the loops here run from X1 up to but not including X2, so the width
    // is X2 - X1.
    int X1, Y1, X2, Y2;
    bool operator==(const PixelRect&) const = default;
};
PixelRect RectOf(const TextureGlyph& g)
{
    // The record stores fractions of the image, so each is scaled by the image size and rounded to
    // the nearest pixel; plain truncation could lose a pixel to float error. For example, a bottom
    // edge of 19/32 on an image 32 pixels high gives 19.
    const Render::ImageSize s = g.GetImage()->GetSize();
    return {int(std::lround(g.UvBounds.x1 * s.Width)), int(std::lround(g.UvBounds.y1 * s.Height)),
            int(std::lround(g.UvBounds.x2 * s.Width)), int(std::lround(g.UvBounds.y2 * s.Height))};
}

// Sums the alpha bytes inside the record's rectangle. A fully covered pixel adds 255, so a solid
// 20 x 30 box gives 600 * 255 = 153000, and both missing coverage and ink from a neighbour change
// the total.
uint64_t InkIn(const TextureGlyph& g)
{
    const Render::ImagePlane p = PlaneOf(g);
    const PixelRect r = RectOf(g);
    uint64_t ink = 0;
    for (int y = r.Y1; y < r.Y2; ++y)
        for (int x = r.X1; x < r.X2; ++x)
            ink += p.pData[y * p.Pitch + x];
    return ink;
}

// Every inked pixel of every texture a font's records name lies inside one of their rectangles.
void ExpectInkInsideRecords(const std::vector<Ptr<OutlineFont>>& fonts)
{
    // Rectangles are gathered per image first, because glyphs of several fonts may lie in one
    // texture and each one's ink must be judged against all of them. Fonts without a Set and
    // glyphs without a record add nothing.
    std::map<Render::Image*, std::vector<PixelRect>> rects;
    for (const auto& f : fonts)
        if (f->Set)
            for (unsigned i = 0; i < f->Set->GetTextureGlyphCount(); ++i)
                if (const TextureGlyph* g = f->Set->GetGlyphPtr(i))
                    rects[g->GetImage()].push_back(RectOf(*g));
    for (const auto& [image, list] : rects)
    {
        Render::ImagePlane p;
        static_cast<Render::RawImage*>(image)->GetImageData().GetPlane(0, &p);
        for (uint32_t y = 0; y < p.Height; ++y)
            for (uint32_t x = 0; x < p.Width; ++x)
            {
                // Any nonzero alpha counts as ink, however faint, so even a slight spill of edge
                // coverage is caught.
                if (!p.pData[y * p.Pitch + x]) continue;
                bool inside = false;
                for (const PixelRect& r : list)
                    inside |= int(x) >= r.X1 && int(x) < r.X2 && int(y) >= r.Y1 && int(y) < r.Y2;
                // A failed ASSERT leaves this helper at the first stray pixel instead of reporting
                // each one; the calling test carries on.
                ASSERT_TRUE(inside) << "ink at " << x << "," << y;
            }
    }
}

using GlyphRectPlacerTest = LsTest::KernelFixture;

TEST_F(GlyphRectPlacerTest, EveryInputIsPlacedOnceInsideItsBinWithoutOverlapOrReportedUnplaced)
{
    struct Case
    {
        unsigned Seed, Count, MaxSide, BinW, BinH;
    };
    // Sides are drawn from 0 to MaxSide. The third case yields sides beyond its 256 x 128 bin, the
    // fourth has sides of 0 and 1 alone, and in the fifth a side of 90 is exactly the bin's height
    // and must still fit.
    const Case cases[] = {{1, 300, 60, 256, 256},
                          {2, 1000, 20, 1024, 1024},
                          {3, 50, 300, 256, 128},
                          {4, 40, 1, 8, 8},
                          {5, 600, 90, 100, 90}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Seed);
        // The generator's sequence is fixed by the standard for a given seed, and w is drawn
        // before h, so a failing case repeats exactly.
        std::mt19937 rng(c.Seed);
        GlyphRectPlacer placer;
        placer.SetBinSize(c.BinW, c.BinH);
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        std::set<uint32_t> mustFail;
        for (uint32_t id = 0; id < c.Count; ++id)
        {
            // Zero and oversize sides now and then.
            const uint32_t w = rng() % (c.MaxSide + 1), h = rng() % (c.MaxSide + 1);
            sizes.push_back({w, h});
            // These are the sole inputs that may stay unplaced: with no bin limit set, anything
            // with two nonzero sides that fits an empty bin has to find a place.
            if (w == 0 || h == 0 || w > c.BinW || h > c.BinH) mustFail.insert(id);
            placer.AddRect(w, h, id);
        }
        placer.Place();
        // Place leaves the inputs sorted by falling height, with equal heights ordered by falling
        // width. Starting at 1 lets each entry be compared with the one before it.
        for (unsigned i = 1; i < placer.GetInputCount(); ++i)
        {
            const auto &a = placer.GetInput(i - 1), &b = placer.GetInput(i);
            ASSERT_TRUE(a.Height > b.Height || (a.Height == b.Height && a.Width >= b.Width)) << i;
        }
        // Ids run from 0, so they index both sizes and seen. The unplaced list and the bins add to
        // the same counters, and a final value of exactly 1 rules out an id that was lost, placed
        // twice, or both placed and reported unplaced.
        std::vector<int> seen(c.Count, 0);
        for (unsigned i = 0; i < placer.GetUnplacedCount(); ++i)
        {
            ++seen[placer.GetUnplaced(i)];
            EXPECT_TRUE(mustFail.count(placer.GetUnplaced(i))) << placer.GetUnplaced(i);
        }
        for (unsigned b = 0; b < placer.GetBinCount(); ++b)
        {
            // A bin is a run of Count entries in the common placement list, starting at First. A
            // bin with no entries would mean a texture opened for nothing.
            const GlyphRectPlacer::Bin& bin = placer.GetBin(b);
            ASSERT_GT(bin.Count, 0u);
            // One flag per pixel of the bin; marking each rectangle's pixels finds any overlap
            // directly, without relying on the placer's own bookkeeping.
            std::vector<std::vector<bool>> used(c.BinH, std::vector<bool>(c.BinW));
            for (unsigned p = bin.First; p < bin.First + bin.Count; ++p)
            {
                const GlyphRectPlacer::Placement& at = placer.GetPlacement(p);
                ++seen[at.Id];
                // The size is looked up as it was added, so the rectangle is checked upright, with
                // its width along x.
                const auto [w, h] = sizes[at.Id];
                ASSERT_LE(at.X + w, c.BinW);
                ASSERT_LE(at.Y + h, c.BinH);
                for (uint32_t y = at.Y; y < at.Y + h; ++y)
                    for (uint32_t x = at.X; x < at.X + w; ++x)
                    {
                        ASSERT_FALSE(used[y][x]) << "overlap at " << x << "," << y;
                        used[y][x] = true;
                    }
            }
        }
        for (uint32_t id = 0; id < c.Count; ++id)
            ASSERT_EQ(seen[id], 1) << "id " << id;
        EXPECT_EQ(placer.GetPlacedCount() + mustFail.size(), c.Count);
    }
}

// Pins the exact layout, not just its validity. Sorting gives ids 1, 2, 3, 0. The 6x6 and 4x6 use
// the full width of 10 and leave a 10x4 strip below; the 5x4 takes its left half, and the 4x3 goes
// at x = 5, where 5 + 4 = 9 still fits.
TEST_F(GlyphRectPlacerTest, TallestFirstFillsTheRightPartBeforeThePartBelow)
{
    GlyphRectPlacer placer;
    placer.SetBinSize(10, 10);
    placer.AddRect(4, 3, 0);
    placer.AddRect(6, 6, 1);
    placer.AddRect(4, 6, 2);
    placer.AddRect(5, 4, 3);
    placer.Place();
    ASSERT_EQ(placer.GetBinCount(), 1u);
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> at;
    for (unsigned i = 0; i < placer.GetPlacementCount(); ++i)
        at[placer.GetPlacement(i).Id] = {placer.GetPlacement(i).X, placer.GetPlacement(i).Y};
    // 6x6 at the corner, 4x6 to its right, then 5x4 below them, 4x3 to its right.
    const std::map<uint32_t, std::pair<uint32_t, uint32_t>> expected = {
        {1, {0, 0}}, {2, {6, 0}}, {3, {0, 6}}, {0, {5, 6}}};
    EXPECT_EQ(at, expected);
    // The smallest width and the smallest height among the inputs. Here both come from the 4x3
    // rectangle.
    EXPECT_EQ(placer.GetMinWidth(), 4u);
    EXPECT_EQ(placer.GetMinHeight(), 3u);
}

TEST_F(GlyphRectPlacerTest, ABinLimitLeavesTheRestUnplaced)
{
    GlyphRectPlacer placer;
    placer.SetBinSize(10, 10);
    placer.SetBinLimit(3);
    // One per bin: no two fit side by side or one above the other.
    for (uint32_t id = 0; id < 8; ++id)
        placer.AddRect(6, 6 + id % 2, id);
    // Two widths of 6 need 12 and two heights of 6 or 7 need at least 12, more than the bin's 10.
    // So three bins take three rectangles and the other five are reported unplaced, although each
    // would fit an empty bin.
    placer.Place();
    EXPECT_EQ(placer.GetBinCount(), 3u);
    EXPECT_EQ(placer.GetPlacedCount(), 3u);
    EXPECT_EQ(placer.GetUnplacedCount(), 5u);
}

using GlyphTextureBuilderTest = Fixture;

// Glyphs 0 and 1 of the first font are equal, glyph 2 is one pixel taller, and the second font
// repeats the first outline.
TEST_F(GlyphTextureBuilderTest, IdenticalOutlinesShareInsideOneFontOnly)
{
    OutlineFont& a =
        AddFont({Box(0, 0, 20 * Px, 30 * Px), Box(0, 0, 20 * Px, 30 * Px), Box(0, 0, 20 * Px, 31 * Px)});
    OutlineFont& b = AddFont({Box(0, 0, 20 * Px, 30 * Px)});
    Build(GlyphTextureParams());
    ASSERT_TRUE(a.Set && b.Set);
    const TextureGlyph *a0 = a.Set->GetGlyphPtr(0), *a1 = a.Set->GetGlyphPtr(1), *a2 = a.Set->GetGlyphPtr(2),
                       *b0 = b.Set->GetGlyphPtr(0);
    ASSERT_TRUE(a0 && a1 && a2 && b0);
    EXPECT_EQ(a0->GetImage(), a1->GetImage());
    EXPECT_EQ(RectOf(*a0), RectOf(*a1));
    EXPECT_EQ(a0->UvOrigin.x, a1->UvOrigin.x);
    EXPECT_NE(RectOf(*a0), RectOf(*a2));
    // The fonts may share a texture, so an equal image alone is fine, and equal rectangles in
    // different images are fine too. Both together would mean that the two fonts share one drawn
    // copy.
    EXPECT_FALSE(a0->GetImage() == b0->GetImage() && RectOf(*a0) == RectOf(*b0));
    // Both copies drawn: a full 20 x 30 pixel box each.
    EXPECT_EQ(InkIn(*a0), 20u * 30u * 255u);
    EXPECT_EQ(InkIn(*b0), 20u * 30u * 255u);
    // Every glyph of both fonts fits in a single texture, so one id is used.
    EXPECT_EQ(Counter, 0x90001u);
}

TEST_F(GlyphTextureBuilderTest, RecordsAreFractionsOfTheImageWithTheOutlineAtItsOrigin)
{
    // A box from (-2, -5) px: with the margin of 3 its rectangle is 16 x 19 pixels.
    OutlineFont& f = AddFont({Box(-2 * Px, -5 * Px, 10 * Px, 13 * Px)});
    Build(GlyphTextureParams());
    const TextureGlyph* g = f.Set->GetGlyphPtr(0);
    ASSERT_TRUE(g);
    // The width of 10 + 2 * 3 = 16 is a power of two already; the height of 13 + 2 * 3 = 19 goes
    // up to 32. The record still covers just the 19 rows used.
    const Render::ImageSize size = g->GetImage()->GetSize();
    EXPECT_EQ(size.Width, 16u);
    EXPECT_EQ(size.Height, 32u);
    const PixelRect r = RectOf(*g);
    EXPECT_EQ(r, (PixelRect{0, 0, 16, 19}));
    // The outline's origin sits 2 + 3 and 5 + 3 pixels inside the rectangle.
    EXPECT_FLOAT_EQ(g->UvOrigin.x * size.Width, 5.0f);
    EXPECT_FLOAT_EQ(g->UvOrigin.y * size.Height, 8.0f);
    // The box's edges lie on whole pixels, so coverage is exactly 255 or 0 and can be compared
    // without tolerance. With the margin of 3, the 10 x 13 box fills columns 3 to 12 and rows 3 to
    // 15.
    const Render::ImagePlane p = PlaneOf(*g);
    for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const bool inBox = x >= 3 && x < 13 && y >= 3 && y < 16;
            ASSERT_EQ(p.pData[y * p.Pitch + x], inBox ? 255 : 0) << x << "," << y;
        }
    EXPECT_TRUE(f.Set->FindImage(0x90000));
    // The set keeps the nominal size and margin it was built with, here the defaults.
    EXPECT_EQ(f.Set->NominalGlyphSize, 48);
    EXPECT_EQ(f.Set->PadPixels, 3);
}

// Width and height are rounded up separately: 513 x 40 becomes 1024 x 64, while sides that are
// powers of two, such as 512, stay as they are.
TEST_F(GlyphTextureBuilderTest, TexturesShrinkToPowersOfTwoThatHoldTheirGlyphs)
{
    struct Case
    {
        int W, H;            // the glyph's rectangle, margins included
        uint32_t TexW, TexH; // the texture made
    };
    const Case cases[] = {{200, 100, 256, 128},
                          {512, 512, 512, 512},
                          {513, 40, 1024, 64},
                          {1024, 1024, 1024, 1024},
                          {7, 1, 8, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
        // Drops the previous case's font, so that each Build deals with one font and one texture
        // sized for it.
        Fonts.clear();
        // The default margin adds 3 pixels on each side, so the outline is made 6 smaller to give
        // a rectangle of exactly W x H.
        OutlineFont& f = AddFont({Box(0, 0, float(c.W - 6) * Px, float(c.H - 6) * Px)});
        GlyphTextureParams params;
        // A height under 7 leaves no room for ink between two margins of 3. Such a case runs
        // without a margin and replaces the outline made above, whose height would be negative (1
        // - 6 = -5), before Build sees it.
        if (c.H < 7)
        {
            params.PadPixels = 0;
            f.Outlines[0] = Box(0, 0, float(c.W) * Px, float(c.H) * Px);
        }
        Build(params);
        const TextureGlyph* g = f.Set->GetGlyphPtr(0);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->GetImage()->GetSize(), (Render::ImageSize{c.TexW, c.TexH}));
        EXPECT_EQ(RectOf(*g), (PixelRect{0, 0, c.W, c.H}));
    }
}

TEST_F(GlyphTextureBuilderTest, GlyphsWithoutAnOutlineToDrawGetNoRecord)
{
    auto empty = LsTest::ShapeBuilder().Solid(0xFF000000).Done();
    // Both sides of the one path the same style: nothing is filled.
    auto noSide = LsTest::ShapeBuilder().Solid(0xFF000000).Rect(1, 1, 0, 0, 0, 100, 100).Done();
    // The drawable glyph comes last to show that the font still gets a set and that records keep
    // their glyph's index when the ones before have none.
    OutlineFont& f = AddFont({empty, nullptr, noSide, Box(0, 0, Px, Px)});
    Build(GlyphTextureParams());
    ASSERT_TRUE(f.Set);
    EXPECT_FALSE(f.Set->GetGlyphPtr(0));
    EXPECT_FALSE(f.Set->GetGlyphPtr(1));
    EXPECT_FALSE(f.Set->GetGlyphPtr(2));
    EXPECT_TRUE(f.Set->GetGlyphPtr(3));
}

// Three small fonts of 5, 6 and 7 glyphs would all fit in one texture, so using three textures can
// come from the flag alone.
TEST_F(GlyphTextureBuilderTest, SeparateTexturesNeverMixFonts)
{
    for (bool separate : {false, true})
    {
        SCOPED_TRACE(separate);
        Fonts.clear();
        for (int n = 0; n < 3; ++n)
        {
            std::vector<Ptr<Render::ShapeDataInterface>> outlines;
            for (int g = 0; g < 5 + n; ++g)
                outlines.push_back(Box(0, 0, float(10 + g) * Px, float(12 + n) * Px));
            AddFont(outlines);
        }
        GlyphTextureParams params;
        params.SeparateTextures = separate;
        Build(params);
        // Maps each texture to the fonts whose records name it. Separate mode needs three textures
        // with one font each; shared mode needs one texture in all.
        std::map<Render::Image*, std::set<const OutlineFont*>> users;
        for (const auto& f : Fonts)
            for (unsigned i = 0; i < f->GetGlyphCount(); ++i)
            {
                const TextureGlyph* g = f->Set->GetGlyphPtr(i);
                ASSERT_TRUE(g);
                users[g->GetImage()].insert(f.GetPtr());
            }
        if (separate)
        {
            EXPECT_EQ(users.size(), 3u);
            for (const auto& [image, fonts] : users)
                EXPECT_EQ(fonts.size(), 1u);
        }
        else
            EXPECT_EQ(users.size(), 1u);
        ExpectInkInsideRecords(Fonts);
    }
}

TEST_F(GlyphTextureBuilderTest, GlyphLimitSkipsFontsAndEveryTextureTakesTheNextId)
{
    std::vector<Ptr<Render::ShapeDataInterface>> three = {
        Box(0, 0, 40 * Px, 40 * Px), Box(0, 0, 41 * Px, 40 * Px), Box(0, 0, 42 * Px, 40 * Px)};
    // With a limit of 2, this font's three glyphs get it skipped as a whole, not cut to two, while
    // the next font has exactly 2 and is built.
    OutlineFont& big = AddFont(three);
    OutlineFont& small = AddFont({three[0], three[1]});
    GlyphTextureParams params;
    params.MaxGlyphCount = 2;
    // 64 x 64 bins hold one 46-pixel glyph each.
    params.TextureWidth = params.TextureHeight = 64;
    Build(params);
    EXPECT_FALSE(big.Set);
    ASSERT_TRUE(small.Set);
    // Each 40-pixel outline becomes 46 with its margins, and two of those exceed 64, so the small
    // font's two glyphs take two textures with ids 0x90000 and 0x90001.
    EXPECT_EQ(Counter, 0x90002u);
    EXPECT_TRUE(small.Set->FindImage(0x90000) && small.Set->FindImage(0x90001));
    EXPECT_NE(small.Set->GetGlyphPtr(0)->GetImage(), small.Set->GetGlyphPtr(1)->GetImage());

    // A font that has its glyphs already is left alone; the next load goes on counting.
    Ptr<TextureGlyphSet> kept = small.Set;
    // A limit of 0 means no limit, so the font skipped before is built now.
    params.MaxGlyphCount = 0;
    Build(params);
    EXPECT_EQ(small.Set.GetPtr(), kept.GetPtr());
    ASSERT_TRUE(big.Set);
    // Three more textures, ids 0x90002 to 0x90004, bring the counter to 0x90005. Had the small
    // font been built again, it would have gone further.
    EXPECT_EQ(Counter, 0x90005u);
    EXPECT_TRUE(big.Set->FindImage(0x90004));
}

TEST_F(GlyphTextureBuilderTest, NothingWithoutParamsTextureManagerOrUsableSizes)
{
    OutlineFont& f = AddFont({Box(0, 0, Px, Px)});
    Render::Font* list[] = {&f};
    GlyphTextureBuilder::Build(nullptr, list, 1, Manager.GetPtr(), nullptr, &Counter, 0);
    GlyphTextureParams params;
    GlyphTextureBuilder::Build(&params, list, 1, nullptr, nullptr, &Counter, 0);
    // Zero and a negative value are tried for the nominal size and then for the texture width.
    for (int bad : {0, -48})
    {
        GlyphTextureParams p;
        p.NominalSize = bad;
        GlyphTextureBuilder::Build(&p, list, 1, Manager.GetPtr(), nullptr, &Counter, 0);
        // Back to the defaults, so that the bad width is tested by itself and not hidden behind
        // the bad nominal size.
        p = GlyphTextureParams();
        p.TextureWidth = bad;
        GlyphTextureBuilder::Build(&p, list, 1, Manager.GetPtr(), nullptr, &Counter, 0);
    }
    // A refused call leaves no trace: the font gets no set and no texture id is used up.
    EXPECT_FALSE(f.Set);
    EXPECT_EQ(Counter, 0x90000u);
}

TEST_F(GlyphTextureBuilderTest, HostileOutlinesAreSkippedOrClippedAndNeverLoop)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* Name;
        Ptr<Render::ShapeDataInterface> Outline;
        bool Record;
    };
    // Record says whether the glyph should get one. An outline with a single NaN point among
    // usable ones keeps its record, while huge, infinite or all-NaN outlines lose theirs. The
    // plain box at the end shows that bad neighbours do not stop a good glyph.
    const Case cases[] = {
        {"all NaN", Polygon({{nan, nan}, {nan, 0}, {0, nan}}), false},
        {"1e30 corner", Polygon({{0, 0}, {1e30f, 0}, {0, 100}}), false},
        {"-1e30 to 1e30", Polygon({{-1e30f, -1e30f}, {1e30f, -1e30f}, {0, 1e30f}}), false},
        {"infinite", Polygon({{0, 0}, {inf, 0}, {0, 100}}), false},
        {"larger than a bin", Box(0, 0, 2000 * Px, 10 * Px), false},
        {"one NaN point", Polygon({{0, 0}, {nan, 50}, {20 * Px, 0}, {20 * Px, 20 * Px}}), true},
        {"plain", Box(0, 0, 5 * Px, 5 * Px), true},
    };
    // Outlines go in the order of cases, so glyph i answers for cases[i]; the extra glyph added
    // afterwards has the index std::size(cases).
    std::vector<Ptr<Render::ShapeDataInterface>> outlines;
    for (const Case& c : cases)
        outlines.push_back(c.Outline);
    // A second glyph sharing the oversize outline gets no record either.
    outlines.push_back(Box(0, 0, 2000 * Px, 10 * Px));
    OutlineFont& f = AddFont(outlines);
    Build(GlyphTextureParams());
    ASSERT_TRUE(f.Set);
    for (unsigned i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(f.Set->GetGlyphPtr(i) != nullptr, cases[i].Record) << cases[i].Name;
    EXPECT_FALSE(f.Set->GetGlyphPtr(unsigned(std::size(cases))));
    ExpectInkInsideRecords(Fonts);

    // Bins too small for any glyph: every glyph unplaced, no texture made.
    Fonts.clear();
    OutlineFont& g = AddFont({Box(0, 0, 10 * Px, 10 * Px), Box(0, 0, 11 * Px, 10 * Px)});
    GlyphTextureParams tiny;
    // The margins alone make these glyphs 16 and 17 pixels wide, twice the bin's 8. The font still
    // gets a set, but an empty one, and the counter stays put.
    tiny.TextureWidth = tiny.TextureHeight = 8;
    const uint32_t before = Counter;
    Build(tiny);
    ASSERT_TRUE(g.Set);
    EXPECT_FALSE(g.Set->GetGlyphPtr(0) || g.Set->GetGlyphPtr(1));
    EXPECT_EQ(Counter, before);
}

TEST_F(GlyphTextureBuilderTest, CoverageStaysInsideTightlyPackedRectangles)
{
    // No margin and edges on pixel lines: the rasterizer's cells on a glyph's right and bottom edges
    // fall on the next glyph's pixels, or past the image for the last ones.
    std::vector<Ptr<Render::ShapeDataInterface>> outlines;
    // Widths run from 8 to 31 pixels. Every third glyph is a full box whose ink is known exactly;
    // the others have a slanted edge with partly covered pixels.
    for (int i = 0; i < 24; ++i)
        outlines.push_back(i % 3 == 0 ? Box(0, 0, float(8 + i) * Px, 16 * Px)
                                      : Polygon({{0, 0},
                                                 {float(8 + i) * Px, 0},
                                                 {float(8 + i) * Px, 16 * Px},
                                                 {0, float(4 + i % 5) * Px}}));
    // A path filled on both sides is drawn, so its rectangle takes it in.
    for (float at : {-6.0f, 4.0f})
        outlines.push_back(LsTest::ShapeBuilder()
                               .Solid(0xFF000000)
                               .Solid(0xFF0000FF)
                               .Rect(0, 1, 0, 0, 0, 8 * Px, 8 * Px)
                               .Rect(1, 2, 0, at * Px, at * Px, (at + 10) * Px, (at + 10) * Px)
                               .Done());
    OutlineFont& f = AddFont(outlines);
    GlyphTextureParams params;
    params.PadPixels = 0;
    // Small bins put the 16-pixel-high glyphs close against each other and against the image
    // edges, where spilled coverage would show.
    params.TextureWidth = 64;
    params.TextureHeight = 32;
    Build(params);
    for (unsigned i = 0; i < outlines.size(); ++i)
    {
        const TextureGlyph* g = f.Set->GetGlyphPtr(i);
        ASSERT_TRUE(g) << i;
        const PixelRect r = RectOf(*g);
        // The last two glyphs join an 8-pixel square at 0 with a 10-pixel square at -6 or 4. Their
        // extents are -6 to 8 and 0 to 14, so both are 14 wide.
        EXPECT_EQ(r.X2 - r.X1, int(i < 24 ? 8 + i : 14)) << i;
        // Picks the full boxes. The bound is needed because 24 is also a multiple of 3 but belongs
        // to a two-path glyph. Glyph 3, for example, must hold 11 * 16 * 255 = 44880: less means
        // clipped ink, more means ink from a neighbour.
        if (i % 3 == 0 && i < 24)
        {
            EXPECT_EQ(InkIn(*g), uint64_t(8 + i) * 16 * 255) << i;
        }
    }
    ExpectInkInsideRecords(Fonts);
}

TEST_F(GlyphTextureBuilderTest, GlyphsPastTheTextureLimitKeepNoRecord)
{
    // Each glyph fills a bin of its own.
    const unsigned count = GlyphTextureBuilder::MaxTextures + 10;
    std::vector<Ptr<Render::ShapeDataInterface>> outlines;
    // Each box is shifted by another 8 pixels, so that no two outlines are equal; equal ones would
    // share a record and need fewer textures.
    for (unsigned i = 0; i < count; ++i)
        outlines.push_back(Box(float(8 * i) * Px, 0, 8 * Px, 8 * Px));
    OutlineFont& f = AddFont(outlines);
    GlyphTextureParams params;
    params.PadPixels = 0;
    // Without a margin an 8 x 8 glyph fills its 8 x 8 bin exactly, which makes the number of
    // textures equal the number of glyphs placed.
    params.TextureWidth = params.TextureHeight = 8;
    Build(params);
    unsigned records = 0;
    for (unsigned i = 0; i < count; ++i)
        records += f.Set->GetGlyphPtr(i) != nullptr;
    // The first MaxTextures bins are made and the 10 glyphs beyond them go without a record. The
    // counter moves once per texture made, so the glyphs left out use no ids.
    EXPECT_EQ(records, GlyphTextureBuilder::MaxTextures);
    EXPECT_EQ(Counter, 0x90000u + GlyphTextureBuilder::MaxTextures);
}

} // namespace
