// Frame-copy converters: block converters, user-table conversions (plain, SSE, MMX-named), the
// alpha-plane copies and the palette expansions.
#include "vix/colour/CftPixel.h"

#include <immintrin.h>

namespace
{

// Block channel: sums outside the 768-entry clamp table saturate (index clamped to its ends, which
// hold 0 and 255 once built). Sums are 64-bit: a caller's table may hold any 32-bit entries.
inline uint32_t clampChannel(int64_t sum)
{
    return uint32_t(CftClampTable[std::clamp<int64_t>(sum >> 20, 0, 767)]);
}

struct BuiltInTerms
{
    const int32_t* luma = CftLumaTerms;
    const int32_t* redCr = CftRedCrTerms;
    const int32_t* greenCb = CftGreenCbTerms;
    const int32_t* greenCr = CftGreenCrTerms;
    const int32_t* blueCb = CftBlueCbTerms;
    uint32_t alpha(int) const { return 255; }
};

struct CallerTerms
{
    explicit CallerTerms(const CftFrameCopyTable* t)
        : luma(t->luma), redCr(t->redCr), greenCb(t->greenCb), greenCr(t->greenCr), blueCb(t->blueCb),
          alphas(t->alpha)
    {
    }
    const int32_t* luma;
    const int32_t* redCr;
    const int32_t* greenCb;
    const int32_t* greenCr;
    const int32_t* blueCb;
    const uint8_t* alphas;
    uint32_t alpha(int y) const { return alphas[y]; }
};

template <class Terms>
void blockConvert(const CftPlaneSet* planes, const CftTarget* target, const Terms& terms,
                  const uint8_t shifts[4])
{
    const int32_t w = target->width, h = target->height;
    if (w <= 0 || h <= 0) return;
    for (int32_t j = 0; j < h / 2; ++j)
    {
        const uint8_t* yRows[2] = {cft_Row(planes->y, planes->yPitch, 2 * j),
                                   cft_Row(planes->y, planes->yPitch, 2 * j + 1)};
        const uint8_t* cb = cft_Row(planes->cb, planes->cbPitch, j);
        const uint8_t* cr = cft_Row(planes->cr, planes->crPitch, j);
        uint8_t* outRows[2] = {cft_Row(target->data, target->pitch, 2 * j),
                               cft_Row(target->data, target->pitch, 2 * j + 1)};
        for (int32_t c = 0; c < (w / 8) * 4; ++c)
        {
            const int64_t red = terms.redCr[cr[c]];
            const int64_t green = int64_t(terms.greenCb[cb[c]]) + terms.greenCr[cr[c]];
            const int64_t blue = terms.blueCb[cb[c]];
            for (int r = 0; r < 2; ++r)
                for (int x = 2 * c; x < 2 * c + 2; ++x)
                {
                    const int y = yRows[r][x];
                    const int64_t l = terms.luma[y];
                    const uint32_t pixel = terms.alpha(y) << shifts[0] | clampChannel(l + red) << shifts[1] |
                                           clampChannel(l - green) << shifts[2] |
                                           clampChannel(l + blue) << shifts[3];
                    cft::store32(outRows[r] + 4 * x, pixel);
                }
        }
    }
}

// The user-table kernel. Lanes decides how many chroma columns one step takes: one (plain) or two
// (vector); every remaining column goes through the plain step.
struct PlainLanes
{
    static constexpr int columns = 1;
    static void step(const CftColourTable* t, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb,
                     const uint8_t* cr, uint8_t* out0, uint8_t* out1, bool second)
    {
        cft::store32(out0, cft::colourPixel(t, y0[0], cb[0], cr[0]));
        if (second) cft::store32(out0 + 4, cft::colourPixel(t, y0[1], cb[0], cr[0]));
        if (!y1) return;
        cft::store32(out1, cft::colourPixel(t, y1[0], cb[0], cr[0]));
        if (second) cft::store32(out1 + 4, cft::colourPixel(t, y1[1], cb[0], cr[0]));
    }
};

// Vector steps take four chroma columns, eight pixels of each row. Samples arrive as one word per
// row (64-bit luma, 32-bit chroma) and indices are pulled out in registers: one load per eight
// samples instead of one per sample. Summed: one Cb + Cr sum serves the four pixels of a block, where
// chromaSumsFreely allows it; otherwise luma + Cb, then + Cr.
template <bool Summed>
struct ChromaQuad
{
    __m128i cb[4], cr[4]; // entries duplicated into both halves; with Summed, cb holds Cb + Cr
    ChromaQuad(const CftColourTable* t, const uint8_t* cbRow, const uint8_t* crRow)
    {
        uint32_t cbs = cft::load32(cbRow), crs = cft::load32(crRow);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k, cbs >>= 8, crs >>= 8)
        {
            cb[k] = cft::dupEntry(t, 256 + int(cbs & 255));
            cr[k] = cft::dupEntry(t, 512 + int(crs & 255));
            if constexpr (Summed) cb[k] = _mm_adds_epi16(cb[k], cr[k]);
        }
    }
    // Lanes of two pixels of column k (16-bit, shifted, not yet clamped).
    __m128i pair(__m128i luma, int k) const
    {
        if constexpr (Summed)
            return _mm_srai_epi16(_mm_adds_epi16(luma, cb[k]), 6);
        else
            return cft::colourPair(luma, cb[k], cr[k]);
    }
};

template <bool Summed>
struct VectorLanes
{
    static constexpr int columns = 4;
    static void row(const CftColourTable* t, const ChromaQuad<Summed>& c, const uint8_t* y, uint8_t* out)
    {
        uint64_t ys = cft::load64(y);
#pragma GCC unroll 2
        for (int q = 0; q < 2; ++q)
        {
            __m128i p[2];
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h, ys >>= 16)
                p[h] = c.pair(cft::entryPair(t, int(ys & 255), int((ys >> 8) & 255)), 2 * q + h);
            cft::storeu(out + 16 * q, cft::pack4(p[0], p[1]));
        }
    }
    static void step(const CftColourTable* t, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb,
                     const uint8_t* cr, uint8_t* out0, uint8_t* out1, bool)
    {
        const ChromaQuad<Summed> c(t, cb, cr);
        row(t, c, y0, out0);
        if (y1) row(t, c, y1, out1);
    }
};

// Whether luma + (Cb + Cr) gives (luma + Cb) + Cr, both saturating, for every sample: per lane, one
// chroma part is all zero, or no partial sum in either order can leave 16 bits. True for both
// built-in tables; caller tables are looked at per frame.
bool chromaSumsFreely(const CftColourTable* t)
{
    for (int lane = 0; lane < 4; ++lane)
    {
        int low[3], high[3];
        for (int part = 0; part < 3; ++part)
        {
            low[part] = high[part] = t->entries[256 * part][lane];
            for (int i = 256 * part; i < 256 * part + 256; ++i)
            {
                low[part] = std::min(low[part], int(t->entries[i][lane]));
                high[part] = std::max(high[part], int(t->entries[i][lane]));
            }
        }
        const bool cbZero = low[1] == 0 && high[1] == 0, crZero = low[2] == 0 && high[2] == 0;
        const auto fits = [](int lo, int hi) { return lo >= -32768 && hi <= 32767; };
        const bool noSaturation = fits(low[0] + low[1], high[0] + high[1]) &&
                                  fits(low[1] + low[2], high[1] + high[2]) &&
                                  fits(low[0] + low[1] + low[2], high[0] + high[1] + high[2]);
        if (!cbZero && !crZero && !noSaturation) return false;
    }
    return true;
}

// The columns from c on through the plain step (y1 and out1 null for a lone last row).
void plainColumns(const CftColourTable* t, int32_t w, int32_t c, const uint8_t* y0, const uint8_t* y1,
                  const uint8_t* cb, const uint8_t* cr, uint8_t* out0, uint8_t* out1)
{
    for (; c < (w + 1) / 2; ++c)
        PlainLanes::step(t, y0 + 2 * c, y1 ? y1 + 2 * c : nullptr, cb + c, cr + c, out0 + 8 * c,
                         out1 ? out1 + 8 * c : nullptr, 2 * c + 1 < w);
}

// One row pair (y1 and out1 null for a lone last row).
template <class Lanes>
void userTableRows(const CftColourTable* t, int32_t w, const uint8_t* y0, const uint8_t* y1,
                   const uint8_t* cb, const uint8_t* cr, uint8_t* out0, uint8_t* out1)
{
    int32_t c = 0;
    for (; 2 * (c + Lanes::columns) <= w; c += Lanes::columns)
        Lanes::step(t, y0 + 2 * c, y1 ? y1 + 2 * c : nullptr, cb + c, cr + c, out0 + 8 * c,
                    out1 ? out1 + 8 * c : nullptr, true);
    plainColumns(t, w, c, y0, y1, cb, cr, out0, out1);
}

#if defined(__x86_64__)
// The vector step in 256-bit registers where the processor has them: eight pixels of a row per
// register, in the order a 128-bit-lane pack leaves them (pixels 0, 1, 4, 5 and 2, 3, 6, 7).
#define CFT_AVX2 __attribute__((target("avx2")))
CFT_AVX2 inline __m256i join(__m128i low, __m128i high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Chroma of columns 0, 2 and 1, 3 of a step (with Summed, cb holds Cb + Cr and cr is not read).
struct Avx2Chroma
{
    __m256i cbA, cbB, crA, crB;
};

template <bool Summed>
CFT_AVX2 inline __m256i avx2Pairs(__m256i luma, __m256i cb, __m256i cr)
{
    const __m256i sum = _mm256_adds_epi16(luma, cb);
    return _mm256_srai_epi16(Summed ? sum : _mm256_adds_epi16(sum, cr), 6);
}

template <bool Summed>
CFT_AVX2 inline void avx2Row(const CftColourTable* t, const Avx2Chroma& c, const uint8_t* y, uint8_t* out)
{
    const uint64_t ys = cft::load64(y);
    const auto e = [ys](int k) { return int((ys >> (8 * k)) & 255); };
    const __m256i a = join(cft::entryPair(t, e(0), e(1)), cft::entryPair(t, e(4), e(5)));
    const __m256i b = join(cft::entryPair(t, e(2), e(3)), cft::entryPair(t, e(6), e(7)));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out),
        _mm256_packus_epi16(avx2Pairs<Summed>(a, c.cbA, c.crA), avx2Pairs<Summed>(b, c.cbB, c.crB)));
}

template <bool Summed>
CFT_AVX2 void avx2Columns(const CftColourTable* t, int32_t w, int32_t c, const uint8_t* y0, const uint8_t* y1,
                          const uint8_t* cb, const uint8_t* cr, uint8_t* out0, uint8_t* out1)
{
    for (; 2 * (c + 4) <= w; c += 4)
    {
        const ChromaQuad<Summed> q(t, cb + c, cr + c);
        const Avx2Chroma chroma{join(q.cb[0], q.cb[2]), join(q.cb[1], q.cb[3]), join(q.cr[0], q.cr[2]),
                                join(q.cr[1], q.cr[3])};
        avx2Row<Summed>(t, chroma, y0 + 2 * c, out0 + 8 * c);
        if (y1) avx2Row<Summed>(t, chroma, y1 + 2 * c, out1 + 8 * c);
    }
    // Dirty upper halves slow every later 128-bit instruction of the thread (the compiler does not
    // clear them for a function-level target).
    _mm256_zeroupper();
    plainColumns(t, w, c, y0, y1, cb, cr, out0, out1);
}

template <bool Summed>
CFT_AVX2 void avx2Rows(const CftColourTable* t, int32_t w, const uint8_t* y0, const uint8_t* y1,
                       const uint8_t* cb, const uint8_t* cr, uint8_t* out0, uint8_t* out1)
{
    avx2Columns<Summed>(t, w, 0, y0, y1, cb, cr, out0, out1);
}

// The built-in tables computed instead of looked up. Each of their parts is, for every sample i,
// exactly (i * A + bias) >> shift (found by search and checked against the table's every entry before
// use), so the entries, and with them the saturating sums, are the table's own. Per 256-bit step:
// 32 pixels of each row, all in vector registers.
struct LinearTerm
{
    int32_t a, bias, shift;
    constexpr LinearTerm(int32_t shiftBits, int32_t factor, int32_t offset, int32_t base)
        : a(factor), bias(offset + base * (1 << shiftBits)), shift(shiftBits)
    {
    }
    constexpr int32_t at(int32_t i) const { return (i * a + bias) >> shift; }
};

struct LinearTable
{
    LinearTerm luma, cbBlue, cbGreen, crGreen, crRed;
};

constexpr LinearTable studioLinear{{13, 610471, 1354, -1160},
                                   {14, 2115219, 5739, -16525},
                                   {13, -205395, 6511, 3209},
                                   {12, -213115, 1402, 6660},
                                   {11, 209195, 1659, -13075}};
constexpr LinearTable fullRangeLinear{{4, 1024, 0, 32},
                                      {12, 464519, 1142, -14516},
                                      {11, -45089, 1151, 2818},
                                      {12, -187171, 2425, 5849},
                                      {11, 183763, 635, -11485}};

// Whether the table is the model, lane by lane: grey luma with alpha 16320, Cb in blue and green
// only, Cr in green and red only.
bool matchesLinear(const CftColourTable* t, const LinearTable& m)
{
    for (int i = 0; i < 256; ++i)
    {
        const int16_t* l = t->entries[i];
        const int16_t* b = t->entries[256 + i];
        const int16_t* r = t->entries[512 + i];
        const int32_t luma = m.luma.at(i);
        if (l[0] != luma || l[1] != luma || l[2] != luma || l[3] != 16320) return false;
        if (b[0] != m.cbBlue.at(i) || b[1] != m.cbGreen.at(i) || b[2] != 0 || b[3] != 0) return false;
        if (r[0] != 0 || r[1] != m.crGreen.at(i) || r[2] != m.crRed.at(i) || r[3] != 0) return false;
    }
    return true;
}

// The terms of eight samples (32-bit lanes).
CFT_AVX2 inline __m256i avx2Term(__m256i samples, const LinearTerm& term)
{
    const __m256i product = _mm256_mullo_epi32(samples, _mm256_set1_epi32(term.a));
    return _mm256_sra_epi32(_mm256_add_epi32(product, _mm256_set1_epi32(term.bias)),
                            _mm_cvtsi32_si128(term.shift));
}
// Terms of 16 samples in 16-bit lanes, in the pack's lane order: samples 0-3, 8-11 | 4-7, 12-15.
CFT_AVX2 inline __m256i avx2Terms16(__m256i first, __m256i second, const LinearTerm& term)
{
    return _mm256_packs_epi32(avx2Term(first, term), avx2Term(second, term));
}
CFT_AVX2 inline __m256i avx2Widen8(const uint8_t* p)
{
    return _mm256_cvtepu8_epi32(cft::load8(p));
}
// Eight chroma columns widened as 0, 1, 4, 5 | 2, 3, 6, 7, so that the pack gives the order below.
CFT_AVX2 inline __m256i columns(const uint8_t* p)
{
    return _mm256_permutevar8x32_epi32(avx2Widen8(p), _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
}

// Pixel order of a row step: luma words [0] hold pixels 0-3, 8-11 | 4-7, 12-15, [1] the same 16 on,
// which the byte packs and interleaves below turn into pixels 0-7, 8-15, 16-23, 24-31. Chroma is
// duplicated to match: [0] columns 0, 1, 4, 5 | 2, 3, 6, 7, [1] the same eight on.
struct Avx2LinearChroma
{
    __m256i blue[2], green[2], red[2];
};

CFT_AVX2 inline void avx2LinearRow(const LinearTable& m, const Avx2LinearChroma& c, const uint8_t* y,
                                   uint8_t* out)
{
    __m256i blue[2], green[2], red[2];
    for (int half = 0; half < 2; ++half)
    {
        const __m256i luma = avx2Terms16(avx2Widen8(y + 16 * half), avx2Widen8(y + 16 * half + 8), m.luma);
        blue[half] = _mm256_srai_epi16(_mm256_adds_epi16(luma, c.blue[half]), 6);
        green[half] = _mm256_srai_epi16(_mm256_adds_epi16(luma, c.green[half]), 6);
        red[half] = _mm256_srai_epi16(_mm256_adds_epi16(luma, c.red[half]), 6);
    }
    const __m256i b = _mm256_packus_epi16(blue[0], blue[1]), g = _mm256_packus_epi16(green[0], green[1]);
    const __m256i r = _mm256_packus_epi16(red[0], red[1]), a = _mm256_set1_epi8(-1);
    const __m256i bgLow = _mm256_unpacklo_epi8(b, g), bgHigh = _mm256_unpackhi_epi8(b, g);
    const __m256i raLow = _mm256_unpacklo_epi8(r, a), raHigh = _mm256_unpackhi_epi8(r, a);
    __m256i* o = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(o, _mm256_unpacklo_epi16(bgLow, raLow));
    _mm256_storeu_si256(o + 1, _mm256_unpackhi_epi16(bgLow, raLow));
    _mm256_storeu_si256(o + 2, _mm256_unpacklo_epi16(bgHigh, raHigh));
    _mm256_storeu_si256(o + 3, _mm256_unpackhi_epi16(bgHigh, raHigh));
}

// Chroma terms of 16 columns, duplicated for their pixels in the row step's order.
CFT_AVX2 inline void avx2Duplicate(__m256i terms, __m256i out[2])
{
    out[0] = _mm256_unpacklo_epi16(terms, terms);
    out[1] = _mm256_unpackhi_epi16(terms, terms);
}

template <const LinearTable& M>
CFT_AVX2 void avx2LinearRows(const CftColourTable* t, int32_t w, const uint8_t* y0, const uint8_t* y1,
                             const uint8_t* cb, const uint8_t* cr, uint8_t* out0, uint8_t* out1)
{
    int32_t c = 0;
    for (; 2 * (c + 16) <= w; c += 16)
    {
        const __m256i cb0 = columns(cb + c), cb1 = columns(cb + c + 8);
        const __m256i cr0 = columns(cr + c), cr1 = columns(cr + c + 8);
        // Green: Cb + Cr first, the same sum for these tables (they sum freely).
        const __m256i green =
            _mm256_adds_epi16(avx2Terms16(cb0, cb1, M.cbGreen), avx2Terms16(cr0, cr1, M.crGreen));
        Avx2LinearChroma chroma;
        avx2Duplicate(avx2Terms16(cb0, cb1, M.cbBlue), chroma.blue);
        avx2Duplicate(green, chroma.green);
        avx2Duplicate(avx2Terms16(cr0, cr1, M.crRed), chroma.red);
        avx2LinearRow(M, chroma, y0 + 2 * c, out0 + 8 * c);
        if (y1) avx2LinearRow(M, chroma, y1 + 2 * c, out1 + 8 * c);
    }
    avx2Columns<true>(t, w, c, y0, y1, cb, cr, out0, out1);
}
#undef CFT_AVX2
#endif

using RowsFunction = void (*)(const CftColourTable*, int32_t, const uint8_t*, const uint8_t*, const uint8_t*,
                              const uint8_t*, uint8_t*, uint8_t*);

void userTable(RowsFunction rows, const char* name, const CftPlaneSet* planes, const CftTarget* target,
               const CftColourTable* t, int32_t secondRowOffset, int32_t rowStep)
{
    cft_SetFunctionName(name);
    const int32_t w = target->width, h = target->height;
    if (w <= 0 || h <= 0) return;
    int32_t j = 0;
    for (; 2 * j + 1 < h; ++j)
    {
        uint8_t* out0 = target->data + ptrdiff_t(j) * rowStep;
        rows(t, w, cft_Row(planes->y, planes->yPitch, 2 * j), cft_Row(planes->y, planes->yPitch, 2 * j + 1),
             cft_Row(planes->cb, planes->cbPitch, j), cft_Row(planes->cr, planes->crPitch, j), out0,
             out0 + secondRowOffset);
    }
    if (h % 2)
        rows(t, w, cft_Row(planes->y, planes->yPitch, h - 1), nullptr,
             cft_Row(planes->cb, planes->cbPitch, j), cft_Row(planes->cr, planes->crPitch, j),
             target->data + ptrdiff_t(j) * rowStep, nullptr);
}

void vectorUserTable(const char* name, const CftPlaneSet* planes, const CftTarget* target,
                     const CftColourTable* t, int32_t secondRowOffset, int32_t rowStep)
{
    static const bool studioFree = chromaSumsFreely(&CftStudioColourTable);
    static const bool fullRangeFree = chromaSumsFreely(&CftFullRangeColourTable);
    const bool summed = t == &CftStudioColourTable      ? studioFree
                        : t == &CftFullRangeColourTable ? fullRangeFree
                                                        : chromaSumsFreely(t);
    RowsFunction rows = summed ? userTableRows<VectorLanes<true>> : userTableRows<VectorLanes<false>>;
#if defined(__x86_64__)
    static const bool studioLinearHolds = studioFree && matchesLinear(&CftStudioColourTable, studioLinear);
    static const bool fullRangeLinearHolds =
        fullRangeFree && matchesLinear(&CftFullRangeColourTable, fullRangeLinear);
    if (cft_IsAvx2Available())
    {
        rows = summed ? avx2Rows<true> : avx2Rows<false>;
        if (t == &CftStudioColourTable && studioLinearHolds) rows = avx2LinearRows<studioLinear>;
        if (t == &CftFullRangeColourTable && fullRangeLinearHolds) rows = avx2LinearRows<fullRangeLinear>;
    }
#endif
    userTable(rows, name, planes, target, t, secondRowOffset, rowStep);
}

void userTableDispatch(const CftPlaneSet* planes, const CftTarget* target, const CftColourTable* t,
                       int32_t secondRowOffset, int32_t rowStep)
{
    const int32_t simd = cft_IsSimdFrame(planes, target);
    CftUserTableConverter convert = cft_c_Ycc420plnToArgb8888UserTable;
    if (CFT_IsSseAvailable() && simd)
        convert = cft_sse_Ycc420plnToArgb8888UserTable;
    else if (CFT_IsMmxAvailable() && simd)
        convert = cft_mmx_Ycc420plnToArgb8888UserTable;
    convert(planes, target, t, secondRowOffset, rowStep);
}

const CftColourTable* tableOrStudio(const CftConvertParams* params)
{
    return params->table ? static_cast<const CftColourTable*>(params->table) : &CftStudioColourTable;
}

// Unmapped copies replace one byte of 16 pixels per step: the other three bytes kept by a mask.
void alphaStep16(const uint8_t* a, uint8_t* out, int32_t byteIndex)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i keep = _mm_set1_epi32(int32_t(~(0xFFu << (8 * byteIndex))));
    const __m128i samples = cft::loadu(a);
    const __m128i halves[2] = {_mm_unpacklo_epi8(samples, zero), _mm_unpackhi_epi8(samples, zero)};
    for (int q = 0; q < 4; ++q)
    {
        const __m128i h = halves[q / 2];
        __m128i words = q % 2 ? _mm_unpackhi_epi16(h, zero) : _mm_unpacklo_epi16(h, zero);
        words = byteIndex == 3 ? _mm_slli_epi32(words, 24) : words;
        uint8_t* p = out + 16 * q;
        cft::storeu(p, _mm_or_si128(_mm_and_si128(cft::loadu(p), keep), words));
    }
}

#if defined(__x86_64__)
// Eight pixels per 256-bit step: the samples widened to 32 bits, moved into their byte and blended
// into the pixels. Returns the columns done.
__attribute__((target("avx2"))) int32_t avx2AlphaRow(const uint8_t* a, uint8_t* out, int32_t w,
                                                     int32_t byteIndex)
{
    const __m256i blend = _mm256_set1_epi32(int32_t(0x80u << (8 * byteIndex)));
    const __m128i shift = _mm_cvtsi32_si128(8 * byteIndex);
    int32_t x = 0;
    for (; x + 8 <= w; x += 8)
    {
        const __m256i samples = _mm256_sll_epi32(_mm256_cvtepu8_epi32(cft::load8(a + x)), shift);
        __m256i* p = reinterpret_cast<__m256i*>(out + 4 * x);
        _mm256_storeu_si256(p, _mm256_blendv_epi8(_mm256_loadu_si256(p), samples, blend));
    }
    _mm256_zeroupper();
    return x;
}
#endif

template <bool Mapped>
void alphaCopy(const CftPlaneSet* planes, const CftTarget* target, const uint8_t* map, int32_t byteIndex)
{
    const int32_t w = target->width, h = target->height;
    if (w <= 0 || h <= 0) return;
    [[maybe_unused]] const bool avx2 = cft_IsAvx2Available() && byteIndex >= 0 && byteIndex <= 3;
    for (int32_t r = 0; r < h; ++r)
    {
        const uint8_t* a = cft_Row(planes->y, planes->yPitch, r);
        uint8_t* out = cft_Row(target->data, target->pitch, r);
        int32_t x = 0;
        if constexpr (!Mapped)
        {
#if defined(__x86_64__)
            if (avx2) x = avx2AlphaRow(a, out, w, byteIndex);
#endif
            for (; x + 16 <= w && (byteIndex == 0 || byteIndex == 3); x += 16)
                alphaStep16(a + x, out + 4 * x, byteIndex);
        }
        for (; x < w; ++x)
            out[4 * x + byteIndex] = Mapped ? map[a[x]] : a[x];
    }
}

void alphaPlaneTo(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params,
                  int32_t byteIndex)
{
    const CftPlaneSet planes = cft_MakePlaneSet(src, 0);
    const CftTarget target = cft_MakeTarget(dst);
    if (params->table)
        cft_c_CopyAlphaPlaneMapped(&planes, &target, static_cast<const uint8_t*>(params->table), byteIndex);
    else
        cft_c_CopyAlphaPlane(&planes, &target, byteIndex);
}

template <class Out>
void palette(const CftPlane* indices, const CftDestImage* dst, const uint32_t* pal)
{
    const int32_t w = dst->plane.width, h = dst->plane.height;
    if (w <= 0 || h <= 0) return;
    const size_t count = size_t(w) * size_t(h);
    for (size_t i = 0; i < count; ++i)
    {
        const Out v = static_cast<Out>(pal[indices->data[i]]);
        std::memcpy(dst->plane.data + i * sizeof(Out), &v, sizeof(Out));
    }
}

} // namespace

void CFT_InitBlockConverters() {}

void cft_c_Ycc420plnTo32bppBlock(const CftPlaneSet* planes, const CftTarget* target, const uint8_t shifts[4])
{
    blockConvert(planes, target, BuiltInTerms{}, shifts);
}

void cft_c_Ycc420plnTo32bppBlockUserTable(const CftPlaneSet* planes, const CftTarget* target,
                                          const CftFrameCopyTable* table, const uint8_t shifts[4])
{
    blockConvert(planes, target, CallerTerms(table), shifts);
}

void cft_Ycc420plnTo32bppBlock(const CftSourceImage* src, const CftDestImage* dst,
                               const CftConvertParams* params, const uint8_t positions[4])
{
    const CftPlaneSet planes = cft_MakePlaneSet(src, params->fieldMode);
    const CftTarget target = cft_MakeTarget(dst);
    const uint8_t shifts[4] = {uint8_t(positions[0] * 8), uint8_t(positions[1] * 8),
                               uint8_t(positions[2] * 8), uint8_t(positions[3] * 8)};
    if (params->table)
        cft_c_Ycc420plnTo32bppBlockUserTable(&planes, &target,
                                             static_cast<const CftFrameCopyTable*>(params->table), shifts);
    else
        cft_c_Ycc420plnTo32bppBlock(&planes, &target, shifts);
}

#define CFT_BLOCK_ENTRY(name, a, r, g, b)                                                                    \
    void CFT_Ycc420plnTo##name##Block(const CftSourceImage* src, const CftDestImage* dst,                    \
                                      const CftConvertParams* params)                                        \
    {                                                                                                        \
        static constexpr uint8_t positions[4] = {a, r, g, b};                                                \
        cft_Ycc420plnTo32bppBlock(src, dst, params, positions);                                              \
    }
CFT_BLOCK_ENTRY(Abgr8888, 3, 0, 1, 2)
CFT_BLOCK_ENTRY(Argb8888, 3, 2, 1, 0)
CFT_BLOCK_ENTRY(Bgra8888, 0, 1, 2, 3)
CFT_BLOCK_ENTRY(Rgba8888, 0, 3, 2, 1)
#undef CFT_BLOCK_ENTRY

void cft_c_Ycc420plnToArgb8888UserTable(const CftPlaneSet* planes, const CftTarget* target,
                                        const CftColourTable* t, int32_t secondRowOffset, int32_t rowStep)
{
    userTable(userTableRows<PlainLanes>, "cft_c_Ycc420plnToArgb8888UserTable", planes, target, t,
              secondRowOffset, rowStep);
}

void cft_sse_Ycc420plnToArgb8888UserTable(const CftPlaneSet* planes, const CftTarget* target,
                                          const CftColourTable* t, int32_t secondRowOffset, int32_t rowStep)
{
    vectorUserTable("cft_sse_Ycc420plnToArgb8888UserTable", planes, target, t, secondRowOffset, rowStep);
}

// The same vector kernel under its own name (no MMX registers).
void cft_mmx_Ycc420plnToArgb8888UserTable(const CftPlaneSet* planes, const CftTarget* target,
                                          const CftColourTable* t, int32_t secondRowOffset, int32_t rowStep)
{
    vectorUserTable("cft_mmx_Ycc420plnToArgb8888UserTable", planes, target, t, secondRowOffset, rowStep);
}

void cft_Ycc420plnToArgb8888UserTable(const CftPlaneSet* planes, const CftTarget* target,
                                      const CftColourTable* t)
{
    userTableDispatch(planes, target, t, target->pitch, 2 * target->pitch);
}

// Even source rows fill the top ceil(H/2) target rows and odd ones the rest, so an odd H keeps every row.
void cft_Ycc420plnToArgb8888UserTableSplit(const CftPlaneSet* planes, const CftTarget* target,
                                           const CftColourTable* t)
{
    const int32_t topRows = (target->height + 1) / 2;
    userTableDispatch(planes, target, t, int32_t(int64_t(topRows) * target->pitch), target->pitch);
}

void CFT_Ycc420plnToArgb8888UserTable(const CftSourceImage* src, const CftDestImage* dst,
                                      const CftConvertParams* params)
{
    const CftPlaneSet planes = cft_MakePlaneSet(src, params->fieldMode);
    const CftTarget target = cft_MakeTarget(dst);
    cft_Ycc420plnToArgb8888UserTable(&planes, &target, tableOrStudio(params));
}

void CFT_Ycc420plnToArgb8888UserTableSplit(const CftSourceImage* src, const CftDestImage* dst,
                                           const CftConvertParams* params)
{
    const CftPlaneSet planes = cft_MakePlaneSet(src, params->fieldMode);
    const CftTarget target = cft_MakeTarget(dst);
    cft_Ycc420plnToArgb8888UserTableSplit(&planes, &target, tableOrStudio(params));
}

void CFT_Ycc420plnToArgb8888FullRange(const CftSourceImage* src, const CftDestImage* dst,
                                      const CftConvertParams* params)
{
    CftConvertParams copy = *params;
    copy.table = &CftFullRangeColourTable;
    CFT_Ycc420plnToArgb8888UserTable(src, dst, &copy);
}

void cft_c_CopyAlphaPlane(const CftPlaneSet* planes, const CftTarget* target, int32_t byteIndex)
{
    alphaCopy<false>(planes, target, nullptr, byteIndex);
}

void cft_c_CopyAlphaPlaneMapped(const CftPlaneSet* planes, const CftTarget* target, const uint8_t* map,
                                int32_t byteIndex)
{
    alphaCopy<true>(planes, target, map, byteIndex);
}

void CFT_AlphaPlaneToArgb8888(const CftSourceImage* src, const CftDestImage* dst,
                              const CftConvertParams* params)
{
    alphaPlaneTo(src, dst, params, 3);
}

void CFT_AlphaPlaneToBgra8888(const CftSourceImage* src, const CftDestImage* dst,
                              const CftConvertParams* params)
{
    alphaPlaneTo(src, dst, params, 0);
}

void CFT_Pal8ToPix16(const CftPlane* indices, const CftDestImage* dst, const uint32_t* pal)
{
    palette<uint16_t>(indices, dst, pal);
}

void CFT_Pal8ToPix32(const CftPlane* indices, const CftDestImage* dst, const uint32_t* pal)
{
    palette<uint32_t>(indices, dst, pal);
}
