/*
 * Hands out and takes back runs of units inside heap pages. Free blocks sit in circular lists by
 * size bin, and Mask has a bit set for each bin worth searching. A free block carries its size at
 * both ends, while the page's bit set holds 0 at its first and last unit; the two records must
 * change together. Allocation pulls a block, returns the surplus through AddFree and marks the
 * rest busy, and freeing merges the block with free neighbours in the page.
 */
#include "kernel/HeapBins.h"

#include "kernel/HeapRoot.h"

#include <cassert>
#include <cstring>

namespace Lodestone
{

uintptr_t HeapBins::PullBest(unsigned units)
{
    unsigned bin = BinIndex(units);
    // With bin 5 and bits 3 and 9 set, the shift leaves bit 4, so bin 9 is used. The head is taken
    // without a size check: BinIndex must not let a smaller block share the request's bin.
    uint64_t m = Mask >> bin;
    if (!m) return 0;
    uintptr_t block = Heads[bin + __builtin_ctzll(m)];
    Pull(block);
    return block;
}

uintptr_t HeapBins::PullAligned(unsigned units, std::size_t align)
{
    // The two shifts clear the bins below the request; m &= m - 1 drops a bin once its whole ring
    // has been tried.
    for (uint64_t m = Mask >> BinIndex(units) << BinIndex(units); m; m &= m - 1)
    {
        uintptr_t head = Heads[__builtin_ctzll(m)];
        uintptr_t block = head;
        do
        {
            uintptr_t aligned = (block + align - 1) & ~uintptr_t(align - 1);
            // The padding before the aligned address must fit as well. The result is the block's
            // own start, so AllocAligned rounds up again.
            if (block + HeapUnitSize * HeapFreeBlock::At(block)->Units() >= aligned + HeapUnitSize * units)
            {
                Pull(block);
                return block;
            }
            block = HeapFreeBlock::LinkOf(HeapFreeBlock::At(block)->Next);
        } while (block != head);
    }
    return 0;
}

HeapPageDesc* HeapBins::PageOf(uintptr_t block, unsigned units)
{
    // Blocks of one or two units hold no descriptor, as the size copy in the last unit needs the
    // room; their page is looked up by address.
    if (units >= 3 && HeapFreeBlock::At(block)->pDesc) return HeapFreeBlock::At(block)->pDesc;
    return HeapRoot::FindPage(reinterpret_cast<const void*>(block));
}

void HeapBins::AddFree(uintptr_t block, unsigned units, HeapPageDesc* desc, uint32_t* bits,
                       unsigned firstUnit)
{
    HeapFreeBlock* b = HeapFreeBlock::At(block);
    // The size is split into a low and a high part: 37 units give 5 and 2. It must be in place
    // before Push, which gets only the address.
    b->Prev = units & 15;
    b->Next = units >> 4;
    if (units >= 3) b->pDesc = desc;
    if (units > 1)
    {
        HeapFreeBlock* tail = HeapFreeBlock::At(block + HeapUnitSize * (units - 1));
        tail->Prev = units & 15;
        tail->Next = units >> 4;
    }
    Push(block);
    HeapBitSet::Set(bits, firstUnit, 0);
    HeapBitSet::Set(bits, firstUnit + units - 1, 0);
}

uintptr_t HeapBins::Alloc(unsigned units, HeapPageDesc** pDescOut)
{
    uintptr_t block = PullBest(units);
    if (!block) return 0;
    unsigned have = HeapFreeBlock::At(block)->Units();
    HeapPageDesc* desc = PageOf(block, have);
    HeapPageLayout layout(desc->Page);
    unsigned i = layout.UnitOf(block);
    // A request for 5 units met by a block of 12 returns 7 units, starting at i + 5.
    if (have > units) AddFree(block + HeapUnitSize * units, have - units, desc, layout.pBitSet, i + units);
    HeapBitSet::SetBusy(layout.pBitSet, i, units);
    *pDescOut = desc;
    return block;
}

uintptr_t HeapBins::AllocAligned(unsigned units, std::size_t align, HeapPageDesc** pDescOut)
{
    uintptr_t block = PullAligned(units, align);
    if (!block) return 0;
    unsigned have = HeapFreeBlock::At(block)->Units();
    HeapPageDesc* desc = PageOf(block, have);
    HeapPageLayout layout(desc->Page);
    // Rounding up by mask needs a power of two: 0x1030 aligned to 64 gives 0x1040. The gaps before
    // and after the result go back as separate free blocks.
    uintptr_t r = (block + align - 1) & ~uintptr_t(align - 1);
    uintptr_t end = block + HeapUnitSize * have;
    uintptr_t rEnd = r + HeapUnitSize * units;
    if (r > block)
        AddFree(block, unsigned((r - block) / HeapUnitSize), desc, layout.pBitSet, layout.UnitOf(block));
    if (end > rEnd)
        AddFree(rEnd, unsigned((end - rEnd) / HeapUnitSize), desc, layout.pBitSet, layout.UnitOf(rEnd));
    HeapBitSet::SetBusy(layout.pBitSet, layout.UnitOf(r), units);
    *pDescOut = desc;
    return r;
}

std::size_t HeapBins::Free(HeapPageDesc* desc, uintptr_t block)
{
    HeapPageLayout layout(desc->Page);
    uint32_t* bits = layout.pBitSet;
    unsigned i = layout.UnitOf(block);
    // The length exists only in the bit set, so it is read before the marks are cleared.
    unsigned n = HeapBitSet::BlockSize(bits, i);
    assert(n >= 1);
    HeapBitSet::Set(bits, i, 0);
    HeapBitSet::Set(bits, i + n - 1, 0);

    uintptr_t start = block;
    unsigned total = n;
    if (block != layout.Start && HeapBitSet::Get(bits, i - 1) == 0)
    {
        // The left neighbour's tail copy gives its size.
        const uintptr_t* tail = reinterpret_cast<const uintptr_t*>(block - HeapUnitSize);
        // Only the low four bits of each word are size, which limits a block to 255 units: 5 and 2
        // give 5 + 32 = 37.
        unsigned m = unsigned((tail[0] & 15) | (tail[1] & 15) << 4);
        start = block - HeapUnitSize * m;
        Pull(start);
        total += m;
    }
    uintptr_t right = block + HeapUnitSize * n;
    if (right < layout.End && HeapBitSet::Get(bits, i + n) == 0)
    {
        unsigned h = HeapFreeBlock::At(right)->Units();
        Pull(right);
        total += h;
    }
    // Neighbours are pulled before this point because the new size overwrites their list words.
    // The outer marks are already 0, so the bit set needs no further change.
    HeapFreeBlock* b = HeapFreeBlock::At(start);
    b->Prev = total & 15;
    b->Next = total >> 4;
    if (total >= 3) b->pDesc = desc;
    if (total > 1)
    {
        HeapFreeBlock* tail = HeapFreeBlock::At(start + HeapUnitSize * (total - 1));
        tail->Prev = total & 15;
        tail->Next = total >> 4;
    }
    Push(start);
    // Counts just the block given back, not the neighbours merged into it.
    return HeapUnitSize * n;
}

bool HeapBins::Resize(HeapPageDesc* desc, uintptr_t block, unsigned units, unsigned* oldUnits)
{
    HeapPageLayout layout(desc->Page);
    uint32_t* bits = layout.pBitSet;
    unsigned i = layout.UnitOf(block);
    unsigned n = HeapBitSet::BlockSize(bits, i);
    *oldUnits = n;
    uintptr_t right = block + HeapUnitSize * n;
    // Growth stops at the limit of the block's own region, and only a free right neighbour can be
    // taken; the block never moves.
    bool rightFree = right < layout.RegionLimit(block) && HeapBitSet::Get(bits, i + n) == 0;
    unsigned h = rightFree ? HeapFreeBlock::At(right)->Units() : 0;
    if (n < units)
    {
        if (!rightFree || n + h < units) return false;
    }
    else if (n == units)
        return true;
    // Shrinking takes the neighbour too, so the remainder joins it: 10 units cut to 6 beside 4
    // free ones leave one free block of 8.
    if (rightFree) Pull(right);
    if (n + h > units) AddFree(block + HeapUnitSize * units, n + h - units, desc, bits, i + units);
    HeapBitSet::SetBusy(bits, i, units);
    return true;
}

std::size_t HeapBins::UsableSize(const HeapPageDesc* desc, uintptr_t block)
{
    HeapPageLayout layout(desc->Page);
    return HeapUnitSize * HeapBitSet::BlockSize(layout.pBitSet, layout.UnitOf(block));
}

void HeapBins::InitPage(HeapPageDesc* desc, uint32_t descIndex)
{
    HeapPageLayout layout(desc->Page);
    // The fill must come before AddFree, whose zero marks it would otherwise overwrite.
    std::memset(layout.pBitSet, 0x55, 64);
    for (HeapPageTag* tag : {layout.pTagBefore, layout.pTagAt})
        if (tag) *tag = HeapPageTag{HeapPageMagic, 0, descIndex, 0};
    if (layout.Region1End > layout.Region1Start)
        AddFree(layout.Region1Start, layout.UnitOf(layout.Region1End) - layout.UnitOf(layout.Region1Start),
                desc, layout.pBitSet, layout.UnitOf(layout.Region1Start));
    if (layout.Region2End > layout.Region2Start)
        AddFree(layout.Region2Start, layout.UnitOf(layout.Region2End) - layout.UnitOf(layout.Region2Start),
                desc, layout.pBitSet, layout.UnitOf(layout.Region2Start));
}

// Requires a page with no block in use: each region is then a single free block at the region's
// start, and pulling it removes the page from the bins.
void HeapBins::RetirePage(HeapPageDesc* desc)
{
    HeapPageLayout layout(desc->Page);
    if (layout.Region1End > layout.Region1Start) Pull(layout.Region1Start);
    if (layout.Region2End > layout.Region2Start) Pull(layout.Region2Start);
}

} // namespace Lodestone
