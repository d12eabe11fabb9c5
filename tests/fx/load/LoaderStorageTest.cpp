// test-options: tsan
// The loader's storage: the locked resource binding table (growth, refused indexes, references under
// four threads) and tag memory (alignment, blocks never smaller than asked, Shrink, FreeAll).
#include "fx/load/ImageResource.h"
#include "fx/load/MovieData.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

class PlainResource final : public Resource
{
public:
    uint32_t GetResourceTypeCode() const override { return MakeTypeCode(Kind_Image); }
};

using LoaderStorageTest = LsTest::KernelFixture;

TEST_F(LoaderStorageTest, BindingGrowsBySixteenAndRefusesHostileIndexes)
{
    Ptr<PlainResource> r1, r2;
    r1.Adopt(new PlainResource());
    r2.Adopt(new PlainResource());
    ResourceBinding binding;
    BoundResource out;
    out.pResource = r2; // an old value in the out record is released
    EXPECT_FALSE(binding.GetResourceData(0, &out));
    EXPECT_EQ(out.pResource.GetPtr(), nullptr);
    EXPECT_EQ(out.pBinding, nullptr);
    EXPECT_EQ(r2->GetRefCount(), 1);

    struct Case
    {
        uint32_t Index;
        bool Stored;
        uint32_t Count;
    } cases[] = {
        {5, true, 16},
        {15, true, 16},
        {16, true, 32},
        {0xFFFFFFF0u, false, 32},
        {0x80000000u, false, 32},
        {ResourceBinding::MaxUnknownIndexCount, false, 32},
        {ResourceBinding::MaxUnknownIndexCount - 1, true, ResourceBinding::MaxUnknownIndexCount},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Index);
        EXPECT_EQ(binding.SetResourceData(c.Index, r1.GetPtr(), &binding), c.Stored);
        EXPECT_EQ(binding.GetEntryCount(), c.Count);
        EXPECT_EQ(binding.GetResourceData(c.Index, &out), c.Stored);
        EXPECT_EQ(out.pResource.GetPtr(), c.Stored ? r1.GetPtr() : nullptr);
        EXPECT_EQ(out.pBinding, c.Stored ? &binding : nullptr);
    }
    out = BoundResource();
    EXPECT_EQ(r1->GetRefCount(), 1 + 4);
    // Slots never set are empty; a replaced entry lets go of the old resource.
    EXPECT_FALSE(binding.GetResourceData(6, &out));
    EXPECT_TRUE(binding.SetResourceData(5, r2.GetPtr(), nullptr));
    EXPECT_EQ(r1->GetRefCount(), 4);
    EXPECT_EQ(r2->GetRefCount(), 2);
    binding.Clear();
    EXPECT_EQ(binding.GetEntryCount(), 0u);
    EXPECT_EQ(r1->GetRefCount(), 1);
    EXPECT_EQ(r2->GetRefCount(), 1);

    // With the file's index count known, it is the limit.
    std::atomic<uint32_t> count{20};
    binding.SetIndexCountSource(&count);
    EXPECT_TRUE(binding.SetResourceData(19, r1.GetPtr(), nullptr));
    EXPECT_FALSE(binding.SetResourceData(20, r1.GetPtr(), nullptr));
    count = 21;
    EXPECT_TRUE(binding.SetResourceData(20, r1.GetPtr(), nullptr));
    EXPECT_EQ(binding.GetEntryCount(), 32u);
}

TEST_F(LoaderStorageTest, FourThreadsShareTheBinding)
{
    constexpr int Resources = 8;
    std::vector<Ptr<PlainResource>> resources(Resources);
    for (auto& r : resources)
        r.Adopt(new PlainResource());
    {
        ResourceBinding binding;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back(
                [&, t]
                {
                    uint32_t seed = 17u * uint32_t(t + 1);
                    BoundResource out;
                    for (int i = 0; i < 20000; ++i)
                    {
                        seed = seed * 1103515245u + 12345u;
                        const uint32_t index = (seed >> 8) % 300;
                        if (seed & 1)
                            binding.SetResourceData(index, resources[(seed >> 4) % Resources].GetPtr(), &binding);
                        else if (binding.GetResourceData(index, &out))
                        {
                            EXPECT_EQ(out.pBinding, &binding);
                        }
                    }
                });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(binding.GetEntryCount() % 16, 0u);
    }
    for (auto& r : resources)
        EXPECT_EQ(r->GetRefCount(), 1);
}

struct alignas(16) Wide
{
    long double Value;
    uint8_t Tag;
};

TEST_F(LoaderStorageTest, TagMemoryIsAlignedAndNeverShort)
{
    TagMemoryAllocator memory(Memory::GetGlobalHeap());
    struct Case
    {
        size_t Size, Minimum;
    } cases[] = {{1, 1},       {3, 3},     {7, 1},     {17, 5},          {100, 10},      {4088, 4088},
                 {4089, 4089}, {9000, 16}, {5, 20000}, {333, 0},         {8168, 8168},   {20000, 8000},
                 {31, 31},     {0, 0},     {12, 8200}, {4095, 100000}};
    std::vector<std::pair<uint8_t*, size_t>> blocks;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Size);
        auto* p = static_cast<uint8_t*>(memory.Alloc(c.Size, c.Minimum));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
        std::memset(p, int(blocks.size()), c.Size); // the whole request is ours
        blocks.push_back({p, c.Size});
    }
    // Nothing overlapped: every block still holds its own fill.
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t j = 0; j < blocks[i].second; ++j)
            ASSERT_EQ(blocks[i].first[j], uint8_t(i));
    Wide* w = memory.New<Wide>();
    ASSERT_NE(w, nullptr);
    w->Value = 1.5L;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 16, 0u);
    memory.FreeAll();
    EXPECT_EQ(memory.GetBytesFree(), 0u);
    EXPECT_NE(memory.Alloc(8), nullptr); // usable again
}

TEST_F(LoaderStorageTest, TagMemoryShrinksOnlyTheNewestAllocation)
{
    TagMemoryAllocator memory(Memory::GetGlobalHeap());
    auto* a = static_cast<uint8_t*>(memory.Alloc(100));
    auto* b = static_cast<uint8_t*>(memory.Alloc(1000, 2000));
    const size_t free = memory.GetBytesFree();
    EXPECT_FALSE(memory.Shrink(a, 100, 10));   // not the newest
    EXPECT_FALSE(memory.Shrink(b, 1000, 1000)); // not smaller
    EXPECT_FALSE(memory.Shrink(b, 1000, 1990)); // not smaller
    EXPECT_FALSE(memory.Shrink(b, 900, 100));   // not where the free bytes begin
    EXPECT_EQ(memory.GetBytesFree(), free);
    EXPECT_TRUE(memory.Shrink(b, 1000, 40));
    EXPECT_EQ(memory.GetBytesFree(), free + 1008 - 48);
    EXPECT_EQ(memory.Alloc(8), b + 48); // the next allocation follows the shrunk one
    // An own block (a large request) is never the page's newest: nothing to shrink there.
    auto* big = static_cast<uint8_t*>(memory.Alloc(50000));
    EXPECT_FALSE(memory.Shrink(big, 50000, 10));
    // A page made for a minimum larger than the default holds later allocations after it.
    auto* grown = static_cast<uint8_t*>(memory.Alloc(5000, 30000));
    EXPECT_TRUE(memory.Shrink(grown, 5000, 4000));
    EXPECT_EQ(memory.Alloc(16), grown + 4000);
}

} // namespace
