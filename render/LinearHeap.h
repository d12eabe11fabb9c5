#pragma once
// A bump allocator over pages taken from an owner heap: the working memory of the geometry tools
// (their paged arrays) and of render snapshots.
//
// Pages are kept in a table of records {start, end, cursor}; allocation walks the records front to
// back and never returns to a record it left until Rewind. Nothing is freed one block at a time:
// Rewind sets every cursor back to its page start and keeps the pages for reuse, ClearAndRelease
// gives everything back to the owner heap.
//
// Threading: one user at a time. Errors: Alloc answers null when the owner heap refuses; the refusal
// is remembered (HasRefused) until ClearAndRelease, so a tool checks once per stage instead of at
// every append.
#include "kernel/MemoryHeap.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone::Render
{

class LinearHeap
{
public:
    struct PageRecord
    {
        uint8_t* pStart; // null: no page yet
        uint8_t* pEnd;
        uint8_t* pCursor;
    };

    static constexpr uint64_t InitialRecords = 64;

    LinearHeap(MemoryHeap* heap, uint64_t pageSize) : pHeap(heap), PageSize(pageSize) {}
    ~LinearHeap() { ClearAndRelease(); }
    LinearHeap(const LinearHeap&) = delete;
    LinearHeap& operator=(const LinearHeap&) = delete;

    // size bytes rounded up to a multiple of 8 (0 takes 8), 8-aligned; null when the owner heap
    // refuses or the size is beyond any system.
    void* Alloc(uint64_t size)
    {
        // A size near 2^64 wraps to 0 here and takes the slow path, which refuses it.
        const uint64_t n = (size + 7) & ~uint64_t(7);
        if (pCurrent && n - 1 < uint64_t(pCurrent->pEnd - pCurrent->pCursor)) [[likely]]
        {
            uint8_t* p = pCurrent->pCursor;
            pCurrent->pCursor = p + n;
            return p;
        }
        return allocSlow(size);
    }
    // Every cursor back to its page start; allocation restarts at the first record. Blocks handed out
    // before are invalid afterwards, their memory stays with the heap.
    void Rewind();
    // Frees the pages last first, then the record table; the heap is empty afterwards.
    void ClearAndRelease();

    bool HasRefused() const { return Refused; }
    // Changes whenever blocks handed out before become invalid (Rewind, ClearAndRelease): a user that
    // may outlive its data on a shared heap compares it with the value it saw.
    uint64_t GetGeneration() const { return Generation; }
    // Bytes taken from the owner heap: pages and the record table.
    uint64_t GetFootprint() const;

    MemoryHeap* pHeap;
    uint64_t PageSize;
    PageRecord* pFirst = nullptr;
    PageRecord* pCurrent = nullptr; // null before the first allocation
    uint64_t Capacity = 0;          // records in the table
    bool Refused = false;
    uint64_t Generation = 0;

private:
    void* allocSlow(uint64_t size);
    bool growTable();
};

} // namespace Lodestone::Render
