/*
 * Packs glyph rectangles into a fixed range of textures and finds them again by key. Allocate
 * tries the open slots first, then unused band width, then eviction, and moves the slot it used to
 * the back of the LRU list; eviction starts from the front. A live slot sits in the LRU list, in
 * its band's left-to-right list and, until it is closed, in the open list, so splitting or merging
 * slots must keep these lists, the node trees and the key hash in step. Setup has to run before
 * Allocate can succeed, and users with pins learn of lost glyphs through the handler.
 */
#include "render/glyph/GlyphSlotAllocator.h"

#include "render/tree/RenderSync.h"

#include <cassert>
#include <cmath>
#include <new>

namespace Lodestone::Render
{

namespace
{

constexpr unsigned FenceKind = 2;
// A slot closes after this many net placement failures.
constexpr unsigned MaxFailures = 16;

// False for a null fence. Callers test this before they call Wait, so Wait is not reached with a
// fence that has not been issued.
bool isIssued(const Fence* f)
{
    const FenceRecord* r = f ? f->GetRecord() : nullptr;
    return r && r->pFrame && r->ApiFence != FenceNotIssued;
}

} // namespace

// Truncates rather than rounds: 12.3 pixels give 196.8 and are stored as 196.
uint16_t RasterGlyphKey::ToSixteenths(float pixels)
{
    const float v = pixels * 16.0f;
    // The negated comparison also catches NaN. Infinity gives 0 here instead of saturating.
    if (!(v > 0.0f) || !std::isfinite(v)) return 0;
    // The limit is tested before the cast because converting a float outside the 16-bit range is
    // undefined.
    return v >= 65535.0f ? uint16_t(65535) : uint16_t(v);
}

// --- pools ---

template <class T>
T* GlyphRecordPool<T>::Alloc()
{
    void* p;
    // Freed records are used up before a page is touched.
    if (pFree)
    {
        p = pFree;
        pFree = pFree->pNext;
    }
    else
    {
        // UsedInPage starts at PerPage, so the first call takes this branch and pPages needs no
        // null test of its own.
        if (UsedInPage == PerPage)
        {
            auto* page = static_cast<Page*>(pHeap->Alloc(sizeof(Page)));
            if (!page) return nullptr;
            page->pNext = pPages;
            pPages = page;
            UsedInPage = 0;
            ++PageCount;
        }
        p = pPages->Items + sizeof(T) * UsedInPage++;
    }
    // Constructing in place gives a recycled record its default field values and wipes the
    // free-list link stored in it.
    return new (p) T();
}

// The link to the next free record is written into the record's own bytes, so nothing of the
// record may be read after this call.
template <class T>
void GlyphRecordPool<T>::Free(T* record)
{
    record->~T();
    auto* e = reinterpret_cast<FreeEntry*>(record);
    e->pNext = pFree;
    pFree = e;
}

// Releases whole pages without running destructors, so pointers to records of this pool dangle
// afterwards.
template <class T>
void GlyphRecordPool<T>::FreePages()
{
    while (pPages)
    {
        Page* next = pPages->pNext;
        pHeap->Free(pPages);
        pPages = next;
    }
    // A full page count makes the next Alloc fetch a new page.
    UsedInPage = PerPage;
    PageCount = 0;
    pFree = nullptr;
}

// The pool's members are defined in this source file, so the record types used elsewhere must be
// instantiated here.
template class GlyphRecordPool<GlyphSlot>;
template class GlyphRecordPool<GlyphNode>;
template class GlyphRecordPool<GlyphPin>;

// --- allocator ---

GlyphSlotAllocator::GlyphSlotAllocator(MemoryHeap* heap) : pHeap(heap), Slots(heap), Nodes(heap), Pins(heap)
{
}

GlyphSlotAllocator::~GlyphSlotAllocator()
{
    // Clear may call the handler, which must therefore still exist while slots hold pins.
    Clear();
}

void GlyphSlotAllocator::Setup(Handler* handler, unsigned firstTexture, unsigned textureCount,
                               unsigned textureWidth, unsigned textureHeight, unsigned bandHeight,
                               bool waitForGpu)
{
    // Runs before pHandler changes, so users pinned under the previous setup are told through the
    // handler they belong to.
    Clear();
    pHandler = handler;
    FirstTexture = firstTexture;
    TextureCount = textureCount;
    // Positions and sizes are stored in 16 bits, hence the clamp.
    TextureWidth = textureWidth > 0xFFFF ? 0xFFFF : textureWidth;
    TextureHeight = textureHeight > 0xFFFF ? 0xFFFF : textureHeight;
    BandHeight = bandHeight ? bandHeight : 1;
    // A texture 1024 high with bands of 100 has 10 bands. A band height above the texture height
    // gives 0, and Allocate then returns null.
    BandsPerTexture = TextureHeight / BandHeight;
    WaitForGpu = waitForGpu;
    Bands.Clear();
    // Slots point straight into this array, so room for the full number of bands is reserved now;
    // moving the array later would leave pBand dangling.
    Bands.Reserve(uint64_t(TextureCount) * BandsPerTexture);
    BandsOpened = 0;
}

// Users are told first, while slots and nodes still exist, because they release their pins from
// inside ProviderLost. The record pages go last.
void GlyphSlotAllocator::Clear()
{
    for (GlyphSlot* s = pLruFirst; s; s = s->pLruNext)
    {
        while (GlyphPin* pin = s->pFirstPin)
        {
            if (pHandler) pHandler->ProviderLost(pin->pUser);
            if (s->pFirstPin == pin)
            {
                // The user left its pin: drop it so that clearing ends.
                assert(!"a lost glyph user kept its pin");
                ReleasePin(pin);
            }
        }
        releaseFence(s);
    }
    // The buckets point into the node pages, so they are dropped before those pages are freed.
    hashClear();
    pLruFirst = pLruLast = nullptr;
    pOpenFirst = nullptr;
    SlotCount = 0;
    for (uint64_t i = 0; i < Bands.GetSize(); ++i)
        Bands[i].pFirstSlot = Bands[i].pLastSlot = nullptr;
    Bands.Clear();
    BandsOpened = 0;
    Slots.FreePages();
    Nodes.FreePages();
}

// The key needs a font: a null one would leave the returned rectangle marked as free.
GlyphNode* GlyphSlotAllocator::Allocate(const RasterGlyphKey& key, unsigned w, unsigned h)
{
    if (w == 0) w = 1;
    if (h == 0) h = 1;
    // What can never be placed would only empty the cache.
    if (!TextureCount || w > TextureWidth || h > BandHeight || !BandsPerTexture) return nullptr;
    // MinSplit is the smallest side asked for so far, starting at 10. insert makes no node for a
    // leftover strip thinner than this.
    if (h < MinSplit) MinSplit = h;
    if (w < MinSplit) MinSplit = w;
    GlyphNode* n = tryOpenSlots(w, h);
    if (!n) n = tryNewSlot(w, h);
    if (!n) n = evict(w, h);
    if (!n) return nullptr;
    // Setting the key is what marks the rectangle as occupied; until here the placement code hands
    // back a free node.
    n->Key = key;
    n->OriginX = n->OriginY = 0;
    n->RasterScale = 1.0f;
    lruRemove(n->pSlot);
    lruPushBack(n->pSlot);
    // If the key is already hashed, the older node stays the one that Find returns and the new one
    // is left out of the hash.
    if (!hashFind(key)) hashAdd(n);
    return n;
}

void GlyphSlotAllocator::touch(GlyphSlot* s)
{
    lruRemove(s);
    lruPushBack(s);
}

void GlyphSlotAllocator::Release(GlyphNode* node)
{
    if (!node->IsOccupied()) return;
    // Must come before the key is reset, since the bucket is computed from the key. The node
    // itself stays in the tree with its children.
    hashRemove(node);
    node->Key = RasterGlyphKey();
}

GlyphPin* GlyphSlotAllocator::AddPin(GlyphNode* node, GlyphCacheUser* user)
{
    GlyphSlot* s = node->pSlot;
    // Just the newest pin is compared, so users A, B, A in turn get three records. Null is also
    // returned when the pool has no memory, and the caller cannot tell the two apart.
    if (s->pLastPin && s->pLastPin->pUser == user) return nullptr;
    GlyphPin* pin = Pins.Alloc();
    if (!pin) return nullptr;
    pin->pUser = user;
    pin->pSlot = s;
    pin->pPrev = s->pLastPin;
    if (s->pLastPin)
        s->pLastPin->pNext = pin;
    else
        s->pFirstPin = pin;
    s->pLastPin = pin;
    return pin;
}

// Unlinks and frees the record but leaves the slot's PinCount alone; Unpin lowers that.
void GlyphSlotAllocator::ReleasePin(GlyphPin* pin)
{
    GlyphSlot* s = pin->pSlot;
    (pin->pPrev ? pin->pPrev->pNext : s->pFirstPin) = pin->pNext;
    (pin->pNext ? pin->pNext->pPrev : s->pLastPin) = pin->pPrev;
    Pins.Free(pin);
}

void GlyphSlotAllocator::Unpin(GlyphSlot* slot, Fence* fence)
{
    if (slot->PinCount) --slot->PinCount;
    // A fence that has passed, or that the slot already holds, adds nothing to wait for.
    if (!fence || !fence->IsPending(FenceKind) || fence == slot->pFence) return;
    // A slot keeps a single fence, the latest, so an earlier one must not replace it.
    if (slot->pFence && !fence->IsLaterThan(*slot->pFence)) return;
    // The slot owns a reference of its own, given back by releaseFence.
    fence->AddRef();
    releaseFence(slot);
    slot->pFence = fence;
}

// Zeroes the counts but keeps the pin records, so their users are still told if the slot is
// evicted.
void GlyphSlotAllocator::UnpinAll()
{
    for (GlyphSlot* s = pLruFirst; s; s = s->pLruNext)
    {
        s->PinCount = 0;
        if (!s->pFence) continue;
        // A fence not yet issued counts as passed here, while passesFence goes on to ask whether
        // it is pending.
        const bool passed = !isIssued(s->pFence) || s->pFence->Wait(FenceKind);
        if (passed || !s->pFence->IsPending(FenceKind)) releaseFence(s);
    }
}

// --- placement ---

GlyphNode* GlyphSlotAllocator::tryOpenSlots(unsigned w, unsigned h)
{
    for (GlyphSlot* s = pOpenFirst; s;)
    {
        // Read before place, which may close s and clear its links. Slots that place splits off go
        // to the front of the list and are not visited in this walk.
        GlyphSlot* next = s->pOpenNext;
        if (GlyphNode* n = place(s, w, h)) return n;
        s = next;
    }
    return nullptr;
}

GlyphNode* GlyphSlotAllocator::tryNewSlot(unsigned w, unsigned h)
{
    const unsigned capacity = TextureCount * BandsPerTexture;
    // Bands open one at a time, when the newest is too narrow for w. Width left behind in the
    // older band goes to its last slot when that slot is evicted.
    if ((BandsOpened == 0 || Bands[BandsOpened - 1].FreeWidth < w) && BandsOpened < capacity)
    {
        const unsigned n = BandsOpened;
        GlyphBand b;
        // With 10 bands per texture, band 23 is row 3 of the third texture.
        b.TextureIndex = uint16_t(FirstTexture + n / BandsPerTexture);
        const unsigned row = n % BandsPerTexture;
        b.Y = uint16_t(row * BandHeight);
        // The last row takes the remainder: for height 1024 and bands of 100, row 9 starts at 900
        // and is 124 high.
        b.Height = uint16_t(row + 1 == BandsPerTexture ? TextureHeight - row * BandHeight : BandHeight);
        b.FreeWidth = uint16_t(TextureWidth);
        if (!Bands.PushBack(b)) return nullptr;
        ++BandsOpened;
    }
    if (BandsOpened == 0) return nullptr;
    GlyphBand* band = &Bands[BandsOpened - 1];
    if (band->FreeWidth < w) return nullptr;
    // Takes the whole free width if the rest could not hold another w. With 50 free and w 30, the
    // rest would be 20, so the slot is 50 wide; with 100 free it is 30 wide.
    const unsigned width = band->FreeWidth - w < w ? band->FreeWidth : w;
    // Slots fill a band from the left, so the used width is the next x.
    GlyphSlot* s = newSlot(band, TextureWidth - band->FreeWidth, width);
    if (!s) return nullptr;
    band->FreeWidth = uint16_t(band->FreeWidth - width);
    lruPushBack(s);
    bandInsertAfter(band, band->pLastSlot, s);
    openPushFront(s);
    return place(s, w, h);
}

// Builds the slot and its root but links it into no list; the caller does that once this has
// succeeded.
GlyphSlot* GlyphSlotAllocator::newSlot(GlyphBand* band, unsigned x, unsigned width)
{
    GlyphSlot* s = Slots.Alloc();
    if (!s) return nullptr;
    GlyphNode* root = Nodes.Alloc();
    if (!root)
    {
        Slots.Free(s);
        return nullptr;
    }
    s->pRoot = root;
    s->pBand = band;
    s->TextureAndClosed = uint16_t(band->TextureIndex & GlyphSlot::TextureMask);
    s->X = uint16_t(x);
    s->Width = uint16_t(width);
    root->pSlot = s;
    resetRoot(s);
    ++SlotCount;
    return s;
}

// Makes the root one free rectangle covering the slot. It frees and unhashes nothing, so the
// children must be gone and the key out of the hash beforehand.
void GlyphSlotAllocator::resetRoot(GlyphSlot* s)
{
    GlyphNode* r = s->pRoot;
    r->Key = RasterGlyphKey();
    r->pSlot = s;
    r->pFirst = r->pSecond = nullptr;
    r->X = s->X;
    r->Y = s->pBand->Y;
    r->Width = s->Width;
    r->Height = s->pBand->Height;
}

// Cuts surplus width off a free root into a slot of its own, then places the rectangle in the tree
// and updates the failure count. Splitting lets the surplus be evicted separately; if no record is
// available for it, the slot simply stays wide.
GlyphNode* GlyphSlotAllocator::place(GlyphSlot* s, unsigned w, unsigned h)
{
    GlyphNode* root = s->pRoot;
    GlyphBand* band = s->pBand;
    // For w 30, a slot 200 wide is split into 30 and 170, while one 50 wide is kept whole and
    // divided by insert.
    if (!root->IsOccupied() && 2 * w < s->Width)
    {
        if (!root->pFirst && !root->pSecond)
        {
            // A narrow glyph takes a slot of its own width; the rest becomes a new slot.
            if (GlyphSlot* rest = newSlot(band, s->X + w, s->Width - w))
            {
                s->Width = uint16_t(w);
                root->Width = uint16_t(w);
                // An empty slot goes to the LRU front so that eviction reaches it before slots
                // with glyphs.
                lruPushFront(rest);
                bandInsertAfter(band, s, rest);
                openPushFront(rest);
            }
        }
        else if (root->pFirst && !root->pSecond && root->Height == band->Height && w < root->Width)
        {
            // After a merge: the free part away from the old tree becomes a slot of its own.
            const bool atLeft = root->X == s->X;
            const bool atRight = root->X + root->Width == s->X + s->Width;
            // A root touching both edges spans the slot, and one touching neither has no outer
            // side to cut from.
            if (atLeft != atRight)
            {
                // The cut is taken from the outer edge, so the kept part still adjoins the old
                // tree. With a slot at 100, width 120, a free root at 100, width 80, and w 30, the
                // cut is 50: the new slot covers 100 to 150 and this one becomes 150 to 220.
                const unsigned cut = root->Width - w;
                if (atLeft)
                {
                    if (GlyphSlot* rest = newSlot(band, s->X, cut))
                    {
                        s->X = uint16_t(s->X + cut);
                        s->Width = uint16_t(s->Width - cut);
                        root->X = uint16_t(root->X + cut);
                        root->Width = uint16_t(w);
                        lruPushFront(rest);
                        bandInsertBefore(band, s, rest);
                        openPushFront(rest);
                    }
                }
                else if (GlyphSlot* rest = newSlot(band, root->X + w, cut))
                {
                    s->Width = uint16_t(s->Width - cut);
                    root->Width = uint16_t(w);
                    lruPushFront(rest);
                    bandInsertAfter(band, s, rest);
                    openPushFront(rest);
                }
            }
        }
    }
    GlyphNode* n = insert(root, w, h);
    if (!n)
    {
        // Successes lower the count, so 10 failures and 3 successes leave 7. The slot closes when
        // the count reaches 17, and tryOpenSlots then no longer visits it.
        if (++s->Failures > MaxFailures && !s->IsClosed())
        {
            openRemove(s);
            s->TextureAndClosed |= GlyphSlot::Closed;
        }
    }
    else if (s->Failures)
        --s->Failures;
    return n;
}

// The copy takes over the source's rectangle, slot and child pointers, which insert relies on. The
// hash link is cleared because the copy is in no bucket.
GlyphNode* GlyphSlotAllocator::newNode(const GlyphNode& from)
{
    GlyphNode* n = Nodes.Alloc();
    if (!n) return nullptr;
    *n = from;
    n->pHashNext = nullptr;
    return n;
}

GlyphNode* GlyphSlotAllocator::insert(GlyphNode* n, unsigned w, unsigned h)
{
    // Children are searched only below an occupied node; a free node is itself the candidate.
    if (n->IsOccupied())
    {
        GlyphNode* r = n->pFirst ? insert(n->pFirst, w, h) : nullptr;
        if (!r && n->pSecond) r = insert(n->pSecond, w, h);
        return r;
    }
    if (w > n->Width || h > n->Height) return nullptr;
    const unsigned dw = n->Width - w, dh = n->Height - h;
    // The larger leftover becomes the first, uncut strip. A 30x25 glyph in a 100x40 node leaves 70
    // and 15, giving a right strip of 70x40 and a strip below of 30x15. In a 40x100 node it leaves
    // 10 and 75, giving 40x75 below and 10x25 to the right.
    if (dw >= MinSplit || dh >= MinSplit)
    {
        // As a copy of n, this strip inherits any children n already had, so a reused rectangle
        // does not lose its old subtree.
        GlyphNode* first = newNode(*n);
        if (!first) return nullptr;
        GlyphNode* second = nullptr;
        if (dh < dw)
        {
            first->X = uint16_t(n->X + w);
            first->Width = uint16_t(dw);
            if (dh >= MinSplit && (second = newNode(*n)) != nullptr)
            {
                // The inherited children belong to the first strip; sharing them would make
                // freeTree free them twice.
                second->pFirst = second->pSecond = nullptr;
                second->Y = uint16_t(n->Y + h);
                second->Height = uint16_t(dh);
                second->Width = uint16_t(w);
            }
        }
        else
        {
            first->Y = uint16_t(n->Y + h);
            first->Height = uint16_t(dh);
            if (dw >= MinSplit && (second = newNode(*n)) != nullptr)
            {
                second->pFirst = second->pSecond = nullptr;
                second->X = uint16_t(n->X + w);
                second->Width = uint16_t(dw);
                second->Height = uint16_t(h);
            }
        }
        n->pFirst = first;
        n->pSecond = second;
    }
    // The node shrinks to the glyph. Leftovers below MinSplit get no node and stay unused until
    // the slot is reset.
    n->Width = uint16_t(w);
    n->Height = uint16_t(h);
    return n;
}

// --- eviction ---

bool GlyphSlotAllocator::passesFence(GlyphSlot* s)
{
    // Without WaitForGpu, or with a fence not issued, this just polls. A passed fence is released,
    // so later checks return at once.
    if (!s->pFence) return true;
    bool passed = false;
    if (WaitForGpu && isIssued(s->pFence)) passed = s->pFence->Wait(FenceKind);
    if (!passed && s->pFence->IsPending(FenceKind)) return false;
    releaseFence(s);
    return true;
}

GlyphNode* GlyphSlotAllocator::evict(unsigned w, unsigned h)
{
    // The first pass runs with this frame's users pinned. If it finds nothing, idle users give up
    // their pins and the second pass may consider the whole list.
    if (pHandler) pHandler->PinCurrentProviders();
    if (GlyphNode* n = search(0, w, h)) return n;
    if (pHandler) pHandler->UnpinIdleProviders();
    return search(1, w, h);
}

GlyphNode* GlyphSlotAllocator::search(unsigned pass, unsigned w, unsigned h)
{
    // First loop: the least recently used slots, alone or merged into a neighbour.
    unsigned budget = (pass == 0 ? SlotCount / 2 : SlotCount) + 1;
    // The budget limits the first pass to the older half plus one, so 11 of 20 slots.
    for (GlyphSlot* s = pLruFirst; s && budget; --budget)
    {
        GlyphSlot* next = s->pLruNext;
        if (s->PinCount != 0 || !passesFence(s))
        {
            s = next;
            continue;
        }
        if (s->Width >= w)
        {
            evictSlot(s);
            return place(s, w, h);
        }
        // At most one merge is made per search. If its free root is still too narrow, the merged
        // slot stays and the second loop takes over.
        if (GlyphSlot* merged = mergeIntoNeighbour(s))
        {
            if (merged->pRoot->Width >= w)
            {
                GlyphNode* n = place(merged, w, h);
                if (n) return n;
            }
            break;
        }
        s = next;
    }

    // Second loop: runs of free neighbours to the right of a slot.
    uint32_t rank = 0;
    // Ranks are numbered after the first loop because a merge there may have removed a slot.
    for (GlyphSlot* s = pLruFirst; s; s = s->pLruNext)
        s->LruRank = rank++;
    const uint32_t count = rank;
    for (GlyphSlot* s = pLruFirst; s;)
    {
        GlyphSlot* next = s->pLruNext;
        if (s->PinCount != 0 || !passesFence(s))
        {
            s = next;
            continue;
        }
        if (s->Width >= w)
        {
            evictSlot(s);
            return place(s, w, h);
        }
        GlyphBand* band = s->pBand;
        unsigned width = s->Width;
        GlyphSlot* end = s;
        bool useFree = false;
        while (width < w)
        {
            GlyphSlot* e = end->pBandNext;
            if (!e)
            {
                // A band's free width lies to the right of its last slot, so it counts only when
                // the run reaches the band's end.
                if (band->FreeWidth && width + band->FreeWidth >= w) useFree = true;
                break;
            }
            if (e->PinCount != 0) break;
            // In the first pass the run stops at the younger half: of 10 slots, rank 4 may join (4
            // against 5) and rank 5 may not (5 against 4).
            if (pass == 0 && e->LruRank > count - 1 - e->LruRank) break;
            if (!passesFence(e)) break;
            width += e->Width;
            end = e;
        }
        if (width < w && !useFree)
        {
            s = next;
            continue;
        }
        // Merge the run into s; evicting the band's last slot hands it the band's free width.
        width = 0;
        // The width is summed again after each eviction. For w 60, slots of 20 and 25 with 30 free
        // at the end give 20 + 55 = 75.
        for (GlyphSlot* e = s;; e = e->pBandNext)
        {
            evictSlot(e);
            width += e->Width;
            if (e == end) break;
        }
        // Saved first, because dissolving the last slot of the run clears its links.
        GlyphSlot* const stop = end->pBandNext;
        while (s->pBandNext && s->pBandNext != stop)
        {
            GlyphSlot* e = s->pBandNext;
            dissolve(e);
            Nodes.Free(e->pRoot);
            Slots.Free(e);
        }
        s->Width = uint16_t(width);
        resetRoot(s);
        // Stays at the front if placement fails; on success Allocate moves it to the back.
        lruRemove(s);
        lruPushFront(s);
        return place(s, w, h);
    }
    return nullptr;
}

// Children go first, and an occupied node leaves the hash before its record is reused.
void GlyphSlotAllocator::freeTree(GlyphNode* n)
{
    if (!n) return;
    freeTree(n->pFirst);
    freeTree(n->pSecond);
    if (n->IsOccupied()) hashRemove(n);
    Nodes.Free(n);
}

// Empties the slot but keeps it, with its root, in the LRU and band lists; callers decide where it
// goes next.
void GlyphSlotAllocator::evictSlot(GlyphSlot* s)
{
    if (s->PinCount == 0 && isIssued(s->pFence)) s->pFence->Wait(FenceKind);
    GlyphNode* root = s->pRoot;
    freeTree(root->pFirst);
    freeTree(root->pSecond);
    root->pFirst = root->pSecond = nullptr;
    // The nodes below the root are already freed, so ProviderLost must not read this slot's
    // glyphs. It is expected to release the user's pins, which is what ends the loop.
    while (GlyphPin* pin = s->pFirstPin)
    {
        if (pHandler) pHandler->ProviderLost(pin->pUser);
        if (s->pFirstPin == pin)
        {
            assert(!"a lost glyph user kept its pin");
            ReleasePin(pin);
        }
    }
    if (root->IsOccupied()) hashRemove(root);
    GlyphBand* band = s->pBand;
    if (!s->pBandNext && band->FreeWidth)
    {
        // Must precede resetRoot, which copies the slot's width into the root.
        s->Width = uint16_t(s->Width + band->FreeWidth);
        band->FreeWidth = 0;
    }
    resetRoot(s);
    s->Failures = 0;
    releaseFence(s);
    reopen(s);
}

void GlyphSlotAllocator::reopen(GlyphSlot* s)
{
    if (!s->IsClosed()) return;
    s->TextureAndClosed &= ~uint16_t(GlyphSlot::Closed);
    openPushFront(s);
}

// Takes the slot out of its lists and drops its fence, but frees neither the slot nor its root.
// Callers still read its X and Width before freeing both.
void GlyphSlotAllocator::dissolve(GlyphSlot* s)
{
    lruRemove(s);
    if (!s->IsClosed()) openRemove(s);
    bandRemove(s);
    releaseFence(s);
    --SlotCount;
}

// Evicts s and gives its area to the right neighbour, or to the left one if s is last in the band.
// The neighbour's glyphs keep their places, so its pins and fence are not checked. Null means
// nothing was changed.
GlyphSlot* GlyphSlotAllocator::mergeIntoNeighbour(GlyphSlot* s)
{
    const bool toRight = s->pBandNext != nullptr;
    GlyphSlot* nb = toRight ? s->pBandNext : s->pBandPrev;
    if (!nb || nb->Width > s->Width) return nullptr;
    evictSlot(s);
    GlyphBand* band = s->pBand;
    dissolve(s);
    GlyphNode* nr = nb->pRoot;
    // s lies left of nb when nb is its right neighbour.
    const bool touches = toRight ? nr->X == s->X + s->Width : nr->X + nr->Width == s->X;
    // A free, full-height root next to s is simply widened. Otherwise the root of s goes on top
    // with the old tree as its first child: s at 100, width 40, beside a filled slot of 30 gives a
    // free root of 40 in a slot of 70.
    if (!nr->IsOccupied() && !nr->pSecond && nr->Height == band->Height && touches)
    {
        if (toRight) nr->X = s->X;
        nr->Width = uint16_t(nr->Width + s->Width);
        Nodes.Free(s->pRoot);
    }
    else
    {
        GlyphNode* r = s->pRoot;
        // Nodes find their slot through this pointer, and s is about to be freed.
        r->pSlot = nb;
        r->pFirst = nr;
        r->pSecond = nullptr;
        nb->pRoot = r;
    }
    if (toRight) nb->X = s->X;
    nb->Width = uint16_t(nb->Width + s->Width);
    Slots.Free(s);
    // The added room makes earlier failures meaningless, so a closed slot gets a fresh start.
    if (nb->IsClosed())
    {
        nb->Failures = 0;
        reopen(nb);
    }
    return nb;
}

bool GlyphSlotAllocator::treeHoldsFont(const GlyphNode* n, const GlyphFontHandle* font) const
{
    for (; n; n = n->pSecond)
    {
        if (n->Key.pFont == font) return true;
        if (treeHoldsFont(n->pFirst, font)) return true;
    }
    return false;
}

void GlyphSlotAllocator::EvictFont(const GlyphFontHandle* font)
{
    // Free nodes have a null font, so a null argument would match them.
    if (!font) return;
    // Matches are collected first because moving slots to the LRU front would disturb the walk. A
    // hit loses its glyphs of other fonts too.
    ArrayPOD<GlyphSlot*> hit;
    for (GlyphSlot* s = pLruFirst; s; s = s->pLruNext)
        if (treeHoldsFont(s->pRoot, font)) hit.PushBack(s);
    for (GlyphSlot* s : hit)
    {
        if (s->PinCount == 0 && s->pFence)
        {
            const bool passed = !isIssued(s->pFence) || s->pFence->Wait(FenceKind);
            if (passed || !s->pFence->IsPending(FenceKind)) releaseFence(s);
        }
        evictSlot(s);
        lruRemove(s);
        lruPushFront(s);
    }
}

// Empties the slots of one texture, pinned ones included, then joins neighbours so that wide
// glyphs fit again.
void GlyphSlotAllocator::EvictTexture(unsigned textureIndex)
{
    ArrayPOD<GlyphSlot*> hit;
    for (GlyphSlot* s = pLruFirst; s; s = s->pLruNext)
        if (s->GetTextureIndex() == textureIndex) hit.PushBack(s);
    for (GlyphSlot* s : hit)
    {
        evictSlot(s);
        lruRemove(s);
        lruPushFront(s);
    }
    MergeFreeSlots();
}

void GlyphSlotAllocator::MergeFreeSlots()
{
    for (unsigned b = 0; b < BandsOpened; ++b)
    {
        GlyphBand* band = &Bands[b];
        for (GlyphSlot* s = band->pFirstSlot; s;)
        {
            GlyphSlot* nb = s->pBandNext;
            if (!nb || s->pRoot->pFirst || s->pRoot->pSecond || nb->pRoot->pFirst || nb->pRoot->pSecond)
            {
                s = nb;
                continue;
            }
            evictSlot(s);
            evictSlot(nb);
            // Read after both evictions, since nb may just have taken in the band's free width.
            const unsigned width = s->Width + nb->Width;
            dissolve(nb);
            Nodes.Free(nb->pRoot);
            Slots.Free(nb);
            s->Width = uint16_t(width);
            resetRoot(s);
            lruRemove(s);
            // s stays current, so the next round tries to add its new right neighbour as well.
            lruPushFront(s);
        }
    }
}

void GlyphSlotAllocator::releaseFence(GlyphSlot* s)
{
    if (s->pFence)
    {
        s->pFence->Release();
        s->pFence = nullptr;
    }
}

// --- lists ---

void GlyphSlotAllocator::lruRemove(GlyphSlot* s)
{
    (s->pLruPrev ? s->pLruPrev->pLruNext : pLruFirst) = s->pLruNext;
    (s->pLruNext ? s->pLruNext->pLruPrev : pLruLast) = s->pLruPrev;
    // Cleared links do not mean that a slot is off the list; a sole slot has both null too.
    s->pLruPrev = s->pLruNext = nullptr;
}

// The slot must not be in the list already, or its old neighbours would keep pointing at it.
void GlyphSlotAllocator::lruPushBack(GlyphSlot* s)
{
    s->pLruNext = nullptr;
    s->pLruPrev = pLruLast;
    (pLruLast ? pLruLast->pLruNext : pLruFirst) = s;
    pLruLast = s;
}

void GlyphSlotAllocator::lruPushFront(GlyphSlot* s)
{
    s->pLruPrev = nullptr;
    s->pLruNext = pLruFirst;
    (pLruFirst ? pLruFirst->pLruPrev : pLruLast) = s;
    pLruFirst = s;
}

void GlyphSlotAllocator::openRemove(GlyphSlot* s)
{
    // The test against pOpenFirst makes this harmless for a slot that is not in the list.
    if (s->pOpenPrev)
        s->pOpenPrev->pOpenNext = s->pOpenNext;
    else if (pOpenFirst == s)
        pOpenFirst = s->pOpenNext;
    if (s->pOpenNext) s->pOpenNext->pOpenPrev = s->pOpenPrev;
    s->pOpenPrev = s->pOpenNext = nullptr;
}

void GlyphSlotAllocator::openPushFront(GlyphSlot* s)
{
    s->pOpenPrev = nullptr;
    s->pOpenNext = pOpenFirst;
    if (pOpenFirst) pOpenFirst->pOpenPrev = s;
    pOpenFirst = s;
}

// A null after inserts at the band's front, which covers both an empty band and bandInsertBefore
// on the first slot.
void GlyphSlotAllocator::bandInsertAfter(GlyphBand* b, GlyphSlot* after, GlyphSlot* s)
{
    s->pBandPrev = after;
    s->pBandNext = after ? after->pBandNext : b->pFirstSlot;
    (s->pBandNext ? s->pBandNext->pBandPrev : b->pLastSlot) = s;
    (after ? after->pBandNext : b->pFirstSlot) = s;
}

void GlyphSlotAllocator::bandInsertBefore(GlyphBand* b, GlyphSlot* before, GlyphSlot* s)
{
    bandInsertAfter(b, before->pBandPrev, s);
}

void GlyphSlotAllocator::bandRemove(GlyphSlot* s)
{
    GlyphBand* b = s->pBand;
    (s->pBandPrev ? s->pBandPrev->pBandNext : b->pFirstSlot) = s->pBandNext;
    (s->pBandNext ? s->pBandNext->pBandPrev : b->pLastSlot) = s->pBandPrev;
    s->pBandPrev = s->pBandNext = nullptr;
}

// --- key hash ---

void GlyphSlotAllocator::hashAdd(GlyphNode* n)
{
    // Grows once entries would exceed four fifths of the buckets: with 8 buckets the seventh entry
    // doubles them. Sizes stay powers of two because the bucket is picked with a mask.
    if (BucketCount == 0 || BucketCount * 4 < (HashCount + 1) * 5)
    {
        const uint64_t size = BucketCount ? BucketCount * 2 : 8;
        auto* grown = static_cast<GlyphNode**>(pHeap->Alloc(size_t(size) * sizeof(GlyphNode*)));
        // If memory is refused, the old table goes on with longer chains. With no table yet, the
        // glyph stays placed but cannot be found by key.
        if (grown)
        {
            for (uint64_t i = 0; i < size; ++i)
                grown[i] = nullptr;
            for (uint64_t i = 0; i < BucketCount; ++i)
                for (GlyphNode* e = pBuckets[i]; e;)
                {
                    GlyphNode* next = e->pHashNext;
                    GlyphNode*& head = grown[e->Key.Hash() & (size - 1)];
                    e->pHashNext = head;
                    head = e;
                    e = next;
                }
            pHeap->Free(pBuckets);
            pBuckets = grown;
            BucketCount = size;
        }
        else if (BucketCount == 0)
            return;
    }
    GlyphNode*& head = pBuckets[n->Key.Hash() & (BucketCount - 1)];
    n->pHashNext = head;
    head = n;
    ++HashCount;
}

// Matches the node's address, not its key, so removing an unhashed duplicate leaves the findable
// node alone. The key must be unchanged since hashAdd.
void GlyphSlotAllocator::hashRemove(GlyphNode* n)
{
    // Also keeps an empty table, which has no buckets, from being indexed.
    if (!HashCount) return;
    for (GlyphNode** p = &pBuckets[n->Key.Hash() & (BucketCount - 1)]; *p; p = &(*p)->pHashNext)
        if (*p == n)
        {
            *p = n->pHashNext;
            n->pHashNext = nullptr;
            --HashCount;
            return;
        }
}

// Does not touch the nodes, whose chain links become stale; Clear frees their pages right after.
void GlyphSlotAllocator::hashClear()
{
    pHeap->Free(pBuckets);
    pBuckets = nullptr;
    BucketCount = 0;
    HashCount = 0;
}

} // namespace Lodestone::Render
