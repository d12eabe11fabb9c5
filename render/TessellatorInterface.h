#pragma once
// The sixteen operations shared by the fill tessellator, the strokers, the stroke path collector and
// the stroke point sink: curve flatteners write into any of them, and mesh consumers read a fill, a
// stroke or a glyph outline through the same calls.
// Threading: one user at a time (the render thread's mesh generator, or the movie thread's stroke
// query toolkit). Memory: implementations work on linear heaps that Clear releases.
#include "render/Matrix2x4.h"

#include <cstdint>

namespace Lodestone::Render
{

// What a tessellated vertex's Flags mean to every reader (mesh writers, test rasterizers, shaders'
// inputs): two 2-bit codes, each turned into a byte by TessVertexFactorBytes (0 transparent, 1 half,
// 2 and 3 opaque). The coverage code scales the vertex's alpha; the second factor weighs a two-style
// mesh's first style against its second.
enum TessVertexFlags : uint16_t
{
    TessVertex_CoverageMask = 0x0003,
    TessVertex_SecondFactorMask = 0x000C,
    TessVertex_FactorMask = 0x000F,  // both codes
    TessVertex_BlendStyles = 0x0010, // the colour blends both Styles
    TessVertex_SecondStyle = 0x0020, // the colour is Styles[1]'s instead of Styles[0]'s
    TessVertex_NoColor = 0x8000,
};
inline constexpr unsigned TessVertexSecondFactorShift = 2;
inline constexpr uint8_t TessVertexFactorBytes[4] = {0, 127, 255, 255};

struct TessVertex
{
    float x, y;
    uint32_t Idx;
    uint16_t Styles[2];
    uint16_t Flags;
    uint16_t Mesh;
};

enum TessMeshFlags : uint32_t
{
    TessMesh_Triangulated = 0x0008,
    TessMesh_Complex = 0x8000,
};

struct TessMesh
{
    uint32_t MeshIdx;
    uint32_t Style1;
    uint32_t Style2;
    uint32_t Flags1;
    uint32_t Flags2;
    uint32_t StartVertex; // cursor of GetVertices
    uint32_t VertexCount;
};

class TessellatorInterface
{
public:
    virtual ~TessellatorInterface() = default;
    virtual void Clear() = 0;
    // The last vertex added; callers ask only when one exists.
    virtual float GetLastX() const = 0;
    virtual float GetLastY() const = 0;
    virtual void AddVertex(float x, float y) = 0;
    virtual void ClosePath() = 0;
    virtual void FinalizePath(unsigned leftStyle, unsigned rightStyle, bool leftComplex,
                              bool rightComplex) = 0;
    virtual void Transform(const Matrix2x4& m) = 0;
    // Moves the output into (x1, y1)-(x2, y2); *out becomes the mapping back. Returns *out.
    virtual const Matrix2x4& MapBoundsToRect(Matrix2x4* out, float x1, float y1, float x2, float y2) = 0;
    virtual unsigned GetVertexCount() const = 0;
    virtual unsigned GetMeshCount() const = 0;
    virtual unsigned GetMeshVertexCount(unsigned mesh) const = 0;
    virtual unsigned GetMeshTriangleCount(unsigned mesh) const = 0;
    virtual void GetMesh(unsigned mesh, TessMesh* out) const = 0;
    // Advances mesh->StartVertex; 0 once the mesh is exhausted.
    virtual unsigned GetVertices(TessMesh* mesh, TessVertex* out, unsigned capacity) const = 0;
    virtual void GetTrianglesI16(unsigned mesh, uint16_t* out, unsigned first, unsigned count) const = 0;
};

} // namespace Lodestone::Render
