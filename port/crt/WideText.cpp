/*
 * Converts by way of single code points: a pass of either loop reads one from the input, checks it
 * and writes it in the other encoding. toUtf8 joins surrogate pairs and leaves the byte layout to
 * appendUtf8, while toUtf16 decodes and splits by itself. Both advance at least one unit per pass,
 * so they end on malformed input too.
 */
#include "port/crt/WideText.h"

#include <cstdint>

namespace port::crt
{

namespace
{
// Expects no surrogate and nothing above 0x10FFFF; toUtf8 sees to that, and no check is made here.
void appendUtf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80)
        out += char(cp);
    else if (cp < 0x800)
    {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
    else
    {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

constexpr uint32_t kReplacement = 0xFFFD;
} // namespace

std::string toUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        uint32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF)
        {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        }
        else if (u >= 0xD800 && u <= 0xDFFF)
            appendUtf8(out, kReplacement);
        else
            appendUtf8(out, u);
    }
    return out;
}

std::u16string toUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size())
    {
        uint8_t b = uint8_t(text[i]);
        uint32_t cp;
        size_t len;
        // The smallest value that needs this length: C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        uint32_t min;
        if (b < 0x80)
        {
            out += char16_t(b);
            ++i;
            continue;
        }
        else if ((b & 0xE0) == 0xC0)
            cp = b & 0x1F, len = 2, min = 0x80;
        else if ((b & 0xF0) == 0xE0)
            cp = b & 0x0F, len = 3, min = 0x800;
        else if ((b & 0xF8) == 0xF0)
            cp = b & 0x07, len = 4, min = 0x10000;
        else
        {
            out += char16_t(kReplacement);
            ++i;
            continue;
        }
        size_t k = 1;
        // Stops at the first byte that is no continuation: in E2 82 41, k ends at 2 and 41 is
        // still read as 'A'.
        for (; k < len && i + k < text.size() && (uint8_t(text[i + k]) & 0xC0) == 0x80; ++k)
            cp = (cp << 6) | (uint8_t(text[i + k]) & 0x3F);
        if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        {
            // Skip the lead byte and the continuation bytes read so far.
            out += char16_t(kReplacement);
            i += k;
            continue;
        }
        i += len;
        if (cp >= 0x10000)
        {
            // Leaves 20 bits, ten for each surrogate: 0x1F600 becomes 0xF600, written as D83D
            // DE00.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        }
        else
            out += char16_t(cp);
    }
    return out;
}

} // namespace port::crt
