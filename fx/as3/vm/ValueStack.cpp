/*
 * Supplies the slower steps behind the inline reservations: getting, linking and dropping pages,
 * setting up and tearing down a stack, and the heap block an argument area falls back on. A page
 * is either on the chain that runs from pFirstPage to pPage or on the free list, and goes back to
 * the heap only in the destructor. The collector walks take plain pointers and know nothing of
 * pages.
 */
#include "fx/as3/vm/ValueStack.h"

#include "kernel/MemoryHeap.h"

#include <algorithm>
#include <new>

namespace Lodestone::Fx::AS3
{

void ForEachValue_GC(RefCountCollector* collector, GcVisitor visitor, Value* values, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i)
        values[i].ForEachChild_GC(collector, visitor);
}

// top is included in the walk, so an empty stack is given as top == base - 1 and visits nothing.
void ForEachValueRange_GC(RefCountCollector* collector, GcVisitor visitor, Value* top, Value* base)
{
    for (Value* v = base; v <= top; ++v)
        v->ForEachChild_GC(collector, visitor);
}

namespace
{
constexpr uint16_t MinPageValues = 256;
}

PagedValueStack::PagedValueStack(MemoryHeap* heap, Mode mode, uint16_t firstCount, uint16_t reserved)
    : pHeap(heap), StackMode(mode)
{
    pFirstPage = AcquirePage(std::max(firstCount, reserved));
    pPage = pFirstPage;
    if (!pPage) return;
    pEnd = pPage->End();
    Value* first = pPage->First();
    for (uint16_t i = 0; i < reserved; ++i)
        new (first + i) Value();
    // With reserved 1, an operand or scope stack has its top on value 0 and its area start at
    // value 1. A register file starts with an empty frame just above the reserved values.
    if (StackMode == Mode_Stack)
    {
        pFirst = first + reserved - 1;
        pSecond = first + reserved;
    }
    else
    {
        pFirst = first + reserved;
        pSecond = first + reserved;
    }
}

PagedValueStack::~PagedValueStack()
{
    if (pPage)
    {
        if (StackMode == Mode_Stack)
            ReleaseToMark(nullptr);
        else
            for (Value* v = pSecond; v-- > pPage->First();)
                v->~Value();
    }
    for (Page* p = pFirstPage; p;)
    {
        Page* next = p->pNext;
        pHeap->Free(p);
        p = next;
    }
    for (Page* p = pFreePages; p;)
    {
        Page* next = p->pNext;
        pHeap->Free(p);
        p = next;
    }
}

PagedValueStack::Page* PagedValueStack::AcquirePage(uint16_t count)
{
    // link addresses the pointer that leads to the page, so the head and a middle page unlink the
    // same way.
    for (Page** link = &pFreePages; *link; link = &(*link)->pNext)
    {
        Page* p = *link;
        if (p->Capacity < count) continue;
        *link = p->pNext;
        p->pNext = p->pPrev = nullptr;
        p->UseCount = 0;
        return p;
    }
    const uint16_t capacity = std::max(count, MinPageValues);
    void* memory = pHeap->Alloc(sizeof(Page) + sizeof(Value) * capacity, alignof(Page));
    if (!memory) return nullptr;
    Page* p = static_cast<Page*>(memory);
    p->UseCount = 0;
    p->Capacity = capacity;
    p->pNext = p->pPrev = nullptr;
    return p;
}

void PagedValueStack::FreePage(Page* page)
{
    page->pPrev = nullptr;
    page->pNext = pFreePages;
    pFreePages = page;
}

Value* PagedValueStack::TakeNextPage(uint16_t count)
{
    Page* page = AcquirePage(count);
    if (!page) return nullptr;
    page->pPrev = pPage;
    pPage->pNext = page;
    pPage = page;
    pEnd = page->End();
    // The top must move to just below the new page, or the next push would land on the old one.
    // ReserveRegisters sets both pointers itself.
    if (StackMode == Mode_Stack) pFirst = page->First() - 1;
    return page->First();
}

// Needs a previous page, which EndArea ensures by excluding the first; EndArea then puts pFirst
// and pSecond back.
void PagedValueStack::DropCurrentPage()
{
    Page* done = pPage;
    pPage = done->pPrev;
    pEnd = pPage->End();
    pPage->pNext = nullptr;
    FreePage(done);
}

uint64_t PagedValueStack::GetFreePageCount() const
{
    uint64_t n = 0;
    for (const Page* p = pFreePages; p; p = p->pNext)
        ++n;
    return n;
}

uint64_t PagedValueStack::GetPageCount() const
{
    uint64_t n = 0;
    for (const Page* p = pFirstPage; p; p = p->pNext)
        ++n;
    return n;
}

void ArgumentArea::TakeHeapBlock(bool filled)
{
    MemoryHeap* heap = pStack->GetHeap();
    pStack = nullptr;
    if (Count <= MaxStackCount) return; // the stack could not grow: nor will the heap
    pValues = static_cast<Value*>(heap->Alloc(sizeof(Value) * Count, alignof(Value)));
    if (!pValues) return;
    pHeap = heap;
    // FreeHeapBlock destroys all Count values, so a caller that passes filled must construct every
    // one.
    if (!filled)
        for (unsigned i = 0; i < Count; ++i)
            new (pValues + i) Value();
}

void ArgumentArea::FreeHeapBlock()
{
    Value::DestroyArray(pValues, Count);
    pHeap->Free(pValues);
}

} // namespace Lodestone::Fx::AS3
