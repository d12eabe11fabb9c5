#pragma once
// A shape definition that draws one image: a rectangle of the image's size in twips filled with the
// image (clamped, smoothed when asked). Image movies show one of these at depth 1.
//
// Errors: a missing image, a missing creator or a failed creation is logged as a warning and leaves the
// definition without shape and mesh provider; it then draws nothing and has empty bounds.
// Threading: built once, immutable afterwards.
#include "fx/load/ShapeRecords.h"
#include "render/ShapeData.h"

namespace Lodestone::Fx
{

class ImageCreator;
class ImageResource;

class ImageShapeCharacterDef final : public ShapeCharacterDefBase
{
public:
    ImageShapeCharacterDef(ImageResource* image, ImageCreator* creator, bool smoothing);
    ~ImageShapeCharacterDef() override;

    // The mesh provider's bounds; empty without one.
    ShapeRect GetBounds() const override;
    ShapeRect GetRectBounds() const override { return GetBounds(); }
    // Not record-based: the float data is GetShapeData.
    ShapeDataBase* GetShape() const override { return nullptr; }
    Render::ShapeDataFloat* GetShapeData() const { return pShapeData.GetPtr(); }

private:
    Ptr<Render::ShapeDataFloat> pShapeData;
};

} // namespace Lodestone::Fx
