#pragma once
// The test SWF writer's shapes: style tables, edge and style-change records with new styles,
// DefineShape 1-4 and DefineMorphShape 1/2 with any Offset. Colours are 0xAARRGGBB, written as RGB
// (alpha dropped) for tag codes up to 22 and as RGBA above.
#include "tests/fx/load/SwfWriter.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace LsTest
{

struct GradientRecordLayout
{
    uint8_t Ratio = 0;
    uint32_t Color = 0xFF000000;
};

struct FillStyleLayout
{
    uint8_t Type = 0x00;
    uint32_t Color = 0xFF000000;
    MatrixLayout Matrix;
    // The gradient byte's high nibble (spread << 2 | interpolation); the count comes from Records.
    uint8_t SpreadInterpolation = 0;
    std::vector<GradientRecordLayout> Records;
    int16_t Focal = 0;
    uint16_t BitmapId = 0xFFFF;
};

struct LineStyleLayout
{
    uint16_t Width = 20;
    uint32_t Color = 0xFF000000;
    uint16_t Flags = 0;                  // LINESTYLE2 (tag 83) only
    uint16_t Miter = 0;                  // written when the join is miter (flags & 0x20)
    std::optional<FillStyleLayout> Fill; // tag 83 with flag 0x08
};

inline FillStyleLayout Solid(uint32_t color)
{
    FillStyleLayout f;
    f.Color = color;
    return f;
}

inline LineStyleLayout Line(uint16_t width, uint32_t color, uint16_t flags = 0, uint16_t miter = 0,
                            std::optional<FillStyleLayout> fill = {})
{
    LineStyleLayout l;
    l.Width = width;
    l.Color = color;
    l.Flags = flags;
    l.Miter = miter;
    l.Fill = fill;
    return l;
}

struct NewStylesLayout
{
    std::vector<FillStyleLayout> Fills;
    std::vector<LineStyleLayout> Lines;
    int FillBits = -1, LineBits = -1; // -1: the fewest for the new tables
};

struct ShapeRecordLayout
{
    enum Kind
    {
        Line,
        Curve,
        Change,
    };
    Kind Type = Line;
    // Line: dx, dy. Curve: control delta (Dx, Dy) then anchor delta from the control (Ax, Ay).
    int32_t Dx = 0, Dy = 0, Ax = 0, Ay = 0;
    int NumBits = -1; // -1: the fewest (at least 2)
    // Change.
    std::optional<std::pair<int32_t, int32_t>> MoveTo;
    std::optional<uint32_t> Fill0, Fill1, LineStyle;
    std::optional<NewStylesLayout> NewStyles;

    static ShapeRecordLayout LineTo(int32_t dx, int32_t dy)
    {
        ShapeRecordLayout r;
        r.Dx = dx;
        r.Dy = dy;
        return r;
    }
    static ShapeRecordLayout CurveTo(int32_t controlDx, int32_t controlDy, int32_t anchorDx, int32_t anchorDy)
    {
        ShapeRecordLayout r = LineTo(controlDx, controlDy);
        r.Type = Curve;
        r.Ax = anchorDx;
        r.Ay = anchorDy;
        return r;
    }
    static ShapeRecordLayout Style(std::optional<std::pair<int32_t, int32_t>> move,
                                   std::optional<uint32_t> fill0, std::optional<uint32_t> fill1 = {},
                                   std::optional<uint32_t> line = {})
    {
        ShapeRecordLayout r;
        r.Type = Change;
        r.MoveTo = move;
        r.Fill0 = fill0;
        r.Fill1 = fill1;
        r.LineStyle = line;
        return r;
    }
};

struct ShapeLayout
{
    int32_t Bounds[4] = {0, 2000, 0, 2000};     // xmin, xmax, ymin, ymax
    int32_t EdgeBounds[4] = {0, 2000, 0, 2000}; // tag 83
    uint8_t Flags83 = 0;
    std::vector<FillStyleLayout> Fills;
    std::vector<LineStyleLayout> Lines;
    std::vector<ShapeRecordLayout> Records; // the end record is added
    int FillBits = -1, LineBits = -1;
};

struct MorphFillLayout
{
    uint8_t Type = 0x00;
    uint32_t StartColor = 0xFF000000, EndColor = 0xFF000000;
    MatrixLayout StartMatrix, EndMatrix;
    // Start and end records; the gradient byte is the count (tag 46) or interpolation << 4 | count.
    std::vector<std::pair<GradientRecordLayout, GradientRecordLayout>> Records;
    std::optional<uint8_t> GradientByte; // raw override
    uint8_t Interpolation = 0;
    int16_t StartFocal = 0, EndFocal = 0;
    uint16_t BitmapId = 0xFFFF;
};

struct MorphLineLayout
{
    uint16_t StartWidth = 20, EndWidth = 20;
    uint32_t StartColor = 0xFF000000, EndColor = 0xFF000000;
    uint16_t Flags = 0; // tag 84
    uint16_t Miter = 0;
    std::optional<MorphFillLayout> Fill;
};

inline MorphFillLayout MorphSolid(uint32_t start, uint32_t end)
{
    MorphFillLayout f;
    f.StartColor = start;
    f.EndColor = end;
    return f;
}

inline MorphLineLayout MorphLine(uint16_t startWidth, uint16_t endWidth, uint32_t startColor,
                                 uint32_t endColor, uint16_t flags = 0, uint16_t miter = 0,
                                 std::optional<MorphFillLayout> fill = {})
{
    MorphLineLayout l;
    l.StartWidth = startWidth;
    l.EndWidth = endWidth;
    l.StartColor = startColor;
    l.EndColor = endColor;
    l.Flags = flags;
    l.Miter = miter;
    l.Fill = fill;
    return l;
}

struct MorphLayout
{
    std::vector<MorphFillLayout> Fills;
    std::vector<MorphLineLayout> Lines;
    std::vector<ShapeRecordLayout> StartRecords, EndRecords;
    std::optional<uint32_t> Offset; // default: the real distance to the end edges
};

// Pieces, appended to w.Data.
void WriteFillStyle(SwfWriter& w, uint32_t tagCode, const FillStyleLayout& f);
void WriteFillStyles(SwfWriter& w, uint32_t tagCode, const std::vector<FillStyleLayout>& fills);
void WriteLineStyles(SwfWriter& w, uint32_t tagCode, const std::vector<LineStyleLayout>& lines);
// The bit-width header, the records and the end record.
void WriteShapeRecords(SwfWriter& w, uint32_t tagCode, const std::vector<ShapeRecordLayout>& records,
                       int fillBits, int lineBits);

// Whole bodies (id first) and tags.
std::vector<uint8_t> ShapeBody(uint32_t tagCode, uint16_t id, const ShapeLayout& s);
std::vector<uint8_t> MorphBody(uint32_t tagCode, uint16_t id, const MorphLayout& m);
inline SwfWriter& DefineShape(SwfWriter& w, uint32_t tagCode, uint16_t id, const ShapeLayout& s)
{
    return w.Tag(tagCode, ShapeBody(tagCode, id, s), true);
}
inline SwfWriter& DefineMorphShape(SwfWriter& w, uint32_t tagCode, uint16_t id, const MorphLayout& m)
{
    return w.Tag(tagCode, MorphBody(tagCode, id, m), true);
}

} // namespace LsTest
