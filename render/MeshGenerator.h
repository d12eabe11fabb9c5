#pragma once
// The hardware layer's two stroke and fill toolkits. MeshGenerator builds meshes on the render
// thread, one request at a time; StrokeQueryGenerator serves stroke bounds and hit tests on the
// movie thread. Clear empties every tool and releases their heaps. Both are owned by the HAL; the
// stroke query is counted (thread-safe count) so that a movie holding it never outlives it.
#include "kernel/RefCount.h"
#include "render/Stroker.h"
#include "render/Tessellator.h"

namespace Lodestone::Render
{

class MeshGenerator
{
public:
    virtual ~MeshGenerator() = default;
    virtual void Clear() = 0;
    virtual Tessellator* GetTessellator() = 0;
    virtual Stroker* GetStroker() = 0;
    virtual StrokerAA* GetStrokerAA() = 0;
    virtual StrokerAux* GetStrokerAux() = 0;
    virtual StrokePathCollector* GetStrokePathCollector() = 0;
};

class StrokeQueryGenerator : public RefCountBase<StrokeQueryGenerator, Stat_Render_MeshCacheManagement>
{
public:
    ~StrokeQueryGenerator() override = default;
    virtual void Clear() = 0;
    virtual Stroker* GetStroker() = 0;
    virtual StrokePathCollector* GetStrokePathCollector() = 0;
    // Keeps the outline points and path ranges the stroker writes.
    virtual TessellatorInterface* GetPointSink() = 0;
};

} // namespace Lodestone::Render
