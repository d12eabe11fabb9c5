#include "kernel/SysAlloc.h"

#include "kernel/HeapRoot.h"
#include "kernel/MemoryHeap.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace Lodestone
{

bool SysAllocator::InitHeapEngine(const HeapDesc& rootDesc)
{
    if (!HeapRoot::GetRoot()) HeapRoot::Create(this);
    return MemoryHeap::CreateGlobalHeap(rootDesc) != nullptr;
}

bool SysAllocator::ShutdownHeapEngineBase()
{
    bool noLeaks = MemoryHeap::ReleaseGlobalHeap();
    HeapRoot::Destroy();
    return noLeaks;
}

void* AlignedSysAlloc::Alloc(std::size_t size, std::size_t align)
{
    void* p = nullptr;
    if (align < sizeof(void*)) align = sizeof(void*);
    return posix_memalign(&p, align, size ? size : 1) == 0 ? p : nullptr;
}

void AlignedSysAlloc::Free(void* p, std::size_t, std::size_t)
{
    std::free(p);
}

void* AlignedSysAlloc::Realloc(void* p, std::size_t oldSize, std::size_t newSize, std::size_t align)
{
    if (oldSize == newSize) return p;
    // The C library's own resize keeps the alignment it always gives, and moves a large block by
    // remapping its pages instead of copying them into fresh ones.
    if (align <= alignof(std::max_align_t)) return std::realloc(p, newSize ? newSize : 1);
    void* moved = Alloc(newSize, align);
    if (!moved) return nullptr;
    std::memcpy(moved, p, oldSize < newSize ? oldSize : newSize);
    std::free(p);
    return moved;
}

} // namespace Lodestone
