/*
 * Raises the out-of-memory script error and gathers bytes into a script string. Append reserves
 * room before it copies, so a failed call keeps the earlier text; Finish makes the string, and the
 * destructor frees the block.
 */
#include "fx/as3/classes/NativeSupport.h"

#include "fx/as3/classes/Error.h"
#include "kernel/MemoryHeap.h"

#include <cstring>

namespace Lodestone::Fx::AS3::Classes
{

void ThrowMemoryError(VM& vm)
{
    vm.ThrowErrorInternal(FormatErrorText(1000, vm), *MemoryErrorInfo.Type);
}

TextBuilder::~TextBuilder()
{
    Memory::Free(Data);
}

bool TextBuilder::Reserve(uint64_t size)
{
    if (size > MaxTextBytes) return false;
    if (size <= Capacity) return true;
    // Doubling keeps a long join linear.
    uint64_t capacity = Capacity < 64 ? 64 : Capacity * 2;
    // Doubling may fall short of a large request: with 64 bytes held and 200 needed, 128 is too
    // small, so the capacity becomes exactly 200.
    if (capacity < size) capacity = size;
    if (capacity > MaxTextBytes) capacity = MaxTextBytes;
    void* block = Data   ? Memory::Realloc(Data, size_t(capacity))
                  : Heap ? Heap->Alloc(size_t(capacity))
                         : Memory::Alloc(size_t(capacity));
    if (!block) return false;
    Data = static_cast<char*>(block);
    Capacity = capacity;
    return true;
}

bool TextBuilder::Append(const char* bytes, uint64_t size)
{
    if (size == 0) return true;
    if (!Reserve(Size + size)) return false;
    std::memcpy(Data + Size, bytes, size_t(size));
    Size += size;
    return true;
}

ASString TextBuilder::Finish(VM& vm) const
{
    if (Size == 0) return vm.GetStringManager().CreateEmptyString();
    return vm.GetStringManager().CreateStringN(Data, size_t(Size));
}

} // namespace Lodestone::Fx::AS3::Classes
