/*
 * Builds and copies font handles, answers their names and measures a font's hinting heights. A
 * handle stores a separate name only when the request differs from the font's own; otherwise name
 * look-ups fall back on the font. A dying handle reports to its manager, so the manager must
 * outlive it or clear the pointer first.
 */
#include "fx/load/FontHandle.h"

#include "fx/load/FontManager.h"

#include <cmath>

namespace Lodestone::Fx
{

namespace
{

const char* NameOf(const Render::Font* font)
{
    const char* name = font ? font->GetName() : nullptr;
    return name ? name : "";
}

} // namespace

FontHandle::FontHandle(FontManager* manager, Render::Font* font, const char* familyName, uint32_t fontFlags)
    : pFontManager(manager), FontFlags(fontFlags), pFont(font)
{
    if (familyName && String::CompareNoCase(familyName, NameOf(font)) != 0) FamilyName = familyName;
}

// The copy starts its own reference count but keeps the manager pointer, so its destructor calls
// RemoveHandle too.
FontHandle::FontHandle(const FontHandle& src)
    : RefCountBase(), pFontManager(src.pFontManager), FontFlags(src.FontFlags), FamilyName(src.FamilyName),
      FontScaleFactor(src.FontScaleFactor), FontOffset(src.FontOffset), pFont(src.pFont)
{
}

FontHandle::~FontHandle()
{
    // Leaves the cache while the key (name, flags, font) is still whole.
    if (pFontManager) pFontManager->RemoveHandle(this);
}

const char* FontHandle::GetFontName() const
{
    return FamilyName.GetSize() ? FamilyName.ToCStr() : NameOf(pFont.GetPtr());
}

CachedFontHandle::CachedFontHandle(FontManager* manager, Render::Font* font, const char* familyName,
                                   uint32_t fontFlags, MovieDefFontSource* sourceMovieDef)
    : FontHandle(manager, font, familyName, fontFlags), pSourceMovieDef(sourceMovieDef)
{
}

CachedFontHandle::CachedFontHandle(const FontHandle& src)
    : FontHandle(src), pSourceMovieDef(src.GetSourceMovieDef())
{
    if (const auto* cached = dynamic_cast<const CachedFontHandle*>(&src))
        pFontResource = cached->pFontResource;
}

// This class's members go before the base destructor runs, so during RemoveHandle the resource and
// source definition are already released; font, name and flags are base fields and still there.
CachedFontHandle::~CachedFontHandle() = default;

namespace
{

// The negated top of the first of chars the font has a non-zero one for; 0 when none.
int FirstGlyphHeight(const Render::Font* font, const char* chars)
{
    for (const char* c = chars; *c; ++c)
    {
        const int index = font->GetGlyphIndex(uint16_t(uint8_t(*c)));
        if (index < 0) continue;
        Render::RectF bounds;
        font->GetGlyphBounds(unsigned(index), &bounds);
        // Glyph tops lie at negative y: a y1 of -700.5 gives 700.5, cut to 700 below. A top of 0.4
        // cuts to 0, so the next character is tried.
        const float top = -bounds.y1;
        // Outlines from files may hold anything: a height outside 16 bits is no height.
        if (!(top > -32768.0f && top < 32768.0f)) continue;
        if (const int height = int(top)) return height;
    }
    return 0;
}

} // namespace

void CalcHintingHeights(Render::Font* font, Log* log)
{
    const int upper = FirstGlyphHeight(font, "HEFTUVWXZ");
    // Both heights are needed, so a font without an upper one skips the second search.
    const int lower = upper ? FirstGlyphHeight(font, "zxvwy") : 0;
    if (upper && lower)
    {
        font->SetTopValues(int16_t(lower), int16_t(upper));
        return;
    }
    if (log)
        log->LogMessageById(LogMessageId::Warning,
                            "Font '%s%s%s': No hinting chars (any of 'HEFTUVWXZ' and 'zxvwy'). "
                            "Auto-Hinting disabled.",
                            NameOf(font), font->IsBold() ? " Bold" : "", font->IsItalic() ? " Italic" : "");
    font->SetTopValues(int16_t(-1), int16_t(-1));
}

} // namespace Lodestone::Fx
