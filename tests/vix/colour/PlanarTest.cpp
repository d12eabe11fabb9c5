/*
 * Tests the converters from planar 4:2:0 to ARGB, RGB888 and packed 4:2:2. A table of families
 * gives each output format and chroma rule its plain, vector and scalar twin functions, and most
 * tests loop over it. Plain output is held against a per-pixel model, vector output against its
 * twin byte for byte, and the two kinds against each other within a rounding step. The output
 * planes also show whether bytes outside the expected rows were touched. CFT_Initialize runs once
 * before the tests of the suite.
 */
#include "tests/vix/colour/support/Frames.h"
#include "vix/colour/CftPixel.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using vixtest::Frame;
using vixtest::Output;
using vixtest::Pitch;
using vixtest::Sampling;

enum class Kind
{
    Argb,
    Rgb888,
    Ycc422,
};

// One conversion with what the tests need to predict its output. The sse and twin functions share
// a signature, so both can run on the same planes and colour table; the twin is called with a null
// work area.
struct Family
{
    const char* name;
    CftPlainConverter plain;
    CftSseConverter sse;
    CftSseConverter twin;
    Kind kind;
    Sampling sampling;
    // Set when odd pixels average the chroma samples on either side instead of repeating the left
    // one.
    bool twoSample;
    // Set when field mode 1 makes the converter write only the first field, at half the height.
    bool fieldMode;
    bool workArea; // 0: none, else the two-sample ARGB/RGB888 (12N + 31) or 4:2:2 (4N + 31) area
};

// Builds the first four fields of Family from one suffix, so their order must match the struct.
// The string is the same suffix as in the function names, which lets the tests compare
// CFT_GetFunctionName() with a prefix plus f.name.
#define FAMILY(n) #n, cft_c_Ycc420plnTo##n, cft_sse_Ycc420plnTo##n, cft_twin_Ycc420plnTo##n
// Keep the order: tests pick entries by index. Entries 2 and 5 are the two-sample and one-sample
// progressive ARGB conversions, and 6 and 7 are the 4:2:2 ones.
const Family families[] = {
    {FAMILY(Argb8888Int2smp), Kind::Argb, Sampling::Interlaced2, true, true, true},
    {FAMILY(Rgb888Int2smp), Kind::Rgb888, Sampling::Interlaced2, true, false, true},
    {FAMILY(Argb8888Prg), Kind::Argb, Sampling::Progressive, true, true, true},
    {FAMILY(Rgb888Prg), Kind::Rgb888, Sampling::Progressive, true, false, true},
    {FAMILY(Argb8888Int1smp), Kind::Argb, Sampling::Interlaced1, false, false, false},
    {FAMILY(Argb8888Prg1smp), Kind::Argb, Sampling::Progressive, false, false, false},
    {FAMILY(Ycc422pix2Int2smp), Kind::Ycc422, Sampling::Interlaced2, false, false, true},
    {FAMILY(Ycc422pix2Int1smp), Kind::Ycc422, Sampling::Interlaced1, false, false, false},
};
#undef FAMILY

int32_t bytesPerPixel(Kind k) { return k == Kind::Argb ? 4 : (k == Kind::Rgb888 ? 3 : 2); }
// A 4:2:2 word of four bytes holds two pixels, so an odd width rounds up to a whole word: width 5
// takes 4 * 3 = 12 bytes, not 5 * 2 = 10.
int32_t rowBytes(Kind k, int32_t w) { return k == Kind::Ycc422 ? 4 * ((w + 1) / 2) : w * bytesPerPixel(k); }

size_t workBytes(const Family& f, int32_t w)
{
    if (!f.workArea) return 0;
    return f.kind == Kind::Ycc422 ? cft_Ycc422WorkAreaBytes(w) : cft_TwoSampleWorkAreaBytes(w);
}

// Output sized in bytes per row for the family's format.
Output makeOutput(const Family& f, int32_t w, int32_t h, Pitch p)
{
    // The plane is made as rowBytes columns of one byte, so that a 4:2:2 row of odd width has room
    // for its last whole word. Width and bpp are then set back to pixel units for the target and
    // for pixel lookups.
    Output o(rowBytes(f.kind, w), h, 1, p);
    o.width = w;
    o.bpp = f.kind == Kind::Ycc422 ? 2 : bytesPerPixel(f.kind);
    return o;
}

// Only mode 1 on a family with field support halves the rows, and an odd height rounds down: 7
// rows give 3. Mode 2, and any mode on the other families, must still give the full height.
int32_t rowsWritten(const Family& f, int32_t h, int32_t fieldMode)
{
    return f.fieldMode && fieldMode == 1 ? h / 2 : h;
}

// Every byte of the plain output from the sampling rules: the planar-table pixel of the model chroma
// for ARGB/RGB888, and for 4:2:2 the luma bytes and the vertical chroma.
void expectPlainFollowsTheRules(const Family& f, Frame& frame, const Output& o, int32_t fieldMode)
{
    const int32_t w = frame.width, h = frame.height;
    for (int32_t k = 0; k < rowsWritten(f, h, fieldMode); ++k)
    {
        // In field mode output row k comes from source row 2k, so the model is asked about the
        // source row and not the output row.
        const int32_t y = f.fieldMode && fieldMode == 1 ? 2 * k : k;
        const uint8_t* out = o.plane.row(k);
        if (f.kind == Kind::Ycc422)
        {
            for (int32_t i = 0; i < (w + 1) / 2; ++i)
            {
                const uint8_t* luma = frame.y.row(y);
                // Byte order is luma, Cb, luma, Cr. In the last word of an odd width there is no
                // second pixel, so its luma is repeated: with w = 5 and i = 2, index 5 is out of
                // range and luma[4] is used twice.
                const uint8_t expected[4] = {luma[2 * i], uint8_t(vixtest::modelChroma(frame.cb, f.sampling, y, h, i)),
                                             luma[2 * i + 1 < w ? 2 * i + 1 : 2 * i],
                                             uint8_t(vixtest::modelChroma(frame.cr, f.sampling, y, h, i))};
                ASSERT_EQ(std::memcmp(out + 4 * i, expected, 4), 0) << "row " << k << " word " << i;
            }
            continue;
        }
        for (int32_t x = 0; x < w; ++x)
        {
            const int cb = vixtest::modelPixelChroma(frame.cb, f.sampling, f.twoSample, x, y, w, h);
            const int cr = vixtest::modelPixelChroma(frame.cr, f.sampling, f.twoSample, x, y, w, h);
            const uint32_t v = cft::planarPixel(frame.y.row(y)[x], cb, cr);
            const int32_t bpp = bytesPerPixel(f.kind);
            // Starts at zero because an RGB888 pixel fills only the low three bytes; the expected
            // value is masked to 24 bits to match.
            uint32_t got = 0;
            std::memcpy(&got, out + x * bpp, size_t(bpp));
            ASSERT_EQ(got, bpp == 4 ? v : (v & 0xFFFFFF)) << "row " << k << " pixel " << x;
        }
    }
}

struct Planar : ::testing::Test
{
    static void SetUpTestSuite() { CFT_Initialize(); }
};

TEST_F(Planar, PlainConvertersFollowTheChromaRulesOnSmallAndOddFrames)
{
    for (const Family& f : families)
        for (int32_t h : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14})
            for (int32_t w : {1, 2, 3, 5, 8, 9})
                for (Pitch p : {Pitch::Exact, Pitch::Negative, Pitch::Unaligned})
                    for (int32_t fieldMode : {0, 1, 2})
                    {
                        SCOPED_TRACE(std::string(f.name) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                                     vixtest::pitchName(p) + " field " + std::to_string(fieldMode));
                        // The seed differs for each size in these loops, so a failure can be
                        // reproduced from the size in the trace.
                        Frame frame(w, h, p, uint32_t(w * 100 + h)); // exactly ceil(H/2) chroma rows
                        Output o = makeOutput(f, w, h, p);
                        CftPlaneSet planes = frame.planes(fieldMode);
                        CftTarget target = o.target();
                        f.plain(&planes, &target);
                        EXPECT_STREQ(CFT_GetFunctionName(), (std::string("cft_c_Ycc420plnTo") + f.name).c_str());
                        expectPlainFollowsTheRules(f, frame, o, fieldMode);
                        // With field mode 1 this also proves that the lower half of the output
                        // stays as it was.
                        ASSERT_TRUE(o.plane.untouchedOutside(rowsWritten(f, h, fieldMode), rowBytes(f.kind, w)));
                    }
}

// The rule tables themselves, on one column: which chroma value each row takes.
TEST_F(Planar, ChromaRowsOfTheSamplingTables)
{
    // Checks the model that the converter tests rely on, without calling a converter. A frame two
    // pixels wide has a single chroma column, so the result lists the chroma value taken by each
    // luma row from top to bottom.
    auto columnOf = [](Sampling s, int32_t h)
    {
        Frame frame(2, h, Pitch::Exact);
        for (int j = 0; j < (h + 1) / 2; ++j)
            frame.cb.row(j)[0] = uint8_t(8 * j + 8); // c[j] = 8j + 8
        std::vector<int> v;
        for (int y = 0; y < h; ++y)
            v.push_back(vixtest::modelChroma(frame.cb, s, y, h, 0));
        return v;
    };
    // c = 8, 16, 24, 32: (5*8 + 3*24 + 4) >> 3 = 14, (7*16 + 32 + 4) >> 3 = 18, (8 + 7*24 + 4) >> 3 = 22,
    // (3*16 + 5*32 + 4) >> 3 = 26.
    EXPECT_EQ(columnOf(Sampling::Interlaced2, 8), (std::vector<int>{8, 16, 14, 18, 22, 26, 24, 32}));
    EXPECT_EQ(columnOf(Sampling::Interlaced2, 3), (std::vector<int>{8, 16, 8}));
    // The last row stands alone in its group of four, so nothing is blended: rows 0 to 3 alternate
    // between c[0] and c[1], and row 4 takes c[2] = 24.
    EXPECT_EQ(columnOf(Sampling::Interlaced2, 5), (std::vector<int>{8, 16, 8, 16, 24}));
    EXPECT_EQ(columnOf(Sampling::Interlaced2, 2), (std::vector<int>{8, 8})); // no row 1: the last row
    EXPECT_EQ(columnOf(Sampling::Interlaced2, 6), (std::vector<int>{8, 16, 14, 16, 22, 16})); // c[3] := c[1]
    EXPECT_EQ(columnOf(Sampling::Progressive, 5), (std::vector<int>{8, 8, 16, 16, 24}));
    // One-sample interlaced chroma is taken unblended from the row's own field: rows 0 and 2 use
    // c[0], 1 and 3 use c[1], 4 and 6 use c[2], and row 5 uses c[3].
    EXPECT_EQ(columnOf(Sampling::Interlaced1, 7), (std::vector<int>{8, 16, 8, 16, 24, 32, 24}));
    // Three chroma rows leave row 5 without c[3], so it falls back to c[1] = 16 of the same field.
    EXPECT_EQ(columnOf(Sampling::Interlaced1, 6), (std::vector<int>{8, 16, 8, 16, 24, 16}));

    // Horizontal: 10 then 13 gives 10, 12, 13, 13 two-sample and 10, 10, 13, 13 one-sample.
    for (const Family& f : {families[2], families[5]})
    {
        Frame frame(4, 2, Pitch::Exact);
        frame.fill(128, 0, 128);
        frame.cb.row(0)[0] = 10;
        frame.cb.row(0)[1] = 13;
        Output o = makeOutput(f, 4, 2, Pitch::Exact);
        CftPlaneSet planes = frame.planes();
        CftTarget target = o.target();
        f.plain(&planes, &target);
        // Indexed by twoSample. Pixel 1 averages with rounding up, (10 + 13 + 1) >> 1 = 12, and
        // pixel 3 has no sample to its right, so it keeps 13.
        const int cbs[2][4] = {{10, 10, 13, 13}, {10, 12, 13, 13}};
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(o.pixel(x, 0)[0], CftBlueTable[128][cbs[f.twoSample][x]]) << f.name << " " << x;
    }
}

TEST_F(Planar, FieldModeTakesTheFirstFieldOnPlainAndVector)
{
    // H = 8 progressive: luma rows 0, 2, 4, 6 with chroma rows 0, 1, 2, 3 on both kinds.
    const Family& prg = families[2];
    Frame frame(16, 8, Pitch::Padded, 3);
    // Each Cb row is constant (20, 60, 100, 140), so horizontal averaging cannot change it and the
    // blue byte tells which chroma row was read.
    for (int j = 0; j < 4; ++j)
        std::memset(frame.cb.row(j), 40 * j + 20, 8);
    std::vector<uint8_t> work(cft_TwoSampleWorkAreaBytes(16));
    for (bool vector : {false, true})
    {
        Output o = makeOutput(prg, 16, 8, Pitch::Padded);
        CftPlaneSet planes = frame.planes(1);
        CftTarget target = o.target();
        if (vector)
            prg.sse(&planes, &target, &CftStudioColourTable, work.data());
        else
            prg.plain(&planes, &target);
        for (int k = 0; k < 4; ++k)
        {
            // Column 5 is odd, so a two-sample Cr there would mix samples 2 and 3. Only blue is
            // compared, which the plain path looks up from luma and Cb alone.
            const int luma = frame.y.row(2 * k)[5], cb = 40 * k + 20, cr = frame.cr.row(k)[2];
            // The two kinds compute colour differently, so each is held to its own formula rather
            // than to one shared value.
            const int expectedBlue = vector ? int(cft::colourPixel(&CftStudioColourTable, luma, cb, cr) & 0xFF)
                                            : CftBlueTable[luma][cb];
            EXPECT_EQ(o.pixel(5, k)[0], expectedBlue) << (vector ? "sse" : "plain") << " row " << k;
        }
        // Four rows of 16 * 4 = 64 bytes are the whole first field; rows 4 to 7 must keep their
        // fill.
        EXPECT_TRUE(o.plane.untouchedOutside(4, 64));
    }
}

// Sized with no slack, so the converter has to manage with exactly the documented bytes. The 0xCD
// fill makes reliance on a zeroed area show up as a difference. Families without a work area get
// an empty vector, for which the callers pass null.
std::vector<uint8_t> exactWork(const Family& f, int32_t w)
{
    return std::vector<uint8_t>(workBytes(f, w), 0xCD);
}

// The vector converters under the conditions the dispatch gives them, each against its scalar twin.
TEST_F(Planar, VectorConvertersEqualTheirScalarTwins)
{
    struct Size
    {
        int32_t w, h;
    };
    // Widths are multiples of 16 and heights multiples of 4, from a single block up to long rows
    // and tall columns. Odd sizes belong to the plain converters' test above.
    const Size sizes[] = {{16, 4}, {32, 8}, {48, 12}, {1920, 8}, {640, 36}, {16, 1080}, {176, 20}};
    for (const Family& f : families)
        for (Size s : sizes)
            for (Pitch p : {Pitch::Exact, Pitch::Padded, Pitch::Negative, Pitch::Unaligned})
                for (int32_t fieldMode = 0; fieldMode <= (f.fieldMode ? 1 : 0); ++fieldMode)
                {
                    SCOPED_TRACE(std::string(f.name) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) + " " +
                                 vixtest::pitchName(p) + " field " + std::to_string(fieldMode));
                    Frame frame(s.w, s.h, p, uint32_t(s.w + s.h));
                    CftPlaneSet planes = frame.planes(fieldMode);
                    Output twin = makeOutput(f, s.w, s.h, p);
                    CftTarget tt = twin.target();
                    // The twin runs on the same planes and colour table, so any difference comes
                    // from the vector code or its use of the work area.
                    f.twin(&planes, &tt, &CftStudioColourTable, nullptr);
                    Output o = makeOutput(f, s.w, s.h, p);
                    CftTarget t = o.target();
                    std::vector<uint8_t> work = exactWork(f, s.w);
                    f.sse(&planes, &t, &CftStudioColourTable, work.empty() ? nullptr : work.data());
                    EXPECT_STREQ(CFT_GetFunctionName(), (std::string("cft_sse_Ycc420plnTo") + f.name).c_str());
                    const int32_t rows = rowsWritten(f, s.h, fieldMode);
                    ASSERT_TRUE(o.sameRows(twin, rows));
                    ASSERT_TRUE(o.plane.untouchedOutside(rows, rowBytes(f.kind, s.w)));
                }
}

// Against the plain converter: blue and red equal or one more, green within one, alpha 255; the
// 4:2:2 outputs identical.
TEST_F(Planar, VectorAndPlainDifferOnlyByRounding)
{
    for (const Family& f : families)
    {
        SCOPED_TRACE(f.name);
        Frame frame(256, 64, Pitch::Padded, 11);
        // Since r * 4 stays below 256, the XOR makes each row a permutation of 0 to 255, and
        // shifting it from row to row pairs the luma values with different chroma columns.
        for (int r = 0; r < 64; ++r)
            for (int x = 0; x < 256; ++x)
                frame.y.row(r)[x] = uint8_t(x ^ (r * 4)); // every luma value in every row band
        CftPlaneSet planes = frame.planes();
        Output plain = makeOutput(f, 256, 64, Pitch::Padded), vector = makeOutput(f, 256, 64, Pitch::Padded);
        CftTarget pt = plain.target(), vt = vector.target();
        f.plain(&planes, &pt);
        std::vector<uint8_t> work = exactWork(f, 256);
        f.sse(&planes, &vt, &CftStudioColourTable, work.empty() ? nullptr : work.data());
        if (f.kind == Kind::Ycc422)
        {
            // 4:2:2 output carries luma and vertically sampled chroma without colour arithmetic,
            // so there is no rounding to allow for.
            EXPECT_TRUE(vector.sameRows(plain, 64));
            continue;
        }
        for (int r = 0; r < 64; ++r)
            for (int x = 0; x < 256; ++x)
            {
                const uint8_t* a = plain.pixel(x, r);
                const uint8_t* b = vector.pixel(x, r);
                ASSERT_TRUE(b[0] - a[0] == 0 || b[0] - a[0] == 1) << x << "," << r;
                ASSERT_LE(std::abs(b[1] - a[1]), 1) << x << "," << r;
                ASSERT_TRUE(b[2] - a[2] == 0 || b[2] - a[2] == 1) << x << "," << r;
                // RGB888 pixels have no fourth byte; b[3] would be the blue of the next pixel.
                if (f.kind == Kind::Argb)
                {
                    ASSERT_EQ(b[3], 255);
                }
            }
    }
}

// The plain converters against the double-precision BT.601 model of their chroma.
TEST_F(Planar, PlainPixelsAreWithinOneOfTheDoubleModel)
{
    // Covers all 256^3 = 16,777,216 inputs. The largest error is gathered into one number and
    // checked once, instead of running an assertion for every input.
    int worst = 0;
    for (int y = 0; y < 256; ++y)
        for (int cb = 0; cb < 256; ++cb)
            for (int cr = 0; cr < 256; ++cr)
            {
                const uint32_t v = cft::planarPixel(y, cb, cr);
                const vixtest::Rgb m = vixtest::modelBt601(y, cb, cr);
                worst = std::max({worst, std::abs(int(v & 0xFF) - vixtest::clampModel(m.b)),
                                  std::abs(int(v >> 8 & 0xFF) - vixtest::clampModel(m.g)),
                                  std::abs(int(v >> 16 & 0xFF) - vixtest::clampModel(m.r))});
            }
    EXPECT_LE(worst, 1);
    // The blue sum here is far above 255, so this pins that it saturates and does not wrap.
    EXPECT_EQ(cft::planarPixel(255, 255, 0) & 0xFF, 255u);
}

TEST_F(Planar, Ycc422WordsCarryLumaPairsAndOneChromaSample)
{
    // A single row leaves both interlaced rules only chroma row 0, so the two 4:2:2 families must
    // give the same bytes. The odd width adds the repeated luma: the last word is 5, 12, 5, 22.
    Frame frame(5, 1, Pitch::Exact);
    const uint8_t luma[5] = {1, 2, 3, 4, 5}, cb[3] = {10, 11, 12}, cr[3] = {20, 21, 22};
    std::memcpy(frame.y.row(0), luma, 5);
    std::memcpy(frame.cb.row(0), cb, 3);
    std::memcpy(frame.cr.row(0), cr, 3);
    for (const Family& f : {families[6], families[7]})
    {
        Output o = makeOutput(f, 5, 1, Pitch::Exact);
        CftPlaneSet planes = frame.planes();
        CftTarget t = o.target();
        f.plain(&planes, &t);
        const uint8_t expected[12] = {1, 10, 2, 20, 3, 11, 4, 21, 5, 12, 5, 22};
        EXPECT_EQ(std::memcmp(o.plane.row(0), expected, 12), 0) << f.name;
    }
}

TEST_F(Planar, EmptyFramesWriteNothing)
{
    for (const Family& f : families)
        for (auto [w, h] : std::array<std::array<int32_t, 2>, 3>{{{0, 4}, {16, 0}, {-16, -4}}})
        {
            // The buffers are real 16x4 ones and only the target's size is overridden, so a
            // converter that ignores an empty or negative size leaves visible changes instead of
            // writing out of bounds.
            Frame frame(16, 4, Pitch::Exact);
            Output o = makeOutput(f, 16, 4, Pitch::Exact);
            CftPlaneSet planes = frame.planes();
            CftTarget t = o.target();
            t.width = w;
            t.height = h;
            std::vector<uint8_t> work = exactWork(f, 16);
            f.plain(&planes, &t);
            f.sse(&planes, &t, &CftStudioColourTable, work.empty() ? nullptr : work.data());
            EXPECT_TRUE(o.plane.unchanged()) << f.name << " " << w << "x" << h;
        }
}

} // namespace
