// Bounds and point tests of ShapeMeshProvider: ShapeBounds over the shape, or over the morph read at
// the requested ratio. The morph readers live on the stack: nothing takes a reference to them.
#include "render/MeshGenerator.h"
#include "render/MorphInterpolator.h"
#include "render/ShapeBounds.h"
#include "render/ShapeData.h"

namespace Lodestone::Render
{

// Returns false for a null shape or an invalid rectangle, and writes *out only on success. With no
// end shape, or at ratio 0, the start shape alone is measured.
bool ShapeMeshProvider::FilledPathBounds(const ShapeDataInterface* shape, const ShapeDataInterface* endShape,
                                         float ratio, const Matrix2x4& m, RectF* out)
{
    if (!shape) return false;
    RectF r;
    if (endShape && ratio != 0.0f)
    {
        // This static path has no stored interpolator, so it builds one for the call. Build must
        // run before the reader uses it, and morph is declared before mixed so that it outlives
        // the reader.
        Ptr<MorphInterpolator> morph;
        morph.Adopt(new MorphInterpolator());
        if (!morph) return false;
        morph->Build(const_cast<ShapeDataInterface*>(shape), const_cast<ShapeDataInterface*>(endShape));
        MorphShapeData mixed(const_cast<ShapeDataInterface*>(shape), morph.GetPtr(), ratio);
        r = ShapeBounds::FillBounds(mixed, m);
    }
    else
        r = ShapeBounds::FillBounds(*shape, m);
    // The other bounds methods pass their result through Sanitize; here an invalid rectangle is
    // reported through the return value instead.
    if (!ShapeBounds::IsValid(r)) return false;
    *out = r;
    return true;
}

RectF ShapeMeshProvider::GetBounds(const Matrix2x4& m, float morphRatio) const
{
    if (!pShape) return {};
    if (!pInterpolator || morphRatio == 0.0f) return ShapeBounds::Sanitize(ShapeBounds::Compute(*pShape, m));
    MorphShapeData mixed(pShape.GetPtr(), pInterpolator.GetPtr(), morphRatio);
    return ShapeBounds::Sanitize(ShapeBounds::Compute(mixed, m));
}

// Measures fills first, then lets the generator's stroker extend the rectangle for strokes.
// Without a generator, stroker or shape it falls back to GetBounds.
RectF ShapeMeshProvider::GetCorrectBounds(const Matrix2x4& m, float morphRatio, MeshGenerator* generator,
                                          const ToleranceParams* tolerance) const
{
    Stroker* stroker = generator ? generator->GetStroker() : nullptr;
    if (!pShape || !stroker) return GetBounds(m, morphRatio);
    auto bounds = [&](const ShapeDataInterface& shape)
    {
        RectF r = ShapeBounds::FillBounds(shape, m);
        if (shape.GetStrokeStyleCount() > 0) ShapeBounds::AddStrokeBounds(&r, shape, m, stroker, tolerance);
        return ShapeBounds::Sanitize(r);
    };
    if (!pInterpolator || morphRatio == 0.0f) return bounds(*pShape);
    MorphShapeData mixed(pShape.GetPtr(), pInterpolator.GetPtr(), morphRatio);
    return bounds(mixed);
}

// Covers both ends of a morph, whatever ratio is being shown. Sanitize runs once, after the union,
// so the comparisons see the raw rectangles.
RectF ShapeMeshProvider::identityBounds() const
{
    if (!pShape) return {};
    RectF r = ShapeBounds::Compute(*pShape, Matrix2x4::Identity);
    if (pInterpolator)
    {
        MorphShapeData end(pShape.GetPtr(), pInterpolator.GetPtr(), 1.0f);
        const RectF e = ShapeBounds::Compute(end, Matrix2x4::Identity);
        // Takes the smaller minimum and larger maximum per axis: x ranges 0 to 10 and -5 to 8 give
        // -5 to 10.
        r = {r.x1 < e.x1 ? r.x1 : e.x1, r.y1 < e.y1 ? r.y1 : e.y1, r.x2 > e.x2 ? r.x2 : e.x2,
             r.y2 > e.y2 ? r.y2 : e.y2};
    }
    return ShapeBounds::Sanitize(r);
}

bool ShapeMeshProvider::GetLayerStroke(unsigned layer, float morphRatio, StrokeStyleType* out) const
{
    const unsigned style = GetLayerStrokeStyle(layer);
    // Style numbers start at 1 and 0 means no stroke: with two styles, 1 and 2 pass and 3 fails,
    // leaving *out untouched.
    if (!style || !pShape || style > pShape->GetStrokeStyleCount()) return false;
    pShape->GetStrokeStyle(style, out);
    // If the end shape has no style with this number, the start style already in *out stands.
    if (pEndShape && morphRatio != 0.0f && style <= pEndShape->GetStrokeStyleCount())
    {
        // The start style is copied because *out is also the destination of the blend.
        StrokeStyleType start = *out, end;
        pEndShape->GetStrokeStyle(style, &end);
        MorphStrokeStyle(start, end, morphRatio, out);
    }
    return true;
}

bool ShapeMeshProvider::HitTestShape(const Matrix2x4& m, float x, float y, float morphRatio, bool withStrokes,
                                     const PointTransformer* scale9, StrokeQueryGenerator* query) const
{
    if (!pShape) return false;
    // A null query is accepted and gives HitTest a null stroker.
    Stroker* stroker = query ? query->GetStroker() : nullptr;
    if (!pInterpolator || morphRatio == 0.0f)
        return ShapeBounds::HitTest(*pShape, m, x, y, withStrokes, scale9, stroker);
    MorphShapeData mixed(pShape.GetPtr(), pInterpolator.GetPtr(), morphRatio);
    return ShapeBounds::HitTest(mixed, m, x, y, withStrokes, scale9, stroker);
}

} // namespace Lodestone::Render
