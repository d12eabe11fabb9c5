#include "fx/load/ImageShapeCharacterDef.h"

#include "fx/load/ImageCreator.h"
#include "fx/load/ImageResource.h"
#include "render/ImageSource.h"

namespace Lodestone::Fx
{

namespace
{
constexpr uint8_t WrapMode_Clamp = 1;
}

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

    Ptr<Render::ComplexFill> fill;
    fill.Adopt(new (heap) Render::ComplexFill());
    if (!fill) return;
    fill->pImage.SetPtr(image.GetPtr());
    fill->ImageMatrix = Render::Matrix2x4::Scaling(0.05f, 0.05f);
    fill->WrapMode = WrapMode_Clamp;
    fill->SampleMode = smoothing ? 1 : 0;

    const Render::ImageRect pixels = image->GetRect();
    const Render::RectF bounds = image->GetMatrix().EncloseTransform(
        {float(pixels.x1), float(pixels.y1), float(pixels.x2), float(pixels.y2)});
    const float w = (bounds.x2 - bounds.x1) * 20.0f;
    const float h = (bounds.y2 - bounds.y1) * 20.0f;

    Ptr<Render::ShapeDataFloat> shape;
    shape.Adopt(new (heap) Render::ShapeDataFloat());
    if (!shape) return;
    Render::FillStyleType style;
    style.pFill.SetPtr(fill.GetPtr());
    shape->FillStyles.PushBack(style);
    shape->StartPath(1, 0, 0);
    shape->MoveTo(0, 0);
    shape->LineTo(w, 0);
    shape->LineTo(w, h);
    shape->LineTo(0, h);
    if (shape->CurX != shape->StartX || shape->CurY != shape->StartY)
        shape->LineTo(shape->StartX, shape->StartY);
    shape->ClosePath();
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
