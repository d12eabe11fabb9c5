// Block routing of the malloc-backed build: every block is its own malloc block, so AddressSanitizer,
// LeakSanitizer and valgrind see overruns and leaks. A 16-byte header before the user bytes names
// the heap and the size; an address-ordered registry finds the block holding any address. The
// registry keys are complemented addresses so that it keeps no pointer into a block and leaked
// blocks stay visible as leaks.
#include "kernel/PagedMemoryHeap.h"

#if LS_HEAP_MALLOC

#include "kernel/HeapEngine.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

namespace Lodestone
{

namespace
{
struct MallocHeader
{
    PagedMemoryHeap* pHeap;
    std::size_t Size;
};
static_assert(sizeof(MallocHeader) == 16);

struct BlockEntry
{
    std::size_t Size;
    std::size_t Offset; // from the malloc block to the user bytes (also the alignment when above 16)
};

// Keyed by ~address: the greater key order is the address order reversed.
class BlockRegistry
{
public:
    void Add(uintptr_t p, BlockEntry entry)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Blocks.emplace(~p, entry);
    }
    void Remove(uintptr_t p)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Blocks.erase(~p);
    }
    // The block holding p: its start, or 0.
    uintptr_t Find(uintptr_t p, BlockEntry* entry)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        auto it = Blocks.lower_bound(~p); // the greatest start <= p
        if (it == Blocks.end()) return 0;
        uintptr_t start = ~it->first;
        if (p - start >= it->second.Size) return 0;
        *entry = it->second;
        return start;
    }

    // Takes every block that match (start) selects out of the registry, handing each to release
    // (start, entry).
    template <class M, class F>
    void RemoveBlocks(M&& match, F&& release)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        for (auto it = Blocks.begin(); it != Blocks.end();)
        {
            const uintptr_t start = ~it->first;
            const BlockEntry entry = it->second;
            if (!match(start))
            {
                ++it;
                continue;
            }
            it = Blocks.erase(it);
            release(start, entry);
        }
    }

private:
    std::mutex Mutex;
    std::map<uintptr_t, BlockEntry> Blocks;
};

BlockRegistry& Registry()
{
    static BlockRegistry registry;
    return registry;
}

MallocHeader* HeaderOf(uintptr_t p)
{
    return reinterpret_cast<MallocHeader*>(p - sizeof(MallocHeader));
}

// Heap lock held. replacing: the footprint of the block this one replaces, so that the limit
// handler hears of the net growth of a reallocation as with the real engine.
void* MallocAlloc(PagedMemoryHeap* heap, std::size_t size, std::size_t align, std::size_t replacing = 0)
{
    if (size == 0) size = HeapUnitSize;
    if (size > HeapMaxRequestSize || align > HeapMaxRequestSize) return nullptr;
    std::size_t offset = align <= 16 ? 16 : align;
    HeapAllocEngine* engine = heap->GetEngine();
    if (offset + size > replacing) engine->CheckLimit(offset + size - replacing, false);
    void* base = nullptr;
    if (align <= 16)
        base = std::malloc(offset + size);
    else if (posix_memalign(&base, align, offset + size) != 0)
        base = nullptr;
    if (!base) return nullptr;
    uintptr_t p = uintptr_t(base) + offset;
    *HeaderOf(p) = MallocHeader{heap, size};
    Registry().Add(p, BlockEntry{size, offset});
    engine->AddBlock(offset + size, size);
    return reinterpret_cast<void*>(p);
}

// Heap lock held.
void MallocFree(PagedMemoryHeap* heap, uintptr_t p, const BlockEntry& entry)
{
    Registry().Remove(p);
    heap->GetEngine()->RemoveBlock(entry.Offset + entry.Size, entry.Size);
    std::free(reinterpret_cast<void*>(p - entry.Offset));
}

PagedMemoryHeap* OwnerOf(const void* p, BlockEntry* entry, uintptr_t* start)
{
    *start = Registry().Find(uintptr_t(p), entry);
    return *start ? HeaderOf(*start)->pHeap : nullptr;
}

} // namespace

void* PagedMemoryHeap::Alloc(std::size_t size, std::size_t align, const AllocInfo*)
{
    Locker lock(this);
    return MallocAlloc(this, size, align < 16 ? 16 : align);
}

void PagedMemoryHeap::ReleaseBlocks()
{
    GetEngine()->SetLimitHandler(nullptr);
    Registry().RemoveBlocks([this](uintptr_t start) { return HeaderOf(start)->pHeap == this; },
                            [this](uintptr_t start, const BlockEntry& entry)
                            {
                                GetEngine()->RemoveBlock(entry.Offset + entry.Size, entry.Size);
                                std::free(reinterpret_cast<void*>(start - entry.Offset));
                            });
}

void* PagedMemoryHeap::Alloc(std::size_t size, const AllocInfo*)
{
    Locker lock(this);
    return MallocAlloc(this, size, Info.Desc.MinAlign < 16 ? 16 : std::size_t(Info.Desc.MinAlign));
}

void PagedMemoryHeap::Free(void* p)
{
    if (!p) return;
    BlockEntry entry;
    uintptr_t start;
    PagedMemoryHeap* heap = OwnerOf(p, &entry, &start);
    if (!heap || start != uintptr_t(p)) return; // not a block of any heap
    bool releaseHeap;
    {
        Locker lock(heap);
        MallocFree(heap, start, entry);
        heap->GetEngine()->NotifyFreed(entry.Offset + entry.Size, false);
        releaseHeap = heap->IsAutoReleaseBlock(p);
    }
    if (releaseHeap) heap->Release();
}

void* PagedMemoryHeap::Realloc(void* p, std::size_t newSize)
{
    if (!p) return Alloc(newSize);
    BlockEntry entry;
    uintptr_t start;
    PagedMemoryHeap* heap = OwnerOf(p, &entry, &start);
    if (!heap || start != uintptr_t(p)) return nullptr;
    // Always moves, so that stale pointers to the old block are caught.
    Locker lock(heap);
    void* moved = MallocAlloc(heap, newSize, entry.Offset, entry.Offset + entry.Size);
    if (!moved) return nullptr;
    std::memcpy(moved, p, entry.Size < newSize ? entry.Size : newSize);
    MallocFree(heap, start, entry);
    // Always moved, but the footprint fell only by what the new block no longer holds.
    const std::size_t kept = newSize ? newSize : HeapUnitSize;
    if (kept < entry.Size) heap->GetEngine()->NotifyFreed(entry.Size - kept, false);
    return moved;
}

void* PagedMemoryHeap::AllocAutoHeap(const void* owner, std::size_t size, std::size_t align,
                                     const AllocInfo* info)
{
    BlockEntry entry;
    uintptr_t start;
    PagedMemoryHeap* heap = OwnerOf(owner, &entry, &start);
    // An owner outside every block (an object on the stack, say) allocates in this heap.
    return (heap ? heap : this)->Alloc(size, align, info);
}

void* PagedMemoryHeap::AllocAutoHeap(const void* owner, std::size_t size, const AllocInfo* info)
{
    BlockEntry entry;
    uintptr_t start;
    PagedMemoryHeap* heap = OwnerOf(owner, &entry, &start);
    return (heap ? heap : this)->Alloc(size, info);
}

MemoryHeap* PagedMemoryHeap::GetAllocHeap(const void* p)
{
    BlockEntry entry;
    uintptr_t start;
    return OwnerOf(p, &entry, &start);
}

std::size_t PagedMemoryHeap::GetUsableSize(const void* p)
{
    BlockEntry entry;
    uintptr_t start;
    return OwnerOf(p, &entry, &start) ? entry.Size : 0;
}

} // namespace Lodestone

#endif
