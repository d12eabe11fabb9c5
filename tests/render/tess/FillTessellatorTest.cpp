// The fill tessellator's front end: settings, path input and finalizing, the single-contour fast path
// (checked sample by sample against the reference rasterizer), style-to-mesh decisions, giving
// vertices to meshes, numbering, splitting, the bounds mapping, readback and hostile input.
#include "render/tess/FillTessellator.h"

#include "render/RenderLimits.h"
#include "tests/render/tess/support/CorpusGlyphs.h"
#include "tests/render/tess/support/Rasterizers.h"
#include "tests/render/tess/support/TessFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace Lodestone::Render;
using LsTest::Feed;
using LsTest::TessMeshSet;
using LsTest::TestContour;
using LsTest::TestPathSet;

namespace
{

class FillTessellatorTest : public LsTest::TessFixture
{
protected:
    // The output every failure leaves: mesh 0 alone, no vertices, no triangles.
    void ExpectEmptyOutput(const TessMeshSet& out)
    {
        EXPECT_TRUE(Tess->HasFailed());
        EXPECT_EQ(out.VertexCount, 0u);
        ASSERT_EQ(out.Meshes.size(), 1u);
        EXPECT_EQ(out.Meshes[0].Info.Style1, 0u);
        EXPECT_EQ(out.Meshes[0].Info.Flags1, 0u);
        EXPECT_EQ(out.TriangleCount(), 0u);
    }
};

TEST_F(FillTessellatorTest, SettingsStartAsDocumentedAndSurviveClear)
{
    FillTessellator fresh(Heap1.get(), Heap2.get());
    EXPECT_EQ(fresh.GetFillRule(), 0u);
    EXPECT_FALSE(fresh.IsStrokerMode());
    EXPECT_EQ(fresh.GetEpsilon(), 0.0f);
    EXPECT_EQ(fresh.GetIntersectionEpsilon(), 0.01f);
    EXPECT_EQ(fresh.GetEdgeAAWidth(), 0.5f);
    EXPECT_TRUE(fresh.IsEdgeAAOn());
    EXPECT_EQ(fresh.GetMaxMeshVertices(), 65534u);

    fresh.SetFillRule(FillRule_StrokerOutput);
    EXPECT_EQ(fresh.GetFillRule(), 0u);
    EXPECT_TRUE(fresh.IsStrokerMode());
    fresh.SetFillRule(7);
    EXPECT_EQ(fresh.GetFillRule(), 7u);
    EXPECT_FALSE(fresh.IsStrokerMode());
    fresh.SetToleranceParams(ToleranceParams());
    EXPECT_EQ(fresh.GetEpsilon(), 0.00001f);
    EXPECT_EQ(fresh.GetIntersectionEpsilon(), 0.001f);
    for (float w : {0.0f, -1.0f})
    {
        fresh.SetEdgeAAWidth(w);
        EXPECT_FALSE(fresh.IsEdgeAAOn()) << w;
    }
    fresh.SetEdgeAAWidth(0.475f);
    fresh.Clear();
    EXPECT_TRUE(fresh.IsEdgeAAOn());
    EXPECT_EQ(fresh.GetEdgeAAWidth(), 0.475f);
    EXPECT_EQ(fresh.GetFillRule(), 7u);
    EXPECT_EQ(fresh.GetEpsilon(), 0.00001f);
}

TEST_F(FillTessellatorTest, RectangleTakesTheFastPath)
{
    const std::string clockwise = "meshes 1 vertices 4\n"
                                  "mesh 0 styles 3 3 flags 0x8 0x0 vertices 4 triangles 2\n"
                                  "  v 0 0.0000 0.0000 styles 3 3 flags 0x000a\n"
                                  "  v 1 10.0000 0.0000 styles 3 3 flags 0x000a\n"
                                  "  v 2 10.0000 5.0000 styles 3 3 flags 0x000a\n"
                                  "  v 3 0.0000 5.0000 styles 3 3 flags 0x000a\n"
                                  "  t 1 2 0\n"
                                  "  t 0 2 3\n";
    EXPECT_EQ(Dump(Run({LsTest::Rect(0, 0, 10, 5, 3)})), clockwise);
    // The style on the other side fills the same way.
    EXPECT_EQ(Dump(Run({LsTest::Rect(0, 0, 10, 5, 0, 3)})), clockwise);
    // Corners running the other way are emitted backwards, so the winding stays.
    EXPECT_EQ(Dump(Run({LsTest::Reversed(LsTest::Rect(0, 0, 10, 5, 3))})),
              "meshes 1 vertices 4\n"
              "mesh 0 styles 3 3 flags 0x8 0x0 vertices 4 triangles 2\n"
              "  v 0 10.0000 0.0000 styles 3 3 flags 0x000a\n"
              "  v 1 10.0000 5.0000 styles 3 3 flags 0x000a\n"
              "  v 2 0.0000 5.0000 styles 3 3 flags 0x000a\n"
              "  v 3 0.0000 0.0000 styles 3 3 flags 0x000a\n"
              "  t 1 2 0\n"
              "  t 0 2 3\n");
}

TEST_F(FillTessellatorTest, ComplexTriangleGetsAMeshOfItsOwn)
{
    TestContour t = LsTest::Polygon({{0, 0}, {8, 1}, {2, 6}}, 0, 5);
    t.RightComplex = true;
    EXPECT_EQ(Dump(Run({t})), "meshes 2 vertices 3\n"
                              "mesh 0 styles 0 0 flags 0x8 0x0 vertices 0 triangles 0\n"
                              "mesh 1 styles 5 5 flags 0x8008 0x8000 vertices 3 triangles 1\n"
                              "  v 0 0.0000 0.0000 styles 5 5 flags 0x000a\n"
                              "  v 1 8.0000 1.0000 styles 5 5 flags 0x000a\n"
                              "  v 2 2.0000 6.0000 styles 5 5 flags 0x000a\n"
                              "  t 0 1 2\n");
}

TEST_F(FillTessellatorTest, FastKindOfTheFirstPath)
{
    struct Case
    {
        const char* Name;
        std::vector<PointF> Points; // as added; closed ones repeat the first point
        float Epsilon;
        uint32_t Kind;
    };
    const Case cases[] = {
        {"triangle", {{0, 0}, {4, 0}, {0, 3}, {0, 0}}, 0, TessFast_Triangle},
        {"collinear triangle", {{0, 0}, {2, 2}, {4, 4}, {0, 0}}, 0, TessFast_None},
        {"sliver within the tolerance", {{0, 0}, {1000, 0}, {0, 0.0005f}, {0, 0}}, 0, TessFast_None},
        {"open triangle", {{0, 0}, {4, 0}, {0, 3}, {0, 0.001f}}, 0, TessFast_None},
        {"rectangle", {{0, 0}, {4, 0}, {4, 3}, {0, 3}, {0, 0}}, 0, TessFast_Quad},
        {"counter-clockwise quad", {{0, 0}, {1, 5}, {6, 4}, {5, 1}, {0, 0}}, 0, TessFast_Quad},
        {"dart", {{0, 0}, {4, 2}, {8, 0}, {4, 8}, {0, 0}}, 0, TessFast_None},
        {"bow tie", {{0, 0}, {4, 4}, {4, 0}, {0, 4}, {0, 0}}, 0, TessFast_None},
        {"straight corner", {{0, 0}, {2, 0}, {4, 0}, {4, 3}, {0, 0}}, 0, TessFast_None},
        {"edge shorter than epsilon", {{0, 0}, {4, 0}, {4, 0.5f}, {0, 3}, {0, 0}}, 0.6f, TessFast_None},
        {"edges longer than epsilon", {{0, 0}, {4, 0}, {4, 0.5f}, {0, 3}, {0, 0}}, 0.4f, TessFast_Quad},
        {"pentagon", {{0, 0}, {4, 0}, {5, 3}, {2, 5}, {-1, 3}, {0, 0}}, 0, TessFast_None},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ToleranceParams tol;
        tol.MinDet3D = c.Epsilon;
        Tess->SetToleranceParams(tol);
        Tess->Clear();
        for (const PointF& p : c.Points)
            Tess->AddVertex(p.x, p.y);
        Tess->FinalizePath(1, 0, false, false);
        ASSERT_EQ(Tess->GetPathCount(), 1u);
        EXPECT_EQ(Tess->GetPath(0).FastKind, c.Kind);
        // Only the first path is classified.
        Feed(Tess.get(), LsTest::Rect(0, 0, 1, 1, 1));
        EXPECT_EQ(Tess->GetPath(1).FastKind, TessFast_None);
    }
}

TEST_F(FillTessellatorTest, InputMissingTheFastPathYieldsMeshZeroWithoutTriangles)
{
    const std::vector<TestPathSet> glyphs = LsTest::CorpusGlyphs(3, 0.05f);
    ASSERT_EQ(glyphs.size(), 3u) << "no glyphs in the conformance corpus at " LS_CONFORMANCE_DIR;
    struct Case
    {
        const char* Name;
        TestPathSet Paths;
        float EdgeAA;
        unsigned FillRule;
    };
    const Case cases[] = {
        {"rectangle with a fringe", {LsTest::Rect(0, 0, 10, 5, 1)}, 0.5f, 0},
        {"two rectangles", {LsTest::Rect(0, 0, 10, 5, 1), LsTest::Rect(20, 0, 30, 5, 2)}, 0, 0},
        {"rectangle between two styles", {LsTest::Rect(0, 0, 10, 5, 1, 2)}, 0, 0},
        {"stroker outline", {LsTest::Rect(0, 0, 10, 5, 1)}, 0, FillRule_StrokerOutput},
        {"pentagon", {LsTest::RegularPolygon(5, 5, 4, 5, 0, 1)}, 0, 1},
        {"star", {LsTest::Star(5, 5, 4, 2, 5, 1)}, 0, 1},
        {"glyph", glyphs[0], 0, 0},
        {"glyph", glyphs[2], 0, 1},
    };
    // The front end alone: the sweep and the triangulation do nothing.
    Tess->Decompose = Tess->Triangulate = [](LsTest::StagedTessellator&) {};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Tess->SetEdgeAAWidth(c.EdgeAA);
        Tess->SetFillRule(c.FillRule);
        const TessMeshSet out = Run(c.Paths);
        EXPECT_FALSE(Tess->HasFailed());
        EXPECT_EQ(Dump(out), "meshes 1 vertices 0\nmesh 0 styles 0 0 flags 0x0 0x0 vertices 0 triangles 0\n");
    }
}

TEST_F(FillTessellatorTest, DroppedPathsLeaveNoTrace)
{
    Tess->Clear();
    Feed(Tess.get(), LsTest::Rect(2, 3, 10, 5, 1));
    const unsigned points = Tess->GetVertexCount();
    struct Case
    {
        const char* Name;
        std::vector<PointF> Points;
        unsigned Left, Right;
    };
    const Case cases[] = {
        {"equal styles", {{1, 1}, {9, 1}, {9, 4}, {1, 1}}, 2, 2},
        {"lone point", {{3, 3}}, 0, 1},
        {"no point", {}, 0, 1},
        {"both sides empty", {{1, 1}, {9, 1}}, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        for (const PointF& p : c.Points)
            Tess->AddVertex(p.x, p.y);
        Tess->FinalizePath(c.Left, c.Right, false, false);
        EXPECT_EQ(Tess->GetVertexCount(), points);
        EXPECT_EQ(Tess->GetPathCount(), 1u);
        EXPECT_EQ(Tess->GetLastX(), 2.0f);
        EXPECT_EQ(Tess->GetLastY(), 3.0f);
    }
    EXPECT_EQ(Tess->GetMaxStyle(), 1u);
    Tess->Tessellate(false);
    EXPECT_EQ(LsTest::ReadMeshes(*Tess).TriangleCount(), 2u);

    // A dropped first path leaves the next one to be classified.
    const TessMeshSet out =
        Run({LsTest::Polygon({{0, 0}, {5, 5}, {0, 0}}, 4, 4), LsTest::Rect(0, 0, 2, 2, 1)});
    EXPECT_EQ(out.TriangleCount(), 2u);
}

TEST_F(FillTessellatorTest, StrokerModeKeepsOneSidedPathsAsStyleOne)
{
    Tess->SetFillRule(FillRule_StrokerOutput);
    Tess->Clear();
    struct Case
    {
        unsigned Left, Right;
        bool Kept;
        unsigned KeptLeft, KeptRight;
    };
    const Case cases[] = {{3, 5, false, 0, 0}, {0, 7, true, 0, 1}, {9, 0, true, 1, 0}, {0, 0, false, 0, 0}};
    uint64_t kept = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Left * 100 + c.Right);
        TestContour r = LsTest::Rect(0, 0, 4, 4, c.Left, c.Right);
        r.LeftComplex = r.RightComplex = true;
        Feed(Tess.get(), r);
        ASSERT_EQ(Tess->GetPathCount(), kept + c.Kept);
        if (!c.Kept) continue;
        EXPECT_EQ(Tess->GetPath(kept).LeftStyle, c.KeptLeft);
        EXPECT_EQ(Tess->GetPath(kept).RightStyle, c.KeptRight);
        ++kept;
    }
    EXPECT_FALSE(Tess->HasComplexStyles());
    EXPECT_EQ(Tess->GetMaxStyle(), 1u);
}

TEST_F(FillTessellatorTest, ClosePathAppendsTheFirstPointOnlyWhenNeeded)
{
    struct Case
    {
        const char* Name;
        std::vector<PointF> Points;
        size_t After;
    };
    const Case cases[] = {
        {"open triangle", {{0, 0}, {4, 0}, {0, 3}}, 4},
        {"already closed", {{0, 0}, {4, 0}, {0, 3}, {0, 0}}, 4},
        {"two points", {{0, 0}, {4, 0}}, 2},
        {"one point", {{0, 0}}, 1},
        // The comparison is exact.
        {"nearly closed", {{0, 0}, {4, 0}, {0, 3}, {0, 1e-7f}}, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Tess->Clear();
        for (const PointF& p : c.Points)
            Tess->AddVertex(p.x, p.y);
        Tess->ClosePath();
        EXPECT_EQ(Tess->GetVertexCount(), c.After);
        EXPECT_EQ(Tess->GetLastX(), c.After > c.Points.size() ? c.Points[0].x : c.Points.back().x);
        EXPECT_EQ(Tess->GetLastY(), c.After > c.Points.size() ? c.Points[0].y : c.Points.back().y);
    }
}

TEST_F(FillTessellatorTest, GetVerticesOneAtATime)
{
    TestContour r = LsTest::Rect(0, 0, 10, 5, 2);
    r.LeftComplex = true;
    const TessMeshSet whole = Run({r});
    ASSERT_EQ(whole.Meshes.size(), 2u);
    TessMesh mesh;
    Tess->GetMesh(1, &mesh);
    mesh.StartVertex = 77; // GetMesh starts every read at 0
    Tess->GetMesh(1, &mesh);
    for (unsigned i = 0; i < 4; ++i)
    {
        TessVertex v;
        ASSERT_EQ(Tess->GetVertices(&mesh, &v, 1), 1u) << i;
        EXPECT_EQ(v.Idx, i);
        EXPECT_EQ(v.x, whole.Meshes[1].Vertices[i].x);
        EXPECT_EQ(mesh.StartVertex, i + 1);
    }
    TessVertex v;
    EXPECT_EQ(Tess->GetVertices(&mesh, &v, 1), 0u);
    EXPECT_EQ(Tess->GetVertices(&mesh, &v, 1), 0u);
    // Mesh 0 holds none of them: one call scans everything.
    Tess->GetMesh(0, &mesh);
    EXPECT_EQ(Tess->GetVertices(&mesh, &v, 1), 0u);
    EXPECT_EQ(mesh.StartVertex, 4u);
    // Out of range: nothing.
    EXPECT_EQ(Tess->GetMeshVertexCount(9), 0u);
    EXPECT_EQ(Tess->GetMeshTriangleCount(9), 0u);
    Tess->GetMesh(9, &mesh);
    EXPECT_EQ(mesh.VertexCount, 0u);
}

TEST_F(FillTessellatorTest, TransformAndMapBoundsToRect)
{
    Run({LsTest::Rect(2, 1, 12, 6, 1)});
    Tess->Transform(Matrix2x4(2, 0, 0, 3, 1, -1));
    const TessBounds b = Tess->GetBounds();
    EXPECT_EQ(b.MinX, 5);
    EXPECT_EQ(b.MinY, 2);
    EXPECT_EQ(b.MaxX, 25);
    EXPECT_EQ(b.MaxY, 17);
    Matrix2x4 back;
    const Matrix2x4& r = Tess->MapBoundsToRect(&back, -32764, -32764, 32764, 32764);
    EXPECT_EQ(&r, &back);
    const TessMeshSet out = LsTest::ReadMeshes(*Tess);
    const float corners[4][2] = {{5, 2}, {25, 2}, {25, 17}, {5, 17}};
    for (unsigned i = 0; i < 4; ++i)
    {
        const TessVertex& v = out.Meshes[0].Vertices[i];
        EXPECT_NEAR(std::fabs(v.x), 32764, 0.01) << i;
        EXPECT_NEAR(std::fabs(v.y), 32764, 0.01) << i;
        const PointF p = back.Transform({v.x, v.y});
        EXPECT_NEAR(p.x, corners[i][0], 1e-3) << i;
        EXPECT_NEAR(p.y, corners[i][1], 1e-3) << i;
    }
    // The bounds are the ones Transform left, not recomputed.
    EXPECT_EQ(Tess->GetBounds().MaxX, 25);

    // A small shape far from the origin still lands on the target's edges: the mapping works from
    // the bounds' corner (through a plain matrix its vertices missed the target by thousands).
    const TessMeshSet far = Run({LsTest::Rect(100000, -70000, 100000.5f, -69999.75f, 1)});
    Tess->MapBoundsToRect(&back, -32764, -32764, 32764, 32764);
    const TessMeshSet mapped = LsTest::ReadMeshes(*Tess);
    for (unsigned i = 0; i < 4; ++i)
    {
        const TessVertex& v = mapped.Meshes[0].Vertices[i];
        EXPECT_NEAR(std::fabs(v.x), 32764, 0.01) << i;
        EXPECT_NEAR(std::fabs(v.y), 32764, 0.01) << i;
        const PointF p = back.Transform({v.x, v.y});
        EXPECT_NEAR(p.x, far.Meshes[0].Vertices[i].x, 0.01) << i;
        EXPECT_NEAR(p.y, far.Meshes[0].Vertices[i].y, 0.01) << i;
    }
}

TEST_F(FillTessellatorTest, DegenerateBoundsMapToTheIdentity)
{
    // Nothing at all, then vertices on one vertical line.
    // The front end alone: the sweep and the triangulation do nothing.
    Tess->Decompose = Tess->Triangulate = [](LsTest::StagedTessellator&) {};
    Run({LsTest::RegularPolygon(0, 0, 5, 6, 0, 1)});
    Matrix2x4 m(3, 0, 0, 3, 4, 4);
    EXPECT_TRUE(Tess->MapBoundsToRect(&m, -1, -1, 1, 1).IsIdentity());
    Tess->Decompose = [](LsTest::StagedTessellator& t)
    {
        for (float y : {0.0f, 3.0f, 7.0f})
            t.newVertex(5, y, 1, 1, TessFlags_Interior, 0);
    };
    Run({});
    EXPECT_TRUE(Tess->MapBoundsToRect(&m, -1, -1, 1, 1).IsIdentity());
    const TessMeshSet out = LsTest::ReadMeshes(*Tess);
    ASSERT_EQ(out.Meshes[0].Vertices.size(), 3u);
    EXPECT_EQ(out.Meshes[0].Vertices[2].x, 5);
    EXPECT_EQ(out.Meshes[0].Vertices[2].y, 7);
}

TEST_F(FillTessellatorTest, StyleToMeshDecisions)
{
    auto path = [](unsigned l, unsigned r, bool lc, bool rc)
    {
        TestContour c = LsTest::Rect(0, 0, 4, 4, l, r);
        c.LeftComplex = lc;
        c.RightComplex = rc;
        return c;
    };
    // The front end alone: the sweep and the triangulation do nothing.
    Tess->Decompose = Tess->Triangulate = [](LsTest::StagedTessellator&) {};
    // Styles 4 and 6 complex, 2 plain.
    Run({path(4, 6, true, true), path(4, 2, true, false)});
    const TessMeshSet out = LsTest::ReadMeshes(*Tess);
    ASSERT_EQ(out.Meshes.size(), 3u);
    auto info = [&](unsigned i)
    {
        const TessMesh& m = out.Meshes[i].Info;
        return std::vector<uint32_t>{m.MeshIdx, m.Style1, m.Style2, m.Flags1, m.Flags2, m.VertexCount};
    };
    EXPECT_EQ(info(0), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(info(1), (std::vector<uint32_t>{1, 4, 6, 0x8000, 0x8000, 0}));
    EXPECT_EQ(info(2), (std::vector<uint32_t>{2, 4, 0, 0x8000, 0, 0}));
    EXPECT_EQ(Tess->pairMesh(4, 6), 1u);
    EXPECT_EQ(Tess->pairMesh(6, 4), 1u);
    EXPECT_EQ(Tess->pairMesh(4, 2), 2u);
    EXPECT_EQ(Tess->interiorMesh(4), 1u);
    EXPECT_EQ(Tess->interiorMesh(6), 1u);
    EXPECT_EQ(Tess->interiorMesh(2), 2u);
    EXPECT_EQ(Tess->GetMeshCount(), 3u); // asking again decides nothing new

    // A path between two plain styles sends the interior of 2 back to mesh 0.
    Run({path(4, 6, true, true), path(4, 2, true, false), path(2, 3, false, false)});
    EXPECT_EQ(Tess->GetMeshCount(), 3u);
    EXPECT_EQ(Tess->interiorMesh(2), 0u);
    EXPECT_EQ(Tess->interiorMesh(3), 0u);
    EXPECT_EQ(Tess->pairMesh(2, 3), 0u);
    EXPECT_EQ(Tess->pairMesh(4, 2), 2u);

    // A complex style whose interior mesh holds a second complex style gets a mesh of its own for
    // its boundary with a plain one; without complex styles everything is mesh 0.
    Run({path(4, 6, true, true), path(6, 2, true, false)});
    EXPECT_EQ(Tess->pairMesh(6, 2), 2u);
    EXPECT_EQ(LsTest::ReadMeshes(*Tess).Meshes[2].Info.Style1, 6u);
    Run({path(4, 6, false, false), path(6, 2, false, false)});
    EXPECT_EQ(Tess->GetMeshCount(), 1u);
    EXPECT_EQ(Tess->pairMesh(4, 6), 0u);
    EXPECT_EQ(Tess->interiorMesh(6), 0u);
}

TEST_F(FillTessellatorTest, GivingVerticesCopiesPerMeshAndStyle)
{
    Tess->Decompose = [](LsTest::StagedTessellator& t)
    {
        for (int i = 0; i < 3; ++i)
            t.newVertex(float(i), 0, 0xFFFF, 0xFFFF, TessFlags_InteriorOther, 0);
    };
    std::vector<uint32_t> given;
    Tess->Triangulate = [&](LsTest::StagedTessellator& t)
    {
        given.push_back(t.giveVertex(1, 1, 4, TessFlags_Interior));      // first give: the vertex itself
        given.push_back(t.giveVertex(1, 1, 4, TessFlags_InteriorOther)); // same mesh and style
        given.push_back(t.giveVertex(1, 2, 4, TessFlags_Interior));      // another mesh: a copy
        given.push_back(t.giveVertex(1, 1, 6, TessFlags_Interior));      // another style: a copy
        given.push_back(t.giveVertex(1, 2, 4, 0));                       // found along the chain
        given.push_back(t.giveVertex(1, 2, 4, 6, 0x30, false));          // second style differs
        given.push_back(t.giveVertex(1, 2, 4, 6, 0x31, false));          // flags not matched
        given.push_back(t.giveVertex(1, 2, 4, 6, 0x31, true));           // flags matched
        given.push_back(t.giveVertex(0, 2, 4, TessFlags_Interior));
        t.appendTriangle(2, given[2], given[8], given[5]);
    };
    TestContour a = LsTest::Rect(0, 0, 1, 1, 4, 6), b = LsTest::Rect(0, 0, 1, 1, 4, 7);
    a.LeftComplex = a.RightComplex = b.LeftComplex = true;
    const TessMeshSet out = Run({a, b});
    EXPECT_EQ(given, (std::vector<uint32_t>{1, 1, 3, 4, 3, 5, 5, 6, 0}));
    ASSERT_EQ(out.Meshes.size(), 3u);
    // Numbered per mesh in array order: vertex 1 in mesh 1, then 0, 3, 5, 6 in mesh 2.
    EXPECT_EQ(out.Meshes[1].Vertices.size(), 2u); // vertices 1 and 4
    ASSERT_EQ(out.Meshes[2].Vertices.size(), 4u);
    EXPECT_EQ(out.Meshes[2].Vertices[0].Idx, 0u);
    EXPECT_EQ(out.Meshes[2].Vertices[3].Idx, 3u);
    EXPECT_EQ(out.Meshes[2].Vertices[2].Styles[1], 6u);
    EXPECT_EQ(out.Meshes[2].Indices, (std::vector<uint16_t>{1, 0, 2}));
    // Vertex 2 went to no mesh but keeps the sweep's mesh 0.
    EXPECT_EQ(out.Meshes[0].Vertices.size(), 1u);
}

// A grid of cols x rows vertices in mesh 0 of style 1, two triangles per cell.
void InjectGrid(LsTest::StagedTessellator* t, uint32_t cols, uint32_t rows, uint32_t triangles = ~0u)
{
    t->Decompose = [=](LsTest::StagedTessellator& s)
    {
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < cols; ++x)
                s.newVertex(float(x), float(y), 0xFFFF, 0xFFFF, TessFlags_InteriorOther, 0);
    };
    t->Triangulate = [=](LsTest::StagedTessellator& s)
    {
        uint32_t made = 0;
        for (uint32_t y = 0; y + 1 < rows; ++y)
            for (uint32_t x = 0; x + 1 < cols && made < triangles; ++x, made += 2)
            {
                uint32_t v[4] = {y * cols + x, y * cols + x + 1, (y + 1) * cols + x + 1, (y + 1) * cols + x};
                for (uint32_t& i : v)
                    i = s.giveVertex(i, 0, 1, TessFlags_Interior);
                s.appendTriangle(0, v[0], v[1], v[2]);
                s.appendTriangle(0, v[0], v[2], v[3]);
            }
    };
}

TEST_F(FillTessellatorTest, SplittingCutsOversizedMeshesIntoBands)
{
    InjectGrid(Tess.get(), 250, 400);
    const TessMeshSet out = Run({}, true);
    ASSERT_GE(out.Meshes.size(), 3u);
    size_t triangles = 0;
    float previousBottom = -1;
    for (const LsTest::TessMeshData& m : out.Meshes)
    {
        SCOPED_TRACE(m.Info.MeshIdx);
        EXPECT_LE(m.Vertices.size(), 65534u);
        EXPECT_EQ(m.Vertices.size(), m.Info.VertexCount);
        float top = 1e30f, bottom = -1e30f;
        for (size_t i = 0; i < m.Indices.size(); i += 3)
        {
            for (size_t c = 0; c < 3; ++c)
                ASSERT_LT(m.Indices[i + c], m.Vertices.size());
            top = std::min(top, m.Vertices[m.Indices[i]].y);
            bottom = std::max(bottom, m.Vertices[m.Indices[i]].y);
        }
        // Bands by the first vertex: each starts where the one before ended.
        EXPECT_GE(top, previousBottom);
        previousBottom = bottom;
        triangles += m.Indices.size() / 3;
    }
    EXPECT_EQ(triangles, 2u * 249 * 399);
    EXPECT_DOUBLE_EQ(LsTest::MeshArea(out), 249.0 * 399);
}

TEST_F(FillTessellatorTest, SplittingEndsOnAnUncuttableMesh)
{
    // 70,000 vertices in mesh 0 but too few triangles for a page-aligned cut.
    InjectGrid(Tess.get(), 700, 100, 20);
    const TessMeshSet out = Run({}, true);
    ASSERT_EQ(out.Meshes.size(), 1u);
    EXPECT_EQ(out.Meshes[0].Info.VertexCount, 70000u);
    EXPECT_EQ(out.TriangleCount(), 20u);
}

TEST_F(FillTessellatorTest, AnOutputVertexLimitStopsTheTessellationAndOutlivesClear)
{
    const TestPathSet star = {LsTest::Star(50, 50, 40, 10, 200, 1)};
    const TessMeshSet whole = Run(star);
    ASSERT_FALSE(Tess->HasReachedOutputLimit());
    const uint32_t n = whole.VertexCount;
    ASSERT_GT(n, 100u);

    struct Case
    {
        uint32_t Limit;
        bool Stops;
    };
    // The limit is a count of vertices; 0 is the hard limit.
    for (const Case c : {Case{n - 1, true}, Case{n, false}, Case{0, false}})
    {
        SCOPED_TRACE(c.Limit);
        Tess->SetOutputVertexLimit(c.Limit);
        const TessMeshSet out = Run(star);
        EXPECT_EQ(Tess->HasReachedOutputLimit(), c.Stops);
        if (c.Stops)
            ExpectEmptyOutput(out);
        else
            EXPECT_EQ(out.VertexCount, n);
    }
    // The limit stays across Clear; the reached flag does not.
    Tess->SetOutputVertexLimit(10);
    Run(star);
    Tess->Clear();
    EXPECT_FALSE(Tess->HasReachedOutputLimit());
    Run(star);
    EXPECT_TRUE(Tess->HasReachedOutputLimit());
    Tess->SetOutputVertexLimit(0);
}

// Rectangles and triangles at random places, sizes and orientations: every sample the paths cover is
// covered once by a triangle of that style, opaque, and nothing else; the areas agree.
TEST_F(FillTessellatorTest, FastPathMatchesTheReferenceRasterizer)
{
    std::mt19937 rng(82);
    std::uniform_real_distribution<float> unit(0, 1);
    const LsTest::SampleGrid grid{0, 0, 16, 16};
    unsigned checked = 0;
    for (int n = 0; n < 120; ++n)
    {
        SCOPED_TRACE(n);
        TestContour c;
        const unsigned style = 1 + rng() % 5;
        if (n % 2)
        {
            const float w = 1 + 8 * unit(rng), h = 1 + 8 * unit(rng), a = 6.3f * unit(rng);
            Matrix2x4 m = Matrix2x4::Translation(-w / 2, -h / 2);
            m.AppendRotation(a);
            m.Append(Matrix2x4::Translation(3 + 10 * unit(rng), 3 + 10 * unit(rng)));
            c = LsTest::Transformed(LsTest::Rect(0, 0, w, h, style), m);
        }
        else
        {
            std::vector<PointF> p(3);
            for (PointF& q : p)
                q = {1 + 14 * unit(rng), 1 + 14 * unit(rng)};
            c = LsTest::Polygon(p, style);
            if (LsTest::ShoelaceArea(p) < 1) continue; // slivers leave the fast path
        }
        if (rng() % 2) c = LsTest::Reversed(c);
        if (rng() % 2) std::swap(c.Left, c.Right);
        const TessMeshSet out = Run({c});
        ASSERT_EQ(out.TriangleCount(), n % 2 ? 2u : 1u);
        for (bool evenOdd : {false, true})
        {
            const std::vector<uint16_t> expect = LsTest::RasterizePaths({c}, evenOdd, grid);
            const std::vector<LsTest::MeshSample> got = LsTest::RasterizeMeshes(out, grid);
            unsigned wrong = 0;
            for (size_t i = 0; i < expect.size(); ++i)
            {
                const LsTest::MeshSample& s = got[i];
                const bool ok = expect[i]
                                    ? s.Hits == 1 && s.Style == expect[i] && std::fabs(s.Coverage - 1) < 1e-4f
                                    : s.Hits == 0;
                wrong += !ok;
            }
            EXPECT_EQ(wrong, 0u);
        }
        std::vector<PointF> ring(c.Points.begin(), c.Points.end() - 1);
        const double shoelace = LsTest::ShoelaceArea(ring);
        EXPECT_NEAR(LsTest::MeshArea(out), shoelace, shoelace * 1e-6);
        ++checked;
    }
    EXPECT_GT(checked, 100u);
}

TEST_F(FillTessellatorTest, NonFinitePointsDropTheirPath)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const PointF bad[] = {{nan, 1}, {1, nan}, {inf, 1}, {1, -inf}, {nan, nan}};
    for (const PointF& p : bad)
    {
        SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
        TestContour broken = LsTest::Rect(0, 0, 5, 5, 2);
        broken.Points.insert(broken.Points.begin() + 2, p);
        const TessMeshSet out = Run({broken, LsTest::Rect(1, 1, 3, 3, 1)});
        EXPECT_FALSE(Tess->HasFailed());
        EXPECT_EQ(Tess->GetMaxStyle(), 1u);
        // The good rectangle is the only path left: the fast path fills it.
        ASSERT_EQ(out.Meshes.size(), 1u);
        EXPECT_EQ(out.Meshes[0].Info.Style1, 1u);
        EXPECT_EQ(out.TriangleCount(), 2u);
    }
}

TEST_F(FillTessellatorTest, HostileInputGivesTheEmptyOutput)
{
    struct Case
    {
        const char* Name;
        std::function<void(FillTessellator*)> Input;
    };
    const Case cases[] = {
        {"style above 16 bits",
         [](FillTessellator* t) { Feed(t, LsTest::Rect(0, 0, 5, 5, TessMaxStyle + 1)); }},
        {"more points than the bound",
         [](FillTessellator* t)
         {
             for (uint32_t i = 0; i <= TessMaxPoints; ++i)
                 t->AddVertex(float(i & 1023), float(i >> 10));
             t->FinalizePath(1, 0, false, false);
         }},
        {"more distinct styles than the matrix bound",
         [](FillTessellator* t)
         {
             for (uint32_t s = 1; s <= TessMaxMatrixStyles + 1; ++s)
             {
                 TestContour c = LsTest::Rect(0, 0, 1, 1, s);
                 c.LeftComplex = s == 1;
                 Feed(t, c);
             }
         }},
        {"more meshes than 16-bit numbers",
         [](FillTessellator* t)
         {
             // Every pair of 370 complex styles asks for a mesh of its own.
             for (uint32_t a = 1; a <= 370; ++a)
                 for (uint32_t b = a + 1; b <= 370; ++b)
                 {
                     t->AddVertex(0, 0);
                     t->AddVertex(1, 1);
                     t->FinalizePath(a, b, true, true);
                 }
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Tess->Clear();
        c.Input(Tess.get());
        Tess->Tessellate(false);
        ExpectEmptyOutput(LsTest::ReadMeshes(*Tess));
        // Failure is sticky until Clear.
        Feed(Tess.get(), LsTest::Rect(0, 0, 1, 1, 1));
        EXPECT_EQ(Tess->GetVertexCount(), 0u);
        EXPECT_EQ(Run({LsTest::Rect(0, 0, 1, 1, 1)}).TriangleCount(), 2u);
    }
    // At the bounds themselves nothing fails.
    Tess->Clear();
    for (uint32_t s = 1; s <= TessMaxMatrixStyles; ++s)
    {
        TestContour r = LsTest::Rect(0, 0, 1, 1, s == TessMaxMatrixStyles ? TessMaxStyle : s);
        r.LeftComplex = s == 1;
        Feed(Tess.get(), r);
    }
    Tess->Tessellate(false);
    EXPECT_FALSE(Tess->HasFailed());
}

TEST_F(FillTessellatorTest, ComplexStyle65535StaysSmall)
{
    TestContour a = LsTest::Rect(0, 0, 10, 10, 65535), b = LsTest::Rect(2, 2, 4, 4, 1, 65535),
                c = LsTest::Rect(5, 5, 8, 8, 2);
    a.LeftComplex = b.RightComplex = true;
    const TessMeshSet out = Run({a, b, c});
    EXPECT_FALSE(Tess->HasFailed());
    EXPECT_EQ(Tess->interiorMesh(65535), 1u);
    EXPECT_EQ(out.Meshes.size(), 2u);
    // Before dense indices the style matrix alone asked 8 GiB.
    EXPECT_LT(Heap->Peak, 1u << 20);
}

TEST_F(FillTessellatorTest, EmptyInputAnswersZero)
{
    EXPECT_EQ(Tess->GetLastX(), 0.0f);
    EXPECT_EQ(Tess->GetLastY(), 0.0f);
    const TessMeshSet out = Run({});
    EXPECT_EQ(Tess->GetLastX(), 0.0f);
    EXPECT_EQ(Dump(out), "meshes 1 vertices 0\nmesh 0 styles 0 0 flags 0x0 0x0 vertices 0 triangles 0\n");
    EXPECT_FALSE(Tess->HasFailed());
}

TEST_F(FillTessellatorTest, RefusedPagesGiveTheEmptyOutput)
{
    TestContour a = LsTest::Rect(0, 0, 10, 10, 3), b = LsTest::Star(5, 5, 4, 2, 6, 1, 3);
    a.LeftComplex = true;
    const TestPathSet inputs[] = {{a}, {a, b}, {LsTest::Circle(0, 0, 50, 400, 1)}};
    for (const TestPathSet& paths : inputs)
    {
        Tess->Clear();
        Heap->Allocs = 0;
        Run(paths);
        const uint64_t allocations = Heap->Allocs;
        ASSERT_GT(allocations, 2u);
        for (uint64_t k = 1; k <= allocations; ++k)
            for (bool lasting : {false, true})
            {
                SCOPED_TRACE(std::to_string(k) + (lasting ? " on" : " once"));
                Tess->Clear();
                Heap->Allocs = 0;
                (lasting ? Heap->RefuseFrom : Heap->RefuseAt) = k;
                const TessMeshSet out = Run(paths);
                Heap->RefuseAt = Heap->RefuseFrom = 0;
                if (lasting)
                {
                    // Not even mesh 0 can be kept.
                    EXPECT_TRUE(Tess->HasFailed());
                    EXPECT_EQ(out.VertexCount, 0u);
                    EXPECT_LE(out.Meshes.size(), 1u);
                    EXPECT_EQ(out.TriangleCount(), 0u);
                }
                else
                    ExpectEmptyOutput(out);
            }
    }
}

} // namespace
