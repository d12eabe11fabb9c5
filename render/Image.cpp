/*
 * Allocates an image record's plane array and frees it if owned; pixel memory is left alone.
 */
#include "render/Image.h"

#include "kernel/MemoryHeap.h"

#include <new>

namespace Lodestone::Render
{

ImageData::~ImageData()
{
    if (OwnsPlanes) Memory::Free(pPlanes);
}

bool ImageData::AllocPlanes(uint32_t format, uint32_t count)
{
    if (count == 0) return false;
    void* mem = Memory::Alloc(sizeof(ImagePlane) * count);
    if (!mem) return false;
    // The old array goes only once the new one exists, so a failed allocation leaves the record
    // unchanged.
    if (OwnsPlanes) Memory::Free(pPlanes);
    pPlanes = static_cast<ImagePlane*>(mem);
    for (uint32_t i = 0; i < count; ++i)
        new (&pPlanes[i]) ImagePlane();
    OwnsPlanes = true;
    RawPlaneCount = count;
    Format = format;
    return true;
}

} // namespace Lodestone::Render
