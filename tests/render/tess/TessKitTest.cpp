// The geometry test kit checked on its own: the reference rasterizer against exact areas and style
// rules, the mesh rasterizer's top-left rule and coverage, the point-sampling oracle, the dump format
// and the corpus glyph reader.
#include "tests/render/tess/support/CorpusGlyphs.h"
#include "tests/render/tess/support/MeshSet.h"
#include "tests/render/tess/support/Rasterizers.h"
#include "tests/render/tess/support/TessPaths.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace LsTest;
using Lodestone::Render::TessVertex;

namespace
{

double StyleArea(const std::vector<uint16_t>& samples, uint16_t style)
{
    size_t n = 0;
    for (uint16_t s : samples)
        n += s == style;
    return n * SampleGrid::SampleArea;
}

TEST(TessKit, ReferenceRasterizerMatchesExactAreasAndStyleRules)
{
    const SampleGrid g{0, 0, 32, 32};
    struct Case
    {
        const char* Name;
        TestContour Contour;
        double Perimeter;
    };
    const Case cases[] = {
        {"star", Star(16, 16, 12, 5, 7, 1), 14 * 9.0},
        {"circle", Circle(16, 16, 11.3f, 64, 0, 1), 2 * M_PI * 11.3},
        {"reversed hexagon", Reversed(RegularPolygon(15.2f, 16.7f, 9, 6, 0.3f, 1)), 54},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const std::vector<PointF> ring(c.Contour.Points.begin(), c.Contour.Points.end() - 1);
        for (bool evenOdd : {false, true})
            // Sampling errs by at most a sample's width along the outline.
            EXPECT_NEAR(StyleArea(RasterizePaths({c.Contour}, evenOdd, g), 1), ShoelaceArea(ring),
                        c.Perimeter / 16);
    }
    // The higher style wins where two overlap; even-odd empties a doubled region, non-zero keeps it.
    const TestPathSet overlap = {Rect(2.3f, 2.3f, 20.3f, 20.3f, 1), Rect(10.3f, 10.3f, 28.3f, 28.3f, 2)};
    const std::vector<uint16_t> s = RasterizePaths(overlap, false, g);
    EXPECT_NEAR(StyleArea(s, 2), 18 * 18, 1e-9);
    EXPECT_NEAR(StyleArea(s, 1), 18 * 18 - 10 * 10, 1e-9);
    const TestPathSet twice = {Rect(2.3f, 2.3f, 20.3f, 20.3f, 1), Rect(10.3f, 10.3f, 28.3f, 28.3f, 1)};
    EXPECT_NEAR(StyleArea(RasterizePaths(twice, false, g), 1), 2 * 18 * 18 - 100, 1e-9);
    EXPECT_NEAR(StyleArea(RasterizePaths(twice, true, g), 1), 2 * 18 * 18 - 200, 1e-9);
}

TessMeshData Quad(float x1, float y1, float x2, float y2, uint16_t flags = 10)
{
    TessMeshData m;
    for (PointF p : {PointF{x1, y1}, PointF{x2, y1}, PointF{x2, y2}, PointF{x1, y2}})
        m.Vertices.push_back({p.x, p.y, 0, {1, 1}, flags, 0});
    m.Indices = {1, 2, 0, 0, 2, 3};
    return m;
}

TEST(TessKit, MeshRasterizerCoversSharedEdgesOnce)
{
    const SampleGrid g{0, 0, 8, 8};
    // Edges on sample centres: the top-left rule gives each sample to exactly one triangle.
    for (float offset : {0.0f, 0.5f / 16, 0.013f})
    {
        SCOPED_TRACE(offset);
        TessMeshSet set;
        set.Meshes.push_back(Quad(1 + offset, 1 + offset, 5 + offset, 5 + offset));
        set.Meshes.push_back(Quad(5 + offset, 1 + offset, 7 + offset, 5 + offset));
        const std::vector<MeshSample> s = RasterizeMeshes(set, g);
        size_t covered = 0;
        for (const MeshSample& m : s)
        {
            ASSERT_LE(m.Hits, 1u);
            covered += m.Hits;
            if (m.Hits)
            {
                EXPECT_NEAR(m.Coverage, 1, 1e-5);
            }
        }
        EXPECT_EQ(covered * SampleGrid::SampleArea, 6.0 * 4);
    }
    // Coverage runs from opaque (codes 2, 3) through half (1) to nothing (0).
    TessMeshSet fade;
    fade.Meshes.push_back(Quad(0, 0, 8, 8));
    fade.Meshes[0].Vertices[0].Flags = fade.Meshes[0].Vertices[3].Flags = 0;
    fade.Meshes[0].Vertices[2].Flags = 1;
    const std::vector<MeshSample> s = RasterizeMeshes(fade, g);
    EXPECT_NEAR(s[0].Coverage, 0.0f, 0.02f);                    // by vertex 0
    EXPECT_NEAR(s[127].Coverage, 1.0f, 0.02f);                  // by vertex 1 (code 2)
    EXPECT_NEAR(s[s.size() - 1].Coverage, 127.0f / 255, 0.02f); // by vertex 2 (code 1)
}

TEST(TessKit, OracleCountsAndSkipsEdges)
{
    TessMeshSet set;
    set.Meshes.push_back(Quad(0, 0, 4, 4));
    set.Meshes.push_back(Quad(2, 0, 6, 4));
    const std::vector<int> counts =
        CoverCounts(set, {{1, 2.5f}, {3, 0.5f}, {5, 2}, {7, 1}, {2.0001f, 1}, {1, 3.5f}}, 0.01);
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 1, 0, -1, 1}));
    EXPECT_DOUBLE_EQ(MeshArea(set), 32);
}

TEST(TessKit, DumpIsFixedToFourDecimals)
{
    TessMeshSet set;
    set.VertexCount = 2;
    TessMeshData m;
    m.Info.MeshIdx = 3;
    m.Info.Style1 = 4;
    m.Info.Flags1 = 0x8008;
    m.Info.VertexCount = 2;
    m.Vertices.push_back({-0.00001f, 1.23456f, 0, {4, 4}, 10, 3});
    m.Vertices.push_back({-2.5f, 1e6f, 1, {4, 5}, 0x30, 3});
    m.Indices = {0, 1, 0};
    set.Meshes.push_back(m);
    EXPECT_EQ(Dump(set), "meshes 1 vertices 2\n"
                         "mesh 3 styles 4 0 flags 0x8008 0x0 vertices 2 triangles 1\n"
                         "  v 0 0.0000 1.2346 styles 4 4 flags 0x000a\n"
                         "  v 1 -2.5000 1000000.0000 styles 4 5 flags 0x0030\n"
                         "  t 0 1 0\n");
}

TEST(TessKit, CorpusGlyphsAreClosedOutlines)
{
    const std::vector<TestPathSet> glyphs = CorpusGlyphs(200);
    ASSERT_EQ(glyphs.size(), 200u) << "no glyphs in the conformance corpus at " LS_CONFORMANCE_DIR;
    size_t contours = 0, closed = 0;
    for (const TestPathSet& g : glyphs)
        for (const TestContour& c : g)
        {
            ++contours;
            closed += c.Points.front().x == c.Points.back().x && c.Points.front().y == c.Points.back().y;
            EXPECT_NE(c.Left, c.Right);
        }
    // Fonts close their contours; a few glyph records split one at a style change.
    EXPECT_GT(closed, contours * 9 / 10);
}

} // namespace
