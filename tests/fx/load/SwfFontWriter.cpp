/*
 * Builds the bodies of SWF font tags as byte vectors, along with small outlines and a ready
 * five-letter font to put in them. Both glyph-carrying builders encode each outline into a buffer
 * of its own first, because the offset table stands ahead of the shapes and depends on their
 * sizes. An override replaces just the stated number or table while the real data still follows,
 * so a tag can contradict its own contents.
 */
#include "tests/fx/load/SwfFontWriter.h"

namespace LsTest
{

// The deltas add up to zero, so the last edge ends at the start. With y growing downwards, going
// right and then down keeps the inside on the right of each edge, the side Fill1 paints.
GlyphOutline GlyphBox(int32_t x, int32_t y, int32_t w, int32_t h)
{
    return {ShapeRecordLayout::Style(std::make_pair(x, y), std::nullopt, 1u), ShapeRecordLayout::LineTo(w, 0),
            ShapeRecordLayout::LineTo(0, h), ShapeRecordLayout::LineTo(-w, 0),
            ShapeRecordLayout::LineTo(0, -h)};
}

// The curve's control and anchor deltas each cover half of the way back in x, so size must be even
// for the outline to close: 1000 gives -500 twice.
GlyphOutline GlyphCurve(int32_t x, int32_t y, int32_t size)
{
    return {ShapeRecordLayout::Style(std::make_pair(x, y), std::nullopt, 1u),
            ShapeRecordLayout::LineTo(size, 0), ShapeRecordLayout::LineTo(0, size),
            ShapeRecordLayout::CurveTo(-size / 2, 0, -size / 2, -size)};
}

FontLayout FiveLetterFont()
{
    FontLayout font;
    for (int i = 0; i < 5; ++i)
        font.Glyphs.push_back(GlyphBox(0, -700, 450, 700));
    font.Codes = {'a', 'b', 'c', 'd', 'e'};
    font.HasLayout = true;
    font.Ascent = 800;
    font.Descent = 200;
    font.Advances = {450, 450, 450, 450, 450};
    return font;
}

namespace
{
// Fill width 1 and line width 0 suit outlines that use fill style 1 and no line. The records end
// on a byte boundary, so the buffer's size serves directly as the step between offsets.
std::vector<uint8_t> GlyphRecords(uint32_t tagCode, const GlyphOutline& glyph)
{
    SwfWriter w;
    WriteShapeRecords(w, tagCode, glyph, 1, 0);
    return w.Data;
}
} // namespace

std::vector<uint8_t> DefineFontBody(uint16_t id, const std::vector<GlyphOutline>& glyphs,
                                    std::optional<std::vector<uint16_t>> offsets)
{
    SwfWriter w;
    w.U16(id);
    std::vector<std::vector<uint8_t>> shapes;
    for (const GlyphOutline& g : glyphs)
        shapes.push_back(GlyphRecords(2, g));
    std::vector<uint16_t> table;
    // Offsets count from the start of the table itself, so two glyphs of 10 bytes each get 4 and
    // 14.
    uint32_t at = uint32_t(2 * glyphs.size());
    for (const auto& s : shapes)
    {
        table.push_back(uint16_t(at));
        at += uint32_t(s.size());
    }
    if (offsets) table = *offsets;
    for (uint16_t o : table)
        w.U16(o);
    for (const auto& s : shapes)
        w.Raw(s);
    return w.Data;
}

std::vector<uint8_t> DefineFont2Body(uint32_t tagCode, uint16_t id, const FontLayout& f)
{
    SwfWriter w;
    w.U16(id);
    {
        BitWriter b(w.Data);
        b.Flag(f.HasLayout);
        b.Flag(f.ShiftJis);
        b.Flag(f.SmallText);
        b.Flag(f.Ansi);
        b.Flag(f.WideOffsets);
        b.Flag(f.WideCodes);
        b.Flag(f.Italic);
        b.Flag(f.Bold);
    }
    w.U8(f.LanguageCode);
    if (f.RawName)
    {
        w.U8(uint8_t(f.RawName->size()));
        w.Raw(*f.RawName);
    }
    else
        w.LengthString(f.Name);
    const size_t n = f.Glyphs.size();
    w.U16(f.NumGlyphs ? *f.NumGlyphs : uint16_t(n));

    std::vector<std::vector<uint8_t>> shapes;
    for (const GlyphOutline& g : f.Glyphs)
        shapes.push_back(GlyphRecords(tagCode, g));
    const uint32_t width = f.WideOffsets ? 4 : 2;
    std::vector<uint32_t> offsets;
    // The extra entry is the code-table offset, which sits behind the glyph offsets: five glyphs
    // with 2-byte entries put the first shape at 12.
    uint32_t at = uint32_t(width * (n + 1));
    for (const auto& s : shapes)
    {
        offsets.push_back(at);
        at += uint32_t(s.size());
    }
    if (f.Offsets) offsets = *f.Offsets;
    // By now at has passed the last shape, which is where the codes begin; overriding Offsets does
    // not change it.
    const uint32_t codeTable = f.CodeTableOffset ? *f.CodeTableOffset : at;
    for (uint32_t o : offsets)
        f.WideOffsets ? w.U32(o) : w.U16(uint16_t(o));
    f.WideOffsets ? w.U32(codeTable) : w.U16(uint16_t(codeTable));
    for (const auto& s : shapes)
        w.Raw(s);
    for (uint16_t c : f.Codes)
        f.WideCodes ? w.U16(c) : w.U8(uint8_t(c));
    if (f.HasLayout)
    {
        w.U16(uint16_t(f.Ascent)).U16(uint16_t(f.Descent)).U16(uint16_t(f.Leading));
        // Runs to the real number of glyphs, not the stated NumGlyphs, and fills missing advances
        // with zero.
        for (size_t i = 0; i < n; ++i)
            w.U16(i < f.Advances.size() ? f.Advances[i] : 0);
        for (size_t i = 0; i < n; ++i)
        {
            const std::array<int32_t, 4> r = i < f.Bounds.size() ? f.Bounds[i] : std::array<int32_t, 4>{};
            w.Rect(r[0], r[1], r[2], r[3]);
        }
        w.U16(f.KerningCount ? *f.KerningCount : uint16_t(f.Kerning.size()));
        for (const KerningLayout& k : f.Kerning)
        {
            f.WideCodes ? w.U16(k.First) : w.U8(uint8_t(k.First));
            f.WideCodes ? w.U16(k.Second) : w.U8(uint8_t(k.Second));
            w.U16(uint16_t(k.Adjustment));
        }
    }
    return w.Data;
}

std::vector<uint8_t> DefineFontInfoBody(uint32_t tagCode, uint16_t id, const std::string& name, uint8_t flags,
                                        const std::vector<uint16_t>& codes, uint8_t languageCode)
{
    SwfWriter w;
    w.U16(id);
    w.LengthString(name);
    w.U8(flags);
    if (tagCode == 62) w.U8(languageCode);
    // The code width follows bit 0 of the flags byte just written, so the two agree.
    for (uint16_t c : codes)
        (flags & 0x01) ? w.U16(c) : w.U8(uint8_t(c));
    return w.Data;
}

} // namespace LsTest
