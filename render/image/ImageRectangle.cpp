/*
 * Builds an image fill and a closed four-corner path in the shape, fill first because the path
 * refers to it by number.
 */
#include "render/image/ImageRectangle.h"

namespace Lodestone::Render
{

namespace
{
constexpr uint8_t WrapMode_Clamp = 1;
}

bool AddImageRectangle(ShapeDataFloat& shape, MemoryHeap* heap, Image* image, const Matrix2x4& imageMatrix,
                       bool smoothing, float w, float h, bool closeIfOpen)
{
    Ptr<ComplexFill> fill;
    fill.Adopt(new (heap) ComplexFill());
    // Nothing has been added to the shape yet, so a failure leaves it unchanged.
    if (!fill) return false;
    fill->pImage.SetPtr(image);
    fill->ImageMatrix = imageMatrix;
    fill->WrapMode = WrapMode_Clamp;
    fill->SampleMode = smoothing ? 1 : 0;
    FillStyleType style;
    style.pFill.SetPtr(fill.GetPtr());
    shape.FillStyles.PushBack(style);
    // The size after the push is the new fill's number: 1 in a shape that had none.
    shape.StartPath(unsigned(shape.FillStyles.GetSize()), 0, 0);
    shape.MoveTo(0, 0);
    shape.LineTo(w, 0);
    shape.LineTo(w, h);
    shape.LineTo(0, h);
    if (!closeIfOpen || shape.CurX != shape.StartX || shape.CurY != shape.StartY) shape.LineTo(0, 0);
    shape.ClosePath();
    return true;
}

} // namespace Lodestone::Render
