// The anti-aliased fringe of the fill tessellator: the parts small shapes get (miters, bevels, seams,
// cut pieces), the geometry of whole shapes (opaque and outer areas, single coverage inside, nothing
// beyond the bevel limit outside), coverage per pixel against the box coverage of the paths, seams
// between two colours, stroker mode's outer fringe, and degenerate pieces built by hand.
#include "render/tess/FillTessellator.h"

#include "tests/render/tess/support/CorpusGlyphs.h"
#include "tests/render/tess/support/EdgeAAChecks.h"
#include "tests/render/tess/support/TessFixture.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <limits>

using namespace Lodestone::Render;
using LsTest::TessMeshSet;
using LsTest::TestContour;
using LsTest::TestPathSet;

namespace
{

constexpr float Width = 0.475f;

struct Shape
{
    std::string Name;
    TestPathSet Paths;
    bool Curved = false; // a flattened curve: runs of edges shorter than the fringe is wide
};

struct Parts
{
    unsigned Opaque = 0, Transparent = 0, Other = 0; // vertices by coverage code 2, 0, else
    unsigned Triangles = 0;
    unsigned MixedStyles = 0; // opaque triangles whose vertices carry two styles (seam strips)
    unsigned Fans = 0;        // triangles around a boundary vertex itself (flag 0x10)
};

Parts Count(const TessMeshSet& set)
{
    Parts p;
    for (const LsTest::TessMeshData& m : set.Meshes)
    {
        for (const TessVertex& v : m.Vertices)
        {
            const unsigned code = v.Flags & TessVertex_CoverageMask;
            (code == 2 ? p.Opaque : code == 0 ? p.Transparent : p.Other)++;
        }
        for (size_t i = 0; i + 2 < m.Indices.size(); i += 3)
        {
            const TessVertex* v[3] = {&m.Vertices[m.Indices[i]], &m.Vertices[m.Indices[i + 1]],
                                      &m.Vertices[m.Indices[i + 2]]};
            ++p.Triangles;
            p.Fans += ((v[0]->Flags | v[1]->Flags | v[2]->Flags) & TessVertex_BlendStyles) != 0;
            if (LsTest::IsOpaque(*v[0]) && LsTest::IsOpaque(*v[1]) && LsTest::IsOpaque(*v[2]))
                p.MixedStyles += v[0]->Styles[0] != v[1]->Styles[0] || v[1]->Styles[0] != v[2]->Styles[0];
        }
    }
    return p;
}

class FillEdgeAATest : public LsTest::TessFixture
{
protected:
    void SetUp() override
    {
        TessFixture::SetUp();
        Tess->SetEdgeAAWidth(Width);
        Tess->SetFillRule(FillRule_EvenOdd);
    }
    TessMeshSet RunChecked(const TestPathSet& paths)
    {
        const TessMeshSet out = Run(paths);
        EXPECT_FALSE(Tess->HasFailed());
        const LsTest::AAFaults f = LsTest::CheckAAOutput(*Tess);
        EXPECT_EQ(f.Total(), 0u) << "indices " << f.Indices << " flags " << f.Flags << " non-finite "
                                 << f.NonFinite << " inverted " << f.Inverted;
        return out;
    }
};

// Two paths, so that the rectangle fast path does not take a single one.
TestPathSet WithDot(TestPathSet p)
{
    p.push_back(LsTest::Polygon({{100, 100}, {101, 100}, {100.5f, 101}}, 7));
    return p;
}
constexpr Parts Dot = {3, 3, 0, 7, 0, 0}; // a small triangle: 1 piece triangle, 3 fringe quads

TEST_F(FillEdgeAATest, SmallShapesGetTheirFringeParts)
{
    Tess->SetEdgeAAWidth(0.5f);
    struct Case
    {
        const char* Name;
        TestPathSet Paths;
        Parts Expect; // the dot's parts included
    };
    const Case cases[] = {
        // A mitered corner: one inner and one outer vertex, the side quads meet without a corner triangle.
        {"square",
         WithDot({LsTest::Rect(0.3f, 0.3f, 10.3f, 10.3f, 1)}),
         {4 + 3, 4 + 3, 0, 2 + 8 + 7, 0, 0}},
        // A tip far beyond the convex limit: two outer vertices and their corner triangle.
        {"spike",
         WithDot({LsTest::Polygon({{0.3f, 0.3f}, {40.3f, 2.3f}, {0.3f, 4.3f}}, 1)}),
         {3 + 3, 4 + 3, 0, 1 + 6 + 1 + 7, 0, 0}},
        // The shared side is a seam strip of two styles; where it meets the outline the gap between
        // the strip and the two fringes is one triangle. The outer vertex there serves both styles'
        // fringes, so it has a copy per style.
        {"two squares",
         WithDot({LsTest::Rect(0.3f, 0.3f, 10.3f, 10.3f, 1), LsTest::Rect(10.3f, 0.3f, 20.3f, 10.3f, 2)}),
         {8 + 3, 8 + 3, 0, 4 + 2 + 12 + 2 + 7, 2, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const Parts p = Count(RunChecked(c.Paths));
        EXPECT_EQ(p.Opaque, c.Expect.Opaque);
        EXPECT_EQ(p.Transparent, c.Expect.Transparent);
        EXPECT_EQ(p.Other, c.Expect.Other);
        EXPECT_EQ(p.Triangles, c.Expect.Triangles);
        EXPECT_EQ(p.MixedStyles, c.Expect.MixedStyles);
        EXPECT_EQ(p.Fans, c.Expect.Fans);
    }

    // The square's offsets sit on the diagonals, one width in and out.
    const TessMeshSet square = Run(WithDot({LsTest::Rect(0, 0, 10, 10, 1)}));
    for (const TessVertex& v : square.Meshes[0].Vertices)
    {
        if (v.Styles[0] != 1) continue;
        const float d = LsTest::IsOpaque(v) ? 0.5f : -0.5f;
        EXPECT_NEAR(std::min(v.x, 10 - v.x), d, 1e-5) << v.x << " " << v.y;
        EXPECT_NEAR(std::min(v.y, 10 - v.y), d, 1e-5) << v.x << " " << v.y;
    }
}

// Pieces built by hand: the piece starts at three distinct vertices, ends before a repeated vertex, and
// a tail of at least three nodes after the repetition is a piece of its own.
TEST_F(FillEdgeAATest, RepeatedVerticesCutPieces)
{
    struct Case
    {
        const char* Name;
        std::vector<int> Nodes;          // vertex numbers; negative: on the left side
        std::vector<uint32_t> Triangles; // per piece after preparation
    };
    // Vertices 1..5: (0,0) (10,0) (0,10) (10,10) (5,20); 0 is never used.
    const Case cases[] = {
        {"whole square", {-1, 2, -3, 4}, {2}},
        {"repeat with a short tail", {-1, 2, -3, 3, 5}, {1}},
        {"repeat with a long tail", {-1, 2, -3, 3, 4, -5}, {1, 1}},
        {"two vertices", {-1, 2, -1, 2}, {0}},
        {"leading repeats skipped", {-1, 1, 2, -3}, {1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Tess->Decompose = [&](LsTest::StagedTessellator& t)
        {
            const PointF at[] = {{50, 50}, {0, 0}, {10, 0}, {0, 10}, {10, 10}, {5, 20}};
            for (const PointF& p : at)
                t.newVertex(p.x, p.y, 0xFFFF, 0xFFFF, TessFlags_InteriorOther, 0);
            std::vector<uint32_t> values;
            for (int n : c.Nodes)
                values.push_back(n < 0 ? uint32_t(-n) | TessLeftSide : uint32_t(n));
            t.AddPiece(1, values);
        };
        Run({LsTest::Rect(0, 0, 1, 1, 1), LsTest::Rect(2, 2, 3, 3, 1)});
        Tess->Decompose = nullptr;
        ASSERT_FALSE(Tess->HasFailed());
        std::vector<uint32_t> made;
        for (uint64_t i = 0; i < Tess->GetPieceCount(); ++i)
            made.push_back(Tess->GetPiece(i).Node[1]);
        EXPECT_EQ(made, c.Triangles);
        EXPECT_EQ(LsTest::CheckAAOutput(*Tess).Total(), 0u);
    }
}

// Pieces whose edges end on another piece's edge (no fringe partner there) and vertices on one
// position: no fringe where there is no partner, nothing divides by zero, nothing is NaN.
TEST_F(FillEdgeAATest, UnpartneredEdgesAndZeroLengthEdgesStayWellFormed)
{
    struct Case
    {
        const char* Name;
        std::vector<PointF> Vertices;
        std::vector<std::vector<int>> Pieces;
    };
    const Case cases[] = {
        // Triangle (0,0) (10,0) (0,10) below, and above it one whose edge ends at (5,0) on the first's
        // top edge: at (10,0) both go toward -x, so neither edge there ends a region.
        {"t-junction", {{0, 0}, {10, 0}, {0, 10}, {7, -3}, {5, 0}}, {{-0, 1, -2}, {-3, 1, -4}}},
        // Two vertices on one position inside a quadrilateral, and a triangle all on one point.
        {"zero-length edges", {{0, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 10}}, {{-0, 1, -4, 2, 3}}},
        {"one point", {{3, 3}, {3, 3}, {3, 3}}, {{-0, 1, -2}}},
        // A sliver whose offsets cross far beyond its width.
        {"sliver", {{0, 0}, {100, 0.01f}, {0, 0.02f}}, {{-0, 1, -2}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Tess->Decompose = [&](LsTest::StagedTessellator& t)
        {
            for (const PointF& p : c.Vertices)
                t.newVertex(p.x, p.y, 0xFFFF, 0xFFFF, TessFlags_InteriorOther, 0);
            unsigned style = 1;
            for (const std::vector<int>& piece : c.Pieces)
            {
                std::vector<uint32_t> values;
                bool first = true;
                for (int n : piece)
                {
                    // -0 cannot carry the side: the first node of a piece is its top, on the left.
                    const bool left = n < 0 || first;
                    values.push_back(uint32_t(std::abs(n)) | (left ? TessLeftSide : 0));
                    first = false;
                }
                t.AddPiece(style++, values);
            }
        };
        const TessMeshSet out = RunChecked({LsTest::Rect(0, 0, 1, 1, 1), LsTest::Rect(2, 2, 3, 3, 2)});
        Tess->Decompose = nullptr;
        for (const LsTest::TessMeshData& m : out.Meshes)
            for (const TessVertex& v : m.Vertices)
                ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y));
    }
}

std::vector<Shape> KitShapes()
{
    std::vector<Shape> shapes;
    const float o = 0.37f; // off the sample grid
    shapes.push_back({"square", {LsTest::Rect(4 + o, 4 + o, 28 + o, 28 + o, 1)}});
    shapes.push_back({"rectangle", {LsTest::Rect(3 + o, 9 + o, 29 + o, 21 + o, 1)}});
    for (double degrees : {30.0, 45.0})
    {
        TestContour r = LsTest::Rect(-11, -6, 11, 6, 1);
        const double a = degrees * M_PI / 180;
        for (PointF& p : r.Points)
            p = {float(p.x * std::cos(a) - p.y * std::sin(a)) + 16 + o,
                 float(p.x * std::sin(a) + p.y * std::cos(a)) + 16 + o};
        shapes.push_back({"rectangle rotated " + std::to_string(int(degrees)), {r}});
    }
    shapes.push_back({"circle", {LsTest::Circle(16 + o, 16 + o, 12, 48, 1)}, true});
    shapes.push_back({"small circle", {LsTest::Circle(16 + o, 16 + o, 3, 16, 1)}, true});
    shapes.push_back({"star", {LsTest::Star(16 + o, 16 + o, 13, 6, 5, 1)}});
    shapes.push_back(
        {"square with a hole",
         {LsTest::Rect(3 + o, 3 + o, 29 + o, 29 + o, 1), LsTest::Rect(10 + o, 10 + o, 22 + o, 22 + o, 1)}});
    return shapes;
}

std::vector<Shape> GlyphShapes(float pixels, size_t count)
{
    std::vector<Shape> shapes;
    const std::vector<TestPathSet> glyphs = LsTest::CorpusGlyphs(count, pixels / 1024);
    for (size_t g = 0; g < glyphs.size(); ++g)
        shapes.push_back({"glyph " + std::to_string(g) + " at " + std::to_string(int(pixels)),
                          LsTest::Transformed(glyphs[g], Matrix2x4::Translation(2.37f, pixels + 2.37f)),
                          true});
    return shapes;
}

// Opaque area = path area - perimeter x width and outer hull = path area + perimeter x width, within
// 2 % of the path area; deeper than 2 widths inside every point is covered exactly once, opaque;
// beyond the convex bevel limit (4 widths) outside nothing is.
TEST_F(FillEdgeAATest, FringeGeometryOfWholeShapes)
{
    std::vector<Shape> shapes = KitShapes();
    for (Shape& s : GlyphShapes(48, 12))
        shapes.push_back(std::move(s));
    ASSERT_GT(shapes.size(), 14u) << "glyphs missing from the conformance corpus at " LS_CONFORMANCE_DIR;
    for (const Shape& shape : shapes)
    {
        SCOPED_TRACE(shape.Name);
        const TessMeshSet out = RunChecked(shape.Paths);
        const double area = LsTest::ExactFilledArea(shape.Paths, true);
        const double rim = LsTest::Perimeter(shape.Paths) * Width;
        // Along runs of short edges (flattened curves) the triangulation's ears are lower than the width
        // and their inner corners are pulled back toward the outline: up to one width more is opaque.
        double pulled = 0;
        for (const LsTest::TestSegment& e : LsTest::Segments(shape.Paths))
            if (std::hypot(e.x1 - e.x0, e.y1 - e.y0) < 8 * Width)
                pulled += std::hypot(e.x1 - e.x0, e.y1 - e.y0) * Width;
        const double opaque = LsTest::MeshArea(LsTest::OpaquePart(out));
        EXPECT_GE(opaque, area - rim - 0.02 * area);
        EXPECT_LE(opaque, area - rim + 0.02 * area + pulled);
        EXPECT_NEAR(LsTest::MeshArea(out), area + rim, 0.02 * area);

        const LsTest::Bounds2 box = LsTest::PathBounds(shape.Paths);
        const LsTest::SampleGrid grid{int(box.MinX) - 3, int(box.MinY) - 3, int(box.MaxX - box.MinX) + 7,
                                      int(box.MaxY - box.MinY) + 7};
        const std::vector<uint16_t> inside = LsTest::RasterizePaths(shape.Paths, true, grid);
        const std::vector<LsTest::MeshSample> got = LsTest::RasterizeMeshes(out, grid);
        const std::vector<LsTest::TestSegment> segs = LsTest::Segments(shape.Paths);
        unsigned deep = 0, deepWrong = 0, far = 0, farWrong = 0;
        // Every fourth sample each way keeps the distance search short.
        for (int j = 0; j < grid.SamplesY(); j += 4)
            for (int i = 0; i < grid.SamplesX(); i += 4)
            {
                const size_t at = size_t(j) * grid.SamplesX() + i;
                const double d = LsTest::OutlineDistance(segs, grid.SampleX(i), grid.SampleY(j));
                if (inside[at] && d > 2 * Width)
                {
                    ++deep;
                    deepWrong += got[at].Hits != 1 || std::fabs(got[at].Coverage - 1) > 1e-4;
                }
                else if (!inside[at] && d > 4 * Width)
                {
                    ++far;
                    farWrong += got[at].Hits != 0;
                }
            }
        EXPECT_GT(deep, 0u);
        EXPECT_GT(far, 0u);
        EXPECT_EQ(deepWrong, 0u);
        EXPECT_EQ(farWrong, 0u);
    }
}

// The mesh drawn at pixel centres against the box coverage of the paths: equal away from the
// outline, within 48 of 255 along it (but for 1 % of its pixels), the same total within 1 %. Flattened
// curves and glyphs keep the first rule; along their short edges the inner corners are pulled back
// toward the outline (and strokes thinner than two widths lose their opaque core), which makes them
// darker: their band and total are held to what that allows.
TEST_F(FillEdgeAATest, CoverageMatchesTheBoxReference)
{
    struct Case
    {
        Shape S;
        double BandOff, Total; // allowed share of band pixels off by more than 48, total excess
    };
    std::vector<Case> cases;
    for (Shape& s : KitShapes())
    {
        const bool curved = s.Curved;
        cases.push_back({std::move(s), curved ? 0.02 : 0.01, curved ? 0.03 : 0.01});
    }
    cases.push_back(
        {{"two-style seam",
          {LsTest::Rect(4.37f, 6.37f, 16.37f, 26.37f, 1), LsTest::Rect(16.37f, 6.37f, 28.37f, 26.37f, 2)}},
         0.01,
         0.01});
    for (float pixels : {12.0f, 24.0f, 48.0f})
        for (Shape& s : GlyphShapes(pixels, 10))
            cases.push_back({std::move(s), pixels < 24 ? 0.13 : 0.08,
                             pixels < 24   ? 0.15
                             : pixels < 48 ? 0.06
                                           : 0.02});
    ASSERT_GT(cases.size(), 30u) << "glyphs missing from the conformance corpus at " LS_CONFORMANCE_DIR;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.S.Name);
        const TessMeshSet out = RunChecked(k.S.Paths);
        const LsTest::Bounds2 box = LsTest::PathBounds(k.S.Paths);
        const LsTest::CoverageComparison c = LsTest::CompareCoverage(
            k.S.Paths, true, out, int(box.MinX) - 3, int(box.MinY) - 3, int(box.MaxX - box.MinX) + 7,
            int(box.MaxY - box.MinY) + 7, k.S.Name, k.BandOff, k.Total);
        const std::string figures = "far pixels wrong " + std::to_string(c.FarWrong) + " of " +
                                    std::to_string(c.Far) + ", band pixels off " + std::to_string(c.BandOff) +
                                    " of " + std::to_string(c.Band) + " (worst " + std::to_string(c.Worst) +
                                    "), sums " + std::to_string(c.MeshSum) + " against " +
                                    std::to_string(c.ReferenceSum) + "; images " + c.Images;
        EXPECT_TRUE(c.Passed()) << figures;
    }
}

double NearestSharpCorner(const TestPathSet& paths, double x, double y)
{
    double d = 1e300;
    for (const TestContour& c : paths)
    {
        std::vector<PointF> p = c.Points;
        if (p.size() > 1 && p.front().x == p.back().x && p.front().y == p.back().y) p.pop_back();
        for (size_t i = 0; i < p.size(); ++i)
        {
            const PointF a = p[(i + p.size() - 1) % p.size()], b = p[i], n = p[(i + 1) % p.size()];
            const double ux = b.x - a.x, uy = b.y - a.y, vx = n.x - b.x, vy = n.y - b.y;
            const double cosTurn = (ux * vx + uy * vy) / (std::hypot(ux, uy) * std::hypot(vx, vy));
            if (cosTurn < std::cos(M_PI / 4)) d = std::min(d, std::hypot(x - b.x, y - b.y));
        }
    }
    return d;
}

// Stroker mode: the outline stays exact and one fringe of twice the width closes around it; edges
// two pieces share get none, so inside every point is covered once, opaque.
TEST_F(FillEdgeAATest, StrokerModeFringesOnlyTheOutline)
{
    Tess->SetFillRule(FillRule_StrokerOutput);
    const float o = 0.37f;
    struct Case
    {
        const char* Name;
        TestPathSet Paths;
    };
    const Case cases[] = {
        {"square", {LsTest::Rect(4 + o, 4 + o, 28 + o, 28 + o, 1)}},
        // Merges and splits cut these into several pieces sharing edges.
        {"w",
         {LsTest::Polygon({{2 + o, 4 + o},
                           {8 + o, 28 + o},
                           {16 + o, 12 + o},
                           {24 + o, 28 + o},
                           {30 + o, 4 + o},
                           {24 + o, 4 + o},
                           {16 + o, 18 + o},
                           {8 + o, 4 + o}},
                          1)}},
        {"m",
         {LsTest::Polygon({{2 + o, 28 + o},
                           {8 + o, 4 + o},
                           {16 + o, 20 + o},
                           {24 + o, 4 + o},
                           {30 + o, 28 + o},
                           {24 + o, 28 + o},
                           {16 + o, 14 + o},
                           {8 + o, 28 + o}},
                          1)}},
        {"ring",
         {LsTest::Circle(16 + o, 16 + o, 13, 40, 1),
          LsTest::Reversed(LsTest::Circle(16 + o, 16 + o, 7, 24, 1))}},
        {"star", {LsTest::Star(16 + o, 16 + o, 14, 6, 7, 1)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const TessMeshSet out = Run(c.Paths);
        ASSERT_FALSE(Tess->HasFailed());
        EXPECT_EQ(LsTest::CheckAAOutput(*Tess).Total(), 0u);
        const std::vector<LsTest::TestSegment> segs = LsTest::Segments(c.Paths);
        const LsTest::SampleGrid grid{0, 0, 33, 33};
        const std::vector<uint16_t> style = LsTest::RasterizePaths(c.Paths, true, grid);
        const std::vector<LsTest::MeshSample> got = LsTest::RasterizeMeshes(out, grid);
        unsigned inside = 0, insideWrong = 0, rim = 0, rimWrong = 0, far = 0, farWrong = 0;
        for (int j = 0; j < grid.SamplesY(); j += 2)
            for (int i = 0; i < grid.SamplesX(); i += 2)
            {
                const size_t at = size_t(j) * grid.SamplesX() + i;
                const double d = LsTest::OutlineDistance(segs, grid.SampleX(i), grid.SampleY(j));
                if (d < 0.01) continue;
                if (style[at])
                {
                    ++inside;
                    insideWrong += got[at].Hits != 1 || std::fabs(got[at].Coverage - 1) > 1e-4;
                }
                else if (d < 1.5 * Width &&
                         NearestSharpCorner(c.Paths, grid.SampleX(i), grid.SampleY(j)) > 8 * Width)
                {
                    // Within the fringe along an edge (corners spread it): covered once, fading outward.
                    ++rim;
                    rimWrong += got[at].Hits != 1 || got[at].Coverage > 1 - d / (2 * Width) + 0.05 ||
                                got[at].Coverage < 1 - d / (2 * Width) - 0.3;
                }
                else if (d > 8 * Width)
                {
                    ++far;
                    farWrong += got[at].Hits != 0;
                }
            }
        EXPECT_GT(inside, 0u);
        EXPECT_GT(rim, 0u);
        EXPECT_EQ(insideWrong, 0u);
        EXPECT_EQ(rimWrong, 0u) << " of " << rim;
        EXPECT_EQ(farWrong, 0u);
        for (const LsTest::TessMeshData& m : out.Meshes)
            for (const TessVertex& v : m.Vertices)
                if (!LsTest::IsOpaque(v))
                {
                    EXPECT_TRUE(v.Styles[0] == 1 && v.Styles[1] == 1 && v.Flags == 0);
                }
    }
}

// A mesh is rebuilt whenever its cache entry goes: the same input gives the same mesh to the byte,
// whatever the heaps held before.
TEST_F(FillEdgeAATest, TheSameInputGivesTheSameMesh)
{
    std::vector<Shape> shapes = KitShapes();
    for (Shape& s : GlyphShapes(48, 12))
        shapes.push_back(std::move(s));
    std::vector<std::string> first;
    for (const Shape& s : shapes)
        first.push_back(LsTest::Dump(Run(s.Paths)));
    for (size_t i = shapes.size(); i-- > 0;)
        EXPECT_EQ(LsTest::Dump(Run(shapes[i].Paths)), first[i]) << shapes[i].Name;
}

// The output vertex cap and the sticky failure hold for the offset vertices as well.
TEST_F(FillEdgeAATest, OffsetVerticesCountAgainstTheOutputCap)
{
    const TestPathSet star = {LsTest::Star(16, 16, 13, 6, 9, 1)};
    Tess->SetOutputVertexLimit(0);
    Run(star);
    ASSERT_FALSE(Tess->HasFailed());
    const unsigned whole = Tess->GetVertexCount();
    // The sweep alone makes 18 vertices; the offsets push past the cap.
    Tess->SetOutputVertexLimit(30);
    const TessMeshSet out = Run(star);
    EXPECT_TRUE(Tess->HasReachedOutputLimit());
    EXPECT_TRUE(Tess->HasFailed());
    EXPECT_EQ(out.VertexCount, 0u);
    EXPECT_EQ(out.TriangleCount(), 0u);
    Tess->SetOutputVertexLimit(whole);
    Run(star);
    EXPECT_FALSE(Tess->HasFailed());
    Tess->SetOutputVertexLimit(0);
}

// Pieces of subnormal size: the fringe's corner moves compare their determinants strictly, so no
// zero is divided by zero (the invalid-operation flag stays clear), and the mesh stays finite.
TEST_F(FillEdgeAATest, SubnormalPiecesDivideNoZeroByZero)
{
    const float d = std::numeric_limits<float>::denorm_min();
    const TestPathSet shapes[] = {
        {LsTest::Polygon({{0, 0}, {4 * d, 0}, {2 * d, 3 * d}}, 1)},
        {LsTest::Polygon({{0, 0}, {d, 0}, {d, d}, {0, d}}, 1)},
        {LsTest::Polygon({{1, 1}, {1, 1 + 1e-7f}, {1 + 1e-7f, 1}}, 1)},
        {LsTest::Polygon({{0, 0}, {2 * d, d}, {0, 2 * d}, {2 * d, 3 * d}, {0, 3 * d}}, 1)},
    };
    for (float width : {0.5f, 1e-38f})
        for (const TestPathSet& paths : shapes)
        {
            Tess->SetEdgeAAWidth(width);
            std::feclearexcept(FE_ALL_EXCEPT);
            const TessMeshSet out = Run(paths);
            EXPECT_FALSE(std::fetestexcept(FE_INVALID | FE_DIVBYZERO)) << width;
            for (const auto& m : out.Meshes)
                for (const TessVertex& v : m.Vertices)
                    EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y));
        }
}

} // namespace
