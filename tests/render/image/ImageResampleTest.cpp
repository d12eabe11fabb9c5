// Plane copies and resampling: the fixed-point plane resampler against a double-precision reference at
// the same sample positions, one-wide and one-high sources, the layouts of the bilinear resize, and
// the row copies shared with CopyPlanesTo.
#include "render/image/ImageResize.h"
#include "render/image/ImageSource.h"
#include "render/image/RawImage.h"
#include "tests/kernel/KernelFixture.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

class Resample : public LsTest::KernelFixture
{
};

// A test image whose rows start Pitch bytes apart. It owns the storage, while the ImagePlane from
// Plane() is only a view of it.
struct Buffer
{
    uint32_t Width, Height;
    uint64_t Pitch;
    std::vector<uint8_t> Bytes;
    // The view holds a raw pointer into Bytes, so it is valid only while the Buffer lives and the
    // vector is not resized. Its data size counts the row padding too.
    ImagePlane Plane() { return {Width, Height, Pitch, Bytes.size(), Bytes.data()}; }
};

// Fills pixels and padding alike with noise, so a stray write into the padding shows up. The seed
// fixes the contents, and source and destination get different seeds so that an untouched
// destination does not look like a result. Five pixels of 4 channels with the default padding give
// a pitch of 23, so code that assumes tightly packed or aligned rows fails.
Buffer make(uint32_t w, uint32_t h, unsigned channels, unsigned seed, uint64_t padding = 3)
{
    Buffer b{w, h, w * channels + padding, {}};
    b.Bytes.resize(b.Pitch * h);
    std::mt19937 rng(seed);
    for (uint8_t& v : b.Bytes)
        v = uint8_t(rng());
    return b;
}

// The value at a 10-bit position along one axis in double precision: the sample weighted 1023 - f and
// the next f, out of 1024 (the weights sum to 1023, so a flat 255 reads 254.0...).
double axisSample(double p0, double p1, uint64_t pos)
{
    // Only the low ten bits are used here. The caller has to pick p0 and p1 from the whole part,
    // pos >> 10.
    const double f = double(pos & 1023);
    return (p0 * (1023 - f) + p1 * f) / 1024.0;
}

// The expected value is blended along x on two neighbouring rows and then along y, with no
// rounding in between.
TEST_F(Resample, PlanesFollowADoublePrecisionBilinearReference)
{
    struct Case
    {
        uint32_t Format;
        unsigned Channels;
        uint32_t SW, SH, DW, DH;
    };
    const Case cases[] = {
        {Image_R8G8B8A8, 4, 5, 5, 2, 2}, {Image_B8G8R8A8, 4, 7, 7, 3, 3},
        {Image_A8, 1, 7, 5, 3, 2},       {Image_R8G8B8A8, 4, 2048 / 64, 2048 / 64, 1024 / 64, 1024 / 64},
        {Image_Y8_U2_V2, 1, 3, 9, 8, 4}, // enlarging: the next sample clamps to the last row and column
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.SW) + " to " + std::to_string(c.DW));
        Buffer s = make(c.SW, c.SH, c.Channels, 3), d = make(c.DW, c.DH, c.Channels, 4);
        ImagePlane dp = d.Plane();
        dp.ResampleFrom(s.Plane(), c.Format);
        // Steps in 1/1024 of a source pixel, rounded down. For 5 to 2 columns the step is 2560:
        // the first output sits at (2560 - 1) / 4 = 639, which is column 0 with fraction 639, and
        // the second at 3199, which is column 3 with fraction 127.
        const uint64_t xs = (uint64_t(c.SW) << 10) / c.DW, ys = (uint64_t(c.SH) << 10) / c.DH;
        // Clamping lets the loop ask for col + 1 and r + 1 at the edge. From 3 to 8 columns the
        // last position is 95 + 7 * 384 = 2783, in column 2, and its right neighbour 3 becomes 2
        // again.
        auto at = [&](uint64_t col, uint64_t row, unsigned ch)
        {
            col = std::min<uint64_t>(col, c.SW - 1), row = std::min<uint64_t>(row, c.SH - 1);
            return double(s.Bytes[row * s.Pitch + col * c.Channels + ch]);
        };
        for (uint32_t i = 0; i < c.DH; ++i)
            for (uint32_t j = 0; j < c.DW; ++j)
            {
                const uint64_t y = (ys - 1) / 4 + i * ys, x = (xs - 1) / 4 + j * xs;
                const uint64_t r = y >> 10, col = x >> 10;
                for (unsigned ch = 0; ch < c.Channels; ++ch)
                {
                    const double top = axisSample(at(col, r, ch), at(col + 1, r, ch), x);
                    const double bottom = axisSample(at(col, r + 1, ch), at(col + 1, r + 1, ch), x);
                    const double want = axisSample(top, bottom, y);
                    // The resampler drops the fraction that the reference keeps, so a correct byte
                    // lies less than 1 below it.
                    ASSERT_NEAR(d.Bytes[i * d.Pitch + j * c.Channels + ch], want, 1.0)
                        << j << "," << i << " channel " << ch;
                }
            }
    }
}

TEST_F(Resample, EverySizeGivesTheFixedPointSumExactly)
{
    // Shrinking by up to 2, shrinking more, enlarging (rows repeat), rows not a whole number of 16 bytes
    // and thin sources: each destination byte is the 10-bit sum, and the pitch padding stays untouched.
    struct Case
    {
        uint32_t Format;
        unsigned Channels;
        uint32_t SW, SH, DW, DH;
    };
    const Case cases[] = {
        {Image_R8G8B8A8, 4, 64, 64, 32, 32}, {Image_R8G8B8A8, 4, 37, 5, 19, 3}, {Image_B8G8R8A8, 4, 7, 7, 3, 3},
        {Image_R8G8B8A8, 4, 9, 3, 20, 7},    {Image_R8G8B8A8, 4, 1, 4, 3, 2},   {Image_R8G8B8A8, 4, 5, 1, 5, 3},
        {Image_A8, 1, 50, 9, 25, 4},         {Image_A8, 1, 17, 17, 40, 3},      {Image_A8, 1, 90, 4, 11, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.SW) + "x" + std::to_string(c.SH) + " to " + std::to_string(c.DW) + "x" +
                     std::to_string(c.DH) + ", " + std::to_string(c.Channels) + " channels");
        Buffer s = make(c.SW, c.SH, c.Channels, 21), d = make(c.DW, c.DH, c.Channels, 22);
        // Starts as a copy of the destination's noise, and only pixel bytes are replaced below.
        // The padding therefore has to come out of the call unchanged for the final comparison to
        // hold.
        std::vector<uint8_t> want = d.Bytes;
        const uint64_t xs = (uint64_t(c.SW) << 10) / c.DW, ys = (uint64_t(c.SH) << 10) / c.DH;
        auto at = [&](uint64_t col, uint64_t row, unsigned ch)
        {
            col = std::min<uint64_t>(col, c.SW - 1), row = std::min<uint64_t>(row, c.SH - 1);
            return uint64_t(s.Bytes[row * s.Pitch + col * c.Channels + ch]);
        };
        for (uint32_t i = 0; i < c.DH; ++i)
            for (uint32_t j = 0; j < c.DW; ++j)
            {
                const uint64_t y = (ys - 1) / 4 + i * ys, x = (xs - 1) / 4 + j * xs;
                const uint64_t r = y >> 10, col = x >> 10, fx = x & 1023, fy = y & 1023;
                // The sum keeps its full precision until the one shift by 20; a shift after each
                // axis could come out lower. Its largest value, 255 * 1023 * 1023 = 266,864,895,
                // gives 254.
                for (unsigned ch = 0; ch < c.Channels; ++ch)
                    want[i * d.Pitch + j * c.Channels + ch] =
                        uint8_t(((at(col, r, ch) * (1023 - fx) + at(col + 1, r, ch) * fx) * (1023 - fy) +
                                 (at(col, r + 1, ch) * (1023 - fx) + at(col + 1, r + 1, ch) * fx) * fy) >>
                                20);
            }
        ImagePlane dp = d.Plane();
        dp.ResampleFrom(s.Plane(), c.Format);
        EXPECT_EQ(d.Bytes, want);
    }
}

TEST_F(Resample, HalvingWeighsTheTwoSamplesAlmostEvenly)
{
    // 4x4 to 2x2: each output is the four inputs weighted 512 and 511 per axis, >> 20.
    Buffer s = make(4, 4, 4, 9), d = make(2, 2, 4, 10);
    ImagePlane dp = d.Plane();
    dp.ResampleFrom(s.Plane(), Image_R8G8B8A8);
    for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t j = 0; j < 2; ++j)
            for (unsigned ch = 0; ch < 4; ++ch)
            {
                auto p = [&](uint32_t x, uint32_t y) { return uint32_t(s.Bytes[y * s.Pitch + x * 4 + ch]); };
                // The step is 4096 / 2 = 2048 and the start (2048 - 1) / 4 = 511, so the positions
                // are 511 and 2559: columns 0 and 2, both with fraction 511. The first sample of
                // each pair thus weighs 1023 - 511 = 512.
                const uint32_t x = 2 * j, y = 2 * i;
                const uint32_t want = ((p(x, y) * 512 + p(x + 1, y) * 511) * 512 +
                                       (p(x, y + 1) * 512 + p(x + 1, y + 1) * 511) * 511) >>
                                      20;
                EXPECT_EQ(d.Bytes[i * d.Pitch + j * 4 + ch], want);
            }
    // A flat level loses at most 1 (the weights sum to 1023): 255 becomes 254.
    Buffer flat{8, 8, 32, std::vector<uint8_t>(256, 255)};
    Buffer half = make(4, 4, 4, 11);
    ImagePlane hp = half.Plane();
    // The flag added to the format must not stop the resize: the noise in half still has to be
    // replaced.
    hp.ResampleFrom(flat.Plane(), Image_R8G8B8A8 | ImageFormat_Converted);
    EXPECT_EQ(half.Bytes[0], 254);
    // The last channel of the last pixel: row 3, byte 3 * 4 + 3.
    EXPECT_EQ(half.Bytes[half.Pitch * 3 + 15], 254);
}

TEST_F(Resample, ThinSourcesFillEveryPixel)
{
    struct Case
    {
        uint32_t SW, SH;
    };
    for (const Case& c : {Case{1, 6}, Case{6, 1}, Case{1, 1}})
    {
        SCOPED_TRACE(std::to_string(c.SW) + "x" + std::to_string(c.SH));
        Buffer s = make(c.SW, c.SH, 1, 5);
        // No padding here, so each of the 20 bytes is a pixel and must lose its 0xEE. The check
        // takes 0xEE as unwritten, so the seed must not yield that value as a result.
        Buffer d{5, 4, 5, std::vector<uint8_t>(20, 0xEE)};
        ImagePlane dp = d.Plane();
        dp.ResampleFrom(s.Plane(), Image_A8);
        for (uint32_t i = 0; i < 4; ++i)
            for (uint32_t j = 0; j < 5; ++j)
            {
                ASSERT_NE(d.Bytes[i * 5 + j], 0xEE) << j << "," << i;
                // Along the thin side every pixel repeats the first.
                if (c.SW == 1) ASSERT_EQ(d.Bytes[i * 5 + j], d.Bytes[i * 5]);
                // With one source row both vertical samples are row 0. Their weights sum to 1023
                // whatever the fraction, so the output rows are equal.
                if (c.SH == 1) ASSERT_EQ(d.Bytes[i * 5 + j], d.Bytes[j]);
            }
    }
}

TEST_F(Resample, FormatsItDoesNotTakeAndEmptyPlanesAreLeftAlone)
{
    Buffer s = make(4, 4, 4, 1);
    // For these formats the call has to return without writing, which the 0xEE fill shows.
    for (uint32_t format :
         {uint32_t(Image_R8G8B8), uint32_t(Image_B8G8R8), uint32_t(Image_X1R5G5B5), 100u, 50u})
    {
        Buffer d{2, 2, 8, std::vector<uint8_t>(16, 0xEE)};
        ImagePlane dp = d.Plane();
        dp.ResampleFrom(s.Plane(), format);
        EXPECT_EQ(d.Bytes, std::vector<uint8_t>(16, 0xEE)) << format;
    }
    Buffer d{0, 2, 0, {}};
    ImagePlane empty = d.Plane();
    // Nothing is compared afterwards; the call only has to return. The width of 0 would be the
    // divisor of the step as computed in the tests above.
    empty.ResampleFrom(s.Plane(), Image_R8G8B8A8);
    ImagePlane noSource{};
    Buffer d2{2, 2, 8, std::vector<uint8_t>(16, 0xEE)};
    ImagePlane dp2 = d2.Plane();
    dp2.ResampleFrom(noSource, Image_R8G8B8A8);
    EXPECT_EQ(d2.Bytes, std::vector<uint8_t>(16, 0xEE));

    // Layout 0 stands for a format without one, and ResizeImageBilinear refuses that type.
    // 0x100001 must give the same layout as 1, so the high bit may not take part in the choice.
    const std::pair<uint32_t, int> layouts[] = {{1, 2},  {2, 2},   {3, 1},  {4, 1},       {9, 4},
                                                {21, 0}, {100, 0}, {50, 0}, {0x100001, 2}};
    for (auto [format, layout] : layouts)
        EXPECT_EQ(GetResizeLayout(format), layout) << format;
}

// The plainest row copy: the caller decides the byte count, and palette and argument are ignored.
void copyRow(uint8_t* dst, const uint8_t* src, uint64_t bytes, const ImagePalette*, void*)
{
    std::memcpy(dst, src, size_t(bytes));
}

TEST_F(Resample, CopiesAndResizesOfWholeImageData)
{
    Ptr<RawImage> a, b, c;
    a.Adopt(RawImage::Create(Image_R8G8B8, 1, {5, 3}, 0));
    b.Adopt(RawImage::Create(Image_R8G8B8, 1, {4, 2}, 0));
    c.Adopt(RawImage::Create(Image_R8G8B8, 1, {8, 6}, 0));
    ASSERT_TRUE(a && b && c);
    ImagePlane& pa = a->GetImageData().Plane0;
    // The bytes wrap modulo 256. As 7 is odd, no value comes back within 256 bytes, so a shifted
    // row is noticed.
    for (uint64_t i = 0; i < pa.DataSize; ++i)
        pa.pData[i] = uint8_t(i * 7);
    // Bounded by the smaller plane: rows of 4 pixels, 2 rows; the same through either entry point.
    ImagePlane& pb = b->GetImageData().Plane0;
    // Both routes start from a cleared plane, because the comparison below covers whole planes
    // including bytes no row copy reaches.
    std::memset(pb.pData, 0, pb.DataSize);
    ASSERT_TRUE(b->GetImageData().CopyPlanesFrom(a->GetImageData(), copyRow));
    // The first result has to be saved before the same plane is cleared for the second route.
    std::vector<uint8_t> viaData(pb.pData, pb.pData + pb.DataSize);
    std::memset(pb.pData, 0, pb.DataSize);
    pb.CopyFrom(pa, Image_R8G8B8, copyRow, nullptr, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(pb.pData, pb.pData + pb.DataSize), viaData);
    // 12 bytes are 4 pixels of 3 bytes. Each side steps by its own pitch, as the images differ in
    // width.
    for (uint32_t y = 0; y < 2; ++y)
        EXPECT_EQ(0, std::memcmp(pb.pData + y * pb.Pitch, pa.pData + y * pa.Pitch, 12));

    // Whole image data resized through the layout of its format.
    ASSERT_TRUE(c->GetImageData().ResizePlanesFrom(a->GetImageData(), GetResizeLayout(Image_R8G8B8)));
    const ImagePlane& pc = c->GetImageData().Plane0;
    // Zero-filled and compared over the whole plane, so any row padding in the new image must be
    // zero as well.
    std::vector<uint8_t> want(pc.DataSize);
    ResizeImageBilinear(want.data(), 8, 6, int(pc.Pitch), pa.pData, 5, 3, int(pa.Pitch), ResizeRgbToRgb);
    EXPECT_EQ(std::vector<uint8_t>(pc.pData, pc.pData + pc.DataSize), want);
}

} // namespace
