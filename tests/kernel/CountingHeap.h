#pragma once
// Counts the heap operations of the code under test: while a GlobalHeapCounter lives, the global
// heap pointer names a wrapper that forwards every operation to the real global heap and counts
// allocations and frees. Small blocks never reach the system allocator, so this is the way to see
// every block a string or container asks for.
#include "tests/kernel/ForwardingHeap.h"

namespace LsTest
{

class CountingHeap final : public ForwardingHeap
{
public:
    using ForwardingHeap::ForwardingHeap;

    int Allocs = 0; // Alloc and AllocAutoHeap
    int Reallocs = 0;
    int Frees = 0;             // non-null blocks
    bool RefuseAllocs = false; // Alloc, AllocAutoHeap and Realloc answer null (still counted)

    void* Alloc(std::size_t size, std::size_t align, const Lodestone::AllocInfo* info) override
    {
        ++Allocs;
        return RefuseAllocs ? nullptr : Inner->Alloc(size, align, info);
    }
    void* Alloc(std::size_t size, const Lodestone::AllocInfo* info) override
    {
        ++Allocs;
        return RefuseAllocs ? nullptr : Inner->Alloc(size, info);
    }
    void* Realloc(void* p, std::size_t newSize) override
    {
        ++Reallocs;
        return RefuseAllocs ? nullptr : Inner->Realloc(p, newSize);
    }
    void Free(void* p) override
    {
        Frees += p != nullptr;
        Inner->Free(p);
    }
    void* AllocAutoHeap(const void* owner, std::size_t size, std::size_t align,
                        const Lodestone::AllocInfo* info) override
    {
        ++Allocs;
        return RefuseAllocs ? nullptr : Inner->AllocAutoHeap(owner, size, align, info);
    }
    void* AllocAutoHeap(const void* owner, std::size_t size, const Lodestone::AllocInfo* info) override
    {
        ++Allocs;
        return RefuseAllocs ? nullptr : Inner->AllocAutoHeap(owner, size, info);
    }
    // Blocks of the global heap answer the wrapper, so sharing decisions see one heap.
    Lodestone::MemoryHeap* GetAllocHeap(const void* p) override
    {
        Lodestone::MemoryHeap* heap = Inner->GetAllocHeap(p);
        return heap == Inner ? this : heap;
    }
};

// Installs a CountingHeap as the global heap for its lifetime.
class GlobalHeapCounter
{
public:
    GlobalHeapCounter() : Heap(Lodestone::Memory::pGlobalHeap) { Lodestone::Memory::pGlobalHeap = &Heap; }
    ~GlobalHeapCounter() { Lodestone::Memory::pGlobalHeap = Heap.Inner; }
    GlobalHeapCounter(const GlobalHeapCounter&) = delete;
    GlobalHeapCounter& operator=(const GlobalHeapCounter&) = delete;

    CountingHeap Heap;
};

} // namespace LsTest
