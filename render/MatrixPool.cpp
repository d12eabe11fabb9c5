/*
 * Stores transforms as variable-sized entries packed into data pages and reached through slots
 * that stay put while the entries move. CreateMatrix takes a slot, then space for the entry. A
 * setter that needs an element the entry lacks goes through Reformat, which builds a new entry,
 * repoints the shared slot and leaves the old one dead. When the current page is full, EnsureSpace
 * tries the newest page, a compaction, the spare page and then the heap. An allocation can
 * therefore move entries, so entry pointers have to be read again from the slot afterwards.
 */
#include "render/MatrixPool.h"

#include <cstring>

namespace Lodestone::Render
{

// Entries fill the page upward from Start() and the unused bytes form one run at its end, so Top()
// follows from FreeBytes alone: with 4,064 free it equals Start(), with 4,016 it lies one 48-byte
// entry higher.
struct alignas(16) MatrixPool::DataPage
{
    DataPage* pPrev; // newer
    DataPage* pNext; // older
    MatrixPool* pOwner;
    uint16_t FreeBytes;
    uint16_t DeadBytes;

    uint8_t* Start() { return reinterpret_cast<uint8_t*>(this) + PageHeaderBytes; }
    uint8_t* End() { return reinterpret_cast<uint8_t*>(this) + PageBytes; }
    uint8_t* Top() { return End() - FreeBytes; }
};
static_assert(sizeof(MatrixPool::DataPage) == MatrixPool::PageHeaderBytes);

// The 40 header bytes and 249 slots of 8 bytes make 2,032, so the page fits one 2,048-aligned
// block and masking a slot's address leads to its own page.
struct MatrixPool::HandlePage
{
    HandlePage* pPrev;
    HandlePage* pNext;
    uint32_t UsedCount;
    MatrixEntry** pFirstFree;
    HandleAllocator* pOwner;
    MatrixEntry* Slots[HandlePageSlots]; // a free slot holds the next free slot's address
};
static_assert(sizeof(MatrixPool::HandlePage) == 2032);

namespace
{

// The sums compared with this are multiples of 16, so 192 bytes are skipped and 208 are walked.
constexpr unsigned CompactSkipBytes = 203;  // reclaimable bytes not worth a page walk
constexpr unsigned CompactStopBytes = 1016; // free bytes that end a walk

// The rows have to follow the header directly, because GetElementData counts from the first byte
// after the entry.
struct alignas(16) NullEntryBlock
{
    MatrixEntry Header;
    float Rows[2][4];
};

alignas(16) constexpr float ZeroUserData[MatrixUserDataBytes / 4] = {};

template <class Page>
void listRemove(Page*& head, Page*& tail, Page* p)
{
    (p->pPrev ? p->pPrev->pNext : head) = p->pNext;
    (p->pNext ? p->pNext->pPrev : tail) = p->pPrev;
    p->pPrev = p->pNext = nullptr;
}

template <class Page>
void listPushFront(Page*& head, Page*& tail, Page* p)
{
    p->pPrev = nullptr;
    p->pNext = head;
    (head ? head->pPrev : tail) = p;
    head = p;
}

template <class Page>
void listPushBack(Page*& head, Page*& tail, Page* p)
{
    p->pNext = nullptr;
    p->pPrev = tail;
    (tail ? tail->pNext : head) = p;
    tail = p;
}

} // namespace

namespace
{
// Format 0, the 2x4 identity, count 0: counting skips it and setters refuse it.
constinit NullEntryBlock NullEntry = {{&HMatrix::NullSlot, 0, 0, 3, 0}, {{1, 0, 0, 0}, {0, 1, 0, 0}}};
} // namespace
// Constant initialization lets default handles use the slot whatever the order in which static
// objects are constructed.
constinit MatrixEntry* HMatrix::NullSlot = &NullEntry.Header;

// HMatrix

void HMatrix::Release()
{
    if (IsNull()) return;
    MatrixEntry* e = *pHandle;
    if (--e->RefCount == 0)
    {
        // PageOffset is negative, so adding it leads back to the page header and from there to the
        // pool; a handle needs no pool pointer of its own.
        auto* page = reinterpret_cast<MatrixPool::DataPage*>(reinterpret_cast<uint8_t*>(e) + e->PageOffset);
        page->pOwner->KillEntry(e);
        MatrixPool::FreeHandle(pHandle);
    }
    pHandle = &NullSlot;
}

const float* HMatrix::GetElement(unsigned element) const
{
    const MatrixEntry* e = GetEntry();
    // Tested before the shift below, since 1 << MatrixElement_Matrix is the 3-D bit and says
    // nothing about presence: the main matrix exists in every format.
    if (element >= MatrixElement_Matrix) return e->GetElementData(MatrixElement_Matrix);
    if (e->Format & (1u << element)) return e->GetElementData(element);
    switch (element)
    {
    case MatrixElement_Cxform:
        return &Cxform::Identity.M[0][0];
    case MatrixElement_UserData:
        return ZeroUserData;
    default:
        return &Matrix2x4::Identity.M[0][0];
    }
}

bool HMatrix::SetElement(unsigned element, const float* value, const float* identity, unsigned bytes)
{
    if (IsNull()) return false;
    const unsigned bit = 1u << element;
    if (!(GetFormat() & bit))
    {
        // An absent element already reads as its identity, so no space is spent on storing one.
        // The comparison is bytewise: -0.0 in place of 0.0 counts as different and adds the
        // element.
        if (identity && std::memcmp(value, identity, bytes) == 0) return true;
        MatrixEntry* e = GetEntry();
        auto* page = reinterpret_cast<MatrixPool::DataPage*>(reinterpret_cast<uint8_t*>(e) + e->PageOffset);
        if (!page->pOwner->Reformat(pHandle, e->Format | bit)) return false;
    }
    // The entry is fetched again because Reformat may have put a new one in the slot.
    if (value)
        std::memcpy(GetEntry()->GetElementData(element), value, bytes);
    else
        std::memset(GetEntry()->GetElementData(element), 0, bytes);
    return true;
}

bool HMatrix::SetCxform(const Cxform& cx)
{
    return SetElement(MatrixElement_Cxform, &cx.M[0][0], &Cxform::Identity.M[0][0], sizeof cx.M);
}

bool HMatrix::SetTextureMatrix(const Matrix2x4& m, unsigned index)
{
    if (index > 2) return false;
    // Index 2 lands on the user block: when the block is absent, Reformat adds 64 zeroed bytes and
    // the matrix then fills the first 32.
    return SetElement(MatrixElement_Texture0 + index, &m.M[0][0], &Matrix2x4::Identity.M[0][0], sizeof m.M);
}

bool HMatrix::SetUserData(const void* bytes, unsigned length)
{
    if (IsNull()) return false;
    if (!bytes && !(GetFormat() & HMatrix_UserData)) return true;
    if (!(GetFormat() & HMatrix_UserData))
    {
        MatrixEntry* e = GetEntry();
        auto* page = reinterpret_cast<MatrixPool::DataPage*>(reinterpret_cast<uint8_t*>(e) + e->PageOffset);
        if (!page->pOwner->Reformat(pHandle, e->Format | HMatrix_UserData)) return false;
    }
    void* block = GetEntry()->GetElementData(MatrixElement_UserData);
    // A short write keeps the rest of the block: 20 bytes leave bytes 20 to 63 as they were, or
    // zero if Reformat has just added the block.
    if (bytes)
        std::memcpy(block, bytes, length < MatrixUserDataBytes ? length : MatrixUserDataBytes);
    else
        std::memset(block, 0, MatrixUserDataBytes);
    return true;
}

// A null handle, or a 3-D entry going back to 2-D.
bool HMatrix::SetMatrix2DReformat(const Matrix2x4& m)
{
    if (IsNull()) return false;
    if (Has3D())
    {
        // The identity keeps the 3-D form: it would be the same transform after a reformat.
        if (Matrix3x4(m) == Matrix3x4::Identity)
        {
            std::memcpy(GetEntry()->GetElementData(MatrixElement_Matrix), &Matrix3x4::Identity.M, 48);
            return true;
        }
        MatrixEntry* e = GetEntry();
        auto* page = reinterpret_cast<MatrixPool::DataPage*>(reinterpret_cast<uint8_t*>(e) + e->PageOffset);
        if (!page->pOwner->Reformat(pHandle, e->Format & ~HMatrix_Has3D)) return false;
    }
    std::memcpy(GetEntry()->GetElementData(MatrixElement_Matrix), &m.M, sizeof m.M);
    return true;
}

bool HMatrix::SetMatrix3D(const Matrix3x4& m)
{
    if (IsNull()) return false;
    if (!Has3D())
    {
        // A 2-D entry already answers GetMatrix3D with the identity, so no third row is added; the
        // two stored rows still have to be reset for GetMatrix2D.
        if (m == Matrix3x4::Identity)
        {
            std::memcpy(GetEntry()->GetElementData(MatrixElement_Matrix), &Matrix2x4::Identity.M, 32);
            return true;
        }
        MatrixEntry* e = GetEntry();
        auto* page = reinterpret_cast<MatrixPool::DataPage*>(reinterpret_cast<uint8_t*>(e) + e->PageOffset);
        if (!page->pOwner->Reformat(pHandle, e->Format | HMatrix_Has3D)) return false;
    }
    std::memcpy(GetEntry()->GetElementData(MatrixElement_Matrix), &m.M, sizeof m.M);
    return true;
}

// MatrixPool

MatrixPool::MatrixPool(MemoryHeap* heap) : pHeap(heap)
{
    Handles.pHeap = heap;
    Handles.pPool = this;
}

MatrixPool::~MatrixPool()
{
    // Pages stay listed even when their entries are all dead, until a compaction unlinks them, so
    // they are freed here. Handle pages are not: FreeHandle frees each with its last used slot.
    for (DataPage* p = pHead; p;)
    {
        DataPage* next = p->pNext;
        Memory::Free(p);
        p = next;
    }
    Memory::Free(pSpare);
}

inline MatrixEntry** MatrixPool::AllocHandle()
{
    HandlePage* page = Handles.pFreeTail;
    if (!page)
    {
        MemoryHeap* heap = GetHeap();
        page = static_cast<HandlePage*>(heap->Alloc(sizeof(HandlePage), 2048));
        if (!page) return nullptr;
        page->UsedCount = 0;
        page->pOwner = &Handles;
        // Threads the free list through the slots themselves: slot 0 points to slot 1, and so on
        // up to slot 248, which ends the list with null.
        for (unsigned i = 0; i + 1 < HandlePageSlots; ++i)
            page->Slots[i] = reinterpret_cast<MatrixEntry*>(&page->Slots[i + 1]);
        page->Slots[HandlePageSlots - 1] = nullptr;
        page->pFirstFree = &page->Slots[0];
        listPushBack(Handles.pFreeHead, Handles.pFreeTail, page);
        Handles.PageCount++;
    }
    MatrixEntry** slot = page->pFirstFree;
    page->pFirstFree = reinterpret_cast<MatrixEntry**>(*slot);
    *slot = nullptr;
    page->UsedCount++;
    if (!page->pFirstFree)
    {
        listRemove(Handles.pFreeHead, Handles.pFreeTail, page);
        listPushBack(Handles.pFullHead, Handles.pFullTail, page);
    }
    return slot;
}

inline void MatrixPool::FreeHandle(MatrixEntry** slot)
{
    // For example, slot 0 of a page at 0x12800 lies at 0x12828, and clearing the low 11 bits gives
    // 0x12800 again.
    auto* page = reinterpret_cast<HandlePage*>(reinterpret_cast<uintptr_t>(slot) & ~uintptr_t(2047));
    HandleAllocator& a = *page->pOwner;
    const bool wasFull = page->pFirstFree == nullptr;
    *slot = reinterpret_cast<MatrixEntry*>(page->pFirstFree);
    page->pFirstFree = slot;
    if (wasFull)
    {
        listRemove(a.pFullHead, a.pFullTail, page);
        listPushBack(a.pFreeHead, a.pFreeTail, page);
    }
    if (--page->UsedCount == 0)
    {
        listRemove(a.pFreeHead, a.pFreeTail, page);
        a.PageCount--;
        Memory::Free(page);
    }
}

// Units stays intact because a compaction walk still steps over the dead entry by its size and
// recognises it by the zero count. The slot is left to the caller: Release frees it, Reformat
// points it at the new entry.
inline void MatrixPool::KillEntry(MatrixEntry* e)
{
    const unsigned bytes = e->Units * 16u;
    auto* page = reinterpret_cast<DataPage*>(reinterpret_cast<uint8_t*>(e) + e->PageOffset);
    page->DeadBytes = uint16_t(page->DeadBytes + bytes);
    DeadBytes += bytes;
    e->pSlot = nullptr;
    e->RefCount = 0;
}

inline MatrixEntry* MatrixPool::NewEntry(unsigned format, MatrixEntry**& slotOut)
{
    MatrixEntry** slot = AllocHandle();
    if (!slot) return nullptr;
    // Format 0 takes 1 + 2 = 3 units, 48 bytes; format 0x1F takes 1 + 3 + 10 = 14 units, 224
    // bytes.
    const unsigned units = MatrixEntry::UnitsFor(format);
    MatrixEntry* e = AllocData(units * 16, slot);
    if (!e)
    {
        FreeHandle(slot);
        return nullptr;
    }
    e->RefCount = 1;
    e->Format = uint8_t(format);
    *slot = e;
    slotOut = slot;
    return e;
}

inline MatrixEntry* MatrixPool::AllocData(unsigned bytes, MatrixEntry** slot)
{
    if ((!pCurrent || pCurrent->FreeBytes < bytes) && !EnsureSpace(bytes)) return nullptr;
    auto* e = reinterpret_cast<MatrixEntry*>(pCurrent->Top());
    pCurrent->FreeBytes = uint16_t(pCurrent->FreeBytes - bytes);
    e->pSlot = slot;
    // NewEntry and Reformat set the real count before anything else allocates; a walk would take
    // the zero for a dead entry.
    e->RefCount = 0;
    e->PageOffset = int16_t(reinterpret_cast<uint8_t*>(pCurrent) - reinterpret_cast<uint8_t*>(e));
    e->Units = uint8_t(bytes / 16);
    e->Format = 0;
    return e;
}

bool MatrixPool::EnsureSpace(unsigned bytes)
{
    if (pHead && pHead != pCurrent)
    {
        pCurrent = pHead;
        if (pCurrent->FreeBytes >= bytes) return true;
    }
    // One page gives 4,064 * 3 / 32 = 381, so 384 dead bytes start a compaction. Without pages
    // both sides are 0, hence the PageCount test.
    if (PageCount && DeadBytes >= (TotalBytes * 3) >> 5)
    {
        // Continues where the last walk ended; if that gains nothing, a second walk starts over
        // from the oldest page.
        if (!pResume || !CompactPages(pResume, pHead, false)) CompactPages(pTail, pHead, false);
        if (pCurrent && pCurrent->FreeBytes >= bytes) return true;
    }
    DataPage* page = pSpare;
    pSpare = nullptr;
    if (!page)
    {
        page = static_cast<DataPage*>(GetHeap()->Alloc(PageBytes, 16));
        if (!page) return false;
    }
    page->pOwner = this;
    page->FreeBytes = PageDataBytes;
    page->DeadBytes = 0;
    listPushFront(pHead, pTail, page);
    TotalBytes += PageDataBytes;
    PageCount++;
    pCurrent = page;
    return true;
}

void MatrixPool::Unlink(DataPage* page)
{
    listRemove(pHead, pTail, page);
    TotalBytes -= PageDataBytes;
    PageCount--;
    if (pCurrent == page) pCurrent = nullptr;
    if (pResume == page) pResume = nullptr;
    // One emptied page is held for EnsureSpace to reuse and an earlier spare is freed. The spare
    // counts in neither TotalBytes nor PageCount.
    Memory::Free(pSpare);
    pSpare = page;
}

// Slides live entries toward the older pages, walking from `from` toward the newer `to`.
bool MatrixPool::CompactPages(DataPage* from, DataPage* to, bool continueAfterGain)
{
    // dest is the page being filled and pos the next write position in it. While entries are
    // added, dest->FreeBytes is out of date; it is recomputed from pos when filling stops.
    DataPage* dest = nullptr;
    uint8_t* pos = nullptr;
    DataPage* last = nullptr;
    bool gained = false;
    for (DataPage* p = from; p;)
    {
        DataPage* newer = p->pPrev;
        const bool atEnd = p == to;
        last = p;
        if (p->FreeBytes + p->DeadBytes > CompactSkipBytes)
        {
            const bool hadDead = p->DeadBytes != 0;
            bool walk = true;
            if (!dest)
            {
                dest = p;
                pos = hadDead ? p->Start() : p->Top();
                walk = hadDead; // a page without dead bytes keeps its entries and takes more at its end
            }
            if (walk)
            {
                uint8_t* top = p->Top();
                for (uint8_t* at = p->Start(); at < top;)
                {
                    auto* e = reinterpret_cast<MatrixEntry*>(at);
                    const unsigned size = e->Units * 16u;
                    at += size;
                    if (e->RefCount == 0) continue;
                    // Reached only while dest is an older page, since within p itself pos does not
                    // pass the entry being read. p then becomes the page to fill, from its start.
                    if (pos + size > dest->End())
                    {
                        dest->FreeBytes = uint16_t(dest->End() - pos);
                        dest = p;
                        pos = p->Start();
                    }
                    auto* moved = reinterpret_cast<MatrixEntry*>(pos);
                    if (moved != e)
                    {
                        std::memmove(moved, e, size);
                        // Both references are renewed: the offset, because the entry may now lie
                        // in another page, and the slot, through which handles find it.
                        moved->PageOffset = int16_t(reinterpret_cast<uint8_t*>(dest) - pos);
                        *moved->pSlot = moved;
                    }
                    pos += size;
                }
                DeadBytes -= p->DeadBytes;
                p->DeadBytes = 0;
            }
            if (dest != p)
            {
                // Every entry went to an older page.
                Unlink(p);
                gained = true;
                if (!continueAfterGain) break;
            }
            else
            {
                p->FreeBytes = uint16_t(p->End() - pos);
                // Room that was there before is no gain: dead bytes must have been reclaimed, and
                // 1,008 free bytes are too few where 1,024 are enough.
                if (hadDead && p->FreeBytes >= CompactStopBytes)
                {
                    gained = true;
                    if (!continueAfterGain) break;
                }
            }
        }
        if (atEnd) break;
        p = newer;
    }
    if (dest)
    {
        dest->FreeBytes = uint16_t(dest->End() - pos);
        pCurrent = dest;
        pResume = dest;
    }
    else
    {
        pCurrent = nullptr;
        // No page was worth a walk. The next compaction resumes at the last page looked at, or at
        // the tail if that page was the newest.
        pResume = last != pHead ? last : nullptr;
    }
    return gained;
}

void MatrixPool::Compact()
{
    if (pTail) CompactPages(pTail, pHead, true);
}

bool MatrixPool::Reformat(MatrixEntry** slot, unsigned format)
{
    MatrixEntry* e = AllocData(MatrixEntry::UnitsFor(format) * 16, slot);
    if (!e) return false;
    MatrixEntry* old = *slot; // read after the allocation: a compaction may have moved it
    // Copies of a handle share the slot, so they change format together and the count carries
    // over. It has to be read before KillEntry sets the old one to 0.
    e->RefCount = old->RefCount;
    e->Format = uint8_t(format);

    float* dst = e->GetElementData(MatrixElement_Matrix);
    const float* src = old->GetElementData(MatrixElement_Matrix);
    std::memcpy(dst, src, 32);
    if (format & HMatrix_Has3D)
    {
        if (old->Format & HMatrix_Has3D)
            std::memcpy(dst + 8, src + 8, 16);
        else
            std::memcpy(dst + 8, Matrix3x4::Identity.M[2], 16);
    }
    static constexpr unsigned bytes[4] = {32, 32, 32, MatrixUserDataBytes};
    for (unsigned el = 0; el < 4; ++el)
    {
        if (!(format & (1u << el))) continue;
        float* to = e->GetElementData(el);
        if (old->Format & (1u << el))
            std::memcpy(to, old->GetElementData(el), bytes[el]);
        else if (el == MatrixElement_Cxform)
            std::memcpy(to, &Cxform::Identity.M, 32);
        else if (el == MatrixElement_UserData)
            std::memset(to, 0, MatrixUserDataBytes);
        else
            std::memcpy(to, &Matrix2x4::Identity.M, 32);
    }
    KillEntry(old);
    *slot = e;
    return true;
}

HMatrix MatrixPool::CreateMatrix(const Matrix2x4& m, const Cxform& cx, unsigned format)
{
    format &= 0x1F;
    MatrixEntry** slot = nullptr;
    MatrixEntry* e = NewEntry(format, slot);
    if (!e) return HMatrix();
    float* main = e->GetElementData(MatrixElement_Matrix);
    std::memcpy(main, &m.M, 32);
    if (format & HMatrix_Has3D) std::memcpy(main + 8, Matrix3x4::Identity.M[2], 16);
    if (format & HMatrix_Cxform) std::memcpy(e->GetElementData(MatrixElement_Cxform), &cx.M, 32);
    if (format & HMatrix_Texture0)
        std::memcpy(e->GetElementData(MatrixElement_Texture0), &Matrix2x4::Identity.M, 32);
    if (format & HMatrix_Texture1)
        std::memcpy(e->GetElementData(MatrixElement_Texture1), &Matrix2x4::Identity.M, 32);
    if (format & HMatrix_UserData)
        std::memset(e->GetElementData(MatrixElement_UserData), 0, MatrixUserDataBytes);
    // The handle takes over the count of 1 that NewEntry set; this constructor adds none.
    return HMatrix(slot);
}

HMatrix MatrixPool::CreateMatrix3D(const Matrix3x4& m, const Cxform& cx, unsigned format)
{
    // The 3-D bit is forced, so the 48 bytes copied below fit whatever format was passed.
    HMatrix h = CreateMatrix(Matrix2x4::Identity, cx, format | HMatrix_Has3D);
    if (!h.IsNull()) std::memcpy(h.GetEntry()->GetElementData(MatrixElement_Matrix), &m.M, sizeof m.M);
    return h;
}

} // namespace Lodestone::Render
