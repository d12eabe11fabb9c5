#pragma once
// Curve geometry: flattening into a vertex sink, ray-crossing tests for hit testing unflattened
// shapes, and exact bounds of one curve under a matrix. Every recursion is bounded, so NaN and
// infinite coordinates end.
#include "kernel/Array.h"
#include "render/Float4.h"
#include "render/Matrix2x4.h"
#include "render/TessellatorInterface.h"
#include "render/ToleranceParams.h"

#include <cstdint>
#include <utility>

namespace Lodestone::Render
{

// Flattens from the sink's last vertex; the last point added is the anchor.
void TessellateQuadCurve(TessellatorInterface* sink, const ToleranceParams& tol, float cx, float cy, float ax,
                         float ay);

void TessellateCubicCurve(TessellatorInterface* sink, const ToleranceParams& tol, float c1x, float c1y,
                          float c2x, float c2y, float ax, float ay);

// Quadratic pieces (control, end) of a chain; 32 stay inside the list, then 64 on the heap that
// holds the list (the global heap for a list on the stack), doubling.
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
    unsigned GetCapacity() const { return Capacity; }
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
namespace CurvesDetail
{
// The crossing test proper, for a point inside the control triangle's y range and not left of it.
bool QuadCrossingsInHull(bool parity, PointF start, PointF control, PointF end, PointF p);
} // namespace CurvesDetail

// The curve lies inside its control triangle: a ray below, on or above the triangle's y range, or a
// point left of it, meets nothing. Most pairs of a hit test end in this inline part, before any
// division or branch on the curve's orientation (min and max compile to plain instructions).
inline bool QuadCurveCrossings(bool parity, PointF start, PointF control, PointF end, PointF p)
{
    auto lesser = [](float a, float b) { return a < b ? a : b; };
    auto greater = [](float a, float b) { return a > b ? a : b; };
    if (!(lesser(lesser(start.y, end.y), control.y) <= p.y &&
          p.y < greater(greater(start.y, end.y), control.y)))
        return parity;
    if (p.x <= lesser(lesser(start.x, end.x), control.x)) return parity;
    return CurvesDetail::QuadCrossingsInHull(parity, start, control, end, p);
}
bool CubicCurveCrossings(bool parity, PointF start, PointF c1, PointF c2, PointF end, PointF p);

namespace Math2D
{
// Signed distance of (x, y) from the line through (x1, y1) and (x2, y2), with the sign of
// (x2 - x1)(y - y1) - (y2 - y1)(x - x1); the plain distance to (x1, y1) when the two coincide.
float LinePointDistance(float x1, float y1, float x2, float y2, float x, float y);
} // namespace Math2D

// Absolute distance of p to the infinite line through a and b; the distance to a when a = b.
float LinePointDistance(PointF a, PointF b, PointF p);

// Plain records in fixed pages of PageSize from the global heap: growing never moves a record.
template <class T, unsigned PageSize>
class PagedArrayPOD
{
    static_assert((PageSize & (PageSize - 1)) == 0, "pages hold a power of two of records");

public:
    PagedArrayPOD() = default;
    PagedArrayPOD(const PagedArrayPOD&) = delete;
    PagedArrayPOD& operator=(const PagedArrayPOD&) = delete;
    ~PagedArrayPOD()
    {
        for (uint64_t i = 0; i < Pages.GetSize(); ++i)
            ArrayHeapGlobal::Free(Pages[i]);
    }

    unsigned GetSize() const { return Size; }
    unsigned GetPageCount() const { return unsigned(Pages.GetSize()); }
    T& operator[](unsigned i) { return Pages[i / PageSize][i % PageSize]; }
    const T& operator[](unsigned i) const { return Pages[i / PageSize][i % PageSize]; }
    T& Back() { return (*this)[Size - 1]; }
    // False when the heap refuses a page; the record is dropped.
    bool PushBack(const T& v)
    {
        if (Size == Pages.GetSize() * PageSize)
        {
            T* page = static_cast<T*>(ArrayHeapGlobal::Alloc(this, sizeof(T) * PageSize));
            if (!page) return false;
            if (!Pages.PushBack(page))
            {
                ArrayHeapGlobal::Free(page);
                return false;
            }
        }
        (*this)[Size++] = v;
        return true;
    }

private:
    ArrayPOD<T*> Pages;
    unsigned Size = 0;
};

// Flattened paths of a shape for hit testing; the shape hit test fills it. Points live in pages of
// 16, path records (first point, point count) in pages of 4.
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
    unsigned GetPathCount() const { return Paths.GetSize(); }
    unsigned GetPointCount() const { return Points.GetSize(); }
    const Path& GetPath(unsigned i) const { return Paths[i]; }
    PointF GetPoint(unsigned i) const { return Points[i]; }

    // Non-zero winding; half-open in y (lower end inside), strict in x.
    bool HitTestFill(float x, float y) const;
    // Within width / 2 of a segment or of a point.
    bool HitTestStroke(float width, float x, float y) const;

private:
    PagedArrayPOD<PointF, 16> Points;
    PagedArrayPOD<Path, 4> Paths;
};

// Sorts the records of a[first, end) by less: median-of-three quicksort with the larger part put
// aside on a fixed stack and the smaller part sorted first, insertion sort below 10 records. Works
// on any array with operator[] (flat or paged). The scans are bounded by the range, so a predicate
// that is not a strict order leaves the records unsorted but never reaches outside the range.
template <class A, class Less>
void RangeSort(A& a, unsigned first, unsigned end, Less less)
{
    using std::swap;
    if (end <= first || end - first < 2) return;
    // The smaller part first keeps the pending ranges below log2 of the record count.
    unsigned stack[64];
    unsigned depth = 0;
    unsigned base = first, limit = end;
    for (;;)
    {
        unsigned len = limit - base;
        if (len > 9)
        {
            swap(a[base + len / 2], a[base]);
            unsigned i = base + 1, j = limit - 1;
            // Second <= first (the pivot) <= last: both scans meet a stopper.
            if (less(a[j], a[i])) swap(a[j], a[i]);
            if (less(a[base], a[i])) swap(a[base], a[i]);
            if (less(a[j], a[base])) swap(a[j], a[base]);
            for (;;)
            {
                do
                    ++i;
                while (i < limit - 1 && less(a[i], a[base]));
                do
                    --j;
                while (j > base && less(a[base], a[j]));
                if (i > j) break;
                swap(a[i], a[j]);
            }
            swap(a[base], a[j]);
            if (j - base > limit - i)
            {
                stack[depth++] = base;
                stack[depth++] = j;
                base = i;
            }
            else
            {
                stack[depth++] = i;
                stack[depth++] = limit;
                limit = j;
            }
        }
        else
        {
            for (unsigned i = base + 1; i < limit; ++i)
                for (unsigned j = i; j > base && less(a[j], a[j - 1]); --j)
                    swap(a[j], a[j - 1]);
            if (depth == 0) break;
            limit = stack[--depth];
            base = stack[--depth];
        }
    }
}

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

// Adds the extrema inside (0, 1) and the anchor of the transformed curve; p0 is the previous point.
// Inline: path walks call it once per edge, and the start's transform is shared with the caller's.
inline void IncludeQuadBounds(CurveBounds& b, const Matrix2x4& m, PointF q0, PointF q1, PointF q2)
{
    PointF p0 = m.Transform(q0), p1 = m.Transform(q1), p2 = m.Transform(q2);
    // Both axes at once, without a branch (on random curves a test mispredicts half the time): each
    // axis's extremum parameter, clamped to [0, 1]. Outside (0, 1) the clamp lands on an end, which
    // the box holds already; a NaN parameter lands on 0; a zero denominator means the coordinate is
    // linear in t, where every t gives a value between the ends. The other coordinate of an
    // extremum lies inside the curve's range on its axis, so each axis takes only its own value.
    Float4 a = Float4::Set(p0.x, p0.y, 0, 0), k = Float4::Set(p1.x, p1.y, 0, 0),
           c = Float4::Set(p2.x, p2.y, 0, 0);
    Float4 zero = Float4::Splat(0), one = Float4::Splat(1), two = Float4::Splat(2);
    Float4 t = Float4::Min(Float4::Max((a - k) / (a - two * k + c), zero), one);
    // The curve's value in Bernstein form: a rounded t changes it only to second order, where
    // shortcuts such as a + t(k - a) change it to first order.
    Float4 u = one - t;
    Float4 v = u * u * a + two * u * t * k + t * t * c;
    b.IncludeX(v.Lane<0>());
    b.IncludeY(v.Lane<1>());
    b.Include(p2);
}

// The same for a cubic: the roots of the derivative on each axis.
void IncludeCubicBounds(CurveBounds& b, const Matrix2x4& m, PointF p0, PointF p1, PointF p2, PointF p3);

} // namespace Lodestone::Render
