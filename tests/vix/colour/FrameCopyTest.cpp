/*
 * Checks the converters from 4:2:0 planes to packed pixels, the alpha-plane copies and the palette
 * expansions on small synthetic frames. Most tests fill a Frame, convert it into an Output and
 * compare its bytes with fixed values, with a per-pixel function or with the plain C converter;
 * many also check that nothing outside the expected rows and columns was written. The block
 * converters read terms that CFT_Initialize builds, so the fixture calls it once for the suite,
 * and the test of the unbuilt terms runs in a process of its own. Tests that switch processor
 * features off rely on TearDown to turn them back on.
 */
#include "tests/vix/colour/support/Frames.h"
#include "tests/vix/support/FreshProcess.h"
#include "vix/colour/CftPixel.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

namespace
{

using vixtest::Frame;
using vixtest::Output;
using vixtest::Pitch;

// Four bytes of one pixel in memory order, whatever the channels are called; meant for outputs
// with 4 bytes per pixel.
std::array<uint8_t, 4> bytesAt(const Output& o, int32_t x, int32_t r)
{
    const uint8_t* p = o.pixel(x, r);
    return {p[0], p[1], p[2], p[3]};
}

// The terms before their set-up: in a process where nothing has built them yet.
TEST(FrameCopyBeforeInit, BlockConverterReadsZeroTerms)
{
    // Once the fixture below has been set up in this process the terms are built, so a run here
    // would depend on the order of the tests.
    vixtest::inFreshProcess(
        []
        {
            Frame f(8, 2, Pitch::Exact);
            f.fill(200, 30, 220);
            Output o(8, 2, 4, Pitch::Exact);
            vixtest::convert(CFT_Ycc420plnToArgb8888Block, f, o);
            // With zero terms the colour bytes are 0 whatever the samples are, while alpha is
            // still 255.
            EXPECT_EQ(bytesAt(o, 5, 1), (std::array<uint8_t, 4>{0, 0, 0, 255}));
        });
}

struct FrameCopy : ::testing::Test
{
    static void SetUpTestSuite() { CFT_Initialize(); }
    void TearDown() override { cft_SetFeaturesOffForTest(0); }
};

TEST_F(FrameCopy, BlockConvertersPlaceChannelsByTheirByteOrder)
{
    struct Case
    {
        void (*convert)(const CftSourceImage*, const CftDestImage*, const CftConvertParams*);
        std::array<uint8_t, 4> grey;
    };
    // Luma 126 with neutral chroma gives (126 - 16) * 255 / 219 = 128.1 in all three colours. A
    // grey pixel thus shows only where the 255 of alpha goes: last for the first two, first for
    // the others.
    const Case cases[] = {{CFT_Ycc420plnToAbgr8888Block, {128, 128, 128, 255}},
                          {CFT_Ycc420plnToArgb8888Block, {128, 128, 128, 255}},
                          {CFT_Ycc420plnToBgra8888Block, {255, 128, 128, 128}},
                          {CFT_Ycc420plnToRgba8888Block, {255, 128, 128, 128}}};
    for (const Case& c : cases)
    {
        Frame f(16, 4, Pitch::Padded);
        f.fill(126, 128, 128);
        Output o(16, 4, 4, Pitch::Padded);
        // A marker: the block converters record no name of their own, so it must still be there
        // after the call.
        cft_SetFunctionName("before");
        vixtest::convert(c.convert, f, o);
        EXPECT_STREQ(CFT_GetFunctionName(), "before");
        for (int r = 0; r < 4; ++r)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(bytesAt(o, x, r), c.grey) << x << "," << r;
    }
    // Red, green, blue bytes of Abgr: a red-heavy sample shows the order.
    Frame f(8, 2, Pitch::Exact);
    f.fill(81, 90, 240);
    Output o(8, 2, 4, Pitch::Exact);
    vixtest::convert(CFT_Ycc420plnToAbgr8888Block, f, o);
    // The model gives about 254 for red and close to 0 for green and blue, so red has to be the
    // first byte. The tolerance of 1 leaves room for rounding.
    const auto model = vixtest::modelBt601(81, 90, 240);
    EXPECT_NEAR(bytesAt(o, 0, 0)[0], vixtest::clampModel(model.r), 1);
    EXPECT_NEAR(bytesAt(o, 0, 0)[1], vixtest::clampModel(model.g), 1);
    EXPECT_EQ(bytesAt(o, 0, 0)[2], 0);
}

TEST_F(FrameCopy, BlockConverterWritesWholeBlocksOnlyAndEmptyFramesNothing)
{
    // Blocks are 8 pixels wide and 2 rows high. 12 x 5 holds whole blocks for 8 columns and 4 rows
    // only; 7 x 4 and 16 x 1 hold none, nor does a negative size.
    for (auto [w, h, rows, cols] :
         std::array<std::array<int, 4>, 4>{{{12, 5, 4, 8}, {7, 4, 0, 0}, {16, 1, 0, 0}, {-8, -2, 0, 0}}})
    {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // The buffers are allocated with the absolute sizes and only the output's stated size is
        // made negative, so a converter that went ahead would write into real memory and be
        // noticed.
        Frame f(std::abs(w), std::abs(h), Pitch::Padded);
        Output o(std::abs(w), std::abs(h), 4, Pitch::Padded);
        o.width = w;
        o.height = h;
        vixtest::convert(CFT_Ycc420plnToArgb8888Block, f, o);
        EXPECT_TRUE(o.plane.untouchedOutside(rows, cols * 4));
    }
}

TEST_F(FrameCopy, BlockSumsOutsideTheClampTableSaturate)
{
    // Every (Y, Cb) pair: the 229 blue sums outside the table give 0 below and 255 above.
    Frame f(512, 256, Pitch::Exact);
    // Luma is the row number and Cb the chroma column. Each chroma column covers two pixels, so
    // 512 x 256 pixels hold all 65536 pairs.
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 512; ++x)
            f.y.row(y)[x] = uint8_t(y);
    for (int j = 0; j < 128; ++j)
        for (int c = 0; c < 256; ++c)
        {
            f.cb.row(j)[c] = uint8_t(c);
            // Neutral Cr: only the blue channel is tested, and it depends on luma and Cb.
            f.cr.row(j)[c] = 128;
        }
    Output o(512, 256, 4, Pitch::Exact);
    vixtest::convert(CFT_Ycc420plnToArgb8888Block, f, o);
    int outside = 0;
    for (int y = 0; y < 256; ++y)
        for (int cb = 0; cb < 256; ++cb)
        {
            // The same fixed-point sum the converter forms, with 20 fraction bits. Sums from 0 to
            // 767 are inside the clamp table and are skipped; for the others the sign alone
            // decides between 0 and 255.
            const int sum = (CftLumaTerms[y] + CftBlueCbTerms[cb]) >> 20;
            if (sum >= 0 && sum <= 767) continue;
            ++outside;
            ASSERT_EQ(bytesAt(o, 2 * cb, y)[0], sum < 0 ? 0 : 255) << y << " " << cb;
        }
    // Makes sure the loop really met sums outside the table and did not pass by skipping every
    // pair.
    EXPECT_EQ(outside, 229);

    // A caller's table pushing every channel past both ends stays clamped; alpha from its luma byte.
    auto t = std::make_unique<CftFrameCopyTable>();
    for (int i = 0; i < 256; ++i)
    {
        // Odd luma entries are 1000 and even ones -1000 in units of 1 << 20, while a chroma entry
        // lies between -256 and 254. The luma term therefore decides the checked pixels: row 200
        // gives colours of 0 with alpha 55, row 201 colours of 255 with alpha 54.
        t->luma[i] = (i % 2 ? 1000 : -1000) << 20;
        t->redCr[i] = t->greenCb[i] = t->greenCr[i] = t->blueCb[i] = (i - 128) << 21;
        t->alpha[i] = uint8_t(255 - i);
    }
    CftConvertParams params{};
    params.table = t.get();
    vixtest::convert(CFT_Ycc420plnToArgb8888Block, f, o, params);
    for (int y = 0; y < 256; ++y)
    {
        const auto b = bytesAt(o, 0, y);
        const uint8_t expected = y % 2 ? 255 : 0;
        ASSERT_EQ(b, (std::array<uint8_t, 4>{expected, uint8_t(y % 2 ? 255 : 0), expected, uint8_t(255 - y)}))
            << y;
    }
}

TEST_F(FrameCopy, CallerTableSumsOfExtremeEntriesSaturate)
{
    // Sums of 32-bit entries leave the 32-bit range; each channel still saturates by its true sign.
    constexpr int32_t lo = INT32_MIN, hi = INT32_MAX;
    struct Case
    {
        int32_t luma, redCr, greenCb, greenCr, blueCb;
        std::array<uint8_t, 3> bgr;
    };
    // Green's chroma terms are subtracted, the others added. In the first case red is hi + hi,
    // which would wrap to -2 in 32 bits and come out as 0, and green is hi - lo - lo, also far
    // above the range; all must give 255. In the third, red is hi + lo = -1 and gives 0.
    const Case cases[] = {{hi, hi, lo, lo, hi, {255, 255, 255}},
                          {lo, lo, hi, hi, lo, {0, 0, 0}},
                          {hi, lo, hi, hi, lo, {0, 0, 0}},
                          {lo, hi, lo, lo, hi, {0, 255, 0}},
                          {0, hi, lo, lo, lo, {0, 255, 255}}};
    for (const Case& c : cases)
    {
        auto t = std::make_unique<CftFrameCopyTable>();
        // All 256 entries are alike, so the result does not depend on the samples in the frame.
        for (int i = 0; i < 256; ++i)
        {
            t->luma[i] = c.luma;
            t->redCr[i] = c.redCr;
            t->greenCb[i] = c.greenCb;
            t->greenCr[i] = c.greenCr;
            t->blueCb[i] = c.blueCb;
            t->alpha[i] = 7;
        }
        Frame f(8, 2, Pitch::Exact);
        f.fill(16, 128, 128);
        Output o(8, 2, 4, Pitch::Exact);
        CftConvertParams params{};
        params.table = t.get();
        vixtest::convert(CFT_Ycc420plnToArgb8888Block, f, o, params);
        const auto b = bytesAt(o, 3, 1);
        EXPECT_EQ((std::array<uint8_t, 4>{b[0], b[1], b[2], b[3]}),
                  (std::array<uint8_t, 4>{c.bgr[0], c.bgr[1], c.bgr[2], 7}))
            << c.luma << " " << c.redCr << " " << c.greenCb << " " << c.blueCb;
    }
}

struct UserCase
{
    int y, cb, cr;
    std::array<uint8_t, 4> bytes;
    bool fullRange;
};

TEST_F(FrameCopy, UserTableAndFullRangeGiveTheirTellingPixelsOnEveryVariant)
{
    // Black and white of both ranges. Studio white is luma 235 and full-range white 255, and each
    // has to reach 255 through its own table.
    const UserCase cases[] = {{235, 128, 128, {255, 255, 255, 255}, false},
                              {16, 128, 128, {0, 0, 0, 255}, false},
                              {0, 128, 128, {0, 0, 0, 255}, true},
                              {255, 128, 128, {255, 255, 255, 255}, true}};
    // Turning features off walks down the choice: nothing off takes the SSE converter, SSE off the
    // MMX one, both off the plain one. names follows the same order.
    const uint32_t routes[] = {0, CftFeature_Sse, CftFeature_Sse | CftFeature_Mmx};
    const char* names[] = {"cft_sse_Ycc420plnToArgb8888UserTable", "cft_mmx_Ycc420plnToArgb8888UserTable",
                           "cft_c_Ycc420plnToArgb8888UserTable"};
    for (int route = 0; route < 3; ++route)
    {
        cft_SetFeaturesOffForTest(routes[route]);
        for (const UserCase& c : cases)
        {
            Frame f(16, 4, Pitch::Padded);
            f.fill(uint8_t(c.y), uint8_t(c.cb), uint8_t(c.cr));
            Output o(16, 4, 4, Pitch::Padded);
            CftSourceImage src = f.source();
            CftDestImage dst = o.dest();
            // Leaves the table null, so each entry point has to use its built-in one, and without
            // writing it into the caller's record.
            const CftConvertParams params{};
            (c.fullRange ? CFT_Ycc420plnToArgb8888FullRange : CFT_Ycc420plnToArgb8888UserTable)(&src, &dst,
                                                                                                &params);
            EXPECT_EQ(params.table, nullptr); // the caller's record is not changed
            EXPECT_STREQ(CFT_GetFunctionName(), names[route]);
            for (int r = 0; r < 4; ++r)
                for (int x = 0; x < 16; ++x)
                    ASSERT_EQ(bytesAt(o, x, r), c.bytes) << names[route] << " Y " << c.y;
        }
        // Y = 255, Cb = 255: the blue lane passes 32767 and saturates to 255.
        Frame f(16, 4, Pitch::Exact);
        f.fill(255, 255, 0);
        Output o(16, 4, 4, Pitch::Exact);
        CftSourceImage src = f.source();
        CftDestImage dst = o.dest();
        const CftConvertParams params{};
        CFT_Ycc420plnToArgb8888UserTable(&src, &dst, &params);
        EXPECT_EQ(bytesAt(o, 3, 2)[0], 255) << names[route];
    }
}

// Which chroma sample and output row each source pixel reaches: luma 100 + row, Cb by chroma
// position, so every pixel's output is the studio pixel of its expected inputs.
void expectLayout(int32_t w, int32_t h, bool split, const std::vector<int>& targetRowOf)
{
    // targetRowOf gives, for each source row, the output row it must land in.
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (split ? " split" : " adjacent"));
    Frame f(w, h, Pitch::Padded);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            f.y.row(r)[x] = uint8_t(60 + 10 * r + x);
    // Odd sizes round up: a 5 x 3 frame has 3 x 2 chroma samples, and the last column and row use
    // a sample that no neighbour shares.
    for (int j = 0; j < (h + 1) / 2; ++j)
        for (int c = 0; c < (w + 1) / 2; ++c)
        {
            f.cb.row(j)[c] = uint8_t(100 + 20 * j + 3 * c);
            f.cr.row(j)[c] = uint8_t(90 + 7 * j + 5 * c);
        }
    Output o(w, h, 4, Pitch::Padded);
    CftSourceImage src = f.source();
    CftDestImage dst = o.dest();
    const CftConvertParams params{};
    (split ? CFT_Ycc420plnToArgb8888UserTableSplit : CFT_Ycc420plnToArgb8888UserTable)(&src, &dst, &params);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
        {
            // Pixel (x, r) takes the chroma sample at (x / 2, r / 2). For column 4 of row 2 that
            // is column 2 of chroma row 1.
            const uint32_t expected = cft::colourPixel(&CftStudioColourTable, f.y.row(r)[x],
                                                       f.cb.row(r / 2)[x / 2], f.cr.row(r / 2)[x / 2]);
            uint32_t got;
            std::memcpy(&got, o.pixel(x, targetRowOf[size_t(r)]), 4);
            ASSERT_EQ(got, expected) << "source row " << r << " column " << x;
        }
    EXPECT_TRUE(o.plane.untouchedOutside(h, 4 * w));
}

TEST_F(FrameCopy, UserTableLayoutsSendRowsAndChromaWhereTheyBelong)
{
    expectLayout(5, 3, false, {0, 1, 2}); // pixel 4 takes chroma column 2; row 2 chroma row 1
    // In the split layout the even source rows fill the top half and the odd ones the bottom half:
    // with 4 rows, source row 1 goes to output row 2 and source row 2 to output row 1.
    expectLayout(6, 4, true, {0, 2, 1, 3});
    expectLayout(6, 5, true, {0, 3, 1, 4, 2}); // the top half holds the three even rows
    expectLayout(1, 1, true, {0});
}

TEST_F(FrameCopy, UserTableVariantsAreByteIdenticalForEveryTable)
{
    // Each table is a separate allocation, so the raw pointers collected in used stay valid as
    // long as this vector lives.
    std::vector<std::unique_ptr<CftColourTable>> tables;
    auto add = [&](auto build)
    {
        tables.push_back(std::make_unique<CftColourTable>());
        build(tables.back().get());
    };
    add([](CftColourTable* t) { *t = CftStudioColourTable; });
    add([](CftColourTable* t) { *t = CftFullRangeColourTable; });
    add([](CftColourTable* t) { CFT_MakeLumaKeyTable(1, 30, 200, t); });
    add([](CftColourTable* t) { CFT_MakeFoldedLumaTableA(t, 10, 20, 30); });
    add([](CftColourTable* t) { CFT_MakeFoldedLumaTableB(t, 10, 20, 30); });
    add([](CftColourTable* t) { CFT_MakeToneCurveTable(t); });
    add([](CftColourTable* t) { vixtest::fillRandom(t, sizeof *t, 77); }); // the whole int16 range
    // The built-in tables themselves as well as their copies above: the vector bodies may treat them
    // apart.
    std::vector<const CftColourTable*> used = {&CftStudioColourTable, &CftFullRangeColourTable};
    for (const auto& t : tables)
        used.push_back(t.get());
    struct Size
    {
        int w, h;
    };
    // Widths of 30 and 7 are no multiples of 16 and leave columns over, and heights of 5 and 3 end
    // in a row without a partner.
    const Size sizes[] = {{16, 4}, {48, 8}, {1920, 12}, {320, 36}, {16, 1080}, {30, 5}, {7, 3}};
    const CftUserTableConverter vectors[] = {cft_sse_Ycc420plnToArgb8888UserTable,
                                             cft_mmx_Ycc420plnToArgb8888UserTable};
    for (size_t ti = 0; ti < used.size(); ++ti)
        for (Size s : sizes)
            for (Pitch p : {Pitch::Exact, Pitch::Padded, Pitch::Negative, Pitch::Unaligned})
            {
                SCOPED_TRACE("table " + std::to_string(ti) + " " + std::to_string(s.w) + "x" +
                             std::to_string(s.h) + " " + vixtest::pitchName(p));
                // The seed depends on the table and the width, so the data varies between
                // combinations but is the same on every run.
                Frame f(s.w, s.h, p, uint32_t(ti * 31 + s.w));
                CftPlaneSet planes = f.planes();
                Output plain(s.w, s.h, 4, p);
                CftTarget target = plain.target();
                // The plain converter sets the reference once for each table, size and pitch; the
                // two vector converters then have to match it byte for byte with AVX2 allowed and
                // with it off.
                cft_c_Ycc420plnToArgb8888UserTable(&planes, &target, used[ti], target.pitch,
                                                   2 * target.pitch);
                // With and without the 256-bit bodies (where the processor has them).
                for (uint32_t off : {0u, uint32_t(CftFeature_Avx2)})
                    for (CftUserTableConverter convert : vectors)
                    {
                        cft_SetFeaturesOffForTest(off);
                        Output o(s.w, s.h, 4, p);
                        CftTarget t = o.target();
                        convert(&planes, &t, used[ti], t.pitch, 2 * t.pitch);
                        ASSERT_TRUE(o.sameRows(plain, s.h)) << "features off " << off;
                        // Matching pixels alone would not reveal a vector store that runs past the
                        // end of a row.
                        ASSERT_TRUE(o.plane.untouchedOutside(s.h, 4 * s.w));
                    }
            }
}

TEST_F(FrameCopy, Rgb888ConvertsExactlyTheTargetWidth)
{
    for (auto [w, h] : std::array<std::array<int, 2>, 4>{{{10, 4}, {1, 1}, {7, 3}, {16, 2}}})
    {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Frame f(w, h, Pitch::Exact);
        Output o(w, h, 3, Pitch::Exact); // exactly sized: a write past 3W bytes per row fails under ASan
        CftSourceImage src = f.source();
        CftDestImage dst = o.dest();
        // This entry point accepts null parameters.
        CFT_Ycc420plnToRgb888(&src, &dst, nullptr);
        EXPECT_STREQ(CFT_GetFunctionName(), "CFT_Ycc420plnToRgb888");
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x)
            {
                // Odd sizes share the last chroma sample as before: column 6 of a 7-pixel row uses
                // chroma column 3. The top byte of the pixel is masked off because the target has
                // three bytes.
                const uint32_t v =
                    cft::planarPixel(f.y.row(r)[x], f.cb.row(r / 2)[x / 2], f.cr.row(r / 2)[x / 2]);
                const uint8_t* p = o.pixel(x, r);
                ASSERT_EQ(p[0] | p[1] << 8 | p[2] << 16, int(v & 0xFFFFFF)) << x << "," << r;
            }
    }
}

TEST_F(FrameCopy, AlphaPlaneCopiesReplaceOneByteOnly)
{
    uint8_t invert[256];
    for (int i = 0; i < 256; ++i)
        invert[i] = uint8_t(255 - i);
    // Widths below and above the vector steps (16 and 8 pixels, with a remainder), with and without
    // the 256-bit body.
    for (auto [w, off] : std::array<std::array<int, 2>, 3>{{{7, 0}, {45, 0}, {45, int(CftFeature_Avx2)}}})
        for (int byteIndex : {3, 0})
            for (const uint8_t* map :
                 {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(invert)})
            {
                // A width of 7 fills no vector step. 45 leaves 13 pixels after steps of 16 and 5
                // after steps of 8, so the remainder is exercised too.
                SCOPED_TRACE(std::to_string(w) + " off " + std::to_string(off));
                cft_SetFeaturesOffForTest(uint32_t(off));
                Frame alpha(w, 3, Pitch::Padded, 5);
                // A known zero at column 2 of row 1, for the check after the loops: it must arrive
                // as 0 when copied and as 255 through the inverting map.
                alpha.y.row(1)[2] = 0;
                Output o(w, 3, 4, Pitch::Negative);
                // A copy of the target before the call, against which the three bytes that must
                // not change are compared.
                const Output before = o;
                CftSourceImage src = alpha.source();
                CftDestImage dst = o.dest();
                CftConvertParams params{};
                // For these entry points the table is a 256-byte map applied to each alpha value;
                // null copies the value as it is.
                params.table = map;
                cft_SetFunctionName("kept");
                (byteIndex == 3 ? CFT_AlphaPlaneToArgb8888 : CFT_AlphaPlaneToBgra8888)(&src, &dst, &params);
                EXPECT_STREQ(CFT_GetFunctionName(), "kept");
                for (int r = 0; r < 3; ++r)
                    for (int x = 0; x < w; ++x)
                        for (int b = 0; b < 4; ++b)
                        {
                            const uint8_t s = alpha.y.row(r)[x];
                            // Only the byte at byteIndex comes from the alpha plane, 3 for Argb
                            // and 0 for Bgra; the other three keep their earlier value.
                            const uint8_t expected =
                                b == byteIndex ? (map ? map[s] : s) : before.pixel(x, r)[b];
                            ASSERT_EQ(o.pixel(x, r)[b], expected);
                        }
                EXPECT_EQ(o.pixel(2, 1)[byteIndex], map ? 255 : 0);
                EXPECT_TRUE(o.plane.untouchedOutside(3, 4 * w));
            }
}

TEST_F(FrameCopy, PaletteExpansionsAreContiguousAndEmptyForNonPositiveSizes)
{
    // The entries differ in every byte and wrap at 32 bits: entry 1 is 0x13355779 and entry 255 is
    // 0x12345677. The 16-bit expansion keeps the low half, 0x5779 and 0x5677.
    std::vector<uint32_t> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[size_t(i)] = 0x12345678u + uint32_t(i) * 0x01010101u;
    std::vector<uint8_t> indices = {0, 1, 255, 0, 7, 0};
    // The pitches 999 and 12345 must be ignored. Six indices are read and six pixels written one
    // after another; stepping by either pitch would leave these small buffers at the second row.
    CftPlane in{indices.data(), 3, 2, 999};
    std::vector<uint16_t> out16(6, 0xEEEE);
    CftDestImage d16{1, {reinterpret_cast<uint8_t*>(out16.data()), 3, 2, 12345}};
    CFT_Pal8ToPix16(&in, &d16, palette.data());
    EXPECT_EQ(out16, (std::vector<uint16_t>{0x5678, uint16_t(palette[1]), uint16_t(palette[255]), 0x5678,
                                            uint16_t(palette[7]), 0x5678}));
    std::vector<uint32_t> out32(6);
    CftDestImage d32{1, {reinterpret_cast<uint8_t*>(out32.data()), 3, 2, 0}};
    CFT_Pal8ToPix32(&in, &d32, palette.data());
    EXPECT_EQ(out32[2], palette[255]);
    // Two negative sizes make a positive product: still an empty frame.
    std::vector<uint32_t> untouched(6, 1);
    // The size of -3 x -2 multiplies to 6, exactly the length of the buffer, so pixels written by
    // mistake would replace the ones.
    CftDestImage negative{1, {reinterpret_cast<uint8_t*>(untouched.data()), -3, -2, 0}};
    CFT_Pal8ToPix32(&in, &negative, palette.data());
    EXPECT_EQ(untouched, std::vector<uint32_t>(6, 1));
}

} // namespace
