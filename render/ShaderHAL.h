#pragma once
// The HAL level that needs only a shader manager and a shader interface: it owns both (each hears the
// HAL's lifecycle events), keeps the mapped formats of the full-target quads and solid rectangles, and
// declares the stream and draw calls a device level provides. ProfilerHAL wraps a finished level and
// adds nothing but its type.
//
// Threading: the render thread.
#include "render/HAL.h"

namespace Lodestone::Render
{

class MeshCacheItem;
class ComplexMesh;

template <class ShaderManagerType, class ShaderInterfaceType>
class ShaderHAL : public HAL
{
public:
    using ShaderManager = ShaderManagerType;
    using ShaderInterface = ShaderInterfaceType;

    explicit ShaderHAL(ThreadCommandQueue* commandQueue) : HAL(commandQueue), SInterface(&SManager, nullptr)
    {
        AddNotify(&SManager);
        AddNotify(&SInterface);
    }

    // The mapped formats go before the base's own shutdown: their layouts belong to the shader manager.
    bool ShutdownHAL() override
    {
        for (unsigned i = 0; i < 3; ++i)
            QuadFormats[i] = SolidFormats[i] = nullptr;
        return HAL::ShutdownHAL();
    }

    // Stream binding: each answers the first index of the item's indices (NoStream when it has none).
    static constexpr unsigned NoStream = ~0u;
    virtual void bindQuadVertexBuffer() = 0;
    virtual unsigned setComplexMeshStream(const ComplexMesh* mesh, unsigned fillIndex,
                                          const MeshCacheItem* item) = 0;
    virtual unsigned setPrimitiveStream(const VertexFormat* format, const MeshCacheItem* item) = 0;
    virtual void drawPrimitive(unsigned vertexCount, unsigned primitiveCount) = 0;
    virtual void drawIndexedPrimitive(unsigned indexCount, unsigned vertexCount, unsigned meshCount,
                                      unsigned firstIndex, int baseVertex) = 0;
    virtual void drawIndexedInstanced(unsigned indexCountPerInstance, unsigned vertexCount,
                                      unsigned instanceCount, unsigned firstIndex, int baseVertex) = 0;

    ShaderManager& GetShaderManager() { return SManager; }
    ShaderInterface& GetShaderInterface() { return SInterface; }

protected:
    ShaderManager SManager;
    ShaderInterface SInterface;
    // Single, batched and instanced formats of the 8-byte quad source: textured passes over the whole
    // target (fill kind 5) and solid rectangles (fill kind 2).
    const VertexFormat* QuadFormats[3] = {};
    const VertexFormat* SolidFormats[3] = {};
};

template <class Base>
class ProfilerHAL : public Base
{
public:
    using Base::Base;
};

} // namespace Lodestone::Render
