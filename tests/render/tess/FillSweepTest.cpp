// The sweep and the triangulation on small paths: the pieces and triangles of each event kind, the
// style rules, the epsilon, the ear rules and the anti-aliased triangle form; and a seeded run of
// random self-crossing polygons that must end with a bounded, well-formed mesh.
#include "render/Curves.h"
#include "render/RenderLimits.h"
#include "tests/render/tess/support/TessChecks.h"
#include "tests/render/tess/support/TessFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>

using namespace Lodestone::Render;
using LsTest::TessMeshSet;
using LsTest::TestContour;
using LsTest::TestPathSet;

namespace
{

// Mesh area per style (the style of each triangle's first vertex).
std::map<unsigned, double> StyleAreas(const TessMeshSet& set)
{
    std::map<unsigned, double> out;
    for (const auto& m : set.Meshes)
        for (size_t t = 0; t + 2 < m.Indices.size(); t += 3)
        {
            const TessVertex& a = m.Vertices[m.Indices[t]];
            const double area = std::fabs(LsTest::TriangleArea2(a, m.Vertices[m.Indices[t + 1]],
                                                                m.Vertices[m.Indices[t + 2]])) /
                                2;
            out[a.Styles[0]] += area;
        }
    return out;
}

size_t TriangleCount(const TessMeshSet& set)
{
    size_t n = 0;
    for (const auto& m : set.Meshes)
        n += m.Indices.size() / 3;
    return n;
}

class FillSweepTest : public LsTest::TessFixture
{
protected:
    // The pieces' nodes as "L" / "R" side letters, one string per non-empty piece.
    std::vector<std::string> PieceSides()
    {
        std::vector<std::string> out;
        for (uint64_t i = 0; i < Tess->GetPieceCount(); ++i)
        {
            std::string s;
            for (const MonoVertexNode* n = Tess->GetPiece(i).pFirst; n; n = n->pNext)
                s += n->Vertex & TessLeftSide ? 'L' : 'R';
            if (!s.empty()) out.push_back(s);
        }
        return out;
    }
};

TEST_F(FillSweepTest, SmallPathsGiveTheirPiecesAndStyles)
{
    const TestContour eight = LsTest::Polygon({{0, 0}, {10, 0}, {0, 10}, {10, 10}}, 1);
    struct Case
    {
        const char* Name;
        TestPathSet Paths;
        bool EvenOdd;
        size_t Pieces;    // non-empty pieces, 0: not checked
        size_t Triangles; // 0: not checked
        size_t Vertices;  // output vertices before meshes share them, 0: not checked
    };
    const Case cases[] = {
        {"square clockwise", {LsTest::Rect(0, 0, 10, 10, 1)}, false, 0, 2, 4},
        {"square counter-clockwise, mirrored styles",
         {LsTest::Reversed(LsTest::Rect(0, 0, 10, 10, 0, 1))},
         false,
         0,
         2,
         4},
        {"overlapping squares",
         {LsTest::Rect(0, 0, 10, 10, 1), LsTest::Rect(5, 5, 15, 15, 2)},
         false,
         0,
         0,
         0},
        {"figure eight, non-zero", {eight}, false, 2, 2, 5},
        {"figure eight, even-odd", {eight}, true, 2, 2, 5},
        // Two rectangles side by side and one below: three boundaries meet at (5, 5).
        {"three boundaries in one vertex",
         {LsTest::Rect(0, 0, 5, 5, 1), LsTest::Rect(5, 0, 10, 5, 2), LsTest::Rect(0, 5, 10, 10, 3)},
         false,
         0,
         0,
         0},
        // A W: two bottoms, one peak inside (a split: the new region starts at the piece's last
        // vertex above); an M: two tops, one valley inside (a merge, resolved at the next vertex
        // below). Either way two pieces and the pentagon's three triangles, no vertex added.
        {"W", {LsTest::Polygon({{0, 0}, {10, 0}, {8, 10}, {5, 4}, {2, 10}}, 1)}, false, 2, 3, 5},
        {"M", {LsTest::Polygon({{0, 10}, {2, 0}, {5, 6}, {8, 0}, {10, 10}}, 1)}, false, 2, 3, 5},
        {"triangle", {LsTest::Polygon({{0, 0}, {10, 0}, {5, 8}}, 1)}, false, 0, 1, 3},
        {"collinear run", {LsTest::Polygon({{0, 0}, {5, 5}, {10, 10}, {5, 5}}, 1)}, false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Tess->SetFillRule(c.EvenOdd);
        const TessMeshSet out = Run(c.Paths);
        ASSERT_FALSE(Tess->HasFailed());
        EXPECT_EQ(Tess->GetDroppedPieceCount(), 0u);
        EXPECT_EQ(LsTest::CheckMeshes(out, 10).Total(), 0u) << LsTest::CheckMeshes(out, 10).First;
        const std::vector<double> exact = LsTest::ExactStyleAreas(c.Paths, c.EvenOdd);
        const std::map<unsigned, double> got = StyleAreas(out);
        for (unsigned s = 1; s < exact.size(); ++s)
            EXPECT_NEAR(got.count(s) ? got.at(s) : 0.0, exact[s], 1e-4) << "style " << s;
        if (c.Pieces)
        {
            EXPECT_EQ(PieceSides().size(), c.Pieces);
        }
        if (c.Triangles)
        {
            EXPECT_EQ(TriangleCount(out), c.Triangles);
        }
        if (c.Vertices)
        {
            size_t n = 0;
            for (const auto& m : out.Meshes)
                n += m.Vertices.size();
            EXPECT_EQ(n, c.Vertices);
        }
    }
    // The rule is the caller's: a counter-clockwise square with the clockwise styles draws the
    // same square only through the reference, which both agree on (checked above per style).
    const TessMeshSet overlap = Run({LsTest::Rect(0, 0, 10, 10, 1), LsTest::Rect(5, 5, 15, 15, 2)});
    EXPECT_NEAR(StyleAreas(overlap)[2], 100, 1e-4); // the overlap takes the higher style
    EXPECT_NEAR(StyleAreas(overlap)[1], 75, 1e-4);
}

TEST_F(FillSweepTest, FigureEightCrossingIsOneSharedVertex)
{
    Tess->SetFillRule(false);
    Run({LsTest::Polygon({{0, 0}, {10, 0}, {0, 10}, {10, 10}}, 1)});
    // Both pieces end (or start) at the crossing (5, 5), the same output vertex.
    std::vector<uint32_t> atCrossing;
    for (uint64_t i = 0; i < Tess->GetPieceCount(); ++i)
        for (const MonoVertexNode* n = Tess->GetPiece(i).pFirst; n; n = n->pNext)
        {
            const TessVertex& v = Tess->Vertex(n->Vertex & TessIndexMask);
            if (v.x == 5 && v.y == 5) atCrossing.push_back(n->Vertex & TessIndexMask);
        }
    ASSERT_EQ(atCrossing.size(), 2u);
    EXPECT_EQ(atCrossing[0], atCrossing[1]);
}

// A nearly horizontal edge crossing two upright ones whose crossing levels round to one y: each
// crossing keeps its own point, so the region above them (between the slanted chain and the first
// upright edge) is not twisted and the mesh covers exactly what the paths fill.
TEST_F(FillSweepTest, CrossingsOfOneChainAtOneRoundedLevelKeepTheirPoints)
{
    const float ulp = std::nextafter(8.0f, 16.0f) - 8.0f;
    const TestPathSet paths = {
        LsTest::Rect(0.5f, 0.5f, 15.5f, 15.5f, 1),
        LsTest::Polygon({{2, 1}, {4, 8}, {14, 8 + 4 * ulp}, {14, 15}, {1, 15}, {1, 1}}, 2),
        LsTest::Rect(6, 3, 7, 13, 3),
        LsTest::Rect(11, 3, 12, 13, 3),
    };
    ToleranceParams exactTol;
    exactTol.MinDet3D = 0;
    Tess->SetToleranceParams(exactTol);
    for (bool evenOdd : {false, true})
    {
        SCOPED_TRACE(evenOdd);
        Tess->SetFillRule(evenOdd);
        const TessMeshSet out = Run(paths);
        ASSERT_FALSE(Tess->HasFailed());
        EXPECT_EQ(Tess->GetDroppedPieceCount(), 0u);
        EXPECT_EQ(LsTest::CheckMeshes(out, 16).Total(), 0u) << LsTest::CheckMeshes(out, 16).First;
        EXPECT_EQ(LsTest::WrongSamples(paths, evenOdd, out, {0, 0, 16, 16}, 1e-3), 0u);
        const std::vector<double> exact = LsTest::ExactStyleAreas(paths, evenOdd);
        const std::map<unsigned, double> got = StyleAreas(out);
        for (unsigned s = 1; s < exact.size(); ++s)
            EXPECT_NEAR(got.count(s) ? got.at(s) : 0.0, exact[s], 1e-4) << "style " << s;
    }
}

TEST_F(FillSweepTest, RelativeEpsilonMergesNearbyLines)
{
    // The second point lies 2e-6 below the first, within |y| x 1e-5 = 1e-4 (not convex, so the
    // sweep sees it).
    const TestPathSet paths = {LsTest::Polygon({{0, 10}, {10, 10.000002f}, {10, 20}, {5, 15}, {0, 20}}, 1)};
    ToleranceParams tol;
    tol.MinDet3D = 1e-5f;
    Tess->SetToleranceParams(tol);
    TessMeshSet out = Run(paths);
    size_t n = 0;
    for (const auto& v : out.Meshes[0].Vertices)
        n += v.y == 10;
    EXPECT_EQ(n, 2u) << LsTest::Dump(out);
    tol.MinDet3D = 0;
    Tess->SetToleranceParams(tol);
    out = Run(paths);
    n = 0;
    for (const auto& v : out.Meshes[0].Vertices)
        n += v.y == 10;
    EXPECT_EQ(n, 1u) << LsTest::Dump(out);
}

TEST_F(FillSweepTest, ShapesBelowAndAcrossZeroSweepAsAboveIt)
{
    // An M over a W (pending merges, splits, a hole), and a comb of 400 teeth (a large input takes
    // another sort): moved by whole units their coordinates stay exact, so pieces, triangles and
    // areas must not change with the sign of y.
    std::vector<LsTest::PointF> comb{{0, 0}};
    for (int k = 0; k < 400; ++k)
        comb.insert(comb.end(), {{float(2 * k + 1), 7}, {float(2 * k + 2), float(k % 5)}});
    comb.insert(comb.end(), {{800, 30}, {0, 30}});
    const std::vector<std::vector<LsTest::PointF>> shapes[] = {
        {{{0, 0}, {4, 6}, {8, 0}, {12, 6}, {16, 0}, {16, 20}, {8, 14}, {0, 20}}, {{6, 10}, {10, 10}, {8, 12}}},
        {comb}};
    for (const auto& contours : shapes)
    {
        auto moved = [&](float dy)
        {
            TestPathSet set;
            for (std::vector<LsTest::PointF> pts : contours)
            {
                for (LsTest::PointF& p : pts)
                    p.y += dy;
                set.push_back(LsTest::Polygon(pts, 1));
            }
            return set;
        };
        const TessMeshSet base = Run(moved(0));
        const std::vector<std::string> sides = PieceSides();
        ASSERT_GT(TriangleCount(base), 0u);
        for (float dy : {-10.0f, -20.0f, -1000.0f, 1000.0f})
        {
            const TessMeshSet out = Run(moved(dy));
            EXPECT_EQ(PieceSides(), sides) << contours.front().size() << " " << dy;
            EXPECT_EQ(TriangleCount(out), TriangleCount(base)) << contours.front().size() << " " << dy;
            EXPECT_EQ(StyleAreas(out), StyleAreas(base)) << contours.front().size() << " " << dy;
        }
    }

    // A zero of either sign is one scan line.
    const TessMeshSet zeros =
        Run({LsTest::Polygon({{0, -0.0f}, {10, 0.0f}, {10, 10}, {5, 5}, {0, 10}}, 1)});
    EXPECT_EQ(TriangleCount(zeros), 3u) << LsTest::Dump(zeros);
    EXPECT_DOUBLE_EQ(StyleAreas(zeros)[1], 75.0);
}

TEST_F(FillSweepTest, PieceTriangulationRules)
{
    // 3 nodes: one triangle; 2 nodes: none and count 0; with anti-aliasing the same square gives two
    // triangles of one winding at widths 0.5 and 0, stored as node references.
    Tess->Triangulate = [](LsTest::StagedTessellator& t)
    {
        for (uint64_t i = 0; i < t.GetPieceCount(); ++i)
            t.triangulatePiece(t.Piece(i), false);
    };
    // Two paths, so that no fast path takes them.
    const TestPathSet triangles = {LsTest::Polygon({{0, 0}, {10, 0}, {5, 8}}, 1),
                                   LsTest::Polygon({{20, 0}, {30, 0}, {25, 8}}, 1)};
    const TessMeshSet tri = Run(triangles);
    ASSERT_EQ(Tess->GetPieceCount(), 2u);
    EXPECT_EQ(TriangleCount(tri), 2u);
    EXPECT_EQ(Tess->GetPiece(0).Node[1], 1u);

    Tess->Decompose = [](LsTest::StagedTessellator& t)
    {
        t.RealDecompose();
        // Cut the first piece to its first two nodes.
        t.Piece(0).pFirst->pNext->pNext = nullptr;
    };
    const TessMeshSet two = Run(triangles);
    EXPECT_EQ(TriangleCount(two), 1u);
    EXPECT_EQ(Tess->GetPiece(0).Node[0], TessNoIndex);
    EXPECT_EQ(Tess->GetPiece(0).Node[1], 0u);
    Tess->Decompose = nullptr;

    for (float width : {0.5f, 0.0f})
    {
        SCOPED_TRACE(width);
        std::vector<std::array<uint32_t, 3>> made;
        std::vector<uint32_t> perPiece;
        Tess->SetEdgeAAWidth(width);
        auto antiAliased = [&](LsTest::StagedTessellator& t)
        {
            for (uint64_t i = 0; i < t.GetPieceCount(); ++i)
            {
                MonoPiece& p = t.Piece(i);
                t.triangulatePiece(p, true);
                perPiece.push_back(p.Node[1]);
                for (uint32_t k = 0; k < p.Node[1]; ++k)
                {
                    const TessTriangle& tr = t.Triangle(p.Node[2], p.Node[0] + k);
                    std::array<uint32_t, 3> v;
                    for (unsigned c = 0; c < 3; ++c)
                        v[c] = GetTriangleNode(tr, c)->Vertex & TessIndexMask;
                    made.push_back(v);
                }
            }
        };
        // Width 0 takes the plain stage: both run the anti-aliased form here.
        Tess->Triangulate = Tess->EdgeAA = antiAliased;
        // Not read back: the triangles hold node references until the anti-aliasing converts them.
        Tess->Clear();
        LsTest::Feed(Tess.get(), TestPathSet{LsTest::Rect(0, 0, 10, 1, 1), LsTest::Rect(20, 0, 30, 1, 1)});
        Tess->Tessellate(false);
        Tess->Triangulate = Tess->EdgeAA = nullptr;
        EXPECT_EQ(perPiece, (std::vector<uint32_t>{2, 2}));
        for (const auto& v : made)
            EXPECT_LT(LsTest::WindingValue(Tess->Vertex(v[0]), Tess->Vertex(v[1]), Tess->Vertex(v[2])), 0);
    }
}

TEST(LinePointDistanceTest, SignedDistanceAndZeroLengthLine)
{
    // Signed: the two sides of the directed line give opposite signs.
    EXPECT_FLOAT_EQ(Math2D::LinePointDistance(0, 0, 10, 0, 5, 3), 3);
    EXPECT_FLOAT_EQ(Math2D::LinePointDistance(0, 0, 10, 0, 5, -3), -3);
    EXPECT_FLOAT_EQ(Math2D::LinePointDistance(10, 0, 0, 0, 5, 3), -3);
    EXPECT_FLOAT_EQ(Math2D::LinePointDistance(2, 2, 2, 2, 5, 6), 5);
}

// Random self-crossing polygons under both rules: each tessellation ends, stays within the output
// cap, drops no piece and keeps one winding.
TEST_F(FillSweepTest, SeededRandomPolygonsEndWellFormed)
{
    std::mt19937 rng(8311);
    std::uniform_real_distribution<float> u(-50, 50);
    size_t tessellations = 0;
    for (int k = 0; k < 2000; ++k)
    {
        const unsigned n = 3 + rng() % 40;
        std::vector<PointF> p;
        for (unsigned i = 0; i < n; ++i)
            p.push_back(rng() % 8 ? PointF{u(rng), u(rng)} : PointF{float(int(u(rng))), float(int(u(rng)))});
        const bool evenOdd = k & 1;
        Tess->SetFillRule(evenOdd);
        const TessMeshSet out = Run({LsTest::Polygon(p, 1 + rng() % 3)});
        ASSERT_FALSE(Tess->HasFailed()) << k;
        EXPECT_EQ(Tess->GetDroppedPieceCount(), 0u) << k;
        EXPECT_EQ(LsTest::CheckMeshes(out, 100).Total(), 0u)
            << k << " " << LsTest::CheckMeshes(out, 100).First;
        ++tessellations;
    }
    EXPECT_EQ(tessellations, 2000u);
}

// Winding of the closed polygon p around (x, y), counted exactly in double.
int WindingAt(const std::vector<PointF>& p, double x, double y)
{
    int w = 0;
    for (size_t i = 0; i < p.size(); ++i)
    {
        const PointF& a = p[i];
        const PointF& b = p[(i + 1) % p.size()];
        const double side = (double(b.x) - a.x) * (y - a.y) - (x - a.x) * (double(b.y) - a.y);
        if (a.y <= y && b.y > y && side > 0) ++w;
        if (b.y <= y && a.y > y && side < 0) --w;
    }
    return w;
}

// Distance from (x, y) to the segment a b.
double SegmentDistance(const PointF& a, const PointF& b, double x, double y)
{
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, l2 = dx * dx + dy * dy;
    const double t = l2 > 0 ? std::clamp(((x - a.x) * dx + (y - a.y) * dy) / l2, 0.0, 1.0) : 0.0;
    return std::hypot(a.x + t * dx - x, a.y + t * dy - y);
}

// Triangles of the mesh that hold (x, y) strictly inside.
unsigned MeshHits(const TessMeshSet& set, double x, double y)
{
    unsigned hits = 0;
    for (const auto& m : set.Meshes)
        for (size_t t = 0; t + 2 < m.Indices.size(); t += 3)
        {
            const TessVertex* v[3] = {&m.Vertices[m.Indices[t]], &m.Vertices[m.Indices[t + 1]],
                                      &m.Vertices[m.Indices[t + 2]]};
            double s[3];
            for (int k = 0; k < 3; ++k)
            {
                const TessVertex& a = *v[k];
                const TessVertex& b = *v[(k + 1) % 3];
                s[k] = (double(b.x) - a.x) * (y - a.y) - (x - a.x) * (double(b.y) - a.y);
            }
            hits += (s[0] > 0 && s[1] > 0 && s[2] > 0) || (s[0] < 0 && s[1] < 0 && s[2] < 0);
        }
    return hits;
}

// Points of the polygon's box clear of its edges (by margin) where the mesh does not cover exactly
// the points of non-zero (or odd) winding, once.
unsigned WrongPoints(const std::vector<PointF>& p, bool evenOdd, const TessMeshSet& set, std::mt19937& rng,
                     unsigned samples, double margin)
{
    std::uniform_real_distribution<double> u(-100, 100);
    unsigned wrong = 0;
    for (unsigned k = 0; k < samples; ++k)
    {
        const double x = u(rng), y = u(rng);
        bool near = false;
        for (size_t i = 0; i < p.size() && !near; ++i)
            near = SegmentDistance(p[i], p[(i + 1) % p.size()], x, y) < margin;
        if (near) continue;
        const int w = WindingAt(p, x, y);
        const bool filled = evenOdd ? (w & 1) != 0 : w != 0;
        wrong += MeshHits(set, x, y) != (filled ? 1u : 0u);
    }
    return wrong;
}

// Self-crossing polygons at the default tolerances: the six-point polygon whose nearly parallel
// crossings once gave one-sided pieces (5,538.9 units of triangles for 3,244.8 filled), and random
// 200-gons, each sampled against the exact winding count.
TEST_F(FillSweepTest, SelfCrossingPolygonsCoverTheirWindingAtDefaultTolerances)
{
    Tess->SetToleranceParams(ToleranceParams{});
    const std::vector<PointF> six = {{-45.202137f, -63.7133484f}, {33.5924835f, 96.0314941f},
                                     {-20.9049988f, -14.405426f}, {86.7248993f, 94.5984192f},
                                     {-86.6198654f, 80.9939728f}, {89.1371155f, 82.183136f}};
    std::mt19937 rng(169);
    Tess->SetFillRule(false);
    TestContour closed = LsTest::Polygon(six, 0, 1);
    closed.Points.pop_back();
    closed.ClosePath = true;
    const TessMeshSet out = Run({closed});
    ASSERT_FALSE(Tess->HasFailed());
    const std::map<unsigned, double> areas = StyleAreas(out);
    EXPECT_NEAR(areas.count(1) ? areas.at(1) : 0.0, LsTest::ExactFilledArea({closed}, false), 0.05);
    EXPECT_EQ(WrongPoints(six, false, out, rng, 20000, 1e-3), 0u);

    std::uniform_real_distribution<float> u(-100, 100);
    unsigned wrongPolygons[2] = {0, 0};
    for (int k = 0; k < 200; ++k)
    {
        std::vector<PointF> p;
        for (int i = 0; i < 200; ++i)
            p.push_back({u(rng), u(rng)});
        for (bool evenOdd : {false, true})
        {
            Tess->SetFillRule(evenOdd);
            const TessMeshSet set = Run({LsTest::Polygon(p, 1)});
            ASSERT_FALSE(Tess->HasFailed()) << k;
            wrongPolygons[evenOdd] += WrongPoints(p, evenOdd, set, rng, 200, 1e-3) != 0;
        }
    }
    EXPECT_EQ(wrongPolygons[0], 0u);
    EXPECT_EQ(wrongPolygons[1], 0u);
}

// A random polygon of 1,000 edges crossing itself about 10^5 times: legitimate work that must finish
// within the sweep's step budget, with every triangle well formed.
TEST_F(FillSweepTest, ThousandEdgeSelfCrossingPolygonCompletes)
{
    std::mt19937 rng(1000);
    std::uniform_real_distribution<float> u(0, 1000);
    std::vector<PointF> p;
    for (int i = 0; i < 1000; ++i)
        p.push_back({u(rng), u(rng)});
    Tess->SetFillRule(false);
    const TessMeshSet out = Run({LsTest::Polygon(p, 1)});
    ASSERT_FALSE(Tess->HasFailed());
    EXPECT_EQ(Tess->GetDroppedPieceCount(), 0u);
    EXPECT_GT(TriangleCount(out), 10000u);
    EXPECT_EQ(LsTest::CheckMeshes(out, 1000).Total(), 0u) << LsTest::CheckMeshes(out, 1000).First;
}

} // namespace
