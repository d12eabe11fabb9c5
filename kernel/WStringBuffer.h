#pragma once
// A growable, NUL-terminated UTF-16 text buffer. Its text is either a reserve block the owner
// supplies (often on its stack) or a global-heap block of exactly the units it needs plus the NUL.
// Whenever the text is set, the unit at index GetLength() is 0. Nothing is stored until the first
// Resize or SetString: the text is null until then.
//
// Threading: one buffer, one thread.
// Errors: Resize answers false when the heap refuses (or the size cannot be represented) and then
// changes nothing; SetString leaves the buffer unchanged in that case.
#include <cstddef>
#include <cstdint>

namespace Lodestone
{

class WStringBuffer
{
public:
    WStringBuffer() = default;
    // reserve holds reserveCapacity units (the NUL included) and outlives the buffer.
    WStringBuffer(char16_t* reserve, size_t reserveCapacity)
        : pReserve(reserve), ReserveCapacity(reserveCapacity)
    {
    }
    WStringBuffer(const WStringBuffer&) = delete;
    WStringBuffer& operator=(const WStringBuffer&) = delete;
    ~WStringBuffer();

    // Length n; units between the old length and n are left for the caller to fill.
    [[nodiscard]] bool Resize(size_t n);
    // UTF-8 bytes (size -1: up to the NUL), decoded by the kernel's rules (U+FFFD above U+FFFE).
    bool SetString(const char* bytes, intptr_t size = -1);
    // Copies count units (-1: up to the NUL) and terminates them itself, so a range inside a longer
    // text may be given; the range may lie in this buffer's own text.
    bool SetString(const char16_t* text, intptr_t count = -1);
    // Removes CR and LF units from the end (a counted NUL at the end stays counted).
    void StripTrailingNewLines();

    const char16_t* GetText() const { return pText; }
    char16_t* GetBuffer() { return pText; }
    size_t GetLength() const { return Length; }
    bool InReserve() const { return pText && pText == pReserve; }

private:
    char16_t* pText = nullptr;
    size_t Length = 0;
    char16_t* pReserve = nullptr;
    size_t ReserveCapacity = 0;
};

} // namespace Lodestone
