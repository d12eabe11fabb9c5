#include "fx/ScratchBuffer.h"

#include "kernel/MemoryHeap.h"

namespace Lodestone::Fx
{

ScratchBuffer::~ScratchBuffer()
{
    Memory::Free(pData);
}

void* ScratchBuffer::Reserve(uint32_t size)
{
    // Rounded in 64 bits: near 4 GB the 32-bit sum would wrap to a tiny block.
    uint64_t rounded = (uint64_t(size) + (PageSize - 1)) & ~uint64_t(PageSize - 1);
    // A request of 0 takes a page too, so a served request never answers null.
    if (rounded == 0) rounded = PageSize;
    if (rounded > UINT32_MAX) return nullptr;
    if (pData && Capacity >= rounded && Capacity - rounded <= PageSize) return pData;
    void* block = Memory::Realloc(pData, size_t(rounded));
    if (!block) return nullptr;
    pData = block;
    Capacity = uint32_t(rounded);
    return pData;
}

} // namespace Lodestone::Fx
