// Bounds and point tests of ShapeMeshProvider. Plain shapes go to ShapeBounds; a morph between its
// ends is mixed edge by edge here until the morph interpolator reads as shape data.
#include "render/Curves.h"
#include "render/ShapeBounds.h"
#include "render/ShapeData.h"

#include <vector>

namespace Lodestone::Render
{

namespace
{

PointF Lerp(PointF a, PointF b, float t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

// One edge as a cubic when the two sides of a morph disagree on its kind.
void AsCubic(unsigned kind, PointF pen, const float* c, PointF out[3])
{
    const PointF p1{c[0], c[1]};
    if (kind == 1)
    {
        out[0] = Lerp(pen, p1, 1.0f / 3);
        out[1] = Lerp(pen, p1, 2.0f / 3);
        out[2] = p1;
    }
    else if (kind == 2)
    {
        const PointF a{c[2], c[3]};
        out[0] = Lerp(pen, p1, 2.0f / 3);
        out[1] = Lerp(a, p1, 2.0f / 3);
        out[2] = a;
    }
    else
    {
        out[0] = p1;
        out[1] = {c[2], c[3]};
        out[2] = {c[4], c[5]};
    }
}

PointF EndPoint(unsigned kind, const float* c)
{
    return kind == 1 ? PointF{c[0], c[1]} : kind == 2 ? PointF{c[2], c[3]} : PointF{c[4], c[5]};
}

// Calls v.Start(p, reversed), v.Line(p), v.Quad(c, a), v.Cubic(c1, c2, a), v.End() for every path with
// exactly one fill side set; reversed when that side is fill 0, so all outlines turn the same way.
template <class Visitor>
void WalkFilledPaths(const ShapeDataInterface* a, const ShapeDataInterface* b, float t, Visitor& v)
{
    if (!a || a->IsEmpty()) return;
    if (b && (b->IsEmpty() || t == 0.0f)) b = nullptr;
    ShapeReadPosition pa, pb;
    pa.Pos = a->GetStartingPos();
    if (b) pb.Pos = b->GetStartingPos();
    float ca[6], cb[6];
    unsigned sa[3], sb[3];
    for (;;)
    {
        if (!a->ReadPathInfo(&pa, ca, sa)) return;
        bool withB = b && b->ReadPathInfo(&pb, cb, sb);
        if (!withB) b = nullptr;
        if ((sa[0] == 0) == (sa[1] == 0))
        {
            a->SkipPathData(&pa);
            if (withB) b->SkipPathData(&pb);
            continue;
        }
        PointF penA{ca[0], ca[1]}, penB{withB ? cb[0] : 0, withB ? cb[1] : 0};
        v.Start(withB ? Lerp(penA, penB, t) : penA, sa[1] == 0);
        for (;;)
        {
            const unsigned ka = a->ReadEdge(&pa, ca);
            unsigned kb = withB ? b->ReadEdge(&pb, cb) : 0;
            if (!ka)
            {
                if (kb) b->SkipPathData(&pb);
                break;
            }
            if (withB && !kb) withB = false; // the end shape's path ran out: the start shape goes on
            if (!withB)
            {
                if (ka == 1)
                    v.Line({ca[0], ca[1]});
                else if (ka == 2)
                    v.Quad({ca[0], ca[1]}, {ca[2], ca[3]});
                else
                    v.Cubic({ca[0], ca[1]}, {ca[2], ca[3]}, {ca[4], ca[5]});
                penA = EndPoint(ka, ca);
                continue;
            }
            if (ka == kb && ka == 1)
                v.Line(Lerp({ca[0], ca[1]}, {cb[0], cb[1]}, t));
            else if (ka == kb && ka == 2)
                v.Quad(Lerp({ca[0], ca[1]}, {cb[0], cb[1]}, t), Lerp({ca[2], ca[3]}, {cb[2], cb[3]}, t));
            else
            {
                PointF qa[3], qb[3];
                AsCubic(ka, penA, ca, qa);
                AsCubic(kb, penB, cb, qb);
                v.Cubic(Lerp(qa[0], qb[0], t), Lerp(qa[1], qb[1], t), Lerp(qa[2], qb[2], t));
            }
            penA = EndPoint(ka, ca);
            penB = EndPoint(kb, cb);
        }
        v.End();
    }
}

struct BoundsVisitor
{
    explicit BoundsVisitor(const Matrix2x4& m) : M(m) {}
    const Matrix2x4& M;
    bool Any = false;
    CurveBounds B{PointF{}};
    PointF Pen;

    void Start(PointF p, bool) { Pen = p; }
    void Seed()
    {
        if (!Any) B = CurveBounds(M.Transform(Pen));
        Any = true;
        B.Include(M.Transform(Pen));
    }
    void Line(PointF p)
    {
        Seed();
        B.Include(M.Transform(p));
        Pen = p;
    }
    void Quad(PointF c, PointF a)
    {
        Seed();
        IncludeQuadBounds(B, M, Pen, c, a);
        Pen = a;
    }
    void Cubic(PointF c1, PointF c2, PointF a)
    {
        Seed();
        IncludeCubicBounds(B, M, Pen, c1, c2, a);
        Pen = a;
    }
    void End() {}
};

// Curves become 16 chords each: enough for the interim test.
struct FlattenVisitor
{
    explicit FlattenVisitor(FlattenedPathSet& set) : Set(set) {}
    FlattenedPathSet& Set;
    std::vector<PointF> Points;
    bool Reversed = false;

    void Start(PointF p, bool reversed)
    {
        Points.assign(1, p);
        Reversed = reversed;
    }
    void Line(PointF p) { Points.push_back(p); }
    void Quad(PointF c, PointF a)
    {
        const PointF p0 = Points.back();
        for (int i = 1; i <= 16; ++i)
        {
            const float t = float(i) / 16, u = 1 - t;
            Points.push_back(
                {u * u * p0.x + 2 * u * t * c.x + t * t * a.x, u * u * p0.y + 2 * u * t * c.y + t * t * a.y});
        }
    }
    void Cubic(PointF c1, PointF c2, PointF a)
    {
        const PointF p0 = Points.back();
        for (int i = 1; i <= 16; ++i)
        {
            const float t = float(i) / 16, u = 1 - t;
            const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
            Points.push_back(
                {w0 * p0.x + w1 * c1.x + w2 * c2.x + w3 * a.x, w0 * p0.y + w1 * c1.y + w2 * c2.y + w3 * a.y});
        }
    }
    void End()
    {
        if (Points.size() < 2 || !Set.StartPath()) return;
        if (Reversed)
            for (size_t i = Points.size(); i-- > 0;)
                Set.AddPoint(Points[i]);
        else
            for (const PointF& p : Points)
                Set.AddPoint(p);
    }
};

} // namespace

namespace
{

bool IsMorphing(const ShapeDataInterface* endShape, float ratio)
{
    return endShape && !endShape->IsEmpty() && ratio != 0.0f;
}

} // namespace

bool ShapeMeshProvider::FilledPathBounds(const ShapeDataInterface* shape, const ShapeDataInterface* endShape,
                                         float ratio, const Matrix2x4& m, RectF* out)
{
    if (!IsMorphing(endShape, ratio))
    {
        if (!shape) return false;
        const RectF r = ShapeBounds::FillBounds(*shape, m);
        if (!ShapeBounds::IsValid(r)) return false;
        *out = r;
        return true;
    }
    BoundsVisitor v(m);
    WalkFilledPaths(shape, endShape, ratio, v);
    if (!v.Any) return false;
    *out = {v.B.MinX, v.B.MinY, v.B.MaxX, v.B.MaxY};
    return true;
}

RectF ShapeMeshProvider::GetBounds(const Matrix2x4& m, float morphRatio) const
{
    if (!IsMorphing(pEndShape.GetPtr(), morphRatio))
        return pShape ? ShapeBounds::Sanitize(ShapeBounds::Compute(*pShape, m)) : RectF{};
    RectF r;
    FilledPathBounds(pShape.GetPtr(), pEndShape.GetPtr(), morphRatio, m, &r);
    return r;
}

bool ShapeMeshProvider::HitTestShape(const Matrix2x4& m, float x, float y, float morphRatio) const
{
    if (!IsMorphing(pEndShape.GetPtr(), morphRatio))
        return pShape && ShapeBounds::HitTest(*pShape, m, x, y, false);
    const PointF local = m.TransformByInverse({x, y});
    FlattenedPathSet set;
    FlattenVisitor v(set);
    WalkFilledPaths(pShape.GetPtr(), pEndShape.GetPtr(), morphRatio, v);
    return set.HitTestFill(local.x, local.y);
}

} // namespace Lodestone::Render
