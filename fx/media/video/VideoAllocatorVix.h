#pragma once
// The video library's allocator for one player: a child heap "_Vix_Video_Heap" of the video heap that
// holds every block the library asks for. The allocator object lives inside that heap and is the block
// whose freeing releases the heap, so destroying the allocator drops whatever the library leaked.
//
// Threading: the kernel heap locks itself; any thread may allocate.
// Errors: null allocations (also for requests above MaxAllocation, which the library reports as its
// allocation error); Create answers null when the heap or its first block cannot be made.
#include "kernel/MemoryHeap.h"
#include "vix/base/VixHeap.h"

#include <cstdint>

namespace Lodestone::Fx::Video
{

class VideoAllocatorVix final : public VixHeapIf
{
public:
    // No single block of the library comes near this; larger requests are hostile sizes.
    static constexpr uint64_t MaxAllocation = uint64_t(256) << 20;

    // A new "_Vix_Video_Heap" under videoHeap with the allocator inside it; null on failure.
    static VideoAllocatorVix* Create(MemoryHeap* videoHeap);
    // Frees the allocator's block, which releases the heap and every block still in it. Null is ignored.
    static void Destroy(VideoAllocatorVix* allocator);

    VixHeapIf* GetInterface() { return this; }
    MemoryHeap* GetHeap() const { return pHeap; }

private:
    explicit VideoAllocatorVix(MemoryHeap* heap);

    static void* Alloc(void* self, uint32_t size, const char* name, uint32_t alignment);
    static uint32_t Free(void* self, void* block);

    MemoryHeap* pHeap;
};

} // namespace Lodestone::Fx::Video
