#pragma once
// Render-tree nodes as the render thread draws them: the root of a movie's tree with the display data
// captured for the render thread, and vector shapes (polygons filled and outlined) bound to a matrix
// handle, as the cursor images use.
#include "kernel/RefCount.h"
#include "render/Color.h"
#include "render/MatrixPool.h"
#include "render/Viewport.h"

#include <vector>

namespace Lodestone::Render
{

class TreeNode : public RefCountBase<TreeNode, Stat_Mem_General>
{
public:
    // A name for logs and tests (not copied: a literal or a string that outlives the node).
    void SetDebugName(const char* name) { pDebugName = name; }
    const char* GetDebugName() const { return pDebugName ? pDebugName : ""; }

private:
    const char* pDebugName = nullptr;
};

class TreeRoot : public TreeNode
{
public:
    struct DisplayData
    {
        Viewport VP; // zero width or height: the tree has no viewport of its own
        Color BackgroundColor;
    };

    void SetViewport(const Viewport& vp) { Data.VP = vp; }
    void SetBackgroundColor(Color c) { Data.BackgroundColor = c; }
    const DisplayData& GetDisplayData() const { return Data; }

private:
    DisplayData Data;
};

// A vector shape: paths of points in pixel units with one fill colour and one line width.
class TreeShape : public TreeNode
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

    const std::vector<Path>& GetPaths() const { return Paths; }
    Color GetFill() const { return FillColor; }
    float GetLineWidth() const { return LineWidth; }
    const HMatrix& GetMatrixHandle() const { return MatrixHandle; }

private:
    std::vector<Path> Paths;
    Color FillColor;
    float LineWidth = 0.0f;
    HMatrix MatrixHandle;
};

} // namespace Lodestone::Render
