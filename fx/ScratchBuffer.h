#pragma once
// A work buffer kept between uses and sized in whole 4 KB pages, so that requests moving within a
// page of the current size cost no heap call. The movie root copies array elements out to the host
// through one.
//
// Threading: one thread at a time. Ownership: the buffer owns its block (global heap) and frees it
// when destroyed. Errors: Reserve answers null when the request cannot be served, and then the old
// block and capacity stay as they were.
#include <cstdint>

namespace Lodestone::Fx
{

class ScratchBuffer
{
public:
    static constexpr uint32_t PageSize = 4096;

    ScratchBuffer() = default;
    ~ScratchBuffer();
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    // The block with room for at least size bytes. The request is raised to whole pages (at least
    // one); the block is kept while it is that large and at most one page larger, otherwise it is
    // reallocated to exactly the raised size. Null when the raised size does not fit in 32 bits
    // (above 0xFFFFF000) or the heap refuses.
    void* Reserve(uint32_t size);

    void* GetData() const { return pData; }
    uint32_t GetCapacity() const { return Capacity; }

private:
    void* pData = nullptr;
    uint32_t Capacity = 0;
};

} // namespace Lodestone::Fx
