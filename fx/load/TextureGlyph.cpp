/*
 * Stores a font's texture glyphs and ties them to the images of one movie. Glyphs enter a set as
 * copies through SetGlyph, carrying an image resource id, and BindImages later swaps that id for
 * an image pointer. Copying a set duplicates its glyph objects but shares their images.
 */
#include "fx/load/TextureGlyph.h"

#include "fx/load/ImageResource.h"

namespace Lodestone::Fx
{

// The base is built afresh, so the copy starts with its own reference count instead of taking over
// the source's.
TextureGlyph::TextureGlyph(const TextureGlyph& other)
    : RefCountBase<TextureGlyph, Stat_Render_Font>(), pImage(other.pImage), UvBounds(other.UvBounds),
      UvOrigin(other.UvOrigin), ImageResourceId(other.ImageResourceId)
{
}

TextureGlyph& TextureGlyph::operator=(const TextureGlyph& other)
{
    pImage = other.pImage;
    UvBounds = other.UvBounds;
    UvOrigin = other.UvOrigin;
    ImageResourceId = other.ImageResourceId;
    return *this;
}

TextureGlyphSet::TextureGlyphSet(const TextureGlyphSet& other)
    : RefCountBaseNTS<TextureGlyphSet, Stat_Render_Font>(), NominalGlyphSize(other.NominalGlyphSize),
      PadPixels(other.PadPixels), TextureWidth(other.TextureWidth), TextureHeight(other.TextureHeight),
      Extra(other.Extra), GlyphCount(other.GlyphCount)
{
    const uint64_t n = other.Glyphs.GetSize();
    if (Glyphs.Resize(n))
    {
        for (uint64_t i = 0; i < n; ++i)
        {
            const TextureGlyph* g = other.Glyphs[i].GetPtr();
            if (!g) continue;
            // Each set gets glyph objects of its own, so binding the copy to a movie's images
            // leaves the source set's glyphs as they were.
            TextureGlyph* copy = new TextureGlyph(*g);
            if (!copy) continue;
            Glyphs[i].SetPtr(copy);
            // SetPtr took its own reference, so the one from new is given up here.
            copy->Release();
        }
    }
    // Walks every slot of the hash table, used or free, so the bound is the capacity and not the
    // entry count.
    for (uint64_t i = 0; i < other.Images.GetCapacity(); ++i)
    {
        const auto& e = other.Images.EntryAt(i);
        if (!e.IsFree()) Images.Add(e.Value.First, e.Value.Second);
    }
}

bool TextureGlyphSet::SetGlyph(uint32_t index, const TextureGlyph& glyph)
{
    if (index >= GlyphCount) return false;
    // The index is widened before adding 1, so the sum cannot wrap. Indices skipped over hold no
    // glyph, which is why readers test for null.
    if (index >= Glyphs.GetSize() && !Glyphs.Resize(uint64_t(index) + 1)) return false;
    TextureGlyph* copy = new TextureGlyph(glyph);
    if (!copy) return false;
    Glyphs[index].SetPtr(copy);
    copy->Release();
    return true;
}

void TextureGlyphSet::AddImage(uint32_t imageId, const ResourceHandle& handle)
{
    if (ResourceHandle* existing = Images.Get(imageId))
        *existing = handle;
    else
        Images.Add(imageId, handle);
}

const TextureGlyph& TextureGlyphSet::GetGlyph(uint32_t index) const
{
    static const TextureGlyph emptyGlyph;
    const TextureGlyph* g = GetGlyphPtr(index);
    return g ? *g : emptyGlyph;
}

void TextureGlyphSet::BindImages(ResourceBinding* binding)
{
    if (!binding) return;
    for (uint64_t i = 0; i < Glyphs.GetSize(); ++i)
    {
        TextureGlyph* g = Glyphs[i].GetPtr();
        // Glyphs already bound are passed over, so calling again only tries those whose id found
        // no image before.
        if (!g || g->GetImage() || g->ImageResourceId == TextureGlyph::BoundImageId) continue;
        Resource* r = binding->GetResource(g->ImageResourceId);
        if (!r) continue;
        if (IsImageResource(r))
        {
            g->SetImage(static_cast<ImageResource*>(r)->GetImage());
            g->ImageResourceId = TextureGlyph::BoundImageId;
        }
        // Gives back the reference from GetResource, whether or not the resource was an image; a
        // bound glyph holds the image through pImage.
        r->Release();
    }
}

} // namespace Lodestone::Fx
