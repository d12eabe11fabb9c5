#pragma once
// Two rasterizers over one sample grid (16 x 16 samples per pixel at the sample centres) for comparing
// a tool's triangles with the paths they came from:
// - the reference rasterizer decides each sample from the paths: every path is an open polyline (as
//   the sweep reads it), a crossing to the left of the sample counts for the path's two styles (non-zero
//   winding adds the direction to the left style and subtracts it from the right, even-odd toggles
//   both), and the sample takes the highest style whose count is not zero;
// - the mesh rasterizer covers each sample by the triangles that hold it under the top-left rule and
//   interpolates the vertices' coverage through the byte table {0, 127, 255, 255}.
// Samples exactly on an edge follow each rasterizer's own rule, so comparisons use geometry that
// avoids the sample grid.
#include "tests/render/tess/support/MeshSet.h"
#include "tests/render/tess/support/TessPaths.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace LsTest
{

// Sub x Sub samples per pixel: the reference grid has 16, a pixel-centre grid (what a rasterizer
// without multisampling reads) 1.
template <int S>
struct GridOf
{
    static constexpr int Sub = S;
    int X0 = 0, Y0 = 0;        // first pixel
    int Width = 0, Height = 0; // pixels
    int SamplesX() const { return Width * Sub; }
    int SamplesY() const { return Height * Sub; }
    double SampleX(int i) const { return X0 + (i + 0.5) / Sub; }
    double SampleY(int j) const { return Y0 + (j + 0.5) / Sub; }
    // The area one sample stands for.
    static constexpr double SampleArea = 1.0 / (Sub * Sub);
};
using SampleGrid = GridOf<16>;
using PixelGrid = GridOf<1>;

// Style per sample, row by row.
inline std::vector<uint16_t> RasterizePaths(const TestPathSet& paths, bool evenOdd, const SampleGrid& g)
{
    unsigned maxStyle = 0;
    for (const TestContour& c : paths)
        maxStyle = std::max({maxStyle, c.Left, c.Right});
    std::vector<uint16_t> out(size_t(g.SamplesX()) * g.SamplesY(), 0);
    struct Crossing
    {
        double x;
        int dir;
        unsigned left, right;
    };
    std::vector<Crossing> row;
    std::vector<int> counts(maxStyle + 1);
    for (int j = 0; j < g.SamplesY(); ++j)
    {
        const double y = g.SampleY(j);
        row.clear();
        for (const TestContour& c : paths)
        {
            std::vector<PointF> p = c.Points;
            if (c.ClosePath && p.size() >= 3 && !(p.front().x == p.back().x && p.front().y == p.back().y))
                p.push_back(p.front());
            for (size_t i = 0; i + 1 < p.size(); ++i)
            {
                const double y0 = p[i].y, y1 = p[i + 1].y;
                if (y0 == y1 || y < std::min(y0, y1) || y >= std::max(y0, y1)) continue;
                const double x = p[i].x + (y - y0) * (double(p[i + 1].x) - p[i].x) / (y1 - y0);
                row.push_back({x, y1 > y0 ? 1 : -1, c.Left, c.Right});
            }
        }
        std::sort(row.begin(), row.end(), [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
        std::fill(counts.begin(), counts.end(), 0);
        size_t next = 0;
        uint16_t style = 0;
        for (int i = 0; i < g.SamplesX(); ++i)
        {
            const double x = g.SampleX(i);
            bool changed = false;
            for (; next < row.size() && row[next].x < x; ++next, changed = true)
            {
                const Crossing& c = row[next];
                if (evenOdd)
                {
                    counts[c.left] ^= 1;
                    counts[c.right] ^= 1;
                }
                else
                {
                    counts[c.left] += c.dir;
                    counts[c.right] -= c.dir;
                }
            }
            if (changed)
            {
                style = 0;
                for (unsigned s = maxStyle; s > 0; --s)
                    if (counts[s])
                    {
                        style = uint16_t(s);
                        break;
                    }
            }
            out[size_t(j) * g.SamplesX() + i] = style;
        }
    }
    return out;
}

struct MeshSample
{
    uint16_t Hits = 0;  // triangles holding the sample
    uint16_t Style = 0; // of the last one: its first vertex's style (the second with flag 0x20)
    float Coverage = 0; // summed over the triangles, 1 = opaque
};

template <int S>
std::vector<MeshSample> RasterizeMeshes(const TessMeshSet& set, const GridOf<S>& g)
{
    std::vector<MeshSample> out(size_t(g.SamplesX()) * g.SamplesY());
    for (const TessMeshData& m : set.Meshes)
        for (size_t t = 0; t + 2 < m.Indices.size(); t += 3)
        {
            const TessVertex* v[3] = {&m.Vertices[m.Indices[t]], &m.Vertices[m.Indices[t + 1]],
                                      &m.Vertices[m.Indices[t + 2]]};
            double area2 = TriangleArea2(*v[0], *v[1], *v[2]);
            if (area2 == 0) continue;
            if (area2 < 0)
            {
                std::swap(v[1], v[2]);
                area2 = -area2;
            }
            const uint16_t style =
                v[0]->Styles[(v[0]->Flags & Lodestone::Render::TessVertex_SecondStyle) ? 1 : 0];
            double minX = v[0]->x, maxX = v[0]->x, minY = v[0]->y, maxY = v[0]->y;
            for (const TessVertex* p : v)
            {
                minX = std::min(minX, double(p->x));
                maxX = std::max(maxX, double(p->x));
                minY = std::min(minY, double(p->y));
                maxY = std::max(maxY, double(p->y));
            }
            const int i0 = std::max(0, int(std::floor((minX - g.X0) * g.Sub - 0.5)));
            const int i1 = std::min(g.SamplesX() - 1, int(std::ceil((maxX - g.X0) * g.Sub - 0.5)));
            const int j0 = std::max(0, int(std::floor((minY - g.Y0) * g.Sub - 0.5)));
            const int j1 = std::min(g.SamplesY() - 1, int(std::ceil((maxY - g.Y0) * g.Sub - 0.5)));
            for (int j = j0; j <= j1; ++j)
                for (int i = i0; i <= i1; ++i)
                {
                    const double x = g.SampleX(i), y = g.SampleY(j);
                    double w[3];
                    bool inside = true;
                    for (int e = 0; e < 3 && inside; ++e)
                    {
                        const TessVertex& a = *v[(e + 1) % 3];
                        const TessVertex& b = *v[(e + 2) % 3];
                        const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
                        const double f = dx * (y - a.y) - dy * (x - a.x);
                        // With positive area (y down) a top edge runs toward +x, a left edge toward -y.
                        const bool topLeft = (dy == 0 && dx > 0) || dy < 0;
                        inside = f > 0 || (f == 0 && topLeft);
                        w[e] = f / area2;
                    }
                    if (!inside) continue;
                    MeshSample& s = out[size_t(j) * g.SamplesX() + i];
                    ++s.Hits;
                    s.Style = style;
                    float c = 0;
                    for (int k = 0; k < 3; ++k)
                        c += float(w[k]) * Lodestone::Render::TessVertexFactorBytes
                                               [v[k]->Flags & Lodestone::Render::TessVertex_CoverageMask];
                    s.Coverage += c / 255;
                }
        }
    return out;
}

} // namespace LsTest
