#pragma once
// Morph shapes: two float shapes of equal structure built once from a start and an end shape, read in
// step and mixed by a ratio. Built on the definition's loading thread, read-only afterwards; the
// reading state of the two float shapes lives in the caller's positions.
#include "render/ShapeData.h"

namespace Lodestone::Render
{

// One read position over both float shapes of an interpolator.
struct MorphReadPosition
{
    ShapeReadPosition Start, End;
};

class MorphInterpolator : public RefCountBase<MorphInterpolator, Stat_Mem_General>
{
public:
    MorphInterpolator() = default;
    // Rebuilds both float shapes; returns whether any gradient got a morph target.
    bool Build(ShapeDataInterface* start, ShapeDataInterface* end);

    ShapeDataInterface* GetEndShape() const { return pEndShape.GetPtr(); }
    // Null until Build.
    ShapeDataFloat* GetStartFloat() const { return pStart.GetPtr(); }
    ShapeDataFloat* GetEndFloat() const { return pEnd.GetPtr(); }
    MorphReadPosition GetStartingPos() const;

    // Both shapes in step; coordinates mixed by ratio (ratio 0 gives the start shape untouched).
    unsigned ReadPathInfo(MorphReadPosition* pos, float ratio, float coord[2], unsigned styles[3]) const;
    unsigned ReadEdge(MorphReadPosition* pos, float ratio, float coord[6]) const;
    void SkipPathData(MorphReadPosition* pos) const;

private:
    Ptr<ShapeDataInterface> pEndShape;
    Ptr<ShapeDataFloat> pStart, pEnd;
};

// Style mixes shared by the morph reader and the mesh writer. Ratio 0 passes the start through.
void MorphFillStyle(const FillStyleType& start, const FillStyleType& end, float ratio, FillStyleType* out);
void MorphStrokeStyle(const StrokeStyleType& start, const StrokeStyleType& end, float ratio,
                      StrokeStyleType* out);

// A ShapeDataInterface over a start shape, an interpolator and a ratio; without an interpolator it
// forwards to the start shape. The inner positions live here, so one reader walks it at a time.
class MorphShapeData final : public ShapeDataInterface
{
public:
    MorphShapeData(ShapeDataInterface* shape, MorphInterpolator* morph, float ratio);

    bool IsEmpty() const override { return pShape->IsEmpty(); }
    unsigned GetFillStyleCount() const override { return pShape->GetFillStyleCount(); }
    unsigned GetStrokeStyleCount() const override { return pShape->GetStrokeStyleCount(); }
    void GetFillStyle(unsigned index, FillStyleType* style) const override;
    void GetStrokeStyle(unsigned index, StrokeStyleType* style) const override;
    unsigned GetStartingPos() const override;
    void Rewind() override;
    unsigned ReadPathInfo(ShapeReadPosition* pos, float coord[2], unsigned styles[3]) const override;
    unsigned ReadEdge(ShapeReadPosition* pos, float coord[6]) const override;
    void SkipPathData(ShapeReadPosition* pos) const override;

private:
    Ptr<ShapeDataInterface> pShape;
    Ptr<MorphInterpolator> pMorph;
    float Ratio;
    mutable MorphReadPosition Inner;
};

} // namespace Lodestone::Render
