#pragma once
// The free space of a set of GPU buffers, in 16-byte units. Addresses carry the buffer's slot in their
// high bits ((slot << 24) | unit offset) and buffers stay below 2^24 units, so blocks of neighbouring
// buffers never touch and never merge.
//
// Policy: best fit (the smallest free block that holds the request; among blocks of that size the one
// freed most recently), carved from its low end; freeing merges with both neighbours at once.
// Nodes come from a pool that keeps freed nodes, so a steady mix of allocations and frees makes no
// heap call.
//
// Threading: one thread. Errors: Alloc answers NoSpace; RemoveRange of space that is not wholly free
// is refused (false, and a debug assert).
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <tuple>
#include <utility>

namespace Lodestone::Render
{

// Fixed-size node storage for the allocator's maps: freed nodes are kept for reuse.
class BufferSpaceNodePool
{
public:
    BufferSpaceNodePool() = default;
    BufferSpaceNodePool(const BufferSpaceNodePool&) = delete;
    BufferSpaceNodePool& operator=(const BufferSpaceNodePool&) = delete;
    ~BufferSpaceNodePool();

    void* Alloc(size_t bytes);
    void Free(void* p, size_t bytes);

private:
    static constexpr unsigned Classes = 4;
    static constexpr unsigned NodesPerChunk = 64;
    struct Chunk
    {
        Chunk* pNext;
    };
    struct FreeNode
    {
        FreeNode* pNext;
    };
    size_t Sizes[Classes] = {};
    FreeNode* pFree[Classes] = {};
    Chunk* pChunks = nullptr;
};

template <class T>
class BufferSpaceNodeAllocator
{
public:
    using value_type = T;
    explicit BufferSpaceNodeAllocator(BufferSpaceNodePool* pool) : pPool(pool) {}
    template <class U>
    BufferSpaceNodeAllocator(const BufferSpaceNodeAllocator<U>& o) : pPool(o.pPool)
    {
    }
    T* allocate(size_t n)
    {
        if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
        void* p = pPool->Alloc(sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n)
    {
        if (n != 1)
            ::operator delete(p);
        else
            pPool->Free(p, sizeof(T));
    }
    template <class U>
    bool operator==(const BufferSpaceNodeAllocator<U>& o) const
    {
        return pPool == o.pPool;
    }

    BufferSpaceNodePool* pPool;
};

class BufferSpaceAllocator
{
public:
    static constexpr uint64_t NoSpace = ~uint64_t(0);

    BufferSpaceAllocator();
    BufferSpaceAllocator(const BufferSpaceAllocator&) = delete;
    BufferSpaceAllocator& operator=(const BufferSpaceAllocator&) = delete;

    uint64_t Alloc(uint64_t units);
    // Answers the size of the free block the range ends up in.
    uint64_t Free(uint64_t address, uint64_t units);
    bool RemoveRange(uint64_t address, uint64_t units);
    uint64_t GetTotalFree() const { return TotalFree; }
    size_t GetBlockCount() const { return ByAddress.size(); }
    void Clear();

private:
    struct Block
    {
        uint64_t Size;
        uint64_t Stamp; // newer blocks have larger stamps
    };
    // Ordered by size, then newest first.
    using SizeKey = std::tuple<uint64_t, uint64_t, uint64_t>; // size, ~stamp, address
    void Insert(uint64_t address, uint64_t size);

    BufferSpaceNodePool Pool;
    std::map<uint64_t, Block, std::less<uint64_t>, BufferSpaceNodeAllocator<std::pair<const uint64_t, Block>>>
        ByAddress;
    std::set<SizeKey, std::less<SizeKey>, BufferSpaceNodeAllocator<SizeKey>> BySize;
    uint64_t NextStamp = 0;
    uint64_t TotalFree = 0;
};

} // namespace Lodestone::Render
