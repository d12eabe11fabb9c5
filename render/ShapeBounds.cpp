#include "render/ShapeBounds.h"

#include "render/Curves.h"
#include "render/ShapeData.h"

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
    return 0;
}
float MatrixPointTransformer::GetXScale() const
{
    return 0;
}
float MatrixPointTransformer::GetYScale() const
{
    return 0;
}

namespace ShapeBounds
{
RectF Sanitize(const RectF& r)
{
    return IsValid(r) ? r : RectF{};
}
float StrokeScale(const PointTransformer&, uint32_t)
{
    return 1;
}
RectF FillBounds(const ShapeDataInterface&, const Matrix2x4&)
{
    return Empty;
}
void AddStrokeBounds(RectF*, const ShapeDataInterface&, const Matrix2x4&) {}
RectF Compute(const ShapeDataInterface&, const Matrix2x4&)
{
    return Empty;
}
bool HitTestFill(const ShapeDataInterface&, const PointTransformer&, float, float)
{
    return false;
}
bool HitTest(const ShapeDataInterface&, const Matrix2x4&, float, float, bool, const PointTransformer*)
{
    return false;
}
} // namespace ShapeBounds

} // namespace Lodestone::Render
