// Text blur and shadow settings from display-object filters, and their fixed-point layout header.
#include "render/text/TextFilter.h"

#include "render/Filters.h"
#include "render/text/TextLayout.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Lodestone;
using namespace Lodestone::Render;
using namespace Lodestone::Render::Text;

namespace
{

class TextFilterTest : public LsTest::KernelFixture
{
};

// Hands the new filter's first reference to a Ptr of the base type, so the different kinds can
// share the lists below.
template <class T, class... A>
Ptr<Filter> Make(A&&... args)
{
    Ptr<Filter> f;
    f.Adopt(new T(std::forward<A>(args)...));
    return f;
}

// Mode bits are added with or, which keeps those the constructor has set for the type.
FilterParams Params(uint32_t type, float blurX, float blurY, uint32_t color = 0, uint32_t mode = 0)
{
    FilterParams p(type);
    p.Mode |= mode;
    p.BlurX = blurX;
    p.BlurY = blurY;
    p.Colors[0] = Color(color);
    return p;
}

} // namespace

TEST_F(TextFilterTest, DefaultsGiveAHeaderWithoutShadow)
{
    TextFilter f;
    // A value that SetDefaultShadow has to clear, checked below.
    f.BlurX = 7;
    f.SetDefaultShadow();
    // An offset of 4 at 45 degrees: 4 x 0.7071 on each axis.
    EXPECT_NEAR(f.ShadowOffsetX, 2.828427f, 1e-5f);
    EXPECT_NEAR(f.ShadowOffsetY, 2.828427f, 1e-5f);
    EXPECT_EQ(f.BlurX, 0.0f);
    EXPECT_EQ(f.ShadowAlpha, 255);
    TextLayoutParams p;
    f.ToLayoutParams(&p);
    // Fixed point in sixteenths, so 16 is a strength of 1.0.
    EXPECT_EQ(p.GlyphParams.Strength, 16);
    EXPECT_EQ(p.GlyphParams.KeyFlags, 0x80);
    EXPECT_EQ(p.ShadowParams.Strength, 16);
    EXPECT_EQ(p.ShadowParams.KeyFlags, 0x80);
    EXPECT_EQ(p.ShadowColor, 0u);
    EXPECT_EQ(p.GlyphParams.Glyph, 0);
    EXPECT_EQ(p.GlyphParams.pFont, nullptr);
}

TEST_F(TextFilterTest, FilterListsInOrder)
{
    const uint32_t red = 0x80FF0000, blue = 0xFF0000FF;
    Ptr<Filter> blur = Make<BlurFilter>(Params(Filter_Blur, 2.5f, 4.0f));
    Ptr<Filter> glow = Make<GlowFilter>(Params(Filter_Glow, 3.0f, 5.0f, red, FilterParams::Mode_Knockout));
    Ptr<Filter> shadow = Make<DropShadowFilter>(
        Params(Filter_DropShadow, 1.0f, 2.0f, blue, FilterParams::Mode_HideObject), 0.0f, 0.2f);
    Ptr<Filter> bevel = Make<BevelFilter>(Params(Filter_Bevel, 9.0f, 9.0f, red), 0.5f, 1.0f);
    Ptr<Filter> matrix = Make<ColorMatrixFilter>();

    struct Case
    {
        const char* Name;
        std::vector<Filter*> List;
        uint16_t BlurX, BlurY, ShadowBlurX, ShadowBlurY, ShadowFlags;
        uint32_t ShadowColor;
        float OffsetX;
    };
    // X offset of the default shadow, which stays when a list holds neither glow nor drop shadow.
    const float diag = 4.0f * std::cos(0.7853982f);
    // Blurs come out in sixteenths: 2.5 becomes 40, 4.0 becomes 64. Glow and drop shadow write the
    // same shadow fields, and the two mixed rows show the drop shadow's values standing in either
    // order. The knockout glow adds 0x20 and the hide-object shadow 0x40 to the 0x80 that is there
    // in all rows.
    const Case cases[] = {
        {"blur", {blur.GetPtr()}, 40, 64, 0, 0, 0x80, 0, diag},
        {"glow", {glow.GetPtr()}, 0, 0, 48, 80, 0x20 | 0x80, red, 0.0f},
        {"glow then drop shadow", {glow.GetPtr(), shadow.GetPtr()}, 0, 0, 16, 32, 0x40 | 0x80, blue, 4.0f},
        {"drop shadow then glow", {shadow.GetPtr(), glow.GetPtr()}, 0, 0, 16, 32, 0x40 | 0x80, blue, 4.0f},
        {"other kinds", {bevel.GetPtr(), matrix.GetPtr()}, 0, 0, 0, 0, 0x80, 0, diag},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TextFilter f;
        for (Filter* x : c.List)
            f.ApplyFilter(*x);
        TextLayoutParams p;
        f.ToLayoutParams(&p);
        EXPECT_EQ(p.GlyphParams.BlurX, c.BlurX);
        EXPECT_EQ(p.GlyphParams.BlurY, c.BlurY);
        EXPECT_EQ(p.ShadowParams.BlurX, c.ShadowBlurX);
        EXPECT_EQ(p.ShadowParams.BlurY, c.ShadowBlurY);
        EXPECT_EQ(p.ShadowParams.KeyFlags, c.ShadowFlags);
        EXPECT_EQ(p.ShadowColor, c.ShadowColor);
        EXPECT_NEAR(p.ShadowOffsetX, c.OffsetX, 1e-4f);
        // The colour's top byte is its alpha, so red gives 0x80; a list that sets no shadow colour
        // leaves 255.
        EXPECT_EQ(f.ShadowAlpha, c.ShadowColor ? uint8_t(c.ShadowColor >> 24) : 255);
    }
}

TEST_F(TextFilterTest, NoShadowInLayoutsLeavesTheShadowBlock)
{
    TextFilter f;
    f.ShadowFlags |= TextFilter::Shadow_NotInLayouts;
    f.ShadowColor = 0xFF00FF00;
    f.ShadowBlurX = 3;
    TextLayoutParams p;
    // A marker that must survive, as the flag keeps ToLayoutParams away from the shadow block
    // while the glyph block is still written.
    p.ShadowParams.KeyFlags = 0x3;
    f.ToLayoutParams(&p);
    EXPECT_EQ(p.ShadowParams.KeyFlags, 0x3);
    EXPECT_EQ(p.ShadowParams.BlurX, 0);
    EXPECT_EQ(p.ShadowColor, 0u);
    EXPECT_EQ(p.GlyphParams.KeyFlags, 0x80);
}

TEST_F(TextFilterTest, FixedPointSaturates)
{
    struct Case
    {
        float In;
        uint16_t Out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Input times 16, rounded to nearest and held to 0..65535: 0.03125 gives 0.5 and rounds up to
    // 1, 0.03 gives 0.48 and drops to 0, 5000 would be 80000 and stops at 65535. Negative numbers
    // and NaN become 0.
    const Case cases[] = {{0.03125f, 1}, {0.03f, 0}, {1.0f, 16}, {4095.9f, 65534},  {5000.0f, 65535},
                          {inf, 65535},  {-1.0f, 0}, {-inf, 0},  {std::nanf(""), 0}};
    for (const Case& c : cases)
    {
        TextFilter f;
        f.BlurX = c.In;
        f.ShadowStrength = c.In;
        TextLayoutParams p;
        f.ToLayoutParams(&p);
        EXPECT_EQ(p.GlyphParams.BlurX, c.Out) << c.In;
        EXPECT_EQ(p.ShadowParams.Strength, c.Out) << c.In;
    }
}
