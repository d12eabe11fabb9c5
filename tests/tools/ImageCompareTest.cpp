// The score of a drawn picture against a reference: which pixels differ, the 0.5% rule at its edge,
// PSNR at its infinite end, and sizes that cannot be compared.
#include "tools/swfframe/ImageCompare.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using LsTools::ImageScore;
using LsTools::RgbaImage;
using LsTools::ScoreImage;

// Builds a w x h picture of one colour, four bytes a pixel in R, G, B, A order. A zero width or
// height leaves Pixels empty.
RgbaImage Flat(uint32_t w, uint32_t h, uint8_t r = 40, uint8_t g = 120, uint8_t b = 200, uint8_t a = 255)
{
    RgbaImage image;
    image.Width = w;
    image.Height = h;
    for (uint32_t i = 0; i < w * h; ++i)
        image.Pixels.insert(image.Pixels.end(), {r, g, b, a});
    return image;
}

TEST(ImageCompare, IdenticalPicturesMatchWithInfinitePsnr)
{
    const RgbaImage a = Flat(7, 5);
    RgbaImage diff;
    // The same object is both sides, so no channel can differ; tolerance 0 makes even a difference
    // of 1 count in BeyondTolerance.
    const ImageScore s = ScoreImage(a, a, 0, &diff);
    EXPECT_TRUE(s.SameSize);
    EXPECT_TRUE(s.Matches());
    EXPECT_EQ(s.Pixels, 35u);
    EXPECT_EQ(s.MaxChannel, 0);
    EXPECT_EQ(s.Differing, 0u);
    EXPECT_EQ(s.BeyondTolerance, 0u);
    EXPECT_TRUE(std::isinf(s.Psnr) && s.Psnr > 0);
    EXPECT_EQ(LsTools::PsnrText(s.Psnr), "inf");
    ASSERT_EQ(diff.Pixels.size(), a.Pixels.size());
    // Equal pixels come out as opaque black: colour bytes 0, and every fourth byte, the alpha,
    // 255.
    for (size_t i = 0; i < diff.Pixels.size(); ++i)
        EXPECT_EQ(diff.Pixels[i], i % 4 == 3 ? 255 : 0) << i;
}

// One channel of one pixel off: 8 is within, 9 differs, whichever channel it is (alpha included).
TEST(ImageCompare, APixelDiffersBeyondEightInAnyChannel)
{
    struct Case
    {
        size_t Channel;
        int Delta;
        uint64_t Differing;
    };
    const Case cases[] = {{0, 8, 0}, {0, 9, 1}, {1, -9, 1}, {2, 8, 0}, {3, -9, 1}, {3, -8, 0}, {1, 200, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "channel " << c.Channel << " delta " << c.Delta);
        // The base values leave room for each delta in a byte: 40 - 9 = 31, 40 + 200 = 240, 240 +
        // 9 = 249. A delta that wrapped would break the MaxChannel check.
        const RgbaImage reference = Flat(4, 4, 40, 40, 40, 240);
        RgbaImage drawn = reference;
        // Pixel 5 is column 1 of row 1 in the 4 x 4 picture; its bytes start at 20.
        drawn.Pixels[5 * 4 + c.Channel] = uint8_t(int(drawn.Pixels[5 * 4 + c.Channel]) + c.Delta);
        RgbaImage diff;
        const ImageScore s = ScoreImage(drawn, reference, 8, &diff);
        EXPECT_EQ(s.MaxChannel, std::abs(c.Delta));
        EXPECT_EQ(s.Differing, c.Differing);
        // The tolerance passed is 8, the same limit Differing uses, so the two counts must agree
        // here.
        EXPECT_EQ(s.BeyondTolerance, c.Differing);
        EXPECT_EQ(s.Beyond(8), c.Differing);
        // Beyond counts strictly greater differences: the changed pixel exceeds 0 in each case,
        // while no byte difference can exceed 255.
        EXPECT_EQ(s.Beyond(0), 1u);
        EXPECT_EQ(s.Beyond(255), 0u);
        EXPECT_TRUE(std::isfinite(s.Psnr));
        // One pixel of sixteen: far beyond 0.5% when it differs.
        EXPECT_EQ(s.Matches(), c.Differing == 0);
        // The diff shows a colour difference times 8, capped: 8 gives 64, 9 gives 72, 200 gives
        // 255. Its alpha stays 255, so an alpha difference is counted but not drawn.
        EXPECT_EQ(diff.Pixels[5 * 4 + c.Channel],
                  c.Channel == 3 ? 255 : std::min(255, std::abs(c.Delta) * 8));
    }
}

// At most 0.5% of the pixels may differ: exactly at the share matches, one pixel more does not.
TEST(ImageCompare, HalfAPercentIsTheEdge)
{
    struct Case
    {
        uint32_t Width, Height, Differing;
        bool Matches;
    };
    // 0.5% of 1000 pixels is 5 and of 200 is 1; of 199 it is 0.995, so a single differing pixel
    // already fails.
    const Case cases[] = {{100, 10, 5, true}, {100, 10, 6, false}, {200, 1, 1, true},
                          {199, 1, 1, false}, {1, 1, 0, true},     {1, 1, 1, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << " with " << c.Differing);
        const RgbaImage reference = Flat(c.Width, c.Height);
        RgbaImage drawn = reference;
        // Red goes from 40 to 49, the smallest step that counts as differing, in the first pixels
        // of the buffer.
        for (uint32_t i = 0; i < c.Differing; ++i)
            drawn.Pixels[size_t(i) * 4] += 9;
        const ImageScore s = ScoreImage(drawn, reference, 0);
        EXPECT_EQ(s.Differing, c.Differing);
        EXPECT_EQ(s.Matches(), c.Matches);
    }
}

TEST(ImageCompare, PsnrFollowsTheMeanSquareOfEveryChannel)
{
    const RgbaImage reference = Flat(8, 8, 10, 10, 10, 10);
    // Every channel off by 1: mean square 1.
    const ImageScore one = ScoreImage(Flat(8, 8, 11, 11, 11, 11), reference, 0);
    // 10 * log10(255^2 / 1) is the same as 20 * log10(255), about 48.13 dB.
    EXPECT_NEAR(one.Psnr, 20 * std::log10(255.0), 1e-9);
    EXPECT_EQ(LsTools::PsnrText(one.Psnr), "48.13");
    // Only red off by 255: mean square 255^2 / 4.
    const ImageScore red = ScoreImage(Flat(8, 8, 255, 10, 10, 10), Flat(8, 8, 0, 10, 10, 10), 0);
    // The mean is over four channels, alpha included, so 255^2 / (255^2 / 4) leaves a ratio of 4,
    // about 6.02 dB.
    EXPECT_NEAR(red.Psnr, 10 * std::log10(4.0), 1e-9);
    EXPECT_FALSE(red.Matches());
}

TEST(ImageCompare, PicturesOfAnotherSizeNeverMatch)
{
    const RgbaImage reference = Flat(10, 10);
    RgbaImage shortRows = Flat(10, 10);
    // Width and Height still say 10 x 10 but the buffer is one pixel short, 396 bytes instead of
    // 400; equal dimensions alone must not pass as SameSize.
    shortRows.Pixels.resize(shortRows.Pixels.size() - 4);
    for (const RgbaImage& drawn : {Flat(10, 11), Flat(11, 10), Flat(0, 0), shortRows})
    {
        SCOPED_TRACE(testing::Message() << drawn.Width << "x" << drawn.Height);
        RgbaImage diff;
        const ImageScore s = ScoreImage(drawn, reference, 0, &diff);
        EXPECT_FALSE(s.SameSize);
        EXPECT_FALSE(s.Matches());
        EXPECT_EQ(s.Pixels, 0u);
        EXPECT_TRUE(diff.Pixels.empty());
    }
}

} // namespace
