// Properties of whole tessellations on synthetic shapes under both fill rules: every triangle has the
// stated winding, indices stay in their mesh and the mesh table follows the style rules; with the
// relative epsilon 0 the mesh rasterizes exactly like the paths (style included) away from the edges
// and its area is the exact filled area; with the default tolerances the area still agrees. No shape
// may lose a piece to the monotonicity check.
#include "render/RenderLimits.h"
#include "tests/render/tess/support/CorpusGlyphs.h"
#include "tests/render/tess/support/TessChecks.h"
#include "tests/render/tess/support/TessFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Lodestone::Render;
using LsTest::TessMeshSet;
using LsTest::TestContour;
using LsTest::TestPathSet;

namespace
{

struct Shape
{
    std::string Name;
    TestPathSet Paths;
};

// Random polygons in [1, 15]^2 with repeated points, points on the line of their neighbours and
// nearly horizontal edges mixed in.
TestContour RandomPolygon(std::mt19937& rng, unsigned n, unsigned style)
{
    std::uniform_real_distribution<float> u(1, 15);
    std::vector<PointF> p;
    for (unsigned i = 0; i < n; ++i)
    {
        const unsigned kind = rng() % 10;
        if (p.size() >= 2 && kind == 0)
            p.push_back(p[rng() % p.size()]); // coincident with an earlier point
        else if (p.size() >= 2 && kind == 1)
        {
            const PointF a = p[p.size() - 2], b = p.back();
            p.push_back({b.x + (b.x - a.x) * 0.5f, b.y + (b.y - a.y) * 0.5f}); // collinear
            p.back().x = std::clamp(p.back().x, 1.0f, 15.0f);
            p.back().y = std::clamp(p.back().y, 1.0f, 15.0f);
        }
        else if (!p.empty() && kind == 2)
            p.push_back({u(rng), p.back().y + (rng() % 2 ? 1e-4f : 0.0f)}); // (nearly) horizontal
        else
            p.push_back({u(rng), u(rng)});
    }
    return LsTest::Polygon(p, style);
}

std::vector<Shape> SyntheticShapes()
{
    std::vector<Shape> shapes;
    std::mt19937 rng(83);
    for (unsigned n = 5; n <= 50; n += 9)
        shapes.push_back({"star " + std::to_string(n), {LsTest::Star(8, 8, 7, 2.5f, n, 1)}});
    // Stars whose spikes overlap their neighbours'.
    shapes.push_back({"overlapping star",
                      {LsTest::Polygon(
                          []
                          {
                              std::vector<PointF> p;
                              for (int i = 0; i < 7; ++i)
                              {
                                  const double a = 2 * M_PI * 3 * i / 7;
                                  p.push_back({8 + 7 * float(std::cos(a)), 8 + 7 * float(std::sin(a))});
                              }
                              return p;
                          }(),
                          1)}});
    for (unsigned n : {3u, 4u, 5u, 8u, 13u, 21u, 30u})
        for (int k = 0; k < 3; ++k)
            shapes.push_back({"random polygon " + std::to_string(n), {RandomPolygon(rng, n, 1 + rng() % 3)}});
    // Two random polygons of different styles over each other.
    for (int k = 0; k < 4; ++k)
        shapes.push_back({"two styles", {RandomPolygon(rng, 12, 1), RandomPolygon(rng, 12, 2)}});
    // Rectangles sharing edges and corners, each its own path, and a grid of cells as shape edges
    // with a style on either side.
    shapes.push_back(
        {"shared edges",
         {LsTest::Rect(1, 1, 5, 5, 1), LsTest::Rect(5, 1, 9, 5, 2), LsTest::Rect(1, 5, 5, 9, 3),
          LsTest::Rect(5, 5, 9, 9, 1), LsTest::Rect(9, 9, 13, 13, 2), LsTest::Rect(3, 3, 7, 7, 4)}});
    {
        TestPathSet grid;
        for (int i = 0; i <= 4; ++i)
            for (int j = 0; j < 4; ++j)
            {
                const float a = 2 + 3 * float(i), b = 2 + 3 * float(j);
                // Vertical edge between cells (i - 1, j) and (i, j), horizontal between (j, i - 1), (j, i).
                const unsigned left = i < 4 ? 1 + (i + j) % 3 : 0, right = i ? 1 + (i - 1 + j) % 3 : 0;
                grid.push_back(TestContour{{{a, b}, {a, b + 3}}, left, right});
                const unsigned below = i < 4 ? 1 + (j + i) % 3 : 0, above = i ? 1 + (j + i - 1) % 3 : 0;
                grid.push_back(TestContour{{{b, a}, {b + 3, a}}, above, below});
            }
        shapes.push_back({"grid of cells", grid});
    }
    const std::vector<TestPathSet> glyphs = LsTest::CorpusGlyphs(40, 14.0f / 1024);
    for (size_t g = 0; g < glyphs.size(); ++g)
    {
        TestPathSet p = glyphs[g];
        // Glyphs sit on their baseline: moved into the grid.
        p = LsTest::Transformed(p, Matrix2x4::Translation(1, 13));
        shapes.push_back({"glyph " + std::to_string(g), p});
    }
    return shapes;
}

class TessPropertiesTest : public LsTest::TessFixture
{
};

TEST_F(TessPropertiesTest, SyntheticShapesKeepEveryProperty)
{
    const std::vector<Shape> shapes = SyntheticShapes();
    ASSERT_GT(shapes.size(), 70u) << "glyphs missing from the conformance corpus at " LS_CONFORMANCE_DIR;
    const LsTest::SampleGrid grid{0, 0, 16, 16};
    for (const Shape& shape : shapes)
        for (bool evenOdd : {false, true})
        {
            SCOPED_TRACE(shape.Name + (evenOdd ? " even-odd" : " non-zero"));
            const LsTest::Bounds2 box = LsTest::PathBounds(shape.Paths);
            const double exact = LsTest::ExactFilledArea(shape.Paths, evenOdd);
            Tess->SetFillRule(evenOdd);
            Tess->SetToleranceParams(ToleranceParams()); // default tolerances
            {
                ToleranceParams exactTol;
                exactTol.MinDet3D = 0;
                Tess->SetToleranceParams(exactTol);
            }
            const TessMeshSet out = Run(shape.Paths);
            ASSERT_FALSE(Tess->HasFailed());
            EXPECT_EQ(Tess->GetDroppedPieceCount(), 0u);
            const LsTest::MeshFaults faults = LsTest::CheckMeshes(out, box.Size());
            EXPECT_EQ(faults.Total(), 0u) << faults.First;
            EXPECT_NEAR(LsTest::MeshArea(out), exact, 1e-5 * box.Area());
            EXPECT_EQ(LsTest::WrongSamples(shape.Paths, evenOdd, out, grid, 1e-4 * box.Size()), 0u);

            Tess->SetToleranceParams(ToleranceParams());
            const TessMeshSet tolerant = Run(shape.Paths);
            EXPECT_EQ(Tess->GetDroppedPieceCount(), 0u);
            EXPECT_EQ(LsTest::CheckMeshes(tolerant, box.Size()).Total(), 0u);
            EXPECT_NEAR(LsTest::MeshArea(tolerant), exact, 1e-3 * box.Area());
        }
}

// Many small polygons scattered over a larger area, some on whole coordinates so that lines carry
// several changes far apart: the shape of a drawing with many small parts.
TestPathSet ScatteredPolygons(std::mt19937& rng, unsigned count)
{
    std::uniform_real_distribution<float> at(0, 100), size(1, 12);
    TestPathSet paths;
    for (unsigned k = 0; k < count; ++k)
    {
        const float cx = at(rng), cy = at(rng), r = size(rng);
        const bool grid = rng() % 2;
        std::vector<PointF> p;
        for (unsigned i = 0, n = 3 + rng() % 6; i < n; ++i)
        {
            PointF q{cx + r * float(int(rng() % 200) - 100) / 100,
                     cy + r * float(int(rng() % 200) - 100) / 100};
            if (grid) q = {std::round(q.x), std::round(q.y)};
            p.push_back(q);
        }
        paths.push_back(LsTest::Polygon(p, 1 + rng() % 4, rng() % 3 ? 0 : 1 + rng() % 4));
    }
    return paths;
}

// Lines whose changes are few are emitted around those changes alone; the pieces, vertices and
// triangles must be those of walking every chain on every line, crossings, shared edges, styles on
// both sides and merged lines included.
TEST_F(TessPropertiesTest, LocalLinesGiveTheWholeWalksMeshes)
{
    std::vector<Shape> shapes = SyntheticShapes();
    std::mt19937 rng(8383);
    for (unsigned k = 0; k < 300; ++k)
        shapes.push_back({"scattered " + std::to_string(k), ScatteredPolygons(rng, 4 + rng() % 60)});
    size_t compared = 0;
    for (const Shape& shape : shapes)
        for (bool evenOdd : {false, true})
            for (float minDet : {0.0f, ToleranceParams().MinDet3D})
            {
                SCOPED_TRACE(shape.Name + (evenOdd ? " even-odd" : " non-zero"));
                Tess->SetFillRule(evenOdd);
                ToleranceParams tol;
                tol.MinDet3D = minDet;
                Tess->SetToleranceParams(tol);
                Tess->WalkEveryLine = true;
                const std::string whole = LsTest::Dump(Run(shape.Paths));
                const uint32_t dropped = Tess->GetDroppedPieceCount();
                Tess->WalkEveryLine = false;
                const std::string local = LsTest::Dump(Run(shape.Paths));
                ASSERT_EQ(local, whole);
                EXPECT_EQ(Tess->GetDroppedPieceCount(), dropped);
                ++compared;
            }
    EXPECT_EQ(compared, shapes.size() * 4);
}

// Paths whose ends do not meet leave windings unbalanced: without closing, a region had no boundary on
// one side and was filled far past the outline. Such paths fill as if each went back to its start; a
// fill cut into paths whose ends meet (a style changing along its outline, a style on either side)
// is left as it is, which closing each path would cut chords across.
TEST_F(TessPropertiesTest, OpenPathsFillClosedBackToTheirStart)
{
    std::mt19937 rng(1403);
    std::uniform_int_distribution<int> at(-160, 160);
    std::vector<Shape> shapes;
    for (unsigned k = 0; k < 120; ++k)
    {
        TestContour c;
        for (unsigned i = 0, n = 3 + k % 12; i < n; ++i)
            c.Points.push_back({float(at(rng)) / 16, float(at(rng)) / 16});
        c.Left = 1 + k % 2;
        c.Right = k % 3 ? 0 : 3;
        TestPathSet paths = {c};
        if (k % 4 == 0) paths.push_back(LsTest::Rect(-5, -5, 5, 5, 2)); // a closed fill under it
        shapes.push_back({"open " + std::to_string(k), paths});
    }
    // A hexagon of style 1 cut into three paths where its line style would change, and the same cut
    // with the middle piece's styles swapped and its points reversed.
    std::vector<PointF> hex;
    for (int i = 0; i <= 6; ++i)
        hex.push_back({6 * float(std::cos(M_PI * i / 3)), 6 * float(std::sin(M_PI * i / 3))});
    hex.back() = hex.front();
    auto piece = [&](int from, bool reversed)
    {
        TestContour c{{hex[from], hex[from + 1], hex[from + 2]}, reversed ? 0u : 1u, reversed ? 1u : 0u};
        if (reversed) std::reverse(c.Points.begin(), c.Points.end());
        return c;
    };
    shapes.push_back({"hexagon in three paths", {piece(0, false), piece(2, false), piece(4, false)}});
    shapes.push_back({"hexagon, middle reversed", {piece(0, false), piece(2, true), piece(4, false)}});
    shapes.push_back(
        {"hexagon and a stray path",
         {piece(0, false), piece(2, false), piece(4, false), TestContour{{{0, 0}, {3, 2}, {-1, 3}}, 2, 0}}});

    const LsTest::SampleGrid grid{-10, -10, 20, 20};
    for (const Shape& shape : shapes)
        for (bool evenOdd : {false, true})
        {
            SCOPED_TRACE(shape.Name + (evenOdd ? " even-odd" : " non-zero"));
            const TestPathSet filled = LsTest::AsFilled(shape.Paths);
            const LsTest::Bounds2 box = LsTest::PathBounds(filled);
            Tess->SetFillRule(evenOdd);
            ToleranceParams exactTol;
            exactTol.MinDet3D = 0;
            Tess->SetToleranceParams(exactTol);
            const TessMeshSet out = Run(shape.Paths);
            ASSERT_FALSE(Tess->HasFailed());
            EXPECT_NEAR(LsTest::MeshArea(out), LsTest::ExactFilledArea(filled, evenOdd), 1e-5 * box.Area());
            EXPECT_EQ(LsTest::WrongSamples(filled, evenOdd, out, grid, 1e-4 * box.Size()), 0u);
            for (const auto& m : out.Meshes)
                for (const TessVertex& v : m.Vertices)
                    EXPECT_TRUE(v.x >= box.MinX && v.x <= box.MaxX && v.y >= box.MinY && v.y <= box.MaxY);
        }
    // The cut hexagon is the whole hexagon (no chords), the open triangle over it its own triangle.
    const double hexArea = 3 * std::sqrt(3.0) / 2 * 6 * 6;
    EXPECT_NEAR(LsTest::MeshArea(Run(shapes[shapes.size() - 3].Paths)), hexArea, 1e-3 * hexArea);
    EXPECT_NEAR(LsTest::MeshArea(Run(shapes[shapes.size() - 2].Paths)), hexArea, 1e-3 * hexArea);
    EXPECT_NEAR(LsTest::MeshArea(Run(shapes.back().Paths)), hexArea, 1e-3 * hexArea);
}

} // namespace
