// Block routing over the real engine: pages found by their tags, large blocks by the tree.
#include "kernel/PagedMemoryHeap.h"

#if !LS_HEAP_MALLOC

#include "kernel/HeapEngine.h"
#include "kernel/HeapRoot.h"

#include <cstring>

namespace Lodestone
{

namespace
{
// The downcast holds only while each heap recorded in a page descriptor is a PagedMemoryHeap;
// another MemoryHeap type owning pages would break the routing below.
inline PagedMemoryHeap* PageHeap(const HeapPageDesc* desc)
{
    return static_cast<PagedMemoryHeap*>(desc->pHeap);
}

// The large block holding p, looked up under the root lock; the node stays put until the block is
// freed, so it may be used after the lock is dropped.
HeapLargeNode* FindLarge(const void* p)
{
    HeapRoot* root = HeapRoot::GetRoot();
    Lock::Locker rootLock(root->GetLock());
    return root->FindLargeOwner(p);
}
} // namespace

void* PagedMemoryHeap::Alloc(std::size_t size, std::size_t align, const AllocInfo*)
{
    // The last engine argument tells whether the caller already holds the root lock. Here only the
    // heap lock is held, hence false.
    Locker lock(this);
    return pEngine->Alloc(size, align, false);
}

void PagedMemoryHeap::ReleaseBlocks()
{
    pEngine->ReleaseAll();
}

void* PagedMemoryHeap::Alloc(std::size_t size, const AllocInfo*)
{
    Locker lock(this);
    return pEngine->Alloc(size, false);
}

// The owning heap is found from the address alone, so a block may be freed without knowing which
// heap made it. Null is ignored.
void PagedMemoryHeap::Free(void* p)
{
    if (!p) return;
    PagedMemoryHeap* heap;
    bool releaseHeap;
    if (HeapPageDesc* desc = HeapRoot::FindPage(p))
    {
        heap = PageHeap(desc);
        Locker lock(heap);
        heap->pEngine->FreeSmall(desc, p, false);
        releaseHeap = heap->IsAutoReleaseBlock(p);
    }
    else
    {
        HeapLargeNode* node = FindLarge(p);
        // An address inside a large block but past its start is rejected too, since the lookup
        // finds the block holding p, not only one starting there.
        if (!node || node->BlockStart() != uintptr_t(p)) return; // not a block of any heap
        heap = static_cast<PagedMemoryHeap*>(node->GetHeap());
        Locker lock(heap);
        // FindLarge has dropped the root lock by now, so it is taken again after the heap lock.
        // Keep this order, heap then root, as everywhere in this file; the reverse could deadlock
        // two threads.
        Lock::Locker rootLock(HeapRoot::GetRoot()->GetLock());
        heap->pEngine->FreeLarge(node, p);
        releaseHeap = heap->IsAutoReleaseBlock(p);
    }
    // Runs after the scopes above have dropped their locks, because the heap, lock included, may
    // not outlive its last reference.
    if (releaseHeap) heap->Release();
}

// A null p allocates from this heap; otherwise the block stays with the heap that owns it,
// whichever heap the call was made on.
void* PagedMemoryHeap::Realloc(void* p, std::size_t newSize)
{
    if (!p) return Alloc(newSize);
    if (HeapPageDesc* desc = HeapRoot::FindPage(p))
    {
        PagedMemoryHeap* heap = PageHeap(desc);
        Locker lock(heap);
        if (heap->pEngine->ResizeInPlace(desc, p, newSize)) return p;
        // One root lock covers both the allocation and the free of the move, so both are passed
        // true.
        Lock::Locker rootLock(HeapRoot::GetRoot()->GetLock());
        void* moved = heap->pEngine->Alloc(newSize, true);
        // On failure the old block is untouched and still belongs to the caller.
        if (!moved) return nullptr;
        std::size_t oldSize = HeapBins::UsableSize(desc, uintptr_t(p));
        // Copies the smaller size: growing 64 usable bytes to 100 copies 64, shrinking them to 40
        // copies 40.
        std::memcpy(moved, p, oldSize < newSize ? oldSize : newSize);
        heap->pEngine->FreeSmall(desc, p, true);
        return moved;
    }
    HeapLargeNode* node = FindLarge(p);
    if (!node || node->BlockStart() != uintptr_t(p)) return nullptr;
    PagedMemoryHeap* heap = static_cast<PagedMemoryHeap*>(node->GetHeap());
    Locker lock(heap);
    Lock::Locker rootLock(HeapRoot::GetRoot()->GetLock());
    return heap->pEngine->ReallocLarge(node, p, newSize, true);
}

void* PagedMemoryHeap::AllocAutoHeap(const void* owner, std::size_t size, std::size_t align,
                                     const AllocInfo* info)
{
    // Alloc takes the owner heap's lock itself, so none is held here. The owner may point anywhere
    // inside its block.
    if (HeapPageDesc* desc = HeapRoot::FindPage(owner)) return PageHeap(desc)->Alloc(size, align, info);
    HeapLargeNode* node = FindLarge(owner);
    // An owner outside every block (an object on the stack, say) allocates in this heap.
    PagedMemoryHeap* heap = node ? static_cast<PagedMemoryHeap*>(node->GetHeap()) : this;
    Locker lock(heap);
    Lock::Locker rootLock(HeapRoot::GetRoot()->GetLock());
    return heap->pEngine->Alloc(size, align, true);
}

void* PagedMemoryHeap::AllocAutoHeap(const void* owner, std::size_t size, const AllocInfo* info)
{
    if (HeapPageDesc* desc = HeapRoot::FindPage(owner)) return PageHeap(desc)->Alloc(size, info);
    HeapLargeNode* node = FindLarge(owner);
    PagedMemoryHeap* heap = node ? static_cast<PagedMemoryHeap*>(node->GetHeap()) : this;
    Locker lock(heap);
    Lock::Locker rootLock(HeapRoot::GetRoot()->GetLock());
    return heap->pEngine->Alloc(size, true);
}

MemoryHeap* PagedMemoryHeap::GetAllocHeap(const void* p)
{
    if (HeapPageDesc* desc = HeapRoot::FindPage(p)) return desc->pHeap;
    HeapLargeNode* node = FindLarge(p);
    return node ? node->GetHeap() : nullptr;
}

std::size_t PagedMemoryHeap::GetUsableSize(const void* p)
{
    if (HeapPageDesc* desc = HeapRoot::FindPage(p))
    {
        // The bit set is shared with the page's other blocks.
        Locker lock(PageHeap(desc));
        return HeapBins::UsableSize(desc, uintptr_t(p));
    }
    HeapLargeNode* node = FindLarge(p);
    // An address outside every block gives 0.
    return node ? std::size_t(node->Size) : 0;
}

} // namespace Lodestone

#endif
