/*
 * Turns the font tags of a SWF stream into font objects and registers them under the id that
 * starts each tag. Fx_DefineFontLoader takes one of three routes: an already compacted font, a
 * DefineFont2/3 written into compact form while it is read, or a font that keeps a shape per
 * glyph. Fx_DefineFontInfoLoader later finds a font by the same id and adds its name, flags and
 * code table, so the defining tag has to come first. The table readers measure each step against
 * the tag end, and a table that is cut short ends the reading while the font keeps what it has.
 */
#include "fx/load/FontTags.h"

#include "fx/load/LoadStates.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Lodestone::Fx
{

namespace
{
using Render::Font;

enum : uint32_t
{
    Tag_DefineShape = 2,
    Tag_DefineFont = 10,
    Tag_DefineShape2 = 22,
    Tag_DefineFontInfo = 13,
    Tag_DefineFont2 = 48,
    Tag_DefineFontInfo2 = 62,
    Tag_DefineFont3 = 75,
    Tag_DefineCompactedFont = 1005,
    ExportFlag_NoFontCompaction = 0x10,
};

// The sum is done in 64 bits, so a large byte count cannot wrap around and seem to fit. A read
// that ends exactly at the tag end fits.
bool Fits(const Stream* in, int32_t end, int64_t bytes)
{
    return int64_t(in->Tell()) + bytes <= end;
}

// The range is tested before the cast because converting an out-of-range float to an integer is
// undefined. NaN, the one value unequal to itself, gives 0; 40000 gives 32767 and -3.7 gives -3.
int16_t SaturateS16(float v)
{
    if (!(v == v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return int16_t(v);
}

uint16_t SaturateU16(float v)
{
    // Written as a negated test so that NaN gives 0 along with zero and the negatives.
    if (!(v > 0.0f)) return 0;
    if (v >= 65535.0f) return 65535;
    return uint16_t(v);
}

// The name of a font tag, cut at the tag end; a trailing NUL counted in the length ends the name
// there (the copy is NUL-terminated and read as a C string).
char* ReadFontName(Stream* in, int32_t end, MemoryHeap* heap)
{
    // No length byte or a length of 0 gives null, as does a failed allocation. Otherwise the
    // buffer is handed to the caller, who has to free it or pass it on.
    if (!Fits(in, end, 1)) return nullptr;
    uint32_t n = in->ReadU8();
    if (n == 0) return nullptr;
    const int64_t left = int64_t(end) - in->Tell();
    // A stated length of 20 with 5 bytes left in the tag becomes 5.
    if (left < int64_t(n)) n = left > 0 ? uint32_t(left) : 0;
    char* text = static_cast<char*>(heap ? heap->Alloc(n + 1) : Memory::Alloc(n + 1));
    for (uint32_t i = 0; i < n; ++i)
    {
        // The bytes are consumed even when the allocation failed, so the stream still stands at
        // the field after the name.
        const char c = char(in->ReadU8());
        if (text) text[i] = c;
    }
    if (text) text[n] = 0;
    return text;
}

// The flag byte of DefineFont2/3: HasLayout, ShiftJIS, SmallText, ANSI, WideOffsets, WideCodes,
// Italic, Bold from the top bit down.
struct Font2Flags
{
    bool HasLayout, ShiftJis, SmallText, Ansi, WideOffsets, WideCodes, Italic, Bold;
};

Font2Flags ReadFont2Flags(Stream* in)
{
    const uint8_t b = in->ReadU8();
    return Font2Flags{(b & 0x80) != 0, (b & 0x40) != 0, (b & 0x20) != 0, (b & 0x10) != 0,
                      (b & 0x08) != 0, (b & 0x04) != 0, (b & 0x02) != 0, (b & 0x01) != 0};
}

// Clears the bit when off instead of leaving it, so a later font info tag can take back what the
// font tag had set.
uint32_t SetBit(uint32_t flags, uint32_t bit, bool on)
{
    return on ? (flags | bit) : (flags & ~bit);
}

// Both code page bits are dropped first, so an earlier choice cannot linger. ShiftJIS wins when
// both are given; with neither, no bit is set and CodePageName prints Unicode.
uint32_t ApplyCodePage(uint32_t flags, bool shiftJis, bool ansi)
{
    flags &= ~uint32_t(Font::CodePageMask);
    if (shiftJis)
        flags |= Font::CodePageShiftJis;
    else if (ansi)
        flags |= Font::CodePageAnsi;
    return flags;
}

const char* CodePageName(uint32_t flags)
{
    return (flags & Font::CodePageShiftJis) ? "ShiftJIS" : (flags & Font::CodePageAnsi) ? "ANSI" : "Unicode";
}

// The offsets of DefineFont2/3 after NumGlyphs: at most as many glyphs as the tag holds offsets for.
struct Font2Offsets
{
    uint32_t GlyphCount = 0;
    // Set when the first offset is 0, and also when the offset array cannot be allocated; Offsets
    // must not be indexed then.
    bool NoShapes = false;
    Array<uint32_t> Offsets; // GlyphCount entries when there are shapes
    // Counted from the start of the offset table, like the glyph offsets.
    uint32_t CodeTableOffset = 0;
};

void ReadFont2Offsets(Stream* in, int32_t tagEnd, uint32_t numGlyphs, bool wide, Font2Offsets* out)
{
    const int32_t width = wide ? 4 : 2;
    // Limits the count before anything is allocated: with 10 bytes left and 2-byte offsets, a
    // stated 60000 glyphs become 5. If the glyph offsets use up the tag, the code table offset
    // reads as 0.
    const int64_t room = (int64_t(tagEnd) - in->Tell()) / width;
    if (int64_t(numGlyphs) > room) numGlyphs = room > 0 ? uint32_t(room) : 0;
    out->GlyphCount = numGlyphs;
    auto read = [&]() -> uint32_t
    { return Fits(in, tagEnd, width) ? (wide ? in->ReadU32() : in->ReadU16()) : 0; };
    if (numGlyphs > 0)
    {
        // Offsets count from the table's own start, where the offsets themselves lie, so 0 cannot
        // be the place of a glyph and marks a font without shapes.
        const uint32_t first = read();
        if (first == 0)
            out->NoShapes = true;
        else if (out->Offsets.Resize(numGlyphs))
        {
            out->Offsets[0] = first;
            for (uint32_t i = 1; i < numGlyphs; ++i)
                out->Offsets[i] = read();
        }
        else
            out->NoShapes = true;
    }
    out->CodeTableOffset = read();
}

// Glyph ranges may overlap (a table out of order still reads, as each glyph's records end on their
// own), but ranges that reread the same bytes again and again would copy them once per glyph. Once
// the glyphs have read eight times the span of the tag's bytes they reached, further glyphs stay
// empty; only bytes that arrived count, so a stated length past the data buys nothing.
class GlyphReadBudget
{
public:
    explicit GlyphReadBudget(int32_t tableStart) : TableStart(tableStart), Reached(tableStart) {}
    // Before the first glyph both sides are 0, which passes. If glyphs keep naming the same 100
    // bytes, the limit stays at 800: nine reads go through, the ninth bringing Read to 900, and
    // the tenth is refused. Ranges that follow one another raise Reached as fast as Read and never
    // hit the limit.
    bool Allows() const { return Read <= 8 * uint64_t(Reached - TableStart); }
    void Note(const Stream* in, int64_t start, int64_t length)
    {
        const int64_t end = std::min<int64_t>(start + length, in->GetDataEnd());
        // An empty range, or one that starts beyond the data that has arrived, costs nothing.
        if (end <= start) return;
        Read += uint64_t(end - start);
        Reached = std::max(Reached, end);
    }

private:
    int64_t TableStart;
    int64_t Reached;
    uint64_t Read = 0;
};

// The byte range of glyph j: to the next offset, or for the last glyph to the code table; empty
// (length -1) when it is negative or passes the tag end.
int64_t GlyphLength(const Font2Offsets& o, uint32_t j, int32_t tableStart, int32_t tagEnd)
{
    const int64_t start = int64_t(tableStart) + o.Offsets[j];
    // With the table at 100, offsets 20 and 50 and a code table offset of 80, glyph 0 spans 120 to
    // 150 and the last glyph 150 to 180, 30 bytes each.
    const int64_t next = int64_t(tableStart) + (j + 1 < o.GlyphCount ? o.Offsets[j + 1] : o.CodeTableOffset);
    if (next < start || next > tagEnd || start > tagEnd) return -1;
    return next - start;
}

// Codes are paired with glyph indices by position, so the glyph array must have its final size
// before this runs. If the tag ends early, the remaining glyphs get no code.
void ReadCodeTableInto(ShapeGlyphFont* font, Stream* in, int32_t tagEnd, bool wideCodes)
{
    const uint32_t n = font->GetGlyphCount();
    font->ReserveCodes(n);
    const int32_t width = wideCodes ? 2 : 1;
    for (uint32_t i = 0; i < n && Fits(in, tagEnd, width); ++i)
    {
        const uint16_t code = wideCodes ? in->ReadU16() : in->ReadU8();
        font->AddCode(code, uint16_t(i));
    }
}

// A RECT lies wholly inside the tag (its size follows from its first 5 bits).
bool RectFits(Stream* in, int32_t end)
{
    if (!Fits(in, end, 1)) return false;
    const int32_t pos = in->Tell();
    const uint32_t bits = in->ReadU8() >> 3;
    // The first byte was only peeked at; stepping back lets ReadRect start at the beginning of the
    // record.
    in->SetPosition(pos);
    // Five bits give the field width and four fields follow; adding 7 rounds up to whole bytes. A
    // width of 10 makes 45 bits, so 6 bytes.
    return Fits(in, end, (5 + 4 * int64_t(bits) + 7) / 8);
}

void LogKerningOverrun(Stream* in, const char* fontName)
{
    in->LogError("Corrupted file %s, kerning table of the font '%s' is longer than tagLength.",
                 in->GetFileName(), fontName ? fontName : "<noname>");
}

void ReadDefineFont(ShapeGlyphFont* font, LoadProcess* process, int32_t tagEnd)
{
    Stream* in = process->GetStream();
    process->LogParse("reading DefineFont\n");
    const int32_t tableStart = in->Tell();
    if (!Fits(in, tagEnd, 2)) return;
    const uint32_t first = in->ReadU16();
    process->LogParse("offset[0] = %d\n", int(first));
    // DefineFont stores no glyph count. The first shape follows directly after the offset table,
    // so its offset is the table's size in bytes: 12 means six 2-byte entries.
    uint32_t count = first / 2;
    const int64_t room = (int64_t(tagEnd) - tableStart) / 2;
    if (int64_t(count) > room) count = uint32_t(room);
    Array<uint32_t> offsets;
    bool shapes = count > 0 && offsets.Resize(count);
    if (shapes)
    {
        offsets[0] = first;
        for (uint32_t i = 1; i < count; ++i)
        {
            offsets[i] = in->ReadU16();
            process->LogParse("offset[%d] = %d\n", int(i), int(offsets[i]));
            if (offsets[i] == 0)
            {
                shapes = false;
                break;
            }
        }
    }
    // The glyph count is set even for a font without shapes, because a later DefineFontInfo tag
    // hands out its codes by that count.
    if (!font->ResizeGlyphs(count)) return;
    if (!shapes)
    {
        font->SetFontFlags(font->GetFontFlags() | Font::NoGlyphShapes);
        return;
    }
    MemoryHeap* heap = process->GetContent()->GetHeap();
    GlyphReadBudget budget(tableStart);
    for (uint32_t j = 0; j < count; ++j)
    {
        const int64_t start = int64_t(tableStart) + offsets[j];
        // There is no code table in this tag, so the last glyph runs to the tag end.
        const int64_t next = j + 1 < count ? int64_t(tableStart) + offsets[j + 1] : int64_t(tagEnd);
        if (next < start || next > tagEnd || !budget.Allows()) continue; // an empty glyph
        in->SetPosition(int32_t(start));
        GlyphShapeData* shape = new (heap) GlyphShapeData();
        if (!shape) return;
        shape->Read(process, Tag_DefineShape, int32_t(next - start), false);
        budget.Note(in, start, next - start);
        font->SetGlyph(j, shape);
        shape->Release();
    }
}

// Reads flags, name, glyph offsets, shapes, code table and layout in stream order. An early return
// leaves the font with the parts read up to that point. ReadCompactingFont walks the same layout,
// so a change to the parsing here usually has to be made there too.
void ReadDefineFont23(ShapeGlyphFont* font, LoadProcess* process, const TagInfo& tag, int32_t tagEnd)
{
    Stream* in = process->GetStream();
    const bool font3 = tag.TagType == Tag_DefineFont3;
    process->LogParse(font3 ? "reading DefineFont3: " : "reading DefineFont2: ");
    MemoryHeap* heap = process->GetContent()->GetHeap();
    if (!Fits(in, tagEnd, 2)) return;
    const Font2Flags f = ReadFont2Flags(in);
    // Starts from the font's present flags, so bits this tag does not describe survive.
    uint32_t flags = font->GetFontFlags();
    flags = SetBit(flags, Font::HasLayout, f.HasLayout);
    flags = ApplyCodePage(flags, f.ShiftJis, f.Ansi);
    flags = SetBit(flags, Font::SmallText, f.SmallText);
    flags = SetBit(flags, Font::WideCodes, f.WideCodes);
    flags = SetBit(flags, Font::Italic, f.Italic);
    flags = SetBit(flags, Font::Bold, f.Bold);
    font->SetFontFlags(flags);
    const uint8_t language = in->ReadU8();
    font->AdoptName(ReadFontName(in, tagEnd, heap));
    const uint32_t numGlyphs = Fits(in, tagEnd, 2) ? in->ReadU16() : 0;
    process->LogParse("  Name = %s, %d glyphs\n", font->GetName() ? font->GetName() : "(none)",
                      int(numGlyphs));
    process->LogParse("  HasLayout = %d, CodePage = %s, Italic = %d, Bold = %d\n", int(f.HasLayout),
                      CodePageName(flags), int(f.Italic), int(f.Bold));
    process->LogParse("  LangCode = %d\n", int(language));

    const int32_t tableStart = in->Tell();
    // DefineFont3 stores its values 20 times finer than DefineFont2. A stored ascent of 20480
    // becomes 1024, the same as 1024 in a DefineFont2.
    const float scale = font3 ? 0.05f : 1.0f;
    Font2Offsets o;
    ReadFont2Offsets(in, tagEnd, numGlyphs, f.WideOffsets, &o);
    if (!font->ResizeGlyphs(o.GlyphCount)) return;
    const int64_t codeTable = int64_t(tableStart) + o.CodeTableOffset;

    if (!o.NoShapes)
    {
        if (f.HasLayout && !font->ResizeMetrics(o.GlyphCount)) return;
        GlyphReadBudget budget(tableStart);
        for (uint32_t j = 0; j < o.GlyphCount; ++j)
        {
            const int64_t length = GlyphLength(o, j, tableStart, tagEnd);
            // The slot stays in place and empty instead of being closed up, so the codes and
            // advances further on still meet the right glyph index.
            if (length < 0 || !budget.Allows()) continue; // an empty glyph
            const int64_t start = tableStart + int64_t(o.Offsets[j]);
            in->SetPosition(int32_t(start));
            GlyphShapeData* shape = new (heap) GlyphShapeData();
            const bool read = shape && shape->Read(process, font3 ? Tag_DefineFont3 : Tag_DefineShape2,
                                                   int32_t(length), false);
            budget.Note(in, start, length);
            if (!read)
            {
                if (shape) shape->Release();
                // A glyph that cannot be read ends the font there: glyphs 0 to j-1 remain, and the
                // metrics are cut to the same length so that the two counts agree. No codes or
                // layout are read after that.
                font->ResizeGlyphs(j);
                if (f.HasLayout) font->ResizeMetrics(j);
                return;
            }
            font->SetGlyph(j, shape);
            if (f.HasLayout)
            {
                ShapeRect b;
                shape->ComputeBounds(&b);
                GlyphMetrics& m = font->GetMetrics(j);
                // A shape without extent can give bounds whose maximum lies below the minimum; its
                // metrics are reset to zero instead of storing a negative size. Otherwise the
                // values are scaled by 20 and clamped, so a left edge of 12.5 is stored as 250.
                if (b.x2 >= b.x1 && b.y2 >= b.y1)
                {
                    m.Left = SaturateS16(b.x1 * 20.0f);
                    m.Top = SaturateS16(b.y1 * 20.0f);
                    m.Width = SaturateU16((b.x2 - b.x1) * 20.0f);
                    m.Height = SaturateU16((b.y2 - b.y1) * 20.0f);
                }
                else
                    m = GlyphMetrics();
            }
            shape->Release();
        }
        // Nothing seeks to the code table on this path. It is read only if the stream already
        // stands exactly where the offset says; otherwise the font keeps its shapes but gets no
        // codes, layout or kerning.
        if (in->Tell() != codeTable) return;
    }
    else
    {
        if (codeTable >= tagEnd) return;
        // No shape was read, so the stream has not been carried forward to the code table and must
        // be moved there.
        in->SetPosition(int32_t(codeTable));
        font->SetFontFlags(font->GetFontFlags() | Font::NoGlyphShapes);
    }

    process->LogParse("reading code table at offset %d\n", int(in->Tell()));
    ReadCodeTableInto(font, in, tagEnd, f.WideCodes);

    if (f.HasLayout && Fits(in, tagEnd, 6))
    {
        // The three declarators are evaluated from left to right, which matches the order of the
        // fields in the stream.
        const int16_t ascent = in->ReadS16(), descent = in->ReadS16(), leading = in->ReadS16();
        font->SetAscent(float(ascent) * scale);
        font->SetDescent(float(descent) * scale);
        font->SetLeading(float(leading) * scale);
        process->LogParse("  Ascent = %d, Descent = %d, Leading = %d\n", int(ascent), int(descent),
                          int(leading));
        // With shapes the metrics were sized earlier; without them this is the first time, and the
        // advances below need one entry per glyph.
        if (font->GetMetricsCount() != font->GetGlyphCount()) font->ResizeMetrics(font->GetGlyphCount());
        // Tables follow one another without offsets, so once one is cut short the start of the
        // next is unknown. A false value therefore skips the bounds and the kerning as well.
        bool whole = true;
        for (uint32_t i = 0; i < font->GetMetricsCount() && (whole = Fits(in, tagEnd, 2)); ++i)
            font->GetMetrics(i).Advance = float(in->ReadU16()) * scale;
        for (uint32_t i = 0; whole && i < font->GetGlyphCount(); ++i)
        {
            if (!(whole = RectFits(in, tagEnd))) break;
            // Read only to move past it, since the stored bounds are not used; the metrics were
            // computed from the shapes.
            SwfRect dropped;
            in->ReadRect(&dropped);
        }
        if (whole && Fits(in, tagEnd, 2))
        {
            const uint32_t kerningCount = in->ReadU16();
            process->LogParse("  KerningCount = %d\n", int(kerningCount));
            // Two codes plus a 2-byte adjustment: 2+2+2 bytes with wide codes, 1+1+2 without.
            const int32_t recordSize = f.WideCodes ? 6 : 4;
            for (uint32_t i = 0; i < kerningCount; ++i)
            {
                // A record that would end past the tag is cut, not read from the next tag.
                if (!Fits(in, tagEnd, recordSize))
                {
                    LogKerningOverrun(in, font->GetName());
                    break;
                }
                const uint16_t c1 = f.WideCodes ? in->ReadU16() : in->ReadU8();
                const uint16_t c2 = f.WideCodes ? in->ReadU16() : in->ReadU8();
                const int16_t adjustment = in->ReadS16();
                process->LogParse("     Pair: %d - %d,\tadj = %d\n", int(c1), int(c2), int(adjustment));
                font->AddKerningPair(c1, c2, float(adjustment) * scale);
            }
        }
    }
    // Only the box is cleared; the advances read from the layout stay.
    if (font->GetFontFlags() & Font::NoGlyphShapes)
        for (uint32_t i = 0; i < font->GetMetricsCount(); ++i)
        {
            GlyphMetrics& m = font->GetMetrics(i);
            m.Left = m.Top = 0;
            m.Width = m.Height = 0;
        }
}

// Walks a glyph's paths into the writer, coordinates mapped to the nominal size.
void WriteGlyphPaths(const GlyphShapeData* shape, CompactFontWriter* writer, uint32_t nominalSize)
{
    if (shape->IsEmpty()) return;
    auto map = [nominalSize](float v)
    {
        // Glyph space has 1024 units, so at a nominal size of 256 a coordinate of 512 maps to 128.
        // Working in double represents both int32 limits exactly; NaN becomes 0 and values out of
        // range are clamped before the cast.
        const double m = double(nominalSize) * double(v) / 1024.0;
        if (!(m == m)) return int32_t(0);
        if (m >= 2147483647.0) return INT32_MAX;
        if (m <= -2147483648.0) return INT32_MIN;
        return int32_t(m);
    };
    Render::ShapeReadPosition pos;
    pos.Pos = shape->GetStartingPos();
    float coord[6];
    unsigned styles[3];
    for (;;)
    {
        const unsigned info = shape->ReadPathInfo(&pos, coord, styles);
        if (info == 0) break;
        if (info == 2) continue; // a layer break is no path
        writer->MoveTo(map(coord[0]), map(coord[1]));
        for (;;)
        {
            // Kind 0 ends the path, 1 is a line and 2 a curve given by its control and end points.
            // Any other kind is replaced by a straight line to its third point, held in the last
            // two coordinates.
            const unsigned kind = shape->ReadEdge(&pos, coord);
            if (kind == 0) break;
            if (kind == 1)
                writer->LineTo(map(coord[0]), map(coord[1]));
            else if (kind == 2)
                writer->CurveTo(map(coord[0]), map(coord[1]), map(coord[2]), map(coord[3]));
            else
                writer->LineTo(map(coord[4]), map(coord[5]));
        }
    }
}
} // namespace

// Takes the code width from the font's flags, so WideCodes must be set before the call.
void ReadCodeTable(ShapeGlyphFont* font, Stream* in, int32_t tagEnd)
{
    ReadCodeTableInto(font, in, tagEnd, (font->GetFontFlags() & Font::WideCodes) != 0);
}

// Any tag type other than DefineFont is parsed with the DefineFont2/3 layout, so callers must pass
// only those three.
void ReadShapeGlyphFont(ShapeGlyphFont* font, LoadProcess* process, const TagInfo& tag)
{
    const int32_t tagEnd = tag.DataStart + tag.TagLength;
    if (tag.TagType == Tag_DefineFont)
        ReadDefineFont(font, process, tagEnd);
    else
        ReadDefineFont23(font, process, tag, tagEnd);
}

// Parses the DefineFont2/3 layout but sends each glyph to the writer instead of keeping it as a
// shape. Codes, advances and kerning are added to the same record afterwards by glyph index. The
// caller creates the writer over the font's pages and deletes it.
void ReadCompactingFont(CompactFont* font, LoadProcess* process, const TagInfo& tag, uint32_t nominalSize,
                        bool shareOutlines, CompactFontWriter* writer)
{
    Stream* in = process->GetStream();
    const int32_t tagEnd = tag.DataStart + tag.TagLength;
    const bool font3 = tag.TagType == Tag_DefineFont3;
    process->LogParse(font3 ? "reading DefineFont3: " : "reading DefineFont2: ");
    if (!Fits(in, tagEnd, 2)) return;
    const Font2Flags f = ReadFont2Flags(in);
    uint32_t flags = font->GetFontFlags();
    flags = SetBit(flags, Font::HasLayout, f.HasLayout);
    flags = ApplyCodePage(flags, f.ShiftJis, f.Ansi);
    flags = SetBit(flags, Font::WideCodes, f.WideCodes);
    flags = SetBit(flags, Font::Italic, f.Italic);
    flags = SetBit(flags, Font::Bold, f.Bold);
    font->SetFontFlags(flags);
    in->ReadU8(); // language code
    char* name = ReadFontName(in, tagEnd, nullptr);
    // The name is copied into a String so that the raw buffer can be freed at once; an absent name
    // becomes an empty one.
    const String nameText(name ? name : "");
    if (name) Memory::Free(name);
    const uint32_t numGlyphs = Fits(in, tagEnd, 2) ? in->ReadU16() : 0;
    const int32_t tableStart = in->Tell();
    const float scale = font3 ? 0.05f : 1.0f;
    Font2Offsets o;
    ReadFont2Offsets(in, tagEnd, numGlyphs, f.WideOffsets, &o);
    font->SetDeclaredGlyphCount(o.GlyphCount);
    const int64_t codeTable = int64_t(tableStart) + o.CodeTableOffset;
    const int64_t n = nominalSize;

    // The three metrics start as 0 because the layout comes after the glyphs in the stream;
    // SetFontMetrics fills them in later.
    writer->StartFont(nameText.ToCStr(), font->GetFontFlags(), nominalSize, 0, 0, 0);
    if (!o.NoShapes)
    {
        MemoryHeap* heap = Memory::GetAllocHeap(font);
        // One pool serves the temporary shapes of the whole loop and goes away with this block,
        // once their paths have been written.
        ShapePagePool records(heap ? heap : Memory::GetGlobalHeap());
        GlyphReadBudget budget(tableStart);
        for (uint32_t j = 0; j < o.GlyphCount; ++j)
        {
            // Begin and end run for skipped and unreadable glyphs too, so the writer's numbering
            // stays equal to j, which SetGlyphCode and SetGlyphAdvance rely on.
            writer->BeginGlyph();
            const int64_t length = GlyphLength(o, j, tableStart, tagEnd);
            if (length >= 0 && budget.Allows())
            {
                const int64_t start = tableStart + int64_t(o.Offsets[j]);
                in->SetPosition(int32_t(start));
                GlyphShapeData shape;
                ShapeReadContext context;
                context.pShape = &shape;
                context.pAllocator = &records;
                shape.AddRef(); // lives on the stack: never released to 0
                if (shape.ReadShapeRecords(&context, process, font3 ? Tag_DefineFont3 : Tag_DefineShape2,
                                           int32_t(length), false))
                    WriteGlyphPaths(&shape, writer, nominalSize);
                budget.Note(in, start, length);
            }
            writer->EndGlyph(shareOutlines);
        }
        if (in->Tell() != codeTable) return;
    }
    else
    {
        if (codeTable >= tagEnd) return;
        in->SetPosition(int32_t(codeTable));
        font->SetFontFlags(font->GetFontFlags() | Font::NoGlyphShapes);
    }

    const int32_t codeWidth = f.WideCodes ? 2 : 1;
    for (uint32_t j = 0; j < o.GlyphCount && Fits(in, tagEnd, codeWidth); ++j)
        writer->SetGlyphCode(j, f.WideCodes ? in->ReadU16() : in->ReadU8());

    if (f.HasLayout && Fits(in, tagEnd, 6))
    {
        const float ascent = float(in->ReadS16()) * scale;
        const float descent = float(in->ReadS16()) * scale;
        const float leading = float(in->ReadS16()) * scale;
        font->SetAscent(ascent);
        font->SetDescent(descent);
        font->SetLeading(leading);
        // Maps 1024 units to the nominal size, dropping fractions. A stored DefineFont3 ascent of
        // 18000 scales to 900, and at a nominal size of 256 the writer gets 256 * 900 / 1024 =
        // 225. The font object itself keeps the unmapped 900.
        writer->SetFontMetrics(int32_t(n * int64_t(ascent) / 1024), int32_t(n * int64_t(descent) / 1024),
                         int32_t(n * int64_t(leading) / 1024));
        bool whole = true;
        for (uint32_t j = 0; j < o.GlyphCount && (whole = Fits(in, tagEnd, 2)); ++j)
            writer->SetGlyphAdvance(j, int32_t(n * int64_t(float(in->ReadU16()) * scale) / 1024));
        // These bounds are passed over as well; the reading only brings the stream to the kerning
        // table.
        for (uint32_t j = 0; whole && j < o.GlyphCount; ++j)
        {
            if (!(whole = RectFits(in, tagEnd))) break;
            SwfRect dropped;
            in->ReadRect(&dropped);
        }
        if (whole && Fits(in, tagEnd, 2))
        {
            const uint32_t kerningCount = in->ReadU16();
            const int32_t recordSize = f.WideCodes ? 6 : 4;
            for (uint32_t i = 0; i < kerningCount; ++i)
            {
                if (!Fits(in, tagEnd, recordSize))
                {
                    LogKerningOverrun(in, nameText.GetSize() ? nameText.ToCStr() : nullptr);
                    break;
                }
                const uint16_t c1 = f.WideCodes ? in->ReadU16() : in->ReadU8();
                const uint16_t c2 = f.WideCodes ? in->ReadU16() : in->ReadU8();
                const float adjustment = float(in->ReadS16()) * scale;
                writer->AddKerningPair(c1, c2, int32_t(n * int64_t(adjustment) / 1024));
            }
        }
    }
    writer->EndFont();
    // The header is parsed from the pages the writer filled, so this has to wait until EndFont has
    // finished the record.
    font->ParseHeader();
}

// Accepts a null process: the name then comes from the default heap and nothing is logged. The
// font must already have its glyphs, because the code table is read for that many entries.
void ReadFontInfo(ShapeGlyphFont* font, Stream* in, uint32_t tagCode, int32_t tagEnd, LoadProcess* process)
{
    if (process)
        process->LogParse(tagCode == Tag_DefineFontInfo2 ? "reading DefineFontInfo2\n"
                                                         : "reading DefineFontInfo\n");
    font->AdoptName(ReadFontName(in, tagEnd, process ? process->GetContent()->GetHeap() : nullptr));
    if (!Fits(in, tagEnd, 1)) return;
    const uint8_t b = in->ReadU8();
    if (tagCode == Tag_DefineFontInfo2 && Fits(in, tagEnd, 1)) in->ReadU8(); // language code
    uint32_t flags = font->GetFontFlags();
    // The bits sit in other places than in the DefineFont2/3 flag byte. A value of 0x15 means
    // ShiftJIS, italic and wide codes.
    flags = ApplyCodePage(flags, (b & 0x10) != 0, (b & 0x08) != 0);
    flags = SetBit(flags, Font::Italic, (b & 0x04) != 0);
    flags = SetBit(flags, Font::Bold, (b & 0x02) != 0);
    flags = SetBit(flags, Font::WideCodes, (b & 0x01) != 0);
    // Stored before ReadCodeTable runs, which looks up WideCodes in the font to choose between
    // 1-byte and 2-byte codes.
    font->SetFontFlags(flags);
    if (process)
    {
        process->LogParse("  Name = %s\n", font->GetName() ? font->GetName() : "(none)");
        process->LogParse("  CodePage = %s, Italic = %d, Bold = %d\n", CodePageName(flags), int((b & 4) != 0),
                          int((b & 2) != 0));
    }
    ReadCodeTable(font, in, tagEnd);
}

// Reads the id, builds the font by the route that fits the tag, and registers it. If the font
// object cannot be allocated, it returns without registering anything under that id.
void Fx_DefineFontLoader(LoadProcess* process, const TagInfo& tag)
{
    Stream* in = process->GetStream();
    const uint16_t fontId = in->ReadU16();
    MemoryHeap* heap = process->GetContent()->GetHeap();
    Render::Font* font = nullptr;
    if (tag.TagType == Tag_DefineCompactedFont)
    {
        CompactFont* compact = new (heap) CompactFont(false);
        if (!compact) return;
        ReadCompactedFont(compact, process, tag);
        font = compact;
    }
    else
    {
        const FontCompactionState* compaction = nullptr;
        if (tag.TagType == Tag_DefineFont2 || tag.TagType == Tag_DefineFont3)
        {
            const SWFHeaderRecord& header = process->GetHeader();
            // An exporter can forbid compaction through a header flag; a file without exporter
            // info is not held back by it.
            const bool refused =
                header.HasExporterInfo && (header.ExportInfo.ExportFlags & ExportFlag_NoFontCompaction);
            BindStates* states =
                process->GetLoadStates() ? process->GetLoadStates()->GetBindStates() : nullptr;
            // The cast yields null for a state of another type, which then simply means no
            // compaction.
            if (!refused && states)
                compaction = dynamic_cast<const FontCompactionState*>(states->GetState(5));
        }
        CompactFontWriter* writer = nullptr;
        CompactFont* compact = nullptr;
        // Each step runs only if the one before it succeeded. The font may therefore exist without
        // a writer, which is why the other branch releases it. No tag data has been consumed by
        // then, so the shape reader still starts right after the font id.
        if (compaction && (compact = new (heap) CompactFont(true)) != nullptr &&
            (writer = compaction->CreateWriter(&compact->GetPages())) != nullptr)
        {
            ReadCompactingFont(compact, process, tag, compaction->NominalSize, compaction->ShareOutlines != 0,
                               writer);
            delete writer;
            font = compact;
        }
        else
        {
            if (compact) compact->Release();
            ShapeGlyphFont* shapes = new (heap) ShapeGlyphFont();
            if (!shapes) return;
            ReadShapeGlyphFont(shapes, process, tag);
            font = shapes;
        }
    }
    process->AddFontDataResource(fontId, font);
    // Drops the reference from creation; the registration above is what keeps the font.
    font->Release();
}

void Fx_DefineFontInfoLoader(LoadProcess* process, const TagInfo& tag)
{
    Stream* in = process->GetStream();
    const uint16_t fontId = in->ReadU16();
    // The static cast below relies on the entries under font ids being Render::Font objects, which
    // is what Fx_DefineFontLoader registers. Store nothing else there.
    RefCountImpl* data = process->GetContent()->GetFontData(fontId);
    // Only shape-glyph fonts have a code table to add to; other kinds are left as they are.
    ShapeGlyphFont* font = data ? dynamic_cast<ShapeGlyphFont*>(static_cast<Render::Font*>(data)) : nullptr;
    // Reached for an unknown id and also for a known font of another kind, such as a compacted
    // one, so the logged message covers both cases.
    if (!font)
    {
        process->LogError("Fx_DefineFontInfoLoader - can't find FontResource w/ id %d", int(fontId));
        return;
    }
    ReadFontInfo(font, in, tag.TagType, tag.DataStart + tag.TagLength, process);
}

} // namespace Lodestone::Fx
