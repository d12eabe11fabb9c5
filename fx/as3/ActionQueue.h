#pragma once
// The movie root's action queue: script work the movie core reports while it advances (events,
// frame scripts, native callbacks) waits here in seven levels until the root runs a level at a fixed
// point of the frame.
//
// A level keeps its entries in insertion order behind an insertion point; a cursor consumes a level
// from its head, unlinking each entry as it hands it out and recycling the previous one. Entries
// queued while an entry runs are seen by the same cursor: any insertion changes the queue's
// modification count, and the cursor then restarts from the level's head. Up to FreeListLimit
// cleared entries wait for reuse, so a warm frame allocates nothing.
//
// Threading: the movie's thread only; no lock.
// Ownership: the queue owns its entries; a cursor owns the entry it handed out last.
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/Value.h"
#include "fx/core/DisplayObject.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone
{
class MemoryHeap;
}

namespace Lodestone::Fx::AS3
{

class ScriptRoot;
struct ActionEntry;

using ActionCallback = void (*)(ActionEntry* entry, ScriptRoot* root, DisplayObject* object);

struct ActionEntry : public RefCountNewOverride
{
    enum : uint32_t
    {
        Kind_None = 0,
        Kind_Event = 1,    // the display object's binding fires Event
        Kind_Function = 2, // Function is called with This as this
        Kind_Callback = 3, // Callback(entry, root, display object)
    };

    ActionEntry() = default;
    ActionEntry(const ActionEntry&) = delete;
    ActionEntry& operator=(const ActionEntry&) = delete;

    // Kind 0 with every reference released; the event record stays as it was.
    void Clear();
    // Kind 1 for object with event; the other members are cleared.
    void SetEvent(DisplayObject* object, const EventId& event);
    void SetFunction(DisplayObject* object, Object* self, const Value& function);
    void SetCallback(DisplayObject* object, ActionCallback callback, RefCountImpl* userObject = nullptr);

    ActionEntry* pNext = nullptr;
    uint32_t Kind = Kind_None;
    Ptr<DisplayObject> pDisplayObject;
    SPtr<Object> pThis;
    EventId Event;
    Value Function;
    ActionCallback pCallback = nullptr;
    Ptr<RefCountImpl> pUserObject;
};

class ActionQueue
{
public:
    enum : uint32_t
    {
        LevelCount = 7,
        FreeListLimit = 50,
    };
    struct Level
    {
        ActionEntry* pHead = nullptr;
        ActionEntry* pInsert = nullptr;
        ActionEntry* pTail = nullptr;
    };

    explicit ActionQueue(MemoryHeap* heap) : pHeap(heap) {}
    // Clears every level, then frees the free list.
    ~ActionQueue();
    ActionQueue(const ActionQueue&) = delete;
    ActionQueue& operator=(const ActionQueue&) = delete;

    // A cleared entry linked after the level's insertion point, for the caller to fill; null when
    // memory ran out or the level does not exist.
    ActionEntry* AddEntry(uint32_t level);
    // Clears entry and keeps it for reuse, or frees it when the free list is full.
    void FreeEntry(ActionEntry* entry);
    // Empties every level without running an entry.
    void Clear();
    // Moves every entry of from behind to's insertion point, in order.
    void MoveLevel(uint32_t from, uint32_t to);
    // Entries of level that hold object lose it (and are then skipped).
    void CancelEntries(uint32_t level, const DisplayObject* object);

    const Level& GetLevel(uint32_t level) const { return Levels[level]; }
    bool IsLevelEmpty(uint32_t level) const { return Levels[level].pHead == nullptr; }
    uint32_t GetModCount() const { return ModCount; }
    uint32_t GetFreeCount() const { return FreeCount; }
    // Entries allocated plus entries freed so far (the heap traffic the free list saves).
    uint64_t GetHeapCallCount() const { return HeapCalls; }

private:
    friend class ActionQueueIterator;

    Level Levels[LevelCount];
    uint32_t ModCount = 1;
    ActionEntry* pFreeList = nullptr;
    uint32_t FreeCount = 0;
    uint64_t HeapCalls = 0;
    MemoryHeap* pHeap;
};

// A cursor over one level: Next unlinks and hands out the level's next entry, recycling the one it
// handed out before. Runners execute each entry before the following Next.
class ActionQueueIterator
{
public:
    ActionQueueIterator(ActionQueue& queue, uint32_t level)
        : pQueue(&queue), pNextEntry(queue.Levels[level].pHead), Level(level)
    {
    }
    ~ActionQueueIterator();
    ActionQueueIterator(const ActionQueueIterator&) = delete;
    ActionQueueIterator& operator=(const ActionQueueIterator&) = delete;

    ActionEntry* Next();

private:
    uint32_t Snapshot = 0;
    ActionQueue* pQueue;
    ActionEntry* pNextEntry;
    ActionEntry* pCurrent = nullptr;
    uint32_t Level;
};

} // namespace Lodestone::Fx::AS3
