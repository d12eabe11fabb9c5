#pragma once
// Keeps the points of the paths written into it and their ranges, nothing else: the stroke query
// toolkit's stroker writes a stroke's outline here, and the shape code reads it back for stroke bounds
// and hit tests. The mesh slots of the interface report nothing.
//
// Memory: paged arrays over a linear heap that other tools share and may release; Clear forgets the
// pages (they stay with the heap until its owner releases it). Should the heap be released under
// data the sink still holds, the sink notices on its next input and fails.
// Errors: a heap refusal, input past TessMaxPoints or lost data set a sticky failure: input is
// ignored and the sink reads as empty until Clear. Threading: one user at a time.
#include "render/TessellatorInterface.h"
#include "render/tess/ArrayPagedLH.h"
#include "render/tess/TessTypes.h"

#include <cstdint>

namespace Lodestone::Render
{

class StrokePointSink final : public TessellatorInterface
{
public:
    struct PathRange
    {
        uint32_t Start; // first point index
        uint32_t Count; // points
    };

    explicit StrokePointSink(LinearHeap* heap);

    void Clear() override;
    // 0 while no point exists.
    float GetLastX() const override;
    float GetLastY() const override;
    void AddVertex(float x, float y) override;
    void ClosePath() override;
    void FinalizePath(unsigned, unsigned, bool, bool) override { FinishPath(); }
    void Transform(const Matrix2x4&) override {}
    const Matrix2x4& MapBoundsToRect(Matrix2x4* out, float, float, float, float) override;
    unsigned GetVertexCount() const override { return 0; }
    unsigned GetMeshCount() const override { return 0; }
    unsigned GetMeshVertexCount(unsigned) const override { return 0; }
    unsigned GetMeshTriangleCount(unsigned) const override { return 0; }
    void GetMesh(unsigned, TessMesh* out) const override { *out = TessMesh{}; }
    unsigned GetVertices(TessMesh*, TessVertex*, unsigned) const override { return 0; }
    void GetTrianglesI16(unsigned, uint16_t*, unsigned, unsigned) const override {}

    // Ends the current path. A path of fewer than 3 points is dropped and the number of its points
    // returned; otherwise its range is kept and the point count returned.
    unsigned FinishPath();

    bool HasFailed() const { return Failed; }
    uint32_t GetPointCount() const { return Failed ? 0 : uint32_t(Points.GetSize()); }
    PointF GetPoint(uint32_t i) const { return Points[i]; }
    uint32_t GetPathCount() const { return Failed ? 0 : uint32_t(Paths.GetSize()); }
    PathRange GetPath(uint32_t i) const { return Paths[i]; }

private:
    // False (failed) when the heap was released under points the sink holds.
    bool checkHeap();
    void reset();

    LinearHeap* pHeap;
    TessPointArray Points;
    ArrayPagedLH<PathRange, PagedGeometry::SinkPaths> Paths;
    uint32_t PathStart = 0;
    uint64_t Generation;
    bool Failed = false;
};

} // namespace Lodestone::Render
