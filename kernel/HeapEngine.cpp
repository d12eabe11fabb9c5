#include "kernel/HeapEngine.h"

#include "kernel/Atomic.h"
#include "kernel/MemoryHeap.h"
#include "kernel/SysAlloc.h"

#include <cassert>

namespace Lodestone
{

namespace
{
inline std::size_t RoundUp(std::size_t v, std::size_t a)
{
    return (v + a - 1) & ~(a - 1);
}

// Holds the root lock for a scope unless the caller already does.
class RootLockUnlessHeld
{
public:
    explicit RootLockUnlessHeld(bool held) : pLock(held ? nullptr : HeapRoot::GetRoot()->GetLock())
    {
        if (pLock) pLock->DoLock();
    }
    ~RootLockUnlessHeld()
    {
        if (pLock) pLock->Unlock();
    }
    RootLockUnlessHeld(const RootLockUnlessHeld&) = delete;
    RootLockUnlessHeld& operator=(const RootLockUnlessHeld&) = delete;

private:
    Lock* pLock;
};

// A fresh page always holds a 512-byte block at this alignment in its larger region; requests
// aligned beyond it become large blocks (a page could never serve 4096, and 2048 not at every
// page placement).
constexpr std::size_t MaxPageAlign = 1024;
// In-place resizing is tried below this size.
constexpr std::size_t MaxInPlaceSize = 2048;
} // namespace

HeapAllocEngine::HeapAllocEngine(SysAllocator* alloc, MemoryHeap* heap, std::size_t minAlign,
                                 std::size_t limit)
    : pSysAlloc(alloc), pHeap(heap), MinAlign(minAlign < 8 ? 8 : minAlign), Limit(limit)
{
    Pages.InitHead();
}

bool HeapAllocEngine::CheckLimit(std::size_t grow, bool rootLocked)
{
    HeapLimitHandler* handler = pLimitHandler;
    if (!Limit || !handler || (Footprint <= Limit && grow <= Limit - Footprint)) return false;
    Lock* rootLock = HeapRoot::GetRoot()->GetLock();
    if (rootLocked) rootLock->Unlock();
    AtomicOps::ExchangeAdd(&handler->UseCount, 1);
    handler->OnLimitReached(pHeap, Footprint + grow - Limit);
    AtomicOps::ExchangeAdd(&handler->UseCount, -1);
    if (rootLocked) rootLock->DoLock();
    return true;
}

void HeapAllocEngine::NotifyFreed(std::size_t released, bool rootLocked)
{
    HeapLimitHandler* handler = pLimitHandler;
    if (!handler || !released) return;
    Lock* rootLock = HeapRoot::GetRoot()->GetLock();
    if (rootLocked) rootLock->Unlock();
    AtomicOps::ExchangeAdd(&handler->UseCount, 1);
    handler->OnFreed(pHeap, released);
    AtomicOps::ExchangeAdd(&handler->UseCount, -1);
    if (rootLocked) rootLock->DoLock();
}

std::size_t HeapAllocEngine::SetLimit(std::size_t limit)
{
    if (limit < Limit && limit < Footprint) limit = Footprint;
    Limit = limit;
    return limit;
}

void* HeapAllocEngine::Alloc(std::size_t size, std::size_t align, bool rootLocked)
{
    if (size == 0) size = 1;
    if (size <= HeapMaxSmallSize && align <= MaxPageAlign)
    {
        unsigned units = unsigned(RoundUp(size, HeapUnitSize) / HeapUnitSize);
        return align <= HeapUnitSize ? AllocSmall(units, rootLocked)
                                     : AllocSmallAligned(units, align, rootLocked);
    }
    std::size_t a = align < 8 ? 8 : align;
    if (size > HeapMaxRequestSize || a > HeapMaxRequestSize) return nullptr;
    RootLockUnlessHeld root(rootLocked);
    return AllocLarge(size < a ? a : size, a);
}

void* HeapAllocEngine::Alloc(std::size_t size, bool rootLocked)
{
    if (MinAlign > HeapUnitSize) return Alloc(size, MinAlign, rootLocked);
    if (size == 0) size = 1;
    if (size <= HeapMaxSmallSize)
        return AllocSmall(unsigned(RoundUp(size, HeapUnitSize) / HeapUnitSize), rootLocked);
    if (size > HeapMaxRequestSize) return nullptr;
    RootLockUnlessHeld root(rootLocked);
    return AllocLarge(size, MinAlign);
}

void* HeapAllocEngine::AllocLarge(std::size_t size, std::size_t align)
{
    if (size > HeapMaxRequestSize || align > HeapMaxRequestSize) return nullptr;
    std::size_t s = RoundUp(size, 8);
    std::size_t h = HeapLargeNode::NodeSize(align);
    CheckLimit(h + s, true);
    void* block = pSysAlloc->Alloc(h + s, align);
    if (!block) return nullptr;
    HeapRoot::GetRoot()->AddLargeBlock(block, s, align, pHeap);
    AllocCount++;
    Footprint += h + s;
    UsedSpace += s;
    return block;
}

void HeapAllocEngine::FreeLarge(HeapLargeNode* node, void* block)
{
    assert(node->BlockStart() == uintptr_t(block));
    HeapRoot::GetRoot()->RemoveLargeBlock(node);
    std::size_t align = node->GetAlign();
    std::size_t s = uintptr_t(node) - uintptr_t(block);
    std::size_t total = s + HeapLargeNode::NodeSize(align);
    AllocCount--;
    Footprint -= total;
    UsedSpace -= s;
    pSysAlloc->Free(block, total, align);
    NotifyFreed(total, true);
}

void* HeapAllocEngine::ReallocLarge(HeapLargeNode* node, void* block, std::size_t newSize, bool rootLocked)
{
    if (newSize > HeapMaxRequestSize) return nullptr;
    RootLockUnlessHeld root(rootLocked);
    HeapRoot* heapRoot = HeapRoot::GetRoot();
    std::size_t align = node->GetAlign();
    std::size_t h = HeapLargeNode::NodeSize(align);
    std::size_t oldS = uintptr_t(node) - uintptr_t(block);
    std::size_t s = RoundUp(newSize ? newSize : 1, 8);
    if (s > oldS) CheckLimit(s - oldS, true);
    heapRoot->RemoveLargeBlock(node);
    void* moved = pSysAlloc->Realloc(block, h + oldS, h + s, align);
    if (!moved)
    {
        heapRoot->AddLargeBlock(block, oldS, align, pHeap);
        return nullptr;
    }
    heapRoot->AddLargeBlock(moved, s, align, pHeap);
    Footprint += s - oldS; // wraps correctly when shrinking
    UsedSpace += s - oldS;
    if (s < oldS) NotifyFreed(oldS - s, true);
    return moved;
}

void HeapAllocEngine::AddLiveBlocks(HeapPageDesc* desc, int delta, bool rootLocked)
{
    HeapPageLayout layout(desc->Page);
    // Both tags carry the same count; the one at the boundary always exists when the other does not.
    HeapPageTag* tag = layout.pTagAt ? layout.pTagAt : layout.pTagBefore;
    const uint16_t count = uint16_t(tag->LiveBlocks + delta);
    if (layout.pTagAt) layout.pTagAt->LiveBlocks = count;
    if (layout.pTagBefore) layout.pTagBefore->LiveBlocks = count;
    if (count == 0) FreePage(desc, rootLocked);
}

void* HeapAllocEngine::AllocSmall(unsigned units, bool rootLocked)
{
    HeapPageDesc* fresh = nullptr;
    bool limitChecked = false;
    for (;;)
    {
        HeapPageDesc* desc;
        if (uintptr_t block = Bins.Alloc(units, &desc))
        {
            AddLiveBlocks(desc, 1, rootLocked);
            AllocCount++;
            UsedSpace += HeapUnitSize * units;
            ReturnUnusedPage(fresh, desc, rootLocked);
            return reinterpret_cast<void*>(block);
        }
        if (!limitChecked)
        {
            limitChecked = true;
            if (CheckLimit(HeapPageSize, rootLocked)) continue; // it may have freed a block that fits
        }
        if (!(fresh = AllocPage(rootLocked))) return nullptr;
    }
}

void* HeapAllocEngine::AllocSmallAligned(unsigned units, std::size_t align, bool rootLocked)
{
    HeapPageDesc* fresh = nullptr;
    bool limitChecked = false;
    for (;;)
    {
        HeapPageDesc* desc;
        if (uintptr_t block = Bins.AllocAligned(units, align, &desc))
        {
            AddLiveBlocks(desc, 1, rootLocked);
            AllocCount++;
            UsedSpace += HeapUnitSize * units;
            ReturnUnusedPage(fresh, desc, rootLocked);
            return reinterpret_cast<void*>(block);
        }
        if (!limitChecked)
        {
            limitChecked = true;
            if (CheckLimit(HeapPageSize, rootLocked)) continue; // it may have freed a block that fits
        }
        if (!(fresh = AllocPage(rootLocked))) return nullptr;
    }
}

// The limit handler runs before a page is taken and may free blocks (a collection): the bins are
// searched again after it, so a freed block is used before a new page (bins are last in, first out,
// and a new page's first free block can share a bin with it). A page taken all the same that ends
// up without the block goes back, since only a page's last free would return it.
void HeapAllocEngine::ReturnUnusedPage(HeapPageDesc* fresh, HeapPageDesc* used, bool rootLocked)
{
    if (fresh && fresh != used) FreePage(fresh, rootLocked);
}

void HeapAllocEngine::FreeSmall(HeapPageDesc* desc, void* block, bool rootLocked)
{
    UsedSpace -= Bins.Free(desc, uintptr_t(block));
    AllocCount--;
    AddLiveBlocks(desc, -1, rootLocked);
}

bool HeapAllocEngine::ResizeInPlace(HeapPageDesc* desc, void* block, std::size_t newSize)
{
    if (newSize >= MaxInPlaceSize) return false; // before rounding, which could wrap
    std::size_t bytes = RoundUp(newSize ? newSize : 1, HeapUnitSize);
    if (bytes >= MaxInPlaceSize) return false;
    unsigned units = unsigned(bytes / HeapUnitSize), oldUnits;
    if (!Bins.Resize(desc, uintptr_t(block), units, &oldUnits)) return false;
    UsedSpace += HeapUnitSize * units;
    UsedSpace -= HeapUnitSize * oldUnits;
    return true;
}

HeapPageDesc* HeapAllocEngine::AllocPage(bool rootLocked)
{
    RootLockUnlessHeld root(rootLocked);
    HeapRoot* heapRoot = HeapRoot::GetRoot();
    HeapPageDesc* desc = heapRoot->AllocPage(pHeap);
    if (!desc) return nullptr;
    Bins.InitPage(desc, heapRoot->GetDescIndex(desc));
    Footprint += HeapPageSize;
    Pages.PushBack(desc);
    return desc;
}

void HeapAllocEngine::ReleaseAll()
{
    pLimitHandler = nullptr;
    HeapRoot* root = HeapRoot::GetRoot();
    // The bins go with the engine: pages with live blocks leave without being retired from them.
    while (!Pages.IsEmptyHead())
    {
        auto* desc = static_cast<HeapPageDesc*>(Pages.pNext);
        desc->Unlink();
        root->FreePage(desc);
        Footprint -= HeapPageSize;
    }
    root->RemoveLargeBlocksOf(pHeap,
                              [this](HeapLargeNode* node, uintptr_t block)
                              {
                                  const std::size_t align = node->GetAlign();
                                  const std::size_t total =
                                      uintptr_t(node) - block + HeapLargeNode::NodeSize(align);
                                  Footprint -= total;
                                  pSysAlloc->Free(reinterpret_cast<void*>(block), total, align);
                              });
    UsedSpace = 0;
    AllocCount = 0;
}

void HeapAllocEngine::FreePage(HeapPageDesc* desc, bool rootLocked)
{
    Bins.RetirePage(desc);
    desc->Unlink();
    {
        RootLockUnlessHeld root(rootLocked);
        HeapRoot::GetRoot()->FreePage(desc);
        Footprint -= HeapPageSize;
    }
    NotifyFreed(HeapPageSize, rootLocked);
}

} // namespace Lodestone
