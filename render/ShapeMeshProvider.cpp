// Bounds and point tests of ShapeMeshProvider: ShapeBounds over the shape, or over the morph read at
// the requested ratio. The morph readers live on the stack: nothing takes a reference to them.
#include "render/MorphInterpolator.h"
#include "render/ShapeBounds.h"
#include "render/ShapeData.h"

namespace Lodestone::Render
{

bool ShapeMeshProvider::FilledPathBounds(const ShapeDataInterface* shape, const ShapeDataInterface* endShape,
                                         float ratio, const Matrix2x4& m, RectF* out)
{
    if (!shape) return false;
    RectF r;
    if (endShape && ratio != 0.0f)
    {
        Ptr<MorphInterpolator> morph;
        morph.Adopt(new MorphInterpolator());
        if (!morph) return false;
        morph->Build(const_cast<ShapeDataInterface*>(shape), const_cast<ShapeDataInterface*>(endShape));
        MorphShapeData mixed(const_cast<ShapeDataInterface*>(shape), morph.GetPtr(), ratio);
        r = ShapeBounds::FillBounds(mixed, m);
    }
    else
        r = ShapeBounds::FillBounds(*shape, m);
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

bool ShapeMeshProvider::HitTestShape(const Matrix2x4& m, float x, float y, float morphRatio, bool withStrokes,
                                     const PointTransformer* scale9) const
{
    if (!pShape) return false;
    if (!pInterpolator || morphRatio == 0.0f)
        return ShapeBounds::HitTest(*pShape, m, x, y, withStrokes, scale9);
    MorphShapeData mixed(pShape.GetPtr(), pInterpolator.GetPtr(), morphRatio);
    return ShapeBounds::HitTest(mixed, m, x, y, withStrokes, scale9);
}

} // namespace Lodestone::Render
