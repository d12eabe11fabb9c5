#pragma once
// The sink a mesh provider fills: Begin announces the fills and the vertex matrix, then each fill's
// vertices and 16-bit indices arrive in batches, then End. Begin may refuse (no room); nothing else
// is sent then. Render thread only.
#include "render/FillData.h"
#include "render/Matrix2x4.h"

#include <cstdint>

namespace Lodestone::Render
{

struct VertexOutputFill
{
    uint32_t VertexCount = 0;
    uint32_t IndexCount = 0;
    const VertexFormat* pFormat = nullptr;
    uint32_t FillIndex0 = 0;
    uint32_t FillIndex1 = 0;
    uint32_t MergeFlags = 0;
    uint32_t MeshIndex = 0;
};

class VertexOutput
{
public:
    virtual ~VertexOutput() = default;
    [[nodiscard]] virtual bool Begin(const VertexOutputFill* fills, unsigned fillCount,
                                     const Matrix2x4& vertexMatrix) = 0;
    virtual void SetVertices(unsigned fill, unsigned first, const void* vertices, unsigned count) = 0;
    virtual void SetIndices(unsigned fill, unsigned first, const uint16_t* indices, unsigned count) = 0;
    virtual void End() = 0;
};

// The 12-byte vertex of shape meshes and the 16-byte vertex of scale-9 image meshes.
struct ShapeVertex
{
    int16_t x, y;
    uint32_t Color;
    uint8_t Factor0, Factor1;
    uint8_t Pad[2];
};
static_assert(sizeof(ShapeVertex) == 12);

struct ImageVertex
{
    float x, y;
    float u, v;
};
static_assert(sizeof(ImageVertex) == 16);

extern const VertexFormat ShapeVertexFormat;
extern const VertexFormat ImageVertexFormat;

} // namespace Lodestone::Render
