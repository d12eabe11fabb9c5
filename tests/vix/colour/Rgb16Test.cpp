/*
 * Checks the converters from 4:2:0 planes to 16-bit RGB 555 and 565, plain and dithered, in three
 * ways: fixed colours with known words, single table entries, and random frames recomputed pixel
 * by pixel from the public tables. A conversion test fills a Frame, points a source and a
 * destination image at it and at an Output, runs a converter and reads the words back; canary
 * bytes reveal writes outside the expected area. The Rgb16 fixture builds the tables first. They
 * are global to the process, so the test of the state before set-up needs a process of its own.
 */
#include "tests/vix/colour/support/Frames.h"
#include "tests/vix/support/FreshProcess.h"

#include <gtest/gtest.h>

#include <array>

namespace
{

using vixtest::Frame;
using vixtest::Output;
using vixtest::Pitch;

using Convert16 = void (*)(const CftSourceImage*, const CftDestImage*, const void*);

// Copies the two bytes instead of casting the pointer, so alignment and aliasing do not matter.
// The Output must have been made with 2 bytes per pixel, because pixel() steps by that size.
uint16_t word(const Output& o, int32_t x, int32_t r)
{
    uint16_t v;
    std::memcpy(&v, o.pixel(x, r), 2);
    return v;
}

// Before the module's set-up: in a process where nothing has built the tables yet.
TEST(Rgb16BeforeInit, Rgb565LeavesTheDestinationAndTheNameAlone)
{
    vixtest::inFreshProcess(
        []
        {
            Frame f(16, 4, Pitch::Exact);
            for (Convert16 c : {CFT_Ycc420plnToRgb565, CFT_Ycc420plnToRgb565WithDither})
            {
                Output o(16, 4, 2, Pitch::Exact);
                CftSourceImage src = f.source();
                CftDestImage dst = o.dest();
                // A marker: a converter that registered its own name before finding the tables
                // unbuilt would replace it.
                cft_SetFunctionName("kept");
                c(&src, &dst, nullptr);
                EXPECT_TRUE(o.plane.unchanged());
                EXPECT_STREQ(CFT_GetFunctionName(), "kept");
            }
        });
}

struct Rgb16 : ::testing::Test
{
    static void SetUpTestSuite() { CFT_Initialize(); }
};

struct Format
{
    const char* name;
    Convert16 plain, dither;
    // Expected words after packing. Grey is 128 per channel: 128 >> 3 = 16, and 128 >> 2 = 32 for
    // a 6-bit green, so 555 gives 16 << 10 | 16 << 5 | 16 = 0x4210 and 565 gives 16 << 11 | 32 <<
    // 5 | 16 = 0x8410.
    uint16_t white, grey, red;
};
const Format formats[] = {
    {"CFT_Ycc420plnToRgb555", CFT_Ycc420plnToRgb555, CFT_Ycc420plnToRgb555WithDither, 0x7FFF, 0x4210, 0x7C00},
    {"CFT_Ycc420plnToRgb565", CFT_Ycc420plnToRgb565, CFT_Ycc420plnToRgb565WithDither, 0xFFFF, 0x8410, 0xF800},
};

TEST_F(Rgb16, WorkedValuesOnPlainAndDithered)
{
    struct Sample
    {
        uint8_t y, cb, cr;
        int which; // 0 black, 1 white, 2 grey, 3 red
    };
    // Y 126 with neutral chroma is 1.164 * 110 = 128.04, so grey 128. That is a multiple of 8 and
    // of 4 and leaves dithering nothing to round up, which is why plain and dithered share one
    // expected word.
    const Sample samples[] = {{16, 128, 128, 0}, {235, 128, 128, 1}, {126, 128, 128, 2}, {81, 90, 240, 3}};
    for (const Format& f : formats)
        for (bool dither : {false, true})
            for (const Sample& s : samples)
            {
                Frame frame(8, 2, Pitch::Padded);
                frame.fill(s.y, s.cb, s.cr);
                Output o(8, 2, 2, Pitch::Padded);
                CftSourceImage src = frame.source();
                CftDestImage dst = o.dest();
                (dither ? f.dither : f.plain)(&src, &dst, nullptr);
                EXPECT_STREQ(CFT_GetFunctionName(), (std::string(f.name) + (dither ? "WithDither" : "")).c_str());
                const uint16_t expected[] = {0, f.white, f.grey, f.red};
                for (int r = 0; r < 2; ++r)
                    for (int x = 0; x < 8; ++x)
                        ASSERT_EQ(word(o, x, r), expected[s.which]) << f.name << " dither " << dither << " Y " << int(s.y);
            }
}

TEST_F(Rgb16, DitherTablesRoundUpByPosition)
{
    // Value v sits at entry 256 + v, so sums from -256 to 511 have an entry of their own.
    auto value = [](const CftFieldTable& t, int v) { return t.entries[256 + v]; };
    for (int p = 0; p < 4; ++p)
    {
        // A 5-bit field drops three bits, so value 4 is half a step, and only positions 1 and 2
        // round it up to 1. A 6-bit field drops two bits, so its half step is 2.
        const uint32_t fiveBit[4] = {0, 1, 1, 0}, sixBit[4] = {0, 1, 1, 0};
        EXPECT_EQ(value(CftRgb555Tables.dither[p][2], 4), fiveBit[p]) << p;       // blue, 5 bits at 0
        EXPECT_EQ(value(CftRgb555Tables.dither[p][2], 252), 31u) << p;            // already the maximum
        EXPECT_EQ(value(CftRgb565Tables.dither[p][1], 2), sixBit[p] << 5) << p;   // green, 6 bits at 5
        EXPECT_EQ(CftRgb565Tables.dither[p][0].entries[100], 0u);                 // lower third
        EXPECT_EQ(CftRgb565Tables.dither[p][0].entries[700], 0xF800u);            // upper third
    }
    // 256.5 * 2^20: the 256 moves black to the start of the middle third, and the half makes the
    // later shift by 20 round to nearest.
    EXPECT_EQ(CftRgb565Tables.luma[16], 268959744);
}

TEST_F(Rgb16, EveryPixelFollowsItsPositionTables)
{
    // Every pixel of random frames (whole groups, a partial group, an odd last row) is the formula
    // over the public tables of its position: dithered by row and column parity, plain everywhere.
    struct Case
    {
        Convert16 convert;
        const CftRgb16Tables* tables;
        bool dither;
    };
    const Case cases[] = {{CFT_Ycc420plnToRgb555, &CftRgb555Tables, false},
                          {CFT_Ycc420plnToRgb555WithDither, &CftRgb555Tables, true},
                          {CFT_Ycc420plnToRgb565, &CftRgb565Tables, false},
                          {CFT_Ycc420plnToRgb565WithDither, &CftRgb565Tables, true}};
    for (const Case& c : cases)
        for (auto [w, h] : std::array<std::array<int, 2>, 2>{{{16, 4}, {44, 7}}})
        {
            Frame frame(w, h, Pitch::Padded, uint32_t(8 + w));
            Output o(w, h, 2, Pitch::Padded);
            CftSourceImage src = frame.source();
            CftDestImage dst = o.dest();
            c.convert(&src, &dst, nullptr);
            const CftRgb16Tables& t = *c.tables;
            // Only whole groups of 8 columns by 2 rows are converted: 44x7 gives 40 columns and 6
            // rows.
            for (int r = 0; r < h / 2 * 2; ++r)
                for (int x = 0; x < w / 8 * 8; ++x)
                {
                    const int p = 2 * (r % 2) + x % 2;
                    const CftFieldTable* fields = c.dither ? t.dither[p] : t.plain;
                    const int l = t.luma[frame.y.row(r)[x]];
                    const int cb = frame.cb.row(r / 2)[x / 2], cr = frame.cr.row(r / 2)[x / 2];
                    auto f = [](const CftFieldTable& ft, int sum) { return ft.entries[std::clamp(sum >> 20, 0, 767)]; };
                    const uint32_t expected = f(fields[0], l + t.redCr[cr]) |
                                              f(fields[1], l - (t.greenCb[cb] + t.greenCr[cr])) |
                                              f(fields[2], l + t.blueCb[cb]);
                    ASSERT_EQ(word(o, x, r), expected) << x << "," << r;
                }
            EXPECT_TRUE(o.plane.untouchedOutside(h / 2 * 2, 2 * (w / 8 * 8)));
        }
}

TEST_F(Rgb16, WholeGroupsOnlyBlueSaturatesAndBit15StaysClear)
{
    for (const Format& f : formats)
        for (auto [w, h, cols, rows] : std::array<std::array<int, 4>, 5>{{{12, 5, 8, 4}, {7, 4, 0, 0}, {16, 1, 0, 0},
                                                                           {-8, -2, 0, 0}, {24, 6, 24, 6}}})
        {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(w) + "x" + std::to_string(h));
            Frame frame(std::abs(w), std::abs(h), Pitch::Exact, 4);
            Output o(std::abs(w), std::abs(h), 2, Pitch::Padded);
            CftSourceImage src = frame.source();
            CftDestImage dst = o.dest();
            // The planes need a positive size, so only the destination's stated size goes
            // negative. The source still says 8x2, a whole group, so a converter that ignored the
            // destination's size would be caught writing.
            dst.plane.width = w;
            dst.plane.height = h;
            f.plain(&src, &dst, nullptr);
            EXPECT_TRUE(o.plane.untouchedOutside(rows, 2 * cols));
            // Picks the 555 format, whose fields end at bit 14; in 565, bit 15 is the top bit of
            // red.
            for (int r = 0; r < rows && f.white == 0x7FFF; ++r)
                for (int x = 0; x < cols; ++x)
                    ASSERT_EQ(word(o, x, r) & 0x8000, 0);
        }
    // Blue sums below and above the table: Y 0 with Cb 0, Y 255 with Cb 255.
    for (const Format& f : formats)
        for (auto [y, cb, blue] : std::array<std::array<int, 3>, 2>{{{0, 0, 0}, {255, 255, 0x1F}}})
        {
            Frame frame(8, 2, Pitch::Exact);
            frame.fill(uint8_t(y), uint8_t(cb), 128);
            Output o(8, 2, 2, Pitch::Exact);
            CftSourceImage src = frame.source();
            CftDestImage dst = o.dest();
            f.dither(&src, &dst, nullptr);
            // With the 256.5 offset the two blue sums come to about -20.3 and 790.9, outside
            // entries 0 to 767, and must read as the nearest end of the table.
            EXPECT_EQ(word(o, 3, 1) & 0x1F, blue) << f.name << " Y " << y;
        }
}

} // namespace
