/*
 * Stores UTF-16 text in the owner's reserve block while it fits there, and in a heap block
 * otherwise. Both SetString forms work out a unit count, let Resize choose the block and then fill
 * it, except when the source lies in the buffer's own text. The destructor and Resize free a block
 * only when it is not the reserve, so pText has to be null, pReserve or a heap block.
 */
#include "kernel/WStringBuffer.h"

#include "kernel/MemoryHeap.h"
#include "kernel/Std.h"
#include "kernel/UTF8Util.h"

#include <cstring>

namespace Lodestone
{

namespace
{
size_t Min(size_t a, size_t b)
{
    return a < b ? a : b;
}
} // namespace

WStringBuffer::~WStringBuffer()
{
    if (pText != pReserve) Memory::Free(pText);
}

bool WStringBuffer::Resize(size_t n)
{
    // Shrinking keeps the current block. With no reserve, Resize(0) on a fresh buffer succeeds and
    // leaves the text null.
    if (n <= Length || n < ReserveCapacity)
    {
        // A heap block is never smaller than the reserve, so index n fits either block.
        if (!pText && n < ReserveCapacity) pText = pReserve;
        if (pText) pText[n] = 0;
        Length = n;
        return true;
    }
    // Keeps (n + 1) * sizeof(char16_t) from overflowing.
    if (n >= SIZE_MAX / sizeof(char16_t) - 1) return false;
    auto* block = static_cast<char16_t*>(Memory::Alloc((n + 1) * sizeof(char16_t)));
    if (!block) return false;
    // The old text and its NUL are copied before the old block is freed.
    if (pText) std::memcpy(block, pText, (Length + 1) * sizeof(char16_t));
    block[n] = 0;
    if (pText != pReserve) Memory::Free(pText);
    pText = block;
    Length = n;
    return true;
}

bool WStringBuffer::SetString(const char* bytes, intptr_t size)
{
    if (!bytes) size = 0;
    if (size < 0) size = intptr_t(std::strlen(bytes));
    const intptr_t n = size ? UTF8Util::GetLength(bytes, size) : 0;
    if (!Resize(size_t(n))) return false;
    // GetLength counted one unit per character, so n units plus the NUL fit the block Resize
    // provided.
    if (n) Length = size_t(UTF8Util::DecodeString(pText, n, bytes, size));
    return true;
}

bool WStringBuffer::SetString(const char16_t* text, intptr_t count)
{
    if (!text) count = 0;
    if (count < 0) count = intptr_t(Std::WStrLen(text));
    // A range of this buffer's own text: moved down in place (it never needs a larger block).
    if (pText && text >= pText && text <= pText + Length)
    {
        const size_t n = Min(size_t(count), size_t(pText + Length - text));
        std::memmove(pText, text, n * sizeof(char16_t));
        pText[n] = 0;
        Length = n;
        return true;
    }
    if (!Resize(size_t(count))) return false;
    if (count) std::memcpy(pText, text, size_t(count) * sizeof(char16_t));
    if (pText) pText[count] = 0;
    return true;
}

void WStringBuffer::StripTrailingNewLines()
{
    if (!pText || Length == 0) return;
    size_t i = Length - 1;
    // For "ab\n" with a counted NUL, Length goes from 4 to 3: the newline is cleared and one NUL
    // stays counted.
    if (pText[i] == 0)
    {
        if (i == 0) return;
        --i;
    }
    while (pText[i] == '\n' || pText[i] == '\r')
    {
        pText[i] = 0;
        --Length;
        if (i == 0) break;
        --i;
    }
}

} // namespace Lodestone
