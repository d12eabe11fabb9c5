#pragma once
// A render-side drawable of outlined polygons in pixel units (the software cursor's images): paths
// of points with one fill colour and one line width, bound to a matrix handle. Not a context entry.
#include "kernel/RefCount.h"
#include "render/Color.h"
#include "render/MatrixPool.h"

#include <vector>

namespace Lodestone::Render
{

class PolygonNode : public RefCountBase<PolygonNode, Stat_Mem_General>
{
public:
    struct Point
    {
        float X, Y;
    };
    struct Path
    {
        std::vector<Point> Points;
        bool Closed = false;
    };

    // The path builder: start a path at a point, add lines, close it.
    void MoveTo(float x, float y)
    {
        Paths.emplace_back();
        Paths.back().Points.push_back({x, y});
    }
    void LineTo(float x, float y)
    {
        if (!Paths.empty()) Paths.back().Points.push_back({x, y});
    }
    void ClosePath()
    {
        if (!Paths.empty()) Paths.back().Closed = true;
    }
    void SetFill(Color c) { FillColor = c; }
    void SetLineWidth(float w) { LineWidth = w; }
    void SetMatrixHandle(const HMatrix& m) { MatrixHandle = m; }
    // A name for logs and tests (not copied: a literal or a string that outlives the node).
    void SetDebugName(const char* name) { pDebugName = name; }
    const char* GetDebugName() const { return pDebugName ? pDebugName : ""; }

    const std::vector<Path>& GetPaths() const { return Paths; }
    Color GetFill() const { return FillColor; }
    float GetLineWidth() const { return LineWidth; }
    const HMatrix& GetMatrixHandle() const { return MatrixHandle; }

private:
    std::vector<Path> Paths;
    Color FillColor;
    float LineWidth = 0.0f;
    HMatrix MatrixHandle;
    const char* pDebugName = nullptr;
};

} // namespace Lodestone::Render
