// The script unescape function over arbitrary bytes, and the escape of the same bytes, which must
// always unescape again; the older byte forms over the same input; and both forms of the multi-byte
// functions, whose escape then unescape gives valid text back unchanged.
#include "fx/ASUtils.h"
#include "kernel/String.h"
#include "kernel/StringBuffer.h"
#include "tests/fx/fuzz/FuzzHeap.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Well-formed UTF-8 of scalar values (no surrogates, no overlong forms), without NUL bytes.
bool IsPlainUTF8(const uint8_t* p, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const uint8_t b = p[i];
        if (b == 0) return false;
        if (b < 0x80)
        {
            ++i;
            continue;
        }
        const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        if (n == 0 || b > 0xF4 || size - i < n) return false;
        uint32_t cp = b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k)
        {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

bool Same(const Lodestone::StringBuffer& out, const uint8_t* data, size_t size)
{
    return out.GetSize() == size && (size == 0 || std::memcmp(out.ToCStr(), data, size) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LsFuzz::StartHeap();
    const char* text = reinterpret_cast<const char*>(data);
    Lodestone::StringBuffer unescaped;
    Lodestone::Fx::ASUtils::UnescapeScript(text, size, unescaped);

    Lodestone::StringBuffer escaped;
    Lodestone::Fx::ASUtils::EscapeScript(text, size, escaped, (size & 1) != 0);
    Lodestone::StringBuffer back;
    if (!Lodestone::Fx::ASUtils::UnescapeScript(escaped.ToCStr(), escaped.GetSize(), back)) std::abort();

    Lodestone::String older;
    Lodestone::Fx::ASUtils::Unescape(text, size, older);
    Lodestone::String olderEscaped;
    Lodestone::Fx::ASUtils::Escape(text, size, olderEscaped);

    // The multi-byte functions: the byte form (useCodePage) and the character form.
    Lodestone::StringBuffer bytes;
    Lodestone::Fx::ASUtils::Unescape(text, size, bytes);
    Lodestone::StringBuffer bytesEscaped;
    Lodestone::Fx::ASUtils::Escape(text, size, bytesEscaped);
    const bool plain = IsPlainUTF8(data, size);
    if (plain)
    {
        Lodestone::StringBuffer bytesBack;
        Lodestone::Fx::ASUtils::Unescape(bytesEscaped.ToCStr(), bytesEscaped.GetSize(), bytesBack);
        if (!Same(bytesBack, data, size)) std::abort();

        Lodestone::StringBuffer chars;
        Lodestone::Fx::ASUtils::EscapeScript(text, size, chars, false);
        Lodestone::StringBuffer charsBack;
        if (!Lodestone::Fx::ASUtils::UnescapeScript(chars.ToCStr(), chars.GetSize(), charsBack) ||
            !Same(charsBack, data, size))
            std::abort();
    }
    return 0;
}
