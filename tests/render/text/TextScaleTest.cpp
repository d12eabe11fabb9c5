// Text scales of 2-D and projected transforms, and when a built mesh must follow a new scale.
#include "render/text/TextScale.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Lodestone::Render;
using namespace Lodestone::Render::Text;

namespace
{

Matrix2x4 M2(float a, float b, float c, float d)
{
    Matrix2x4 m;
    m.M[0][0] = a;
    m.M[0][1] = b;
    m.M[1][0] = c;
    m.M[1][1] = d;
    return m;
}

} // namespace

TEST(TextScaleTest, TwoD)
{
    struct Case
    {
        Matrix2x4 M;
        float Scale;
    };
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    const Case cases[] = {
        {M2(1, 0, 0, 1), 1},
        {M2(20, 0, 0, 20), 10},          // clamped
        {M2(1e-9f, 0, 0, 1e-9f), 1e-8f}, // clamped
        {M2(2 * c, -3 * s, 2 * s, 3 * c), 3},
        {M2(2, 1.5f, 0, 0.5f), 0.5f}, // skew: the distance from the x axis
        {M2(0, 0.6f, 0, 0.8f), 1},    // x column zero
        {M2(NAN, 0, 0, 1), 1e-8f},
    };
    for (const Case& k : cases)
        EXPECT_NEAR(ComputeTextScale(k.M), k.Scale, k.Scale * 1e-5f);
}

TEST(TextScaleTest, Projected)
{
    // Clip space of a 200 x 100 viewport: one unit across is half the width in pixels.
    Matrix4x4 m;
    m.M[0][0] = 0.01f;
    m.M[1][1] = 0.01f;
    EXPECT_NEAR(ComputeTextScale(m, 200, 100), 1.0f, 1e-5f);
    m.M[3][3] = 0.5f; // nearer: twice as large
    EXPECT_NEAR(ComputeTextScale(m, 200, 100), 2.0f, 1e-5f);
    EXPECT_EQ(ComputeTextScale(Matrix4x4(), 1, 1), 0.5f);
    m.M[3][3] = 0; // behind the eye
    const float s = ComputeTextScale(m, 200, 100);
    EXPECT_TRUE(s >= 1e-5f && s <= 10.0f);
}

TEST(TextScaleTest, OutOfRange)
{
    struct Case
    {
        float Scale;
        uint16_t Flags;
        bool Out;
    };
    const Case cases[] = {{0.985f, 1, true}, {0.995f, 1, false}, {1.0f / 0.985f, 1, true}, {0.86f, 0, false},
                          {0.84f, 0, true},  {1.17f, 0, false},  {1.18f, 0, true},         {1.0f, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsTextScaleOutOfRange(c.Scale, 1.0f, c.Flags), c.Out) << c.Scale << " flags " << c.Flags;
}
