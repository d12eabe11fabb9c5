/*
 * Serialises shape and morph-shape layouts into SWF tag bodies: bounds, then fill and line style
 * tables, then bit-packed edge and style-change records. The tag code travels down through the
 * helpers and selects colour size, count format and optional fields. Byte-wise and bit-wise
 * writers append to the same buffer, so the bit stream has to be aligned before bytes follow it.
 * Style index widths come from the table sizes unless the layout forces them, and they change
 * midway when a record brings new styles.
 */
#include "tests/fx/load/SwfShapeWriter.h"

#include <algorithm>

namespace LsTest
{

namespace
{

void Color(SwfWriter& w, uint32_t tagCode, uint32_t argb)
{
    const uint8_t a = uint8_t(argb >> 24), r = uint8_t(argb >> 16), g = uint8_t(argb >> 8), b = uint8_t(argb);
    if (tagCode > 22)
        w.Rgba(r, g, b, a);
    else
        w.Rgb(r, g, b);
}

// The byte 255 marks a 16-bit count behind it, so 255 itself needs the long form too: 254 is one
// byte, 300 is 255 followed by the 16-bit 300.
void Count(SwfWriter& w, size_t n, bool escape)
{
    if (escape && n >= 255)
    {
        w.U8(255);
        w.U16(uint16_t(n));
    }
    else
        w.U8(uint8_t(n));
}

// Records number styles from 1 and use 0 for none, so the largest index equals the count: three
// styles need 2 bits, four need 3.
int BitsFor(size_t count)
{
    return BitWriter::UnsignedBits({uint32_t(count)});
}

// The width is stored as n - 2, hence the minimum of 2. A forced width is taken as it is, without
// a check that the values fit.
int EdgeBits(std::initializer_list<int32_t> values, int forced)
{
    if (forced >= 0) return forced;
    return std::max(2, BitWriter::SignedBits(values));
}

} // namespace

void WriteFillStyle(SwfWriter& w, uint32_t tagCode, const FillStyleLayout& f)
{
    w.U8(f.Type);
    if (f.Type == 0x00)
        Color(w, tagCode, f.Color);
    else if (f.Type & 0x10)
    {
        w.Matrix(f.Matrix);
        // Spread and interpolation fill the high nibble and the record count the low one: 4 with
        // two records gives 0x42. The nibble holds counts up to 15.
        w.U8(uint8_t((f.SpreadInterpolation << 4) | (f.Records.size() & 15)));
        for (const GradientRecordLayout& r : f.Records)
        {
            w.U8(r.Ratio);
            Color(w, tagCode, r.Color);
        }
        if (f.Type == 0x13) w.U16(uint16_t(f.Focal));
    }
    else if (f.Type & 0x40)
    {
        w.U16(f.BitmapId);
        w.Matrix(f.Matrix);
    }
}

void WriteFillStyles(SwfWriter& w, uint32_t tagCode, const std::vector<FillStyleLayout>& fills)
{
    // Tag 2 has no long count for fills, so the escape starts with the tags above it; line tables
    // use it for every tag.
    Count(w, fills.size(), tagCode > 2);
    for (const FillStyleLayout& f : fills)
        WriteFillStyle(w, tagCode, f);
}

void WriteLineStyles(SwfWriter& w, uint32_t tagCode, const std::vector<LineStyleLayout>& lines)
{
    Count(w, lines.size(), true);
    for (const LineStyleLayout& l : lines)
    {
        w.U16(l.Width);
        if (tagCode == 83)
        {
            w.U16(l.Flags);
            if (l.Flags & 0x20) w.U16(l.Miter);
            if (l.Flags & 0x08)
            {
                // A filled line carries a fill style in place of its colour, so the colour below
                // is skipped. Without a Fill, the default solid black one is written.
                WriteFillStyle(w, tagCode, l.Fill.value_or(FillStyleLayout{}));
                continue;
            }
        }
        Color(w, tagCode, l.Color);
    }
}

// fillBits and lineBits are the widths currently in force. They are parameters reused as running
// state, because a record with new styles replaces them for the records after it.
void WriteShapeRecords(SwfWriter& w, uint32_t tagCode, const std::vector<ShapeRecordLayout>& records,
                       int fillBits, int lineBits)
{
    BitWriter bits(w.Data);
    bits.UBits(uint32_t(fillBits), 4);
    bits.UBits(uint32_t(lineBits), 4);
    for (const ShapeRecordLayout& r : records)
    {
        if (r.Type == ShapeRecordLayout::Line)
        {
            const int n = EdgeBits({r.Dx, r.Dy}, r.NumBits);
            bits.UBits(1, 1);
            bits.UBits(1, 1);
            bits.UBits(uint32_t(n - 2), 4);
            // Only a slanted line stores both deltas. A straight one stores a direction bit, 1 for
            // vertical, and a single delta: LineTo(450, 0) needs 10 signed bits, so it writes 8 as
            // its width, then 0, 0 and 450. A zero-length line goes out as vertical.
            if (r.Dx != 0 && r.Dy != 0)
            {
                bits.UBits(1, 1);
                bits.SBits(r.Dx, n);
                bits.SBits(r.Dy, n);
            }
            else
            {
                bits.UBits(0, 1);
                bits.UBits(r.Dx == 0 ? 1 : 0, 1);
                bits.SBits(r.Dx == 0 ? r.Dy : r.Dx, n);
            }
            continue;
        }
        if (r.Type == ShapeRecordLayout::Curve)
        {
            // All four deltas share one width, so the largest of them decides it.
            const int n = EdgeBits({r.Dx, r.Dy, r.Ax, r.Ay}, r.NumBits);
            bits.UBits(1, 1);
            bits.UBits(0, 1);
            bits.UBits(uint32_t(n - 2), 4);
            for (int32_t v : {r.Dx, r.Dy, r.Ax, r.Ay})
                bits.SBits(v, n);
            continue;
        }
        // The flags announce which fields follow, so the order below must stay fixed. A glyph box
        // starts with a move and Fill1, which gives 0x05. A change with nothing set would be six
        // zero bits, the same as the end record.
        const uint32_t flags = (r.NewStyles ? 0x10 : 0) | (r.LineStyle ? 0x08 : 0) | (r.Fill1 ? 0x04 : 0) |
                               (r.Fill0 ? 0x02 : 0) | (r.MoveTo ? 0x01 : 0);
        bits.UBits(0, 1);
        bits.UBits(flags, 5);
        if (r.MoveTo)
        {
            const int n = std::max(1, BitWriter::SignedBits({r.MoveTo->first, r.MoveTo->second}));
            bits.UBits(uint32_t(n), 5);
            bits.SBits(r.MoveTo->first, n);
            bits.SBits(r.MoveTo->second, n);
        }
        // These indices still use the old widths, even when the same record brings new tables,
        // since the new widths are written after them.
        if (r.Fill0) bits.UBits(*r.Fill0, fillBits);
        if (r.Fill1) bits.UBits(*r.Fill1, fillBits);
        if (r.LineStyle) bits.UBits(*r.LineStyle, lineBits);
        if (r.NewStyles)
        {
            // Style tables are whole bytes appended through w, so the pending bits must be padded
            // out first. The bit stream then resumes behind the tables with the two new widths.
            bits.Align();
            WriteFillStyles(w, tagCode, r.NewStyles->Fills);
            WriteLineStyles(w, tagCode, r.NewStyles->Lines);
            fillBits =
                r.NewStyles->FillBits >= 0 ? r.NewStyles->FillBits : BitsFor(r.NewStyles->Fills.size());
            lineBits =
                r.NewStyles->LineBits >= 0 ? r.NewStyles->LineBits : BitsFor(r.NewStyles->Lines.size());
            bits.UBits(uint32_t(fillBits), 4);
            bits.UBits(uint32_t(lineBits), 4);
        }
    }
    // Six zero bits form the end record. The padding after it lets callers measure the records in
    // bytes and append more data.
    bits.UBits(0, 6);
    bits.Align();
}

std::vector<uint8_t> ShapeBody(uint32_t tagCode, uint16_t id, const ShapeLayout& s)
{
    SwfWriter w;
    w.U16(id);
    w.Rect(s.Bounds[0], s.Bounds[1], s.Bounds[2], s.Bounds[3]);
    if (tagCode == 83)
    {
        w.Rect(s.EdgeBounds[0], s.EdgeBounds[1], s.EdgeBounds[2], s.EdgeBounds[3]);
        w.U8(s.Flags83);
    }
    WriteFillStyles(w, tagCode, s.Fills);
    WriteLineStyles(w, tagCode, s.Lines);
    WriteShapeRecords(w, tagCode, s.Records, s.FillBits >= 0 ? s.FillBits : BitsFor(s.Fills.size()),
                      s.LineBits >= 0 ? s.LineBits : BitsFor(s.Lines.size()));
    return w.Data;
}

namespace
{

void WriteMorphFill(SwfWriter& w, uint32_t tagCode, const MorphFillLayout& f)
{
    w.U8(f.Type);
    if (f.Type == 0x00)
    {
        // Both morph tags store colours with alpha, so a fixed 84 gives the same result as tag 46
        // would.
        Color(w, 84, f.StartColor);
        Color(w, 84, f.EndColor);
    }
    else if (f.Type & 0x10)
    {
        w.Matrix(f.StartMatrix);
        w.Matrix(f.EndMatrix);
        // Tag 46 stores a plain count except for focal gradients: two records with interpolation 1
        // give 0x12 when packed and 2 otherwise. A GradientByte override changes this byte alone;
        // the records still follow in full.
        const bool packed = tagCode == 84 || f.Type == 0x13;
        const uint8_t g = f.GradientByte ? *f.GradientByte
                          : packed       ? uint8_t((f.Interpolation << 4) | (f.Records.size() & 15))
                                         : uint8_t(f.Records.size());
        w.U8(g);
        for (const auto& [s, e] : f.Records)
        {
            w.U8(s.Ratio);
            Color(w, tagCode, s.Color);
            w.U8(e.Ratio);
            Color(w, tagCode, e.Color);
        }
        if (f.Type == 0x13)
        {
            w.U16(uint16_t(f.StartFocal));
            w.U16(uint16_t(f.EndFocal));
        }
    }
    else if (f.Type & 0x40)
    {
        w.U16(f.BitmapId);
        w.Matrix(f.StartMatrix);
        w.Matrix(f.EndMatrix);
    }
}

} // namespace

std::vector<uint8_t> MorphBody(uint32_t tagCode, uint16_t id, const MorphLayout& m)
{
    SwfWriter w;
    w.U16(id);
    w.Rect(0, 2000, 0, 2000);
    w.Rect(0, 2000, 0, 2000);
    if (tagCode == 84)
    {
        w.Rect(0, 2000, 0, 2000);
        w.Rect(0, 2000, 0, 2000);
        w.U8(0);
    }
    // The distance to the end shape is known only once the styles and start records are written,
    // so four bytes are reserved here and filled in last. A position is kept, not a pointer,
    // because the buffer may move as it grows.
    const size_t offsetAt = w.Size();
    w.U32(0);
    const size_t afterOffset = w.Size();
    Count(w, m.Fills.size(), true);
    for (const MorphFillLayout& f : m.Fills)
        WriteMorphFill(w, tagCode, f);
    Count(w, m.Lines.size(), true);
    for (const MorphLineLayout& l : m.Lines)
    {
        w.U16(l.StartWidth);
        w.U16(l.EndWidth);
        if (tagCode == 84)
        {
            w.U16(l.Flags);
            if (l.Flags & 0x20) w.U16(l.Miter);
            if (l.Flags & 0x08)
            {
                WriteMorphFill(w, tagCode, l.Fill.value_or(MorphFillLayout{}));
                continue;
            }
        }
        Color(w, tagCode, l.StartColor);
        Color(w, tagCode, l.EndColor);
    }
    const int fillBits = BitsFor(m.Fills.size()), lineBits = BitsFor(m.Lines.size());
    WriteShapeRecords(w, tagCode, m.StartRecords, fillBits, lineBits);
    // Counted from the byte after the offset field, so it spans both style tables and the start
    // records.
    const uint32_t offset = m.Offset ? *m.Offset : uint32_t(w.Size() - afterOffset);
    // The end shape's records carry no styles of their own: zero bit widths.
    WriteShapeRecords(w, tagCode, m.EndRecords, 0, 0);
    // Stores the offset low byte first: 300 becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        w.Data[offsetAt + i] = uint8_t(offset >> (8 * i));
    return w.Data;
}

} // namespace LsTest
