// Prediction and store of one macroblock against a direct computation: clamped vectors, half-sample
// flags and offsets of luma and chroma, the reduced-size rounding and its four interpolations.
#include "port/sys/Cpu.h"
#include "tools/vxm/MpvDriver.h"
#include "vix/kernels/MpvPixel.h"
#include "vix/mpeg/MpvMacroblock.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using vixtest::MpvFrame;

// Exercises prediction, block storing and reduced-size reconstruction of a single macroblock by
// calling the routines directly on a handle whose fields are set by hand, so no stream is parsed.
// The fixture starts the library, and pattern() fills a reference picture of 4 by 3 macroblocks,
// allocates the output and attaches both to the handle. A test then sets the macroblock address,
// from which the routines take their position, runs a routine and reads the output planes.
// Predictions are checked against predicted(), which computes a sample straight from the reference
// plane.
class MpvReconTest : public ::testing::Test
{
protected:
    std::vector<uint8_t> work;
    MpvHandle* h = nullptr;
    MpvFrame ref, out;
    static constexpr int kCols = 4, kRows = 3;

    void SetUp() override
    {
        port::sys::setCpuCountOverrideForTest(1);
        mpvM2vHooks = MpvM2vHooks{};
        // The library works in this memory from MPV_Init on, so it is a fixture member and
        // outlives the MPV_Finish in TearDown.
        work.assign(size_t(MPV_WorkSize(8)), 0);
        ASSERT_EQ(MPV_Init(8, work.data()), 0u);
        h = MPV_Create();
        h->picAtr.mbColumns = kCols;
        h->picAtr.mbRows = kRows;
        // Addresses count from 0 along the rows: the last of the 12 macroblocks is 11.
        h->lastMbAddress = kCols * kRows - 1;
    }
    void TearDown() override
    {
        MPV_Destroy(h);
        MPV_Finish();
        port::sys::setCpuCountOverrideForTest(0);
    }
    void pattern(bool reduced)
    {
        ref.allocate(kCols, kRows, reduced);
        out.allocate(kCols, kRows, reduced);
        // Values wrap at 256. Neighbours in a row differ by 7 and each new row adds another 13, so
        // a prediction taken from a wrong offset gives different samples.
        for (int i = 0; i < ref.yPitch * ref.yRows; ++i)
            ref.y[i] = uint8_t(i * 7 + (i / ref.yPitch) * 13);
        for (int i = 0; i < ref.cPitch * ref.cRows; ++i)
        {
            // Cb and Cr use different steps, so swapped chroma planes would show.
            ref.cb[i] = uint8_t(i * 5 + (i / ref.cPitch) * 11);
            ref.cr[i] = uint8_t(i * 3 + (i / ref.cPitch) * 17);
        }
        h->out = out.desc();
        h->frm.forward = ref.desc();
    }
    // Half-sample prediction at (x, y) half samples from sample (px, py) of a plane.
    static int predicted(const uint8_t* plane, int pitch, int px, int py, int x, int y)
    {
        // The shift rounds down and the low bit is the half flag, for negative vectors too: x = -3
        // gives offset -2 plus a half, the mean of samples -2 and -1.
        const int sx = px + (x >> 1), sy = py + (y >> 1);
        const uint8_t* p = plane + sy * pitch + sx;
        if (!(x & 1) && !(y & 1)) return p[0];
        if (!(y & 1)) return (p[0] + p[1] + 1) / 2;
        if (!(x & 1)) return (p[0] + p[pitch] + 1) / 2;
        return (p[0] + p[1] + p[pitch] + p[pitch + 1] + 2) / 4;
    }
};

TEST_F(MpvReconTest, PredictionClampsAndPicksHalfSamples)
{
    struct Case
    {
        int row, col, x, y;
        // The vector expected after clamping, in half samples, and how many of its two components
        // were clamped. In row 1 of 3 a block can move down 16 samples, so y = 100 becomes 32.
        int clampedX, clampedY, counted;
    } cases[] = {
        {0, 0, -1, -1, 0, 0, 2},       // top-left corner
        {1, 1, 3, 0, 3, 0, 0},         // luma half flag, offset 1; chroma xc = 1
        {1, 1, -3, 0, -3, 0, 0},       // chroma xc = -1: half flag, offset -1
        {1, 2, 5, -7, 5, -7, 0},       // both half flags
        {2, 3, 40, 40, 0, 0, 2},       // bottom-right corner
        {1, 0, -40, 100, 0, 32, 2},    // clamped to the nearer bound
        {0, 1, 64, 0, 64, 0, 0},       // exactly at the bound
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.col << " (" << c.x << "," << c.y << ")");
        pattern(false);
        mpv_SetAddress(h, c.row * kCols + c.col);
        h->clampedVectors = 0;
        const int32_t v[2] = {c.x, c.y};
        mpv_PredictBlock(h, &h->frm.forward, v, 0);
        EXPECT_EQ(h->clampedVectors, c.counted);
        // Chroma vectors halve toward zero, unlike the shift in predicted(): -7 / 2 is -3, where a
        // shift would give -4.
        const int xc = c.clampedX / 2, yc = c.clampedY / 2;
        bool lumaOk = true, chromaOk = true;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                lumaOk &= out.y[(16 * c.row + y) * out.yPitch + 16 * c.col + x] ==
                          predicted(ref.y, ref.yPitch, 16 * c.col + x, 16 * c.row + y, c.clampedX, c.clampedY);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                const int at = (8 * c.row + y) * out.cPitch + 8 * c.col + x;
                chromaOk &= out.cb[at] == predicted(ref.cb, ref.cPitch, 8 * c.col + x, 8 * c.row + y, xc, yc);
                chromaOk &= out.cr[at] == predicted(ref.cr, ref.cPitch, 8 * c.col + x, 8 * c.row + y, xc, yc);
            }
        EXPECT_TRUE(lumaOk);
        EXPECT_TRUE(chromaOk);
    }
}

TEST_F(MpvReconTest, StoreWritesOnlyTheCodedBlocks)
{
    pattern(false);
    mpv_SetAddress(h, 5);
    // Block b holds 10 * (b + 1), from 10 for Y0 to 60 for Cr, so a sum over the background of 100
    // tells which block was written.
    for (int b = 0; b < 6; ++b)
        for (int i = 0; i < 64; ++i)
            h->ctx.outBlocks[b][i] = int16_t(10 * (b + 1));
    std::fill(out.y, out.y + out.yPitch * out.yRows, uint8_t(100));
    std::fill(out.cb, out.cb + out.cPitch * out.cRows, uint8_t(100));
    mpv_StoreBlocks(h, 0u, 1); // cbp 0: nothing
    EXPECT_EQ(out.y[16 * out.yPitch + 16], 100);
    // The pattern sits in the top byte, Y0 at 0x20 down to Cr at 0x01. Y0 gives 100 + 10 = 110 and
    // Y3 100 + 40 = 140, while Y1 and Y2 keep 100.
    mpv_StoreBlocks(h, uint32_t(0x20 | 0x04 | 0x02) << 24, 1); // Y0, Y3, Cb added
    EXPECT_EQ(out.y[16 * out.yPitch + 16], 110);
    EXPECT_EQ(out.y[16 * out.yPitch + 24], 100);
    EXPECT_EQ(out.y[24 * out.yPitch + 16], 100);
    EXPECT_EQ(out.y[31 * out.yPitch + 31], 140);
    EXPECT_EQ(out.cb[8 * out.cPitch + 8], 150);
    mpv_StoreBlocks(h, 0xFF000000u, 0); // intra: every block stored
    EXPECT_EQ(out.y[24 * out.yPitch + 16], 30);
    EXPECT_EQ(out.cr[15 * out.cPitch + 15], 60);
}

TEST_F(MpvReconTest, ReducedScaleAndInterpolation)
{
    // Half samples at the reduced scale: v / 8 to nearest, halves away from zero.
    const int scale[][2] = {{12, 2}, {-12, -2}, {4, 1}, {3, 0}, {-4, -1}, {-3, 0}, {16, 2}, {20, 3}};
    for (auto [v, expected] : scale)
        EXPECT_EQ(mpv_ReducedScale(v), expected) << v;

    h->ctx.conditions[MpvCondition_ReducedMode] = 1;
    // The four interpolation cases: (h, v) half flags from vectors 0, 4, 32 + 4, 4 (half samples).
    const int vectors[][2] = {{0, 0}, {4, 0}, {0, 4}, {4, 4}, {12, 0}};
    for (auto [x, y] : vectors)
    {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        pattern(true);
        mpv_SetAddress(h, 5); // row 1, column 1
        h->motion[0].vector[0] = x, h->motion[0].vector[1] = y;
        // With no coded blocks the output is the prediction alone.
        h->cbp = 0;
        mpv_ReducedForward(h);
        const int hs = mpv_ReducedScale(x), vs = mpv_ReducedScale(y);
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
                EXPECT_EQ(out.y[(2 + dy) * out.yPitch + 2 + dx], predicted(ref.y, ref.yPitch, 2 + dx, 2 + dy, hs, vs));
        // The reduced macroblock is 2 by 2 luma samples and one sample per chroma plane. Vector 12
        // scales to 2, a whole luma sample, and halves to 1, a half sample in chroma.
        EXPECT_EQ(out.cb[out.cPitch + 1], predicted(ref.cb, ref.cPitch, 1, 1, hs / 2, vs / 2));
    }
}

} // namespace
