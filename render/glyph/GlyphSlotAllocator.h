#pragma once
// Where raster glyphs live in the glyph textures. Each texture is cut into horizontal bands of the
// band height (the last band of a texture takes the rows left over); bands are opened one after the
// other as space is needed. A band is cut into slots, columns of the band's full height that are split,
// merged and re-used; the slot is the unit of eviction and of GPU fencing. Inside a slot, glyph
// rectangles are placed by a two-child tree: each placed glyph splits off at most a free strip to its
// right and one below it.
//
// Glyphs are found again by key through an intrusive hash. Users of glyphs pin their slots; eviction
// takes the least recently used slots that no user pins and the GPU no longer reads, merging narrow
// neighbours when a single slot is too narrow.
//
// Memory: slots, nodes and pins come from pools of 127 records per page; slot and node pages are
// freed by Clear, pin pages live as long as the allocator.
// Threading: the render thread only.
#include "kernel/Array.h"
#include "kernel/MemoryHeap.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Lodestone::Render
{

class Fence;
class GlyphFontHandle;
class GlyphCacheUser;
struct GlyphSlot;

// The identity of a raster glyph. A null font marks a free rectangle.
struct RasterGlyphKey
{
    enum Flags : uint16_t
    {
        Flag_QuarterPixel = 0x1,
        Flag_GridFit = 0x2,
        Flag_Stretch = 0x4,
        Flag_FauxBold = 0x8,
        Flag_FauxItalic = 0x10,
        Flag_KnockOut = 0x20,
    };

    const GlyphFontHandle* pFont = nullptr;
    uint16_t Glyph = 0;
    uint16_t Size = 0; // 1/16 pixel
    uint16_t KeyFlags = 0;
    uint16_t BlurX = 0; // 1/16 pixel; both 0: a plain glyph
    uint16_t BlurY = 0;
    uint16_t Strength = 0; // 1/16

    bool operator==(const RasterGlyphKey& o) const
    {
        // The six 16-bit fields follow the pointer without a gap: two loads compare them.
        uint64_t a, b;
        uint32_t c, d;
        std::memcpy(&a, &Glyph, 8);
        std::memcpy(&b, &o.Glyph, 8);
        std::memcpy(&c, &BlurY, 4);
        std::memcpy(&d, &o.BlurY, 4);
        return pFont == o.pFont && a == b && c == d;
    }
    uint64_t Hash() const
    {
        const uint64_t font = uint64_t(reinterpret_cast<uintptr_t>(pFont));
        return uint64_t((unsigned(BlurY) * 2) ^ Strength ^ BlurX ^ KeyFlags ^ Size ^ Glyph) ^ (font >> 6) ^
               font;
    }
    bool IsPlain() const { return BlurX == 0 && BlurY == 0; }
    // A size or blur in pixels as 1/16 units: saturated to the 16-bit range, not finite as 0.
    static uint16_t ToSixteenths(float pixels);
};
static_assert(offsetof(RasterGlyphKey, BlurX) == offsetof(RasterGlyphKey, Glyph) + 6 &&
              offsetof(RasterGlyphKey, Strength) == offsetof(RasterGlyphKey, BlurY) + 2);

struct GlyphNode
{
    RasterGlyphKey Key;
    GlyphSlot* pSlot = nullptr;
    GlyphNode* pFirst = nullptr;
    GlyphNode* pSecond = nullptr;
    GlyphNode* pHashNext = nullptr;
    uint16_t X = 0, Y = 0, Width = 0, Height = 0; // in texture pixels, the empty border included
    int16_t OriginX = 0, OriginY = 0;             // 1/16 pixel: top-left corner from the glyph origin
    float RasterScale = 1.0f;                     // rendered pixels per raster pixel

    bool IsOccupied() const { return Key.pFont != nullptr; }
    unsigned GetTextureIndex() const;
};

struct GlyphPin
{
    GlyphPin* pPrev = nullptr;
    GlyphPin* pNext = nullptr;
    GlyphCacheUser* pUser = nullptr;
    GlyphSlot* pSlot = nullptr;
};

struct GlyphBand;

struct GlyphSlot
{
    enum : uint16_t
    {
        TextureMask = 0x7FFF,
        Closed = 0x8000,
    };
    GlyphSlot* pLruPrev = nullptr;
    GlyphSlot* pLruNext = nullptr;
    GlyphNode* pRoot = nullptr;
    GlyphSlot* pBandPrev = nullptr;
    GlyphSlot* pBandNext = nullptr;
    GlyphSlot* pOpenPrev = nullptr;
    GlyphSlot* pOpenNext = nullptr;
    GlyphBand* pBand = nullptr;
    uint16_t TextureAndClosed = 0;
    uint16_t X = 0;
    uint16_t Width = 0;
    uint16_t Failures = 0;
    uint32_t PinCount = 0;
    GlyphPin* pFirstPin = nullptr;
    GlyphPin* pLastPin = nullptr;
    Fence* pFence = nullptr;
    uint32_t LruRank = 0; // scratch of the eviction search

    unsigned GetTextureIndex() const { return TextureAndClosed & TextureMask; }
    bool IsClosed() const { return (TextureAndClosed & Closed) != 0; }
};

struct GlyphBand
{
    uint16_t TextureIndex = 0;
    uint16_t Y = 0;
    uint16_t Height = 0;
    uint16_t FreeWidth = 0;
    GlyphSlot* pFirstSlot = nullptr;
    GlyphSlot* pLastSlot = nullptr;
};

inline unsigned GlyphNode::GetTextureIndex() const
{
    return pSlot ? pSlot->GetTextureIndex() : 0;
}

// Records of one type in pages of 127, with a free list.
template <class T>
class GlyphRecordPool
{
public:
    static constexpr unsigned PerPage = 127;
    explicit GlyphRecordPool(MemoryHeap* heap) : pHeap(heap) {}
    ~GlyphRecordPool() { FreePages(); }
    GlyphRecordPool(const GlyphRecordPool&) = delete;
    GlyphRecordPool& operator=(const GlyphRecordPool&) = delete;

    // A default-initialized record; null when the heap refuses a page.
    T* Alloc();
    void Free(T* record);
    // Every record is gone.
    void FreePages();
    unsigned GetPageCount() const { return PageCount; }

private:
    struct Page
    {
        Page* pNext;
        alignas(T) unsigned char Items[PerPage * sizeof(T)];
    };
    union FreeEntry
    {
        FreeEntry* pNext;
    };
    MemoryHeap* pHeap;
    Page* pPages = nullptr;
    unsigned UsedInPage = PerPage;
    unsigned PageCount = 0;
    FreeEntry* pFree = nullptr;
};

class GlyphSlotAllocator
{
public:
    // The glyph cache's side of eviction.
    class Handler
    {
    public:
        virtual ~Handler() = default;
        // The user must drop every glyph it draws and release its pins.
        virtual void ProviderLost(GlyphCacheUser* user) = 0;
        // Users that drew this frame keep their slots.
        virtual void PinCurrentProviders() = 0;
        // Users whose meshes the GPU no longer needs release their pins.
        virtual void UnpinIdleProviders() = 0;
    };

    explicit GlyphSlotAllocator(MemoryHeap* heap);
    ~GlyphSlotAllocator();
    GlyphSlotAllocator(const GlyphSlotAllocator&) = delete;
    GlyphSlotAllocator& operator=(const GlyphSlotAllocator&) = delete;

    void Setup(Handler* handler, unsigned firstTexture, unsigned textureCount, unsigned textureWidth,
               unsigned textureHeight, unsigned bandHeight, bool waitForGpu);
    void Clear();
    // Null when nothing fits even after eviction (or the rectangle can never fit).
    GlyphNode* Allocate(const RasterGlyphKey& key, unsigned width, unsigned height);
    GlyphNode* Find(const RasterGlyphKey& key)
    {
        GlyphNode* n = hashFind(key);
        if (n && n->pSlot != pLruLast) touch(n->pSlot);
        return n;
    }
    // The node's glyph is dropped: its rectangle is free for placement again and its key is no longer
    // found.
    void Release(GlyphNode* node);
    // Null when the slot's newest pin already belongs to user; the caller raises the pin count.
    GlyphPin* AddPin(GlyphNode* node, GlyphCacheUser* user);
    void ReleasePin(GlyphPin* pin);
    // One pin or hold fewer; a pending fence newer than the slot's becomes the slot's.
    void Unpin(GlyphSlot* slot, Fence* fence);
    void UnpinAll();
    void EvictFont(const GlyphFontHandle* font);
    void EvictTexture(unsigned textureIndex);
    void MergeFreeSlots();

    // Inspection.
    unsigned GetSlotCount() const { return SlotCount; }
    unsigned GetBandsOpened() const { return BandsOpened; }
    unsigned GetBandsPerTexture() const { return BandsPerTexture; }
    const GlyphBand& GetBand(unsigned i) const { return Bands[i]; }
    GlyphSlot* GetLruFront() const { return pLruFirst; }
    GlyphSlot* GetLruBack() const { return pLruLast; }
    GlyphSlot* GetOpenFront() const { return pOpenFirst; }
    uint64_t GetGlyphCount() const { return HashCount; }
    unsigned GetMinSplitSize() const { return MinSplit; }
    // Calls f(node) for each occupied node of the hash.
    template <class F>
    void ForEachHashed(F&& f) const
    {
        for (uint64_t i = 0; i < BucketCount; ++i)
            for (GlyphNode* n = pBuckets[i]; n; n = n->pHashNext)
                f(n);
    }

private:
    GlyphNode* tryOpenSlots(unsigned w, unsigned h);
    GlyphNode* tryNewSlot(unsigned w, unsigned h);
    GlyphNode* evict(unsigned w, unsigned h);
    GlyphNode* search(unsigned pass, unsigned w, unsigned h);
    GlyphNode* place(GlyphSlot* s, unsigned w, unsigned h);
    GlyphNode* insert(GlyphNode* n, unsigned w, unsigned h);
    GlyphNode* newNode(const GlyphNode& from);
    GlyphSlot* newSlot(GlyphBand* band, unsigned x, unsigned width);
    bool passesFence(GlyphSlot* s);
    void evictSlot(GlyphSlot* s);
    void freeTree(GlyphNode* n);
    GlyphSlot* mergeIntoNeighbour(GlyphSlot* s);
    void dissolve(GlyphSlot* s);
    void resetRoot(GlyphSlot* s);
    bool treeHoldsFont(const GlyphNode* n, const GlyphFontHandle* font) const;

    void lruRemove(GlyphSlot* s);
    void lruPushBack(GlyphSlot* s);
    void lruPushFront(GlyphSlot* s);
    void openRemove(GlyphSlot* s);
    void openPushFront(GlyphSlot* s);
    void bandInsertAfter(GlyphBand* b, GlyphSlot* after, GlyphSlot* s);
    void bandInsertBefore(GlyphBand* b, GlyphSlot* before, GlyphSlot* s);
    void bandRemove(GlyphSlot* s);
    void reopen(GlyphSlot* s);
    void releaseFence(GlyphSlot* s);

    void hashAdd(GlyphNode* n);
    void hashRemove(GlyphNode* n);
    GlyphNode* hashFind(const RasterGlyphKey& key) const
    {
        if (!HashCount) return nullptr;
        for (GlyphNode* n = pBuckets[key.Hash() & (BucketCount - 1)]; n; n = n->pHashNext)
            if (n->Key == key) return n;
        return nullptr;
    }
    // To the back of the LRU list.
    void touch(GlyphSlot* s);
    void hashClear();

    MemoryHeap* pHeap;
    Handler* pHandler = nullptr;
    unsigned MinSplit = 10;
    unsigned FirstTexture = 0, TextureCount = 0, TextureWidth = 0, TextureHeight = 0, BandHeight = 0;
    unsigned BandsPerTexture = 0;
    bool WaitForGpu = true;
    GlyphRecordPool<GlyphSlot> Slots;
    GlyphRecordPool<GlyphNode> Nodes;
    GlyphRecordPool<GlyphPin> Pins;
    GlyphSlot* pLruFirst = nullptr;
    GlyphSlot* pLruLast = nullptr;
    unsigned SlotCount = 0;
    GlyphSlot* pOpenFirst = nullptr;
    ArrayPOD<GlyphBand> Bands;
    unsigned BandsOpened = 0;
    GlyphNode** pBuckets = nullptr;
    uint64_t BucketCount = 0;
    uint64_t HashCount = 0;
};

// The part of a text mesh provider the glyph cache deals with: the pins it holds on glyph slots and
// its place in the cache's lists of users drawn this frame and users holding pins.
//
// Pinning: a user's pins are records on the slots it draws from. A user drawn this frame joins the
// pinned list (PinCurrentProviders); when room is short, UnpinIdleProviders lets go of every user
// that was not drawn this frame and whose meshes are out of use (GetMeshUseState 3 or less): its
// slots take the fence of its last draw instead of blocking. Letting go releases the pin records
// rather than keeping them with a count of zero to raise again (no RepinSlots or UnpinSlots pair):
// a slot then never has to find former users when it is taken back, and a user that lost its pins
// builds its meshes again on its next draw (HasUnpinnedGlyphs). Only text that sat idle while the
// cache was short pays that rebuild.
class GlyphCacheUser
{
public:
    enum : uint32_t
    {
        InFrame = 0x2,   // drew glyphs this frame
        HoldsPins = 0x4, // in the list of users holding pins
    };
    virtual ~GlyphCacheUser() = default;
    // The glyphs it draws are gone: drop the meshes made from them. The cache releases the pins.
    virtual void OnGlyphsLost() = 0;
    // The fence of the GPU's last read of its meshes, or null when none is pending.
    virtual Fence* GetDrawFence() const { return nullptr; }
    // How much its meshes are in use: 5 taken into a batch, else the highest state of its meshes'
    // cache items (4 used this frame, 3 generated, 2 last frame, 1 older, 0 none). Above 3 its pins
    // are kept.
    virtual int GetMeshUseState() const { return 0; }

    ArrayPOD<GlyphPin*> Pins;
    uint32_t CacheFlags = 0;
};

} // namespace Lodestone::Render
