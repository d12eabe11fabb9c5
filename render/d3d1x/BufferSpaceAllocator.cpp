/*
 * Keeps every free block in two ordered indexes: by address, to find neighbours to merge with, and
 * by size and age, to find the best fit. A change to a block takes its entry out of both, and
 * Insert puts the new extent back into both, so the two must hold the same blocks whenever a call
 * returns. Both containers draw their nodes from one pool, which gives its chunks back to the heap
 * only when it is destroyed.
 */
#include "render/d3d1x/BufferSpaceAllocator.h"

#include <cassert>
#include <cstddef>

namespace Lodestone::Render
{

BufferSpaceNodePool::~BufferSpaceNodePool()
{
    while (Chunk* c = pChunks)
    {
        pChunks = c->pNext;
        ::operator delete(c);
    }
}

void* BufferSpaceNodePool::Alloc(size_t bytes)
{
    // Size 0 marks an unclaimed slot, taken by the first request of a new size. Once four sizes
    // hold slots, a fifth goes to the heap, and Free, finding no slot for it, deletes it there.
    unsigned cls = 0;
    while (cls < Classes && Sizes[cls] && Sizes[cls] != bytes)
        cls++;
    if (cls == Classes) return ::operator new(bytes, std::nothrow);
    Sizes[cls] = bytes;
    if (!pFree[cls])
    {
        // Strides round up to the strictest alignment: where that is 16, a 56-byte node takes 64
        // bytes. The chunk header fills a whole unit so the first node is aligned too.
        const size_t stride =
            (bytes + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
        const size_t head = alignof(std::max_align_t);
        auto* chunk = static_cast<Chunk*>(::operator new(head + stride * NodesPerChunk, std::nothrow));
        if (!chunk) return nullptr;
        chunk->pNext = pChunks;
        pChunks = chunk;
        auto* base = reinterpret_cast<uint8_t*>(chunk) + head;
        for (unsigned i = NodesPerChunk; i-- > 0;)
        {
            auto* n = reinterpret_cast<FreeNode*>(base + stride * i);
            n->pNext = pFree[cls];
            pFree[cls] = n;
        }
    }
    FreeNode* n = pFree[cls];
    pFree[cls] = n->pNext;
    return n;
}

void BufferSpaceNodePool::Free(void* p, size_t bytes)
{
    for (unsigned cls = 0; cls < Classes; ++cls)
        if (Sizes[cls] == bytes)
        {
            auto* n = static_cast<FreeNode*>(p);
            n->pNext = pFree[cls];
            pFree[cls] = n;
            return;
        }
    ::operator delete(p);
}

BufferSpaceAllocator::BufferSpaceAllocator()
    : ByAddress(BufferSpaceNodeAllocator<std::pair<const uint64_t, Block>>(&Pool)),
      BySize(BufferSpaceNodeAllocator<SizeKey>(&Pool))
{
}

void BufferSpaceAllocator::Insert(uint64_t address, uint64_t size)
{
    const uint64_t stamp = NextStamp++;
    ByAddress.emplace(address, Block{size, stamp});
    BySize.emplace(size, ~stamp, address);
}

uint64_t BufferSpaceAllocator::Alloc(uint64_t units)
{
    if (units == 0) return NoSpace;
    auto it = BySize.lower_bound(SizeKey{units, 0, 0});
    if (it == BySize.end()) return NoSpace;
    const auto [size, notStamp, address] = *it;
    BySize.erase(it);
    ByAddress.erase(address);
    TotalFree -= units;
    (void)notStamp;
    // The remainder goes back as the newest block of its size.
    if (size > units) Insert(address + units, size - units);
    return address;
}

uint64_t BufferSpaceAllocator::Free(uint64_t address, uint64_t units)
{
    if (units == 0) return 0;
    // With 0-9 and 20-29 free, giving back 10-19 joins all three into one block at 0 and answers
    // 30.
    uint64_t start = address, size = units;
    auto right = ByAddress.lower_bound(address);
    assert(right == ByAddress.end() || right->first >= address + units);
    if (right != ByAddress.begin())
    {
        auto left = std::prev(right);
        assert(left->first + left->second.Size <= address);
        if (left->first + left->second.Size == address)
        {
            start = left->first;
            size += left->second.Size;
            BySize.erase(SizeKey{left->second.Size, ~left->second.Stamp, left->first});
            ByAddress.erase(left);
        }
    }
    if (right != ByAddress.end() && right->first == address + units)
    {
        size += right->second.Size;
        BySize.erase(SizeKey{right->second.Size, ~right->second.Stamp, right->first});
        ByAddress.erase(right);
    }
    // Merged neighbours were counted when they became free, so only the returned units are added.
    TotalFree += units;
    Insert(start, size);
    return size;
}

bool BufferSpaceAllocator::RemoveRange(uint64_t address, uint64_t units)
{
    // The candidate is the last block starting at or before the address. Taking 20 units at 110
    // from a block of 50 at 100 leaves 10 units at 100 and 20 at 130.
    auto it = ByAddress.upper_bound(address);
    const bool inside =
        it != ByAddress.begin() && std::prev(it)->first + std::prev(it)->second.Size >= address + units;
    assert(inside && "range is not wholly free");
    if (!inside) return false;
    --it;
    const uint64_t start = it->first, size = it->second.Size;
    BySize.erase(SizeKey{size, ~it->second.Stamp, start});
    ByAddress.erase(it);
    TotalFree -= units;
    if (address > start) Insert(start, address - start);
    if (start + size > address + units) Insert(address + units, start + size - address - units);
    return true;
}

void BufferSpaceAllocator::Clear()
{
    ByAddress.clear();
    BySize.clear();
    TotalFree = 0;
}

} // namespace Lodestone::Render
