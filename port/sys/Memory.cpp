#include "port/sys/Memory.h"

#include <cstdint>
#include <sys/mman.h>

namespace port::sys
{

void adviseLargeBlock(void* block, size_t size)
{
    constexpr uintptr_t HugePage = uintptr_t(2) << 20;
    const uintptr_t begin = (uintptr_t(block) + HugePage - 1) & ~(HugePage - 1);
    const uintptr_t end = (uintptr_t(block) + size) & ~(HugePage - 1);
#ifdef MADV_HUGEPAGE
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)begin;
    (void)end;
#endif
}

} // namespace port::sys
