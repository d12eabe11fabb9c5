#pragma once
// The machine's arrays: script values, counted pointers, word code and bytes.
//
// Growth (all of them): capacities are raised to the next multiple of 4 and a capacity of 0 frees
// the block. Resizing to n below the size drops elements (released by the releasing forms) and, when
// n is below half the capacity, shrinks the capacity to n; resizing above the capacity reserves
// n + n/4. DataBuffer::Reserve only grows.
//
// Blocks are allocated in a given heap (or the heap that owns the array's owner) and reallocated and
// freed through the global heap, which finds the owning heap.
// Threading: the movie's script thread (socket buffers under their connection's lock).
// Errors: a block the heap refuses leaves the array unchanged and the operation answers false.
#include "fx/as3/vm/Value.h"
#include "kernel/MemoryHeap.h"
#include "kernel/Stats.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace Lodestone::Fx::AS3
{

namespace Detail
{
// Sets a block's capacity (raised to a multiple of 4; 0 frees). A first block comes from heap, or
// from the heap that owns owner, or from the global heap.
bool SetBlockCapacity(void** data, uint64_t* capacity, uint64_t n, size_t elementSize, MemoryHeap* heap,
                      const void* owner, uint32_t statId);
} // namespace Detail

// Script values. The first form (made with a heap) only moves its size: the interpreter's stacks and
// argument arrays construct and release the values themselves. The second form (made with a count)
// lives on the global heap, constructs undefined values, and releases the values it drops and holds.
class ValueArray
{
public:
    explicit ValueArray(MemoryHeap* heap = nullptr) : pHeap(heap) {}
    explicit ValueArray(uint64_t count);
    ~ValueArray();
    ValueArray(const ValueArray&) = delete;
    ValueArray& operator=(const ValueArray&) = delete;

    bool SetCapacity(MemoryHeap* heap, uint64_t capacity);
    // Changes the size without constructing or releasing values.
    bool Resize(uint64_t size);
    // Releases dropped values, makes added ones undefined.
    bool ResizeDestroying(uint64_t size);
    // Grows by one undefined value; null when memory ran out.
    Value* PushDefault()
    {
        if (!Resize(Size + 1)) return nullptr;
        return new (Data + Size - 1) Value();
    }

    uint64_t GetSize() const { return Size; }
    uint64_t GetCapacity() const { return Capacity; }
    Value* GetDataPtr() { return Data; }
    Value& operator[](uint64_t i) { return Data[i]; }
    const Value& operator[](uint64_t i) const { return Data[i]; }
    // Reports every value held, for the owner's ForEachChild_GC.
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor);

private:
    bool Grow(uint64_t size);

    Value* Data = nullptr;
    uint64_t Size = 0;
    uint64_t Capacity = 0;
    MemoryHeap* pHeap;
    bool OwnsValues = false;
};

// A call's arguments taken off the operand stack: eight inline values, more in a heap array.
class ReadValueArgs
{
public:
    // Moves the top count values (the last at *top) in without touching counts and lowers *top by
    // count. Above eight values the array is allocated in heap.
    ReadValueArgs(Value** top, uint32_t count, MemoryHeap* heap);
    // Releases every value held and frees the array block.
    ~ReadValueArgs();
    ReadValueArgs(const ReadValueArgs&) = delete;
    ReadValueArgs& operator=(const ReadValueArgs&) = delete;

    uint32_t GetCount() const { return Count; }
    Value* GetValues() { return Count <= InlineCount ? Inline() : Heap.GetDataPtr(); }

private:
    enum : uint32_t
    {
        InlineCount = 8
    };
    Value* Inline() { return reinterpret_cast<Value*>(InlineStorage); }

    uint32_t Count;
    alignas(Value) unsigned char InlineStorage[InlineCount * sizeof(Value)];
    ValueArray Heap;
};

// A one-block value stack: Top is one element below Base while empty.
class ValueStack
{
public:
    ValueStack() = default;
    // Pops and releases every value, then frees the block.
    ~ValueStack();
    ValueStack(const ValueStack&) = delete;
    ValueStack& operator=(const ValueStack&) = delete;

    // Allocates room for count values in the heap that owns owner, once.
    bool Reserve(const void* owner, uint32_t count);
    void PushBack(const Value& v)
    {
        ++pTop;
        new (pTop) Value(v);
    }
    void PopBack()
    {
        pTop->~Value();
        --pTop;
    }
    Value& Back() { return *pTop; }
    Value** GetTopAddress() { return &pTop; }
    uint32_t GetSize() const { return pBase ? uint32_t(pTop + 1 - pBase) : 0; }
    uint32_t GetCapacity() const { return Capacity; }

private:
    Value* pTop = nullptr;
    Value* pBase = nullptr;
    uint32_t Capacity = 0;
};

// 8-byte elements with an explicit heap. Elements are value-initialised when added and destroyed
// when dropped, so counted pointers (SPtr, Ptr) are released; plain elements cost nothing.
template <class T, uint32_t StatId = Stat_Mem_General>
class ArrayLH
{
    static_assert(sizeof(T) == 8, "ArrayLH holds 8-byte elements");

public:
    explicit ArrayLH(MemoryHeap* heap = nullptr) : pHeap(heap) {}
    ~ArrayLH()
    {
        Destroy(0, Size);
        Memory::Free(Data);
    }
    ArrayLH(const ArrayLH&) = delete;
    ArrayLH& operator=(const ArrayLH&) = delete;

    bool SetCapacity(MemoryHeap* heap, uint64_t capacity)
    {
        if (heap) pHeap = heap;
        if (capacity < Size) capacity = Size;
        void* data = Data;
        if (!Detail::SetBlockCapacity(&data, &Capacity, capacity, sizeof(T), pHeap, this, StatId))
            return false;
        Data = static_cast<T*>(data);
        return true;
    }
    bool Resize(uint64_t n)
    {
        if (n < Size)
        {
            Destroy(n, Size);
            Size = n;
            if (n < Capacity / 2) SetCapacity(nullptr, n);
            return true;
        }
        if (n > Capacity && !SetCapacity(nullptr, n + n / 4)) return false;
        for (uint64_t i = Size; i < n; ++i)
            new (Data + i) T();
        Size = n;
        return true;
    }
    bool PushBack(const T& v)
    {
        const T copy(v);
        if (!Resize(Size + 1)) return false;
        Data[Size - 1] = copy;
        return true;
    }

    uint64_t GetSize() const { return Size; }
    uint64_t GetCapacity() const { return Capacity; }
    T& operator[](uint64_t i) { return Data[i]; }
    const T& operator[](uint64_t i) const { return Data[i]; }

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
    MemoryHeap* pHeap;
};

// A method's word code: 8-byte words in the heap that owns the array's owner.
class WordCodeArray
{
public:
    WordCodeArray() = default;
    ~WordCodeArray() { Memory::Free(Data); }
    WordCodeArray(const WordCodeArray&) = delete;
    WordCodeArray& operator=(const WordCodeArray&) = delete;

    bool SetCapacity(const void* owner, uint64_t capacity);
    bool Resize(uint64_t n);
    bool PushBack(uint64_t word)
    {
        if (!Resize(Size + 1)) return false;
        Data[Size - 1] = word;
        return true;
    }

    uint64_t GetSize() const { return Size; }
    uint64_t GetCapacity() const { return Capacity; }
    uint64_t* GetDataPtr() { return Data; }
    uint64_t& operator[](uint64_t i) { return Data[i]; }

private:
    uint64_t* Data = nullptr;
    uint64_t Size = 0;
    uint64_t Capacity = 0;
};

// Bytes in the heap of the buffer's owner (the buffer lives inside its owner).
class DataBuffer
{
public:
    DataBuffer() = default;
    ~DataBuffer() { Memory::Free(Data); }
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;

    // Only grows: a length at or below the capacity changes nothing.
    bool Reserve(const void* owner, uint64_t length);
    // Above the capacity reserves n + n/4; a smaller n keeps the capacity.
    bool Resize(uint64_t n);
    bool Append(const void* bytes, uint64_t length);

    uint64_t GetSize() const { return Size; }
    uint64_t GetCapacity() const { return Capacity; }
    uint8_t* GetDataPtr() { return Data; }
    const uint8_t* GetDataPtr() const { return Data; }

private:
    uint8_t* Data = nullptr;
    uint64_t Size = 0;
    uint64_t Capacity = 0;
};

} // namespace Lodestone::Fx::AS3
