#pragma once
// While a GlobalHeapRefuser lives, the global heap refuses every allocation made in the heap of an
// owner (AllocAutoHeap): the way to reach the "no memory" paths of code that allocates beside its
// owner. Everything else is forwarded to the real global heap.
#include "tests/kernel/ForwardingHeap.h"

namespace LsTest
{

class RefusingHeap final : public ForwardingHeap
{
public:
    using ForwardingHeap::ForwardingHeap;

    int Refused = 0;

    void* AllocAutoHeap(const void*, std::size_t, std::size_t, const Lodestone::AllocInfo*) override
    {
        ++Refused;
        return nullptr;
    }
    void* AllocAutoHeap(const void*, std::size_t, const Lodestone::AllocInfo*) override
    {
        ++Refused;
        return nullptr;
    }
};

class GlobalHeapRefuser
{
public:
    GlobalHeapRefuser() : Heap(Lodestone::Memory::pGlobalHeap) { Lodestone::Memory::pGlobalHeap = &Heap; }
    ~GlobalHeapRefuser() { Lodestone::Memory::pGlobalHeap = Heap.Inner; }
    GlobalHeapRefuser(const GlobalHeapRefuser&) = delete;
    GlobalHeapRefuser& operator=(const GlobalHeapRefuser&) = delete;

    RefusingHeap Heap;
};

} // namespace LsTest
