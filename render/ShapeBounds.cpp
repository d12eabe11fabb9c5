/*
 * Answers bounds and point-hit questions by walking a shape's paths and mapping their points into
 * the target space. PathWalker reads one path's header at a time, and the caller then either
 * visits that path's edges or skips them before asking for the next. Bounds grow from an inverted
 * box, so a result that no point reached stays recognisably invalid. Strokes take one of two
 * routes: the path itself is widened or measured by the stroke width, or the caller's stroker is
 * set up, fed the mapped path and asked for an outline, which goes to a sink that records only
 * extents or winding.
 */
#include "render/ShapeBounds.h"

#include "render/Curves.h"
#include "render/MeshGenerator.h"
#include "render/ShapeData.h"
#include "render/Stroker.h"

#include <cmath>

namespace Lodestone::Render
{

void MatrixPointTransformer::Transform(float* x, float* y) const
{
    // Both inputs are read into p before either is written, since x and y each depend on both.
    const PointF p = M.Transform({*x, *y});
    *x = p.x;
    *y = p.y;
}

float MatrixPointTransformer::GetScale() const
{
    // |m (k, k)| with k = sqrt(1/2), kept exact for unscaled matrices.
    const float x = M.M[0][0] + M.M[0][1], y = M.M[1][0] + M.M[1][1];
    // Identity gives x = y = 1 and exactly 1; scales of 3 and 4 give sqrt((9 + 16) * 0.5), about
    // 3.54.
    return std::sqrt((x * x + y * y) * 0.5f);
}

float MatrixPointTransformer::GetXScale() const
{
    // Length of the first matrix column, the image of the unit x vector, so rotation and skew
    // count but translation does not.
    return std::sqrt(M.M[0][0] * M.M[0][0] + M.M[1][0] * M.M[1][0]);
}

float MatrixPointTransformer::GetYScale() const
{
    // The second column likewise: the length of the image of the unit y vector.
    return std::sqrt(M.M[0][1] * M.M[0][1] + M.M[1][1] * M.M[1][1]);
}

namespace ShapeBounds
{

namespace
{

// Stroke indices come from files: one past the style count reads as no stroke. Fill indices only
// need to be non-zero: glyph outlines fill with index 1 and carry no styles.
unsigned CheckedStyle(unsigned index, unsigned count)
{
    // Indices are 1-based with 0 for no stroke, so index == count is the last valid style: with 3
    // styles, 3 stays 3 and 4 becomes 0.
    return index <= count ? index : 0;
}

// One pass over the paths. Rewind only restarts a reader's cursor (a morph interpolator's), so the
// walk keeps the shape logically const.
class PathWalker
{
public:
    explicit PathWalker(const ShapeDataInterface& shape)
        : Shape(shape), StrokeCount(shape.GetStrokeStyleCount())
    {
        // The rewind comes before the first read, so that a reader already used for an earlier
        // walk starts again from its first path.
        const_cast<ShapeDataInterface&>(shape).Rewind();
        Pos.Pos = shape.GetStartingPos();
    }
    // 0 at the end, 2 at a new group, 1 for another path.
    unsigned Next()
    {
        if (Shape.IsEmpty()) return 0;
        // Fills Start and Styles and moves Pos on to the path's edges. Each path must then be
        // consumed once, by Edges or Skip, before the next call, because all three share Pos.
        const unsigned r = Shape.ReadPathInfo(&Pos, Start, Styles);
        Styles[2] = CheckedStyle(Styles[2], StrokeCount);
        return r;
    }
    // True when exactly one side is filled: styles {1, 0} count, while {1, 2} and {0, 0} do not.
    // An edge with fill on both sides is no outer border of the filled area.
    bool CountsForFill() const { return (Styles[0] == 0) != (Styles[1] == 0); }
    unsigned Stroke() const { return Styles[2]; }
    void Skip() { Shape.SkipPathData(&Pos); }
    PointF StartPoint() const { return {Start[0], Start[1]}; }
    // f(kind, pen, coords) for each edge; kind 1 line, 2 quadratic, 3 cubic.
    template <class F>
    void Edges(F f)
    {
        PointF pen = StartPoint();
        float c[6];
        for (unsigned kind; (kind = Shape.ReadEdge(&Pos, c)) != 0;)
        {
            f(kind, pen, c);
            // The end point is the last pair the edge wrote: c[0..1] for a line, c[2..3] for a
            // quadratic, c[4..5] for a cubic. It becomes the pen only after f has seen the old
            // one.
            const unsigned last = kind == 1 ? 0 : kind == 2 ? 2 : 4;
            pen = {c[last], c[last + 1]};
        }
    }

    const ShapeDataInterface& Shape;
    const unsigned StrokeCount;
    ShapeReadPosition Pos;
    float Start[2] = {};
    unsigned Styles[3] = {};
};

CurveBounds EmptyAccumulator()
{
    // The constructor needs a point, but the origin must not count towards the bounds, so all four
    // limits are overwritten with the inverted box.
    CurveBounds b(PointF{});
    b.MinX = b.MinY = Empty.x1;
    b.MaxX = b.MaxY = Empty.x2;
    return b;
}

void IncludePath(CurveBounds& b, PathWalker& w, const Matrix2x4& m)
{
    // The start point is added by itself because a line edge contributes only its end.
    b.Include(m.Transform(w.StartPoint()));
    w.Edges(
        [&](unsigned kind, PointF pen, const float* c)
        {
            if (kind == 1)
                b.Include(m.Transform({c[0], c[1]}));
            else if (kind == 2)
                IncludeQuadBounds(b, m, pen, {c[0], c[1]}, {c[2], c[3]});
            else
                IncludeCubicBounds(b, m, pen, {c[0], c[1]}, {c[2], c[3]}, {c[4], c[5]});
        });
}

RectF ToRect(const CurveBounds& b)
{
    return {b.MinX, b.MinY, b.MaxX, b.MaxY};
}

void Union(RectF* r, const RectF& add)
{
    // A NaN side in add fails its comparison and leaves r as it was; an Empty r takes over every
    // side of an ordinary box.
    r->x1 = add.x1 < r->x1 ? add.x1 : r->x1;
    r->y1 = add.y1 < r->y1 ? add.y1 : r->y1;
    r->x2 = add.x2 > r->x2 ? add.x2 : r->x2;
    r->y2 = add.y2 > r->y2 ? add.y2 : r->y2;
}

// A sink for a stroker's outline that keeps only what a question needs.
class OutlineSink : public TessellatorInterface
{
public:
    void Clear() override {}
    float GetLastX() const override { return 0; }
    float GetLastY() const override { return 0; }
    void Transform(const Matrix2x4&) override {}
    const Matrix2x4& MapBoundsToRect(Matrix2x4* out, float, float, float, float) override
    {
        // The caller expects a usable matrix reference back, so out is set to identity instead of
        // being left unset.
        out->SetIdentity();
        return *out;
    }
    unsigned GetVertexCount() const override { return 0; }
    unsigned GetMeshCount() const override { return 0; }
    unsigned GetMeshVertexCount(unsigned) const override { return 0; }
    unsigned GetMeshTriangleCount(unsigned) const override { return 0; }
    void GetMesh(unsigned, TessMesh*) const override {}
    unsigned GetVertices(TessMesh*, TessVertex*, unsigned) const override { return 0; }
    void GetTrianglesI16(unsigned, uint16_t*, unsigned, unsigned) const override {}
};

// The bounds of the outline's points.
class OutlineBounds final : public OutlineSink
{
public:
    // Starts inverted, so an outline without vertices gives a box that IsValid rejects and
    // AddStrokeBounds leaves out.
    CurveBounds Bounds = EmptyAccumulator();
    void AddVertex(float x, float y) override { Bounds.Include({x, y}); }
    void ClosePath() override {}
    void FinalizePath(unsigned, unsigned, bool, bool) override {}
};

// The non-zero winding of the outline's contours around one point: the stroker's outline fills by
// that rule.
class OutlineWinding final : public OutlineSink
{
public:
    explicit OutlineWinding(PointF p) : P(p) {}
    int Winding = 0;
    void AddVertex(float x, float y) override
    {
        const PointF q{x, y};
        // The first vertex of a contour makes no edge; it is kept so that ClosePath can join the
        // last vertex back to it.
        if (!HasFirst)
            First = q, HasFirst = true;
        else
            edge(Prev, q);
        Prev = q;
    }
    void ClosePath() override
    {
        // Winding is only meaningful for closed contours, so the missing last edge is added here.
        // Closed keeps it from being counted twice when FinalizePath calls this again.
        if (HasFirst && !Closed) edge(Prev, First);
        Closed = true;
    }
    void FinalizePath(unsigned, unsigned, bool, bool) override
    {
        ClosePath();
        // Resets the contour state but not Winding, which sums over all contours of the outline.
        HasFirst = Closed = false;
    }

private:
    void edge(PointF a, PointF b)
    {
        // The sign tells on which side of the edge P lies. For P (0, 0) and the edge (1, -1) to
        // (1, 1), side is 2 and the winding rises by one; the same edge at x = -1 gives -2 and is
        // ignored. The tests on y are half-open, so a vertex exactly level with P is not counted
        // for both of its edges, and horizontal edges never count.
        const float side = (b.x - a.x) * (P.y - a.y) - (P.x - a.x) * (b.y - a.y);
        if (a.y <= P.y)
        {
            if (b.y > P.y && side > 0) ++Winding;
        }
        else if (b.y <= P.y && side < 0)
            --Winding;
    }
    PointF P, First{}, Prev{};
    bool HasFirst = false, Closed = false;
};

// Strokes with a join or start cap other than round need the stroker's outline.
bool NeedsOutline(const StrokeStyleType& style)
{
    return (style.Flags & (StrokeFlag_JoinMask | StrokeFlag_StartCapMask)) != 0;
}

void SetUpStroker(Stroker* s, const StrokeStyleType& style, float halfWidth, const ToleranceParams& tol)
{
    // One stroker serves many paths with different styles, so every setting is written each time.
    // The width passed in is half the scaled stroke width.
    s->SetHalfWidth(halfWidth);
    s->SetLineJoin(StrokeJoinOf(style.Flags));
    s->SetStartCap(StrokeStartCapOf(style.Flags));
    s->SetEndCap(StrokeEndCapOf(style.Flags));
    // Limits below 1, and NaN, which fails the comparison, become 1.
    s->SetMiterLimit(style.MiterLimit >= 1.0f ? style.MiterLimit : 1.0f);
    s->SetToleranceParams(tol);
}

float Distance(PointF a, PointF b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
}

// Chords for a curve whose control polygon strays dev from its chord: the flattening error falls with
// the square of the count. NaN and huge deviations stay within 1 and 64.
unsigned ChordCount(float dev)
{
    // A deviation of 4 gives sqrt(16) = 4 chords; 0.1 gives 0.63, rounded up to 1. The range
    // checks come before the cast because converting NaN or a huge float to unsigned is undefined.
    const float n = std::ceil(std::sqrt(dev * 4.0f));
    return n >= 1.0f ? (n <= 64.0f ? unsigned(n) : 64u) : 1u;
}

} // namespace

RectF Sanitize(const RectF& r)
{
    // The inverted Empty box also fails the check, so a shape with nothing to bound becomes all
    // zeros.
    return IsValid(r) ? r : RectF{};
}

float StrokeScale(const PointTransformer& t, uint32_t strokeFlags)
{
    // A stroke that ignores one axis takes its scale from the other; with both flags set the width
    // stays as authored.
    switch (strokeFlags & (StrokeFlag_NoVScale | StrokeFlag_NoHScale))
    {
    case 0:
        return t.GetScale();
    case StrokeFlag_NoVScale:
        return t.GetXScale();
    case StrokeFlag_NoHScale:
        return t.GetYScale();
    default:
        return 1.0f;
    }
}

RectF FillBounds(const ShapeDataInterface& shape, const Matrix2x4& m)
{
    CurveBounds b = EmptyAccumulator();
    PathWalker w(shape);
    while (w.Next())
    {
        // Paths that do not count must still be skipped, or the next header would be read from the
        // middle of their edges.
        if (w.CountsForFill())
            IncludePath(b, w, m);
        else
            w.Skip();
    }
    return ToRect(b);
}

void AddStrokeBounds(RectF* bounds, const ShapeDataInterface& shape, const Matrix2x4& m, Stroker* stroker,
                     const ToleranceParams* tolerance)
{
    const MatrixPointTransformer t(m);
    const ToleranceParams tol = tolerance ? *tolerance : ToleranceParams();
    PathWalker w(shape);
    while (w.Next())
    {
        if (!w.Stroke())
        {
            w.Skip();
            continue;
        }
        StrokeStyleType style;
        shape.GetStrokeStyle(w.Stroke(), &style);
        // With a style width of 10 and a uniform scale of 2, half is 10.
        const float half = style.Width * StrokeScale(t, style.Flags) * 0.5f;
        if (stroker && NeedsOutline(style) && half > 0.0f)
        {
            // The transformed path, curves flattened in the target, through the stroker.
            SetUpStroker(stroker, style, half, tol);
            // Points are transformed before stroking and half is already scaled, so the outline
            // comes out directly in the target space.
            stroker->AddVertex(m.Transform(w.StartPoint()).x, m.Transform(w.StartPoint()).y);
            w.Edges(
                [&](unsigned kind, PointF, const float* c)
                {
                    const PointF a = m.Transform({c[0], c[1]});
                    if (kind == 1)
                        stroker->AddVertex(a.x, a.y);
                    else if (kind == 2)
                    {
                        const PointF e = m.Transform({c[2], c[3]});
                        // No start point is passed, so the stroker must already hold the previous
                        // end as its last vertex; edges therefore have to be fed in order.
                        TessellateQuadCurve(stroker, tol, a.x, a.y, e.x, e.y);
                    }
                    else
                    {
                        const PointF b = m.Transform({c[2], c[3]}), e = m.Transform({c[4], c[5]});
                        TessellateCubicCurve(stroker, tol, a.x, a.y, b.x, b.y, e.x, e.y);
                    }
                });
            OutlineBounds outline;
            stroker->GenerateStroke(&outline);
            const RectF r = ToRect(outline.Bounds);
            if (IsValid(r)) Union(bounds, r);
            continue;
        }
        CurveBounds b = EmptyAccumulator();
        IncludePath(b, w, m);
        RectF r = ToRect(b);
        if (!IsValid(r)) continue;
        // Widening by half on every side covers round joins and caps: (0, 0, 100, 50) with half 10
        // becomes (-10, -10, 110, 60).
        if (half > 0.0f) r = {r.x1 - half, r.y1 - half, r.x2 + half, r.y2 + half};
        Union(bounds, r);
    }
}

RectF Compute(const ShapeDataInterface& shape, const Matrix2x4& m)
{
    RectF r = FillBounds(shape, m);
    // Without a stroker every stroke is bounded as a round one. If no fill counted, r is still
    // Empty and the first stroke box replaces it.
    if (shape.GetStrokeStyleCount() > 0) AddStrokeBounds(&r, shape, m, nullptr, nullptr);
    return r;
}

bool HitTestFill(const ShapeDataInterface& shape, const PointTransformer& t, float x, float y)
{
    const PointF p{x, y};
    auto map = [&](float px, float py)
    {
        t.Transform(&px, &py);
        return PointF{px, py};
    };
    bool parity = false, first = true;
    PathWalker w(shape);
    for (unsigned r; (r = w.Next()) != 0; first = false)
    {
        // Groups are filled separately: an odd count closed by the group's end is a hit.
        if (r == 2 && !first && parity) return true;
        // Parity restarts with each group, so overlapping groups cannot cancel each other out.
        if (r == 2) parity = false;
        if (!w.CountsForFill())
        {
            w.Skip();
            continue;
        }
        // prev follows the pen in mapped space, because the pen that Edges passes is still in
        // shape space.
        PointF prev = map(w.Start[0], w.Start[1]);
        w.Edges(
            [&](unsigned kind, PointF, const float* c)
            {
                if (kind == 1)
                {
                    const PointF e = map(c[0], c[1]);
                    // Ordering the ends by y makes the test independent of the edge's direction.
                    // For the edge (5, 0) to (5, 10), the point (7, 5) gives 20 and flips parity,
                    // while (3, 5) gives -20 and does not. The lower end is included and the upper
                    // excluded, so a shared vertex counts once and horizontal edges never do.
                    const PointF lo = prev.y <= e.y ? prev : e, up = prev.y <= e.y ? e : prev;
                    if (lo.y <= y && y < up.y && (x - up.x) * (up.y - lo.y) - (y - up.y) * (up.x - lo.x) > 0)
                        parity = !parity;
                    prev = e;
                }
                else if (kind == 2)
                {
                    const PointF c1 = map(c[0], c[1]), e = map(c[2], c[3]);
                    parity = QuadCurveCrossings(parity, prev, c1, e, p);
                    prev = e;
                }
                else
                {
                    const PointF c1 = map(c[0], c[1]), c2 = map(c[2], c[3]), e = map(c[4], c[5]);
                    parity = CubicCurveCrossings(parity, prev, c1, c2, e, p);
                    prev = e;
                }
            });
    }
    return parity;
}

bool HitTest(const ShapeDataInterface& shape, const Matrix2x4& m, float x, float y, bool withStrokes,
             const PointTransformer* scale9, Stroker* stroker)
{
    const MatrixPointTransformer plain(m);
    // A fill-only question uses m even when scale9 is given.
    if (!withStrokes) return HitTestFill(shape, plain, x, y);
    const PointTransformer& t = scale9 ? *scale9 : plain;
    if (HitTestFill(shape, t, x, y)) return true;
    if (shape.GetStrokeStyleCount() == 0) return false;
    auto map = [&](float px, float py)
    {
        t.Transform(&px, &py);
        return PointF{px, py};
    };
    PathWalker w(shape);
    while (w.Next())
    {
        if (!w.Stroke())
        {
            w.Skip();
            continue;
        }
        StrokeStyleType style;
        shape.GetStrokeStyle(w.Stroke(), &style);
        const float width = style.Width * StrokeScale(t, style.Flags);
        FlattenedPathSet set;
        // Once ok turns false no more points are added, but the walk goes on so that the path's
        // edges are consumed.
        bool ok = set.StartPath();
        PointF prev = map(w.Start[0], w.Start[1]);
        ok = ok && set.AddPoint(prev);
        w.Edges(
            [&](unsigned kind, PointF, const float* c)
            {
                if (kind == 1)
                {
                    prev = map(c[0], c[1]);
                    ok = ok && set.AddPoint(prev);
                    return;
                }
                const PointF p0 = prev, p1 = map(c[0], c[1]), p2 = map(c[2], c[3]);
                if (kind == 2)
                {
                    // Half the distance from the chord's middle to the control point is how far
                    // the curve bulges. For (0, 0), (10, 16), (20, 0) that is 8, giving sqrt(32)
                    // rounded up to 6 chords. Flattening works on mapped points, so the count
                    // follows the size in the target space.
                    const float dev = Distance({(p0.x + p2.x) * 0.5f, (p0.y + p2.y) * 0.5f}, p1) * 0.5f;
                    const unsigned n = ChordCount(dev);
                    for (unsigned i = 1; i <= n && ok; ++i)
                    {
                        // i starts at 1 because p0 is already in the set; at i = n, s is exactly 1
                        // and the last point lands on p2.
                        const float s = float(i) / float(n), u = 1 - s;
                        ok = set.AddPoint({u * u * p0.x + 2 * u * s * p1.x + s * s * p2.x,
                                           u * u * p0.y + 2 * u * s * p1.y + s * s * p2.y});
                    }
                    prev = p2;
                    return;
                }
                const PointF p3 = map(c[4], c[5]);
                const float d1 = Distance({(p0.x + p2.x) * 0.5f, (p0.y + p2.y) * 0.5f}, p1);
                const float d2 = Distance({(p1.x + p3.x) * 0.5f, (p1.y + p3.y) * 0.5f}, p2);
                // The control point that strays further decides: d1 = 6 and d2 = 4 give 9, hence
                // sqrt(36) = 6 chords.
                const unsigned n = ChordCount((d1 > d2 ? d1 : d2) * 1.5f);
                for (unsigned i = 1; i <= n && ok; ++i)
                {
                    const float s = float(i) / float(n), u = 1 - s;
                    const float w0 = u * u * u, w1 = 3 * u * u * s, w2 = 3 * u * s * s, w3 = s * s * s;
                    ok = set.AddPoint({w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x,
                                       w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y});
                }
                prev = p3;
            });
        if (stroker && NeedsOutline(style) && width > 0.0f)
        {
            // The stroker takes half the width, whereas HitTestStroke below is given the full
            // width.
            SetUpStroker(stroker, style, width * 0.5f, ToleranceParams());
            for (unsigned i = 0; i < set.GetPointCount(); ++i)
                stroker->AddVertex(set.GetPoint(i).x, set.GetPoint(i).y);
            OutlineWinding outline({x, y});
            stroker->GenerateStroke(&outline);
            // Either sign is a hit, since the outline's contours may run in either direction.
            if (outline.Winding != 0) return true;
            continue;
        }
        // A path the heap could not hold is tested as far as it got.
        if (set.HitTestStroke(width, x, y)) return true;
    }
    return false;
}

} // namespace ShapeBounds

unsigned StrokeJoinOf(uint32_t flags)
{
    // Both 0x00 and 0x30 fall through to round, so an undefined bit pattern still gives a valid
    // join.
    return (flags & 0x30) == 0x10 ? Join_Bevel : (flags & 0x30) == 0x20 ? Join_MiterCut : Join_Round;
}

unsigned StrokeStartCapOf(uint32_t flags)
{
    // Same scheme two bits higher: 0x80 gives a square cap, 0x00 and 0xC0 a round one.
    return (flags & 0xC0) == 0x40 ? Cap_Butt : (flags & 0xC0) == 0x80 ? Cap_Square : Cap_Round;
}

unsigned StrokeEndCapOf(uint32_t flags)
{
    return (flags & 0x300) == 0x100 ? Cap_Butt : (flags & 0x300) == 0x200 ? Cap_Square : Cap_Round;
}

} // namespace Lodestone::Render
