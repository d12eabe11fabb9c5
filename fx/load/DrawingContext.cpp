/*
 * Turns drawing calls into a compact byte stream of paths and edges, and hands each finished
 * stream to the render tree as a shape node. DrawingShapeData writes and reads the stream through
 * one code table and moves its write point to what a reader will decode, so rounding does not add
 * up along a path. DrawingContext holds the pen, the selected style indices and the flags that
 * decide when a path ends or a layer starts. UpdateRenderTree closes the shape, wraps it in a node
 * and goes on with an empty one; bounds and hit queries run it first, so they change state too.
 */
#include "fx/load/DrawingContext.h"

#include "fx/load/ShapeStyles.h"
#include "fx/load/States.h"
#include "kernel/Log.h"
#include "render/RenderLimits.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace Lodestone::Fx
{

using Render::ComplexFill;
using Render::FillStyleType;
using Render::ShapeReadPosition;
using Render::StrokeStyleType;

namespace
{

// Edge codes: bytes, values and bits per value.
struct EdgeCode
{
    uint8_t Bytes, Values, Width;
};
// Rows 0 to 14 fill their bytes exactly: 4 code bits plus Values * Width, as in row 5 with 4 + 2 *
// 10 = 24 bits. Rows 0-1 move in x only, 2-3 in y only, 4-7 in both, and 8-14 are curves. Writer
// and reader share the table, and WriteLine and WriteCurve repeat its value ranges, so change them
// together.
constexpr EdgeCode EdgeCodes[16] = {
    {2, 1, 12}, {4, 1, 28}, {2, 1, 12}, {4, 1, 28}, {2, 2, 6},  {3, 2, 10}, {4, 2, 14}, {8, 2, 30},
    {3, 4, 5},  {4, 4, 7},  {5, 4, 9},  {6, 4, 11}, {7, 4, 13}, {8, 4, 15}, {16, 4, 31}, {1, 0, 0},
};
static_assert(sizeof(EdgeCodes) / sizeof(EdgeCodes[0]) == 16);

using Bits128 = unsigned __int128;

// Bits above the field are masked off first, so a caller may pass a word that still has other
// values above this one. With 12 bits, 0xFFF becomes 0x7FF - 0x800 = -1.
int64_t SignExtend(uint64_t v, unsigned bits)
{
    const uint64_t sign = uint64_t(1) << (bits - 1);
    v &= (sign << 1) - 1;
    return int64_t(v ^ sign) - int64_t(sign);
}

// Added as unsigned, where overflow wraps; the same signed sum would be undefined at extreme
// coordinates.
int32_t AddWrapped(int32_t a, int64_t b)
{
    return int32_t(uint32_t(a) + uint32_t(uint64_t(b)));
}

// The variable-length fields of a path start: the low 2 bits of the first byte give the length.
unsigned FieldLength(int64_t v, bool isSigned)
{
    // The payload is 6, 14, 22 or 30 bits, because the length takes 2 bits of the 1 to 4 bytes. A
    // value wider than 30 bits also gets length 3 and is cut by PutField.
    if (isSigned)
    {
        if (v >= -32 && v <= 31) return 0;
        if (v >= -8192 && v <= 8191) return 1;
        if (v >= -0x200000 && v <= 0x1FFFFF) return 2;
        return 3;
    }
    const uint64_t u = uint64_t(v);
    return u <= 63 ? 0 : u <= 0x3FFF ? 1 : u <= 0x3FFFFF ? 2 : 3;
}

// Answers the value as stored (sign-extended for signed fields).
int64_t PutField(ArrayPOD<uint8_t>& out, int64_t v, bool isSigned)
{
    const unsigned length = FieldLength(v, isSigned);
    const unsigned bits = 8 * (length + 1) - 2;
    // An unsigned 100 needs length 1: the word is 100 * 4 + 1 = 0x191, stored low byte first as
    // 0x91 0x01.
    const uint32_t word = (uint32_t(uint64_t(v)) << 2) | length;
    for (unsigned i = 0; i <= length; ++i)
        out.PushBack(uint8_t(word >> (8 * i)));
    const uint64_t stored = uint64_t(v) & ((uint64_t(1) << bits) - 1);
    return isSigned ? SignExtend(stored, bits) : int64_t(stored);
}

// On a cut field p and the output stay as they were; p moves only past a complete field.
bool GetField(const uint8_t* data, uint64_t size, uint32_t& p, bool isSigned, int64_t* out)
{
    if (p >= size) return false;
    const unsigned length = data[p] & 3;
    if (p + length + 1 > size) return false;
    uint32_t word = 0;
    for (unsigned i = 0; i <= length; ++i)
        word |= uint32_t(data[p + i]) << (8 * i);
    p += length + 1;
    const unsigned bits = 8 * (length + 1) - 2;
    const uint64_t v = word >> 2;
    *out = isSigned ? SignExtend(v, bits) : int64_t(v);
    return true;
}

bool Inside(int64_t v, int64_t lo, int64_t hi)
{
    return v >= lo && v <= hi;
}

} // namespace

// Shape data.

void DrawingShapeData::GetFillStyle(unsigned index, FillStyleType* style) const
{
    // Indices count from 1 and 0 means no style. An index past the list gets the same empty
    // answer, so a bad one never reads outside it.
    if (index == 0 || index > FillStyles.GetSize())
    {
        style->Color = 0;
        style->pFill.Clear();
        return;
    }
    style->Color = FillStyles[index - 1].Color;
    style->pFill = FillStyles[index - 1].pFill;
}

void DrawingShapeData::GetStrokeStyle(unsigned index, StrokeStyleType* style) const
{
    if (index == 0 || index > StrokeStyles.GetSize())
    {
        *style = StrokeStyleType();
        style->MiterLimit = 0;
        return;
    }
    *style = StrokeStyles[index - 1];
}

unsigned DrawingShapeData::AddFillStyle(const FillStyleType& style)
{
    // The size after the push is the new 1-based index. A failed push gives 0, which the path
    // records then carry as no style.
    return FillStyles.PushBack(style) ? unsigned(FillStyles.GetSize()) : 0;
}

unsigned DrawingShapeData::AddStrokeStyle(const StrokeStyleType& style)
{
    return StrokeStyles.PushBack(style) ? unsigned(StrokeStyles.GetSize()) : 0;
}

FillStyleType* DrawingShapeData::GetFillEntry(unsigned index)
{
    return index && index <= FillStyles.GetSize() ? &FillStyles[index - 1] : nullptr;
}

StrokeStyleType* DrawingShapeData::GetStrokeEntry(unsigned index)
{
    return index && index <= StrokeStyles.GetSize() ? &StrokeStyles[index - 1] : nullptr;
}

int32_t DrawingShapeData::ToUnits(float v) const
{
    // Converting NaN or an out-of-range value to an integer is undefined, so NaN becomes 0 and the
    // rest saturates. Fractions are cut toward zero.
    const double d = double(v) * double(WriteScale);
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return int32_t(d);
}

void DrawingShapeData::StartPath(uint32_t type, unsigned fill0, unsigned fill1, unsigned line, float x, float y)
{
    // Bit 0 of the first byte tells that a second one follows. Type 300 is written as 0x59 0x02
    // and read back as 44 + 2 * 128.
    if (type <= 127)
        PathBytes.PushBack(uint8_t(type << 1));
    else
    {
        PathBytes.PushBack(uint8_t((type << 1) | 1));
        PathBytes.PushBack(uint8_t(type >> 7));
    }
    PutField(PathBytes, fill0, false);
    PutField(PathBytes, fill1, false);
    PutField(PathBytes, line, false);
    // A path start is absolute, while its edges are deltas. The current point takes the stored
    // value, not the requested one, so the first delta is measured from where the reader will
    // stand.
    StartX = CurX = int32_t(PutField(PathBytes, ToUnits(x), true));
    StartY = CurY = int32_t(PutField(PathBytes, ToUnits(y), true));
}

void DrawingShapeData::PutEdge(unsigned code, const int64_t* values, unsigned count, unsigned width, unsigned bytes)
{
    // The code sits in the low 4 bits, the values follow upward, and the bytes go out low first. A
    // line by (10, -3) uses code 4 with 6-bit values: 4 + (10 << 4) + (61 << 10) = 0xF4A4, written
    // as 0xA4 0xF4.
    Bits128 acc = code;
    unsigned shift = 4;
    const uint64_t mask = (uint64_t(1) << width) - 1;
    for (unsigned i = 0; i < count; ++i, shift += width)
        acc |= Bits128(uint64_t(values[i]) & mask) << shift;
    const uint64_t at = PathBytes.GetSize();
    if (!PathBytes.Resize(at + bytes)) return;
    uint8_t* out = PathBytes.GetDataPtr() + at;
    for (unsigned i = 0; i < bytes; ++i)
        out[i] = uint8_t(acc >> (8 * i));
}

void DrawingShapeData::WriteLine(float x, float y)
{
    const int64_t dx = int64_t(ToUnits(x)) - CurX, dy = int64_t(ToUnits(y)) - CurY;
    unsigned code;
    int64_t values[2];
    unsigned count = 1;
    // A line of zero length also lands here and is written as code 0 with a delta of 0.
    if (dy == 0)
    {
        code = Inside(dx, -2048, 2047) ? 0 : 1;
        values[0] = dx;
    }
    else if (dx == 0)
    {
        code = Inside(dy, -2048, 2047) ? 2 : 3;
        values[0] = dy;
    }
    else
    {
        auto both = [&](int64_t lo, int64_t hi) { return Inside(dx, lo, hi) && Inside(dy, lo, hi); };
        // The shorter record is taken only when both deltas fit: (100, 5) fails -32..31 because of
        // the 100 and takes code 5, 3 bytes.
        code = both(-32, 31) ? 4 : both(-512, 511) ? 5 : both(-8192, 8191) ? 6 : 7;
        values[0] = dx;
        values[1] = dy;
        count = 2;
    }
    const EdgeCode& e = EdgeCodes[code];
    PutEdge(code, values, count, e.Width, e.Bytes);
    // The current point follows what the reader will see.
    if (code <= 1)
        CurX = AddWrapped(CurX, SignExtend(uint64_t(dx), e.Width));
    else if (code <= 3)
        CurY = AddWrapped(CurY, SignExtend(uint64_t(dy), e.Width));
    else
    {
        CurX = AddWrapped(CurX, SignExtend(uint64_t(dx), e.Width));
        CurY = AddWrapped(CurY, SignExtend(uint64_t(dy), e.Width));
    }
}

void DrawingShapeData::WriteCurve(float cx, float cy, float ax, float ay)
{
    // Control and anchor are both measured from the start of the curve; the anchor is not relative
    // to the control point.
    int64_t v[4] = {int64_t(ToUnits(cx)) - CurX, int64_t(ToUnits(cy)) - CurY, int64_t(ToUnits(ax)) - CurX,
                    int64_t(ToUnits(ay)) - CurY};
    // One width serves all four values, so their extremes choose the code. Deltas 20, -5, 40, 0
    // fail the limit 16 and pass 64, which gives code 9: four 7-bit values in 4 bytes.
    int64_t lo = v[0], hi = v[0];
    for (int64_t d : v)
    {
        lo = d < lo ? d : lo;
        hi = d > hi ? d : hi;
    }
    static constexpr int64_t limits[] = {16, 64, 256, 1024, 4096, 16384};
    unsigned code = 14;
    for (unsigned i = 0; i < 6; ++i)
        if (lo >= -limits[i] && hi <= limits[i] - 1)
        {
            code = 8 + i;
            break;
        }
    const EdgeCode& e = EdgeCodes[code];
    PutEdge(code, v, 4, e.Width, e.Bytes);
    CurX = AddWrapped(CurX, SignExtend(uint64_t(v[2]), e.Width));
    CurY = AddWrapped(CurY, SignExtend(uint64_t(v[3]), e.Width));
}

// Answers 0 at the end of the data, 2 for a path that opens a new layer and 1 for any other. The
// edges of the path must be read or skipped before the next call, since records carry no length of
// the whole path.
unsigned DrawingShapeData::ReadPathInfo(ShapeReadPosition* pos, float coord[2], unsigned styles[3]) const
{
    const uint8_t* data = PathBytes.GetDataPtr();
    const uint64_t size = PathBytes.GetSize();
    if (!pos->Initialized)
    {
        pos->Initialized = true;
        pos->X = pos->Y = 0;
    }
    uint32_t p = pos->Pos;
    if (p >= size) return 0;
    uint32_t type = data[p] >> 1;
    uint32_t next = p + 1;
    if (data[p] & 1)
    {
        if (next >= size) return 0;
        type |= uint32_t(data[next++]) << 7;
    }
    // The end record stays unread, so further calls keep answering 0.
    if (type == Path_EndShape) return 0;
    int64_t f0, f1, line, x, y;
    if (!GetField(data, size, next, false, &f0) || !GetField(data, size, next, false, &f1) ||
        !GetField(data, size, next, false, &line) || !GetField(data, size, next, true, &x) ||
        !GetField(data, size, next, true, &y))
    {
        // A cut record moves the position to the end, so later calls also answer 0 instead of
        // parsing its remains as edges.
        pos->Pos = uint32_t(size);
        return 0;
    }
    pos->Pos = next;
    pos->X = int32_t(x);
    pos->Y = int32_t(y);
    styles[0] = unsigned(f0);
    styles[1] = unsigned(f1);
    styles[2] = unsigned(line);
    coord[0] = float(pos->X) * ReadScale;
    coord[1] = float(pos->Y) * ReadScale;
    return type == Path_NewLayer ? 2 : 1;
}

// Answers 1 for a line with its end point in coord[0..1], 2 for a curve with the control point
// first and the anchor in coord[2..3], and 0 at the end of the path. The end record is consumed,
// which leaves the position at the next path start.
unsigned DrawingShapeData::ReadEdge(ShapeReadPosition* pos, float coord[6]) const
{
    const uint8_t* data = PathBytes.GetDataPtr();
    const uint64_t size = PathBytes.GetSize();
    const uint32_t p = pos->Pos;
    if (p >= size) return 0;
    const unsigned code = data[p] & 15;
    const EdgeCode& e = EdgeCodes[code];
    if (p + e.Bytes > size)
    {
        pos->Pos = uint32_t(size);
        return 0;
    }
    pos->Pos = p + e.Bytes;
    if (code == Edge_EndPath) return 0;
    Bits128 acc = 0;
    for (unsigned i = 0; i < e.Bytes; ++i)
        acc |= Bits128(data[p + i]) << (8 * i);
    int64_t v[4] = {};
    for (unsigned i = 0; i < e.Values; ++i)
        v[i] = SignExtend(uint64_t(acc >> (4 + i * e.Width)), e.Width);
    const float s = ReadScale;
    if (code <= 7)
    {
        if (code <= 1)
            pos->X = AddWrapped(pos->X, v[0]);
        else if (code <= 3)
            pos->Y = AddWrapped(pos->Y, v[0]);
        else
        {
            pos->X = AddWrapped(pos->X, v[0]);
            pos->Y = AddWrapped(pos->Y, v[1]);
        }
        coord[0] = float(pos->X) * s;
        coord[1] = float(pos->Y) * s;
        return 1;
    }
    // The control point must be computed before the position moves, because both points are
    // relative to the old position.
    coord[0] = float(AddWrapped(pos->X, v[0])) * s;
    coord[1] = float(AddWrapped(pos->Y, v[1])) * s;
    pos->X = AddWrapped(pos->X, v[2]);
    pos->Y = AddWrapped(pos->Y, v[3]);
    coord[2] = float(pos->X) * s;
    coord[3] = float(pos->Y) * s;
    return 2;
}

void DrawingShapeData::SkipPathData(ShapeReadPosition* pos) const
{
    float coord[6];
    while (ReadEdge(pos, coord))
    {
    }
}

// The drawing context.

DrawingContext::DrawingContext(Render::ContextImpl::Context* context, ImageCreator* imageCreator)
    : pContext(context), pImageCreator(imageCreator), FillStartX(FLT_MIN), FillStartY(FLT_MIN)
{
    // The container has to be there before Clear, which reads its child count.
    pContainer.Adopt(context->CreateTreeContainer());
    Clear();
}

DrawingContext::~DrawingContext()
{
    Shape.Clear();
    pImageCreator.Clear();
    pContainer.Clear();
}

bool DrawingContext::FillStartUnset() const
{
    // FLT_MIN in both coordinates marks a fill without a start point; 0 could not serve, since (0,
    // 0) is an ordinary place to start.
    return FillStartX == FLT_MIN && FillStartY == FLT_MIN;
}

void DrawingContext::Clear()
{
    Shape.Adopt(new DrawingShapeData());
    Flags = Flag_NewLayer | Flag_Changed;
    PenX = PenY = 0;
    FillStartX = FillStartY = FLT_MIN;
    Line = Fill0 = Fill1 = 0;
    // The old nodes stay in the container until the next UpdateRenderTree, which removes this many
    // from the front before it adds a new one.
    PendingRemoval = pContainer ? pContainer->GetChildCount() : 0;
}

// Ends the open path. With withFill the active fill is closed first and the next path opens a new
// layer; without it the next path stays in the current layer, unless a fill has just begun. An
// empty shape is left alone and answers false.
bool DrawingContext::FinishPath(bool withFill)
{
    if (!Shape || Shape->IsEmpty()) return false;
    Flags |= Flag_Changed;
    if (withFill && (Flags & Flag_FillActive)) CloseFill();
    if (Flags & Flag_PathOpen)
    {
        Shape->EndPath();
        Flags &= uint8_t(~Flag_PathOpen);
    }
    if (withFill)
        Flags |= Flag_NewLayer;
    else
        Flags &= uint8_t(~Flag_NewLayer);
    return true;
}

void DrawingContext::CloseFill()
{
    if (FillStartUnset() && !(Flags & Flag_PathOpen)) return;
    if (!(Flags & Flag_FillActive)) return;
    // Cleared before the closing line is drawn: with no path open, LineTo goes through StartPath
    // and FinishPath, which would come back here without end while the flag is set.
    Flags &= uint8_t(~Flag_FillActive);
    if (PenX != FillStartX || PenY != FillStartY) LineTo(FillStartX, FillStartY);
}

void DrawingContext::StartPath(float x, float y)
{
    // This may still draw the closing line of the old fill, so it has to run before the new path
    // record is written.
    FinishPath((Flags & Flag_NewLayer) != 0);
    const uint32_t type = (Flags & (Flag_NewLayer | Flag_FillBegun)) ? DrawingShapeData::Path_NewLayer
                                                                    : DrawingShapeData::Path_NewPath;
    Shape->StartPath(type, Fill0, Fill1, Line, x, y);
    Flags &= uint8_t(~Flag_NewLayer);
    Flags |= Flag_PathOpen | Flag_Changed;
    PenX = x;
    PenY = y;
}

void DrawingContext::MoveTo(float x, float y)
{
    // Closes the fill's previous sub-path.
    if ((Flags & Flag_FillActive) && !(Flags & Flag_FillBegun) && (PenX != FillStartX || PenY != FillStartY))
        LineTo(FillStartX, FillStartY);
    // StartPath needs the old state: it reads Flag_FillBegun to choose the layer type and may
    // close a fill against the old start point. The flag and the start are therefore changed only
    // afterwards.
    StartPath(x, y);
    Flags &= uint8_t(~Flag_FillBegun);
    FillStartX = x;
    FillStartY = y;
}

void DrawingContext::LineTo(float x, float y)
{
    // Paths open lazily at the pen, so a style change that ended the path takes effect with the
    // next edge, whose new path record carries the new indices.
    if (!(Flags & Flag_PathOpen)) StartPath(PenX, PenY);
    Shape->WriteLine(x, y);
    // From here on drawn edges use the selected stroke entry, so LineGradientStyle may no longer
    // alter it in place.
    Flags &= uint8_t(~Flag_LineUnused);
    Flags |= Flag_Changed;
    PenX = x;
    PenY = y;
}

void DrawingContext::CurveTo(float cx, float cy, float ax, float ay)
{
    if (!(Flags & Flag_PathOpen)) StartPath(PenX, PenY);
    Shape->WriteCurve(cx, cy, ax, ay);
    Flags &= uint8_t(~Flag_LineUnused);
    Flags |= Flag_Changed;
    PenX = ax;
    PenY = ay;
}

void DrawingContext::EndActiveFill()
{
    // Closing comes before the indices are zeroed, as the closing line may open a path that needs
    // them. With Fill0 at 0, UpdateRenderTree does not carry the fill into the next shape.
    CloseFill();
    Fill0 = Fill1 = 0;
    FillStartX = FillStartY = FLT_MIN;
    UpdateRenderTree();
}

// Ends a running fill and sets the fill flags without adding a style. BeginGradientFill does
// neither of the first two, so the two calls complement each other.
void DrawingContext::StartFill()
{
    if (Flags & Flag_FillActive) EndActiveFill();
    Flags |= Flag_FillBegun | Flag_FillActive;
}

void DrawingContext::EndFill()
{
    EndActiveFill();
}

unsigned DrawingContext::BeginSolidFill(uint32_t argb)
{
    if (Flags & Flag_FillActive) EndActiveFill();
    Flags |= Flag_FillBegun | Flag_FillActive;
    FillTemplate.Color = argb;
    FillTemplate.pFill.Clear();
    Fill0 = Shape->AddFillStyle(FillTemplate);
    Fill1 = 0;
    return Fill0;
}

ComplexFill* DrawingContext::BeginGradientFill()
{
    FillTemplate.Color = 0;
    FillTemplate.pFill.Clear();
    Fill0 = Shape->AddFillStyle(FillTemplate);
    Fill1 = 0;
    FillStyleType* entry = Shape->GetFillEntry(Fill0);
    if (!entry) return nullptr;
    // The style entry owns the fill; the caller gets a plain pointer to set up the gradient. Null
    // means that the style or the fill could not be added.
    entry->pFill.Adopt(new (pContext->GetHeap()) ComplexFill());
    return entry->pFill.GetPtr();
}

void DrawingContext::BeginBitmapFill(uint32_t kind, ImageResource* image, const Render::Matrix2x4& pixelMatrix)
{
    if (Flags & Flag_FillActive) EndActiveFill();
    Flags |= Flag_FillBegun | Flag_FillActive;
    FillTemplate.Color = 0;
    FillTemplate.pFill.Clear();
    Fill0 = Shape->AddFillStyle(FillTemplate);
    Fill1 = 0;
    FillStyleType* entry = Shape->GetFillEntry(Fill0);
    if (!entry) return;
    Ptr<ComplexFill> fill;
    fill.Adopt(new (pContext->GetHeap()) ComplexFill());
    if (!fill) return;
    // Scaling every element by 20 makes the matrix map image pixels to twentieths, and the inverse
    // leads back: with an identity pixelMatrix, coordinate 200 maps to pixel 10.
    Render::Matrix2x4 twips = pixelMatrix;
    for (auto& row : twips.M)
        for (float& v : row)
            v *= 20.0f;
    fill->ImageMatrix = twips.GetInverse();
    Render::Image* picture = image ? image->GetImage() : nullptr;
    // Without a usable picture the fill is still stored, only with no image set; the warning
    // appears just when there is no image creator either.
    if (picture && picture->GetImageType() != 0)
        fill->pImage.SetPtr(picture);
    else if (!pImageCreator)
        LogMessageById(LogMessageId::Warning, "ImageCreator is null in BeginBitmapFill");
    SetBitmapFillModes(fill.GetPtr(), kind);
    entry->pFill = fill;
}

bool DrawingContext::IsSameLineStyle(const StrokeStyleType& candidate) const
{
    if (!(Shape->GetStrokeStyleCount() > 0 && Line != 0)) return false;
    StrokeStyleType selected;
    Shape->GetStrokeStyle(Line, &selected);
    // Compared in whole twentieths, saturated so that huge or NaN widths stay defined.
    auto twentieths = [](float v)
    {
        const double d = double(v) * 20.0;
        if (std::isnan(d)) return int64_t(0);
        if (d >= 9.2e18) return INT64_MAX;
        if (d <= -9.2e18) return INT64_MIN;
        return int64_t(d);
    };
    // A stroke with a complex fill never matches, as the candidate is a plain colour. Widths 1.02
    // and 1.04 both give 20 twentieths and count as equal, while 1.06 gives 21.
    return !selected.pFill && selected.Color == candidate.Color && selected.Flags == candidate.Flags &&
           twentieths(selected.Width) == twentieths(candidate.Width) &&
           twentieths(selected.MiterLimit) == twentieths(candidate.MiterLimit);
}

void DrawingContext::SetLineStyle(float width, uint32_t argb, bool hinting, uint32_t scaling, uint32_t caps,
                                  uint32_t joins, float miterLimit)
{
    if ((argb >> 24) == 0)
    {
        // Alpha 0: no line.
        if (Shape->GetStrokeStyleCount() > 0 && Line != 0)
        {
            Flags |= Flag_Changed;
            // The stroke index is part of the path record, so dropping the line means ending the
            // path; the next edge opens one with index 0.
            if (Flags & Flag_PathOpen)
            {
                Shape->EndPath();
                Flags &= uint8_t(~Flag_PathOpen);
            }
            Flags &= uint8_t(~(Flag_NewLayer | Flag_LineUnused));
            Line = 0;
        }
        return;
    }
    // Written as a negated test so that NaN is caught along with zero and negative widths.
    if (!(width > 0)) width = 0.05f;
    // An infinite width would reach the strokers as an infinite offset; cut to the widest they draw.
    width = std::min(width, 2 * Render::StrokeMaxHalfWidth);
    StrokeStyleType candidate;
    candidate.Width = width;
    candidate.WidthScale = 0.05f;
    candidate.Flags = (hinting ? Render::StrokeFlag_PixelHinting : 0u) | scaling | caps | joins;
    candidate.MiterLimit = miterLimit;
    candidate.Color = argb;
    // Repeating the current style leaves the open path and the style list as they are.
    if (IsSameLineStyle(candidate)) return;
    if (!Shape->IsEmpty())
    {
        Flags |= Flag_Changed;
        if (Flags & Flag_PathOpen)
        {
            Shape->EndPath();
            Flags &= uint8_t(~Flag_PathOpen);
        }
        // The path after a style change belongs to the same layer, so one fill can have edges with
        // different strokes.
        Flags &= uint8_t(~Flag_NewLayer);
    }
    // The template outlives the shape: UpdateRenderTree adds it again to the next shape, whose
    // style lists start empty.
    LineTemplate.Width = candidate.Width;
    LineTemplate.WidthScale = candidate.WidthScale;
    LineTemplate.Flags = candidate.Flags;
    LineTemplate.MiterLimit = candidate.MiterLimit;
    LineTemplate.Color = candidate.Color;
    Line = Shape->AddStrokeStyle(LineTemplate);
    Flags |= Flag_LineUnused;
}

ComplexFill* DrawingContext::LineGradientStyle()
{
    // An entry that edges already use stays as it is, and the gradient goes into a new copy of the
    // template. A style set but not yet drawn with is changed in place.
    if (!(Flags & Flag_LineUnused)) Line = Shape->AddStrokeStyle(LineTemplate);
    StrokeStyleType* entry = Shape->GetStrokeEntry(Line);
    if (!entry) return nullptr;
    entry->pFill.Adopt(new (pContext->GetHeap()) ComplexFill());
    return entry->pFill.GetPtr();
}

void DrawingContext::UpdateRenderTree()
{
    Flags &= uint8_t(~Flag_Changed);
    // Runs before the check for an empty shape, so a Clear with nothing drawn after it still
    // empties the container.
    if (PendingRemoval && pContainer)
    {
        pContainer->Remove(0, PendingRemoval);
        PendingRemoval = 0;
    }
    if (!Shape || Shape->IsEmpty()) return;
    // Only whether these are 0 matters below: the indices belong to the finished shape, and the
    // styles get new ones in the next.
    const unsigned line = Line, fill = Fill0;
    FinishPath(true);
    Shape->EndShape();

    Ptr<Render::ShapeMeshProvider> provider;
    provider.Adopt(new (pContext->GetHeap()) Render::ShapeMeshProvider(Shape.GetPtr()));
    if (provider && pContainer)
        if (Render::TreeShape* node = pContext->CreateTreeShape())
        {
            node->SetShape(provider.GetPtr());
            pContainer->Add(node);
            node->Release();
        }

    // The provider was built on the finished shape, so later drawing goes to a new one and does
    // not write behind its end record.
    Shape.Adopt(new DrawingShapeData());
    if (fill)
    {
        // The fill goes on in the next shape.
        Fill0 = Shape->AddFillStyle(FillTemplate);
        if (Flags & Flag_FillActive) EndFill();
        Flags |= Flag_FillBegun | Flag_FillActive;
    }
    if (line)
    {
        Line = Shape->AddStrokeStyle(LineTemplate);
        Flags |= Flag_LineUnused;
    }
}

namespace
{

// The casts are unchecked: the container may hold only TreeShape nodes with a ShapeMeshProvider,
// which is what UpdateRenderTree adds.
Render::ShapeMeshProvider* ProviderOf(Render::TreeNode* node)
{
    const auto* data = static_cast<Render::TreeShape*>(node)->GetReadOnlyData();
    return data ? static_cast<Render::ShapeMeshProvider*>(data->pProvider.GetPtr()) : nullptr;
}

} // namespace

// The union of the boxes of all nodes that have a provider. With none, rect is not written, so the
// caller must give it a value beforehand.
void DrawingContext::GetBounds(Render::RectF* rect)
{
    UpdateRenderTree();
    if (!pContainer) return;
    bool first = true;
    for (uint32_t i = 0; i < pContainer->GetChildCount(); ++i)
    {
        Render::ShapeMeshProvider* provider = ProviderOf(pContainer->GetAt(i));
        if (!provider) continue;
        const Render::RectF b = provider->GetIdentityBounds();
        if (first)
            *rect = b;
        else
        {
            rect->x1 = std::fmin(rect->x1, b.x1);
            rect->y1 = std::fmin(rect->y1, b.y1);
            rect->x2 = std::fmax(rect->x2, b.x2);
            rect->y2 = std::fmax(rect->y2, b.y2);
        }
        first = false;
    }
}

// With testShape off, lying in the box of one node is enough; otherwise the box only spares the
// costlier shape test.
bool DrawingContext::HitTest(Render::PointF p, bool testShape, Render::StrokeQueryGenerator* query)
{
    UpdateRenderTree();
    if (!pContainer) return false;
    for (uint32_t i = 0; i < pContainer->GetChildCount(); ++i)
    {
        Render::ShapeMeshProvider* provider = ProviderOf(pContainer->GetAt(i));
        if (!provider) continue;
        const Render::RectF b = provider->GetIdentityBounds();
        // The negated form also rejects a point with a NaN coordinate, for which every comparison
        // is false.
        if (!(p.x >= b.x1 && p.x <= b.x2 && p.y >= b.y1 && p.y <= b.y2)) continue;
        if (!testShape || provider->HitTestShape(Render::Matrix2x4::Identity, p.x, p.y, 0.0f, true, nullptr, query))
            return true;
    }
    return false;
}

} // namespace Lodestone::Fx
