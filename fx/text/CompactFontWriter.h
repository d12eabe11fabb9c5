#pragma once
// The compact font writer: turns glyph outlines, codes, metrics and kerning pairs (all integers in the
// font's nominal units) into one compact font block, appended to a font's paged byte array.
//
// Calls come in this order: StartFont; per glyph BeginGlyph, MoveTo/LineTo/CurveTo..., EndGlyph; then
// SetGlyphCode for every glyph, SetFontMetrics, SetGlyphAdvance and AddKerningPair (a pair is kept
// only when both codes were set); EndFont last.
#include <cstdint>

namespace Lodestone::Fx
{

class CompactFontWriter
{
public:
    virtual ~CompactFontWriter() {}

    virtual void StartFont(const char* name, uint32_t flags, uint32_t nominalSize, int32_t reserved1 = 0,
                           int32_t reserved2 = 0, int32_t reserved3 = 0) = 0;
    virtual void BeginGlyph() = 0;
    virtual void MoveTo(int32_t x, int32_t y) = 0;
    virtual void LineTo(int32_t x, int32_t y) = 0;
    virtual void CurveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay) = 0;
    // With shareOutlines, identical contours and glyphs are stored once.
    virtual void EndGlyph(bool shareOutlines) = 0;
    virtual void SetGlyphCode(uint32_t glyphIndex, uint32_t code) = 0;
    virtual void SetFontMetrics(int32_t ascent, int32_t descent, int32_t leading) = 0;
    virtual void SetGlyphAdvance(uint32_t glyphIndex, int32_t advance) = 0;
    virtual void AddKerningPair(uint32_t firstCode, uint32_t secondCode, int32_t adjustment) = 0;
    virtual void EndFont() = 0;
};

} // namespace Lodestone::Fx
