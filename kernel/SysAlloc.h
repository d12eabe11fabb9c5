#pragma once
// The system allocator: the only way the heap engine obtains memory from the operating system.
//
// Threading: the engine calls it under the root lock or a heap lock, so an implementation needs no
// lock of its own as long as nothing else shares its state.
// Ownership: the application owns the allocator object; it must outlive the heap engine it started.
// Errors: Alloc and Realloc return null when the system has no memory (a failed Realloc leaves the
// old block valid and unchanged); nothing throws.
// Every size and alignment the engine passes is exact and is passed again on Free and Realloc, so
// an implementation keeps no book of its own.
#include <cstddef>

namespace Lodestone
{

struct HeapDesc;

class SysAllocator
{
public:
    virtual ~SysAllocator() {}

    // Creates the heap root (when none exists) bound to this allocator, then the global heap from
    // rootDesc. True when this call created the global heap.
    virtual bool InitHeapEngine(const HeapDesc& rootDesc);
    // Releases the global heap and every heap below it, then destroys the heap root. True when no
    // leaks were reported.
    virtual bool ShutdownHeapEngine() { return ShutdownHeapEngineBase(); }

    // size bytes aligned to the given power of two; null when the system has no memory.
    virtual void* Alloc(std::size_t size, std::size_t align) = 0;
    // size and align are those of the block's last Alloc or Realloc.
    virtual void Free(void* p, std::size_t size, std::size_t align) = 0;
    // A block of newSize holding the first min(oldSize, newSize) bytes of p; may move. Null when the
    // system has no memory, and then p stays valid.
    virtual void* Realloc(void* p, std::size_t oldSize, std::size_t newSize, std::size_t align) = 0;

protected:
    bool ShutdownHeapEngineBase();
};

// The default system allocator over the C library's aligned allocation.
class AlignedSysAlloc final : public SysAllocator
{
public:
    void* Alloc(std::size_t size, std::size_t align) override;
    void Free(void* p, std::size_t size, std::size_t align) override;
    void* Realloc(void* p, std::size_t oldSize, std::size_t newSize, std::size_t align) override;
};

} // namespace Lodestone
