// The float and 16-bit transform stages: DC-only fills, full transforms, masks and the reduced
// stage, each with the processor's kernels and with the features forced absent.
#include "tests/vix/kernels/support/KernelSetup.h"
#include "vix/kernels/DctModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using vixtest::Features;

// Drives the float and 16-bit DCT entry points with mostly DC-only blocks and compares the samples
// with exact expected values, chiefly at rounding ties and range limits. The fixture forces a
// processor-feature state, then wires one job to its own coefficient, work and output arrays, so
// the float tests only change coefficients, flags or the mask before a call. Outputs start at
// 0x1234, which lets a test tell an untouched sample from a written one. The integer tests pass
// their own block and use just the first output array.
class DctTransform : public testing::TestWithParam<Features>
{
protected:
    void SetUp() override
    {
        scope_ = std::make_unique<vixtest::FeatureScope>(GetParam());
        // The clear comes before the pointers are stored, so nothing it resets can undo them.
        DCT_ClearF32Job(&job);
        job.coefBlocks = &coefficients[0][0];
        job.workArea = work;
        job.outBlocks = outPointers;
        for (int i = 0; i < 6; ++i)
        {
            outPointers[i] = out[i];
            for (int16_t& s : out[i])
                s = 0x1234;
        }
    }
    // One block holding only `dc` at index 0, through the float stage with the given flag.
    int16_t floatDc(float dc, bool full)
    {
        coefficients[0][0] = dc;
        job.blockFlags[0] = full ? 1 : 0;
        // Bit 31 alone selects block 0. A lone DC must give 64 equal samples in both modes, so the
        // loop below holds whichever flag was passed.
        DCT_IdctF32Blocks(&job, 0x80000000u);
        for (int i = 1; i < 64; ++i)
            EXPECT_EQ(out[0][i], out[0][0]) << "sample " << i;
        return out[0][0];
    }

    std::unique_ptr<vixtest::FeatureScope> scope_;
    alignas(16) float coefficients[6][64] = {};
    alignas(16) float work[64] = {};
    alignas(16) int16_t out[6][64];
    int16_t* outPointers[6];
    DctF32Job job;
};

TEST_P(DctTransform, FloatFillRoundsHalvesAwayFromZeroInSinglePrecision)
{
    // 0.49999997f + 0.5f rounds up to 1.0f in single precision, so truncation gives 1. 40000 keeps
    // its low 16 bits: 40000 - 65536 = -25536.
    const std::pair<float, int16_t> cases[] = {
        {2.5f, 3},          {-2.5f, -3},
        {0.49999997f, 1},   {100.375f, 100},
        {40000.0f, -25536},                                                // fill keeps low 16 bits
        {3e9f, 0},          {std::numeric_limits<float>::quiet_NaN(), 0}}; // -2^31: low bits 0
    for (auto [dc, expected] : cases)
        EXPECT_EQ(floatDc(dc, false), expected) << dc;
}

TEST_P(DctTransform, FloatFullTransformRoundsTiesToEvenAndSaturates)
{
    // Out-of-range values clamp here instead of wrapping. NaN and positive infinity both end at
    // the lower limit, as a conversion result of -2^31 saturates to -32768.
    const std::pair<float, int16_t> cases[] = {{2.5f, 2},
                                               {-40000.0f, -32768},
                                               {40000.0f, 32767},
                                               {std::numeric_limits<float>::quiet_NaN(), -32768},
                                               {std::numeric_limits<float>::infinity(), -32768}};
    for (auto [dc, expected] : cases)
        EXPECT_EQ(floatDc(dc, true), expected) << dc;
}

TEST_P(DctTransform, FloatMaskSelectsBlocksFromBitThirtyOneDown)
{
    for (int b = 0; b < 6; ++b)
        coefficients[b][0] = float(8 * (b + 1));
    job.blockMask = 0x48000000u; // blocks 1 and 4
    // Block 1 takes the full transform and block 4 the fill, so one masked call covers both
    // routes.
    job.blockFlags[1] = 1;
    DCT_IdctF32Cbp(&job);
    for (int b = 0; b < 6; ++b)
    {
        int16_t expected = b == 1 ? 16 : b == 4 ? 40 : 0x1234;
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(out[b][i], expected) << "block " << b << " sample " << i;
    }
    // The mask still names only blocks 1 and 4, so six correct blocks show that this call ignores
    // it.
    DCT_IdctF32All(&job);
    for (int b = 0; b < 6; ++b)
        EXPECT_EQ(out[b][63], 8 * (b + 1));
}

TEST_P(DctTransform, FloatReducedStageRoundsInDoubleAndWritesSampleZeroOnly)
{
    // In double, 0.49999997 + 0.5 stays below 1 and gives 0, unlike the fill's 1. 70000 wraps to
    // 70000 - 65536 = 4464.
    const std::pair<float, int16_t> cases[] = {
        {2.5f, 3}, {-0.5f, -1},      {0.49999997f, 0},
        {0.0f, 0}, {70000.0f, 4464}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (auto [dc, expected] : cases)
    {
        coefficients[2][0] = dc;
        DCT_ReducedF32Blocks(&job, 0x20000000u);
        EXPECT_EQ(out[2][0], expected) << dc;
        for (int i = 1; i < 64; ++i)
            ASSERT_EQ(out[2][i], 0x1234);
    }
    job.blockMask = 0x04000000u; // block 5 only
    coefficients[5][0] = -7.5f;
    DCT_ReducedF32Cbp(&job);
    EXPECT_EQ(out[5][0], -8);
    EXPECT_EQ(out[4][0], 0x1234);
    // Block 4 has a zero DC, so 0 in place of 0x1234 proves it was processed although the mask
    // leaves it out.
    DCT_ReducedF32All(&job);
    EXPECT_EQ(out[4][0], 0);
}

TEST_P(DctTransform, IntegerFillRoundsHalfAwayFromZero)
{
    // The fill value is DC / 8: 20 / 8 = 2.5 becomes 3. 32767 plus a rounding bias of 4 no longer
    // fits int16_t, so a 16-bit sum would flip the sign.
    const std::pair<int16_t, int16_t> cases[] = {{20, 3}, {-20, -3},       {1, 0},
                                                 {-1, 0}, {-32768, -4096}, {32767, 4096}};
    alignas(16) int16_t block[64] = {};
    for (auto [dc, expected] : cases)
    {
        block[0] = dc;
        DCT_IdctS16Block(block, out[0], 0);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(out[0][i], expected) << dc << " sample " << i;
    }
}

TEST_P(DctTransform, IntegerFullTransformOfDcSplitsTheTieByRow)
{
    struct Case
    {
        int16_t dc;
        int16_t rows015, others;
    };
    // 20 / 8 = 2.5 goes up to 3 in rows 0, 1 and 5 and down to 2 elsewhere; -2.5 likewise goes up
    // to -2 in those rows. Values off a tie, such as 2047 / 8 = 255.875, agree in all rows.
    const Case cases[] = {{20, 3, 2}, {-20, -2, -3}, {8, 1, 1}, {2047, 256, 256}, {-2048, -256, -256}};
    alignas(16) int16_t block[64] = {};
    for (const Case& c : cases)
    {
        block[0] = c.dc;
        DCT_IdctS16Block(block, out[0], 1);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(out[0][8 * y + x], (y == 0 || y == 1 || y == 5) ? c.rows015 : c.others)
                    << c.dc << " row " << y;
    }
}

TEST_P(DctTransform, IntegerFullTransformOfOneHarmonic)
{
    // 100 * cos((2x + 1) * pi / 16) / (4 * sqrt(2)) gives 17.34, 14.70, 9.82 and 3.45 before
    // rounding, then the same values mirrored and negated.
    const int16_t wave[8] = {17, 15, 10, 3, -3, -10, -15, -17};
    alignas(16) int16_t block[64] = {};
    block[1] = 100; // row 0, column 1
    DCT_IdctS16Block(block, out[0], 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(out[0][8 * y + x], wave[x]) << y << "," << x;
    // The first harmonic must be cleared or the two would add up. The transposed input then has to
    // give the transposed output.
    block[1] = 0;
    block[8] = 100; // row 1, column 0
    DCT_IdctS16Block(block, out[0], 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(out[0][8 * y + x], wave[y]) << y << "," << x;
}

TEST_P(DctTransform, IntegerReducedWritesTheRoundedDcOnly)
{
    alignas(16) int16_t block[64] = {};
    // -83 / 8 = -10.375, which rounds to -10.
    block[0] = -83;
    block[1] = 500; // not looked at
    DCT_ReducedS16Block(block, out[0], 1);
    EXPECT_EQ(out[0][0], -10);
    for (int i = 1; i < 64; ++i)
        ASSERT_EQ(out[0][i], 0x1234);
}

INSTANTIATE_TEST_SUITE_P(Features, DctTransform, testing::Values(Features::Native, Features::Absent),
                         [](const auto& info) { return vixtest::featuresName(info.param); });

} // namespace
