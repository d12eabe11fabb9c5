#pragma once
// The per-movie synchronous cycle collector of the script engine.
//
// Objects whose count drops to a nonzero value are buffered, purple, in the root list of their
// generation (0-2). Collect runs trial deletion from those roots in passes:
//   mark    - each root and everything reachable from it (within the collected generations) is
//             threaded onto the collection list and has its internal references subtracted (grey);
//   scan    - objects with a count left are referenced from outside: black, their children restored;
//   keep    - garbage with a finalize step, and all it reaches, survives the pass with its counts back;
//   free    - white objects are unlinked, their fields tagged (so their destructors release nothing
//             twice) and deleted; objects marked free-last (traits) go after all others;
//   finalize- survivors awaiting their finalize step run it and come back as generation-0 roots.
// The collection list is threaded through the objects' own links around an embedded sentinel and
// walked with a cursor, so a collection allocates nothing and recurses nowhere.
//
// Frees are never recursive either: an object whose count reaches zero while another is being
// freed is queued on its own links and deleted by the outermost release.
//
// Release whole. When a movie is destroyed and its machine is the collector's only one, its heap
// goes with it (HeapFlag_ReleaseBlocks): PlanReleaseWhole tells the movie root to leave out the
// collections of its shutdown, and the machine's end runs ReleaseWhole in place of its last
// collection. That is the same collection of every generation, with one difference in its free
// phase: garbage that holds nothing outside the heap (GcObject::HasOutsideHoldings) and lies in a
// heap released whole is left where it is, unlinked and with its weak references dead, instead of
// being torn down and freed block by block; its blocks go back with the heap. Garbage with outside
// holdings (and everything in another heap) is freed as always, finalize steps run as always, and
// what is still referenced from outside the collector survives as always.
//
// Threading: the movie's script thread only. The statistics receiver and the deferred holders use the
// kernel's thread-safe counts because they are also held outside the engine.
// Errors: Collect answers false when a collection is already running; nothing else fails.
#include "fx/as3/vm/GcObject.h"
#include "kernel/Hash.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class RefCountCollector : public RefCountNTSImpl
{
public:
    enum : uint8_t
    {
        Flag_Collecting = 0x04,
        Flag_NoBuffering = 0x08,
        Flag_ReleasedDeferred = 0x10,
        Flag_CollectAll = 0x20,
    };
    enum : uint32_t
    {
        Request_AllNoPromote = 0x01,
        Request_AllNoPromote2 = 0x02,
        Request_Gen0 = 0x08,
        Request_Gen1 = 0x10,
        Request_Gen2 = 0x20,
    };

    // Where a movie's profile learns of collections; both counts add to running totals.
    class StatsReceiver : public RefCountImpl
    {
    public:
        virtual void AddRootCount(uint32_t roots) = 0;
        virtual void AddCollectedCount(uint32_t collected) = 0;
    };

    struct Stats
    {
        Ptr<StatsReceiver> pReceiver;
        uint32_t RootsNumber = 0;
        uint32_t CollectedNumber = 0;
        uint32_t ScannedNumber = 0;
        uint32_t FreedNumber = 0;
        uint32_t GenerationsNumber = 0;
    };

    // A native object whose release waits until the running collection has ended.
    class DeferredReleaseHolder : public RefCountImpl
    {
    public:
        DeferredReleaseHolder() = default;
        DeferredReleaseHolder(GcObject* scriptObject, RefCountNTSImpl* nativeObject)
            : pScriptObject(scriptObject), pNativeObject(nativeObject)
        {
        }
        // Next link, script object, native object, in that order.
        ~DeferredReleaseHolder() override;

        Ptr<DeferredReleaseHolder> pNext;
        SPtr<GcObject> pScriptObject;
        Ptr<RefCountNTSImpl> pNativeObject;
    };

    RefCountCollector();
    // A last collection of every generation, the deferred queue, then the proxy table.
    ~RefCountCollector() override;

    // -1 selects a default: 0 frames, 1000 roots, periods 5, 5 and 10. Periods below 1 are divisors
    // with no meaning, so they take their defaults too.
    void SetParams(int32_t maxFramesBetweenCollections, int32_t maxRootCount, int32_t promotionPeriod,
                   int32_t gen1Period, int32_t gen2Period);

    bool Collect(unsigned highestGeneration, bool promote, Stats* stats);
    // A collection on request (Request_ flags); movie (may be null) receives the statistics. Does
    // nothing while suspended: senders that must not lose the request keep it themselves.
    void ForceCollect(StatsReceiver* movie, uint32_t requestFlags);
    void AdvanceMovieFrame(uint32_t* movieFrameCounter, uint32_t* movieLastCollectionMark,
                           StatsReceiver* receiver);
    uint32_t CountRoots(unsigned generation) const;
    // The level and promotion a request without level bits gets, from the collection count.
    void DefaultLevel(unsigned* generation, bool* promote) const;

    void AddDeferredRelease(DeferredReleaseHolder* holder);
    void ReleaseDeferred();

    // The machines made with this collector: a heap is released whole only under its last one.
    void AddMachine() { ++Machines; }
    void RemoveMachine()
    {
        if (Machines) --Machines;
    }
    uint32_t GetMachineCount() const { return Machines; }
    // See the overview. Planned by the movie root of a movie being destroyed.
    void PlanReleaseWhole() { ReleaseWholePlanned = true; }
    bool IsReleaseWholePlanned() const { return ReleaseWholePlanned; }
    // The last collection with heap-only garbage left in the heap; the plan ends with it.
    void ReleaseWhole();
    // Garbage the releases left in the heap instead of freeing it.
    uint64_t GetLeftInHeapCount() const { return LeftInHeap; }

    // Movie-root controls.
    void Suspend() { ++SuspendCount; }
    void Resume()
    {
        if (SuspendCount) --SuspendCount;
    }
    // Kinds 0, 1, 2 collect generations up to that one in the next frame.
    void ScheduleCollect(int kind);
    // A request (Request_ flags) for the next frame's hand-over, replacing any earlier one.
    void RequestCollect(uint32_t request) { ScheduledRequest = request; }
    void CollectNow(StatsReceiver* receiver);
    void ForceCollectGarbage(int kind, bool noRootLevelOrShuttingDown, StatsReceiver* receiver);
    // The movie root's per-frame hand-over of a scheduled request.
    void RunScheduledRequest(StatsReceiver* receiver);

    // List operations (public for the visitors and for objects' own bookkeeping).
    void RemoveRoot(GcObject* object);
    void AddToCollectList(GcObject* object);
    void MoveAfterCursor(GcObject* object);

    static void MarkChild(RefCountCollector* collector, GcObject** field);
    static void ScanChild(RefCountCollector* collector, GcObject** field);
    static void KeepChild(RefCountCollector* collector, GcObject** field);
    static void DetachChild(RefCountCollector* collector, GcObject** field);

    uint8_t GetFlags() const { return Flags; }
    uint32_t GetScheduledRequest() const { return ScheduledRequest; }
    uint32_t GetRootThreshold() const { return RootThreshold; }
    uint32_t GetPresetRootCount() const { return PresetRootCount; }
    uint32_t GetMaxFramesBetweenCollections() const { return MaxFramesBetweenCollections; }
    uint32_t GetPromotionPeriod() const { return PromotionPeriod; }
    uint32_t GetGen1Period() const { return Gen1Period; }
    uint32_t GetGen2Period() const { return Gen2Period; }
    uint32_t GetTotalFrames() const { return TotalFrames; }
    uint32_t GetFramesSinceCollection() const { return FramesSinceCollection; }
    uint32_t GetCollectionCount() const { return Collections; }
    uint32_t GetPeakRoots() const { return PeakRoots; }
    uint32_t GetLastRoots() const { return LastRoots; }
    uint8_t GetSuspendCount() const { return SuspendCount; }
    uint64_t GetProxyCount() const { return ProxyTable.GetSize(); }
    // The work of every collection so far: objects scanned, counted once per collection that visits
    // them. A movie's heap limit paces its collections by what the last one left (HeapLimit), so
    // while a program builds a structure this stays within a constant times the objects it made.
    uint64_t GetScannedTotal() const { return ScannedTotal; }
    // The objects made with this collector so far.
    uint64_t GetObjectsMade() const { return ObjectsMade; }

private:
    friend class GcObject;

    struct RootList
    {
        GcObject* pHead = nullptr;
        uint32_t Count = 0;
    };
    // The collection list's head; never dies and is never visited.
    class Sentinel final : public GcObject
    {
    public:
        Sentinel() : GcObject(nullptr) {}
        void ForEachChild_GC(RefCountCollector*, GcVisitor) override {}
        void Delete() override {}
    };
    using ProxyHash = Hash<GcObject*, WeakProxy*>;

    void AddRoot(GcObject* object);
    void PushFinalize(GcObject* object);
    void UnlinkFromCollectList(GcObject* object);
    WeakProxy* GetWeakProxy(GcObject* object);
    void ClearWeakProxy(GcObject* object)
    {
        if (object->RefCount & GcObject::Flag_HasWeakProxy) ClearWeakProxySlow(object);
    }
    void ClearWeakProxySlow(GcObject* object);
    // Clears the weak proxy, then deletes, or queues while another delete runs.
    void DeleteObject(GcObject* object);

    RootList Roots[3];
    RootList FinalizeList;
    Sentinel CollectSentinel;
    GcObject* pCursor;
    ProxyHash ProxyTable;
    uint32_t CollectedGenerations = 2;
    uint8_t Flags = 0;
    DeferredReleaseHolder* pDeferredQueue = nullptr;
    uint32_t FramesSinceCollection = 0;
    uint32_t RootThreshold = 1000;
    uint32_t PeakRoots = 0;
    uint32_t LastRoots = 0;
    uint32_t LastCollected = 0;
    uint32_t LastPeak = 0;
    uint32_t TotalFrames = 0;
    uint32_t FrameOfLastCollection = 0;
    uint32_t PresetRootCount = 1000;
    uint32_t MaxFramesBetweenCollections = 0;
    uint32_t Collections = 0;
    uint32_t PromotionPeriod = 5;
    uint32_t Gen1Period = 5;
    uint32_t Gen2Period = 10;
    uint32_t ScheduledRequest = 0;
    uint64_t ScannedTotal = 0;
    uint64_t ObjectsMade = 0;
    uint64_t LeftInHeap = 0;
    uint32_t Machines = 0;
    bool ReleaseWholePlanned = false;
    bool Releasing = false; // the free phase leaves heap-only garbage of released heaps
    uint8_t SuspendCount = 0;
    // Objects at count zero waiting for the outermost delete, linked through pNext.
    GcObject* pPendingFree = nullptr;
    uint32_t DeleteDepth = 0;
};

} // namespace Lodestone::Fx::AS3
