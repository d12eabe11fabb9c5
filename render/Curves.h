#pragma once
// Curve geometry: flattening into a vertex sink, ray-crossing tests for hit testing unflattened
// shapes, and exact bounds of one curve under a matrix. Every recursion is bounded, so NaN and
// infinite coordinates end.
#include "kernel/Array.h"
#include "render/Matrix2x4.h"
#include "render/TessellatorInterface.h"
#include "render/ToleranceParams.h"

namespace Lodestone::Render
{

// Flattens from the sink's last vertex; the last point added is the anchor.
void TessellateQuadCurve(TessellatorInterface* sink, const ToleranceParams& tol, float cx, float cy, float ax,
                         float ay);

void TessellateCubicCurve(TessellatorInterface* sink, const ToleranceParams& tol, float c1x, float c1y,
                          float c2x, float c2y, float ax, float ay);

// Quadratic pieces (control, end) of a chain; 32 stay inside the list, then 64 on the heap, doubling.
class QuadraticList
{
public:
    struct Piece
    {
        PointF Control, End;
    };
    QuadraticList() = default;
    QuadraticList(const QuadraticList&) = delete;
    QuadraticList& operator=(const QuadraticList&) = delete;
    ~QuadraticList();
    // False when the heap refuses; the piece is dropped.
    bool Append(PointF control, PointF end);
    unsigned GetSize() const { return Size; }
    const Piece& operator[](unsigned i) const { return pData[i]; }
    bool IsInline() const { return pData == Inline; }

private:
    Piece Inline[32];
    Piece* pData = Inline;
    unsigned Size = 0, Capacity = 32;
};

// Appends quadratics approximating the cubic from p0. Recursion stops at depth 16 with one piece.
void CubicToQuadratics(PointF p0, PointF p1, PointF p2, PointF p3, QuadraticList* out);

// Flips parity once for every crossing of the curve with the horizontal ray left of p.
bool QuadCurveCrossings(bool parity, PointF start, PointF control, PointF end, PointF p);
bool CubicCurveCrossings(bool parity, PointF start, PointF c1, PointF c2, PointF end, PointF p);

// Absolute distance of p to the infinite line through a and b; the distance to a when a = b.
float LinePointDistance(PointF a, PointF b, PointF p);

// Flattened paths of a shape for hit testing; the shape hit test fills it.
class FlattenedPathSet
{
public:
    struct Path
    {
        unsigned First, Count;
    };
    // Starts a new path; the following points belong to it.
    bool StartPath();
    bool AddPoint(PointF p);
    unsigned GetPathCount() const { return unsigned(Paths.GetSize()); }
    unsigned GetPointCount() const { return unsigned(Points.GetSize()); }

    // Non-zero winding; half-open in y (lower end inside), strict in x.
    bool HitTestFill(float x, float y) const;
    // Within width / 2 of a segment or of a point.
    bool HitTestStroke(float width, float x, float y) const;

private:
    ArrayPOD<PointF> Points;
    ArrayPOD<Path> Paths;
};

// Bounds accumulator: callers seed it with the transformed start point.
struct CurveBounds
{
    float MinX, MinY, MaxX, MaxY;
    explicit CurveBounds(PointF p) : MinX(p.x), MinY(p.y), MaxX(p.x), MaxY(p.y) {}
    void Include(PointF p)
    {
        IncludeX(p.x);
        IncludeY(p.y);
    }
    // Plain compares become min/max instructions; a NaN value leaves the box as it was.
    void IncludeX(float x)
    {
        MinX = x < MinX ? x : MinX;
        MaxX = x > MaxX ? x : MaxX;
    }
    void IncludeY(float y)
    {
        MinY = y < MinY ? y : MinY;
        MaxY = y > MaxY ? y : MaxY;
    }
};

namespace CurvesDetail
{
// One coordinate of a quadratic at its extremum when that lies inside (0, 1); else the start value,
// which the box already holds (or NaN, which the box ignores). The inside test is a factor, not a
// branch: on random curves a branch mispredicts half the time.
inline float QuadExtremum(float a, float k, float c)
{
    float den = a - 2 * k + c;
    float t = (a - k) / (den != 0 ? den : 1.0f);
    float inside = float((t > 0) & (t < 1) & (den != 0));
    // At the extremum a + 2t(k - a) + t^2 den reduces to a + t(k - a).
    return a + inside * (t * (k - a));
}
} // namespace CurvesDetail

// Adds the extrema inside (0, 1) and the anchor of the transformed curve; p0 is the previous point.
// Inline: path walks call it once per edge, and the start's transform is shared with the caller's.
inline void IncludeQuadBounds(CurveBounds& b, const Matrix2x4& m, PointF q0, PointF q1, PointF q2)
{
    PointF p0 = m.Transform(q0), p1 = m.Transform(q1), p2 = m.Transform(q2);
    // Each axis takes only its own extremum: the other coordinate of that point lies inside the
    // curve's range on its axis anyway.
    b.IncludeX(CurvesDetail::QuadExtremum(p0.x, p1.x, p2.x));
    b.IncludeY(CurvesDetail::QuadExtremum(p0.y, p1.y, p2.y));
    b.Include(p2);
}
void IncludeCubicBounds(CurveBounds& b, const Matrix2x4& m, PointF p0, PointF p1, PointF p2, PointF p3);

} // namespace Lodestone::Render
