// The anti-aliased stroker: vertex and triangle counts of caps and joins, closed paths and their
// placeholders, reversals and crossings, and coverage against the exact stroke.
#include "render/tess/StrokerAAImpl.h"

#include "render/tess/MeshGeneratorImpl.h"
#include "tests/render/tess/support/StrokeKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Lodestone::Render;
using LsTest::PointF;

namespace
{

class StrokerAATest : public LsTest::StrokeFixture
{
protected:
    void SetUp() override
    {
        StrokeFixture::SetUp();
        S = std::make_unique<StrokerAAImpl>(Heap.get());
        S->HalfWidth1 = S->HalfWidth2 = 1;
    }
    void TearDown() override
    {
        S.reset();
        StrokeFixture::TearDown();
    }
    void Path(const std::vector<PointF>& points, bool close = false)
    {
        for (const PointF& p : points)
            S->AddVertex(p.x, p.y);
        if (close) S->ClosePath();
        S->FinalizePath(0, 0, false, false);
    }
    struct Counts
    {
        unsigned Solid = 0, Fringe = 0, Triangles = 0;
    };
    Counts Count() const
    {
        Counts c;
        const StrokeMesh& m = S->GetStrokeMesh();
        for (unsigned i = 0; i < m.GetVertexCount(); ++i)
            (m.Vertices[i].Coverage ? c.Solid : c.Fringe)++;
        c.Triangles = m.GetTriangleCount();
        return c;
    }
    // Largest distance of a vertex from p.
    double Reach(PointF p) const
    {
        double r = 0;
        const StrokeMesh& m = S->GetStrokeMesh();
        for (unsigned i = 0; i < m.GetVertexCount(); ++i)
            r = std::max(r, std::hypot(double(m.Vertices[i].x) - p.x, double(m.Vertices[i].y) - p.y));
        return r;
    }
    bool IndicesValid() const
    {
        const StrokeMesh& m = S->GetStrokeMesh();
        for (unsigned t = 0; t < m.GetTriangleCount(); ++t)
            for (int32_t v : m.Triangles[t].V)
                if (v < 0 || unsigned(v) >= m.GetVertexCount()) return false;
        return true;
    }
    std::unique_ptr<StrokerAAImpl> S;
};

TEST_F(StrokerAATest, ButtSegmentCounts)
{
    S->StartCap = S->EndCap = Cap_Butt;
    Path({{0, 0}, {10, 0}});
    // 2 solid and 2 fringe vertices a side, 4 transparent back vertices an end: 2 core triangles,
    // 4 fringe triangles along the segment, 6 at each cap.
    const Counts c = Count();
    EXPECT_EQ(c.Solid, 4u);
    EXPECT_EQ(c.Fringe, 4u + 8u);
    EXPECT_EQ(c.Triangles, 2u + 4u + 12u);
    EXPECT_TRUE(IndicesValid());
    // The back vertices lie behind each end by the mean fringe width.
    const TessBounds& b = S->GetStrokeMesh().GetBounds();
    EXPECT_FLOAT_EQ(b.MinX, -0.5f);
    EXPECT_FLOAT_EQ(b.MaxX, 10.5f);
    EXPECT_FLOAT_EQ(b.MinY, -1.5f);
    EXPECT_EQ(S->GetMeshCount(), 1u);
    TessMesh mesh;
    S->GetMesh(0, &mesh);
    EXPECT_EQ(mesh.VertexCount, 16u);
    TessVertex v[16];
    EXPECT_EQ(S->GetVertices(&mesh, v, 16), 16u);
    EXPECT_EQ(S->GetVertices(&mesh, v, 16), 0u);

    // Widths 0 (W < 1.1 px): one rail on the centre line, no core triangles.
    S->Clear();
    EXPECT_EQ(S->GetMeshCount(), 0u);
    S->HalfWidth1 = S->HalfWidth2 = 0;
    Path({{0, 0}, {10, 0}});
    const Counts thin = Count();
    EXPECT_EQ(thin.Solid, 2u);
    EXPECT_EQ(thin.Triangles, 4u + 2 * 4u);
    EXPECT_TRUE(IndicesValid());

    // No fringe: no fringe vertices at all.
    S->Clear();
    S->HalfWidth1 = S->HalfWidth2 = 1;
    S->FringeWidth1 = S->FringeWidth2 = 0;
    Path({{0, 0}, {10, 0}});
    EXPECT_EQ(Count().Fringe, 0u);
    EXPECT_EQ(Count().Triangles, 2u);
}

TEST_F(StrokerAATest, ClosedPathsPatchTheirPlaceholders)
{
    for (unsigned join : {Join_MiterCut, Join_Miter, Join_Round, Join_Bevel})
    {
        SCOPED_TRACE(join);
        S->Clear();
        S->LineJoin = join;
        Path({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true);
        EXPECT_GE(Count().Triangles, 4u * 6);
        EXPECT_TRUE(IndicesValid());
        // Repeating the first point closes as well; a closed path of two points draws nothing.
        S->Clear();
        Path({{0, 0}, {10, 0}, {5, 8}, {0, 0}});
        EXPECT_TRUE(IndicesValid());
        const unsigned before = Count().Triangles;
        Path({{0, 0}, {10, 0}}, true);
        EXPECT_EQ(Count().Triangles, before);
    }
}

TEST_F(StrokerAATest, RoundJoinOnARightAngle)
{
    // t = 1.5, tolerance 1: trunc((pi / 2) / (2 acos(1.5 / 1.75))) + 1 = 2 arc steps, each a core
    // and two fringe triangles.
    S->StartCap = S->EndCap = Cap_Butt;
    S->LineJoin = Join_Bevel;
    Path({{0, 0}, {10, 0}, {10, 10}});
    const unsigned bevel = Count().Triangles;
    S->Clear();
    S->LineJoin = Join_Round;
    Path({{0, 0}, {10, 0}, {10, 10}});
    const unsigned round = Count().Triangles;
    // The bevel closes with one pair (3 triangles); the arc takes 2 steps of 3.
    EXPECT_EQ(round, bevel + 3);
    EXPECT_TRUE(IndicesValid());
}

TEST_F(StrokerAATest, ReversalsStayWithinTheirJoin)
{
    // (0, 0) -> (10, 0) -> (2, 0): the tip at (10, 0) lies 1024 times the turn's depth away.
    struct Case
    {
        unsigned Join;
        double Reach; // beyond (10, 0)
    };
    S->MiterLimit = 2;
    S->StartCap = S->EndCap = Cap_Butt;
    for (const Case& c : {Case{Join_MiterCut, std::hypot(2 * 1.5, 1.5) + 1e-3}, Case{Join_Miter, 1.5 * 1.42},
                          Case{Join_Round, 1.5 + 1e-3}, Case{Join_Bevel, 1.5 * 1.42}})
    {
        SCOPED_TRACE(c.Join);
        S->Clear();
        S->LineJoin = c.Join;
        Path({{0, 0}, {10, 0}, {2, 0}});
        EXPECT_TRUE(IndicesValid());
        double beyond = 0;
        const StrokeMesh& m = S->GetStrokeMesh();
        for (unsigned i = 0; i < m.GetVertexCount(); ++i)
            if (m.Vertices[i].x > 10)
                beyond = std::max(beyond, std::hypot(m.Vertices[i].x - 10.0, m.Vertices[i].y));
        EXPECT_LE(beyond, c.Reach);
    }
}

TEST_F(StrokerAATest, ShortSegmentsBetweenSharpCornersUsePlainOffsets)
{
    // A zigzag whose middle segment is shorter than the stroke is wide: inner miter points would lie
    // far beyond it.
    S->HalfWidth1 = S->HalfWidth2 = 4;
    S->LineJoin = Join_Miter;
    S->MiterLimit = 10;
    Path({{0, 0}, {20, 0}, {21, 1}, {1, 1}});
    EXPECT_TRUE(IndicesValid());
    // Every vertex stays within the miter limit of the path.
    EXPECT_LE(Reach({10, 0.5f}), 10 + 4.5 * 10);
}

TEST_F(StrokerAATest, CoverageMatchesTheExactStroke)
{
    // Round joins and caps, half widths (W - 1) / 2 and a fringe of 1: outside the fringe band no
    // sample is covered, inside the core every one is opaque, and the summed coverage is within 2 %
    // of the exact stroke of width W. (The shape code's fringe of 0.95 gives up 0.05 of the width.)
    const LsTest::SampleGrid g{-6, -6, 52, 44};
    const std::vector<std::vector<PointF>> lines = {
        {{2.1f, 3.3f}, {30.2f, 8.7f}, {12.4f, 20.9f}, {34.6f, 31.1f}},
        {{4.2f, 30.3f}, {20.2f, 33.7f}, {40.7f, 26.1f}},
        {{5.1f, 10.2f}, {40.3f, 10.5f}},
    };
    const ToleranceParams tol;
    for (float W : {2.0f, 3.5f, 6.0f})
        for (const auto& line : lines)
        {
            SCOPED_TRACE(W);
            const double w = (W - 1) / 2, f = 1;
            S->Clear();
            S->SetToleranceParams(tol);
            S->CurveTolerance = 0.1f;
            S->HalfWidth1 = S->HalfWidth2 = float(w);
            S->FringeWidth1 = S->FringeWidth2 = float(f);
            Path(line);
            const std::vector<LsTest::MeshSample> s = LsTest::RasterizeMeshes(LsTest::ReadMeshes(*S), g);
            double sum = 0, exact = 0;
            unsigned outside = 0, core = 0;
            for (int j = 0; j < g.SamplesY(); ++j)
                for (int i = 0; i < g.SamplesX(); ++i)
                {
                    const LsTest::MeshSample& m = s[size_t(j) * g.SamplesX() + i];
                    const double c = std::min(1.0, double(m.Coverage));
                    const double d = LsTest::PolylineDistance(line, false, g.SampleX(i), g.SampleY(j));
                    sum += c;
                    exact += d <= W / 2;
                    if (d > w + f + 0.05 && m.Hits) ++outside;
                    if (d < w - 0.05 && c < 0.999) ++core;
                }
            EXPECT_EQ(outside, 0u);
            EXPECT_EQ(core, 0u);
            EXPECT_NEAR(sum, exact, exact * 0.02);
        }
}

TEST_F(StrokerAATest, HostileInputFinishes)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    S->LineJoin = Join_Round;
    S->HalfWidth1 = S->HalfWidth2 = 1e7f;
    for (int i = 0; i < 100; ++i)
        S->AddVertex(float(i * 10), float((i % 2) * 10));
    S->FinalizePath(0, 0, false, false);
    EXPECT_TRUE(IndicesValid());
    S->HalfWidth1 = S->HalfWidth2 = 2;
    S->CurveTolerance = 0;
    Path({{0, 0}, {inf, 0}, {nan, 1}, {10, 0}, {10, 10}, {0, 10}}, true);
    EXPECT_TRUE(IndicesValid());
    // Infinite, NaN and huge widths and fringes are cut before stroking: every vertex stays finite.
    S->CurveTolerance = 1;
    for (float w : {inf, nan, 3e38f})
    {
        S->HalfWidth1 = w;
        S->HalfWidth2 = 2;
        S->FringeWidth1 = S->FringeWidth2 = w;
        Path({{0, 0}, {10, 0}, {10, 10}, {0, 3}});
        const StrokeMesh& m = S->GetStrokeMesh();
        ASSERT_GT(m.GetVertexCount(), 0u) << w;
        for (unsigned i = 0; i < m.GetVertexCount(); ++i)
            ASSERT_TRUE(std::isfinite(m.Vertices[i].x) && std::isfinite(m.Vertices[i].y)) << w;
    }
    S->CurveTolerance = nan;
    S->MiterLimit = nan;
    S->StartCap = S->EndCap = 7;
    S->LineJoin = 9;
    Path({{0, 0}, {10, 0}, {0, 1}, {10, 2}});
    EXPECT_TRUE(IndicesValid());
}

TEST_F(StrokerAATest, SurvivesItsHeapBeingReleased)
{
    MeshGeneratorImpl gen(Owner.get());
    StrokerAA* s = gen.GetStrokerAA();
    s->SetHalfWidth1(1);
    s->SetHalfWidth2(1);
    s->AddVertex(0, 0);
    s->AddVertex(10, 0);
    s->FinalizePath(0, 0, false, false);
    EXPECT_EQ(s->GetMeshCount(), 1u);
    gen.GetStroker()->Clear(); // releases the shared heap
    EXPECT_EQ(s->GetMeshCount(), 0u);
    EXPECT_EQ(s->GetVertexCount(), 0u);
    s->AddVertex(0, 0);
    s->AddVertex(10, 0);
    s->FinalizePath(0, 0, false, false);
    EXPECT_EQ(s->GetMeshCount(), 1u);
    gen.Clear();
    EXPECT_EQ(Owner->Live, 0u);
}

} // namespace

TEST_F(StrokerAATest, JoinDecisionsAgreeWithTheirRootedTestsAroundTheirThresholds)
{
    // The stroker decides a round join's straightness and a miter's limit on squared lengths where
    // it can. Around each threshold the corner a -> p -> b, turning by theta either way, must take
    // the miter exactly when the rooted test, worked out here the way the stroker works it, says
    // so; an arc or a bevel's closing pair adds vertices to the miter's four.
    struct Case
    {
        const char* Name;
        unsigned Join;
        float W1, W2, Fringe, Limit, Tolerance;
    };
    const Case cases[] = {
        // A round join can only take the miter when its inner w - fringe < tolerance / 8.
        {"round", Join_Round, 1, 1, 0.95f, 3, 1},
        {"round, sides apart", Join_Round, 0.5f, 1, 0.95f, 3, 1},
        {"round, fine tolerance", Join_Round, 0.3f, 0.3f, 0.95f, 3, 0.1f},
        {"miter", Join_Miter, 1, 1, 0.5f, 3, 1},
        {"miter, sides apart", Join_Miter, 1, 2, 0.5f, 2, 1}, // the narrower side's distance is always rooted
        {"cut miter", Join_MiterCut, 2, 2, 0.95f, 1.5f, 1},
    };
    const PointF a{-10, 0}, p{0, 0};
    auto corner = [&](double theta) {
        return PointF{float(10 * std::cos(theta)), float(10 * std::sin(theta))};
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.Name);
        auto setUp = [&]
        {
            S->Clear();
            S->StartCap = S->EndCap = Cap_Butt;
            S->LineJoin = k.Join;
            S->HalfWidth1 = k.W1;
            S->HalfWidth2 = k.W2;
            S->FringeWidth1 = S->FringeWidth2 = k.Fringe;
            S->MiterLimit = k.Limit;
            S->CurveTolerance = k.Tolerance;
        };
        // The decision as the stroker would take it with roots.
        auto miter = [&](PointF b)
        {
            auto length = [](PointF u, PointF v)
            {
                const double dx = double(v.x) - u.x, dy = double(v.y) - u.y;
                return double(float(std::sqrt(dx * dx + dy * dy)));
            };
            const StrokeVec A{a.x, a.y}, P{p.x, p.y}, B{b.x, b.y};
            const double lenIn = length(a, p), lenOut = length(p, b);
            const StrokeVec uIn = StrokeVec{P.y - A.y, A.x - P.x} * (1 / lenIn);
            const StrokeVec uOut = StrokeVec{B.y - P.y, P.x - B.x} * (1 / lenOut);
            const bool turn = (B.x - P.x) * (P.y - A.y) - (P.x - A.x) * (B.y - P.y) > 0;
            const int outer = turn ? 0 : 1;
            const double w[2] = {k.W1, k.W2}, t[2] = {w[0] + double(k.Fringe), w[1] + double(k.Fringe)};
            if (k.Join == Join_Round &&
                !(k.Tolerance * 0.125 > 2 * w[outer ^ 1] - ((uIn + uOut) * 0.5).Length() * t[outer ^ 1]))
                return false;
            const int wide = t[0] < t[1] ? 1 : 0;
            const double sign = wide ? 1 : -1, ratio = std::min(t[0], t[1]) / std::max(t[0], t[1]);
            StrokeVec x;
            if (!IntersectStrokeLines(P + uIn * (sign * t[wide]), P - A, P + uOut * (sign * t[wide]), B - P,
                                      (lenIn + lenOut) * double(0.01f), &x))
                return true;
            const double K = outer == wide ? (x - P).Length() : (x - P).Length() * ratio;
            return !(K > t[outer] * k.Limit);
        };
        for (double side : {1.0, -1.0})
        {
            // Bisect the turn to the flip of the rooted decision, then step across it.
            // A gentle corner gives the miter's count; a straight one would count as crossed, its
            // miter points' segments parallel.
            double lo = 0.1, hi = 3.1;
            ASSERT_TRUE(miter(corner(side * lo)));
            setUp();
            Path({a, p, corner(side * lo)});
            const unsigned miterVertices = S->GetVertexCount();
            ASSERT_FALSE(miter(corner(side * hi)));
            for (int i = 0; i < 60; ++i)
                (miter(corner(side * (lo + hi) / 2)) ? lo : hi) = (lo + hi) / 2;
            unsigned flips = 0;
            bool last = true;
            for (int s = -64; s <= 64; ++s)
            {
                const PointF b = corner(side * (lo + s * 2e-7));
                setUp();
                Path({a, p, b});
                const bool expected = miter(b);
                SCOPED_TRACE(s);
                EXPECT_EQ(S->GetVertexCount() == miterVertices, expected);
                flips += expected != last;
                last = expected;
            }
            EXPECT_GE(flips, 1u); // the steps did cross the threshold
        }
    }
}
