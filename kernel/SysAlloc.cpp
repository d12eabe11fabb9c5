#include "kernel/SysAlloc.h"

#include "kernel/HeapRoot.h"
#include "kernel/MemoryHeap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

namespace Lodestone
{

namespace
{

constexpr std::size_t LargePage = std::size_t(2) << 20;

// Large blocks (hash tables, arrays) are filled soon after they are made: the whole 2 MB pages
// inside one are asked to be backed by single large pages, so that filling it costs a few faults
// instead of one per 4 KB page. Only advice: the block's bytes and size are unchanged.
void* AdviseLargePages(void* p, std::size_t size)
{
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t large = LargePage;
    const uintptr_t begin = (uintptr_t(p) + large - 1) & ~(large - 1);
    const uintptr_t end = (uintptr_t(p) + size) & ~(large - 1);
    if (p && end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)size;
#endif
    return p;
}

} // namespace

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
    // A large block starts on a large page, so that all but its tail can be one (the padding
    // before it is address space only, never touched).
    if (size >= LargePage && align < LargePage) align = LargePage;
    if (posix_memalign(&p, align, size ? size : 1) != 0) return nullptr;
    return AdviseLargePages(p, size);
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
    if (align <= alignof(std::max_align_t))
        return AdviseLargePages(std::realloc(p, newSize ? newSize : 1), newSize);
    void* moved = Alloc(newSize, align);
    if (!moved) return nullptr;
    std::memcpy(moved, p, oldSize < newSize ? oldSize : newSize);
    std::free(p);
    return moved;
}

} // namespace Lodestone
