/*
 * Tracks frames and the fences issued in them, so that callers can poll or wait for submitted
 * work. BeginFrame links a new frame; InsertFence issues a fence into it at once, while GetFence
 * hands out one shared fence that IssuePendingFence issues later. EndFrame closes the newest frame
 * with an end fence and retires older ones whose end fence has passed. Retiring takes the records
 * from the frame's handles, and a handle without a record counts as passed. Frames, records and
 * handles come from page pools; a separate pool reuses reference-counted sync objects between Fill
 * and Clear.
 */
#include "render/tree/RenderSync.h"

#include "render/HAL.h"

#include <cstring>

namespace Lodestone::Render
{

namespace
{

// Marks a frame that is in no list. Null can't serve, since it means the end of the list in pPrev
// and pNext.
FenceFrame* const UnlinkedFrame = reinterpret_cast<FenceFrame*>(~uintptr_t(0));
constexpr uint32_t MinFenceCapacity = 128;

} // namespace

// RenderSyncEntryPool: a page is EntriesPerPage entries followed by the next page's address.

RenderSyncEntryPool::~RenderSyncEntryPool()
{
    for (void* page = pFirstPage; page;)
    {
        // The link lies inside the page, so it is read before the page is freed.
        void* next;
        std::memcpy(&next, static_cast<uint8_t*>(page) + EntryBytes * EntriesPerPage, sizeof next);
        Memory::Free(page);
        page = next;
    }
}

// Reuses the entry freed last, then cuts the next one from the current page, then adds a page. The
// memory is not cleared, so callers must set every field.
void* RenderSyncEntryPool::Alloc()
{
    if (pFreeList)
    {
        void* e = pFreeList;
        std::memcpy(&pFreeList, e, sizeof pFreeList);
        return e;
    }
    if (!pCurrentPage || UsedInPage == EntriesPerPage)
    {
        const std::size_t bytes = std::size_t(EntryBytes) * EntriesPerPage + sizeof(void*);
        void* page = (pHeap ? pHeap : Memory::GetGlobalHeap())->Alloc(bytes);
        if (!page) return nullptr;
        void* none = nullptr;
        // The null link ends the destructor's walk at this page until another page is appended.
        std::memcpy(static_cast<uint8_t*>(page) + EntryBytes * EntriesPerPage, &none, sizeof none);
        if (pCurrentPage)
            std::memcpy(static_cast<uint8_t*>(pCurrentPage) + EntryBytes * EntriesPerPage, &page,
                        sizeof page);
        else
            pFirstPage = page;
        pCurrentPage = page;
        UsedInPage = 0;
        PageCount++;
    }
    return static_cast<uint8_t*>(pCurrentPage) + EntryBytes * UsedInPage++;
}

// The free list runs through the entries themselves: the link overwrites the first bytes, so
// nothing may read the entry afterwards. Its page stays allocated until the pool is destroyed.
void RenderSyncEntryPool::Free(void* entry)
{
    std::memcpy(entry, &pFreeList, sizeof pFreeList);
    pFreeList = entry;
}

// Fence

RenderSync* Fence::GetSync() const
{
    // pTarget has two meanings: the record while bFence is set, the owning RenderSync once the
    // record is gone.
    return bFence ? static_cast<FenceRecord*>(pTarget)->pOwner : static_cast<RenderSync*>(pTarget);
}

void Fence::Release()
{
    if (--RefCount != 0) return;
    RenderSync* sync = GetSync();
    if (bFence) sync->DropRecord(this);
    sync->Handles.Free(this);
}

bool Fence::IsPending(unsigned kind) const
{
    const FenceRecord* r = GetRecord();
    if (!r || !r->pFrame) return false;
    if (r->ApiFence == FenceNotIssued) return true;
    return r->pOwner->IsFencePending(kind, r->ApiFence, r->pFrame);
}

// False means that no wait took place. An unissued fence that can't be waited on is issued here if
// it is the pending one, so a later call has something to wait for.
bool Fence::Wait(unsigned kind) const
{
    const FenceRecord* r = GetRecord();
    if (!r || !r->pFrame) return true;
    if (r->ApiFence == FenceNotIssued && !r->pOwner->CanWaitUnissued(kind))
    {
        r->pOwner->IssuePendingFence(2);
        return false;
    }
    return r->pOwner->WaitFence(kind, r->ApiFence, r->pFrame);
}

// An unissued fence is not later than another. A fence that has lost its record has passed and so
// counts as earlier.
bool Fence::IsLaterThan(const Fence& other) const
{
    const FenceRecord* r = GetRecord();
    if (!r || r->ApiFence == FenceNotIssued) return false;
    const FenceRecord* o = other.GetRecord();
    return !o || o->Sequence < r->Sequence;
}

// RenderSync

RenderSync::RenderSync(MemoryHeap* heap)
    : pHeap(heap), Frames(sizeof(FenceFrame), nullptr), Records(sizeof(FenceRecord), nullptr),
      Handles(sizeof(Fence), nullptr)
{
}

RenderSync::~RenderSync()
{
    ReleaseFrames();
}

bool RenderSync::SetContext(HAL* hal)
{
    pHAL = hal;
    if (!hal)
    {
        FenceKindThreshold = 0;
        ReleaseFrames();
        return true;
    }
    RenderSync* own = hal->GetRenderSync();
    if (!own) return true;
    // A HAL that has its own, different RenderSync is refused.
    if (own != this) return false;
    FenceKindThreshold = (hal->GetConfigFlags() & HALConfig_FenceKindOne) ? 1 : 2;
    SyncParameter = hal->GetSyncParameter();
    return true;
}

bool RenderSync::CanWaitUnissued(unsigned)
{
    return false;
}

bool RenderSync::ShouldFlagFrames(uint64_t)
{
    return false;
}

void RenderSync::ReleaseFence(uint64_t) {}

bool RenderSync::BeginFrame()
{
    FrameStarted = true;
    auto* f = static_cast<FenceFrame*>(Frames.Alloc());
    if (!f) return false;
    *f = FenceFrame{UnlinkedFrame, UnlinkedFrame, this, false, nullptr, 0, 0, nullptr};
    // The list runs from newest to oldest: pNext leads to the older frame, pPrev to the newer.
    f->pPrev = nullptr;
    f->pNext = pNewest;
    (pNewest ? pNewest->pPrev : pOldest) = f;
    pNewest = f;
    FrameCount++;
    return true;
}

bool RenderSync::EndFrame()
{
    FenceFrame* newest = pNewest;
    if (!newest) return false;
    if (Fence* end = InsertFence())
    {
        // InsertFence returns a borrowed handle that the frame's list owns; pEndFence needs its
        // own reference.
        end->AddRef();
        if (newest->pEndFence) newest->pEndFence->Release();
        newest->pEndFence = end;
    }
    const FenceRecord* endRecord = newest->pEndFence ? newest->pEndFence->GetRecord() : nullptr;
    const bool flag = ShouldFlagFrames(endRecord ? endRecord->ApiFence : FenceNotIssued);
    // Oldest first; the newest frame is never retired.
    while (pOldest && pOldest != newest)
    {
        FenceFrame* f = pOldest;
        const FenceRecord* r = f->pEndFence ? f->pEndFence->GetRecord() : nullptr;
        if (f->pEndFence && !r) // its fence already passed and lost its record
        {
            RetireFrame(f);
            continue;
        }
        // Frames retire in order, so the first without a passed end fence stops the walk. The
        // unissued test comes first, so IsFencePending isn't asked about a fence that was not
        // issued.
        if (!r || r->ApiFence == FenceNotIssued || IsFencePending(1, r->ApiFence, f)) break;
        RetireFrame(f);
    }
    if (flag)
        for (FenceFrame* f = pNewest; f; f = f->pNext)
            f->Flagged = true;
    return true;
}

FenceRecord* RenderSync::NewRecord(FenceFrame* frame, uint64_t apiFence, uint64_t sequence)
{
    auto* r = static_cast<FenceRecord*>(Records.Alloc());
    if (r) *r = FenceRecord{this, frame, apiFence, sequence};
    return r;
}

Fence* RenderSync::NewHandle(FenceRecord* record)
{
    auto* h = static_cast<Fence*>(Handles.Alloc());
    if (!h) return nullptr;
    h->pTarget = record ? static_cast<void*>(record) : static_cast<void*>(this);
    h->RefCount = 1;
    h->bFence = record != nullptr;
    return h;
}

// Turns the handle into a passed one without touching its reference count: outside holders then
// get false from IsPending and true from Wait.
void RenderSync::DropRecord(Fence* fence)
{
    auto* r = static_cast<FenceRecord*>(fence->pTarget);
    if (r->ApiFence != FenceNotIssued) ReleaseFence(r->ApiFence);
    Records.Free(r);
    fence->bFence = false;
    fence->pTarget = this;
}

bool RenderSync::AddToFrame(FenceFrame* frame, Fence* fence)
{
    if (frame->FenceCount == frame->FenceCapacity)
    {
        uint32_t cap =
            frame->FenceCapacity ? frame->FenceCapacity + frame->FenceCapacity / 4 : MinFenceCapacity;
        // Rounds up to a multiple of 64: a full list of 128 asks for 160 and gets 192, the next
        // growth asks for 240 and gets 256.
        cap = (cap + 63) & ~63u;
        MemoryHeap* heap = pHeap ? pHeap : Memory::GetGlobalHeap();
        auto* list = static_cast<Fence**>(heap->Alloc(sizeof(Fence*) * cap));
        if (!list) return false;
        if (frame->FenceCount) std::memcpy(list, frame->pFences, sizeof(Fence*) * frame->FenceCount);
        Memory::Free(frame->pFences);
        frame->pFences = list;
        frame->FenceCapacity = cap;
    }
    fence->AddRef();
    frame->pFences[frame->FenceCount++] = fence;
    return true;
}

Fence* RenderSync::InsertFence(unsigned kind)
{
    if (!pNewest) return nullptr;
    FenceRecord* r = NewRecord(pNewest, FenceNotIssued, 0);
    if (!r) return nullptr;
    Fence* h = NewHandle(r);
    if (!h)
    {
        Records.Free(r);
        return nullptr;
    }
    // Issued after both allocations, so a failure there leaves no API fence without a record.
    r->ApiFence = IssueFence(kind);
    r->Sequence = ++SequenceCounter;
    const bool held = AddToFrame(pNewest, h);
    // Leaves the frame's list as the owner. If the list could not grow, this was the last
    // reference, and the record and handle are freed here.
    h->Release();
    return held ? h : nullptr;
}

// Callers share one handle until it is issued. Without a HAL, or when allocation fails, and with
// no fence pending, the slot becomes null.
void RenderSync::GetFence(Fence*& slot)
{
    if (!pPendingFence && pHAL)
    {
        if (FenceRecord* r = NewRecord(pNewest, FenceNotIssued, FenceNotIssued))
        {
            pPendingFence = NewHandle(r);
            if (!pPendingFence) Records.Free(r);
        }
    }
    if (pPendingFence) pPendingFence->AddRef();
    if (slot) slot->Release();
    slot = pPendingFence;
}

uint64_t RenderSync::IssuePendingFence(unsigned kind)
{
    if (kind < FenceKindThreshold || !pPendingFence) return 0;
    auto* r = static_cast<FenceRecord*>(pPendingFence->pTarget);
    r->ApiFence = IssueFence(kind);
    r->Sequence = ++SequenceCounter;
    // The frame that retires it is the one whose list holds it.
    r->pFrame = pNewest;
    if (pNewest) AddToFrame(pNewest, pPendingFence);
    // Read before the release below, which may free the record when neither a frame nor a caller
    // holds the handle.
    const uint64_t api = r->ApiFence;
    Fence* f = pPendingFence;
    pPendingFence = nullptr;
    f->Release();
    return api;
}

void RenderSync::RetireFrame(FenceFrame* f)
{
    // Records go first, so handles that outlive the frame no longer refer to it.
    for (uint32_t i = 0; i < f->FenceCount; ++i)
    {
        Fence* h = f->pFences[i];
        if (h->bFence) DropRecord(h);
    }
    for (uint32_t i = 0; i < f->FenceCount; ++i)
        f->pFences[i]->Release();
    Memory::Free(f->pFences);
    if (f->pEndFence) f->pEndFence->Release();
    (f->pPrev ? f->pPrev->pNext : pNewest) = f->pNext;
    (f->pNext ? f->pNext->pPrev : pOldest) = f->pPrev;
    f->pPrev = f->pNext = UnlinkedFrame;
    FrameCount--;
    Frames.Free(f);
}

void RenderSync::ReleaseFrames()
{
    // The pending fence is in no frame's list yet, so retiring the frames would miss it. Handles
    // still held outside live in this object's pool and must be released before it is destroyed.
    if (pPendingFence)
    {
        DropRecord(pPendingFence);
        Fence* f = pPendingFence;
        pPendingFence = nullptr;
        f->Release();
    }
    while (pOldest)
        RetireFrame(pOldest);
}

// RenderSyncObjectPool

RenderSyncObjectPool::~RenderSyncObjectPool()
{
    Clear();
}

void RenderSyncObjectPool::Fill()
{
    for (uint32_t i = 0; i < PreCreate; ++i)
    {
        RenderSyncObject* o = CreateObject();
        // A failed creation just leaves the list shorter; Get creates objects on demand.
        if (!o) break;
        o->pNextInPool = pList;
        pList = o;
        Count++;
    }
    Filled = true;
}

// Drops the listed objects. Those handed out stay in Count until Return finds the pool cleared and
// gives up the pool's reference too.
void RenderSyncObjectPool::Clear()
{
    while (pList)
    {
        RenderSyncObject* o = pList;
        pList = o->pNextInPool;
        o->pNextInPool = nullptr;
        o->Release();
        Count--;
    }
    Filled = false;
}

uint32_t RenderSyncObjectPool::GetListedCount() const
{
    uint32_t n = 0;
    for (RenderSyncObject* o = pList; o; o = o->pNextInPool)
        n++;
    return n;
}

RenderSyncObject* RenderSyncObjectPool::Get()
{
    if (!Filled) return nullptr;
    RenderSyncObject* o = pList;
    if (o)
    {
        pList = o->pNextInPool;
        o->pNextInPool = nullptr;
    }
    else
    {
        o = CreateObject();
        if (!o) return nullptr;
        Count++;
    }
    // The caller's reference comes on top of the pool's, so an object with one user has a count of
    // 2.
    o->AddRef();
    return o;
}

void RenderSyncObjectPool::Return(RenderSyncObject* o)
{
    if (!o) return;
    // Two references are the pool's and this caller's. With a count of 3 another user remains, and
    // the object is listed when that user returns it.
    const bool onlyPoolLeft = o->GetRefCount() == 2;
    o->Release();
    if (!onlyPoolLeft) return;
    if (Filled)
    {
        o->pNextInPool = pList;
        pList = o;
    }
    else
    {
        o->Release();
        Count--;
    }
}

} // namespace Lodestone::Render
