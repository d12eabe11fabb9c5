/*
 * Checks the process-wide colour queries and the test that decides whether a frame's addresses,
 * sizes and pitch suit the SSE path. The feature mask and the one-sample mode outlive a test, so
 * both are put back to zero after use, while the name at load is read in a fresh process.
 */
#include "tests/vix/support/FreshProcess.h"
#include "vix/colour/CftInternal.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace
{

TEST(Frame, FeatureQueriesAnswerOneOnX8664AndTheSeamTurnsThemOff)
{
    for (int round = 0; round < 2; ++round)
    {
        EXPECT_EQ(CFT_IsSse2Available(), 1);
        EXPECT_EQ(CFT_IsSseAvailable(), 1);
        EXPECT_EQ(CFT_IsMmxAvailable(), 1);
        EXPECT_EQ(CFT_CheckCpu(), 1);
    }
    // Only the masked features change their answer: SSE2 still reports 1 while SSE is off.
    cft_SetFeaturesOffForTest(CftFeature_Sse | CftFeature_Mmx);
    EXPECT_EQ(CFT_IsSseAvailable(), 0);
    EXPECT_EQ(CFT_IsMmxAvailable(), 0);
    EXPECT_EQ(CFT_IsSse2Available(), 1);
    cft_SetFeaturesOffForTest(0);
    EXPECT_EQ(CFT_IsSseAvailable(), 1);
}

TEST(Frame, NameModeAndZero)
{
    // The name at load, before any conversion of the process has named itself.
    vixtest::inFreshProcess(
        [] {
            EXPECT_STREQ(CFT_GetFunctionName(),
                         "This CFT function doesn't support the function to get own name");
        });
    cft_SetFunctionName("x");
    EXPECT_STREQ(CFT_GetFunctionName(), "x");
    EXPECT_EQ(CFT_GetOneSampleMode(), 0);
    CFT_SetOneSampleMode(7);
    EXPECT_EQ(CFT_GetOneSampleMode(), 7);
    CFT_SetOneSampleMode(0);
    EXPECT_EQ(CFT_GetZero(), 0);
    int a, b, c;
    EXPECT_EQ(CFT_PassThrough(&a, &b, &c), &c);
}

TEST(Frame, SseTestLooksAtAddressesSizesAndPitch)
{
    // Aligned so that a + 8 and a + 40 fall at 8 mod 16. The block is far smaller than the frames
    // described, so the checks must not read pixels.
    alignas(16) static uint8_t block[64];
    uint8_t* a = block;
    struct Case
    {
        const char* what;
        int width, height, pitch, bpp;
        int misalign; // 0 none, 1 luma, 2 chroma, 3 target
        int expected;
    };
    // Width 1000 rounds up to 1008, which takes 4032 bytes a row against a pitch of 4000. In the
    // last case 2^30 * 4 is 2^32, which wraps to 0 in 32 bits and would seem to fit.
    const Case cases[] = {
        {"1080p argb", 1920, 1080, 7680, 4, 0, 1},
        {"bottom-up", 1920, 1080, -7680, 4, 0, 1},
        {"1080p rgb888", 1920, 1080, 5760, 3, 0, 1},
        {"pitch short by one", 1920, 1080, 7679, 4, 0, 0},
        {"width 1000", 1000, 1080, 4000, 4, 0, 0},
        {"height 1082", 1920, 1082, 7680, 4, 0, 0},
        {"chroma at 8 mod 16", 1920, 1080, 7680, 4, 2, 0},
        {"luma at 8 mod 16", 1920, 1080, 7680, 4, 1, 0},
        {"target at 8 mod 16", 1920, 1080, 7680, 4, 3, 0},
        {"empty width", 0, 1080, 0, 4, 0, 1},
        {"most negative pitch", 1920, 1080, INT_MIN, 4, 0, 1},
        {"huge width", 1 << 30, 4, INT_MAX, 4, 0, 0}, // align16(W) * 4 overflows 32 bits
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CftPlaneSet planes{c.misalign == 1 ? a + 8 : a, a + 16, c.misalign == 2 ? a + 40 : a + 32, 0, 0, 0, 0};
        CftTarget target{c.misalign == 3 ? a + 8 : a, c.width, c.height, c.pitch};
        EXPECT_EQ(cft_IsSseFrame(&planes, &target, c.bpp), c.expected);
        // This check takes no pixel size, so it is compared for four-byte pixels only.
        if (c.bpp == 4) { EXPECT_EQ(cft_IsSimdFrame(&planes, &target), c.expected); }
    }
}

} // namespace
