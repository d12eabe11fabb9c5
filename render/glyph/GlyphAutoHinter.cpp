#include "render/glyph/GlyphAutoHinter.h"

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Lodestone::Render
{

namespace
{
int16_t Saturate16(float v)
{
    if (!(v == v)) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return int16_t(v);
}

// v - (v mod u), with the remainder of truncating division.
inline int32_t FloorTo(int32_t v, int32_t u)
{
    return v - v % u;
}

// Entries out[i] = base +- floor((t + i) x a / d) for one segment between snaps (t >= 0, rows before
// the next snap: t + i < d), the sign that of dTo / span. Exact integers: each row's quotient and
// remainder step from those of a row before it, a remainder reaching d carrying one; eight rows per
// step in two independent SSE2 lanes of four. Rows and snaps lie within +-2^17, so every quotient,
// remainder and step fits 32 bits.
template <bool Negative>
void fillSegment(int32_t* out, int32_t* end, int64_t t, int64_t a, int64_t d, int32_t base)
{
    auto value = [base](int32_t q) { return Negative ? base - q : base + q; };
#if defined(__SSE2__)
    if (end - out >= 16)
    {
        alignas(16) int32_t q[8], r[8];
        // The lanes hold the entries themselves: base +- quotient.
        for (int j = 0; j < 8; ++j)
        {
            const int64_t p = (t + j) * a;
            q[j] = value(int32_t(p / d));
            r[j] = int32_t(p % d);
        }
        const __m128i stepQ = _mm_set1_epi32(int32_t(8 * a / d)), stepR = _mm_set1_epi32(int32_t(8 * a % d));
        const __m128i divisor = _mm_set1_epi32(int32_t(d)), below = _mm_set1_epi32(int32_t(d - 1));
        __m128i q0 = _mm_load_si128(reinterpret_cast<const __m128i*>(q));
        __m128i q1 = _mm_load_si128(reinterpret_cast<const __m128i*>(q + 4));
        __m128i r0 = _mm_load_si128(reinterpret_cast<const __m128i*>(r));
        __m128i r1 = _mm_load_si128(reinterpret_cast<const __m128i*>(r + 4));
        auto store = [](int32_t* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); };
        auto advance = [&](__m128i& vq, __m128i& vr)
        {
            vr = _mm_add_epi32(vr, stepR);
            const __m128i carry = _mm_cmpgt_epi32(vr, below); // all ones where the remainder reached d
            vr = _mm_sub_epi32(vr, _mm_and_si128(carry, divisor));
            vq = Negative ? _mm_add_epi32(_mm_sub_epi32(vq, stepQ), carry)
                          : _mm_sub_epi32(_mm_add_epi32(vq, stepQ), carry);
        };
        for (; end - out >= 8; out += 8, t += 8)
        {
            store(out, q0);
            store(out + 4, q1);
            advance(q0, r0);
            advance(q1, r1);
        }
        if (end - out >= 4)
        {
            store(out, q0);
            out += 4;
            t += 4;
        }
    }
#endif
    if (out == end) return;
    const int64_t p = t * a;
    int32_t q = int32_t(p / d), r = int32_t(p % d);
    const int32_t stepQ = int32_t(a / d), stepR = int32_t(a % d), divisor = int32_t(d);
    for (;;)
    {
        *out = value(q);
        if (++out == end) break;
        r += stepR;
        q += stepQ;
        if (r >= divisor)
        {
            r -= divisor;
            ++q;
        }
    }
}

// The largest nominal size whose end snaps (4 x base) and targets above them stay far inside 32 bits
// and whose rows fit the 16-bit vertices.
constexpr int32_t MaxNominalSize = 8191;

// The heap kept from glyph to glyph: a glyph at the largest nominal size the glyph cache asks for fits.
constexpr uint64_t KeptHeapBytes = 128 * 1024;
} // namespace

GlyphAutoHinter::GlyphAutoHinter(MemoryHeap* heap, int32_t nominalSize)
    : NominalSize(nominalSize), Heap(heap, 8192), Contours(&Heap), Vertices(&Heap), Flags(&Heap),
      Snaps(&Heap), YTable(&Heap)
{
}

GlyphAutoHinter::~GlyphAutoHinter() = default;

void GlyphAutoHinter::Clear()
{
    Contours.Reset();
    Vertices.Reset();
    Flags.Reset();
    Snaps.Reset();
    YTable.Reset();
    // Glyph after glyph the same few pages serve again; a heap grown by a large outline or refused
    // goes back to its owner.
    if (Heap.HasRefused() || usedHeapBytes() > KeptHeapBytes)
        Heap.ClearAndRelease();
    else
        Heap.Rewind();
    pContour = nullptr;
    TableMinY = 0;
    StartPointX = StartPointY = LastPointX = LastPointY = 0;
}

// The pages up to the one in use: the records after it hold pages of earlier glyphs, which their own
// Clear measured.
uint64_t GlyphAutoHinter::usedHeapBytes() const
{
    uint64_t bytes = 0;
    if (Heap.pCurrent)
        for (const LinearHeap::PageRecord* r = Heap.pFirst; r <= Heap.pCurrent; ++r)
            bytes += uint64_t(r->pEnd - r->pStart);
    return bytes;
}

void GlyphAutoHinter::MoveTo(float x, float y)
{
    StartPointX = LastPointX = x;
    StartPointY = LastPointY = y;
    pContour = Contours.Append();
    if (!pContour) return;
    *pContour = {uint32_t(Vertices.GetSize()), 0};
    const Vertex v{Saturate16(x), Saturate16(y)};
    if (Vertices.PushBack(v))
    {
        pContour->VertexCount = 1;
        LastStored = v;
    }
}

void GlyphAutoHinter::LineTo(float x, float y)
{
    if (!pContour || pContour->VertexCount == 0)
    {
        if (Contours.IsEmpty()) MoveTo(x, y);
        LastPointX = x;
        LastPointY = y;
        return;
    }
    LastPointX = x;
    LastPointY = y;
    const Vertex v{Saturate16(x), Saturate16(y)};
    if (LastStored.X == v.X && LastStored.Y == v.Y) return;
    if (Vertices.PushBack(v))
    {
        ++pContour->VertexCount;
        LastStored = v;
    }
}

void GlyphAutoHinter::ClosePath()
{
    if (LastPointX != StartPointX || LastPointY != StartPointY) LineTo(StartPointX, StartPointY);
}

void GlyphAutoHinter::Fit(int32_t pixelSize, int32_t, int32_t xHeight, int32_t capHeight)
{
    const int32_t nominal = NominalSize > MaxNominalSize ? MaxNominalSize : NominalSize;
    Unit = 1;
    if (pixelSize > 0 && nominal > 0)
    {
        Unit = nominal / pixelSize;
        if (Unit < 1) Unit = 1;
    }
    Base = nominal > 0 ? (nominal / Unit) * Unit : 0;
    Flags.Reset();
    Snaps.Reset();
    YTable.Reset();
    TableMinY = 0;
    if (pixelSize == 0) return;

    const uint64_t contourCount = Contours.GetSize();
    for (uint64_t i = 0; i < contourCount; ++i)
    {
        Contour& c = Contours[i];
        if (c.VertexCount <= 2) continue;
        const Vertex& a = Vertices[c.FirstVertex];
        const Vertex& b = Vertices[c.FirstVertex + c.VertexCount - 1];
        if (a.X == b.X && a.Y == b.Y) --c.VertexCount;
    }

    MinX = MinY = 32767;
    MaxX = MaxY = -32767;
    int32_t runMinX = MinX, runMinY = MinY, runMaxX = MaxX, runMaxY = MaxY;
    for (uint64_t i = 0; i < contourCount; ++i)
    {
        const Contour& c = Contours[i];
        if (c.VertexCount <= 2) continue;
        // 64 bits: a long contour of 16-bit products overflows 32.
        int64_t sum = 0;
        Vertex prev = Vertices[c.FirstVertex + c.VertexCount - 1];
        Vertices.ForRange(c.FirstVertex, c.VertexCount,
                          [&](const Vertex& cur)
                          {
                              if (cur.X < runMinX) runMinX = cur.X;
                              if (cur.X > runMaxX) runMaxX = cur.X;
                              if (cur.Y < runMinY) runMinY = cur.Y;
                              if (cur.Y > runMaxY) runMaxY = cur.Y;
                              sum += int64_t(prev.X) * cur.Y - int64_t(cur.X) * prev.Y;
                              prev = cur;
                          });
        if (runMinX < MinX || runMinY < MinY || runMaxX > MaxX || runMaxY > MaxY)
        {
            MinX = runMinX;
            MinY = runMinY;
            MaxX = runMaxX;
            MaxY = runMaxY;
            Orientation = sum > 0 ? 2 : 1;
        }
    }
    if (!(MaxY > MinY)) return;
    // Rows strictly between the end snaps.
    const int32_t rowMin = MinY > -4 * Base ? MinY : -4 * Base + 1;
    const int32_t rowMax = MaxY < 4 * Base ? MaxY : 4 * Base - 1;
    if (!(rowMax > rowMin)) return;
    if (!Flags.Resize(uint64_t(rowMax - rowMin + 1))) return;
    flagRows(rowMin);
    buildSnaps(rowMin, rowMax, xHeight, capHeight);
    buildYTable(rowMin, rowMax);
}

void GlyphAutoHinter::flagRows(int32_t rowMin)
{
    const uint8_t forward = Orientation == 1 ? Row_InkBelow : Row_InkAbove;
    const uint8_t backward = forward == Row_InkBelow ? Row_InkAbove : Row_InkBelow;
    const uint64_t rows = Flags.GetSize();
    auto set = [&](int32_t y, uint8_t f)
    {
        const int64_t r = int64_t(y) - rowMin;
        if (r >= 0 && uint64_t(r) < rows) Flags[uint64_t(r)] |= f;
    };
    for (uint64_t i = 0; i < Contours.GetSize(); ++i)
    {
        const Contour& c = Contours[i];
        const uint32_t n = c.VertexCount;
        if (n <= 2) continue;
        Flags[0] = Row_InkAbove | Row_InkBelow;
        // Each vertex with its neighbours, the contour taken as closed: the window rolls along, next
        // running from vertex 2 to the end and then over vertices 0 and 1.
        Vertex prev = Vertices[c.FirstVertex], cur = Vertices[c.FirstVertex + 1];
        auto visit = [&](const Vertex& next)
        {
            if (!((prev.Y < cur.Y && cur.Y < next.Y) || (prev.Y > cur.Y && cur.Y > next.Y)))
            {
                bool any = false;
                if (prev.X <= cur.X && cur.X <= next.X)
                {
                    set(cur.Y, forward);
                    any = true;
                }
                if (prev.X >= cur.X && cur.X >= next.X)
                {
                    set(cur.Y, backward);
                    any = true;
                }
                if (!any && prev.Y == cur.Y)
                {
                    if (prev.X < cur.X) set(cur.Y, forward);
                    if (prev.X > cur.X) set(cur.Y, backward);
                }
            }
            prev = cur;
            cur = next;
        };
        Vertices.ForRange(c.FirstVertex + 2, n - 2, visit);
        visit(Vertices[c.FirstVertex]);
        visit(Vertices[c.FirstVertex + 1]);
    }
}

void GlyphAutoHinter::buildSnaps(int32_t rowMin, int32_t rowMax, int32_t xHeight, int32_t capHeight)
{
    const int32_t u = Unit, b = Base;
    const int32_t end = rowMin + (rowMax - rowMin) / 3;
    // Heights come from the font: keep them inside the range the rows can have.
    auto clampHeight = [](int32_t h) { return h < -65536 ? -65536 : (h > 65536 ? 65536 : h); };
    const int32_t xh = clampHeight(xHeight), ch = clampHeight(capHeight);
    const int32_t xhSnapped = FloorTo(b + u + xh, u) - b;
    const int32_t chSnapped = FloorTo(b + u + ch, u) - b;
    Snaps.PushBack({-4 * b, -4 * b});
    int32_t last = -32767;
    const uint8_t* flags = Flags.GetData();
    const int32_t rows = rowMax - rowMin + 1;
    auto visit = [&](int32_t r)
    {
        const uint8_t f = flags[r];
        const int32_t c = rowMin + r;
        if (c <= end)
        {
            if ((f & Row_InkAbove) && c > last + u + 1)
            {
                const int32_t target = FloorTo(b + u / 2 + 1 + c, u) - b;
                if (Snaps.IsEmpty() || target != Snaps.Back().To) Snaps.PushBack({c, target});
                last = c;
            }
        }
        else if (f & Row_InkBelow)
        {
            int32_t target;
            if (ch != 0 && ch <= c && c < ch + u + 1)
                target = chSnapped;
            else if (ch != 0 && xh <= c && c < xh + u + 1)
                target = xhSnapped;
            else
                target = FloorTo(b + u + c, u) - b;
            if (!Snaps.IsEmpty() && (c <= last + u + 1 || Snaps.Back().To + u >= target)) Snaps.PopBack();
            Snaps.PushBack({c, target});
            last = c;
        }
    };
    // Rows without flags do nothing: most of them. Sixteen rows at a time give the mask of the flagged.
    int32_t r = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; r + 16 <= rows; r += 16)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + r));
        for (unsigned mask = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xFFFF; mask;
             mask &= mask - 1)
            visit(r + int32_t(__builtin_ctz(mask)));
    }
#endif
    for (; r < rows; ++r)
        if (flags[r]) visit(r);
    Snaps.PushBack({4 * b, 4 * b});
}

void GlyphAutoHinter::buildYTable(int32_t rowMin, int32_t rowMax)
{
    const uint64_t count = Snaps.GetSize();
    // Every row gets its entry below.
    if (count < 2 || !YTable.ResizeForOverwrite(uint64_t(rowMax - rowMin + 1))) return;
    TableMinY = rowMin;
    int32_t* out = YTable.GetData();
    // Between two snaps y = dTo x (c - P0.From) / span + P0.To, truncated: stepped exactly instead of
    // a division per row (fillSegment).
    Snap p0 = Snaps[0];
    int32_t c = rowMin;
    for (uint64_t k = 1; k < count && c <= rowMax; ++k)
    {
        const Snap p1 = Snaps[k];
        // Rows of this segment: up to the next snap's row, or to the end after the last snap.
        const int64_t last = k + 1 < count ? int64_t(p1.From) - 1 : int64_t(rowMax);
        const int32_t stop = int32_t(last < rowMax ? last : rowMax);
        if (c <= stop)
        {
            const int64_t span = int64_t(p1.From) - p0.From;
            if (span == 0)
            {
                // Two snaps on one row (a top at the end snap's row) map to the first one's target.
                for (; c <= stop; ++c)
                    out[c - rowMin] = p0.To - rowMin;
            }
            else
            {
                const int64_t dTo = int64_t(p1.To) - p0.To;
                const bool negative = (dTo < 0) != (span < 0);
                const uint64_t a = uint64_t(dTo < 0 ? -dTo : dTo);
                const uint64_t d = uint64_t(span < 0 ? -span : span);
                int64_t t = int64_t(c) - p0.From;
                // Rows before P0 (t < 0) only occur when the first snap lies above rowMin; divide them.
                for (; c <= stop && t < 0; ++c, ++t)
                    out[c - rowMin] = int32_t(dTo * t / span + p0.To - rowMin);
                if (c <= stop)
                {
                    int32_t* from = out + (c - rowMin);
                    int32_t* to = out + (stop - rowMin) + 1;
                    if (negative)
                        fillSegment<true>(from, to, t, int64_t(a), int64_t(d), p0.To - rowMin);
                    else
                        fillSegment<false>(from, to, t, int64_t(a), int64_t(d), p0.To - rowMin);
                    c = stop + 1;
                }
            }
        }
        p0 = p1;
    }
}

} // namespace Lodestone::Render
