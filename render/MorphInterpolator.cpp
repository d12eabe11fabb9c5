// Morph interpolation: the paths and edges of two shapes paired into two float shapes of equal
// structure, read in step and mixed by a ratio.
#include "render/MorphInterpolator.h"

namespace Lodestone::Render
{

namespace
{

inline float Mix(float s, float e, float r)
{
    return s + (e - s) * r;
}

// An edge's kind is also its number of points: 1 line, 2 quadratic, 3 cubic. The end is the last
// pair, so kind 2 gives i = 2 and the point (c[2], c[3]). Kind 0, the end of a path, must not come
// here because kind - 1 would wrap.
PointF EdgeEnd(unsigned kind, const float* c)
{
    const unsigned i = (kind - 1) * 2;
    return {c[i], c[i + 1]};
}

// An edge raised to a cubic: exact for lines and quadratics.
void RaiseToCubic(unsigned kind, PointF pen, const float* c, float out[6])
{
    if (kind == 3)
    {
        for (unsigned i = 0; i < 6; ++i)
            out[i] = c[i];
        return;
    }
    const PointF end = EdgeEnd(kind, c);
    if (kind == 1)
    {
        // The control points sit at one and two thirds of the line: from 0 to 9 they are 3 and 6.
        out[0] = pen.x + (end.x - pen.x) / 3, out[1] = pen.y + (end.y - pen.y) / 3;
        out[2] = pen.x + (end.x - pen.x) * 2 / 3, out[3] = pen.y + (end.y - pen.y) * 2 / 3;
    }
    else
    {
        // Both control points lie two thirds of the way from an end to the quadratic's control
        // point. Pen 0, control 6 and end 9 give 4 and 7.
        out[0] = pen.x + (c[0] - pen.x) * 2 / 3, out[1] = pen.y + (c[1] - pen.y) * 2 / 3;
        out[2] = end.x + (c[0] - end.x) * 2 / 3, out[3] = end.y + (c[1] - end.y) * 2 / 3;
    }
    out[4] = end.x, out[5] = end.y;
}

void Emit(ShapeDataFloat& out, unsigned kind, const float* c)
{
    if (kind == 1)
        out.LineTo(c[0], c[1]);
    else if (kind == 2)
        out.QuadTo(c[0], c[1], c[2], c[3]);
    else
        out.CubicTo(c[0], c[1], c[2], c[3], c[4], c[5]);
}

// One side of the pairing walk: a shape, its read position and its pen.
struct Side
{
    const ShapeDataInterface* Shape;
    ShapeReadPosition Pos;
    // Where the current edge begins; the edge's own coordinates do not include that point.
    PointF Pen;
    float Coord[6];
    unsigned Styles[3];
    unsigned Kind = 0;

    unsigned NextPath()
    {
        // The result is 0 when no path is left and 2 when the path opens a new shape.
        const unsigned r = Shape->ReadPathInfo(&Pos, Coord, Styles);
        if (r) Pen = {Coord[0], Coord[1]};
        return r;
    }
    void NextEdge() { Kind = Shape->ReadEdge(&Pos, Coord); }
};

// Writes one edge of the same kind to both outputs, which lets ReadEdge mix them number by number.
// Both sides must hold an edge, that is, a kind other than 0.
void PairEdges(Side& s, Side& e, ShapeDataFloat& outS, ShapeDataFloat& outE)
{
    if (s.Kind == e.Kind)
    {
        Emit(outS, s.Kind, s.Coord);
        Emit(outE, e.Kind, e.Coord);
    }
    else if (s.Kind != 3 && e.Kind != 3)
    {
        // A line against a quadratic: the line's control point is its midpoint.
        Side& line = s.Kind == 1 ? s : e;
        // A line from (0, 0) to (10, 4) gets the control point (5, 2).
        const float q[4] = {(line.Pen.x + line.Coord[0]) * 0.5f, (line.Pen.y + line.Coord[1]) * 0.5f,
                            line.Coord[0], line.Coord[1]};
        Emit(outS, 2, s.Kind == 1 ? q : s.Coord);
        Emit(outE, 2, e.Kind == 1 ? q : e.Coord);
    }
    else
    {
        float cs[6], ce[6];
        RaiseToCubic(s.Kind, s.Pen, s.Coord, cs);
        RaiseToCubic(e.Kind, e.Pen, e.Coord, ce);
        Emit(outS, 3, cs);
        Emit(outE, 3, ce);
    }
    // The pens move on after the edges are written, since the conversions above need the old start
    // points.
    s.Pen = EdgeEnd(s.Kind, s.Coord);
    e.Pen = EdgeEnd(e.Kind, e.Coord);
}

// The link is written into the start's GradientData itself. A pair with a gradient missing, or
// with equal ones, gets no link. The flag is set but not cleared here, so one variable gathers the
// answer over many calls.
template <class Style>
void TargetGradient(const Style& s, const Style& e, bool* any)
{
    if (!s.pFill || !e.pFill) return;
    GradientData* gs = s.pFill->pGradient.GetPtr();
    const GradientData* ge = e.pFill->pGradient.GetPtr();
    if (!gs || !ge || gs == ge || gs->Equals(*ge)) return;
    gs->pMorphTarget = ge;
    *any = true;
}

} // namespace

// Walks both shapes edge by edge and writes two shapes with the same sequence of paths and edge
// kinds. The result tells whether some gradient pair got a morph target, not whether the build
// worked.
bool MorphInterpolator::Build(ShapeDataInterface* start, ShapeDataInterface* end)
{
    pEndShape.SetPtr(end);
    pStart.Adopt(new ShapeDataFloat());
    pEnd.Adopt(new ShapeDataFloat());
    bool gradients = false;
    // Both output shapes already exist, though empty, so the readers can test pStart alone and
    // rely on pEnd.
    if (!start || !end) return false;

    // Styles pair up to the smaller count: the indices come from two independent tags.
    const unsigned fills = start->GetFillStyleCount(), strokes = start->GetStrokeStyleCount();
    for (unsigned i = 1; i <= fills; ++i)
    {
        FillStyleType fs, fe;
        start->GetFillStyle(i, &fs);
        pStart->FillStyles.PushBack(fs);
        // With three start fills and two end fills, the third is stored above but finds no partner
        // here.
        if (i > end->GetFillStyleCount()) continue;
        end->GetFillStyle(i, &fe);
        TargetGradient(fs, fe, &gradients);
    }
    for (unsigned i = 1; i <= end->GetFillStyleCount(); ++i)
    {
        FillStyleType fe;
        end->GetFillStyle(i, &fe);
        pEnd->FillStyles.PushBack(fe);
    }
    for (unsigned i = 1; i <= strokes; ++i)
    {
        StrokeStyleType ss, se;
        start->GetStrokeStyle(i, &ss);
        pStart->StrokeStyles.PushBack(ss);
        if (i > end->GetStrokeStyleCount()) continue;
        end->GetStrokeStyle(i, &se);
        TargetGradient(ss, se, &gradients);
    }
    for (unsigned i = 1; i <= end->GetStrokeStyleCount(); ++i)
    {
        StrokeStyleType se;
        end->GetStrokeStyle(i, &se);
        pEnd->StrokeStyles.PushBack(se);
    }

    ShapeDataFloat& outS = *pStart;
    ShapeDataFloat& outE = *pEnd;
    start->Rewind();
    end->Rewind();
    Side s{start, {}, {}, {}, {}}, e{end, {}, {}, {}, {}};
    s.Pos.Pos = start->GetStartingPos();
    e.Pos.Pos = end->GetStartingPos();
    bool first = true;
    for (;;)
    {
        const unsigned rs = s.NextPath(), re = e.NextPath();
        // The walk ends with the side that runs out of paths first; what the other still has is
        // dropped.
        if (!rs || !re) break;
        // The start shape alone decides where a new shape begins, and first opens one whatever the
        // reader reports.
        if (rs == 2 || first) outS.StartShape(), outE.StartShape();
        first = false;
        outS.StartPath(s.Styles[0], s.Styles[1], s.Styles[2]);
        // The end output takes the start's style indices as well, so both outputs agree in
        // structure.
        outE.StartPath(s.Styles[0], s.Styles[1], s.Styles[2]);
        outS.MoveTo(s.Pen.x, s.Pen.y);
        outE.MoveTo(e.Pen.x, e.Pen.y);
        bool more = true;
        for (;;)
        {
            s.NextEdge();
            e.NextEdge();
            // One path ran out: both outputs break here and the short side continues on its next path.
            while ((s.Kind == 0) != (e.Kind == 0))
            {
                // If a start path of four edges meets two end paths of two edges, the start path
                // is cut after its second edge. The end side moves to its next path and the start
                // resumes from its pen, giving two paths of two edges in both outputs.
                Side& done = s.Kind ? e : s;
                Side& going = s.Kind ? s : e;
                outS.ClosePath();
                outE.ClosePath();
                const unsigned r = done.NextPath();
                if (!r)
                {
                    // Both paths are already closed, so the flag leaves both loops without a
                    // second ClosePath.
                    more = false;
                    break;
                }
                if (r == 2 && &done == &s) outS.StartShape(), outE.StartShape();
                outS.StartPath(s.Styles[0], s.Styles[1], s.Styles[2]);
                outE.StartPath(s.Styles[0], s.Styles[1], s.Styles[2]);
                outS.MoveTo(s.Pen.x, s.Pen.y);
                outE.MoveTo(e.Pen.x, e.Pen.y);
                (void)going;
                // The new path may have no edges; the kind is then 0 again and the loop takes the
                // next path.
                done.NextEdge();
            }
            if (!more) break;
            if (!s.Kind)
            {
                outS.ClosePath();
                outE.ClosePath();
                break;
            }
            PairEdges(s, e, outS, outE);
        }
        if (!more) break;
    }
    outS.EndShape();
    outE.EndShape();
    return gradients;
}

MorphReadPosition MorphInterpolator::GetStartingPos() const
{
    MorphReadPosition p;
    if (pStart) p.Start.Pos = pStart->GetStartingPos();
    if (pEnd) p.End.Pos = pEnd->GetStartingPos();
    return p;
}

unsigned MorphInterpolator::ReadPathInfo(MorphReadPosition* pos, float ratio, float coord[2],
                                         unsigned styles[3]) const
{
    if (!pStart) return 0;
    const unsigned r = pStart->ReadPathInfo(&pos->Start, coord, styles);
    float ce[2];
    unsigned se[3];
    // The end is read first in the condition so that its position advances even at ratio 0;
    // otherwise the two positions would drift apart. Start 10 and end 30 at ratio 0.25 give 15.
    // The styles come from the start.
    if (pEnd->ReadPathInfo(&pos->End, ce, se) && r && ratio != 0.0f)
        coord[0] = Mix(coord[0], ce[0], ratio), coord[1] = Mix(coord[1], ce[1], ratio);
    return r;
}

// Kind k has k points, so k * 2 numbers are mixed, four for a quadratic. Here too the end is read
// whatever the ratio.
unsigned MorphInterpolator::ReadEdge(MorphReadPosition* pos, float ratio, float coord[6]) const
{
    if (!pStart) return 0;
    const unsigned k = pStart->ReadEdge(&pos->Start, coord);
    float ce[6];
    // Both shapes hold the same kinds at the same places; a mismatch can only come from damaged
    // data, and then the start shape alone is drawn.
    if (pEnd->ReadEdge(&pos->End, ce) == k && k && ratio != 0.0f)
        for (unsigned i = 0; i < k * 2; ++i)
            coord[i] = Mix(coord[i], ce[i], ratio);
    return k;
}

void MorphInterpolator::SkipPathData(MorphReadPosition* pos) const
{
    if (!pStart) return;
    pStart->SkipPathData(&pos->Start);
    pEnd->SkipPathData(&pos->End);
}

// Blends plain colours alone: a start style with a fill object is passed through unchanged.
void MorphFillStyle(const FillStyleType& start, const FillStyleType& end, float ratio, FillStyleType* out)
{
    *out = start;
    if (ratio != 0.0f && !start.pFill)
        out->Color = Color::Blend(Color(start.Color), Color(end.Color), ratio).ToColor32();
}

void MorphStrokeStyle(const StrokeStyleType& start, const StrokeStyleType& end, float ratio,
                      StrokeStyleType* out)
{
    *out = start;
    if (ratio == 0.0f) return;
    // Width is mixed whether or not the stroke has a fill object; 20 and 40 at ratio 0.5 give 30.
    out->Width = Mix(start.Width, end.Width, ratio);
    if (!start.pFill) out->Color = Color::Blend(Color(start.Color), Color(end.Color), ratio).ToColor32();
}

MorphShapeData::MorphShapeData(ShapeDataInterface* shape, MorphInterpolator* morph, float ratio)
    : pShape(shape), pMorph(morph), Ratio(ratio)
{
    // Without an interpolator the methods hand straight through to pShape, which must therefore
    // not be null.
    if (pMorph) Inner = pMorph->GetStartingPos();
}

void MorphShapeData::GetFillStyle(unsigned index, FillStyleType* style) const
{
    pShape->GetFillStyle(index, style);
    ShapeDataInterface* end = pMorph ? pMorph->GetEndShape() : nullptr;
    // An index past the end shape's styles has no partner and keeps the start style; 0 is left out
    // because styles count from 1.
    if (!end || Ratio == 0.0f || index == 0 || index > end->GetFillStyleCount()) return;
    FillStyleType e;
    end->GetFillStyle(index, &e);
    MorphFillStyle(FillStyleType(*style), e, Ratio, style);
}

void MorphShapeData::GetStrokeStyle(unsigned index, StrokeStyleType* style) const
{
    pShape->GetStrokeStyle(index, style);
    ShapeDataInterface* end = pMorph ? pMorph->GetEndShape() : nullptr;
    if (!end || Ratio == 0.0f || index == 0 || index > end->GetStrokeStyleCount()) return;
    StrokeStyleType e;
    end->GetStrokeStyle(index, &e);
    MorphStrokeStyle(StrokeStyleType(*style), e, Ratio, style);
}

unsigned MorphShapeData::GetStartingPos() const
{
    if (!pMorph) return pShape->GetStartingPos();
    // This also puts the end shape's position back to the beginning, although the method is const,
    // so it belongs before a walk and not inside one.
    Inner = pMorph->GetStartingPos();
    return Inner.Start.Pos;
}

void MorphShapeData::Rewind()
{
    if (pMorph)
        Inner = pMorph->GetStartingPos();
    else
        pShape->Rewind();
}

unsigned MorphShapeData::ReadPathInfo(ShapeReadPosition* pos, float coord[2], unsigned styles[3]) const
{
    if (!pMorph) return pShape->ReadPathInfo(pos, coord, styles);
    // The caller's position covers the start shape alone. The end's half stays in Inner from the
    // call before, so reads must run in sequence, one walk at a time.
    Inner.Start = *pos;
    const unsigned r = pMorph->ReadPathInfo(&Inner, Ratio, coord, styles);
    *pos = Inner.Start;
    return r;
}

unsigned MorphShapeData::ReadEdge(ShapeReadPosition* pos, float coord[6]) const
{
    if (!pMorph) return pShape->ReadEdge(pos, coord);
    Inner.Start = *pos;
    const unsigned k = pMorph->ReadEdge(&Inner, Ratio, coord);
    *pos = Inner.Start;
    return k;
}

void MorphShapeData::SkipPathData(ShapeReadPosition* pos) const
{
    if (!pMorph) return pShape->SkipPathData(pos);
    Inner.Start = *pos;
    // Skips in both shapes, which keeps the end's position level with the start's.
    pMorph->SkipPathData(&Inner);
    *pos = Inner.Start;
}

} // namespace Lodestone::Render
