#include "render/ShapeBounds.h"

#include "render/Curves.h"
#include "render/ShapeData.h"

#include <cmath>

namespace Lodestone::Render
{

void MatrixPointTransformer::Transform(float* x, float* y) const
{
    const PointF p = M.Transform({*x, *y});
    *x = p.x;
    *y = p.y;
}

float MatrixPointTransformer::GetScale() const
{
    // |m (k, k)| with k = sqrt(1/2), kept exact for unscaled matrices.
    const float x = M.M[0][0] + M.M[0][1], y = M.M[1][0] + M.M[1][1];
    return std::sqrt((x * x + y * y) * 0.5f);
}

float MatrixPointTransformer::GetXScale() const
{
    return std::sqrt(M.M[0][0] * M.M[0][0] + M.M[1][0] * M.M[1][0]);
}

float MatrixPointTransformer::GetYScale() const
{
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
        const_cast<ShapeDataInterface&>(shape).Rewind();
        Pos.Pos = shape.GetStartingPos();
    }
    // 0 at the end, 2 at a new group, 1 for another path.
    unsigned Next()
    {
        if (Shape.IsEmpty()) return 0;
        const unsigned r = Shape.ReadPathInfo(&Pos, Start, Styles);
        Styles[2] = CheckedStyle(Styles[2], StrokeCount);
        return r;
    }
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
    CurveBounds b(PointF{});
    b.MinX = b.MinY = Empty.x1;
    b.MaxX = b.MaxY = Empty.x2;
    return b;
}

void IncludePath(CurveBounds& b, PathWalker& w, const Matrix2x4& m)
{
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
    r->x1 = add.x1 < r->x1 ? add.x1 : r->x1;
    r->y1 = add.y1 < r->y1 ? add.y1 : r->y1;
    r->x2 = add.x2 > r->x2 ? add.x2 : r->x2;
    r->y2 = add.y2 > r->y2 ? add.y2 : r->y2;
}

float Distance(PointF a, PointF b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
}

// Chords for a curve whose control polygon strays dev from its chord: the flattening error falls with
// the square of the count. NaN and huge deviations stay within 1 and 64.
unsigned ChordCount(float dev)
{
    const float n = std::ceil(std::sqrt(dev * 4.0f));
    return n >= 1.0f ? (n <= 64.0f ? unsigned(n) : 64u) : 1u;
}

} // namespace

RectF Sanitize(const RectF& r)
{
    return IsValid(r) ? r : RectF{};
}

float StrokeScale(const PointTransformer& t, uint32_t strokeFlags)
{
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
        if (w.CountsForFill())
            IncludePath(b, w, m);
        else
            w.Skip();
    }
    return ToRect(b);
}

void AddStrokeBounds(RectF* bounds, const ShapeDataInterface& shape, const Matrix2x4& m)
{
    const MatrixPointTransformer t(m);
    PathWalker w(shape);
    while (w.Next())
    {
        if (!w.Stroke())
        {
            w.Skip();
            continue;
        }
        CurveBounds b = EmptyAccumulator();
        IncludePath(b, w, m);
        RectF r = ToRect(b);
        if (!IsValid(r)) continue;
        StrokeStyleType style;
        shape.GetStrokeStyle(w.Stroke(), &style);
        const float half = style.Width * StrokeScale(t, style.Flags) * 0.5f;
        if (half > 0.0f) r = {r.x1 - half, r.y1 - half, r.x2 + half, r.y2 + half};
        Union(bounds, r);
    }
}

RectF Compute(const ShapeDataInterface& shape, const Matrix2x4& m)
{
    RectF r = FillBounds(shape, m);
    if (shape.GetStrokeStyleCount() > 0) AddStrokeBounds(&r, shape, m);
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
        if (r == 2) parity = false;
        if (!w.CountsForFill())
        {
            w.Skip();
            continue;
        }
        PointF prev = map(w.Start[0], w.Start[1]);
        w.Edges(
            [&](unsigned kind, PointF, const float* c)
            {
                if (kind == 1)
                {
                    const PointF e = map(c[0], c[1]);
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
             const PointTransformer* scale9)
{
    const MatrixPointTransformer plain(m);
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
                    const float dev = Distance({(p0.x + p2.x) * 0.5f, (p0.y + p2.y) * 0.5f}, p1) * 0.5f;
                    const unsigned n = ChordCount(dev);
                    for (unsigned i = 1; i <= n && ok; ++i)
                    {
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
        // A path the heap could not hold is tested as far as it got.
        if (set.HitTestStroke(width, x, y)) return true;
    }
    return false;
}

} // namespace ShapeBounds

} // namespace Lodestone::Render
