/*
 * Turns glyph outlines into one compact font block, appended to paged output as the calls arrive.
 * StartFont writes the name and header, then each glyph runs through BeginGlyph,
 * MoveTo/LineTo/CurveTo and EndGlyph, and EndFont appends the glyph and kerning tables. Drawing
 * calls only collect packed points and contours; EndGlyph encodes them, reads its own output back
 * to find repeated edge lists and records, and truncates what it can replace with an earlier
 * offset. Recorded offsets are positions in the output, while the block counts from its first
 * byte, so StartFont needs an empty output.
 */
#include "fx/load/CompactedFontBuilder.h"

#include "render/glyph/CompactGlyphShape.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace Lodestone::Render
{

namespace
{
constexpr uint32_t CurveBit = 1;
// The range of a signed 15-bit number. It also lets x be doubled within 16 bits: 16383 * 2 = 32766
// and -16384 * 2 = -32768.
constexpr int32_t CoordMin = -16384, CoordMax = 16383;

int32_t ClampCoord(int32_t v)
{
    return v < CoordMin ? CoordMin : (v > CoordMax ? CoordMax : v);
}

// Packs a point into 32 bits: x doubled in the low half with the curve flag in the freed bit 0, y
// in the high half. The curve point (3, -2) becomes 0xFFFE0007.
uint32_t MakePoint(int32_t x, int32_t y, bool curve)
{
    x = ClampCoord(x);
    y = ClampCoord(y);
    assert(x * 2 >= -32768 && x * 2 <= 32767);
    return (uint32_t(uint16_t(int16_t(x * 2))) | (curve ? CurveBit : 0)) |
           (uint32_t(uint16_t(int16_t(y))) << 16);
}
int32_t PointX(uint32_t p)
{
    // The signed shift drops the curve flag and keeps the sign: 7 gives 3 again.
    return int32_t(int16_t(uint16_t(p))) >> 1;
}
int32_t PointY(uint32_t p)
{
    return int32_t(int16_t(uint16_t(p >> 16)));
}
bool IsCurve(uint32_t p)
{
    return (p & CurveBit) != 0;
}
// Compares coordinates only, so a line point can match a curve's anchor.
bool SamePlace(uint32_t a, uint32_t b)
{
    return (a & ~CurveBit) == (b & ~CurveBit);
}

struct EdgeBits
{
    uint8_t Bytes[10];
    unsigned Size;
};

// A record of type with count fields of width bits each, from bit 4 on, low bits first.
EdgeBits EncodeEdge(unsigned type, unsigned width, const int32_t* values, unsigned count)
{
    // The widest record, a curve with four 19-bit fields, takes 4 + 76 = 80 bits, more than 64.
    // Masking keeps a negative value's two's complement bits inside its field: type 0 with a
    // 12-bit -1 gives 0xFFF0, stored as F0 FF.
    unsigned __int128 bits = type;
    const uint64_t mask = (uint64_t(1) << width) - 1;
    for (unsigned i = 0; i < count; ++i)
        bits |= static_cast<unsigned __int128>(uint64_t(int64_t(values[i])) & mask) << (4 + i * width);
    EdgeBits e;
    e.Size = Fx::CompactEdgeSizes[type];
    for (unsigned i = 0; i < e.Size; ++i)
        e.Bytes[i] = uint8_t(bits >> (8 * i));
    return e;
}

// type12 is the 12-bit form, 0 for horizontal and 2 for vertical; the next type up is the same
// line with 20 bits.
EdgeBits AxisLine(unsigned type12, int32_t d)
{
    const bool small = d >= -2048 && d <= 2047;
    return EncodeEdge(small ? type12 : type12 + 1, small ? 12 : 20, &d, 1);
}

// Picks the narrowest of types 4 to 7 that holds both deltas. For (40, -3), 40 does not fit 6
// signed bits (-32 to 31), so type 5 with 10-bit fields is used.
EdgeBits Line(int32_t dx, int32_t dy)
{
    const int32_t v[2] = {dx, dy};
    const int32_t lo = std::min(dx, dy), hi = std::max(dx, dy);
    static const int32_t limits[3] = {32, 512, 8192};
    for (unsigned k = 0; k < 3; ++k)
        if (lo >= -limits[k] && hi < limits[k]) return EncodeEdge(4 + k, 6 + 4 * k, v, 2);
    return EncodeEdge(7, 18, v, 2);
}

// All four deltas share one width, so the largest decides. With 10, -20, 5, 3 the -20 is below
// -16, the 5-bit limit, which leads to type 9 with 7-bit fields.
EdgeBits Curve(const int32_t v[4])
{
    const int32_t lo = std::min({v[0], v[1], v[2], v[3]}), hi = std::max({v[0], v[1], v[2], v[3]});
    for (unsigned k = 0; k < 7; ++k)
    {
        const int32_t limit = 16 << (2 * k);
        if (lo >= -limit && hi < limit) return EncodeEdge(8 + k, 5 + 2 * k, v, 4);
    }
    return EncodeEdge(15, 19, v, 4);
}

// The bounds round a curve's extreme point this way.
int32_t RoundExtreme(float v)
{
    // The cast cuts toward zero after the floor: 2.7 gives 2, and -2.3 goes through -2.5 to -2.
    return int32_t(std::floor(v) + 0.5f);
}

using PagesReader = Fx::CompactReader<Fx::CompactPagesSource>;
} // namespace

template <class T>
bool CompactedFontBuilder::PagedList<T>::PushBack(const T& v)
{
    // A page is allocated only when Size has passed the end of those already held. Growing copies
    // the table of page pointers, never the elements, so stored elements keep their addresses.
    if (Size / PerPage >= PageCount)
    {
        if (PageCount == TableCapacity)
        {
            const uint32_t capacity = TableCapacity + 64;
            AllocInfo info(261);
            auto** table = static_cast<T**>(Memory::Alloc(sizeof(T*) * capacity, &info));
            if (!table) return false;
            if (pTable) std::memcpy(static_cast<void*>(table), pTable, sizeof(T*) * TableCapacity);
            Memory::Free(pTable);
            // The larger table is in place before the page is requested, so if that request fails
            // the list is still consistent and Size is unchanged.
            pTable = table;
            TableCapacity = capacity;
        }
        AllocInfo info(261);
        auto* page = static_cast<T*>(Memory::Alloc(sizeof(T) * PerPage, &info));
        if (!page) return false;
        pTable[PageCount++] = page;
    }
    (*this)[Size++] = v;
    return true;
}

template <class T>
void CompactedFontBuilder::PagedList<T>::Release()
{
    for (uint32_t i = 0; i < PageCount; ++i)
        Memory::Free(pTable[i]);
    Memory::Free(pTable);
    pTable = nullptr;
    Size = PageCount = TableCapacity = 0;
}

CompactedFontBuilder::CompactedFontBuilder(Fx::CompactFontPages* output)
    : pOutput(output), pReadBack(output), HeaderOffset(0), GlyphCount(0), GlyphBytes(0), CountOffset(0)
{
}

CompactedFontBuilder::~CompactedFontBuilder() = default;

void CompactedFontBuilder::putBytes(const uint8_t* bytes, uint32_t count)
{
    pOutput->Append(bytes, count);
}

// Inverse of ReadSI15: bit 0 tells whether a second byte follows. -3 becomes the single byte FA;
// -100 becomes 39 FF, read back as 28 - 128.
void CompactedFontBuilder::putSInt15(int32_t v)
{
    if (v >= -64 && v <= 63)
    {
        const uint8_t b = uint8_t(v * 2);
        putBytes(&b, 1);
        return;
    }
    const uint8_t b[2] = {uint8_t((v * 2) | 1), uint8_t(v >> 7)};
    putBytes(b, 2);
}

// Inverse of ReadU15, with the same length bit but no sign: 200 becomes 91 01, read back as 72 +
// 128.
void CompactedFontBuilder::putUInt15(uint32_t v)
{
    if (v < 128)
    {
        const uint8_t b = uint8_t(v << 1);
        putBytes(&b, 1);
        return;
    }
    const uint8_t b[2] = {uint8_t((v << 1) | 1), uint8_t(v >> 7)};
    putBytes(b, 2);
}

void CompactedFontBuilder::putUInt30(uint32_t v)
{
    // Four bytes are the longest form ReadU30 accepts: one byte whose low two bits count up to
    // three more.
    uint8_t b[4];
    putBytes(b, Render::EncodeCompactUInt(v, b));
}

void CompactedFontBuilder::StartFont(const char* name, uint32_t flags, uint32_t nominalSize, int32_t ascent,
                                     int32_t descent, int32_t leading)
{
    const char* n = name ? name : "";
    putBytes(reinterpret_cast<const uint8_t*>(n), uint32_t(std::strlen(n)) + 1);
    // Taken after the name, whose length varies, so that SetFontMetrics can find the fields to
    // overwrite.
    HeaderOffset = pOutput->GetSize();
    const uint16_t values[5] = {uint16_t(flags), uint16_t(nominalSize), uint16_t(ascent), uint16_t(descent),
                                uint16_t(leading)};
    for (uint16_t v : values)
    {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        putBytes(b, 2);
    }
    GlyphCount = GlyphBytes = 0;
    // Glyph count and glyph data size are not known yet; eight zero bytes hold their place and
    // EndGlyph overwrites them after each glyph.
    CountOffset = pOutput->GetSize();
    const uint8_t zeros[8] = {};
    putBytes(zeros, 8);
    CodeSet.Clear();
    GlyphRecords.Clear();
    KerningPairs.Clear();
}

void CompactedFontBuilder::BeginGlyph()
{
    Points.Clear();
    Contours.Clear();
}

// Adds to the last contour, so one must exist. The count rises only when the point was stored,
// which keeps it in step with Points.
void CompactedFontBuilder::appendPoint(uint32_t point)
{
    if (Points.PushBack(point)) ++Contours[Contours.GetSize() - 1].PointCount;
}

void CompactedFontBuilder::MoveTo(int32_t x, int32_t y)
{
    // The previous contour must be finished first, since closing it may shorten or remove the tail
    // of Points where the new one begins.
    closeContour();
    if (!Contours.PushBack({Points.GetSize(), 0})) return;
    appendPoint(MakePoint(x, y, false));
}

void CompactedFontBuilder::LineTo(int32_t x, int32_t y)
{
    if (Contours.GetSize() == 0)
    {
        MoveTo(x, y);
        return;
    }
    const uint32_t p = MakePoint(x, y, false);
    // A line that goes nowhere would only add an empty edge, so it is dropped.
    if (Contours[Contours.GetSize() - 1].PointCount != 0 && SamePlace(Points[Points.GetSize() - 1], p))
        return;
    appendPoint(p);
}

void CompactedFontBuilder::CurveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay)
{
    // A curve needs a start point; without one only its anchor is kept, as a line or as the
    // contour's first point.
    if (Contours.GetSize() == 0 || Contours[Contours.GetSize() - 1].PointCount == 0)
    {
        LineTo(ax, ay);
        return;
    }
    // Clamped before the flatness test so that it judges the coordinates that will be stored.
    cx = ClampCoord(cx);
    cy = ClampCoord(cy);
    ax = ClampCoord(ax);
    ay = ClampCoord(ay);
    const uint32_t last = Points[Points.GetSize() - 1];
    // 64 bits: the products of two 16-bit differences overflow 32.
    const int64_t cross = int64_t(cx - ax) * (ay - PointY(last)) - int64_t(cy - ay) * (ax - PointX(last));
    // The cross product is twice the area of the triangle start, control, anchor; when it is
    // nearly zero the curve becomes a line. From (0, 0) with control (2, 1), anchor (4, 0) gives
    // -4 and a line, while anchor (6, 0) gives -6 and stays a curve.
    if (cross >= -5 && cross <= 5)
    {
        LineTo(ax, ay);
        return;
    }
    appendPoint(MakePoint(cx, cy, true));
    appendPoint(MakePoint(ax, ay, true));
}

// Finishes the last contour, whose points are the tail of Points, so cutting there touches no
// other contour. It then rotates the points to start at the lowest y, then lowest x, so that the
// same outline drawn from another start point can encode to the same edges. For example (5, 5),
// (0, 0), (9, 0) becomes (0, 0), (9, 0), (5, 5).
void CompactedFontBuilder::closeContour()
{
    if (Contours.GetSize() == 0) return;
    Contour& c = Contours[Contours.GetSize() - 1];
    const uint32_t first = c.FirstPoint;
    uint32_t n = c.PointCount;
    // The closing line is implied, so a final line point on the start is dropped. A curve's anchor
    // stays, because its control point needs it.
    if (n >= 2 && !IsCurve(Points[first + n - 1]) && SamePlace(Points[first + n - 1], Points[first])) --n;
    // Fewer than three points enclose no area; a start point plus one curve already makes three.
    if (n < 3)
    {
        Points.Cut(first);
        Contours.Cut(Contours.GetSize() - 1);
        return;
    }
    c.PointCount = n;
    Points.Cut(first + n);
    uint32_t best = first;
    for (uint32_t i = first + 1; i < first + n;)
    {
        const uint32_t p = Points[i];
        if (IsCurve(p))
        {
            // Steps over control and anchor together. Only line points can become the start, so
            // the rotation never separates such a pair.
            i += 2;
            continue;
        }
        const uint32_t b = Points[best];
        if (PointY(p) < PointY(b) || (PointY(p) == PointY(b) && PointX(p) < PointX(b))) best = i;
        ++i;
    }
    if (best == first) return;
    ScratchPoints.Clear();
    ScratchPoints.PushBack(Points[best] & ~CurveBit);
    for (uint32_t k = 1; k < n; ++k)
    {
        const uint32_t p = Points[first + (best - first + k) % n];
        if (IsCurve(p))
        {
            ScratchPoints.PushBack(p);
            if (k + 1 < n) ScratchPoints.PushBack(Points[first + (best - first + k + 1) % n]);
            ++k;
            continue;
        }
        // A curve that ended on the old start point is now followed by that point as a line point,
        // which would give an edge of zero length.
        if (SamePlace(p, ScratchPoints[ScratchPoints.GetSize() - 1])) continue;
        ScratchPoints.PushBack(p);
    }
    Points.Cut(first);
    const uint32_t copied = ScratchPoints.GetSize();
    uint32_t stored = 0;
    for (uint32_t i = 0; i < copied; ++i)
        stored += Points.PushBack(ScratchPoints[i]) ? 1 : 0;
    c.PointCount = stored;
}

void CompactedFontBuilder::putEdges(const Contour& c)
{
    // Control and anchor form one edge, so edges must be counted apart from points. The count is
    // doubled because a clear bit 0 marks an inline list: four line points give three edges and
    // the field 6.
    uint32_t edges = 0;
    for (uint32_t i = 1; i < c.PointCount; ++i)
    {
        if (IsCurve(Points[c.FirstPoint + i])) ++i;
        ++edges;
    }
    putUInt30(edges * 2);
    int32_t x = PointX(Points[c.FirstPoint]), y = PointY(Points[c.FirstPoint]);
    for (uint32_t i = 1; i < c.PointCount; ++i)
    {
        const uint32_t p = Points[c.FirstPoint + i];
        EdgeBits e;
        if (IsCurve(p) && i + 1 < c.PointCount)
        {
            const uint32_t a = Points[c.FirstPoint + i + 1];
            // The control is relative to the current point and the anchor to the control. Since
            // everything is a delta, the edges do not depend on where the contour lies.
            const int32_t v[4] = {PointX(p) - x, PointY(p) - y, PointX(a) - PointX(p), PointY(a) - PointY(p)};
            e = Curve(v);
            x = PointX(a);
            y = PointY(a);
            ++i;
        }
        else if (PointX(p) == x)
        {
            e = AxisLine(2, PointY(p) - y);
            y = PointY(p);
        }
        else if (PointY(p) == y)
        {
            e = AxisLine(0, PointX(p) - x);
            x = PointX(p);
        }
        else
        {
            e = Line(PointX(p) - x, PointY(p) - y);
            x = PointX(p);
            y = PointY(p);
        }
        putBytes(e.Bytes, e.Size);
    }
}

// Finds the end of an edge list that starts with its count, without decoding the edges: each
// record's first byte gives its size.
uint32_t CompactedFontBuilder::edgesEnd(uint32_t offset) const
{
    // The reader keeps a reference to its source: the source must outlive it.
    const Fx::CompactPagesSource src{pReadBack->GetPages(), pReadBack->GetSize()};
    PagesReader r(src, offset);
    const uint32_t count = r.ReadU30() >> 1;
    for (uint32_t i = 0; i < count && !r.Failed; ++i)
        r.Pos += Fx::CompactEdgeSizes[r.Byte() & 15] - 1;
    return r.Pos;
}

uint32_t CompactedFontBuilder::recordEnd(uint32_t offset) const
{
    // The reader keeps a reference to its source: the source must outlive it.
    const Fx::CompactPagesSource src{pReadBack->GetPages(), pReadBack->GetSize()};
    PagesReader r(src, offset);
    for (int i = 0; i < 4; ++i)
        r.ReadSI15();
    const unsigned contours = r.ReadU15();
    for (unsigned c = 0; c < contours && !r.Failed; ++c)
    {
        r.ReadSI15();
        r.ReadSI15();
        const uint32_t at = r.Pos;
        const uint32_t field = r.ReadU30();
        // An inline list is walked again from its count, which edgesEnd reads itself. For a shared
        // list the record holds only the field, and Pos is already behind it.
        if (!(field & 1)) r.Pos = edgesEnd(at);
    }
    return r.Pos;
}

bool CompactedFontBuilder::sameEdges(uint32_t a, uint32_t b) const
{
    // Both ranges include the count field, so equal bytes mean the same number of edges and the
    // same edges.
    const uint32_t endA = edgesEnd(a), endB = edgesEnd(b);
    if (endA - a != endB - b) return false;
    for (uint32_t i = 0; i < endA - a; ++i)
        if (pReadBack->At(a + i) != pReadBack->At(b + i)) return false;
    return true;
}

bool CompactedFontBuilder::sameRecord(uint32_t a, uint32_t b) const
{
    // Shared edge lists are compared by the offsets stored in the records, not by the edges they
    // refer to.
    const uint32_t endA = recordEnd(a), endB = recordEnd(b);
    if (endA - a != endB - b) return false;
    for (uint32_t i = 0; i < endA - a; ++i)
        if (pReadBack->At(a + i) != pReadBack->At(b + i)) return false;
    return true;
}

uint32_t CompactedFontBuilder::hashRange(uint32_t from, uint32_t to) const
{
    uint32_t h = 0;
    for (uint32_t i = from; i < to; ++i)
        h = (h * 33) ^ pReadBack->At(i);
    return h;
}

void CompactedFontBuilder::EndGlyph(bool share)
{
    closeContour();
    const uint32_t start = pOutput->GetSize();
    // Inverted start values let the first point set all four bounds. A glyph without contours
    // writes them unchanged.
    int32_t xMin = 16383, yMin = 16383, xMax = -16383, yMax = -16383;
    auto widen = [&](int32_t x, int32_t y)
    {
        xMin = std::min(xMin, x);
        yMin = std::min(yMin, y);
        xMax = std::max(xMax, x);
        yMax = std::max(yMax, y);
    };
    for (uint32_t k = 0; k < Contours.GetSize(); ++k)
    {
        const Contour& c = Contours[k];
        uint32_t prev = Points[c.FirstPoint];
        widen(PointX(prev), PointY(prev));
        for (uint32_t i = 1; i < c.PointCount; ++i)
        {
            const uint32_t p = Points[c.FirstPoint + i];
            if (!IsCurve(p) || i + 1 >= c.PointCount)
            {
                widen(PointX(p), PointY(p));
                prev = p;
                continue;
            }
            const uint32_t a = Points[c.FirstPoint + ++i];
            widen(PointX(a), PointY(a));
            const float p0[2] = {float(PointX(prev)), float(PointY(prev))};
            const float p1[2] = {float(PointX(p)), float(PointY(p))};
            const float p2[2] = {float(PointX(a)), float(PointY(a))};
            for (int axis = 0; axis < 2; ++axis)
            {
                // The curve turns on this axis where its derivative is zero, at t = (p1 - p0) / (2
                // p1 - p0 - p2). For 0, 10, 0 that is t = 0.5 and the value 5, not the control's
                // 10. A zero divisor or a t outside the open range 0 to 1 means no turn between
                // the end points.
                const float d = 2 * p1[axis] - p0[axis] - p2[axis];
                if (d == 0) continue;
                const float t = (p1[axis] - p0[axis]) / d;
                if (!(t > 0 && t < 1)) continue;
                float q[2];
                for (int j = 0; j < 2; ++j)
                {
                    const float u = p0[j] + (p1[j] - p0[j]) * t, w = p1[j] + (p2[j] - p1[j]) * t;
                    q[j] = u + (w - u) * t;
                }
                widen(RoundExtreme(q[0]), RoundExtreme(q[1]));
            }
            prev = a;
        }
    }
    putSInt15(xMin);
    putSInt15(yMin);
    putSInt15(xMax);
    putSInt15(yMax);
    putUInt15(Contours.GetSize());
    bool anyNew = false;
    for (uint32_t k = 0; k < Contours.GetSize(); ++k)
    {
        const Contour& c = Contours[k];
        putSInt15(PointX(Points[c.FirstPoint]));
        putSInt15(PointY(Points[c.FirstPoint]));
        // The start point lies before this offset and is not part of the comparison, so equal
        // shapes at different positions can share one edge list.
        const uint32_t at = pOutput->GetSize();
        putEdges(c);
        if (!share) continue;
        // The hash covers the edge records, not their count.
        const uint32_t h = hashRange(at + (pReadBack->At(at) & 3) + 1, pOutput->GetSize());
        const ContourEntry probe{this, h, at};
        if (const ContourEntry* found = ContourSet.Get(probe))
        {
            // The offset is copied before the fresh list is cut off and replaced by a reference
            // with bit 0 set: a list at 300 gives the field 601. Only lists left inline enter
            // ContourSet, so a reference never leads to another reference.
            const uint32_t earlier = found->Offset;
            pOutput->Truncate(at);
            putUInt30(earlier * 2 + 1);
        }
        else
        {
            ContourSet.Add(probe);
            anyNew = true;
        }
    }
    uint32_t offset = start;
    // A record holding a newly registered edge list must stay, since ContourSet points into it.
    // With sharing, the first copy of an outline is therefore written inline, the second as
    // references and entered in GlyphSet, and the third reuses the second's record.
    if (share && !anyNew)
    {
        const GlyphEntry probe{this, hashRange(start, pOutput->GetSize()), start};
        if (const GlyphEntry* found = GlyphSet.Get(probe))
        {
            offset = found->Offset;
            pOutput->Truncate(start);
        }
        else
            GlyphSet.Add(probe);
    }
    const uint32_t index = GlyphCount;
    ++GlyphCount;
    // Adds nothing when the record was reused. The sum locates the glyph table, so nothing else
    // may be written between the last glyph and EndFont.
    GlyphBytes += pOutput->GetSize() - start;
    uint8_t counts[8];
    for (int i = 0; i < 4; ++i)
    {
        counts[i] = uint8_t(GlyphCount >> (8 * i));
        counts[4 + i] = uint8_t(GlyphBytes >> (8 * i));
    }
    pOutput->Write(CountOffset, counts, 8);
    GlyphRecords.PushBack({uint16_t(index), 0, offset});
}

// Valid once the glyph's EndGlyph has run; unknown indices are ignored. EndFont writes the table
// in glyph order and the format wants it sorted by code, so codes must rise with the index.
void CompactedFontBuilder::SetGlyphCode(uint32_t glyphIndex, uint32_t code)
{
    if (glyphIndex >= GlyphRecords.GetSize()) return;
    GlyphRecords[glyphIndex].Code = uint16_t(code);
    const uint16_t key = uint16_t(code);
    if (!CodeSet.Get(key)) CodeSet.Add(key);
}

void CompactedFontBuilder::SetFontMetrics(int32_t ascent, int32_t descent, int32_t leading)
{
    const int32_t values[3] = {ascent, descent, leading};
    for (int i = 0; i < 3; ++i)
    {
        const uint8_t b[2] = {uint8_t(values[i]), uint8_t(uint32_t(values[i]) >> 8)};
        // The 4 skips flags and nominal size, two bytes each, to reach ascent, descent and
        // leading.
        pOutput->Write(HeaderOffset + 4 + 2 * i, b, 2);
    }
}

void CompactedFontBuilder::SetGlyphAdvance(uint32_t glyphIndex, int32_t advance)
{
    if (glyphIndex >= GlyphRecords.GetSize()) return;
    GlyphRecords[glyphIndex].Advance = int16_t(advance);
}

void CompactedFontBuilder::AddKerningPair(uint32_t firstCode, uint32_t secondCode, int32_t adjustment)
{
    const uint16_t a = uint16_t(firstCode), b = uint16_t(secondCode);
    // Both codes must have been given to glyphs through SetGlyphCode beforehand, otherwise the
    // pair is dropped.
    if (!CodeSet.Get(a) || !CodeSet.Get(b)) return;
    KerningPairs.PushBack({a, b, adjustment});
}

void CompactedFontBuilder::EndFont()
{
    for (uint32_t i = 0; i < GlyphRecords.GetSize(); ++i)
    {
        const GlyphRecord& g = GlyphRecords[i];
        // Low byte first, whatever the machine's own order: code 65, advance -2, offset 300 gives
        // 41 00 FE FF 2C 01 00 00.
        const uint8_t b[8] = {uint8_t(g.Code),         uint8_t(g.Code >> 8),
                              uint8_t(g.Advance),      uint8_t(uint16_t(g.Advance) >> 8),
                              uint8_t(g.Offset),       uint8_t(g.Offset >> 8),
                              uint8_t(g.Offset >> 16), uint8_t(g.Offset >> 24)};
        putBytes(b, 8);
    }
    const uint32_t count = KerningPairs.GetSize();
    // Sorted in a flat copy: the pages are not one block.
    ArrayPOD<KerningRecord> sorted;
    if (count && sorted.Resize(count))
    {
        for (uint32_t i = 0; i < count; ++i)
            sorted[i] = KerningPairs[i];
        // The format wants pairs ordered by first code, then second: (65, 84) comes before (65,
        // 86).
        std::sort(sorted.GetDataPtr(), sorted.GetDataPtr() + count,
                  [](const KerningRecord& x, const KerningRecord& y)
                  { return x.First != y.First ? x.First < y.First : x.Second < y.Second; });
        for (uint32_t i = 0; i < count; ++i)
            KerningPairs[i] = sorted[i];
    }
    // Written even when there are no pairs, because the block has a kerning count in any case.
    putUInt30(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const KerningRecord& k = KerningPairs[i];
        const uint8_t b[6] = {uint8_t(k.First),      uint8_t(k.First >> 8),
                              uint8_t(k.Second),     uint8_t(k.Second >> 8),
                              uint8_t(k.Adjustment), uint8_t(uint32_t(k.Adjustment) >> 8)};
        putBytes(b, 6);
    }
}

} // namespace Lodestone::Render
