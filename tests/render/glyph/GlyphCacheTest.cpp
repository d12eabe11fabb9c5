// test-options: tsan
// The raster glyph cache over the heap-backed texture manager: lifecycle and parameters, raster sizes,
// glyph production with its errors and warnings, the three upload modes, lost textures and fonts
// released on another thread.
#include "tests/render/glyph/GlyphCacheSupport.h"

#include <gtest/gtest.h>

#include "render/PrimitiveFill.h"
#include "render/text/TextMeshData.h"

#include <cmath>
#include <thread>

using namespace Lodestone;
using namespace Lodestone::Render;
using LsTest::Rect;

namespace
{

class GlyphCacheTest : public LsTest::GlyphCacheFixture
{
};

TEST_F(GlyphCacheTest, NoTexturesGiveErrorFour)
{
    GlyphCacheParams p;
    p.TextureCount = 0;
    Start(p);
    const unsigned g = TestFont->AddPolygons({Rect(0, -700, 500, 0)});
    EXPECT_EQ(Rasterize(g, 16), nullptr);
    EXPECT_EQ(Cache->GetLastError(), GlyphCache::Error_NoTextures);
    // Fonts can still be registered and runs built without textures; it is the rasterizing that
    // fails. The shadow call is a separate entry point and has to report the same error.
    TextRunState run = Run(g);
    EXPECT_EQ(
        Cache->RasterizeShadowGlyph(Hal->GetGlyphCacheHost(), run, User.get(), Key(g, 16), 1.0f, nullptr),
        nullptr);
    EXPECT_EQ(Cache->GetLastError(), GlyphCache::Error_NoTextures);
}

TEST_F(GlyphCacheTest, NothingHappensBeforeTheHalIsInitialized)
{
    // Init is not called on this HAL, so it can be passed to the cache but has nothing ready
    // behind it.
    Ptr<LsTest::GlyphTestHAL> idle;
    idle.Adopt(new LsTest::GlyphTestHAL());
    Cache->SetHal(idle->GetGlyphCacheHost(), idle->GetPrimitiveFillManager());
    // Starting a frame must not bring the cache up either while its HAL is uninitialized.
    Cache->BeginFrame();
    EXPECT_FALSE(Cache->IsInitialized());
    EXPECT_EQ(Cache->RegisterFont(TestFont.GetPtr()), nullptr);
    EXPECT_EQ(idle->Textures->Created.load(), 0);
    // Switching to the ready HAL takes effect at once, with no new frame or parameters. It also
    // detaches the cache from the idle HAL, which is destroyed when the test ends.
    Cache->SetHal(Hal->GetGlyphCacheHost(), Hal->GetPrimitiveFillManager());
    EXPECT_TRUE(Cache->IsInitialized());
    EXPECT_NE(Cache->RegisterFont(TestFont.GetPtr()), nullptr);
}

TEST_F(GlyphCacheTest, SetParamsKeepsValuesUsable)
{
    struct Case
    {
        const char* What;
        GlyphCacheParams In;
        uint32_t Width, Height, SlotHeight, Padding;
        float Clamp;
    };
    // Starts from the defaults and lets the callback change them, so a row shows just what
    // differs.
    auto with = [](auto f)
    {
        GlyphCacheParams p;
        f(p);
        return p;
    };
    const float nan = std::nanf("");
    // The smallest slot height and the largest padding agree on 2 * padding + 2 rows. With padding
    // 2, a height of 0 is raised to 6; in a 1024-row texture the padding stops at 511, because 2 *
    // 511 + 2 = 1024.
    const Case cases[] = {
        {"defaults", GlyphCacheParams(), 1024, 1024, 48, 2, 1.0f},
        {"band 0", with([](GlyphCacheParams& p) { p.MaxSlotHeight = 0; }), 1024, 1024, 6, 2, 1.0f},
        {"band over the texture", with([](GlyphCacheParams& p) { p.MaxSlotHeight = 5000; }), 1024, 1024, 1024,
         2, 1.0f},
        {"huge padding", with([](GlyphCacheParams& p) { p.SlotPadding = 0xFFFFFFF0u; }), 1024, 1024, 1024,
         511, 1.0f},
        {"tiny texture", with([](GlyphCacheParams& p) { p.TextureWidth = 1, p.TextureHeight = 0; }), 64, 64,
         48, 2, 1.0f},
        {"NaN ratio", with([&](GlyphCacheParams& p) { p.RasterClampRatio = nan; }), 1024, 1024, 48, 2, 0.0f},
        {"negative ratio", with([](GlyphCacheParams& p) { p.RasterClampRatio = -3; }), 1024, 1024, 48, 2,
         0.0f},
    };
    Start();
    for (const Case& c : cases)
    {
        EXPECT_TRUE(Cache->SetParams(c.In));
        const GlyphCacheParams got = Cache->GetParams();
        EXPECT_EQ(got.TextureWidth, c.Width) << c.What;
        EXPECT_EQ(got.TextureHeight, c.Height) << c.What;
        EXPECT_EQ(got.MaxSlotHeight, c.SlotHeight) << c.What;
        EXPECT_EQ(got.SlotPadding, c.Padding) << c.What;
        // NaN compares unequal to everything, so this also fails if a NaN ratio gets through
        // instead of becoming 0.
        EXPECT_EQ(got.RasterClampRatio, c.Clamp) << c.What;
        // Without at least one band in a texture no glyph could be placed, whatever the sizes were
        // clamped to.
        EXPECT_GE(Cache->GetAllocator().GetBandsPerTexture(), 1u) << c.What;
    }
}

TEST_F(GlyphCacheTest, RasterSizes)
{
    Start();
    // Without flags a size is raised to a larger step, 10 to 16 and even 40 to 50, and large ones
    // stop at 255. Flag 1 takes 35.9 to 36 instead, Keep returns the size unchanged, and zero or
    // negative input gives 0.
    struct Case
    {
        float In;
        uint16_t Flags;
        bool Keep;
        float Out;
    } cases[] = {
        {10, 0, false, 16},    {30, 0, false, 40},      {40, 0, false, 50}, {35.9f, 1, false, 36},
        {1000, 0, false, 255}, {13.3f, 0, true, 13.3f}, {0, 0, false, 0},   {-5, 0, false, 0},
    };
    for (const Case& c : cases)
    {
        RasterGlyphKey k;
        k.KeyFlags = c.Flags;
        EXPECT_FLOAT_EQ(Cache->GetRasterSize(k, c.In, c.Keep), c.Out) << c.In;
    }
    EXPECT_FLOAT_EQ(Cache->GetShadowRasterSize(30, nullptr), 32);
    // The limit of 44 is the default slot height of 48 less the padding of 2 at top and bottom.
    EXPECT_FLOAT_EQ(Cache->GetShadowRasterSize(100, nullptr), 44);
    GlyphRasterImage bitmap;
    bitmap.NominalSize = 17;
    // A font bitmap exists at one size, so its nominal size replaces the requested one.
    EXPECT_FLOAT_EQ(Cache->GetShadowRasterSize(100, &bitmap), 17);
    // Key sizes saturate instead of wrapping.
    EXPECT_EQ(RasterGlyphKey::ToSixteenths(4096.5f), 65535);
    // Infinity goes to 0 along with NaN and negatives; saturation applies to finite sizes, such as
    // 4096.5 * 16 = 65544 above.
    EXPECT_EQ(RasterGlyphKey::ToSixteenths(std::nanf("")), 0);
    EXPECT_EQ(RasterGlyphKey::ToSixteenths(INFINITY), 0);
    EXPECT_EQ(RasterGlyphKey::ToSixteenths(12.5f), 200);
    EXPECT_EQ(RasterGlyphKey::ToSixteenths(-1), 0);
}

TEST_F(GlyphCacheTest, ProductionEdgeCases)
{
    Start();
    // 44 px at 1024 units: 1013 units tall reaches 44 rows, plus twice the padding reaches 48.
    const unsigned tall = TestFont->AddPolygons({Rect(0, -1013, 500, 0)});
    // Filling the slot exactly is already refused: 1013 * 44 / 1024 = 43.5 rows, which round up to
    // 44, and 44 + 2 * 2 = 48.
    EXPECT_EQ(Rasterize(tall, 44), nullptr);
    EXPECT_EQ(Cache->GetLastError(), GlyphCache::Error_TooBig);

    const unsigned empty = TestFont->AddPolygons({});
    // An outline without area is a success, not an error: it gets a one-pixel node at the origin,
    // so it can be cached like other glyphs.
    GlyphNode* n = Rasterize(empty, 16);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Width, 1);
    EXPECT_EQ(n->Height, 1);
    EXPECT_EQ(n->OriginX, 0);
    EXPECT_EQ(n->OriginY, 0);

    // This run has neither outline nor bitmap, which leaves the rasterizer nothing to draw from.
    TextRunState none;
    none.pFont = TestFont.GetPtr();
    EXPECT_EQ(Cache->RasterizeGlyph(Hal->GetGlyphCacheHost(), none, User.get(), Key(99, 16)), nullptr);
    EXPECT_EQ(Cache->GetLastError(), GlyphCache::Error_NoOutline);

    // The stretch makes the glyph 2.5 times wider.
    const unsigned box = TestFont->AddPolygons({Rect(0, -512, 512, 0)});
    GlyphNode* plain = Rasterize(box, 16);
    GlyphNode* wide = Rasterize(box, 16, RasterGlyphKey::Flag_Stretch);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(wide, nullptr);
    // A node is its ink plus 2 pixels of padding on both sides and one more, hence the 5. The box
    // is 512 * 16 / 1024 = 8 pixels wide, so its node is 13 wide; stretched, the ink is about 20.
    const double inkPlain = plain->Width - 5, inkWide = wide->Width - 5;
    EXPECT_NEAR(inkWide, inkPlain * 2.5, 2.0);
    // The top lies 8 pixels above the baseline and the padding adds 2. Origins are in sixteenths
    // of a pixel and y points down, so the value is -160.
    EXPECT_EQ(plain->OriginY, -(8 + 2) * 16);
    // The empty, plain and wide glyphs count; the two failed requests do not.
    EXPECT_EQ(Cache->GetRasterizedCount(), 3u);
}

TEST_F(GlyphCacheTest, FontBitmapsAreCopiedOrCroppedWithOneWarning)
{
    GlyphCacheParams p;
    p.TextureWidth = p.TextureHeight = 64;
    p.MaxSlotHeight = 16;
    Start(p);
    auto addBitmap = [&](unsigned glyph, uint32_t w, uint32_t h)
    {
        // Bitmaps is indexed by glyph, so it is grown up to this glyph and earlier entries stay
        // without a bitmap.
        TestFont->Bitmaps.resize(glyph + 1);
        LsTest::GlyphTestFont::BitmapGlyph& b = TestFont->Bitmaps[glyph];
        b.Size = 12, b.Width = w, b.Height = h, b.OriginX = -1, b.OriginY = 9;
        // For the 30 pixels of the small bitmap the values run from 1 to 204 without a repeat or a
        // zero, so a shifted or missing pixel shows up in the comparison.
        for (uint32_t i = 0; i < w * h; ++i)
            b.Pixels.push_back(uint8_t(1 + i * 7));
    };
    const unsigned small = TestFont->AddPolygons({Rect(0, -400, 300, 0)});
    addBitmap(small, 5, 6);
    Ptr<GlyphRasterImage> image;
    image.Adopt(new GlyphRasterImage());
    ASSERT_TRUE(TestFont->GetSizedRasterGlyph(small, 12, image.GetPtr()));
    TextRunState run = Run(small);
    // The run now has both an outline and a bitmap, and the bitmap is the one used: the outline at
    // 12 px would be about 4 pixels wide, not 5.
    run.pBitmap = image.GetPtr();
    run.BitmapSize = 12;
    GlyphNode* n = Cache->RasterizeGlyph(Hal->GetGlyphCacheHost(), run, User.get(), Key(small, 12));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Width, 5 + 4 + 1);
    EXPECT_EQ(n->Height, 6 + 4 + 1);
    // The bitmap's origin is the position of the glyph origin relative to its corner, so it is
    // negated, and the padding moves the corner out by 2 more: 1 - 2 across and -9 - 2 down, in
    // sixteenths.
    EXPECT_EQ(n->OriginX, (1 - 2) * 16);
    EXPECT_EQ(n->OriginY, (-9 - 2) * 16);
    Cache->FlushUpdates();
    bool same = true;
    // The bitmap's first pixel sits 2 in from the node's corner, after the padding.
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 5; ++x)
            same &= TexturePixel(0, n->X + 2 + x, n->Y + 2 + y) == image->Pixels[y * 5 + x];
    EXPECT_TRUE(same);

    // Taller than a slot: too big with an outline, cropped with one warning without.
    Ptr<GlyphRasterImage> tall;
    tall.Adopt(new GlyphRasterImage());
    tall->Width = 3, tall->Height = 30;
    tall->Pixels.Resize(90);
    run.pBitmap = tall.GetPtr();
    // The extra flag bits give this request a different key from the small glyph already cached at
    // 12 px.
    EXPECT_EQ(Cache->RasterizeGlyph(Hal->GetGlyphCacheHost(), run, User.get(), Key(small, 12, 0x40)),
              nullptr);
    EXPECT_EQ(Cache->GetLastError(), GlyphCache::Error_TooBig);
    run.pOutline = nullptr;
    // Two keys produce two cropped glyphs, which shows that the single warning counted below is
    // per cache and not per glyph.
    for (uint16_t flags : {0x40, 0x80})
    {
        GlyphNode* cropped =
            Cache->RasterizeGlyph(Hal->GetGlyphCacheHost(), run, User.get(), Key(small, 12, flags));
        ASSERT_NE(cropped, nullptr);
        EXPECT_EQ(cropped->Height, 16);
    }
    EXPECT_EQ(std::count(Messages.Lines.begin(), Messages.Lines.end(),
                         "Warning: Raster glyph is too big - increase GlyphCacheParams.MaxSlotHeight"),
              1);
}

TEST_F(GlyphCacheTest, FullCacheWarnsOnceAndPinnedGlyphsStay)
{
    GlyphCacheParams p;
    // Slots of 32 rows divide the 64-row texture into two bands, and a band of 64 columns has room
    // for two boxes of 25. That is where the limit of four comes from.
    p.TextureWidth = p.TextureHeight = 64;
    p.MaxSlotHeight = 32;
    Start(p);
    const unsigned box = TestFont->AddPolygons({Rect(0, -1024, 1024, 0)});
    // 20 px boxes with borders: 25 x 25, four fit; every one stays pinned by the user.
    int made = 0;
    // The flags differ on each pass, 0x100 up to 0x800, so no request can be answered with a glyph
    // made earlier.
    for (int i = 0; i < 8; ++i)
        made += Rasterize(box, 20, uint16_t(0x100 * (i + 1))) != nullptr;
    EXPECT_EQ(made, 4);
    EXPECT_EQ(Cache->GetLastError(), GlyphCache::Error_Full);
    EXPECT_EQ(std::count(Messages.Lines.begin(), Messages.Lines.end(),
                         "Warning: Increase raster glyph cache capacity - see GlyphCacheParams"),
              1);
    EXPECT_EQ(Messages.Ids.front(), GlyphCache::LogMessage);
    // The four refused requests take nothing away from the user, whose pinned glyphs are all still
    // in place.
    EXPECT_EQ(User->Lost, 0);
    // A new frame the user does not draw in: its pins go once the GPU is done, and room returns.
    Cache->BeginFrame();
    EXPECT_NE(Rasterize(box, 20, 0x4000), nullptr);
}

TEST_F(GlyphCacheTest, ShadowsTooTallAreShrunkWithARasterScale)
{
    Start();
    const unsigned box = TestFont->AddPolygons({Rect(0, -700, 500, 0)});
    TextRunState run = Run(box);
    // The box alone is 700 * 40 / 1024 = 27.3 rows and would fit a slot of 48; the blur is what
    // makes the image too tall. It is then drawn smaller, and a RasterScale above 1 records that.
    RasterGlyphKey k = Key(box, 40);
    k.BlurX = k.BlurY = 16 * 8;
    k.Strength = 32;
    GlyphNode* n = Cache->RasterizeShadowGlyph(Hal->GetGlyphCacheHost(), run, User.get(), k, 1.0f, nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_GT(n->RasterScale, 1.0f);
    EXPECT_LE(n->Height, 48);
    // At 8 px the box is about 5.5 rows, so even with its blur it fits and must keep a scale of
    // exactly 1.
    RasterGlyphKey small = Key(box, 8);
    small.BlurX = small.BlurY = 16;
    small.Strength = 16;
    GlyphNode* m =
        Cache->RasterizeShadowGlyph(Hal->GetGlyphCacheHost(), run, User.get(), small, 1.0f, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->RasterScale, 1.0f);
    // Blur zero with a strength is still a plain glyph key.
    RasterGlyphKey plain = Key(box, 8);
    plain.Strength = 32;
    EXPECT_TRUE(plain.IsPlain());
}

TEST_F(GlyphCacheTest, UploadModes)
{
    // The caps offered for A8 textures decide how pixels travel: 0xC0 lets the cache write through
    // a mapping (mode 0), 0x20 gives region updates from a staging image (mode 1), and with no
    // caps a raw image is kept in memory (mode 2).
    struct Case
    {
        uint32_t Caps;
        unsigned Mode;
    } cases[] = {{0xC0, 0}, {0x20, 1}, {0, 2}};
    const unsigned box = TestFont->AddPolygons({Rect(0, -700, 600, 0), Rect(100, -600, 200, -100)});
    for (const Case& c : cases)
    {
        // Set before Start because the mode is settled while the cache binds to the HAL, as the
        // check right after Start shows.
        Hal->Textures->SetFormatCaps(Image_A8, c.Caps);
        GlyphCacheParams p;
        // Sized to overflow once in mode 1. The first three glyphs are about 13, 15 and 16 columns
        // wide and use 44 of the 48; the fourth, about 18 by 21, fits neither beside them nor in
        // the rows left below.
        p.StagingWidth = 48;
        p.StagingHeight = 32;
        Start(p);
        ASSERT_EQ(Cache->GetUploadMode(), c.Mode);
        QueueLockRecord* lock = &Hal->GetRenderQueueProcessor()->LockRecord;
        EXPECT_EQ(lock->pSecond, Cache.GetPtr());
        std::vector<GlyphNode*> nodes;
        for (int size : {12, 16, 18, 22})
        {
            nodes.push_back(Rasterize(box, float(size)));
            ASSERT_NE(nodes.back(), nullptr);
            // Bit 2 is the cache's mark for updates still waiting to be flushed, and it stays set
            // from the first glyph on.
            EXPECT_EQ(lock->HeldFlags & 2, 2u);
        }
        auto* tex = static_cast<LsTest::CpuTexture*>(Cache->GetTexture(0));
        ASSERT_NE(tex, nullptr);
        if (c.Mode == 0)
        {
            EXPECT_NE(tex->pMapping, nullptr) << "mapped until the flush";
            // This counter runs over the whole test; mode 0 is the first case, so the total is its
            // own.
            EXPECT_EQ(Hal->Textures->Maps.load(), 1) << "mapped once for all glyphs";
        }
        if (c.Mode == 1)
        {
            EXPECT_EQ(tex->RegionUpdateCalls, 1) << "the staging image filled up once";
        }
        if (c.Mode == 2)
        {
            EXPECT_EQ(Cache->GetTextureImage(0)->GetImageType(), unsigned(ImageType_Raw));
        }
        // Bit 1 stands for another holder of the lock. The flush must clear the cache's bit 2 and
        // leave this one.
        lock->HeldFlags |= 1;
        EXPECT_EQ(Cache->FlushUpdates(), lock);
        EXPECT_EQ(lock->HeldFlags, 1u);
        EXPECT_EQ(tex->pMapping, nullptr);
        if (c.Mode == 1)
        {
            // The second call is the flush sending the glyph that was staged after the overflow.
            EXPECT_EQ(tex->RegionUpdateCalls, 2);
        }
        // The texture holds each glyph as the rasterizer makes it, and nothing in its border.
        const int sizes[] = {12, 16, 18, 22};
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            GlyphNode* n = nodes[i];
            LsTest::RasterImage placed;
            placed.X0 = n->OriginX / 16;
            placed.Y0 = n->OriginY / 16;
            placed.Width = n->Width;
            placed.Height = n->Height;
            for (unsigned y = 0; y < n->Height; ++y)
                for (unsigned x = 0; x < n->Width; ++x)
                    placed.Pixels.push_back(TexturePixel(0, n->X + x, n->Y + y));
            Rasterizer bare(Memory::GetGlobalHeap());
            LsTest::FeedContours(bare,
                                 LsTest::FlattenShape(*TestFont->Outlines[box], float(sizes[i]) / 1024.0f));
            EXPECT_EQ(LsTest::MaxDifference(placed, LsTest::RenderAll(bare)), 0)
                << c.Mode << " size " << sizes[i];
            // Ink and border are summed apart, the border being the outer 2 pixels on all sides.
            // Stray ink there could bleed into a neighbour when the texture is filtered.
            int ink = 0, border = 0;
            for (unsigned y = 0; y < n->Height; ++y)
                for (unsigned x = 0; x < n->Width; ++x)
                {
                    const uint8_t v = TexturePixel(0, n->X + x, n->Y + y);
                    (x < 2 || y < 2 || x + 2 >= n->Width || y + 2 >= n->Height ? border : ink) += v;
                }
            // The sum equals 20 fully covered pixels. The smallest glyph, at 12 px, covers about
            // 50, so the limit rules out empty images without depending on exact coverage.
            EXPECT_GT(ink, 255 * 20) << c.Mode;
            EXPECT_EQ(border, 0) << c.Mode;
        }
        // An empty flush only clears the held bit.
        lock->HeldFlags = 3;
        Cache->FlushUpdates();
        EXPECT_EQ(lock->HeldFlags, 1u);
        lock->HeldFlags = 0;
        // The user gives up its pins on these nodes before the next Start sets parameters again,
        // which drops the glyphs.
        Cache->RemoveUser(User.get());
    }
}

TEST_F(GlyphCacheTest, StagedGlyphWiderThanTheStagingImageIsDropped)
{
    Hal->Textures->SetFormatCaps(Image_A8, 0x20);
    GlyphCacheParams p;
    p.StagingWidth = 16;
    p.StagingHeight = 64;
    Start(p);
    const unsigned box = TestFont->AddPolygons({Rect(0, -700, 900, 0)});
    // The glyph needs 900 * 30 / 1024 = 26.4 columns before padding and the staging image has 16.
    // Its height would fit, so the width alone causes the failure.
    EXPECT_EQ(Rasterize(box, 30), nullptr);
    EXPECT_EQ(Cache->GetLastError(), GlyphCache::Error_Full);
    // The failed glyph must not stay findable, or a later lookup would return a node whose pixels
    // were not uploaded.
    EXPECT_EQ(Cache->FindGlyph(nullptr, Key(box, 30)), nullptr);
    EXPECT_EQ(Cache->GetStagedUpdateCount(), 0u);
}

TEST_F(GlyphCacheTest, LostTextureDropsItsGlyphsAndIsMadeAgain)
{
    Hal->Textures->SetFormatCaps(Image_A8, 0xC0);
    Start();
    const unsigned box = TestFont->AddPolygons({Rect(0, -700, 500, 0)});
    ASSERT_NE(Rasterize(box, 16), nullptr);
    // Read after the first glyph, so that the later count shows exactly one texture made as a
    // replacement.
    const int created = Hal->Textures->Created.load();
    Texture* t = Cache->GetTexture(0);
    ASSERT_NE(t, nullptr);
    t->Lose();
    EXPECT_EQ(Cache->FindGlyph(User.get(), Key(box, 16)), nullptr);
    EXPECT_EQ(Cache->GetTexture(0), nullptr);
    // The first glyph's upload was still pending when its texture was lost; the flush has to cope
    // with that before a new texture is made.
    Cache->FlushUpdates();
    EXPECT_NE(Rasterize(box, 16), nullptr);
    EXPECT_EQ(Hal->Textures->Created.load(), created + 1);
    EXPECT_NE(Cache->GetTexture(0), nullptr);
}

TEST_F(GlyphCacheTest, FontDyingOnAnotherThreadIsPurgedAtTheNextFrame)
{
    Start();
    Ptr<LsTest::GlyphTestFont> font;
    font.Adopt(new LsTest::GlyphTestFont());
    const unsigned box = font->AddPolygons({Rect(0, -700, 500, 0)});
    GlyphFontHandle* handle = Cache->RegisterFont(font.GetPtr());
    ASSERT_NE(handle, nullptr);
    // Registering a font again returns the same handle, so keys built at different times match.
    EXPECT_EQ(Cache->RegisterFont(font.GetPtr()), handle);
    TextRunState run;
    run.pFont = font.GetPtr();
    run.pFontHandle = handle;
    Cache->GetGlyphShape(run, Hal->GetToleranceParams(), box, 0, false, false, 0);
    RasterGlyphKey k;
    k.pFont = handle;
    k.Glyph = uint16_t(box);
    k.Size = 16 * 16;
    ASSERT_NE(Cache->RasterizeGlyph(Hal->GetGlyphCacheHost(), run, User.get(), k), nullptr);
    Ptr<VectorGlyphShape> shape;
    // The returned reference belongs to the caller and is adopted here. The cache's own count can
    // therefore fall to 0 below while this shape is still alive.
    shape.Adopt(Cache->GetGlyphShape(run, Hal->GetToleranceParams(), box, 16, true, false, 0));
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(Cache->GetVectorShapeCount(), 1u);

    std::thread killer([&] { font.Clear(); });
    // Lookups while the font dies still find its glyph: nothing is purged before the frame.
    for (int i = 0; i < 1000; ++i)
        ASSERT_NE(Cache->FindGlyph(User.get(), k), nullptr);
    killer.join();
    // The font is certainly gone after the join, yet its glyph is still found: the purge waits for
    // BeginFrame on the thread that drives the cache.
    EXPECT_NE(Cache->FindGlyph(User.get(), k), nullptr);
    Cache->BeginFrame();
    EXPECT_EQ(Cache->FindGlyph(User.get(), k), nullptr);
    EXPECT_EQ(Cache->GetVectorShapeCount(), 0u);
    // The user had a glyph of the dead font pinned, so it is told once that it lost glyphs.
    EXPECT_EQ(User->Lost, 1);
}

// Short of room, the cache lets go of the users not drawn this frame whose meshes are out of use
// (use state 3 or less); one in a batch (5) or drawn from this frame (4) keeps its pins, and so does
// one drawn this frame whatever its meshes say.
TEST_F(GlyphCacheTest, IdleUsersLoseTheirPinsByTheirMeshesUse)
{
    Start();
    const unsigned g = TestFont->AddPolygons({Rect(0, -400, 300, 0)});
    TextRunState run = Run(g);
    struct Case
    {
        int UseState;
        bool DrawnThisFrame, KeepsPins;
    };
    const Case cases[] = {
        {5, false, true}, {4, false, true}, {3, false, false}, {0, false, false}, {0, true, true}};
    std::vector<std::unique_ptr<LsTest::CountingUser>> users;
    for (const Case& c : cases)
    {
        users.push_back(std::make_unique<LsTest::CountingUser>());
        users.back()->UseState = c.UseState;
        // All five users pin the same glyph, so what separates them afterwards is their use state
        // and whether they were drawn.
        ASSERT_NE(Cache->RasterizeGlyph(Hal->GetGlyphCacheHost(), run, users.back().get(), Key(g, 16)),
                  nullptr);
    }
    // Ends the frame in which the glyph was rasterized; otherwise all the users would count as
    // drawn in the current one.
    Cache->BeginFrame();
    for (size_t i = 0; i < users.size(); ++i)
    {
        if (!cases[i].DrawnThisFrame) continue;
        // A lookup made on behalf of a user is what marks that user as drawn in this frame.
        ASSERT_NE(Cache->FindGlyph(users[i].get(), Key(g, 16)), nullptr);
    }
    // A released font makes the next frame's start pin the users drawn and let go of idle ones, as
    // the allocator does when it needs room.
    Ptr<LsTest::GlyphTestFont> gone;
    gone.Adopt(new LsTest::GlyphTestFont());
    ASSERT_NE(Cache->RegisterFont(gone.GetPtr()), nullptr);
    gone.Clear();
    Cache->BeginFrame();
    for (size_t i = 0; i < users.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(users[i]->Pins.GetSize() != 0, cases[i].KeepsPins);
        // Losing pins is not losing glyphs: the glyph itself stays cached, so no user is notified.
        EXPECT_EQ(users[i]->Lost, 0);
    }
    // The users are destroyed with the vector at the end of the test, so the cache has to forget
    // them first.
    for (auto& u : users)
        Cache->RemoveUser(u.get());
}

TEST_F(GlyphCacheTest, LayerFillsByKind)
{
    Start();
    const unsigned box = TestFont->AddPolygons({Rect(0, -700, 500, 0)});
    // Puts a glyph into texture 0, so the texture comparison below has a real texture to look at.
    ASSERT_NE(Rasterize(box, 16), nullptr);
    struct Case
    {
        unsigned Kind;
        uint32_t Type; // 0: none
    } cases[] = {{0, 4}, {1, 4},  {2, 12}, {3, 12}, {4, 12}, {5, 0},  {6, 0},  {7, 0},
                 {8, 4}, {10, 4}, {11, 1}, {12, 4}, {13, 4}, {14, 0}, {200, 0}};
    for (const Case& c : cases)
    {
        PrimitiveFill* f = Cache->GetLayerFill(c.Kind, 0);
        // A kind without a fill returns null, which is counted as type 0; the out-of-range kind
        // 200 is expected to do the same.
        EXPECT_EQ(f ? f->GetType() : 0u, c.Type) << c.Kind;
    }
    EXPECT_EQ(Cache->GetLayerFill(2, 0)->GetTexture(0), Cache->GetTexture(0));
    // The texture fill draws the raster glyph quads, so it has their vertex format: the back end maps
    // a fill's format to its programs' input, and a fill without one draws nothing.
    EXPECT_EQ(Cache->GetLayerFill(2, 0)->GetFormat(), &Text::TexturedColorVertexFormat);
}

TEST_F(GlyphCacheTest, ClearCacheKeepsTexturesAndFonts)
{
    Start();
    const unsigned box = TestFont->AddPolygons({Rect(0, -700, 500, 0)});
    ASSERT_NE(Rasterize(box, 16), nullptr);
    TextRunState run = Run(box);
    Ptr<VectorGlyphShape> shape;
    shape.Adopt(Cache->GetGlyphShape(run, Hal->GetToleranceParams(), box, 16, true, false, 0));
    Texture* t = Cache->GetTexture(0);
    GlyphFontHandle* handle = Cache->RegisterFont(TestFont.GetPtr());
    Cache->ClearCache();
    EXPECT_EQ(User->Lost, 1);
    EXPECT_EQ(Cache->FindGlyph(User.get(), Key(box, 16)), nullptr);
    EXPECT_EQ(Cache->GetVectorShapeCount(), 0u);
    // The same pointers for texture and font handle show that clearing empties them without making
    // new ones, unlike setting new parameters, which also unregisters the fonts.
    EXPECT_EQ(Cache->GetTexture(0), t);
    EXPECT_EQ(Cache->RegisterFont(TestFont.GetPtr()), handle);
}

TEST_F(GlyphCacheTest, NewParamsDropGlyphsAndFonts)
{
    Start();
    const unsigned box = TestFont->AddPolygons({Rect(0, -700, 500, 0)});
    ASSERT_NE(Rasterize(box, 16), nullptr);
    // The user's pins are released first, so the new parameters meet a cache in which no glyph is
    // held.
    Cache->RemoveUser(User.get());
    Cache->SetParams(GlyphCacheParams());
    EXPECT_EQ(Cache->GetAllocator().GetGlyphCount(), 0u);
    // The font must no longer point back at the cache once its registration is dropped. It can be
    // registered afresh, as the last check shows.
    EXPECT_EQ(TestFont->GetFontCacheManager(), nullptr);
    EXPECT_EQ(Cache->GetNotifier()->GetLiveCount(), 0u);
    EXPECT_NE(Cache->RegisterFont(TestFont.GetPtr()), nullptr);
}

} // namespace
