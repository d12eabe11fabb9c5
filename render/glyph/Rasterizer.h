#pragma once
// Scanline rasterizer: closed outlines of straight lines become anti-aliased coverage bytes, one
// pixel row at a time, into memory the caller owns.
//
// Lines are added in 24.8 fixed point; every pixel they touch gets a cell with a signed cover (the
// vertical extent inside the cell) and a signed area (twice the area left of the line inside the
// cell). PrepareRows sorts the cells into rows (a counting sort by row, then a small sort by column),
// and RenderRow sweeps a row left to right, summing covers under the non-zero rule, and maps the
// coverage through one of two gamma tables.
//
// Calling order per outline: Clear; per contour MoveTo, LineTo/AddVertex..., ClosePath; PrepareRows;
// RenderRow for any rows, in any order. Gamma tables survive Clear.
//
// Input: points that are not finite are dropped, and coordinates are clamped to +-16383 px, so no
// line is long enough to overflow the fixed-point stepping; cover and area are kept in 64 bits, so
// any number of overlapping contours saturates instead of wrapping.
// Memory: everything lives on the rasterizer's linear heap and is released at once by Clear; a heap
// refusal drops cells (the glyph draws incomplete), nothing else.
// Threading: one user at a time.
#include "render/glyph/GlyphOutlineSink.h"
#include "render/tess/ArrayPagedLH.h"

#include <cstdint>

namespace Lodestone::Render
{

// Coverage 0..255 to an output byte: trunc(pow(i / 255, power) * 255 + 0.5).
struct GammaTable
{
    uint8_t Values[256];
    void Build(float power);
};

class Rasterizer final : public GlyphOutlineSink
{
public:
    struct Cell
    {
        int32_t X, Y;
        int64_t Cover, Area;
    };
    struct RowEntry
    {
        uint32_t Start, Count;
    };
    // Coordinates beyond this many pixels are clamped.
    static constexpr float CoordinateLimit = 16383.0f;

    explicit Rasterizer(MemoryHeap* heap);
    ~Rasterizer() override;

    void Clear() override;
    float GetLastX() const override { return LastPointX; }
    float GetLastY() const override { return LastPointY; }
    void AddVertex(float x, float y) override { LineTo(x, y); }
    void ClosePath() override;

    // Starts a contour; adds no line and does not close the previous one.
    void MoveTo(float x, float y);
    void LineTo(float x, float y);
    // table 0 or 1.
    void SetGamma(unsigned table, float power);
    float GetGamma(unsigned table) const { return GammaPowers[table & 1]; }
    const GammaTable& GetGammaTable(unsigned table) const { return Gamma[table & 1]; }

    // False when the outline produced no cell. Builds the row table once per outline.
    bool PrepareRows();
    // Writes row (min y + row) into out, which addresses the pixel of column min x; bytesPerPixel
    // copies of each value. Only pixels with coverage are written: the caller clears the row first.
    void RenderRow(unsigned row, uint8_t* out, unsigned bytesPerPixel, unsigned table) const;

    int32_t GetMinX() const { return MinX; }
    int32_t GetMinY() const { return MinY; }
    int32_t GetMaxX() const { return MaxX; }
    int32_t GetMaxY() const { return MaxY; }
    unsigned GetRowCount() const { return unsigned(Rows.GetSize()); }
    uint64_t GetCellCount() const { return Cells.GetSize(); }

private:
    static constexpr int32_t NoCell = 2147483647;

    void moveToCell(int32_t x, int32_t y);
    void addRowSpan(int32_t ey, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void addLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void resetState();

    LinearHeap Heap;
    float GammaPowers[2];
    GammaTable Gamma[2];
    ArrayPagedLH<Cell, PageGeometry{16, 16}> Cells;
    ArrayPlainLH<Cell*> Sorted;
    ArrayPlainLH<RowEntry> Rows;
    Cell Current;
    int32_t MinX, MinY, MaxX, MaxY;
    // The row table's origin: lines added after PrepareRows may widen the bounds.
    int32_t PreparedMinX = 0, PreparedMinY = 0;
    int32_t StartX = 0, StartY = 0;
    int32_t LastX = 0, LastY = 0;
    float LastPointX = 0, LastPointY = 0;
};

} // namespace Lodestone::Render
