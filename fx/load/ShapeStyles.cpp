/*
 * Decodes the fill and stroke style tables of a shape tag into the style arrays of the read
 * context. The two table readers take a count, append that many entries and hand each one to the
 * matching single-style reader, all advancing the one stream of the load process. A stroke that
 * carries a fill goes back through the fill reader, so both kinds share the gradient and image
 * handling. What a style needs from images is gathered into the shape's flags as the tables are
 * read.
 */
#include "fx/load/ShapeStyles.h"

#include "fx/load/ImageResource.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/ShapeRecords.h"

namespace Lodestone::Fx
{

using Render::ComplexFill;
using Render::FillStyleType;
using Render::GradientData;
using Render::Matrix2x4;
using Render::StrokeStyleType;

namespace
{

// Any type other than 0x12 and 0x13 counts as linear, so callers need to have checked that it is a
// gradient.
Render::GradientType GradientTypeOf(uint32_t fillType)
{
    return fillType == 0x12 ? Render::Gradient_Radial
                            : fillType == 0x13 ? Render::Gradient_FocalRadial : Render::Gradient_Linear;
}

} // namespace

// The tag's matrix takes the gradient square, -16384 to 16384, into shape space; the result goes
// the other way and ends in texture units. Along x, -16384 / 32768 + 0.5 gives 0 and 16384 gives
// 1.
Matrix2x4 GradientFillMatrix(const Matrix2x4& swfMatrix, uint32_t fillType)
{
    const Matrix2x4 n = swfMatrix.GetInverse();
    constexpr float k = 1.0f / 32768.0f;
    Matrix2x4 r;
    r.M[0][0] = n.M[0][0] * k;
    r.M[0][1] = n.M[0][1] * k;
    r.M[0][2] = 0;
    r.M[0][3] = n.M[0][3] * k + 0.5f;
    r.M[1][0] = n.M[1][0] * k;
    r.M[1][1] = n.M[1][1] * k;
    r.M[1][2] = 0;
    // A linear gradient varies only along x, so its y is left centred on 0 instead of being moved
    // to 0..1.
    r.M[1][3] = n.M[1][3] * k + (fillType == 0x10 ? 0.0f : 0.5f);
    return r;
}

// Even types repeat the bitmap and odd ones clip it; 0x40 and 0x41 are smoothed, 0x42 and 0x43 are
// not. Thus 0x41 gives wrap 1, sample 1. Other types leave the modes as they were.
void SetBitmapFillModes(ComplexFill* fill, uint32_t fillType)
{
    static constexpr uint8_t wrap[4] = {0, 1, 0, 1}, sample[4] = {1, 1, 0, 0};
    if (fillType >= 0x40 && fillType <= 0x43)
    {
        fill->WrapMode = wrap[fillType - 0x40];
        fill->SampleMode = sample[fillType - 0x40];
    }
}

uint8_t ShapeFlagsOfFill(const ComplexFill* fill)
{
    if (!fill) return 0;
    // A binding index outranks an image pointer: the image is still to come, so both flags are
    // set. Gradient fills end up with 0.
    if (fill->BindingIndex != NoBindingIndex)
        return ShapeDataBase::Flag_UsesImages | ShapeDataBase::Flag_WaitsForBinding;
    return fill->pImage ? ShapeDataBase::Flag_UsesImages : 0;
}

Matrix2x4 ReadStyleMatrix(Stream* stream)
{
    SwfMatrix m;
    stream->ReadMatrix(&m);
    return Matrix2x4(m.M[0], m.M[1]);
}

uint32_t ReadStyleColor32(LoadProcess* process, uint32_t tagCode)
{
    Render::Color c;
    process->ReadColor(&c, tagCode);
    return c.ToColor32();
}

int32_t Fx_ReadFillStyles(ShapeReadContext* context, LoadProcess* process, uint32_t tagCode)
{
    Stream* stream = process->GetStream();
    uint32_t count = stream->ReadU8();
    // DefineShape has no escape: 255 means 255.
    if (tagCode > 2 && count == 255) count = stream->ReadU16();
    process->LogParse("  Fx_ReadFillStyles: count = %d\n", int(count));
    // The returned position is that of the first style, just after the count, not the end of the
    // table.
    const int32_t position = stream->Tell();
    if (!count) return position;
    // New styles go behind those already in the context, so indices handed out for earlier tables
    // stay valid.
    const uint64_t first = context->FillStyles.GetSize();
    if (!context->FillStyles.Resize(first + count)) return position;
    for (uint64_t i = first; i < first + count; ++i)
    {
        // Styles start on a byte boundary, but the bit-packed matrix that closes a bitmap fill can
        // end inside a byte.
        stream->Align();
        FillStyleType& style = context->FillStyles[i];
        Fx_ReadFillStyle(&style, process, tagCode);
        if (context->pShape)
            context->pShape->SetFlags(context->pShape->GetFlags() | ShapeFlagsOfFill(style.pFill.GetPtr()));
    }
    return position;
}

// The type byte decides how much follows: a colour, a gradient or a bitmap reference. A type with
// none of the known bits consumes just that byte and leaves the style untouched.
void Fx_ReadFillStyle(FillStyleType* style, LoadProcess* process, uint32_t tagCode)
{
    Stream* stream = process->GetStream();
    const uint32_t type = stream->ReadU8();
    process->LogParse("  FillStyle read type = 0x%X\n", type);
    if (type == 0x00)
    {
        process->LogParse("  color: ");
        style->Color = ReadStyleColor32(process, tagCode);
        style->pFill.Clear();
        return;
    }
    if (type & 0x10)
    {
        const Matrix2x4 m = ReadStyleMatrix(stream);
        const uint32_t g = stream->ReadU8();
        // One byte packs three fields: 0x52 means spread 1, interpolation 1 and 2 records.
        const uint32_t spread = g >> 6, interpolation = (g >> 4) & 3, records = g & 15;
        process->LogParse("  gradients: numGradients = %d. spread = %d, interpolation = %d\n", int(records),
                          int(spread), int(interpolation));
        style->pFill.Adopt(new ComplexFill());
        Ptr<GradientData> gradient;
        gradient.Adopt(new GradientData(GradientTypeOf(type), uint16_t(records), interpolation, spread));
        for (uint32_t i = 0; i < records; ++i)
        {
            // Ratio and colour are read before the gradient is checked, so the stream stays in
            // step even when there is nowhere to store them.
            const uint8_t ratio = stream->ReadU8();
            const uint32_t color = ReadStyleColor32(process, tagCode);
            if (gradient && i < gradient->GetRecordCount())
            {
                gradient->At(i).Ratio = ratio;
                gradient->At(i).ColorV = Render::Color(color);
            }
        }
        if (type == 0x13)
        {
            // Signed 8.8 fixed point: 128 gives 0.5 and -256 gives -1.
            const float focal = float(stream->ReadS16()) / 256.0f;
            if (gradient) gradient->FocalPoint = focal;
        }
        if (style->pFill)
        {
            style->pFill->pGradient = gradient;
            style->pFill->ImageMatrix = GradientFillMatrix(m, type);
        }
        return;
    }
    if (!(type & 0x40)) return;

    const uint32_t id = stream->ReadU16();
    process->LogParse("  BitmapChar = %d\n", int(id));
    const Matrix2x4 m = ReadStyleMatrix(stream);
    style->pFill.Adopt(new ComplexFill());
    if (!style->pFill) return;
    // The tag maps bitmap to shape; the stored matrix maps shape to image, hence the inverse.
    style->pFill->ImageMatrix = m.GetInverse();
    SetBitmapFillModes(style->pFill.GetPtr(), type);

    ResourceHandle handle;
    const bool found = process->GetContent()->GetResourceHandle(id, &handle);
    // A resource that is already loaded is attached at once; an index handle has to wait for
    // binding.
    if (found && !handle.IsIndex() && handle.GetResourcePtr())
    {
        Resource* resource = handle.GetResourcePtr();
        if (IsImageResource(resource))
            style->pFill->pImage.SetPtr(static_cast<ImageResource*>(resource)->GetImage());
        return;
    }
    // Serves both remaining cases: the colour beside an image that is not bound yet, and the solid
    // colour left once the fill is dropped below.
    style->Color = MissingImageColor;
    if (found && handle.IsIndex())
    {
        style->pFill->BindingIndex = handle.GetBindIndex();
        // Only the repeating types, 0x40 and 0x42, are reported to the load process.
        if (type == 0x40 || type == 0x42) process->AddRepeatedImage(handle.GetBindIndex());
        return;
    }
    style->pFill.Clear();
    // Id 0xFFFF gets the same solid fallback, but without a warning.
    if (id != 0xFFFF)
        LogMessageById(LogMessageId::Warning, "An image with resource id %d is not found in resource table.",
                       int(id));
}

int32_t Fx_ReadStrokeStyles(ShapeReadContext* context, LoadProcess* process, uint32_t tagCode)
{
    Stream* stream = process->GetStream();
    uint32_t count = stream->ReadU8();
    process->LogParse("  Fx_ReadStrokeStyles: count = %d\n", int(count));
    // The escape holds in every shape tag.
    if (count == 255)
    {
        count = stream->ReadU16();
        process->LogParse("  Fx_ReadStrokeStyles: count2 = %d\n", int(count));
    }
    const int32_t position = stream->Tell();
    if (!count) return position;
    const uint64_t first = context->StrokeStyles.GetSize();
    if (!context->StrokeStyles.Resize(first + count)) return position;
    for (uint64_t i = first; i < first + count; ++i)
    {
        stream->Align();
        StrokeStyleType& style = context->StrokeStyles[i];
        Fx_ReadStrokeStyle(&style, process, tagCode);
        if (context->pShape)
            context->pShape->SetFlags(context->pShape->GetFlags() | ShapeFlagsOfFill(style.pFill.GetPtr()));
    }
    return position;
}

void Fx_ReadStrokeStyle(StrokeStyleType* style, LoadProcess* process, uint32_t tagCode)
{
    Stream* stream = process->GetStream();
    const float width = float(stream->ReadU16());
    uint32_t f = 0;
    // Kept unless the tag supplies a factor, which is 8.8 fixed point: 0x0300 would also give 3.
    float miter = 3.0f;
    if (tagCode == 83)
    {
        f = stream->ReadU16();
        // Join 2 is miter; the undefined join 3 reads the factor as well.
        if (f & 0x20) miter = float(stream->ReadU16()) / 256.0f;
    }
    const uint32_t flags = StrokeFlagsFromSwf(f);
    if (flags & Render::StrokeFlag_HasFill)
    {
        // A filled stroke stores a whole fill style in place of its colour, so it is read into a
        // temporary and its parts moved over. For a gradient, the first record's colour then
        // becomes the plain stroke colour.
        FillStyleType fill;
        Fx_ReadFillStyle(&fill, process, tagCode);
        style->Color = fill.Color;
        style->pFill = fill.pFill;
        if (fill.pFill && fill.pFill->pGradient && fill.pFill->pGradient->GetRecordCount() > 0)
            style->Color = fill.pFill->pGradient->At(0).ColorV.ToColor32();
    }
    else
    {
        style->Color = ReadStyleColor32(process, tagCode);
        style->pFill.Clear();
    }
    style->Width = width;
    style->MiterLimit = miter;
    style->Flags = flags;
    // The width stays in the tag's twentieths and the scale converts it: 20 * 0.05 = 1 pixel.
    style->WidthScale = 0.05f;
}

} // namespace Lodestone::Fx
