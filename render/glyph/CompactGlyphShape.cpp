/*
 * Turns glyph outlines into a packed byte stream and reads them back. Writers work on integer
 * deltas from CurX and CurY, choose the narrowest record that holds them, and then advance that
 * point by the stored delta, so the next absolute coordinate is measured from where a reader will
 * be. Readers leave the shape untouched and keep their progress in the caller's ShapeReadPosition:
 * ReadPathInfo sets the start point, then ReadEdge adds deltas until it returns 0, or SkipPathData
 * passes over them. BeginPath has to come before a path's edges, since it sets the point they are
 * relative to.
 */
#include "render/glyph/CompactGlyphShape.h"

#include <cstring>

namespace Lodestone::Render
{

namespace
{
// Clamps to the two's-complement range of width bits: width 12 gives -2048 to 2047.
int64_t Saturate(int64_t v, unsigned width)
{
    const int64_t hi = (int64_t(1) << (width - 1)) - 1, lo = -hi - 1;
    return v < lo ? lo : (v > hi ? hi : v);
}

// Scaled and truncated toward zero; NaN reads 0; kept inside the widest signed number.
int64_t ScaleCoordinate(float v, float scale)
{
    // The product of two floats is exact in double, so the truncation below sees no rounding
    // error.
    const double m = double(v) * double(scale);
    if (!(m == m)) return 0;
    const double limit = double((int64_t(1) << 29) - 1);
    if (m >= limit) return int64_t(limit);
    if (m <= -limit - 1) return -int64_t(limit) - 1;
    return int64_t(m);
}

// Reads the stream's numbers; a read past the end sets Failed and answers 0.
struct StreamReader
{
    const uint8_t* pData;
    uint32_t Size;
    uint32_t Pos;
    // Stays set once raised, so a caller can read several numbers and test it once at the end.
    bool Failed = false;

    uint8_t Byte()
    {
        if (Pos >= Size)
        {
            Failed = true;
            return 0;
        }
        return pData[Pos++];
    }
    // 300 is stored as 0x59 0x02: 0x59 >> 1 gives the low seven bits, 44, and 2 << 7 adds 256.
    unsigned SmallUInt()
    {
        const unsigned b0 = Byte();
        if (!(b0 & 1)) return b0 >> 1;
        return (b0 >> 1) | (unsigned(Byte()) << 7);
    }
    // The value and its width in bits (6, 14, 22 or 30).
    uint32_t Number(unsigned* width)
    {
        const uint32_t b0 = Byte();
        const unsigned extra = b0 & 3;
        uint32_t v = b0 >> 2;
        for (unsigned i = 0; i < extra; ++i)
            v |= uint32_t(Byte()) << (6 + 8 * i);
        *width = 6 + 8 * extra;
        return v;
    }
    uint32_t UInt()
    {
        unsigned w;
        return Number(&w);
    }
    int32_t SInt()
    {
        unsigned w;
        const uint32_t v = Number(&w);
        // Flipping the sign bit and subtracting it extends the sign: for 6 bits, 63 ^ 32 = 31, and
        // 31 - 32 = -1.
        const uint32_t sign = uint32_t(1) << (w - 1);
        return int32_t(int64_t(v ^ sign) - int64_t(sign));
    }
};

// The last field of the widest curve starts at bit 4 + 3 x 31 = 97 and ends at bit 127, so 128
// bits are just enough.
int32_t Field(unsigned __int128 bits, unsigned offset, unsigned width)
{
    const uint64_t mask = (uint64_t(1) << width) - 1;
    const uint64_t v = uint64_t(bits >> offset) & mask;
    const uint64_t sign = uint64_t(1) << (width - 1);
    return int32_t(int64_t(v ^ sign) - int64_t(sign));
}

// Points are kept in 32 bits and wrap like the integers they are; the stream can hold more edges
// than any sum fits.
inline int32_t Add(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}

// Reads one edge record at pos: its type (Edge_End past the stream or for a cut record, with
// pos moved to the end) and its fields.
unsigned ReadRecord(const uint8_t* data, uint32_t size, ShapeReadPosition* pos, int32_t values[4])
{
    if (pos->Pos >= size)
    {
        pos->Pos = size;
        return CompactGlyphShape::Edge_End;
    }
    const unsigned type = data[pos->Pos] & 15;
    const CompactGlyphEdgeType& t = CompactGlyphEdgeTypes[type];
    // Summed in 64 bits so that a position near the top of the 32-bit range cannot wrap and pass
    // the test.
    if (uint64_t(pos->Pos) + t.Bytes > size)
    {
        pos->Pos = size;
        return CompactGlyphShape::Edge_End;
    }
    unsigned __int128 bits = 0;
    for (unsigned i = 0; i < t.Bytes; ++i)
        bits |= static_cast<unsigned __int128>(data[pos->Pos + i]) << (8 * i);
    // The end record also advances by its one byte, which leaves pos on the next path's header.
    pos->Pos += t.Bytes;
    for (unsigned i = 0; i < t.Fields; ++i)
        values[i] = Field(bits, 4 + i * t.Width, t.Width);
    return type;
}
} // namespace

CompactGlyphShape::~CompactGlyphShape() = default;

unsigned CompactGlyphShape::ReadPathInfo(ShapeReadPosition* pos, float coord[2], unsigned styles[3]) const
{
    const uint32_t size = uint32_t(Stream.GetSize());
    StreamReader r{Stream.GetDataPtr(), size, pos->Pos};
    const unsigned header = r.SmallUInt();
    if (header == 0 || r.Failed)
    {
        // Moving to the end makes a repeated call return 0 as well.
        pos->Pos = size;
        return 0;
    }
    // Read into locals first: if the header is cut short, coord, styles and the point in pos keep
    // their old values.
    unsigned s[3];
    for (unsigned& v : s)
        v = r.UInt();
    const int32_t x = r.SInt(), y = r.SInt();
    if (r.Failed)
    {
        pos->Pos = size;
        return 0;
    }
    pos->Pos = r.Pos;
    pos->X = x;
    pos->Y = y;
    styles[0] = s[0];
    styles[1] = s[1];
    styles[2] = s[2];
    coord[0] = float(x) * ReadScale;
    coord[1] = float(y) * ReadScale;
    return header == 2 ? 2 : 1;
}

unsigned CompactGlyphShape::ReadEdge(ShapeReadPosition* pos, float coord[6]) const
{
    int32_t v[4];
    const unsigned type = ReadRecord(Stream.GetDataPtr(), uint32_t(Stream.GetSize()), pos, v);
    if (type == Edge_End) return 0;
    // The tests here and below rely on the numeric order of EdgeType; Edge_End, the highest, has
    // already returned.
    if (type >= Edge_Curve5)
    {
        // The control is relative to the curve's start, so it must be worked out before pos->X and
        // pos->Y move to the anchor.
        coord[0] = float(Add(pos->X, v[0])) * ReadScale;
        coord[1] = float(Add(pos->Y, v[1])) * ReadScale;
        pos->X = Add(pos->X, v[2]);
        pos->Y = Add(pos->Y, v[3]);
        coord[2] = float(pos->X) * ReadScale;
        coord[3] = float(pos->Y) * ReadScale;
        return 2;
    }
    if (type <= Edge_HLine28)
        pos->X = Add(pos->X, v[0]);
    else if (type <= Edge_VLine28)
        pos->Y = Add(pos->Y, v[0]);
    else
    {
        pos->X = Add(pos->X, v[0]);
        pos->Y = Add(pos->Y, v[1]);
    }
    coord[0] = float(pos->X) * ReadScale;
    coord[1] = float(pos->Y) * ReadScale;
    return 1;
}

// Leaves pos->X and pos->Y as they were, because the next ReadPathInfo sets them afresh. The loop
// ends because each record advances at least one byte or moves pos to the end.
void CompactGlyphShape::SkipPathData(ShapeReadPosition* pos) const
{
    int32_t v[4];
    while (ReadRecord(Stream.GetDataPtr(), uint32_t(Stream.GetSize()), pos, v) != Edge_End)
    {
    }
}

void CompactGlyphShape::putByte(uint8_t b)
{
    Stream.PushBack(b);
}

void CompactGlyphShape::putBytes(const uint8_t* b, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        Stream.PushBack(b[i]);
}

// The scales and the em size survive, so the shape can be refilled with the same settings.
void CompactGlyphShape::Clear()
{
    Stream.Clear();
    StartX = StartY = CurX = CurY = 0;
}

void CompactGlyphShape::AppendUInt15(unsigned value)
{
    // Two bytes carry 7 + 8 = 15 bits of value, hence this ceiling.
    if (value > 32767) value = 32767;
    if (value < 128)
        putByte(uint8_t(value << 1));
    else
    {
        const uint8_t b[2] = {uint8_t((value << 1) | 1), uint8_t(value >> 7)};
        putBytes(b, 2);
    }
}

// Copies the bytes without interpreting them; the current point does not follow any edges they
// contain.
void CompactGlyphShape::AppendRaw(const uint8_t* bytes, unsigned count)
{
    putBytes(bytes, count);
}

void CompactGlyphShape::AppendUInt(uint32_t value)
{
    uint8_t b[4];
    putBytes(b, EncodeCompactUInt(value, b));
}

void CompactGlyphShape::AppendSInt(int value)
{
    const int64_t v = Saturate(value, 30);
    const unsigned extra = (v >= -32 && v < 32)             ? 0
                           : (v >= -8192 && v < 8192)       ? 1
                           : (v >= -2097152 && v < 2097152) ? 2
                                                            : 3;
    const unsigned width = 6 + 8 * extra;
    // -33 needs 14 bits: masked it is 0x3FDF, and with the count 1 below it 0xFF7D, written as
    // 0x7D 0xFF.
    const uint32_t bits = ((uint32_t(v) & ((uint32_t(1) << width) - 1)) << 2) | extra;
    uint8_t b[4];
    for (unsigned i = 0; i <= extra; ++i)
        b[i] = uint8_t(bits >> (8 * i));
    putBytes(b, extra + 1);
}

// A Line6 of (3, -2) packs as 4 | 3 << 4 | 62 << 10 = 0xF834, written as 0x34 0xF8.
void CompactGlyphShape::putEdge(unsigned type, const int64_t* values)
{
    const CompactGlyphEdgeType& t = CompactGlyphEdgeTypes[type];
    unsigned __int128 bits = type;
    for (unsigned i = 0; i < t.Fields; ++i)
    {
        const uint64_t mask = (uint64_t(1) << t.Width) - 1;
        // The mask removes the extended sign bits of a negative value, which would otherwise
        // overwrite the fields above it.
        bits |= static_cast<unsigned __int128>(uint64_t(Saturate(values[i], t.Width)) & mask)
                << (4 + i * t.Width);
    }
    uint8_t b[16];
    for (unsigned i = 0; i < t.Bytes; ++i)
        b[i] = uint8_t(bits >> (8 * i));
    putBytes(b, t.Bytes);
}

void CompactGlyphShape::writeLine(int64_t dx, int64_t dy)
{
    if (dx == 0 && dy == 0) return;
    int64_t v[2];
    unsigned type;
    if (dy == 0 || dx == 0)
    {
        const int64_t d = Saturate(dy == 0 ? dx : dy, 28);
        type = (d >= -2048 && d <= 2047) ? Edge_HLine12 : Edge_HLine28;
        // The vertical types follow the horizontal ones in the same order, so adding 2 turns
        // HLine12 into VLine12 and HLine28 into VLine28.
        if (dy != 0) type += Edge_VLine12;
        v[0] = d;
        (dy == 0 ? CurX : CurY) = Add(dy == 0 ? CurX : CurY, int32_t(d));
    }
    else
    {
        v[0] = Saturate(dx, 30);
        v[1] = Saturate(dy, 30);
        // Both fields share one width, so the smaller and larger delta decide it: (40, -3) does
        // not fit 6 bits and becomes a Line10.
        const int64_t lo = v[0] < v[1] ? v[0] : v[1], hi = v[0] < v[1] ? v[1] : v[0];
        type = (lo >= -32 && hi <= 31)       ? Edge_Line6
               : (lo >= -512 && hi <= 511)   ? Edge_Line10
               : (lo >= -8192 && hi <= 8191) ? Edge_Line14
                                             : Edge_Line30;
        CurX = Add(CurX, int32_t(v[0]));
        CurY = Add(CurY, int32_t(v[1]));
    }
    putEdge(type, v);
}

void CompactGlyphShape::AppendHLine(int dx)
{
    writeLine(dx, 0);
}

void CompactGlyphShape::AppendVLine(int dy)
{
    writeLine(0, dy);
}

void CompactGlyphShape::AppendLine(int dx, int dy)
{
    writeLine(dx, dy);
}

void CompactGlyphShape::AppendQuad(int cx, int cy, int ax, int ay)
{
    CurveTo(cx, cy, ax, ay);
}

// A header of 0 would read back as the end of the stream, so pass 1 or 2.
void CompactGlyphShape::BeginPath(unsigned header, unsigned style1, unsigned style2, unsigned style3, float x,
                                  float y)
{
    AppendUInt15(header);
    AppendUInt(style1);
    AppendUInt(style2);
    AppendUInt(style3);
    // ScaleCoordinate clamps to the same 30-bit range as AppendSInt, so the start point is stored
    // exactly as kept here.
    StartX = CurX = int32_t(ScaleCoordinate(x, WriteScale));
    StartY = CurY = int32_t(ScaleCoordinate(y, WriteScale));
    AppendSInt(StartX);
    AppendSInt(StartY);
}

void CompactGlyphShape::LineTo(float x, float y)
{
    // Truncating the absolute position, not the delta, keeps errors from adding up: at scale 1, x
    // = 0.6, 1.2, 1.8 from 0 becomes 0, 1, 1, and only the middle call writes a record.
    writeLine(ScaleCoordinate(x, WriteScale) - CurX, ScaleCoordinate(y, WriteScale) - CurY);
}

void CompactGlyphShape::CurveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay)
{
    int64_t v[4] = {Saturate(cx, 31), Saturate(cy, 31), Saturate(ax, 31), Saturate(ay, 31)};
    int64_t lo = v[0], hi = v[0];
    for (int64_t x : v)
    {
        if (x < lo) lo = x;
        if (x > hi) hi = x;
    }
    unsigned type = Edge_Curve31;
    for (unsigned k = 0; k < 6; ++k)
    {
        // The limits 16, 64, 256 and so on match widths 5, 7, 9 up to 15. For (20, 0, 40, 10) the
        // 40 fails 16 but passes 64, giving type 9 with 7-bit fields; if all six fail,
        // Edge_Curve31 stands.
        const int64_t limit = int64_t(16) << (2 * k);
        if (lo >= -limit && hi < limit)
        {
            type = Edge_Curve5 + k;
            break;
        }
    }
    // Unlike a line, a curve with four zero deltas still gets a record.
    putEdge(type, v);
    CurX = Add(CurX, int32_t(v[2]));
    CurY = Add(CurY, int32_t(v[3]));
}

void CompactGlyphShape::ClosePath()
{
    // Adds nothing when the current point is already the start. The end record is separate and
    // comes from EndPath.
    writeLine(int64_t(StartX) - CurX, int64_t(StartY) - CurY);
}

} // namespace Lodestone::Render
