#pragma once
// Collects the edges of one stroke style and prepares them for a stroker: chains pieces that meet end
// to start (never reversing one), cuts dashes, maps the points into the target space and aligns them
// with pixels. The input takes curves as control points (kinds 2 and 3); the output keeps them until
// ApplyDashes flattens everything into polylines.
//
// Memory: everything lives on the collector's own linear heap, released by Clear. The output points
// are one contiguous array (readers index it by a path's start); it doubles, leaving its old copies
// in the heap until Clear.
// Errors: a heap refusal or more than TessMaxPoints points set a sticky failure: input is ignored and
// the output is empty until Clear. Hostile dash patterns draw the line undashed instead of looping
// or multiplying points. Threading: one user at a time.
#include "render/Stroker.h"
#include "render/tess/ArrayPagedLH.h"

#include <cstdint>

namespace Lodestone::Render
{

// Dashes one path may get; a pattern that would cut more leaves the path undashed.
inline constexpr uint64_t StrokeMaxDashEntriesPerPath = 1u << 16;

class StrokePathCollectorImpl final : public StrokePathCollector
{
public:
    explicit StrokePathCollectorImpl(LinearHeap* heap);

    void Clear() override;
    float GetLastX() const override;
    float GetLastY() const override;
    void AddVertex(float x, float y) override { push(x, y, 1); }
    void ClosePath() override {}
    // The first argument, non-zero, flags the path as closed.
    void FinalizePath(unsigned closed, unsigned, bool, bool) override;
    void Transform(const Matrix2x4&) override {}
    const Matrix2x4& MapBoundsToRect(Matrix2x4* out, float, float, float, float) override;
    unsigned GetVertexCount() const override { return 0; }
    unsigned GetMeshCount() const override { return 0; }
    unsigned GetMeshVertexCount(unsigned) const override { return 0; }
    unsigned GetMeshTriangleCount(unsigned) const override { return 0; }
    void GetMesh(unsigned, TessMesh*) const override {}
    unsigned GetVertices(TessMesh*, TessVertex*, unsigned) const override { return 0; }
    void GetTrianglesI16(unsigned, uint16_t*, unsigned, unsigned) const override {}

    void AddPoint(float x, float y, uint8_t kind) override;
    void AddQuad(float cx, float cy, float x, float y) override;
    void AddCubic(float c1x, float c1y, float c2x, float c2y, float x, float y) override;
    void JoinPaths() override;
    void ApplyDashes(const StrokeDashPattern& pattern, const ToleranceParams& params, float scale) override;
    void TransformPoints(const PointTransformer& transformer) override;
    void SnapToPixels(float dx, float dy) override;
    void Translate(float dx, float dy) override;

    unsigned GetOutputPathCount() const override { return Failed ? 0 : unsigned(OutPaths.GetSize()); }
    const StrokePath& GetOutputPath(unsigned i) const override { return OutPaths[i]; }
    const StrokePoint* GetOutputPoints() const override { return OutPoints.GetData(); }

    bool HasFailed() const { return Failed; }
    uint32_t GetInputPathCount() const { return uint32_t(InPaths.GetSize()); }
    uint32_t GetOutputPointCount() const { return Failed ? 0 : OutCount; }

private:
    // The path's record travels with its start point: chaining then reads no record at random.
    struct PathStartEntry
    {
        float x, y;
        uint32_t Start, Count;
    };
    static constexpr uint32_t Chained = 0x40000000;

    void push(float x, float y, uint8_t kind);
    bool pushOut(const StrokePoint& p);
    bool pushOutPath(const StrokePath& p);
    // The first sorted entry at or after from whose path starts at (x, y) and is not chained.
    uint32_t findPathStartingAt(float x, float y);
    uint32_t firstFree(uint32_t entry);
    bool buildStartTable(uint32_t paths);
    void dashPath(const StrokePath& path, const float* lengths, uint32_t count, float phase, double total);
    void copyUndashed(const StrokePath& path);
    void fail();

    LinearHeap* pHeap;
    ArrayPagedLH<StrokePoint, PagedGeometry::Points> InPoints;
    ArrayPagedLH<StrokePath, PagedGeometry::Points> InPaths;
    ArrayPlainLH<PathStartEntry> Starts;
    // Per sorted entry: itself while its path is free, else where the search for a free entry goes on.
    ArrayPlainLH<uint32_t> Skip;
    // Open addressing over the distinct start points: 1 + the first sorted entry of each, 0 empty.
    ArrayPlainLH<uint32_t> StartTable;
    unsigned StartTableBits = 0;
    ArrayPlainLH<StrokePoint> OutPoints;
    uint32_t OutCount = 0;
    ArrayPagedLH<StrokePath, PagedGeometry::Points> OutPaths;
    uint32_t PathStart = 0;
    bool Failed = false;
};

} // namespace Lodestone::Render
