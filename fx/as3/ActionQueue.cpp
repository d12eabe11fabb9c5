#include "fx/as3/ActionQueue.h"

#include "kernel/MemoryHeap.h"

namespace Lodestone::Fx::AS3
{

void ActionEntry::ClearMembers(uint32_t kind)
{
    pDisplayObject.Clear();
    pUserObject.Clear();
    if (kind == Kind_Callback) return;
    if (pThis) pThis = nullptr;
    if (!Function.IsUndefined()) Function.Assign(Value::GetUndefined());
    if (kind == Kind_Event) Event = EventId();
}

void ActionEntry::SetFunction(DisplayObject* object, Object* self, const Value& function)
{
    if (Kind != Kind_None) Clear();
    Kind = Kind_Function;
    pDisplayObject.SetPtr(object);
    pThis = self;
    Function.Assign(function);
}

// Entries by the block: a frame that queues thousands of them pays one heap call per block, once.
struct ActionQueue::Chunk
{
    enum : uint32_t
    {
        EntryCount = 64,
    };
    Chunk* pNext = nullptr;
    ActionEntry Entries[EntryCount];
};

ActionQueue::~ActionQueue()
{
    Clear();
    // Every entry is now cleared, on the free list or among the spares: the chunks hold them all.
    FreeCount = 0;
    pSpare = nullptr;
    while (Chunk* c = pChunks)
    {
        pChunks = c->pNext;
        c->~Chunk();
        pHeap->Free(c);
    }
}

ActionEntry* ActionQueue::AddNewEntry(uint32_t level)
{
    void* memory = pHeap->Alloc(sizeof(Chunk), alignof(Chunk));
    ++HeapCalls;
    if (!memory) return nullptr;
    auto* c = new (memory) Chunk;
    c->pNext = pChunks;
    pChunks = c;
    // The rest wait among the spares, handed out in address order.
    for (uint32_t i = Chunk::EntryCount; i-- > 1;)
    {
        c->Entries[i].pNext = pSpare;
        pSpare = &c->Entries[i];
    }
    ActionEntry* e = &c->Entries[0];
    Link(Levels[level], e);
    return e;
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
