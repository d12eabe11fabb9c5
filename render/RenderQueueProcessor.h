#pragma once
// What render-queue items see of the HAL's render-queue processor while they are prepared and
// emitted: its flags, the entry it prepared last, the data it emitted last, and the mesh
// preparation it offers. The processor itself (batch merging, instancing, mesh generation into the
// cache) belongs to the render queue; this base answers as a processor with nothing to do.
//
// Threading: the render thread only.
#include "render/RenderQueueItem.h"

#include <cstdint>

namespace Lodestone::Render
{

class ComplexMesh;
class HAL;
class Primitive;

class RenderQueueProcessor
{
public:
    enum : uint32_t
    {
        Flag_Skip = 0x1,      // the queued content is skipped (a cached result stands in for it)
        Flag_NoPrepare = 0x2, // no mesh preparation in this pass
    };

    explicit RenderQueueProcessor(HAL* hal = nullptr) : pHAL(hal) {}
    virtual ~RenderQueueProcessor() = default;

    HAL* GetHAL() const { return pHAL; }
    bool IsSkipping() const { return (Flags & Flag_Skip) != 0; }

    // False only when the mesh is not in the cache yet and cannot be generated into it for now.
    virtual bool PrepareComplexMesh(HAL* hal, ComplexMesh* mesh, const RenderQueueEntry& entry)
    {
        (void)hal, (void)mesh, (void)entry;
        return true;
    }
    // A primitive hands itself over: the processor merges its batches, keeps instanced ones and
    // emits them.
    virtual unsigned PreparePrimitive(Primitive* primitive, RenderQueueEntry& entry, unsigned flags)
    {
        (void)primitive, (void)entry, (void)flags;
        return 0;
    }
    virtual void EmitPrimitive(Primitive* primitive, RenderQueueEntry& entry)
    {
        (void)primitive, (void)entry;
    }

    HAL* pHAL;
    uint32_t Flags = 0;
    const RenderQueueEntry* pLastPrepared = nullptr;
    const void* pLastEmittedData = nullptr;
    uint32_t StepCount = 0;
};

} // namespace Lodestone::Render
