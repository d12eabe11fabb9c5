#pragma once
// Pre-rasterised glyphs of a font: each glyph names a texture image (by image resource id until it is
// bound to one movie's images) and its place in that image.
//
// A set holds exactly the font's glyph count; a glyph index at or past it is refused, so a hostile
// FontTextureInfo tag cannot grow the set beyond the font.
//
// Threading: sets use plain counts and are filled while loading, before anything else sees them.
#include "fx/load/MovieData.h"
#include "kernel/Array.h"
#include "kernel/Hash.h"
#include "kernel/RefCount.h"
#include "render/Matrix2x4.h"
#include "render/image/Image.h"

#include <cstdint>

namespace Lodestone::Fx
{

class ResourceBinding;

class TextureGlyph : public RefCountBase<TextureGlyph, Stat_Render_Font>
{
public:
    enum : uint32_t
    {
        BoundImageId = 0xFFFFFFFFu,
    };
    TextureGlyph() = default;
    // The copy shares the image (one more reference).
    TextureGlyph(const TextureGlyph& other);
    TextureGlyph& operator=(const TextureGlyph& other);

    Render::Image* GetImage() const { return pImage.GetPtr(); }
    void SetImage(Render::Image* image) { pImage.SetPtr(image); }
    bool IsBound() const { return ImageResourceId == BoundImageId; }

    Ptr<Render::Image> pImage;
    Render::RectF UvBounds;
    Render::PointF UvOrigin;
    uint32_t ImageResourceId = 0;
};

class TextureGlyphSet : public RefCountBaseNTS<TextureGlyphSet, Stat_Render_Font>
{
public:
    // glyphCount bounds the glyph indices the set takes.
    explicit TextureGlyphSet(uint32_t glyphCount = 0) : GlyphCount(glyphCount) {}
    // Same parameters; every glyph and image handle copied with a reference.
    TextureGlyphSet(const TextureGlyphSet& other);

    // Grows the glyph array to index + 1 and copies the glyph in; false (nothing stored) when the
    // index is at or past the font's glyph count, or the array cannot grow.
    bool SetGlyph(uint32_t index, const TextureGlyph& glyph);
    // Replaces the handle of an id already present.
    void AddImage(uint32_t imageId, const ResourceHandle& handle);
    // The glyph, or an empty shared glyph past the array.
    const TextureGlyph& GetGlyph(uint32_t index) const;
    TextureGlyph* GetGlyphPtr(uint32_t index) const
    {
        return index < Glyphs.GetSize() ? Glyphs[index].GetPtr() : nullptr;
    }
    uint32_t GetTextureGlyphCount() const { return uint32_t(Glyphs.GetSize()); }
    uint32_t GetFontGlyphCount() const { return GlyphCount; }
    const ResourceHandle* FindImage(uint32_t imageId) const { return Images.Get(imageId); }
    uint32_t GetImageCount() const { return uint32_t(Images.GetSize()); }

    // Binds every unbound glyph whose id names an image resource in the binding.
    void BindImages(ResourceBinding* binding);

    int32_t NominalGlyphSize = 48;
    int32_t PadPixels = 3;
    int32_t TextureWidth = 1024;
    int32_t TextureHeight = 1024;

private:
    Array<Ptr<TextureGlyph>> Glyphs;
    Hash<uint32_t, ResourceHandle> Images;
    uint32_t Extra = 1;
    uint32_t GlyphCount;
};

} // namespace Lodestone::Fx
