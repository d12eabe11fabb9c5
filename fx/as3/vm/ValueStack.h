#pragma once
// The machine's three frame stacks (operands, registers, scopes): chains of pages that call frames
// carve their areas from.
//
// A page holds max(requested, 256) values. Reserving an area takes room after the current top when
// the current page has it, else a page with enough room (first fit from the free pages, else a new
// one) linked after the current page; each counted area (calls take fitting ones uncounted) raises
// its page's use count, and lowers it given back; a page other than the first whose count falls to 0
// goes to the free list and its previous page becomes current again. Calls allocate nothing then.
//
// Operand and scope stacks keep the address of their last live value (the first page starts with
// one reserved value, so the top never points before it) and the start of the innermost area. The
// register file keeps the start of the innermost frame's registers and the end of the used ones; its
// areas start undefined, apart from the registers a caller says it fills itself.
//
// Threading: the movie's script thread. Errors: a page the heap refuses makes Reserve answer false
// and changes nothing.
#include "fx/as3/vm/Value.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace Lodestone
{
class MemoryHeap;
}

namespace Lodestone::Fx::AS3
{

// Collector walks over values held outside objects: a counted array, and a stack given by its top
// (last live value) and base.
void ForEachValue_GC(RefCountCollector* collector, GcVisitor visitor, Value* values, uint64_t count);
void ForEachValueRange_GC(RefCountCollector* collector, GcVisitor visitor, Value* top, Value* base);

class PagedValueStack
{
public:
    struct Page
    {
        uint16_t UseCount;
        uint16_t Capacity;
        Page* pNext;
        Page* pPrev;

        Value* First() { return reinterpret_cast<Value*>(this + 1); }
        Value* End() { return First() + Capacity; }
        bool Holds(const Value* v) { return v >= First() - 1 && v < End(); }
    };
    static_assert(sizeof(Page) % alignof(Value) == 0, "values follow the page header");

    // The state a frame saves before reserving its area and puts back when it ends: the top (or the
    // registers' start) and the area start (or the registers' end).
    struct Snapshot
    {
        Value* First = nullptr;
        Value* Second = nullptr;
    };
    static_assert(sizeof(Snapshot) == 16, "a stack snapshot is two words");

    enum Mode : uint8_t
    {
        Mode_Stack,     // operand and scope stacks
        Mode_Registers, // the register file
    };

    // The first page has room for firstCount values; reserved of them are taken at once (undefined).
    PagedValueStack(MemoryHeap* heap, Mode mode, uint16_t firstCount, uint16_t reserved);
    // Releases every value still held in the current page and frees every page.
    ~PagedValueStack();
    PagedValueStack(const PagedValueStack&) = delete;
    PagedValueStack& operator=(const PagedValueStack&) = delete;

    // Saves the state into saved and reserves count values for a new area.
    [[nodiscard]] bool Reserve(Snapshot& saved, uint16_t count)
    {
        return StackMode == Mode_Stack ? ReserveArea(saved, count) : ReserveRegisters(saved, count, 0);
    }
    // Operand and scope stacks: the area starts just above the top and nothing in it is written.
    [[gnu::always_inline]] [[nodiscard]] bool ReserveArea(Snapshot& saved, uint16_t count)
    {
        if (!pPage) return false;
        saved.First = pFirst;
        saved.Second = pSecond;
        Value* start = pFirst + 1;
        if (start + count > pEnd)
        {
            start = TakeNextPage(count);
            if (!start) return false;
        }
        ++pPage->UseCount;
        pSecond = start;
        return true;
    }
    // The register file: the first filled registers are left for the caller to write, the others
    // become undefined.
    [[gnu::always_inline]] [[nodiscard]] bool ReserveRegisters(Snapshot& saved, uint16_t count,
                                                               uint16_t filled)
    {
        if (!pPage) return false;
        saved.First = pFirst;
        saved.Second = pSecond;
        Value* start = pSecond;
        if (start + count > pEnd)
        {
            start = TakeNextPage(count);
            if (!start) return false;
        }
        ++pPage->UseCount;
        pFirst = start;
        pSecond = start + count;
        for (Value* v = start + filled; v < pSecond; ++v)
            new (v) Value();
        return true;
    }
    // Whether count values from start lie within the current page (false with no page). Integer
    // arithmetic: start may be one past a missing page's null top.
    [[gnu::always_inline]] bool Fits(uintptr_t start, uint16_t count) const
    {
        return start + sizeof(Value) * count <= reinterpret_cast<uintptr_t>(pEnd);
    }
    // Where the next operand or scope area starts, and the next register area.
    uintptr_t NextAreaStart() const { return reinterpret_cast<uintptr_t>(pFirst) + sizeof(Value); }
    uintptr_t NextRegistersStart() const { return reinterpret_cast<uintptr_t>(pSecond); }
    // Reservations of areas that Fits: the page's use count is left alone, since areas nest and the
    // area that took the page ends after this one. Given back by the Uncounted restores only.
    [[gnu::always_inline]] void TakeAreaUncounted(Snapshot& saved)
    {
        saved.First = pFirst;
        saved.Second = pSecond;
        pSecond = pFirst + 1;
    }
    [[gnu::always_inline]] void TakeRegistersUncounted(Snapshot& saved, uint16_t count, uint16_t filled)
    {
        saved.First = pFirst;
        saved.Second = pSecond;
        pFirst = pSecond;
        pSecond = pFirst + count;
        for (Value* v = pFirst + filled; v < pSecond; ++v)
            new (v) Value();
    }
    [[gnu::always_inline]] void RestoreAreaUncounted(const Snapshot& saved)
    {
        while (pFirst > saved.First)
        {
            pFirst->~Value();
            --pFirst;
        }
        pFirst = saved.First;
        pSecond = saved.Second;
    }
    [[gnu::always_inline]] void RestoreRegistersUncounted(const Snapshot& saved)
    {
        for (Value* v = pSecond; v-- > pFirst;)
            v->~Value();
        pFirst = saved.First;
        pSecond = saved.Second;
    }
    // Releases the area's values and puts saved back (the area must be the innermost one).
    void Restore(const Snapshot& saved)
    {
        if (StackMode == Mode_Stack)
            RestoreArea(saved);
        else
            RestoreRegisters(saved);
    }
    [[gnu::always_inline]] void RestoreArea(const Snapshot& saved)
    {
        if (!pPage) return;
        // An area left empty (the top back at the saved one, which the current page then holds)
        // has nothing to release.
        if (pFirst != saved.First) ReleaseToMark(saved.First);
        EndArea(saved);
    }
    [[gnu::always_inline]] void RestoreRegisters(const Snapshot& saved)
    {
        if (!pPage) return;
        for (Value* v = pSecond; v-- > pFirst;)
            v->~Value();
        EndArea(saved);
    }

    // A free page with room for count values (unlinked from the free list), else a new one; null when
    // the heap refuses.
    Page* AcquirePage(uint16_t count);
    // Releases the values from the top down to the one just above mark; a mark outside the current
    // page releases the whole current page from the top down.
    [[gnu::always_inline]] void ReleaseToMark(const Value* mark)
    {
        Value* const floor = mark && pPage->Holds(mark) ? const_cast<Value*>(mark) : pPage->First() - 1;
        while (pFirst > floor)
        {
            pFirst->~Value();
            --pFirst;
        }
    }
    // Pops and releases count values (operand and scope stacks); inline, as every routine ends so.
    void PopBack(unsigned count)
    {
        for (; count; --count)
        {
            pFirst->ReleaseRefInline();
            --pFirst;
        }
    }

    // Operand and scope stacks: the last live value and the start of the innermost area.
    Value* GetTop() const { return pFirst; }
    Value** GetTopAddress() { return &pFirst; }
    void SetTop(Value* top) { pFirst = top; }
    Value* GetAreaStart() const { return pSecond; }
    // The register file: the innermost frame's registers and their end.
    Value* GetRegisters() const { return pFirst; }
    Value* GetRegistersEnd() const { return pSecond; }

    Page* GetCurrentPage() const { return pPage; }
    MemoryHeap* GetHeap() const { return pHeap; }
    uint64_t GetFreePageCount() const;
    uint64_t GetPageCount() const;

private:
    [[gnu::always_inline]] void EndArea(const Snapshot& saved)
    {
        if (pPage->UseCount) --pPage->UseCount;
        if (pPage->UseCount == 0 && pPage != pFirstPage) DropCurrentPage();
        pFirst = saved.First;
        pSecond = saved.Second;
    }
    // Links a page with room for count values after the current one and makes it current; its first
    // value, or null when the heap refuses.
    Value* TakeNextPage(uint16_t count);
    // The current page goes to the free list; its previous page becomes current.
    void DropCurrentPage();
    void FreePage(Page* page);

    Value* pFirst = nullptr;
    Value* pSecond = nullptr;
    Page* pPage = nullptr;
    Value* pEnd = nullptr; // the current page's End(), read by every reservation
    Page* pFreePages = nullptr;
    MemoryHeap* pHeap;
    Page* pFirstPage = nullptr;
    Mode StackMode;
};

// One call's copy of its arguments: count values from the machine's argument stack (a register-mode
// stack), undefined, or left for the caller to write when filled is set. Given back, their values
// released, when the area goes; areas nest as the calls that make them do. So a call takes nothing
// from the heap once the stack's pages exist; only a count past a page's reach takes a heap block.
// Errors: Get() is null when no room can be had.
class ArgumentArea
{
public:
    static constexpr unsigned MaxStackCount = 0xFFFF;

    [[gnu::always_inline]] ArgumentArea(PagedValueStack& stack, unsigned count, bool filled = false)
        : pStack(&stack), Count(count)
    {
        if (__builtin_expect(count <= MaxStackCount, 1) &&
            stack.ReserveRegisters(Saved, uint16_t(count), filled ? uint16_t(count) : 0))
            pValues = stack.GetRegisters();
        else
            TakeHeapBlock(filled);
    }
    [[gnu::always_inline]] ~ArgumentArea()
    {
        if (__builtin_expect(pStack != nullptr, 1))
            pStack->RestoreRegisters(Saved);
        else if (pValues)
            FreeHeapBlock();
    }
    ArgumentArea(const ArgumentArea&) = delete;
    ArgumentArea& operator=(const ArgumentArea&) = delete;

    Value* Get() const { return pValues; }

private:
    // The stack had no room (a page the heap refused, or a count past a page): a heap block, or null.
    void TakeHeapBlock(bool filled);
    void FreeHeapBlock();

    PagedValueStack* pStack;
    Value* pValues = nullptr;
    unsigned Count;
    MemoryHeap* pHeap = nullptr;
    PagedValueStack::Snapshot Saved;
};

} // namespace Lodestone::Fx::AS3
