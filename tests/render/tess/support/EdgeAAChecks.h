#pragma once
// What anti-aliased fills are checked with: the vertex flag values the tessellator may write, the
// invariants of a finished tessellation read through its interface (indices, flags, finite positions,
// no piece triangle turned over), distances to the outline, the opaque part of a mesh, and the pixel
// comparison of a mesh drawn at pixel centres (as a rasterizer without multisampling draws it) with
// the paths' box coverage; a failed comparison writes both images and their difference as PNGs.
#include "render/tess/FillTessellator.h"
#include "tests/render/tess/support/MeshSet.h"
#include "tests/render/tess/support/Rasterizers.h"
#include "tests/render/tess/support/TessChecks.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace LsTest
{

// Interior (10, 2), fringe outer (8, 0), seam (42), corner (0x11, 0x12, 0x25, 0x26 on the vertex
// itself; 0x28, 0x2A and the second-style forms 0x20, 0x22 on offset vertices).
inline bool IsDocumentedFlags(uint16_t f)
{
    switch (f)
    {
    case 0x00:
    case 0x02:
    case 0x08:
    case 0x0A:
    case 0x11:
    case 0x12:
    case 0x20:
    case 0x22:
    case 0x25:
    case 0x26:
    case 0x28:
    case 0x2A:
        return true;
    default:
        return false;
    }
}

struct AAFaults
{
    uint64_t Indices = 0; // outside their mesh
    uint64_t Flags = 0;   // outside the documented set
    uint64_t NonFinite = 0;
    uint64_t Inverted = 0; // piece triangles turned over beyond rounding
    uint64_t Total() const { return Indices + Flags + NonFinite + Inverted; }
};

// The output of the last Tessellate, read as a mesh consumer reads it; the piece triangles are found
// through the pieces' triangle ranges.
inline AAFaults CheckAAOutput(const Lodestone::Render::FillTessellator& t)
{
    AAFaults f;
    const TessMeshSet set = ReadMeshes(t);
    for (const TessMeshData& m : set.Meshes)
    {
        for (const TessVertex& v : m.Vertices)
        {
            f.Flags += !IsDocumentedFlags(v.Flags);
            f.NonFinite += !std::isfinite(v.x) || !std::isfinite(v.y);
        }
        for (uint16_t i : m.Indices)
            f.Indices += i >= m.Vertices.size();
    }
    if (f.Indices) return f;
    for (uint64_t p = 0; p < t.GetPieceCount(); ++p)
    {
        const Lodestone::Render::MonoPiece& piece = t.GetPiece(p);
        if (!piece.Node[1] || piece.Node[2] >= set.Meshes.size()) continue;
        const TessMeshData& m = set.Meshes[piece.Node[2]];
        for (uint32_t k = 0; k < piece.Node[1]; ++k)
        {
            const size_t at = (size_t(piece.Node[0]) + k) * 3;
            if (at + 2 >= m.Indices.size()) break;
            const TessVertex &a = m.Vertices[m.Indices[at]], &b = m.Vertices[m.Indices[at + 1]],
                             &d = m.Vertices[m.Indices[at + 2]];
            const double scale = std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(b.x), std::fabs(b.y),
                                           std::fabs(d.x), std::fabs(d.y), 1.0f});
            f.Inverted += WindingValue(a, b, d) > 1e-5 * scale * scale;
        }
    }
    return f;
}

inline double SegmentDistance(const TestSegment& s, double x, double y)
{
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0, l2 = dx * dx + dy * dy;
    double t = l2 > 0 ? ((x - s.x0) * dx + (y - s.y0) * dy) / l2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(x - (s.x0 + t * dx), y - (s.y0 + t * dy));
}

inline double OutlineDistance(const std::vector<TestSegment>& segs, double x, double y)
{
    double d = 1e300;
    for (const TestSegment& s : segs)
        d = std::min(d, SegmentDistance(s, x, y));
    return d;
}

inline double Perimeter(const TestPathSet& paths)
{
    double p = 0;
    for (const TestSegment& s : Segments(paths))
        p += std::hypot(s.x1 - s.x0, s.y1 - s.y0);
    return p;
}

inline bool IsOpaque(const TessVertex& v)
{
    return (v.Flags & Lodestone::Render::TessVertex_CoverageMask) >= 2;
}

// The triangles whose three vertices are opaque.
inline TessMeshSet OpaquePart(const TessMeshSet& set)
{
    TessMeshSet out = set;
    for (TessMeshData& m : out.Meshes)
    {
        std::vector<uint16_t> kept;
        for (size_t i = 0; i + 2 < m.Indices.size(); i += 3)
            if (IsOpaque(m.Vertices[m.Indices[i]]) && IsOpaque(m.Vertices[m.Indices[i + 1]]) &&
                IsOpaque(m.Vertices[m.Indices[i + 2]]))
                kept.insert(kept.end(), m.Indices.begin() + long(i), m.Indices.begin() + long(i) + 3);
        m.Indices = std::move(kept);
    }
    return out;
}

inline bool WriteGrayPng(const std::string& path, const std::vector<uint8_t>& pixels, int width, int height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_GRAY;
    return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), width, nullptr) != 0;
}

struct CoverageComparison
{
    unsigned Far = 0, FarWrong = 0; // pixels more than 2 px from the outline, and those not equal
    unsigned Band = 0, BandOff = 0; // pixels within 2 px, and those off by more than 48
    int Worst = 0;                  // the largest difference in the band
    double MeshSum = 0, ReferenceSum = 0;
    double AllowedOff = 0.01, AllowedTotal = 0.01; // shares of the band and of the total
    std::string Images;                            // where the images went when the comparison failed
    bool Passed() const
    {
        return FarWrong == 0 && BandOff <= AllowedOff * Band &&
               std::fabs(MeshSum - ReferenceSum) <= AllowedTotal * ReferenceSum;
    }
};

// Pixels (x0, y0) .. (x0 + width, y0 + height): the mesh's coverage at each pixel centre against the
// share of the pixel's 16 x 16 samples the paths fill; pixels beyond 2 px of the outline must be
// equal, the band and the total may be off by the allowed shares.
inline CoverageComparison CompareCoverage(const TestPathSet& paths, bool evenOdd, const TessMeshSet& set,
                                          int x0, int y0, int width, int height, const std::string& name,
                                          double allowedOff = 0.01, double allowedTotal = 0.01)
{
    CoverageComparison c;
    c.AllowedOff = allowedOff;
    c.AllowedTotal = allowedTotal;
    const SampleGrid samples{x0, y0, width, height};
    const std::vector<uint16_t> styles = RasterizePaths(paths, evenOdd, samples);
    const std::vector<MeshSample> centres = RasterizeMeshes(set, PixelGrid{x0, y0, width, height});
    const std::vector<TestSegment> segs = Segments(paths);
    std::vector<uint8_t> mesh(size_t(width) * height), reference(mesh.size()), difference(mesh.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            unsigned filled = 0;
            for (int j = 0; j < SampleGrid::Sub; ++j)
                for (int i = 0; i < SampleGrid::Sub; ++i)
                    filled += styles[size_t(y * SampleGrid::Sub + j) * samples.SamplesX() +
                                     x * SampleGrid::Sub + i] != 0;
            const size_t at = size_t(y) * width + x;
            reference[at] = uint8_t(std::lround(filled * 255.0 / (SampleGrid::Sub * SampleGrid::Sub)));
            mesh[at] = uint8_t(std::lround(std::clamp(double(centres[at].Coverage), 0.0, 1.0) * 255));
            const int diff = int(mesh[at]) - int(reference[at]);
            difference[at] = uint8_t(128 + diff / 2);
            c.MeshSum += mesh[at];
            c.ReferenceSum += reference[at];
            if (OutlineDistance(segs, x0 + x + 0.5, y0 + y + 0.5) > 2)
            {
                ++c.Far;
                c.FarWrong += diff != 0;
            }
            else
            {
                ++c.Band;
                c.BandOff += std::abs(diff) > 48;
                c.Worst = std::max(c.Worst, std::abs(diff));
            }
        }
    if (!c.Passed())
    {
        std::string file = name;
        for (char& ch : file)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '-';
        const std::filesystem::path base = std::filesystem::temp_directory_path() / ("edge-aa-" + file);
        WriteGrayPng(base.string() + "-mesh.png", mesh, width, height);
        WriteGrayPng(base.string() + "-reference.png", reference, width, height);
        WriteGrayPng(base.string() + "-difference.png", difference, width, height);
        c.Images = base.string() + "-{mesh,reference,difference}.png";
    }
    return c;
}

} // namespace LsTest
