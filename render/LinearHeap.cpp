/*
 * Serves allocations by moving a cursor through pages taken from a backing heap. allocSlow walks a
 * table of page records, and growTable doubles that table when it runs out. Rewind keeps the pages
 * for reuse while ClearAndRelease hands them back; both end the use of earlier blocks and advance
 * Generation.
 */
#include "render/LinearHeap.h"

#include "kernel/HeapEngine.h"

#include <cstring>

namespace Lodestone::Render
{

void* LinearHeap::allocSlow(uint64_t size)
{
    if (size > HeapMaxRequestSize)
    {
        Refused = true;
        return nullptr;
    }
    // Rounds up to a multiple of 8, so 13 becomes 16; a zero size still takes 8 bytes.
    const uint64_t n = size ? (size + 7) & ~uint64_t(7) : 8;
    if (!pCurrent)
    {
        if (!pFirst)
        {
            pFirst = static_cast<PageRecord*>(pHeap->Alloc(sizeof(PageRecord) * InitialRecords));
            if (!pFirst)
            {
                Refused = true;
                return nullptr;
            }
            std::memset(pFirst, 0, sizeof(PageRecord) * InitialRecords);
            Capacity = InitialRecords;
        }
        pCurrent = pFirst;
    }
    for (;;)
    {
        PageRecord* r = pCurrent;
        // A record without a page has null pointers, so its room is 0 and n, at least 8, never
        // fits.
        if (n <= uint64_t(r->pEnd - r->pCursor))
        {
            uint8_t* p = r->pCursor;
            r->pCursor = p + n;
            return p;
        }
        if (!r->pStart || r->pCursor == r->pStart)
        {
            // An empty record too small for the request: its page becomes one that holds it.
            const uint64_t bytes = n <= PageSize ? PageSize : (n + PageSize - 1) / PageSize * PageSize;
            if (r->pStart) pHeap->Free(r->pStart);
            // Cleared before Alloc so that a failure leaves an empty record, not pointers to a
            // freed page.
            r->pStart = r->pEnd = r->pCursor = nullptr;
            uint8_t* page = static_cast<uint8_t*>(pHeap->Alloc(bytes));
            if (!page)
            {
                Refused = true;
                return nullptr;
            }
            r->pStart = page;
            r->pEnd = page + bytes;
            r->pCursor = page + n;
            return page;
        }
        // A partly used record is left for good (until Rewind).
        const uint64_t next = uint64_t(r - pFirst) + 1;
        if (next == Capacity && !growTable())
        {
            Refused = true;
            return nullptr;
        }
        // growTable may have moved the table, which makes r stale, so the record is found by
        // index.
        pCurrent = pFirst + next;
    }
}

bool LinearHeap::growTable()
{
    const uint64_t capacity = Capacity * 2;
    auto* table = static_cast<PageRecord*>(pHeap->Alloc(sizeof(PageRecord) * capacity));
    if (!table) return false;
    std::memcpy(table, pFirst, sizeof(PageRecord) * Capacity);
    std::memset(table + Capacity, 0, sizeof(PageRecord) * (capacity - Capacity));
    // The index must be taken while pFirst still points to the old table.
    pCurrent = table + (pCurrent - pFirst);
    pHeap->Free(pFirst);
    pFirst = table;
    Capacity = capacity;
    return true;
}

void LinearHeap::Rewind()
{
    // Pages stay attached; allocSlow swaps one out if a later request outgrows it.
    for (uint64_t i = 0; i < Capacity; ++i)
        pFirst[i].pCursor = pFirst[i].pStart;
    pCurrent = pFirst;
    ++Generation;
}

void LinearHeap::ClearAndRelease()
{
    for (uint64_t i = Capacity; i-- > 0;)
        if (pFirst[i].pStart) pHeap->Free(pFirst[i].pStart);
    // The table goes last because it holds the page pointers.
    if (pFirst) pHeap->Free(pFirst);
    pFirst = pCurrent = nullptr;
    Capacity = 0;
    Refused = false;
    ++Generation;
}

uint64_t LinearHeap::GetFootprint() const
{
    uint64_t bytes = Capacity * sizeof(PageRecord);
    for (uint64_t i = 0; i < Capacity; ++i)
        bytes += uint64_t(pFirst[i].pEnd - pFirst[i].pStart);
    return bytes;
}

} // namespace Lodestone::Render
