#pragma once
// The anti-aliased stroker: builds the triangles of a stroke directly, an opaque core between the two
// offset lines and on each side a fringe fading to transparent, joins and caps included. Triangles of
// one stroke may overlap (sharp corners, crossings), so it serves opaque strokes only.
//
// Each path is walked once; four rails (the current solid and fringe vertex of each side) carry from
// corner to corner, and a record of the last two corners keeps their miter points, so every
// vertex is shared by the triangles on both sides of it. A closed path starts its rails at
// placeholders -4..-1 that the first triangles get patched with once the last corner is known.
//
// Sides: for a segment a -> b, u = (b.y - a.y, a.x - b.x) / |b - a|; side 1 lies at -u, side 2 at +u.
// Memory: the centre line and the mesh live on the toolkit's stroker heap, which the outline stroker
// releases; Clear here keeps it. Threading: render thread only.
#include "render/Stroker.h"
#include "render/tess/StrokeGeometry.h"
#include "render/tess/StrokeMesh.h"
#include "render/tess/StrokePointList.h"

namespace Lodestone::Render
{

class StrokerAAImpl final : public StrokerAA
{
public:
    explicit StrokerAAImpl(LinearHeap* heap);

    void Clear() override;
    float GetLastX() const override { return Points.GetLastX(); }
    float GetLastY() const override { return Points.GetLastY(); }
    void AddVertex(float x, float y) override { Points.Add(x, y); }
    void ClosePath() override;
    void FinalizePath(unsigned, unsigned, bool, bool) override;
    void Transform(const Matrix2x4& m) override { Mesh.Transform(m); }
    const Matrix2x4& MapBoundsToRect(Matrix2x4* out, float x1, float y1, float x2, float y2) override
    {
        return Mesh.MapBoundsToRect(out, x1, y1, x2, y2);
    }
    unsigned GetVertexCount() const override { return Mesh.GetVertexCount(); }
    unsigned GetMeshCount() const override { return Mesh.GetMeshCount(); }
    unsigned GetMeshVertexCount(unsigned) const override { return Mesh.GetVertexCount(); }
    unsigned GetMeshTriangleCount(unsigned) const override { return Mesh.GetTriangleCount(); }
    void GetMesh(unsigned, TessMesh* out) const override { Mesh.GetMesh(out); }
    unsigned GetVertices(TessMesh* mesh, TessVertex* out, unsigned capacity) const override
    {
        return Mesh.GetVertices(mesh, out, capacity);
    }
    void GetTrianglesI16(unsigned, uint16_t* out, unsigned first, unsigned count) const override
    {
        Mesh.GetTrianglesI16(out, first, count);
    }

    void SetHalfWidth1(float w) override { HalfWidth1 = w; }
    void SetHalfWidth2(float w) override { HalfWidth2 = w; }
    void SetFringeWidth1(float w) override { FringeWidth1 = w; }
    void SetFringeWidth2(float w) override { FringeWidth2 = w; }
    void SetSideStyles(unsigned style1, unsigned style2) override
    {
        SideStyle1 = style1;
        SideStyle2 = style2;
    }
    void SetLineJoin(unsigned join) override { LineJoin = join; }
    void SetStartCap(unsigned cap) override { StartCap = cap; }
    void SetEndCap(unsigned cap) override { EndCap = cap; }
    void SetMiterLimit(float limit) override { MiterLimit = limit; }
    void SetToleranceParams(const ToleranceParams& params) override;

    const StrokeMesh& GetStrokeMesh() const { return Mesh; }

    unsigned LineJoin = Join_Round;
    unsigned StartCap = Cap_Round;
    unsigned EndCap = Cap_Round;
    float MiterLimit = 3.0f;
    unsigned SideStyle1 = 1;
    unsigned SideStyle2 = 1;
    float HalfWidth1 = 0.0f;
    float HalfWidth2 = 0.0f;
    float FringeWidth1 = 0.5f;
    float FringeWidth2 = 0.5f;
    float CurveTolerance = 1.0f;
    float IntersectionEpsilon = 0.01f;
    bool Closed = false;

private:
    struct Widths
    {
        double w1, w2, t1, t2;
        double MeanSolid, MeanTotal, Ratio, f1, f2;
        double SolidLimit1, SolidLimit2, TotalLimit1, TotalLimit2;
        bool Solid1, Solid2, Fringe1, Fringe2, TwoRails, Side2Wider;
        // The corner code indexes sides by side - 1, so that a join picks its outer side without a
        // branch on the turn.
        double SideW[2], SideT[2], SideF[2], SignedT[2], TotalLimit[2];
        // Arc steps of joins on each side and of caps.
        double ArcStep[2], CapArcStep;
        // A total miter distance whose square lies below SafeKSq is within its limit; a round join
        // whose |m| squared reaches StraightSq (or stays at or below BentSq) takes the cut miter (or
        // the arc). Both are chosen so that they agree with the rooted tests; NaN or -1 when unsure.
        double SafeKSq[2], StraightSq[2], BentSq[2];
    };
    struct Corner
    {
        StrokeVec p;
        StrokeVec uIn, uOut; // unit normals of the incoming and outgoing segments
        StrokeVec M[2];      // total miter points of sides 1 and 2
        // Their distances from p: K, or when KLazy only the wider side's squared distance, the root
        // taken when a join needs it.
        double K[2];
        double KSq;
        bool KLazy;
        bool Turn;    // side 2 is the inside
        bool Rev[2];  // a side got a plain offset because the path turns back
        bool CrossIn; // the segment from the previous corner crosses
    };
    struct Rails
    {
        int32_t S1, S2, F1, F2;
    };

    void computeWidths();
    Corner& stepRecord();
    // Moves the record one step and computes the corner at p.
    [[gnu::always_inline]] inline void computeCorner(StrokeVec a, StrokeVec p, StrokeVec b, double lenIn,
                                                     double lenOut);
    void straightCorner(StrokeVec p, StrokeVec u);
    [[gnu::always_inline]] void emitCorner();
    void emitMiter(const Corner& q, int outer, unsigned kind, const StrokeVec& innerTotal,
                   const StrokeVec& innerSolid);
    void emitRound(const Corner& q, int outer, const StrokeVec& innerTotal, const StrokeVec& innerSolid);
    // Total miter distance of side index s (side - 1), and whether it is within the side's limit.
    double cornerK(const Corner& q, int s) const;
    [[gnu::always_inline]] bool withinLimit(const Corner& q, int s) const;
    // Whether a round join's corner is straight enough for the cut miter; in is the inner side index.
    [[gnu::always_inline]] bool straight(const Corner& q, int in) const;
    bool nearlyStraight(double m, int inner) const
    {
        return CurveTolerance * 0.125 > 2 * W.SideW[inner] - m * W.SideT[inner];
    }
    // Segment quads with the outer side at index o.
    [[gnu::always_inline]] void placeQuads(int o, StrokeVec outerSolid, StrokeVec outerTotal,
                                           StrokeVec innerSolid, StrokeVec innerTotal);
    // Segment quads from the rails to new vertices at the given points (side 1 first), then the
    // crossed restart.
    // Inline: a call would pass the points in halves that the vertex writes load whole.
    [[gnu::always_inline]] void quads(StrokeVec s1, StrokeVec g1, StrokeVec s2, StrokeVec g2);
    void restartInner(const Corner& q, int inner);
    // One step of the outer side of a join to new vertices ns (solid) and nf (fringe).
    void outerStep(int outer, int32_t ns, int32_t nf);
    void buttCap(StrokeVec p, StrokeVec q, bool start);
    void roundCap(StrokeVec p, StrokeVec q, bool start);
    [[gnu::always_inline]] int32_t vertex(StrokeVec p, unsigned style, bool solid)
    {
        return Mesh.AddVertex(p.x, p.y, uint16_t(style), solid ? 1 : 0);
    }
    [[gnu::always_inline]] void triangle(int32_t a, int32_t b, int32_t c) { Mesh.AddTriangle(a, b, c); }
    void strokeClosed(uint32_t n);
    void strokeOpen(uint32_t n);

    StrokePointList Points;
    StrokeMesh Mesh;
    Widths W{};
    Rails R{};
    // The corner emitted next and the newest one, which it needs for its crossing; stepRecord makes
    // the newest the current one and hands out the other slot, cleared.
    Corner Record[2]{};
    unsigned Newest = 1;
    // The newest corner's outgoing segment is the next corner's incoming one.
    bool Chained = false;
};

} // namespace Lodestone::Render
