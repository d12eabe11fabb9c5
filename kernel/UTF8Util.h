#pragma once
// The runtime's one set of UTF-8 rules. The decoder is permissive: it accepts the old 5- and
// 6-byte forms, surrogate code points and values above U+10FFFF, and turns each overlong form or
// broken sequence into U+FFFD. UTF-16 text is handled one unit at a time (surrogates are never
// paired). Sizes of -1 mean "up to the first NUL"; functions given a size never read past it.
#include <cstddef>
#include <cstdint>

namespace Lodestone::UTF8Util
{

// Decodes the character at *pos and advances *pos past it. A NUL lead returns 0 (position past it);
// a NUL met inside a sequence returns 0 with the position on the NUL; a byte that breaks a sequence
// is left unconsumed and U+FFFD returned.
uint32_t DecodeNextChar(const char** pos);
// As DecodeNextChar, with end acting as a terminator that is never read.
uint32_t DecodeNextChar(const char** pos, const char* end);

// Decodes into at most capacity units plus a terminating 0 unit (dest holds capacity + 1 units).
// Values of U+FFFF and above are stored as U+FFFD, and so is a sequence cut by the size. Returns the
// units written before the terminator.
intptr_t DecodeString(char16_t* dest, intptr_t capacity, const char* src, intptr_t size = -1);

// Writes ch at dest + *offset when room (bytes available from *offset) allows, advancing *offset.
void EncodeChar(char* dest, intptr_t room, intptr_t* offset, uint32_t ch);
// Encodes every unit on its own; a unit that does not fit in the remaining room is skipped. The
// result is always NUL-terminated (the terminator replaces the last byte when the text fills dest).
void EncodeString(char* dest, intptr_t destSize, const char16_t* src, intptr_t count = -1);

// 1-6 bytes; 0 for values of 2^31 and above, which are never encoded.
int GetEncodeCharSize(uint32_t ch);
intptr_t GetEncodeStringSize(const char16_t* src, intptr_t count = -1);

// Characters in the text; with a size, counted by a walk over the bytes that agrees with the decoder.
intptr_t GetLength(const char* bytes, intptr_t size = -1);
// Byte offset of the character at index.
intptr_t GetByteIndex(intptr_t index, const char* bytes, intptr_t size = -1);
// Code point at a character index; 0 when the index is past the text.
uint32_t GetCharAt(intptr_t index, const char* bytes, intptr_t size = -1);

} // namespace Lodestone::UTF8Util
