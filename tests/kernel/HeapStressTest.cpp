// test-options: tsan
// Threads allocate, reallocate and free random sizes in a shared heap and in private child heaps,
// hand blocks to each other for freeing, and check a per-block fill pattern before every free.
#include "kernel/MemoryHeap.h"
#include "kernel/SysAlloc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace Lodestone;

namespace
{

// One allocation a thread answers for. All Size bytes at Ptr hold Fill, so a write from a
// neighbouring block or a block handed out twice shows up as a wrong byte.
struct Block
{
    unsigned char* Ptr;
    std::size_t Size;
    unsigned char Fill;
};

bool Intact(const Block& b)
{
    for (std::size_t i = 0; i < b.Size; i++)
        if (b.Ptr[i] != b.Fill) return false;
    return true;
}

// Weighted to small sizes: 70 in 100 draws give 0 to 127 bytes, 25 give 0 to 1023, and 5 give 1024
// to 17407. Zero is a possible result, and the caller expects a non-null block for it too.
std::size_t RandomSize(std::mt19937& rng)
{
    unsigned r = rng() % 100;
    if (r < 70) return rng() % 128;
    if (r < 95) return rng() % 1024;
    return 1024 + rng() % 16384;
}

TEST(HeapStressTest, ThreadsShareAHeapAndKeepPrivateOnes)
{
    AlignedSysAlloc sys;
    ASSERT_TRUE(sys.InitHeapEngine(HeapDesc()));
    MemoryHeap* shared = Memory::GetGlobalHeap()->CreateHeap("Shared", HeapDesc());

    constexpr int Threads = 4;
#if LS_STACK_SCALE > 1 // sanitizers
    constexpr int Steps = 8000;
#else
    constexpr int Steps = 40000;
#endif
    std::mutex handMutex;
    std::vector<Block> handed; // blocks left for another thread to free
    // Workers bump this without holding handMutex, hence the atomic.
    std::atomic<int> failures{0};

    auto worker = [&](int id)
    {
        // Each thread replays its own fixed sequence of draws; only the interleaving differs
        // between runs.
        std::mt19937 rng(1234 + id);
        MemoryHeap* own = shared->CreateHeap("Private", HeapDesc());
        std::vector<Block> live;
        auto release = [&](const Block& b)
        {
            if (!Intact(b)) failures++;
            Memory::Free(b.Ptr);
        };
        for (int step = 0; step < Steps; step++)
        {
            unsigned op = rng() % 10;
            if (op < 5 || live.empty())
            {
                MemoryHeap* heap = rng() % 2 ? shared : own;
                std::size_t size = RandomSize(rng);
                void* p;
                // One request in eight asks for an alignment of 32, 64, 128 or 256.
                if (rng() % 8 == 0)
                    p = heap->Alloc(size, std::size_t(32) << (rng() % 4));
                else if (rng() % 8 == 0 && !live.empty())
                {
                    // Next to an existing block, in that block's heap.
                    const Block& owner = live[rng() % live.size()];
                    // The pointer into the middle of the block tests lookup from an interior
                    // address. heap is replaced so that the ownership check below compares against
                    // the owner's heap, not the one drawn above.
                    heap = Memory::GetAllocHeap(owner.Ptr + owner.Size / 2);
                    p = Memory::AllocAutoHeap(owner.Ptr + owner.Size / 2, size);
                }
                else
                    p = heap->Alloc(size);
                if (!p || Memory::GetAllocHeap(p) != heap)
                {
                    failures++;
                    continue;
                }
                Block b{static_cast<unsigned char*>(p), size, static_cast<unsigned char>(rng())};
                std::memset(b.Ptr, b.Fill, size);
                live.push_back(b);
            }
            else if (op < 6)
            {
                std::size_t k = rng() % live.size();
                Block& b = live[k];
                if (!Intact(b)) failures++;
                std::size_t size = RandomSize(rng);
                void* p = Memory::Realloc(b.Ptr, size);
                if (!p)
                {
                    // The entry keeps its old pointer and size, so the block stays in live and is
                    // released later.
                    failures++;
                    continue;
                }
                b.Ptr = static_cast<unsigned char*>(p);
                // Only the bytes common to both sizes must survive: going from 1000 to 100 or from
                // 100 to 1000, the first 100 are checked. The full new size is set and refilled
                // afterwards.
                b.Size = std::min(b.Size, size);
                if (!Intact(b)) failures++;
                b.Size = size;
                std::memset(b.Ptr, b.Fill, size);
            }
            else if (op < 7)
            {
                std::size_t k = rng() % live.size();
                std::lock_guard<std::mutex> lock(handMutex);
                if (Memory::GetAllocHeap(live[k].Ptr) == shared) // private heaps end with their thread
                {
                    handed.push_back(live[k]);
                    // Order in live does not matter, so the last entry fills the gap.
                    live[k] = live.back();
                    live.pop_back();
                }
            }
            else
            {
                std::size_t k = rng() % live.size();
                release(live[k]);
                live[k] = live.back();
                live.pop_back();
                // A null Ptr means nothing was waiting. The block is checked and freed after the
                // lock is dropped, so frees by different threads can overlap.
                Block b{};
                {
                    std::lock_guard<std::mutex> lock(handMutex);
                    if (!handed.empty())
                    {
                        b = handed.back();
                        handed.pop_back();
                    }
                }
                if (b.Ptr) release(b);
            }
            // Allocations outnumber frees, so without this cap the list would keep growing.
            if (live.size() > 300)
            {
                release(live.front());
                live.front() = live.back();
                live.pop_back();
            }
        }
        for (const Block& b : live)
            release(b);
        // Holds only because blocks of this heap are never handed over; it must be read before the
        // heap is released.
        if (own->GetUsedSpace() != 0 || own->GetFootprint() != 0) failures++;
        own->Release();
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; i++)
        threads.emplace_back(worker, i);
    for (std::thread& t : threads)
        t.join();
    // Blocks handed over after the last pickup are still here. The workers have been joined, so no
    // lock is needed.
    for (const Block& b : handed)
    {
        EXPECT_TRUE(Intact(b));
        Memory::Free(b.Ptr);
    }
    EXPECT_EQ(failures.load(), 0);
    // Meaningful only once the leftover handed blocks are freed, since they all belong to the
    // shared heap.
    EXPECT_EQ(shared->GetUsedSpace(), 0u);
    EXPECT_EQ(shared->GetFootprint(), 0u);
    EXPECT_EQ(Memory::GetGlobalHeap()->GetTotalFootprint(), 0u);
    shared->Release();
    EXPECT_TRUE(sys.ShutdownHeapEngine());
}

} // namespace
