/*
 * Lets tests drive a real GlyphCache without a graphics device: the font builds its shapes in
 * memory, the HAL hands out textures whose bytes the CPU can read, and the fixture joins them.
 * SetUp creates the objects but leaves the cache without parameters or HAL, so a test normally
 * calls Start before it rasterizes. Glyphs added to TestFont return an index; Rasterize turns that
 * index into a run and a key and charges the result to User. Pixels can be compared once
 * Cache->FlushUpdates() has run, and warnings collect in Messages through the global log.
 */
#pragma once
// What the glyph cache tests share: a HAL over the heap-backed texture manager, a font whose glyphs
// are polygons or TrueType outlines in a 1024-unit em (y down), a glyph user that counts its losses,
// and a log that keeps its lines.
#include "kernel/Log.h"
#include "render/HAL.h"
#include "render/ShapeData.h"
#include "render/glyph/GlyphCache.h"
#include "render/glyph/VectorGlyphShape.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/CpuTextureManager.h"
#include "tests/render/support/TrueTypeOutline.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace LsTest
{

class GlyphTestHAL final : public Lodestone::Render::HAL
{
public:
    GlyphTestHAL() { Textures.Adopt(new CpuTextureManager()); }
    // The shutdown runs here because Textures and the GetTextureManager override still exist in
    // this body; both are gone by the time the base destructor runs.
    ~GlyphTestHAL() override { ShutdownHAL(); }
    Lodestone::Render::TextureManager* GetTextureManager() const override { return Textures.GetPtr(); }
    bool Init()
    {
        Lodestone::Render::HALInitParams p;
        p.ConfigFlags = Lodestone::Render::HALConfig_NoDefaultTarget;
        return InitHAL(p);
    }
    // Public so that tests can set the format caps and read the creation and mapping counters.
    Lodestone::Ptr<CpuTextureManager> Textures;
};

class LineLog final : public Lodestone::Log
{
public:
    void LogMessageVarg(Lodestone::LogMessageId id, const char* fmt, va_list args) override
    {
        // A message longer than 511 characters is cut to fit, not written past the buffer.
        char buf[512];
        vsnprintf(buf, sizeof buf, fmt, args);
        Lines.push_back(buf);
        // Ids grows in step with Lines, so Ids[i] belongs to Lines[i].
        Ids.push_back(id.GetId());
    }
    std::vector<std::string> Lines;
    std::vector<uint32_t> Ids;
};

// Glyph i is the i-th added; outlines are shape data with fill styles 1 and 0.
class GlyphTestFont final : public Lodestone::Render::Font
{
public:
    using RectF = Lodestone::Render::RectF;

    const char* GetName() const override { return "GlyphTest"; }
    int GetGlyphIndex(uint16_t code) const override
    {
        // The first match wins. Glyphs added without a code are stored with code 0, so looking up
        // 0 finds the earliest of them.
        for (size_t i = 0; i < Codes.size(); ++i)
            if (Codes[i] == code) return int(i);
        return -1;
    }
    float GetAdvance(unsigned) const override { return 512.0f; }
    float GetKerning(unsigned, unsigned) const override { return 0.0f; }
    // This is the right edge of the bounds, which equals the width when the glyph starts at x = 0.
    float GetGlyphWidth(unsigned i) const override { return i < Bounds.size() ? Bounds[i].x2 : 0.0f; }
    float GetGlyphHeight(unsigned) const override { return 1024.0f; }
    RectF& GetGlyphBounds(unsigned i, RectF* r) const override
    {
        *r = i < Bounds.size() ? Bounds[i] : RectF();
        return *r;
    }
    Lodestone::Fx::GlyphShapeData* GetGlyphShape(unsigned) const override { return nullptr; }
    Lodestone::Render::ShapeDataInterface* GetGlyphOutline(unsigned i) const override
    {
        return i < Outlines.size() ? Outlines[i].GetPtr() : nullptr;
    }
    bool HasSizedRasterGlyph(unsigned i, int size) const override
    {
        // Bitmaps may be shorter than Outlines, and an entry left at Size 0 matches no positive
        // size, so both cases read as no bitmap.
        return i < Bitmaps.size() && Bitmaps[i].Size == size;
    }
    bool GetSizedRasterGlyph(unsigned i, int size, Lodestone::Render::GlyphRasterImage* out) const override
    {
        // On failure the output image is left untouched. On success its NominalSize still keeps
        // the caller's value.
        if (!HasSizedRasterGlyph(i, size)) return false;
        const BitmapGlyph& b = Bitmaps[i];
        out->Width = b.Width;
        out->Height = b.Height;
        out->OriginX = b.OriginX;
        out->OriginY = b.OriginY;
        out->Pixels.Resize(b.Pixels.size());
        for (size_t k = 0; k < b.Pixels.size(); ++k)
            out->Pixels[k] = b.Pixels[k];
        return true;
    }
    void MeasureHintingHeights(Lodestone::Log* log) override
    {
        // Counted before either outcome, so a test can prove that several fitted glyphs cost one
        // measurement.
        ++Measured;
        if (XHeight > 0 && CapHeight > 0)
        {
            SetTopValues(int16_t(XHeight), int16_t(CapHeight));
            return;
        }
        if (log)
            log->LogMessageById(Lodestone::LogMessageId::Warning,
                                "Font '%s%s%s': No hinting chars (any of 'HEFTUVWXZ' and 'zxvwy'). "
                                "Auto-Hinting disabled.",
                                GetName(), "", "");
        SetTopValues(-1, -1);
    }

    // Polygons in font units; an empty list makes a glyph whose outline has no area.
    unsigned AddPolygons(const std::vector<CoverageContour>& contours, uint16_t code = 0)
    {
        Lodestone::Ptr<Lodestone::Render::ShapeDataFloat> s;
        s.Adopt(new Lodestone::Render::ShapeDataFloat());
        s->StartShape();
        // The box starts inside out so that the first point sets all four edges. With y down, y1
        // ends up as the top: Rect(0, -700, 500, 0) gives y1 = -700.
        RectF b{1e30f, 1e30f, -1e30f, -1e30f};
        for (const CoverageContour& c : contours)
        {
            s->StartPath(1, 0, 0);
            for (size_t k = 0; k < c.size(); ++k)
            {
                if (k == 0)
                    s->MoveTo(float(c[k].X), float(c[k].Y));
                else
                    s->LineTo(float(c[k].X), float(c[k].Y));
                b.x1 = std::min(b.x1, float(c[k].X));
                b.y1 = std::min(b.y1, float(c[k].Y));
                b.x2 = std::max(b.x2, float(c[k].X));
                b.y2 = std::max(b.y2, float(c[k].Y));
            }
            s->ClosePath();
        }
        if (contours.empty())
        {
            // A path with a single point keeps the outline non-null yet without area. The bounds
            // are set by hand because no contour has replaced the inside-out start values.
            s->StartPath(1, 0, 0);
            s->MoveTo(10, -10);
            s->ClosePath();
            b = RectF{10, -10, 10, -10};
        }
        s->EndShape();
        // Outlines, Bounds and Codes must grow together, since the returned index is used for all
        // three.
        Outlines.push_back(s);
        Bounds.push_back(b);
        Codes.push_back(code);
        return unsigned(Outlines.size() - 1);
    }
    // A TrueType outline scaled to the 1024-unit em, y down.
    unsigned AddOutline(const GlyphOutline& outline, double unitsPerEm, uint16_t code = 0)
    {
        RectF b;
        Lodestone::Ptr<Lodestone::Render::ShapeDataFloat> s = OutlineShape(outline, unitsPerEm, &b, true);
        if (outline.empty()) b = RectF();
        Outlines.push_back(s);
        Bounds.push_back(b);
        Codes.push_back(code);
        return unsigned(Outlines.size() - 1);
    }

    struct BitmapGlyph
    {
        int Size = 0;
        uint32_t Width = 0, Height = 0;
        int32_t OriginX = 0, OriginY = 0;
        std::vector<uint8_t> Pixels;
    };
    std::vector<Lodestone::Ptr<Lodestone::Render::ShapeDataFloat>> Outlines;
    std::vector<RectF> Bounds;
    std::vector<uint16_t> Codes;
    std::vector<BitmapGlyph> Bitmaps; // by glyph index; Size 0: none
    int XHeight = 0, CapHeight = 0;
    int Measured = 0;
};

class CountingUser final : public Lodestone::Render::GlyphCacheUser
{
public:
    void OnGlyphsLost() override { ++Lost; }
    int GetMeshUseState() const override { return UseState; }
    int Lost = 0;
    // Tests set this to imitate how busy the user's meshes are; the cache reads it when it looks
    // for pins to release.
    int UseState = 0;
};

inline CoverageContour Rect(double x1, double y1, double x2, double y2)
{
    return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
}

// A cache bound to an initialized HAL, with a font; members made after the kernel starts.
class GlyphCacheFixture : public KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        // Installed before the HAL and the cache are made, so messages from their creation are
        // kept too.
        Lodestone::Log::SetGlobalLog(&Messages);
        Hal.Adopt(new GlyphTestHAL());
        ASSERT_TRUE(Hal->Init());
        Cache.Adopt(new Lodestone::Render::GlyphCache());
        TestFont.Adopt(new GlyphTestFont());
        User = std::make_unique<CountingUser>();
    }
    void TearDown() override
    {
        // The cache must forget the user before the user is destroyed. Cache is null here if SetUp
        // stopped at its assertion, because TearDown still runs then.
        if (Cache) Cache->RemoveUser(User.get());
        User.reset();
        Cache.Clear();
        TestFont.Clear();
        Hal.Clear();
        // Messages is a member of the fixture, so the global pointer would dangle after the test
        // if it stayed set.
        Lodestone::Log::SetGlobalLog(nullptr);
        KernelFixture::TearDown();
    }
    void Start(const Lodestone::Render::GlyphCacheParams& params = Lodestone::Render::GlyphCacheParams())
    {
        Cache->SetParams(params);
        Cache->SetHal(Hal->GetGlyphCacheHost(), Hal->GetPrimitiveFillManager());
    }
    // The run of a plain glyph of the test font.
    Lodestone::Render::TextRunState Run(unsigned glyph)
    {
        Lodestone::Render::TextRunState run;
        run.pFont = TestFont.GetPtr();
        run.pFontHandle = Cache->RegisterFont(TestFont.GetPtr());
        // Called for what it stores in the run, above all pOutline, which RasterizeGlyph draws
        // from. The returned shape is not needed.
        Cache->GetGlyphShape(run, Hal->GetToleranceParams(), glyph, 0.0f, false, false, 0);
        return run;
    }
    Lodestone::Render::RasterGlyphKey Key(unsigned glyph, float pixels, uint16_t flags = 0)
    {
        Lodestone::Render::RasterGlyphKey k;
        k.pFont = Cache->RegisterFont(TestFont.GetPtr());
        k.Glyph = uint16_t(glyph);
        // Sizes are kept in sixteenths of a pixel: 12.5 px becomes 200.
        k.Size = Lodestone::Render::RasterGlyphKey::ToSixteenths(pixels);
        k.KeyFlags = flags;
        return k;
    }
    Lodestone::Render::GlyphNode* Rasterize(unsigned glyph, float pixels, uint16_t flags = 0)
    {
        Lodestone::Render::TextRunState run = Run(glyph);
        return Cache->RasterizeGlyph(Hal->GetGlyphCacheHost(), run, User.get(), Key(glyph, pixels, flags));
    }
    // The texture's byte at (x, y), after the pending uploads are made final.
    uint8_t TexturePixel(unsigned texture, unsigned x, unsigned y)
    {
        auto* t = static_cast<CpuTexture*>(Cache->GetTexture(texture));
        Lodestone::Render::ImagePlane p;
        // A missing texture reads as 0, the same as an empty pixel, so a test that expects zeros
        // should also check for ink.
        if (!t || !t->Pixels || !t->Pixels->GetImageData().GetPlane(0, &p)) return 0;
        return p.pData[y * p.Pitch + x];
    }

    LineLog Messages;
    Lodestone::Ptr<GlyphTestHAL> Hal;
    Lodestone::Ptr<Lodestone::Render::GlyphCache> Cache;
    Lodestone::Ptr<GlyphTestFont> TestFont;
    std::unique_ptr<CountingUser> User;
};

} // namespace LsTest
