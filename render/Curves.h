#pragma once
// Curve geometry: flattening into a vertex sink, ray-crossing tests for hit testing unflattened
// shapes, and exact bounds of one curve under a matrix. Every recursion is bounded, so NaN and
// infinite coordinates end.
#include "render/Matrix2x4.h"
#include "render/TessellatorInterface.h"
#include "render/ToleranceParams.h"

namespace Lodestone::Render
{

// Flattens from the sink's last vertex; the last point added is the anchor.
void TessellateQuadCurve(TessellatorInterface* sink, const ToleranceParams& tol, float cx, float cy, float ax,
                         float ay);

// Flips parity once for every crossing of the curve with the horizontal ray left of p.
bool QuadCurveCrossings(bool parity, PointF start, PointF control, PointF end, PointF p);

// Bounds accumulator: callers seed it with the transformed start point.
struct CurveBounds
{
    float MinX, MinY, MaxX, MaxY;
    explicit CurveBounds(PointF p) : MinX(p.x), MinY(p.y), MaxX(p.x), MaxY(p.y) {}
    void Include(PointF p);
};

// Adds the extrema inside (0, 1) and the anchor of the transformed curve; p0 is the previous point.
void IncludeQuadBounds(CurveBounds& b, const Matrix2x4& m, PointF p0, PointF p1, PointF p2);
void IncludeCubicBounds(CurveBounds& b, const Matrix2x4& m, PointF p0, PointF p1, PointF p2, PointF p3);

} // namespace Lodestone::Render
