#include "kernel/StringBuffer.h"

#include "kernel/AllocFailure.h"
#include "kernel/MemoryHeap.h"
#include "kernel/UTF8Util.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Lodestone
{

StringBuffer::StringBuffer(MemoryHeap* heap)
    : Bytes(nullptr), ByteSize(0), Capacity(0), Granularity(512), CharsEqualBytes(false), pHeap(heap)
{
}

StringBuffer::StringBuffer(const char* text, MemoryHeap* heap) : StringBuffer(heap)
{
    *this = text;
}

StringBuffer::StringBuffer(const char* bytes, size_t size, MemoryHeap* heap) : StringBuffer(heap)
{
    AppendString(bytes, intptr_t(size));
}

StringBuffer::~StringBuffer()
{
    Memory::Free(Bytes);
}

bool StringBuffer::Grow(size_t n, bool geometric)
{
    if (n < Capacity) return true;
    if (n > SIZE_MAX - Granularity)
    {
        Detail::ReportRefusedBlock("StringBuffer", SIZE_MAX);
        return false;
    }
    const size_t least = (n + Granularity) & ~(Granularity - 1);
    // Doubling keeps a text built piece by piece linear: each byte is copied a bounded number of
    // times however long the text gets.
    const size_t wanted = geometric && Capacity <= SIZE_MAX / 2 ? std::max(least, Capacity * 2) : least;
    char* bytes = nullptr;
    for (size_t capacity : {wanted, least})
    {
        if (Bytes)
            bytes = static_cast<char*>(Memory::Realloc(Bytes, capacity));
        else
        {
            MemoryHeap* heap = pHeap ? pHeap : Memory::GetGlobalHeap();
            bytes = static_cast<char*>(heap->Alloc(capacity, nullptr));
        }
        if (bytes)
        {
            Bytes = bytes;
            Capacity = capacity;
            return true;
        }
        // A heap near its limit may still give the least block.
        if (capacity == least) break;
    }
    Detail::ReportRefusedBlock("StringBuffer", least);
    return false;
}

size_t StringBuffer::OffsetInBlock(const void* p) const
{
    uintptr_t a = uintptr_t(p), start = uintptr_t(Bytes);
    return Bytes && a >= start && a - start < Capacity ? size_t(a - start) : NotInBlock;
}

void StringBuffer::Reserve(size_t n)
{
    Grow(n, false);
}

void StringBuffer::Resize(size_t n)
{
    if (!Grow(n)) return;
    ByteSize = n;
    CharsEqualBytes = false;
    Bytes[n] = 0;
}

void StringBuffer::AppendChar(uint32_t ch)
{
    char buf[8];
    intptr_t n = 0;
    UTF8Util::EncodeChar(buf, sizeof(buf), &n, ch);
    AppendString(buf, n);
}

void StringBuffer::AppendFormat(const char* fmt, ...)
{
    char text[256];
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (n >= 0 && size_t(n) < sizeof text)
        AppendString(text, n);
    else if (n > 0)
    {
        // Longer texts are formatted once more into a block of their own: an argument may point into
        // this buffer's block, which growth moves and which the text must not be written over.
        char* scratch = static_cast<char*>(Memory::Alloc(size_t(n) + 1));
        if (scratch)
        {
            std::vsnprintf(scratch, size_t(n) + 1, fmt, again);
            AppendString(scratch, n);
            Memory::Free(scratch);
        }
        else
            Detail::ReportRefusedBlock("StringBuffer", size_t(n) + 1);
    }
    va_end(again);
}

void StringBuffer::AppendString(const char* bytes, intptr_t size)
{
    if (!bytes || size == 0) return;
    size_t n = size < 0 ? std::strlen(bytes) : size_t(size);
    size_t old = ByteSize;
    // The source may be this buffer's own text, and growth may move the block.
    size_t offset = OffsetInBlock(bytes);
    if (!Grow(n > SIZE_MAX - old ? SIZE_MAX : old + n)) return;
    if (offset != NotInBlock) bytes = Bytes + offset;
    std::memmove(Bytes + old, bytes, n);
    Resize(old + n);
}

void StringBuffer::AppendString(const char16_t* text, intptr_t count)
{
    if (!text) return;
    size_t n = size_t(UTF8Util::GetEncodeStringSize(text, count));
    if (n == 0) return;
    if (OffsetInBlock(text) != NotInBlock)
    {
        // Text from this block could be written over by its own encoding: encoded apart first.
        char* scratch = static_cast<char*>(Memory::Alloc(n + 1));
        if (!scratch)
        {
            Detail::ReportRefusedBlock("StringBuffer", n + 1);
            return;
        }
        UTF8Util::EncodeString(scratch, intptr_t(n + 1), text, count);
        AppendString(scratch, intptr_t(n));
        Memory::Free(scratch);
        return;
    }
    size_t old = ByteSize;
    if (!Grow(n > SIZE_MAX - old ? SIZE_MAX : old + n)) return;
    UTF8Util::EncodeString(Bytes + old, intptr_t(n + 1), text, count);
    Resize(old + n);
}

StringBuffer& StringBuffer::operator=(const char* text)
{
    size_t n = text ? std::strlen(text) : 0;
    size_t offset = OffsetInBlock(text);
    if (!Grow(n)) return *this;
    if (offset != NotInBlock) text = Bytes + offset;
    if (n) std::memmove(Bytes, text, n);
    Resize(n);
    return *this;
}

size_t StringBuffer::GetLength() const
{
    if (CharsEqualBytes || !Bytes) return ByteSize;
    size_t length = size_t(UTF8Util::GetLength(Bytes, intptr_t(ByteSize)));
    CharsEqualBytes = length == ByteSize;
    return length;
}

} // namespace Lodestone
