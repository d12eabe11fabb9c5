#pragma once
// The counted result of a font look-up: the font found, the name it was asked for, the style the
// renderer has to add (faux bold and italic), and the scale and offset a font map imposes. The cached
// form also keeps the movie definition that supplied the font loaded, and is the form a font manager
// keeps in its cache.
//
// Key of a handle: its name (the asked-for name when it differs from the font's own, else the font's
// name) and its effective flags (the font's flags with the handle's own flags added).
//
// Threading: counts are thread-safe; a handle's fields do not change while a cache holds it. A cached
// handle calls back into its manager only on the manager's thread (the movie's).
// Ownership: a handle holds its font and source definition; its manager holds the cache entry but
// no reference.
#include "fx/load/FontLookup.h"
#include "kernel/Log.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "render/Font.h"
#include "render/text/TextFormats.h"

#include <cstdint>

namespace Lodestone::Fx
{

class FontManager;

// Line buffers and text layouts hold handles as the renderer's resolved fonts: the face with the
// faux styles to add.
class FontHandle : public RefCountBase<FontHandle, Stat_MovieDef_Fonts>, public Render::Text::ResolvedFont
{
public:
    // familyName is kept only when it differs (without regard to case) from the font's name.
    FontHandle(FontManager* manager, Render::Font* font, const char* familyName = nullptr,
               uint32_t fontFlags = 0);
    // Copies every field; the name's text is shared.
    FontHandle(const FontHandle& src);
    // Leaves its manager's cache first.
    ~FontHandle() override;
    FontHandle& operator=(const FontHandle&) = delete;

    // The family name when set, else the font's name ("" for a font without one).
    const char* GetFontName() const;
    Render::Font* GetFont() const { return pFont.GetPtr(); }
    // The font's flags with the handle's own.
    uint32_t GetEffectiveFlags() const { return FontFlags | pFont->GetFontFlags(); }
    // The definition that supplied the font; only cached handles keep one.
    virtual MovieDefFontSource* GetSourceMovieDef() const { return nullptr; }

    // ResolvedFont.
    void AddResolvedRef() override { AddRef(); }
    void ReleaseResolvedRef() override { Release(); }
    Render::Font* GetFace() const override { return pFont.GetPtr(); }
    uint32_t GetResolvedFlags() const override { return FontFlags & (Flag_FauxItalic | Flag_FauxBold); }

    // The manager whose cache holds the handle; null once detached.
    FontManager* pFontManager;
    // Style the renderer adds: 0x1 faux italic, 0x2 faux bold, 0x10 device.
    uint32_t FontFlags;
    String FamilyName;
    float FontScaleFactor = 1.0f;
    float FontOffset = 0.0f;
    Ptr<Render::Font> pFont;
};

class CachedFontHandle final : public FontHandle
{
public:
    CachedFontHandle(FontManager* manager, Render::Font* font, const char* familyName, uint32_t fontFlags,
                     MovieDefFontSource* sourceMovieDef);
    // Copies every field of src, with its source definition and resource when src has them.
    explicit CachedFontHandle(const FontHandle& src);
    ~CachedFontHandle() override;

    MovieDefFontSource* GetSourceMovieDef() const override { return pSourceMovieDef.GetPtr(); }

    Ptr<MovieDefFontSource> pSourceMovieDef;
    // A provider font's resource: the resource library shares the font only while its resource lives.
    Ptr<Resource> pFontResource;
};

// The font's hinting heights, from the tops of "HEFTUVWXZ" (upper case) and "zxvwy" (lower case);
// a font without either set answers 0xFFFF for both (auto-hinting off), told to log when given.
void CalcHintingHeights(Render::Font* font, Log* log);

} // namespace Lodestone::Fx
