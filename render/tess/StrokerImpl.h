#pragma once
// The outline stroker: a centre line becomes the closed outline of its stroke, the two sides offset
// by HalfWidth with a join at every corner and a cap at each end of an open path, written point by
// point into a sink (the fill tessellator in stroker-output mode, or a point sink). It triangulates
// nothing; its own mesh slots report an empty mesh.
//
// An open path gives one contour (first side, end cap, second side, start cap closing it); a closed
// path gives two, one per side. Every contour ends with the sink's ClosePath and FinalizePath with
// the styles 0 and 1.
//
// Memory: the centre line lives on the toolkit's stroker heap, which Clear releases (the other
// strokers of the toolkit share it). Threading: one user at a time.
#include "render/Stroker.h"
#include "render/tess/StrokeGeometry.h"
#include "render/tess/StrokePointList.h"

namespace Lodestone::Render
{

class StrokerImpl final : public Stroker
{
public:
    explicit StrokerImpl(LinearHeap* heap);

    void Clear() override;
    float GetLastX() const override { return Points.GetLastX(); }
    float GetLastY() const override { return Points.GetLastY(); }
    void AddVertex(float x, float y) override { Points.Add(x, y); }
    void ClosePath() override;
    void FinalizePath(unsigned, unsigned, bool, bool) override {}
    void Transform(const Matrix2x4&) override {}
    const Matrix2x4& MapBoundsToRect(Matrix2x4* out, float, float, float, float) override;
    unsigned GetVertexCount() const override { return 0; }
    unsigned GetMeshCount() const override { return 0; }
    unsigned GetMeshVertexCount(unsigned) const override { return 0; }
    unsigned GetMeshTriangleCount(unsigned) const override { return 0; }
    void GetMesh(unsigned, TessMesh*) const override {}
    unsigned GetVertices(TessMesh*, TessVertex*, unsigned) const override { return 0; }
    void GetTrianglesI16(unsigned, uint16_t*, unsigned, unsigned) const override {}

    void SetHalfWidth(float w) override { HalfWidth = w; }
    void SetLineJoin(unsigned join) override { LineJoin = join; }
    void SetStartCap(unsigned cap) override { StartCap = cap; }
    void SetEndCap(unsigned cap) override { EndCap = cap; }
    void SetMiterLimit(float limit) override { MiterLimit = limit; }
    void SetToleranceParams(const ToleranceParams& params) override;
    void GenerateStroke(TessellatorInterface* sink) override;
    void GenerateOffsetContour(TessellatorInterface* sink, bool reverse) override;

    const StrokePointList& GetPoints() const { return Points; }

    float HalfWidth = 1.0f;
    unsigned LineJoin = Join_Round;
    unsigned StartCap = Cap_Round;
    unsigned EndCap = Cap_Round;
    float MiterLimit = 3.0f;
    float CurveTolerance = 1.0f;
    float IntersectionEpsilon = 0.01f;
    bool Closed = false;

private:
    StrokeVec point(uint32_t i) const { return {Points[i].x, Points[i].y}; }
    // Length of the segment between neighbours i and j (either order, cyclic).
    double segmentLength(uint32_t i, uint32_t j) const;
    StrokeVec offset(StrokeVec a, StrokeVec b, double len) const;
    void emit(StrokeVec p);
    void corner(uint32_t prev, uint32_t at, uint32_t next);
    void cap(uint32_t at, uint32_t towards, unsigned kind);
    void miter(const StrokeVec& a, const StrokeVec& p, const StrokeVec& b, const StrokeVec& o1,
               const StrokeVec& o2, unsigned kind, double limit, double eps, double mid);
    void roundJoin(const StrokeVec& p, const StrokeVec& o1, const StrokeVec& o2);
    void finishContour();
    void emptyPath();

    LinearHeap* pHeap;
    StrokePointList Points;
    TessellatorInterface* pSink = nullptr;
};

} // namespace Lodestone::Render
