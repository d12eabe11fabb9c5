/*
 * Implements the counted UTF-8 string, its heap-bound variants, byte-range spans and a bounded
 * print. Nearly every change takes the same path: AllocData hands out a filled-in header with one
 * reference, the caller writes the bytes, and SetData installs the block and drops the old one.
 * Constructors first point at the shared empty block, because SetData releases whatever the string
 * held before. InitFrom decides between sharing and copying by comparing heaps. Character-indexed
 * operations use plain byte offsets once a block is flagged as one byte per character, and
 * otherwise go through UTF8Util.
 */
#include "kernel/String.h"

#include "kernel/AllocFailure.h"
#include "kernel/Atomic.h"
#include "kernel/MemoryHeap.h"
#include "kernel/Std.h"
#include "kernel/StringBuffer.h"
#include "kernel/UTF8Util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Lodestone
{

namespace
{

// The one empty block; its count starts at 1 so it never returns to zero.
StringData EmptyData = {StringData::LengthIsSizeFlag, 1};
// Bytes starts at offset 12, after the 8-byte size and the 4-byte count, while the 8-byte
// alignment rounds the struct up to 16. Bytes[0] therefore lies inside the static object and reads
// as the terminator.
static_assert(sizeof(StringData) > offsetof(StringData, Bytes), "the empty block needs room for its NUL");

inline StringData* TakeEmpty()
{
    // Empty strings count their references like all others, so Release needs no special case for
    // this block.
    EmptyData.AddRef();
    return &EmptyData;
}

// Decodes one character for rewriting: malformed bytes, including a sequence cut by the end of the
// range, come out as U+FFFD; a NUL byte stays 0.
inline uint32_t DecodeForRewrite(const char** pos, const char* end)
{
    const char* start = *pos;
    uint32_t ch = UTF8Util::DecodeNextChar(pos, end);
    // The decoder's 0 is ambiguous, so the first source byte tells a real NUL from a failed
    // decode.
    return ch == 0 && *start != 0 ? 0xFFFD : ch;
}

// Gives the index of the last '/' or '\\', or size_t(-1) when there is none, and stores the text's
// length. For "a/b\\c" (five characters) the result is 3 and the length 5.
inline size_t LastSeparator(const char* text, size_t* length)
{
    size_t n = std::strlen(text), last = size_t(-1);
    for (size_t i = 0; i < n; ++i)
        if (text[i] == '/' || text[i] == '\\') last = i;
    *length = n;
    return last;
}

// Position of the extension's '.', or -1.
inline intptr_t ExtensionDot(const char* text)
{
    size_t n;
    size_t sep = LastSeparator(text, &n);
    // Scans backwards and stops at the separator, so a dot in a directory name is not taken:
    // "dir.d/file" has its separator at 5, indexes 9 to 6 are tried, and the result is -1. The
    // missing separator needs its own test because no index exceeds size_t(-1).
    for (size_t i = n; i-- > 0 && (sep == size_t(-1) || i > sep);)
        if (text[i] == '.') return intptr_t(i);
    return -1;
}

inline int FoldAscii(int c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// White space for TrimWhitespace.
inline bool IsSpaceChar(uint32_t ch)
{
    return (ch >= 0x09 && ch <= 0x0D) || ch == 0x20 || (ch >= 0x2000 && ch <= 0x200B) || ch == 0x2028 ||
           ch == 0x2029 || ch == 0x205F || ch == 0x3000;
}

} // namespace

void StringData::AddRef()
{
    AtomicOps::ExchangeAdd(&Refs, 1);
}

void StringData::Release()
{
    // ExchangeAdd yields the count before the change, so 1 means this was the last reference.
    // Testing that value instead of rereading Refs makes sure just one thread frees the block.
    if (AtomicOps::ExchangeAdd(&Refs, -1) == 1) Memory::Free(this);
}

// ---- construction ----

String::String() : TaggedData(reinterpret_cast<uintptr_t>(TakeEmpty())) {}

// The mode fits beside the pointer because StringData is 8-byte aligned, which leaves the low bits
// of a block address zero.
String::String(NoInit, HeapMode mode) : TaggedData(reinterpret_cast<uintptr_t>(TakeEmpty()) | mode) {}

String::String(const char* text) : String()
{
    // Null and "" both keep the empty block installed by the delegated constructor.
    if (text && *text) AssignFromBytes(text, std::strlen(text), false);
}

String::String(const char* bytes, size_t size) : String()
{
    AssignFromBytes(bytes, size, false);
}

String::String(const StringSpan& span) : String()
{
    if (span.Bytes) AssignFromBytes(span.Bytes, span.ByteSize, false);
}

String::String(const char* a, const char* b, const char* c) : String()
{
    // Null parts count as empty. The lengths are taken first so that the three texts are joined in
    // a single allocation.
    size_t na = a ? std::strlen(a) : 0, nb = b ? std::strlen(b) : 0, nc = c ? std::strlen(c) : 0;
    StringData* data = AllocData(na + nb + nc);
    // A refused block leaves the string on the empty block it already holds.
    if (!data) return;
    if (na) std::memcpy(data->Bytes, a, na);
    if (nb) std::memcpy(data->Bytes + na, b, nb);
    if (nc) std::memcpy(data->Bytes + na + nb, c, nc);
    SetData(data);
}

String::String(const char16_t* text) : String()
{
    *this = text;
}

String::String(ByteFiller& filler, size_t size) : String()
{
    AssignString(filler, size);
}

String::String(const String& src)
{
    if (src.GetHeapMode() == HeapMode_Global)
    {
        // Both in the global heap: share, one atomic increment.
        src.GetData()->AddRef();
        // The bare pointer is a complete value here, as HeapMode_Global is 0.
        TaggedData = reinterpret_cast<uintptr_t>(src.GetData());
    }
    else
    {
        // InitFrom compares against the current block and releases it, so the field must hold a
        // valid, counted block before the call.
        TaggedData = reinterpret_cast<uintptr_t>(TakeEmpty());
        InitFrom(src);
    }
}

String::~String()
{
    GetData()->Release();
}

void String::InitFrom(const String& src)
{
    StringData* data = src.GetData();
    // Covers self-assignment as well as two strings that already share a block.
    if (data == GetData()) return;
    // The empty block belongs to no heap, so it is shared even when the heaps differ.
    if (data->GetSize() == 0 || src.GetHeap() == GetHeap())
    {
        // SetData takes over a reference without adding one, so it has to be taken here first.
        data->AddRef();
        SetData(data);
    }
    else
        AssignFromBytes(data->Bytes, data->GetSize(), data->LengthIsSize());
}

StringLH::StringLH() : String(NoInit(), HeapMode_Local) {}

StringLH::StringLH(const char* text) : String(NoInit(), HeapMode_Local)
{
    if (text && *text) AssignFromBytes(text, std::strlen(text), false);
}

StringLH::StringLH(const String& src) : String(NoInit(), HeapMode_Local)
{
    InitFrom(src);
}

// An implicit copy constructor would go through String's, which yields a global-mode string; this
// one keeps the local mode and copies when the two objects lie in different heaps.
StringLH::StringLH(const StringLH& src) : String(NoInit(), HeapMode_Local)
{
    InitFrom(src);
}

StringDH::StringDH(MemoryHeap* heap) : String(NoInit(), HeapMode_Dynamic), pHeap(heap) {}

StringDH::StringDH(const String& src, MemoryHeap* heap)
    : String(NoInit(), HeapMode_Dynamic), pHeap(heap ? heap : src.GetHeap())
{
    // Runs in the body, after pHeap is set, because GetHeap reads pHeap to choose where the block
    // comes from.
    InitFrom(src);
}

StringDH::StringDH(const StringDH& src) : String(NoInit(), HeapMode_Dynamic), pHeap(src.pHeap)
{
    InitFrom(src);
}

// ---- blocks ----

MemoryHeap* String::GetHeap() const
{
    switch (GetHeapMode())
    {
    case HeapMode_Local:
    {
        // A string outside every heap (on the stack) gets whatever the lookup answers; fall back to
        // the global heap when it answers nothing.
        MemoryHeap* heap = Memory::GetAllocHeap(this);
        return heap ? heap : Memory::GetGlobalHeap();
    }
    case HeapMode_Dynamic:
        // The cast holds because the dynamic mode is set by StringDH's constructors alone.
        return static_cast<const StringDH*>(this)->pHeap;
    default:
        return Memory::GetGlobalHeap();
    }
}

// The block comes back with one reference that the caller must pass on to SetData. Its terminator
// is already written, so callers fill in just the text bytes.
StringData* String::AllocData(size_t size) const
{
    if (size == 0) return TakeEmpty();
    // The size field keeps its top bit for a flag; anything near it would also wrap the sum below.
    if (size > (SIZE_MAX >> 2))
    {
        // Callers whose size sum would overflow pass SIZE_MAX, which ends up here as well.
        Detail::ReportRefusedBlock("String", SIZE_MAX);
        return nullptr;
    }
    // Header, text and NUL: "abc" takes 12 + 3 + 1 = 16 bytes.
    size_t bytes = StringData::HeaderSize() + size + 1;
    auto* data = static_cast<StringData*>(GetHeap()->Alloc(bytes, nullptr));
    if (!data)
    {
        Detail::ReportRefusedBlock("String", bytes);
        return nullptr;
    }
    // Storing the plain size leaves the length-is-size flag clear until someone proves it.
    data->ByteSize = size;
    data->Refs = 1;
    data->Bytes[size] = 0;
    return data;
}

// Takes ownership of the caller's reference to data. The old block goes last, since the new text
// may have been copied out of it; the mode bits are read before the field is overwritten.
void String::SetData(StringData* data)
{
    StringData* old = GetData();
    TaggedData = reinterpret_cast<uintptr_t>(data) | GetHeapMode();
    old->Release();
}

// The bytes may lie in this string's own block, which stays alive until SetData. When the heap
// refuses, the string becomes empty rather than keeping its old text.
void String::AssignFromBytes(const char* bytes, size_t size, bool lengthIsSize)
{
    StringData* data = AllocData(size);
    if (!data)
        data = TakeEmpty();
    else if (size)
    {
        std::memcpy(data->Bytes, bytes, size);
        if (lengthIsSize) data->SetLengthIsSize();
    }
    SetData(data);
}

void String::AppendBytes(const char* bytes, size_t size, bool lengthIsSize)
{
    if (size == 0) return;
    StringData* old = GetData();
    size_t oldSize = old->GetSize();
    // A sum that would wrap is turned into SIZE_MAX, which AllocData refuses.
    StringData* data = AllocData(size > SIZE_MAX - oldSize ? SIZE_MAX : oldSize + size);
    // Unlike assignment, a refused append keeps the old text.
    if (!data) return;
    std::memcpy(data->Bytes, old->Bytes, oldSize);
    std::memcpy(data->Bytes + oldSize, bytes, size);
    if (lengthIsSize) data->SetLengthIsSize();
    SetData(data);
}

// ---- assignment and building ----

String& String::operator=(const String& src)
{
    InitFrom(src);
    return *this;
}

String& String::operator=(const StringBuffer& buffer)
{
    AssignFromBytes(buffer.ToCStr(), buffer.ToCStr() ? buffer.GetSize() : 0, false);
    return *this;
}

String& String::operator=(const char* text)
{
    AssignFromBytes(text, text ? std::strlen(text) : 0, false);
    return *this;
}

String& String::operator=(const char16_t* text)
{
    // The encoded size is measured first so the block fits exactly; the encoder is then given size
    // + 1 to leave room for its terminator.
    size_t size = text ? size_t(UTF8Util::GetEncodeStringSize(text)) : 0;
    StringData* data = AllocData(size);
    if (!data)
        data = TakeEmpty();
    else if (size)
        UTF8Util::EncodeString(data->Bytes, intptr_t(size + 1), text);
    SetData(data);
    return *this;
}

void String::AssignString(const char* bytes, size_t size)
{
    AssignFromBytes(bytes, size, false);
}

void String::AssignString(ByteFiller& filler, size_t size)
{
    StringData* data = AllocData(size);
    if (!data)
        data = TakeEmpty();
    else if (size)
        filler.FillBytes(data->Bytes, size);
    SetData(data);
}

void String::Clear()
{
    SetData(TakeEmpty());
}

String& String::operator+=(const String& other)
{
    const StringData* o = other.GetData();
    const StringData* self = GetData();
    // Reading other before replacing this block keeps s += s correct.
    AppendBytes(o->Bytes, o->GetSize(), self->LengthIsSize() && o->LengthIsSize());
    return *this;
}

// The result is a plain String, so its text goes to the global heap even when the left side is a
// StringLH or StringDH.
String String::operator+(const String& other) const
{
    String result(*this);
    result += other;
    return result;
}

String String::operator+(const char* text) const
{
    String result(*this);
    result.AppendString(text);
    return result;
}

void String::AppendChar(uint32_t ch)
{
    char buf[8];
    intptr_t n = 0;
    UTF8Util::EncodeChar(buf, sizeof(buf), &n, ch);
    AppendBytes(buf, size_t(n), false);
}

void String::AppendString(const char* bytes, intptr_t size)
{
    if (!bytes || size == 0) return;
    // A negative size means NUL-terminated text; an explicit size can carry NUL bytes along.
    AppendBytes(bytes, size < 0 ? std::strlen(bytes) : size_t(size), false);
}

void String::AppendString(const char16_t* text, intptr_t count)
{
    if (!text) return;
    size_t extra = size_t(UTF8Util::GetEncodeStringSize(text, count));
    if (extra == 0) return;
    StringData* old = GetData();
    size_t oldSize = old->GetSize();
    StringData* data = AllocData(extra > SIZE_MAX - oldSize ? SIZE_MAX : oldSize + extra);
    if (!data) return;
    std::memcpy(data->Bytes, old->Bytes, oldSize);
    // Encodes straight into the new block behind the old text, which saves a temporary. The flag
    // stays clear, so the next GetLength counts afresh.
    UTF8Util::EncodeString(data->Bytes + oldSize, intptr_t(extra + 1), text, count);
    SetData(data);
}

bool String::operator==(const String& other) const
{
    const StringData* a = GetData();
    const StringData* b = other.GetData();
    // One shared block settles the comparison without reading it. Otherwise sizes must match
    // first, and memcmp also compares bytes behind an embedded NUL.
    return a == b || (a->GetSize() == b->GetSize() && std::memcmp(a->Bytes, b->Bytes, a->GetSize()) == 0);
}

// ---- queries ----

size_t String::GetLength() const
{
    StringData* data = GetData();
    size_t size = data->GetSize();
    if (data->LengthIsSize()) return size;
    size_t length = size_t(UTF8Util::GetLength(data->Bytes, intptr_t(size)));
    // Writes to the shared block although the method is const, so other strings on this block
    // profit too. A text such as "aé", with 3 bytes and 2 characters, never gets the flag and is
    // counted on each call.
    if (length == size) data->SetLengthIsSize();
    return length;
}

uint32_t String::GetCharAt(size_t index) const
{
    const StringData* data = GetData();
    size_t size = data->GetSize();
    if (data->LengthIsSize())
    {
        // With one byte per character the index is a byte offset; past the end the answer is 0.
        if (index >= size) return 0;
        const char* p = data->Bytes + index;
        return UTF8Util::DecodeNextChar(&p, data->Bytes + size);
    }
    if (size == 0) return 0;
    return UTF8Util::GetCharAt(intptr_t(index), data->Bytes, intptr_t(size));
}

uint32_t String::GetCharAtWithNext(size_t index, const char** next) const
{
    const StringData* data = GetData();
    const char* p = data->Bytes;
    const char* end = p + data->GetSize();
    uint32_t ch = 0;
    // Walks from the start, so the cost grows with index. An index past the end yields the last
    // character, and an empty string yields 0. In "ab", index 0 sets *next to 'b', while index 1
    // leaves it untouched.
    for (size_t i = 0; i <= index && p < end; ++i)
        ch = UTF8Util::DecodeNextChar(&p, end);
    if (p < end) *next = p;
    return ch;
}

uint32_t String::GetNextChar(const char** pos) const
{
    if (**pos == 0) return 0;
    return UTF8Util::DecodeNextChar(pos);
}

String String::Substring(size_t start, size_t end) const
{
    // Besides bounding the range, this call may set the flag that selects the fast path below. The
    // range is half-open: "hello" with 1 and 3 gives "el".
    size_t length = GetLength();
    if (start >= length || start >= end) return String();
    if (end > length) end = length;
    const StringData* data = GetData();
    if (data->LengthIsSize())
    {
        String result(data->Bytes + start, end - start);
        // If the copy was refused, the result holds the shared empty block, which already has its
        // flag.
        if (result.GetSize()) result.GetData()->SetLengthIsSize();
        return result;
    }
    intptr_t size = intptr_t(data->GetSize());
    // Turns character positions into byte positions: in "aéb", characters 1 to 2 are bytes 1 to 3.
    intptr_t from = UTF8Util::GetByteIndex(intptr_t(start), data->Bytes, size);
    intptr_t to = UTF8Util::GetByteIndex(intptr_t(end), data->Bytes, size);
    return String(data->Bytes + from, size_t(to - from));
}

String& String::Remove(size_t start, size_t count)
{
    size_t length = GetLength();
    if (start >= length || count == 0) return *this;
    // Clamping by subtraction avoids the overflow that start + count could have with a huge count.
    if (count > length - start) count = length - start;
    StringData* old = GetData();
    size_t size = old->GetSize();
    bool flag = old->LengthIsSize();
    size_t from = flag ? start : size_t(UTF8Util::GetByteIndex(intptr_t(start), old->Bytes, intptr_t(size)));
    size_t to = flag ? start + count
                     : size_t(UTF8Util::GetByteIndex(intptr_t(start + count), old->Bytes, intptr_t(size)));
    // Keeps the bytes before from and those after to. Removing 2 characters at 1 from "hello"
    // gives from 1, to 3 and a 3-byte block "hlo". If it is refused, the text stays as it was.
    StringData* data = AllocData(size - (to - from));
    if (!data) return *this;
    std::memcpy(data->Bytes, old->Bytes, from);
    std::memcpy(data->Bytes + from, old->Bytes + to, size - to);
    if (flag && data->GetSize()) data->SetLengthIsSize();
    SetData(data);
    return *this;
}

namespace
{

template <char16_t (*Map)(char16_t)>
String MapCase(const StringData* data)
{
    // Characters are re-encoded into a small work area and appended to the result in chunks.
    constexpr intptr_t AreaSize = 512, FlushAt = 504;
    char area[AreaSize];
    intptr_t used = 0;
    String result;
    const char* p = data->Bytes;
    const char* end = p + data->GetSize();
    while (p < end)
    {
        uint32_t ch = DecodeForRewrite(&p, end);
        // The mapping takes 16-bit characters; anything above U+FFFF passes through unchanged.
        if (ch <= 0xFFFF) ch = Map(char16_t(ch));
        UTF8Util::EncodeChar(area, AreaSize - used, &used, ch);
        // Flushing at 504 means at most 503 bytes are in use before an encode, so at least 9 are
        // free, more than one UTF-8 character needs.
        if (used >= FlushAt)
        {
            result.AppendString(area, used);
            used = 0;
        }
    }
    if (used) result.AppendString(area, used);
    return result;
}

} // namespace

String String::ToLower() const
{
    return MapCase<Std::ToLowerChar>(GetData());
}

String String::ToUpper() const
{
    return MapCase<Std::ToUpperChar>(GetData());
}

// ---- paths ----

String String::GetFilename() const
{
    size_t n;
    size_t sep = LastSeparator(ToCStr(), &n);
    // "a/b.txt" gives "b.txt", and a path that ends in a separator gives an empty name.
    return sep == size_t(-1) ? String(ToCStr(), n) : String(ToCStr() + sep + 1, n - sep - 1);
}

String String::GetPath() const
{
    size_t n;
    size_t sep = LastSeparator(ToCStr(), &n);
    // The separator stays with the path: "a/b.txt" gives "a/".
    return sep == size_t(-1) ? String() : String(ToCStr(), sep + 1);
}

String String::GetExtension() const
{
    intptr_t dot = ExtensionDot(ToCStr());
    // The dot is included and the last one counts: "x.tar.gz" gives ".gz".
    return dot < 0 ? String() : String(ToCStr() + dot);
}

bool String::HasExtension() const
{
    return ExtensionDot(ToCStr()) >= 0;
}

String& String::StripExtension()
{
    intptr_t dot = ExtensionDot(ToCStr());
    // Assigns from the string's own bytes, which works because the old block is released after the
    // copy.
    if (dot >= 0) AssignString(ToCStr(), size_t(dot));
    return *this;
}

const char* String::FindProtocolEnd(const char* text)
{
    if (!text) return nullptr;
    for (const char* p = text; *p;)
    {
        if (*p != ':')
        {
            ++p;
            continue;
        }
        if (p[1] == '/' && p[2] == '/') return p + 3;
        // The two bytes examined after the ':' are passed over with it (never past the terminator).
        if (p[1] == 0 || p[2] == 0) return nullptr;
        p += 3;
    }
    return nullptr;
}

String String::GetProtocol() const
{
    const char* end = FindProtocolEnd(ToCStr());
    return end ? String(ToCStr(), size_t(end - ToCStr())) : String();
}

// ---- byte ranges ----

uint64_t String::BernsteinHash(const void* bytes, size_t size, uint64_t seed)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint64_t h = seed;
    // Going from the last byte to the first, size serves as both counter and index. An empty range
    // returns the seed, and the product wraps modulo 2^64. With seed 5381, "a" gives 177573 ^ 97 =
    // 177604.
    while (size-- > 0)
        h = (h * 33) ^ p[size];
    return h;
}

uint64_t String::BernsteinHashNoCase(const void* bytes, size_t size, uint64_t seed)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint64_t h = seed;
    while (size-- > 0)
    {
        uint8_t c = p[size];
        // The cast wraps characters below 'A' to large values, so a single comparison covers both
        // ends of the range. For 'A' it yields 1 << 5 = 32, turning 0x41 into 0x61; '@' wraps to
        // 255 and stays.
        c |= uint8_t(uint8_t(c - 'A') < 26u) << 5; // 'A'-'Z' only
        h = (h * 33) ^ c;
    }
    return h;
}

int String::CompareNoCase(const char* a, const char* b)
{
    const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
    int ca, cb;
    do
    {
        // Bytes are read unsigned here, so those from 0x80 up sort after ASCII, whereas the
        // overload with a length reads them signed.
        ca = FoldAscii(*pa++);
        cb = FoldAscii(*pb++);
    } while (ca && ca == cb);
    return ca - cb;
}

int String::CompareNoCase(const char* a, const char* b, size_t n)
{
    intptr_t lengthB = intptr_t(std::strlen(b));
    for (size_t i = 0; i < n; ++i)
    {
        int cb = FoldAscii(static_cast<signed char>(b[i]));
        // Here n exceeds b's length, so the result is positive: four bytes "abcd" against "ab"
        // give 4 - 2 = 2.
        if (cb == 0) return int(intptr_t(n) - lengthB); // b ends inside the range
        // A NUL inside a's range is a byte like any other: "a\0c" never equals "abc".
        int ca = FoldAscii(static_cast<signed char>(a[i]));
        if (ca != cb) return ca - cb;
    }
    // All n bytes matched and none in b was NUL, so b[n] is at most b's terminator. A longer b
    // makes the result negative: n = 2 against "abcd" gives -2.
    return b[n] == 0 ? 0 : int(intptr_t(n) - lengthB);
}

void String::EscapeSpecialHTML(const char* bytes, size_t size, String* out)
{
    // The output is collected apart and assigned at the end, so the input may be out's own text.
    StringBuffer buffer;
    const char* p = bytes;
    const char* end = bytes + size;
    while (p < end)
    {
        uint32_t ch = DecodeForRewrite(&p, end);
        switch (ch)
        {
        case '<':
            buffer.AppendString("&lt;", 4);
            break;
        case '>':
            buffer.AppendString("&gt;", 4);
            break;
        case '"':
            buffer.AppendString("&quot;", 6);
            break;
        case '\'':
            buffer.AppendString("&apos;", 6);
            break;
        case '&':
            buffer.AppendString("&amp;", 5);
            break;
        default:
            buffer.AppendChar(ch);
        }
    }
    *out = buffer;
}

void String::UnescapeSpecialHTML(const char* bytes, size_t size, String* out)
{
    // Names leave out the '&', which is already consumed when they are compared, and include the
    // ';', so an entity without it is not recognised.
    static const struct
    {
        const char* Name;
        size_t Length;
        char Ch;
    } entities[] = {
        {"quot;", 5, '"'}, {"apos;", 5, '\''}, {"amp;", 4, '&'}, {"lt;", 3, '<'}, {"gt;", 3, '>'}};
    StringBuffer buffer;
    size_t i = 0;
    while (i < size)
    {
        size_t run = i;
        while (i < size && bytes[i] != '&')
            ++i;
        if (i > run) buffer.AppendString(bytes + run, intptr_t(i - run));
        if (i == size) break;
        ++i; // the '&'
        // Stays '&' when no entity matches; the characters after it are then copied as part of the
        // next run.
        char ch = '&';
        for (const auto& e : entities)
        {
            // The length test comes first so that memcmp stays within the range.
            if (size - i >= e.Length && std::memcmp(bytes + i, e.Name, e.Length) == 0)
            {
                ch = e.Ch;
                // Skipping the whole entity keeps this to one level of decoding: "&amp;lt;"
                // becomes "&lt;", not "<".
                i += e.Length;
                break;
            }
        }
        buffer.AppendString(&ch, 1);
    }
    *out = buffer;
}

// ---- spans ----

StringSpan StringSpan::GetNextToken(char separator) const
{
    size_t n = 0;
    // Returns an empty span when the first byte is a separator; stepping over the separator is
    // left to the caller.
    while (n < ByteSize && Bytes[n] != 0 && Bytes[n] != separator)
        ++n;
    return StringSpan(Bytes, n);
}

intptr_t StringSpan::FindLastChar(char ch, intptr_t start) const
{
    // An empty span starts at -1, so the loop is skipped and -1 returned.
    intptr_t i = start < 0 || size_t(start) >= ByteSize ? intptr_t(ByteSize) - 1 : start;
    for (; i >= 0; --i)
        if (Bytes[i] == ch) return i;
    return -1;
}

StringSpan StringSpan::TrimWhitespace() const
{
    if (!Bytes || ByteSize == 0) return StringSpan();
    const char* end = Bytes + ByteSize;
    const char* first = nullptr;
    const char* lastEnd = nullptr;
    // Decodes forwards through the whole span, since white space can take several bytes. For " a b
    // ", first lands on 1 and lastEnd on 4, giving the 3 bytes "a b" with the inner space kept.
    for (const char* p = Bytes; p < end;)
    {
        const char* start = p;
        uint32_t ch = UTF8Util::DecodeNextChar(&p, end);
        if (!IsSpaceChar(ch))
        {
            if (!first) first = start;
            lastEnd = p;
        }
    }
    if (!first) return StringSpan();
    return StringSpan(first, size_t(lastEnd - first));
}

// ---- formatted print ----

size_t SFsprintf(char* buffer, size_t size, const char* format, ...)
{
    // With no room even for a terminator, the buffer is left untouched.
    if (size == 0) return 0;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    if (n < 0)
    {
        buffer[0] = 0;
        return 0;
    }
    // vsnprintf returns the length the full text would have had: with a size of 8, a 12-character
    // text returns 7, the bytes really stored before the NUL.
    return size_t(n) < size ? size_t(n) : size - 1;
}

} // namespace Lodestone
