#pragma once
// Vertical grid fitting of glyph outlines. The outline is collected in nominal units (an em spans the
// nominal size, y up); Fit finds the rows where the outline has vertical extremes (bottoms of strokes
// in the lower third, tops above it), picks a pixel-aligned target for each (tops near the x-height
// and cap height share one target) and builds a table that maps every row to its snapped y by linear
// interpolation between the chosen rows. x passes unchanged.
//
// Calling order per glyph: Clear; SetNominalSize; per contour MoveTo, AddVertex/LineTo..., ClosePath;
// Fit; read the contours, vertices and LookupY; Clear.
//
// Input: coordinates saturate to 16 bits (NaN as 0); rows are fitted only strictly inside
// (-4 x base, 4 x base), the range of the end snaps, and rows outside pass unchanged.
// Memory: every array lives on the auto-hinter's linear heap, emptied at once by Clear, which keeps the
// pages of a usual glyph for the next one and gives a larger heap back; the destructor releases it.
// Threading: one user at a time.
#include "render/glyph/GlyphOutlineSink.h"
#include "render/tess/ArrayPagedLH.h"

#include <cstdint>

namespace Lodestone::Render
{

class GlyphAutoHinter final : public GlyphOutlineSink
{
public:
    struct Contour
    {
        uint32_t FirstVertex, VertexCount;
    };
    struct Vertex
    {
        int16_t X, Y;
    };
    struct Snap
    {
        int32_t From, To;
    };
    enum RowFlags : uint8_t
    {
        Row_InkAbove = 1, // a bottom edge
        Row_InkBelow = 2, // a top edge
    };

    GlyphAutoHinter(MemoryHeap* heap, int32_t nominalSize);
    ~GlyphAutoHinter() override;

    void Clear() override;
    float GetLastX() const override { return LastPointX; }
    float GetLastY() const override { return LastPointY; }
    void AddVertex(float x, float y) override { LineTo(x, y); }
    void ClosePath() override;

    void SetNominalSize(int32_t size) { NominalSize = size; }
    int32_t GetNominalSize() const { return NominalSize; }
    void MoveTo(float x, float y);
    // A point equal to the last stored vertex is not stored.
    void LineTo(float x, float y);
    // horizontalPixelSize: the horizontal axis is not fitted; callers pass 0.
    void Fit(int32_t pixelSize, int32_t horizontalPixelSize, int32_t xHeight, int32_t capHeight);

    uint64_t GetContourCount() const { return Contours.GetSize(); }
    const Contour& GetContour(uint64_t i) const { return Contours[i]; }
    const Vertex& GetVertex(uint64_t i) const { return Vertices[i]; }
    // The snapped y of y: unchanged outside the fitted rows.
    int32_t LookupY(int32_t y) const
    {
        const int64_t k = int64_t(y) - TableMinY;
        return k >= 0 && uint64_t(k) < YTable.GetSize() ? YTable[uint64_t(k)] + TableMinY : y;
    }
    int32_t GetUnit() const { return Unit; }
    int32_t GetBase() const { return Base; }
    int32_t GetMinY() const { return MinY; }
    int32_t GetMaxY() const { return MaxY; }
    unsigned GetOrientation() const { return Orientation; }
    uint64_t GetSnapCount() const { return Snaps.GetSize(); }
    const Snap& GetSnap(uint64_t i) const { return Snaps[i]; }
    uint64_t GetYTableSize() const { return YTable.GetSize(); }

private:
    void flagRows(int32_t rowMin);
    void buildSnaps(int32_t rowMin, int32_t rowMax, int32_t xHeight, int32_t capHeight);
    void buildYTable(int32_t rowMin, int32_t rowMax);
    uint64_t usedHeapBytes() const;

    int32_t NominalSize;
    LinearHeap Heap;
    ArrayPagedLH<Contour, PageGeometry{4, 4}> Contours;
    ArrayPagedLH<Vertex, PageGeometry{16, 16}> Vertices;
    ArrayPlainLH<uint8_t> Flags;
    ArrayPagedLH<Snap, PageGeometry{16, 16}> Snaps;
    ArrayPlainLH<int32_t> YTable;
    int32_t TableMinY = 0;
    int32_t MinX = 32767, MinY = 32767, MaxX = -32767, MaxY = -32767;
    unsigned Orientation = 1;
    int32_t Unit = 1;
    int32_t Base = 0;
    Contour* pContour = nullptr; // the last MoveTo's
    Vertex LastStored{0, 0};
    float StartPointX = 0, StartPointY = 0;
    float LastPointX = 0, LastPointY = 0;
};

} // namespace Lodestone::Render
