/*
 * Gives the video library a heap of its own, reached through a table of callbacks. Create makes a
 * child heap and places the allocator object inside it. The library's requests then arrive at
 * Alloc and Free, and Destroy ends the object and its heap together.
 */
#include "fx/media/video/VideoAllocatorVix.h"

#include "vix/base/VixBase.h"

#include <new>

namespace Lodestone::Fx::Video
{

VideoAllocatorVix::VideoAllocatorVix(MemoryHeap* heap) : VixHeapIf{nullptr}, pHeap(heap)
{
    static const VixHeapIfOps ops = {&Alloc, &Alloc, &Alloc, &Free};
    Ops = &ops;
}

VideoAllocatorVix* VideoAllocatorVix::Create(MemoryHeap* videoHeap)
{
    if (!videoHeap) return nullptr;
    HeapDesc desc; // no flags, threshold, limit or id
    desc.MinAlign = 64;
    desc.Granularity = 0x20000;
    desc.Reserve = 0;
    MemoryHeap* heap = videoHeap->CreateHeap("_Vix_Video_Heap", desc);
    if (!heap) return nullptr;
    void* block = heap->Alloc(sizeof(VideoAllocatorVix), alignof(VideoAllocatorVix));
    if (!block)
    {
        heap->Release();
        return nullptr;
    }
    // From here on, freeing this block releases the heap; the failure path above has no such block
    // yet and must release the heap itself.
    heap->ReleaseOnFree(block);
    return new (block) VideoAllocatorVix(heap);
}

void VideoAllocatorVix::Destroy(VideoAllocatorVix* allocator)
{
    if (!allocator) return;
    allocator->~VideoAllocatorVix();
    // The heap lets go of itself, and of every block the library left in it, with this block.
    Memory::Free(allocator);
}

void* VideoAllocatorVix::Alloc(void* self, uint32_t size, const char* name, uint32_t alignment)
{
    (void)name;
    auto* allocator = static_cast<VideoAllocatorVix*>(static_cast<VixHeapIf*>(self));
    int64_t align = int32_t(alignment); // the library passes a signed alignment
    if (uint64_t(size) > MaxAllocation)
    {
        vixErr_NotifyCode(VIX_ERR_LEVEL_ERROR, "E16121701H", VIX_ERR_ALLOC);
        return nullptr;
    }
    // Zero, negative and non-power-of-two alignments become 8: 24 & 23 is 16, so 24 is replaced,
    // while 16 & 15 is 0, so 16 stays.
    if (align <= 0 || (align & (align - 1)) != 0) align = 8;
    return allocator->pHeap->Alloc(size, size_t(align));
}

uint32_t VideoAllocatorVix::Free(void* self, void* block)
{
    (void)self;
    Memory::Free(block);
    return 0;
}

} // namespace Lodestone::Fx::Video
