/*
 * Finds and frees unreachable cycles among reference-counted script objects, decides frame by
 * frame when that is due, and keeps weak proxies and deferred releases in step with it. Candidates
 * wait in three root lists, one per generation; AdvanceMovieFrame and ForceCollect choose a level
 * and call Collect, which drains those lists in repeated passes. The root, collection, finalize
 * and pending-delete lists all thread through an object's own links, so an object must leave one
 * list before it enters another. Collect ends by releasing the deferred holders, and garbage made
 * by that is left to a later collection.
 */
#include "fx/as3/vm/RefCountCollector.h"

#include "kernel/Stats.h"

#include <algorithm>

namespace Lodestone::Fx::AS3
{

RefCountCollector::DeferredReleaseHolder::~DeferredReleaseHolder()
{
    // Left alone, the members would be destroyed in reverse order of declaration, native object
    // first. Clearing them by hand makes the native object go last.
    pNext.Clear();
    pScriptObject = nullptr;
    pNativeObject.Clear();
}

RefCountCollector::RefCountCollector() : pCursor(&CollectSentinel) {}

RefCountCollector::~RefCountCollector()
{
    Flags |= Flag_CollectAll;
    Collect(2, false, nullptr);
    // Collect has already released the queue once; this call takes the holders that were queued
    // during those releases.
    ReleaseDeferred();
    for (const auto& entry : ProxyTable)
    {
        WeakProxy* proxy = entry.Second;
        // Weak holders can outlive the collector. They keep the proxy itself alive and find a null
        // object in it, while the table gives up only its own reference.
        proxy->pObject = nullptr;
        proxy->Release();
    }
    ProxyTable.Clear();
}

// A limit of zero switches its trigger in AdvanceMovieFrame off: zero roots disables the threshold
// test, zero frames (also what -1 gives) the periodic one. RootThreshold restarts from the preset,
// dropping what earlier collections adapted.
void RefCountCollector::SetParams(int32_t maxFrames, int32_t maxRoots, int32_t promotionPeriod,
                                  int32_t gen1Period, int32_t gen2Period)
{
    MaxFramesBetweenCollections = maxFrames == -1 ? 0 : uint32_t(maxFrames);
    PresetRootCount = maxRoots == -1 ? 1000 : uint32_t(maxRoots);
    RootThreshold = PresetRootCount;
    PromotionPeriod = promotionPeriod < 1 ? 5 : uint32_t(promotionPeriod);
    Gen1Period = gen1Period < 1 ? 5 : uint32_t(gen1Period);
    Gen2Period = gen2Period < 1 ? 10 : uint32_t(gen2Period);
}

// ---- lists

void RefCountCollector::AddRoot(GcObject* object)
{
    // RemoveRoot finds the list by generation too, so a generation changed while the object is
    // buffered would make it adjust the wrong head or count.
    RootList& list = Roots[object->GetGeneration()];
    object->pNext = list.pHead;
    object->pPrev = nullptr;
    if (list.pHead) list.pHead->pPrev = object;
    list.pHead = object;
    ++list.Count;
    // Purple marks a live candidate. Collect drops a popped root of another colour, so an object
    // can be disqualified by recolouring it, without unlinking.
    object->RefCount = (object->RefCount & ~GcObject::ColorMask) | GcObject::Flag_Buffered |
                       (uint32_t(GcObject::Color_Purple) << GcObject::ColorShift);
}

void RefCountCollector::RemoveRoot(GcObject* object)
{
    // An object on the collection list uses the same links for that list, so unlinking it here as
    // a root would damage the walk.
    if (!(object->RefCount & GcObject::Flag_Buffered) || (object->RefCount & GcObject::Flag_InList)) return;
    RootList& list = Roots[object->GetGeneration()];
    if (object->pPrev)
        object->pPrev->pNext = object->pNext;
    else
        list.pHead = object->pNext;
    if (object->pNext) object->pNext->pPrev = object->pPrev;
    object->pNext = object->pPrev = nullptr;
    object->RefCount &= ~GcObject::Flag_Buffered;
    --list.Count;
}

void RefCountCollector::PushFinalize(GcObject* object)
{
    object->pNext = FinalizeList.pHead;
    object->pPrev = nullptr;
    if (FinalizeList.pHead) FinalizeList.pHead->pPrev = object;
    FinalizeList.pHead = object;
    ++FinalizeList.Count;
    object->RefCount |= GcObject::Flag_Buffered;
}

void RefCountCollector::AddToCollectList(GcObject* object)
{
    // The root links must be given up before they are reused. This also keeps a root reached from
    // another root from being popped and marked a second time.
    RemoveRoot(object);
    if (object->RefCount & GcObject::Flag_InList) return;
    object->pPrev = pCursor;
    object->pNext = pCursor->pNext;
    pCursor->pNext->pPrev = object;
    pCursor->pNext = object;
    // Advancing the cursor with each insertion makes this an append during marking, so the mark
    // loop visits new children after everything already queued.
    pCursor = object;
    object->RefCount |= GcObject::Flag_InList;
}

void RefCountCollector::UnlinkFromCollectList(GcObject* object)
{
    // Stepping the cursor back keeps it on a listed object; otherwise the next insertion would go
    // through links that are cleared below.
    if (pCursor == object) pCursor = object->pPrev;
    object->pPrev->pNext = object->pNext;
    object->pNext->pPrev = object->pPrev;
    object->pNext = object->pPrev = nullptr;
    object->RefCount &= ~GcObject::Flag_InList;
}

// Puts an object directly after the one being visited, so the running walk meets it next even if
// it had already passed it. The cursor stays put, unlike in AddToCollectList.
void RefCountCollector::MoveAfterCursor(GcObject* object)
{
    if (!(object->RefCount & GcObject::Flag_InList) || object == pCursor) return;
    object->pPrev->pNext = object->pNext;
    object->pNext->pPrev = object->pPrev;
    object->pPrev = pCursor;
    object->pNext = pCursor->pNext;
    pCursor->pNext->pPrev = object;
    pCursor->pNext = object;
}

// ---- visitors

void RefCountCollector::MarkChild(RefCountCollector* collector, GcObject** field)
{
    GcObject* child = *field;
    // Subtracts one internal reference per field. The visitors dereference the field unchecked, so
    // ForEachChild_GC must hand over only set fields, and the same ones in every phase, or the
    // counts restored later won't match those taken here.
    child->DecrementRaw();
    collector->AddToCollectList(child);
}

// Undoes MarkChild for one field of a live object. A child judged white earlier in the walk is
// recoloured and moved ahead of it, so its own children get their counts back too. Colouring it
// black before the move means it is moved only once.
void RefCountCollector::ScanChild(RefCountCollector* collector, GcObject** field)
{
    GcObject* child = *field;
    child->IncrementRaw();
    if (child->GetColor() != GcObject::Color_Black)
    {
        child->SetColor(GcObject::Color_Black);
        collector->MoveAfterCursor(child);
    }
}

// Like ScanChild, but the new colour is Kept, which tells the keep walk that this child's own
// fields are still to be restored. Black children have been dealt with or will be by their own
// visit, so only their count changes.
void RefCountCollector::KeepChild(RefCountCollector* collector, GcObject** field)
{
    GcObject* child = *field;
    child->IncrementRaw();
    const GcObject::Color c = child->GetColor();
    if (c != GcObject::Color_Black && c != GcObject::Color_Kept)
    {
        child->SetColor(GcObject::Color_Kept);
        collector->MoveAfterCursor(child);
    }
}

// Sets the lowest pointer bit, which alignment leaves clear in a real address. The rest of the
// address stays readable once that bit is masked off.
void RefCountCollector::DetachChild(RefCountCollector*, GcObject** field)
{
    *field = reinterpret_cast<GcObject*>(reinterpret_cast<uintptr_t>(*field) | 1);
}

// ---- weak proxies and deletion

WeakProxy* RefCountCollector::GetWeakProxy(GcObject* object)
{
    // The caller receives a reference of its own in either path and must release it; null means
    // that memory ran out.
    if (WeakProxy** found = ProxyTable.Get(object))
    {
        (*found)->AddRef();
        return *found;
    }
    AllocInfo info(Stat_MovieView_VM);
    // This is raw memory with no constructor run, so both fields are set by hand. Count goes from
    // 1, the table's reference, to 2 with the caller's.
    auto* proxy = static_cast<WeakProxy*>(Memory::AllocAutoHeap(object, sizeof(WeakProxy), &info));
    if (!proxy) return nullptr;
    proxy->Count = 1;
    proxy->pObject = object;
    if (!ProxyTable.Add(object, proxy))
    {
        Memory::Free(proxy);
        return nullptr;
    }
    // The flag spares objects without a proxy the table lookup when they die.
    object->RefCount |= GcObject::Flag_HasWeakProxy;
    proxy->AddRef();
    return proxy;
}

void RefCountCollector::ClearWeakProxySlow(GcObject* object)
{
    object->RefCount &= ~GcObject::Flag_HasWeakProxy;
    WeakProxy** found = ProxyTable.Get(object);
    if (!found) return;
    // The pointer is copied out because found points into the table, whose entry is about to go.
    WeakProxy* proxy = *found;
    ProxyTable.Remove(object);
    proxy->pObject = nullptr;
    proxy->Release();
}

// If deleting A drops B to zero, B is only queued here, and the outermost call deletes it after
// A's Delete returns. The queue reuses pNext, so the object must already be off every other list.
void RefCountCollector::DeleteObject(GcObject* object)
{
    ClearWeakProxy(object);
    if (DeleteDepth)
    {
        object->pNext = pPendingFree;
        pPendingFree = object;
        return;
    }
    ++DeleteDepth;
    object->Delete();
    while (GcObject* next = pPendingFree)
    {
        // The link is read before Delete, which may free the object and may also push further
        // objects onto the queue.
        pPendingFree = next->pNext;
        next->Delete();
    }
    --DeleteDepth;
}

// ---- collection

void RefCountCollector::ReleaseWhole()
{
    Releasing = true;
    // What a pass releases through deferred holders is garbage of the next one: the passes go on
    // until one releases nothing so (the collections of a shutdown did the same, one after another).
    for (unsigned pass = 0; pass < 8; ++pass)
    {
        // Collect clears this flag when it ends, so each pass has to set it again.
        Flags |= Flag_CollectAll;
        Collect(2, false, nullptr);
        if (!(Flags & Flag_ReleasedDeferred)) break;
    }
    Releasing = false;
    ReleaseWholePlanned = false;
}

namespace
{
// Garbage a release may leave where it lies: it holds nothing outside a heap that goes whole.
bool LeftInPlace(const GcObject* o)
{
    if (o->HasOutsideHoldings()) return false;
    const MemoryHeap* heap = Memory::GetAllocHeap(o);
    return heap && (heap->GetDesc().Flags & HeapDesc::HeapFlag_ReleaseBlocks);
}
} // namespace

// Runs passes until no roots remain in generations 0 to G. A nested call returns false with zeroed
// statistics. As an example, let A and B refer to each other with counts 2 and 1, A having one
// outside reference. Marking leaves 1 and 0; scanning finds A alive, restores B to 1, then B
// restores A to 2. Without the outside reference both reach 0 and are freed.
bool RefCountCollector::Collect(unsigned G, bool P, Stats* S)
{
    // Cleared up front so that afterwards the flag speaks only for this call: ReleaseWhole and
    // ForceCollect read it to learn whether more garbage may have appeared.
    Flags &= ~Flag_ReleasedDeferred;
    if (Flags & Flag_Collecting)
    {
        if (S)
        {
            S->RootsNumber = S->CollectedNumber = S->ScannedNumber = S->FreedNumber = S->GenerationsNumber =
                0;
        }
        return false;
    }
    Flags |= Flag_Collecting;
    if (Flags & Flag_CollectAll)
    {
        // A full collection overrides the caller's level and never promotes.
        G = 2;
        P = false;
    }
    if (G > 2) G = 2;
    CollectedGenerations = G;

    GcObject* const sentinel = &CollectSentinel;
    uint32_t totalRoots = 0, totalScanned = 0, totalFreed = 0;
    for (;;)
    {
        // a. An empty collection list.
        sentinel->pNext = sentinel->pPrev = sentinel;
        pCursor = sentinel;
        sentinel->RefCount |= GcObject::Flag_InList;
        Flags |= Flag_NoBuffering;

        // b. Mark.
        uint32_t roots = 0;
        for (unsigned g = 0; g <= G; ++g)
        {
            RootList& list = Roots[g];
            // The head is read afresh each turn because marking pulls buffered children out of
            // these same lists.
            while (GcObject* root = list.pHead)
            {
                list.pHead = root->pNext;
                if (list.pHead) list.pHead->pPrev = nullptr;
                root->pNext = root->pPrev = nullptr;
                root->RefCount &= ~GcObject::Flag_Buffered;
                --list.Count;
                // Counted even when the root is then skipped, so a pass that only discards stale
                // entries still counts as work done.
                ++roots;
                if (root->GetColor() != GcObject::Color_Purple) continue;
                if (root->GetGeneration() > G)
                {
                    AddRoot(root);
                    continue;
                }
                AddToCollectList(root);
                for (GcObject* o = root; o != sentinel;)
                {
                    GcObject* next;
                    if (o->GetGeneration() <= G)
                    {
                        if (o->GetColor() != GcObject::Color_Grey)
                        {
                            // Grey goes on before the children are visited, so an object's
                            // references are subtracted once however many paths lead to it.
                            o->SetColor(GcObject::Color_Grey);
                            o->ForEachChild_GC(this, MarkChild);
                        }
                        next = o->pNext;
                    }
                    else
                    {
                        // Older than this collection: only a possible root of its own generation.
                        next = o->pNext;
                        // The parent's subtraction is not undone here. If the parent lives,
                        // ScanChild restores the count and recolours this object, so its root
                        // entry is later dropped; if the parent dies, the lower count is right and
                        // the entry stays a purple candidate. Unlinking clears the links, hence
                        // next is read first.
                        UnlinkFromCollectList(o);
                        if (o->RefCount & GcObject::Flag_Buffered)
                            o->SetColor(GcObject::Color_Purple);
                        else
                            AddRoot(o);
                    }
                    o = next;
                }
            }
        }

        // c.
        Flags &= ~Flag_NoBuffering;
        if (roots == 0)
        {
            sentinel->RefCount &= ~GcObject::Flag_InList;
            break;
        }

        // d. Scan.
        uint32_t scanned = 0;
        bool whiteFinalize = false;
        for (GcObject* o = sentinel->pNext; o != sentinel; o = o->pNext)
        {
            ++scanned;
            // What remains after marking comes from outside the marked objects, or was restored by
            // a live parent visited earlier.
            if (o->GetRefCount() > 0)
            {
                o->SetColor(GcObject::Color_Black);
                pCursor = o;
                o->ForEachChild_GC(this, ScanChild);
            }
            else
            {
                // Only provisional: a live object later in the walk may still reach this one and
                // rescue it.
                o->SetColor(GcObject::Color_White);
                if (o->RefCount & GcObject::Flag_HasFinalize) whiteFinalize = true;
            }
        }

        // e. Keep what garbage awaiting its finalize step reaches.
        if (whiteFinalize)
        {
            pCursor = sentinel;
            for (GcObject* o = sentinel->pNext; o != sentinel; o = o->pNext)
            {
                const GcObject::Color c = o->GetColor();
                if (c == GcObject::Color_White && (o->RefCount & GcObject::Flag_HasFinalize))
                {
                    o->SetColor(GcObject::Color_Black);
                    pCursor = o;
                    o->ForEachChild_GC(this, KeepChild);
                    // Only objects still white when visited become pending. One already reached
                    // from another finalizable object is merely kept, and its own step waits for a
                    // later pass.
                    o->RefCount |= GcObject::Flag_FinalizePending;
                }
                else if (c == GcObject::Color_Kept)
                {
                    o->SetColor(GcObject::Color_Black);
                    pCursor = o;
                    o->ForEachChild_GC(this, KeepChild);
                }
            }
        }

        // f. Free.
        pCursor = sentinel;
        uint32_t freed = 0;
        for (GcObject* o = sentinel->pNext; o != sentinel;)
        {
            // Read first, since unlinking clears the links and deletion may free the object.
            GcObject* next = o->pNext;
            if (o->GetColor() == GcObject::Color_White)
            {
                if (!(o->RefCount & GcObject::Flag_FreeLast))
                {
                    UnlinkFromCollectList(o);
                    ClearWeakProxy(o);
                    if (Releasing && LeftInPlace(o))
                    {
                        // Nothing refers to it but other garbage: it stays, uncounted and unvisited.
                        o->SetColor(GcObject::Color_Black);
                        ++LeftInHeap;
                    }
                    else
                    {
                        // Marking already subtracted these references, so letting the destructors
                        // release them would count them down twice.
                        o->ForEachChild_GC(this, DetachChild);
                        DeleteObject(o);
                    }
                    ++freed;
                }
            }
            else
            {
                // Promotion comes before any AddRoot below, which picks the list by generation.
                // Generation 2 is the ceiling, and P is cleared after the first pass, so a
                // collection promotes an object at most one step.
                if (P && o->GetGeneration() < 2) o->SetGeneration(o->GetGeneration() + 1);
                // The branches below may put the object on another list, which needs its links
                // free.
                UnlinkFromCollectList(o);
                if (o->RefCount & GcObject::Flag_DelayedFree)
                {
                    o->RefCount &= ~GcObject::Flag_DelayedFree;
                    o->OnDecRef();
                }
                else if (o->RefCount & GcObject::Flag_FinalizePending)
                    PushFinalize(o);
                else if (o->GetColor() == GcObject::Color_Purple && !(o->RefCount & GcObject::Flag_Buffered))
                {
                    o->SetColor(GcObject::Color_Black);
                    AddRoot(o);
                }
            }
            o = next;
        }

        // g. Free last: instances went first, so the traits they point at outlived them.
        while (sentinel->pNext != sentinel)
        {
            GcObject* o = sentinel->pNext;
            UnlinkFromCollectList(o);
            ClearWeakProxy(o);
            o->ForEachChild_GC(this, DetachChild);
            DeleteObject(o);
            ++freed;
        }

        // h.
        pCursor = sentinel;
        sentinel->RefCount &= ~GcObject::Flag_InList;

        // i. Finalize steps; their objects come back as generation-0 roots for the next pass.
        if (whiteFinalize)
        {
            while (GcObject* o = FinalizeList.pHead)
            {
                FinalizeList.pHead = o->pNext;
                if (FinalizeList.pHead) FinalizeList.pHead->pPrev = nullptr;
                o->pNext = o->pPrev = nullptr;
                --FinalizeList.Count;
                o->RefCount &= ~GcObject::Flag_Buffered;
                if (!(o->RefCount & GcObject::Flag_FinalizePending)) continue;
                // Dropping HasFinalize first makes the step run once and lets the next pass free
                // the object as ordinary garbage. The added count of 1 holds the object while its
                // own code runs and is taken back right after.
                o->RefCount =
                    (o->RefCount & ~(GcObject::Flag_FinalizePending | GcObject::Flag_HasFinalize)) + 1;
                o->Finalize_GC();
                o->DecrementRaw();
                // The step may have buffered the object as a root. It must leave that list while
                // its old generation still names it, and before AddRoot links it again.
                RemoveRoot(o);
                o->SetColor(GcObject::Color_Black);
                o->SetGeneration(0);
                AddRoot(o);
            }
        }

        // j, k.
        P = false;
        totalRoots += roots;
        totalScanned += scanned;
        totalFreed += freed;

        // l.
        if (!Roots[0].pHead && !(G >= 1 && Roots[1].pHead) && !(G == 2 && Roots[2].pHead)) break;
    }

    if (S)
    {
        S->RootsNumber = totalRoots;
        // Freed objects include everything the roots reached, so the figure is capped: 3 roots and
        // 50 freed give 3, while 10 roots and 4 freed give 4.
        S->CollectedNumber = std::min(totalRoots, totalFreed);
        S->ScannedNumber = totalScanned;
        S->FreedNumber = totalFreed;
        S->GenerationsNumber = G + 1;
        if (S->pReceiver)
        {
            S->pReceiver->AddRootCount(totalRoots);
            S->pReceiver->AddCollectedCount(S->CollectedNumber);
        }
    }
    ScannedTotal += totalScanned;
    // The collecting flag is dropped before the holders are released, so a collection started by
    // one of those releases can run.
    Flags &= ~(Flag_Collecting | Flag_CollectAll);
    ReleaseDeferred();
    return true;
}

uint32_t RefCountCollector::CountRoots(unsigned generation) const
{
    uint32_t n = 0;
    for (unsigned g = 0; g <= generation && g < 3; ++g)
        n += Roots[g].Count;
    return n;
}

// With the default periods, collection counts 5 and 15 give generation 1 with promotion, 10 gives
// generation 2 with promotion, and 7 gives generation 0 without. Zero is handled apart because it
// divides by every period and would ask for a full promotion at once.
void RefCountCollector::DefaultLevel(unsigned* generation, bool* promote) const
{
    const uint32_t n = Collections;
    if (n == 0)
    {
        *generation = 0;
        *promote = false;
        return;
    }
    *generation = n % Gen2Period == 0 ? 2 : n % Gen1Period == 0 ? 1 : 0;
    *promote = n % PromotionPeriod == 0;
}

void RefCountCollector::ForceCollect(StatsReceiver* receiver, uint32_t R)
{
    if (SuspendCount > 0) return;
    unsigned g;
    bool promote;
    DefaultLevel(&g, &promote);
    const bool all = (R & (Request_AllNoPromote | Request_AllNoPromote2)) != 0;
    if (all)
    {
        Flags |= Flag_CollectAll;
        g = 2;
    }
    else
    {
        // Requests never promote. Without a level bit the generation from DefaultLevel stands;
        // with several, the highest wins.
        promote = false;
        if (R & Request_Gen2)
            g = 2;
        else if (R & Request_Gen1)
            g = 1;
        else if (R & Request_Gen0)
            g = 0;
    }
    // Counted before Collect, which empties these lists.
    const uint32_t roots = CountRoots(g);
    Stats stats;
    stats.pReceiver.SetPtr(receiver);
    Collect(g, promote, &stats);
    // Only full requests move the count that DefaultLevel works from; partial ones leave the rota
    // where it was.
    if (all) ++Collections;
    FramesSinceCollection = 0;
    PeakRoots = std::max(PeakRoots, roots);
    LastRoots = roots;
    // The holders were released after the last pass, so another request is planned for what they
    // let go. The low bits are dropped, so it is no longer a full one: 0x21 becomes 0x28,
    // generation 2, and 0x0A becomes 0x08, generation 0.
    if (Flags & Flag_ReleasedDeferred) ScheduledRequest = (R & ~uint32_t(7)) | Request_Gen0;
}

// Several movies can share the collector, yet a round of their calls counts as one frame. With two
// movies at 0, the first raises the shared count to 1; the second, still at 0, only catches up.
// The movie that is level with the shared count advances it and may collect.
void RefCountCollector::AdvanceMovieFrame(uint32_t* F, uint32_t* M, StatsReceiver* receiver)
{
    if (*M != FrameOfLastCollection)
    {
        // A collection this movie has not seen: catch up with the collector's count (0 right after
        // it), so that the next frame is advanced once, whichever movie comes first.
        *M = FrameOfLastCollection;
        *F = FramesSinceCollection;
        return;
    }
    if (*F < FramesSinceCollection)
    {
        ++*F;
        return;
    }
    unsigned g;
    bool promote;
    DefaultLevel(&g, &promote);
    const uint32_t roots = CountRoots(g);
    ++TotalFrames;
    ++FramesSinceCollection;
    PeakRoots = std::max(PeakRoots, roots);
    // With a preset of 1000 and an adapted threshold of 1300, 1200 roots do not collect at once,
    // but do when the frame limit is reached. Both comparisons are strict.
    if (SuspendCount == 0 &&
        ((PresetRootCount != 0 && roots > RootThreshold) ||
         (MaxFramesBetweenCollections != 0 && FramesSinceCollection >= MaxFramesBetweenCollections &&
          roots > PresetRootCount)))
    {
        Stats stats;
        stats.pReceiver.SetPtr(receiver);
        Collect(g, promote, &stats);
        ++Collections;
        const uint32_t collected = stats.CollectedNumber;
        if (collected > PresetRootCount)
        {
            PeakRoots = roots;
            RootThreshold = PresetRootCount;
        }
        // Collected can exceed roots, as later passes add roots of their own, so the test keeps
        // the unsigned subtraction from wrapping. Example: 1500 roots with 200 collected raise a
        // threshold of 1000 to 1300, so the survivors alone do not trigger the next collection.
        if (roots > collected) RootThreshold = std::max(roots - collected, RootThreshold);
        const uint32_t t = uint32_t(double(RootThreshold) * 0.7);
        if (PeakRoots < t) RootThreshold = t;
        FrameOfLastCollection = TotalFrames;
        FramesSinceCollection = 0;
        LastPeak = PeakRoots;
        LastCollected = collected;
    }
    LastRoots = roots;
    *F = FramesSinceCollection;
    *M = FrameOfLastCollection;
}

// ---- deferred release and movie-root controls

void RefCountCollector::AddDeferredRelease(DeferredReleaseHolder* holder)
{
    if (!holder) return;
    // This reference belongs to the queue and is given back in ReleaseDeferred. A holder has one
    // next link, so it must not be queued again while it waits.
    holder->AddRef();
    // The queue's reference to the old head moves into the new head's next link.
    holder->pNext.Adopt(pDeferredQueue);
    pDeferredQueue = holder;
}

void RefCountCollector::ReleaseDeferred()
{
    DeferredReleaseHolder* holder = pDeferredQueue;
    // The queue is detached first, so holders added during the releases start a new queue and wait
    // for the next call.
    pDeferredQueue = nullptr;
    if (!holder) return;
    Flags |= Flag_ReleasedDeferred;
    while (holder)
    {
        DeferredReleaseHolder* next = holder->pNext.GetPtr();
        // Taken before the link is cleared, or the rest of the chain could die with it. Cutting
        // the link also keeps a long queue from being destroyed recursively, one holder inside
        // another.
        if (next) next->AddRef();
        holder->pNext.Clear();
        holder->Release();
        holder = next;
    }
}

void RefCountCollector::ScheduleCollect(int kind)
{
    // The values are Gen1 with Gen0, Gen2 with Gen0, and Gen0 alone. ForceCollect tests the
    // highest level first, so the extra Gen0 bit changes nothing.
    ScheduledRequest = kind == 1 ? 0x18 : kind == 2 ? 0x28 : 0x08;
}

void RefCountCollector::CollectNow(StatsReceiver* receiver)
{
    if (SuspendCount > 0)
    {
        // This is a full request (AllNoPromote2 with Gen0), kept for RunScheduledRequest because
        // ForceCollect would ignore it while suspended.
        ScheduledRequest = 0x0A;
        return;
    }
    ForceCollect(receiver, Request_AllNoPromote2);
    // After a full collection the adapted threshold and the peak describe a heap that is gone, so
    // both start over.
    RootThreshold = PresetRootCount;
    PeakRoots = 0;
}

void RefCountCollector::ForceCollectGarbage(int kind, bool noRootLevelOrShuttingDown, StatsReceiver* receiver)
{
    static constexpr uint32_t ByKind[3] = {Request_Gen0, Request_Gen1, Request_Gen2};
    // An unknown kind gives no level bit, which leaves the level to DefaultLevel unless the full
    // flag is added below.
    uint32_t r = kind >= 0 && kind <= 2 ? ByKind[kind] : 0;
    if (noRootLevelOrShuttingDown) r |= Request_AllNoPromote;
    ForceCollect(receiver, r);
}

void RefCountCollector::RunScheduledRequest(StatsReceiver* receiver)
{
    const uint32_t r = ScheduledRequest;
    if (!r) return;
    // Cleared before the call, because ForceCollect may schedule a follow-up that must survive.
    ScheduledRequest = 0;
    ForceCollect(receiver, r);
}

} // namespace Lodestone::Fx::AS3
