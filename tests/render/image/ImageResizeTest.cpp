/*
 * Checks ResizeImageBilinear on plain byte buffers, without any image objects. Most tests fill the
 * destination with a marker or known bytes, run one resize and compare pixels, so that both wrong
 * values and stray writes are caught. Same-size and one-pixel sources must come out exact, a few
 * hand-computed rows pin down the weights, and refused arguments or a refused allocation must
 * leave the destination as it was. The allocation test works through the fixture's Sys object and
 * has to clear its hook again before it ends.
 */
#include "render/image/ImageResize.h"

#include "tests/kernel/TestAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

class Resize : public LsTest::HeapFixture
{
};

// A resize type with the pixel sizes it reads and writes. A larger destination size means that an
// alpha byte is added.
struct Layout
{
    int Type;
    int SourceBytes;
    int DestinationBytes;
};
const Layout Layouts[] = {
    {ResizeRgbToRgb, 3, 3},
    {ResizeRgbaToRgba, 4, 4},
    {ResizeRgbToRgba, 3, 4},
    {ResizeGray, 1, 1},
};

// The same seed gives the same bytes on each run, so a failure can be repeated.
std::vector<uint8_t> Noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = uint8_t(rng());
    return v;
}

TEST_F(Resize, TheSameSizeIsExact)
{
    for (const Layout& l : Layouts)
    {
        SCOPED_TRACE(l.Type);
        const int w = 13, h = 7;
        const int spitch = w * l.SourceBytes + 5; // padded rows
        const int dpitch = w * l.DestinationBytes + 3;
        std::vector<uint8_t> src = Noise(size_t(spitch) * h, 1);
        std::vector<uint8_t> dst(size_t(dpitch) * h, 0xEE);
        ResizeImageBilinear(dst.data(), w, h, dpitch, src.data(), w, h, spitch, l.Type);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const uint8_t* s = &src[size_t(y) * spitch + size_t(x) * l.SourceBytes];
                const uint8_t* d = &dst[size_t(y) * dpitch + size_t(x) * l.DestinationBytes];
                for (int c = 0; c < l.SourceBytes; ++c)
                    ASSERT_EQ(d[c], s[c]) << x << "," << y << " channel " << c;
                // Only ResizeRgbToRgba gets here; the fourth byte has no source and must be
                // opaque.
                if (l.DestinationBytes > l.SourceBytes)
                {
                    ASSERT_EQ(d[3], 255);
                }
            }
        // Row padding is never written.
        for (int y = 0; y < h; ++y)
            for (int i = w * l.DestinationBytes; i < dpitch; ++i)
                ASSERT_EQ(dst[size_t(y) * dpitch + i], 0xEE);
    }
}

TEST_F(Resize, AOnePixelWideSourceRepeatsItsColumn)
{
    const int h = 5;
    std::vector<uint8_t> src = Noise(size_t(h) * 4, 2);
    const int dw = 9;
    std::vector<uint8_t> dst(size_t(dw) * 4 * h);
    // Both horizontal samples are the single column and the height is unchanged, so bytes must
    // match exactly. Unlike in ImagePlane::ResampleFrom, the weights may not lose a level.
    ResizeImageBilinear(dst.data(), dw, h, dw * 4, src.data(), 1, h, 4, ResizeRgbaToRgba);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < dw; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(dst[size_t(y) * dw * 4 + size_t(x) * 4 + c], src[size_t(y) * 4 + c]);

    const uint8_t one[3] = {10, 20, 30};
    std::vector<uint8_t> big(size_t(17) * 11 * 4);
    ResizeImageBilinear(big.data(), 17, 11, 17 * 4, one, 1, 1, 3, ResizeRgbToRgba);
    for (size_t i = 0; i < big.size(); i += 4)
    {
        ASSERT_EQ(big[i], 10);
        ASSERT_EQ(big[i + 1], 20);
        ASSERT_EQ(big[i + 2], 30);
        ASSERT_EQ(big[i + 3], 255) << "the alpha-less source gets opaque alpha";
    }
}

TEST_F(Resize, WeightsFollowTheSourceCoordinate)
{
    // Columns at -0.25, 0.25, 0.75 and 1.25 source pixels (in 1/256: -64, 64, 192, 320).
    const uint8_t src[2] = {0, 255};
    uint8_t dst[4];
    ResizeImageBilinear(dst, 4, 1, 4, src, 2, 1, 2, ResizeGray);
    // Positions outside the source clamp to its end samples, giving 0 and 255. Between them 255 *
    // 64 / 256 = 63.75 rounds to 64, and 255 * 192 / 256 = 191.25 to 191.
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 64);
    EXPECT_EQ(dst[2], 191);
    EXPECT_EQ(dst[3], 255);

    // Down by three: the centre column of each group of three.
    const uint8_t ramp[6] = {0, 30, 60, 90, 120, 150};
    uint8_t half[2];
    // The centres are (0.5 * 3) - 0.5 = 1 and (1.5 * 3) - 0.5 = 4, whole source columns, so no
    // blending takes place.
    ResizeImageBilinear(half, 2, 1, 2, ramp, 6, 1, 6, ResizeGray);
    EXPECT_EQ(half[0], 30);
    EXPECT_EQ(half[1], 120);
}

TEST_F(Resize, BadArgumentsChangeNothing)
{
    const uint8_t src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Case
    {
        int Dw, Dh, Sw, Sh, Type;
    } cases[] = {
        {0, 2, 2, 2, ResizeRgbaToRgba},
        {2, 0, 2, 2, ResizeRgbaToRgba},
        {2, 2, 0, 2, ResizeRgbaToRgba},
        {2, 2, 2, -1, ResizeRgbaToRgba},
        {-2, 2, 2, 2, ResizeRgbaToRgba},
        {2, 2, 2, 2, 0},
        {2, 2, 2, 2, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.Dw << "x" << c.Dh << " from " << c.Sw << "x" << c.Sh << " type " << c.Type);
        std::vector<uint8_t> dst(64, 0x5A);
        ResizeImageBilinear(dst.data(), c.Dw, c.Dh, 8, src, c.Sw, c.Sh, 8, c.Type);
        for (uint8_t b : dst)
            ASSERT_EQ(b, 0x5A);
    }
}

TEST_F(Resize, ARefusedColumnTableChangesNothing)
{
    LS_SKIP_UNLESS_REAL_HEAP(); // malloc would grant the table
    // Refuses only requests of 1 GiB or more. With 0x7FFFFFFF columns even one byte per column
    // exceeds that.
    Sys.Refuse = [](std::size_t size, std::size_t) { return size >= (std::size_t(1) << 30); };
    const uint8_t src[1] = {7};
    uint8_t dst[4] = {1, 2, 3, 4};
    // A destination this wide needs a column table the system refuses; no row is touched.
    ResizeImageBilinear(dst, 0x7FFFFFFF, 1, 0, src, 1, 1, 1, ResizeGray);
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[3], 4);
    // The checks above are EXPECT, not ASSERT, so this line is reached even when they fail and
    // later allocations are not refused.
    Sys.Refuse = nullptr;
}

} // namespace
