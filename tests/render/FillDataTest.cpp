// Fill descriptions: what each constructor sets, and vertex format equality.
#include "render/FillData.h"

#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

using namespace Lodestone::Render;

namespace
{

// Checks what the fill constructors leave in the public fields and how two vertex formats compare.
// The first two tests build fills and read back the type, primitive type, fill mode and format,
// with the gradient case varying the spread. The last test sets hand-built element lists against
// the built-in formats.
class FillDataTest : public LsTest::KernelFixture
{
};

TEST_F(FillDataTest, ConstructorsTable)
{
    struct Case
    {
        FillData Fill;
        int32_t Type, Primitive;
        uint16_t Mode;
        const VertexFormat* Format;
    };
    const Case cases[] = {
        {FillData(Fill_Mask), 1, 1, 0, &VertexFormat::Mask},
        {FillData(Fill_SolidColor), 2, 4, 0, &VertexFormat::Default},
        {FillData(static_cast<const Image*>(nullptr), 0x0102), 4, 6, 0x0102, &VertexFormat::Default},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.Fill.Type, c.Type);
        EXPECT_EQ(c.Fill.PrimitiveType, c.Primitive);
        EXPECT_EQ(c.Fill.FillMode, c.Mode);
        EXPECT_EQ(c.Fill.pFormat, c.Format);
    }
    FillData solid(Fill_SolidColor);
    solid.SetColor(0xFF102030);
    EXPECT_EQ(solid.GetColor(), 0xFF102030u);
}

TEST_F(FillDataTest, GradientFillModeFollowsSpread)
{
    const struct
    {
        uint32_t Spread;
        uint16_t Mode;
    } cases[] = {
        {GradientSpread_Pad, 0x101}, {GradientSpread_Reflect, 0x102}, {GradientSpread_Repeat, 0x100}};
    // The expected modes are 0x100 plus a wrap number: 1 for pad, 2 for reflect and 0 for repeat.
    // Each gradient lives for one turn of the loop, and its fill is read within that turn.
    for (const auto& c : cases)
    {
        Lodestone::Ptr<GradientData> g;
        g.Adopt(new GradientData(Gradient_Linear, 2, GradientInterp_Normal, c.Spread));
        FillData f(g.GetPtr());
        EXPECT_EQ(f.Type, Fill_Gradient);
        EXPECT_EQ(f.PrimitiveType, 6);
        EXPECT_EQ(f.FillMode, c.Mode) << c.Spread;
    }
}

TEST_F(FillDataTest, VertexFormatEqualitySkipsIgnoredAttributes)
{
    // Both lists end with a {0, 0} element. The longer one adds an element 0x1211 and must still
    // equal the mask format. The shorter one lacks 0x271 and must differ on either side of the
    // comparison.
    const VertexElement withExtra[] = {{0, 0x132}, {4, 0x271}, {4, 0x1211}, {0, 0}};
    const VertexElement shorter[] = {{0, 0x132}, {0, 0}};
    const VertexFormat extra{8, withExtra, nullptr}, shortFmt{8, shorter, nullptr};
    EXPECT_TRUE(VertexFormat::Default == VertexFormat::Default);
    EXPECT_FALSE(VertexFormat::Default == VertexFormat::Mask);
    EXPECT_TRUE(extra == VertexFormat::Mask);
    EXPECT_FALSE(shortFmt == VertexFormat::Mask);
    EXPECT_FALSE(VertexFormat::Mask == shortFmt);
}

} // namespace
