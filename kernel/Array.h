#pragma once
// The runtime's dynamic arrays and the inline-buffer allocator.
//
// An array is {data, size, capacity}; the capacity is 0 or a multiple of the policy's granularity.
// Growing past the capacity reserves n + n/4 places; shrinking below half the capacity reallocates
// to the new size (granularity-4 policies), and size 0 frees the block. Elements are moved by
// copying their bytes, so element types must be movable that way (plain values, String, Ptr and
// records of these).
// Heaps: ArrayPOD and Array allocate in the global heap; ArrayLH in the heap that holds the array
// object itself (so the elements live next to their owner). Every block goes back through the
// global heap, which finds its heap from the address. ArrayStaticBuff carves its blocks from an
// inline-buffer allocator and moves to a heap block once the buffer is used up.
// Errors: a block the heap refuses leaves the array unchanged (Reserve, Resize and PushBack return
// false) and is logged; debug builds assert.
#include "kernel/AllocFailure.h"
#include "kernel/MemoryHeap.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace Lodestone
{

class InlineBufferAllocator;

// Where an array's blocks come from. The first block comes from Alloc; later ones from Realloc
// (told the old block's size), and Free returns the last one.
struct ArrayHeapGlobal
{
    static void* Alloc(const void*, size_t bytes)
    {
        AllocInfo info(2);
        return Memory::Alloc(bytes, &info);
    }
    // The global heap moves a block within its own heap.
    static void* Realloc(void* p, size_t, size_t bytes) { return Memory::Realloc(p, bytes); }
    static void Free(void* p) { Memory::Free(p); }
};

struct ArrayHeapLocal : ArrayHeapGlobal
{
    static void* Alloc(const void* owner, size_t bytes)
    {
        AllocInfo info(2);
        // An owner outside every heap (an array on the stack) falls back to the global heap.
        MemoryHeap* heap = Memory::GetAllocHeap(owner);
        return (heap ? heap : Memory::GetGlobalHeap())->Alloc(bytes, &info);
    }
};

// Blocks carved from an inline-buffer allocator (defined below); blocks inside its buffer are
// left behind on growth, blocks it took from a heap are freed.
class ArrayHeapInline
{
public:
    explicit ArrayHeapInline(InlineBufferAllocator* allocator) : pAllocator(allocator) {}
    void* Alloc(const void*, size_t bytes);
    void* Realloc(void* p, size_t oldBytes, size_t bytes);
    void Free(void* p);

private:
    InlineBufferAllocator* pAllocator;
};

// Granularity-4 arrays shrink below half their capacity and free their block at size 0.
struct ArrayPolicyShrink
{
    static constexpr uint64_t Granularity = 4;
    static constexpr bool Shrinks = true;
};

// The waitable handler arrays: granularity 16, the block only grows and is freed by the destructor.
struct ArrayPolicyNoShrink
{
    static constexpr uint64_t Granularity = 16;
    static constexpr bool Shrinks = false;
};

template <class T, class HeapPolicy, class SizePolicy = ArrayPolicyShrink, bool ValueInit = true>
class ArrayData : private HeapPolicy
{
public:
    ArrayData() = default;
    // For policies that carry state (the inline-buffer allocator).
    explicit ArrayData(const HeapPolicy& heap) : HeapPolicy(heap) {}
    ArrayData(const ArrayData&) = delete;
    ArrayData& operator=(const ArrayData&) = delete;
    ~ArrayData()
    {
        Destroy(0, Size);
        if (Data) HeapPolicy::Free(Data);
    }

    uint64_t GetSize() const { return Size; }
    uint64_t GetCapacity() const { return Capacity; }
    T* GetDataPtr() { return Data; }
    const T* GetDataPtr() const { return Data; }
    T& operator[](uint64_t i) { return Data[i]; }
    const T& operator[](uint64_t i) const { return Data[i]; }
    T& Back() { return Data[Size - 1]; }
    T* begin() { return Data; }
    T* end() { return Data + Size; }
    const T* begin() const { return Data; }
    const T* end() const { return Data + Size; }

    // Sets the capacity (rounded up to the granularity; 0 frees the block). Never below the size.
    bool Reserve(uint64_t capacity)
    {
        if (!SizePolicy::Shrinks && capacity <= Capacity) return true;
        if (capacity < Size) capacity = Size;
        if (capacity == Capacity) return true;
        if (capacity == 0)
        {
            if (Data) HeapPolicy::Free(Data);
            Data = nullptr;
            Capacity = 0;
            return true;
        }
        const uint64_t g = SizePolicy::Granularity;
        capacity = (capacity + g - 1) / g * g;
        if (capacity == Capacity) return true;
        void* block = nullptr;
        size_t bytes = 0;
        if (capacity <= SIZE_MAX / 2 / sizeof(T))
        {
            bytes = size_t(capacity * sizeof(T));
            block = Data ? HeapPolicy::Realloc(Data, size_t(Capacity * sizeof(T)), bytes)
                         : HeapPolicy::Alloc(this, bytes);
        }
        if (!block)
        {
            Detail::ReportRefusedBlock("Array", bytes ? bytes : SIZE_MAX);
            return false;
        }
        Data = static_cast<T*>(block);
        Capacity = capacity;
        return true;
    }

    bool Resize(uint64_t n)
    {
        if (n < Size)
        {
            Destroy(n, Size);
            Size = n;
            if (SizePolicy::Shrinks && n < Capacity / 2)
                Reserve(n); // a refused smaller block keeps the larger one
            return true;
        }
        if (n > Capacity && !Reserve(n + n / 4)) return false;
        for (uint64_t i = Size; i < n; ++i)
        {
            if constexpr (ValueInit)
                new (Data + i) T();
            else
                new (Data + i) T;
        }
        Size = n;
        return true;
    }

    bool PushBack(const T& value)
    {
        // value may live in this array: copy it before the block can move.
        alignas(T) unsigned char copy[sizeof(T)];
        std::memcpy(static_cast<void*>(copy), static_cast<const void*>(&value), sizeof(T));
        uint64_t n = Size + 1;
        if (n > Capacity && !Reserve(n + n / 4)) return false;
        new (Data + Size) T(*reinterpret_cast<const T*>(copy));
        Size = n;
        return true;
    }

    void RemoveAt(uint64_t index)
    {
        assert(index < Size);
        if (index >= Size) return;
        if (Size == 1)
        {
            Resize(0);
            return;
        }
        Data[index].~T();
        std::memmove(static_cast<void*>(Data + index), static_cast<const void*>(Data + index + 1),
                     size_t(Size - index - 1) * sizeof(T));
        --Size;
    }

    void Clear() { Resize(0); }
    void ClearAndRelease() { Resize(0); }

private:
    void Destroy(uint64_t from, uint64_t to)
    {
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (uint64_t i = to; i-- > from;)
                Data[i].~T();
    }

    T* Data = nullptr;
    uint64_t Size = 0;
    uint64_t Capacity = 0;
};

// Plain records in the global heap; new elements are left uninitialised.
template <class T>
using ArrayPOD = ArrayData<T, ArrayHeapGlobal, ArrayPolicyShrink, false>;
// Plain records in the heap that holds the array object.
template <class T>
using ArrayLHPOD = ArrayData<T, ArrayHeapLocal, ArrayPolicyShrink, false>;
// Elements with constructors (new ones are value-initialised: empty strings, null pointers).
template <class T>
using Array = ArrayData<T, ArrayHeapGlobal, ArrayPolicyShrink, true>;
// In the heap that holds the array object.
template <class T>
using ArrayLH = ArrayData<T, ArrayHeapLocal, ArrayPolicyShrink, true>;
// Granularity 16; never shrinks.
template <class T>
using ArrayNoShrink = ArrayData<T, ArrayHeapGlobal, ArrayPolicyNoShrink, true>;

// The sized instances: bytes, and plain records of 8, 16 and 64 bytes.
template <class T, size_t Bytes>
struct SizedRecord
{
    static_assert(sizeof(T) == Bytes, "a sized array holds records of exactly its size");
    using Type = T;
};
using UByte = uint8_t;
using ArrayLH1 = ArrayLHPOD<UByte>;
template <class T>
using ArrayPOD8 = ArrayPOD<typename SizedRecord<T, 8>::Type>;
template <class T>
using ArrayPOD64 = ArrayPOD<typename SizedRecord<T, 64>::Type>;
template <class T>
using ArrayLH8 = ArrayLHPOD<typename SizedRecord<T, 8>::Type>;
template <class T>
using ArrayLH16 = ArrayLHPOD<typename SizedRecord<T, 16>::Type>;

// A 512-byte buffer inside its owner from which small objects are carved in 8-byte steps; once it
// is used up, blocks come from the fall-back heap (the global heap when none). Blocks inside the
// buffer are never freed one by one: the buffer dies with its owner.
class InlineBufferAllocator
{
public:
    static constexpr size_t BufferSize = 512;

    explicit InlineBufferAllocator(MemoryHeap* heap = nullptr) : pHeap(heap), Cursor(Buffer), Free(BufferSize)
    {
    }
    InlineBufferAllocator(const InlineBufferAllocator&) = delete;
    InlineBufferAllocator& operator=(const InlineBufferAllocator&) = delete;

    void* Alloc(size_t size)
    {
        if (Free < size)
        {
            MemoryHeap* heap = pHeap ? pHeap : Memory::GetGlobalHeap();
            return heap->Alloc(size, 8);
        }
        unsigned char* block = Cursor;
        size_t used = size_t(block - Buffer) + size;
        used = (used + 7) & ~size_t(7);
        Cursor = Buffer + used;
        Free = used >= BufferSize ? 0 : BufferSize - used;
        return block;
    }

    void FreeBuffer(void* p)
    {
        auto* b = static_cast<unsigned char*>(p);
        if (b < Buffer || b >= Buffer + BufferSize) Memory::Free(p);
    }

    size_t GetFreeBytes() const { return Free; }
    bool Holds(const void* p) const
    {
        auto* b = static_cast<const unsigned char*>(p);
        return b >= Buffer && b < Buffer + BufferSize;
    }

private:
    MemoryHeap* pHeap;
    alignas(16) unsigned char Buffer[BufferSize];
    unsigned char* Cursor;
    size_t Free;
};

inline void* ArrayHeapInline::Alloc(const void*, size_t bytes)
{
    return pAllocator->Alloc(bytes);
}

inline void* ArrayHeapInline::Realloc(void* p, size_t oldBytes, size_t bytes)
{
    void* block = pAllocator->Alloc(bytes);
    if (!block) return nullptr;
    std::memcpy(block, p, oldBytes < bytes ? oldBytes : bytes);
    pAllocator->FreeBuffer(p);
    return block;
}

inline void ArrayHeapInline::Free(void* p)
{
    pAllocator->FreeBuffer(p);
}

// An array whose blocks come from an inline-buffer allocator (usually its owner's): small arrays
// cost no heap block. The allocator must outlive the array.
template <class T>
class ArrayStaticBuff : public ArrayData<T, ArrayHeapInline, ArrayPolicyShrink, true>
{
public:
    explicit ArrayStaticBuff(InlineBufferAllocator* allocator)
        : ArrayData<T, ArrayHeapInline, ArrayPolicyShrink, true>(ArrayHeapInline(allocator))
    {
    }
};

} // namespace Lodestone
