/*
 * Keeps entries in numbered snapshots, so that an owner thread can edit one version while a render
 * thread reads another. Edits are copy-on-write into the active snapshot: a page's pointer table
 * is copied on its first change there, and the version being replaced is recorded. Capture closes
 * the active snapshot and queues it, NextCapture puts it on display and retires the one shown
 * before, and the owner frees retired ones at its next capture or at shutdown. The context's lock
 * guards the snapshot, page and handle lists; creating, cloning and destroying entries is tied to
 * the owner thread instead. Before a context goes, Shutdown has the render side let go of it.
 */
#include "render/Context.h"

#include "kernel/Log.h"
#include "kernel/Thread.h"
#include "kernel/Waitable.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace Lodestone::Render
{

namespace ContextImpl
{

namespace
{
// The cast adds no offset, so it holds only while the links stand at the very start of
// SnapshotPage; EntryPage has the same constraint below.
SnapshotPage* PageFromLinks(ListLinks* l)
{
    return reinterpret_cast<SnapshotPage*>(l);
}
EntryPage* EntryPageFromLinks(ListLinks* l)
{
    return reinterpret_cast<EntryPage*>(l);
}
// Joins the neighbours to each other, so a walk along pOlder from a page's current table still
// reaches the tables behind the removed one.
void Unchain(SnapshotPage* p)
{
    if (p->pOlder) p->pOlder->pNewer = p->pNewer;
    if (p->pNewer) p->pNewer->pOlder = p->pOlder;
    p->pOlder = p->pNewer = nullptr;
}
} // namespace

// Null is accepted because the change record of a newly created entry has no previous version, and
// FreeSnapshot passes that null straight in.
void DestroyData(EntryData* data)
{
    if (!data) return;
    data->Destroy();
    Memory::Free(data);
}

// ---- Entry

Context* Entry::GetContext() const
{
    return GetPage()->pContext;
}

// Puts a clone into the active snapshot's table and returns it for editing; null when memory is
// short, with the slot still naming the old version. A second call in the same snapshot clones
// again, and the first clone becomes the replaced version of a second change record.
EntryData* Entry::CloneForWrite(uint32_t changeBits)
{
    EntryPage* page = GetPage();
    const unsigned slot = GetSlot();
    Context* context = page->pContext;
    context->AssertOwner();
    SnapshotPage* table = context->WritablePage(page);
    if (!table) return nullptr;
    EntryData* current = table->pData[slot];
    EntryData* clone = current->Clone(context->pHeap);
    if (!clone) return nullptr;
    table->pData[slot] = clone;
    // The replaced version stays in the older tables; it is freed with this snapshot.
    if (!context->AppendChange(this, current, changeBits))
    {
        // The old pointer goes back before the clone is freed, so the table does not name a freed
        // block.
        table->pData[slot] = current;
        DestroyData(clone);
        return nullptr;
    }
    return clone;
}

// An entry has one pair of propagate links, so it can stand in the queue only once; a repeated
// request changes nothing.
void Entry::AddToPropagate()
{
    Context* context = GetContext();
    context->AssertOwner();
    if (!IsQueuedForPropagate()) context->PropagateList.PushBack(&PropagateLinks);
}

void Entry::ReleaseData()
{
    // Releasing the nodes this data refers to can lead back into Entry::Destroy for them, which is
    // why Destroy works from a pending list.
    if (const EntryData* data = GetReadOnlyData()) data->ReleaseNodes();
    if (IsQueuedForPropagate()) PropagateLinks.Unlink();
    if (pChange)
    {
        // The record itself stays in its chunk, since it still carries the previous version to
        // free; with a null entry, Capture passes over it.
        pChange->pEntry = nullptr;
        pChange = nullptr;
    }
}

// Queues the entry and works the queue off in a loop; nested calls made by ReleaseData only push
// and return, so a deep tree does not deepen the stack. If P releases A and then B, they are taken
// as P, B, A and reach the Destroyed list as A, B, P. The entry's memory and data remain until
// FreeEntry, when the snapshot that was active here is freed.
void Entry::Destroy()
{
    Context* context = GetContext();
    context->AssertOwner();
    Links.pNext = reinterpret_cast<ListLinks*>(context->pDestroyPending);
    context->pDestroyPending = this;
    if (context->Destroying) return;
    context->Destroying = true;
    // Each entry is done after the one whose release queued it; the destroyed list takes them the
    // other way round, so that the render side hears of children before their parents.
    while (Entry* e = context->pDestroyPending)
    {
        context->pDestroyPending = Entry::FromLinks(e->Links.pNext);
        e->ReleaseData();
        e->Links.pNext = reinterpret_cast<ListLinks*>(context->pDestroyDone);
        context->pDestroyDone = e;
    }
    ListLinks& destroyed = context->GetActive()->Destroyed;
    while (Entry* e = context->pDestroyDone)
    {
        context->pDestroyDone = Entry::FromLinks(e->Links.pNext);
        destroyed.PushBack(&e->Links);
    }
    context->Destroying = false;
}

// ---- Snapshot lists

SnapshotList::~SnapshotList()
{
    Memory::Free(pData);
}

// Makes room for count pointers without changing the contents; on failure the old array stays in
// place.
bool SnapshotList::Reserve(MemoryHeap* heap, uint32_t count)
{
    if (count <= Capacity) return true;
    // Rounds up to a multiple of eight: 1 gives 8, 8 stays 8, 9 gives 16.
    const uint32_t capacity = (count + 7) & ~7u;
    auto* data = static_cast<Snapshot**>(heap->Alloc(sizeof(Snapshot*) * capacity));
    if (!data) return false;
    if (Size) memcpy(data, pData, sizeof(Snapshot*) * Size);
    Memory::Free(pData);
    pData = data;
    Capacity = capacity;
    return true;
}

// Takes the oldest snapshot; the list must not be empty. Size falls before the byte count is
// formed, so with three elements the remaining two are moved down.
Snapshot* SnapshotList::PopFront()
{
    Snapshot* s = pData[0];
    memmove(pData, pData + 1, sizeof(Snapshot*) * --Size);
    return s;
}

Snapshot::Snapshot(Context* owner, MemoryHeap* heap, uint64_t id) : pContext(owner), Id(id), Heap(heap, 8192)
{
    Pages.InitEmpty();
    Destroyed.InitEmpty();
}

// ---- Context

Context::Context(MemoryHeap* heap) : pHeap(heap), OwnerThreadId(Thread::GetCurrentThreadId())
{
    PageList.InitEmpty();
    FreeList.InitEmpty();
    PropagateList.InitEmpty();
    Handles.InitEmpty();
    NotifyNode.pContext = this;
    // The lock is a separate counted object because display handle records hold on to it and may
    // outlive the context; they learn of the context's end from its pContext.
    pLock.Adopt(new ContextLock(this));
    // When either allocation fails there is no active snapshot: CreateEntry then returns null and
    // Capture returns 0.
    if (Active.Reserve(pHeap, 1))
        if (Snapshot* first = NewSnapshot()) Active.PushBack(first);
}

// Ids rise by one, and a number is used up only when the block was obtained. Capture relies on the
// ids being consecutive.
Snapshot* Context::NewSnapshot()
{
    void* block = pHeap->Alloc(sizeof(Snapshot));
    return block ? new (block) Snapshot(this, pHeap, NextSnapshotId++) : nullptr;
}

void Context::AssertOwner() const
{
    // The assert disappears in builds with NDEBUG, where callers have to keep to the owner thread
    // on their own.
    assert(Thread::GetCurrentThreadId() == OwnerThreadId && "render context used off its owner thread");
}

// Calls hook for the listeners in order and copes with one that removes itself. The index moves on
// only if the list did not shrink: with three listeners, if number 1 leaves during its hook the
// size drops from 3 to 2, the index stays 1 and the former number 2 is called next.
template <class F>
void Context::ForEachCaptureNotify(F&& hook)
{
    for (uint64_t i = 0; i < CaptureNotifies.GetSize();)
    {
        // This local reference keeps the listener alive through its hook, even if the hook drops
        // the list's reference.
        Ptr<CaptureNotify> notify = CaptureNotifies[i];
        if (!notify)
        {
            CaptureNotifies.RemoveAt(i);
            continue;
        }
        const uint64_t size = CaptureNotifies.GetSize();
        hook(notify.GetPtr());
        if (CaptureNotifies.GetSize() >= size) ++i;
    }
}

Entry* Context::AllocEntry()
{
    if (FreeList.IsEmpty() && !AllocPage()) return nullptr;
    ListLinks* l = FreeList.pNext;
    // A live entry must have null free-list links: PropagateChanges reads a null back link as an
    // unknown depth, and the destructor reads a null forward link as still alive.
    l->Unlink();
    Entry* entry = Entry::FromLinks(l);
    entry->GetPage()->UseCount++;
    return entry;
}

// Adds a page of free entries with its first table. Both blocks are obtained before anything is
// linked, so a failure leaves the context as it was.
bool Context::AllocPage()
{
    AllocInfo info(Stat_Mem_General);
    void* block = pHeap->Alloc(sizeof(EntryPage), EntryPageSize, &info);
    if (!block) return false;
    void* table = TakeSpare(&pSparePages);
    if (!table) table = pHeap->Alloc(sizeof(SnapshotPage), alignof(SnapshotPage), &info);
    if (!table)
    {
        pHeap->Free(block);
        return false;
    }
    // A spare table still holds old pointers and the spare list's link in its first bytes;
    // cleared, its slots read as empty and it has no older or replaced table.
    auto* current = static_cast<SnapshotPage*>(memset(table, 0, sizeof(SnapshotPage)));
    auto* page = new (block) EntryPage;
    Snapshot* active = GetActive();
    page->UseCount = 0;
    page->pContext = this;
    // With the id of the active snapshot, WritablePage hands out this first table directly instead
    // of copying it.
    page->CurrentId = active->Id;
    page->pCurrent = current;
    page->pDisplay = nullptr;
    current->pEntryPage = page;
    // NextCapture finds the tables to put on display through the snapshot's page list, so a new
    // table has to be entered there.
    active->Pages.PushBack(&current->Links);
    for (Entry& e : page->Entries)
        FreeList.PushBack(&e.Links);
    // The render side walks the page list when it lets go of the context.
    if (pLock) pLock->LockObject.DoLock();
    PageList.PushBack(&page->Links);
    if (pLock) pLock->LockObject.Unlock();
    return true;
}

// Returns the page's table for the active snapshot, copying it on the first change. If the page
// was last written in snapshot 5 and 7 is active, the table of 5 is copied and kept for the
// readers of 5 and 6; further edits in 7 get the same copy. Null when memory is short, with the
// page unchanged.
SnapshotPage* Context::WritablePage(EntryPage* page)
{
    Snapshot* active = GetActive();
    SnapshotPage* older = page->pCurrent;
    if (page->CurrentId == active->Id) [[likely]]
        return older;
    auto* table = static_cast<SnapshotPage*>(TakeSpare(&pSparePages));
    if (!table) table = static_cast<SnapshotPage*>(pHeap->Alloc(sizeof(SnapshotPage), alignof(SnapshotPage)));
    if (!table) return nullptr;
    table->pEntryPage = page;
    table->pOlder = older;
    table->pNewer = nullptr;
    // Kept apart from pOlder, which Unchain may alter: it names the table to free once this
    // snapshot has itself been retired.
    table->pReplaced = older;
    older->pNewer = table;
    memcpy(table->pData, older->pData, sizeof table->pData);
    active->Pages.PushBack(&table->Links);
    page->pCurrent = table;
    page->CurrentId = active->Id;
    return table;
}

void Context::FreeTable(SnapshotPage* table)
{
    // A replaced table has normally left its snapshot's list already, while one freed along with
    // its whole page may still be in it.
    if (table->Links.pNext) table->Links.Unlink();
    if (EntryPage* page = table->pEntryPage)
        if (page->pDisplay == table) page->pDisplay = nullptr;
    Unchain(table);
    // Has to come last, because the spare list writes its link over the first bytes of the table.
    PutSpare(&pSparePages, table);
}

// Records the replaced version in the active snapshot's last chunk, opening a new chunk when that
// one is full. The only failure comes before anything is linked or counted. Chunks are not moved,
// so the entry can keep a pointer to its record.
bool Context::AppendChange(Entry* entry, EntryData* prev, uint32_t bits)
{
    Snapshot* s = GetActive();
    EntryChangeChunk* chunk = s->pLastChunk;
    if (!chunk || chunk->Count == ChangesPerChunk)
    {
        auto* next = static_cast<EntryChangeChunk*>(TakeSpare(&pSpareChunks));
        if (!next) next = static_cast<EntryChangeChunk*>(pHeap->AllocAutoHeap(s, sizeof(EntryChangeChunk)));
        if (!next) return false;
        // A reused chunk still carries the count and successor from its earlier snapshot.
        next->pNext = nullptr;
        next->Count = 0;
        if (chunk)
            chunk->pNext = next;
        else
            s->pFirstChunk = next;
        s->pLastChunk = next;
        chunk = next;
    }
    EntryChange& record = chunk->Changes[chunk->Count++];
    record = {entry, s, prev, bits};
    entry->pChange = &record;
    entry->PendingBits = bits;
    return true;
}

// Takes over data in either case: on failure it is destroyed here, so the caller must not use it
// after a null result.
Entry* Context::CreateEntry(EntryData* data)
{
    if (!data) return nullptr;
    AssertOwner();
    Entry* entry = GetActive() ? AllocEntry() : nullptr;
    if (!entry)
    {
        DestroyData(data);
        return nullptr;
    }
    EntryPage* page = entry->GetPage();
    const unsigned slot = entry->GetSlot();
    SnapshotPage* table = WritablePage(page);
    // A reused slot holds null in the older tables (FreeEntry cleared them), so nothing is replaced.
    if (!table || !AppendChange(entry, nullptr, Change_Created))
    {
        if (table) table->pData[slot] = nullptr;
        DestroyData(data);
        page->UseCount--;
        // The slot goes back to the front of the free list and its use count is taken back,
        // undoing AllocEntry.
        FreeList.PushFront(&entry->Links);
        return nullptr;
    }
    table->pData[slot] = data;
    // The new entry starts with one reference, which is the caller's.
    entry->RefCount = 1;
    entry->HasDisplayHandle = 0;
    // A reused slot may still carry the destroyed mark that ApplyCapture left; cleared,
    // ReleaseRenderNotify sees an entry without a cache.
    entry->pRenderCache = nullptr;
    entry->pParent = nullptr;
    // Queued from the start, so the next capture runs PropagateUp for it without a separate
    // request.
    PropagateList.PushBack(&entry->PropagateLinks);
    return entry;
}

bool Context::HasChanges() const
{
    const Snapshot* s = GetActive();
    return CapturePending || (s && (s->pFirstChunk || !s->Destroyed.IsEmpty()));
}

uint64_t Context::GetCurrentSnapshotId() const
{
    const Snapshot* s = GetActive();
    return s ? s->Id : 0;
}

void Context::ForceUpdateImages()
{
    // The flag travels with the active snapshot; ApplyCapture hands it to the render side once and
    // clears it.
    if (Snapshot* s = GetActive()) s->ForceUpdate = 1;
}

void Context::SetCaptureThreadId(uint32_t threadId)
{
    Lock::Locker lock(&pLock->LockObject);
    // The capturing thread owns the context from now on (an unloading movie is released on another
    // thread than the one that made it).
    OwnerThreadId.store(threadId, std::memory_order_relaxed);
    // These hooks run with the context's lock held, unlike the OnShutdown hooks, so they must not
    // wait for a thread that needs it.
    ForEachCaptureNotify([&](CaptureNotify* n) { n->OnSetCaptureThreadId(threadId); });
}

void Context::AddCaptureNotify(CaptureNotify* notify)
{
    if (!notify) return;
    Lock::Locker lock(&pLock->LockObject);
    CaptureNotifies.PushBack(Ptr<CaptureNotify>(notify));
}

bool Context::GrowBuckets(uint32_t depth)
{
    // The next multiple of InlineDepths strictly above depth, so that depth itself is a valid
    // index. If InlineDepths were 32, depth 31 would give 32 and depth 32 would give 64.
    const uint32_t count = (depth / InlineDepths + 1) * InlineDepths;
    auto* buckets = static_cast<Entry**>(pHeap->Alloc(sizeof(Entry*) * count));
    if (!buckets) return false;
    memset(buckets, 0, sizeof(Entry*) * count);
    memcpy(buckets, pBuckets, sizeof(Entry*) * BucketCount);
    // The first table is part of the context itself and must not go to the heap.
    if (pBuckets != InlineBuckets) pHeap->Free(pBuckets);
    pBuckets = buckets;
    BucketCount = count;
    return true;
}

// Runs PropagateUp on queued entries from the deepest level upwards, so that a parent is handled
// after its children, and once however many of them changed. The first part finds depths, the
// second sorts the entries into buckets by depth, the third clears the depths and empties the
// buckets.
void Context::PropagateChanges()
{
    if (PropagateList.IsEmpty()) return;
    // Depths: a queued entry walks up to the first entry whose depth this pass already knows, then
    // sets it along that path, so every entry is walked over once however many queued entries share
    // its ancestors (a walk to the top for each is quadratic in a deep chain). A live entry's free-list
    // back link is unused: it holds depth + 1 until the buckets are filled.
    auto knownDepth = [](const Entry* e) { return reinterpret_cast<uintptr_t>(e->Links.pPrev); };
    uint32_t deepest = 0;
    for (ListLinks* l = PropagateList.pNext; l != &PropagateList; l = l->pNext)
    {
        Entry* entry = Entry::FromPropagateLinks(l);
        Entry* known = entry;
        uint32_t steps = 0;
        // Take the chain R, A, B with B queued before A. From B the walk makes three steps past
        // the top, giving depth 2, and stores 3, 2 and 1 in B, A and R. A then stops at once on
        // its own stored 2, which means depth 1.
        while (known && !knownDepth(known))
        {
            known = known->pParent;
            ++steps;
        }
        // Without a known ancestor the walk passed the top, at depth 0.
        const uint32_t depth = known ? uint32_t(knownDepth(known) - 1) + steps : steps - 1;
        uint32_t d = depth;
        for (Entry* e = entry; e != known; e = e->pParent, --d)
            e->Links.pPrev = reinterpret_cast<ListLinks*>(uintptr_t(d) + 1);
        deepest = std::max(deepest, depth);
    }
    // One growth for the deepest; refused, entries the table cannot take stay queued for the next
    // capture.
    if (deepest >= BucketCount) GrowBuckets(deepest);

    // Buckets by depth are stacks linked through the entries' free-list links, unused while live.
    bool any = false;
    deepest = 0;
    for (ListLinks* l = PropagateList.pNext; l != &PropagateList;)
    {
        // Read ahead, since moving the entry to a bucket rewrites these links.
        ListLinks* next = l->pNext;
        Entry* entry = Entry::FromPropagateLinks(l);
        const uint32_t depth = uint32_t(knownDepth(entry) - 1);
        if (depth < BucketCount)
        {
            l->Unlink();
            // Linked to itself, the entry still counts as queued while it stands in a bucket, so
            // neither a child nor AddToPropagate can enter it a second time.
            entry->PropagateLinks.pNext = entry->PropagateLinks.pPrev = &entry->PropagateLinks;
            entry->Links.pNext = reinterpret_cast<ListLinks*>(pBuckets[depth]);
            pBuckets[depth] = entry;
            deepest = std::max(deepest, depth);
            any = true;
        }
        l = next;
    }
    // The depths go again: each walk stops where an earlier one cleared (it cleared to the top).
    auto clearUp = [&](Entry* e)
    {
        for (; e && knownDepth(e); e = e->pParent)
            e->Links.pPrev = nullptr;
    };
    for (ListLinks* l = PropagateList.pNext; l != &PropagateList; l = l->pNext)
        clearUp(Entry::FromPropagateLinks(l));
    if (!any) return;
    for (uint32_t d = 0; d <= deepest; ++d)
        for (Entry* e = pBuckets[d]; e; e = reinterpret_cast<Entry*>(e->Links.pNext))
            clearUp(e);

    // Counts down and includes 0: with deepest 2 it visits 2, 1, 0. A parent is pushed one level
    // up, into the bucket that is emptied next.
    for (uint32_t d = deepest + 1; d-- > 0;)
        while (Entry* entry = pBuckets[d])
        {
            pBuckets[d] = reinterpret_cast<Entry*>(entry->Links.pNext);
            // Back to null, as a live entry's free-list link must be outside this pass.
            entry->Links.pNext = nullptr;
            const EntryData* data = entry->GetReadOnlyData();
            Entry* parent = entry->pParent;
            // The climb ends where PropagateUp returns false or the entry has no parent; a parent
            // already queued is not pushed again.
            if (data && data->PropagateUp(entry) && parent && d > 0 && !parent->IsQueuedForPropagate())
            {
                parent->PropagateLinks.pNext = parent->PropagateLinks.pPrev = &parent->PropagateLinks;
                parent->Links.pNext = reinterpret_cast<ListLinks*>(pBuckets[d - 1]);
                pBuckets[d - 1] = parent;
            }
            entry->PropagateLinks.pNext = entry->PropagateLinks.pPrev = nullptr;
        }
}

// Closes the active snapshot for the render side and returns its id. Without a capture it returns
// all ones after a shutdown request, 0 when there is no active snapshot, and the preceding id when
// memory is short.
uint64_t Context::Capture()
{
    if (ShutdownRequested) return ~uint64_t(0);
    AssertOwner();
    Lock::Locker lock(&pLock->LockObject);
    Snapshot* active = GetActive();
    if (!active) return 0;
    // Has to run while the snapshot is still open, so that changes made during propagation belong
    // to the snapshot being captured.
    PropagateChanges();
    FreeFinishedSnapshots();

    // Everything the next snapshot needs comes first, so a failure leaves the active one open.
    Snapshot* next = NewSnapshot();
    const uint32_t queued = Captured.GetSize() + 1;
    // Room is made for the whole way ahead, because NextCapture moves snapshots between the lists
    // without a path for failure. With two captured, one displayed and none finished, it asks for
    // 3, 4 and 4 places.
    const bool ok = next && Captured.Reserve(pHeap, queued) &&
                    Displaying.Reserve(pHeap, queued + Displaying.GetSize()) &&
                    Finished.Reserve(pHeap, queued + Displaying.GetSize() + Finished.GetSize());
    if (!ok)
    {
        if (next)
        {
            // The number is handed back so that ids stay consecutive; the active id minus one
            // below is therefore the snapshot captured before.
            NextSnapshotId--;
            next->~Snapshot();
            pHeap->Free(next);
        }
        LogMessageById(LogMessageId::Warning,
                       "Render context: out of memory for snapshot %llu; not captured\n",
                       static_cast<unsigned long long>(active->Id));
        return active->Id - 1;
    }

    // Pages keep their tables: the next snapshot copies one on its first change there.
    Active.PopBack();
    Captured.PushBack(active);
    // An entry's pChange refers to the active snapshot only. Once that is closed the link is
    // dropped, so later changes are recorded in the next one.
    for (EntryChangeChunk* c = active->pFirstChunk; c; c = c->pNext)
        for (uint32_t i = 0; i < c->Count; ++i)
            if (Entry* e = c->Changes[i].pEntry) e->pChange = nullptr;
    Active.PushBack(next);
    ForEachCaptureNotify([](CaptureNotify* n) { n->OnCapture(); });
    return active->Id;
}

void Context::FreeFinishedSnapshots()
{
    while (Finished.GetSize())
    {
        Snapshot* s = Finished.PopFront();
        // Read before the snapshot is freed; the oldest goes first, so LastFreedId rises.
        const uint64_t id = s->Id;
        FreeSnapshot(s);
        LastFreedId = id;
    }
}

// Ends an entry whose destroying snapshot has been retired. Its last version is freed here;
// earlier ones belong to the change records that replaced them.
void Context::FreeEntry(Entry* entry)
{
    EntryPage* page = entry->GetPage();
    const unsigned slot = entry->GetSlot();
    EntryData* data = page->pCurrent->pData[slot];
    DestroyData(data);
    // Later snapshots copied the pointer; no page may name the freed block.
    for (SnapshotPage* p = page->pCurrent; p && p->pData[slot] == data; p = p->pOlder)
        p->pData[slot] = nullptr;
    entry->pChange = nullptr;
    entry->pParent = nullptr;
    entry->RefCount = 0;
    FreeList.PushFront(&entry->Links);
    // The page goes with its last used entry, so neither page nor entry may be touched after this.
    if (--page->UseCount == 0) FreePage(page);
}

// Frees a page whose entries are all on the free list; they are unlinked first, or the list would
// lead into freed memory.
void Context::FreePage(EntryPage* page)
{
    // Capture gets here with this lock already held, so the lock must let its holder take it
    // again.
    Lock::Locker lock(&pLock->LockObject);
    page->Links.Unlink();
    for (Entry& e : page->Entries)
        e.Links.Unlink();
    // No snapshot reads a dead page: every table of it goes, out of the lists of the snapshots that made
    // them.
    for (SnapshotPage* p = page->pCurrent; p;)
    {
        // Read before FreeTable, which unchains the table and reuses its first bytes.
        SnapshotPage* older = p->pOlder;
        p->pEntryPage = nullptr;
        FreeTable(p);
        p = older;
    }
    page->~EntryPage();
    pHeap->Free(page);
}

// Frees a snapshot that is no longer read. The versions it replaced could be seen only through
// earlier snapshots, so these have to be freed before it or along with it, which taking Finished
// from the front ensures.
void Context::FreeSnapshot(Snapshot* s)
{
    for (EntryChangeChunk* c = s->pFirstChunk; c; c = c->pNext)
        for (uint32_t i = 0; i < c->Count; ++i)
            DestroyData(c->Changes[i].pPrevData);
    while (!s->Destroyed.IsEmpty())
    {
        ListLinks* l = s->Destroyed.pNext;
        // FreeEntry puts the entry on the free list through these same links, so it must leave
        // this list first.
        l->Unlink();
        FreeEntry(Entry::FromLinks(l));
    }
    // The tables this snapshot made stay (later snapshots share them); the ones they replaced go.
    while (!s->Pages.IsEmpty())
    {
        ListLinks* l = s->Pages.pNext;
        l->Unlink();
        SnapshotPage* p = PageFromLinks(l);
        if (SnapshotPage* replaced = p->pReplaced)
        {
            p->pReplaced = nullptr;
            FreeTable(replaced);
        }
    }
    // The change chunks are still walked below, so they must not live in this heap.
    s->Heap.ClearAndRelease();
    for (EntryChangeChunk* c = s->pFirstChunk; c;)
    {
        EntryChangeChunk* next = c->pNext;
        PutSpare(&pSpareChunks, c);
        c = next;
    }
    s->~Snapshot();
    pHeap->Free(s);
}

// Puts at most one captured snapshot on display, the oldest, and returns it through out. A true
// result with a null snapshot means nothing was due; false means the context is shutting down and
// its render side has been released.
bool Context::NextCapture(Snapshot** out, RenderNotify* notify, uint64_t limitId)
{
    Lock::Locker lock(&pLock->LockObject);
    *out = nullptr;
    if (ShutdownRequested)
    {
        DetachDisplayHandles();
        ReleaseRenderNotify();
        ForEachCaptureNotify([&](CaptureNotify* n) { n->OnNextCapture(notify); });
        CapturePending = false;
        return false;
    }
    // Remembered because Shutdown must then leave the release to the render thread's queue.
    if (Thread::GetCurrentThreadId() != OwnerThreadId) MultiThreaded = true;
    // A limit of 0 means no limit, so the largest id stands in for it.
    const uint64_t limit = limitId ? limitId : ~uint64_t(0);
    if (Captured.GetSize() && Captured[0]->Id <= limit)
    {
        Snapshot* s = Captured.PopFront();
        // Only pages changed in this snapshot have a table here; the others keep the display table
        // of an earlier one.
        for (ListLinks* l = s->Pages.pNext; l != &s->Pages; l = l->pNext)
        {
            SnapshotPage* p = PageFromLinks(l);
            if (p->pEntryPage) p->pEntryPage->pDisplay = p;
        }
        // One snapshot is on display at a time. The former one is only queued here; its memory is
        // freed later on the owner's side.
        if (Displaying.GetSize()) Finished.PushBack(Displaying.PopBack());
        Displaying.PushBack(s);
        // Also without a notify: destroyed roots must still invalidate their handles.
        *out = s;
        if (notify) notify->AddContext(this, true);
        ForEachCaptureNotify([&](CaptureNotify* n) { n->OnNextCapture(notify); });
        CapturePending = false;
    }
    else if (notify)
        notify->AddContext(this, false);
    return true;
}

// Tells the render side of changes first and destroyed entries second, then invalidates handles.
// DisplayHandleBase calls it without the context's lock, so the lock is taken only for the handle
// list shared with the owner.
void Context::ApplyCapture(Snapshot* s, RenderNotify* notify)
{
    if (notify) notify->EntryChanges(*this, s->pFirstChunk, s->ForceUpdate != 0);
    s->ForceUpdate = 0;
    bool any = false;
    for (ListLinks* l = s->Destroyed.pNext; l != &s->Destroyed; l = l->pNext)
    {
        Entry* e = Entry::FromLinks(l);
        if (notify) notify->EntryDestroy(e);
        // Marks the cache as already gone, so that ReleaseRenderNotify does not ask for it to be
        // flushed again.
        e->pRenderCache = reinterpret_cast<void*>(RenderCacheDestroyed);
        any = true;
    }
    if (!any) return;
    Lock::Locker lock(&pLock->LockObject);
    for (ListLinks* l = s->Destroyed.pNext; l != &s->Destroyed; l = l->pNext)
    {
        Entry* e = Entry::FromLinks(l);
        if (!e->HasDisplayHandle) continue;
        for (ListLinks* h = Handles.pNext; h != &Handles; h = h->pNext)
        {
            DisplayHandleRecord* r = static_cast<DisplayHandleRecord::HandleLink*>(h)->pRecord;
            if (r->pRoot != e) continue;
            r->Links.Unlink();
            r->State = DisplayHandleRecord::State_Invalid;
            r->pRoot = nullptr;
            break;
        }
        e->HasDisplayHandle = 0;
    }
}

// Applies captured snapshots in order until none is due. With 4, 5 and 6 queued and a limit of 5
// it applies 4 and 5 and leaves 6.
void Context::NextCaptureLoop(RenderNotify* notify, uint64_t limitId)
{
    for (;;)
    {
        Snapshot* s = nullptr;
        if (!NextCapture(&s, notify, limitId) || !s) return;
        ApplyCapture(s, notify);
    }
}

// Cuts the tie to the render side: caches are flushed, the displayed snapshot is retired and the
// context leaves the notify's list. Callers hold the context's lock, which keeps the page list
// still during the walk.
void Context::ReleaseRenderNotify()
{
    RenderNotify* notify = pRenderNotify;
    if (!notify) return;
    // Entries of pages newer than the displayed snapshot have no render cache yet.
    if (Displaying.GetSize())
        for (ListLinks* l = PageList.pNext; l != &PageList; l = l->pNext)
            for (Entry& e : EntryPageFromLinks(l)->Entries)
                if (e.pRenderCache && e.pRenderCache != reinterpret_cast<void*>(RenderCacheDestroyed))
                    notify->EntryFlush(&e);
    while (Displaying.GetSize())
        Finished.PushBack(Displaying.PopFront());
    notify->RemoveContext(this);
    // The exchange takes the event out before setting it, so a second release cannot set the same
    // one again.
    if (Event* done = pShutdownEvent.exchange(nullptr)) done->SetEvent();
}

void Context::DetachDisplayHandles()
{
    while (!Handles.IsEmpty())
    {
        auto* link = static_cast<DisplayHandleRecord::HandleLink*>(Handles.pNext);
        DisplayHandleRecord* r = link->pRecord;
        link->Unlink();
        // With the state invalid and the root null, the record's destructor knows it is already
        // unlinked.
        r->State = DisplayHandleRecord::State_Invalid;
        if (r->pRoot) r->pRoot->HasDisplayHandle = 0;
        r->pRoot = nullptr;
    }
}

namespace
{
// One waiting shutdown's request to the render thread. Its event is set once the service has run to
// its end (the notify is then no longer in use on the context's behalf), or when the queue drops the
// request unrun (a render loop that stopped): the queue holds the only reference. The owner then looks
// again.
class ShutdownRequest final : public ThreadCommand
{
public:
    // Holds its own reference to the event, so the event lasts until the destructor's last
    // SetEvent.
    explicit ShutdownRequest(Event* done) : pDone(done) {}
    ~ShutdownRequest() override { pDone->SetEvent(); }
    void Execute() override
    {
        if (pService) pService->Execute();
        pDone->SetEvent();
    }

    Ptr<ThreadCommand> pService;

private:
    Ptr<Event> pDone;
};
} // namespace

// Without wait this only leaves a request, which the render side honours at its next NextCapture
// and IsShutdownComplete can poll. With wait it loops until no notify is attached, then
// invalidates the handles and separates the lock object from the context.
void Context::Shutdown(bool wait)
{
    // Listeners may wait for the render thread themselves: they are told before the lock is taken.
    ForEachCaptureNotify([&](CaptureNotify* n) { n->OnShutdown(wait); });
    CapturePending = false;
    Lock& lock = pLock->LockObject;
    lock.DoLock();
    for (;;)
    {
        FreeFinishedSnapshots();
        ShutdownRequested = true;
        if (wait && pRenderNotify && MultiThreaded)
        {
            // The render thread lets go of the context itself, through its queue. Made outside the
            // lock; out of memory, the shared service command stands in and the release's own
            // event is waited for.
            lock.Unlock();
            Ptr<Event> counted;
            counted.Adopt(new Event(false));
            Ptr<ShutdownRequest> request;
            if (counted) request.Adopt(new ShutdownRequest(counted.GetPtr()));
            Event released(false);
            Event* wake = nullptr;
            lock.DoLock();
            // Read again, because the render thread may have released the context while the lock
            // was open.
            if (RenderNotify* notify = pRenderNotify)
            {
                // Marks the context for ServiceContexts, whose release sets it.
                pShutdownEvent.store(&released);
                ThreadCommand* service = notify->GetServiceCommand();
                // Without a command or a queue there is nobody to hand the release to, so
                // ServiceContexts runs on this thread.
                if (ThreadCommandQueue* queue = service ? notify->GetThreadCommandQueue() : nullptr)
                {
                    if (request)
                    {
                        request->pService.SetPtr(service);
                        queue->QueueRenderCommand(Ptr<ThreadCommand>(request.GetPtr()));
                        // Our reference must go before the wait: only then does a queue that drops
                        // the request destroy it and so set the event.
                        request.Clear();
                        wake = counted.GetPtr();
                    }
                    else
                    {
                        queue->QueueRenderCommand(Ptr<ThreadCommand>(service));
                        wake = &released;
                    }
                }
                else
                    notify->ServiceContexts();
            }
            lock.Unlock();
            if (wake) wake->Wait();
            // SetEvent runs under the lock: once the lock is ours again it has returned. A dropped
            // request left the notify attached: the loop asks again.
            lock.DoLock();
            // The stored address is that of a local event, which ends with this round of the loop.
            pShutdownEvent.store(nullptr);
            continue;
        }
        if (wait)
        {
            if (pRenderNotify) ReleaseRenderNotify();
            DetachDisplayHandles();
            // Handle records that outlive the context find null here and leave it alone.
            pLock->pContext = nullptr;
        }
        lock.Unlock();
        return;
    }
}

bool Context::IsShutdownComplete()
{
    Lock::Locker lock(&pLock->LockObject);
    return ShutdownRequested && !pRenderNotify;
}

Context::~Context()
{
    // No lock object could be made, so at most the first snapshot needs freeing.
    if (!pLock)
    {
        if (Snapshot* s = GetActive()) FreeSnapshot(s);
        return;
    }
    Shutdown(true);
    Lock::Locker lock(&pLock->LockObject);
    while (Finished.GetSize())
        FreeSnapshot(Finished.PopBack());
    while (Displaying.GetSize())
        FreeSnapshot(Displaying.PopBack());
    while (Captured.GetSize())
        FreeSnapshot(Captured.PopBack());
    // Entries still alive: the owner should have destroyed its tree; their data is freed here.
    for (ListLinks* l = PageList.pNext; l != &PageList;)
    {
        EntryPage* page = EntryPageFromLinks(l);
        // Advanced first, because the page may be freed inside the loop body.
        l = l->pNext;
        for (Entry& e : page->Entries)
            if (!e.Links.pNext)
            {
                const unsigned slot = e.GetSlot();
                DestroyData(page->pCurrent->pData[slot]);
                page->pCurrent->pData[slot] = nullptr;
                if (e.PropagateLinks.pNext) e.PropagateLinks.Unlink();
                FreeList.PushFront(&e.Links);
                if (--page->UseCount == 0)
                {
                    // The page's entries are gone after this, so the loop over them has to stop.
                    FreePage(page);
                    break;
                }
            }
    }
    // Comes after the live entries. Entries destroyed since the last capture are still linked in
    // this snapshot's Destroyed list, so the loop above skipped them and FreeSnapshot frees them
    // here.
    if (Snapshot* active = GetActive())
    {
        Active.PopBack();
        FreeSnapshot(active);
    }
    for (uint64_t i = 0; i < CaptureNotifies.GetSize(); ++i)
        CaptureNotifies[i].Clear();
    CaptureNotifies.Clear();
    if (pBuckets != InlineBuckets) pHeap->Free(pBuckets);
    for (void** list : {&pSpareChunks, &pSparePages})
        while (void* block = TakeSpare(list))
            Memory::Free(block);
}

// Spare blocks form a stack linked through their first bytes. The rest of a block keeps its old
// contents, so the taker must set what it reads; null when the stack is empty.
void* Context::TakeSpare(void** list)
{
    void* block = *list;
    if (block) *list = *static_cast<void**>(block);
    return block;
}

void Context::PutSpare(void** list, void* block)
{
    *static_cast<void**>(block) = *list;
    *list = block;
}

// ---- Display handles

DisplayHandleRecord::DisplayHandleRecord(ContextLock* lock, Entry* root) : pLock(lock), pRoot(root)
{
    Links.pRecord = this;
}

DisplayHandleRecord::~DisplayHandleRecord()
{
    Lock::Locker lock(&pLock->LockObject);
    // Links are taken out only while the context lives and the root is set; otherwise the record
    // was unlinked when it was invalidated.
    if (pLock->pContext && pRoot)
    {
        pRoot->HasDisplayHandle = 0;
        Links.Unlink();
    }
}

DisplayHandleBase::DisplayHandleBase(Entry* root)
{
    if (!root) return;
    Context* context = root->GetContext();
    auto* record = new DisplayHandleRecord(context->pLock.GetPtr(), root);
    if (!record) return;
    pRecord.Adopt(record);
    Lock::Locker lock(&context->pLock->LockObject);
    root->HasDisplayHandle = 1;
    context->Handles.PushBack(&record->Links);
}

// Brings the display up to date and tells whether the root may be drawn. With two snapshots due it
// makes three rounds: two apply one each, and the third finds none and returns the state. If an
// applied snapshot destroyed the root, that last round returns false.
bool DisplayHandleBase::NextCapture(RenderNotify* notify, uint64_t limitId)
{
    if (!pRecord) return false;
    ContextLock* lockObject = pRecord->pLock.GetPtr();
    Lock& lock = lockObject->LockObject;
    lock.DoLock();
    if (!lockObject->pContext || pRecord->State == DisplayHandleRecord::State_Invalid)
    {
        lock.Unlock();
        return false;
    }
    for (;;)
    {
        Context* context = lockObject->pContext;
        Snapshot* taken = nullptr;
        if (!context->NextCapture(&taken, notify, limitId))
        {
            // The release is done, so other handles sharing this lock object return false at their
            // first check.
            lockObject->pContext = nullptr;
            lock.Unlock();
            return false;
        }
        // The first call makes a new handle valid even when no snapshot was due.
        if (pRecord->State == DisplayHandleRecord::State_Created)
            pRecord->State = DisplayHandleRecord::State_Valid;
        const bool result = pRecord->State == DisplayHandleRecord::State_Valid;
        lock.Unlock();
        if (!taken) return result;
        context->ApplyCapture(taken, notify);
        lock.DoLock();
        // The lock was open while the changes were applied, and the owner may have finished its
        // shutdown meanwhile.
        if (!lockObject->pContext)
        {
            lock.Unlock();
            return false;
        }
    }
}

// ---- Render notify

RenderNotify::RenderNotify(ThreadCommandQueue* queue) : ListLock(0), pQueue(queue)
{
    pService.Adopt(new ServiceCommand(this));
    Contexts.InitEmpty();
}

RenderNotify::~RenderNotify()
{
    ReleaseAllContexts();
    if (pService) pService->Detach();
}

void RenderNotify::AddContext(Context* context, bool newCapture)
{
    (void)newCapture;
    Lock::Locker lock(&ListLock);
    // A context belongs to one notify at a time; while it is attached, further calls change
    // nothing.
    if (context->pRenderNotify) return;
    context->pRenderNotify = this;
    Contexts.PushBack(&context->NotifyNode);
}

void RenderNotify::RemoveContext(Context* context)
{
    Lock::Locker lock(&ListLock);
    if (context->pRenderNotify != this) return;
    context->NotifyNode.Unlink();
    context->pRenderNotify = nullptr;
}

// Returns the lock object of the first context that passes test, with a reference the caller must
// release. ListLock is dropped before the context's lock is taken, because AddContext and
// RemoveContext are called with the context's lock held and take ListLock second; the reverse
// order could deadlock.
template <class Test>
ContextLock* RenderNotify::FindContext(Test test)
{
    Lock::Locker lock(&ListLock);
    for (ListLinks* l = Contexts.pNext; l != &Contexts; l = l->pNext)
    {
        Context* context = static_cast<Context::NotifyLink*>(l)->pContext;
        if (!test(context)) continue;
        ContextLock* lockObject = context->pLock.GetPtr();
        lockObject->AddRef();
        return lockObject;
    }
    return nullptr;
}

namespace
{
// Under the context's lock: releases the context when it is still attached to notify.
template <class Release>
bool ReleaseIfAttached(ContextLock* lockObject, RenderNotify* notify, Release release)
{
    Lock::Locker lock(&lockObject->LockObject);
    Context* context = lockObject->pContext;
    // Checked again under the context's lock, since the context may have been released or ended
    // after FindContext let go of the list.
    const bool attached = context && context->GetRenderNotify() == notify;
    if (attached) release(context);
    return attached;
}
} // namespace

// Releases only the contexts whose owner has stored a shutdown event; the others stay attached.
void RenderNotify::ServiceContexts()
{
    // The context list is walked again after each release: a waiting owner is alive until released.
    while (ContextLock* lockObject =
               FindContext([](Context* c) { return c->pShutdownEvent.load() != nullptr; }))
    {
        const bool released = ReleaseIfAttached(lockObject, this,
                                                [](Context* c)
                                                {
                                                    if (Thread::GetCurrentThreadId() != c->OwnerThreadId)
                                                        c->MultiThreaded = true;
                                                    c->ReleaseRenderNotify();
                                                });
        lockObject->Release();
        // Stops when the context found was no longer attached, rather than searching for it over
        // and over.
        if (!released) break;
    }
}

// Releases contexts whether or not an owner is waiting, because the notify itself is ending and
// they must not keep a pointer to it.
void RenderNotify::ReleaseAllContexts()
{
    while (ContextLock* lockObject = FindContext([](Context*) { return true; }))
    {
        const bool released = ReleaseIfAttached(lockObject, this,
                                                [](Context* c)
                                                {
                                                    if (Thread::GetCurrentThreadId() != c->OwnerThreadId)
                                                        c->MultiThreaded = true;
                                                    c->ReleaseRenderNotify();
                                                });
        lockObject->Release();
        if (!released) break;
    }
}

} // namespace ContextImpl
} // namespace Lodestone::Render
