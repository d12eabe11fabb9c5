#pragma once
// The abstract font every text client queries: metrics in a 1024-unit em square, glyph indices by
// character code, outlines, and pre-rasterised texture glyphs.
//
// A glyph index is unsigned; 0xFFFF in its low 16 bits stands for "no glyph", for which every metric
// answers the default glyph width or height. Implementations live with the loader (shape-glyph,
// compact and texture-bound fonts); the base answers below are what a font without that ability says.
//
// Threading: counts are thread-safe; queries read data that is immutable after loading and may run
// on several threads. The font-cache link is exchanged atomically on the font's side and changed
// under the manager's lock on the manager's side.
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "render/Matrix2x4.h"

#include <atomic>
#include <cstdint>

namespace Lodestone
{
class Log;
}

namespace Lodestone::Fx
{
class GlyphShapeData;
class TextureGlyph;
class TextureGlyphSet;
} // namespace Lodestone::Fx

namespace Lodestone::Render
{

class Font;
class GlyphShape;
class Image;
class GlyphRasterImage;
class ShapeDataInterface;

// The glyph cache's keeper of the fonts it has cached glyphs of. Registering stores the manager
// (with a reference) and the manager's record in the font's cache link.
class FontCacheHandleManager : public RefCountImpl
{
public:
    // Called by a dying font that took the manager out of its link; under the manager's lock the
    // record moves to the released-fonts list and the font is forgotten.
    virtual void OnFontReleased(Font* font, void* record) = 0;
};

// A glyph drawn from a picture: the image (held by the font), the glyph's rectangle in it and its
// origin, both in normalised image units.
struct FontImageGlyph
{
    Image* pImage = nullptr;
    RectF Rect;
    PointF Origin;
};

class Font : public RefCountBase<Font, Stat_Render_Font>
{
public:
    enum FontFlags : uint32_t
    {
        Italic = 0x1,
        Bold = 0x2,
        Device = 0x10,
        SizedGlyphs = 0x20, // hinted outlines and bitmaps for some pixel sizes may exist
        ImportPlaceholder = 0x40,
        PixelSnapped = 0x80, // glyph positions snap to pixels; no horizontal raster stretch
        CodePageAnsi = 0x100,
        CodePageShiftJis = 0x200,
        NoGlyphShapes = 0x1000,
        HasLayout = 0x2000,
        WideCodes = 0x4000,
        SmallText = 0x8000,
        AlphaImageGlyphs = 0x10000, // image glyphs draw with the alpha-texture fill

        StyleMask = Italic | Bold,
        GridFitMask = Device | HasLayout, // either allows grid fitting
        CodePageMask = CodePageAnsi | CodePageShiftJis,
    };
    enum : uint32_t
    {
        NoGlyph = 0xFFFF,
    };

    Font() = default;
    explicit Font(uint32_t flags) : Flags(flags) {}
    // Detaches from the glyph cache first.
    ~Font() override;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    virtual const char* GetName() const = 0;
    // -1 when the code has no glyph.
    virtual int GetGlyphIndex(uint16_t code) const = 0;
    virtual float GetAdvance(unsigned glyphIndex) const = 0;
    virtual float GetKerning(unsigned firstCode, unsigned secondCode) const = 0;
    virtual float GetGlyphWidth(unsigned glyphIndex) const = 0;
    virtual float GetGlyphHeight(unsigned glyphIndex) const = 0;
    // Fills and answers r: {left, top, right, bottom}.
    virtual RectF& GetGlyphBounds(unsigned glyphIndex, RectF* r) const = 0;
    virtual bool HasSizedVectorGlyph(unsigned glyphIndex, int size) const;
    virtual bool HasSizedRasterGlyph(unsigned glyphIndex, int size) const;
    virtual const Fx::TextureGlyph* GetTextureGlyph(unsigned glyphIndex) const;
    virtual Fx::TextureGlyphSet* GetTextureGlyphSet() const;
    virtual void SetTextureGlyphSet(Fx::TextureGlyphSet* set);
    virtual float GetTextureGlyphHeight() const;
    // The glyph's picture, for fonts that draw glyphs from images; false when it has none. The nominal
    // size of the pictures is GetTextureGlyphHeight.
    virtual bool GetImageGlyph(unsigned glyphIndex, FontImageGlyph* out) const;
    virtual Fx::GlyphShapeData* GetGlyphShape(unsigned glyphIndex) const = 0;
    virtual bool DecodeGlyphShape(unsigned glyphIndex, int size, GlyphShape* shape) const;
    virtual bool GetSizedRasterGlyph(unsigned glyphIndex, int size, GlyphRasterImage* raster) const;
    // The glyph's own outline as shape data, in units of a 1024-unit em; null when there is none or
    // the font decodes it with DecodeGlyphShape instead.
    virtual ShapeDataInterface* GetGlyphOutline(unsigned glyphIndex) const;
    // Measures the x-height and cap height SetTopValues keeps (-1 each when the font has none of its
    // reference glyphs, reported to log). The base measures nothing.
    virtual void MeasureHintingHeights(Log* log);
    // -1 when the glyph has no code.
    virtual int GetCharCode(unsigned glyphIndex) const;
    virtual unsigned GetGlyphCount() const;
    virtual bool HasGlyphs() const;
    // The code ranges as text, for missing-glyph reports ("0x41-0x5a, 0x61-0x7a").
    virtual String GetCodeRanges() const;
    virtual float GetDefaultGlyphWidth() const;
    virtual float GetDefaultGlyphHeight() const;

    float GetAscent() const { return Ascent; }
    float GetDescent() const { return Descent; }
    float GetLeading() const { return Leading; }
    void SetAscent(float v) { Ascent = v; }
    void SetDescent(float v) { Descent = v; }
    void SetLeading(float v) { Leading = v; }
    uint32_t GetFontFlags() const { return Flags; }
    void SetFontFlags(uint32_t flags) { Flags = flags; }
    uint32_t GetFontStyleFlags() const { return Flags & StyleMask; }
    bool IsItalic() const { return (Flags & Italic) != 0; }
    bool IsBold() const { return (Flags & Bold) != 0; }
    bool IsDevice() const { return (Flags & Device) != 0; }
    bool HasLayoutData() const { return (Flags & HasLayout) != 0; }
    bool AreWideCodes() const { return (Flags & WideCodes) != 0; }

    // The y (font units) about which faux italic skews the glyphs: 0 skews about the baseline.
    float GetItalicPivot() const { return ItalicPivot; }
    void SetItalicPivot(float y) { ItalicPivot = y; }
    // A second per-font value the loader's font sets; the glyph cache passes it on in its run record.
    float GetSecondFontValue() const { return SecondFontValue; }
    void SetSecondFontValue(float v) { SecondFontValue = v; }

    // Set by MeasureHintingHeights; -1 each when the font has none of its reference glyphs.
    int16_t GetLowerCaseTop() const { return LowerCaseTop; }
    int16_t GetUpperCaseTop() const { return UpperCaseTop; }
    void SetTopValues(int16_t lowerCaseTop, int16_t upperCaseTop)
    {
        LowerCaseTop = lowerCaseTop;
        UpperCaseTop = upperCaseTop;
    }

    // The glyph cache's link: the manager keeps one reference of the manager here.
    void SetFontCacheRef(FontCacheHandleManager* manager, void* record);
    FontCacheHandleManager* GetFontCacheManager() const
    {
        return FontCache.pManager.load(std::memory_order_acquire);
    }
    void* GetFontCacheRecord() const { return FontCache.pRecord; }
    // Takes the link away: the manager with the font's reference, for the caller to release; null
    // when the font's destructor took it first (the destructor then hands the record back itself).
    FontCacheHandleManager* TakeFontCacheManager()
    {
        return FontCache.pManager.exchange(nullptr, std::memory_order_acq_rel);
    }

protected:
    float Ascent = 0;
    float Descent = 0;
    float Leading = 0;
    float ItalicPivot = 0;
    float SecondFontValue = 0;
    uint32_t Flags = 0;
    int16_t LowerCaseTop = 0;
    int16_t UpperCaseTop = 0;
    struct FontCacheRef
    {
        std::atomic<FontCacheHandleManager*> pManager{nullptr};
        void* pRecord = nullptr;
    } FontCache;
};

} // namespace Lodestone::Render
