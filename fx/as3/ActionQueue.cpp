#include "fx/as3/ActionQueue.h"

#include "kernel/MemoryHeap.h"

namespace Lodestone::Fx::AS3
{

void ActionEntry::Clear()
{
    Kind = Kind_None;
    pDisplayObject.Clear();
    pThis = nullptr;
    pUserObject.Clear();
    Function.Assign(Value::GetUndefined());
    pCallback = nullptr;
}

void ActionEntry::SetEvent(DisplayObject* object, const EventId& event)
{
    Clear();
    Kind = Kind_Event;
    pDisplayObject.SetPtr(object);
    Event = event;
}

void ActionEntry::SetFunction(DisplayObject* object, Object* self, const Value& function)
{
    Clear();
    Kind = Kind_Function;
    pDisplayObject.SetPtr(object);
    pThis = self;
    Function.Assign(function);
}

void ActionEntry::SetCallback(DisplayObject* object, ActionCallback callback, RefCountImpl* userObject)
{
    Clear();
    Kind = Kind_Callback;
    pDisplayObject.SetPtr(object);
    pCallback = callback;
    pUserObject.SetPtr(userObject);
}

ActionQueue::~ActionQueue()
{
    Clear();
    while (ActionEntry* e = pFreeList)
    {
        pFreeList = e->pNext;
        delete e;
    }
    FreeCount = 0;
}

ActionEntry* ActionQueue::AddEntry(uint32_t level)
{
    if (level >= LevelCount) return nullptr;
    ActionEntry* e = pFreeList;
    if (e)
    {
        pFreeList = e->pNext;
        e->pNext = nullptr;
        --FreeCount;
        // A recycled entry reads like a new one: the record a root makes itself.
        e->Event = EventId();
    }
    else
    {
        e = new (pHeap) ActionEntry;
        ++HeapCalls;
        if (!e) return nullptr;
    }
    Level& l = Levels[level];
    if (l.pInsert)
    {
        e->pNext = l.pInsert->pNext;
        l.pInsert->pNext = e;
    }
    else
    {
        e->pNext = l.pHead;
        l.pHead = e;
    }
    l.pInsert = e;
    if (!e->pNext) l.pTail = e;
    ++ModCount;
    return e;
}

void ActionQueue::FreeEntry(ActionEntry* entry)
{
    entry->Clear();
    if (FreeCount < FreeListLimit)
    {
        entry->pNext = pFreeList;
        pFreeList = entry;
        ++FreeCount;
        return;
    }
    ++HeapCalls;
    delete entry;
}

void ActionQueue::Clear()
{
    for (uint32_t level = 0; level < LevelCount; ++level)
    {
        ActionQueueIterator it(*this, level);
        while (it.Next())
        {
        }
    }
}

void ActionQueue::MoveLevel(uint32_t from, uint32_t to)
{
    if (from >= LevelCount || to >= LevelCount || from == to) return;
    ActionQueueIterator it(*this, from);
    while (ActionEntry* src = it.Next())
    {
        ActionEntry* dst = AddEntry(to);
        if (!dst) continue; // memory ran out: the entry is dropped like a cancelled one
        dst->Kind = src->Kind;
        dst->pDisplayObject = src->pDisplayObject;
        dst->pThis = src->pThis;
        dst->Event = src->Event;
        dst->Function.Assign(src->Function);
        dst->pCallback = src->pCallback;
        dst->pUserObject = src->pUserObject;
    }
}

void ActionQueue::CancelEntries(uint32_t level, const DisplayObject* object)
{
    if (level >= LevelCount || !object) return;
    for (ActionEntry* e = Levels[level].pHead; e; e = e->pNext)
        if (e->pDisplayObject.GetPtr() == object) e->pDisplayObject.Clear();
}

ActionQueueIterator::~ActionQueueIterator()
{
    if (pCurrent)
    {
        pCurrent->pNext = nullptr;
        pQueue->FreeEntry(pCurrent);
        ++pQueue->ModCount;
    }
}

ActionEntry* ActionQueueIterator::Next()
{
    ActionQueue::Level& l = pQueue->Levels[Level];
    // Entries were added or recycled meanwhile: the head is the oldest entry still queued.
    if (pQueue->ModCount != Snapshot)
    {
        Snapshot = pQueue->ModCount;
        pNextEntry = l.pHead;
    }
    ActionEntry* e = pNextEntry;
    if (e)
    {
        if (l.pInsert == e) l.pInsert = e->pNext;
        l.pHead = e->pNext;
        pNextEntry = e->pNext;
    }
    if (!l.pHead)
    {
        l.pInsert = nullptr;
        l.pTail = nullptr;
    }
    if (pCurrent)
    {
        pCurrent->pNext = nullptr;
        pQueue->FreeEntry(pCurrent);
        Snapshot = ++pQueue->ModCount;
    }
    pCurrent = e;
    return e;
}

} // namespace Lodestone::Fx::AS3
