#pragma once
// The movie root's action queue: script work the movie core reports while it advances (events,
// frame scripts, native callbacks) waits here in seven levels until the root runs a level at a fixed
// point of the frame.
//
// A level keeps its entries in insertion order behind an insertion point; a cursor consumes a level
// from its head, unlinking each entry as it hands it out and recycling the previous one. Entries
// queued while an entry runs are seen by the same cursor: any insertion changes the queue's
// modification count, and the cursor then restarts from the level's head. Up to FreeListLimit
// cleared entries wait for reuse, so a warm frame allocates nothing. Entries beyond those come from
// chunks the queue keeps until it goes: a frame with thousands of entries costs no heap call per
// entry either.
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

    // Kind 0 with every reference released and the event record of a new entry. The setters fill
    // only their kind's members (and MoveLevel copies entries whole), so a callback entry has no
    // script members or record to reset, and an entry of kind 0 holds nothing: the setters clear
    // only entries of another kind and store only the references they are given.
    void Clear()
    {
        const uint32_t kind = Kind;
        Kind = Kind_None;
        pCallback = nullptr;
        // One test for the usual case: a callback entry without counted references.
        const uintptr_t held = reinterpret_cast<uintptr_t>(pDisplayObject.GetPtr()) |
                               reinterpret_cast<uintptr_t>(pUserObject.GetPtr());
        if (held || kind != Kind_Callback) ClearMembers(kind);
    }
    // Kind 1 for object with event; the other members are cleared.
    void SetEvent(DisplayObject* object, const EventId& event)
    {
        if (Kind != Kind_None) Clear();
        Kind = Kind_Event;
        if (object) pDisplayObject.SetPtr(object);
        Event = event;
    }
    void SetFunction(DisplayObject* object, Object* self, const Value& function);
    void SetCallback(DisplayObject* object, ActionCallback callback, RefCountImpl* userObject = nullptr)
    {
        if (Kind != Kind_None) Clear();
        Kind = Kind_Callback;
        if (object) pDisplayObject.SetPtr(object);
        pCallback = callback;
        if (userObject) pUserObject.SetPtr(userObject);
    }

    ActionEntry* pNext = nullptr;
    uint32_t Kind = Kind_None;
    Ptr<DisplayObject> pDisplayObject;
    SPtr<Object> pThis;
    EventId Event;
    Value Function;
    ActionCallback pCallback = nullptr;
    Ptr<RefCountImpl> pUserObject;

private:
    // The rest of Clear, for an entry that was of kind.
    void ClearMembers(uint32_t kind);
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
    // Clears every level, then frees the entries' chunks.
    ~ActionQueue();
    ActionQueue(const ActionQueue&) = delete;
    ActionQueue& operator=(const ActionQueue&) = delete;

    // A cleared entry linked after the level's insertion point, for the caller to fill; null when
    // memory ran out or the level does not exist.
    ActionEntry* AddEntry(uint32_t level)
    {
        if (level >= LevelCount) return nullptr;
        ActionEntry* e;
        if (FreeCount)
            e = FreeSlots[--FreeCount];
        else if ((e = pSpare) != nullptr)
            pSpare = e->pNext;
        else
            return AddNewEntry(level);
        Link(Levels[level], e);
        return e;
    }
    // Clears entry and keeps it for reuse: on the free list, or among the chunks' spares when the
    // free list is full.
    void FreeEntry(ActionEntry* entry)
    {
        entry->Clear();
        if (FreeCount >= FreeListLimit)
        {
            entry->pNext = pSpare;
            pSpare = entry;
            return;
        }
        FreeSlots[FreeCount++] = entry;
    }
    // Empties every level without running an entry.
    void Clear();
    // Moves every entry of from behind to's insertion point, in order.
    void MoveLevel(uint32_t from, uint32_t to);
    // Entries of level that hold object lose it (and are then skipped).
    void CancelEntries(uint32_t level, const DisplayObject* object);

    const Level& GetLevel(uint32_t level) const { return Levels[level]; }
    bool IsLevelEmpty(uint32_t level) const { return Levels[level].pHead == nullptr; }
    uint32_t GetFreeCount() const { return FreeCount; }
    // Heap calls made for entries so far (the traffic the free list and the chunks save).
    uint64_t GetHeapCallCount() const { return HeapCalls; }

private:
    friend class ActionQueueIterator;

    // Links e after the level's insertion point (at the head without one).
    void Link(Level& l, ActionEntry* e)
    {
        ActionEntry* point = l.pInsert;
        // Adding at the point and taking from the head keep the point at the level's end (or empty),
        // so appending is the usual case; it needs no read of the link the last addition wrote.
        if (point == l.pTail)
        {
            e->pNext = nullptr;
            (point ? point->pNext : l.pHead) = e;
            l.pTail = e;
        }
        else
        {
            ActionEntry** at = point ? &point->pNext : &l.pHead;
            e->pNext = *at;
            *at = e;
        }
        l.pInsert = e;
    }
    // The rare path, out of line: an entry from a new chunk.
    ActionEntry* AddNewEntry(uint32_t level);

    struct Chunk;

    Level Levels[LevelCount];
    uint32_t FreeCount = 0;
    uint64_t HeapCalls = 0;
    MemoryHeap* pHeap;
    // Cleared entries of the chunks, linked through their next field, and the chunks themselves.
    ActionEntry* pSpare = nullptr;
    Chunk* pChunks = nullptr;
    // The free list, newest last: taking an entry reads no other entry's link.
    ActionEntry* FreeSlots[FreeListLimit];
};

// A cursor over one level: Next unlinks and hands out the level's head, recycling the entry it
// handed out before. Runners execute each entry before the following Next. Taking the head every
// time is what lets entries added meanwhile, or a nested pass over the same level, need no restart.
class ActionQueueIterator
{
public:
    ActionQueueIterator(ActionQueue& queue, uint32_t level) : Queue(queue), Lvl(queue.Levels[level]) {}
    ~ActionQueueIterator()
    {
        if (pCurrent) Queue.FreeEntry(pCurrent);
    }
    ActionQueueIterator(const ActionQueueIterator&) = delete;
    ActionQueueIterator& operator=(const ActionQueueIterator&) = delete;

    ActionEntry* Next()
    {
        ActionEntry* e = Lvl.pHead;
        if (e)
        {
            ActionEntry* after = e->pNext;
            if (Lvl.pInsert == e) Lvl.pInsert = after;
            Lvl.pHead = after;
            if (!after)
            {
                Lvl.pInsert = nullptr;
                Lvl.pTail = nullptr;
            }
        }
        else
        {
            Lvl.pInsert = nullptr;
            Lvl.pTail = nullptr;
        }
        if (ActionEntry* done = pCurrent) Queue.FreeEntry(done);
        pCurrent = e;
        return e;
    }

private:
    ActionQueue& Queue;
    ActionQueue::Level& Lvl;
    ActionEntry* pCurrent = nullptr;
};

} // namespace Lodestone::Fx::AS3
