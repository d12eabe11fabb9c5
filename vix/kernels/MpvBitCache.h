#pragma once
// The video library's most-significant-bit-first reader: a 32-bit window whose first unread bit is
// bit 31, the following 32 bits, how many bits of the window's word are used, and the cursor of the
// next word to load. Decoders copy it into a local on entry and store it back on return, so every
// operation is inline and works on a value.
//
// Unlike a bare cursor the cache knows where the data ends: words are loaded whole while four bytes
// remain and completed with zeros past the end, so a damaged or truncated stream reads zeros (which
// end every block and slice) and never a byte beyond the buffer. Valid data decodes identically.
#include <cstddef>
#include <cstdint>

struct MpvBitCache
{
    uint32_t bitWindow = 0;             // current word shifted left by bitUsed; low bitUsed bits 0
    uint32_t bitNext = 0;               // the 32 bits after the current word, big-endian
    int32_t bitUsed = 0;                // bits of the current word consumed, 0..31
    const uint8_t* bitCursor = nullptr; // first byte after the word in bitNext
    const uint8_t* bitEnd = nullptr;    // end of the readable data

    // Starts at the first bit of data[0..size).
    void start(const uint8_t* data, size_t size)
    {
        bitCursor = data;
        bitEnd = data + size;
        bitUsed = 0;
        bitWindow = loadWord();
        bitNext = loadWord();
    }

    // The next 32 bits, first unread bit in bit 31.
    uint32_t peek32() const { return uint32_t(joined() >> 32); }
    // The next n bits (1..32) as an unsigned value.
    uint32_t peek(int n) const { return uint32_t(joined() >> (64 - n)); }
    // Consumes n bits (0..32).
    void skip(int n)
    {
        bitUsed += n;
        if (bitUsed < 32)
        {
            bitWindow <<= n;
            return;
        }
        bitUsed -= 32;
        bitWindow = bitNext << bitUsed;
        bitNext = loadWord();
    }
    uint32_t read(int n)
    {
        uint32_t v = peek(n);
        skip(n);
        return v;
    }

    // Bits consumed since the byte `origin` (the cache's first byte for a fresh start).
    int64_t bitPosition(const uint8_t* origin) const
    {
        return (static_cast<int64_t>(address(bitCursor) - address(origin)) - 8) * 8 + bitUsed;
    }
    // Unread bits left before the end of the data (negative once zeros past the end were read).
    int64_t bitsLeft() const
    {
        return (static_cast<int64_t>(address(bitEnd) - address(bitCursor)) + 8) * 8 - bitUsed;
    }

    uint32_t loadWord()
    {
        const uint8_t* p = bitCursor;
        // The cursor may step past the end while zeros are loaded; it moves as an address so that no
        // pointer is formed outside the buffer.
        bitCursor = reinterpret_cast<const uint8_t*>(address(p) + 4);
        return wordAt(p, bitEnd);
    }
    // The big-endian word at p: the bytes there are before end, then zeros.
    static uint32_t wordAt(const uint8_t* p, const uint8_t* end)
    {
        if (static_cast<intptr_t>(address(end) - address(p)) >= 4)
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        return loadTail(p, end);
    }
    static uintptr_t address(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); }

private:
    // The unread bits of both words left-aligned in 64 (the window's low bitUsed bits are zero, so
    // the shifted next word fills them): every peek is then two shifts and an or, without a branch.
    uint64_t joined() const { return uint64_t(bitWindow) << 32 | uint64_t(bitNext) << bitUsed; }
    // Fewer than four bytes left: those there are, then zeros.
    [[gnu::noinline]] static uint32_t loadTail(const uint8_t* p, const uint8_t* end)
    {
        uint32_t word = 0;
        intptr_t left = static_cast<intptr_t>(address(end) - address(p));
        for (int i = 0; i < 4; ++i)
        {
            word <<= 8;
            if (i < left) word |= p[i];
        }
        return word;
    }
};

// A decoder's working copy of a cache for a loop of many small reads: the unread bits left-aligned in
// 64, of which 56 to 63 are valid after every step, refilled by one 8-byte load without a branch on
// word boundaries (the cache's own skip branches on every one, which a decoder's codes cross at no
// regular step). The bytes below the valid bits may already hold the next data; loading them again
// puts the same bits in the same places. store gives the cache back exactly, words where the cache
// would have them, so the two may be mixed.
struct MpvBitRun
{
    uint64_t bits;         // the unread bits from bit 63 down
    int32_t valid;         // how many of them count, at most 63
    const uint8_t* cursor; // the first byte not counted in valid
    const uint8_t* end;
    uintptr_t base; // address of the cache's first word: its words lie 4 bytes apart from there

    explicit MpvBitRun(const MpvBitCache& c)
        : bits(uint64_t(c.bitWindow) << 32 | uint64_t(c.bitNext) << c.bitUsed), valid(64 - c.bitUsed),
          cursor(c.bitCursor), end(c.bitEnd), base(MpvBitCache::address(c.bitCursor) - 8)
    {
        // At most 63 count, as the refill's byte step needs: a full window leaves its last byte
        // uncounted (its bits stay, and the next refill puts them there again).
        const int full = valid >> 6;
        valid -= 8 * full;
        cursor = reinterpret_cast<const uint8_t*>(MpvBitCache::address(cursor) - uintptr_t(full));
    }

    void store(MpvBitCache& c) const
    {
        // Bits read since the cache's first word, and the word they reach.
        const uint64_t read = (uint64_t(MpvBitCache::address(cursor) - base) << 3) - uint64_t(valid);
        const uintptr_t word = base + uintptr_t(read >> 5) * 4;
        const int used = int(read & 31);
        c.bitWindow = MpvBitCache::wordAt(reinterpret_cast<const uint8_t*>(word), end) << used;
        c.bitNext = MpvBitCache::wordAt(reinterpret_cast<const uint8_t*>(word + 4), end);
        c.bitUsed = used;
        c.bitCursor = reinterpret_cast<const uint8_t*>(word + 8);
        c.bitEnd = end;
    }

    uint32_t peek32() const { return uint32_t(bits >> 32); }
    uint32_t peek(int n) const { return uint32_t(bits >> (64 - n)); }
    // Consumes n bits (0..32).
    void skip(int n)
    {
        bits <<= n;
        valid -= n;
        bits |= load8(cursor, end) >> valid;
        cursor =
            reinterpret_cast<const uint8_t*>(MpvBitCache::address(cursor) + uintptr_t((63 - valid) >> 3));
        valid |= 56;
    }
    uint32_t read(int n)
    {
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }

private:
    // The eight bytes at p, big-endian: those before end, then zeros.
    static uint64_t load8(const uint8_t* p, const uint8_t* end)
    {
        if (static_cast<intptr_t>(MpvBitCache::address(end) - MpvBitCache::address(p)) >= 8)
        {
            uint64_t v;
            __builtin_memcpy(&v, p, 8);
            return __builtin_bswap64(v);
        }
        return loadTail8(p, end);
    }
    [[gnu::noinline]] static uint64_t loadTail8(const uint8_t* p, const uint8_t* end)
    {
        uint64_t v = 0;
        const intptr_t left = static_cast<intptr_t>(MpvBitCache::address(end) - MpvBitCache::address(p));
        for (int i = 0; i < 8; ++i)
            v = v << 8 | (i < left ? p[i] : 0);
        return v;
    }
};
