#pragma once
// Character decoding over a sized UTF-8 range, shared by the string and text routines of this folder.
#include "kernel/UTF8Util.h"

#include <cstdint>

namespace Lodestone::Fx::Detail
{

// Decodes the character at *pos (never reading at or past end) and advances. A NUL byte is the
// character 0; a sequence cut by a NUL or by end gives U+FFFD; at end returns 0 without moving.
inline uint32_t DecodeChar(const char** pos, const char* end)
{
    const char* p = *pos;
    if (p >= end) return 0;
    if (*p == 0)
    {
        *pos = p + 1;
        return 0;
    }
    if (static_cast<unsigned char>(*p) < 0x80)
    {
        *pos = p + 1;
        return static_cast<unsigned char>(*p);
    }
    uint32_t ch = UTF8Util::DecodeNextChar(pos, end);
    if (ch == 0) ch = 0xFFFD;
    if (*pos == p) ++*pos; // never stall on a byte the decoder refused
    return ch;
}

} // namespace Lodestone::Fx::Detail
