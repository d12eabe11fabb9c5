// RGB565 and RGB555 output through per-format field tables, plain and with a 2 x 2 ordered dither.
#include "vix/colour/CftInternal.h"

#include <algorithm>
#include <atomic>
#include <cstring>

CftRgb16Tables CftRgb565Tables;
CftRgb16Tables CftRgb555Tables;

namespace
{

std::atomic<int32_t> rgb565Ready{0};

struct Field
{
    int32_t bits, shift;
};
struct Format16
{
    Field red, green, blue;
};
constexpr Format16 rgb565{{5, 11}, {6, 5}, {5, 0}};
constexpr Format16 rgb555{{5, 10}, {5, 5}, {5, 0}};

template <class Value>
void makeTable(CftFieldTable* table, int32_t bits, int32_t shift, Value value)
{
    const uint32_t maximum = uint32_t(255 >> (8 - bits)) << shift;
    for (int i = 0; i < 256; ++i)
    {
        table->entries[i] = 0;
        table->entries[256 + i] = uint32_t(value(i)) << shift;
        table->entries[512 + i] = maximum;
    }
}

void buildSet(CftRgb16Tables* set, const Format16& f)
{
    for (int i = 0; i < 256; ++i)
        set->luma[i] = int32_t((1.164 * (i - 16) + 0.5 + 256) * 1048576.0);
    for (int i = 0; i < 256; ++i)
    {
        set->redCr[i] = int32_t(1.596 * (i - 128) * 1048576.0);
        set->greenCb[i] = int32_t(0.392 * (i - 128) * 1048576.0);
        set->greenCr[i] = int32_t(0.813 * (i - 128) * 1048576.0);
        set->blueCb[i] = int32_t(2.017 * (i - 128) * 1048576.0);
    }
    const Field fields[3] = {f.red, f.green, f.blue};
    for (int c = 0; c < 3; ++c)
        cft_MakeFieldTable(&set->plain[c], fields[c].bits, fields[c].shift);
    for (int p = 0; p < 4; ++p)
        for (int c = 0; c < 3; ++c)
            cft_MakeDitherFieldTable(&set->dither[p][c], fields[c].bits, fields[c].shift, p);
}

// What the converters read, packed behind one address so that the inner loop needs no more
// registers than it has: the terms with the luma term raised by 32 << 20 (every sum stays positive:
// the lowest is blue's -21 << 20, so the shift needs no sign), and 16-bit copies of the field tables
// (what the converters use of them, a third of the cache) running from index -32 to 799, the added
// ends repeating 0 and the field maximum. Red (33..737) and green (84..688) stay inside the 768 public
// entries for every sample; blue (-21..790) saturates like the outer thirds, with no clamp.
constexpr int32_t fieldBelow = 32;
constexpr int32_t fieldSpan = fieldBelow + 768 + 32;
struct Fast16
{
    uint32_t luma[256], redCr[256], greenCb[256], greenCr[256], blueCb[256];
    uint16_t fields[5][3][fieldSpan]; // dither positions 0-3, then plain; red, green, blue
};
Fast16 fast565, fast555;

void makeFast(Fast16* f, const CftRgb16Tables& s)
{
    for (int i = 0; i < 256; ++i)
    {
        f->luma[i] = uint32_t(s.luma[i]) + (uint32_t(fieldBelow) << 20);
        f->redCr[i] = uint32_t(s.redCr[i]);
        f->greenCb[i] = uint32_t(s.greenCb[i]);
        f->greenCr[i] = uint32_t(s.greenCr[i]);
        f->blueCb[i] = uint32_t(s.blueCb[i]);
    }
    for (int p = 0; p < 5; ++p)
        for (int ch = 0; ch < 3; ++ch)
        {
            const CftFieldTable& t = p < 4 ? s.dither[p][ch] : s.plain[ch];
            for (int32_t i = 0; i < fieldSpan; ++i)
                f->fields[p][ch][i] = uint16_t(t.entries[std::clamp(i - fieldBelow, 0, 767)]);
        }
}

// One pixel at dither position P (4: plain) from its raised luma term and the block's terms.
template <int P>
inline uint32_t pixel16(const Fast16& f, uint32_t l, uint32_t r, uint32_t g, uint32_t b)
{
    return uint32_t(f.fields[P][0][(l + r) >> 20] | f.fields[P][1][(l - g) >> 20] | f.fields[P][2][(l + b) >> 20]);
}

// Groups of eight columns by two rows: one word of each chroma row, one of each luma row per four
// columns; the chroma terms once per 2 x 2 block. Positions by row and column parity.
template <bool Dither>
void convert(const char* name, const Fast16& f, const CftSourceImage* src, const CftDestImage* dst)
{
    constexpr int p0 = Dither ? 0 : 4, p1 = Dither ? 1 : 4, p2 = Dither ? 2 : 4, p3 = Dither ? 3 : 4;
    cft_SetFunctionName(name);
    const int32_t w = dst->plane.width, h = dst->plane.height;
    if (w <= 0 || h <= 0) return;
    const CftPlaneSet planes = cft_MakePlaneSet(src, 0);
    const CftTarget target = cft_MakeTarget(dst);
    for (int32_t j = 0; j < h / 2; ++j)
    {
        const uint8_t* cbRow = cft_Row(planes.cb, planes.cbPitch, j);
        const uint8_t* crRow = cft_Row(planes.cr, planes.crPitch, j);
        const uint8_t* y0 = cft_Row(planes.y, planes.yPitch, 2 * j);
        const uint8_t* y1 = cft_Row(planes.y, planes.yPitch, 2 * j + 1);
        uint8_t* out0 = cft_Row(target.data, target.pitch, 2 * j);
        uint8_t* out1 = cft_Row(target.data, target.pitch, 2 * j + 1);
        for (int32_t g = 0; g < w / 8; ++g)
        {
            uint32_t cbs, crs;
            std::memcpy(&cbs, cbRow + 4 * g, 4);
            std::memcpy(&crs, crRow + 4 * g, 4);
#pragma GCC unroll 2
            for (int half = 0; half < 2; ++half)
            {
                uint32_t ys0, ys1;
                std::memcpy(&ys0, y0 + 8 * g + 4 * half, 4);
                std::memcpy(&ys1, y1 + 8 * g + 4 * half, 4);
                uint32_t words0[2], words1[2];
#pragma GCC unroll 2
                for (int k = 0; k < 2; ++k, cbs >>= 8, crs >>= 8, ys0 >>= 16, ys1 >>= 16)
                {
                    const uint32_t red = f.redCr[crs & 255], blue = f.blueCb[cbs & 255];
                    const uint32_t green = f.greenCb[cbs & 255] + f.greenCr[crs & 255];
                    words0[k] = pixel16<p0>(f, f.luma[ys0 & 255], red, green, blue) |
                                pixel16<p1>(f, f.luma[(ys0 >> 8) & 255], red, green, blue) << 16;
                    words1[k] = pixel16<p2>(f, f.luma[ys1 & 255], red, green, blue) |
                                pixel16<p3>(f, f.luma[(ys1 >> 8) & 255], red, green, blue) << 16;
                }
                std::memcpy(out0 + 16 * g + 8 * half, words0, 8);
                std::memcpy(out1 + 16 * g + 8 * half, words1, 8);
            }
        }
    }
}

} // namespace

void cft_MakeFieldTable(CftFieldTable* table, int32_t bits, int32_t shift)
{
    makeTable(table, bits, shift, [bits](int v) { return v >> (8 - bits); });
}

void cft_MakeDitherFieldTable(CftFieldTable* table, int32_t bits, int32_t shift, int32_t position)
{
    static constexpr int weights[4] = {3, 1, 2, 4};
    const int s = 8 - bits;
    const int threshold = (1 << s) * weights[position & 3] / 5;
    makeTable(table, bits, shift,
              [&](int v)
              {
                  const int q = v >> s, r = v & ((1 << s) - 1);
                  return q < (1 << bits) - 1 && r > threshold ? q + 1 : q;
              });
}

void cft_InitRgb565Tables()
{
    buildSet(&CftRgb565Tables, rgb565);
    makeFast(&fast565, CftRgb565Tables);
    rgb565Ready.store(1, std::memory_order_release);
}

void cft_InitRgb555Tables()
{
    buildSet(&CftRgb555Tables, rgb555);
    makeFast(&fast555, CftRgb555Tables);
}

int32_t cft_Rgb565TablesReady() { return rgb565Ready.load(std::memory_order_acquire); }

void CFT_Ycc420plnToRgb555(const CftSourceImage* src, const CftDestImage* dst, const void*)
{
    convert<false>("CFT_Ycc420plnToRgb555", fast555, src, dst);
}

void CFT_Ycc420plnToRgb555WithDither(const CftSourceImage* src, const CftDestImage* dst, const void*)
{
    convert<true>("CFT_Ycc420plnToRgb555WithDither", fast555, src, dst);
}

// Before its tables exist RGB565 converts nothing and leaves the name as it was.
void CFT_Ycc420plnToRgb565(const CftSourceImage* src, const CftDestImage* dst, const void*)
{
    if (cft_Rgb565TablesReady() != 1) return;
    convert<false>("CFT_Ycc420plnToRgb565", fast565, src, dst);
}

void CFT_Ycc420plnToRgb565WithDither(const CftSourceImage* src, const CftDestImage* dst, const void*)
{
    if (cft_Rgb565TablesReady() != 1) return;
    convert<true>("CFT_Ycc420plnToRgb565WithDither", fast565, src, dst);
}
