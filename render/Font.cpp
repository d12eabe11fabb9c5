/*
 * Manages the reference a font holds on its glyph-cache manager and gives the base answers to
 * optional glyph queries. SetFontCacheRef fills the link; the destructor or TakeFontCacheManager
 * empties it by exchanging in null. Whichever side gets the non-null pointer owes its Release.
 */
#include "render/Font.h"

#include "kernel/String.h"

namespace Lodestone::Render
{

Font::~Font()
{
    // The exchange makes sure only one side hands the record back, whatever the glyph cache does.
    FontCacheHandleManager* manager = FontCache.pManager.exchange(nullptr, std::memory_order_acq_rel);
    if (manager)
    {
        // Derived parts are already destroyed here, so the callback must not call the font's pure
        // virtuals. The link's reference keeps the manager alive until the Release below.
        manager->OnFontReleased(this, FontCache.pRecord);
        FontCache.pRecord = nullptr;
        manager->Release();
    }
}

void Font::SetFontCacheRef(FontCacheHandleManager* manager, void* record)
{
    // Taken before the old reference is dropped, so setting the same manager again cannot bring
    // its count to zero in between.
    if (manager) manager->AddRef();
    // Written before the exchange publishes the manager, so a thread that acquires the new pointer
    // also sees its record.
    FontCache.pRecord = record;
    FontCacheHandleManager* old = FontCache.pManager.exchange(manager, std::memory_order_acq_rel);
    if (old) old->Release();
}

bool Font::HasSizedVectorGlyph(unsigned, int) const
{
    return false;
}
bool Font::HasSizedRasterGlyph(unsigned, int) const
{
    return false;
}
const Fx::TextureGlyph* Font::GetTextureGlyph(unsigned) const
{
    return nullptr;
}
Fx::TextureGlyphSet* Font::GetTextureGlyphSet() const
{
    return nullptr;
}
void Font::SetTextureGlyphSet(Fx::TextureGlyphSet*) {}

bool Font::GetImageGlyph(unsigned, FontImageGlyph*) const
{
    return false;
}

float Font::GetTextureGlyphHeight() const
{
    return 0.0f;
}
bool Font::DecodeGlyphShape(unsigned, int, GlyphShape*) const
{
    return false;
}
bool Font::GetSizedRasterGlyph(unsigned, int, GlyphRasterImage*) const
{
    return false;
}
ShapeDataInterface* Font::GetGlyphOutline(unsigned) const
{
    return nullptr;
}
void Font::MeasureHintingHeights(Log*) {}
int Font::GetCharCode(unsigned) const
{
    return -1;
}
unsigned Font::GetGlyphCount() const
{
    return 0;
}
bool Font::HasGlyphs() const
{
    return true;
}
String Font::GetCodeRanges() const
{
    return String();
}
float Font::GetDefaultGlyphWidth() const
{
    // Half of the 1024-unit em; the default height is the whole em.
    return 512.0f;
}
float Font::GetDefaultGlyphHeight() const
{
    return 1024.0f;
}

} // namespace Lodestone::Render
