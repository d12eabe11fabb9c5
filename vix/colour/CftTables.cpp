// Conversion tables: the planar tables of the plain converters, the block-converter terms, the two
// constant colour tables and the colour-table builders.
#include "vix/colour/CftInternal.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace
{

// Nearest integer, halves away from zero (constexpr: std::round is not).
constexpr int16_t roundAway(double x)
{
    // The cast truncates toward zero, so a negative value is rounded as a magnitude: -1160.3
    // becomes 1160.8, then 1160, and returns as -1160.
    return static_cast<int16_t>(x >= 0 ? static_cast<int64_t>(x + 0.5) : -static_cast<int64_t>(-x + 0.5));
}

struct ColourTablePlan
{
    double lumaScale, lumaOffset;          // lanes 0-2 of luma entry Y: round(lumaScale * (Y - lumaOffset) + 32)
    double cbBlue, cbGreen, crGreen, crRed; // chroma coefficients, times 64 * d
};

// The table has three runs of 256 entries, for Y, Cb and Cr. One entry from each, added lane by
// lane, gives blue, green, red and alpha in 64ths.
constexpr CftColourTable makeColourTable(ColourTablePlan s)
{
    CftColourTable t{};
    for (int y = 0; y < 256; ++y)
    {
        // The added 32 is half of one output step of 64, so dropping six bits from a sum rounds
        // it. Full-range Y 255 gives 255 * 64 + 32 = 16352.
        const int16_t v = roundAway(s.lumaScale * 64 * (y - s.lumaOffset) + 32);
        t.entries[y][0] = t.entries[y][1] = t.entries[y][2] = v;
        // 16320 is 255 * 64. The chroma runs leave lane 3 at zero, so the sum keeps this alpha
        // unchanged.
        t.entries[y][3] = 16320;
    }
    for (int i = 0; i < 256; ++i)
    {
        const int d = i - 128;
        t.entries[256 + i][0] = roundAway(s.cbBlue * 64 * d);
        t.entries[256 + i][1] = roundAway(s.cbGreen * 64 * d);
        t.entries[512 + i][1] = roundAway(s.crGreen * 64 * d);
        t.entries[512 + i][2] = roundAway(s.crRed * 64 * d);
    }
    return t;
}

constexpr CftColourTable studioTable = makeColourTable({1.16438, 16, 2.01723, -0.39176, -0.81297, 1.59603});
constexpr CftColourTable fullRangeTable = makeColourTable({1.0, 0, 1.772, -0.344, -0.714, 1.402});

// Being constexpr, it lets the assertions below pin the tables at build time: a changed
// coefficient or rounding rule stops compilation.
constexpr bool entryIs(const CftColourTable& t, int i, int a, int b, int c, int d)
{
    return t.entries[i][0] == a && t.entries[i][1] == b && t.entries[i][2] == c && t.entries[i][3] == d;
}
static_assert(entryIs(studioTable, 0, -1160, -1160, -1160, 16320));
static_assert(entryIs(studioTable, 16, 32, 32, 32, 16320));
static_assert(entryIs(studioTable, 255, 17842, 17842, 17842, 16320));
static_assert(entryIs(studioTable, 256 + 0, -16525, 3209, 0, 0));
static_assert(entryIs(studioTable, 256 + 255, 16396, -3184, 0, 0));
static_assert(entryIs(studioTable, 512 + 0, 0, 6660, -13075, 0));
static_assert(entryIs(studioTable, 512 + 255, 0, -6608, 12973, 0));
static_assert(entryIs(studioTable, 384, 0, 0, 0, 0) && entryIs(studioTable, 640, 0, 0, 0, 0));
static_assert(entryIs(fullRangeTable, 0, 32, 32, 32, 16320));
static_assert(entryIs(fullRangeTable, 255, 16352, 16352, 16352, 16320));
static_assert(entryIs(fullRangeTable, 256 + 0, -14516, 2818, 0, 0));
static_assert(entryIs(fullRangeTable, 512 + 0, 0, 5849, -11485, 0));

// 0 below 0, 255 above 255, else nearest (compared before rounding).
uint32_t sat(double v)
{
    if (v < 0) return 0;
    if (v > 255) return 255;
    return static_cast<uint32_t>(v + 0.5);
}

// 20 fraction bits, cut toward zero. The argument must stay below 2048 in magnitude to fit; the
// largest used here is about 535.
int32_t fixedTerm(double x) { return static_cast<int32_t>(x * 1048576.0); }

float fmul(float a, float b) { return a * b; }

// Studio chroma term of the builders, every step in single precision.
int16_t studioChroma(float x, float c)
{
    // Adding 0.5 and truncating is not symmetric: x = -8192 with 1.772 gives -16525.17, then
    // -16524, while studioTable holds -16525. Replacing this with roundAway would change negative
    // entries.
    const float product = fmul(fmul(x, c), 255.0f);
    return static_cast<int16_t>(std::trunc(product / 224.0f + 0.5f));
}

int16_t lumaLane(double x) { return static_cast<int16_t>(std::trunc(x)); }

double clamp255(double v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Equal colour lanes make the entry a pure grey; colour comes only from the chroma runs.
void setLuma(CftColourTable* t, int y, int16_t lanes, int16_t alpha)
{
    t->entries[y][0] = t->entries[y][1] = t->entries[y][2] = lanes;
    t->entries[y][3] = alpha;
}

} // namespace

// Both are copies of compile-time tables and need no build call, unlike the writable tables below,
// which hold zeros until their builder runs.
const CftColourTable CftStudioColourTable = studioTable;
const CftColourTable CftFullRangeColourTable = fullRangeTable;

uint32_t CftRedTable[256][256];
uint8_t CftBlueTable[256][256];
int16_t CftGreenIndexTable[256][256];
uint16_t CftGreenTable[256][1024];

int32_t CftLumaTerms[256];
int32_t CftRedCrTerms[256];
int32_t CftBlueCbTerms[256];
int32_t CftGreenCbTerms[256];
int32_t CftGreenCrTerms[256];
int32_t CftClampTable[768];

// Rows are Y, Cb, Cr and columns red, green, blue. The first row sums to 1 and the other two to 0,
// so a grey input has no chroma.
const double CftRgbToYccFull[9] = {77 / 256.0,   150 / 256.0,  29 / 256.0,  -44 / 256.0, -87 / 256.0,
                                   131 / 256.0,  131 / 256.0,  -110 / 256.0, -21 / 256.0};
// The values are rounded to float before widening. Plain double literals would differ slightly in
// every product made from them.
const double CftRgbToYccStudio[9] = {double(0.257f),  double(0.504f),  double(0.098f),
                                     double(-0.148f), double(-0.291f), double(0.439f),
                                     double(0.439f),  double(-0.368f), double(-0.071f)};

// Green depends on three inputs, so its two chroma terms are first folded into one index, counted
// in half units. The offset 308 makes the lowest index 0 (Cb = Cr = 0: floor(-307.98) + 308); the
// highest is 614, inside the 1024 columns.
void cft_BuildPlanarTables()
{
    for (int cb = 0; cb < 256; ++cb)
        for (int cr = 0; cr < 256; ++cr)
            CftGreenIndexTable[cb][cr] =
                static_cast<int16_t>(std::floor(0.392 * (cb - 128) * 2 + 0.813 * (cr - 128) * 2 + 0.5) + 308);
    for (int y = 0; y < 256; ++y)
    {
        const double a = 1.164 * (y - 16);
        for (int c = 0; c < 256; ++c)
        {
            // Red is stored already shifted to bits 16-23 and green, below, to bits 8-15, so the
            // three parts can be combined without further shifts.
            CftRedTable[y][c] = sat(a + 1.596 * (c - 128)) << 16;
            CftBlueTable[y][c] = static_cast<uint8_t>(sat(a + 2.017 * (c - 128)));
        }
        // Undoes the index: k - 308 is twice the amount to subtract. For Y 126, a is 128.04, so k
        // = 308 gives 128 and k = 328 gives 118.
        for (int k = 0; k < 1024; ++k)
            CftGreenTable[y][k] = static_cast<uint16_t>(sat((2 * a - (k - 308)) / 2) << 8);
    }
}

// Repeated and concurrent calls are allowed: one caller fills the tables and the others return
// only when they are complete.
void CFT_InitBlockTables()
{
    static std::once_flag once;
    std::call_once(once, []
    {
        for (int i = 0; i < 256; ++i)
        {
            // 0.5 rounds when the 20 fraction bits are dropped, and 256 moves the result to the
            // middle third of CftClampTable: Y 16 with neutral chroma gives index 256, which holds
            // 0.
            CftLumaTerms[i] = fixedTerm(1.164 * (i - 16) + 0.5 + 256);
            CftRedCrTerms[i] = fixedTerm(1.596 * (i - 128));
            CftBlueCbTerms[i] = fixedTerm(2.017 * (i - 128));
            // Both green terms are kept with positive coefficients, so they must be subtracted
            // from the luma term, while red and blue are added.
            CftGreenCbTerms[i] = fixedTerm(0.392 * (i - 128));
            CftGreenCrTerms[i] = fixedTerm(0.813 * (i - 128));
        }
        for (int i = 0; i < 768; ++i)
            CftClampTable[i] = i < 256 ? 0 : (i < 512 ? i - 256 : 255);
    });
}

// Each argument must have room for 256 entries. All four lanes are written, so the table need not
// be cleared first.
void cft_FillStudioChroma(int16_t (*cbPart)[4], int16_t (*crPart)[4])
{
    for (int i = 0; i < 256; ++i)
    {
        const float s = static_cast<float>(64 * (i - 128));
        cbPart[i][0] = studioChroma(s, 1.772f);
        cbPart[i][1] = studioChroma(-s, 0.344f);
        cbPart[i][2] = cbPart[i][3] = 0;
        crPart[i][0] = 0;
        crPart[i][1] = studioChroma(-s, 0.714f);
        crPart[i][2] = studioChroma(s, 1.402f);
        crPart[i][3] = 0;
    }
}

// Mode 1 makes dark luma opaque and bright luma transparent; any other mode does the reverse. With
// low 100 and high 200, Y 130 gets 178 * 64 in mode 1 and 76 * 64 otherwise. If low is above high
// the ramp is never reached and alpha switches at low.
void CFT_MakeLumaKeyTable(int32_t mode, int32_t low, int32_t high, CftColourTable* table)
{
    cft_FillStudioChroma(table->entries + 256, table->entries + 512);
    const double d = double(high) - double(low);
    const double step = 255.0 / d;
    for (int y = 0; y < 256; ++y)
    {
        const int16_t lanes = lumaLane(74.496 * (y - 16) + 0.5);
        int32_t alpha;
        // Inside the ramp; low == high leaves only Y == low there, which gets 0 (no 0 * infinity).
        const auto ramp = [&](double units) { return d == 0 ? 0 : int32_t(int16_t(std::trunc(units * step))) * 64; };
        if (mode == 1)
            alpha = y < low ? 16320 : (y > high ? 0 : ramp(d - (y - low)));
        else
            alpha = y < low ? 0 : (y > high ? 16320 : ramp(y - low));
        setLuma(table, y, lanes, static_cast<int16_t>(alpha));
    }
}

void CFT_MakeFoldedLumaTableA(CftColourTable* table, uint8_t a, uint8_t b, uint8_t c)
{
    cft_FillStudioChroma(table->entries + 256, table->entries + 512);
    const double factor = 255.0 / 110.0;
    for (int y = 0; y < 256; ++y)
    {
        // Luma rises to the fold and falls after it. Y 133 and 134 are both 117 steps from their
        // zero points, so the two slopes meet at the same lane value.
        if (y <= 8)
            setLuma(table, y, 0, a);
        else if (y <= 133)
            setLuma(table, y, lumaLane(64 * clamp255(y - 16) * factor + 0.5), int16_t(64 * b));
        else
            setLuma(table, y, lumaLane(64 * clamp255(251 - y) * factor + 0.5), int16_t(64 * c));
    }
}

void CFT_MakeFoldedLumaTableB(CftColourTable* table, uint8_t a, uint8_t b, uint8_t c)
{
    cft_FillStudioChroma(table->entries + 256, table->entries + 512);
    const double rise = 255.0 / 55.0, fall = 255.0 / 111.0;
    for (int y = 0; y < 256; ++y)
    {
        // -1160 is the studio lane value of Y 0. Luma turns after 127, but alpha changes from b to
        // c only after 129, so the two boundaries must be edited separately.
        if (y <= 47)
            setLuma(table, y, -1160, a);
        else if (y <= 63)
            setLuma(table, y, -1160, int16_t(64 * b));
        else if (y <= 127)
            setLuma(table, y, lumaLane(64 * clamp255(y - 68) * rise + 0.5), int16_t(64 * b));
        else
            setLuma(table, y, lumaLane(64 * clamp255(247 - y) * fall + 0.5), int16_t(64 * (y <= 129 ? b : c)));
    }
}

// The luma segments join without a jump: 24 at 16, 104 at 176 and 120 at 192, ending at 246 for
// 255.
void cft_BuildToneCurves(CftToneCurves* curves)
{
    for (int i = 0; i < 256; ++i)
    {
        double v;
        if (i < 16)
            v = 3.0 * i / 2;
        else if (i < 176)
            v = 24 + (i - 16) / 2.0;
        else if (i < 192)
            v = 104 + (i - 176);
        else
            v = std::fmin(120 + 2.0 * (i - 192), 255);
        curves->luma[i] = v;
    }
    // Chroma mirrors around 128, with a slope of one third up to distance 24 and a steeper one
    // beyond. The mirror stops at index 1, so entry 0 is set separately.
    for (int j = 0; j < 128; ++j)
    {
        const double offset = j < 24 ? j / 3.0 : 8 + (j - 24) * 120.0 / 104.0;
        curves->chroma[128 + j] = 128 + offset;
        curves->chroma[128 - j] = 128 - offset;
    }
    curves->chroma[0] = 0;
}

// Gives 64 times the inverse, from cofactors over the determinant, which must not be zero. The
// input is copied to locals first, so out may be the same array as in.
void cft_InvertMatrix3(const double in[9], double out[9])
{
    const double a = in[0], b = in[1], c = in[2], d = in[3], e = in[4], f = in[5], g = in[6], h = in[7], l = in[8];
    const double det = a * e * l + b * f * g + c * d * h - (a * f * h + b * d * l + c * e * g);
    out[0] = 64 * (e * l - f * h) / det;
    out[1] = -64 * (b * l - c * h) / det;
    out[2] = 64 * (b * f - c * e) / det;
    out[3] = -64 * (d * l - f * g) / det;
    out[4] = 64 * (a * l - c * g) / det;
    out[5] = -64 * (a * f - c * d) / det;
    out[6] = 64 * (d * h - e * g) / det;
    out[7] = -64 * (a * h - b * g) / det;
    out[8] = 64 * (a * e - b * d) / det;
}

// The division removes the factor 64 that cft_InvertMatrix3 leaves in b. out must not overlap a or
// b, since they are read while it is written.
void cft_MultiplyMatrix3(const double a[9], const double b[9], double out[9])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = (a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c]) / 64;
}

void CFT_MakeToneCurveTable(CftColourTable* table)
{
    CftToneCurves curves;
    cft_BuildToneCurves(&curves);
    double n[9];
    cft_InvertMatrix3(CftRgbToYccFull, n);
    const auto lane = [](double x) { return static_cast<int16_t>(std::trunc(x + 0.5)); };
    for (int i = 0; i < 256; ++i)
    {
        // Chroma is centred on zero here, so a neutral sample adds nothing to any lane.
        const double l = curves.luma[i], c = curves.chroma[i] - 128;
        for (int part = 0; part < 3; ++part)
        {
            const double v = part == 0 ? l : c;
            int16_t* e = table->entries[part * 256 + i];
            // Matrix rows run red, green, blue but lanes run blue, green, red, hence the reversed
            // lane numbers.
            e[2] = lane(n[0 * 3 + part] * v);
            e[1] = lane(n[1 * 3 + part] * v);
            e[0] = lane(n[2 * 3 + part] * v);
            e[3] = part == 0 ? 16320 : 0;
        }
    }
}

// p takes full-range YCC to studio YCC by way of RGB. Only its diagonal is used, so each component
// is mapped from its own curve.
void CFT_MakeYcc422ToneTable(CftYcc422ToneTable* table)
{
    CftToneCurves curves;
    cft_BuildToneCurves(&curves);
    double n[9], p[9];
    cft_InvertMatrix3(CftRgbToYccFull, n);
    cft_MultiplyMatrix3(CftRgbToYccStudio, n, p);
    for (uint64_t& e : table->entries)
        e = 0;
    for (int i = 0; i < 256; ++i)
    {
        const double l = curves.luma[i], k = curves.chroma[i];
        // p[0] is 0.859, so curve value 0 becomes 16 and the top value 246 becomes 227.
        const auto y = static_cast<uint64_t>(std::trunc(p[0] * l + 16 + 0.5));
        const auto cb = static_cast<uint64_t>(std::trunc(p[4] * k - p[4] * 128 + 128));
        const auto cr = static_cast<uint64_t>(std::trunc(p[8] * k - p[8] * 128 + 128));
        // Each component has its own byte in the upper 32 bits: second luma, Cb, first luma, Cr
        // from bit 32 up. Entries for a pixel pair can therefore be ORed together.
        table->entries[2 * i] = y << 48;
        table->entries[2 * i + 1] = y << 32;
        table->entries[512 + i] = cb << 40;
        table->entries[768 + i] = cr << 56;
    }
}
