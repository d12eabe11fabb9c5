// Frame-copy converters: block converters, user-table conversions (plain, SSE, MMX-named), the
// alpha-plane copies and the palette expansions.
#include "vix/colour/CftPixel.h"

namespace
{

// Block channel: sums outside the 768-entry clamp table saturate (index clamped to its ends, which
// hold 0 and 255 once built).
inline uint32_t clampChannel(int32_t sum)
{
    return uint32_t(CftClampTable[std::clamp(sum >> 20, 0, 767)]);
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
void blockConvert(const CftPlaneSet* planes, const CftTarget* target, const Terms& terms, const uint8_t shifts[4])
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
            const int32_t red = terms.redCr[cr[c]];
            const int32_t green = terms.greenCb[cb[c]] + terms.greenCr[cr[c]];
            const int32_t blue = terms.blueCb[cb[c]];
            for (int r = 0; r < 2; ++r)
                for (int x = 2 * c; x < 2 * c + 2; ++x)
                {
                    const int y = yRows[r][x];
                    const int32_t l = terms.luma[y];
                    const uint32_t pixel = terms.alpha(y) << shifts[0] | clampChannel(l + red) << shifts[1] |
                                           clampChannel(l - green) << shifts[2] | clampChannel(l + blue) << shifts[3];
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

struct VectorLanes
{
    static constexpr int columns = 2;
    static void step(const CftColourTable* t, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb,
                     const uint8_t* cr, uint8_t* out0, uint8_t* out1, bool)
    {
        const __m128i cb0 = cft::dupEntry(t, 256 + cb[0]), cr0 = cft::dupEntry(t, 512 + cr[0]);
        const __m128i cb1 = cft::dupEntry(t, 256 + cb[1]), cr1 = cft::dupEntry(t, 512 + cr[1]);
        cft::storeu(out0, cft::colourQuad(t, y0, cb0, cr0, cb1, cr1));
        if (y1) cft::storeu(out1, cft::colourQuad(t, y1, cb0, cr0, cb1, cr1));
    }
};

// The same where chroma may be summed first (chromaSumsFreely): one Cb + Cr sum serves the four
// pixels of a block.
struct SummedChromaLanes
{
    static constexpr int columns = 2;
    static void step(const CftColourTable* t, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb,
                     const uint8_t* cr, uint8_t* out0, uint8_t* out1, bool)
    {
        const __m128i c0 = _mm_adds_epi16(cft::dupEntry(t, 256 + cb[0]), cft::dupEntry(t, 512 + cr[0]));
        const __m128i c1 = _mm_adds_epi16(cft::dupEntry(t, 256 + cb[1]), cft::dupEntry(t, 512 + cr[1]));
        const auto quad = [t, c0, c1](const uint8_t* y)
        {
            const __m128i p0 = _mm_srai_epi16(_mm_adds_epi16(cft::entryPair(t, y[0], y[1]), c0), 6);
            const __m128i p1 = _mm_srai_epi16(_mm_adds_epi16(cft::entryPair(t, y[2], y[3]), c1), 6);
            return cft::pack4(p0, p1);
        };
        cft::storeu(out0, quad(y0));
        if (y1) cft::storeu(out1, quad(y1));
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
        const bool noSaturation = fits(low[0] + low[1], high[0] + high[1]) && fits(low[1] + low[2], high[1] + high[2]) &&
                                  fits(low[0] + low[1] + low[2], high[0] + high[1] + high[2]);
        if (!cbZero && !crZero && !noSaturation) return false;
    }
    return true;
}

// One row pair (y1 and out1 null for a lone last row).
template <class Lanes>
void userTableRows(const CftColourTable* t, int32_t w, const uint8_t* y0, const uint8_t* y1, const uint8_t* cb,
                   const uint8_t* cr, uint8_t* out0, uint8_t* out1)
{
    const int32_t cw = (w + 1) / 2;
    int32_t c = 0;
    for (; c + Lanes::columns <= cw && 2 * (c + Lanes::columns) <= w; c += Lanes::columns)
        Lanes::step(t, y0 + 2 * c, y1 ? y1 + 2 * c : nullptr, cb + c, cr + c, out0 + 8 * c,
                    out1 ? out1 + 8 * c : nullptr, true);
    for (; c < cw; ++c)
        PlainLanes::step(t, y0 + 2 * c, y1 ? y1 + 2 * c : nullptr, cb + c, cr + c, out0 + 8 * c,
                         out1 ? out1 + 8 * c : nullptr, 2 * c + 1 < w);
}

template <class Lanes>
void userTable(const char* name, const CftPlaneSet* planes, const CftTarget* target, const CftColourTable* t,
               int32_t secondRowOffset, int32_t rowStep)
{
    cft_SetFunctionName(name);
    const int32_t w = target->width, h = target->height;
    if (w <= 0 || h <= 0) return;
    int32_t j = 0;
    for (; 2 * j + 1 < h; ++j)
    {
        uint8_t* out0 = target->data + ptrdiff_t(j) * rowStep;
        userTableRows<Lanes>(t, w, cft_Row(planes->y, planes->yPitch, 2 * j),
                             cft_Row(planes->y, planes->yPitch, 2 * j + 1), cft_Row(planes->cb, planes->cbPitch, j),
                             cft_Row(planes->cr, planes->crPitch, j), out0, out0 + secondRowOffset);
    }
    if (h % 2)
        userTableRows<Lanes>(t, w, cft_Row(planes->y, planes->yPitch, h - 1), nullptr,
                             cft_Row(planes->cb, planes->cbPitch, j), cft_Row(planes->cr, planes->crPitch, j),
                             target->data + ptrdiff_t(j) * rowStep, nullptr);
}

void vectorUserTable(const char* name, const CftPlaneSet* planes, const CftTarget* target, const CftColourTable* t,
                     int32_t secondRowOffset, int32_t rowStep)
{
    static const bool studioFree = chromaSumsFreely(&CftStudioColourTable);
    static const bool fullRangeFree = chromaSumsFreely(&CftFullRangeColourTable);
    const bool summed = t == &CftStudioColourTable    ? studioFree
                      : t == &CftFullRangeColourTable ? fullRangeFree
                                                      : chromaSumsFreely(t);
    if (summed)
        userTable<SummedChromaLanes>(name, planes, target, t, secondRowOffset, rowStep);
    else
        userTable<VectorLanes>(name, planes, target, t, secondRowOffset, rowStep);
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

template <bool Mapped>
void alphaCopy(const CftPlaneSet* planes, const CftTarget* target, const uint8_t* map, int32_t byteIndex)
{
    const int32_t w = target->width, h = target->height;
    if (w <= 0 || h <= 0) return;
    for (int32_t r = 0; r < h; ++r)
    {
        const uint8_t* a = cft_Row(planes->y, planes->yPitch, r);
        uint8_t* out = cft_Row(target->data, target->pitch, r);
        int32_t x = 0;
        if constexpr (!Mapped)
            for (; x + 16 <= w && (byteIndex == 0 || byteIndex == 3); x += 16)
                alphaStep16(a + x, out + 4 * x, byteIndex);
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

void cft_Ycc420plnTo32bppBlock(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params,
                               const uint8_t positions[4])
{
    const CftPlaneSet planes = cft_MakePlaneSet(src, params->fieldMode);
    const CftTarget target = cft_MakeTarget(dst);
    const uint8_t shifts[4] = {uint8_t(positions[0] * 8), uint8_t(positions[1] * 8), uint8_t(positions[2] * 8),
                               uint8_t(positions[3] * 8)};
    if (params->table)
        cft_c_Ycc420plnTo32bppBlockUserTable(&planes, &target, static_cast<const CftFrameCopyTable*>(params->table),
                                             shifts);
    else
        cft_c_Ycc420plnTo32bppBlock(&planes, &target, shifts);
}

#define CFT_BLOCK_ENTRY(name, a, r, g, b)                                                                  \
    void CFT_Ycc420plnTo##name##Block(const CftSourceImage* src, const CftDestImage* dst,                   \
                                      const CftConvertParams* params)                                       \
    {                                                                                                       \
        static constexpr uint8_t positions[4] = {a, r, g, b};                                               \
        cft_Ycc420plnTo32bppBlock(src, dst, params, positions);                                             \
    }
CFT_BLOCK_ENTRY(Abgr8888, 3, 0, 1, 2)
CFT_BLOCK_ENTRY(Argb8888, 3, 2, 1, 0)
CFT_BLOCK_ENTRY(Bgra8888, 0, 1, 2, 3)
CFT_BLOCK_ENTRY(Rgba8888, 0, 3, 2, 1)
#undef CFT_BLOCK_ENTRY

void cft_c_Ycc420plnToArgb8888UserTable(const CftPlaneSet* planes, const CftTarget* target, const CftColourTable* t,
                                        int32_t secondRowOffset, int32_t rowStep)
{
    userTable<PlainLanes>("cft_c_Ycc420plnToArgb8888UserTable", planes, target, t, secondRowOffset, rowStep);
}

void cft_sse_Ycc420plnToArgb8888UserTable(const CftPlaneSet* planes, const CftTarget* target, const CftColourTable* t,
                                          int32_t secondRowOffset, int32_t rowStep)
{
    vectorUserTable("cft_sse_Ycc420plnToArgb8888UserTable", planes, target, t, secondRowOffset, rowStep);
}

// The same vector kernel under its own name (no MMX registers).
void cft_mmx_Ycc420plnToArgb8888UserTable(const CftPlaneSet* planes, const CftTarget* target, const CftColourTable* t,
                                          int32_t secondRowOffset, int32_t rowStep)
{
    vectorUserTable("cft_mmx_Ycc420plnToArgb8888UserTable", planes, target, t, secondRowOffset, rowStep);
}

void cft_Ycc420plnToArgb8888UserTable(const CftPlaneSet* planes, const CftTarget* target, const CftColourTable* t)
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

void CFT_Ycc420plnToArgb8888UserTable(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params)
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

void CFT_Ycc420plnToArgb8888FullRange(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params)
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

void CFT_AlphaPlaneToArgb8888(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params)
{
    alphaPlaneTo(src, dst, params, 3);
}

void CFT_AlphaPlaneToBgra8888(const CftSourceImage* src, const CftDestImage* dst, const CftConvertParams* params)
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
