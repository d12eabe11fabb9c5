#pragma once
// Fill and line style tables of SWF shapes: FILLSTYLE, LINESTYLE and LINESTYLE2 records become the
// renderer's fill and stroke styles; gradient and bitmap fills get a complex fill whose matrix maps
// shape twips into gradient space or image pixels.
//
// Every reader reads from the load process's current stream: the tag stream for the tables at the
// head of a shape, the memory stream over the copied records for new-styles tables. Counts are not
// checked against the data: past the end the stream yields zeros, and the shape reader judges the
// tables by the positions these readers return.
#include "kernel/Array.h"
#include "render/ShapeData.h"

#include <cstdint>

namespace Lodestone::Fx
{

class LoadProcess;
class Stream;
class ShapeDataBase;
class ShapePagePool;
using ShapeRecordAllocator = ShapePagePool;

enum : uint32_t
{
    // The colour of a bitmap fill whose image is missing.
    MissingImageColor = 0xFFA7DD39u,
    NoBindingIndex = 0xFFFFFFFFu,
};

// The transient state of one shape read: every style read so far, tables in reading order.
struct ShapeReadContext
{
    ShapeDataBase* pShape = nullptr;
    ShapeRecordAllocator* pAllocator = nullptr;
    Array<Render::FillStyleType> FillStyles;
    Array<Render::StrokeStyleType> StrokeStyles;
};

// Both answer the stream position just after the count field.
int32_t Fx_ReadFillStyles(ShapeReadContext* context, LoadProcess* process, uint32_t tagCode);
int32_t Fx_ReadStrokeStyles(ShapeReadContext* context, LoadProcess* process, uint32_t tagCode);
void Fx_ReadFillStyle(Render::FillStyleType* style, LoadProcess* process, uint32_t tagCode);
void Fx_ReadStrokeStyle(Render::StrokeStyleType* style, LoadProcess* process, uint32_t tagCode);

// Pieces the morph reader shares.
// A MATRIX record as a renderer matrix; an RGB or RGBA record (by tag) as a 32-bit colour.
Render::Matrix2x4 ReadStyleMatrix(Stream* stream);
uint32_t ReadStyleColor32(LoadProcess* process, uint32_t tagCode);
// The LINESTYLE2 flags word as stroke flags: bits 0-9 kept, no-close and the reserved bits dropped.
inline uint32_t StrokeFlagsFromSwf(uint32_t f)
{
    return f & 0x3FFu;
}
// A MATRIX's inverse scaled so that the gradient square (-16384 to 16384) maps onto the unit square:
// a radial picture's ramp ends at its texture's edge, the square's edge.
Render::Matrix2x4 GradientFillMatrix(const Render::Matrix2x4& swfMatrix, uint32_t fillType);
// Wrap and sample mode of bitmap fill types 0x40-0x43; other types keep 0, 0.
void SetBitmapFillModes(Render::ComplexFill* fill, uint32_t fillType);
// Flags 0x01 (uses images) and 0x04 (waits for binding) that a style's complex fill asks for.
uint8_t ShapeFlagsOfFill(const Render::ComplexFill* fill);

} // namespace Lodestone::Fx
