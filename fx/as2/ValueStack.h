#pragma once
// The value stack of an environment: arguments and results travel through it.
//
// Values live in pages of 32 so that their addresses stay put while the stack grows; a page that
// empties goes to a free list and is taken again by the next push past a page end, so a stack that
// has once reached a depth pushes and pops without allocating (the page array keeps its capacity for
// the same reason). Indices count from the bottom: the
// first value pushed has index 0 and index i lies in page i / 32, slot i % 32. An empty stack has
// the top index -1; popping more values than were pushed leaves one Undefined value at index 0.
//
// Errors: a page the heap refuses leaves the push undone (false). Threading: the movie's thread.
#include "fx/as2/Value.h"

#include <cstdint>

namespace Lodestone
{
class MemoryHeap;
}

namespace Lodestone::Fx::AS2
{

class ValueStack
{
public:
    static constexpr unsigned PageValues = 32;

    // heap: where pages come from (the global heap when null).
    explicit ValueStack(MemoryHeap* heap = nullptr);
    ~ValueStack();
    ValueStack(const ValueStack&) = delete;
    ValueStack& operator=(const ValueStack&) = delete;

    bool Push(const Value& value)
    {
        if (pTop + 1 == pPageEnd && !NextPage()) return false;
        *++pTop = value;
        return true;
    }
    // Releases the top value and removes it.
    void Pop()
    {
        if (pTop > pPageStart)
        {
            (pTop--)->SetUndefined();
            return;
        }
        PopAtPageStart();
    }
    void Drop(unsigned count)
    {
        while (count--)
            Pop();
    }
    // The value distance places below the top (0: the top itself); the caller keeps within the stack.
    Value& Top(unsigned distance = 0)
    {
        if (distance <= unsigned(pTop - pPageStart)) return pTop[-int(distance)];
        return *At(GetTopIndex() - int(distance));
    }
    int GetTopIndex() const { return int((PageCount - 1) * PageValues) + int(pTop - pPageStart); }
    // The value at an index from the bottom, or null outside the stack.
    Value* At(int index) const;
    unsigned GetPageCount() const { return PageCount; }
    unsigned GetFreePageCount() const;

private:
    struct Page
    {
        Value Slots[PageValues];
        Page* pNext;
    };

    bool NextPage();
    void PopAtPageStart();
    void SetCurrentPage(Page* page);

    Value* pTop;
    Value* pPageStart;
    Value* pPageEnd;
    Value* pPrevPageLast = nullptr;
    Page** pPages = nullptr;
    unsigned PageCount = 0;
    unsigned PageCapacity = 0;
    Page* pFreePages = nullptr;
    MemoryHeap* pHeap;
};

} // namespace Lodestone::Fx::AS2
