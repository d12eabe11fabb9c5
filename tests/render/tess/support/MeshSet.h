#pragma once
// A tool's output read back through the tessellator interface, the way every mesh consumer reads it,
// with what tests check on it: a deterministic text dump (coordinates to 1e-4; the renderer is built
// without fused multiply-adds, so the digits do not depend on the machine), areas, and the
// point-sampling oracle that counts how many triangles hold a point.
#include "render/TessellatorInterface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace LsTest
{

using Lodestone::Render::PointF;
using Lodestone::Render::TessMesh;
using Lodestone::Render::TessVertex;

struct TessMeshData
{
    TessMesh Info{};
    std::vector<TessVertex> Vertices; // in mesh-local index order
    std::vector<uint16_t> Indices;    // three per triangle, mesh-local
};

struct TessMeshSet
{
    unsigned VertexCount = 0; // GetVertexCount
    std::vector<TessMeshData> Meshes;

    size_t TriangleCount() const
    {
        size_t n = 0;
        for (const TessMeshData& m : Meshes)
            n += m.Indices.size() / 3;
        return n;
    }
};

// Reads every mesh; vertices in chunks of chunk (shapes ask for 256, text for 128).
inline TessMeshSet ReadMeshes(const Lodestone::Render::TessellatorInterface& t, unsigned chunk = 256)
{
    TessMeshSet set;
    set.VertexCount = t.GetVertexCount();
    const unsigned meshes = t.GetMeshCount();
    std::vector<TessVertex> buffer(chunk);
    for (unsigned i = 0; i < meshes; ++i)
    {
        TessMeshData m;
        t.GetMesh(i, &m.Info);
        TessMesh cursor = m.Info;
        while (const unsigned n = t.GetVertices(&cursor, buffer.data(), chunk))
            m.Vertices.insert(m.Vertices.end(), buffer.begin(), buffer.begin() + n);
        const unsigned triangles = t.GetMeshTriangleCount(i);
        m.Indices.resize(size_t(triangles) * 3);
        if (triangles) t.GetTrianglesI16(i, m.Indices.data(), 0, triangles);
        set.Meshes.push_back(std::move(m));
    }
    return set;
}

inline std::string FormatCoordinate(float v)
{
    char buf[32];
    // -0.0000 and 0.0000 are the same place.
    std::snprintf(buf, sizeof buf, "%.4f", std::fabs(v) < 0.00005f ? 0.0f : v);
    return buf;
}

// One header line per mesh, then its vertices and triangles:
//   mesh 1 styles 4 6 flags 0x8000 0x8000 vertices 3 triangles 1
//     v 0 10.0000 -2.5000 styles 4 4 flags 0x000a
//     t 0 1 2
inline std::string Dump(const TessMeshSet& set)
{
    std::string out;
    char buf[160];
    std::snprintf(buf, sizeof buf, "meshes %zu vertices %u\n", set.Meshes.size(), set.VertexCount);
    out += buf;
    for (const TessMeshData& m : set.Meshes)
    {
        std::snprintf(buf, sizeof buf, "mesh %u styles %u %u flags 0x%x 0x%x vertices %u triangles %zu\n",
                      m.Info.MeshIdx, m.Info.Style1, m.Info.Style2, m.Info.Flags1, m.Info.Flags2,
                      m.Info.VertexCount, m.Indices.size() / 3);
        out += buf;
        for (size_t i = 0; i < m.Vertices.size(); ++i)
        {
            const TessVertex& v = m.Vertices[i];
            std::snprintf(buf, sizeof buf, "  v %zu %s %s styles %u %u flags 0x%04x\n", i,
                          FormatCoordinate(v.x).c_str(), FormatCoordinate(v.y).c_str(), v.Styles[0],
                          v.Styles[1], v.Flags);
            out += buf;
        }
        for (size_t i = 0; i + 2 < m.Indices.size(); i += 3)
        {
            std::snprintf(buf, sizeof buf, "  t %u %u %u\n", m.Indices[i], m.Indices[i + 1],
                          m.Indices[i + 2]);
            out += buf;
        }
    }
    return out;
}

// Twice the signed area; positive for a clockwise contour on screen (y down).
inline double ShoelaceArea2(const std::vector<PointF>& p)
{
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i)
    {
        const PointF& u = p[i];
        const PointF& v = p[(i + 1) % p.size()];
        a += double(u.x) * v.y - double(v.x) * u.y;
    }
    return a;
}

inline double ShoelaceArea(const std::vector<PointF>& p)
{
    return std::fabs(ShoelaceArea2(p)) / 2;
}

inline double TriangleArea2(const TessVertex& a, const TessVertex& b, const TessVertex& c)
{
    return (double(b.x) - a.x) * (double(c.y) - a.y) - (double(b.y) - a.y) * (double(c.x) - a.x);
}

// The summed area of every triangle.
inline double MeshArea(const TessMeshSet& set)
{
    double area = 0;
    for (const TessMeshData& m : set.Meshes)
        for (size_t i = 0; i + 2 < m.Indices.size(); i += 3)
            area += std::fabs(TriangleArea2(m.Vertices[m.Indices[i]], m.Vertices[m.Indices[i + 1]],
                                            m.Vertices[m.Indices[i + 2]])) /
                    2;
    return area;
}

// For each point, how many triangles hold it; -1 for a point within margin of some triangle's edge,
// where the answer would depend on rounding.
inline std::vector<int> CoverCounts(const TessMeshSet& set, const std::vector<PointF>& points, double margin)
{
    std::vector<int> counts(points.size(), 0);
    for (const TessMeshData& m : set.Meshes)
        for (size_t i = 0; i + 2 < m.Indices.size(); i += 3)
        {
            const TessVertex* v[3] = {&m.Vertices[m.Indices[i]], &m.Vertices[m.Indices[i + 1]],
                                      &m.Vertices[m.Indices[i + 2]]};
            const double area2 = TriangleArea2(*v[0], *v[1], *v[2]);
            if (area2 == 0) continue;
            const double sign = area2 > 0 ? 1 : -1;
            for (size_t k = 0; k < points.size(); ++k)
            {
                if (counts[k] < 0) continue;
                bool inside = true, near = false;
                for (int e = 0; e < 3; ++e)
                {
                    const TessVertex& a = *v[e];
                    const TessVertex& b = *v[(e + 1) % 3];
                    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
                    const double len = std::sqrt(dx * dx + dy * dy);
                    // Distance on the inner side of the edge.
                    const double d =
                        sign * (dx * (points[k].y - a.y) - dy * (points[k].x - a.x)) / (len ? len : 1);
                    if (d <= -margin)
                        inside = false;
                    else if (d < margin)
                        near = true;
                }
                if (inside && near)
                    counts[k] = -1;
                else if (inside)
                    ++counts[k];
            }
        }
    return counts;
}

} // namespace LsTest
