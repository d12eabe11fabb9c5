// The free-space allocator of mesh buffers: best fit with the newest block first among equal sizes,
// low-end carving, full coalescing, range removal, and agreement with a plain reference model over a
// long random run.
#include "render/d3d1x/BufferSpaceAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using Lodestone::Render::BufferSpaceAllocator;

namespace
{

// Free blocks in a vector, searched in full every time.
class ReferenceSpace
{
public:
    uint64_t Alloc(uint64_t units)
    {
        int best = -1;
        for (int i = 0; i < int(Blocks.size()); ++i)
            if (Blocks[i].Size >= units &&
                (best < 0 || Blocks[i].Size < Blocks[best].Size ||
                 (Blocks[i].Size == Blocks[best].Size && Blocks[i].Stamp > Blocks[best].Stamp)))
                best = i;
        if (best < 0) return BufferSpaceAllocator::NoSpace;
        const Block b = Blocks[best];
        Blocks.erase(Blocks.begin() + best);
        if (b.Size > units) Blocks.push_back({b.Address + units, b.Size - units, Stamp++});
        return b.Address;
    }
    uint64_t Free(uint64_t address, uint64_t units)
    {
        Block merged{address, units, 0};
        for (size_t i = 0; i < Blocks.size();)
        {
            const Block& b = Blocks[i];
            if (b.Address + b.Size == merged.Address || merged.Address + merged.Size == b.Address)
            {
                merged.Address = std::min(merged.Address, b.Address);
                merged.Size += b.Size;
                Blocks.erase(Blocks.begin() + long(i));
                i = 0;
                continue;
            }
            ++i;
        }
        merged.Stamp = Stamp++;
        Blocks.push_back(merged);
        return merged.Size;
    }
    uint64_t Total() const
    {
        uint64_t t = 0;
        for (const Block& b : Blocks)
            t += b.Size;
        return t;
    }

private:
    struct Block
    {
        uint64_t Address, Size, Stamp;
    };
    std::vector<Block> Blocks;
    uint64_t Stamp = 0;
};

TEST(BufferSpaceAllocator, BestFitNewestFirstFromTheLowEnd)
{
    BufferSpaceAllocator a;
    a.Free(0, 100);
    // Carve 10-unit holes at 10, 30 and 50 (in that order), separated by used space.
    ASSERT_EQ(a.Alloc(100), 0u);
    EXPECT_EQ(a.Free(10, 10), 10u);
    EXPECT_EQ(a.Free(50, 10), 10u);
    EXPECT_EQ(a.Free(30, 12), 12u);
    EXPECT_EQ(a.Alloc(8), 50u);  // best fit among the 10s: the newer one
    EXPECT_EQ(a.Alloc(10), 10u); // exact size
    EXPECT_EQ(a.Alloc(11), 30u); // the 12 is the only one big enough
    EXPECT_EQ(a.Alloc(2), 58u);  // the 2-unit remainder of the block at 50
    EXPECT_EQ(a.Alloc(2), BufferSpaceAllocator::NoSpace);
    EXPECT_EQ(a.Alloc(1), 41u);
    EXPECT_EQ(a.GetTotalFree(), 0u);
}

TEST(BufferSpaceAllocator, FreeingBetweenTwoBlocksMergesAllThree)
{
    BufferSpaceAllocator a;
    a.Free(100, 10);
    a.Free(130, 5);
    EXPECT_EQ(a.Free(110, 20), 35u);
    EXPECT_EQ(a.GetBlockCount(), 1u);
    EXPECT_EQ(a.Alloc(35), 100u);
    // Buffers stay below 2^24 units: the largest one in slot 0 does not reach slot 1's space.
    BufferSpaceAllocator sets;
    sets.Free(0, (1ull << 24) - 1);
    sets.Free(1ull << 24, 10);
    EXPECT_EQ(sets.GetBlockCount(), 2u);
}

TEST(BufferSpaceAllocator, RemovesRangesThatAreWhollyFree)
{
    BufferSpaceAllocator a;
    a.Free(0, 100);
    EXPECT_TRUE(a.RemoveRange(40, 20));
    EXPECT_EQ(a.GetTotalFree(), 80u);
    EXPECT_EQ(a.GetBlockCount(), 2u);
    EXPECT_TRUE(a.RemoveRange(0, 40));
    EXPECT_TRUE(a.RemoveRange(60, 40));
    EXPECT_EQ(a.GetBlockCount(), 0u);
#ifdef NDEBUG
    a.Free(0, 10);
    EXPECT_FALSE(a.RemoveRange(5, 10)); // runs past the free block
    EXPECT_EQ(a.GetTotalFree(), 10u);
#endif
}

TEST(BufferSpaceAllocator, AgreesWithAReferenceOver100000Operations)
{
    BufferSpaceAllocator a;
    ReferenceSpace ref;
    // Two buffers' worth of space.
    for (uint64_t buffer = 0; buffer < 2; ++buffer)
    {
        ASSERT_EQ(a.Free(buffer << 24, 4096), ref.Free(buffer << 24, 4096));
    }
    std::mt19937_64 rng(94);
    struct Range
    {
        uint64_t Address, Units;
    };
    std::vector<Range> live;
    for (int op = 0; op < 100000; ++op)
    {
        if (live.empty() || rng() % 100 < 52)
        {
            const uint64_t units = 1 + rng() % (rng() % 8 ? 24 : 400);
            const uint64_t got = a.Alloc(units);
            ASSERT_EQ(got, ref.Alloc(units)) << "op " << op;
            if (got != BufferSpaceAllocator::NoSpace) live.push_back({got, units});
        }
        else
        {
            const size_t i = size_t(rng() % live.size());
            const Range r = live[i];
            live[i] = live.back();
            live.pop_back();
            ASSERT_EQ(a.Free(r.Address, r.Units), ref.Free(r.Address, r.Units)) << "op " << op;
        }
        if (op % 1000 == 0)
        {
            ASSERT_EQ(a.GetTotalFree(), ref.Total()) << "op " << op;
        }
    }
    for (const Range& r : live)
        a.Free(r.Address, r.Units);
    EXPECT_EQ(a.GetTotalFree(), 2u * 4096);
    EXPECT_EQ(a.GetBlockCount(), 2u);
}

} // namespace
