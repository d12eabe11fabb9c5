// The outline stroker: caps, joins and miters point by point, the contours of open and closed paths,
// the exact coverage of its outlines, and hostile settings.
#include "render/tess/StrokerImpl.h"

#include "render/tess/MeshGeneratorImpl.h"
#include "tests/render/tess/support/StrokeKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Lodestone::Render;
using LsTest::ContourSink;
using LsTest::Near;
using LsTest::PointF;

namespace
{

class StrokerTest : public LsTest::StrokeFixture
{
protected:
    void SetUp() override
    {
        StrokeFixture::SetUp();
        S = std::make_unique<StrokerImpl>(Heap.get());
    }
    void TearDown() override
    {
        S.reset();
        StrokeFixture::TearDown();
    }
    // Strokes the points (closed when asked) into a fresh sink.
    ContourSink Stroke(std::initializer_list<PointF> points, bool close = false)
    {
        for (const PointF& p : points)
            S->AddVertex(p.x, p.y);
        if (close) S->ClosePath();
        ContourSink sink;
        S->GenerateStroke(&sink);
        return sink;
    }
    std::unique_ptr<StrokerImpl> S;
};

TEST_F(StrokerTest, CapsOfAnOpenSegment)
{
    // p0 = (0, 0), p1 = (10, 0), w = 1: m = o(p0, p1) = (0, -1).
    S->StartCap = S->EndCap = Cap_Butt;
    ContourSink butt = Stroke({{0, 0}, {10, 0}});
    ASSERT_EQ(butt.Contours.size(), 1u);
    const auto& c = butt.Contours[0];
    EXPECT_TRUE(c.Closed);
    EXPECT_EQ(c.Left, 0u);
    EXPECT_EQ(c.Right, 1u);
    ASSERT_EQ(c.Points.size(), 4u);
    EXPECT_TRUE(Near(c.Points[0], {0, 1}));   // p0 - m
    EXPECT_TRUE(Near(c.Points[1], {0, -1}));  // p0 + m
    EXPECT_TRUE(Near(c.Points[2], {10, -1})); // p1 + m
    EXPECT_TRUE(Near(c.Points[3], {10, 1}));  // p1 - m

    S->StartCap = S->EndCap = Cap_Square;
    ContourSink square = Stroke({{0, 0}, {10, 0}});
    ASSERT_EQ(square.Contours[0].Points.size(), 4u);
    EXPECT_TRUE(Near(square.Contours[0].Points[0], {-1, 1}));
    EXPECT_TRUE(Near(square.Contours[0].Points[2], {11, -1}));

    // Round, w = 1, tolerance 1: k = trunc(pi / (2 acos(1 / 1.25))) = 2, so 4 points a cap.
    S->StartCap = S->EndCap = Cap_Round;
    ContourSink round = Stroke({{0, 0}, {10, 0}});
    const auto& r = round.Contours[0].Points;
    ASSERT_EQ(r.size(), 8u);
    EXPECT_TRUE(Near(r[0], {0, 1}));
    EXPECT_TRUE(Near(r[3], {0, -1}));
    for (int i : {1, 2}) // the arc bulges away from p1
    {
        EXPECT_LT(r[i].x, 0);
        EXPECT_NEAR(std::hypot(r[i].x, r[i].y), 1, 1e-5);
    }
    EXPECT_GT(r[5].x, 10);
}

TEST_F(StrokerTest, ClosedSquareGivesOneContourPerSide)
{
    S->LineJoin = Join_MiterCut;
    // Repeating the first point closes the path.
    ContourSink sink = Stroke({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    ASSERT_EQ(sink.Contours.size(), 2u);
    ASSERT_EQ(sink.Contours[0].Points.size(), 4u);
    ASSERT_EQ(sink.Contours[1].Points.size(), 4u);
    // The +o side of a clockwise (screen) square is outside: its miters lie 1 beyond each corner.
    const PointF outer[4] = {{-1, -1}, {11, -1}, {11, 11}, {-1, 11}};
    const PointF inner[4] = {{1, 1}, {9, 1}, {9, 9}, {1, 9}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(Near(sink.Contours[0].Points[i], outer[i])) << i;
        EXPECT_TRUE(Near(sink.Contours[1].Points[i], inner[3 - i])) << i;
    }
    // The same with ClosePath.
    EXPECT_EQ(Stroke({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true).Contours.size(), 2u);
    // The offset contours alone.
    for (bool reverse : {false, true})
    {
        for (PointF p : {PointF{0, 0}, PointF{10, 0}, PointF{10, 10}, PointF{0, 10}})
            S->AddVertex(p.x, p.y);
        S->ClosePath();
        ContourSink one;
        S->GenerateOffsetContour(&one, reverse);
        ASSERT_EQ(one.Contours.size(), 1u);
        ASSERT_EQ(one.Contours[0].Points.size(), 4u);
        EXPECT_TRUE(Near(one.Contours[0].Points[0], reverse ? inner[3] : outer[0]));
        EXPECT_EQ(S->GetPoints().GetSize(), 0u);
    }
}

TEST_F(StrokerTest, OuterJoinsByKind)
{
    // A right angle at p = (10, 0), turning from +x to +y; its +o side is outside.
    struct Case
    {
        const char* Name;
        unsigned Join;
        float Limit;
        std::vector<PointF> Outer; // the points the corner emits on the outer side
    };
    // Cut at M = w: s = (M - h) / (K - h) along each offset point's way to the miter point X.
    const double h = std::sqrt(0.5), k = std::sqrt(2.0), cut = (1 - h) / (k - h);
    const Case cases[] = {
        {"miter within the limit", Join_MiterCut, 3, {{11, -1}}},
        {"miter cut at limit 1", Join_MiterCut, 1, {{10 + float(cut), -1}, {11, -float(cut)}}},
        {"miter bevelled at limit 1", Join_Miter, 1, {{10, -1}, {11, 0}}},
        {"bevel", Join_Bevel, 3, {{10, -1}, {11, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        S->LineJoin = c.Join;
        S->MiterLimit = c.Limit;
        S->StartCap = S->EndCap = Cap_Butt;
        ContourSink sink = Stroke({{0, 0}, {10, 0}, {10, 10}});
        const auto& p = sink.Contours[0].Points;
        // start cap (2), the corner, end cap (2), the inner corner (1).
        ASSERT_EQ(p.size(), 5 + c.Outer.size());
        for (size_t i = 0; i < c.Outer.size(); ++i)
            EXPECT_TRUE(Near(p[2 + i], c.Outer[i])) << i;
        EXPECT_TRUE(Near(p.back(), {9, 1})); // the inner miter
    }
    // Round: an arc from (10, -1) to (11, 0).
    S->LineJoin = Join_Round;
    ContourSink round = Stroke({{0, 0}, {10, 0}, {10, 10}});
    const auto& p = round.Contours[0].Points;
    EXPECT_GT(p.size(), 7u);
    EXPECT_TRUE(Near(p[2], {10, -1}));
}

TEST_F(StrokerTest, ReversalsAndStraightCorners)
{
    S->StartCap = S->EndCap = Cap_Butt;
    S->MiterLimit = 2;
    // (0, 0) -> (10, 0) -> (2, 0): at p = (10, 0) the path turns back.
    S->LineJoin = Join_MiterCut;
    ContourSink tip = Stroke({{0, 0}, {10, 0}, {2, 0}});
    // Walking forwards, the tip at p: pushed forward (+x) by limit x w.
    const auto& t = tip.Contours[0].Points;
    ASSERT_EQ(t.size(), 2u + 2 + 2 + 2);
    EXPECT_TRUE(Near(t[2], {12, -1}));
    EXPECT_TRUE(Near(t[3], {12, 1}));
    S->LineJoin = Join_Miter;
    ContourSink bevel = Stroke({{0, 0}, {10, 0}, {2, 0}});
    EXPECT_TRUE(Near(bevel.Contours[0].Points[2], {10, -1}));
    EXPECT_TRUE(Near(bevel.Contours[0].Points[3], {10, 1}));

    // Three collinear points: one point a side at the middle.
    for (unsigned join : {Join_MiterCut, Join_Miter, Join_Round, Join_Bevel})
    {
        S->LineJoin = join;
        ContourSink straight = Stroke({{0, 0}, {5, 0}, {10, 0}});
        const auto& p = straight.Contours[0].Points;
        ASSERT_EQ(p.size(), 6u) << join;
        EXPECT_TRUE(Near(p[2], {5, -1}));
        EXPECT_TRUE(Near(p[5], {5, 1}));
    }
    // A slight round join (w - h below tolerance / 8) gives the offset lines' intersection alone.
    S->LineJoin = Join_Round;
    ContourSink slight = Stroke({{0, 0}, {10, 0}, {20, 0.5f}});
    EXPECT_EQ(slight.Contours[0].Points.size(), 6u);
}

TEST_F(StrokerTest, ZeroWidthRunsAlongTheCentreLine)
{
    S->HalfWidth = 0;
    ContourSink sink = Stroke({{0, 0}, {10, 0}, {10, 10}});
    const std::vector<PointF> expected = {{0, 0}, {10, 0}, {10, 10}, {10, 0}};
    ASSERT_EQ(sink.Contours[0].Points.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(Near(sink.Contours[0].Points[i], expected[i]));
}

TEST_F(StrokerTest, PointListDropsRepeatsAndNonFinitePoints)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (PointF p :
         {PointF{0, 0}, PointF{0, 0}, PointF{nan, 1}, PointF{inf, 0}, PointF{3, 4}, PointF{3, -inf}})
        S->AddVertex(p.x, p.y);
    const StrokePointList& l = S->GetPoints();
    ASSERT_EQ(l.GetSize(), 2u);
    EXPECT_EQ(l[0].len, 5.0f);
    EXPECT_EQ(S->GetLastX(), 3.0f);
    S->Clear();
    // A single distinct point strokes to nothing and empties the list.
    ContourSink none = Stroke({{1, 1}, {1, 1}});
    EXPECT_TRUE(none.Contours.empty());
    ContourSink empty;
    S->GenerateStroke(&empty);
    EXPECT_TRUE(empty.Contours.empty());
}

// Rasterized outlines against the exact stroke.
TEST_F(StrokerTest, OutlineAreasMatchTheExactStroke)
{
    const LsTest::SampleGrid g{-8, -8, 48, 40};
    const float w = 2.5f; // half width
    S->HalfWidth = w;
    S->CurveTolerance = 0.05f;
    struct Case
    {
        const char* Name;
        unsigned Cap;
        double Area;
    };
    const double len = 30, W = 2 * w;
    const Case cases[] = {
        {"butt", Cap_Butt, len * W},
        {"square", Cap_Square, len * W + W * W},
        {"round", Cap_Round, len * W + M_PI * W * W / 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        S->StartCap = S->EndCap = c.Cap;
        // Off the sample grid's axes.
        ContourSink sink = Stroke({{1.03f, 10.07f}, {31.03f, 10.07f}});
        EXPECT_NEAR(LsTest::CoveredArea(sink.Paths(), g), c.Area, c.Area * 0.005);
    }
    // A mitered square ring: outer^2 - inner^2.
    S->LineJoin = Join_Miter;
    ContourSink ring = Stroke({{2.03f, 2.07f}, {22.03f, 2.07f}, {22.03f, 22.07f}, {2.03f, 22.07f}}, true);
    const double outer = 20 + W, inner = 20 - W;
    EXPECT_NEAR(LsTest::CoveredArea(ring.Paths(), g), outer * outer - inner * inner, 2.0);
}

TEST_F(StrokerTest, OutlineCoversThePointsWithinHalfWidthOfTheCentreLine)
{
    // Round joins and caps through the query toolkit's point sink: a sample farther than tolerance / 4
    // from the exact edge is covered exactly when it lies within w of the centre line.
    StrokeQueryGeneratorImpl query(Owner.get());
    Stroker* s = query.GetStroker();
    ToleranceParams tol;
    tol.CurveTolerance = 0.2f;
    s->SetToleranceParams(tol);
    s->SetHalfWidth(3);
    const std::vector<std::vector<PointF>> lines = {
        {{2.1f, 3.3f}, {30.2f, 8.7f}, {12.4f, 20.9f}, {34.6f, 31.1f}},
        {{5.5f, 30.5f}, {6.5f, 10.2f}, {7.1f, 30.9f}}, // a sharp spike
        {{20.3f, 2.2f}, {28.8f, 2.9f}, {20.1f, 3.4f}, {28.2f, 14.1f}},
    };
    const LsTest::SampleGrid g{-4, -4, 44, 40};
    for (const auto& line : lines)
    {
        query.Clear();
        for (PointF p : line)
            s->AddVertex(p.x, p.y);
        s->GenerateStroke(query.GetPointSink());
        StrokePointSink* sink = query.GetStrokePointSink();
        ASSERT_GT(sink->GetPathCount(), 0u);
        LsTest::TestPathSet paths;
        for (uint32_t i = 0; i < sink->GetPathCount(); ++i)
        {
            LsTest::TestContour c;
            c.Left = 1;
            c.ClosePath = true;
            for (uint32_t k = 0; k < sink->GetPath(i).Count; ++k)
                c.Points.push_back(sink->GetPoint(sink->GetPath(i).Start + k));
            paths.push_back(c);
        }
        const std::vector<uint16_t> raster = LsTest::RasterizePaths(paths, false, g);
        unsigned wrong = 0, checked = 0;
        for (int j = 0; j < g.SamplesY(); ++j)
            for (int i = 0; i < g.SamplesX(); ++i)
            {
                const double d = LsTest::PolylineDistance(line, false, g.SampleX(i), g.SampleY(j));
                if (std::fabs(d - 3) <= tol.CurveTolerance / 4) continue;
                ++checked;
                wrong += (raster[size_t(j) * g.SamplesX() + i] != 0) != (d < 3);
            }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(checked, 10000u);
    }
}

TEST_F(StrokerTest, HostileSettingsFinish)
{
    // A huge radius or no tolerance would subdivide forever; each arc stays bounded.
    struct Case
    {
        float HalfWidth, Tolerance;
    };
    for (const Case& c :
         {Case{1e7f, 1}, Case{2, 0}, Case{2, -1}, Case{std::numeric_limits<float>::infinity(), 1},
          Case{2, std::numeric_limits<float>::quiet_NaN()}})
    {
        S->HalfWidth = c.HalfWidth;
        S->CurveTolerance = c.Tolerance;
        S->LineJoin = Join_Round;
        std::vector<PointF> zigzag;
        for (int i = 0; i < 200; ++i)
            S->AddVertex(float(i * 10), float((i % 2) * 10));
        ContourSink sink;
        S->GenerateStroke(&sink);
        ASSERT_EQ(sink.Contours.size(), 1u);
        EXPECT_LE(sink.PointCount(), 200u * (StrokeMaxArcSteps + 2) + 2 * (StrokeMaxArcSteps + 2));
    }
    // Infinite, NaN and huge widths are cut (NaN to zero) before stroking: every point stays finite.
    for (float w : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 3e38f})
        for (unsigned join : {Join_Round, Join_Miter, Join_Bevel})
        {
            S->HalfWidth = w;
            S->CurveTolerance = 1;
            S->LineJoin = join;
            const ContourSink sink = Stroke({{0, 0}, {10, 0}, {10, 10}, {0, 3}});
            ASSERT_EQ(sink.Contours.size(), 1u);
            for (const PointF& p : sink.Contours[0].Points)
                ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << w << " " << join;
        }
}

TEST_F(StrokerTest, ClearReleasesTheHeapAndKeepsSettings)
{
    S->HalfWidth = 4;
    for (int i = 0; i < 100; ++i)
        S->AddVertex(float(i), float(i % 3));
    EXPECT_GT(Heap->GetFootprint(), 0u);
    S->Clear();
    EXPECT_EQ(Heap->GetFootprint(), 0u);
    EXPECT_EQ(S->GetPoints().GetSize(), 0u);
    EXPECT_EQ(S->HalfWidth, 4.0f);
    ContourSink sink = Stroke({{0, 0}, {1, 0}});
    EXPECT_EQ(sink.Contours.size(), 1u);
}

} // namespace
