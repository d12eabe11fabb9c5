// The point source: screen points onto an object's plane through hand-computed identity and
// perspective projections, a ray along the plane, singular and NaN matrices, and an unset point.
#include "fx/core/PointSource.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

using Lodestone::Fx::PointSource;
using Lodestone::Render::Matrix3x4;
using Lodestone::Render::Matrix4x4;
using Lodestone::Render::PointF;

namespace
{

const float NaN = std::numeric_limits<float>::quiet_NaN();

Matrix4x4 Rows(std::initializer_list<std::initializer_list<float>> rows)
{
    Matrix4x4 m;
    int i = 0;
    for (const auto& r : rows)
    {
        int j = 0;
        for (float v : r)
            m.M[i][j++] = v;
        ++i;
    }
    return m;
}

// Clip w = -z (the eye looks down -z); depth row c = -z - 2.
const Matrix4x4 Perspective = Rows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, -2}, {0, 0, -1, 0}});

Matrix3x4 Translated(float x, float y, float z)
{
    Matrix3x4 m;
    m.M[0][3] = x, m.M[1][3] = y, m.M[2][3] = z;
    return m;
}

TEST(PointSource, MapsScreenPointsOntoThePlane)
{
    Matrix3x4 scaledAway = Translated(0, 0, -10);
    scaledAway.M[0][0] = 2;
    // A quarter turn about y: the object's plane holds the viewing direction.
    Matrix3x4 edgeOn;
    edgeOn.M[0][0] = 0, edgeOn.M[0][2] = 1, edgeOn.M[2][0] = -1, edgeOn.M[2][2] = 0;
    Matrix3x4 flat;
    flat.M[0][0] = 0;
    struct Case
    {
        const char* Name;
        Matrix4x4 Projection;
        Matrix3x4 View, World;
        PointF Screen;
        float X, Y, Z;
    };
    const Case cases[] = {
        {"identity", Matrix4x4(), Matrix3x4(), Matrix3x4(), {0.5f, -0.25f}, 0.5f, -0.25f, 0},
        // The ray through (x, y) stands at 10 (x, y) at depth 10.
        {"perspective, plane at depth 10",
         Perspective,
         Matrix3x4(),
         Translated(0, 0, -10),
         {0.25f, -0.5f},
         2.5f,
         -5,
         0},
        {"perspective, object scaled by 2 in x",
         Perspective,
         Matrix3x4(),
         scaledAway,
         {0.25f, -0.5f},
         1.25f,
         -5,
         0},
        {"perspective, view moved by 3 in x",
         Perspective,
         Translated(3, 0, 0),
         Translated(0, 0, -10),
         {0.25f, -0.5f},
         -0.5f,
         -5,
         0},
        // No meeting point: the near point (view depth -0.5 is local x 0.5) stands in.
        {"ray along the plane", Matrix4x4(), Matrix3x4(), edgeOn, {0.3f, 0.7f}, 0.5f, 0.7f, 0.3f},
        // Singular projection: its inverse is the identity moved by (-5, -6, -7), and both depths
        // give the same point.
        {"singular projection",
         Rows({{0, 0, 0, 5}, {0, 0, 0, 6}, {0, 0, 0, 7}, {0, 0, 0, 1}}),
         Matrix3x4(),
         Matrix3x4(),
         {0.5f, -0.25f},
         -4.5f,
         -6.25f,
         0},
        // A flattened object inverts to the identity.
        {"singular object", Matrix4x4(), Matrix3x4(), flat, {0.5f, -0.25f}, 0.5f, -0.25f, 0},
        {"NaN projection",
         Rows({{1, 0, 0, 0}, {0, NaN, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}),
         Matrix3x4(),
         Matrix3x4(),
         {0.5f, -0.25f},
         NaN,
         NaN,
         NaN},
        {"NaN object", Matrix4x4(), Matrix3x4(), Translated(NaN, 0, 0), {0.5f, -0.25f}, NaN, NaN, NaN},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        PointSource source;
        source.NormalizedMouse = c.Screen;
        source.HitProjection = c.Projection;
        source.HitView = c.View;
        source.HitWorld = c.World;
        float p[3] = {7, 7, 7};
        ASSERT_TRUE(source.GetPoint3D(p));
        const float expected[3] = {c.X, c.Y, c.Z};
        for (int i = 0; i < 3; ++i)
        {
            if (std::isnan(expected[i]))
                EXPECT_TRUE(std::isnan(p[i])) << i;
            else
                EXPECT_NEAR(p[i], expected[i], 1e-4f) << i;
        }
        float x = 0, y = 0;
        ASSERT_TRUE(source.GetPoint2D(&x, &y));
        EXPECT_TRUE(x == p[0] || (std::isnan(x) && std::isnan(p[0])));
        EXPECT_TRUE(y == p[1] || (std::isnan(y) && std::isnan(p[1])));
        EXPECT_TRUE(source.HitPoint.x == p[0] || std::isnan(p[0]));
    }
}

TEST(PointSource, KeepsTheProjectionsInverse)
{
    PointSource source;
    source.NormalizedMouse = {0, 0};
    source.HitProjection = Rows({{0, 0, 0, 5}, {0, 0, 0, 6}, {0, 0, 0, 7}, {0, 0, 0, 1}});
    float p[3];
    ASSERT_TRUE(source.GetPoint3D(p));
    EXPECT_EQ(source.HitProjectionInverse, Rows({{1, 0, 0, -5}, {0, 1, 0, -6}, {0, 0, 1, -7}, {0, 0, 0, 1}}));

    source.HitProjection = Perspective;
    ASSERT_TRUE(source.GetPoint3D(p));
    Matrix4x4 product;
    product.SetToMultiply4x4(source.HitProjection, source.HitProjectionInverse);
    EXPECT_TRUE(product.IsIdentity());
}

TEST(PointSource, AnUnsetScreenPointTouchesNothing)
{
    for (const PointF screen : {PointF{FLT_MAX, 0.5f}, PointF{0.5f, FLT_MAX}})
    {
        PointSource source;
        source.NormalizedMouse = screen;
        source.HitProjection = Perspective;
        float p[3] = {7, 8, 9};
        EXPECT_FALSE(source.GetPoint3D(p));
        EXPECT_EQ(p[0], 7);
        EXPECT_EQ(p[2], 9);
        float x = 1, y = 2;
        EXPECT_FALSE(source.GetPoint2D(&x, &y));
        EXPECT_EQ(x, 1);
        EXPECT_EQ(y, 2);
        EXPECT_EQ(source.HitPoint.x, FLT_MAX);
        EXPECT_TRUE(source.HitProjectionInverse.IsIdentity());
    }
}

} // namespace
