#pragma once
// The test SWF writer's fonts: DefineFont, DefineFont2/3 from simple outlines, DefineFontInfo/2, and
// the fields a malformed tag needs overridden (glyph count, offsets, code-table offset).
#include "tests/fx/load/SwfShapeWriter.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace LsTest
{

// One glyph outline: shape records drawn with fill style 1 (the style record comes first).
using GlyphOutline = std::vector<ShapeRecordLayout>;

// A closed w x h box at (x, y), in glyph units (1024 em; DefineFont3: 20480).
GlyphOutline GlyphBox(int32_t x, int32_t y, int32_t w, int32_t h);
// A triangle whose last edge is a curve.
GlyphOutline GlyphCurve(int32_t x, int32_t y, int32_t size);

struct KerningLayout
{
    uint16_t First = 0, Second = 0;
    int16_t Adjustment = 0;
};

struct FontLayout
{
    std::string Name = "Test Font";
    bool HasLayout = false, ShiftJis = false, SmallText = false, Ansi = false;
    bool WideOffsets = false, WideCodes = true, Italic = false, Bold = false;
    uint8_t LanguageCode = 1;
    std::vector<GlyphOutline> Glyphs;
    std::vector<uint16_t> Codes; // one per glyph
    int16_t Ascent = 0, Descent = 0, Leading = 0;
    std::vector<uint16_t> Advances;             // one per glyph
    std::vector<std::array<int32_t, 4>> Bounds; // xmin, xmax, ymin, ymax per glyph (default zeros)
    std::vector<KerningLayout> Kerning;
    std::optional<uint16_t> KerningCount; // stated count (default: the records' number)

    // Malformed tags.
    std::optional<uint16_t> NumGlyphs;            // stated glyph count
    std::optional<std::vector<uint32_t>> Offsets; // the offset table as written
    std::optional<uint32_t> CodeTableOffset;
    std::optional<std::vector<uint8_t>> RawName; // name bytes as written (length byte added)
};

// Glyphs "a" to "e", each a box 450 wide and 700 high standing on the baseline, with layout
// data (ascent 800, descent 200, advance 450) that gives text lines a height.
FontLayout FiveLetterFont();

// Bodies (font id first).
std::vector<uint8_t> DefineFontBody(uint16_t id, const std::vector<GlyphOutline>& glyphs,
                                    std::optional<std::vector<uint16_t>> offsets = std::nullopt);
// Tag 48 or 75.
std::vector<uint8_t> DefineFont2Body(uint32_t tagCode, uint16_t id, const FontLayout& f);
// Tag 13 or 62; flags: 0x20 SmallText, 0x10 ShiftJIS, 0x08 ANSI, 0x04 Italic, 0x02 Bold, 0x01 WideCodes.
std::vector<uint8_t> DefineFontInfoBody(uint32_t tagCode, uint16_t id, const std::string& name, uint8_t flags,
                                        const std::vector<uint16_t>& codes, uint8_t languageCode = 1);

} // namespace LsTest
