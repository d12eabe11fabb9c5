#pragma once
// Geometric questions asked of shape data: bounds under a matrix and point hits. They walk any
// ShapeDataInterface (morph interpolators included) on the calling thread and allocate nothing
// but the flattened paths of a stroke hit test.
//
// Fills count only paths with exactly one fill side set. Strokes with a join or start cap other than
// round are bounded and tested by their true outline when a stroker is given, else as round ones.
#include "kernel/RefCount.h"
#include "render/Matrix2x4.h"

namespace Lodestone::Render
{

class ShapeDataInterface;
class Stroker;
struct StrokeStyleType;
struct ToleranceParams;

// Maps shape points into the space a question is asked in, and answers how strokes scale there.
class PointTransformer : public RefCountBase<PointTransformer, Stat_Mem_General>
{
public:
    ~PointTransformer() override = default;
    virtual void Transform(float* x, float* y) const = 0;
    // Length of the image of the unit diagonal.
    virtual float GetScale() const = 0;
    virtual float GetXScale() const = 0;
    virtual float GetYScale() const = 0;
};

class MatrixPointTransformer final : public PointTransformer
{
public:
    explicit MatrixPointTransformer(const Matrix2x4& m) : M(m) {}
    void Transform(float* x, float* y) const override;
    float GetScale() const override;
    float GetXScale() const override;
    float GetYScale() const override;

    Matrix2x4 M;
};

namespace ShapeBounds
{

// The empty accumulator: any union with it gives the other box.
inline constexpr RectF Empty{1e30f, 1e30f, -1e30f, -1e30f};
inline bool IsValid(const RectF& r)
{
    return r.x2 >= r.x1 && r.y2 >= r.y1;
}
// All zero for an invalid or NaN box; a provider stores this as its identity bounds.
RectF Sanitize(const RectF& r);

// Width scale of a stroke under t by its no-scale flags.
float StrokeScale(const PointTransformer& t, uint32_t strokeFlags);

// Exact bounds of the counting fill paths under m; Empty without one.
RectF FillBounds(const ShapeDataInterface& shape, const Matrix2x4& m);
// Union into bounds of every stroked path's exact bounds widened by half its scaled width; with a
// stroker, the bounds of the outline of the strokes that need it (tolerance null: the defaults).
void AddStrokeBounds(RectF* bounds, const ShapeDataInterface& shape, const Matrix2x4& m, Stroker* stroker,
                     const ToleranceParams* tolerance);
// Fill bounds, then stroke bounds when the shape has stroke styles. Empty when nothing counts.
RectF Compute(const ShapeDataInterface& shape, const Matrix2x4& m);

// Even-odd parity per group over the counting paths, each point mapped by t first.
bool HitTestFill(const ShapeDataInterface& shape, const PointTransformer& t, float x, float y);
// (x, y) in the space m maps into. With strokes, scale9 (when given) maps instead of m, and a stroker
// (when given) outlines the strokes that need it.
bool HitTest(const ShapeDataInterface& shape, const Matrix2x4& m, float x, float y, bool withStrokes,
             const PointTransformer* scale9 = nullptr, Stroker* stroker = nullptr);

} // namespace ShapeBounds

// The stroker settings of a stroke style's flags (join bits 4-5, caps bits 6-7 and 8-9).
unsigned StrokeJoinOf(uint32_t flags);
unsigned StrokeStartCapOf(uint32_t flags);
unsigned StrokeEndCapOf(uint32_t flags);

} // namespace Lodestone::Render
