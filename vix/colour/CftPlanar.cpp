// Planar 4:2:0 converters to ARGB8888, RGB888 and Ycc422pix2: one row walk with the chroma rules of
// each sampling, over the row policies (planar tables, colour table one pixel at a time, colour table
// with SSE2, 4:2:2 bytes plain and with SSE2).
#include "vix/colour/CftPixel.h"

namespace
{

enum class Vertical
{
    Interlaced2, // fields interpolated in groups of four rows (5:3, 7:1, 1:7, 3:5)
    Interlaced1, // chroma row 2 * (y / 4) + y % 2
    Progressive, // chroma row y / 2
};
enum class Format
{
    Argb,
    Rgb888,
    Ycc422,
};

// Chroma value of a row at column i: (wa * a[i] + wb * b[i] + 4) >> 3; wb == 0 is row a unchanged.
struct Tap
{
    const uint8_t* a;
    const uint8_t* b;
    int wa, wb;
    int at(int32_t i) const { return wb ? (wa * a[i] + wb * b[i] + 4) >> 3 : a[i]; }
};

struct RowChoice
{
    int32_t a, b;
    int wa, wb;
};

// Chroma rows and weights of luma row y in a frame of h rows. A row past the ceil(h/2) rows of the
// plane (interlaced h = 4k + 2) reads the same field's row two up, or the last row when there is none.
RowChoice chooseRows(Vertical v, int32_t y, int32_t h)
{
    RowChoice c{0, 0, 8, 0};
    switch (v)
    {
    case Vertical::Progressive: c.a = y / 2; break;
    case Vertical::Interlaced1: c.a = 2 * (y / 4) + y % 2; break;
    case Vertical::Interlaced2:
    {
        const int32_t groups = h >= 6 ? (h - 2) / 4 : 0;
        if (y < 2)
            c.a = y;
        else if (y < 2 + 4 * groups)
        {
            static constexpr int weights[4][2] = {{5, 3}, {7, 1}, {1, 7}, {3, 5}};
            const int32_t g = (y - 2) / 4, r = (y - 2) % 4;
            c.a = 2 * g + r % 2;
            c.b = c.a + 2;
            c.wa = weights[r][0];
            c.wb = weights[r][1];
        }
        else
            c.a = 2 * groups + (y - 2 - 4 * groups);
        break;
    }
    }
    const int32_t rows = (h + 1) / 2;
    const auto present = [rows](int32_t j) { return j < rows ? j : (j >= 2 ? j - 2 : rows - 1); };
    c.a = present(c.a);
    c.b = present(c.b);
    return c;
}

Tap makeTap(const uint8_t* plane, int32_t pitch, const RowChoice& c)
{
    return Tap{cft_Row(plane, pitch, c.a), cft_Row(plane, pitch, c.b), c.wa, c.wb};
}

struct RowArgs
{
    const uint8_t* y;
    Tap cb, cr;
    int32_t width;
    uint8_t* out;
    int32_t slot; // 0..3: which work-area rows this row may use
};

// The walk: every output row with its luma row and chroma taps. In field mode (converters that honour
// it) output row k is luma row 2k with the chroma of row 2k, for floor(H/2) rows.
template <class Row>
void walk(const CftPlaneSet* planes, const CftTarget* target, Vertical v, bool honoursFieldMode, const Row& row)
{
    const int32_t w = target->width, h = target->height;
    if (w <= 0 || h <= 0) return;
    const bool field = honoursFieldMode && planes->fieldMode == 1;
    const int32_t rows = field ? h / 2 : h;
    for (int32_t k = 0; k < rows; ++k)
    {
        const int32_t y = field ? 2 * k : k;
        const RowChoice c = chooseRows(v, y, h);
        row(RowArgs{cft_Row(planes->y, planes->yPitch, y), makeTap(planes->cb, planes->cbPitch, c),
                    makeTap(planes->cr, planes->crPitch, c), w, cft_Row(target->data, target->pitch, k), k & 3});
    }
}

template <Format F>
void writePixel(uint8_t* out, int32_t x, uint32_t argb)
{
    if constexpr (F == Format::Argb)
        cft::store32(out + 4 * x, argb);
    else
        cft::storeRgb(out + 3 * x, argb);
}

// Plain rows: Pixel gives the ARGB word of (Y, Cb, Cr); two-sample rows average neighbouring chroma
// columns for the odd pixels, the last column repeating itself.
template <Format F, bool TwoSample, class Pixel>
struct ScalarRow
{
    Pixel pixel;
    void operator()(const RowArgs& r) const
    {
        const int32_t cw = (r.width + 1) / 2;
        int cb = r.cb.at(0), cr = r.cr.at(0);
        for (int32_t i = 0; i < cw; ++i)
        {
            const int32_t x = 2 * i;
            const bool last = i + 1 >= cw;
            const int cbNext = last ? cb : r.cb.at(i + 1), crNext = last ? cr : r.cr.at(i + 1);
            writePixel<F>(r.out, x, pixel(r.y[x], cb, cr));
            if (x + 1 < r.width)
            {
                const int cbOdd = TwoSample ? (cb + cbNext + 1) >> 1 : cb;
                const int crOdd = TwoSample ? (cr + crNext + 1) >> 1 : cr;
                writePixel<F>(r.out, x + 1, pixel(r.y[x + 1], cbOdd, crOdd));
            }
            cb = cbNext;
            cr = crNext;
        }
    }
};

struct PlanarPixel
{
    uint32_t operator()(int y, int cb, int cr) const { return cft::planarPixel(y, cb, cr); }
};
struct ColourPixel
{
    const CftColourTable* table;
    uint32_t operator()(int y, int cb, int cr) const { return cft::colourPixel(table, y, cb, cr); }
};

struct Ycc422Row
{
    void operator()(const RowArgs& r) const
    {
        const int32_t cw = (r.width + 1) / 2;
        for (int32_t i = 0; i < cw; ++i)
        {
            const uint8_t y0 = r.y[2 * i];
            const uint8_t y1 = 2 * i + 1 < r.width ? r.y[2 * i + 1] : y0;
            const uint8_t bytes[4] = {y0, uint8_t(r.cb.at(i)), y1, uint8_t(r.cr.at(i))};
            std::memcpy(r.out + 4 * i, bytes, 4);
        }
    }
};

// Vector rows: W a multiple of 16 (so the chroma width a multiple of 8); every access unaligned.
// Work area from the first 32-byte boundary A, N = W rounded up to 16: half-rows at A + k * N/2 (Cb)
// and A + 2N + k * N/2 (Cr); upsampled rows at A + 4N + k * N (Cb) and A + 8N + k * N (Cr).
struct WorkArea
{
    uint8_t* base;
    int32_t n;
    WorkArea(void* work, int32_t width)
        : base(reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(work) + 31) & ~uintptr_t(31))),
          n((width + 15) & ~15)
    {
    }
    uint8_t* half(int plane, int k) const { return base + plane * 2 * n + k * (n / 2); }
    uint8_t* upsampled(int plane, int k) const { return base + 4 * n + plane * 4 * n + k * n; }
};

// The chroma row of a tap: the source row itself, or its interpolation written into half.
const uint8_t* verticalRow(const Tap& t, int32_t cw, uint8_t* half)
{
    if (!t.wb) return t.a;
    const __m128i zero = _mm_setzero_si128();
    const __m128i wa = _mm_set1_epi16(int16_t(t.wa)), wb = _mm_set1_epi16(int16_t(t.wb)), four = _mm_set1_epi16(4);
    for (int32_t i = 0; i < cw; i += 8)
    {
        const __m128i a = _mm_unpacklo_epi8(cft::load8(t.a + i), zero);
        const __m128i b = _mm_unpacklo_epi8(cft::load8(t.b + i), zero);
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, wa), _mm_mullo_epi16(b, wb)), four);
        cft::store8(half + i, _mm_packus_epi16(_mm_srli_epi16(sum, 3), zero));
    }
    return half;
}

// Two-sample widening: column 2i = V[i], 2i + 1 = (V[i] + V[i + 1] + 1) >> 1, the last repeating.
void widen(const uint8_t* v, int32_t cw, uint8_t* out)
{
    const __m128i lastByte = _mm_set_epi32(0, 0, int32_t(0xFF000000u), 0);
    for (int32_t i = 0; i < cw; i += 8)
    {
        const __m128i cur = cft::load8(v + i);
        const __m128i next = i + 8 < cw
                                 ? cft::load8(v + i + 1)
                                 : _mm_or_si128(_mm_srli_si128(cur, 1), _mm_and_si128(cur, lastByte));
        cft::storeu(out + 2 * i, _mm_unpacklo_epi8(cur, _mm_avg_epu8(cur, next)));
    }
}

template <Format F>
void storeQuads(uint8_t* out, int32_t x, __m128i quad0, __m128i quad1)
{
    if constexpr (F == Format::Argb)
    {
        cft::storeu(out + 4 * x, quad0);
        cft::storeu(out + 4 * x + 16, quad1);
    }
    else
    {
        alignas(16) uint8_t argb[32];
        cft::storeu(argb, quad0);
        cft::storeu(argb + 16, quad1);
        uint8_t* p = out + 3 * x;
        for (int k = 0; k < 8; ++k)
        {
            p[3 * k] = argb[4 * k];
            p[3 * k + 1] = argb[4 * k + 1];
            p[3 * k + 2] = argb[4 * k + 2];
        }
    }
}

template <Format F, bool TwoSample>
struct VectorColourRow
{
    const CftColourTable* table;
    WorkArea work;
    void operator()(const RowArgs& r) const
    {
        const CftColourTable* t = table;
        const int32_t cw = r.width / 2;
        if constexpr (TwoSample)
        {
            uint8_t* up[2] = {work.upsampled(0, r.slot), work.upsampled(1, r.slot)};
            widen(verticalRow(r.cb, cw, work.half(0, r.slot)), cw, up[0]);
            widen(verticalRow(r.cr, cw, work.half(1, r.slot)), cw, up[1]);
            for (int32_t x = 0; x < r.width; x += 8)
            {
                __m128i pairs[4];
                for (int p = 0; p < 4; ++p)
                {
                    const int32_t i = x + 2 * p;
                    pairs[p] = cft::colourPair(cft::entryPair(t, r.y[i], r.y[i + 1]),
                                               cft::entryPair(t, 256 + up[0][i], 256 + up[0][i + 1]),
                                               cft::entryPair(t, 512 + up[1][i], 512 + up[1][i + 1]));
                }
                storeQuads<F>(r.out, x, cft::pack4(pairs[0], pairs[1]), cft::pack4(pairs[2], pairs[3]));
            }
        }
        else
        {
            for (int32_t x = 0; x < r.width; x += 8)
            {
                __m128i quads[2];
                for (int q = 0; q < 2; ++q)
                {
                    const int32_t c = x / 2 + 2 * q;
                    quads[q] = cft::colourQuad(t, r.y + x + 4 * q, cft::dupEntry(t, 256 + r.cb.a[c]),
                                               cft::dupEntry(t, 512 + r.cr.a[c]), cft::dupEntry(t, 256 + r.cb.a[c + 1]),
                                               cft::dupEntry(t, 512 + r.cr.a[c + 1]));
                }
                storeQuads<F>(r.out, x, quads[0], quads[1]);
            }
        }
    }
};

template <bool TwoSample>
struct VectorYcc422Row
{
    WorkArea work;
    void operator()(const RowArgs& r) const
    {
        const int32_t cw = r.width / 2;
        const uint8_t* cb = TwoSample ? verticalRow(r.cb, cw, work.half(0, r.slot)) : r.cb.a;
        const uint8_t* cr = TwoSample ? verticalRow(r.cr, cw, work.half(1, r.slot)) : r.cr.a;
        for (int32_t i = 0; i < cw; i += 8)
        {
            const __m128i chroma = _mm_unpacklo_epi8(cft::load8(cb + i), cft::load8(cr + i));
            const __m128i luma = cft::loadu(r.y + 2 * i);
            cft::storeu(r.out + 4 * i, _mm_unpacklo_epi8(luma, chroma));
            cft::storeu(r.out + 4 * i + 16, _mm_unpackhi_epi8(luma, chroma));
        }
    }
};

struct Traits
{
    Format format;
    Vertical vertical;
    bool twoSample;
    bool fieldMode;
};

template <const Traits& T>
void plain(const char* name, const CftPlaneSet* planes, const CftTarget* target)
{
    cft_SetFunctionName(name);
    if constexpr (T.format == Format::Ycc422)
        walk(planes, target, T.vertical, T.fieldMode, Ycc422Row{});
    else
        walk(planes, target, T.vertical, T.fieldMode, ScalarRow<T.format, T.twoSample, PlanarPixel>{});
}

template <const Traits& T>
void twin(const CftPlaneSet* planes, const CftTarget* target, const CftColourTable* table)
{
    if constexpr (T.format == Format::Ycc422)
        walk(planes, target, T.vertical, T.fieldMode, Ycc422Row{});
    else
        walk(planes, target, T.vertical, T.fieldMode, ScalarRow<T.format, T.twoSample, ColourPixel>{{table}});
}

template <const Traits& T>
void vector(const char* name, const CftPlaneSet* planes, const CftTarget* target, const CftColourTable* table,
            void* work)
{
    cft_SetFunctionName(name);
    const WorkArea area(work, target->width);
    if constexpr (T.format == Format::Ycc422)
        walk(planes, target, T.vertical, T.fieldMode, VectorYcc422Row<T.twoSample>{area});
    else
        walk(planes, target, T.vertical, T.fieldMode, VectorColourRow<T.format, T.twoSample>{table, area});
}

constexpr Traits Argb8888Int2smp{Format::Argb, Vertical::Interlaced2, true, true};
constexpr Traits Rgb888Int2smp{Format::Rgb888, Vertical::Interlaced2, true, false};
constexpr Traits Argb8888Prg{Format::Argb, Vertical::Progressive, true, true};
constexpr Traits Rgb888Prg{Format::Rgb888, Vertical::Progressive, true, false};
constexpr Traits Argb8888Int1smp{Format::Argb, Vertical::Interlaced1, false, false};
constexpr Traits Argb8888Prg1smp{Format::Argb, Vertical::Progressive, false, false};
constexpr Traits Ycc422pix2Int2smp{Format::Ycc422, Vertical::Interlaced2, true, false};
constexpr Traits Ycc422pix2Int1smp{Format::Ycc422, Vertical::Interlaced1, false, false};
// 2 x 2 blocks to RGB888 through the planar tables.
constexpr Traits Rgb888Blocks{Format::Rgb888, Vertical::Progressive, false, false};

} // namespace

#define CFT_DEFINE_PLANAR(name)                                                                             \
    void cft_c_Ycc420plnTo##name(const CftPlaneSet* planes, const CftTarget* target)                        \
    {                                                                                                       \
        plain<name>("cft_c_Ycc420plnTo" #name, planes, target);                                             \
    }                                                                                                       \
    void cft_sse_Ycc420plnTo##name(const CftPlaneSet* planes, const CftTarget* target,                      \
                                   const CftColourTable* table, void* work)                                 \
    {                                                                                                       \
        vector<name>("cft_sse_Ycc420plnTo" #name, planes, target, table, work);                             \
    }                                                                                                       \
    void cft_twin_Ycc420plnTo##name(const CftPlaneSet* planes, const CftTarget* target,                     \
                                    const CftColourTable* table, void*)                                     \
    {                                                                                                       \
        twin<name>(planes, target, table);                                                                  \
    }
CFT_PLANAR_CONVERTERS(CFT_DEFINE_PLANAR)
#undef CFT_DEFINE_PLANAR

void CFT_Ycc420plnToRgb888(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams*)
{
    const CftPlaneSet planes = cft_MakePlaneSet(src, 0);
    const CftTarget target = cft_MakeTarget(dst);
    plain<Rgb888Blocks>("CFT_Ycc420plnToRgb888", &planes, &target);
}
