#pragma once
// A growable, NUL-terminated UTF-8 byte buffer for building text piece by piece before handing it
// to a String. Its capacity is a multiple of Granularity (512) bytes; growth for more text at least
// doubles it, so building a text piece by piece stays linear. Its block is first allocated in the heap
// given at construction (null: the global heap) and afterwards reallocated where it lives.
// Appends and assignment accept text from the buffer's own block.
// Threading: one buffer, one thread. Errors: a block the heap refuses, or a size that would wrap,
// leaves the buffer as it was and is logged (debug builds assert).
#include <cstddef>
#include <cstdint>

namespace Lodestone
{

class MemoryHeap;

class StringBuffer
{
public:
    explicit StringBuffer(MemoryHeap* heap = nullptr);
    StringBuffer(const char* text, MemoryHeap* heap = nullptr);
    StringBuffer(const char* bytes, size_t size, MemoryHeap* heap = nullptr);
    StringBuffer(const StringBuffer&) = delete;
    StringBuffer& operator=(const StringBuffer&) = delete;
    ~StringBuffer();

    // Capacity becomes the smallest multiple of the granularity above n (when n >= Capacity).
    void Reserve(size_t n);
    void Resize(size_t n);
    void Clear() { Resize(0); }

    void AppendChar(uint32_t ch);
    void AppendString(const char* bytes, intptr_t size = -1);
    void AppendString(const char16_t* text, intptr_t count = -1);
    // printf-style; arguments may point into this buffer's block.
    void AppendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    StringBuffer& operator=(const char* text);

    size_t GetLength() const;
    size_t GetSize() const { return ByteSize; }
    size_t GetCapacity() const { return Capacity; }
    // Null until the first growth.
    const char* ToCStr() const { return Bytes; }
    char* GetBuffer() { return Bytes; }

private:
    // Room for n bytes and the terminator; geometric: at least twice the capacity (the least block
    // when the heap refuses that). False when the heap refused the block (the buffer is unchanged).
    bool Grow(size_t n, bool geometric = true);
    static constexpr size_t NotInBlock = ~size_t(0);
    // Where p lies in this buffer's block, or NotInBlock.
    size_t OffsetInBlock(const void* p) const;

    char* Bytes;
    size_t ByteSize;
    size_t Capacity;
    size_t Granularity;
    mutable bool CharsEqualBytes;
    MemoryHeap* pHeap;
};

} // namespace Lodestone
