#pragma once
// The SWF font tags: DefineFont (10), DefineFont2 (48) and DefineFont3 (75) into shape-glyph fonts or,
// when the host asks for font compaction, DefineFont2/3 into paged compact fonts; DefineFontInfo (13)
// and DefineFontInfo2 (62) into a shape-glyph font defined earlier; the runtime's DefineCompactedFont
// (1005) into a contiguous compact font.
//
// Every read stays inside the tag: counts are bounded by what the tag can hold; a glyph whose byte
// range is negative or passes the tag end is an empty glyph; tables that run past the tag end are cut
// (kerning with a logged error). DefineFont3 values are in twentieths of the em square and are
// scaled by 0.05; layout bounds are kept times 20 in 16 bits, saturated.
//
// Threading: runs on the loading thread before the font is visible elsewhere.
#include "fx/load/CompactFont.h"
#include "fx/load/ShapeGlyphFont.h"

#include <cstdint>

namespace Lodestone::Fx
{

// DefineFont, DefineFont2 or DefineFont3 (after the font id) into a shape-glyph font.
void ReadShapeGlyphFont(ShapeGlyphFont* font, LoadProcess* process, const TagInfo& tag);
// DefineFont2 or DefineFont3 through a compact font writer into the font's pages.
void ReadCompactingFont(CompactFont* font, LoadProcess* process, const TagInfo& tag, uint32_t nominalSize,
                        bool shareOutlines, CompactFontWriter* writer);
// DefineFontInfo or DefineFontInfo2 (after the font id); the tag ends at tagEnd.
void ReadFontInfo(ShapeGlyphFont* font, Stream* in, uint32_t tagCode, int32_t tagEnd,
                  LoadProcess* process = nullptr);
// One code per glyph (8 or 16 bits by WideCodes), added to the existing table; stops at tagEnd.
void ReadCodeTable(ShapeGlyphFont* font, Stream* in, int32_t tagEnd);

void Fx_DefineFontLoader(LoadProcess* process, const TagInfo& tag);
void Fx_DefineFontInfoLoader(LoadProcess* process, const TagInfo& tag);

} // namespace Lodestone::Fx
