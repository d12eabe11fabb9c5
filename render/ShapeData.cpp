/*
 * Writes and reads the byte-coded path stream of a shape, and wraps a built shape in a mesh
 * provider. The builder calls append records in order: a path start, a move, edges, a close and at
 * last EndShape, with State tracking how far the writing has come. Reading goes through a position
 * owned by the caller, so several walks can stand at different places of one stream. ReadPathInfo
 * takes a path's header; ReadEdge or SkipPathData must then consume its edges before the next
 * header can be read.
 */
#include "render/ShapeData.h"

#include <cstring>

namespace Lodestone::Render
{

// The low two bits of the first byte count the extra bytes and its upper six hold the low bits of
// the value. Style 300 needs one extra byte: (300 << 2) | 1 leaves 0xB1, then 300 >> 6 gives 4;
// read back, 44 + (4 << 6) is 300.
unsigned WriteUInt30(uint8_t out[4], uint32_t value)
{
    value &= 0x3FFFFFFFu; // bits above 29 do not fit the code
    unsigned extra = value < 64 ? 0 : value < 16384 ? 1 : value < 4194304 ? 2 : 3;
    out[0] = uint8_t((value << 2) | extra);
    for (unsigned i = 1; i <= extra; ++i)
        out[i] = uint8_t(value >> (6 + 8 * (i - 1)));
    return extra + 1;
}

bool PathStreamReader::readByte(uint32_t& p, uint8_t& v) const
{
    if (p >= Size) return false;
    v = pData[p++];
    return true;
}

bool PathStreamReader::readFloat(uint32_t& p, float& v) const
{
    // Comparing the remainder rather than p + 4 keeps a position near the 32-bit limit from
    // wrapping round.
    if (p >= Size || Size - p < 4) return false;
    uint32_t bits = uint32_t(pData[p]) | uint32_t(pData[p + 1]) << 8 | uint32_t(pData[p + 2]) << 16 |
                    uint32_t(pData[p + 3]) << 24;
    std::memcpy(&v, &bits, 4);
    p += 4;
    return true;
}

bool PathStreamReader::readUInt30(uint32_t& p, unsigned& v) const
{
    uint8_t first;
    if (!readByte(p, first)) return false;
    unsigned extra = first & 3;
    v = first >> 2;
    for (unsigned i = 0; i < extra; ++i)
    {
        uint8_t b;
        if (!readByte(p, b)) return false;
        v |= unsigned(b) << (6 + 8 * i);
    }
    return true;
}

unsigned PathStreamReader::ReadPathInfo(ShapeReadPosition* pos, float coord[2], unsigned styles[3]) const
{
    // Reads move a local copy, and the outputs are written only after the whole record has been
    // read. The end mark is not consumed, so asking again gives 0 again.
    uint32_t p = pos->Pos;
    uint8_t code;
    if (!readByte(p, code) || code == Path_EndShape) return 0;
    unsigned result = 1;
    if (code == Path_NewShape)
    {
        uint8_t pathCode;
        if (!readByte(p, pathCode)) return 0;
        result = 2;
    }
    uint8_t moveCode;
    unsigned s[3];
    float xy[2];
    if (!readUInt30(p, s[0]) || !readUInt30(p, s[1]) || !readUInt30(p, s[2]) || !readByte(p, moveCode) ||
        !readFloat(p, xy[0]) || !readFloat(p, xy[1]))
    {
        pos->Pos = Size > pos->Pos ? Size : pos->Pos; // a cut record ends the stream
        return 0;
    }
    std::memcpy(styles, s, sizeof s);
    coord[0] = xy[0];
    coord[1] = xy[1];
    pos->Pos = p;
    return result;
}

unsigned PathStreamReader::ReadEdge(ShapeReadPosition* pos, float coord[6]) const
{
    uint32_t p = pos->Pos;
    uint8_t code;
    if (!readByte(p, code))
    {
        pos->Pos = Size > pos->Pos ? Size : pos->Pos;
        return 0;
    }
    if (code == Path_EndPath)
    {
        // The end-of-path byte is consumed here, which leaves the position on the next path's
        // header.
        pos->Pos = p;
        return 0;
    }
    unsigned result = code == Path_QuadTo ? 2 : code == Path_CubicTo ? 3 : 1;
    for (unsigned i = 0; i < result * 2; ++i)
        if (!readFloat(p, coord[i]))
        {
            pos->Pos = Size;
            return 0;
        }
    pos->Pos = p;
    return result;
}

void PathStreamReader::SkipPathData(ShapeReadPosition* pos) const
{
    float coord[6];
    // This ends even on a damaged stream: an edge that was read moves the position forward, and a
    // cut record returns 0.
    while (ReadEdge(pos, coord) != 0)
    {
    }
}

void ShapeDataFloat::putByte(uint8_t b)
{
    pPaths->PushBack(b);
}

void ShapeDataFloat::putFloat(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int i = 0; i < 4; ++i)
        putByte(uint8_t(bits >> (8 * i)));
}

void ShapeDataFloat::putUInt30(unsigned v)
{
    uint8_t buf[4];
    unsigned n = WriteUInt30(buf, v);
    for (unsigned i = 0; i < n; ++i)
        putByte(buf[i]);
}

void ShapeDataFloat::StartShape()
{
    putByte(Path_NewShape);
    State = 1;
}

void ShapeDataFloat::StartPath(unsigned fill0, unsigned fill1, unsigned stroke)
{
    // The first path opens the shape itself when StartShape was not called. No end mark is written
    // for a previous path, so callers close that one first.
    if (State == 0) StartShape();
    putByte(Path_Path);
    putUInt30(fill0);
    putUInt30(fill1);
    putUInt30(stroke);
    State = 2;
}

void ShapeDataFloat::MoveTo(float x, float y)
{
    putByte(Path_MoveTo);
    putFloat(x);
    putFloat(y);
    StartX = CurX = x;
    StartY = CurY = y;
    State = 3;
}

void ShapeDataFloat::LineTo(float x, float y)
{
    putByte(Path_LineTo);
    putFloat(x);
    putFloat(y);
    CurX = x;
    CurY = y;
    State = 4;
}

void ShapeDataFloat::QuadTo(float cx, float cy, float ax, float ay)
{
    putByte(Path_QuadTo);
    for (float v : {cx, cy, ax, ay})
        putFloat(v);
    CurX = ax;
    CurY = ay;
    State = 4;
}

void ShapeDataFloat::CubicTo(float c1x, float c1y, float c2x, float c2y, float ax, float ay)
{
    putByte(Path_CubicTo);
    for (float v : {c1x, c1y, c2x, c2y, ax, ay})
        putFloat(v);
    CurX = ax;
    CurY = ay;
    State = 4;
}

void ShapeDataFloat::ClosePath()
{
    putByte(Path_EndPath);
    State = 5;
}

void ShapeDataFloat::EndShape()
{
    if (State == 0 || State == 6) return;
    if (State != 5) ClosePath();
    putByte(Path_EndShape);
    State = 6;
}

void ShapeDataFloat::GetFillStyle(unsigned index, FillStyleType* style) const
{
    if (index == 0 || index > FillStyles.GetSize())
    {
        *style = FillStyleType();
        return;
    }
    *style = FillStyles[index - 1];
}

void ShapeDataFloat::GetStrokeStyle(unsigned index, StrokeStyleType* style) const
{
    if (index == 0 || index > StrokeStyles.GetSize())
    {
        StrokeStyleType empty;
        // The default constructor would leave a limit of 3 here.
        empty.MiterLimit = 0;
        *style = empty;
        return;
    }
    *style = StrokeStyles[index - 1];
}

SimpleShapeMeshProvider::SimpleShapeMeshProvider()
{
    pData.Adopt(new ShapeDataFloat());
}

SimpleShapeMeshProvider::~SimpleShapeMeshProvider()
{
    KeyHandle.Release();
    pData.Clear();
}

void SimpleShapeMeshProvider::EndShape()
{
    // The end marks must be in the stream before AttachShape, which walks it to build the layers.
    pData->EndShape();
    AttachShape(pData.GetPtr());
}

} // namespace Lodestone::Render
