/*
 * Manages the storage behind the machine's arrays. Value, word-code and byte arrays, along with
 * the pointer arrays templated in the header, get their capacity from one block helper, which
 * commits a new pointer and capacity only on success. Sizes are tracked separately, so each class
 * decides whether slots are constructed or released as the size moves. Call arguments leave the
 * operand stack as raw bytes, carrying their references with them.
 */
#include "fx/as3/vm/VMArray.h"

namespace Lodestone::Fx::AS3
{

bool Detail::SetBlockCapacity(void** data, uint64_t* capacity, uint64_t n, size_t elementSize,
                              MemoryHeap* heap, const void* owner, uint32_t statId)
{
    if (n == 0)
    {
        Memory::Free(*data);
        *data = nullptr;
        *capacity = 0;
        return true;
    }
    // Rounds up to a multiple of 4: 5 becomes 8, while 8 stays 8 and may match the current
    // capacity.
    n = (n + 3) & ~uint64_t(3);
    if (n == *capacity) return true;
    // Keeps the byte count below from wrapping around.
    if (n > SIZE_MAX / 2 / elementSize) return false;
    const size_t bytes = size_t(n) * elementSize;
    void* block;
    // Heap, owner and statistic matter only for a first block; later changes go through the
    // existing one.
    if (*data)
        block = Memory::Realloc(*data, bytes);
    else
    {
        AllocInfo info(statId);
        if (!heap && owner) heap = Memory::GetAllocHeap(owner);
        if (!heap) heap = Memory::GetGlobalHeap();
        block = heap->Alloc(bytes, &info);
    }
    if (!block) return false;
    *data = block;
    *capacity = n;
    return true;
}

// ---- ValueArray

ValueArray::ValueArray(uint64_t count) : pHeap(nullptr), OwnsValues(true)
{
    ResizeDestroying(count);
}

ValueArray::~ValueArray()
{
    if (OwnsValues) Value::DestroyArray(Data, Size);
    Memory::Free(Data);
}

void ValueArray::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    for (uint64_t i = 0; i < Size; ++i)
        Data[i].ForEachChild_GC(collector, visitor);
}

bool ValueArray::SetCapacity(MemoryHeap* heap, uint64_t capacity)
{
    if (heap) pHeap = heap;
    // Live elements are never cut off, so a request for 0 frees the block only when the array is
    // empty.
    if (capacity < Size) capacity = Size;
    void* data = Data;
    if (!Detail::SetBlockCapacity(&data, &Capacity, capacity, sizeof(Value), pHeap, nullptr,
                                  Stat_Mem_General))
        return false;
    Data = static_cast<Value*>(data);
    return true;
}

bool ValueArray::Grow(uint64_t size)
{
    return size <= Capacity || SetCapacity(nullptr, size + size / 4);
}

bool ValueArray::Resize(uint64_t size)
{
    if (size < Size)
    {
        // The size drops first because SetCapacity raises any request to at least Size.
        Size = size;
        if (size < Capacity / 2) SetCapacity(nullptr, size); // a refused smaller block keeps the larger
        return true;
    }
    if (!Grow(size)) return false;
    Size = size;
    return true;
}

bool ValueArray::ResizeDestroying(uint64_t size)
{
    const uint64_t old = Size;
    if (size < old)
    {
        // Dropped values are released while their slots still exist; Resize may then shrink the
        // block.
        Value::DestroyArray(Data + size, old - size);
        return Resize(size);
    }
    if (!Grow(size)) return false;
    for (uint64_t i = old; i < size; ++i)
        new (Data + i) Value();
    Size = size;
    return true;
}

// ---- ReadValueArgs

ReadValueArgs::ReadValueArgs(Value** top, uint32_t count, MemoryHeap* heap) : Count(count), Heap(heap)
{
    // *top is the last argument itself, so with three arguments the first lies two slots below it.
    Value* from = *top + 1 - count;
    Value* to = Inline();
    if (count > InlineCount)
    {
        if (!Heap.SetCapacity(heap, count))
        {
            // No room: the arguments are released here rather than lost.
            Value::DestroyArray(from, count);
            // With a zero count the destructor finds nothing to release a second time.
            Count = 0;
            *top -= count;
            return;
        }
        Heap.Resize(count);
        to = Heap.GetDataPtr();
    }
    // The references move with the bytes, so the vacated stack slots must be overwritten without
    // being destroyed.
    std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), sizeof(Value) * count);
    *top -= count;
}

ReadValueArgs::~ReadValueArgs()
{
    // Heap was built without ownership, so its own destructor frees the block but leaves the
    // values to this loop.
    Value* values = GetValues();
    for (uint32_t i = 0; i < Count; ++i)
    {
        values[i].ReleaseRef();
        values[i].SetFlags(values[i].GetFlags() & ~Value::KindMask);
    }
}

// ---- ValueStack

ValueStack::~ValueStack()
{
    if (!pBase) return;
    while (pTop >= pBase)
        PopBack();
    Memory::Free(pBase);
}

bool ValueStack::Reserve(const void* owner, uint32_t count)
{
    if (pBase) return true;
    if (count == 0) return false;
    MemoryHeap* heap = Memory::GetAllocHeap(owner);
    if (!heap) heap = Memory::GetGlobalHeap();
    AllocInfo info(Stat_Mem_General);
    auto* block = static_cast<Value*>(heap->Alloc(sizeof(Value) * count, &info));
    if (!block) return false;
    pBase = block;
    // PushBack increments before it writes, so the first value lands in slot 0.
    pTop = block - 1;
    Capacity = count;
    return true;
}

// ---- WordCodeArray

bool WordCodeArray::SetCapacity(const void* owner, uint64_t capacity)
{
    if (capacity < Size) capacity = Size;
    void* data = Data;
    if (!Detail::SetBlockCapacity(&data, &Capacity, capacity, sizeof(uint64_t), nullptr, owner,
                                  Stat_VM_WordCode))
        return false;
    Data = static_cast<uint64_t*>(data);
    return true;
}

bool WordCodeArray::Resize(uint64_t n)
{
    if (n < Size)
    {
        Size = n;
        if (n < Capacity / 2) SetCapacity(this, n);
        return true;
    }
    // Pushing word by word, the first asks for 1 and gets 4; the fifth asks for 5 + 1 and gets 8.
    if (n > Capacity && !SetCapacity(this, n + n / 4)) return false;
    Size = n;
    return true;
}

// ---- DataBuffer

bool DataBuffer::Reserve(const void* owner, uint64_t length)
{
    // Also keeps a zero length from reaching the helper, which would free the block.
    if (length <= Capacity) return true;
    void* data = Data;
    if (!Detail::SetBlockCapacity(&data, &Capacity, length, 1, nullptr, owner, Stat_MovieView_Other))
        return false;
    Data = static_cast<uint8_t*>(data);
    return true;
}

bool DataBuffer::Resize(uint64_t n)
{
    if (n > Capacity && !Reserve(this, n + n / 4)) return false;
    Size = n;
    return true;
}

bool DataBuffer::Append(const void* bytes, uint64_t length)
{
    const uint64_t n = Size + length;
    // Reserve may move the block, so bytes must not point into this buffer.
    if (n > Capacity && !Reserve(this, n + n / 4)) return false;
    if (length) std::memcpy(Data + Size, bytes, size_t(length));
    Size = n;
    return true;
}

} // namespace Lodestone::Fx::AS3
