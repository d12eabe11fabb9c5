#pragma once
// What the properties of a tessellated fill are checked with: the exact filled area of a path set
// (slabs between consecutive event lines, vertices and crossings, each integrated exactly), the
// winding of every triangle, the index ranges and mesh table, and the samples of the reference and
// the mesh rasterizer that lie clear of every path edge.
#include "render/tess/FillTessellator.h"
#include "tests/render/tess/support/MeshSet.h"
#include "tests/render/tess/support/Rasterizers.h"
#include "tests/render/tess/support/TessPaths.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace LsTest
{

struct TestSegment
{
    double x0, y0, x1, y1; // in path order
    unsigned Left, Right;
};

// The segments the sweep reads: every path an open polyline, closed only when it asks ClosePath.
inline std::vector<TestSegment> Segments(const TestPathSet& paths)
{
    std::vector<TestSegment> out;
    for (const TestContour& c : paths)
    {
        if (c.Points.size() < 2 || c.Left == c.Right) continue;
        std::vector<PointF> p = c.Points;
        if (c.ClosePath && p.size() >= 3 && !(p.front().x == p.back().x && p.front().y == p.back().y))
            p.push_back(p.front());
        for (size_t i = 0; i + 1 < p.size(); ++i)
            out.push_back({p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, c.Left, c.Right});
    }
    return out;
}

// The paths as the fill tessellator reads them: ClosePath applied, the paths it drops left out, and
// the open paths joined through shared ends to a point where the ends do not cancel for every style
// each closed back to its start.
inline TestPathSet AsFilled(const TestPathSet& paths)
{
    TestPathSet out;
    for (const TestContour& c : paths)
    {
        if (c.Points.size() < 2 || c.Left == c.Right) continue;
        TestContour t = c;
        if (t.ClosePath && t.Points.size() >= 3 &&
            !(t.Points.front().x == t.Points.back().x && t.Points.front().y == t.Points.back().y))
            t.Points.push_back(t.Points.front());
        t.ClosePath = false;
        out.push_back(t);
    }
    auto open = [](const TestContour& c)
    { return !(c.Points.front().x == c.Points.back().x && c.Points.front().y == c.Points.back().y); };
    std::map<std::pair<float, float>, std::vector<size_t>> at;  // paths ending at each point
    std::map<std::tuple<float, float, unsigned>, int> windings; // per point and style
    for (size_t i = 0; i < out.size(); ++i)
        if (open(out[i]))
            for (const auto& [p, sign] :
                 {std::pair(out[i].Points.back(), 1), std::pair(out[i].Points.front(), -1)})
            {
                at[{p.x, p.y}].push_back(i);
                if (out[i].Left) windings[{p.x, p.y, out[i].Left}] += sign;
                if (out[i].Right) windings[{p.x, p.y, out[i].Right}] -= sign;
            }
    // From each unbalanced point, every open path reached through shared ends.
    std::vector<bool> close(out.size(), false);
    std::vector<std::pair<float, float>> todo;
    for (const auto& [key, sum] : windings)
        if (sum) todo.push_back({std::get<0>(key), std::get<1>(key)});
    while (!todo.empty())
    {
        const std::pair<float, float> p = todo.back();
        todo.pop_back();
        for (size_t i : at[p])
            if (!close[i])
            {
                close[i] = true;
                todo.push_back({out[i].Points.front().x, out[i].Points.front().y});
                todo.push_back({out[i].Points.back().x, out[i].Points.back().y});
            }
    }
    for (size_t i = 0; i < out.size(); ++i)
        if (close[i]) out[i].Points.push_back(out[i].Points.front());
    return out;
}

struct Bounds2
{
    double MinX = 1e300, MinY = 1e300, MaxX = -1e300, MaxY = -1e300;
    double Size() const { return std::max(MaxX - MinX, MaxY - MinY); }
    double Area() const { return (MaxX - MinX) * (MaxY - MinY); }
};

inline Bounds2 PathBounds(const TestPathSet& paths)
{
    Bounds2 b;
    for (const TestSegment& s : Segments(paths))
        for (double x : {s.x0, s.x1})
            b.MinX = std::min(b.MinX, x), b.MaxX = std::max(b.MaxX, x);
    for (const TestSegment& s : Segments(paths))
        for (double y : {s.y0, s.y1})
            b.MinY = std::min(b.MinY, y), b.MaxY = std::max(b.MaxY, y);
    return b;
}

// The area of every style (index = style) at one y: the rule over the crossings left of each x.
inline void WidthsAt(const std::vector<TestSegment>& segs, const std::vector<size_t>& active, double y,
                     bool evenOdd, std::vector<double>* widths)
{
    struct Cross
    {
        double x;
        int Dir;
        unsigned Left, Right;
    };
    std::vector<Cross> row;
    for (size_t i : active)
    {
        const TestSegment& s = segs[i];
        const double t = (y - s.y0) / (s.y1 - s.y0);
        row.push_back({s.x0 + t * (s.x1 - s.x0), s.y1 > s.y0 ? 1 : -1, s.Left, s.Right});
    }
    std::sort(row.begin(), row.end(), [](const Cross& a, const Cross& b) { return a.x < b.x; });
    std::vector<int> counts(widths->size(), 0);
    for (size_t k = 0; k + 1 < row.size(); ++k)
    {
        const Cross& c = row[k];
        if (evenOdd)
            counts[c.Left] ^= 1, counts[c.Right] ^= 1;
        else
            counts[c.Left] += c.Dir, counts[c.Right] -= c.Dir;
        unsigned style = 0;
        for (size_t s = counts.size() - 1; s > 0; --s)
            if (counts[s])
            {
                style = unsigned(s);
                break;
            }
        (*widths)[style] += row[k + 1].x - c.x;
    }
}

// The exact area of every style. Between consecutive event lines the segments keep their order, so
// each style's width is linear in y and its value at the middle gives the slab's area.
inline std::vector<double> ExactStyleAreas(const TestPathSet& paths, bool evenOdd)
{
    const std::vector<TestSegment> segs = Segments(paths);
    unsigned maxStyle = 0;
    for (const TestSegment& s : segs)
        maxStyle = std::max({maxStyle, s.Left, s.Right});
    std::vector<double> areas(maxStyle + 1, 0.0);
    std::vector<double> lines;
    for (const TestSegment& s : segs)
        lines.push_back(s.y0), lines.push_back(s.y1);
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    std::vector<size_t> active;
    std::vector<double> levels;
    for (size_t l = 0; l + 1 < lines.size(); ++l)
    {
        const double ya = lines[l], yb = lines[l + 1];
        active.clear();
        for (size_t i = 0; i < segs.size(); ++i)
            if (std::min(segs[i].y0, segs[i].y1) <= ya && std::max(segs[i].y0, segs[i].y1) >= yb)
                active.push_back(i);
        levels.assign({ya, yb});
        // Crossings of segments inside the slab split it further.
        for (size_t i = 0; i < active.size(); ++i)
            for (size_t j = i + 1; j < active.size(); ++j)
            {
                const TestSegment& a = segs[active[i]];
                const TestSegment& b = segs[active[j]];
                auto xAt = [](const TestSegment& s, double y)
                { return s.x0 + (y - s.y0) / (s.y1 - s.y0) * (s.x1 - s.x0); };
                const double da = xAt(a, ya) - xAt(b, ya), db = xAt(a, yb) - xAt(b, yb);
                if ((da < 0 && db > 0) || (da > 0 && db < 0))
                    levels.push_back(ya + (yb - ya) * da / (da - db));
            }
        std::sort(levels.begin(), levels.end());
        for (size_t k = 0; k + 1 < levels.size(); ++k)
        {
            const double h = levels[k + 1] - levels[k];
            if (h <= 0) continue;
            std::vector<double> w(maxStyle + 1, 0.0);
            WidthsAt(segs, active, (levels[k] + levels[k + 1]) / 2, evenOdd, &w);
            for (size_t s = 1; s < w.size(); ++s)
                areas[s] += w[s] * h;
        }
    }
    return areas;
}

inline double ExactFilledArea(const TestPathSet& paths, bool evenOdd)
{
    const std::vector<double> a = ExactStyleAreas(paths, evenOdd);
    double sum = 0;
    for (size_t s = 1; s < a.size(); ++s)
        sum += a[s];
    return sum;
}

// Twice the signed area with the tessellator's winding test: negative for the stated winding.
inline double WindingValue(const TessVertex& a, const TessVertex& b, const TessVertex& d)
{
    return (double(d.x) - b.x) * (double(b.y) - a.y) - (double(b.x) - a.x) * (double(d.y) - b.y);
}

struct MeshFaults
{
    unsigned Winding = 0; // triangles of the other winding, beyond rounding
    unsigned Indices = 0; // indices outside their mesh, vertices in the wrong mesh or numbered wrong
    unsigned Table = 0;   // meshes that break the style-to-mesh rules
    std::string First;
    void Note(const std::string& what)
    {
        if (First.empty()) First = what;
    }
    unsigned Total() const { return Winding + Indices + Table; }
};

// Winding, index ranges and the mesh table: mesh 0 holds the plain styles, every other mesh at most
// two styles of which the first is complex; a vertex's style belongs to its mesh.
inline MeshFaults CheckMeshes(const TessMeshSet& set, double scale)
{
    MeshFaults f;
    const double tolerance = 1e-6 * scale * scale;
    for (size_t m = 0; m < set.Meshes.size(); ++m)
    {
        const TessMeshData& d = set.Meshes[m];
        if (d.Info.MeshIdx != m || d.Vertices.size() != d.Info.VertexCount) ++f.Table, f.Note("mesh record");
        if (m && !(d.Info.Flags1 & Lodestone::Render::TessMesh_Complex)) ++f.Table, f.Note("plain mesh");
        for (size_t v = 0; v < d.Vertices.size(); ++v)
        {
            if (d.Vertices[v].Idx != v || d.Vertices[v].Mesh != m) ++f.Indices, f.Note("vertex numbering");
            const uint16_t s = d.Vertices[v].Styles[0];
            if (m && s != 0xFFFF && s != d.Info.Style1 && s != d.Info.Style2)
                ++f.Table, f.Note("vertex style");
        }
        for (size_t t = 0; t + 2 < d.Indices.size(); t += 3)
        {
            if (d.Indices[t] >= d.Vertices.size() || d.Indices[t + 1] >= d.Vertices.size() ||
                d.Indices[t + 2] >= d.Vertices.size())
            {
                ++f.Indices;
                f.Note("index range");
                continue;
            }
            const double w = WindingValue(d.Vertices[d.Indices[t]], d.Vertices[d.Indices[t + 1]],
                                          d.Vertices[d.Indices[t + 2]]);
            if (w > tolerance)
            {
                ++f.Winding;
                f.Note("winding of triangle " + std::to_string(t / 3) + " in mesh " + std::to_string(m));
            }
        }
    }
    return f;
}

// Samples within margin of some path edge (their answer depends on rounding).
inline std::vector<uint8_t> NearEdges(const TestPathSet& paths, const SampleGrid& g, double margin)
{
    std::vector<uint8_t> near(size_t(g.SamplesX()) * g.SamplesY(), 0);
    for (const TestSegment& s : Segments(paths))
    {
        const double top = std::min(s.y0, s.y1), bottom = std::max(s.y0, s.y1);
        const int j0 = std::max(0, int(std::floor((top - margin - g.Y0) * g.Sub - 0.5)));
        const int j1 = std::min(g.SamplesY() - 1, int(std::ceil((bottom + margin - g.Y0) * g.Sub - 0.5)));
        for (int j = j0; j <= j1; ++j)
        {
            // The segment's x over the rows within margin, widened by margin.
            const double ya = std::max(top, g.SampleY(j) - margin),
                         yb = std::min(bottom, g.SampleY(j) + margin);
            double xa, xb;
            if (s.y0 == s.y1)
                xa = std::min(s.x0, s.x1), xb = std::max(s.x0, s.x1);
            else
            {
                auto xAt = [&](double y) { return s.x0 + (y - s.y0) / (s.y1 - s.y0) * (s.x1 - s.x0); };
                if (ya > yb) continue;
                xa = std::min(xAt(ya), xAt(yb)), xb = std::max(xAt(ya), xAt(yb));
            }
            const int i0 = std::max(0, int(std::floor((xa - margin - g.X0) * g.Sub - 0.5)));
            const int i1 = std::min(g.SamplesX() - 1, int(std::ceil((xb + margin - g.X0) * g.Sub - 0.5)));
            for (int i = i0; i <= i1; ++i)
                near[size_t(j) * g.SamplesX() + i] = 1;
        }
    }
    return near;
}

// Samples clear of every edge where the mesh does not hold exactly the reference's style once (or
// nothing where the reference is empty).
inline unsigned WrongSamples(const TestPathSet& paths, bool evenOdd, const TessMeshSet& set,
                             const SampleGrid& g, double margin)
{
    const std::vector<uint16_t> expect = RasterizePaths(paths, evenOdd, g);
    const std::vector<MeshSample> got = RasterizeMeshes(set, g);
    const std::vector<uint8_t> near = NearEdges(paths, g, margin);
    unsigned wrong = 0;
    for (size_t i = 0; i < expect.size(); ++i)
    {
        if (near[i]) continue;
        const MeshSample& s = got[i];
        wrong += expect[i] ? !(s.Hits == 1 && s.Style == expect[i]) : s.Hits != 0;
    }
    return wrong;
}

} // namespace LsTest
