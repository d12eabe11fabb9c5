#pragma once
// Small-block bins: blocks of up to 512 bytes carved out of 4096-byte pages in 16-byte units.
//
// A page is 4096 bytes of a run of pages, aligned to 8 only. The one 4096-aligned address inside it
// (the boundary) carries the page tags that lead from any address to the page's descriptor. The size of
// every allocated block lives in a 2-bit-per-unit bit set inside the page, so blocks have no header
// and a freed block merges with its free neighbours at once. Free space sits in coalesced free
// blocks kept in 64 size-class lists: bin j holds blocks of j + 1 units, bin 63 every block of 64
// units or more.
//
// Threading: none of its own; the engine calls it under its heap's lock.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace Lodestone
{

struct HeapPageDesc;

constexpr std::size_t HeapPageSize = 4096;
constexpr std::size_t HeapUnitSize = 16;
constexpr std::size_t HeapMaxSmallSize = 512;
constexpr uint16_t HeapPageMagic = 0x5FC0;

struct HeapPageTag
{
    uint16_t Magic;
    uint16_t LiveBlocks; // both tags of a page carry the same count
    uint32_t DescIndex;
    uint64_t Zero;
};
static_assert(sizeof(HeapPageTag) == 16);

// Where everything lies in the page at address page (A). B is the boundary, S the first unit,
// E the end. The bit set takes the larger side of the boundary, whose tag always exists.
struct HeapPageLayout
{
    uintptr_t Start;         // S = A rounded up to 16
    uintptr_t Boundary;      // B = (A + 4095) rounded down to 4096
    uintptr_t End;           // E = (A + 4096) rounded down to 16
    HeapPageTag* pTagBefore; // at B - 16 when B - S >= 32, else null
    HeapPageTag* pTagAt;     // at B when E - B >= 32, else null
    uint32_t* pBitSet;       // 64 bytes at B + 16, or at B - 80
    // Free regions; each is empty (start == end) when its tag is absent.
    uintptr_t Region1Start, Region1End;
    uintptr_t Region2Start, Region2End;

    explicit HeapPageLayout(uintptr_t page)
    {
        Boundary = (page + HeapPageSize - 1) & ~uintptr_t(HeapPageSize - 1);
        Start = (page + 15) & ~uintptr_t(15);
        End = (page + HeapPageSize) & ~uintptr_t(15);
        uintptr_t before = Boundary - Start, after = End - Boundary;
        pTagBefore = before >= 32 ? reinterpret_cast<HeapPageTag*>(Boundary - 16) : nullptr;
        pTagAt = after >= 32 ? reinterpret_cast<HeapPageTag*>(Boundary) : nullptr;
        bool bitsAfter = after >= before;
        pBitSet = reinterpret_cast<uint32_t*>(bitsAfter ? Boundary + 16 : Boundary - 80);
        Region1Start = Region1End = Start;
        if (pTagBefore) Region1End = bitsAfter ? Boundary - 16 : Boundary - 80;
        Region2Start = Region2End = End;
        if (pTagAt) Region2Start = bitsAfter ? Boundary + 80 : Boundary + 16;
    }

    unsigned UnitOf(uintptr_t p) const { return unsigned((p - Start) >> 4); }
    // A block may not grow past its region.
    uintptr_t RegionLimit(uintptr_t p) const { return p < Boundary ? Region1End : End; }
};

// The 2-bit-per-unit size encoding. Entries of an allocated block of n units at unit i:
// n = 1: 01; n = 2: 10 01; n = 3-5: 11, n - 3, ..., 01; n = 6-37: 11 11 and n - 6 in the next three
// entries (2+2+2 bits, high first), ..., 01; n = 38-255: 11 11 11 and n in the whole 32-bit group
// (2i + 37) >> 5, which lies inside the block. The last entry is always 01 and a free block's first
// and last entries are 00, so a neighbour's state is one entry away. Units of tags and of the bit
// set itself read 01 forever.
namespace HeapBitSet
{
inline unsigned Get(const uint32_t* bits, unsigned i)
{
    return (bits[i >> 4] >> ((i & 15) * 2)) & 3;
}
inline void Set(uint32_t* bits, unsigned i, unsigned v)
{
    unsigned shift = (i & 15) * 2;
    bits[i >> 4] = (bits[i >> 4] & ~(3u << shift)) | (v << shift);
}
// Entries i .. i + count - 1 (count <= 5) from value, entry i in its low two bits; at most two
// words are touched, so the run costs one read-modify-write per word instead of one per entry.
inline void SetRun(uint32_t* bits, unsigned i, unsigned count, uint32_t value)
{
    unsigned w = i >> 4, shift = (i & 15) * 2;
    uint64_t mask = ((uint64_t(1) << (2 * count)) - 1) << shift;
    uint64_t v = uint64_t(value) << shift;
    bits[w] = (bits[w] & ~uint32_t(mask)) | uint32_t(v);
    if (mask >> 32) bits[w + 1] = (bits[w + 1] & ~uint32_t(mask >> 32)) | uint32_t(v >> 32);
}
inline void SetBusy(uint32_t* bits, unsigned i, unsigned n)
{
    assert(n >= 1 && n <= 255);
    if (n == 1)
    {
        Set(bits, i, 1);
        return;
    }
    if (n == 2)
    {
        SetRun(bits, i, 2, 2u | 1u << 2);
        return;
    }
    if (n <= 5)
        SetRun(bits, i, 2, 3u | (n - 3) << 2);
    else if (n <= 37)
    {
        unsigned c = n - 6;
        SetRun(bits, i, 5, 3u | 3u << 2 | (c >> 4) << 4 | ((c >> 2) & 3) << 6 | (c & 3) << 8);
    }
    else
    {
        SetRun(bits, i, 3, 0x3F);
        bits[(2 * i + 37) >> 5] = n;
    }
    Set(bits, i + n - 1, 1);
}
// Units of the allocated block at unit i; 0 for a free unit.
inline unsigned BlockSize(const uint32_t* bits, unsigned i)
{
    unsigned e = Get(bits, i);
    if (e < 3) return e;
    unsigned e1 = Get(bits, i + 1);
    if (e1 < 3) return 3 + e1;
    unsigned e2 = Get(bits, i + 2);
    if (e2 == 3) return bits[(2 * i + 37) >> 5];
    return 6 + (e2 << 4 | Get(bits, i + 3) << 2 | Get(bits, i + 4));
}
} // namespace HeapBitSet

// A free block's first 16 bytes: the bin links with the size in units in their low 4 bits each
// (low nibble in Prev, high nibble in Next), then the page descriptor when the block has 3 units or
// more. The last 16 bytes repeat the size bits for the right neighbour's merge.
struct HeapFreeBlock
{
    uintptr_t Prev;
    uintptr_t Next;
    HeapPageDesc* pDesc;

    static HeapFreeBlock* At(uintptr_t p) { return reinterpret_cast<HeapFreeBlock*>(p); }
    unsigned Units() const { return unsigned((Prev & 15) | ((Next & 15) << 4)); }
    static uintptr_t LinkOf(uintptr_t field) { return field & ~uintptr_t(15); }
    static void SetLink(uintptr_t& field, uintptr_t link) { field = link | (field & 15); }
};

class HeapBins
{
public:
    static constexpr unsigned BinCount = 64;
    static unsigned BinIndex(unsigned units) { return units >= 1 && units <= 63 ? units - 1 : 63; }

    // Takes the first block at or above units' bin; 0 when none.
    uintptr_t PullBest(unsigned units);
    // Takes the first block (bins in order, each from its head) that holds units at an align
    // boundary; 0 when none.
    uintptr_t PullAligned(unsigned units, std::size_t align);
    // The block freed last is taken first.
    void Push(uintptr_t block);
    void Pull(uintptr_t block);

    // Block of units from the bins with its page; 0 when no bin can serve.
    uintptr_t Alloc(unsigned units, HeapPageDesc** pDescOut);
    uintptr_t AllocAligned(unsigned units, std::size_t align, HeapPageDesc** pDescOut);
    // Frees a block of the page, merging it with free neighbours; returns the bytes freed.
    std::size_t Free(HeapPageDesc* desc, uintptr_t block);
    // Resizes in place to units (at most 255); false when the right neighbour cannot supply the
    // growth. oldUnits receives the size before.
    bool Resize(HeapPageDesc* desc, uintptr_t block, unsigned units, unsigned* oldUnits);
    static std::size_t UsableSize(const HeapPageDesc* desc, uintptr_t block);

    // A new page: bit set, tags, and each region as one free block.
    void InitPage(HeapPageDesc* desc, uint32_t descIndex);
    // Before a page without live blocks goes back: its regions leave the bins.
    void RetirePage(HeapPageDesc* desc);

    bool IsEmpty(unsigned bin) const { return (Mask >> bin & 1) == 0; }
    uintptr_t Head(unsigned bin) const { return Heads[bin]; }

private:
    // Writes a free block's header (links cleared), descriptor and tail copy, and pushes it.
    void AddFree(uintptr_t block, unsigned units, HeapPageDesc* desc, uint32_t* bits, unsigned firstUnit);
    HeapPageDesc* PageOf(uintptr_t block, unsigned units);

    uint64_t Mask = 0;
    uintptr_t Heads[BinCount] = {};
};

inline void HeapBins::Push(uintptr_t block)
{
    HeapFreeBlock* b = HeapFreeBlock::At(block);
    unsigned bin = BinIndex(b->Units());
    uintptr_t head = Heads[bin];
    if (!head)
    {
        HeapFreeBlock::SetLink(b->Prev, block);
        HeapFreeBlock::SetLink(b->Next, block);
    }
    else
    {
        // Between the head and its next, then the new head: the previous head moves to the end.
        HeapFreeBlock* h = HeapFreeBlock::At(head);
        uintptr_t next = HeapFreeBlock::LinkOf(h->Next);
        HeapFreeBlock::SetLink(b->Prev, head);
        HeapFreeBlock::SetLink(b->Next, next);
        HeapFreeBlock::SetLink(HeapFreeBlock::At(next)->Prev, block);
        HeapFreeBlock::SetLink(h->Next, block);
    }
    Heads[bin] = block;
    Mask |= uint64_t(1) << bin;
}

inline void HeapBins::Pull(uintptr_t block)
{
    HeapFreeBlock* b = HeapFreeBlock::At(block);
    unsigned bin = BinIndex(b->Units());
    uintptr_t next = HeapFreeBlock::LinkOf(b->Next);
    if (next == block)
    {
        Heads[bin] = 0;
        Mask &= ~(uint64_t(1) << bin);
        return;
    }
    uintptr_t prev = HeapFreeBlock::LinkOf(b->Prev);
    HeapFreeBlock::SetLink(HeapFreeBlock::At(prev)->Next, next);
    HeapFreeBlock::SetLink(HeapFreeBlock::At(next)->Prev, prev);
    if (Heads[bin] == block) Heads[bin] = next;
}

} // namespace Lodestone
