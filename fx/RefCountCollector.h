#pragma once
// Reference counting with a cycle collector for the script objects of the older object model.
//
// An object whose count falls but stays above zero may be the last outside link into a cycle: it is
// coloured purple and remembered in the collector's root buffer. Collect subtracts the references the
// buffered objects and everything reachable from them hold among themselves (trial deletion), gives
// back what is still referenced from outside (scan), and frees the rest (sweep). An object whose count
// reaches zero releases its children through a work list, never by recursion, so chains of any
// length are freed on a small stack.
//
// Rules for holders of a collected object: AddRef (count + 1, colour black); to drop a reference,
// lower the count and call the collector's Release (RefCountBaseGC::Release does both).
// Rules for object classes: ForEachChild reports every collected object the object references, once
// per reference, with the collector operation named by op. Finalize releases what the object holds
// besides collected children (those are already accounted for when Finalize runs) and destroys the
// object; the collector then returns the memory through the global heap.
//
// Threading: one thread (the one that owns the objects).
// Errors: when a root cannot be stored the collector collects and retries; failing that, the object
// stays unbuffered (a cycle through it is found once it becomes a possible root again).
#include "kernel/RefCount.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx
{

class RefCountCollector;

class RefCountBaseGC : public RefCountNewOverride
{
public:
    enum Operation
    {
        Operation_Release = 0,
        Operation_TrialDelete = 1,
        Operation_Scan = 2,
    };
    enum Color : uint32_t
    {
        Color_Black = 0,  // in use or not examined
        Color_Grey = 1,   // counted in the current trial deletion
        Color_White = 2,  // garbage
        Color_Purple = 3, // possible root
    };
    enum : uint32_t
    {
        RefCountMask = 0x03FFFFFF,
        Flag_ReleasePending = 1u << 26,
        Flag_InList = 1u << 27,
        ColorShift = 28,
        ColorMask = 7u << ColorShift,
        Flag_Buffered = 1u << 31,
    };

    explicit RefCountBaseGC(RefCountCollector* collector)
        : Collector(collector), ListNext(nullptr), ListPrev(nullptr), RootIndex(-1), RefCountBits(1)
    {
    }

    virtual void ForEachChild(RefCountCollector* collector, Operation op) = 0;
    // Destroys the object (the default runs the destructor); the memory is freed afterwards.
    virtual void Finalize() { this->~RefCountBaseGC(); }

    void AddRef() { RefCountBits = (RefCountBits & ~ColorMask) + 1; }
    void Release();

    uint32_t GetRefCount() const { return RefCountBits & RefCountMask; }
    Color GetColor() const { return Color((RefCountBits & ColorMask) >> ColorShift); }
    bool IsBuffered() const { return (RefCountBits & Flag_Buffered) != 0; }
    bool IsInList() const { return (RefCountBits & Flag_InList) != 0; }
    int32_t GetRootIndex() const { return RootIndex; }
    RefCountCollector* GetCollector() const { return Collector; }

protected:
    virtual ~RefCountBaseGC() {}

private:
    friend class RefCountCollector;

    void SetColor(Color c) { RefCountBits = (RefCountBits & ~ColorMask) | (uint32_t(c) << ColorShift); }

    RefCountCollector* Collector;
    RefCountBaseGC* ListNext; // work list links, valid while Flag_InList is set
    RefCountBaseGC* ListPrev;
    int32_t RootIndex; // slot in the root buffer, -1 without one
    uint32_t RefCountBits;
};

class RefCountCollector
{
public:
    // Receives the figures of each collection, roots first.
    class StatsSink
    {
    public:
        virtual ~StatsSink() {}
        virtual void AddRootsExamined(unsigned count) = 0;
        virtual void AddObjectsFreed(unsigned count) = 0;
    };
    struct Stats
    {
        StatsSink* pSink;
        uint32_t RootsExamined;
        uint32_t ObjectsFreed;
    };

    enum : size_t
    {
        SlotsPerPage = 1024,
        PageTableGrowth = 5,
    };

    RefCountCollector();
    ~RefCountCollector();
    RefCountCollector(const RefCountCollector&) = delete;
    RefCountCollector& operator=(const RefCountCollector&) = delete;

    // obj's count has already been lowered.
    void Release(RefCountBaseGC* obj);
    void AddRoot(RefCountBaseGC* obj);
    void RemoveRoot(RefCountBaseGC* obj);
    // False, with zeroed statistics, when there is nothing to examine or a root is being stored, a
    // release chain or another collection is running.
    bool Collect(Stats* stats);

    // The operations ForEachChild applies to each child.
    void ReleaseChild(RefCountBaseGC* child);
    void TrialDeleteChild(RefCountBaseGC* child);
    void ScanChild(RefCountBaseGC* child);
    void ApplyOperation(RefCountBaseGC::Operation op, RefCountBaseGC* child)
    {
        switch (op)
        {
        case RefCountBaseGC::Operation_Release:
            ReleaseChild(child);
            break;
        case RefCountBaseGC::Operation_TrialDelete:
            TrialDeleteChild(child);
            break;
        case RefCountBaseGC::Operation_Scan:
            ScanChild(child);
            break;
        }
    }

    uint64_t GetRootCount() const { return RootCount; }
    uint64_t GetRootPageCount() const { return RootPageCount; }
    // True while a release chain or a collection runs.
    bool IsRunning() const { return (ListHead.RefCountBits & RefCountBaseGC::Flag_InList) != 0; }

private:
    // The work list's head; never a real object.
    class Sentinel final : public RefCountBaseGC
    {
    public:
        Sentinel() : RefCountBaseGC(nullptr) {}
        void ForEachChild(RefCountCollector*, Operation) override {}
        void Finalize() override {}
    };

    uintptr_t& Slot(uint64_t index) { return RootPages[index / SlotsPerPage][index % SlotsPerPage]; }
    // Stores obj at index RootCount, growing the buffer when needed; false when memory is refused.
    bool AppendRoot(RefCountBaseGC* obj);
    MemoryHeap* GetHeap() const;

    void ResetList();
    void InsertAfterCursor(RefCountBaseGC* obj);
    static void Unlink(RefCountBaseGC* obj);
    void MoveAfterCursor(RefCountBaseGC* obj);
    void FreeObject(RefCountBaseGC* obj);

    uint64_t RootCount;
    uint64_t RootPageCount;
    uint64_t RootPageTableCapacity;
    uintptr_t** RootPages;
    int64_t FreeRootSlot;
    Sentinel ListHead;
    RefCountBaseGC* InsertAfter;
    uint8_t Busy;
};

inline void RefCountBaseGC::Release()
{
    if ((RefCountBits & RefCountMask) == 0) return;
    --RefCountBits;
    Collector->Release(this);
}

} // namespace Lodestone::Fx
