// The pass matrices: products and scalings checked on points, with the z column dropped.
#include "render/d3d1x/MatrixOps.h"

#include <gtest/gtest.h>

using namespace Lodestone::Render;
using namespace Lodestone::Render::D3D1x;

namespace
{

PointF apply(const Matrix2x4& m, float x, float y)
{
    return {m.M[0][0] * x + m.M[0][1] * y + m.M[0][3], m.M[1][0] * x + m.M[1][1] * y + m.M[1][3]};
}

void expectPoint(PointF got, float x, float y)
{
    EXPECT_FLOAT_EQ(got.x, x);
    EXPECT_FLOAT_EQ(got.y, y);
}

} // namespace

TEST(D3D1xMatrixOps, ProductsApplyTheOperandFirstAndDropZ)
{
    Matrix2x4 view(2, 0, 0, 3, 1, -1); // scale then move
    Matrix2x4 m(0, 1, -1, 0, 5, 0);    // quarter turn then move
    m.M[0][2] = m.M[1][2] = 7;         // a z column that must not survive
    const Matrix2x4 c = composeMatrix(view, m);
    // (1, 0) -> m -> (5, 1) -> view -> (11, 2)
    expectPoint(apply(c, 1, 0), 11, 2);
    EXPECT_EQ(c.M[0][2], 0.0f);
    EXPECT_EQ(c.M[1][2], 0.0f);
    Matrix2x4 p = view;
    prependMatrix(&p, m);
    expectPoint(apply(p, 1, 0), 11, 2);
    EXPECT_EQ(p.M[1][2], 0.0f);
}

TEST(D3D1xMatrixOps, ScalingsAfterAndBefore)
{
    Matrix2x4 a(1, 0, 0, 1, 10, 20);
    appendScaling(&a, 2, 3); // after: the translation scales too
    expectPoint(apply(a, 1, 1), 22, 63);
    Matrix2x4 b(1, 0, 0, 1, 10, 20);
    b.M[0][2] = 4;
    prependScaling(&b, 2, 3); // before: the translation stays
    expectPoint(apply(b, 1, 1), 12, 23);
    EXPECT_EQ(b.M[0][2], 0.0f);
}
