#pragma once
// The allocation engine embedded in each heap: requests of up to 512 bytes come from 4096-byte pages
// managed by the bins, larger ones are individual system blocks with a trailing tree node. It also
// keeps the heap's footprint, used space, limit and limit handler.
//
// Threading: guarded by its heap's lock (the caller's business). The engine takes the root lock
// itself for page and large-block work unless the caller says it holds it (rootLocked), and
// releases it while a limit handler runs so that the handler may allocate or free.
// Errors: every refusal of the system allocator gives null; the counters change only on success.
// Requests above HeapMaxRequestSize are refused the same way before any size arithmetic.
#include "kernel/HeapBins.h"
#include "kernel/HeapRoot.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone
{

// No system serves a block of 64 TiB. Refusing larger sizes and alignments first keeps every later
// sum (rounding, the block header, the footprint, the limit check) far from wrapping.
inline constexpr std::size_t HeapMaxRequestSize = std::size_t(1) << 46;
static_assert(sizeof(std::size_t) == 8, "the request limit assumes 64-bit sizes");

class HeapLimitHandler;
class MemoryHeap;
class SysAllocator;

class HeapAllocEngine
{
public:
    HeapAllocEngine(SysAllocator* alloc, MemoryHeap* heap, std::size_t minAlign, std::size_t limit);

    // Up to 512 bytes from a page (alignment raised to 16); larger, or aligned to 4096 or more, as a
    // large block. A zero-byte request is served as one 16-byte unit.
    void* Alloc(std::size_t size, std::size_t align, bool rootLocked);
    // Aligned to the minimum alignment.
    void* Alloc(std::size_t size, bool rootLocked);

    // Root lock held.
    void* AllocLarge(std::size_t size, std::size_t align);
    void FreeLarge(HeapLargeNode* node, void* block);
    // A large block stays large whatever the new size; null leaves the old block valid and registered.
    void* ReallocLarge(HeapLargeNode* node, void* block, std::size_t newSize, bool rootLocked);

    void* AllocSmall(unsigned units, bool rootLocked);
    void* AllocSmallAligned(unsigned units, std::size_t align, bool rootLocked);
    void FreeSmall(HeapPageDesc* desc, void* block, bool rootLocked);
    // In place only; tried for new sizes below 2048 bytes.
    bool ResizeInPlace(HeapPageDesc* desc, void* block, std::size_t newSize);

    // The caller has run the limit check.
    HeapPageDesc* AllocPage(bool rootLocked);
    void FreePage(HeapPageDesc* desc, bool rootLocked);
    // Frees fresh, a page just taken for an allocation, when the block came from another page.
    void ReturnUnusedPage(HeapPageDesc* fresh, HeapPageDesc* used, bool rootLocked);

    // Tells the handler when growing the footprint by grow bytes would pass the limit; true when it ran.
    bool CheckLimit(std::size_t grow, bool rootLocked);
    // Tells the handler that the footprint fell by released bytes (the root lock released meanwhile).
    void NotifyFreed(std::size_t released, bool rootLocked);
    // Lowering is clamped to the footprint; the result is returned.
    std::size_t SetLimit(std::size_t limit);
    void SetLimitHandler(HeapLimitHandler* handler) { pLimitHandler = handler; }

    std::size_t GetFootprint() const { return Footprint; }
    std::size_t GetUsedSpace() const { return UsedSpace; }
    std::size_t GetLimit() const { return Limit; }
    std::size_t GetAllocCount() const { return AllocCount; }
    const HeapBins& GetBins() const { return Bins; }
    const HeapListNode& GetPages() const { return Pages; }

    // Every page and large block back to the system, without the limit handler (root lock held):
    // the heap is being destroyed with blocks still allocated.
    void ReleaseAll();

    // The malloc-backed build keeps its accounting here too.
    void AddBlock(std::size_t footprint, std::size_t used)
    {
        Footprint += footprint;
        UsedSpace += used;
        AllocCount++;
    }
    void RemoveBlock(std::size_t footprint, std::size_t used)
    {
        Footprint -= footprint;
        UsedSpace -= used;
        AllocCount--;
    }

private:
    void AddLiveBlocks(HeapPageDesc* desc, int delta, bool rootLocked);

    SysAllocator* pSysAlloc;
    MemoryHeap* pHeap;
    std::size_t MinAlign;
    HeapBins Bins;
    HeapListNode Pages; // in the order acquired
    std::size_t Footprint = 0;
    std::size_t UsedSpace = 0;
    std::size_t Limit;
    HeapLimitHandler* pLimitHandler = nullptr;
    std::size_t AllocCount = 0;
};

} // namespace Lodestone
