#include "fx/as3/ActionQueue.h"

#include "kernel/MemoryHeap.h"

namespace Lodestone::Fx::AS3
{

void ActionEntry::ReleaseReferences()
{
    pDisplayObject.Clear();
    pThis = nullptr;
    pUserObject.Clear();
    Function.Assign(Value::GetUndefined());
}

void ActionEntry::SetFunction(DisplayObject* object, Object* self, const Value& function)
{
    if (Kind != Kind_None) Clear();
    Kind = Kind_Function;
    pDisplayObject.SetPtr(object);
    pThis = self;
    Function.Assign(function);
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

ActionEntry* ActionQueue::AddNewEntry(uint32_t level)
{
    auto* e = new (pHeap) ActionEntry;
    ++HeapCalls;
    if (!e) return nullptr;
    Link(Levels[level], e);
    return e;
}

void ActionQueue::DeleteEntry(ActionEntry* entry)
{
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

} // namespace Lodestone::Fx::AS3
