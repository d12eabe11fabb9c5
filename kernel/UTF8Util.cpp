/*
 * Converts between UTF-8 bytes and code points or UTF-16 units, and counts and indexes characters
 * in UTF-8 text. Decode holds the rules for one character and serves the NUL-terminated paths as
 * well as the sized decoding. WalkChar repeats only its stepping, without computing values, for
 * the sized length and offset functions, so a change to how many bytes Decode consumes must be
 * made in both. No state is kept between calls beyond the position the caller passes.
 */
#include "kernel/UTF8Util.h"

namespace Lodestone::UTF8Util
{

namespace
{

constexpr uint32_t Replacement = 0xFFFD;

// Continuation bytes following a lead byte, and the smallest value its class may encode.
struct LeadClass
{
    // -1 marks a byte that cannot start a sequence.
    int Continuations;
    uint32_t PayloadMask;
    uint32_t MinValue;
};

// ASCII also lands in the first -1 case: Decode returns it before asking, and WalkChar's loop then
// runs zero times and takes one byte.
inline LeadClass ClassOf(uint8_t lead)
{
    if (lead < 0xC0) return {-1, 0, 0};
    if (lead < 0xE0) return {1, 0x1F, 0x80};
    if (lead < 0xF0) return {2, 0x0F, 0x800};
    if (lead < 0xF8) return {3, 0x07, 0x10000};
    if (lead < 0xFC) return {4, 0x03, 0x200000};
    if (lead < 0xFE) return {5, 0x01, 0x4000000};
    return {-1, 0, 0};
}

inline bool IsContinuation(uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

// end == nullptr: the text ends only at a NUL.
inline uint32_t Decode(const char** pos, const char* end)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(*pos);
    uint8_t lead = *p++;
    *pos = reinterpret_cast<const char*>(p);
    if (lead < 0x80) return lead;
    LeadClass cls = ClassOf(lead);
    if (cls.Continuations < 0) return Replacement;
    uint32_t value = lead & cls.PayloadMask;
    for (int i = 0; i < cls.Continuations; ++i)
    {
        // The end test comes first so that the byte at end is never read.
        if ((end && reinterpret_cast<const char*>(p) >= end) || *p == 0)
        {
            *pos = reinterpret_cast<const char*>(p);
            return 0;
        }
        // The offending byte stays unconsumed and becomes the next lead: C3 41 yields U+FFFD and
        // then 'A'.
        if (!IsContinuation(*p))
        {
            *pos = reinterpret_cast<const char*>(p);
            return Replacement;
        }
        // E2 82 AC builds up as 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (*p++ & 0x3F);
    }
    *pos = reinterpret_cast<const char*>(p);
    // An overlong form such as C0 80 gives 0, below its minimum of 0x80, so it becomes U+FFFD and
    // cannot pass for a terminator.
    return value < cls.MinValue ? Replacement : value;
}

// One character of the sized walk: a lead byte swallows the continuation bytes its class
// announces for as long as they are continuation bytes.
inline intptr_t WalkChar(const uint8_t* p, intptr_t left)
{
    LeadClass cls = ClassOf(p[0]);
    intptr_t n = 1;
    // Stops where Decode stops: at the size limit, or before a NUL or other non-continuation byte,
    // which then counts as a character of its own.
    for (int i = 0; i < cls.Continuations && n < left && IsContinuation(p[n]); ++i)
        ++n;
    return n;
}

} // namespace

uint32_t DecodeNextChar(const char** pos)
{
    return Decode(pos, nullptr);
}

uint32_t DecodeNextChar(const char** pos, const char* end)
{
    return Decode(pos, end);
}

intptr_t DecodeString(char16_t* dest, intptr_t capacity, const char* src, intptr_t size)
{
    // Returns before the terminator is written, so dest is untouched when capacity is zero or
    // negative.
    if (capacity <= 0) return 0;
    intptr_t n = 0;
    if (size == -1)
    {
        while (n < capacity)
        {
            uint32_t ch = Decode(&src, nullptr);
            if (ch == 0) break;
            dest[n++] = ch >= 0xFFFF ? char16_t(Replacement) : char16_t(ch);
        }
    }
    else if (size > 0)
    {
        const char* end = src + size;
        while (n < capacity && src < end)
        {
            // Remembering the lead separates a real NUL byte, which is stored as a 0 unit and does
            // not end a sized text, from a cut sequence, for which Decode also returns 0.
            const char* start = src;
            uint32_t ch = Decode(&src, end);
            // A sequence cut by the end of the range (or by a NUL inside it) is broken, not a NUL.
            if (ch == 0 && *start != 0) ch = Replacement;
            dest[n++] = ch >= 0xFFFF ? char16_t(Replacement) : char16_t(ch);
        }
    }
    dest[n] = 0;
    return n;
}

int GetEncodeCharSize(uint32_t ch)
{
    if (ch < 0x80) return 1;
    if (ch < 0x800) return 2;
    if (ch < 0x10000) return 3;
    if (ch < 0x200000) return 4;
    if (ch < 0x4000000) return 5;
    if (ch < 0x80000000u) return 6;
    return 0;
}

void EncodeChar(char* dest, intptr_t room, intptr_t* offset, uint32_t ch)
{
    int size = GetEncodeCharSize(ch);
    // *offset stays put when nothing is written, so a caller can detect the skip or go on with the
    // next character.
    if (size == 0 || room < size) return;
    uint8_t* p = reinterpret_cast<uint8_t*>(dest + *offset);
    if (size == 1)
        p[0] = uint8_t(ch);
    else
    {
        static constexpr uint8_t leadMarks[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
        // Fills from the last byte back, six bits at a time, leaving the top bits for the lead:
        // U+00E9 gives A9, then 3, which makes C3.
        for (int i = size - 1; i > 0; --i)
        {
            p[i] = uint8_t(0x80 | (ch & 0x3F));
            ch >>= 6;
        }
        p[0] = uint8_t(leadMarks[size] | ch);
    }
    *offset += size;
}

void EncodeString(char* dest, intptr_t destSize, const char16_t* src, intptr_t count)
{
    if (destSize <= 0) return;
    intptr_t written = 0;
    // A skipped unit does not end the loop. With two bytes left, U+20AC is passed over but a
    // following 'A' is still stored.
    for (intptr_t i = 0; written < destSize && (count == -1 ? src[i] != 0 : i < count); ++i)
        EncodeChar(dest, destSize - written, &written, src[i]);
    dest[written < destSize ? written : destSize - 1] = 0;
}

intptr_t GetEncodeStringSize(const char16_t* src, intptr_t count)
{
    intptr_t size = 0;
    for (intptr_t i = 0; count == -1 ? src[i] != 0 : i < count; ++i)
        size += src[i] < 0x80 ? 1 : src[i] < 0x800 ? 2 : 3;
    // The NUL is not included; EncodeString needs a destination one byte larger to keep the whole
    // text.
    return size;
}

intptr_t GetLength(const char* bytes, intptr_t size)
{
    intptr_t chars = 0;
    if (size == -1)
    {
        // A final sequence cut by the NUL also returns 0, so it ends the count without being
        // counted.
        while (Decode(&bytes, nullptr) != 0)
            ++chars;
        return chars;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
    for (intptr_t i = 0; i < size; ++chars)
        i += WalkChar(p + i, size - i);
    return chars;
}

intptr_t GetByteIndex(intptr_t index, const char* bytes, intptr_t size)
{
    if (index <= 0) return 0;
    if (size == -1)
    {
        const char* p = bytes;
        for (intptr_t i = 0; i < index; ++i)
        {
            if (Decode(&p, nullptr) == 0)
            {
                // The terminator came first: one past it (a sequence cut by it leaves p on it).
                return (p[-1] == 0 ? p : p + 1) - bytes;
            }
        }
        return p - bytes;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
    intptr_t offset = 0;
    // An index past the last character stops at the end and yields size.
    for (intptr_t i = 0; i < index && offset < size; ++i)
        offset += WalkChar(p + offset, size - offset);
    return offset;
}

uint32_t GetCharAt(intptr_t index, const char* bytes, intptr_t size)
{
    if (index < 0 || size == 0 || size < -1) return 0;
    const char* p = bytes;
    if (size == -1)
    {
        for (intptr_t i = 0;; ++i)
        {
            uint32_t ch = Decode(&p, nullptr);
            if (ch == 0 || i == index) return ch;
        }
    }
    const char* end = bytes + size;
    for (intptr_t i = 0; p < end; ++i)
    {
        uint32_t ch = Decode(&p, end);
        if (i == index) return ch;
    }
    return 0;
}

} // namespace Lodestone::UTF8Util
