/*
 * Turns parts of laid-out text into vertices and indices for a VertexOutput, and picks the fill
 * and vertex format of a text layer. Textured quads go through QuadEmitter, which clips and
 * buffers them between Begin and Finish. Backgrounds and highlights become tessellator paths
 * tagged with style numbers; EmitTessellatedMesh reads the triangles back and ToColorVertex16
 * turns styles into colours. In each case Begin announces the vertex and index counts before data
 * is sent, so what follows has to match them.
 */
#include "render/text/TextMeshData.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Lodestone::Render::Text
{

namespace
{

// The first number of an entry is a field's byte offset in the vertex struct, so these tables must
// change together with the structs.
constexpr VertexElement ColorVertex16Elements[] = {{0, 0x132}, {4, 0x251}, {8, 0x1211}, {9, 0x2211}, {0, 0}};
constexpr VertexElement TexturedColorVertexElements[] = {{0, 0x162}, {8, 0x251}, {12, 0x362}, {0, 0}};
constexpr VertexElement TexturedVertexElements[] = {{0, 0x162}, {8, 0x362}, {0, 0}};
constexpr VertexElement PositionVertex16Elements[] = {{0, 0x132}, {0, 0}};

constexpr float MaskExtent = 32764.0f; // not 32767: the mapped corners stay clear of the s16 limits

} // namespace

const VertexFormat ColorVertex16Format = {sizeof(ColorVertex16), ColorVertex16Elements, nullptr};
const VertexFormat TexturedColorVertexFormat = {sizeof(TexturedColorVertex), TexturedColorVertexElements,
                                                nullptr};
const VertexFormat TexturedVertexFormat = {sizeof(TexturedVertex), TexturedVertexElements, nullptr};
const VertexFormat PositionVertex16Format = {sizeof(PositionVertex16), PositionVertex16Elements, nullptr};

// Cuts the quad to c and moves the texture coordinates in proportion, so the image is not
// squeezed: X 0 to 10 with S 0 to 1, clipped at 4, starts at S 0.4. Each edge is computed from the
// saved, uncut values.
void ClipQuad(TextQuad* q, const RectF& c)
{
    const float x1 = q->X1, y1 = q->Y1, x2 = q->X2, y2 = q->Y2;
    const float s1 = q->S1, t1 = q->T1, s2 = q->S2, t2 = q->T2;
    if (y2 >= c.y1 && y1 <= c.y2 && x1 <= c.x2 && x2 >= c.x1)
    {
        const float nx1 = std::max(x1, c.x1), nx2 = std::min(x2, c.x2);
        const float ny1 = std::max(y1, c.y1), ny2 = std::min(y2, c.y2);
        // The strict tests reject a quad that only touches the clip edge. They also imply x2 > x1
        // and y2 > y1, so the divisions below cannot be by zero.
        if (nx1 < nx2 && ny1 < ny2)
        {
            if (nx1 != x1) q->S1 = s1 + (s2 - s1) * (nx1 - x1) / (x2 - x1);
            if (ny1 != y1) q->T1 = t1 + (t2 - t1) * (ny1 - y1) / (y2 - y1);
            if (nx2 != x2) q->S2 = s2 - (x2 - nx2) * (s2 - s1) / (x2 - x1);
            if (ny2 != y2) q->T2 = t2 - (y2 - ny2) * (t2 - t1) / (y2 - y1);
            q->X1 = nx1;
            q->Y1 = ny1;
            q->X2 = nx2;
            q->Y2 = ny2;
            return;
        }
    }
    // With nothing visible the quad shrinks to a point rather than being dropped, so the caller
    // still emits four vertices and the announced counts hold.
    q->X1 = q->X2 = c.x1;
    q->Y1 = q->Y2 = c.y1;
    q->S2 = s1;
    q->T2 = t1;
}

bool QuadEmitter::Begin(uint32_t n)
{
    // n must equal the number of quads added before Finish, since the output is told the totals up
    // front.
    VertexOutputFill fill;
    fill.VertexCount = 4 * n;
    fill.IndexCount = 6 * n;
    fill.pFormat = pFormat;
    Sent = Pending = 0;
    return pOut->Begin(&fill, 1, Matrix2x4());
}

void QuadEmitter::Add(TextQuad& q)
{
    if (pClip) ClipQuad(&q, *pClip);
    // Formats are compared by address: a copy of TexturedColorVertexFormat would take the branch
    // without colour.
    if (pFormat == &TexturedColorVertexFormat)
    {
        auto* v = reinterpret_cast<TexturedColorVertex*>(Vertices) + Pending * 4;
        v[0] = {q.X1, q.Y1, q.Color, q.S1, q.T1};
        v[1] = {q.X2, q.Y1, q.Color, q.S2, q.T1};
        v[2] = {q.X2, q.Y2, q.Color, q.S2, q.T2};
        v[3] = {q.X1, q.Y2, q.Color, q.S1, q.T2};
    }
    else
    {
        auto* v = reinterpret_cast<TexturedVertex*>(Vertices) + Pending * 4;
        v[0] = {q.X1, q.Y1, q.S1, q.T1};
        v[1] = {q.X2, q.Y1, q.S2, q.T1};
        v[2] = {q.X2, q.Y2, q.S2, q.T2};
        v[3] = {q.X1, q.Y2, q.S1, q.T2};
    }
    // Sent counts the quads already flushed, so numbering runs on across batches: the third quad
    // has k = 8 and indices 8, 9, 10, 10, 11, 8. Sixteen bits cover 16,384 quads.
    const uint16_t k = uint16_t(4 * (Sent + Pending));
    uint16_t* ix = Indices + Pending * 6;
    ix[0] = k;
    ix[1] = uint16_t(k + 1);
    ix[2] = uint16_t(k + 2);
    ix[3] = uint16_t(k + 2);
    ix[4] = uint16_t(k + 3);
    ix[5] = k;
    // Flushing as soon as the batch is full leaves room for the next Add.
    if (++Pending == BatchQuads) Flush();
}

void QuadEmitter::Flush()
{
    if (!Pending) return;
    pOut->SetVertices(0, 4 * Sent, Vertices, 4 * Pending);
    pOut->SetIndices(0, 6 * Sent, Indices, 6 * Pending);
    Sent += Pending;
    Pending = 0;
}

void QuadEmitter::Finish()
{
    Flush();
    pOut->End();
}

bool GetTextLayerFill(FillData* out, unsigned layerType, unsigned requestFlags, const void* source,
                      uint32_t imageFormat)
{
    auto set = [out](int32_t kind, const void* src, int32_t fillType, uint16_t modes, const VertexFormat* f)
    {
        out->Type = kind;
        out->Source = src;
        out->PrimitiveType = fillType;
        out->FillMode = modes;
        out->pFormat = f;
    };
    // This request wins over the layer type: even an image layer is then described as a mask
    // without a source.
    if (requestFlags & 0x2)
    {
        set(Fill_Mask, nullptr, 1, 0, &PositionVertex16Format);
        return true;
    }
    switch (layerType)
    {
    case TextLayer_ShadowGlyphs:
    case TextLayer_ShadowAndFaceGlyphs:
    case TextLayer_RasterGlyphs:
        set(Fill_Image, source, 12, 0x101, &TexturedColorVertexFormat);
        return true;
    case TextLayer_ImageGlyphs:
        if (imageFormat == 9)
            set(Fill_Image, source, 12, 0x101, &TexturedColorVertexFormat);
        else
            set(Fill_Image, source, 11, 0x101, &TexturedVertexFormat);
        return true;
    case TextLayer_AlphaImageGlyphs:
        set(Fill_Image, source, 13, 0x101, &TexturedColorVertexFormat);
        return true;
    case TextLayer_Image:
        set(Fill_Image, source, 11, 0x101, &TexturedVertexFormat);
        return true;
    case TextLayer_Mask:
        set(Fill_Mask, nullptr, 1, 0, &PositionVertex16Format);
        return true;
    case TextLayer_Background:
    case TextLayer_Highlight:
    case TextLayer_VectorGlyph:
    case TextLayer_Underline:
    case TextLayer_Cursor:
    case TextLayer_MaskedVectorGlyph:
    case TextLayer_MaskedUnderline:
        set(Fill_VColor, nullptr, 3, 0, &ColorVertex16Format);
        return true;
    default:
        return false;
    }
}

bool EmitInlineImageQuad(VertexOutput* out, const RectF& r, const Matrix2x4& u, const RectF* clip)
{
    const float w = r.x2 - r.x1, h = r.y2 - r.y1;
    // With an identity u the quad is r itself with texture coordinates 0 to 1. Only two corners
    // are kept, so the result stays axis-aligned whatever u holds.
    TextQuad q{r.x1 + u.M[0][3],
               r.y1 + u.M[1][3],
               r.x1 + u.M[0][0] * w + u.M[0][1] * h + u.M[0][3],
               r.y1 + u.M[1][0] * w + u.M[1][1] * h + u.M[1][3],
               u.M[0][3],
               u.M[1][3],
               u.M[0][0] + u.M[0][1] + u.M[0][3],
               u.M[1][0] + u.M[1][1] + u.M[1][3],
               0};
    if (clip) ClipQuad(&q, *clip);
    VertexOutputFill fill;
    fill.VertexCount = 4;
    fill.IndexCount = 6;
    fill.pFormat = &TexturedVertexFormat;
    if (!out->Begin(&fill, 1, Matrix2x4())) return false;
    const TexturedVertex v[4] = {{q.X1, q.Y1, q.S1, q.T1},
                                 {q.X2, q.Y1, q.S2, q.T1},
                                 {q.X2, q.Y2, q.S2, q.T2},
                                 {q.X1, q.Y2, q.S1, q.T2}};
    const uint16_t ix[6] = {0, 1, 2, 0, 2, 3};
    out->SetVertices(0, 0, v, 4);
    out->SetIndices(0, 0, ix, 6);
    out->End();
    return true;
}

bool EmitMaskQuad(VertexOutput* out, const RectF& r)
{
    VertexOutputFill fill;
    fill.VertexCount = 4;
    fill.IndexCount = 6;
    fill.pFormat = &PositionVertex16Format;
    Matrix2x4 m;
    // The vertices are a fixed square and the matrix does the placing, so r is not bound to 16-bit
    // coordinates. For x from 100 to 300, sx is 200 / 65528 and the offset 100 + 100 = 200, which
    // puts -32764 at 100 and 32764 at 300.
    const float sx = (r.x2 - r.x1) / (2 * MaskExtent), sy = (r.y2 - r.y1) / (2 * MaskExtent);
    m.M[0][0] = sx;
    m.M[0][3] = r.x1 + MaskExtent * sx;
    m.M[1][1] = sy;
    m.M[1][3] = r.y1 + MaskExtent * sy;
    if (!out->Begin(&fill, 1, m)) return false;
    const int16_t e = int16_t(MaskExtent);
    const PositionVertex16 v[4] = {{int16_t(-e), int16_t(-e)}, {e, int16_t(-e)}, {e, e}, {int16_t(-e), e}};
    const uint16_t ix[6] = {0, 1, 2, 0, 2, 3};
    out->SetVertices(0, 0, v, 4);
    out->SetIndices(0, 0, ix, 6);
    out->End();
    return true;
}

bool EmitEmptyMesh(VertexOutput* out)
{
    // One vertex named three times makes a triangle without area: the mesh is complete and its
    // counts are not zero, yet nothing is drawn.
    VertexOutputFill fill;
    fill.VertexCount = 1;
    fill.IndexCount = 3;
    fill.pFormat = &ColorVertex16Format;
    if (!out->Begin(&fill, 1, Matrix2x4())) return false;
    const ColorVertex16 v{};
    const uint16_t ix[3] = {0, 0, 0};
    out->SetVertices(0, 0, &v, 1);
    out->SetIndices(0, 0, ix, 3);
    out->End();
    return true;
}

namespace
{

struct Point
{
    float X, Y;
};

Point Map(const Matrix2x4& s, float x, float y)
{
    return {s.M[0][0] * x + s.M[0][1] * y + s.M[0][3], s.M[1][0] * x + s.M[1][1] * y + s.M[1][3]};
}

// The corner b of the turn a-b-c moved inward: where the two edges, each shifted by one unit along its
// normal (dy, -dx) / length, meet; b itself when they are parallel.
Point InsetCorner(Point a, Point b, Point c)
{
    const double dx1 = b.X - a.X, dy1 = b.Y - a.Y, dx2 = c.X - b.X, dy2 = c.Y - b.Y;
    const double l1 = std::sqrt(dx1 * dx1 + dy1 * dy1), l2 = std::sqrt(dx2 * dx2 + dy2 * dy2);
    if (l1 == 0 || l2 == 0) return b;
    const double cross = (dx1 / l1) * (dy2 / l2) - (dy1 / l1) * (dx2 / l2);
    // cross is the sine of the turn; near 0 the shifted edges meet very far away or not at all.
    if (std::fabs(cross) < 0.001) return b;
    // Points on the shifted edges: a + n1 and b + n2.
    const double ax = a.X + dy1 / l1, ay = a.Y - dx1 / l1;
    const double bx = b.X + dy2 / l2, by = b.Y - dx2 / l2;
    // t is the position along the first shifted edge. For a = (10, 0), b = (0, 0), c = (0, 10) the
    // shifted points are (10, 1) and (1, 0), t is 0.9 and the result is (1, 1).
    const double t = ((bx - ax) * dy2 - (by - ay) * dx2) / (dx1 * dy2 - dy1 * dx2);
    return {float(ax + t * dx1), float(ay + t * dy1)};
}

} // namespace

void AddBackgroundPaths(TessellatorInterface* t, const Matrix2x4& s, const RectF& r, uint32_t fillColor,
                        uint32_t borderColor)
{
    const Point p1 = Map(s, r.x1, r.y1), p2 = Map(s, r.x2, r.y1), p3 = Map(s, r.x2, r.y2),
                p4 = Map(s, r.x1, r.y2);
    auto path = [t](const Point(&p)[4], unsigned style)
    {
        for (const Point& q : p)
            t->AddVertex(q.X, q.Y);
        t->ClosePath();
        t->FinalizePath(0, style, false, false);
    };
    if (fillColor != 0) path({p1, p2, p3, p4}, 1);
    if (borderColor != 0)
    {
        // The inner outline visits the corners in the opposite order. That turns InsetCorner's
        // normals into the rectangle and leaves a frame between the two paths, one unit wide as
        // measured after s.
        path({p1, p2, p3, p4}, 2);
        path({InsetCorner(p2, p1, p4), InsetCorner(p1, p4, p3), InsetCorner(p4, p3, p2),
              InsetCorner(p3, p2, p1)},
             2);
    }
}

void AddHighlightPath(TessellatorInterface* t, const Matrix2x4& s, const RectF& c, const RectF& r, unsigned k)
{
    if (r.y2 >= c.y1 && r.y1 <= c.y2 && r.x1 <= c.x2 && r.x2 >= c.x1)
    {
        const float x1 = std::max(r.x1, c.x1), x2 = std::min(r.x2, c.x2);
        const float y1 = std::max(r.y1, c.y1), y2 = std::min(r.y2, c.y2);
        if (x1 < x2 && y1 < y2)
        {
            for (const Point& p : {Map(s, x1, y1), Map(s, x2, y1), Map(s, x2, y2), Map(s, x1, y2)})
                t->AddVertex(p.X, p.Y);
        }
    }
    // Reached even when clipping leaves nothing of r: the path is then empty but still finalized,
    // so each call finalizes exactly one path.
    t->ClosePath();
    t->FinalizePath(0, k, false, false);
}

ColorVertex16 ToColorVertex16(const TessVertex& v, const uint32_t* colors, unsigned colorCount)
{
    static constexpr uint8_t Factors[4] = {0, 127, 255, 255};
    auto round16 = [](float x)
    {
        // Half away from zero on both sides: floor(x - 0.5) would move -0.4 to -1.
        const float r = x < 0 ? std::ceil(x - 0.5f) : std::floor(x + 0.5f);
        // NaN fails both range tests and then r == r, so it becomes 0. Clamping comes before the
        // cast because converting an out-of-range float to int16_t is undefined.
        return int16_t(r < -32768.0f ? -32768.0f : r > 32767.0f ? 32767.0f : r == r ? r : 0.0f);
    };
    // A style number without an entry gives colour 0 instead of a read past the array.
    auto color = [&](unsigned style) { return style < colorCount ? colors[style] : 0u; };
    ColorVertex16 o{};
    o.X = round16(v.x);
    o.Y = round16(v.y);
    if (v.Flags & 0x10)
        o.Color = ((color(v.Styles[0]) | color(v.Styles[1])) >> 1) & 0x7F7F7F7Fu;
    else
        o.Color = color(v.Flags & 0x20 ? v.Styles[1] : v.Styles[0]);
    // Bits 0 and 1 pick FactorA, bits 2 and 3 FactorB: flags of 6 give 255 and 127.
    o.FactorA = Factors[v.Flags & 3];
    o.FactorB = Factors[(v.Flags >> 2) & 3];
    return o;
}

bool EmitTessellatedMesh(const TessellatorInterface* t, VertexOutput* out, const Matrix2x4& vertexMatrix,
                         const uint32_t* colors, unsigned colorCount)
{
    constexpr unsigned Batch = 64;
    TessMesh mesh;
    t->GetMesh(0, &mesh);
    const unsigned triangles = t->GetMeshTriangleCount(0);
    VertexOutputFill fill;
    fill.VertexCount = t->GetMeshVertexCount(0);
    fill.IndexCount = 3 * triangles;
    fill.pFormat = &ColorVertex16Format;
    if (!out->Begin(&fill, 1, vertexMatrix)) return false;
    TessVertex in[Batch];
    ColorVertex16 vs[Batch];
    unsigned first = 0;
    // mesh carries the read position from call to call, and a return of 0 ends the loop; first
    // places each batch behind the one before.
    while (const unsigned n = t->GetVertices(&mesh, in, Batch))
    {
        for (unsigned i = 0; i < n; ++i)
            vs[i] = ToColorVertex16(in[i], colors, colorCount);
        out->SetVertices(0, first, vs, n);
        first += n;
    }
    uint16_t ix[Batch * 3];
    // 150 triangles go out as 64, 64 and 22, at index offsets 0, 192 and 384.
    for (unsigned k = 0; k < triangles; k += Batch)
    {
        const unsigned n = std::min(Batch, triangles - k);
        t->GetTrianglesI16(0, ix, k, n);
        out->SetIndices(0, 3 * k, ix, 3 * n);
    }
    out->End();
    return true;
}

} // namespace Lodestone::Render::Text
