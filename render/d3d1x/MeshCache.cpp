/*
 * Stores mesh vertices and indices in shared GPU buffers, handing out ranges in units of 16 bytes
 * from one vertex set and one index set. AllocCacheItem takes a range from each set, and MakeSpace
 * evicts items or adds a buffer when one is full. LockMeshCacheItem gives write pointers, and
 * UnlockBuffers must follow before the GPU reads the data. An item whose fence is pending waits in
 * the in-flight list; a buffer such items still name is taken out of its set and waits in Retired.
 * Initialize has to succeed before anything can be allocated.
 */
#include "render/d3d1x/MeshCache.h"

#include <algorithm>
#include <cstring>

namespace Lodestone::Render::D3D1x
{

namespace gpu = port::gpu;

namespace
{

// The cast is unchecked, so it holds only for items that AllocCacheItem built as the derived type.
MeshCacheItem* asItem(Render::MeshCacheItem* item)
{
    return static_cast<MeshCacheItem*>(item);
}

} // namespace

// --- MeshBuffer ---

MeshBuffer::MeshBuffer(uint64_t size, uint32_t arena, bool indexBuffer, bool copyMode, bool workaround)
    : BufferArena(arena), Size((size + 15) & ~uint64_t(15)), Index(indexBuffer), CopyMode(copyMode),
      Workaround(workaround)
{
}

MeshBuffer::~MeshBuffer()
{
    Memory::Free(pCpuCopy);
}

bool MeshBuffer::CreateBuffer(gpu::Device* device)
{
    // The upper bound is checked on the 64-bit size, before it is narrowed for the descriptor.
    if (!device || Size == 0 || Size > MaxBytes) return false;
    gpu::BufferDesc d;
    d.ByteWidth = uint32_t(Size);
    d.Bind = Index ? gpu::Bind_IndexBuffer : gpu::Bind_VertexBuffer;
    // Copy mode writes to system memory and uploads on Unlock, so the buffer needs no CPU access.
    // Otherwise it is dynamic and mapped directly.
    d.Use = CopyMode ? gpu::Usage_Default : gpu::Usage_Dynamic;
    d.CpuAccess = CopyMode ? 0u : uint32_t(gpu::Cpu_Write);
    return !gpu::failed(device->createBuffer(d, nullptr, &pBuffer));
}

// Leaves pMapped at the start of the whole buffer, not at offset; the caller adds the offset. In
// copy mode each call records its range for Unlock to upload. Otherwise the first call maps the
// buffer and later ones reuse that mapping.
bool MeshBuffer::Lock(gpu::Context* context, uint64_t offset, uint64_t size)
{
    if (!pBuffer) return false;
    if (CopyMode)
    {
        if (!pCpuCopy)
        {
            pCpuCopy = static_cast<uint8_t*>(Memory::GetGlobalHeap()->Alloc(size_t(Size), 16));
            if (!pCpuCopy) return false;
            std::memset(pCpuCopy, 0, size_t(Size));
        }
        pMapped = pCpuCopy;
        Dirty.push_back({offset, size});
        return true;
    }
    if (!pMapped)
    {
        gpu::Mapped m;
        // No-overwrite mapping promises the driver that ranges the GPU may still read stay
        // untouched. Evict keeps that promise by holding back an item's ranges until its fence has
        // passed.
        if (gpu::failed(context->map(pBuffer.get(), 0, gpu::Map_WriteNoOverwrite, 0, &m)) || !m.Data)
            return false;
        pMapped = static_cast<uint8_t*>(m.Data);
    }
    else
        Dirty.push_back({offset, size});
    return true;
}

void MeshBuffer::Unlock(gpu::Context* context)
{
    if (!CopyMode)
    {
        if (pMapped) context->unmap(pBuffer.get(), 0);
    }
    else
        for (const Range& r : Dirty)
        {
            // Buffer boxes count bytes with an exclusive right edge: 64 bytes at offset 32 give a
            // box from 32 to 96.
            gpu::Box box;
            box.Left = uint32_t(r.Offset);
            box.Right = uint32_t(r.Offset + r.Size);
            // The runtime offsets the source by the box on such deferred contexts itself.
            const uint8_t* src = pCpuCopy + (Workaround ? 0 : r.Offset);
            context->updateSubresource(pBuffer.get(), 0, &box, src, 1, 1);
        }
    Dirty.clear();
    pMapped = nullptr;
}

// --- MeshBufferSet ---

MeshBufferSet::~MeshBufferSet()
{
    for (MeshBuffer* b : Buffers)
        delete b;
}

MeshBuffer* MeshBufferSet::CreateBuffer(uint64_t size, uint32_t arena, bool deferred, bool workaround,
                                        gpu::Device* device)
{
    // The slot number is part of every address in the buffer, so buffers never move. A slot that
    // Detach emptied is reused before the list grows.
    size_t slot = 0;
    while (slot < Buffers.size() && Buffers[slot])
        slot++;
    if (slot >= MaxBuffers) return nullptr;
    auto* b = new MeshBuffer(size, arena, Indices, deferred, workaround);
    if (!b->CreateBuffer(device))
    {
        delete b;
        return nullptr;
    }
    b->Slot = slot;
    // The allocator learns of new space by having it freed: a buffer of 1 MiB adds 65536 units.
    Allocator.Free(Address(b, 0), b->Size / 16);
    TotalBytes += b->Size;
    if (slot == Buffers.size())
        Buffers.push_back(b);
    else
        Buffers[slot] = b;
    return b;
}

// Takes the buffer's range out of the allocator without deleting the buffer. Its items have to be
// evicted first through EvictItemsIn; a range freed after this would offer space in a buffer the
// set no longer has, or in the next one to use the slot.
void MeshBufferSet::Detach(MeshBuffer* buffer)
{
    Allocator.RemoveRange(Address(buffer, 0), buffer->Size / 16);
    TotalBytes -= buffer->Size;
    Buffers[buffer->Slot] = nullptr;
}

// --- MeshCache ---

MeshCache::MeshCache(MemoryHeap* heap, const MeshCacheParams& params) : Render::MeshCache(heap, params)
{
    VertexSet.GranularityShare = VertexShare(Params.MemGranularity);
    IndexSet.GranularityShare = IndexShare(Params.MemGranularity);
}

MeshCache::~MeshCache()
{
    // Done here while both sets still exist, since evicted items give their ranges back to them.
    Reset();
}

void MeshCache::ApplyParams(MeshCacheParams& p) const
{
    p.MaxBatchInstances = std::clamp(p.MaxBatchInstances, 1u, 24u);
    p.VBLockEvictSizeLimit = EvictionLimit;
    // The staging buffer holds at least two full batches, with 2 bytes per index. For 1000 indices
    // and 10000 vertex bytes the minimum is 4000 + 20000 = 24000 bytes.
    p.StagingBufferSize =
        std::max<uint64_t>(p.StagingBufferSize, 4ull * p.MaxBatchIndices + 2ull * p.MaxBatchVertexBytes);
}

bool MeshCache::Initialize(gpu::Device* device, gpu::Context* context)
{
    if (!device || !context) return false;
    pDevice = gpu::Ref<gpu::Device>(device);
    pContext = gpu::Ref<gpu::Context>(context);
    // Has to come before InitStaging, because it may raise the staging size.
    ApplyParams(Params);
    Deferred = context->isDeferred();
    gpu::ThreadingSupport threading;
    // Matters only on deferred contexts, since Unlock consults it in copy mode alone.
    Workaround = !gpu::failed(device->checkThreadingSupport(&threading)) && !threading.DriverCommandLists;
    if (!InitStaging(pHeap, Params.StagingBufferSize))
    {
        pDevice.reset();
        pContext.reset();
        return false;
    }
    if (!CreateQuadBuffer() || (Params.MemReserve && !MakePair(Params.MemReserve, MeshBuffer::Arena_Reserve)))
    {
        Reset();
        return false;
    }
    return true;
}

// Each vertex takes 12 bytes: x and y as floats, then the instance number repeated in four bytes.
// Vertex 13 starts at byte 156 and is corner 1 of instance 2, so it holds 0, 0 and four bytes of
// 2.
void MeshCache::FillQuadVertices(uint8_t (&out)[QuadBytes])
{
    // Two triangles over the unit square per instance.
    static constexpr float Corners[6][2] = {{0, 1}, {0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (unsigned i = 0; i < QuadInstances * 6; ++i)
    {
        uint8_t* v = out + 12 * i;
        std::memcpy(v, &Corners[i % 6][0], 4);
        std::memcpy(v + 4, &Corners[i % 6][1], 4);
        std::memset(v + 8, int(i / 6), 4);
    }
}

bool MeshCache::CreateQuadBuffer()
{
    uint8_t data[QuadBytes];
    FillQuadVertices(data);
    gpu::BufferDesc d;
    d.ByteWidth = QuadBytes;
    d.Use = gpu::Usage_Immutable;
    d.Bind = gpu::Bind_VertexBuffer;
    return !gpu::failed(pDevice->createBuffer(d, data, &pQuadBuffer));
}

// Makes both buffers or neither. No item can use the new vertex buffer yet, so it is deleted at
// once if its partner fails.
bool MeshCache::MakePair(uint64_t size, uint32_t arena)
{
    MeshBuffer* v = VertexSet.CreateBuffer(VertexShare(size), arena, Deferred, Workaround, pDevice.get());
    if (!v) return false;
    MeshBuffer* i = IndexSet.CreateBuffer(IndexShare(size), arena, Deferred, Workaround, pDevice.get());
    if (!i)
    {
        VertexSet.Detach(v);
        delete v;
        return false;
    }
    return true;
}

size_t MeshCache::GetGrowthCount() const
{
    size_t n = 0;
    for (const MeshBuffer* b = pGrowthFirst; b; b = b->pGrowthNext)
        n++;
    return n;
}

void MeshCache::DeleteBuffer(MeshBuffer* buffer, MeshBufferSet& set)
{
    (void)set;
    // Unlocking needs the live buffer and context, so it comes before the delete. The search below
    // then keeps UnlockBuffers from following a pointer to a deleted buffer.
    if (buffer->IsMapped()) buffer->Unlock(pContext.get());
    // Off the locked list too.
    for (MeshBuffer** p = &pLocked; *p; p = &(*p)->pLockedNext)
        if (*p == buffer)
        {
            *p = buffer->pLockedNext;
            break;
        }
    delete buffer;
}

// Evicts the items that use the buffer and returns true if one of them still waits for its fence,
// in which case the buffer must outlive this call. Callers run it before Detach.
bool MeshCache::EvictItemsIn(MeshBuffer* buffer)
{
    bool pending = false;
    for (uint32_t s = 0; s < MeshList_Count; ++s)
        for (Render::MeshCacheItem* it = Lists.GetFirst(s); it;)
        {
            // Fetched first, because Evict may destroy the item or move it to another list.
            Render::MeshCacheItem* next = Lists.GetNext(it, s);
            MeshCacheItem* item = asItem(it);
            if (item->pVertexBuffer == buffer || item->pIndexBuffer == buffer)
            {
                Evict(item);
                if (item->IsLinked() && item->ListState == MeshList_InFlight)
                {
                    // Waits for its fence, but its range in this buffer goes now.
                    pending = true;
                    if (item->pVertexBuffer == buffer && !item->VertexFreed)
                    {
                        VertexSet.Allocator.Free(MeshBufferSet::Address(buffer, item->VertexOffset),
                                                 (item->VertexBytes + 15) / 16);
                        // FreeRanges checks this flag, so the range is not freed a second time
                        // when the fence passes.
                        item->VertexFreed = true;
                    }
                    if (item->pIndexBuffer == buffer && !item->IndexFreed)
                    {
                        IndexSet.Allocator.Free(MeshBufferSet::Address(buffer, item->IndexOffset),
                                                (item->IndexBytes + 15) / 16);
                        item->IndexFreed = true;
                    }
                }
            }
            it = next;
        }
    return pending;
}

void MeshCache::RetireAll()
{
    for (MeshBufferSet* set : {&VertexSet, &IndexSet})
        for (MeshBuffer* b : set->Buffers)
            if (b)
            {
                const bool pending = EvictItemsIn(b);
                set->Detach(b);
                if (pending)
                    Retired.push_back(b);
                else
                    DeleteBuffer(b, *set);
            }
    // Growth buffers belong to the sets as well, so all of them are gone by now and the list would
    // dangle.
    pGrowthFirst = pGrowthLast = nullptr;
}

void MeshCache::ReleaseRetired()
{
    // Compacts the list in place: if only the second of three buffers is still in use, it moves to
    // position 0 and the list shrinks to one.
    size_t kept = 0;
    for (MeshBuffer* b : Retired)
    {
        bool inUse = false;
        for (Render::MeshCacheItem* it = Lists.GetFirst(MeshList_InFlight); it && !inUse;
             it = Lists.GetNext(it, MeshList_InFlight))
        {
            MeshCacheItem* item = asItem(it);
            inUse = (item->pVertexBuffer == b || item->pIndexBuffer == b) && IsFencePending(item);
        }
        if (inUse)
            Retired[kept++] = b;
        else
        {
            // Items still naming it (their fence passed) forget it before it goes.
            for (Render::MeshCacheItem* it = Lists.GetFirst(MeshList_InFlight); it;
                 it = Lists.GetNext(it, MeshList_InFlight))
            {
                MeshCacheItem* item = asItem(it);
                // A null buffer makes FreeRanges skip this half when the item itself is destroyed
                // later.
                if (item->pVertexBuffer == b) item->pVertexBuffer = nullptr;
                if (item->pIndexBuffer == b) item->pIndexBuffer = nullptr;
            }
            DeleteBuffer(b, b->IsIndexBuffer() ? IndexSet : VertexSet);
        }
    }
    Retired.resize(kept);
}

void MeshCache::Reset()
{
    // The order matters: buffers are unlocked while the context exists, items are evicted before
    // their buffers retire, and the device references go last. Without a device there are no
    // buffers to take down.
    if (pDevice)
    {
        UnlockBuffers();
        EvictAll();
        RetireAll();
        ReleaseRetired();
    }
    pQuadBuffer.reset();
    pContext.reset();
    pDevice.reset();
    FreeStaging();
}

bool MeshCache::PrepareBatch(Render::HAL* hal, PrimitiveBatch* batch, const MeshKeyList& keys, bool wait)
{
    // Carries the flag to the AllocCacheItem overload that has no such parameter. It is cleared
    // afterwards so that allocations outside a batch do not wait for the GPU.
    AllocWait = wait;
    const bool done = Render::MeshCache::PrepareBatch(hal, batch, keys, wait);
    AllocWait = false;
    return done;
}

unsigned MeshCache::AllocCacheItem(Render::MeshCacheItem** out, uint32_t type, const MeshKeyList& keys,
                                   const VertexFormat* format, unsigned vertexCount, unsigned indexCount)
{
    const uint64_t vertexBytes = uint64_t(vertexCount) * (format ? format->Size : 0);
    return AllocCacheItem(out, type, keys, format, vertexBytes, vertexCount, indexCount, AllocWait);
}

// Sets *out only when it returns Result_Allocated. Lack of buffer space gives Result_NoSpace, and
// a missing device or an item that cannot be built gives Result_Failed. On either failure the
// ranges already taken go back.
unsigned MeshCache::AllocCacheItem(Render::MeshCacheItem** out, uint32_t type, const MeshKeyList& keys,
                                   const VertexFormat* format, uint64_t vertexBytes, unsigned vertexCount,
                                   unsigned indexCount, bool wait)
{
    *out = nullptr;
    if (!pDevice || (!Locked && !LockBuffers())) return Result_Failed;
    auto allocIn = [&](MeshBufferSet& set, uint64_t bytes, MeshBuffer** buffer, uint64_t* offset)
    {
        // Rounded up to whole units: 100 bytes take 7 units, or 112 bytes. Each matching Free must
        // round in the same way.
        const uint64_t units = (bytes + 15) / 16;
        uint64_t address = set.Allocator.Alloc(units);
        if (address == BufferSpaceAllocator::NoSpace && MakeSpace(set, bytes, wait))
            address = set.Allocator.Alloc(units);
        if (address == BufferSpaceAllocator::NoSpace) return false;
        *buffer = set.GetBuffer(address >> 24);
        *offset = (address & 0xFFFFFF) * 16;
        return true;
    };
    MeshBuffer *vb = nullptr, *ib = nullptr;
    uint64_t vOffset = 0, iOffset = 0;
    const uint64_t indexBytes = uint64_t(indexCount) * 2;
    if (!allocIn(VertexSet, vertexBytes, &vb, &vOffset)) return Result_NoSpace;
    if (!allocIn(IndexSet, indexBytes, &ib, &iOffset))
    {
        VertexSet.Allocator.Free(MeshBufferSet::Address(vb, vOffset), (vertexBytes + 15) / 16);
        return Result_NoSpace;
    }
    const size_t itemSize = sizeof(MeshCacheItem);
    const size_t keyBytes = size_t(keys.Count) * sizeof(Mesh*);
    // One block holds the item and, from the next multiple of 8, room for the key pointers.
    void* block = (pHeap ? pHeap : Memory::GetGlobalHeap())->Alloc((itemSize + 7) / 8 * 8 + keyBytes, 16);
    auto* item = block ? new (block) MeshCacheItem() : nullptr;
    if (!item || !InitItem(item, type, keys, itemSize, vertexBytes + indexBytes, vertexCount, indexCount))
    {
        if (item)
        {
            item->Type = MeshItem_Destroyed;
            FreeItem(item);
        }
        // No item owns these ranges yet, so no eviction would ever return them.
        VertexSet.Allocator.Free(MeshBufferSet::Address(vb, vOffset), (vertexBytes + 15) / 16);
        IndexSet.Allocator.Free(MeshBufferSet::Address(ib, iOffset), (indexBytes + 15) / 16);
        return Result_Failed;
    }
    item->pFormat = format;
    item->pVertexBuffer = vb;
    item->pIndexBuffer = ib;
    item->VertexOffset = vOffset;
    item->VertexBytes = vertexBytes;
    item->IndexOffset = iOffset;
    item->IndexBytes = indexBytes;
    *out = item;
    return Result_Allocated;
}

// Maps nothing itself; LockMeshCacheItem maps each buffer on first use. It restarts the eviction
// count that MakeSpace compares with EvictionLimit, so that allowance holds per lock period.
bool MeshCache::LockBuffers()
{
    Locked = true;
    EvictionBytes = 0;
    if (pQueueRecord) pQueueRecord->HeldFlags |= 1u;
    return true;
}

void MeshCache::UnlockBuffers()
{
    while (MeshBuffer* b = pLocked)
    {
        // Unlinked before Unlock, so the buffer can join the list again at its next lock.
        pLocked = b->pLockedNext;
        b->pLockedNext = nullptr;
        b->Unlock(pContext.get());
    }
    Locked = false;
    if (pQueueRecord) pQueueRecord->HeldFlags &= ~1u;
}

// Locks both buffers of an item and returns pointers to its own ranges. If only one can be locked
// the call fails, and the other stays on the locked list until UnlockBuffers.
bool MeshCache::LockMeshCacheItem(Render::MeshCacheItem* base, uint8_t** vertices, uint16_t** indices)
{
    MeshCacheItem* item = asItem(base);
    auto lock = [&](MeshBuffer* b, uint64_t offset, uint64_t bytes) -> uint8_t*
    {
        if (!b || !pContext) return nullptr;
        // Read before Lock changes it: a buffer joins the locked list only on its first lock. A
        // second insertion would corrupt the list's links.
        const bool wasMapped = b->IsMapped();
        if (!b->Lock(pContext.get(), offset, bytes)) return nullptr;
        if (!wasMapped)
        {
            b->pLockedNext = pLocked;
            pLocked = b;
        }
        return b->GetMapped() + offset;
    };
    *vertices = lock(item->pVertexBuffer, item->VertexOffset, item->VertexBytes);
    *indices = reinterpret_cast<uint16_t*>(lock(item->pIndexBuffer, item->IndexOffset, item->IndexBytes));
    return *vertices && *indices;
}

// Returns the allocator's result in bytes for the set the caller asks about, or the sum of both
// for a null allocator. Both ranges are freed in either case, except those already freed.
uint64_t MeshCache::FreeRanges(MeshCacheItem* item, BufferSpaceAllocator* allocator)
{
    uint64_t v = 0, i = 0;
    if (item->pVertexBuffer && !item->VertexFreed)
        v = VertexSet.Allocator.Free(MeshBufferSet::Address(item->pVertexBuffer, item->VertexOffset),
                                     (item->VertexBytes + 15) / 16);
    if (item->pIndexBuffer && !item->IndexFreed)
        i = IndexSet.Allocator.Free(MeshBufferSet::Address(item->pIndexBuffer, item->IndexOffset),
                                    (item->IndexBytes + 15) / 16);
    item->VertexFreed = item->IndexFreed = true;
    if (allocator == &VertexSet.Allocator) return v * 16;
    if (allocator == &IndexSet.Allocator) return i * 16;
    return (v + i) * 16;
}

// Returns 0 while the GPU may still read the item: it moves to the in-flight list and keeps its
// ranges. Once the fence has passed, the ranges are freed and the item destroyed. Callers
// searching for space take 0 as a reason to go on.
uint64_t MeshCache::Evict(Render::MeshCacheItem* base, BufferSpaceAllocator* allocator, MeshBase* mesh)
{
    MeshCacheItem* item = asItem(base);
    if (item->pComplex)
    {
        // The complex mesh must not keep a pointer to an item that is about to go.
        item->pComplex->pCacheItem = nullptr;
        item->pComplex = nullptr;
    }
    if (IsFencePending(item))
    {
        if (item->ListState != MeshList_InFlight || !item->IsLinked())
        {
            DestroyItem(item, mesh, false);
            Lists.Link(item, MeshList_InFlight);
        }
        return 0;
    }
    const uint64_t freed = FreeRanges(item, allocator);
    // Read before DestroyItem ends the item. Only vertex bytes count towards the limit.
    EvictionBytes += item->VertexBytes;
    DestroyItem(item, mesh, true);
    return freed;
}

void MeshCache::EvictItem(Render::MeshCacheItem* item, unsigned, MeshBase* mesh)
{
    Evict(item, nullptr, mesh);
}

bool MeshCache::EvictFromTail(uint32_t state, MeshBufferSet& set, uint64_t bytes, uint64_t keepAbove)
{
    MeshCacheListSet::List& l = Lists.Lists[state];
    // The list head is a sentinel, so a head that points back to itself means an empty list. Each
    // Evict removes the tail, which ends the loop. On the in-flight list a pending item would stay
    // in place and be tried again and again.
    while (l.Head.pPrev != &l.Head && l.Bytes > keepAbove)
        if (Evict(static_cast<Render::MeshCacheItem*>(l.Head.pPrev), &set.Allocator) >= bytes) return true;
    return false;
}

// Succeeds only if a single eviction reports enough bytes; smaller ones are not added up. Items
// with pending fences are skipped, or waited for if wait is set.
bool MeshCache::EvictWalking(uint32_t state, MeshBufferSet& set, uint64_t bytes, bool wait)
{
    for (Render::MeshCacheItem* item = Lists.GetFirst(state); item;)
    {
        if (IsFencePending(item) && (!wait || !WaitFence(item)))
        {
            item = Lists.GetNext(item, state);
            continue;
        }
        if (Evict(item, &set.Allocator) >= bytes) return true;
        // The evicted item is gone, so the walk starts over from the front.
        item = Lists.GetFirst(state);
    }
    return false;
}

// Tries the cheapest source of space first and ends with waiting for the GPU. A true result means
// the caller should try its allocation again, not that a range is reserved.
bool MeshCache::MakeSpace(MeshBufferSet& set, uint64_t bytes, bool wait)
{
    // 1. What the GPU has finished with.
    EvictInFlight(false);
    const uint64_t total = VertexSet.TotalBytes + IndexSet.TotalBytes;
    // 2. Below the limit: trim the oldest list to its cap, else grow.
    if (total + Slack <= Params.MemLimit)
    {
        if (EvictFromTail(MeshList_Older, set, bytes, Params.LRUTailSize)) return true;
        // A growth buffer is at most one share in size, so none could hold this request.
        if (bytes > set.GranularityShare) return false;
        // With a share of 1 MiB and 300 KiB left below the limit, a 200 KiB request gets a buffer
        // of 300 KiB, while one of 400 KiB goes on to eviction.
        const uint64_t room = std::min(set.GranularityShare, Params.MemLimit - total);
        if (bytes <= room)
            if (MeshBuffer* b =
                    set.CreateBuffer(room, MeshBuffer::Arena_Growth, Deferred, Workaround, pDevice.get()))
            {
                // Appended at the end, where EndFrame starts, so the newest growth buffer is
                // dropped first.
                b->pGrowthPrev = pGrowthLast;
                (pGrowthLast ? pGrowthLast->pGrowthNext : pGrowthFirst) = b;
                pGrowthLast = b;
                return true;
            }
    }
    // 3. The oldest items.
    if (EvictFromTail(MeshList_Older, set, bytes, 0)) return true;
    // 4. Enough evicted since the lock: recent items stay.
    if (EvictionBytes > EvictionLimit) return false;
    // 5. Last frame's items the GPU is done with.
    if (EvictWalking(MeshList_LastFrame, set, bytes, false)) return true;
    // 6. This frame's, waiting for their fences.
    if (!wait) return false;
    if (EvictWalking(MeshList_Used, set, bytes, true) || EvictWalking(MeshList_Generated, set, bytes, true))
        return true;
    EvictInFlight(true);
    return false;
}

void MeshCache::EndFrame()
{
    Render::MeshCache::EndFrame();
    EvictInFlight(false);
    ReleaseRetired();
    // Estimates the bytes worth keeping: last frame's items, plus older ones up to their cap.
    const uint64_t w =
        std::min(Lists.GetBytes(MeshList_Older), Params.LRUTailSize) + Lists.GetBytes(MeshList_LastFrame);
    const uint64_t total = VertexSet.TotalBytes + IndexSet.TotalBytes;
    // A quarter is added as headroom, and the result is signed because it can fall below zero.
    // With 20 MiB in buffers and w at 8 MiB the excess is 10 MiB. At a granularity of 4 MiB, two
    // growth buffers of 3 MiB go, and the loop stops at 4.
    int64_t excess = int64_t(total) - int64_t(w) - int64_t(w / 4);
    while (excess > int64_t(Params.MemGranularity) && pGrowthLast)
    {
        MeshBuffer* b = pGrowthLast;
        pGrowthLast = b->pGrowthPrev;
        (pGrowthLast ? pGrowthLast->pGrowthNext : pGrowthFirst) = nullptr;
        b->pGrowthPrev = b->pGrowthNext = nullptr;
        excess -= int64_t(b->GetSize());
        MeshBufferSet& set = b->IsIndexBuffer() ? IndexSet : VertexSet;
        const bool pending = EvictItemsIn(b);
        set.Detach(b);
        if (pending)
            Retired.push_back(b);
        else
            DeleteBuffer(b, set);
    }
}

bool MeshCache::SetParams(const MeshCacheParams& params)
{
    MeshCacheParams p = params;
    ApplyParams(p);
    if (pDevice)
    {
        UnlockBuffers();
        EvictAll();
        // The staging buffer is rebuilt only for a new size. On failure the old size is set up
        // again and Params stays as it was.
        if (p.StagingBufferSize != StagingSize && !InitStaging(pHeap, p.StagingBufferSize))
        {
            (void)InitStaging(pHeap, Params.StagingBufferSize);
            return false;
        }
        if (p.MemReserve != Params.MemReserve || p.MemGranularity != Params.MemGranularity)
        {
            // A new reserve or granularity replaces all buffers. Only the reserve pair is made
            // again here; growth buffers return on demand.
            RetireAll();
            if (p.MemReserve && !MakePair(p.MemReserve, MeshBuffer::Arena_Reserve))
            {
                if (Params.MemReserve) MakePair(Params.MemReserve, MeshBuffer::Arena_Reserve);
                return false;
            }
            VertexSet.GranularityShare = VertexShare(p.MemGranularity);
            IndexSet.GranularityShare = IndexShare(p.MemGranularity);
        }
    }
    else
    {
        // Before Initialize there are no buffers to replace, so the new sizes are only noted.
        VertexSet.GranularityShare = VertexShare(p.MemGranularity);
        IndexSet.GranularityShare = IndexShare(p.MemGranularity);
    }
    Params = p;
    return true;
}

// Drops all items and takes every buffer out of the sets, the reserve pair included. Later
// allocations find the sets empty and grow them through MakeSpace.
void MeshCache::ClearCache()
{
    UnlockBuffers();
    EvictAll();
    RetireAll();
    if (pDevice) (void)InitStaging(pHeap, Params.StagingBufferSize);
}

void MeshCache::GetStats(MeshCacheStats* out) const
{
    *out = MeshCacheStats();
    // Retired buffers are not counted, because Detach has already subtracted them.
    out->TotalVertexBytes = VertexSet.TotalBytes;
    out->TotalIndexBytes = IndexSet.TotalBytes;
    out->FreeVertexBytes = VertexSet.Allocator.GetTotalFree() * 16;
    out->FreeIndexBytes = IndexSet.Allocator.GetTotalFree() * 16;
}

} // namespace Lodestone::Render::D3D1x
