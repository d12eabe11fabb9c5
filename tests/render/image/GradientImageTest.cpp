// Gradient pictures: the colour ramp with its gamma, the size of radial pictures, the rasterised
// radial and focal rows, morph blends and the default maker of the fill manager.
#include "render/image/GradientImage.h"
#include "render/image/ImageSource.h"
#include "render/image/RawImage.h"
#include "tests/kernel/KernelFixture.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

class GradientPicture : public LsTest::KernelFixture
{
};

using Ramp = std::vector<uint8_t>;

// Returns 256 entries of four bytes in the order red, green, blue, alpha, so channel c of entry i
// is at 4 x i + c.
Ramp rampOf(std::vector<GradientRecord> records, float gamma = 1.0f)
{
    Ramp ramp(256 * 4);
    BuildGradientRamp(ramp.data(), records.data(), unsigned(records.size()), gamma);
    return ramp;
}

// Sizes the gradient for its records, then fills them in through At. The focal point and morph
// target are left for the test to set.
Ptr<GradientData> gradient(GradientType type, std::vector<GradientRecord> records, bool linearRGB = false)
{
    Ptr<GradientData> g;
    g.Adopt(new GradientData(type, uint16_t(records.size()), linearRGB));
    for (size_t i = 0; i < records.size(); ++i)
        g->At(unsigned(i)) = records[i];
    return g;
}

// The picture's pixels, rows of 4 x width bytes.
std::vector<uint8_t> pixelsOf(const GradientImage& image)
{
    Ptr<RawImage> raw;
    raw.Adopt(RawImage::Create(Image_R8G8B8A8, 1, image.GetSize(), 0));
    // A failed expectation does not stop the function, so a null picture still needs the check
    // that follows; callers then get an empty vector.
    EXPECT_TRUE(raw && image.Decode(&raw->GetImageData(), CopyScanlineDefault, nullptr));
    if (!raw) return {};
    const ImagePlane& p = raw->GetImageData().Plane0;
    std::vector<uint8_t> out;
    // Goes row by row because the pitch may exceed 4 x width; any padding stays out of the result,
    // which lets whole pictures be compared as vectors.
    for (uint32_t y = 0; y < p.Height; ++y)
        out.insert(out.end(), p.pData + y * p.Pitch, p.pData + y * p.Pitch + 4 * p.Width);
    return out;
}

// Both are opaque and grey, so in their ramp the red byte alone identifies the colour, which
// several tests below rely on.
const GradientRecord Black{0, Color(0, 0, 0, 255)}, White{255, Color(255, 255, 255, 255)};

TEST_F(GradientPicture, RampEdges)
{
    // Black to white at gamma 1: entry i is trunc(i x 255 / 254) up to 254, then white.
    Ramp r = rampOf({Black, White});
    // The 255 entries before ratio 255 span 254 steps, so entry 127 is trunc(127.5) = 127 and
    // entry 254 has already reached 255.
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(r[4 * i], uint8_t(i * 255 / 254)) << i;
    EXPECT_EQ(r[4 * 255], 255);

    struct Case
    {
        const char* What;
        std::vector<GradientRecord> Records;
        float Gamma;
        std::vector<std::pair<int, uint32_t>> Entries; // index, 0xAARRGGBB
    };
    const Color red(255, 0, 0, 255), green(0, 255, 0, 255), blue(0, 0, 255, 255),
        grey(0x80, 0x80, 0x80, 0x80);
    // Entries before the first ratio repeat the first colour and those from the last interval on
    // repeat the last. In the second case entry 99 is 99/99 of the way to green, the interval from
    // 100 back to 50 writes nothing, and blue fills the ramp from 100 rather than from its own
    // ratio 50. The grey case checks that going to linear light and back returns the same byte.
    const Case cases[] = {
        {"ratios 10 and 11",
         {{10, red}, {11, green}},
         1.0f,
         {{0, red.Raw}, {9, red.Raw}, {10, red.Raw}, {11, green.Raw}, {255, green.Raw}}},
        {"ratios going back add nothing",
         {{0, red}, {100, green}, {50, blue}},
         1.0f,
         {{99, green.Raw}, {100, blue.Raw}, {255, blue.Raw}}},
        {"linear RGB of one grey",
         {{0, grey}, {255, grey}},
         GradientLinearRGBGamma,
         {{0, grey.Raw}, {77, grey.Raw}, {255, grey.Raw}}},
        {"one record", {{40, blue}}, 1.0f, {{0, blue.Raw}, {255, blue.Raw}}},
        {"no records: opaque black", {}, 1.0f, {{0, 0xFF000000}, {255, 0xFF000000}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        const Ramp ramp = rampOf(c.Records, c.Gamma);
        for (auto [i, color] : c.Entries)
        {
            // The expected value is packed as 0xAARRGGBB while the ramp stores red first, so the
            // comparison goes channel by channel.
            const Color want(color);
            EXPECT_EQ(ramp[4 * i + 0], want.GetRed()) << i;
            EXPECT_EQ(ramp[4 * i + 1], want.GetGreen()) << i;
            EXPECT_EQ(ramp[4 * i + 2], want.GetBlue()) << i;
            EXPECT_EQ(ramp[4 * i + 3], want.GetAlpha()) << i;
        }
    }
}

// Recomputes each interval between neighbouring records in double precision. Entries from the last
// ratio, 230, onwards are outside these intervals and are not compared here.
TEST_F(GradientPicture, RampsFollowADoublePrecisionReference)
{
    const std::vector<GradientRecord> records = {{0, Color(10, 200, 30, 0)},
                                                 {60, Color(250, 20, 128, 255)},
                                                 {61, Color(0, 0, 0, 40)},
                                                 {230, Color(90, 255, 7, 180)}};
    for (float gamma : {1.0f, GradientLinearRGBGamma})
    {
        SCOPED_TRACE(gamma);
        const Ramp ramp = rampOf(records, gamma);
        const double g = gamma;
        for (size_t k = 0; k + 1 < records.size(); ++k)
        {
            const int s = records[k].Ratio, e = records[k + 1].Ratio, n = e - s;
            // An interval of n entries has n - 1 steps, so its last entry already shows the next
            // record's colour: from 0 to 60, entry 59 is at 59/59. For 60 to 61 there is a single
            // entry, and the minimum of 1 avoids dividing by zero.
            const double d = n - 1 > 1 ? n - 1 : 1;
            for (int i = 0; i < n; ++i)
            {
                const double t = i / d;
                for (int c = 0; c < 4; ++c)
                {
                    // Maps channels 0, 1, 2 and 3 to shifts 16, 8, 0 and 24, the places of red,
                    // green, blue and alpha in the packed colour.
                    const int shift = c == 3 ? 24 : 16 - 8 * c;
                    const double a = (records[k].ColorV.Raw >> shift) & 0xFF;
                    const double b = (records[k + 1].ColorV.Raw >> shift) & 0xFF;
                    double want;
                    if (c == 3 || gamma == 1.0f)
                        want = a + t * (b - a);
                    else
                    {
                        // Colour channels are raised to gamma, blended there and brought back with
                        // 1 / gamma. Alpha took the branch above and is blended directly whatever
                        // the gamma.
                        const double la = std::pow(a / 255, g), lb = std::pow(b / 255, g);
                        want = std::pow(la + t * (lb - la), 1 / g) * 255;
                    }
                    // Below 2/255 a single step of the 16-bit linear channel is more than a byte.
                    if (want < 2.0) continue;
                    EXPECT_NEAR(ramp[4 * (s + i) + c], want, 1.0) << s + i << " channel " << c;
                }
            }
        }
    }
}

// The side follows the steepest colour change per ratio step: 16 for a change of 1 over the whole
// ramp, 32 for 255 over the whole ramp, 256 for 255 within one step. No change at all, or a single
// record, gives 64 and not the smallest side.
TEST_F(GradientPicture, RampSizes)
{
    struct Case
    {
        const char* What;
        GradientType Type;
        std::vector<GradientRecord> Records;
        bool LinearRGB;
        float Focal;
        unsigned Side;
    };
    // One level apart in each colour channel, the smallest change that is not flat.
    const Color c0(0, 0, 0, 255), c1(1, 1, 1, 255);
    const Case cases[] = {
        {"255 between adjacent ratios",
         Gradient_Radial,
         {{10, c0}, {11, Color(255, 0, 0, 255)}},
         false,
         0,
         256},
        {"black to white", Gradient_Radial, {Black, White}, false, 0, 32},
        {"nearly flat", Gradient_Radial, {{0, c0}, {255, c1}}, false, 0, 16},
        {"flat", Gradient_Radial, {{0, c0}, {255, c0}}, false, 0, 64},
        {"one record", Gradient_Radial, {{0, c0}}, false, 0, 64},
        {"linear RGB steepens", Gradient_Radial, {{0, c0}, {51, Color(255, 0, 0, 255)}}, true, 0, 64},
        {"far focal point steepens", Gradient_FocalRadial, {Black, White}, false, 0.9f, 64},
        {"NaN focal point", Gradient_FocalRadial, {Black, White}, false, std::nanf(""), 32},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        Ptr<GradientData> g = gradient(c.Type, c.Records, c.LinearRGB);
        g->FocalPoint = c.Focal;
        // The size function and the picture built from the same gradient have to agree, so both
        // are checked against one number.
        EXPECT_EQ(GetRampSize(*g), c.Side);
        Ptr<GradientImage> image;
        image.Adopt(new GradientImage(nullptr, g.GetPtr(), 0.0f));
        EXPECT_EQ(image->GetSize(), (ImageSize{c.Side, c.Side}));
    }
}

TEST_F(GradientPicture, LinearAndRadialPictures)
{
    Ptr<GradientData> linear = gradient(Gradient_Linear, {Black, White});
    Ptr<GradientImage> image;
    image.Adopt(new GradientImage(nullptr, linear.GetPtr(), 0.0f));
    EXPECT_EQ(image->GetImageType(), 3u);
    EXPECT_EQ(image->GetFormat(), uint32_t(Image_R8G8B8A8));
    // A linear picture is a single row with one pixel per ramp entry, which is why its pixels
    // equal the ramp byte for byte.
    EXPECT_EQ(image->GetSize(), (ImageSize{256, 1}));
    EXPECT_EQ(pixelsOf(*image), rampOf({Black, White}));

    // Radial: the border is the last entry, inner pixels the entry at floor(d x 256 / radius + 0.5),
    // the radius reaching the picture's edge (where fill matrices put the gradient square's edge).
    Ptr<GradientData> radial = gradient(Gradient_Radial, {Black, White});
    image.Adopt(new GradientImage(nullptr, radial.GetPtr(), 0.0f));
    const uint32_t w = image->GetSize().Width;
    // The loops below index the pixels by this width, so a wrong size ends the test here.
    ASSERT_EQ(w, 32u);
    const std::vector<uint8_t> px = pixelsOf(*image);
    const Ramp ramp = rampOf({Black, White});
    const double half = w / 2, radius = half;
    for (uint32_t y = 0; y < w; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            const uint8_t red = px[4 * (y * w + x)];
            // The outermost ring must show the last entry whatever its distance from the centre,
            // so that sampling beyond the edge continues the end colour.
            if (x == 0 || y == 0 || x == w - 1 || y == w - 1)
            {
                ASSERT_EQ(red, ramp[4 * 255]) << x << "," << y;
                continue;
            }
            // Distances are taken from pixel centres. At x = y = 16 both offsets are 0.5, the
            // distance is about 0.707, and 0.707 x 256 / 16 + 0.5 floors to entry 11.
            const double dx = x - half + 0.5, dy = y - half + 0.5;
            const double index = std::floor(std::sqrt(dx * dx + dy * dy) * 256 / radius + 0.5);
            // Pixels near the corners lie beyond the radius: at 30,30 the index comes to 328 and
            // is held at 255.
            ASSERT_EQ(red, ramp[4 * int(std::min(index, 255.0))]) << x << "," << y;
        }
}

TEST_F(GradientPicture, FocalPicturesAndHostileValues)
{
    const Ramp ramp = rampOf({Black, White});
    // The black to white ramp is grey and opaque, so a pixel with differing red and green, or with
    // alpha below 255, cannot have come from it.
    auto allFromRamp = [&](const std::vector<uint8_t>& px)
    {
        for (size_t i = 0; i < px.size(); i += 4)
            if (px[i] != px[i + 1] || px[i + 3] != 255) return false;
        return true;
    };
    struct Case
    {
        const char* What;
        float Focal;
    };
    // Focal 1 meets the circle: the focal x moves a pixel toward the centre. Others must stay clean.
    const Case cases[] = {{"centre", 0.0f},
                          {"on the circle", 1.0f},
                          {"left", -0.75f},
                          {"NaN", std::nanf("")},
                          {"infinite", std::numeric_limits<float>::infinity()},
                          {"outside", 3.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        Ptr<GradientData> g = gradient(Gradient_FocalRadial, {Black, White});
        g->FocalPoint = c.Focal;
        Ptr<GradientImage> image;
        image.Adopt(new GradientImage(nullptr, g.GetPtr(), 0.0f));
        const std::vector<uint8_t> px = pixelsOf(*image);
        // Needed before the next check, since the loop over an empty vector would report success.
        ASSERT_FALSE(px.empty());
        EXPECT_TRUE(allFromRamp(px));
        // Zero and NaN must both act as no focal offset, so their pictures are compared in full.
        // The other values are held just to the ramp check above.
        if (c.Focal == 0.0f || std::isnan(c.Focal))
        {
            // No offset: the same picture as the plain radial gradient.
            Ptr<GradientData> r = gradient(Gradient_Radial, {Black, White});
            Ptr<GradientImage> plain;
            plain.Adopt(new GradientImage(nullptr, r.GetPtr(), 0.0f));
            EXPECT_EQ(px, pixelsOf(*plain));
        }
    }
    // On the circle, the focal point's own side is darkest: the pixel beside it is near entry 0.
    Ptr<GradientData> g = gradient(Gradient_FocalRadial, {Black, White});
    g->FocalPoint = 1.0f;
    Ptr<GradientImage> image;
    image.Adopt(new GradientImage(nullptr, g.GetPtr(), 0.0f));
    const uint32_t w = image->GetSize().Width;
    const std::vector<uint8_t> px = pixelsOf(*image);
    // Compares two pixels of the middle row, each two columns in from its edge and so clear of the
    // border ring. With focal point 1 the right one is near the focus and must be darker.
    EXPECT_LT(px[4 * ((w / 2) * w + w - 3)], px[4 * ((w / 2) * w + 2)]);

    // Without a gradient: one transparent black entry.
    image.Adopt(new GradientImage(nullptr, nullptr, 0.0f));
    EXPECT_EQ(image->GetSize(), (ImageSize{1, 1}));
    EXPECT_EQ(pixelsOf(*image), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(GradientPicture, MorphsBlendTheirEnds)
{
    const Color red(255, 0, 0, 255), blue(0, 0, 255, 128);
    Ptr<GradientData> start = gradient(Gradient_Linear, {{0, red}, {100, blue}});
    Ptr<GradientData> end = gradient(Gradient_Linear, {{50, blue}, {255, red}});
    start->pMorphTarget = end.GetPtr();
    // Builds a new picture of g at morph ratio t and returns its pixels.
    auto picture = [](const GradientData* g, float t)
    {
        Ptr<GradientImage> image;
        image.Adopt(new GradientImage(nullptr, g, t));
        return pixelsOf(*image);
    };
    // Has the same records as start but no morph target, so it shows what ratio 0 must reproduce.
    Ptr<GradientData> plainStart = gradient(Gradient_Linear, {{0, red}, {100, blue}});
    EXPECT_EQ(picture(start.GetPtr(), 0.0f), picture(plainStart.GetPtr(), 0.0f));
    EXPECT_EQ(picture(start.GetPtr(), 1.0f), picture(end.GetPtr(), 0.0f));
    // Halfway: ratio trunc(25), colour blended with rounding.
    const std::vector<uint8_t> mid = picture(start.GetPtr(), 0.5f);
    const Color m = Color::Blend(red, blue, 0.5f);
    // The first ratio is halfway between 0 and 50, and entries before it repeat the first colour.
    // Entry 0 therefore holds the blend of the two first records.
    EXPECT_EQ(mid[0], m.GetRed());
    EXPECT_EQ(mid[3], m.GetAlpha());

    // An end with fewer records pairs the rest with its last; an empty end with the start's own.
    Ptr<GradientData> shortEnd = gradient(Gradient_Linear, {{200, blue}});
    start->pMorphTarget = shortEnd.GetPtr();
    // Both start records pair with the one at 200, so at ratio 1 both are blue at 200 and the ramp
    // is blue throughout, like that of the single record.
    EXPECT_EQ(picture(start.GetPtr(), 1.0f), picture(shortEnd.GetPtr(), 0.0f));
    Ptr<GradientData> emptyEnd = gradient(Gradient_Linear, {});
    start->pMorphTarget = emptyEnd.GetPtr();
    // Paired with themselves, the start's records do not move, so ratio 1 still gives the start
    // picture.
    EXPECT_EQ(picture(start.GetPtr(), 1.0f), picture(plainStart.GetPtr(), 0.0f));
    // Ratios pushed past 255 by a ratio outside 0-1 stay within the ramp.
    start->pMorphTarget = end.GetPtr();
    // Unclamped, the first ratio would be 0 + 40 x 50 = 2000, far beyond the 256 entries. What is
    // checked is that a picture of the normal size still comes out.
    EXPECT_EQ(picture(start.GetPtr(), 40.0f).size(), 256u * 4);
    EXPECT_EQ(picture(start.GetPtr(), std::nanf("")).size(), 256u * 4);

    // A focal morph with NaN ends decodes cleanly.
    Ptr<GradientData> f0 = gradient(Gradient_FocalRadial, {Black, White});
    Ptr<GradientData> f1 = gradient(Gradient_FocalRadial, {White, Black});
    f0->FocalPoint = std::nanf("");
    f1->FocalPoint = 0.5f;
    f0->pMorphTarget = f1.GetPtr();
    // With one end NaN the blended focal point is NaN at 0.3 as well, so decoding has to cope with
    // it.
    EXPECT_FALSE(picture(f0.GetPtr(), 0.3f).empty());
}

TEST_F(GradientPicture, TheFillManagerMakesThemByDefault)
{
    // Declared before the pictures so that it outlives them: a picture reports to its manager when
    // it is destroyed.
    PrimitiveFillManager fills;
    Ptr<GradientData> g = gradient(Gradient_Radial, {Black, White});
    {
        Ptr<Image> image;
        image.Adopt(fills.CreateGradientImage(g.GetPtr(), 0.0f));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->GetImageType(), 3u);
        EXPECT_EQ(image->GetSize(), (ImageSize{32, 32}));
        // The manager counts the picture without keeping it alive; the reference held in this
        // scope is what does, as the count of 0 after the scope shows.
        EXPECT_EQ(fills.GetGradientImageCount(), 1u);
        // With no texture manager to create one, the answer is null.
        EXPECT_EQ(image->GetTexture(nullptr), nullptr);
    }
    // The dying picture told the manager.
    EXPECT_EQ(fills.GetGradientImageCount(), 0u);
}

} // namespace
