#pragma once
// A system allocator for heap tests: records every call with its size and alignment, keeps the
// live blocks to check that Free and Realloc are told exactly what Alloc was, refuses on demand,
// and can place runs of pages at a chosen offset from a 4096-byte boundary.
#include "kernel/HeapRoot.h"
#include "kernel/SysAlloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace LsTest
{

class TestAllocator final : public Lodestone::SysAllocator
{
public:
    enum class Op
    {
        Alloc,
        Free,
        Realloc,
    };
    struct Call
    {
        Op Kind;
        std::size_t Size; // the new size for Realloc
        std::size_t Align;
    };

    // Refuses Alloc and Realloc for which this answers true (size, alignment).
    std::function<bool(std::size_t, std::size_t)> Refuse;
    // When >= 0, runs of pages start this many bytes (a multiple of 8) past a 4096-byte boundary, and
    // so does every page in them.
    long PageOffset = -1;

    // The size of a run's system block.
    static bool IsRun(std::size_t size)
    {
        const std::size_t pages = size / Lodestone::HeapPageSize;
        return pages >= Lodestone::HeapPageRun::MinPages && pages <= Lodestone::HeapPageRun::MaxPages &&
               size == Lodestone::HeapPageRun::BlockSize(uint32_t(pages));
    }
    // Runs held now.
    std::size_t LiveRuns()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        std::size_t n = 0;
        for (auto& [p, block] : Live)
            n += IsRun(block.Size);
        return n;
    }

    ~TestAllocator() override
    {
        for (auto& [p, block] : Live)
            std::free(block.Base);
    }

    void* Alloc(std::size_t size, std::size_t align) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Calls.push_back({Op::Alloc, size, align});
        AllocCalls++;
        if (Refuse && Refuse(size, align)) return nullptr;
        return Place(size, align);
    }

    void Free(void* p, std::size_t size, std::size_t align) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Calls.push_back({Op::Free, size, align});
        FreeCalls++;
        auto it = Live.find(p);
        if (it == Live.end())
        {
            BadCalls++;
            return;
        }
        if (it->second.Size != size || it->second.Align != align) BadCalls++;
        std::free(it->second.Base);
        Live.erase(it);
    }

    void* Realloc(void* p, std::size_t oldSize, std::size_t newSize, std::size_t align) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Calls.push_back({Op::Realloc, newSize, align});
        ReallocCalls++;
        auto it = Live.find(p);
        if (it == Live.end() || it->second.Size != oldSize || it->second.Align != align) BadCalls++;
        if (Refuse && Refuse(newSize, align)) return nullptr;
        void* moved = Place(newSize, align);
        if (!moved) return nullptr;
        std::memcpy(moved, p, oldSize < newSize ? oldSize : newSize);
        if (it != Live.end())
        {
            std::free(it->second.Base);
            Live.erase(it);
        }
        return moved;
    }

    std::size_t LiveCount()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Live.size();
    }
    std::size_t LiveBytes()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        std::size_t sum = 0;
        for (auto& [p, block] : Live)
            sum += block.Size;
        return sum;
    }
    // Number of live blocks of exactly this size.
    std::size_t LiveOfSize(std::size_t size)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        std::size_t n = 0;
        for (auto& [p, block] : Live)
            n += block.Size == size;
        return n;
    }
    bool IsLive(const void* p)
    {
        std::lock_guard<std::mutex> lock(Mutex);
        return Live.count(const_cast<void*>(p)) != 0;
    }

    std::vector<Call> Calls;
    int AllocCalls = 0;
    int FreeCalls = 0;
    int ReallocCalls = 0;
    int BadCalls = 0; // Free or Realloc with a size or alignment other than the block's

private:
    struct Block
    {
        void* Base;
        std::size_t Size;
        std::size_t Align;
    };

    void* Place(std::size_t size, std::size_t align)
    {
        void* base = nullptr;
        void* p;
        if (IsRun(size) && PageOffset >= 0)
        {
            if (posix_memalign(&base, 4096, size + 4096) != 0) return nullptr;
            p = static_cast<char*>(base) + PageOffset;
        }
        else
        {
            if (posix_memalign(&base, align < sizeof(void*) ? sizeof(void*) : align, size ? size : 1) != 0)
                return nullptr;
            p = base;
        }
        Live[p] = Block{base, size, align};
        return p;
    }

    std::mutex Mutex;
    std::map<void*, Block> Live;
};

} // namespace LsTest

#include "kernel/MemoryHeap.h"

#include <gtest/gtest.h>

namespace LsTest
{

// Engine internals (pages, tags, bins, the tree) exist only with the real heap engine.
#if LS_HEAP_MALLOC
constexpr bool MallocHeap = true;
#else
constexpr bool MallocHeap = false;
#endif
#define LS_SKIP_UNLESS_REAL_HEAP()                                                                           \
    do                                                                                                       \
    {                                                                                                        \
        if (LsTest::MallocHeap) GTEST_SKIP() << "needs the real heap engine";                                \
    } while (0)

// A heap root and global heap over a test allocator for one test. At the end every system block
// must have gone back, each with the size and alignment it was given.
class HeapFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Lodestone::HeapDesc desc;
        ASSERT_TRUE(Sys.InitHeapEngine(desc));
        Global = Lodestone::Memory::GetGlobalHeap();
    }
    void TearDown() override
    {
        EXPECT_TRUE(Sys.ShutdownHeapEngine());
        EXPECT_EQ(Lodestone::Memory::GetGlobalHeap(), nullptr);
        EXPECT_EQ(Sys.LiveCount(), 0u) << "system blocks not returned";
        EXPECT_EQ(Sys.BadCalls, 0) << "Free or Realloc told another size or alignment";
    }

    TestAllocator Sys;
    Lodestone::MemoryHeap* Global = nullptr;
};

} // namespace LsTest
