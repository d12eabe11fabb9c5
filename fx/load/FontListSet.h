#pragma once
// The sets behind a movie's font list (the script Font.enumerateFonts and the text field's font
// list): font names without duplicates, and font objects without duplicates, filled by walking a
// movie definition's fonts and those of the files it imports.
//
// Names hash without case and compare exactly, so "Arial" and "arial" share a chain but stay two
// entries. Font objects hash by their address; they live in their movie's heap, so a font object set
// must be emptied before the definitions it was filled from go.
// Threading: the sets belong to their caller. The collectors wait for each file's binding to end,
// except where that wait would close a loop of binding threads (the caller binds that file itself,
// or waits on a thread that waits for it): that file's fonts are left out instead.
#include "kernel/Hash.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "render/Font.h"

namespace Lodestone::Fx
{

class MovieDef;
class StateBag;

class FontListSet : public Hash<String, String, HashStringNoCase>
{
public:
    // An equal name already present has its key and value replaced by the new ones.
    bool Add(const String& name);
};

// SDBM over the pointer's eight bytes, the most significant first.
struct FontPointerHash
{
    uint64_t operator()(const Render::Font* font) const { return HashSDBM<const Render::Font*>()(font); }
};

struct FontSetEntry
{
    Ptr<Render::Font> pFont;
    bool operator==(const FontSetEntry& o) const { return pFont.GetPtr() == o.pFont.GetPtr(); }
};

struct FontSetEntryHash
{
    uint64_t operator()(const FontSetEntry& e) const { return FontPointerHash()(e.pFont.GetPtr()); }
};

using FontObjectSet = HashSet<FontSetEntry, FontSetEntryHash>;

// An equal pointer already present keeps its slot and takes the new reference.
bool AddFontPointer(FontObjectSet* set, Render::Font* font);

// Every font name (CollectFontNames) or font (CollectFonts) of the definition's files: its own,
// then each imported one once, in import order.
void CollectFontNames(MovieDef* def, FontListSet* set);
void CollectFonts(MovieDef* def, FontObjectSet* set);

// The configured font library file name (state 21) while the bag holds it; null when not set.
const char* GetFontLibraryName(const StateBag* states);

} // namespace Lodestone::Fx
