#pragma once
// The tessellator slots the glyph rasterizer and the auto-hinter answer alike: both only take points,
// so finishing, transforming and the mesh queries do nothing and count 0, and the bounds mapping is
// the identity.
#include "render/TessellatorInterface.h"

namespace Lodestone::Render
{

class GlyphOutlineSink : public TessellatorInterface
{
public:
    void FinalizePath(unsigned, unsigned, bool, bool) override {}
    void Transform(const Matrix2x4&) override {}
    const Matrix2x4& MapBoundsToRect(Matrix2x4* out, float, float, float, float) override
    {
        *out = Matrix2x4();
        return *out;
    }
    unsigned GetVertexCount() const override { return 0; }
    unsigned GetMeshCount() const override { return 0; }
    unsigned GetMeshVertexCount(unsigned) const override { return 0; }
    unsigned GetMeshTriangleCount(unsigned) const override { return 0; }
    void GetMesh(unsigned, TessMesh*) const override {}
    unsigned GetVertices(TessMesh*, TessVertex*, unsigned) const override { return 0; }
    void GetTrianglesI16(unsigned, uint16_t*, unsigned, unsigned) const override {}
};

} // namespace Lodestone::Render
