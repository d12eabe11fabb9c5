// Block stores and motion-compensated predictions through the installed tables, with the processor's
// routines and with the features forced absent.
#include "tests/vix/kernels/support/KernelSetup.h"
#include "vix/kernels/MpvPixel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{

using vixtest::Features;

// Checks block stores and predictions through the installed function tables, against values worked
// out by hand or by a simple scalar formula. The fixture holds a feature scope for the length of a
// test, so the tables are used in the state the parameter asks for. Store routine 0 writes
// residuals and routine 1 adds them to the plane, both walking a list that ends with a null entry.
// The prediction index is a set of bits: 1 interpolates vertically, 2 horizontally, 4 selects
// 16-wide blocks and 8 averages with the destination.
class PixelRoutine : public testing::TestWithParam<Features>
{
protected:
    void SetUp() override { scope_ = std::make_unique<vixtest::FeatureScope>(GetParam()); }
    std::unique_ptr<vixtest::FeatureScope> scope_;
};

// One residual against one prediction sample, stored with the table's routine.
uint8_t storeOne(int index, uint8_t prediction, int16_t residual)
{
    alignas(16) int16_t block[64] = {};
    block[0] = residual;
    uint8_t plane[8 * 8] = {};
    plane[0] = prediction;
    // The second entry is the terminator, needed even for a single block.
    MpvBlockStoreEntry list[2] = {{block, plane, 8}, {nullptr, nullptr, 0}};
    mpvBlockStoreFuncs[index](list);
    return plane[0];
}

TEST_P(PixelRoutine, PutSaturatesResiduals)
{
    // The prediction of 77 must have no influence, since routine 0 overwrites the plane.
    const std::pair<int16_t, uint8_t> cases[] = {{-1, 0}, {255, 255}, {256, 255}, {-32768, 0}, {100, 100}};
    for (auto [residual, expected] : cases)
        EXPECT_EQ(storeOne(0, 77, residual), expected) << residual;
}

TEST_P(PixelRoutine, AddWrapsInSixteenBitsBeforeSaturating)
{
    struct Case
    {
        uint8_t prediction;
        int16_t residual;
        uint8_t expected;
    };
    // 1 + 32767 wraps to -32768 and clamps to 0, where a saturating 16-bit add would give 255. 0 +
    // 32767 does not wrap and gives 255.
    const Case cases[] = {{250, 10, 255}, {3, -5, 0}, {1, 32767, 0}, {0, 32767, 255}, {100, -30, 70}};
    for (const Case& c : cases)
        EXPECT_EQ(storeOne(1, c.prediction, c.residual), c.expected)
            << int(c.prediction) << "+" << c.residual;
}

TEST_P(PixelRoutine, OneEntryListChangesExactlyItsSixtyFourSamples)
{
    alignas(16) int16_t block[64];
    for (int i = 0; i < 64; ++i)
        block[i] = int16_t(i + 1);
    for (int index : {0, 1})
    {
        // A field pitch: every second plane row is written.
        std::vector<uint8_t> plane(40 * 20, 0xEE);
        // Starting at row 1, column 3 with twice the plane's pitch, the block lands on rows 1, 3,
        // up to 15, columns 3 to 10.
        MpvBlockStoreEntry list[2] = {{block, plane.data() + 40 + 3, 80}, {nullptr, nullptr, 0}};
        mpvBlockStoreFuncs[index](list);
        int changed = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x)
            {
                bool inside = y >= 1 && (y - 1) % 2 == 0 && (y - 1) / 2 < 8 && x >= 3 && x < 11;
                uint8_t sample = plane[40 * y + x];
                if (!inside)
                {
                    ASSERT_EQ(sample, 0xEE) << y << "," << x;
                    continue;
                }
                int r = (y - 1) / 2, c = x - 3;
                const int v = r * 8 + c + 1;
                // The add starts from 0xEE = 238, so values of 17 and above reach the 255 limit.
                ASSERT_EQ(sample, index == 0 ? v : std::min(0xEE + v, 255)) << y << "," << x;
                ++changed;
            }
        // Guards the inside test itself: it must have picked eight rows of eight columns.
        EXPECT_EQ(changed, 64);
    }
}

// The prediction of one sample through table entry `index`: s holds (s[c], s[c + 1]) on the first row
// and the partner row's pair below; d is the destination's sample.
uint8_t predictOne(int index, uint8_t a, uint8_t b, uint8_t c, uint8_t e, uint8_t d)
{
    uint8_t source[18 * 32] = {}; // copies given two rows handle eight
    source[0] = a;
    source[1] = b;
    source[32] = c;
    source[33] = e;
    uint8_t destination[32 * 16] = {};
    destination[0] = d;
    // Partner distance and row step are both one 32-byte row, so c and e serve as the row below a
    // and b.
    mpvPredictFuncs[index](source, destination, 32, 32, 2);
    return destination[0];
}

TEST_P(PixelRoutine, HalfSampleInterpolationRoundsUp)
{
    for (int wide : {0, 4})
    {
        // (1 + 2 + 1) >> 1 = 2, and for the vertical case below (4 + 7 + 1) >> 1 = 6.
        EXPECT_EQ(predictOne(2 | wide, 1, 2, 0, 0, 0), 2) << wide; // horizontal
        EXPECT_EQ(predictOne(1 | wide, 4, 0, 7, 0, 0), 6) << wide; // vertical
        // Averaging in two rounded steps would give 1 here. The destination's 9 must not show, as
        // bit 3 is clear.
        EXPECT_EQ(predictOne(3 | wide, 0, 1, 0, 0, 9), 0)
            << wide; // (1 + 2) >> 2, not the average of averages
        // The sum 1019 + 2 does not fit in 8 bits, so this fails if the intermediate is too
        // narrow.
        EXPECT_EQ(predictOne(3 | wide, 255, 255, 255, 254, 0), 255) << wide;
        EXPECT_EQ(predictOne(0 | wide, 200, 0, 0, 0, 17), 200) << wide;
    }
}

TEST_P(PixelRoutine, AverageRoutinesRoundTheSecondPredictionIn)
{
    for (int wide : {0, 4})
    {
        EXPECT_EQ(predictOne(8 | wide, 0, 0, 0, 0, 1), 1) << wide;
        // (200 + 100 + 1) >> 1 = 150.
        EXPECT_EQ(predictOne(8 | wide, 200, 0, 0, 0, 100), 150) << wide;
        EXPECT_EQ(predictOne(10 | wide, 0, 255, 0, 0, 0), 64) << wide; // (128 + 0 + 1) >> 1
        // The interpolation gives (1 + 2) >> 2 = 0 first, and averaging with the destination then
        // gives (0 + 1 + 1) >> 1 = 1.
        EXPECT_EQ(predictOne(11 | wide, 0, 1, 0, 0, 1), 1) << wide;
        // The vertical value 6 is averaged with 0: (6 + 0 + 1) >> 1 = 3.
        EXPECT_EQ(predictOne(9 | wide, 4, 0, 7, 0, 0), 3) << wide;
    }
}

TEST_P(PixelRoutine, CopiesHandleTheirFullOrHalfHeight)
{
    struct Case
    {
        int index, width, rows, written;
    };
    // A copy writes its full height only when rows equals that height, 8 for narrow and 16 for
    // wide. Other counts give half, so the 8-wide copy asked for 16 rows writes 4.
    const Case cases[] = {{0, 8, 8, 8},    {0, 8, 4, 4},  {0, 8, 16, 4},
                          {4, 16, 16, 16}, {4, 16, 8, 8}, {12, 16, 8, 8}};
    std::vector<uint8_t> source(48 * 20, 90);
    for (const Case& c : cases)
    {
        std::vector<uint8_t> plane(48 * 20, 10);
        mpvPredictFuncs[c.index](source.data(), plane.data() + 48 + 2, 48, 48, c.rows);
        int changed = 0;
        // Source 90 over background 10 gives 90, or (90 + 10 + 1) >> 1 = 50 when averaged, so a
        // written sample always differs from 10.
        for (size_t i = 0; i < plane.size(); ++i)
            changed += plane[i] != 10;
        EXPECT_EQ(changed, c.width * c.written) << c.index << " rows " << c.rows;
    }
}

TEST_P(PixelRoutine, PartnerRowDifferentFromRowStep)
{
    // A field's rows: partner two plane rows below, row step one.
    std::vector<uint8_t> source(24 * 24);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 7 + (i >> 3));
    // Only odd indices interpolate vertically and so make use of the partner row.
    for (int index : {1, 3, 5, 7, 9, 11, 13, 15})
    {
        const int width = (index & 4) ? 16 : 8;
        std::vector<uint8_t> plane(24 * 24, 50), expected = plane;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < width; ++x)
            {
                const uint8_t* s = source.data() + 24 * y + x;
                // Offset 48 is two rows of 24, while y advances one row at a time; a routine that
                // reused the next processed row as partner would fail here.
                int p = (index & 2) ? (s[0] + s[1] + s[48] + s[49] + 2) >> 2 : (s[0] + s[48] + 1) >> 1;
                // The reference reads the old sample, 50, before overwriting it, as the averaging
                // routines must.
                uint8_t& d = expected[24 * y + x];
                d = uint8_t((index & 8) ? (p + d + 1) >> 1 : p);
            }
        mpvPredictFuncs[index](source.data(), plane.data(), 48, 24, 8);
        EXPECT_EQ(plane, expected) << index;
    }
}

INSTANTIATE_TEST_SUITE_P(Features, PixelRoutine, testing::Values(Features::Native, Features::Absent),
                         [](const auto& info) { return vixtest::featuresName(info.param); });

TEST(PixelTables, InstallersChooseTheVariantByTheFeatureQuery)
{
    {
        // The inner block ends this scope before the native one begins, so the two feature states
        // do not overlap.
        vixtest::FeatureScope absent(Features::Absent);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(mpvPredictFuncs[i], mpvPlainPredictFuncs[i]) << i;
        EXPECT_EQ(mpvBlockStoreFuncs[0], MPVREC_PutBlocks);
        EXPECT_EQ(mpvBlockStoreFuncs[1], MPVREC_AddBlocks);
    }
    vixtest::FeatureScope native(Features::Native);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(mpvPredictFuncs[i], mpvSimdPredictFuncs[i]) << i;
    EXPECT_EQ(mpvBlockStoreFuncs[1], mpvSimdBlockStoreFuncs[1]);
}

} // namespace
