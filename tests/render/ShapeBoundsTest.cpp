// Shape bounds and point hits over shape data, and the parallelogram mapping.
#include "render/ShapeBounds.h"

#include "render/Scale9Grid.h"
#include "render/ShapeData.h"
#include "render/tess/MeshGeneratorImpl.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

class ShapeBoundsTest : public LsTest::KernelFixture
{
};

void Rect(ShapeDataFloat& d, unsigned fill0, unsigned fill1, unsigned stroke, float x1, float y1, float x2,
          float y2)
{
    d.StartPath(fill0, fill1, stroke);
    d.MoveTo(x1, y1);
    d.LineTo(x2, y1);
    d.LineTo(x2, y2);
    d.LineTo(x1, y2);
    d.LineTo(x1, y1);
    d.ClosePath();
}

Ptr<ShapeDataFloat> NewShape(unsigned fills, unsigned strokes = 0, float width = 0, uint32_t flags = 0)
{
    Ptr<ShapeDataFloat> d;
    d.Adopt(new ShapeDataFloat());
    for (unsigned i = 0; i < fills; ++i)
        d->FillStyles.PushBack(FillStyleType{0xFF00FF00u, nullptr});
    for (unsigned i = 0; i < strokes; ++i)
    {
        StrokeStyleType s;
        s.Width = width;
        s.Flags = flags;
        d->StrokeStyles.PushBack(s);
    }
    return d;
}

void ExpectRect(const RectF& r, float x1, float y1, float x2, float y2, float tol = 1e-3f)
{
    EXPECT_NEAR(r.x1, x1, tol);
    EXPECT_NEAR(r.y1, y1, tol);
    EXPECT_NEAR(r.x2, x2, tol);
    EXPECT_NEAR(r.y2, y2, tol);
}

Matrix2x4 Rotation(float degrees, float tx = 0, float ty = 0)
{
    Matrix2x4 m;
    m.AppendRotation(degrees * 3.14159265f / 180);
    m.M[0][3] = tx;
    m.M[1][3] = ty;
    return m;
}

TEST_F(ShapeBoundsTest, APathFilledOnBothSidesDoesNotCount)
{
    Ptr<ShapeDataFloat> d = NewShape(1);
    Rect(*d, 1, 0, 0, 0, 0, 100, 100);
    Rect(*d, 1, 1, 0, 0, 0, 200, 200);
    d->EndShape();
    ExpectRect(ShapeBounds::Compute(*d, Matrix2x4::Identity), 0, 0, 100, 100);
    EXPECT_TRUE(ShapeBounds::HitTest(*d, Matrix2x4::Identity, 50, 50, false));
    EXPECT_FALSE(ShapeBounds::HitTest(*d, Matrix2x4::Identity, 150, 150, true));
}

TEST_F(ShapeBoundsTest, CurvesAreBoundedByTheirExtremesNotTheirControls)
{
    Ptr<ShapeDataFloat> d = NewShape(1);
    d->StartPath(0, 1, 0);
    d->MoveTo(0, 0);
    d->QuadTo(5, 10, 10, 0);
    d->LineTo(0, 0);
    d->ClosePath();
    d->StartPath(0, 1, 0);
    d->MoveTo(20, 0);
    d->CubicTo(20, -30, 50, -30, 50, 0); // top at y = -22.5
    d->LineTo(20, 0);
    d->EndShape();
    ExpectRect(ShapeBounds::FillBounds(*d, Matrix2x4::Identity), 0, -22.5f, 50, 5);
    struct Case
    {
        float X, Y;
        bool Hit;
    };
    const Case cases[] = {
        {5, 4.9f, true}, {5, 5.1f, false}, {1, 4, false}, {35, -22, true}, {35, -23, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.X << "," << c.Y);
        EXPECT_EQ(ShapeBounds::HitTest(*d, Matrix2x4::Identity, c.X, c.Y, false), c.Hit);
    }
}

// Half-open in y: the lower edge belongs to the fill, the upper one to what lies beyond. Under a
// rotation the same points, mapped, give the same answers away from the edges.
TEST_F(ShapeBoundsTest, StripEdgesAndRotatedMatrices)
{
    Ptr<ShapeDataFloat> d = NewShape(1);
    Rect(*d, 1, 0, 0, 0, 10, 100, 20);
    d->EndShape();
    EXPECT_TRUE(ShapeBounds::HitTest(*d, Matrix2x4::Identity, 50, 10, false));
    EXPECT_FALSE(ShapeBounds::HitTest(*d, Matrix2x4::Identity, 50, 20, false));

    struct Case
    {
        float Degrees, X1, Y1, X2, Y2;
    };
    const Case cases[] = {
        {90, -20, 0, -10, 100}, {180, -100, -20, 0, -10}, {30, -10, 8.66025f, 81.6025f, 67.3205f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Degrees);
        const Matrix2x4 m = Rotation(c.Degrees);
        ExpectRect(ShapeBounds::Compute(*d, m), c.X1, c.Y1, c.X2, c.Y2, 1e-2f);
        for (float x = -5; x <= 105; x += 10)
            for (float y = 5; y <= 25; y += 2.5f)
            {
                if (y == 10 || y == 20) continue;
                const PointF p = m.Transform({x, y});
                const bool inside = x > 0 && x < 100 && y > 10 && y < 20;
                EXPECT_EQ(ShapeBounds::HitTest(*d, m, p.x, p.y, false), inside) << x << "," << y;
            }
    }
}

// Each group is filled on its own, so an overlap of two groups is covered while an overlap inside one
// group is a hole.
TEST_F(ShapeBoundsTest, OverlapsFollowTheParityOfEachGroup)
{
    struct Case
    {
        bool SecondGroup;
        float X, Y;
        bool Hit;
    };
    const Case cases[] = {{true, 75, 75, true},  {false, 75, 75, false}, {true, 25, 25, true},
                          {false, 25, 25, true}, {true, 125, 125, true}, {false, 125, 125, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.SecondGroup << " " << c.X);
        Ptr<ShapeDataFloat> d = NewShape(1);
        Rect(*d, 1, 0, 0, 0, 0, 100, 100);
        if (c.SecondGroup) d->StartShape();
        Rect(*d, 1, 0, 0, 50, 50, 150, 150);
        d->EndShape();
        EXPECT_EQ(ShapeBounds::HitTest(*d, Matrix2x4::Identity, c.X, c.Y, false), c.Hit);
    }
}

// Under a grid the corner cell keeps its size and the centre stretches: the point test follows the
// grid only with strokes asked for, and strokes widen by the transformer's scale. Asked through the
// providers' common base.
TEST_F(ShapeBoundsTest, ScaleNineTransformerMovesTheHitTest)
{
    Ptr<ShapeDataFloat> d = NewShape(1, 1, 4);
    Rect(*d, 1, 0, 0, 0, 0, 10, 10);
    d->StartPath(0, 0, 1);
    d->MoveTo(20, 50);
    d->LineTo(80, 50);
    d->EndShape();
    Ptr<ShapeMeshProvider> made;
    made.Adopt(new ShapeMeshProvider(d.GetPtr()));
    const MeshProvider& p = *made;
    const Matrix2x4 view = Matrix2x4::Scaling(4, 4);
    const Scale9GridInfo info({10, 10, 90, 90}, Matrix2x4::Identity, Matrix2x4::Identity, {0, 0, 100, 100});
    // Results in the view's space: the back matrix ends with the shape matrix (identity) and the view.
    const Scale9GridTransform grid(info, view, view);
    struct Case
    {
        float X, Y;
        bool WithStrokes, Grid, Hit;
    };
    // The corner square covers (0, 0, 10, 10) under the grid, (0, 0, 40, 40) under the view; the line
    // starts at x 57.5 under the grid, 80 under the view. Its half width is 4 x 4 / 2 = 8 under the
    // view and 4 x 2.4977 / 2 = 4.995 under the grid (the average diagonal scale of its nine cells).
    const Case cases[] = {
        {20, 20, false, true, true},  {20, 20, true, true, false},   {20, 20, true, false, true},
        {5, 5, true, true, true},     {60, 200, true, true, true},   {60, 200, true, false, false},
        {200, 204.9f, true, true, true}, {200, 205.1f, true, true, false}, {60, 200, false, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.X << ", " << c.Y << " " << c.WithStrokes << c.Grid);
        EXPECT_EQ(p.HitTestShape(view, c.X, c.Y, 0, c.WithStrokes, c.Grid ? &grid : nullptr), c.Hit);
    }
    // The other questions reach the provider through the base too.
    EXPECT_EQ(p.GetLayerCount(), 2u);
    ExpectRect(p.GetIdentityBounds(), 0, 0, 82, 52);
    ExpectRect(p.GetBounds(view, 0), 0, 0, 328, 208);
}

TEST_F(ShapeBoundsTest, StrokeWidthScalesByItsMode)
{
    const Matrix2x4 m = Matrix2x4::Scaling(2, 4);
    const float diagonal = std::sqrt(10.0f); // |(2, 4) / sqrt 2|
    struct Case
    {
        uint32_t Flags;
        float Half;
    };
    const Case cases[] = {
        {0, 10 * diagonal}, {StrokeFlag_NoVScale, 20}, {StrokeFlag_NoHScale, 40}, {6, 10}, {6 | 0x30, 10}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Flags);
        Ptr<ShapeDataFloat> d = NewShape(0, 1, 20, c.Flags);
        d->StartPath(0, 0, 1);
        d->MoveTo(0, 0);
        d->LineTo(100, 0);
        d->EndShape();
        ExpectRect(ShapeBounds::Compute(*d, m), -c.Half, -c.Half, 200 + c.Half, c.Half);
        EXPECT_TRUE(ShapeBounds::HitTest(*d, m, 100, c.Half - 0.5f, true));
        EXPECT_FALSE(ShapeBounds::HitTest(*d, m, 100, c.Half + 0.5f, true));
        EXPECT_FALSE(ShapeBounds::HitTest(*d, m, 100, 1, false)); // strokes only on request
    }
}

// Stroke indices past the count are no stroke; fills need only be non-zero (glyphs have no styles).
TEST_F(ShapeBoundsTest, StrokeIndexPastTheCountIsNoStroke)
{
    Ptr<ShapeDataFloat> d = NewShape(0, 1, 40);
    Rect(*d, 0, 1, 0, 0, 0, 10, 10);
    Rect(*d, 0, 0, 2, 20, 20, 30, 30);
    d->EndShape();
    ExpectRect(ShapeBounds::Compute(*d, Matrix2x4::Identity), 0, 0, 10, 10);
    EXPECT_TRUE(ShapeBounds::HitTest(*d, Matrix2x4::Identity, 5, 5, false));
    EXPECT_FALSE(ShapeBounds::HitTest(*d, Matrix2x4::Identity, 20, 25, true));
}

TEST_F(ShapeBoundsTest, InvalidBoxesBecomeZero)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const RectF cases[] = {ShapeBounds::Empty, {nan, 0, 1, 1}, {0, 0, 1, nan}, {5, 0, 4, 1}};
    for (const RectF& r : cases)
        EXPECT_EQ(ShapeBounds::Sanitize(r), RectF{});
    EXPECT_EQ(ShapeBounds::Sanitize({1, 2, 1, 3}), (RectF{1, 2, 1, 3}));

    Ptr<ShapeDataFloat> d = NewShape(1);
    d->StartPath(1, 0, 0);
    d->MoveTo(nan, nan);
    d->LineTo(nan, nan);
    d->EndShape();
    ShapeMeshProvider provider(d.GetPtr());
    EXPECT_EQ(provider.GetIdentityBounds(), RectF{});
    EXPECT_FALSE(provider.HitTestShape(Matrix2x4::Identity, 5, 0, 0));
}

TEST_F(ShapeBoundsTest, MapParallelogramMapsThreePoints)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float src[6] = {10, 20, 110, 20, 10, 70};
    Matrix2x4 out(9, 9, 9, 9, 9, 9);
    Matrix2x4::MapParallelogram(&out, src, src);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(out.M[r][c], Matrix2x4::Identity.M[r][c], 1e-5f);

    const float dst[6] = {0, 0, 0, 200, -50, 0};
    Matrix2x4::MapParallelogram(&out, src, dst);
    for (int i = 0; i < 3; ++i)
    {
        const PointF p = out.Transform({src[2 * i], src[2 * i + 1]});
        EXPECT_NEAR(p.x, dst[2 * i], 1e-3f) << i;
        EXPECT_NEAR(p.y, dst[2 * i + 1], 1e-3f) << i;
    }

    const float singular[][6] = {{0, 0, 10, 10, 20, 20}, {1, 1, 1, 1, 5, 7}, {0, 0, nan, 0, 0, 1}};
    for (const auto& s : singular)
    {
        out = Matrix2x4(9, 9, 9, 9, 9, 9);
        Matrix2x4::MapParallelogram(&out, s, dst);
        EXPECT_TRUE(out.IsIdentity());
    }
}

} // namespace

namespace
{

// A right angle (0, 0) -> (10, 0) -> (10, 10), 4 wide, mitered with butt caps.
Ptr<ShapeDataFloat> MiteredCorner()
{
    const uint32_t miterButt = 0x20 | 0x40 | 0x100;
    Ptr<ShapeDataFloat> d = NewShape(0, 1, 4, miterButt);
    d->StrokeStyles[0].MiterLimit = 3;
    d->StartPath(0, 0, 1);
    d->MoveTo(0, 0);
    d->LineTo(10, 0);
    d->LineTo(10, 10);
    d->ClosePath();
    d->EndShape();
    return d;
}

TEST_F(ShapeBoundsTest, MiteredStrokesUseTheTrueOutline)
{
    Ptr<ShapeDataFloat> d = MiteredCorner();
    Ptr<ShapeMeshProvider> p;
    p.Adopt(new ShapeMeshProvider(d.GetPtr(), nullptr));
    // Without a stroker: round, half the width around the path's bounds.
    ExpectRect(p->GetCorrectBounds(Matrix2x4(), 0, nullptr, nullptr), -2, -2, 12, 12);
    MeshGeneratorImpl gen(Memory::GetGlobalHeap());
    // The miter point and the butt ends.
    ExpectRect(p->GetCorrectBounds(Matrix2x4(), 0, &gen, nullptr), 0, -2, 12, 10);
    ExpectRect(p->GetCorrectBounds(Matrix2x4(2, 0, 0, 2, 1, 1), 0, &gen, nullptr), 1, -3, 25, 21);
    // Round strokes stay as they were.
    d->StrokeStyles[0].Flags = 0;
    ExpectRect(p->GetCorrectBounds(Matrix2x4(), 0, &gen, nullptr), -2, -2, 12, 12);
    gen.Clear();
}

TEST_F(ShapeBoundsTest, MiteredStrokesHitTheTrueOutline)
{
    Ptr<ShapeDataFloat> d = MiteredCorner();
    Ptr<ShapeMeshProvider> p;
    p.Adopt(new ShapeMeshProvider(d.GetPtr(), nullptr));
    StrokeQueryGeneratorImpl query(Memory::GetGlobalHeap());
    struct Case
    {
        float X, Y;
        bool Round, Outline;
    };
    const Case cases[] = {
        {-1, 0, true, false},        // behind the butt start
        {11.8f, -1.8f, false, true}, // in the miter's tip
        {5, 1.5f, true, true},       // on the line
        {5, 2.5f, false, false},     // beside it
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.X << ", " << c.Y);
        EXPECT_EQ(p->HitTestShape(Matrix2x4(), c.X, c.Y, 0, true), c.Round);
        EXPECT_EQ(p->HitTestShape(Matrix2x4(), c.X, c.Y, 0, true, nullptr, &query), c.Outline);
    }
    query.Clear();
}

} // namespace
