#pragma once
// Glyph outlines in the compact path stream: integer coordinates, lines and quadratic curves as
// deltas in the smallest of several fixed bit widths.
//
// Stream: paths, then a 0 byte. A path: header (small unsigned: 1 another path, 2 the first path of a
// new shape), three styles (unsigned numbers), start x and y (signed numbers), edge records, the end
// record 0x0F. Small unsigned: one byte v x 2 below 128, else (v x 2 + 1, v >> 7). Unsigned and
// signed numbers: the low two bits of the first byte count the extra bytes (0-3), the value follows
// in 6, 14, 22 or 30 bits. Edge records: the type in the low 4 bits of the first byte, then its
// two's-complement fields from bit 4 on, least significant bit first (CompactGlyphEdgeTypes).
// A curve's control and anchor are both relative to its start.
//
// Reading is bounded by the stream: a record cut short or a missing end record ends the path and
// then the stream. Writers saturate each value to its field (NaN writes 0) and keep the current point
// at what was written, so a stream reads back as the points it holds.
// Threading: written by one thread, then read by any.
#include "kernel/Array.h"
#include "render/GlyphShape.h"
#include "render/ShapeData.h"

#include <cstdint>

namespace Lodestone::Render
{

struct CompactGlyphEdgeType
{
    uint8_t Bytes;
    uint8_t Fields; // 1 horizontal or vertical, 2 line, 4 curve, 0 end of path
    uint8_t Width;
};
inline constexpr CompactGlyphEdgeType CompactGlyphEdgeTypes[16] = {
    {2, 1, 12}, {4, 1, 28}, {2, 1, 12}, {4, 1, 28}, {2, 2, 6},  {3, 2, 10}, {4, 2, 14},  {8, 2, 30},
    {3, 4, 5},  {4, 4, 7},  {5, 4, 9},  {6, 4, 11}, {7, 4, 13}, {8, 4, 15}, {16, 4, 31}, {1, 0, 0},
};

// The unsigned number both compact formats use: the value shifted left by 2 with the count of extra
// bytes (0-3) in the low two bits, least significant byte first; saturates at 2^30 - 1. Returns the
// number of bytes written to out.
inline unsigned EncodeCompactUInt(uint32_t value, uint8_t out[4])
{
    if (value > (1u << 30) - 1) value = (1u << 30) - 1;
    const unsigned extra = value < (1u << 6) ? 0 : value < (1u << 14) ? 1 : value < (1u << 22) ? 2 : 3;
    const uint32_t bits = (value << 2) | extra;
    for (unsigned i = 0; i <= extra; ++i)
        out[i] = uint8_t(bits >> (8 * i));
    return extra + 1;
}

class CompactGlyphShape final : public ShapeDataInterface, public GlyphShape
{
public:
    enum EdgeType : uint8_t
    {
        Edge_HLine12 = 0,
        Edge_HLine28 = 1,
        Edge_VLine12 = 2,
        Edge_VLine28 = 3,
        Edge_Line6 = 4,
        Edge_Line10 = 5,
        Edge_Line14 = 6,
        Edge_Line30 = 7,
        Edge_Curve5 = 8,
        Edge_Curve31 = 14,
        Edge_End = 15,
    };

    CompactGlyphShape() = default;
    ~CompactGlyphShape() override;

    // Shape data.
    bool IsEmpty() const override { return Stream.GetSize() == 0; }
    unsigned GetFillStyleCount() const override { return 0; }
    unsigned GetStrokeStyleCount() const override { return 0; }
    void GetFillStyle(unsigned, FillStyleType* style) const override { *style = FillStyleType(); }
    void GetStrokeStyle(unsigned, StrokeStyleType* style) const override { *style = StrokeStyleType(); }
    unsigned GetStartingPos() const override { return StartOffset; }
    // 0 at the end of the stream, else the header (2: a new shape; any other value reads as 1).
    unsigned ReadPathInfo(ShapeReadPosition* pos, float coord[2], unsigned styles[3]) const override;
    // 0 at the end of the path, 1 a line (coord[0..1]), 2 a curve (control, anchor).
    unsigned ReadEdge(ShapeReadPosition* pos, float coord[6]) const override;
    void SkipPathData(ShapeReadPosition* pos) const override;

    // Writers; coordinates of BeginPath and LineTo are multiplied by the write scale.
    void BeginPath(unsigned header, unsigned style1, unsigned style2, unsigned style3, float x, float y);
    void LineTo(float x, float y);
    // Control and anchor relative to the current point, already scaled.
    void CurveTo(int32_t cx, int32_t cy, int32_t ax, int32_t ay);
    void ClosePath();
    void EndPath() { putByte(Edge_End); }
    void EndShape() { putByte(0); }
    void Clear();

    // Glyph shape: what the loader's compact fonts decode into.
    float GetScale() const override { return WriteScale; }
    void ClearPaths() override { Clear(); }
    void AppendUInt15(unsigned value) override;
    void AppendRaw(const uint8_t* bytes, unsigned count) override;
    void AppendSInt(int value) override;
    void AppendHLine(int dx) override;
    void AppendVLine(int dy) override;
    void AppendLine(int dx, int dy) override;
    void AppendQuad(int cx, int cy, int ax, int ay) override;
    void AppendEndPath() override { EndPath(); }
    void Finish() override { EndShape(); }

    void AppendUInt(uint32_t value);
    const ArrayPOD<uint8_t>& GetStream() const { return Stream; }
    void SetReadScale(float s) { ReadScale = s; }
    float GetReadScale() const { return ReadScale; }
    void SetWriteScale(float s) { WriteScale = s; }
    float GetWriteScale() const { return WriteScale; }
    // Em size of the coordinates; 0: the font's.
    void SetEmSize(uint32_t size) { EmSize = size; }
    // The current point as written (after scaling and saturation).
    int32_t GetCurrentX() const { return CurX; }
    int32_t GetCurrentY() const { return CurY; }
    uint32_t GetEmSize() const { return EmSize; }

private:
    void putByte(uint8_t b);
    void putBytes(const uint8_t* b, unsigned n);
    // Appends the record; fields saturate to the type's width.
    void putEdge(unsigned type, const int64_t* values);
    // Picks the record for a line of (dx, dy); nothing for (0, 0).
    void writeLine(int64_t dx, int64_t dy);

    ArrayPOD<uint8_t> Stream;
    float ReadScale = 1.0f;
    float WriteScale = 1.0f;
    uint32_t StartOffset = 0;
    uint32_t EmSize = 0;
    int32_t StartX = 0, StartY = 0;
    int32_t CurX = 0, CurY = 0;
};

} // namespace Lodestone::Render
