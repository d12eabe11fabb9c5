// Matrices, colour transforms, colours and viewports: product order, inverses, bounds, projections,
// and the four-wide and scalar arithmetic agreeing bit for bit.
#include "render/Color.h"
#include "render/Cxform.h"
#include "render/Matrix2x4.h"
#include "render/Viewport.h"
#include "tests/render/support/RotationMatrix.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace Lodestone::Render;

namespace
{

// Checks matrix, colour and viewport arithmetic against results worked out by hand, then against
// round trips on random input. Matrices act on column vectors, with the translation in column 3,
// so in a product the right-hand operand applies first; Append puts its operand after the current
// transform and Prepend before it. Singular, infinite and NaN input is covered because the code
// gives defined answers for it. The last tests run the native and scalar vector forms on the same
// input and compare their bits.
const float Inf = std::numeric_limits<float>::infinity();
const float NaN = std::numeric_limits<float>::quiet_NaN();

// Each list holds x, y, z and translation, and may have at most four values. A shorter list leaves
// the rest of the row at the default identity.
Matrix2x4 rows(std::initializer_list<float> r0, std::initializer_list<float> r1)
{
    Matrix2x4 m;
    std::copy(r0.begin(), r0.end(), m.M[0]);
    std::copy(r1.begin(), r1.end(), m.M[1]);
    return m;
}

// The tolerance is absolute, so it has to suit the size of the values compared. The z column is
// included.
void expectNear(const Matrix2x4& a, const Matrix2x4& b, float eps = 1e-5f)
{
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(a.M[i][j], b.M[i][j], eps) << i << "," << j;
}

TEST(Matrix2x4, AppendAppliesThisFirstThenTheOperand)
{
    const Matrix2x4 translate = Matrix2x4::Translation(10, 20), scale = Matrix2x4::Scaling(2, 3);
    struct Case
    {
        const char* Name;
        Matrix2x4 First, Then;
        PointF Expected; // of the point (1, 1)
    };
    // For the point (1, 1), translating first gives (11, 21) and then (22, 63). Scaling first
    // gives (2, 3) and then (12, 23). Small whole numbers keep the comparison exact.
    const Case cases[] = {
        {"translate then scale", translate, scale, {22, 63}},
        {"scale then translate", scale, translate, {12, 23}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Matrix2x4 appended = c.First;
        appended.Append(c.Then);
        // Prepend starts from the later transform and puts the earlier one in front, so it must
        // end at the same product as Append.
        Matrix2x4 prepended = c.Then;
        prepended.Prepend(c.First);
        Matrix2x4 set;
        set.SetToAppend(c.First, c.Then);
        for (const Matrix2x4& m : {appended, prepended, set})
        {
            const PointF p = m.Transform({1, 1});
            EXPECT_EQ(p.x, c.Expected.x);
            EXPECT_EQ(p.y, c.Expected.y);
            // The same as mapping through both in turn.
            const PointF q = c.Then.Transform(c.First.Transform({1, 1}));
            EXPECT_EQ(p.x, q.x);
            EXPECT_EQ(p.y, q.y);
        }
    }
    Matrix2x4 three;
    // Operands are given in the order they apply: (22, 63) from the first two, then moved by (-1,
    // -1).
    three.SetToAppend3(translate, scale, Matrix2x4::Translation(-1, -1));
    EXPECT_EQ(three.Transform({1, 1}).x, 21.0f);
    EXPECT_EQ(three.Transform({1, 1}).y, 62.0f);
}

TEST(Matrix2x4, ProductsClearTheZColumn)
{
    // The 5 and 7 sit in the z column, which a 2-D product does not carry over but sets to 0.
    const Matrix2x4 withZ = rows({1, 0, 5, 0}, {0, 1, 7, 0});
    Matrix2x4 a = withZ;
    a.Append(withZ);
    Matrix2x4 b = withZ;
    b.Prepend(withZ);
    Matrix2x4 c;
    c.SetToAppend(withZ, withZ);
    for (const Matrix2x4& m : {a, b, c})
        EXPECT_TRUE(m.M[0][2] == 0 && m.M[1][2] == 0);
}

TEST(Matrix2x4, InverseEdges)
{
    struct Case
    {
        const char* Name;
        Matrix2x4 In, Expected;
    };
    // In the last case x maps to 2x + 4, so the inverse is x / 2 - 2. The negative zeros compare
    // equal to 0.
    const Case cases[] = {
        // det = 0: translation negated, no scale.
        {"zero x scale", rows({0, 0, 0, 5}, {0, 2, 0, 7}), rows({1, 0, 0, -5}, {0, 1, 0, -7})},
        {"all zero", rows({0, 0, 0, 0}, {0, 0, 0, 0}), rows({1, 0, 0, -0.0f}, {0, 1, 0, -0.0f})},
        {"scale and translate", rows({2, 0, 0, 4}, {0, 4, 0, 8}), rows({0.5f, 0, 0, -2}, {0, 0.25f, 0, -2})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Matrix2x4 inv;
        inv.SetInverse(c.In);
        EXPECT_EQ(inv, c.Expected);
        // Source and target are one object, so the inverse must read its inputs before it
        // overwrites them.
        Matrix2x4 self = c.In; // in place
        self.SetInverse(self);
        EXPECT_EQ(self, c.Expected);
    }
    // A NaN determinant is not 0: the formulas run and give NaNs.
    Matrix2x4 nan;
    nan.SetInverse(rows({NaN, 0, 0, 1}, {0, 1, 0, 1}));
    EXPECT_TRUE(std::isnan(nan.M[0][0]));
    // The z column of the target is kept.
    Matrix2x4 keep = rows({1, 0, 9, 0}, {0, 1, 9, 0});
    keep.SetInverse(Matrix2x4::Scaling(2, 2));
    EXPECT_EQ(keep.M[0][2], 9.0f);
}

TEST(Matrix2x4, AppendOfTheInverseReturnsTheFirstMatrix)
{
    // Scale, shear, translation and rotation are all present, so an error in any term of the
    // inverse spoils the round trip.
    Matrix2x4 m = rows({1.5f, 0.25f, 0, 3}, {-0.5f, 2, 0, -7});
    m.AppendRotation(0.7f);
    const Matrix2x4 start = rows({2, 1, 0, 10}, {0.5f, 3, 0, -4});
    Matrix2x4 r = start;
    r.Append(m);
    r.Append(m.GetInverse());
    expectNear(r, start, 1e-4f);
    const PointF p = m.Transform({3, 4});
    const PointF back = m.TransformByInverse(p);
    EXPECT_NEAR(back.x, 3, 1e-4f);
    EXPECT_NEAR(back.y, 4, 1e-4f);
}

TEST(Matrix2x4, EncloseTransform)
{
    Matrix2x4 rot;
    rot.AppendRotation(float(M_PI / 2));
    // A quarter turn maps (x, y) to (-y, x), so the 10 by 20 box covers x from -20 to 0 and y from
    // 0 to 10. The result is ordered again, although the corners changed places.
    const RectF r = rot.EncloseTransform({0, 0, 10, 20});
    EXPECT_NEAR(r.x1, -20, 1e-4f);
    EXPECT_NEAR(r.y1, 0, 1e-4f);
    EXPECT_NEAR(r.x2, 0, 1e-4f);
    EXPECT_NEAR(r.y2, 10, 1e-4f);
    // The 3-D row form adds the z column; the 2-D form ignores it.
    Matrix3x4 m3;
    m3.M[0][2] = 5;
    m3.M[1][2] = -1;
    // The z column is added as a constant: x moves by 5 and y by -1.
    EXPECT_EQ(Matrix2x4::EncloseTransform(m3, {0, 0, 1, 1}), (RectF{5, -1, 6, 0}));
    const Matrix2x4 z = rows({1, 0, 5, 0}, {0, 1, -1, 0});
    EXPECT_EQ(z.EncloseTransform({0, 0, 1, 1}), (RectF{0, 0, 1, 1}));
}

TEST(Matrix3x4, ProductsInOrder)
{
    Matrix3x4 t;
    t.M[0][3] = 1, t.M[1][3] = 2, t.M[2][3] = 3;
    Matrix3x4 s;
    s.M[0][0] = 2, s.M[1][1] = 2, s.M[2][2] = 2;
    Matrix3x4 r;
    // The translation (1, 2, 3) is doubled because the scale applies after it.
    r.SetToMultiply(s, t); // t then s
    EXPECT_EQ(r.M[0][3], 2.0f);
    EXPECT_EQ(r.M[2][3], 6.0f);
    // Here the scale applies first, so the translation in column 3 stays at 1.
    r.SetToMultiply2D(t, Matrix2x4::Scaling(3, 3)); // scale then translate
    EXPECT_EQ(r.M[0][0], 3.0f);
    EXPECT_EQ(r.M[0][3], 1.0f);
    EXPECT_EQ(r.M[2][2], 1.0f);
    r.SetTo2DMultiply(Matrix2x4::Scaling(3, 3), t); // translate then scale; row 2 is t's
    EXPECT_EQ(r.M[0][3], 3.0f);
    EXPECT_EQ(r.M[1][3], 6.0f);
    EXPECT_EQ(r.M[2][3], 3.0f);
}

// Rows r of the 3x3 part; the translation column is 0.
Matrix3x4 linear(std::initializer_list<float> r0, std::initializer_list<float> r1,
                 std::initializer_list<float> r2)
{
    Matrix3x4 m;
    std::copy(r0.begin(), r0.end(), m.M[0]);
    std::copy(r1.begin(), r1.end(), m.M[1]);
    std::copy(r2.begin(), r2.end(), m.M[2]);
    return m;
}

// Angles in radians, one for each axis.
struct Angles
{
    float X, Y, Z;
};

// The starting value -7 lies outside -pi to pi, so an output that was never written shows up in
// the comparison.
Angles extract(const Matrix3x4& m)
{
    Angles a{-7, -7, -7};
    m.ExtractRotationAngles(&a.X, &a.Y, &a.Z);
    return a;
}

TEST(Matrix3x4, RotationAnglesOfExactCases)
{
    // The float nearest to pi/2, which the limit branch must return exactly.
    const float halfPi = 1.5707964f;
    struct Case
    {
        const char* Name;
        Matrix3x4 M;
        Angles Expected;
    };
    // Column scales are divided out before the angles are read: with a first column of (0, 3, 0),
    // m10 becomes 1 and gives 90 degrees. In the two cases around the limit, the first entry makes
    // the first column's length 1, so 0.9985 and 0.9975 reach the comparison unchanged. A zero
    // column must give zero angles and not a division by zero.
    const Case cases[] = {
        {"identity", Matrix3x4::Identity, {0, 0, 0}},
        {"90 degrees about z: the upper limit branch",
         linear({0, -1, 0}, {1, 0, 0}, {0, 0, 1}),
         {0, 0, halfPi}},
        {"-90 degrees about z: the lower limit branch",
         linear({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}),
         {0, 0, -halfPi}},
        {"90 about z, columns scaled", linear({0, -0.5f, 0}, {3, 0, 0}, {0, 0, 7}), {0, 0, halfPi}},
        {"90 about x, columns scaled", linear({2, 0, 0}, {0, 0, -4}, {0, 0.25f, 0}), {halfPi, 0, 0}},
        {"zero first column", linear({0, 0, 0}, {0, 1, 0}, {0, 0, 1}), {0, 0, 0}},
        {"zero scale", linear({0, 0, 0}, {0, 0, 0}, {0, 0, 0}), {0, 0, 0}},
        {"180 degrees about x", linear({1, 0, 0}, {0, -1, 0}, {0, 0, -1}), {-3.1415927f, 0, 0}},
        // Either side of the 0.998 limit on the normalised m10: the fixed angle, then asin.
        {"just past the limit", linear({0.0547517f, 0, 0}, {0.9985f, 1, 0}, {0, 0, 1}), {0, 0, halfPi}},
        {"just inside the limit",
         linear({0.0706665f, 0, 0}, {0.9975f, 1, 0}, {0, 0, 1}),
         {0, 0, float(std::asin(0.9975))}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const Angles a = extract(c.M);
        EXPECT_NEAR(a.X, c.Expected.X, 1e-5f);
        EXPECT_NEAR(a.Y, c.Expected.Y, 1e-5f);
        EXPECT_NEAR(a.Z, c.Expected.Z, 1e-5f);
    }
    EXPECT_EQ(extract(linear({0, -1, 0}, {1, 0, 0}, {0, 0, 1})).Z, halfPi) << "exactly the float of pi/2";
}

// The angles of M = Ry(y) * Rz(z) * Rx(x) (columns are the images of the axes) come back whatever the
// column scales, within 1e-5 of the angles the matrix was built from in double precision.
TEST(Matrix3x4, RotationAnglesRecoverRandomRotations)
{
    std::mt19937 rng(7);
    // The ranges keep the answer unique. x and y stay just short of pi, where the sign would flip,
    // and sin(1.45) is about 0.993, below the 0.998 limit past which z is fixed.
    std::uniform_real_distribution<double> around(-3.1, 3.1), tilt(-1.45, 1.45), scale(0.05, 20.0);
    for (int i = 0; i < 2000; ++i)
    {
        const double x = around(rng), y = around(rng), z = tilt(rng);
        Matrix3x4 m = LsTest::RotationMatrix(x, y, z, {scale(rng), scale(rng), scale(rng)});
        m.M[0][3] = 1e6f; // the translation is not read
        const Angles a = extract(m);
        SCOPED_TRACE(i);
        EXPECT_NEAR(a.X, x, 1e-5);
        EXPECT_NEAR(a.Y, y, 1e-5);
        EXPECT_NEAR(a.Z, z, 1e-5);
    }
}

// One axis at a time, every quadrant, +-pi and both sides of the 0.5 arcsine split: the angle
// the matrix was built from comes back (the tolerance of z follows asin's slope near the limit).
TEST(Matrix3x4, RotationAnglesSweepEachAxis)
{
    const double pi = 3.14159265358979323846;
    for (int i = -5000; i <= 5000; ++i)
    {
        const double t = pi * i / 5000; // -pi .. pi
        const float c = float(std::cos(t)), s = float(std::sin(t));
        SCOPED_TRACE(t);
        // Rotation about x alone. The other angles must not pick up any of it, so z is compared
        // exactly.
        const Angles ax = extract(linear({1, 0, 0}, {0, c, -s}, {0, s, c}));
        EXPECT_NEAR(ax.X, t, 1e-6);
        EXPECT_EQ(ax.Z, 0.0f);
        const Angles ay = extract(linear({c, 0, s}, {0, 1, 0}, {-s, 0, c}));
        EXPECT_NEAR(ay.Y, t, 1e-6);
        EXPECT_EQ(ay.X, 0.0f);
        // Scaled to the range -1.5 to 1.5, since sin(1.5) is about 0.9975 and still takes the
        // arcsine.
        const double tz = t * 1.5 / pi; // within the limit
        const Angles az = extract(linear({float(std::cos(tz)), float(-std::sin(tz)), 0},
                                         {float(std::sin(tz)), float(std::cos(tz)), 0}, {0, 0, 1}));
        EXPECT_NEAR(az.Z, tz, 3e-6);
    }
}

TEST(Matrix3x4, RotationAnglesWriteOnlyTheOutputsAskedForAndSurviveNaN)
{
    // A rotation about z with cosine 0.8 and sine 0.6, so z is asin(0.6) and the other angles are
    // 0.
    const Matrix3x4 m = linear({0.8f, -0.6f, 0}, {0.6f, 0.8f, 0}, {0, 0, 1});
    float z = -7;
    // A null output is skipped, and the remaining angle must come out the same.
    m.ExtractRotationAngles(nullptr, nullptr, &z);
    EXPECT_NEAR(z, std::asin(0.6f), 1e-6f);
    float x = -7, y = -7;
    m.ExtractRotationAngles(&x, &y, nullptr);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    m.ExtractRotationAngles(nullptr, nullptr, nullptr);

    for (int entry = 0; entry < 9; ++entry)
    {
        SCOPED_TRACE(entry);
        Matrix3x4 bad = m;
        // Goes through the nine entries of the 3x3 part, with infinity at even and NaN at odd
        // positions: entry 5 puts a NaN in row 1, column 2.
        bad.M[entry / 3][entry % 3] = entry % 2 ? NaN : Inf;
        const Angles a = extract(bad);
        for (float v : {a.X, a.Y, a.Z})
            EXPECT_TRUE(std::isnan(v) || std::fabs(v) <= 3.1415927f) << v;
    }
}

TEST(Matrix4x4, EncloseAndProject)
{
    EXPECT_EQ(Matrix4x4::Identity.EncloseTransform({-1, -2, 3, 4}), (RectF{-1, -2, 3, 4}));
    float out[6];
    // Writes three corners as x, y pairs. y points down in the viewport, so the corner (-1, 1)
    // lands on (0, 0) and (1, -1) on (640, 480).
    Matrix4x4::Identity.ProjectToViewport({-1, 1, 1, -1}, 640, 480, out);
    const float expected[6] = {0, 0, 640, 0, 640, 480};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
    // w = 0 divides by zero: infinities, no trap.
    Matrix4x4 flat;
    flat.M[3][3] = 0;
    const RectF r = flat.EncloseTransform({1, 1, 2, 2});
    EXPECT_EQ(r.x1, Inf);
    EXPECT_EQ(r.y2, Inf);
    // Products: a 3x4 translation under a 4x4 scale, and the 2-D form keeping rows 2 and 3.
    Matrix3x4 t;
    t.M[0][3] = 1;
    Matrix4x4 s;
    // The 1 in row 3 makes w depend on x, so the products below also exercise the bottom row.
    s.M[0][0] = 2, s.M[3][0] = 1;
    Matrix4x4 p;
    p.SetToMultiply(s, t);
    EXPECT_EQ(p.M[0][3], 2.0f);
    // Row 3 is 1 * 1 from the translation plus the 1 already in the corner.
    EXPECT_EQ(p.M[3][3], 2.0f);
    Matrix4x4 q;
    q.SetToMultiply4x4(s, s);
    EXPECT_EQ(q.M[0][0], 4.0f);
    // Row 3 times column 0 is 1 * 2 + 1 * 1 = 3.
    EXPECT_EQ(q.M[3][0], 3.0f);
    q.SetTo2DMultiply(Matrix2x4::Translation(5, 0), s);
    EXPECT_EQ(q.M[0][3], 5.0f);
    // The 2-D operand affects only the first two rows, so row 3 comes straight from s.
    EXPECT_EQ(q.M[3][0], 1.0f);
}

TEST(Matrix4x4, InverseRoundTripsAndAnswersSingularMatrices)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> any(-4, 4);
    for (int n = 0; n < 50; ++n)
    {
        Matrix4x4 m, inv, product;
        for (auto& row : m.M)
            for (float& v : row)
                v = any(rng);
        m.GetInverse(&inv);
        // Multiplying back should give the identity. The loose tolerance allows for random
        // matrices that are close to singular.
        product.SetToMultiply4x4(m, inv);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(product.M[i][j], i == j ? 1.0f : 0.0f, 1e-3f) << n << ": " << i << "," << j;
    }

    // Determinant exactly 0 (two equal rows): the identity with the translation column negated.
    Matrix4x4 singular;
    // Rows 0 and 1 both become 1, 2, 3, 4, so the translation column is 4, 4, 7.
    for (int j = 0; j < 4; ++j)
        singular.M[0][j] = singular.M[1][j] = float(j + 1);
    singular.M[2][3] = 7;
    Matrix4x4 inv;
    singular.GetInverse(&inv);
    Matrix4x4 expected;
    expected.M[0][3] = -4, expected.M[1][3] = -4, expected.M[2][3] = -7;
    EXPECT_EQ(inv, expected);
    Matrix4x4 zero;
    for (auto& row : zero.M)
        for (float& v : row)
            v = 0;
    zero.GetInverse(&inv);
    // The negated zero translation is -0, which still compares equal to the identity's 0.
    EXPECT_TRUE(inv.IsIdentity());

    Matrix4x4 withNaN;
    // A NaN determinant does not equal 0, so the singular answer is not used and the NaN reaches
    // the result.
    withNaN.M[2][1] = NaN;
    withNaN.GetInverse(&inv);
    EXPECT_TRUE(std::isnan(inv.M[0][0]));
}

TEST(Matrix3x4, InverseRoundTripsAndAnswersSingularMatrices)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> any(-4, 4);
    for (int n = 0; n < 50; ++n)
    {
        Matrix3x4 m, inv, product;
        for (auto& row : m.M)
            for (float& v : row)
                v = any(rng);
        m.GetInverse(&inv);
        // The inverse is on the left here, unlike in the 4x4 test, so the matrix applies first and
        // is then undone.
        product.SetToMultiply(inv, m);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(product.M[i][j], i == j ? 1.0f : 0.0f, 1e-3f) << n << ": " << i << "," << j;
    }
    // A pure translation inverts exactly.
    Matrix3x4 move, back;
    move.M[0][3] = 20, move.M[1][3] = -40, move.M[2][3] = 3;
    move.GetInverse(&back);
    Matrix3x4 expected;
    expected.M[0][3] = -20, expected.M[1][3] = 40, expected.M[2][3] = -3;
    EXPECT_EQ(back, expected);
    // Singular (a zero scale): the identity with the translation negated.
    Matrix3x4 flat = move;
    // The singular answer ignores the 3x3 part, so the result expected for the pure translation
    // serves here too.
    flat.M[2][2] = 0;
    flat.GetInverse(&back);
    EXPECT_EQ(back, expected);
}

TEST(Cxform, OrderNormalizeAndComparison)
{
    // Row 0 holds the factors and row 1 the offsets added afterwards.
    const Cxform half({0.5f, 0.5f, 0.5f, 1}, {10, 10, 10, 0});
    const Cxform add({1, 1, 1, 1}, {4, 0, 0, 0});
    Cxform a = half;
    a.Append(add); // half then add
    // The offsets simply add up when add comes second: 10 + 4 = 14.
    EXPECT_EQ(a.M[1][0], 14.0f);
    Cxform b = half;
    b.Prepend(add); // add then half
    // With add first, its offset is halved as well: 4 * 0.5 + 10 = 12.
    EXPECT_EQ(b.M[1][0], 12.0f);
    Cxform c;
    c.SetToAppend(add, half);
    EXPECT_EQ(c, b);
    Cxform same = half;
    same.Append(Cxform::Identity);
    EXPECT_EQ(same, half);

    // Normalize brings offsets from the 0 to 255 range down to 0 to 1.
    Cxform n({1, 1, 1, 1}, {255, 0, 0, 0});
    n.Normalize();
    EXPECT_NEAR(n.M[1][0], 1.0f, 1e-6f);
    EXPECT_TRUE(Cxform().IsIdentity());

    Cxform withNaN;
    // One NaN makes the transform unequal even to itself, so code that looks for changes by
    // comparing will always see one.
    withNaN.M[0][2] = NaN;
    EXPECT_FALSE(withNaN == withNaN);
    EXPECT_TRUE(withNaN != withNaN);
    EXPECT_FALSE(withNaN.IsIdentity());
}

TEST(Color, BlendRoundsAndTreatsNaNAsZero)
{
    struct Case
    {
        uint32_t A, B;
        float Factor;
        uint32_t Expected;
    };
    // Each channel is blended separately as A + (B - A) * Factor and rounded to the nearest whole
    // number. The factor is not clamped: 2.0 on a channel going from 0 to 255 gives 510, or 0x1FE,
    // and FE is kept.
    const Case cases[] = {
        {0x00000000, 0xFFFFFFFF, 0.5f, 0x80808080}, // 127.5 goes up
        {0x10203040, 0x10203040, 0.3f, 0x10203040}, {0xFF000000, 0x00FF0000, 0.0f, 0xFF000000},
        {0xFF000000, 0x00FF0000, 1.0f, 0x00FF0000}, {0x00000000, 0xFFFFFFFF, NaN, 0x00000000},
        {0x00000000, 0xFFFFFFFF, Inf, 0x00000000},  // out of range keeps the low byte of INT32_MIN
        {0x00000000, 0x000000FF, 2.0f, 0x000000FE}, // 510: its low byte
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Factor);
        EXPECT_EQ(Color::Blend(Color(c.A), Color(c.B), c.Factor).Raw, c.Expected);
    }
    // Truncation goes toward zero, so -2.9 becomes -2. Values that do not fit, and NaN, give
    // INT32_MIN.
    EXPECT_EQ(TruncateToInt32(-2.9), -2);
    EXPECT_EQ(TruncateToInt32(3e9), INT32_MIN);
    EXPECT_EQ(TruncateToInt32(double(NaN)), INT32_MIN);
    float rgba[4];
    // The low three bytes are red 00, green FF and blue 80, and each is divided by 255.
    Color(0xFF00FF80).GetRGBAFloat(rgba);
    EXPECT_EQ(rgba[1], 1.0f);
    EXPECT_EQ(rgba[2], 128 / 255.0f);
}

TEST(Viewport, EqualityCoversEveryField)
{
    const Viewport base(640, 480, 1, 2, 300, 200, 0x100);
    EXPECT_EQ(base, base);
    EXPECT_EQ(Viewport().Scale, 1.0f);
    EXPECT_EQ(Viewport().AspectRatio, 1.0f);
    // Changes one field at a time, so a field left out of the comparison is reported by its
    // number. A new field needs a branch here and a higher count.
    for (int field = 0; field < 13; ++field)
    {
        Viewport v = base;
        // Fields 0 to 9 are reached by index from BufferWidth, so they must remain ten adjacent
        // int32_t members.
        int32_t* ints = &v.BufferWidth;
        if (field < 10)
            ints[field] += 1;
        else if (field == 10)
            v.Flags ^= 1;
        else if (field == 11)
            v.Scale = 2;
        else
            v.AspectRatio = 0.5f;
        EXPECT_FALSE(v == base) << field;
    }
}

// The native four-wide form and the scalar form of every operation give the same bits.
template <class F4>
void runAll(const float (*a)[4], const float (*b)[4], const RectF& r, float* out)
{
    using M = MatrixMath<F4>;
    // Runs each operation and packs the results into out, which needs room for 62 floats. In order
    // they take 8, 16, 12, 4, 8, 6 and 8 floats, starting at 0, 8, 24, 36, 40, 48 and 54. The
    // scratch matrix is reused, so each result is copied out before the next call. An added
    // operation needs its own range and larger arrays in the caller.
    float t[4][4];
    M::Mul2(t, a, b);
    std::memcpy(out, t, 32);
    M::MulBy3x4(t, a, 4, b);
    std::memcpy(out + 8, t, 64);
    M::MulBy2x4As3D(t, a, 3, b);
    std::memcpy(out + 24, t, 48);
    M::MulBy4x4(t, a, 1, b);
    std::memcpy(out + 36, t, 16);
    const RectF e = M::Enclose(a, r, true), p = M::Enclose4x4(a, r);
    const float extra[8] = {e.x1, e.y1, e.x2, e.y2, p.x1, p.y1, p.x2, p.y2};
    std::memcpy(out + 40, extra, 32);
    M::ProjectToViewport(a, r, 800, 600, out + 48);
    M::CxAppend(t, a, b);
    std::memcpy(out + 54, t, 32);
}

TEST(MatrixMath, NativeAndScalarFormsAgreeBitForBit)
{
    // The fixed seed gives the same sequence of inputs on every run, so a reported round can be
    // reproduced.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    std::uniform_int_distribution<int> pick(0, 99);
    const float specials[] = {0.0f, -0.0f, Inf, -Inf, NaN, 1e-40f, 1.0f};
    // About three values in a hundred are special: signed zeros, infinities, NaN, the denormal
    // 1e-40 or 1. The others are ordinary numbers, so most results stay finite and comparable.
    auto next = [&] { return pick(rng) < 3 ? specials[pick(rng) % 7] : value(rng); };
    int mismatches = 0;
    // Stops after five mismatches, since one faulty operation would otherwise fill the log.
    for (int round = 0; round < 100000 && mismatches < 5; ++round)
    {
        // Aligned to 16 bytes so that each row can be loaded as one four-wide vector.
        alignas(16) float a[4][4], b[4][4];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                a[i][j] = next(), b[i][j] = next();
        const RectF r{next(), next(), next(), next()};
        float native[62], scalar[62];
        runAll<Float4>(a, b, r, native);
        runAll<Float4Scalar>(a, b, r, scalar);
        // Bit for bit, except that a NaN's sign and payload depend on operand order, which the
        // compiler may swap in commutative scalar operations.
        for (int i = 0; i < 62; ++i)
            if (std::bit_cast<uint32_t>(native[i]) != std::bit_cast<uint32_t>(scalar[i]) &&
                !(std::isnan(native[i]) && std::isnan(scalar[i])))
            {
                // Only the first mismatch of a round is reported. The value index leads back to
                // the operation through the layout in runAll: 50, for example, is in the viewport
                // projection at 48 to 53.
                ADD_FAILURE() << "round " << round << " value " << i << ": " << native[i] << " vs "
                              << scalar[i];
                ++mismatches;
                break;
            }
    }
}

TEST(MatrixMath, ConstantsAreReadyBeforeMain)
{
    // Constant-initialised: no dynamic initialiser can run after a static of another file reads them.
    static_assert(Matrix2x4::Identity.M[1][1] == 1.0f);
    static_assert(Matrix4x4::Identity.M[3][3] == 1.0f);
    static_assert(Cxform::Identity.M[0][3] == 1.0f);
    // The mask has no bits in the z lane and all bits in the last one, so a bitwise AND clears z
    // and keeps the translation.
    static_assert(VectorMaskNoZ[2] == 0 && VectorMaskNoZ[3] == ~0u);
    EXPECT_TRUE(Matrix3x4::Identity.IsIdentity());
}

} // namespace
