#pragma once
// The runtime's UTF-8 text type and the text functions over plain byte ranges.
//
// A String is one pointer to a reference-counted StringData block, with the heap mode in its two
// low bits. Blocks never change once filled (except the length-is-size cache bit), so copies share
// them across threads: copying costs one atomic increment, and every changing operation builds a
// new block in the destination's heap and releases the old one last (so s += s and s = s work).
// Whether two strings may share a block is decided by heap identity only: a plain String made from
// a movie-heap StringLH never holds a block of the movie's heap.
// Every empty string refers to one static block that is never freed.
// Threading: one String object must not be used from two threads at once; different objects may
// share a block freely.
// Errors: a block the heap refuses leaves the string empty and is logged (debug builds assert).
#include <cstddef>
#include <cstdint>

namespace Lodestone
{

class MemoryHeap;
class StringBuffer;

// The shared, counted text block: header, bytes and a terminating NUL in one allocation.
struct StringData
{
    static constexpr uint64_t LengthIsSizeFlag = uint64_t(1) << 63;

    // Bits 0-62: bytes without the terminator; bit 63: the text has as many characters as bytes.
    uint64_t ByteSize;
    volatile int32_t Refs;
    // The text runs past the struct (flexible array); the shared empty block's terminator lies in
    // the struct's tail padding.
    char Bytes[];

    size_t GetSize() const
    {
        return size_t(__atomic_load_n(&ByteSize, __ATOMIC_RELAXED) & ~LengthIsSizeFlag);
    }
    bool LengthIsSize() const
    {
        return (__atomic_load_n(&ByteSize, __ATOMIC_RELAXED) & LengthIsSizeFlag) != 0;
    }
    // Every writer writes the same bit, so concurrent readers of a shared block stay consistent.
    void SetLengthIsSize() { __atomic_fetch_or(&ByteSize, LengthIsSizeFlag, __ATOMIC_RELAXED); }

    void AddRef();
    void Release();

    static constexpr size_t HeaderSize() { return offsetof(StringData, Bytes); }
};

// A non-owning view of a byte range.
struct StringSpan
{
    const char* Bytes = nullptr;
    size_t ByteSize = 0;

    StringSpan() = default;
    StringSpan(const char* bytes, size_t size) : Bytes(bytes), ByteSize(size) {}

    // From the start to the first NUL or separator byte (exclusive), within the span.
    StringSpan GetNextToken(char separator) const;
    // Index of the last occurrence at or before start (-1 or past the end: the whole span); -1 if none.
    intptr_t FindLastChar(char ch, intptr_t start = -1) const;
    // Without leading and trailing white space; {null, 0} when nothing else is left.
    StringSpan TrimWhitespace() const;
};

class String
{
public:
    enum HeapMode : uintptr_t
    {
        HeapMode_Global = 0,  // String: the global heap
        HeapMode_Local = 1,   // StringLH: the heap that holds the string object
        HeapMode_Dynamic = 2, // StringDH: the heap named by the object
        HeapMode_Mask = 3,
    };

    // Writes exactly size bytes of a string built in place.
    class ByteFiller
    {
    public:
        virtual void FillBytes(char* dest, size_t size) = 0;

    protected:
        ~ByteFiller() = default;
    };

    String();
    String(const char* text);
    String(const char* bytes, size_t size);
    explicit String(const StringSpan& span);
    String(const char* a, const char* b, const char* c);
    String(const char16_t* text);
    String(ByteFiller& filler, size_t size);
    String(const String& src);
    ~String();

    String& operator=(const String& src);
    String& operator=(const StringBuffer& buffer);
    String& operator=(const char* text);
    String& operator=(const char16_t* text);
    void AssignString(const char* bytes, size_t size);
    void AssignString(ByteFiller& filler, size_t size);
    void Clear();

    String& operator+=(const String& other);
    String operator+(const String& other) const;
    String operator+(const char* text) const;
    void AppendChar(uint32_t ch);
    void AppendString(const char* bytes, intptr_t size = -1);
    void AppendString(const char16_t* text, intptr_t count = -1);

    size_t GetSize() const { return GetData()->GetSize(); }
    const char* ToCStr() const { return GetData()->Bytes; }
    StringData* GetData() const
    {
        return reinterpret_cast<StringData*>(TaggedData & ~uintptr_t(HeapMode_Mask));
    }
    HeapMode GetHeapMode() const { return HeapMode(TaggedData & HeapMode_Mask); }
    // The heap this string's new blocks come from.
    MemoryHeap* GetHeap() const;

    // Characters; caches "length equals size" in the shared block.
    size_t GetLength() const;
    uint32_t GetCharAt(size_t index) const;
    // Decodes up to and including character index and returns it; *next receives the position
    // after it unless that character is the last one.
    uint32_t GetCharAtWithNext(size_t index, const char** next) const;
    // Decodes at *pos and advances; at the terminator returns 0 and stays there.
    uint32_t GetNextChar(const char** pos) const;
    String Substring(size_t start, size_t end) const;
    String& Remove(size_t start, size_t count = 1);
    String ToLower() const;
    String ToUpper() const;

    // Paths: '/' and '\\' both separate.
    String GetFilename() const;
    String GetPath() const;
    String GetExtension() const;
    bool HasExtension() const;
    String& StripExtension();
    // Position after the first "://", or null.
    static const char* FindProtocolEnd(const char* text);
    String GetProtocol() const;

    // Bytes taken from the last to the first: h = (h * 33) ^ byte. Callers pass 5381.
    static uint64_t BernsteinHash(const void* bytes, size_t size, uint64_t seed = 5381);
    // The same with 'A'-'Z' folded to 'a'-'z'.
    static uint64_t BernsteinHashNoCase(const void* bytes, size_t size, uint64_t seed = 5381);
    static int CompareNoCase(const char* a, const char* b);
    // The first n bytes of the range a against the NUL-terminated b, 'A'-'Z' folded, bytes signed.
    static int CompareNoCase(const char* a, const char* b, size_t n);
    static void EscapeSpecialHTML(const char* bytes, size_t size, String* out);
    static void UnescapeSpecialHTML(const char* bytes, size_t size, String* out);

    bool operator==(const String& other) const;
    bool operator!=(const String& other) const { return !(*this == other); }

protected:
    struct NoInit
    {
    };
    // For the heap-mode subclasses: sets the mode with the empty block.
    String(NoInit, HeapMode mode);
    // Copies src's text into a new block of the destination's heap, or shares it when the heaps
    // agree; used by copy construction and assignment.
    void InitFrom(const String& src);

    // Replaces this string's block, keeping the mode bits, and releases the old block.
    void SetData(StringData* data);
    // A block for size bytes in this string's heap (the empty block for 0); null when refused.
    StringData* AllocData(size_t size) const;
    void AssignFromBytes(const char* bytes, size_t size, bool lengthIsSize);
    void AppendBytes(const char* bytes, size_t size, bool lengthIsSize);

    uintptr_t TaggedData;
};

// Blocks come from the heap that owns the memory holding the string object.
class StringLH : public String
{
public:
    StringLH();
    StringLH(const char* text);
    StringLH(const String& src);
    StringLH(const StringLH& src);
    using String::operator=;
    StringLH& operator=(const StringLH& src)
    {
        String::operator=(src);
        return *this;
    }
};

// Blocks come from the heap the object names.
class StringDH : public String
{
public:
    explicit StringDH(MemoryHeap* heap);
    // A null heap takes the source's heap.
    StringDH(const String& src, MemoryHeap* heap);
    StringDH(const StringDH& src);
    using String::operator=;
    StringDH& operator=(const StringDH& src)
    {
        String::operator=(src);
        return *this;
    }

    MemoryHeap* pHeap;
};

// Bounded formatted print; truncates. Returns the bytes written (size - 1 when cut).
size_t SFsprintf(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

} // namespace Lodestone
