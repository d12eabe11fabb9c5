/*
 * Turns a morph-shape tag into a pair of shapes, start and end, and answers bounds, hit tests and
 * mesh requests for any ratio between them. The tag handler reads the id, then the definition
 * reads paired fills and lines followed by two edge blocks, and a mesh provider is built over both
 * shapes. Fills whose image is known only by a bind index mark both shapes as waiting. For those,
 * a mesh request clones the shapes and binds images into the clones, so the definition's own
 * shapes stay unbound. Reading must finish before any of the queries gives a useful answer.
 */
#include "fx/load/MorphShape.h"

#include "fx/load/LoadProcess.h"
#include "fx/load/Stream.h"

namespace Lodestone::Fx
{

using Render::ComplexFill;
using Render::FillStyleType;
using Render::GradientData;
using Render::Matrix2x4;
using Render::StrokeStyleType;

namespace
{

// A count byte of 255 is an escape to a 16-bit count: byte 12 gives 12, while 255 followed by the
// 16-bit value 300 gives 300.
uint32_t ReadCount(Stream* stream)
{
    const uint32_t count = stream->ReadU8();
    return count == 255 ? stream->ReadU16() : count;
}

// A line filled with a gradient shows the first record's colour.
void TakeLineFill(StrokeStyleType* line, const FillStyleType& fill)
{
    line->Color = fill.Color;
    line->pFill = fill.pFill;
    if (fill.pFill && fill.pFill->pGradient && fill.pFill->pGradient->GetRecordCount() > 0)
        line->Color = fill.pFill->pGradient->At(0).ColorV.ToColor32();
}

} // namespace

// Reads one fill for both ends. The fields of the two ends are interleaved in the stream, so each
// branch must consume them in this order or every later style is misread. bindingWait is only ever
// raised here, never reset, which lets the caller collect it over many calls.
void Fx_ReadMorphFillStyle(LoadProcess* process, uint32_t tagCode, FillStyleType* start, FillStyleType* end,
                           bool* bindingWait)
{
    Stream* stream = process->GetStream();
    const uint32_t type = stream->ReadU8();
    process->LogParse("morph fill style type = 0x%X\n", type);
    if (type == 0x00)
    {
        Render::Color c;
        process->LogParse("morph fill style begin color: ");
        stream->ReadRgba(&c);
        start->Color = c.ToColor32();
        process->LogParse("morph fill style end color: ");
        stream->ReadRgba(&c);
        end->Color = c.ToColor32();
        start->pFill.Clear();
        end->pFill.Clear();
        return;
    }
    if (type & 0x10)
    {
        // Declarators are initialised left to right, so m0 is surely the start matrix and m1 the
        // end matrix.
        const Matrix2x4 m0 = ReadStyleMatrix(stream), m1 = ReadStyleMatrix(stream);
        const uint32_t g = stream->ReadU8();
        // DefineMorphShape keeps the whole byte as the record count, except for focal gradients.
        const bool packed = tagCode == 84 || type == 0x13;
        // With the byte 0x13, a packed gradient has 3 records and linear interpolation; an
        // unpacked one has 19 records.
        const uint32_t count = packed ? (g & 15) : g;
        const bool linearRGB = packed && (g & 0x10);
        process->LogParse("morph fsr: numGradients = %d\n", int(count));
        const Render::GradientType gt = type == 0x12   ? Render::Gradient_Radial
                                        : type == 0x13 ? Render::Gradient_FocalRadial
                                                       : Render::Gradient_Linear;
        Ptr<GradientData> g0, g1;
        g0.Adopt(new GradientData(gt, uint16_t(count), linearRGB));
        g1.Adopt(new GradientData(gt, uint16_t(count), linearRGB));
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint8_t r0 = stream->ReadU8();
            const uint32_t c0 = ReadStyleColor32(process, tagCode);
            const uint8_t r1 = stream->ReadU8();
            const uint32_t c1 = ReadStyleColor32(process, tagCode);
            // The test comes after the reads, so the stream moves past every record even when a
            // gradient could not be allocated.
            if (g0 && g1 && i < g0->GetRecordCount() && i < g1->GetRecordCount())
            {
                g0->At(i) = {r0, Render::Color(c0)};
                g1->At(i) = {r1, Render::Color(c1)};
            }
        }
        if (type == 0x13)
        {
            // Focal points are signed 8.8 fixed point: 128 becomes 0.5 and -256 becomes -1.
            const float f0 = float(stream->ReadS16()) / 256.0f;
            const float f1 = float(stream->ReadS16()) / 256.0f;
            if (g0) g0->FocalPoint = f0;
            if (g1) g1->FocalPoint = f1;
        }
        start->pFill.Adopt(new ComplexFill());
        end->pFill.Adopt(new ComplexFill());
        if (start->pFill)
        {
            start->pFill->pGradient = g0;
            start->pFill->ImageMatrix = GradientFillMatrix(m0, type);
        }
        if (end->pFill)
        {
            end->pFill->pGradient = g1;
            end->pFill->ImageMatrix = GradientFillMatrix(m1, type);
        }
        return;
    }
    // Any other type has used up only its type byte and leaves both fills as the caller passed
    // them.
    if (!(type & 0x40)) return;

    const uint32_t id = stream->ReadU16();
    process->LogParse("morph fsr BitmapChar = %d\n", int(id));
    const Matrix2x4 m0 = ReadStyleMatrix(stream), m1 = ReadStyleMatrix(stream);
    start->pFill.Adopt(new ComplexFill());
    end->pFill.Adopt(new ComplexFill());
    // Both ends get a complex fill or neither does, so the code below can write to the two without
    // further checks.
    if (!start->pFill || !end->pFill)
    {
        start->pFill.Clear();
        end->pFill.Clear();
        return;
    }
    start->pFill->ImageMatrix = m0.GetInverse();
    end->pFill->ImageMatrix = m1.GetInverse();
    SetBitmapFillModes(start->pFill.GetPtr(), type);
    SetBitmapFillModes(end->pFill.GetPtr(), type);

    ResourceHandle handle;
    const bool found = process->GetContent()->GetResourceHandle(id, &handle);
    if (found && !handle.IsIndex() && handle.GetResourcePtr())
    {
        Resource* resource = handle.GetResourcePtr();
        if (IsImageResource(resource))
        {
            Render::Image* image = static_cast<ImageResource*>(resource)->GetImage();
            start->pFill->pImage.SetPtr(image);
            end->pFill->pImage.SetPtr(image);
        }
        return;
    }
    // Set before the index case is handled, so a fill still waiting for its image carries this
    // colour too.
    start->Color = end->Color = MissingImageColor;
    if (found && handle.IsIndex())
    {
        // The image is not available yet, so both ends keep the index that BindImages needs later.
        start->pFill->BindingIndex = end->pFill->BindingIndex = handle.GetBindIndex();
        *bindingWait = true;
        return;
    }
    // Without a resource or an index, both ends fall back to a plain fill in the missing-image
    // colour. Id 0xFFFF does so without a warning.
    start->pFill.Clear();
    end->pFill.Clear();
    if (id != 0xFFFF)
        LogMessageById(LogMessageId::Warning, "An image with resource id %d is not found in resource table.",
                       int(id));
}

MorphCharacterDef::~MorphCharacterDef()
{
    pEndShape.Clear();
    pStartShape.Clear();
    pProvider.Clear();
}

// The bounds in the tag are read only to move the stream on; GetBounds computes its result from
// the shapes instead.
void MorphCharacterDef::Read(LoadProcess* process, const TagInfo& tag)
{
    Stream* stream = process->GetStream();
    const uint32_t tagCode = tag.TagType;
    SwfRect rect;
    stream->ReadRect(&rect);
    stream->ReadRect(&rect);
    if (tagCode == 84)
    {
        stream->ReadRect(&rect);
        stream->ReadRect(&rect);
        stream->ReadU8();
    }
    const uint32_t offset = stream->ReadU32();
    // The offset counts from the end of its own field. The sum is 64-bit so a huge offset cannot
    // wrap: position 100 plus 0xFFFFFFFF stays beyond the tag end and is refused below, where 32
    // bits would give 99.
    const int64_t endEdges = int64_t(stream->Tell()) + offset;

    Array<FillStyleType> fills[2];
    Array<StrokeStyleType> lines[2];
    bool bindingWait = false;
    const uint32_t fillCount = ReadCount(stream);
    // Fill i of the first array and fill i of the second are the two ends of one style, so both
    // arrays must keep the same size.
    if (fills[0].Resize(fillCount) && fills[1].Resize(fillCount))
        for (uint32_t i = 0; i < fillCount; ++i)
            Fx_ReadMorphFillStyle(process, tagCode, &fills[0][i], &fills[1][i], &bindingWait);
    else
        fills[0].Clear(), fills[1].Clear();

    const uint32_t lineCount = ReadCount(stream);
    if (lines[0].Resize(lineCount) && lines[1].Resize(lineCount))
        for (uint32_t i = 0; i < lineCount; ++i)
        {
            StrokeStyleType& s = lines[0][i];
            StrokeStyleType& e = lines[1][i];
            // Widths stay in twips and the scale brings them to pixels: 40 * 0.05 is 2. The flags
            // start at zero so that tags other than 84 take the plain colour branch below.
            s.WidthScale = e.WidthScale = 0.05f;
            s.MiterLimit = e.MiterLimit = 3.0f;
            s.Flags = e.Flags = 0;
            s.Width = float(stream->ReadU16());
            e.Width = float(stream->ReadU16());
            if (tagCode == 84)
            {
                // The 0x20 test looks at the converted flags, not the raw file bits. The miter
                // limit is 8.8 fixed point, so 768 gives 3.
                s.Flags = e.Flags = StrokeFlagsFromSwf(stream->ReadU16());
                // One factor serves both ends.
                if (s.Flags & 0x20) s.MiterLimit = e.MiterLimit = float(stream->ReadU16()) / 256.0f;
            }
            if (s.Flags & Render::StrokeFlag_HasFill)
            {
                FillStyleType f0, f1;
                Fx_ReadMorphFillStyle(process, tagCode, &f0, &f1, &bindingWait);
                TakeLineFill(&s, f0);
                TakeLineFill(&e, f1);
            }
            else
            {
                s.Color = ReadStyleColor32(process, tagCode);
                e.Color = ReadStyleColor32(process, tagCode);
            }
        }
    else
        lines[0].Clear(), lines[1].Clear();

    MemoryHeap* heap = process->GetContent()->GetHeap();
    Ptr<StyledShapeData> shapes[2];
    shapes[0].Adopt(new (heap) StyledShapeData(heap));
    shapes[1].Adopt(new (heap) StyledShapeData(heap));
    const int64_t startEdges = stream->Tell();
    // With start edges at 200, end edges at 260 and the tag end at 300, the first shape reads 60
    // bytes and the second 40.
    const int64_t tagEnd = stream->GetTagEndPosition();
    // An Offset before the start edges or past the tag: both shapes stay empty.
    if (shapes[0] && shapes[1] && endEdges >= startEdges && endEdges <= tagEnd)
    {
        process->LogParse("MorphCharacterDef, first shape:\n");
        shapes[0]->Read(process, tagCode, int32_t(endEdges - startEdges), false);
        shapes[0]->SetStyles(fills[0].GetDataPtr(), uint32_t(fills[0].GetSize()), lines[0].GetDataPtr(),
                             uint32_t(lines[0].GetSize()), true);
        // The second block is found by the offset, not by where the first read happened to stop.
        stream->SetPosition(int32_t(endEdges));
        process->LogParse("MorphCharacterDef, second shape:\n");
        shapes[1]->Read(process, tagCode, int32_t(tagEnd - endEdges), false);
        shapes[1]->SetStyles(fills[1].GetDataPtr(), uint32_t(fills[1].GetSize()), lines[1].GetDataPtr(),
                             uint32_t(lines[1].GetSize()), true);
        // One waiting fill flags both shapes, because start and end fills share the same bind
        // index.
        if (bindingWait)
            for (Ptr<StyledShapeData>& s : shapes)
                s->SetFlags(s->GetFlags() | ShapeDataBase::Flag_WaitsForBinding);
    }
    // Built even when the edge blocks were refused, so the character still exists but has nothing
    // to draw.
    pProvider.Adopt(new (heap) Render::ShapeMeshProvider(shapes[0].GetPtr(), shapes[1].GetPtr()));
    pStartShape = shapes[0];
    pEndShape = shapes[1];
}

// Without a host the test uses ratio 0, the start shape, and no stroke query. The bounds test
// counts points on the border as hits.
bool MorphCharacterDef::HitTestLocal(Render::PointF p, bool testShape, const ShapeHitHost* host) const
{
    if (!pProvider) return false;
    Matrix2x4 mapping;
    const bool scale9 = host && host->GetScale9Mapping(&mapping);
    const float ratio = host ? host->GetMorphRatio() : 0.0f;
    if (testShape)
        return pProvider->HitTestShape(scale9 ? mapping : Matrix2x4::Identity, p.x, p.y, ratio, true, nullptr,
                                       host ? host->GetStrokeQuery() : nullptr);
    ShapeRect bounds = pProvider->GetBounds(Matrix2x4::Identity, ratio);
    // The bounds come back unscaled, so the scale-9 mapping is applied here; the shape test passes
    // the mapping to the provider instead.
    if (scale9) bounds = mapping.EncloseTransform(bounds);
    return p.x >= bounds.x1 && p.x <= bounds.x2 && p.y >= bounds.y1 && p.y <= bounds.y2;
}

ShapeRect MorphCharacterDef::GetBounds(float ratio) const
{
    return pProvider ? pProvider->GetBounds(Matrix2x4::Identity, ratio) : ShapeRect();
}

// Binding writes images into the shapes, so it works on clones and each binding gets its own
// provider. The caller receives a new object; the result is null if either shape is missing or
// cannot be cloned.
Render::ShapeMeshProvider* MorphCharacterDef::GetMeshProvider(ResourceBinding* binding) const
{
    if (!pStartShape || !pEndShape) return nullptr;
    Ptr<ShapeDataBase> a, b;
    a.Adopt(pStartShape->Clone());
    b.Adopt(pEndShape->Clone());
    if (!a || !b) return nullptr;
    a->BindImages(binding);
    b->BindImages(binding);
    return new Render::ShapeMeshProvider(a.GetPtr(), b.GetPtr());
}

// True only after Read met a fill with a bind index and accepted the edge blocks; a missing shape
// counts as not waiting.
bool MorphCharacterDef::NeedsImageBinding() const
{
    auto waits = [](const StyledShapeData* s)
    { return s && (s->GetFlags() & ShapeDataBase::Flag_WaitsForBinding); };
    return waits(pStartShape.GetPtr()) || waits(pEndShape.GetPtr());
}

void ShapeMorphLoader(LoadProcess* process, const TagInfo& tag)
{
    const uint32_t id = process->GetStream()->ReadU16();
    MovieDataContent* content = process->GetContent();
    Ptr<MorphCharacterDef> def;
    def.Adopt(new (content->GetHeap()) MorphCharacterDef());
    if (!def) return;
    def->Read(process, tag);
    // Outside the main timeline the tag is still parsed, but the definition is never registered
    // and goes away with the local pointer.
    if (process->GetLoadState() != LoadProcess::Timeline_Main) return;
    def->SetId(id);
    content->AddResource(id, def.GetPtr());
}

} // namespace Lodestone::Fx
