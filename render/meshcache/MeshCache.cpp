/*
 * Turns mesh data from providers into vertex and index buffers and keeps track of the items that
 * hold them. PrepareBatch pins the batch's meshes in a staging ring, generating missing ones
 * through StageOrGenerate, then allocates one item and lets writeBatch convert the meshes into it.
 * Meshes too large for that, or with no batch format, go straight into an item of their own, which
 * is also PrepareMesh's route. Items sit on lists by state, which eviction walks from the oldest
 * end, and shared items are also hashed by their mesh keys. The base class allocates no buffers:
 * AllocCacheItem and LockBuffers are where a derived cache supplies them.
 */
#include "render/meshcache/MeshCache.h"

#include "render/Primitive.h"
#include "render/ShapeData.h"
#include "render/meshcache/VertexConversion.h"
#include "render/tree/RenderSync.h"

#include <cstring>

namespace Lodestone::Render
{

namespace
{

// Works for alignments that are not powers of two; 0 and 1 leave v alone. AlignUp(13, 8) is 20 / 8
// * 8 = 16.
uint64_t AlignUp(uint64_t v, unsigned alignment)
{
    return alignment > 1 ? (v + alignment - 1) / alignment * alignment : v;
}

// Whether meshes[i] appeared before it (pins and owners are counted once per mesh).
bool SeenBefore(const Primitive* prim, unsigned start, unsigned i)
{
    const Mesh* m = prim->GetMeshEntry(start + i).pMesh.GetPtr();
    for (unsigned j = 0; j < i; ++j)
        if (prim->GetMeshEntry(start + j).pMesh.GetPtr() == m) return true;
    return false;
}

// An instanced batch draws one mesh many times, so 50 instances count as 1 mesh, while an empty
// batch stays 0.
unsigned BatchMeshCount(const PrimitiveBatch* batch)
{
    return batch->Kind == PrimitiveBatch::Kind_Instanced && batch->MeshCount ? 1 : batch->MeshCount;
}

// The mesh lost its last item or staged data: its provider may drop its key.
void TellOwner(Mesh* mesh)
{
    if (!mesh->IsEmpty() || !mesh->pProvider) return;
    // The callback may drop the provider's reference, so this one keeps the mesh alive until it
    // returns.
    Ptr<MeshBase> hold(mesh);
    mesh->pProvider->OnMeshEvicted(mesh);
}

// The output a provider fills when the cache generates one of its meshes: into the staging ring, or
// into an item of the mesh's own.
class GenerateOutput final : public VertexOutput
{
public:
    GenerateOutput(MeshCache* cache, Mesh* mesh, const VertexFormat* single, bool hasBatchFormat)
        : Cache(cache), M(mesh), Single(single), HasBatchFormat(hasBatchFormat)
    {
    }

    bool Begin(const VertexOutputFill* fills, unsigned fillCount, const Matrix2x4& vertexMatrix) override
    {
        M->VertexMatrix = vertexMatrix;
        // A provider without a usable format marks the mesh bad, and StageOrGenerate then returns
        // 5 at once without asking again.
        if (fillCount < 1 || !fills[0].pFormat || !fills[0].pFormat->Size)
        {
            M->PrepFlags |= MeshBase::Prepare_Bad;
            State = 5;
            return false;
        }
        Format = fills[0].pFormat;
        VertexCount = fills[0].VertexCount;
        IndexCount = fills[0].IndexCount;
        M->pSourceFormat = Format;
        M->VertexCount = VertexCount;
        M->IndexCount = IndexCount;
        const MeshCacheParams& p = Cache->GetParams();
        const uint64_t bytes = uint64_t(VertexCount) * Format->Size;
        // Any one of these rules out the staging ring: an earlier direct decision, no batch format
        // to convert to, too much data, or no ring at all.
        const bool direct = (M->PrepFlags & MeshBase::Prepare_Direct) || !HasBatchFormat ||
                            bytes > p.MaxStagedMeshVertexBytes || IndexCount > p.MaxBatchIndices ||
                            !Cache->GetStagingBuffer();
        if (direct)
        {
            // The decision sticks: PinMeshes passes over the mesh from now on, and PrepareBatch
            // gives the batch the mesh's own item.
            M->PrepFlags |= MeshBase::Prepare_Direct;
            Mesh* key = M;
            // InitItem copies the keys into the item, so a one-element list on the stack is
            // enough.
            MeshKeyList keys{&key, 1, MeshKeyList::HashOf(&key, 1)};
            const VertexFormat* target = Single ? Single : Format;
            switch (Cache->AllocCacheItem(&Item, MeshItem_Mesh, keys, target, VertexCount, IndexCount))
            {
            case MeshAlloc_Done:
                State = 1;
                Item->pFormat = target;
                Locked = Cache->LockBuffers(Item, &Vertices, &Indices);
                Cache->Lists.MoveToList(Item, MeshList_Generated);
                return Locked;
            case MeshAlloc_TryLater:
                // The mesh is not marked, so a later call can try again.
                State = 3;
                return false;
            case MeshAlloc_Refused:
                M->PrepFlags |= MeshBase::Prepare_Bad;
                State = 5;
                return false;
            default:
                State = 7;
                return false;
            }
        }
        if (Cache->StageMesh(M, VertexCount, unsigned(Format->Size), IndexCount))
        {
            M->PrepFlags &= uint8_t(~MeshBase::Prepare_NoStage);
            State = 0;
            return true;
        }
        // The ring had no room. The flag is cleared as soon as a later attempt succeeds.
        M->PrepFlags |= MeshBase::Prepare_NoStage;
        State = 2;
        return false;
    }

    void SetVertices(unsigned fill, unsigned first, const void* vertices, unsigned count) override
    {
        // The first test keeps the subtraction below from wrapping. With VertexCount 100, first 90
        // and count 20, only 10 vertices are taken.
        if (fill != 0 || first > VertexCount) return;
        count = count < VertexCount - first ? count : VertexCount - first;
        // Staged vertices stay in the source format and are converted when a batch is written;
        // vertices for an own item are converted here.
        if (State == 0 && M->pStagingData)
            std::memcpy(static_cast<uint8_t*>(M->pStagingData) + size_t(first) * Format->Size, vertices,
                        size_t(count) * Format->Size);
        else if (State == 1 && Locked)
            Cache->WriteVertices(Item, first, vertices, count, Format, Vertices);
    }

    void SetIndices(unsigned fill, unsigned first, const uint16_t* indices, unsigned count) override
    {
        if (fill != 0 || first > IndexCount) return;
        count = count < IndexCount - first ? count : IndexCount - first;
        // Indices lie behind the vertices in the same block and stay relative to the mesh;
        // writeBatch adds the base later.
        if (State == 0 && M->pStagingData)
            std::memcpy(static_cast<uint8_t*>(M->pStagingData) + M->StagingIndexOffset + size_t(first) * 2,
                        indices, size_t(count) * 2);
        else if (State == 1 && Locked)
            Cache->WriteIndices(Item, first, indices, count, Indices);
    }

    void End() override
    {
        // A provider may call End itself and StageOrGenerate calls it again, so clearing Locked
        // makes the second call do nothing.
        if (Locked) Cache->UnlockBuffers();
        Locked = false;
    }

    // Result handed back by StageOrGenerate: 0 staged, 1 in its own item, 2 no room in the ring, 3
    // try later, 5 bad, 7 nothing produced. It starts at 7 for a provider that never calls Begin.
    unsigned State = 7;

private:
    MeshCache* Cache;
    Mesh* M;
    // Format for the mesh's own item; null keeps the provider's format.
    const VertexFormat* Single;
    bool HasBatchFormat;
    const VertexFormat* Format = nullptr;
    unsigned VertexCount = 0, IndexCount = 0;
    MeshCacheItem* Item = nullptr;
    uint8_t* Vertices = nullptr;
    uint16_t* Indices = nullptr;
    bool Locked = false;
};

// A mesh without staged data written straight into a locked batch item.
class BatchWriteOutput final : public VertexOutput
{
public:
    BatchWriteOutput(MeshBase* mesh, const VertexFormat* target, uint8_t* vertices, uint16_t* indices,
                     unsigned vertexRoom, unsigned indexRoom, uint16_t base, unsigned extra)
        : M(mesh), Target(target), Vertices(vertices), Indices(indices), VertexRoom(vertexRoom),
          IndexRoom(indexRoom), Base(base), Extra(extra)
    {
    }

    bool Begin(const VertexOutputFill* fills, unsigned fillCount, const Matrix2x4& vertexMatrix) override
    {
        M->VertexMatrix = vertexMatrix;
        if (fillCount < 1 || !fills[0].pFormat) return false;
        Format = fills[0].pFormat;
        return true;
    }
    void SetVertices(unsigned fill, unsigned first, const void* vertices, unsigned count) override
    {
        if (fill != 0 || first > VertexRoom) return;
        // Room is the count recorded for this mesh, so a provider delivering more than that cannot
        // run into the next mesh's range.
        count = count < VertexRoom - first ? count : VertexRoom - first;
        Format->ConvertVertices(vertices, Target, Vertices + size_t(first) * Target->Size, count, Extra);
    }
    void SetIndices(unsigned fill, unsigned first, const uint16_t* indices, unsigned count) override
    {
        if (fill != 0 || first > IndexRoom) return;
        count = count < IndexRoom - first ? count : IndexRoom - first;
        // Base is the mesh's first vertex within the batch: after 100 earlier vertices, local
        // index 3 has to become 103.
        CopyIndicesWithBase(Indices + first, indices, count, Base);
    }
    // The lock belongs to PrepareBatch, which still has other meshes to write.
    void End() override {}

private:
    MeshBase* M;
    const VertexFormat* Target;
    const VertexFormat* Format = nullptr;
    uint8_t* Vertices;
    uint16_t* Indices;
    unsigned VertexRoom, IndexRoom;
    uint16_t Base;
    unsigned Extra;
};

// Staging and direct batch writing both build their request here, so a mesh generated a second
// time is asked for with the same parameters.
MeshRequest RequestOf(const MeshBase* mesh)
{
    MeshRequest r;
    r.Layer = unsigned(mesh->LayerIndex);
    r.ViewMatrix = mesh->ViewMatrix;
    r.MorphRatio = mesh->MorphRatio;
    r.pScale9 = mesh->GetScale9Info();
    return r;
}

} // namespace

// XOR ignores order, and a mesh listed twice cancels itself out. Addresses 0x1000 and 0x1020 give
// 0x80 ^ 0x81 = 1 either way round, so equal hashes prove nothing and FindItem compares the keys
// too.
uint32_t MeshKeyList::HashOf(Mesh* const* keys, unsigned count)
{
    uint32_t h = 0;
    for (unsigned i = 0; i < count; ++i)
        h ^= uint32_t(reinterpret_cast<uintptr_t>(keys[i]) >> 5);
    return h;
}

// ---- Items

MeshCacheItem::MeshCacheItem() : MeshCacheLinks{Unlinked(), Unlinked()} {}

MeshCacheItem::~MeshCacheItem()
{
    // LeaveCache has to take the batch off this list, or the loop would not end.
    while (!Batches.IsEmpty())
        RenderListMember<PrimitiveBatch>::FromLink(Batches.GetFirst())->LeaveCache();
    if (pFence) pFence->Release();
}

void MeshCacheItem::OnMeshDestroyed(MeshBase* mesh)
{
    Evict(mesh);
}

void MeshCacheItem::Evict(MeshBase* mesh)
{
    // The mesh is passed as the exception, so DestroyItem neither references it nor tells its
    // owner. An item that never went through InitItem may have no cache yet.
    if (pCache) pCache->EvictItem(this, 0, mesh);
}

uint32_t MeshCacheItem::GetCacheValue() const
{
    return pCache ? pCache->GetItemState(this) : 0;
}

// ---- Lists

MeshCacheListSet::MeshCacheListSet()
{
    // The lists are circular around a head that is not an item; an empty list's head points to
    // itself.
    for (List& l : Lists)
        l.Head.pNext = l.Head.pPrev = &l.Head;
}

// Inserts at the front, so the back of each list holds what was linked longest ago. The item must
// not be on a list already.
void MeshCacheListSet::Link(MeshCacheItem* item, uint32_t state)
{
    List& l = Lists[state];
    item->pPrev = &l.Head;
    item->pNext = l.Head.pNext;
    l.Head.pNext->pPrev = item;
    l.Head.pNext = item;
    l.Bytes += item->AllocSize;
    item->ListState = state;
    item->pListSet = this;
}

void MeshCacheListSet::Unlink(MeshCacheItem* item)
{
    // Makes a second unlink harmless, which lets MoveToList and DestroyItem take items that are on
    // no list.
    if (!item->IsLinked()) return;
    item->pPrev->pNext = item->pNext;
    item->pNext->pPrev = item->pPrev;
    item->pPrev = item->pNext = MeshCacheItem::Unlinked();
    // AllocSize must be the value that was added in Link, so it may not change while the item is
    // linked.
    Lists[item->ListState].Bytes -= item->AllocSize;
}

void MeshCacheListSet::MoveToList(MeshCacheItem* item, uint32_t state)
{
    Unlink(item);
    Link(item, state);
}

// Splices the whole chain in front of the target list, keeping its order. Only the state labels
// need a walk over the items.
void MeshCacheListSet::MoveAllToFront(uint32_t from, uint32_t to)
{
    List& f = Lists[from];
    List& t = Lists[to];
    // An empty list's first link is its own head, which must not be spliced into the other list.
    if (f.Head.pNext == &f.Head) return;
    for (MeshCacheLinks* l = f.Head.pNext; l != &f.Head; l = l->pNext)
        static_cast<MeshCacheItem*>(l)->ListState = to;
    MeshCacheLinks* first = f.Head.pNext;
    MeshCacheLinks* last = f.Head.pPrev;
    last->pNext = t.Head.pNext;
    t.Head.pNext->pPrev = last;
    t.Head.pNext = first;
    first->pPrev = &t.Head;
    f.Head.pNext = f.Head.pPrev = &f.Head;
    t.Bytes += f.Bytes;
    f.Bytes = 0;
}

MeshCacheItem* MeshCacheListSet::GetFirst(uint32_t state)
{
    MeshCacheLinks* l = Lists[state].Head.pNext;
    return l == &Lists[state].Head ? nullptr : static_cast<MeshCacheItem*>(l);
}

// State must name the list the item is on: the end is recognised only by that list's head.
MeshCacheItem* MeshCacheListSet::GetNext(MeshCacheItem* item, uint32_t state)
{
    MeshCacheLinks* l = item->pNext;
    return l == &Lists[state].Head ? nullptr : static_cast<MeshCacheItem*>(l);
}

unsigned MeshCacheListSet::GetCount(uint32_t state) const
{
    unsigned n = 0;
    for (const MeshCacheLinks* l = Lists[state].Head.pNext; l != &Lists[state].Head; l = l->pNext)
        ++n;
    return n;
}

// ---- Cache

MeshCache::MeshCache(MemoryHeap* heap, const MeshCacheParams& params) : Params(params), pHeap(heap)
{
    if (!pHeap) pHeap = Memory::GetGlobalHeap();
}

MeshCache::~MeshCache()
{
    if (pQueueRecord)
    {
        // The record can outlive the cache, so it must neither point here nor claim to be held any
        // more.
        pQueueRecord->HeldFlags &= ~1u;
        pQueueRecord->pCache = nullptr;
    }
    // Base eviction only: a derived cache evicted its items in its own destructor.
    for (uint32_t s = 0; s < MeshList_Count; ++s)
        while (MeshCacheItem* item = Lists.GetFirst(s))
            DestroyItem(item, nullptr, true);
    FreeStaging();
    // Comes after the items, because DestroyItem still looks them up in the buckets.
    Memory::Free(pBuckets);
}

// Ranks recency from 4 for items in use down to 1 for the older ones. New and in-flight items,
// among others, give 0.
uint32_t MeshCache::GetItemState(const MeshCacheItem* item) const
{
    switch (item->ListState)
    {
    case MeshList_Used:
        return 4;
    case MeshList_Generated:
        return 3;
    case MeshList_LastFrame:
        return 2;
    case MeshList_Older:
        return 1;
    default:
        return 0;
    }
}

void MeshCache::EndFrame()
{
    Lists.MoveAllToFront(MeshList_Used, MeshList_LastFrame);
    Lists.MoveAllToFront(MeshList_LastFrame, MeshList_Older);
    Lists.MoveAllToFront(MeshList_Generated, MeshList_LastFrame);
}

void MeshCache::WriteVertices(MeshCacheItem* item, unsigned first, const void* source, unsigned count,
                              const VertexFormat* sourceFormat, uint8_t* dest)
{
    // An item without a format of its own takes the source format. The offset counts in target
    // vertices: first 10 at 12 bytes each starts at byte 120.
    const VertexFormat* target = item->pFormat ? item->pFormat : sourceFormat;
    sourceFormat->ConvertVerticesBatched(source, target, dest + size_t(first) * target->Size, count, 0);
}

bool MeshCache::WriteIndices(MeshCacheItem*, unsigned first, const uint16_t* source, unsigned count,
                             uint16_t* dest)
{
    std::memcpy(dest + first, source, size_t(count) * 2);
    return true;
}

// The base cache has no buffers. PrepareBatch takes this answer as settled and returns true with
// nothing attached.
unsigned MeshCache::AllocCacheItem(MeshCacheItem** out, uint32_t, const MeshKeyList&, const VertexFormat*,
                                   unsigned, unsigned)
{
    *out = nullptr;
    return MeshAlloc_NotNow;
}

bool MeshCache::LockBuffers(MeshCacheItem*, uint8_t** vertices, uint16_t** indices)
{
    *vertices = nullptr;
    *indices = nullptr;
    return false;
}

void MeshCache::EvictItem(MeshCacheItem* item, unsigned, MeshBase* mesh)
{
    DestroyItem(item, mesh, true);
}

void MeshCache::FreeItem(MeshCacheItem* item)
{
    // The item was built in a raw block that also holds its key array, so the destructor runs by
    // hand before the block is freed.
    item->~MeshCacheItem();
    Memory::Free(item);
}

// Lets go of the previous record before taking the new one; null only detaches. Bit 0 of HeldFlags
// is set only if LockForQueue succeeds, so it tells whether this cache is held for the queue.
void MeshCache::AttachQueueRecord(QueueLockRecord* record)
{
    if (record == pQueueRecord) return;
    if (pQueueRecord)
    {
        pQueueRecord->HeldFlags &= ~1u;
        pQueueRecord->pCache = nullptr;
    }
    pQueueRecord = record;
    if (!record) return;
    record->pCache = this;
    if (LockForQueue(record)) record->HeldFlags |= 1u;
}

// ---- Hash set of keyed items

bool MeshCache::hashInsert(MeshCacheItem* item)
{
    // Grows past four fifths full. With 8 buckets the sixth item fits (30 <= 32) and the seventh
    // (35 > 32) doubles the table.
    if (!pBuckets || (HashCount + 1) * 5 > BucketCount * 4)
    {
        // Starts at 8 and doubles, so the size stays a power of two and a mask can pick the
        // bucket.
        const unsigned capacity = pBuckets ? BucketCount * 2 : 8;
        auto** grown = static_cast<MeshCacheItem**>(pHeap->Alloc(capacity * sizeof(MeshCacheItem*)));
        // The old table is still whole at this point, so a failed growth loses nothing but the new
        // item.
        if (!grown) return false;
        std::memset(grown, 0, capacity * sizeof(MeshCacheItem*));
        for (unsigned b = 0; b < BucketCount; ++b)
            for (MeshCacheItem* i = pBuckets[b]; i;)
            {
                // Saved first, because relinking into the new table overwrites pHashNext.
                MeshCacheItem* next = i->pHashNext;
                MeshCacheItem*& head = grown[i->KeyHash & (capacity - 1)];
                i->pHashNext = head;
                head = i;
                i = next;
            }
        Memory::Free(pBuckets);
        pBuckets = grown;
        BucketCount = capacity;
    }
    MeshCacheItem*& head = pBuckets[item->KeyHash & (BucketCount - 1)];
    item->pHashNext = head;
    head = item;
    ++HashCount;
    return true;
}

void MeshCache::hashRemove(MeshCacheItem* item)
{
    if (!pBuckets) return;
    // Walks the addresses of the links, so the head of a chain is removed like any other entry. An
    // item that is not found changes nothing.
    for (MeshCacheItem** at = &pBuckets[item->KeyHash & (BucketCount - 1)]; *at; at = &(*at)->pHashNext)
        if (*at == item)
        {
            *at = item->pHashNext;
            item->pHashNext = nullptr;
            --HashCount;
            return;
        }
}

MeshCacheItem* MeshCache::FindItem(const MeshKeyList& keys) const
{
    if (!pBuckets) return nullptr;
    for (MeshCacheItem* i = pBuckets[keys.Hash & (BucketCount - 1)]; i; i = i->pHashNext)
    {
        // The cheap tests come first. The comparison after them is by address and order, so the
        // same meshes in another order are a different key.
        if (i->KeyHash != keys.Hash || i->KeyCount != keys.Count) continue;
        if (std::memcmp(i->pKeys, keys.pKeys, size_t(keys.Count) * sizeof(Mesh*)) == 0) return i;
    }
    return nullptr;
}

bool MeshCache::InitItem(MeshCacheItem* item, uint32_t type, const MeshKeyList& keys, size_t itemSize,
                         uint64_t allocSize, unsigned vertexCount, unsigned indexCount)
{
    item->pCache = this;
    item->Type = type;
    item->KeyHash = keys.Hash;
    // Keys live behind the item in the same block: an itemSize of 100 puts them at offset 104. The
    // caller must have allocated room for them.
    item->pKeys = reinterpret_cast<Mesh**>(reinterpret_cast<uint8_t*>(item) + AlignUp(itemSize, 8));
    if (keys.Count) std::memcpy(item->pKeys, keys.pKeys, size_t(keys.Count) * sizeof(Mesh*));
    item->KeyCount = keys.Count;
    item->AllocSize = allocSize;
    item->VertexCount = vertexCount;
    item->IndexCount = indexCount;
    if (type == MeshItem_Mesh)
    {
        // A mesh's own item is not hashed; it is reached through pOwnItem.
        if (keys.Count) keys.pKeys[0]->pOwnItem = item;
    }
    else
    {
        if (!hashInsert(item)) return false;
        for (unsigned i = 0; i < keys.Count; ++i)
        {
            Mesh* m = keys.pKeys[i];
            // The same mesh can occur several times among the keys but must list the item only
            // once.
            bool listed = false;
            for (unsigned j = 0; j < m->GetCacheItemCount() && !listed; ++j)
                listed = m->GetCacheItem(j) == item;
            if (!listed && !m->AddCacheItem(item))
            {
                // Undoes the meshes already done and the hash entry. The item is on no list yet,
                // and its memory is still the caller's to free.
                for (unsigned k = 0; k < i; ++k)
                    keys.pKeys[k]->RemoveCacheItem(item);
                hashRemove(item);
                return false;
            }
        }
    }
    Lists.Link(item, MeshList_New);
    return true;
}

// Detaches the item from its list, batches and meshes. The except mesh is neither referenced nor
// reported to its owner, since it may be the one being destroyed. With freeMemory false the item
// stays behind as an empty shell of type Destroyed.
void MeshCache::DestroyItem(MeshCacheItem* item, MeshBase* except, bool freeMemory)
{
    Lists.Unlink(item);
    if (item->Type != MeshItem_Destroyed)
        while (!item->Batches.IsEmpty())
            RenderListMember<PrimitiveBatch>::FromLink(item->Batches.GetFirst())->LeaveCache();
    if (item->Type == MeshItem_Mesh && item->KeyCount)
    {
        Mesh* m = item->pKeys[0];
        // The mesh may have a newer item by now, which must stay.
        if (m->pOwnItem == item) m->pOwnItem = nullptr;
        if (m != except) TellOwner(m);
    }
    else if (item->Type == MeshItem_MeshList)
    {
        hashRemove(item);
        // The meshes are held while the item leaves them: an owner told may drop its mesh.
        for (unsigned i = 0; i < item->KeyCount; ++i)
            if (item->pKeys[i] != except) item->pKeys[i]->AddRef();
        // The item leaves all the meshes before any owner is told, so TellOwner's IsEmpty test no
        // longer counts it.
        for (unsigned i = 0; i < item->KeyCount; ++i)
            item->pKeys[i]->RemoveCacheItem(item);
        for (unsigned i = 0; i < item->KeyCount; ++i)
        {
            Mesh* m = item->pKeys[i];
            if (m == except) continue;
            bool seen = false;
            for (unsigned j = 0; j < i && !seen; ++j)
                seen = item->pKeys[j] == m;
            if (!seen) TellOwner(m);
        }
        for (unsigned i = 0; i < item->KeyCount; ++i)
            if (item->pKeys[i] != except) item->pKeys[i]->Release();
    }
    // A later DestroyItem on the shell then skips the batch and key steps.
    item->Type = MeshItem_Destroyed;
    if (freeMemory) FreeItem(item);
}

void MeshCache::EvictAll()
{
    // EvictItem must take the item off list s, or the inner loop would not end. In-flight items
    // follow separately because their fences may need a wait.
    for (uint32_t s = 0; s < MeshList_InFlight; ++s)
        while (MeshCacheItem* item = Lists.GetFirst(s))
            EvictItem(item, 0, nullptr);
    EvictInFlight(true);
}

// Succeeds once a single evicted item is at least as big as needed; sizes are not added up. With
// items of 40 and 60 bytes and 50 needed, both go and the second one returns true. It gives up
// when the list is empty or holds no more than limit bytes.
bool MeshCache::EvictUntil(uint32_t state, uint64_t needed, uint64_t limit)
{
    // Oldest first: the back of the list.
    for (;;)
    {
        MeshCacheListSet::List& l = Lists.Lists[state];
        if (l.Head.pPrev == &l.Head || l.Bytes <= limit) return false;
        auto* item = static_cast<MeshCacheItem*>(l.Head.pPrev);
        // Read before the eviction, which may free the item.
        const uint64_t freed = item->AllocSize;
        EvictItem(item, 0, nullptr);
        if (freed >= needed) return true;
    }
}

void MeshCache::EvictInFlight(bool wait)
{
    for (MeshCacheItem* item = Lists.GetFirst(MeshList_InFlight); item;)
    {
        // Fetched first, because evicting the item unlinks it and may free it.
        MeshCacheItem* next = Lists.GetNext(item, MeshList_InFlight);
        if (IsFencePending(item))
        {
            // A pending item stays in flight when waiting is not wanted or the wait fails.
            if (!wait || !WaitFence(item))
            {
                item = next;
                continue;
            }
        }
        EvictItem(item, 0, nullptr);
        item = next;
    }
}

// An item without a fence counts as finished.
bool MeshCache::IsFencePending(const MeshCacheItem* item) const
{
    return item->pFence && item->pFence->IsPending(1);
}

// Needs an item with a fence, which EvictInFlight has checked through IsFencePending.
bool MeshCache::WaitFence(MeshCacheItem* item)
{
    // A fence not issued yet is issued by the first wait: the second one waits for it.
    return item->pFence->Wait(1) || item->pFence->Wait(1);
}

// ---- Staging ring

bool MeshCache::InitStaging(MemoryHeap* heap, uint64_t size)
{
    // A new size throws out the staged blocks; the same size keeps the ring and its contents.
    if (pStaging && size != StagingSize) FreeStaging();
    if (pStaging) return true;
    pStagingHeap = heap ? heap : pHeap;
    pStaging = static_cast<uint8_t*>(pStagingHeap->Alloc(size_t(size), 16));
    if (!pStaging) return false;
    StagingSize = size;
    // No request may take more than half the ring: 1 MiB of staging allows blocks up to 512 KiB.
    StagingMaxAlloc = size / 2;
    PinnedBytes = 0;
    return true;
}

void MeshCache::releaseBlock(MeshStagingNode* block)
{
    block->LeaveStagingList();
    block->StagingOffset = block->StagingSize = 0;
    block->StagingIndexOffset = 0;
    // May free the mesh (its key goes): nothing of it is touched afterwards.
    block->OnEvict();
}

void MeshCache::FreeStaging()
{
    // releaseBlock takes the front block off the list, which is what moves this loop on.
    while (!StagingList.IsEmpty())
        releaseBlock(RenderListMember<MeshStagingNode>::FromLink(StagingList.GetFirst()));
    Memory::Free(pStaging);
    pStaging = nullptr;
    StagingSize = StagingMaxAlloc = PinnedBytes = 0;
}

// Finds n bytes in the ring and returns their offset, or -1. The list is in ring order, oldest
// block at the front. If nothing fits, the oldest block is released or, when pinned, moved down,
// and the search starts again.
int64_t MeshCache::AllocStaging(uint64_t n)
{
    if (!pStaging || n > StagingMaxAlloc) return -1;
    // Each live block is visited once per request: blocks that may only move could otherwise circle
    // for ever around a gap that never grows.
    uint64_t visits = StagingList.GetCount();
    for (;;)
    {
        if (StagingList.IsEmpty()) return 0;
        auto* oldest = RenderListMember<MeshStagingNode>::FromLink(StagingList.GetFirst());
        auto* newest = RenderListMember<MeshStagingNode>::FromLink(StagingList.GetEnd()->pPrev);
        const uint64_t e = newest->StagingOffset + newest->StagingSize, s = oldest->StagingOffset;
        uint64_t gap;
        // Wrapped: the free space lies between the newest block's end and the oldest one's start.
        // With e = 300 and s = 500, a request for 150 goes to 300.
        if (e <= s)
        {
            if (s - e >= n) return int64_t(e);
            gap = s - e;
        }
        else
        {
            // Not wrapped: free space is at the tail and before the oldest block. In a ring of
            // 1000 with data from 200 to 900, 100 bytes go to 900, but 150 go to 0.
            if (StagingSize - e >= n) return int64_t(e);
            if (s >= n) return 0;
            gap = s;
        }
        if (visits-- == 0) return -1;
        if (oldest->PinCount > 0)
        {
            // Pinned: its data is about to be read, so it moves down instead of going.
            if (gap)
                std::memmove(pStaging + oldest->StagingOffset - gap, pStaging + oldest->StagingOffset,
                             size_t(oldest->StagingSize));
            // Lands at e when wrapped and at 0 otherwise. Staging pointers copied before the move
            // are stale, so they must be read from the mesh again.
            oldest->StagingOffset -= gap;
            oldest->pStagingData = pStaging + oldest->StagingOffset;
            StagingList.PushBack(oldest);
        }
        else
            releaseBlock(oldest);
    }
}

bool MeshCache::StageMesh(MeshStagingNode* owner, unsigned vertexCount, unsigned vertexSize,
                          unsigned indexCount)
{
    // Restaging gives up the old block first. If no room is found, the mesh is left without staged
    // data.
    if (owner->IsInStagingList())
    {
        owner->LeaveStagingList();
        owner->pStagingData = nullptr;
    }
    // Rounded up to 16 so that block offsets stay multiples of 16. Ten vertices of 20 bytes and 15
    // indices need 230 bytes and take 240.
    const uint64_t size =
        (uint64_t(indexCount) * 2 + uint64_t(vertexCount) * vertexSize + 15) & ~uint64_t(15);
    const int64_t at = AllocStaging(size);
    if (at < 0) return false;
    owner->StagingOffset = uint64_t(at);
    owner->StagingSize = size;
    // No padding in between: in the same example the indices start at byte 200.
    owner->StagingIndexOffset = vertexCount * vertexSize;
    owner->pStagingData = pStaging + at;
    StagingList.PushBack(owner);
    return true;
}

// ---- Generation, pins and batches

unsigned MeshCache::StageOrGenerate(HAL* hal, Mesh* mesh, const VertexFormat* single, bool hasBatchFormat)
{
    if (mesh->PrepFlags & MeshBase::Prepare_Bad) return 5;
    if (!mesh->pProvider)
    {
        // Nothing can ever fill this mesh, so it is marked bad and not tried again.
        mesh->PrepFlags |= MeshBase::Prepare_Bad;
        return 5;
    }
    GenerateOutput out(this, mesh, single, hasBatchFormat);
    // The output is a local, so the provider has to deliver its data before GetData returns.
    mesh->pProvider->GetData(hal, RequestOf(mesh), &out, unsigned(mesh->MeshGenFlags));
    out.End();
    return out.State;
}

void MeshCache::PinMeshes(HAL* hal, PrimitiveBatch* batch, MeshCacheItem*)
{
    Primitive* prim = batch->pPrimitive;
    const unsigned n = BatchMeshCount(batch);
    for (unsigned i = 0; i < n; ++i)
    {
        Mesh* m = prim->GetMeshEntry(batch->MeshIndex + i).pMesh.GetPtr();
        // A repeated mesh is pinned once; UnpinMeshes skips repeats in the same way, which keeps
        // the counts even.
        if (!m || SeenBefore(prim, batch->MeshIndex, i)) continue;
        // Staging one mesh may push others out of the ring, but those already pinned here are
        // moved, not released.
        if (!m->pStagingData && !(m->PrepFlags & (MeshBase::Prepare_Direct | MeshBase::Prepare_Bad)))
            StageOrGenerate(hal, m, batch->pFormat, batch->pFormat != nullptr);
        // A mesh that could not be staged goes unpinned; writeBatch asks its provider again.
        if (!m->pStagingData) continue;
        // Batches can share a mesh, so its bytes count with the first pin and leave with the last.
        if (m->PinCount++ == 0) PinnedBytes += m->StagingSize;
    }
}

void MeshCache::UnpinMeshes(PrimitiveBatch* batch)
{
    Primitive* prim = batch->pPrimitive;
    const unsigned n = BatchMeshCount(batch);
    for (unsigned i = 0; i < n; ++i)
    {
        Mesh* m = prim->GetMeshEntry(batch->MeshIndex + i).pMesh.GetPtr();
        if (!m || !m->PinCount || SeenBefore(prim, batch->MeshIndex, i)) continue;
        if (--m->PinCount == 0) PinnedBytes -= m->StagingSize;
    }
}

void MeshCache::writeBatch(HAL* hal, PrimitiveBatch* batch, MeshCacheItem* item, uint8_t* vertices,
                           uint16_t* indices)
{
    Primitive* prim = batch->pPrimitive;
    const VertexFormat* target = batch->pFormat;
    const unsigned n = BatchMeshCount(batch);
    // Running vertex and index offsets. After a mesh of 4 vertices the next one starts at vertex
    // 4, and its local index 2 becomes 6.
    unsigned vo = 0, io = 0;
    for (unsigned i = 0; i < n; ++i)
    {
        Mesh* m = prim->GetMeshEntry(batch->MeshIndex + i).pMesh.GetPtr();
        if (!m) continue;
        const unsigned vc = m->VertexCount, ic = m->IndexCount;
        // The item was sized from the counts taken earlier; stopping here keeps the writes inside
        // it.
        if (vo + vc > item->VertexCount || io + ic > item->IndexCount) break;
        if (m->pStagingData && m->pSourceFormat)
        {
            const auto* staged = static_cast<const uint8_t*>(m->pStagingData);
            m->pSourceFormat->ConvertVertices(staged, target, vertices + size_t(vo) * target->Size, vc, i);
            uint16_t src[256];
            // The staged indices need not be 2-byte aligned after odd vertex sizes: copy through a buffer.
            for (unsigned done = 0; done < ic;)
            {
                const unsigned k = ic - done < 256 ? ic - done : 256;
                std::memcpy(src, staged + m->StagingIndexOffset + size_t(done) * 2, size_t(k) * 2);
                CopyIndicesWithBase(indices + io + done, src, k, uint16_t(vo));
                done += k;
            }
        }
        else if (m->pProvider)
        {
            // Not in the ring: the provider writes straight into this mesh's range of the locked
            // buffers.
            BatchWriteOutput out(m, target, vertices + size_t(vo) * target->Size, indices + io, vc, ic,
                                 uint16_t(vo), i);
            m->pProvider->GetData(hal, RequestOf(m), &out, unsigned(m->MeshGenFlags));
        }
        // Advances even if nothing was written, so later meshes keep the places their counts give
        // them.
        vo += vc;
        io += ic;
    }
}

bool MeshCache::PrepareBatch(HAL* hal, PrimitiveBatch* batch, const MeshKeyList& keys, bool wait)
{
    (void)wait;
    Primitive* prim = batch->pPrimitive;
    // Comes before the first use of MeshIndex, which depends on the batch starts.
    prim->UpdateBatchStarts();
    Mesh* first = batch->MeshCount ? prim->GetMeshEntry(batch->MeshIndex).pMesh.GetPtr() : nullptr;
    if (!first) return true;
    if (first->PrepFlags & MeshBase::Prepare_Direct)
    {
        unsigned state = first->pOwnItem ? 1 : StageOrGenerate(hal, first, batch->pFormat, false);
        if ((state == 0 || state == 1) && first->pOwnItem) batch->AttachToItem(first->pOwnItem);
        // False means try again later. A bad mesh returns true, as repeating the call would not
        // help.
        return state != 3;
    }
    if (!batch->pFormat) return true;
    // Must come before the counts are taken: generating a mesh is what sets its VertexCount and
    // IndexCount.
    PinMeshes(hal, batch, nullptr);
    uint32_t vertexCount = 0, indexCount = 0;
    batch->GetMeshCounts(&vertexCount, &indexCount);
    const uint64_t size = AlignUp(AlignUp(uint64_t(vertexCount) * batch->pFormat->Size, VertexAlignment) +
                                      AlignUp(uint64_t(indexCount) * 2, IndexAlignment),
                                  AllocAlignment);
    bool ok = true;
    // Only zero matters here: a batch with neither vertices nor indices takes no item.
    if (size)
    {
        MeshCacheItem* item = nullptr;
        const unsigned r =
            AllocCacheItem(&item, MeshItem_MeshList, keys, batch->pFormat, vertexCount, indexCount);
        if (r == MeshAlloc_Done && item)
        {
            item->pFormat = batch->pFormat;
            batch->AttachToItem(item);
            uint8_t* v = nullptr;
            uint16_t* i = nullptr;
            if (LockBuffers(item, &v, &i))
            {
                writeBatch(hal, batch, item, v, i);
                UnlockBuffers();
            }
        }
        else if (r == MeshAlloc_Refused)
            first->PrepFlags |= MeshBase::Prepare_Bad;
        ok = r != MeshAlloc_TryLater;
    }
    // Reached on every path after PinMeshes. A return in between would leave blocks pinned, and
    // the ring could then only move them.
    UnpinMeshes(batch);
    return ok;
}

bool MeshCache::PrepareMesh(HAL* hal, Mesh* mesh, const VertexFormat* format)
{
    if (!mesh || (mesh->PrepFlags & MeshBase::Prepare_Bad)) return false;
    if (!mesh->pOwnItem)
    {
        // Forces GenerateOutput::Begin to choose an own item rather than the staging ring.
        mesh->PrepFlags |= MeshBase::Prepare_Direct;
        if (StageOrGenerate(hal, mesh, format, false) != 1 || !mesh->pOwnItem) return false;
    }
    // Each use brings the item to the front of the Used list, away from the end where eviction
    // starts.
    Lists.MoveToList(mesh->pOwnItem, MeshList_Used);
    return true;
}

} // namespace Lodestone::Render
