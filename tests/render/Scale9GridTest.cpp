// The scale-9 grid transform: cells, margins, point and rectangle mapping, scale measures and image
// meshes cut along the grid.
#include "render/Scale9Grid.h"
#include "tests/kernel/KernelFixture.h"

#include <cmath>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

constexpr RectF Grid{10, 10, 90, 90};
constexpr RectF Bounds{0, 0, 100, 100};

void ExpectPoint(PointF p, float x, float y, float eps = 1e-4f)
{
    EXPECT_NEAR(p.x, x, eps);
    EXPECT_NEAR(p.y, y, eps);
}

TEST(Scale9Grid, CellsOfPointsWithGridLinesInTheInnerCell)
{
    struct Case
    {
        float X, Y;
        unsigned Cell;
    };
    const Case cases[] = {
        {5, 5, 0},   {50, 5, 1},  {95, 5, 2},  {5, 50, 3},  {50, 50, 4}, {95, 50, 5}, {5, 95, 6},
        {50, 95, 7}, {95, 95, 8}, {10, 10, 4}, {90, 90, 4}, {10, 5, 1},  {90, 95, 7}, {5, 90, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Scale9GridTransform::GetCell(Grid, c.X, c.Y), c.Cell) << c.X << ", " << c.Y;
}

TEST(Scale9Grid, CornersKeepTheirSizeAfterTheViewAndTheCentreStretches)
{
    const Scale9GridTransform t(Grid, Matrix2x4::Scaling(2, 3), Matrix2x4::Identity, Bounds);
    // Results are in the object's space: the view (2, 3) is undone.
    ExpectPoint(t.TransformPoint(5, 5), 2.5f, 5.0f / 3);
    ExpectPoint(t.TransformPoint(10, 10), 5, 10.0f / 3);
    ExpectPoint(t.TransformPoint(100, 100), 100, 100);
    ExpectPoint(t.TransformPoint(50, 50), 50, 50);
    ExpectPoint(t.TransformPoint(90, 90), 95, 290.0f / 3);
    const RectF r = t.TransformRect(RectF{5, 5, 90, 90});
    EXPECT_NEAR(r.x1, 2.5f, 1e-4f);
    EXPECT_NEAR(r.y2, 290.0f / 3, 1e-3f);
    // Scale measures: the corner cells keep scale 1, the centre stretches by 180 / 80 and 280 / 80.
    EXPECT_NEAR(t.GetXScale(), (1 + 2.25f + 1) / 3, 1e-5f);
    EXPECT_NEAR(t.GetYScale(), (1 + 3.5f + 1) / 3, 1e-5f);
    // Points on a grid line map alike from the cells on both sides.
    for (const PointF p : {PointF{10, 37}, PointF{90, 61}, PointF{44, 10}, PointF{72, 90}, PointF{10, 90}})
    {
        const unsigned inner = Scale9GridTransform::GetCell(Grid, p.x, p.y);
        const unsigned outer = Scale9GridTransform::GetCell(Grid,
                                                            p.x == 10   ? 9
                                                            : p.x == 90 ? 91
                                                                        : p.x,
                                                            p.y == 10   ? 9
                                                            : p.y == 90 ? 91
                                                                        : p.y);
        ASSERT_NE(inner, outer);
        const PointF a = t.GetCellMatrix(inner).Transform(p), b = t.GetCellMatrix(outer).Transform(p);
        ExpectPoint(a, b.x, b.y);
    }
}

TEST(Scale9Grid, SmallObjectsShareTheirSizeBetweenTheMargins)
{
    // Shrunk to a tenth: margins of 10 grid units would need 20 of the 10 transformed units.
    const Scale9GridTransform t(Grid, Matrix2x4::Scaling(0.1f, 0.1f), Matrix2x4::Identity, Bounds);
    const float share = 1.0f / 2.05f;
    ExpectPoint(t.TransformPoint(10, 10), 100 * share, 100 * share, 1e-3f);
    ExpectPoint(t.TransformPoint(90, 90), 100 * (1 - share), 100 * (1 - share), 1e-3f);
    EXPECT_GT(t.TransformPoint(90, 50).x, t.TransformPoint(10, 50).x); // the centre keeps a share
}

TEST(Scale9Grid, BoundsInsideTheGridArePushedOut)
{
    const Scale9GridTransform t(Grid, Matrix2x4::Identity, Matrix2x4::Identity, RectF{20, 0, 80, 100});
    const RectF& b = t.GetBounds();
    EXPECT_FLOAT_EQ(b.x1, 9.1f);
    EXPECT_FLOAT_EQ(b.y1, 0);
    EXPECT_FLOAT_EQ(b.x2, 90.9f);
    EXPECT_FLOAT_EQ(b.y2, 100);
}

class Scale9Mesh : public LsTest::KernelFixture
{
protected:
    // Sum of the triangles' areas (positions).
    static float Area(const Scale9ImageMesh& m)
    {
        float area = 0;
        const uint16_t* idx = m.GetIndices();
        for (unsigned i = 0; i + 2 < m.IndexCount; i += 3)
        {
            const ImageVertex &a = m.Vertices[idx[i]], &b = m.Vertices[idx[i + 1]],
                              &c = m.Vertices[idx[i + 2]];
            area += std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) * 0.5f;
        }
        return area;
    }
};

TEST_F(Scale9Mesh, CentreAndFullGridRectangles)
{
    const Scale9GridTransform t(Grid, Matrix2x4::Scaling(2, 3), Matrix2x4::Identity, Bounds);
    Scale9ImageMesh centre;
    ASSERT_TRUE(Scale9GridTransform::BuildImageMesh(&centre, nullptr, t, RectF{30, 30, 60, 60},
                                                    Matrix2x4::Identity, Matrix2x4::Identity));
    EXPECT_EQ(centre.VertexCount, 4u);
    EXPECT_EQ(centre.IndexCount, 6u);
    for (unsigned i = 0; i < 4; ++i)
    {
        // Moved by the centre cell only; texture coordinates span the unit square.
        const PointF expected = t.TransformPoint(i == 0 || i == 3 ? 30 : 60, i < 2 ? 30 : 60);
        ExpectPoint(PointF{centre.Vertices[i].x, centre.Vertices[i].y}, expected.x, expected.y);
        EXPECT_FLOAT_EQ(centre.Vertices[i].u, i == 0 || i == 3 ? 0 : 1);
        EXPECT_FLOAT_EQ(centre.Vertices[i].v, i < 2 ? 0 : 1);
    }

    Scale9ImageMesh full;
    ASSERT_TRUE(Scale9GridTransform::BuildImageMesh(&full, nullptr, t, Bounds, Matrix2x4::Identity,
                                                    Matrix2x4::Identity));
    EXPECT_EQ(full.VertexCount, 16u); // 4 corners, 8 crossings, 4 inner corners
    EXPECT_EQ(full.IndexCount, 54u);  // nine pieces of two triangles
    EXPECT_NEAR(Area(full), 100 * 100, 0.05f);

    // A mirrored fill mirrors the texture coordinates about the centre.
    Scale9ImageMesh mirrored;
    ASSERT_TRUE(Scale9GridTransform::BuildImageMesh(&mirrored, nullptr, t, RectF{30, 30, 60, 60},
                                                    Matrix2x4::Identity, Matrix2x4::Scaling(-3, 0.5f)));
    EXPECT_FLOAT_EQ(mirrored.Vertices[0].u, 1);
    EXPECT_FLOAT_EQ(mirrored.Vertices[0].v, 0);
}

// Under a turned grid matrix the sides cross every grid line: the pieces still tile the rectangle,
// and the indices outgrow the inline room without losing any.
TEST_F(Scale9Mesh, TurnedRectanglesAreCutIntoPiecesThatTileThem)
{
    for (const float degrees : {0.0f, 17.0f, 30.0f, 45.0f, 60.0f})
    {
        SCOPED_TRACE(degrees);
        Matrix2x4 b = Matrix2x4::Translation(-50, -50);
        b.AppendRotation(degrees * float(M_PI) / 180);
        b.Append(Matrix2x4::Translation(50, 50));
        // An identity view keeps every cell an identity: positions come back unmoved.
        const Scale9GridTransform t(RectF{35, 35, 65, 65}, Matrix2x4::Identity, b, Bounds);
        Scale9ImageMesh m;
        ASSERT_TRUE(Scale9GridTransform::BuildImageMesh(&m, nullptr, t, RectF{20, 25, 80, 70},
                                                        Matrix2x4::Identity, Matrix2x4::Identity));
        EXPECT_LE(m.VertexCount, Scale9ImageMesh::MaxVertices);
        EXPECT_EQ(m.IndexCount % 3, 0u);
        for (unsigned i = 0; i < m.IndexCount; ++i)
            ASSERT_LT(m.GetIndices()[i], m.VertexCount);
        EXPECT_NEAR(Area(m), 60 * 45, 0.1f);
    }
}

} // namespace
