#include "fx/text/TextUtf.h"

#include "kernel/UTF8Util.h"

#include <cstdint>
#include <cstring>

namespace Lodestone::Render::Text
{

size_t Utf8ToUtf16(const char* bytes, size_t size, char16_t* dest)
{
    if (!bytes) return 0;
    const char* p = bytes;
    const char* end = bytes + size;
    size_t n = 0;
    while (p < end)
    {
        // Runs of ASCII (the bulk of markup) need no decoder call.
        if (static_cast<unsigned char>(*p) - 1u < 0x7Fu)
        {
            const char* run = p;
            // Eight bytes at a time while none is a NUL or has its high bit set.
            constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
            for (uint64_t w; end - p >= 8; p += 8)
            {
                std::memcpy(&w, p, 8);
                if ((w & highs) || ((w - ones) & ~w & highs)) break;
            }
            while (p < end && static_cast<unsigned char>(*p) - 1u < 0x7Fu)
                ++p;
            if (dest)
                for (const char* q = run; q < p; ++q)
                    dest[n++] = char16_t(*q);
            else
                n += size_t(p - run);
            continue;
        }
        const char* start = p;
        uint32_t ch = UTF8Util::DecodeNextChar(&p, end);
        if (ch == 0)
        {
            if (*start == 0) break;
            // A sequence cut by the end or by a NUL inside it is broken, not the end of the text.
            ch = 0xFFFD;
        }
        if (ch > 0x10FFFF) ch = 0xFFFD;
        if (ch >= 0x10000)
        {
            if (dest)
            {
                dest[n] = char16_t(0xD800 + ((ch - 0x10000) >> 10));
                dest[n + 1] = char16_t(0xDC00 + (ch & 0x3FF));
            }
            n += 2;
        }
        else
        {
            if (dest) dest[n] = char16_t(ch);
            ++n;
        }
    }
    return n;
}

void AppendUtf16AsUtf8(StringBuffer& out, const char16_t* text, size_t count)
{
    // The buffer's own growth steps are small: a long text would be copied over and over.
    auto append = [&out](const char* bytes, size_t size)
    {
        const size_t needed = out.GetSize() + size;
        if (needed >= out.GetCapacity()) out.Reserve(needed * 2);
        out.AppendString(bytes, intptr_t(size));
    };
    char run[256];
    size_t used = 0;
    for (size_t i = 0; i < count; ++i)
    {
        uint32_t ch = text[i];
        if (IsHighSurrogate(char16_t(ch)) && i + 1 < count && IsLowSurrogate(text[i + 1]))
            ch = 0x10000 + ((ch - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (ch >= 0xD800 && ch <= 0xDFFF)
            ch = 0xFFFD;
        if (used + 4 > sizeof run)
        {
            append(run, used);
            used = 0;
        }
        intptr_t offset = intptr_t(used);
        UTF8Util::EncodeChar(run, intptr_t(sizeof run - used), &offset, ch);
        used = size_t(offset);
    }
    if (used) append(run, used);
}

String Utf16ToString(const char16_t* text, size_t count)
{
    StringBuffer buffer;
    AppendUtf16AsUtf8(buffer, text, count);
    return buffer.GetSize() ? String(buffer.ToCStr(), buffer.GetSize()) : String();
}

} // namespace Lodestone::Render::Text
