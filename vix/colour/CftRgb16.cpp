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

// Red (33..737) and green (84..688) indices stay inside the 768 entries for every sample; blue
// leaves them for extreme samples and saturates: the outer entries hold 0 and the field maximum.
inline uint32_t field(const CftFieldTable& t, int32_t sum) { return t.entries[sum >> 20]; }
inline uint32_t blueField(const CftFieldTable& t, int32_t sum) { return t.entries[std::clamp(sum >> 20, 0, 767)]; }

template <bool Dither>
void convert(const char* name, const CftRgb16Tables& s, const CftSourceImage* src, const CftDestImage* dst)
{
    cft_SetFunctionName(name);
    const int32_t w = dst->plane.width, h = dst->plane.height;
    if (w <= 0 || h <= 0) return;
    const CftPlaneSet planes = cft_MakePlaneSet(src, 0);
    const CftTarget target = cft_MakeTarget(dst);
    for (int32_t j = 0; j < h / 2; ++j)
    {
        const uint8_t* cb = cft_Row(planes.cb, planes.cbPitch, j);
        const uint8_t* cr = cft_Row(planes.cr, planes.crPitch, j);
        for (int r = 0; r < 2; ++r)
        {
            const uint8_t* y = cft_Row(planes.y, planes.yPitch, 2 * j + r);
            uint8_t* out = cft_Row(target.data, target.pitch, 2 * j + r);
            // Even and odd columns of this row each keep one dither position.
            const CftFieldTable* even = Dither ? s.dither[2 * r] : s.plain;
            const CftFieldTable* odd = Dither ? s.dither[2 * r + 1] : s.plain;
            for (int32_t k = 0; k < (w / 8) * 4; ++k)
            {
                const int32_t red = s.redCr[cr[k]], green = s.greenCb[cb[k]] + s.greenCr[cr[k]], blue = s.blueCb[cb[k]];
                const int32_t l0 = s.luma[y[2 * k]], l1 = s.luma[y[2 * k + 1]];
                const uint32_t v = (field(even[0], l0 + red) | field(even[1], l0 - green) | blueField(even[2], l0 + blue)) |
                                   (field(odd[0], l1 + red) | field(odd[1], l1 - green) | blueField(odd[2], l1 + blue)) << 16;
                std::memcpy(out + 4 * k, &v, 4);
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
    rgb565Ready.store(1, std::memory_order_release);
}

void cft_InitRgb555Tables() { buildSet(&CftRgb555Tables, rgb555); }

int32_t cft_Rgb565TablesReady() { return rgb565Ready.load(std::memory_order_acquire); }

void CFT_Ycc420plnToRgb555(const CftSourceImage* src, const CftDestImage* dst, const void*)
{
    convert<false>("CFT_Ycc420plnToRgb555", CftRgb555Tables, src, dst);
}

void CFT_Ycc420plnToRgb555WithDither(const CftSourceImage* src, const CftDestImage* dst, const void*)
{
    convert<true>("CFT_Ycc420plnToRgb555WithDither", CftRgb555Tables, src, dst);
}

// Before its tables exist RGB565 converts nothing and leaves the name as it was.
void CFT_Ycc420plnToRgb565(const CftSourceImage* src, const CftDestImage* dst, const void*)
{
    if (cft_Rgb565TablesReady() != 1) return;
    convert<false>("CFT_Ycc420plnToRgb565", CftRgb565Tables, src, dst);
}

void CFT_Ycc420plnToRgb565WithDither(const CftSourceImage* src, const CftDestImage* dst, const void*)
{
    if (cft_Rgb565TablesReady() != 1) return;
    convert<true>("CFT_Ycc420plnToRgb565WithDither", CftRgb565Tables, src, dst);
}
