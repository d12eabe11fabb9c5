/*
 * Compares the colour module's lookup tables, tone curves and matrix helpers with worked numbers.
 * The tables come in three forms: planar ones that hold finished channels already shifted into
 * place, block terms with 20 fractional bits that are summed and then clamped, and colour tables
 * of four 16-bit lanes with 6 fractional bits, where Y, Cb and Cr each have 256 rows. The fixture
 * builds the shared tables once, before any test reads them; variants such as the luma key are
 * built into a table local to the test. The last test shows that saturating 16-bit additions yield
 * the same pixels as exact sums.
 */
#include "vix/colour/CftInternal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace
{

struct Tables : ::testing::Test
{
    static void SetUpTestSuite()
    {
        cft_BuildPlanarTables();
        CFT_InitBlockTables();
    }
};

TEST_F(Tables, PlanarTablesHoldTheirTellingValues)
{
    // 1.164 * (128 - 16) = 130.4, and neutral chroma adds nothing.
    EXPECT_EQ(CftBlueTable[128][128], 130);
    EXPECT_EQ(CftRedTable[16][128], 0u);
    EXPECT_EQ(CftRedTable[235][240], 255u << 16);
    // Green depends on both chroma bytes, so they are first merged into one column through
    // CftGreenIndexTable. Column 308 is neutral chroma, and column 0 is both bytes at 0, which
    // adds 0.392 * 128 + 0.813 * 128 = 154.2.
    EXPECT_EQ(CftGreenTable[128][308], 130 << 8);
    EXPECT_EQ(CftGreenTable[16][0], 154 << 8);
    EXPECT_EQ(CftGreenTable[235][308], 255 << 8);
    EXPECT_EQ(CftGreenIndexTable[0][0], 0);
    EXPECT_EQ(CftGreenIndexTable[128][128], 308);
    EXPECT_EQ(CftGreenIndexTable[255][255], 614);
    // sat compares before rounding: 1.164 * (Y - 16) + 1.596 * d lands near the edges.
    for (int y = 0; y < 256; ++y)
        for (int c = 0; c < 256; ++c)
        {
            const double v = 1.164 * (y - 16) + 1.596 * (c - 128);
            // Adding 0.5 and truncating rounds to nearest only for non-negative v. The test for v
            // < 0 has to come first, as converting a double of -1 or less to an unsigned type is
            // undefined.
            const uint32_t expected = v < 0 ? 0 : (v > 255 ? 255 : uint32_t(v + 0.5));
            ASSERT_EQ(CftRedTable[y][c] >> 16, expected) << y << " " << c;
        }
}

TEST_F(Tables, BlockTermsAndTheirIndexRanges)
{
    EXPECT_EQ(CftLumaTerms[16], 268959744);
    // The clamp table takes a sum already offset by 256: index 300 is value 44, the lower third
    // gives 0 and the upper third 255.
    EXPECT_EQ(CftClampTable[0], 0);
    EXPECT_EQ(CftClampTable[300], 44);
    EXPECT_EQ(CftClampTable[767], 255);
    // The declarators are initialised from left to right, so the later ones can copy redLo and
    // redHi. The starting values lie beyond any index, and the first sample replaces them.
    int redLo = 1 << 30, redHi = -redLo, greenLo = redLo, greenHi = redHi, blueOutside = 0, blueLo = redLo,
        blueHi = redHi;
    for (int y = 0; y < 256; ++y)
        for (int c = 0; c < 256; ++c)
        {
            const int red = (CftLumaTerms[y] + CftRedCrTerms[c]) >> 20;
            // The sum can be negative here, and the shift then rounds down: Y 0 with Cb 0 is about
            // -20.3 and becomes -21.
            const int blue = (CftLumaTerms[y] + CftBlueCbTerms[c]) >> 20;
            redLo = std::min(redLo, red);
            redHi = std::max(redHi, red);
            blueLo = std::min(blueLo, blue);
            blueHi = std::max(blueHi, blue);
            blueOutside += blue < 0 || blue > 767;
            for (int cr = 0; cr < 256; ++cr)
            {
                const int green = (CftLumaTerms[y] - (CftGreenCbTerms[c] + CftGreenCrTerms[cr])) >> 20;
                greenLo = std::min(greenLo, green);
                greenHi = std::max(greenHi, green);
            }
        }
    // Red and green stay within 0 to 767 for every input, so they can index a 768-entry table
    // directly. Blue leaves that range for 229 of the 65536 pairs of Y and Cb and needs a clamp
    // first.
    EXPECT_EQ(redLo, 33);
    EXPECT_EQ(redHi, 737);
    EXPECT_EQ(greenLo, 84);
    EXPECT_EQ(greenHi, 688);
    EXPECT_EQ(blueLo, -21);
    EXPECT_EQ(blueHi, 790);
    EXPECT_EQ(blueOutside, 229);
}

// Models one lane of a saturating 16-bit addition; after the clamp the cast loses nothing.
int16_t sat16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

// Over all 2^24 samples, the saturating lane sums (luma + Cb, then + Cr) give the exact sums' pixels.
// Where no sum of a (Y, Cb, lane) can leave 16 bits the two agree by construction; the rest are
// compared one Cr at a time.
void expectSaturatingEqualsExact(const CftColourTable& t)
{
    int mismatches = 0;
    int crLow[4], crHigh[4];
    for (int lane = 0; lane < 4; ++lane)
    {
        // The extremes of the Cr term per lane let the main loop decide with two comparisons
        // whether any Cr could overflow.
        crLow[lane] = crHigh[lane] = t.entries[512][lane];
        for (int cr = 0; cr < 256; ++cr)
        {
            crLow[lane] = std::min(crLow[lane], int(t.entries[512 + cr][lane]));
            crHigh[lane] = std::max(crHigh[lane], int(t.entries[512 + cr][lane]));
        }
    }
    for (int y = 0; y < 256; ++y)
        for (int cb = 0; cb < 256; ++cb)
            for (int lane = 0; lane < 4; ++lane)
            {
                const int partial = t.entries[y][lane] + t.entries[256 + cb][lane];
                const int16_t partialSat = sat16(partial);
                if (partial == partialSat && partial + crLow[lane] >= -32768 && partial + crHigh[lane] <= 32767) continue;
                for (int cr = 0; cr < 256; ++cr)
                {
                    const int add = t.entries[512 + cr][lane];
                    const int exact = std::clamp((partial + add) >> 6, 0, 255);
                    // Saturates after each addition, in the order Y + Cb, then + Cr. A partial sum
                    // of 33000 becomes 32767 and loses 233, which stays invisible as long as both
                    // results are at least 255 * 64 = 16320 and clamp to 255.
                    const int saturated = std::clamp(sat16(partialSat + add) >> 6, 0, 255);
                    mismatches += exact != saturated;
                }
            }
    EXPECT_EQ(mismatches, 0);
}

// The lanes are blue, green, red and alpha, in units of 1/64.
void expectEntry(const CftColourTable& t, int i, std::array<int, 4> lanes)
{
    SCOPED_TRACE(i);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(t.entries[i][k], lanes[size_t(k)]) << "lane " << k;
}

TEST_F(Tables, BuiltColourTablesHoldTheirTellingRows)
{
    auto t = std::make_unique<CftColourTable>();
    cft_FillStudioChroma(t->entries + 256, t->entries + 512);
    // Cb 0 is 128 below neutral: 2.017 * -128 * 64 is about -16524 for blue, and green gains 0.392
    // * 128 * 64, about 3208. Red and alpha do not depend on Cb.
    expectEntry(*t, 256 + 0, {-16524, 3208, 0, 0});
    expectEntry(*t, 256 + 255, {16396, -3182, 0, 0});
    expectEntry(*t, 512 + 0, {0, 6659, -13074, 0});
    expectEntry(*t, 512 + 255, {0, -6606, 12973, 0});
    expectEntry(*t, 256 + 128, {0, 0, 0, 0});

    // Mode 1 runs alpha from opaque (255 * 64 = 16320) at Y 16 down to 0 at Y 235, while the
    // colour lanes keep the ordinary luma: 1.164 * -16 * 64 is about -1191 at Y 0.
    CFT_MakeLumaKeyTable(1, 16, 235, t.get());
    expectEntry(*t, 0, {-1191, -1191, -1191, 16320});
    expectEntry(*t, 16, {0, 0, 0, 16320});
    expectEntry(*t, 235, {16315, 16315, 16315, 0});
    expectEntry(*t, 255, {17805, 17805, 17805, 0});
    CFT_MakeLumaKeyTable(0, 100, 200, t.get());
    EXPECT_EQ(t->entries[200][3], 254 * 64); // 100 * (255.0 / 100) falls just short of 255
    EXPECT_EQ(t->entries[99][3], 0);
    EXPECT_EQ(t->entries[201][3], 16320);
    for (int mode : {0, 1})
    {
        CFT_MakeLumaKeyTable(mode, 50, 50, t.get()); // no ramp: the key value itself is transparent
        EXPECT_EQ(t->entries[50][3], 0);
        EXPECT_EQ(t->entries[49][3], mode == 1 ? 16320 : 0);
        EXPECT_EQ(t->entries[51][3], mode == 1 ? 0 : 16320);
    }

    // Luma climbs to a peak at 133 and 134 and falls again, so two separate Y values can give one
    // brightness. The peak of 17359 is 271 in pixel units and relies on the final clamp. Of the
    // three alpha arguments, the first is stored as passed and the other two are multiplied by 64.
    CFT_MakeFoldedLumaTableA(t.get(), 255, 1, 2);
    const std::pair<int, int> foldedA[] = {{17, 148}, {126, 16320}, {133, 17359}, {134, 17359}, {141, 16320}, {251, 0}};
    for (auto [y, v] : foldedA)
        EXPECT_EQ(t->entries[y][0], v) << y;
    EXPECT_EQ(t->entries[8][3], 255); // alpha 255 >> 6 = 3
    EXPECT_EQ(t->entries[9][3], 64);
    EXPECT_EQ(t->entries[134][3], 128);
    CFT_MakeFoldedLumaTableB(t.get(), 7, 1, 2);
    const std::pair<int, int> foldedB[] = {{0, -1160}, {63, -1160}, {69, 297},  {123, 16320},
                                           {127, 17507}, {128, 17496}, {136, 16320}, {246, 147}, {247, 0}};
    for (auto [y, v] : foldedB)
        EXPECT_EQ(t->entries[y][0], v) << y;
    EXPECT_EQ(t->entries[47][3], 7);
    EXPECT_EQ(t->entries[48][3], 64);
    EXPECT_EQ(t->entries[129][3], 64);
    EXPECT_EQ(t->entries[130][3], 128);

    CFT_MakeToneCurveTable(t.get());
    expectEntry(*t, 0, {0, 0, 0, 16320});
    // The tone curve maps Y 16 to 24, and 24 * 64 = 1536.
    expectEntry(*t, 16, {1536, 1536, 1536, 16320});
    expectEntry(*t, 255, {15744, 15744, 15744, 16320});
    expectEntry(*t, 256 + 0, {-14186, 2733, 20, 0});
    expectEntry(*t, 256 + 255, {14059, -2707, -19, 0});
    expectEntry(*t, 512 + 0, {50, 5733, -11186, 0});
    expectEntry(*t, 512 + 255, {-48, -5680, 11086, 0});
}

TEST_F(Tables, ToneCurvesMatricesAndTheYcc422ToneTable)
{
    CftToneCurves c;
    cft_BuildToneCurves(&c);
    // The points sit around the bends: 1.5 per step up to 16, then 0.5 (24 + 159 * 0.5 = 103.5 at
    // 175), and 2 per step from 192 (120 + 63 * 2 = 246).
    const std::pair<int, double> luma[] = {{15, 22.5}, {16, 24}, {175, 103.5}, {191, 119}, {192, 120}, {255, 246}};
    for (auto [i, v] : luma)
        EXPECT_DOUBLE_EQ(c.luma[i], v) << i;
    const std::pair<int, double> chroma[] = {{128, 128},        {129, 128 + 1 / 3.0}, {152, 136},
                                             {153, 137.1538462}, {255, 254.8461538}, {1, 1.1538462},
                                             {0, 0}};
    for (auto [i, v] : chroma)
        EXPECT_NEAR(c.chroma[i], v, 1e-6) << i;

    double n[9], p[9];
    cft_InvertMatrix3(CftRgbToYccFull, n);
    // Rows are red, green and blue, columns Y, Cb and Cr, scaled by 64 to match the lanes; hence
    // the 64 for Y in each row.
    const double nExpected[9] = {64, -0.15766, 87.39743, 64, -21.34779, -44.78857, 64, 110.83821, -0.39022};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(n[i], nExpected[i], 1e-4) << i;
    cft_MultiplyMatrix3(CftRgbToYccStudio, n, p);
    EXPECT_NEAR(p[0], 0.8590000048, 1e-9);
    EXPECT_NEAR(p[4], 0.8577111746, 1e-9);
    EXPECT_NEAR(p[8], 0.8574589050, 1e-9);

    auto tone = std::make_unique<CftYcc422ToneTable>();
    CFT_MakeYcc422ToneTable(tone.get());
    // Tone curve first, then studio range: Y 255 becomes 246, and 246 * 0.859 + 16 = 227.3 gives
    // 227.
    const std::pair<int, int> ys[] = {{0, 16}, {16, 37}, {128, 85}, {255, 227}};
    for (auto [i, y] : ys)
    {
        // The two luma and two chroma terms land in bytes 6, 4, 5 and 7, so four lookups combine
        // into one pixel pair without overlapping.
        EXPECT_EQ(tone->entries[2 * i], uint64_t(y) << 48) << i;
        EXPECT_EQ(tone->entries[2 * i + 1], uint64_t(y) << 32) << i;
    }
    const std::pair<int, int> cs[] = {{0, 18}, {128, 128}, {255, 236}};
    for (auto [i, v] : cs)
    {
        EXPECT_EQ(tone->entries[512 + i], uint64_t(v) << 40) << i;
        EXPECT_EQ(tone->entries[768 + i], uint64_t(v) << 56) << i;
    }
}

TEST_F(Tables, SaturatingLaneSumsEqualExactSumsForEveryTable)
{
    // One allocation serves all the built variants, so each must be checked before the next build
    // overwrites it.
    auto t = std::make_unique<CftColourTable>();
    {
        SCOPED_TRACE("studio");
        expectSaturatingEqualsExact(CftStudioColourTable);
    }
    {
        SCOPED_TRACE("full range");
        expectSaturatingEqualsExact(CftFullRangeColourTable);
    }
    CFT_MakeLumaKeyTable(1, 16, 235, t.get());
    {
        SCOPED_TRACE("luma key");
        expectSaturatingEqualsExact(*t);
    }
    CFT_MakeFoldedLumaTableA(t.get(), 1, 2, 3);
    {
        SCOPED_TRACE("folded A");
        expectSaturatingEqualsExact(*t);
    }
    CFT_MakeFoldedLumaTableB(t.get(), 1, 2, 3);
    {
        SCOPED_TRACE("folded B");
        expectSaturatingEqualsExact(*t);
    }
    CFT_MakeToneCurveTable(t.get());
    {
        SCOPED_TRACE("tone curve");
        expectSaturatingEqualsExact(*t);
    }
    // Y = 255, Cb = 255: the blue lane passes 32767 and comes out 255 either way.
    EXPECT_GT(CftStudioColourTable.entries[255][0] + CftStudioColourTable.entries[511][0], 32767);
}

} // namespace
