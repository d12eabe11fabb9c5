/*
 * Builds a one-rectangle shape around an image resource, entirely in the constructor. It settles
 * on a drawable image, either the one held or a new one made from a decoded source, measures it
 * through its matrix, and creates the shape data and then the mesh provider. Each failure returns
 * early with both members still null.
 */
#include "fx/load/ImageShapeCharacterDef.h"

#include "fx/load/ImageCreator.h"
#include "fx/load/ImageResource.h"
#include "render/image/ImageRectangle.h"
#include "render/image/ImageSource.h"

namespace Lodestone::Fx
{

ImageShapeCharacterDef::ImageShapeCharacterDef(ImageResource* resource, ImageCreator* creator, bool smoothing)
{
    if (!resource || !resource->GetImage())
    {
        LogMessageById(LogMessageId::Warning, "Image is null in ImageShapeCharacterDef ctor.");
        return;
    }
    MemoryHeap* heap = Memory::GetAllocHeap(this);
    if (!heap) heap = Memory::GetGlobalHeap();

    Ptr<Render::Image> image;
    Render::Image* held = resource->GetImage();
    // An image of type 0 is not used as it stands: it must also be an image source, from which the
    // creator makes a new image. If it is not one, the image stays null and the warning below is
    // logged.
    if (held->GetImageType() != 0)
        image.SetPtr(held);
    else if (!creator)
        LogMessageById(LogMessageId::Warning, "ImageCreator is null in ImageShapeCharacterDef ctor");
    else if (auto* source = dynamic_cast<Render::ImageSource*>(static_cast<Render::ImageBase*>(held)))
    {
        ImageCreateInfo info;
        info.Kind = 3;
        info.pHeap = heap;
        info.Use = 1;
        info.CreateFlags = 1;
        image.Adopt(creator->CreateImage(info, source));
    }
    if (!image)
    {
        LogMessageById(LogMessageId::Warning, "Image is not created.");
        return;
    }

    const Render::ImageRect pixels = image->GetRect();
    const Render::RectF bounds = image->GetMatrix().EncloseTransform(
        {float(pixels.x1), float(pixels.y1), float(pixels.x2), float(pixels.y2)});
    // A 100 by 50 pixel image with an identity matrix gives 2000 by 1000 units. The fill matrix
    // scales by 0.05, which is 1/20, and so undoes the factor.
    const float w = (bounds.x2 - bounds.x1) * 20.0f;
    const float h = (bounds.y2 - bounds.y1) * 20.0f;

    Ptr<Render::ShapeDataFloat> shape;
    shape.Adopt(new (heap) Render::ShapeDataFloat());
    if (!shape) return;
    if (!Render::AddImageRectangle(*shape, heap, image.GetPtr(), Render::Matrix2x4::Scaling(0.05f, 0.05f), smoothing,
                                   w, h, true))
        return;
    shape->EndShape();
    pShapeData.SetPtr(shape.GetPtr());
    pProvider.Adopt(new (heap) Render::ShapeMeshProvider(shape.GetPtr()));
}

ImageShapeCharacterDef::~ImageShapeCharacterDef()
{
    pShapeData.Clear();
}

ShapeRect ImageShapeCharacterDef::GetBounds() const
{
    return pProvider ? pProvider->GetIdentityBounds() : ShapeRect();
}

} // namespace Lodestone::Fx
