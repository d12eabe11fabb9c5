/*
 * Serializes a font description into one byte vector, multi-byte fields low byte first. The Append
 * functions encode the variable-length numbers and edge records; BuildCompactBlock calls them in
 * block order: name, header, glyph records, glyph table, kerning pairs. The table can only follow
 * the records because it stores their offsets, and the glyph data size is patched in once they are
 * written. Offsets count from the start of the vector, which begins with the name.
 */
#include "tests/fx/load/CompactBlockWriter.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace LsTest
{

namespace
{
// Two's complement range test: width 12 accepts -2048 to 2047.
bool FitsSigned(int64_t v, unsigned width)
{
    const int64_t limit = int64_t(1) << (width - 1);
    return v >= -limit && v < limit;
}

void AppendBits(std::vector<uint8_t>& out, unsigned type, const std::vector<int64_t>& values, unsigned width,
                unsigned size)
{
    // The widest record needs 4 + 4 * 19 = 80 bits, more than a 64-bit integer holds. The type
    // takes the low four bits and the values follow upwards.
    unsigned __int128 bits = type;
    unsigned at = 4;
    for (int64_t v : values)
    {
        // Without the mask, the sign bits of a negative value would run into the fields above it.
        // Line (-5, 7) in type 4 gives 4 | 59 << 4 | 7 << 10 = 0x1FB4, written as B4 1F.
        bits |= static_cast<unsigned __int128>(uint64_t(v) & ((uint64_t(1) << width) - 1)) << at;
        at += width;
    }
    for (unsigned i = 0; i < size; ++i)
        out.push_back(uint8_t(bits >> (8 * i)));
}

void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, uint16_t(v));
    Put16(out, uint16_t(v >> 16));
}

void Patch32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> EdgeBytes(const std::vector<CompactEdgeLayout>& edges)
{
    std::vector<uint8_t> out;
    for (const CompactEdgeLayout& e : edges)
        AppendCompactEdge(out, e);
    return out;
}
} // namespace

// Bit 0 of the first byte says whether a second byte follows, leaving 7 or 15 bits for the value;
// higher bits are dropped.
void AppendU15(std::vector<uint8_t>& out, uint32_t v)
{
    if (v < 128)
        out.push_back(uint8_t(v << 1));
    else
    {
        out.push_back(uint8_t(((v & 0x7F) << 1) | 1));
        out.push_back(uint8_t(v >> 7));
    }
}

void AppendSI15(std::vector<uint8_t>& out, int32_t v)
{
    // One byte holds a 7-bit signed value, so 100 already takes two: C9 00.
    if (v >= -64 && v < 64)
        out.push_back(uint8_t(uint32_t(v) << 1));
    else
    {
        out.push_back(uint8_t(((uint32_t(v) & 0x7F) << 1) | 1));
        out.push_back(uint8_t(uint32_t(v) >> 7));
    }
}

void AppendU30(std::vector<uint8_t>& out, uint32_t v)
{
    // The two low bits of the first byte give the number of bytes after it, and 6 value bits share
    // that byte. 70000 needs two more: C2 45 04.
    unsigned extra = v < (1u << 6) ? 0 : v < (1u << 14) ? 1 : v < (1u << 22) ? 2 : 3;
    out.push_back(uint8_t((v << 2) | extra));
    for (unsigned i = 0; i < extra; ++i)
        out.push_back(uint8_t(v >> (6 + 8 * i)));
}

void AppendCompactEdge(std::vector<uint8_t>& out, const CompactEdgeLayout& e)
{
    // Record bytes by type: four type bits plus the values, which fill whole bytes exactly. Type 9
    // has four 7-bit values, 4 + 28 = 32 bits, so 4 bytes. A changed width needs its entry here
    // changed too.
    static const uint8_t sizes[16] = {2, 3, 2, 3, 2, 3, 4, 5, 3, 4, 5, 6, 7, 8, 9, 10};
    if (e.Type == CompactEdgeLayout::Line)
    {
        const int64_t dx = e.V[0], dy = e.V[1];
        // A line with both deltas zero also ends here, as type 0.
        if (dy == 0 && FitsSigned(dx, 20))
            return AppendBits(out, FitsSigned(dx, 12) ? 0 : 1, {dx}, FitsSigned(dx, 12) ? 12 : 20,
                              sizes[FitsSigned(dx, 12) ? 0 : 1]);
        if (dx == 0 && FitsSigned(dy, 20))
            return AppendBits(out, FitsSigned(dy, 12) ? 2 : 3, {dy}, FitsSigned(dy, 12) ? 12 : 20,
                              sizes[FitsSigned(dy, 12) ? 2 : 3]);
        static const unsigned widths[4] = {6, 10, 14, 18};
        for (unsigned t = 0; t < 4; ++t)
            if (FitsSigned(dx, widths[t]) && FitsSigned(dy, widths[t]))
                return AppendBits(out, 4 + t, {dx, dy}, widths[t], sizes[4 + t]);
        return AppendBits(out, 7, {dx, dy}, 18, 5); // cut: the tests keep within 18 bits
    }
    for (unsigned t = 0; t < 8; ++t)
    {
        // Widths run over the odd numbers 5 to 19, and the first that holds all four values gives
        // the shortest record.
        const unsigned w = 5 + 2 * t;
        if (FitsSigned(e.V[0], w) && FitsSigned(e.V[1], w) && FitsSigned(e.V[2], w) && FitsSigned(e.V[3], w))
            return AppendBits(out, 8 + t, {e.V[0], e.V[1], e.V[2], e.V[3]}, w, sizes[8 + t]);
    }
    AppendBits(out, 15, {e.V[0], e.V[1], e.V[2], e.V[3]}, 19, 10);
}

std::vector<uint8_t> BuildCompactBlock(const CompactFontLayout& font)
{
    return BuildCompactBlock(font, nullptr);
}

std::vector<uint8_t> BuildCompactBlock(const CompactFontLayout& font, CompactBlockLayout* layout)
{
    CompactBlockLayout local;
    CompactBlockLayout& l = layout ? *layout : local;
    std::vector<uint8_t> out(font.Name.begin(), font.Name.end());
    // Offset of the terminator or, when that is left out, of the flags.
    l.NameEnd = uint32_t(out.size());
    if (!font.NoNameTerminator) out.push_back(0);
    Put16(out, font.Flags);
    Put16(out, font.NominalSize);
    Put16(out, uint16_t(font.Ascent));
    Put16(out, uint16_t(font.Descent));
    Put16(out, uint16_t(font.Leading));
    std::vector<CompactGlyphLayout> glyphs = font.Glyphs;
    // Glyphs with equal codes keep their input order. From here on, indexes, including those of
    // GlyphRecords, follow the sorted copy and not font.Glyphs.
    std::stable_sort(glyphs.begin(), glyphs.end(),
                     [](const CompactGlyphLayout& a, const CompactGlyphLayout& b)
                     { return a.Code < b.Code; });
    l.GlyphCountAt = uint32_t(out.size());
    Put32(out, uint32_t(glyphs.size()));
    l.GlyphDataSizeAt = uint32_t(out.size());
    // Placeholder, filled in by Patch32 after the last record.
    Put32(out, 0);
    const size_t dataStart = out.size();
    std::map<std::vector<uint8_t>, uint32_t> shared; // edge bytes -> offset of their count field
    // A caller may pass a layout that was used before; old entries would shift the offsets the
    // glyph table reads by index.
    l.GlyphRecords.clear();
    for (const CompactGlyphLayout& g : glyphs)
    {
        l.GlyphRecords.push_back(uint32_t(out.size()));
        std::array<int32_t, 4> b{0, 0, 0, 0};
        if (g.Bounds)
            b = *g.Bounds;
        else if (!g.Contours.empty())
        {
            // Inverted limits, so the first point sets all four. A glyph without contours keeps
            // the zero box.
            b = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
            auto add = [&](int64_t x, int64_t y)
            {
                b[0] = int32_t(std::min<int64_t>(b[0], x));
                b[1] = int32_t(std::min<int64_t>(b[1], y));
                b[2] = int32_t(std::max<int64_t>(b[2], x));
                b[3] = int32_t(std::max<int64_t>(b[3], y));
            };
            for (const CompactContourLayout& c : g.Contours)
            {
                int64_t x = c.X, y = c.Y;
                add(x, y);
                for (const CompactEdgeLayout& e : c.Edges)
                {
                    // Edges are relative, so the running point is summed up. A curve's control
                    // point is added as well, which can make the box larger than the drawn curve.
                    x += e.V[0];
                    y += e.V[1];
                    add(x, y);
                    if (e.Type == CompactEdgeLayout::Quad)
                    {
                        x += e.V[2];
                        y += e.V[3];
                        add(x, y);
                    }
                }
            }
        }
        for (int32_t v : b)
            AppendSI15(out, v);
        AppendU15(out, uint32_t(g.Contours.size()));
        for (const CompactContourLayout& c : g.Contours)
        {
            AppendSI15(out, c.X);
            AppendSI15(out, c.Y);
            const std::vector<uint8_t> edges = EdgeBytes(c.Edges);
            // The key is the edges alone, so contours that differ only in their start point still
            // share. With sharing off, the lookup yields end() and the edges are written inline.
            auto found = font.ShareContours ? shared.find(edges) : shared.end();
            if (found != shared.end())
            {
                // Bit 0 tells a reference from an inline count: a list whose count field is at
                // offset 30 is written as 61, while four inline edges are written as 8.
                AppendU30(out, (found->second << 1) | 1);
                continue;
            }
            // An inline edge field reads like a shared list's count: later copies point at it.
            if (font.ShareContours) shared.emplace(edges, uint32_t(out.size()));
            AppendU30(out, uint32_t(c.Edges.size()) << 1);
            out.insert(out.end(), edges.begin(), edges.end());
        }
    }
    // The size covers the glyph records only, neither this field nor the table after them.
    Patch32(out, l.GlyphDataSizeAt, uint32_t(out.size() - dataStart));
    l.GlyphTable = uint32_t(out.size());
    for (size_t i = 0; i < glyphs.size(); ++i)
    {
        Put16(out, glyphs[i].Code);
        Put16(out, uint16_t(glyphs[i].Advance));
        Put32(out, l.GlyphRecords[i]);
    }
    std::vector<CompactKerningLayout> kerning = font.Kerning;
    // Ordered by first code, then second; repeated pairs are all written, in input order.
    std::stable_sort(kerning.begin(), kerning.end(),
                     [](const CompactKerningLayout& a, const CompactKerningLayout& b)
                     { return a.First != b.First ? a.First < b.First : a.Second < b.Second; });
    l.KerningCountAt = uint32_t(out.size());
    AppendU30(out, uint32_t(kerning.size()));
    for (const CompactKerningLayout& k : kerning)
    {
        Put16(out, k.First);
        Put16(out, k.Second);
        Put16(out, uint16_t(k.Adjustment));
    }
    return out;
}

} // namespace LsTest
