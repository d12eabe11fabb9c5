/*
 * Drops and collects script objects through one circular work list and one paged root buffer.
 * Release colours a still referenced object purple and hands it to AddRoot, or tears down one
 * whose count is zero and queues its children. Collect moves the buffered candidates into the same
 * list for trial deletion, scan and sweep. Flag_InList on ListHead marks the list as taken by a
 * release chain or a collection, and InsertAfter is the cursor where newly reached objects enter
 * it.
 */
#include "fx/RefCountCollector.h"

#include "kernel/MemoryHeap.h"

#include <cstring>

namespace Lodestone::Fx
{

namespace
{
using GC = RefCountBaseGC;

constexpr uint32_t CountMask = GC::RefCountMask;

// A free slot holds the index of the next free slot as index * 2 + 1 (-1: end of the chain).
inline bool IsFreeSlot(uintptr_t slot)
{
    return (slot & 1) != 0;
}
inline uintptr_t EncodeFree(int64_t next)
{
    // In a 64-bit slot, next 5 is stored as 11 and the end mark -1 as all bits set. Both are odd,
    // unlike an object address, and DecodeFree turns them back into 5 and -1.
    return uintptr_t(next * 2 + 1);
}
inline int64_t DecodeFree(uintptr_t slot)
{
    return (int64_t(slot) - 1) / 2;
}
} // namespace

RefCountCollector::RefCountCollector()
    : RootCount(0), RootPageCount(0), RootPageTableCapacity(0), RootPages(nullptr), FreeRootSlot(-1),
      InsertAfter(&ListHead), Busy(0)
{
    ResetList();
}

RefCountCollector::~RefCountCollector()
{
    for (uint64_t i = 0; i < RootPageCount; ++i)
        Memory::Free(RootPages[i]);
    Memory::Free(RootPages);
}

MemoryHeap* RefCountCollector::GetHeap() const
{
    // Pages live next to the collector; one outside every heap falls back to the global heap.
    MemoryHeap* heap = Memory::GetAllocHeap(this);
    return heap ? heap : Memory::GetGlobalHeap();
}

// ---- work list ----

void RefCountCollector::ResetList()
{
    ListHead.ListNext = &ListHead;
    ListHead.ListPrev = &ListHead;
    InsertAfter = &ListHead;
}

void RefCountCollector::InsertAfterCursor(RefCountBaseGC* obj)
{
    RefCountBaseGC* after = InsertAfter;
    obj->ListPrev = after;
    obj->ListNext = after->ListNext;
    after->ListNext->ListPrev = obj;
    after->ListNext = obj;
    obj->RefCountBits |= GC::Flag_InList;
    InsertAfter = obj;
}

void RefCountCollector::Unlink(RefCountBaseGC* obj)
{
    obj->ListPrev->ListNext = obj->ListNext;
    obj->ListNext->ListPrev = obj->ListPrev;
    obj->ListNext = nullptr;
    obj->ListPrev = nullptr;
}

void RefCountCollector::MoveAfterCursor(RefCountBaseGC* obj)
{
    // Unlinking the cursor itself, as for an object that references itself, would null the links
    // the insertion below reads. The cursor stays put here, unlike in InsertAfterCursor.
    if (obj == InsertAfter || InsertAfter->ListNext == obj) return;
    Unlink(obj);
    RefCountBaseGC* after = InsertAfter;
    obj->ListPrev = after;
    obj->ListNext = after->ListNext;
    after->ListNext->ListPrev = obj;
    after->ListNext = obj;
}

void RefCountCollector::FreeObject(RefCountBaseGC* obj)
{
    // The cast finds the start of the most derived object through its dynamic type, so it must
    // come before Finalize destroys the object.
    void* block = dynamic_cast<void*>(obj);
    obj->Finalize();
    Memory::Free(block);
}

// ---- root buffer ----

bool RefCountCollector::AppendRoot(RefCountBaseGC* obj)
{
    const uint64_t index = RootCount;
    if (index / SlotsPerPage >= RootPageCount)
    {
        MemoryHeap* heap = GetHeap();
        if (RootPageCount == RootPageTableCapacity)
        {
            uint64_t capacity = RootPageTableCapacity + PageTableGrowth;
            auto** table = static_cast<uintptr_t**>(heap->Alloc(size_t(capacity) * sizeof(uintptr_t*)));
            if (!table) return false;
            if (RootPageCount) std::memcpy(table, RootPages, size_t(RootPageCount) * sizeof(uintptr_t*));
            Memory::Free(RootPages);
            RootPages = table;
            RootPageTableCapacity = capacity;
        }
        auto* page = static_cast<uintptr_t*>(heap->Alloc(SlotsPerPage * sizeof(uintptr_t)));
        if (!page) return false;
        RootPages[RootPageCount++] = page;
    }
    Slot(index) = reinterpret_cast<uintptr_t>(obj);
    obj->RootIndex = int32_t(index);
    RootCount = index + 1;
    return true;
}

void RefCountCollector::AddRoot(RefCountBaseGC* obj)
{
    obj->RefCountBits |= GC::Flag_Buffered;
    if (FreeRootSlot >= 0)
    {
        int64_t index = FreeRootSlot;
        uintptr_t& slot = Slot(uint64_t(index));
        FreeRootSlot = DecodeFree(slot);
        slot = reinterpret_cast<uintptr_t>(obj);
        obj->RootIndex = int32_t(index);
        return;
    }
    Busy |= 1;
    if (!AppendRoot(obj))
    {
        // Make room by collecting, then try once more. The extra count keeps obj (and what it
        // references) alive through the collection, which cannot see it: it is not in the buffer.
        Busy &= ~1;
        obj->RefCountBits += 1;
        bool collected = Collect(nullptr);
        obj->RefCountBits -= 1;
        if ((obj->RefCountBits & CountMask) == 0)
        {
            // Only garbage held it, and the collection freed that garbage: obj goes too.
            obj->RefCountBits &= ~(GC::Flag_Buffered | GC::ColorMask);
            obj->RootIndex = -1;
            Release(obj);
            return;
        }
        Busy |= 1;
        if (!collected || !AppendRoot(obj))
        {
            obj->RefCountBits &= ~GC::Flag_Buffered;
            if (!(obj->RefCountBits & GC::Flag_InList)) obj->RootIndex = -1;
            // Release skips objects that are already purple; black lets the next lowered count try
            // to buffer this one again.
            obj->SetColor(GC::Color_Black);
        }
        else
        {
            obj->RefCountBits |= GC::Flag_Buffered; // the sweep may have cleared it
            obj->SetColor(GC::Color_Purple);
        }
    }
    Busy &= ~1;
}

void RefCountCollector::RemoveRoot(RefCountBaseGC* obj)
{
    if (!(obj->RefCountBits & GC::Flag_Buffered) || (obj->RefCountBits & GC::Flag_InList)) return;
    int64_t index = obj->RootIndex;
    if (index >= 0 && uint64_t(index) < RootCount)
    {
        // Only removing the last slot shrinks the buffer. With RootCount 5, removing index 4 gives
        // 4, while removing index 2 keeps 5 and makes slot 2 the head of the free chain.
        if (uint64_t(index) == RootCount - 1)
            --RootCount;
        else
        {
            Slot(uint64_t(index)) = EncodeFree(FreeRootSlot);
            FreeRootSlot = index;
        }
    }
    obj->RefCountBits &= ~GC::Flag_Buffered;
    obj->RootIndex = -1;
}

// ---- release ----

void RefCountCollector::Release(RefCountBaseGC* obj)
{
    if (obj->RefCountBits & CountMask)
    {
        if (obj->GetColor() != GC::Color_Purple)
        {
            obj->SetColor(GC::Color_Purple);
            // AddRef blackens a buffered object without giving up its slot, so the flag check
            // prevents a second entry. A listed object is left for the sweep to buffer.
            if (!(obj->RefCountBits & (GC::Flag_Buffered | GC::Flag_InList))) AddRoot(obj);
        }
        return;
    }
    if (obj->RefCountBits & GC::Flag_InList)
    {
        // The chain or collection that owns the list finishes it.
        obj->RefCountBits |= GC::Flag_ReleasePending;
        return;
    }
    if (IsRunning())
        obj->ForEachChild(this, GC::Operation_Release);
    else
    {
        // Start a release chain: children that reach zero queue up in the work list and are
        // released one by one here, so the call depth stays constant.
        ResetList();
        // From here nested Release calls only queue children that reach zero, and Collect refuses
        // to start.
        ListHead.RefCountBits |= GC::Flag_InList;
        obj->ForEachChild(this, GC::Operation_Release);
        while (ListHead.ListNext != &ListHead)
        {
            RefCountBaseGC* next = ListHead.ListNext;
            Unlink(next);
            // Release would only mark a listed object pending and return, so the flags go first.
            next->RefCountBits &= ~(GC::Flag_Buffered | GC::Flag_InList | GC::Flag_ReleasePending);
            next->RootIndex = -1;
            // Children of next join at the tail. When A holds B and B holds C, B is queued, B
            // queues C and is freed, C is freed, and A goes last, below.
            InsertAfter = ListHead.ListPrev;
            Release(next);
        }
        ListHead.RefCountBits &= ~(GC::Flag_InList | GC::Flag_Buffered);
        ResetList();
    }
    obj->SetColor(GC::Color_Black);
    if (obj->RefCountBits & GC::Flag_InList)
    {
        Unlink(obj);
        obj->RefCountBits &= ~GC::Flag_InList;
    }
    else if (obj->RefCountBits & GC::Flag_Buffered)
        RemoveRoot(obj);
    FreeObject(obj);
}

void RefCountCollector::ReleaseChild(RefCountBaseGC* child)
{
    // An object being torn down has count 0; a child pointing back to it must not lower that count
    // or queue the object again.
    if ((child->RefCountBits & CountMask) == 0) return;
    --child->RefCountBits;
    if (child->RefCountBits & CountMask)
    {
        Release(child);
        return;
    }
    // RemoveRoot ignores listed objects, so the slot has to be given up before the insertion sets
    // Flag_InList.
    RemoveRoot(child);
    child->RefCountBits |= GC::Flag_ReleasePending;
    if (!(child->RefCountBits & GC::Flag_InList)) InsertAfterCursor(child);
}

void RefCountCollector::TrialDeleteChild(RefCountBaseGC* child)
{
    // Lowering a zero count would borrow from the flag bits above it.
    if (child->RefCountBits & CountMask) --child->RefCountBits;
    if (!(child->RefCountBits & GC::Flag_InList)) InsertAfterCursor(child);
}

void RefCountCollector::ScanChild(RefCountBaseGC* child)
{
    ++child->RefCountBits;
    if (child->GetColor() != GC::Color_Black)
    {
        child->SetColor(GC::Color_Black);
        // A child already judged white may lie before the cursor; moving it behind makes the scan
        // visit it again and restore its own children.
        if (child->RefCountBits & GC::Flag_InList) MoveAfterCursor(child);
    }
}

// ---- collection ----

bool RefCountCollector::Collect(Stats* stats)
{
    if ((Busy & 1) || RootCount == 0 || IsRunning())
    {
        if (stats) *stats = Stats{nullptr, 0, 0};
        return false;
    }

    uint64_t totalRoots = 0;
    uint64_t freed = 0;
    do
    {
        totalRoots += RootCount;
        ResetList();
        ListHead.RefCountBits |= GC::Flag_InList;

        // Trial deletion: subtract the references held inside everything reachable from the roots.
        for (uint64_t i = 0; i < RootCount; ++i)
        {
            uintptr_t slot = Slot(i);
            if (IsFreeSlot(slot)) continue;
            auto* root = reinterpret_cast<RefCountBaseGC*>(slot);
            if (root->GetColor() == GC::Color_Purple)
            {
                if (!(root->RefCountBits & GC::Flag_InList)) InsertAfterCursor(root);
                // New children join at the tail, so this walk reaches everything the root leads
                // to. Grey objects have already had their children's counts lowered.
                for (RefCountBaseGC* o = root; o != &ListHead; o = o->ListNext)
                {
                    if (o->GetColor() == GC::Color_Grey) continue;
                    o->SetColor(GC::Color_Grey);
                    o->ForEachChild(this, GC::Operation_TrialDelete);
                }
            }
            if (root->GetColor() != GC::Color_Purple)
            {
                root->RefCountBits &= ~GC::Flag_Buffered;
                if (!(root->RefCountBits & GC::Flag_InList)) root->RootIndex = -1;
            }
        }
        FreeRootSlot = -1;
        RootCount = 0;

        // Scan: whatever is still referenced from outside turns black and gives its children their
        // references back; those move right behind it and are scanned next.
        for (RefCountBaseGC* o = ListHead.ListNext; o != &ListHead; o = o->ListNext)
        {
            // Say A and B reference each other, A is also held from outside (counts 2 and 1), and
            // B is the root. Trial deletion leaves A 1 and B 0. B comes first and turns white; A
            // turns black, raises B to 1 and moves it behind itself, and B then raises A back to
            // 2. Without the outside holder both stay at 0 and white.
            if (o->RefCountBits & CountMask)
            {
                o->SetColor(GC::Color_Black);
                InsertAfter = o;
                o->ForEachChild(this, GC::Operation_Scan);
            }
            else
                o->SetColor(GC::Color_White);
        }

        // Sweep, taking objects off the front; releases during the sweep queue behind the head.
        while (ListHead.ListNext != &ListHead)
        {
            RefCountBaseGC* o = ListHead.ListNext;
            Unlink(o);
            // The scan may have left the cursor on an object that is now unlinked or about to be
            // freed.
            InsertAfter = &ListHead;
            if (o->GetColor() == GC::Color_White)
            {
                // Its children need no release here: trial deletion took these references, and the
                // scan returns only those held by black objects.
                o->RefCountBits &= ~(GC::Flag_InList | GC::Flag_Buffered | GC::ColorMask);
                FreeObject(o);
                ++freed;
                continue;
            }
            o->RefCountBits &= ~(GC::Flag_Buffered | GC::Flag_InList);
            o->RootIndex = -1;
            if (o->RefCountBits & GC::Flag_ReleasePending)
            {
                o->RefCountBits &= ~GC::Flag_ReleasePending;
                Release(o);
            }
            else if (o->GetColor() == GC::Color_Purple)
                AddRoot(o);
        }

        InsertAfter = &ListHead;
        ListHead.RefCountBits &= ~(GC::Flag_InList | GC::Flag_Buffered);
        ResetList();
    } while (RootCount != 0);

    if (stats)
    {
        stats->RootsExamined = uint32_t(totalRoots);
        // The figure is capped at the roots examined: one root leading to a garbage cycle of three
        // reports 1, although three were freed.
        stats->ObjectsFreed = uint32_t(freed < totalRoots ? freed : totalRoots);
        if (stats->pSink)
        {
            stats->pSink->AddRootsExamined(stats->RootsExamined);
            stats->pSink->AddObjectsFreed(stats->ObjectsFreed);
        }
    }
    return true;
}

} // namespace Lodestone::Fx
