/*
 * Keeps script values in fixed pages, so that growing the stack does not move a value. Push and
 * Pop in the header handle moves inside a page; NextPage and PopAtPageStart take over at its
 * edges. Both keep pTop, the page bounds, PageCount and the free list in step, which index lookups
 * rely on.
 */
#include "fx/as2/ValueStack.h"

#include "kernel/MemoryHeap.h"

#include <cstring>
#include <new>

namespace Lodestone::Fx::AS2
{

namespace
{
constexpr unsigned MinPageSlots = 4;
}

ValueStack::ValueStack(MemoryHeap* heap) : pHeap(heap ? heap : Memory::GetGlobalHeap())
{
    // The first page is there from the start; the top sits just below its first slot.
    NextPage();
    pTop = pPageStart - 1;
}

ValueStack::~ValueStack()
{
    auto destroy = [this](Page* page)
    {
        page->~Page();
        pHeap->Free(page);
    };
    for (unsigned i = 0; i < PageCount; ++i)
        destroy(pPages[i]);
    while (Page* page = pFreePages)
    {
        pFreePages = page->pNext;
        destroy(page);
    }
    pHeap->Free(pPages);
}

void ValueStack::SetCurrentPage(Page* page)
{
    pPageStart = page->Slots;
    pPageEnd = page->Slots + PageValues;
}

bool ValueStack::NextPage()
{
    if (PageCount == PageCapacity)
    {
        // Grows by a quarter, with a floor for small sizes: 0 becomes 4, 4 becomes 5, 8 becomes
        // 10. Without the floor, capacities below 4 would not grow.
        unsigned capacity = PageCapacity + PageCapacity / 4;
        if (capacity < MinPageSlots) capacity = MinPageSlots;
        auto** pages = static_cast<Page**>(pHeap->Alloc(capacity * sizeof(Page*)));
        if (!pages) return false;
        if (PageCount) std::memcpy(pages, pPages, PageCount * sizeof(Page*));
        pHeap->Free(pPages);
        pPages = pages;
        PageCapacity = capacity;
    }
    Page* page = pFreePages;
    if (page)
        pFreePages = page->pNext;
    else
    {
        void* memory = pHeap->Alloc(sizeof(Page));
        if (!memory) return false;
        page = new (memory) Page();
    }
    page->pNext = nullptr;
    if (PageCount) pPrevPageLast = pTop;
    pPages[PageCount++] = page;
    SetCurrentPage(page);
    // One below the first slot, because Push increments pTop before it stores.
    pTop = pPageStart - 1;
    return true;
}

void ValueStack::PopAtPageStart()
{
    if (PageCount == 1)
    {
        // The bottom never goes: over-popping leaves one Undefined value there.
        pTop = pPageStart;
        pTop->SetUndefined();
        return;
    }
    // Clears the slot before the page is shelved, so that a page on the free list keeps no value
    // alive.
    pTop->SetUndefined();
    Page* page = pPages[--PageCount];
    page->pNext = pFreePages;
    pFreePages = page;
    SetCurrentPage(pPages[PageCount - 1]);
    pTop = pPageStart + (PageValues - 1);
    pPrevPageLast = PageCount > 1 ? pPages[PageCount - 2]->Slots + (PageValues - 1) : nullptr;
}

Value* ValueStack::At(int index) const
{
    if (index < 0 || index > GetTopIndex()) return nullptr;
    // Index 70 lies in page 2, slot 6.
    return &pPages[unsigned(index) / PageValues]->Slots[unsigned(index) % PageValues];
}

unsigned ValueStack::GetFreePageCount() const
{
    unsigned count = 0;
    for (const Page* page = pFreePages; page; page = page->pNext)
        ++count;
    return count;
}

} // namespace Lodestone::Fx::AS2
