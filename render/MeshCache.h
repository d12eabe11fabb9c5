#pragma once
// What the renderer core sees of the back end's mesh cache: its parameters (among them the batch
// instance limit), the list of primitive batches it has prepared, the staging list of meshes being
// generated, and the cache items that hold a mesh's buffers. The cache itself (buffers, eviction,
// staging) is the back end's.
//
// Threading: the render thread only.
#include "render/HAL.h"
#include "render/RenderList.h"

#include <cstdint>

namespace Lodestone::Render
{

class MeshBase;

class MeshCacheItem
{
public:
    virtual ~MeshCacheItem() = default;
    // The mesh is gone: the item forgets it.
    virtual void OnMeshDestroyed(MeshBase* mesh) = 0;
    // The item's use state (text meshes read the highest of their items).
    virtual uint32_t GetCacheValue() const { return 0; }
};

class MeshCache
{
public:
    virtual ~MeshCache() = default;

    const MeshCacheParams& GetParams() const { return Params; }
    // The HAL's frame steps: items of the finished frame age, fenced items whose fences passed go.
    virtual void BeginFrame() {}
    virtual void EndFrame() {}

    MeshCacheParams Params;
    // Members are PrimitiveBatch cache links; the cache prepared them and owns the list.
    RenderList PreparedBatches;
    // Members are meshes (MeshStagingNode) whose geometry is in the staging buffer.
    RenderList StagingList;
};

} // namespace Lodestone::Render
