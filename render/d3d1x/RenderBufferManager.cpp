/*
 * Serves render targets and depth-stencil buffers from a pool of reference-counted objects, each
 * carrying a node that sits in at most one aging list. A request is rounded, then Reserve picks a
 * pooled buffer, makes room for a new one or refuses. When the last reference to a pooled object
 * goes, its node returns to the manager instead of the object being deleted, and EndFrame moves
 * nodes towards the older lists. Eviction cuts the object's link to the manager, so one that is
 * still referenced deletes itself at its last release. Requests return null until Initialize has
 * supplied a texture manager.
 */
#include "render/d3d1x/RenderBufferManager.h"

#include <algorithm>

namespace Lodestone::Render::D3D1x
{

namespace
{

// The numeric order matters: Pool and SetInUseKind compare list numbers with <=, and ReleaseAll
// evicts everything from ListSetAside upwards.
constexpr int32_t ListHandedOut = 1, ListSetAside = 2, ListPrevious = 3, ListOlder = 4, ListReleasedNow = 5,
                  ListReleased = 6;

// Rounding makes near-equal requests share a size, so pooled buffers match more often. A side of
// 200 becomes 224 as a multiple of 32 or 256 as a power of two; 0 becomes 32 either way.
uint32_t roundUp(uint32_t v, bool powerOfTwo)
{
    if (powerOfTwo)
    {
        uint32_t p = 32;
        // Stops at 0x80000000: one more shift would give 0 and the loop would never end.
        while (p < v && p < 0x80000000u)
            p <<= 1;
        return p;
    }
    // The sum is 64-bit so that sides near the 32-bit maximum don't wrap; the result is then
    // capped at the largest 32-bit multiple of 32.
    const uint64_t r = (uint64_t(std::max(v, 1u)) + 31) / 32 * 32;
    return uint32_t(std::min<uint64_t>(r, 0xFFFFFFE0u));
}

} // namespace

// --- pooled objects ---

PooledRenderTarget::PooledRenderTarget(RenderBufferManager* manager, uint32_t type, ImageSize size,
                                       Texture* texture)
    : RenderTarget(type, size), pManager(manager), pTexture(texture)
{
    Node.pTarget = this;
}

// A pooled target stays alive with a count of zero; CreateTempRenderTarget brings it back with
// AddRef. Other types, and targets evicted while referenced, are deleted here.
void PooledRenderTarget::Release()
{
    if (--Count != 0) return;
    if (Type == RenderTarget_Temporary && TargetState != State_Evicted && pManager)
    {
        TargetState = State_Released;
        pManager->Pool(&Node);
        return;
    }
    delete this;
}

// Changes the list and state but not the reference count, so a target set aside still belongs to
// its holders.
void PooledRenderTarget::SetInUseKind(unsigned kind)
{
    if (Type != RenderTarget_Temporary || TargetState == State_Evicted || !pManager) return;
    if (kind == 1)
    {
        pManager->Unlink(&Node);
        pManager->PushBack(ListHandedOut, &Node);
        TargetState = State_InUse;
    }
    else if (kind == 0 || kind == 2)
    {
        TargetState = State_Released;
        // A target already in list 3 or 4 keeps its place, so setting it aside doesn't make it
        // look recently used.
        if (Node.List <= ListHandedOut)
        {
            pManager->Unlink(&Node);
            pManager->PushBack(ListSetAside, &Node);
        }
    }
}

// The view covers the size asked for, which can be smaller than the texture behind it.
void PooledRenderTarget::SetViewRect(ImageSize size)
{
    TargetRect = {0, 0, int32_t(size.Width), int32_t(size.Height)};
}

PooledDepthStencilBuffer::PooledDepthStencilBuffer(RenderBufferManager* manager, uint32_t type,
                                                   ImageSize size, DepthStencilSurface* surface)
    : DepthStencilBuffer(type, size), pManager(manager), pSurface(surface)
{
    Node.pDepth = this;
}

void PooledDepthStencilBuffer::Release()
{
    if (--Count != 0) return;
    // One taken out of the pool while referenced goes now rather than coming back.
    if (Type == RenderTarget_PooledDepth && !Evicted && pManager)
    {
        pManager->Pool(&Node);
        return;
    }
    delete this;
}

// --- RenderBufferManager ---

RenderBufferManager::RenderBufferManager(uint32_t depthMatchMode, uint64_t budget, uint64_t hardLimit)
    : Budget(budget), HardLimit(hardLimit), DepthMatchMode(depthMatchMode)
{
    for (unsigned i = 0; i < ListCount; ++i)
    {
        // An empty list is a head linked to itself, so linking and unlinking need no null checks
        // on neighbours.
        Lists[i].pNext = Lists[i].pPrev = &Lists[i];
        Lists[i].List = int32_t(i);
    }
}

RenderBufferManager::~RenderBufferManager()
{
    // Every list, the handed-out one too: nothing may keep a pointer to a manager that is gone.
    for (unsigned i = 1; i < ListCount; ++i)
        while (Lists[i].pNext != &Lists[i])
            EvictNode(Lists[i].pNext);
    pTextureManager.Clear();
}

bool RenderBufferManager::Initialize(TextureManager* textureManager)
{
    pTextureManager.SetPtr(textureManager);
    TargetFormat = textureManager ? textureManager->GetRenderTargetImageFormat() : 0;
    // Asked for the format fetched just above, so TargetFormat has to be set first.
    PowerOfTwo = textureManager && !textureManager->IsNonPow2Supported(TargetFormat, 0x400);
    return true;
}

void RenderBufferManager::Reset()
{
    // Handed-out buffers stay in list 1 and remain valid for their holders.
    ReleaseAll();
    TargetFormat = 0;
    pTextureManager.Clear();
}

void RenderBufferManager::Unlink(RenderBufferNode* node)
{
    // Null links mean the node is in no list, which makes a repeated call harmless.
    if (!node->pNext) return;
    node->pPrev->pNext = node->pNext;
    node->pNext->pPrev = node->pPrev;
    node->pNext = node->pPrev = nullptr;
    node->List = 0;
}

// The node must be unlinked first, since its old neighbours are not updated here.
void RenderBufferManager::PushBack(unsigned list, RenderBufferNode* node)
{
    RenderBufferNode& head = Lists[list];
    node->pPrev = head.pPrev;
    node->pNext = &head;
    head.pPrev->pNext = node;
    head.pPrev = node;
    node->List = int32_t(list);
}

void RenderBufferManager::Append(unsigned from, unsigned to)
{
    RenderBufferNode& src = Lists[from];
    while (src.pNext != &src)
    {
        RenderBufferNode* n = src.pNext;
        Unlink(n);
        PushBack(to, n);
    }
}

unsigned RenderBufferManager::GetListSize(unsigned list) const
{
    unsigned n = 0;
    for (const RenderBufferNode* p = Lists[list].pNext; p != &Lists[list]; p = p->pNext)
        n++;
    return n;
}

const RenderBufferNode* RenderBufferManager::GetListHead(unsigned list) const
{
    return Lists[list].pNext;
}

void RenderBufferManager::Pool(RenderBufferNode* node)
{
    // Read before Unlink, which resets it to 0. A buffer from list 2 goes to list 5, one from list
    // 3 or 4 to list 6, where it is evicted sooner.
    const int32_t was = node->List;
    Unlink(node);
    PushBack(was <= ListSetAside ? ListReleasedNow : ListReleased, node);
}

void RenderBufferManager::EvictNode(RenderBufferNode* node)
{
    Unlink(node);
    // Clamped so that the unsigned total can't wrap below zero.
    Used -= std::min(Used, node->Bytes);
    node->Bytes = 0;
    if (PooledRenderTarget* t = node->pTarget)
    {
        t->pTexture.Clear();
        t->SetAttachment(nullptr);
        t->TargetState = PooledRenderTarget::State_Evicted;
        t->pManager = nullptr;
        // With references left, the target lives on without texture or attachment until its holder
        // releases it.
        if (t->Count == 0) delete t;
    }
    else if (PooledDepthStencilBuffer* d = node->pDepth)
    {
        d->Evicted = true;
        d->pManager = nullptr;
        if (d->Count == 0) delete d;
    }
}

// Makes room for bytes more within the budget, oldest first, and tells whether they fit. With a
// budget of 100, 90 used and 30 wanted, it evicts until at most 70 are used. If there is room
// already, nothing is evicted.
bool RenderBufferManager::Evict(unsigned list, uint64_t bytes)
{
    RenderBufferNode& head = Lists[list];
    while (Budget < Used + bytes && head.pNext != &head)
        EvictNode(head.pNext);
    return Budget >= Used + bytes;
}

void RenderBufferManager::Trim(unsigned list)
{
    RenderBufferNode& head = Lists[list];
    while (Used > Budget && head.pNext != &head)
        EvictNode(head.pNext);
}

bool RenderBufferManager::SizeFits(const RenderBufferNode& node, ImageSize size) const
{
    const ImageSize have = node.pTarget ? node.pTarget->GetBufferSize() : node.pDepth->GetSize();
    const unsigned mode = node.pTarget ? 0u : DepthMatchMode;
    // Mode 1 wants the exact size and mode 2 takes anything large enough. Otherwise, as for render
    // targets, the area may exceed the request by at most about 32/27: for 256x256, a 288x256
    // buffer passes (62208 <= 65536) but 320x256 fails (69120).
    if (mode == 1) return have == size;
    if (have.Width < size.Width || have.Height < size.Height) return false;
    if (mode == 2) return true;
    return uint64_t(have.Width) * have.Height * 27 / 32 <= uint64_t(size.Width) * size.Height;
}

RenderBufferNode* RenderBufferManager::Find(unsigned list, ImageSize size, uint32_t type,
                                            int32_t format) const
{
    for (RenderBufferNode* n = Lists[list].pNext; n != &Lists[list]; n = n->pNext)
    {
        const uint32_t t = n->pTarget ? n->pTarget->GetType() : n->pDepth->GetType();
        if (t == type && n->Format == format && SizeFits(*n, size)) return n;
    }
    return nullptr;
}

// Tries the least costly choice first: reuse a released buffer, then evict released ones, and only
// then turn to lists whose buffers are still referenced. List 1 is never searched or evicted. A
// hard limit of 0 means none.
RenderBufferManager::ReserveResult RenderBufferManager::Reserve(ImageSize size, uint32_t type, int32_t format,
                                                                uint64_t bytes, RenderBufferNode** found)
{
    *found = nullptr;
    if (HardLimit && bytes > HardLimit) return Reserve_Refuse;
    if ((*found = Find(ListReleased, size, type, format)) ||
        (*found = Find(ListReleasedNow, size, type, format)))
        return Reserve_Found;
    if (Evict(ListReleased, bytes)) return Reserve_Create;
    if ((*found = Find(ListOlder, size, type, format))) return Reserve_Found;
    if (Evict(ListOlder, bytes) || Evict(ListReleasedNow, bytes)) return Reserve_Create;
    if ((*found = Find(ListPrevious, size, type, format))) return Reserve_Found;
    if (Evict(ListPrevious, bytes)) return Reserve_Create;
    if ((*found = Find(ListSetAside, size, type, format))) return Reserve_Found;
    if (Evict(ListSetAside, bytes)) return Reserve_Create;
    // Everything evictable is gone by now, so the new buffer goes over budget unless the hard
    // limit forbids it.
    if (HardLimit && Used + bytes > HardLimit) return Reserve_Refuse;
    return Reserve_Create;
}

ImageSize RenderBufferManager::RoundSize(ImageSize size) const
{
    return {roundUp(size.Width, PowerOfTwo), roundUp(size.Height, PowerOfTwo)};
}

uint64_t RenderBufferManager::TargetBytes(ImageSize size) const
{
    return uint64_t(size.Width) * size.Height * ImageData::GetFormatBitsPerPixel(TargetFormat) / 8;
}

// The target enters no list and its bytes are not counted in Used.
PooledRenderTarget* RenderBufferManager::CreateRenderTarget(ImageSize size, uint32_t type, uint32_t format,
                                                            Texture* texture)
{
    (void)format;
    if (!pTextureManager) return nullptr;
    auto* t = new PooledRenderTarget(this, type, size, texture);
    t->SetViewRect(size);
    return t;
}

PooledRenderTarget* RenderBufferManager::CreateTempRenderTarget(ImageSize size)
{
    // Checked before rounding: a side the device cannot hold never becomes a larger request.
    if (!pTextureManager || !pTextureManager->AcceptsTextureSize(size, 0x400)) return nullptr;
    // A 100x50 request becomes 128x64 in either rounding mode, while the view rectangle stays
    // 100x50.
    const ImageSize rounded = RoundSize(size);
    if (!pTextureManager->AcceptsTextureSize(rounded, 0x400)) return nullptr;
    const uint64_t bytes = TargetBytes(rounded);
    RenderBufferNode* node;
    const ReserveResult r = Reserve(rounded, RenderTarget_Temporary, int32_t(TargetFormat), bytes, &node);
    if (r == Reserve_Refuse) return nullptr;
    if (r == Reserve_Found)
    {
        PooledRenderTarget* t = node->pTarget;
        // Depth-stencil data left from the previous use must not reach the new one.
        if (RenderTargetAttachment* a = t->GetAttachment()) a->ClearDepthStencilBuffer();
        t->SetInUseKind(1);
        t->SetViewRect(size);
        // Adds to the count rather than setting it to one, because a target found in lists 2 to 4
        // still has holders.
        t->AddRef();
        return t;
    }
    Ptr<Texture> texture;
    texture.Adopt(pTextureManager->CreateTexture(TargetFormat, 1, rounded, 0x400, nullptr));
    // Buffers that Reserve evicted for this request stay evicted even when creation fails.
    if (!texture) return nullptr;
    const ImageSize ts = texture->GetSize();
    auto* t = new PooledRenderTarget(this, RenderTarget_Temporary, ts, texture.GetPtr());
    t->Node.Format = int32_t(TargetFormat);
    t->Node.Bytes = bytes;
    PushBack(ListHandedOut, &t->Node);
    Used += bytes;
    t->SetViewRect(size);
    return t;
}

PooledDepthStencilBuffer* RenderBufferManager::CreateDepthStencilBuffer(ImageSize size, bool pooled)
{
    if (!pTextureManager || !pTextureManager->AcceptsTextureSize(size, 0)) return nullptr;
    // Exact matching keeps the requested size; the other modes can reuse larger buffers, so they
    // round.
    const ImageSize s = DepthMatchMode == 1 ? size : RoundSize(size);
    const uint64_t bytes = uint64_t(s.Width) * s.Height * 4;
    RenderBufferNode* node = nullptr;
    if (pooled)
    {
        const ReserveResult r = Reserve(s, RenderTarget_PooledDepth, 0, bytes, &node);
        if (r == Reserve_Refuse) return nullptr;
        if (r == Reserve_Found)
        {
            Unlink(node);
            PushBack(ListHandedOut, node);
            node->pDepth->AddRef();
            return node->pDepth;
        }
    }
    Ptr<DepthStencilSurface> surface;
    surface.Adopt(pTextureManager->CreateDepthStencilSurface(s));
    if (!surface || surface->GetState() != DepthStencilSurface::State_Valid) return nullptr;
    auto* d = new PooledDepthStencilBuffer(
        this, pooled ? uint32_t(RenderTarget_PooledDepth) : PooledDepthStencilBuffer::DepthUnpooled, s,
        surface.GetPtr());
    d->Node.Bytes = bytes;
    // An unpooled buffer stays out of the lists and out of Used, and its type makes Release delete
    // it.
    if (pooled)
    {
        PushBack(ListHandedOut, &d->Node);
        Used += bytes;
    }
    return d;
}

void RenderBufferManager::ReleaseAll()
{
    for (unsigned i = ListSetAside; i < ListCount; ++i)
        while (Lists[i].pNext != &Lists[i])
            EvictNode(Lists[i].pNext);
}

// The order ages each buffer by one step. List 3 must empty into 4 before 2 moves into 3, or this
// frame's buffers would land among the oldest. Trimming comes first, so buffers released during
// this frame are spared until a later trim.
void RenderBufferManager::EndFrame()
{
    Trim(ListReleased);
    Trim(ListOlder);
    Append(ListHandedOut, ListSetAside);
    Append(ListPrevious, ListOlder);
    Append(ListSetAside, ListPrevious);
    Append(ListReleasedNow, ListReleased);
}

void RenderBufferManager::SetLimits(uint64_t budget, uint64_t hardLimit)
{
    const bool shrank = budget < Budget;
    Budget = budget;
    HardLimit = hardLimit;
    // A lower budget takes effect at once on lists 6 and 4; the other lists are left to later
    // requests and frame ends.
    if (shrank)
    {
        Trim(ListReleased);
        Trim(ListOlder);
    }
}

} // namespace Lodestone::Render::D3D1x
