// Text quads through a recording vertex output: batches of 64, clipping of quads and their texture
// rectangles, the clip mask quad and the empty mesh.
#include "render/text/TextMeshData.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/support/FakeMeshTools.h"
#include "tests/render/support/NullTessellator.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Lodestone;
using namespace Lodestone::Render;
using namespace Lodestone::Render::Text;

namespace
{

// Adds nothing to KernelFixture but a suite name of its own. The tests below keep their outputs,
// emitters and tessellators in local variables, so no state passes from one test to the next.
class TextMeshDataTest : public LsTest::KernelFixture
{
};

// Reads vertex i of the first recorded fill. The output keeps raw bytes, so the stride is
// sizeof(V) and V must be the struct that matches the format the mesh was emitted with. memcpy
// makes the read independent of the alignment of the byte buffer. i has to be below the recorded
// vertex count.
template <class V>
V VertexAt(const LsTest::RecordingVertexOutput& out, unsigned i)
{
    V v;
    std::memcpy(&v, out.Vertices[0].data() + i * sizeof(V), sizeof(V));
    return v;
}

} // namespace

TEST_F(TextMeshDataTest, QuadsGoInBatchesOf64)
{
    LsTest::RecordingVertexOutput out;
    QuadEmitter e(&out, &TexturedColorVertexFormat, nullptr);
    // 65 quads are one more than a batch holds, which forces a second, short batch. Four vertices
    // and six indices a quad give 65 * 4 = 260 and 65 * 6 = 390. Position and colour depend on i,
    // so a vertex can be traced back to its quad.
    ASSERT_TRUE(e.Emit(65, [](uint32_t i)
                       { return TextQuad{float(i), 0, float(i) + 1, 2, 0, 0, 1, 1, 0xFF000000u + i}; }));
    ASSERT_EQ(out.Fills.size(), 1u);
    EXPECT_EQ(out.Fills[0].VertexCount, 260u);
    EXPECT_EQ(out.Fills[0].IndexCount, 390u);
    // The fill is opened once for the whole mesh; just the vertex data is cut up, into 64 * 4 =
    // 256 vertices and the 4 of the last quad.
    EXPECT_EQ(out.VertexBatches, (std::vector<unsigned>{256, 4}));
    EXPECT_EQ(out.Ends, 1u);
    // This has to be an ASSERT: the comparison after it forms begin() + 384, which needs the full
    // 390 indices.
    ASSERT_EQ(out.Indices[0].size(), 390u);
    // The last quad's indices continue from 256 at index start 384.
    EXPECT_EQ(std::vector<uint16_t>(out.Indices[0].begin() + 384, out.Indices[0].end()),
              (std::vector<uint16_t>{256, 257, 258, 258, 259, 256}));
    // Vertex 258 is 64 * 4 + 2, the third corner of quad 64, which is its right bottom one. That
    // gives X2 = 64 + 1 = 65, Y2 = 2 and the colour 0xFF000000 + 64 = 0xFF000040.
    const TexturedColorVertex v = VertexAt<TexturedColorVertex>(out, 258);
    EXPECT_EQ(v.X, 65.0f);
    EXPECT_EQ(v.Y, 2.0f);
    EXPECT_EQ(v.U, 1.0f);
    EXPECT_EQ(v.V, 1.0f);
    EXPECT_EQ(v.Color, 0xFF000040u);
    // Without colour the 16-byte format is written.
    LsTest::RecordingVertexOutput plain;
    QuadEmitter p(&plain, &TexturedVertexFormat, nullptr);
    ASSERT_TRUE(p.Emit(1, [](uint32_t) { return TextQuad{1, 2, 3, 4, 0.25f, 0.5f, 0.75f, 1, 0}; }));
    // Corner 3 pairs the left edge with the bottom one: X1 = 1 with Y2 = 4, and S1 = 0.25 with T2
    // = 1. Together with corner 2 above this fixes the winding of the quad.
    const TexturedVertex t = VertexAt<TexturedVertex>(plain, 3);
    EXPECT_EQ(t.X, 1.0f);
    EXPECT_EQ(t.Y, 4.0f);
    EXPECT_EQ(t.U, 0.25f);
    EXPECT_EQ(t.V, 1.0f);
    // A refused Begin sends nothing else.
    LsTest::RecordingVertexOutput refusing;
    refusing.Accept = false;
    QuadEmitter r(&refusing, &TexturedVertexFormat, nullptr);
    EXPECT_FALSE(r.Emit(3, [](uint32_t) { return TextQuad{}; }));
    EXPECT_EQ(refusing.VerticesSeen, 0u);
    EXPECT_EQ(refusing.Ends, 0u);
}

TEST_F(TextMeshDataTest, ClipQuad)
{
    struct Case
    {
        const char* Name;
        TextQuad In;
        TextQuad Want;
    };
    const RectF clip{10, 0, 100, 50};
    // Texture coordinates move in proportion to the cut. In the first case 10 of 20 units go, so
    // S1 moves half of the way from 0.2 to 0.6, to 0.4. In the second one unit is worth 0.01 on
    // both axes: cutting 10 at the left and top gives 0.1, and cutting 10 at the right and bottom
    // takes 1.1 to 1.0 and 0.7 to 0.6. A collapsed quad sits at the clip's top left corner with S2
    // and T2 equal to S1 and T1, and keeps its colour.
    const Case cases[] = {
        {"half clipped on the left",
         {0, 10, 20, 20, 0.2f, 0.4f, 0.6f, 0.8f, 0},
         {10, 10, 20, 20, 0.4f, 0.4f, 0.6f, 0.8f, 0}},
        {"cut on every side",
         {0, -10, 110, 60, 0, 0, 1.1f, 0.7f, 0},
         {10, 0, 100, 50, 0.1f, 0.1f, 1.0f, 0.6f, 0}},
        {"inside", {20, 10, 30, 20, 0, 0, 1, 1, 0}, {20, 10, 30, 20, 0, 0, 1, 1, 0}},
        {"outside collapses",
         {200, 10, 220, 20, 0.5f, 0.25f, 1, 1, 7},
         {10, 0, 10, 0, 0.5f, 0.25f, 0.5f, 0.25f, 7}},
        {"touching only an edge collapses", {100, 10, 120, 20, 0, 0, 1, 1, 0}, {10, 0, 10, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        TextQuad q = c.In;
        ClipQuad(&q, clip);
        EXPECT_FLOAT_EQ(q.X1, c.Want.X1);
        EXPECT_FLOAT_EQ(q.Y1, c.Want.Y1);
        EXPECT_FLOAT_EQ(q.X2, c.Want.X2);
        EXPECT_FLOAT_EQ(q.Y2, c.Want.Y2);
        // The texture coordinates come out of a division and a product, so they are compared with
        // an absolute tolerance instead of the few units in the last place that EXPECT_FLOAT_EQ
        // allows.
        EXPECT_NEAR(q.S1, c.Want.S1, 1e-6f);
        EXPECT_NEAR(q.T1, c.Want.T1, 1e-6f);
        EXPECT_NEAR(q.S2, c.Want.S2, 1e-6f);
        EXPECT_NEAR(q.T2, c.Want.T2, 1e-6f);
        EXPECT_EQ(q.Color, c.Want.Color);
    }
    // An outside quad is still emitted: four vertices at the clip corner and six indices.
    LsTest::RecordingVertexOutput out;
    QuadEmitter e(&out, &TexturedVertexFormat, &clip);
    ASSERT_TRUE(e.Emit(1, [](uint32_t) { return TextQuad{500, 500, 600, 600, 0, 0, 1, 1, 0}; }));
    EXPECT_EQ(out.Indices[0].size(), 6u);
    for (unsigned i = 0; i < 4; ++i)
    {
        EXPECT_EQ(VertexAt<TexturedVertex>(out, i).X, 10.0f);
        EXPECT_EQ(VertexAt<TexturedVertex>(out, i).Y, 0.0f);
    }
}

TEST_F(TextMeshDataTest, MaskQuadAndEmptyMesh)
{
    LsTest::RecordingVertexOutput out;
    // The mask's corners are stored as 16-bit values near the ends of their range, and the vertex
    // matrix brings them back to the rectangle. For x the width 2040 over 65528 is the scale and
    // the centre 980 the offset: -32764 * 2040 / 65528 + 980 = -40. For y the height is 940 and
    // the centre 570, which gives 100 and 1040.
    const RectF r{-40, 100, 2000, 1040};
    ASSERT_TRUE(EmitMaskQuad(&out, r));
    EXPECT_EQ(out.Fills[0].pFormat, &PositionVertex16Format);
    const PositionVertex16 v0 = VertexAt<PositionVertex16>(out, 0), v2 = VertexAt<PositionVertex16>(out, 2);
    EXPECT_EQ(v0.X, -32764);
    EXPECT_EQ(v2.Y, 32764);
    const Matrix2x4& m = out.VertexMatrix;
    EXPECT_NEAR(m.M[0][0] * v0.X + m.M[0][3], r.x1, 1e-3f);
    EXPECT_NEAR(m.M[1][1] * v0.Y + m.M[1][3], r.y1, 1e-3f);
    EXPECT_NEAR(m.M[0][0] * v2.X + m.M[0][3], r.x2, 1e-3f);
    EXPECT_NEAR(m.M[1][1] * v2.Y + m.M[1][3], r.y2, 1e-3f);
    EXPECT_EQ(out.Indices[0], (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));

    // The empty mesh is still a mesh that can be drawn: one vertex of 12 zero bytes and one
    // triangle that uses it three times, so it covers no area.
    LsTest::RecordingVertexOutput empty;
    ASSERT_TRUE(EmitEmptyMesh(&empty));
    EXPECT_EQ(empty.Fills[0].VertexCount, 1u);
    EXPECT_EQ(empty.Fills[0].pFormat, &ColorVertex16Format);
    EXPECT_EQ(empty.Indices[0], (std::vector<uint16_t>{0, 0, 0}));
    EXPECT_EQ(empty.Vertices[0], std::vector<uint8_t>(12, 0));
    // Accept is turned off on an output that has already taken a mesh; both functions must hand
    // the refusal on to their caller.
    empty.Accept = false;
    EXPECT_FALSE(EmitEmptyMesh(&empty));
    EXPECT_FALSE(EmitMaskQuad(&empty, r));
}

TEST_F(TextMeshDataTest, TessellatedVertices)
{
    // The style numbers in a TessVertex index this table. Entry 0 is no colour, and the cases use
    // styles 1 and 2 so that a mix-up of the two shows.
    const uint32_t colors[] = {0, 0xFF3366CC, 0x80FF0001};
    struct Case
    {
        TessVertex In;
        int16_t X, Y;
        uint32_t Color;
        uint8_t A, B;
    };
    // Coordinates round to the nearest integer with halves going away from zero (2.5 to 3, -2.5 to
    // -3) and saturate at the 16-bit limits instead of wrapping. Without flags the first style
    // gives the colour, with 0x20 the second, with 0x10 a mix of both. In the mix 0xFF3366CC |
    // 0x80FF0001 is 0xFFFF66CD; shifted right and masked it is 0x7F7F3366, the mask removing the
    // bit each byte would get from its neighbour. Styles 7 and 9 are outside the table of three
    // and give colour 0.
    const Case cases[] = {
        {{2.5f, -2.5f, 0, {1, 2}, 0, 0}, 3, -3, 0xFF3366CC, 0, 0},
        {{-0.4f, 0.49f, 0, {1, 2}, 0x20, 0}, 0, 0, 0x80FF0001, 0, 0},
        // Between two styles: the colours ORed, then halved per byte.
        {{0, 0, 0, {1, 2}, 0x10 | 0x1 | 0x8, 0},
         0,
         0,
         ((0xFF3366CCu | 0x80FF0001u) >> 1) & 0x7F7F7F7Fu,
         127,
         255},
        {{40000, -40000, 0, {1, 2}, 0x2 | 0xC, 0}, 32767, -32768, 0xFF3366CC, 255, 255},
        {{0, 0, 0, {7, 9}, 0x10, 0}, 0, 0, 0, 0, 0}, // styles past the table
    };
    for (const Case& c : cases)
    {
        // The 3 is the length of the colour table and has to follow it; the last case depends on
        // it to have its styles rejected.
        const ColorVertex16 v = ToColorVertex16(c.In, colors, 3);
        EXPECT_EQ(v.X, c.X);
        EXPECT_EQ(v.Y, c.Y);
        EXPECT_EQ(v.Color, c.Color);
        EXPECT_EQ(v.FactorA, c.A);
        EXPECT_EQ(v.FactorB, c.B);
    }
}

namespace
{

// Mesh 0 of 100 vertices and 70 triangles.
class FixedMeshTessellator final : public LsTest::NullTessellator<>
{
public:
    unsigned GetMeshVertexCount(unsigned) const override { return 100; }
    unsigned GetMeshTriangleCount(unsigned) const override { return 70; }
    void GetMesh(unsigned, TessMesh* m) const override { *m = TessMesh{0, 1, 0, 0, 0, 0, 100}; }
    // The read position lives in the TessMesh and not in the tessellator, so the caller must pass
    // the same mesh back until the vertices are used up. With a capacity of 64 the calls return 64
    // and then 36. X is the vertex number, which makes a lost or repeated batch visible.
    unsigned GetVertices(TessMesh* m, TessVertex* out, unsigned capacity) const override
    {
        const unsigned n = std::min(capacity, m->VertexCount - m->StartVertex);
        for (unsigned i = 0; i < n; ++i)
            out[i] = TessVertex{float(m->StartVertex + i), 0, 0, {1, 1}, 0, 0};
        m->StartVertex += n;
        return n;
    }
    // first and count are in triangles, the output in indices. The pattern depends on the absolute
    // index position, so it comes out the same however the caller splits the triangles, and the
    // modulo keeps every index below the 100 vertices.
    void GetTrianglesI16(unsigned, uint16_t* out, unsigned first, unsigned count) const override
    {
        for (unsigned i = 0; i < count * 3; ++i)
            out[i] = uint16_t((first * 3 + i) % 100);
    }
};

} // namespace

TEST_F(TextMeshDataTest, TessellatedMeshInBatches)
{
    FixedMeshTessellator t;
    LsTest::RecordingVertexOutput out;
    const uint32_t colors[] = {0, 0xFF00FF00};
    // 70 triangles make 210 indices. The last one, number 209, is 209 % 100 = 9, and vertex 99
    // comes from the second batch, so both checks fail if a batch restarts at zero. Style 1 picks
    // the green entry of the two colours.
    ASSERT_TRUE(EmitTessellatedMesh(&t, &out, Matrix2x4(), colors, 2));
    EXPECT_EQ(out.Fills[0].VertexCount, 100u);
    EXPECT_EQ(out.Fills[0].IndexCount, 210u);
    EXPECT_EQ(out.VertexBatches, (std::vector<unsigned>{64, 36}));
    ASSERT_EQ(out.Indices[0].size(), 210u);
    EXPECT_EQ(out.Indices[0][209], 9);
    EXPECT_EQ(VertexAt<ColorVertex16>(out, 99).X, 99);
    EXPECT_EQ(VertexAt<ColorVertex16>(out, 99).Color, 0xFF00FF00u);
    out.Accept = false;
    EXPECT_FALSE(EmitTessellatedMesh(&t, &out, Matrix2x4(), colors, 2));
}

namespace
{

// Collects points in Open until a path is finalized, then stores them with the style on the path's
// right side. The tests can so look at the outlines before any tessellation.
class PathRecorder final : public LsTest::NullTessellator<>
{
public:
    struct Path
    {
        std::vector<std::pair<float, float>> Points;
        unsigned Right = 0;
    };
    std::vector<Path> Paths;
    std::vector<std::pair<float, float>> Open;
    void AddVertex(float x, float y) override { Open.push_back({x, y}); }
    // The other arguments are dropped. A path finalized without points is recorded too, with an
    // empty list, and the highlight test below counts on that.
    void FinalizePath(unsigned, unsigned right, bool, bool) override
    {
        Paths.push_back({Open, right});
        Open.clear();
    }
};

} // namespace

TEST_F(TextMeshDataTest, BackgroundAndBorderRing)
{
    Matrix2x4 s;
    s.M[0][0] = s.M[1][1] = 2; // S-space at text scale 2
    using Pts = std::vector<std::pair<float, float>>;
    {
        PathRecorder t;
        // The 10 x 5 rectangle is scaled to 20 x 10 first and the border is inset afterwards, so
        // the ring is one unit wide and not two. Path 0 fills with style 1; paths 1 and 2 bound
        // the ring of style 2 between the outer and inner rectangle.
        AddBackgroundPaths(&t, s, RectF{0, 0, 10, 5}, 0xFF0000FF, 0xFF000000);
        ASSERT_EQ(t.Paths.size(), 3u);
        EXPECT_EQ(t.Paths[0].Points, (Pts{{0, 0}, {20, 0}, {20, 10}, {0, 10}}));
        EXPECT_EQ(t.Paths[0].Right, 1u);
        EXPECT_EQ(t.Paths[1].Points, t.Paths[0].Points);
        EXPECT_EQ(t.Paths[1].Right, 2u);
        // One unit inside, wound the other way: corners at P1, P4, P3, P2.
        const Pts inner = t.Paths[2].Points;
        ASSERT_EQ(inner.size(), 4u);
        const Pts want = {{1, 1}, {1, 9}, {19, 9}, {19, 1}};
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(inner[i].first, want[i].first, 1e-5f) << i;
            EXPECT_NEAR(inner[i].second, want[i].second, 1e-5f) << i;
        }
        EXPECT_EQ(t.Paths[2].Right, 2u);
    }
    {
        PathRecorder t;
        AddBackgroundPaths(&t, s, RectF{0, 0, 10, 5}, 0, 0);
        EXPECT_TRUE(t.Paths.empty());
        AddBackgroundPaths(&t, s, RectF{0, 0, 0, 0}, 0, 0xFF000000); // degenerate: corners kept
        // The call with two zero colours left the recorder empty, so these two paths are the
        // border's ring alone: a background colour of 0 adds no fill path. A rectangle without
        // size leaves no room for an inset, and the inner corners stay at the origin.
        ASSERT_EQ(t.Paths.size(), 2u);
        EXPECT_EQ(t.Paths[1].Points, (Pts{{0, 0}, {0, 0}, {0, 0}, {0, 0}}));
    }
}

TEST_F(TextMeshDataTest, HighlightPathsKeepTheirStyleIndex)
{
    using Pts = std::vector<std::pair<float, float>>;
    const Matrix2x4 s;
    const RectF clip{0, 0, 100, 50};
    PathRecorder t;
    // The left edge at -10 is cut to the clip's 0. The path is clipped before it is added, so the
    // recorder sees the final corners.
    AddHighlightPath(&t, s, clip, RectF{-10, 10, 30, 20}, 1);
    AddHighlightPath(&t, s, clip, RectF{200, 10, 230, 20}, 2); // outside: no points, index used up
    AddHighlightPath(&t, s, clip, RectF{100, 10, 130, 20}, 3); // touching the edge only
    AddHighlightPath(&t, s, clip, RectF{40, 40, 60, 45}, 4);
    ASSERT_EQ(t.Paths.size(), 4u);
    EXPECT_EQ(t.Paths[0].Points, (Pts{{0, 10}, {30, 10}, {30, 20}, {0, 20}}));
    EXPECT_TRUE(t.Paths[1].Points.empty());
    EXPECT_TRUE(t.Paths[2].Points.empty());
    EXPECT_EQ(t.Paths[3].Points, (Pts{{40, 40}, {60, 40}, {60, 45}, {40, 45}}));
    // The style is the one given in the call, so the last highlight still has style 4 although the
    // second and third brought no points, and colours looked up by style stay with their
    // highlights.
    for (unsigned k = 0; k < 4; ++k)
        EXPECT_EQ(t.Paths[k].Right, k + 1);
}

TEST_F(TextMeshDataTest, InlineImageQuad)
{
    // A texture holding the image in its top-left quarter.
    Matrix2x4 u;
    u.M[0][0] = 0.5f;
    u.M[1][1] = 0.5f;
    LsTest::RecordingVertexOutput out;
    // The matrix shortens the quad as well as the texture rectangle: the 40 x 60 rectangle yields
    // a quad of 20 x 30, so the third corner is at (120, 230) with texture coordinates (0.5, 0.5).
    ASSERT_TRUE(EmitInlineImageQuad(&out, RectF{100, 200, 140, 260}, u, nullptr));
    EXPECT_EQ(out.Fills[0].pFormat, &TexturedVertexFormat);
    const TexturedVertex a = VertexAt<TexturedVertex>(out, 0), c = VertexAt<TexturedVertex>(out, 2);
    EXPECT_EQ(a.X, 100.0f);
    EXPECT_EQ(a.Y, 200.0f);
    EXPECT_EQ(c.X, 120.0f);
    EXPECT_EQ(c.Y, 230.0f);
    EXPECT_EQ(a.U, 0.0f);
    EXPECT_EQ(c.U, 0.5f);
    EXPECT_EQ(c.V, 0.5f);
    EXPECT_EQ(out.Indices[0], (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    // Clipped on the right: the texture rectangle shrinks with the quad.
    const RectF clip{0, 0, 110, 1000};
    LsTest::RecordingVertexOutput cut;
    // The quad runs from 100 to 120 and the clip ends at 110, so half of the width remains and U
    // at the right edge goes from 0.5 to 0.25.
    ASSERT_TRUE(EmitInlineImageQuad(&cut, RectF{100, 200, 140, 260}, u, &clip));
    EXPECT_EQ(VertexAt<TexturedVertex>(cut, 2).X, 110.0f);
    EXPECT_FLOAT_EQ(VertexAt<TexturedVertex>(cut, 2).U, 0.25f);
    cut.Accept = false;
    EXPECT_FALSE(EmitInlineImageQuad(&cut, RectF{100, 200, 140, 260}, u, nullptr));
}

TEST_F(TextMeshDataTest, LayerFills)
{
    int texture = 0;
    struct Case
    {
        unsigned Type, Request;
        uint32_t ImageFormat;
        int32_t Kind, FillType;
        uint16_t Modes;
        const VertexFormat* Format;
        bool Textured;
    };
    // For the layer types 2 and 4 the texture's format plays no part here. For type 5 it decides:
    // format 9 gives fill type 12 with coloured vertices, format 1 gives 11 without colour. Type 6
    // takes coloured vertices with format 1 too, but as fill type 13.
    const Case cases[] = {
        {2, 0, 0, Fill_Image, 12, 0x101, &TexturedColorVertexFormat, true},
        {4, 0, 0, Fill_Image, 12, 0x101, &TexturedColorVertexFormat, true},
        {2, 2, 0, Fill_Mask, 1, 0, &PositionVertex16Format, false}, // request flag 2: the mask fill
        {5, 0, 9, Fill_Image, 12, 0x101, &TexturedColorVertexFormat, true},
        {5, 0, 1, Fill_Image, 11, 0x101, &TexturedVertexFormat, true},
        {6, 0, 1, Fill_Image, 13, 0x101, &TexturedColorVertexFormat, true},
        {7, 0, 1, Fill_Image, 11, 0x101, &TexturedVertexFormat, true},
        {11, 0, 0, Fill_Mask, 1, 0, &PositionVertex16Format, false},
        {0, 0, 0, Fill_VColor, 3, 0, &ColorVertex16Format, false},
        {13, 1, 0, Fill_VColor, 3, 0, &ColorVertex16Format, false},
    };
    for (const Case& c : cases)
    {
        // Starts as a kind that no case expects, so a function that forgot to set Type would be
        // noticed.
        FillData f(Fill_SolidColor);
        ASSERT_TRUE(GetTextLayerFill(&f, c.Type, c.Request, &texture, c.ImageFormat)) << c.Type;
        EXPECT_EQ(f.Type, c.Kind) << c.Type;
        EXPECT_EQ(f.PrimitiveType, c.FillType) << c.Type;
        EXPECT_EQ(f.FillMode, c.Modes) << c.Type;
        EXPECT_EQ(f.pFormat, c.Format) << c.Type;
        EXPECT_EQ(f.Source, c.Textured ? &texture : nullptr) << c.Type;
    }
    FillData untouched(Fill_SolidColor);
    // 99 is a marker: type 14 is refused, and a refusal must leave the caller's fill as it was.
    untouched.PrimitiveType = 99;
    EXPECT_FALSE(GetTextLayerFill(&untouched, 14, 0, &texture, 0));
    EXPECT_EQ(untouched.PrimitiveType, 99);
}
