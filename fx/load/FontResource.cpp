/*
 * Gives a movie's font its own copy of the texture glyph set, so BindImages works on the copy and
 * not on the set held by the source font. BindTextureGlyphs swaps the wrapper in for the plain
 * font, and the wrapper forwards most queries to the font it holds.
 */
#include "fx/load/FontResource.h"

#include "fx/load/FontHandle.h"
#include "kernel/String.h"

namespace Lodestone::Fx
{

void TextureBoundFont::MeasureHintingHeights(Log* log)
{
    CalcHintingHeights(this, log);
}

TextureBoundFont::TextureBoundFont(Render::Font* font, ResourceBinding* binding) : pFont(font)
{
    Ascent = font->GetAscent();
    Descent = font->GetDescent();
    Leading = font->GetLeading();
    Flags = font->GetFontFlags();
    LowerCaseTop = font->GetLowerCaseTop();
    UpperCaseTop = font->GetUpperCaseTop();
    if (const TextureGlyphSet* source = font->GetTextureGlyphSet())
    {
        TextureGlyphSet* copy = new TextureGlyphSet(*source);
        if (copy)
        {
            copy->BindImages(binding);
            pTextureGlyphs.SetPtr(copy);
            // Drops the creation reference; pTextureGlyphs keeps the copy alive from here on.
            copy->Release();
        }
    }
}

TextureBoundFont::~TextureBoundFont() = default;

const TextureGlyph* TextureBoundFont::GetTextureGlyph(unsigned i) const
{
    return pTextureGlyphs ? pTextureGlyphs->GetGlyphPtr(i) : nullptr;
}

String TextureBoundFont::GetCodeRanges() const
{
    return pFont->GetCodeRanges();
}

FontResource::FontResource(Render::Font* font, const ResourceKey& key) : pFont(font), Key(key) {}

FontResource::FontResource(Render::Font* font, ResourceBinding* binding) : pFont(font), pBinding(binding) {}

FontResource::~FontResource()
{
    // The key's data goes before the font (members die in reverse order).
    Key = ResourceKey();
}

void FontResource::BindTextureGlyphs()
{
    // A font without texture glyphs has nothing to bind and stays unwrapped.
    if (!pFont || !pFont->GetTextureGlyphSet()) return;
    MemoryHeap* heap = Memory::GetAllocHeap(this);
    TextureBoundFont* bound = heap ? new (heap) TextureBoundFont(pFont.GetPtr(), pBinding)
                                   : new TextureBoundFont(pFont.GetPtr(), pBinding);
    if (!bound) return;
    // The wrapper already holds the old font through its own pFont, so replacing this reference
    // does not destroy it.
    pFont.SetPtr(bound);
    bound->Release();
}

} // namespace Lodestone::Fx
