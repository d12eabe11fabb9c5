/*
 * Supplies a body for the tessellator calls, so that a derived sink overrides just the ones it
 * wants to observe. Counts come back as zero, so a consumer that loops by them never reaches the
 * mesh getters, which leave their output buffers untouched.
 */
#pragma once
// Every tessellator slot doing nothing: a base for test sinks that care about a few of them.
#include "render/TessellatorInterface.h"

namespace LsTest
{

// Base may be a class derived from the interface. It must declare these functions virtual with the
// same signatures, or the overrides fail to compile.
template <class Base = Lodestone::Render::TessellatorInterface>
class NullTessellator : public Base
{
public:
    using Matrix2x4 = Lodestone::Render::Matrix2x4;
    using TessMesh = Lodestone::Render::TessMesh;
    using TessVertex = Lodestone::Render::TessVertex;

    void Clear() override {}
    float GetLastX() const override { return 0; }
    float GetLastY() const override { return 0; }
    void AddVertex(float, float) override {}
    void ClosePath() override {}
    void FinalizePath(unsigned, unsigned, bool, bool) override {}
    void Transform(const Matrix2x4&) override {}
    // Ignores the bounds. The out pointer must not be null, and the returned reference is the
    // caller's own matrix.
    const Matrix2x4& MapBoundsToRect(Matrix2x4* out, float, float, float, float) override
    {
        out->SetIdentity();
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

} // namespace LsTest
