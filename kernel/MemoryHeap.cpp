/*
 * Manages the life of heaps and sums up their use, leaving block allocation to each heap's engine.
 * Heaps form a tree: a child is linked into its parent's list and holds a reference on the parent,
 * so releasing the last reference to a child can destroy heaps upwards. The global heap at the top
 * ends through ReleaseGlobalHeap instead, which destroys the tree downwards whatever the counts
 * are. Reference counts are guarded by the root lock, child lists by the parent's own lock.
 */
#include "kernel/MemoryHeap.h"

#include "kernel/HeapEngine.h"
#include "kernel/HeapRoot.h"
#include "kernel/PagedMemoryHeap.h"
#include "kernel/Stats.h"
#include "kernel/SysAlloc.h"

#include <functional>
#include <thread>

namespace Lodestone
{

MemoryHeap* Memory::pGlobalHeap = nullptr;

void Memory::Free(void* p)
{
    pGlobalHeap->Free(p);
}

void Memory::FreeOwnedBuffer(void** ppBlock)
{
    // The caller's pointer is left as it was, so it must not be used or freed again.
    if (*ppBlock) pGlobalHeap->Free(*ppBlock);
}

// All ones rather than null, because null in pPrev or pNext marks the first or last child of a
// list.
MemoryHeap* const MemoryHeap::NotInList = reinterpret_cast<MemoryHeap*>(~uintptr_t(0));

// The count starts at 1 for the creator's own reference.
MemoryHeap::MemoryHeap()
    : pPrev(NotInList), pNext(NotInList), SelfSize(0), RefCount(1), OwnerThreadId(0), pAutoRelease(nullptr),
      HeapLock(0), UseLocks(true)
{
}

void MemoryHeap::SetOwnerThread()
{
    OwnerThreadId = std::hash<std::thread::id>()(std::this_thread::get_id());
}

void MemoryHeap::LinkChild(MemoryHeap* child)
{
    child->pPrev = Children.pLast;
    child->pNext = nullptr;
    if (Children.pLast)
        Children.pLast->pNext = child;
    else
        Children.pFirst = child;
    Children.pLast = child;
}

void MemoryHeap::UnlinkChild(MemoryHeap* child)
{
    if (child->pPrev)
        child->pPrev->pNext = child->pNext;
    else
        Children.pFirst = child->pNext;
    if (child->pNext)
        child->pNext->pPrev = child->pPrev;
    else
        Children.pLast = child->pPrev;
    child->pPrev = child->pNext = NotInList;
}

MemoryHeap* MemoryHeap::CreateGlobalHeap(const HeapDesc& desc)
{
    HeapRoot* root = HeapRoot::GetRoot();
    if (!root) return nullptr;
    // Held across the check and the creation, so two threads cannot both create a global heap.
    Lock::Locker rootLock(root->GetLock());
    if (Memory::pGlobalHeap) return nullptr;
    HeapDesc global = desc;
    global.HeapId = 1;
    Memory::pGlobalHeap = root->CreateHeap("Global", nullptr, global);
    return Memory::pGlobalHeap;
}

bool MemoryHeap::ReleaseGlobalHeap()
{
    HeapRoot* root = HeapRoot::GetRoot();
    if (!root) return true;
    Lock::Locker rootLock(root->GetLock());
    MemoryHeap* global = Memory::pGlobalHeap;
    if (!global) return true;
    // Leaks are reported while the heaps still exist; the answer is true only when there were
    // none.
    bool leaks = global->ReportLeaks();
    global->DestroyItself();
    Memory::pGlobalHeap = nullptr;
    return !leaks;
}

// Operations that do not depend on where blocks come from.

MemoryHeap* PagedMemoryHeap::CreateHeap(const char* name, const HeapDesc& desc)
{
    HeapRoot* root = HeapRoot::GetRoot();
    PagedMemoryHeap* child;
    {
        Lock::Locker rootLock(root->GetLock());
        child = root->CreateHeap(name, this, desc);
        if (!child) return nullptr;
        RefCount++; // a child keeps its parent alive
    }
    // The root lock is released by now: a heap lock must not be taken while holding it.
    Locker lock(this);
    LinkChild(child);
    return child;
}

void PagedMemoryHeap::SetLimitHandler(HeapLimitHandler* handler)
{
    Locker lock(this);
    pEngine->SetLimitHandler(handler);
}

void PagedMemoryHeap::SetLimit(std::size_t limit)
{
    Locker lock(this);
    // Stores what the engine answers, which may differ from the limit asked for.
    Info.Desc.Limit = pEngine->SetLimit(limit);
}

void PagedMemoryHeap::AddRef()
{
    Lock::Locker rootLock(HeapRoot::GetRoot()->GetLock());
    RefCount++;
}

void PagedMemoryHeap::Release()
{
    HeapRoot* root = HeapRoot::GetRoot();
    PagedMemoryHeap* parent = static_cast<PagedMemoryHeap*>(Info.pParent);
    // A heap without a parent only counts down here and is not destroyed, even at zero.
    if (!parent)
    {
        Lock::Locker rootLock(root->GetLock());
        RefCount--;
        return;
    }
    // Kept in a local, like parent, because this heap's members are gone once DestroyHeap returns.
    bool destroyed = false;
    {
        Locker parentLock(parent);
        Lock::Locker rootLock(root->GetLock());
        if (RefCount-- == 1)
        {
            // Reported before the blocks are released, while leaked ones can still be found.
            ReportLeaks();
            if (Info.Desc.Flags & HeapDesc::HeapFlag_ReleaseBlocks) ReleaseBlocks();
            parent->UnlinkChild(this);
            root->DestroyHeap(this);
            destroyed = true;
        }
    }
    // Gives back the reference taken in CreateHeap. It waits until both locks are released, since
    // it may destroy the parent together with the lock held above.
    if (destroyed) parent->Release();
}

void* PagedMemoryHeap::AllocSysDirect(std::size_t size)
{
    HeapRoot* root = HeapRoot::GetRoot();
    Lock::Locker rootLock(root->GetLock());
    // The bytes bypass the engine, so the heap's footprint does not include them. The caller must
    // keep the size for FreeSysDirect.
    return root->GetAllocator()->Alloc(size, 8);
}

void PagedMemoryHeap::FreeSysDirect(void* p, std::size_t size)
{
    HeapRoot* root = HeapRoot::GetRoot();
    Lock::Locker rootLock(root->GetLock());
    root->GetAllocator()->Free(p, size, 8);
}

bool PagedMemoryHeap::GetStats(StatBag* bag)
{
    Locker lock(this);
    auto add = [bag](uint32_t id, uint64_t value)
    {
        CounterStat stat{value};
        bag->Add(id, &stat);
    };
    uint64_t local = pEngine->GetFootprint();
    add(Stat_Heap_LocalFootprint, local);
    add(Stat_Heap_LocalUsedSpace, pEngine->GetUsedSpace());
    for (uint32_t id : {Stat_Heap_Granularity, Stat_Heap_Reserve, Stat_Heap_Bookkeeping, Stat_Heap_Segments,
                        Stat_Heap_DynamicGranularity, Stat_Heap_SysDirectSpace})
        add(id, 0);
    uint64_t childCount = 0, childFootprint = 0;
    for (MemoryHeap* child = Children.pFirst; child; child = child->pNext)
        if (!child->IsDebugHeap())
        {
            childCount++;
            childFootprint += child->GetTotalFootprint();
        }
    // Without children that count, these two entries are left out rather than added as zero.
    if (childCount)
    {
        add(Stat_Heap_ChildHeaps, childCount);
        add(Stat_Heap_ChildFootprint, childFootprint);
    }
    add(Stat_Heap_TotalFootprint, local + childFootprint);
    return true;
}

std::size_t PagedMemoryHeap::GetFootprint()
{
    Locker lock(this);
    return pEngine->GetFootprint();
}

std::size_t PagedMemoryHeap::GetUsedSpace()
{
    Locker lock(this);
    return pEngine->GetUsedSpace();
}

std::size_t PagedMemoryHeap::GetTotalFootprint()
{
    Locker lock(this);
    // A debug heap leaves itself out but still passes on its children. With 100 here, 50 in a
    // debug child and 20 in a normal heap below that, the total is 120. This heap's lock stays
    // held while each child takes its own, so locks are taken from parent to child.
    std::size_t total = IsDebugHeap() ? 0 : pEngine->GetFootprint();
    for (MemoryHeap* child = Children.pFirst; child; child = child->pNext)
        total += child->GetTotalFootprint();
    return total;
}

std::size_t PagedMemoryHeap::GetTotalUsedSpace()
{
    Locker lock(this);
    std::size_t total = IsDebugHeap() ? 0 : pEngine->GetUsedSpace();
    for (MemoryHeap* child = Children.pFirst; child; child = child->pNext)
        total += child->GetTotalUsedSpace();
    return total;
}

void PagedMemoryHeap::GetDebugHeapStats(HeapRootStats* stats)
{
    Locker lock(this);
    if (IsDebugHeap())
    {
        // Adds to the totals without clearing them, so the caller must zero both fields first, as
        // GetRootStats does.
        stats->DebugHeapFootprint += pEngine->GetFootprint();
        stats->DebugHeapUsedSpace += pEngine->GetUsedSpace();
    }
    for (MemoryHeap* child = Children.pFirst; child; child = child->pNext)
        child->GetDebugHeapStats(stats);
}

void PagedMemoryHeap::GetRootStats(HeapRootStats* stats)
{
    stats->DebugHeapFootprint = stats->DebugHeapUsedSpace = 0;
    GetDebugHeapStats(stats);
    stats->DebugInfoFootprint = stats->DebugInfoUsedSpace = 0;
    // The total leaves debug heaps out, so adding them here counts each heap once: 120 + 50 = 170
    // in the example at GetTotalFootprint.
    stats->SysMemFootprint = GetTotalFootprint() + stats->DebugHeapFootprint;
    // Used space adds the debug heaps' used space (not their footprint).
    stats->SysMemUsedSpace = GetTotalUsedSpace() + stats->DebugHeapUsedSpace;
    stats->PageTableFootprint = stats->PageTableUsedSpace = 0;
    stats->BookkeepingFootprint = stats->BookkeepingUsedSpace = 0;
}

void PagedMemoryHeap::DestroyItself()
{
    for (MemoryHeap* child = Children.pFirst; child;)
    {
        // Read first, as the child's links are gone once it is destroyed.
        MemoryHeap* next = child->pNext;
        child->DestroyItself();
        child = next;
    }
    HeapRoot::GetRoot()->DestroyHeap(this);
}

} // namespace Lodestone
