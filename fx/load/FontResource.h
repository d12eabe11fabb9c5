#pragma once
// The resource (type 0x200) through which movies, the font manager and the text engine hold a font,
// and the font wrapper that carries one movie's bound texture-glyph images.
//
// Threading: counts are thread-safe; BindTextureGlyphs runs once, while the movie binds its
// resources, before the font is shared.
#include "fx/load/ImageResource.h"
#include "fx/load/Resource.h"
#include "fx/load/TextureGlyph.h"
#include "render/Font.h"

#include <cstdint>

namespace Lodestone::Fx
{

// Forwards every query to the wrapped font, with its own copy of the texture glyph set whose images
// are bound to one binding's image resources.
class TextureBoundFont : public Render::Font
{
public:
    TextureBoundFont(Render::Font* font, ResourceBinding* binding);
    ~TextureBoundFont() override;

    const char* GetName() const override { return pFont->GetName(); }
    int GetGlyphIndex(uint16_t code) const override { return pFont->GetGlyphIndex(code); }
    float GetAdvance(unsigned i) const override { return pFont->GetAdvance(i); }
    float GetKerning(unsigned c1, unsigned c2) const override { return pFont->GetKerning(c1, c2); }
    float GetGlyphWidth(unsigned i) const override { return pFont->GetGlyphWidth(i); }
    float GetGlyphHeight(unsigned i) const override { return pFont->GetGlyphHeight(i); }
    Render::RectF& GetGlyphBounds(unsigned i, Render::RectF* r) const override
    {
        return pFont->GetGlyphBounds(i, r);
    }
    bool HasSizedVectorGlyph(unsigned i, int size) const override
    {
        return pFont->HasSizedVectorGlyph(i, size);
    }
    bool HasSizedRasterGlyph(unsigned i, int size) const override
    {
        return pFont->HasSizedRasterGlyph(i, size);
    }
    const TextureGlyph* GetTextureGlyph(unsigned i) const override;
    TextureGlyphSet* GetTextureGlyphSet() const override { return pTextureGlyphs.GetPtr(); }
    void SetTextureGlyphSet(TextureGlyphSet*) override {}
    float GetTextureGlyphHeight() const override { return pFont->GetTextureGlyphHeight(); }
    GlyphShapeData* GetGlyphShape(unsigned i) const override { return pFont->GetGlyphShape(i); }
    bool DecodeGlyphShape(unsigned i, int size, Render::GlyphShape* shape) const override
    {
        return pFont->DecodeGlyphShape(i, size, shape);
    }
    bool GetSizedRasterGlyph(unsigned i, int size, Render::GlyphRasterImage* raster) const override
    {
        return pFont->GetSizedRasterGlyph(i, size, raster);
    }
    Render::ShapeDataInterface* GetGlyphOutline(unsigned i) const override
    {
        return pFont->GetGlyphOutline(i);
    }
    void MeasureHintingHeights(Log* log) override;
    int GetCharCode(unsigned i) const override { return pFont->GetCharCode(i); }
    unsigned GetGlyphCount() const override { return pFont->GetGlyphCount(); }
    bool HasGlyphs() const override { return pFont->HasGlyphs(); }
    String GetCodeRanges() const override;
    float GetDefaultGlyphWidth() const override { return pFont->GetDefaultGlyphWidth(); }
    float GetDefaultGlyphHeight() const override { return pFont->GetDefaultGlyphHeight(); }

    Render::Font* GetWrappedFont() const { return pFont.GetPtr(); }

private:
    Ptr<Render::Font> pFont;
    Ptr<TextureGlyphSet> pTextureGlyphs;
};

class FontResource : public Resource
{
public:
    enum : uint32_t
    {
        TypeCode_Font = 0x200,
    };
    // Holds the font; copies the key (fonts of the resource library).
    FontResource(Render::Font* font, const ResourceKey& key);
    // Holds the font; its texture images resolve in binding (fonts of a movie).
    FontResource(Render::Font* font, ResourceBinding* binding);
    ~FontResource() override;

    ResourceKey GetKey() const override { return Key; }
    uint32_t GetResourceTypeCode() const override { return TypeCode_Font; }

    Render::Font* GetFont() const { return pFont.GetPtr(); }
    ResourceBinding* GetBinding() const { return pBinding; }
    // Once the movie's resources are bound: a font with texture glyphs is replaced by a
    // texture-bound wrapper over it (in the heap that holds this resource).
    void BindTextureGlyphs();

private:
    Ptr<Render::Font> pFont;
    ResourceBinding* pBinding = nullptr;
    ResourceKey Key;
    uint32_t Reserved = 0;
};

} // namespace Lodestone::Fx
