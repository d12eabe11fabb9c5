// The hairline stroker: the planar graph of lines, crossings and touching points, face walks, the
// fringe, and that no point is covered twice.
#include "render/tess/StrokerAuxImpl.h"

#include "tests/render/tess/support/StrokeKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace Lodestone::Render;
using LsTest::PointF;

namespace
{

class StrokerAuxTest : public LsTest::StrokeFixture
{
protected:
    void SetUp() override
    {
        StrokeFixture::SetUp();
        S = std::make_unique<StrokerAuxImpl>(Heap.get());
        S->SetToleranceParams(ToleranceParams());
    }
    void TearDown() override
    {
        S.reset();
        StrokeFixture::TearDown();
    }
    void Run(const std::vector<std::vector<PointF>>& lines)
    {
        S->Clear();
        for (const auto& line : lines)
        {
            for (const PointF& p : line)
                S->AddVertex(p.x, p.y);
            S->FinalizePath(0, 0, false, false);
        }
        S->GenerateHairlines();
    }
    // Per sample, the triangles holding it with a margin from their edges.
    unsigned MostCovers(const LsTest::SampleGrid& g) const
    {
        const StrokeMesh& m = S->GetStrokeMesh();
        std::vector<uint8_t> count(size_t(g.SamplesX()) * g.SamplesY());
        unsigned most = 0;
        const double margin = 1e-3;
        for (unsigned t = 0; t < m.GetTriangleCount(); ++t)
        {
            StrokeVec v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = {m.Vertices[m.Triangles[t].V[k]].x, m.Vertices[m.Triangles[t].V[k]].y};
            double area = Cross(v[1] - v[0], v[2] - v[0]);
            if (std::fabs(area) < 1e-9) continue;
            if (area < 0) std::swap(v[1], v[2]);
            const double x0 = std::min({v[0].x, v[1].x, v[2].x}), x1 = std::max({v[0].x, v[1].x, v[2].x});
            const double y0 = std::min({v[0].y, v[1].y, v[2].y}), y1 = std::max({v[0].y, v[1].y, v[2].y});
            const int i0 = std::max(0, int((x0 - g.X0) * g.Sub) - 1),
                      i1 = std::min(g.SamplesX(), int((x1 - g.X0) * g.Sub) + 2);
            const int j0 = std::max(0, int((y0 - g.Y0) * g.Sub) - 1),
                      j1 = std::min(g.SamplesY(), int((y1 - g.Y0) * g.Sub) + 2);
            for (int j = j0; j < j1; ++j)
                for (int i = i0; i < i1; ++i)
                {
                    const StrokeVec p{g.SampleX(i), g.SampleY(j)};
                    bool inside = true;
                    for (int k = 0; k < 3 && inside; ++k)
                    {
                        const StrokeVec a = v[k], b = v[(k + 1) % 3];
                        inside = Cross(b - a, p - a) / (b - a).Length() > margin;
                    }
                    if (inside) most = std::max<unsigned>(most, ++count[size_t(j) * g.SamplesX() + i]);
                }
        }
        return most;
    }
    std::unique_ptr<StrokerAuxImpl> S;
};

TEST_F(StrokerAuxTest, GraphsOfSimpleFigures)
{
    struct Case
    {
        const char* Name;
        std::vector<std::vector<PointF>> Lines;
        uint32_t Vertices, Edges, Faces;
    };
    const Case cases[] = {
        {"a line", {{{1, 1}, {9, 5}}}, 2, 1, 1},
        // The crossing is one vertex; one walk goes round the whole X.
        {"an X", {{{0, 0}, {10, 10}}, {{10, 0}, {0, 10}}}, 5, 4, 1},
        {"a closed square", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}}, 4, 4, 2},
        {"coincident segments", {{{0, 0}, {10, 3}}, {{0, 0}, {10, 3}}}, 2, 1, 1},
        // Overlapping horizontals draw their union once.
        {"coincident horizontals", {{{0, 4}, {10, 4}}, {{0, 4}, {10, 4}}, {{5, 4}, {12, 4}}}, 2, 1, 1},
        // A vertical line ending on a horizontal one splits it.
        {"touching", {{{0, 5}, {10, 5}}, {{5, 0}, {5, 5}}}, 4, 3, 1},
        {"a polyline", {{{0, 0}, {4, 6}, {8, 1}, {12, 7}}}, 4, 3, 1},
        {"a triangle of crossings",
         {{{30, 31}, {19, 10}}, {{8, 11}, {27, 21}}, {{34, 2}, {14, 23}}},
         9,
         9,
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Run(c.Lines);
        EXPECT_FALSE(S->HasFailed());
        EXPECT_EQ(S->GetGraphVertexCount(), c.Vertices);
        EXPECT_EQ(S->GetGraphEdgeCount(), c.Edges);
        EXPECT_EQ(S->GetFaceCount(), c.Faces);
        EXPECT_EQ(S->GetMeshCount(), 1u);
        EXPECT_LE(MostCovers({-2, -2, 40, 40}), 1u);
    }
}

TEST_F(StrokerAuxTest, LineFringeHasReversalTips)
{
    S->FringeWidth = 1;
    Run({{{0, 0}, {10, 0}}});
    const StrokeMesh& m = S->GetStrokeMesh();
    // Two graph vertices, two tip vertices at each end.
    ASSERT_EQ(m.GetVertexCount(), 6u);
    EXPECT_EQ(m.Vertices[0].Coverage, 1);
    const TessBounds& b = m.GetBounds();
    EXPECT_FLOAT_EQ(b.MinX, -1);
    EXPECT_FLOAT_EQ(b.MaxX, 11);
    EXPECT_FLOAT_EQ(b.MinY, -1);
    EXPECT_FLOAT_EQ(b.MaxY, 1);
    // A tip triangle at each end and a quad a side.
    EXPECT_EQ(m.GetTriangleCount(), 2u + 4u);
    TessVertex v[6];
    TessMesh mesh;
    S->GetMesh(0, &mesh);
    ASSERT_EQ(S->GetVertices(&mesh, v, 6), 6u);
    EXPECT_EQ(v[0].Flags, 2);
    EXPECT_EQ(v[5].Flags, 0);
}

TEST_F(StrokerAuxTest, NearlyEqualYShareAScanLine)
{
    Run({{{0, 100}, {10, 100.0004f}}});
    const StrokeMesh& m = S->GetStrokeMesh();
    ASSERT_GE(m.GetVertexCount(), 2u);
    EXPECT_EQ(m.Vertices[0].y, m.Vertices[1].y);
    EXPECT_EQ(S->GetGraphEdgeCount(), 1u);
}

TEST_F(StrokerAuxTest, EdgeKeyGrowsWithTheAngle)
{
    float last = -2;
    for (int i = -179; i <= 180; ++i)
    {
        const double a = i * M_PI / 180;
        const float k = EdgeKey(float(std::cos(a)), float(std::sin(a)));
        EXPECT_GT(k, last) << i;
        last = k;
    }
    EXPECT_EQ(EdgeKey(0, 0), 0);
}

// How two segments of a test set meet: the same segment, an end shared at a clear angle or a crossing
// at a clear angle away from the ends, or apart by more than the reach of a fringe corner. (Lines that nearly
// meet overlap by design: the graph only knows where lines do meet.)
bool MeetCleanly(const std::vector<PointF>& a, const std::vector<PointF>& b, double fringe)
{
    auto same = [](PointF p, PointF q) { return p.x == q.x && p.y == q.y; };
    if ((same(a[0], b[0]) && same(a[1], b[1])) || (same(a[0], b[1]) && same(a[1], b[0]))) return true;
    const StrokeVec a0{a[0].x, a[0].y}, a1{a[1].x, a[1].y}, b0{b[0].x, b[0].y}, b1{b[1].x, b[1].y};
    const StrokeVec da = a1 - a0, db = b1 - b0;
    const double sine = std::fabs(Cross(da, db)) / (da.Length() * db.Length());
    const bool shared = same(a[0], b[0]) || same(a[0], b[1]) || same(a[1], b[0]) || same(a[1], b[1]);
    if (shared) return sine > 0.5;
    const double c = Cross(da, db);
    if (c != 0)
    {
        const double s = Cross(b0 - a0, db) / c, t = Cross(b0 - a0, da) / c;
        const double ms = 2 * fringe / sine / da.Length() + 0.05, mt = 2 * fringe / sine / db.Length() + 0.05;
        if (s > -ms && s < 1 + ms && t > -mt && t < 1 + mt)
            return sine > 0.3 && s > ms && s < 1 - ms && t > mt && t < 1 - mt;
    }
    double d = INFINITY;
    for (PointF p : a)
        d = std::min(d, LsTest::SegmentDistance(b[0], b[1], p.x, p.y));
    for (PointF p : b)
        d = std::min(d, LsTest::SegmentDistance(a[0], a[1], p.x, p.y));
    // An outer corner's fringe may reach 4 fringes out.
    return d > 6 * fringe;
}

TEST_F(StrokerAuxTest, NoSampleIsCoveredTwice)
{
    std::mt19937 rng(85);
    std::uniform_int_distribution<int> coord(2, 38);
    const LsTest::SampleGrid g{0, 0, 40, 40};
    const double fringe = S->FringeWidth;
    for (int set = 0; set < 40; ++set)
    {
        SCOPED_TRACE(set);
        // A vertical line ending on a horizontal one.
        std::vector<std::vector<PointF>> lines = {{{10, 36}, {30, 36}}, {{20, 24}, {20, 36}}};
        // Crossings far apart from each other as well: three lines crossing near one point make a face
        // narrower than the fringe, which the fringe overfills by design.
        std::vector<StrokeVec> crossings;
        auto accept = [&](const std::vector<PointF>& l)
        {
            // Short pieces at sharp corners leave no room for the inner fringe corner either.
            if (std::hypot(l[1].x - l[0].x, l[1].y - l[0].y) < 6) return false;
            std::vector<StrokeVec> added;
            for (const auto& o : lines)
            {
                if (!MeetCleanly(l, o, fringe)) return false;
                const StrokeVec a0{l[0].x, l[0].y}, da{l[1].x - l[0].x, l[1].y - l[0].y};
                const StrokeVec b0{o[0].x, o[0].y}, db{o[1].x - o[0].x, o[1].y - o[0].y};
                const double c = Cross(da, db);
                if (c == 0) continue;
                const double s = Cross(b0 - a0, db) / c, t = Cross(b0 - a0, da) / c;
                if (s > 0 && s < 1 && t > 0 && t < 1) added.push_back(a0 + da * s);
            }
            for (size_t i = 0; i < added.size(); ++i)
            {
                for (const StrokeVec& x : crossings)
                    if ((x - added[i]).Length() < 8 * fringe) return false;
                for (size_t j = 0; j < i; ++j)
                    if ((added[j] - added[i]).Length() < 8 * fringe) return false;
            }
            crossings.insert(crossings.end(), added.begin(), added.end());
            lines.push_back(l);
            return true;
        };
        for (int tries = 0; lines.size() < 8 && tries < 1000; ++tries)
        {
            const PointF a{float(coord(rng)), float(coord(rng))}, b{float(coord(rng)), float(coord(rng))};
            if (a.x != b.x || a.y != b.y) accept({a, b});
        }
        // A line from another's end, and a coincident copy.
        for (int tries = 0; tries < 1000 && !accept({lines[3][1], {float(coord(rng)), float(coord(rng))}});
             ++tries)
        {
        }
        lines.push_back(lines[2]);
        Run(lines);
        ASSERT_FALSE(S->HasFailed());
        EXPECT_GT(S->GetGraphEdgeCount(), 8u);
        EXPECT_LE(MostCovers(g), 1u);
    }
}

TEST_F(StrokerAuxTest, HostileInputFinishes)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    Run({{{0, 0}, {inf, 1}, {nan, 2}, {10, 10}}, {{5, 5}}, {}});
    EXPECT_EQ(S->GetGraphEdgeCount(), 1u);
    // An infinite or NaN fringe is cut before it is laid: every vertex stays finite.
    for (float w : {inf, nan, 3e38f})
    {
        S->SetFringeWidth(w);
        Run({{{0, 0}, {10, 0}, {10, 10}, {0, 3}}});
        const StrokeMesh& m = S->GetStrokeMesh();
        for (unsigned i = 0; i < m.GetVertexCount(); ++i)
            ASSERT_TRUE(std::isfinite(m.Vertices[i].x) && std::isfinite(m.Vertices[i].y)) << w;
    }
    S->SetFringeWidth(0.5f);
    // 10,000 lines through one point: their crossings are bounded, the mesh empty past the bound.
    std::vector<std::vector<PointF>> star;
    for (int i = 0; i < 10000; ++i)
    {
        const double a = i * M_PI / 10000;
        star.push_back({{float(50 + 40 * std::cos(a)), float(50 + 40 * std::sin(a))},
                        {float(50 - 40 * std::cos(a)), float(50 - 40 * std::sin(a))}});
    }
    Run(star);
    if (S->HasFailed())
    {
        EXPECT_EQ(S->GetMeshCount(), 0u);
        EXPECT_EQ(S->GetVertexCount(), 0u);
    }
    S->Clear();
    EXPECT_FALSE(S->HasFailed());
}

} // namespace
