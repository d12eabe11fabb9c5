/*
 * Finds or builds the key under which a mesh is cached, and takes key sets apart again from
 * whichever side lets go first. A request enters at FindOrCreate, which gets the set from the
 * handle and has Match test its keys; the caller then stores a mesh with SetMesh and later gives
 * its use back with Release. A set leaves either from the render side, when DestroyKey removes its
 * last key and calls RemoveItem, or from the owner's side, when the handle moves it to Pending for
 * ProcessPending. In both cases links change under the list's lock, while the deleting is done on
 * a local chain or an unlinked item after the lock is dropped.
 */
#include "render/treecache/MeshKey.h"

#include "render/Mesh.h"
#include "render/ToleranceParams.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Lodestone::Render
{

namespace
{

// v within the band between k·lo and k·hi (either order, so negative values have a band too).
bool Within(float v, float k, float lo, float hi)
{
    // With k = -2, lo = 0.5 and hi = 2 the products are -1 and -4, so v = -2.1 passes only because
    // the ends are sorted. With k = 0 both ends are 0 and only v = 0 passes.
    const float a = k * lo, b = k * hi;
    return v >= std::min(a, b) && v <= std::max(a, b);
}

// Splices every item after sentinel `from` onto the local chain `to` (empty), leaving `from` empty.
void TakeChain(DeferredReleaseItem* from, DeferredReleaseItem* to)
{
    if (from->pNext == from)
    {
        to->pNext = to->pPrev = to;
        return;
    }
    // The ring is closed through its sentinel, so the first and last items must be pointed at the
    // new one; otherwise a walk over `to` would never meet its end.
    to->pNext = from->pNext;
    to->pPrev = from->pPrev;
    to->pNext->pPrev = to;
    to->pPrev->pNext = to;
    from->pNext = from->pPrev = from;
}

// Expects a chain no other thread can reach, as it takes no lock. The head is read afresh on each
// pass and unlinked before the delete, so the chain stays whole while an item's destructor runs.
void DestroyChain(DeferredReleaseItem* chain)
{
    while (chain->pNext != chain)
    {
        DeferredReleaseItem* item = chain->pNext;
        item->pPrev->pNext = item->pNext;
        item->pNext->pPrev = item->pPrev;
        item->pPrev = item->pNext = DeferredReleaseItem::Unlinked();
        delete item;
    }
}

} // namespace

// ---- Handle

void DeferredReleaseHandle::Release()
{
    // A null here means the handle never had a list or the render thread has already emptied it;
    // either way there is no reference left to drop.
    DeferredReleaseList* list = pList.exchange(nullptr, std::memory_order_acq_rel);
    if (!list) return;
    {
        // The item is read only under the lock: the render thread may have cleared it after the
        // exchange above, and then just the list reference remains to be given back.
        Lock::Locker lock(&list->ListLock);
        if (DeferredReleaseItem* item = pItem)
        {
            DeferredReleaseList::Unlink(item);
            DeferredReleaseList::LinkBefore(&list->Pending, item);
            // From here on the set's forwarding methods answer with their fallbacks, even though
            // the set lives on until the pending items are destroyed.
            item->pHandle = nullptr;
            pItem = nullptr;
        }
    }
    // Comes after the lock's scope has closed, because this may be the last reference and the lock
    // is a member of the list.
    list->Release();
}

// ---- List

DeferredReleaseList::DeferredReleaseList(MemoryHeap* heap) : pHeap(heap)
{
    if (!pHeap) pHeap = Memory::GetAllocHeap(this);
    if (!pHeap) pHeap = Memory::GetGlobalHeap();
    // An empty ring is a sentinel pointing at itself, so linking and unlinking need no special
    // case for the first or last item.
    Live.pPrev = Live.pNext = &Live;
    Pending.pPrev = Pending.pNext = &Pending;
}

DeferredReleaseList::~DeferredReleaseList()
{
    // Live items and key sets hold references, so only items that hold none can be left here.
    DeferredReleaseItem chain;
    TakeChain(&Pending, &chain);
    DestroyChain(&chain);
    while (Live.pNext != &Live)
    {
        DeferredReleaseItem* item = Live.pNext;
        if (item->pHandle) item->pHandle->pItem = nullptr;
        item->pHandle = nullptr;
        Unlink(item);
        delete item;
    }
}

// Unlinking twice does nothing, since the marker left in pNext is tested first. The marker is not
// null, so a null test cannot replace IsLinked.
void DeferredReleaseList::Unlink(DeferredReleaseItem* item)
{
    if (!item->IsLinked()) return;
    item->pPrev->pNext = item->pNext;
    item->pNext->pPrev = item->pPrev;
    item->pPrev = item->pNext = DeferredReleaseItem::Unlinked();
}

// Before the sentinel means at the tail of the ring, so items are destroyed in the order they were
// released.
void DeferredReleaseList::LinkBefore(DeferredReleaseItem* sentinel, DeferredReleaseItem* item)
{
    item->pNext = sentinel;
    item->pPrev = sentinel->pPrev;
    sentinel->pPrev->pNext = item;
    sentinel->pPrev = item;
}

void DeferredReleaseList::EmptyHandleLocked(DeferredReleaseItem* item)
{
    DeferredReleaseHandle* handle = item->pHandle;
    if (!handle) return;
    item->pHandle = nullptr;
    // The item first, the list reference last: once the owner finds its list reference gone it may
    // free itself, handle included.
    handle->pItem = nullptr;
    if (DeferredReleaseList* list = handle->pList.exchange(nullptr, std::memory_order_acq_rel))
        list->Release(); // never the last: the caller holds one
}

void DeferredReleaseList::AddLiveItem(DeferredReleaseItem* item, DeferredReleaseHandle* handle)
{
    if (!handle->pList.load(std::memory_order_acquire))
    {
        // The reference is taken before the pointer is published, so the handle never shows a list
        // it holds no reference on. If another value got there first, the extra reference is given
        // back.
        AddRef();
        DeferredReleaseList* expected = nullptr;
        if (!handle->pList.compare_exchange_strong(expected, this, std::memory_order_acq_rel)) Release();
    }
    Lock::Locker lock(&ListLock);
    LinkBefore(&Live, item);
    item->pHandle = handle;
    handle->pItem = item;
}

void DeferredReleaseList::ProcessPending()
{
    // Each destroyed set drops its list reference, and one of those could be the last; this one
    // keeps the list alive until the method ends.
    Ptr<DeferredReleaseList> hold(this);
    DeferredReleaseItem chain;
    {
        // Only the splice is locked, so owners on other threads need not wait while items are
        // destroyed. What they release meanwhile lands in the emptied ring and waits for the next
        // call.
        Lock::Locker lock(&ListLock);
        TakeChain(&Pending, &chain);
    }
    DestroyChain(&chain);
}

void DeferredReleaseList::DestroyAll()
{
    Ptr<DeferredReleaseList> hold(this);
    DeferredReleaseItem pending, live;
    {
        // Taking the live items and emptying their handles under one lock means an owner releasing
        // at the same moment finds no item, and cannot pull one out of the local chain.
        Lock::Locker lock(&ListLock);
        TakeChain(&Pending, &pending);
        TakeChain(&Live, &live);
        for (DeferredReleaseItem* i = live.pNext; i != &live; i = i->pNext)
            EmptyHandleLocked(i);
    }
    DestroyChain(&pending);
    DestroyChain(&live);
}

void DeferredReleaseList::RemoveItem(DeferredReleaseItem* item)
{
    if (!item) return;
    Ptr<DeferredReleaseList> hold(this);
    DeferredReleaseItem pending;
    {
        Lock::Locker lock(&ListLock);
        EmptyHandleLocked(item);
        // Must precede TakeChain: if the owner has already released, the item sits in Pending and
        // would otherwise be deleted once here and once more with the chain.
        Unlink(item);
        TakeChain(&Pending, &pending);
    }
    delete item;
    DestroyChain(&pending);
}

unsigned DeferredReleaseList::GetLiveCount()
{
    // Without the lock an owner could move the current item to Pending during the walk, which
    // would then go round the other ring and never reach &Live.
    Lock::Locker lock(&ListLock);
    unsigned n = 0;
    for (DeferredReleaseItem* i = Live.pNext; i != &Live; i = i->pNext)
        ++n;
    return n;
}

unsigned DeferredReleaseList::GetPendingCount()
{
    Lock::Locker lock(&ListLock);
    unsigned n = 0;
    for (DeferredReleaseItem* i = Pending.pNext; i != &Pending; i = i->pNext)
        ++n;
    return n;
}

// ---- Keys

MeshKey::MeshKey(MeshKeySet* set, unsigned flags, const float* values)
    : pKeySet(set), ValueCount(uint16_t((flags & Key_Long) ? LongValueCount : ShortValueCount)),
      Flags(uint16_t(flags))
{
    // Writes past the object itself, so a key may only be constructed in a block with room for its
    // values, as FindOrCreateKey allocates. Flags is cut to 16 bits: a flag above 0x8000 would be
    // lost and the key would never match.
    std::memcpy(reinterpret_cast<float*>(this + 1), values, ValueCount * sizeof(float));
}

MeshKey* MeshKey::FindOrCreate(DeferredReleaseList* list, DeferredReleaseHandle* handle,
                               MeshProvider* provider, unsigned layer, unsigned flags, const float* values,
                               const ToleranceParams& tolerances)
{
    if (!list || !handle || !values) return nullptr;
    // DeferredReleaseItem is the second base of MeshKeySet, so the cast may have to shift the
    // pointer; static_cast does that and keeps null as null. It relies on the handle holding no
    // other kind of item.
    auto* set = static_cast<MeshKeySet*>(handle->pItem);
    if (!set)
    {
        // The provider is stored only when the set is made; later calls with the same live set do
        // not look at it.
        set = new (list->GetHeap()) MeshKeySet(list, provider);
        if (!set) return nullptr;
        list->AddLiveItem(set, handle);
    }
    MeshKey* key = set->FindOrCreateKey(layer, flags, values, tolerances);
    // A set that got no key has no last key to take it away later, so it is removed at once and
    // the handle is left empty.
    if (!key && !set->GetFirstKey()) list->RemoveItem(set);
    return key;
}

bool MeshKey::Match(unsigned layer, unsigned flags, const float* v, const ToleranceParams& t) const
{
    // A key without a mesh has nothing to reuse.
    if (flags != Flags || !pMesh || pMesh->LayerIndex != int32_t(layer)) return false;
    if (flags & Key_AnyValues) return true;
    const float* k = GetValues();
    if (flags & Key_Long)
    {
        // In a long key values 0 to 7, 11 and 12 must be equal, while 8 to 10 may differ by the
        // scale9 band.
        for (unsigned i = 0; i < 8; ++i)
            if (v[i] != k[i]) return false;
        for (unsigned i = 8; i < 11; ++i)
            if (!Within(v[i], k[i], t.Scale9LowerScale, t.Scale9UpperScale)) return false;
        if (v[11] != k[11] || v[12] != k[12]) return false;
    }
    else
    {
        float lo = 0, hi = 0;
        switch (flags & Key_KindMask)
        {
        case 1:
            if ((flags & (Key_EdgeAA | Key_Mask)) == Key_EdgeAA)
                lo = t.FillLowerScale, hi = t.FillUpperScale;
            else
                lo = t.FillAliasedLowerScale, hi = t.FillAliasedUpperScale;
            break;
        case 2:
            lo = t.StrokeLowerScale, hi = t.StrokeUpperScale;
            // Same skew and same aspect: a uniform scale may use the wide band.
            if ((flags & Key_Uniform) && Within(v[2], k[2], 0.999f, 1.001f) &&
                Within(k[1] * v[0], k[0] * v[1], 0.999f, 1.001f))
                lo = t.FillLowerScale, hi = t.FillUpperScale;
            break;
        case 3:
            lo = t.HintedStrokeLowerScale, hi = t.HintedStrokeUpperScale;
            break;
        default:
            break;
        }
        // Kinds other than 1 to 3 leave hi at 0 and skip the three scale values.
        if (hi != 0)
            for (unsigned i = 0; i < 3; ++i)
                if (!Within(v[i], k[i], lo, hi)) return false;
    }
    // Index 3 of a short key or 16 of a long one, held to its own tolerance on either side of 1.
    const unsigned last = ValueCount - 1u;
    return Within(v[last], k[last], 1 - t.MeshKeyTolerance, 1 + t.MeshKeyTolerance);
}

void MeshKey::SetMesh(MeshBase* mesh)
{
    pMesh.SetPtr(mesh);
}

// A key that stays behind has a use count of 0 and keeps its mesh, ready for FindOrCreateKey to
// take up again or OnMeshEvicted to remove. Otherwise the key, and perhaps its set, is gone on
// return.
void MeshKey::Release()
{
    if (--UseCount > 0) return;
    if (!pMesh || pMesh->IsEmpty() || (Flags & (Key_Long | Key_DestroyUnused)))
        pKeySet->DestroyKey(this, true);
}

// ---- Key sets

MeshKeySet::MeshKeySet(DeferredReleaseList* list, MeshProvider* provider) : pList(list), pProvider(provider)
{
}

// Passes false because the set is already being destroyed; asking for removal would make the last
// key delete it a second time.
MeshKeySet::~MeshKeySet()
{
    while (pFirstKey)
        DestroyKey(pFirstKey, false);
}

unsigned MeshKeySet::GetKeyCount() const
{
    unsigned n = 0;
    for (const MeshKey* k = pFirstKey; k; k = k->pNext)
        ++n;
    return n;
}

// Returns the first key in band, not the closest. New keys go to the front, so the newest match
// wins.
MeshKey* MeshKeySet::FindKey(unsigned layer, unsigned flags, const float* values,
                             const ToleranceParams& tolerances) const
{
    for (MeshKey* k = pFirstKey; k; k = k->pNext)
        if (k->Match(layer, flags, values, tolerances)) return k;
    return nullptr;
}

MeshKey* MeshKeySet::FindOrCreateKey(unsigned layer, unsigned flags, const float* values,
                                     const ToleranceParams& tolerances)
{
    // Match refuses keys without a mesh, so a second request made before SetMesh gets a key of its
    // own.
    if (MeshKey* found = FindKey(layer, flags, values, tolerances))
    {
        ++found->UseCount;
        return found;
    }
    const unsigned n = (flags & MeshKey::Key_Long) ? MeshKey::LongValueCount : MeshKey::ShortValueCount;
    AllocInfo info(Stat_Mem_General);
    // Key and values share one block, so a single free releases both. The count must follow the
    // same rule as ValueCount in the constructor, or its copy would overrun the block.
    void* block = pList->GetHeap()->Alloc(sizeof(MeshKey) + n * sizeof(float), alignof(MeshKey), &info);
    if (!block) return nullptr;
    auto* key = new (block) MeshKey(this, flags, values);
    key->pNext = pFirstKey;
    if (pFirstKey) pFirstKey->pPrev = key;
    pFirstKey = key;
    return key;
}

void MeshKeySet::DetachMesh(MeshKey* key)
{
    if (!key->pMesh) return;
    // The mesh may outlive this key through other references, and its link back is uncounted, so
    // it must not keep pointing at the set. The link is tested before our reference goes, as that
    // could free the mesh.
    if (key->pMesh->pProvider.GetPtr() == this) key->pMesh->pProvider.Clear();
    key->pMesh.Clear();
}

void MeshKeySet::DestroyKey(MeshKey* key, bool removeEmptySet)
{
    if (key->pPrev)
        key->pPrev->pNext = key->pNext;
    else
        pFirstKey = key->pNext;
    if (key->pNext) key->pNext->pPrev = key->pPrev;
    DetachMesh(key);
    // The key was built by placement new, so its destructor is called by hand before the block is
    // freed.
    key->~MeshKey();
    Memory::Free(key);
    // The set goes with its last key; nothing of this may be touched afterwards.
    if (removeEmptySet && !pFirstKey) pList->RemoveItem(this);
}

void MeshKeySet::OnMeshEvicted(MeshBase* mesh)
{
    // Keys still in use are passed over. The return right after DestroyKey is required: both k and
    // the set may be gone, so the loop cannot step on.
    for (MeshKey* k = pFirstKey; k; k = k->pNext)
        if (k->pMesh.GetPtr() == mesh && k->UseCount <= 0)
        {
            DestroyKey(k, true);
            return;
        }
}

// The provider is read under the list's lock: the owner clears the link there before it dies.
#define LS_FORWARD(fallback, call)                                                                           \
    Lock::Locker lock(pList->GetLock());                                                                     \
    if (!pHandle) return fallback;                                                                           \
    return pProvider->call

// The lock is held for the whole provider call, not just the pHandle test, so an owner's handle
// release waits until the answer is complete. The forwarding methods below work the same way.
bool MeshKeySet::GetData(HAL* hal, const MeshRequest& request, VertexOutput* output, unsigned meshFlags) const
{
    LS_FORWARD(false, GetData(hal, request, output, meshFlags));
}

RectF MeshKeySet::GetIdentityBounds() const
{
    LS_FORWARD(RectF{}, GetIdentityBounds());
}

RectF MeshKeySet::GetBounds(const Matrix2x4& m, float morphRatio) const
{
    LS_FORWARD(RectF{}, GetBounds(m, morphRatio));
}

RectF MeshKeySet::GetCorrectBounds(const Matrix2x4& m, float morphRatio, MeshGenerator* generator,
                                   const ToleranceParams* tolerances) const
{
    LS_FORWARD(RectF{}, GetCorrectBounds(m, morphRatio, generator, tolerances));
}

bool MeshKeySet::HitTestShape(const Matrix2x4& m, float x, float y, float morphRatio, bool withStrokes,
                              const PointTransformer* scale9, StrokeQueryGenerator* query) const
{
    LS_FORWARD(false, HitTestShape(m, x, y, morphRatio, withStrokes, scale9, query));
}

unsigned MeshKeySet::GetLayerCount() const
{
    LS_FORWARD(0u, GetLayerCount());
}

unsigned MeshKeySet::GetFillCount(unsigned layer, unsigned meshFlags) const
{
    LS_FORWARD(0u, GetFillCount(layer, meshFlags));
}

// Without a provider it returns leaving out untouched.
void MeshKeySet::GetFillData(FillData* out, unsigned layer, unsigned fillIndex, unsigned meshFlags) const
{
    LS_FORWARD(, GetFillData(out, layer, fillIndex, meshFlags));
}

// Written out instead of using the macro because the fallback has to store an identity matrix
// before returning.
void MeshKeySet::GetFillMatrix(HAL* hal, const MeshRequest& request, Matrix2x4* out, unsigned layer,
                               unsigned fillIndex, unsigned meshFlags) const
{
    Lock::Locker lock(pList->GetLock());
    if (!pHandle)
    {
        *out = Matrix2x4::Identity;
        return;
    }
    pProvider->GetFillMatrix(hal, request, out, layer, fillIndex, meshFlags);
}

unsigned MeshKeySet::GetFillMatrixCount(unsigned layer, unsigned meshFlags) const
{
    LS_FORWARD(0u, GetFillMatrixCount(layer, meshFlags));
}

bool MeshKeySet::FillsChanged(HAL* hal)
{
    LS_FORWARD(false, FillsChanged(hal));
}

// A true answer can be outdated as soon as the lock is dropped, so the forwarding methods test
// pHandle again themselves.
bool MeshKeySet::IsValid() const
{
    Lock::Locker lock(pList->GetLock());
    return pHandle != nullptr;
}

#undef LS_FORWARD

} // namespace Lodestone::Render
