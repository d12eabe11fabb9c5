/*
 * Turns glyph outlines and bitmaps into 8-bit coverage rectangles, places each in a slot of a
 * shared texture, and queues or writes its pixels there. A glyph goes from the outline, through
 * the grid fitter if wanted, to the rasterizer, then into a scratch buffer, Allocator and Upload;
 * FlushUpdates must follow the uploads before the textures show them. Users pin the glyphs they
 * draw, and BeginFrame starts a new round of users and evicts the glyphs of fonts that have gone.
 * Fonts reach the cache through a notifier whose lock guards the handle lists. Scratch buffers,
 * rasterizer and hinter are shared by all calls, so glyphs are produced one at a time.
 */
#include "render/glyph/GlyphCache.h"

#include "render/Curves.h"
#include "render/PrimitiveFill.h"
#include "render/TextureManager.h"
#include "render/ToleranceParams.h"
#include "render/glyph/VectorGlyphShape.h"
#include "render/image/ImageResize.h"
#include "render/text/TextMeshData.h"
#include "render/tree/RenderQueueProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

namespace Lodestone::Render
{

// Must stay ascending, and the last entry must be at least 255: the constructor walks it once to
// give each whole size from 0 to 255 the first entry that is not smaller.
const uint16_t GlyphCache::NominalSizes[NominalSizeCount] = {0,  2,  4,   6,   8,   12,  16,  18,  22,
                                                             26, 32, 36,  40,  45,  50,  56,  64,  72,
                                                             80, 90, 108, 128, 147, 168, 194, 222, 256};

namespace
{

constexpr uint32_t GlyphFillType = 12;
constexpr uint16_t GlyphFillMode = 1 | (1u << 8); // clamped, bilinear
constexpr unsigned LargestTextureSide = 16384;
const char* const WarningFull = "Warning: Increase raster glyph cache capacity - see GlyphCacheParams";
const char* const WarningTooBig =
    "Warning: Raster glyph is too big - increase GlyphCacheParams.MaxSlotHeight";

// Doubles from 64, so the result lies in 64..16384: 20 gives 64, 100 gives 128, and anything above
// 16384 gives 16384. The upper stop also keeps p from overflowing.
unsigned roundUpPow2(unsigned v)
{
    unsigned p = 64;
    while (p < v && p < LargestTextureSide)
        p *= 2;
    return p;
}

// NaN, infinities and negative values become 0, so later products and comparisons with these
// ratios stay finite.
float finiteNonNegative(float v)
{
    return std::isfinite(v) && v > 0.0f ? v : 0.0f;
}

// Glyph origins are stored in sixteenths of a pixel and saturate instead of wrapping: -3 pixels
// gives -48, while 2048 pixels would be 32768 and is stored as 32767.
int16_t toSixteenths16(int64_t pixels)
{
    const int64_t v = pixels * 16;
    return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Sends the messages of a font's measuring to the cache's log as the cache's own.
class CacheLogAdaptor final : public ::Lodestone::Log
{
public:
    // The target is borrowed and may be null, in which case messages are dropped.
    explicit CacheLogAdaptor(::Lodestone::Log* target) : pTarget(target) {}
    void LogMessageVarg(LogMessageId, const char* fmt, va_list args) override
    {
        if (pTarget) pTarget->LogMessageVarg(LogMessageId(GlyphCache::LogMessage), fmt, args);
    }

private:
    ::Lodestone::Log* pTarget;
};

// Removes the first match only and does nothing if the item is absent. One removal is enough for
// the user lists, because a flag on each user keeps it from being added twice.
template <class T>
void removeFrom(ArrayPOD<T*>& list, T* item)
{
    for (uint64_t i = 0; i < list.GetSize(); ++i)
        if (list[i] == item)
        {
            list.RemoveAt(i);
            return;
        }
}

} // namespace

// --- notifier ---

GlyphCacheNotifier::~GlyphCacheNotifier()
{
    // Each handle is unlinked before it is freed, because the loop reads pFirst again to find the
    // next one.
    for (List* l : {&Live, &Released})
        while (GlyphFontHandle* h = l->pFirst)
        {
            unlink(*l, h);
            freeHandle(h);
        }
}

// A missing neighbour means the handle is at an end of the list, so the list's own pointer is
// changed instead. The handle must be in l. Its links are reset so that it can be appended to
// another list.
void GlyphCacheNotifier::unlink(List& l, GlyphFontHandle* h)
{
    (h->pPrev ? h->pPrev->pNext : l.pFirst) = h->pNext;
    (h->pNext ? h->pNext->pPrev : l.pLast) = h->pPrev;
    h->pPrev = h->pNext = nullptr;
}

void GlyphCacheNotifier::append(List& l, GlyphFontHandle* h)
{
    h->pNext = nullptr;
    h->pPrev = l.pLast;
    (l.pLast ? l.pLast->pNext : l.pFirst) = h;
    l.pLast = h;
}

// The handle was built in place in a block from pHeap, so its destructor is run by hand before the
// block goes back to the same heap. It must already be out of both lists.
void GlyphCacheNotifier::freeHandle(GlyphFontHandle* h)
{
    h->~GlyphFontHandle();
    pHeap->Free(h);
}

// The handle is not freed here, because cached glyphs and shapes are still keyed by it. It moves
// to Released, and BeginFrame evicts what belongs to it when it purges that list. A null record is
// ignored.
void GlyphCacheNotifier::OnFontReleased(Font*, void* record)
{
    auto* h = static_cast<GlyphFontHandle*>(record);
    if (!h) return;
    Mutex::Locker lock(&Lock);
    unlink(Live, h);
    h->pFont = nullptr;
    append(Released, h);
}

// Registering a font twice gives the same handle. The result is null for a null font, for a font
// already tied to another manager, since a font has room for one link, and when memory runs out.
GlyphFontHandle* GlyphCacheNotifier::Register(Font* font)
{
    if (!font) return nullptr;
    Mutex::Locker lock(&Lock);
    FontCacheHandleManager* owner = font->GetFontCacheManager();
    if (owner == this) return static_cast<GlyphFontHandle*>(font->GetFontCacheRecord());
    if (owner) return nullptr;
    void* block = pHeap->Alloc(sizeof(GlyphFontHandle));
    if (!block) return nullptr;
    auto* h = new (block) GlyphFontHandle();
    h->pNotifier = this;
    h->pFont = font;
    // The handle is listed before the font learns of it, so a handle that the font passes back to
    // OnFontReleased can be unlinked from Live.
    append(Live, h);
    font->SetFontCacheRef(this, h);
    return h;
}

// Takes the link back from every live font. A handle is freed here only if this call got the link;
// otherwise it stays in Live for the OnFontReleased call that is still to come.
void GlyphCacheNotifier::DetachAll()
{
    Mutex::Locker lock(&Lock);
    for (GlyphFontHandle* h = Live.pFirst; h;)
    {
        // Read before the handle may be freed below.
        GlyphFontHandle* next = h->pNext;
        // A font whose destructor took the link first hands its registration back itself.
        if (FontCacheHandleManager* m = h->pFont->TakeFontCacheManager())
        {
            unlink(Live, h);
            freeHandle(h);
            // Gives back the reference that went with the font's link. ReleaseAll still holds its
            // own reference through pNotifier at this point, so the notifier and its lock outlast
            // the loop.
            m->Release();
        }
        h = next;
    }
}

unsigned GlyphCacheNotifier::GetLiveCount()
{
    Mutex::Locker lock(&Lock);
    unsigned n = 0;
    for (GlyphFontHandle* h = Live.pFirst; h; h = h->pNext)
        ++n;
    return n;
}

// --- texture image ---

void GlyphTextureImage::TextureLost(unsigned flag)
{
    // Copied to a local first, so that the test and the call below do not depend on the member
    // after the base class has handled the loss.
    GlyphCache* cache = pCache;
    TextureImage::TextureLost(flag);
    // The cache releases this image: nothing may touch it after the call.
    if (cache) cache->OnTextureLost(Index);
}

// --- cache ---

GlyphCache::GlyphCache(MemoryHeap* heap)
    : pHeap(heap ? heap : Memory::GetGlobalHeap()), Allocator(pHeap), Raster(pHeap), Hinter(pHeap, 1024),
      StrokeHeap(pHeap, 8192), StoreHeap(pHeap, 8192)
{
    Stretch.Build();
    unsigned k = 0;
    // Fills SizeTable in one pass, since k only moves forward. For i = 9 it steps past 8 and stops
    // at index 5, size 12; i = 8 stays at index 4, size 8.
    for (unsigned i = 0; i < 256; ++i)
    {
        while (k + 1 < NominalSizeCount && NominalSizes[k] < i)
            ++k;
        SizeTable[i] = uint8_t(k);
    }
    // Both lookups may leave pLog null, which is why Log tests it on every call.
    pLog = ::Lodestone::Log::GetGlobalLog();
    if (!pLog) pLog = ::Lodestone::Log::GetDefaultLog();
}

GlyphCache::~GlyphCache()
{
    ReleaseAll();
}

// A host that is not initialized yet is only remembered. The first BeginFrame or RegisterFont
// after it becomes ready then runs Initialize through lazyInit.
void GlyphCache::SetHal(GlyphCacheHost* hal, PrimitiveFillManager* fills)
{
    pHal = hal;
    pFills = fills;
    if (hal && hal->IsInitialized()) Initialize();
}

// Clamps the values in order of dependence: texture size, then padding, then slot height. If the
// host is ready the cache is rebuilt, which drops every glyph, texture and font registration.
bool GlyphCache::SetParams(const GlyphCacheParams& params)
{
    GlyphCacheParams p = params;
    p.TextureWidth = std::clamp(p.TextureWidth, 64u, LargestTextureSide);
    p.TextureHeight = std::clamp(p.TextureHeight, 64u, LargestTextureSide);
    // A band must hold a glyph row between its borders and fit a texture.
    p.SlotPadding = std::min(p.SlotPadding, (p.TextureHeight - 2) / 2);
    // The padding limit above keeps the lower bound of this clamp from exceeding the upper one,
    // which std::clamp requires. With a texture height of 64 the padding is at most 31, and 2 * 31
    // + 2 is just 64.
    p.MaxSlotHeight = std::clamp(p.MaxSlotHeight, 2 * p.SlotPadding + 2, p.TextureHeight);
    p.StagingWidth = std::clamp(p.StagingWidth, 1u, LargestTextureSide);
    p.StagingHeight = std::clamp(p.StagingHeight, 1u, LargestTextureSide);
    p.RasterClampRatio = finiteNonNegative(p.RasterClampRatio);
    p.BoldWidthRatio = finiteNonNegative(p.BoldWidthRatio);
    p.OutlineWidthRatio = finiteNonNegative(p.OutlineWidthRatio);
    p.ShadowSizeRatio = finiteNonNegative(p.ShadowSizeRatio);
    // A negative angle is valid, so only non-finite values are replaced here, unlike the ratios
    // above.
    if (!std::isfinite(p.ItalicSkewAngle)) p.ItalicSkewAngle = 0.0f;
    Params = p;
    if (pHal && pHal->IsInitialized()) Initialize();
    return true;
}

// Builds everything anew from Params, after ReleaseAll has dropped the old state. A successful run
// leaves pNotifier set, which is what lazyInit tests.
void GlyphCache::Initialize()
{
    ReleaseAll();
    pTextureManager = pHal ? pHal->GetTextureManager() : nullptr;
    TexWidth = roundUpPow2(Params.TextureWidth);
    TexHeight = roundUpPow2(Params.TextureHeight);
    // Without a texture manager the count is 0, and both Rasterize methods then return null with
    // Error_NoTextures.
    TexturesInUse = pTextureManager ? std::min<unsigned>(Params.TextureCount, MaxTextures) : 0;
    SlotHeight = Params.MaxSlotHeight;
    Padding = Params.SlotPadding;
    UScale = 1.0f / float(TexWidth);
    VScale = 1.0f / float(TexHeight);
    ShadowRatio = Params.ShadowSizeRatio;
    if (TexturesInUse)
    {
        // The allocator gets the requested size, not the rounded one. With a width of 1000 the
        // texture is 1024 wide and UScale is 1/1024, but glyphs are placed only in the first 1000
        // columns.
        Allocator.Setup(this, 0, TexturesInUse, Params.TextureWidth, Params.TextureHeight, SlotHeight,
                        Params.WaitForGpuWhenFull != 0);
        const uint32_t caps = pTextureManager->GetTextureFormatSupport(Image_A8);
        // Picks how pixels reach a texture: 0 maps the texture and writes into it, 1 collects
        // rectangles in a staging image and sends them as region updates, 2 writes into a
        // full-size image in memory from which the texture is updated.
        UploadMode = (caps & ImageUse_MapSimThread) ? 0 : (caps & ImageUse_PartialUpdate) ? 1 : 2;
        if (UploadMode == 1)
        {
            pStaging.Adopt(
                RawImage::Create(Image_A8, 1, {Params.StagingWidth, Params.StagingHeight}, 0, pHeap));
            // Mode 1 cannot work without its staging image, so a failed allocation falls back to
            // mode 2. This must be settled before the loop below copies the mode into each record.
            if (!pStaging) UploadMode = 2;
            StageX = StageY = StageRowHeight = 0;
        }
        for (unsigned t = 0; t < TexturesInUse; ++t)
        {
            Textures[t].Mode = UploadMode;
            // A failure here is not final: Created stays false and Upload tries again when a glyph
            // lands in this texture.
            createTexture(t);
        }
    }
    if (!pNotifier)
    {
        // The notifier's own block comes from the global heap, while the handles it makes come
        // from pHeap. If this allocation fails pNotifier stays null, and the next lazyInit runs
        // Initialize again.
        void* block = Memory::GetGlobalHeap()->Alloc(sizeof(GlyphCacheNotifier));
        if (block) pNotifier.Adopt(new (block) GlyphCacheNotifier(pHeap, this));
    }
    if (pFills)
    {
        pLayerFill4.Adopt(
            pFills->CreateFill(PrimitiveFillData(PrimFill_VColor_EAlpha, &VertexFormat::Default)));
        pLayerFill1.Adopt(pFills->CreateFill(PrimitiveFillData(PrimFill_Mask, &VertexFormat::Mask)));
    }
    if (pHal)
        if (RenderQueueProcessor* p = pHal->GetRenderQueueProcessor())
        {
            pLockRecord = &p->LockRecord;
            // Makes the cache reachable from the queue's lock record. ReleaseAll takes the pointer
            // out again if it still names this cache.
            pLockRecord->pSecond = this;
        }
}

// Both lists are walked because a user can be in just one: BeginFrame empties FrameUsers but
// leaves PinnedUsers, and a failed PushBack in pin can leave a user out of either.
void GlyphCache::unpinAllUsers()
{
    for (GlyphCacheUser* u : FrameUsers)
        u->CacheFlags &= ~uint32_t(GlyphCacheUser::InFrame | GlyphCacheUser::HoldsPins);
    for (GlyphCacheUser* u : PinnedUsers)
        u->CacheFlags &= ~uint32_t(GlyphCacheUser::InFrame | GlyphCacheUser::HoldsPins);
    FrameUsers.Clear();
    PinnedUsers.Clear();
    Allocator.UnpinAll();
}

// Returns the cache to its state before Initialize; it may be called repeatedly. Pins go before
// the allocator's slots, and glyphs and textures before the font handles that key them.
void GlyphCache::ReleaseAll()
{
    unpinAllUsers();
    Allocator.Clear();
    for (unsigned t = 0; t < MaxTextures; ++t)
        releaseTexture(t);
    Staged.Clear();
    StageX = StageY = StageRowHeight = 0;
    pStaging.Clear();
    ClearShapes();
    if (pNotifier)
    {
        // The callback is empty because the allocator and the shapes were cleared above, so no
        // glyph refers to these handles any more.
        pNotifier->PurgeReleased([](GlyphFontHandle*) {});
        pNotifier->DetachAll();
        // A font whose destructor had already taken its link can still call the notifier after
        // this. The notifier must therefore forget the cache before the cache lets go of it.
        pNotifier->ForgetCache();
        pNotifier.Clear();
    }
    pLayerFill4.Clear();
    pLayerFill1.Clear();
    if (pLockRecord)
    {
        // Another cache may have put itself into the record since, and its pointer must stay.
        if (pLockRecord->pSecond == this) pLockRecord->pSecond = nullptr;
        pLockRecord->HeldFlags &= ~2u;
        pLockRecord = nullptr;
    }
    TexturesInUse = 0;
}

// Forgets all glyphs and shapes but keeps textures, fills and font handles, so glyphs can be
// rasterized again at once. Staged rectangles are dropped too, since they would be written to
// places the allocator may hand out anew.
void GlyphCache::ClearCache()
{
    unpinAllUsers();
    Allocator.Clear();
    for (unsigned t = 0; t < MaxTextures; ++t)
        Textures[t].StagedCount = 0;
    Staged.Clear();
    StageX = StageY = StageRowHeight = 0;
    ClearShapes();
}

// The notifier is created by Initialize and cleared by ReleaseAll, so it doubles as the sign that
// the cache is ready.
bool GlyphCache::lazyInit()
{
    if (pNotifier) return true;
    if (!pHal || !pHal->IsInitialized()) return false;
    Initialize();
    return pNotifier != nullptr;
}

// Call once per frame before glyphs are requested. The purge runs while the users of the last
// frame still carry InFrame, so UnpinIdleProviders leaves their pins in place; only afterwards are
// the flags and the list reset.
void GlyphCache::BeginFrame()
{
    if (!lazyInit()) return;
    const unsigned purged = pNotifier->PurgeReleased(
        [this](GlyphFontHandle* h)
        {
            // Runs for each released font. Idle users give up their pins before the font's glyphs
            // are evicted, and the glyphs and shapes must go before the handle does, since they
            // are found by its address.
            PinCurrentProviders();
            UnpinIdleProviders();
            Allocator.EvictFont(h);
            PurgeFontShapes(h);
        });
    // Done once after all evictions rather than per font, and skipped when nothing was purged.
    if (purged) Allocator.MergeFreeSlots();
    for (GlyphCacheUser* u : FrameUsers)
        u->CacheFlags &= ~uint32_t(GlyphCacheUser::InFrame);
    FrameUsers.Clear();
}

GlyphFontHandle* GlyphCache::RegisterFont(Font* font)
{
    if (!lazyInit()) return nullptr;
    return pNotifier->Register(font);
}

void GlyphCache::Log(const char* fmt, ...)
{
    if (!pLog) return;
    va_list args;
    va_start(args, fmt);
    pLog->LogMessageVarg(LogMessageId(LogMessage), fmt, args);
    va_end(args);
}

// --- users and pins ---

void GlyphCache::pin(GlyphNode* node, GlyphCacheUser* user)
{
    // Records that the user draws this glyph. The slot's PinCount rises only once the pin is in
    // the user's list; otherwise releaseUserPins could not find it and the count would stay up.
    GlyphPin* p = Allocator.AddPin(node, user);
    if (p)
    {
        if (!user->Pins.PushBack(p))
        {
            Allocator.ReleasePin(p);
            return;
        }
        ++node->pSlot->PinCount;
    }
    // Each flag mirrors membership in one list and is set only if PushBack succeeded, so a failed
    // insertion is tried again at the next pin.
    if (!(user->CacheFlags & GlyphCacheUser::HoldsPins) && PinnedUsers.PushBack(user))
        user->CacheFlags |= GlyphCacheUser::HoldsPins;
    if (!(user->CacheFlags & GlyphCacheUser::InFrame) && FrameUsers.PushBack(user))
        user->CacheFlags |= GlyphCacheUser::InFrame;
}

void GlyphCache::releaseUserPins(GlyphCacheUser* user, Fence* fence)
{
    for (GlyphPin* p : user->Pins)
    {
        // The slot is read first because the pin may not be used after it has gone back to the
        // allocator.
        GlyphSlot* s = p->pSlot;
        Allocator.ReleasePin(p);
        Allocator.Unpin(s, fence);
    }
    user->Pins.Clear();
}

// Must run before a user is destroyed, as both lists hold plain pointers to it. The slots are
// unpinned with the user's draw fence.
void GlyphCache::RemoveUser(GlyphCacheUser* user)
{
    releaseUserPins(user, user->GetDrawFence());
    removeFrom(FrameUsers, user);
    removeFrom(PinnedUsers, user);
    user->CacheFlags = 0;
}

// The user is told first, while its pins are still in place, and then loses them without a fence.
void GlyphCache::ProviderLost(GlyphCacheUser* user)
{
    user->OnGlyphsLost();
    releaseUserPins(user, nullptr);
    removeFrom(FrameUsers, user);
    removeFrom(PinnedUsers, user);
    user->CacheFlags = 0;
}

// Catches users of the current frame that are missing from PinnedUsers, which happens when
// PushBack failed in pin. UnpinIdleProviders looks only at that list.
void GlyphCache::PinCurrentProviders()
{
    for (GlyphCacheUser* u : FrameUsers)
        if (!(u->CacheFlags & GlyphCacheUser::HoldsPins) && PinnedUsers.PushBack(u))
            u->CacheFlags |= GlyphCacheUser::HoldsPins;
}

void GlyphCache::UnpinIdleProviders()
{
    for (uint64_t i = 0; i < PinnedUsers.GetSize();)
    {
        GlyphCacheUser* u = PinnedUsers[i];
        // Pins stay with users seen in this frame and with those whose mesh use state is above 3.
        // The index does not advance after a removal, because the next user has moved into the
        // freed place.
        if ((u->CacheFlags & GlyphCacheUser::InFrame) || u->GetMeshUseState() > 3)
        {
            ++i;
            continue;
        }
        releaseUserPins(u, u->GetDrawFence());
        u->CacheFlags &= ~uint32_t(GlyphCacheUser::HoldsPins);
        PinnedUsers.RemoveAt(i);
    }
}

// --- sizes ---

float GlyphCache::GetRasterSize(const RasterGlyphKey& key, float size, bool keepSize) const
{
    // Written as a negation so that NaN becomes 0 as well.
    if (!(size > 0.0f)) size = 0.0f;
    if (!keepSize)
    {
        // Rounds to the nearest quarter: 12.3 * 4 + 0.5 is 49.7, its floor is 49, and the size is
        // 12.25. The limit of a million keeps the conversion to unsigned below in range.
        if (key.KeyFlags & RasterGlyphKey::Flag_QuarterPixel)
            size = std::floor(std::min(size, 1.0e6f) * 4.0f + 0.5f) * 0.25f;
        else
        {
            const unsigned a = unsigned(std::min(size, 1.0e6f));
            // Adds a quarter, rounded up, before choosing a nominal size: 10 becomes 10 + 3 = 13
            // and picks 16. Sizes from 205 on pass 255 here and skip the table, which has 256
            // entries.
            const unsigned p = a + (a + 3) / 4;
            size = p <= 255 ? float(NominalSizes[SizeTable[p]]) : 255.0f;
        }
    }
    // u is the height a slot leaves between its paddings. With a slot of 48, padding 2 and ratio
    // 2, u is 44: size 60 is brought down to 44, but 100 exceeds 88 and is returned unchanged, so
    // rasterizing it may fail with Error_TooBig.
    const float u = float(Params.MaxSlotHeight) - 2.0f * float(Params.SlotPadding);
    if (u * Params.RasterClampRatio >= size) return std::min(size, u);
    return size;
}

// A bitmap dictates its own size. Otherwise the size goes up to the next nominal one without the
// added quarter of GetRasterSize, so 10 gives 12, and the slot's usable height caps it whatever
// the ratio.
float GlyphCache::GetShadowRasterSize(float size, const GlyphRasterImage* bitmap) const
{
    if (bitmap) return float(bitmap->NominalSize);
    const unsigned a = size > 0.0f ? unsigned(std::min(size, 1.0e6f)) : 0;
    const float n = a <= 255 ? float(NominalSizes[SizeTable[a]]) : 255.0f;
    return std::min(n, float(Params.MaxSlotHeight) - 2.0f * float(Params.SlotPadding));
}

// --- production ---

float GlyphCache::em(const TextRunState& run) const
{
    // The result is positive and finite, so callers can divide by it; an unusable em size counts
    // as 1024.
    const float e = run.EmOverride ? float(run.EmOverride) : run.EmSize;
    return e > 0.0f && std::isfinite(e) ? e : 1024.0f;
}

// The error is set every time, but the warning is logged once until WarnFull is set again.
void GlyphCache::warnFull()
{
    LastErr = Error_Full;
    if (WarnFull)
    {
        WarnFull = false;
        Log("%s", WarningFull);
    }
}

// Returns null with Error_Full when no room is found. A null user gets the glyph without a pin.
GlyphNode* GlyphCache::allocate(const RasterGlyphKey& key, unsigned w, unsigned h, GlyphCacheUser* user)
{
    GlyphNode* n = Allocator.Allocate(key, w, h);
    if (!n)
    {
        warnFull();
        return nullptr;
    }
    if (user) pin(n, user);
    return n;
}

// The buffer only grows and is shared, so the pointer holds until the next call. The requested
// part is zeroed because rendering writes only inside the padding, and the border must not show
// the previous glyph.
uint8_t* GlyphCache::rasterBuffer(uint64_t bytes)
{
    if (RasterBuffer.GetSize() < bytes && !RasterBuffer.Resize(bytes)) return nullptr;
    std::memset(RasterBuffer.GetDataPtr(), 0, size_t(bytes));
    return RasterBuffer.GetDataPtr();
}

void GlyphCache::feedOutline(const ShapeDataInterface& outline, const ToleranceParams& tol, float sx,
                             float sy)
{
    ShapeReadPosition pos;
    pos.Pos = outline.GetStartingPos();
    float c[6];
    unsigned styles[3];
    while (outline.ReadPathInfo(&pos, c, styles) != 0)
    {
        // Equal styles on both sides mean that the path separates nothing, so it adds no edge. Its
        // edges must still be skipped, or the next ReadPathInfo would start in the middle of them.
        if (styles[0] == styles[1])
        {
            outline.SkipPathData(&pos);
            continue;
        }
        Raster.MoveTo(c[0] * sx, c[1] * sy);
        // Kind 0 ends the path, 1 is a line, 2 a quadratic curve and anything else a cubic one.
        // Curves are split into lines in scaled coordinates, so the tolerance applies to the
        // output size.
        for (unsigned kind; (kind = outline.ReadEdge(&pos, c)) != 0;)
        {
            if (kind == 1)
                Raster.LineTo(c[0] * sx, c[1] * sy);
            else if (kind == 2)
                TessellateQuadCurve(&Raster, tol, c[0] * sx, c[1] * sy, c[2] * sx, c[3] * sy);
            else
                TessellateCubicCurve(&Raster, tol, c[0] * sx, c[1] * sy, c[2] * sx, c[3] * sy, c[4] * sx,
                                     c[5] * sy);
        }
        Raster.ClosePath();
    }
}

// Runs the outline through the hinter and hands the fitted contours to Raster. The outline's y
// points down and the hinter's up, so y is negated on the way in and again on the way out.
void GlyphCache::feedFitted(const TextRunState& run, const ToleranceParams& tol, float pixelSize,
                            float stretch, int xHeight, int capHeight, float emSize)
{
    Hinter.Clear();
    // Gives 64 units per pixel up to 32 pixels: size 12 uses an em of 768, while size 40 would
    // need 2560 and is held at 2048. The cap leaves room in the hinter's 16-bit coordinates for
    // parts that reach beyond the em.
    const int32_t nominal = std::clamp(int32_t(pixelSize * 64.0f), 1, 2048);
    Hinter.SetNominalSize(nominal);
    const float k = float(nominal) / emSize;
    ToleranceParams t = tol;
    // The tolerances are meant for pixels, but the curves are now split in hinter units. At 12
    // pixels the factor is 768 / 24 = 32, half of the 64 units in a pixel.
    const float tolScale = float(nominal) / (2.0f * pixelSize);
    t.CurveTolerance *= tolScale;
    t.CollinearityTolerance *= tolScale;
    const ShapeDataInterface& outline = *run.pOutline;
    ShapeReadPosition pos;
    pos.Pos = outline.GetStartingPos();
    float c[6];
    unsigned styles[3];
    while (outline.ReadPathInfo(&pos, c, styles) != 0)
    {
        if (styles[0] == styles[1])
        {
            outline.SkipPathData(&pos);
            continue;
        }
        Hinter.MoveTo(c[0] * k, -c[1] * k);
        for (unsigned kind; (kind = outline.ReadEdge(&pos, c)) != 0;)
        {
            if (kind == 1)
                Hinter.LineTo(c[0] * k, -c[1] * k);
            else if (kind == 2)
                TessellateQuadCurve(&Hinter, t, c[0] * k, -c[1] * k, c[2] * k, -c[3] * k);
            else
                TessellateCubicCurve(&Hinter, t, c[0] * k, -c[1] * k, c[2] * k, -c[3] * k, c[4] * k,
                                     -c[5] * k);
        }
        Hinter.ClosePath();
    }
    // All contours must be in by now, since fitting looks at the whole outline. The two heights
    // are scaled to the same units as the vertices.
    Hinter.Fit(int32_t(pixelSize), 0, int32_t(float(xHeight) * k), int32_t(float(capHeight) * k));
    const float perPixel = float(nominal) / pixelSize;
    for (uint64_t i = 0; i < Hinter.GetContourCount(); ++i)
    {
        const GlyphAutoHinter::Contour& ct = Hinter.GetContour(i);
        // Two points or fewer enclose no area.
        if (ct.VertexCount <= 2) continue;
        for (uint32_t j = 0; j < ct.VertexCount; ++j)
        {
            const GlyphAutoHinter::Vertex& v = Hinter.GetVertex(ct.FirstVertex + j);
            // Only y goes through the lookup table. The stretch is applied to x after fitting, so
            // the hinter sees the glyph's real proportions.
            const float x = float(v.X) * stretch / perPixel, y = -float(Hinter.LookupY(v.Y)) / perPixel;
            if (j == 0)
                Raster.MoveTo(x, y);
            else
                Raster.LineTo(x, y);
        }
        Raster.ClosePath();
    }
    Hinter.Clear();
}

// Returns the placed and uploaded glyph, or null with the cause in LastErr in the checked cases. A
// bitmap in the run takes precedence over its outline.
GlyphNode* GlyphCache::RasterizeGlyph(GlyphCacheHost* hal, TextRunState& run, GlyphCacheUser* user,
                                      const RasterGlyphKey& key)
{
    if (!TexturesInUse)
    {
        LastErr = Error_NoTextures;
        return nullptr;
    }
    if (run.pBitmap && run.BitmapSize) return rasterizeBitmap(run, user, key);
    if (!run.pOutline || run.pOutline->IsEmpty())
    {
        LastErr = Error_NoOutline;
        return nullptr;
    }
    const ToleranceParams defaults;
    const ToleranceParams& tol = hal ? hal->GetToleranceParams() : defaults;
    bool fit = Params.AllowGridFit && (key.KeyFlags & RasterGlyphKey::Flag_GridFit);
    const float stretch = (key.KeyFlags & RasterGlyphKey::Flag_Stretch) ? 2.5f : 1.0f;
    int xHeight = 0, capHeight = 0;
    if (fit && run.pFont)
    {
        auto* h = const_cast<GlyphFontHandle*>(run.pFontHandle);
        // The heights are measured once per font handle, as this may be costly; later glyphs read
        // the stored values from the font.
        if (h && !h->HeightsMeasured)
        {
            CacheLogAdaptor log(pLog);
            run.pFont->MeasureHintingHeights(&log);
            h->HeightsMeasured = true;
        }
        xHeight = run.pFont->GetLowerCaseTop();
        capHeight = run.pFont->GetUpperCaseTop();
    }
    // Also covers a run without a font, where both heights are still 0. The hinter needs both to
    // align the tops.
    if (xHeight < 1 || capHeight < 1) fit = false;
    const float pixelSize = float(key.Size) / 16.0f;
    const float emSize = em(run);
    const float scale = pixelSize / emSize;
    const RectF& b = run.Bounds;
    const float fy1 = std::floor(scale * b.y1), fy2 = std::ceil(scale * b.y2);
    const double height = fy1 < fy2 ? double(fy2) - double(fy1) : 0.0;
    // Rejects tall glyphs from their declared bounds before any outline is read. With a slot of 48
    // and padding 2, a height of 43 passes (47 < 48) and 44 does not, which leaves one row for the
    // inclusive box below.
    if (!(height + 2.0 * Padding < double(SlotHeight)))
    {
        LastErr = Error_TooBig;
        return nullptr;
    }
    Raster.Clear();
    if (!fit || run.EmOverride || pixelSize < 1.0f)
        feedOutline(*run.pOutline, tol, scale * stretch, scale);
    else
        feedFitted(run, tol, pixelSize, stretch, xHeight, capHeight, emSize);
    // If the outline yields no cells these zeros stay, and the glyph becomes one blank pixel. It
    // still gets a node, so the caller can tell it from a failure.
    int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (Raster.PrepareRows())
    {
        x1 = int64_t(Raster.GetMinX()) - Padding;
        x2 = int64_t(Raster.GetMaxX()) + Padding;
        y1 = int64_t(Raster.GetMinY()) - Padding;
        y2 = int64_t(Raster.GetMaxY()) + Padding;
    }
    // Both ends of the box are inclusive: cells from 3 to 10 with padding 2 span 1 to 12, which is
    // 12 columns.
    const int64_t w = x2 - x1 + 1;
    const int64_t h = std::min<int64_t>(SlotHeight, y2 - y1 + 1);
    // Outlines far outside their declared bounds: no texture can hold them.
    if (w > int64_t(Params.TextureWidth))
    {
        Raster.Clear();
        LastErr = Error_TooBig;
        return nullptr;
    }
    GlyphNode* node = allocate(key, unsigned(w), unsigned(h), user);
    if (!node)
    {
        Raster.Clear();
        return nullptr;
    }
    // The origin is the rectangle's top left corner relative to the glyph's origin, padding
    // included.
    node->OriginX = toSixteenths16(x1);
    node->OriginY = toSixteenths16(y1);
    node->RasterScale = 1.0f;
    uint8_t* buf = rasterBuffer(uint64_t(w) * uint64_t(h));
    if (buf)
    {
        // Plain glyphs use gamma slot 0 and shadows slot 1, so alternating between them does not
        // force a table to be set again.
        if (Raster.GetGamma(0) != 1.0f) Raster.SetGamma(0, 1.0f);
        // The second condition cuts rows that the capped height has no room for.
        for (unsigned i = 0; i < Raster.GetRowCount() && Padding + i < unsigned(h); ++i)
        {
            uint8_t* row = buf + (Padding + i) * uint64_t(w);
            // Cells right of the box cannot occur: the box is the cells' bounds.
            Raster.RenderRow(i, row + Padding, 1, 0);
            if (w > 4 && stretch > 1.0f) StretchFilterRow(Stretch, row, uint32_t(w));
        }
    }
    Raster.Clear();
    if (!buf || !Upload(node, buf, uint32_t(w))) return nullptr;
    ++RasterizedCount;
    return node;
}

GlyphNode* GlyphCache::rasterizeBitmap(TextRunState& run, GlyphCacheUser* user, const RasterGlyphKey& key)
{
    const GlyphRasterImage& bm = *run.pBitmap;
    const bool outline = run.pOutline && !run.pOutline->IsEmpty();
    // A bitmap too tall for a slot fails if the run also has an outline. Without one it is cropped
    // to the slot's height below, with a warning logged once.
    if (uint64_t(bm.Height) + 2 * Padding >= SlotHeight && outline)
    {
        LastErr = Error_TooBig;
        return nullptr;
    }
    uint64_t h = uint64_t(bm.Height) + 2 * Padding + 1;
    if (h > SlotHeight)
    {
        if (WarnTooBig)
        {
            WarnTooBig = false;
            Log("%s", WarningTooBig);
        }
        h = SlotHeight;
    }
    const uint64_t w = uint64_t(bm.Width) + 2 * Padding + 1;
    if (w > Params.TextureWidth)
    {
        LastErr = Error_TooBig;
        return nullptr;
    }
    GlyphNode* node = allocate(key, unsigned(w), unsigned(h), user);
    if (!node) return nullptr;
    // The bitmap's origin is measured from its own corner, so the sign flips to place the corner
    // relative to the glyph's origin.
    node->OriginX = toSixteenths16(-int64_t(bm.OriginX) - Padding);
    node->OriginY = toSixteenths16(-int64_t(bm.OriginY) - Padding);
    node->RasterScale = 1.0f;
    uint8_t* buf = rasterBuffer(w * h);
    if (!buf) return nullptr;
    const uint64_t available = bm.Pixels.GetSize();
    for (uint64_t i = 0; i < bm.Height && Padding + i < h; ++i)
    {
        const uint64_t from = i * bm.Width;
        // Pixels may hold fewer rows than Height states; the missing ones stay blank.
        if (from + bm.Width > available) break;
        std::memcpy(buf + (Padding + i) * w + Padding, bm.Pixels.GetDataPtr() + from, bm.Width);
    }
    if (!Upload(node, buf, uint32_t(w))) return nullptr;
    ++RasterizedCount;
    return node;
}

// The order matters: the unfiltered shape is copied first, then blurred, then strengthened, and
// the knock-out comes last because it needs both the result and the copy. If the copy cannot be
// allocated, the buffer is left unfiltered.
void GlyphCache::shadowFilters(uint8_t* buffer, uint32_t pitch, uint32_t w, uint32_t h,
                               const RasterGlyphKey& key, float blurX, float blurY)
{
    const bool knockOut = (key.KeyFlags & RasterGlyphKey::Flag_KnockOut) != 0;
    const uint64_t bytes = uint64_t(pitch) * h;
    if (knockOut)
    {
        if (KnockOutCopy.GetSize() < bytes && !KnockOutCopy.Resize(bytes)) return;
        std::memcpy(KnockOutCopy.GetDataPtr(), buffer, size_t(bytes));
    }
    const bool blurred = blurX > 0.0f || blurY > 0.0f;
    if (blurred) BlurRect(&BlurLines, buffer, pitch, 0, 0, w, h, blurX, blurY);
    // Strength is kept in sixteenths, so 32 doubles the coverage and 16 leaves the factor at 1.
    const float strength = float(key.Strength) / 16.0f;
    ApplyStrength(buffer, pitch, 0, 0, w, h, strength, blurred && strength > 1.0f ? 8 : 0);
    if (knockOut) KnockOut(buffer, KnockOutCopy.GetDataPtr(), bytes);
}

// Tries the bitmap first and falls back to the outline if that gives no glyph. Shadows that would
// take more than ShadowRatio of the slot height are rasterized smaller, and the node's RasterScale
// records by how much.
GlyphNode* GlyphCache::RasterizeShadowGlyph(GlyphCacheHost* hal, TextRunState& run, GlyphCacheUser* user,
                                            const RasterGlyphKey& key, float runScale,
                                            const GlyphRasterImage* bitmap)
{
    if (!TexturesInUse)
    {
        LastErr = Error_NoTextures;
        return nullptr;
    }
    if (!(runScale > 0.0f) || !std::isfinite(runScale)) runScale = 1.0f;
    const float runFactor = std::isfinite(run.ScaleFactor) && run.ScaleFactor > 0.0f ? run.ScaleFactor : 1.0f;
    if (bitmap)
        if (GlyphNode* n = rasterizeShadowBitmap(run, user, key, runScale, *bitmap)) return n;
    if (!run.pOutline || run.pOutline->IsEmpty())
    {
        LastErr = Error_NoOutline;
        return nullptr;
    }
    const ToleranceParams defaults;
    const ToleranceParams& tol = hal ? hal->GetToleranceParams() : defaults;
    const float s = float(key.Size) / 16.0f;
    // Blur radii in the key refer to the run's scale, so they grow with the raster size. With size
    // 24 and runScale 12, r is 2, and a BlurY of 32 (2 pixels) becomes 4 pixels, capped at
    // MaxBlurRadius.
    const float r = s / runScale;
    float blurY = std::min(float(key.BlurY) / 16.0f * r * runFactor, MaxBlurRadius);
    float blurX = std::min(float(key.BlurX) / 16.0f * r * runFactor, MaxBlurRadius);
    float scale = s / em(run);
    const RectF& b = run.Bounds;
    const float outlineHeight = b.y1 < b.y2 ? scale * b.y2 - scale * b.y1 : 0.0f;
    const float height = outlineHeight + 2.0f * blurY;
    const float limit = float(SlotHeight) * ShadowRatio - 2.0f * float(Padding);
    // Padding can use up the whole share. A limit of zero or less would make the shrink factor
    // below zero or negative.
    if (!(limit > 0.0f))
    {
        LastErr = Error_TooBig;
        return nullptr;
    }
    float rasterScale = 1.0f;
    if (limit <= height)
    {
        // Outline and blur shrink together so the shadow keeps its look: with a limit of 40 and a
        // height of 80, k is 0.5 and RasterScale becomes 2.
        const float k = limit / height;
        scale *= k;
        blurX *= k;
        blurY *= k;
        rasterScale = 1.0f / k;
    }
    Raster.Clear();
    feedOutline(*run.pOutline, tol, scale, scale);
    // The blur spreads coverage beyond the outline, so the box grows by the radius rounded up: a
    // radius of 3.2 with padding 2 adds 6 pixels on each side.
    const int64_t bx = int64_t(std::ceil(blurX)), by = int64_t(std::ceil(blurY));
    int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (Raster.PrepareRows())
    {
        x1 = int64_t(Raster.GetMinX()) - Padding - bx;
        x2 = int64_t(Raster.GetMaxX()) + Padding + bx;
        y1 = int64_t(Raster.GetMinY()) - Padding - by;
        y2 = int64_t(Raster.GetMaxY()) + Padding + by;
    }
    const int64_t w = x2 - x1 + 1;
    const int64_t h = std::min<int64_t>(SlotHeight, y2 - y1 + 1);
    if (w > int64_t(Params.TextureWidth))
    {
        Raster.Clear();
        LastErr = Error_TooBig;
        return nullptr;
    }
    GlyphNode* node = allocate(key, unsigned(w), unsigned(h), user);
    if (!node)
    {
        Raster.Clear();
        return nullptr;
    }
    node->RasterScale = rasterScale;
    node->OriginX = toSixteenths16(x1);
    node->OriginY = toSixteenths16(y1);
    uint8_t* buf = rasterBuffer(uint64_t(w) * uint64_t(h));
    // An empty outline leaves a 1 x 1 box, which needs neither rendering nor filters.
    if (buf && w > 1 && h > 1)
    {
        const float gamma = key.BlurX || key.BlurY ? 0.4f : 1.0f;
        if (Raster.GetGamma(1) != gamma) Raster.SetGamma(1, gamma);
        for (int64_t i = 0; i < int64_t(Raster.GetRowCount()) && Padding + by + i < h; ++i)
            Raster.RenderRow(unsigned(i), buf + (Padding + by + i) * w + Padding + bx, 1, 1);
        shadowFilters(buf, uint32_t(w), uint32_t(w), uint32_t(h), key, blurX, blurY);
    }
    Raster.Clear();
    if (!buf || !Upload(node, buf, uint32_t(w))) return nullptr;
    ++RasterizedCount;
    return node;
}

// Filters the bitmap at full size in ShadowBuffer and only then shrinks the result to fit the
// slot. On null the caller goes on to the outline.
GlyphNode* GlyphCache::rasterizeShadowBitmap(TextRunState& run, GlyphCacheUser* user,
                                             const RasterGlyphKey& key, float runScale,
                                             const GlyphRasterImage& bm)
{
    const float runFactor = std::isfinite(run.ScaleFactor) && run.ScaleFactor > 0.0f ? run.ScaleFactor : 1.0f;
    const float r = (float(key.Size) / 16.0f) / runScale;
    float blurY = std::min(float(key.BlurY) / 16.0f * r * runFactor, MaxBlurRadius);
    float blurX = std::min(float(key.BlurX) / 16.0f * r * runFactor, MaxBlurRadius);
    const float limit = float(SlotHeight) * ShadowRatio - 2.0f * float(Padding);
    const float height = float(bm.Height) + 2.0f * blurY;
    float k = 1.0f;
    if (limit <= height)
    {
        if (!(limit > 0.0f)) return nullptr;
        k = limit / height;
        blurX *= k;
        blurY *= k;
    }
    const uint64_t ex = Padding + uint64_t(std::ceil(blurX)), ey = Padding + uint64_t(std::ceil(blurY));
    const uint64_t W = uint64_t(bm.Width) + 2 * ex + 1, H = uint64_t(bm.Height) + 2 * ey + 1;
    // The final size is the work size times k, rounded up: W = 101 with k = 0.5 gives w = 51.
    // Without shrinking, k is 1 and the width is unchanged.
    const uint64_t w = uint64_t(std::ceil(double(W) * k));
    const uint64_t h = std::min<uint64_t>(SlotHeight, uint64_t(std::ceil(double(H) * k)));
    // A work image far larger than any slot would only be shrunk away.
    if (w > Params.TextureWidth || W * H > (uint64_t(1) << 24) || w == 0 || h == 0)
    {
        LastErr = Error_TooBig;
        return nullptr;
    }
    GlyphNode* node = allocate(key, unsigned(w), unsigned(h), user);
    if (!node) return nullptr;
    // Scaled by the real ratio of the widths rather than by k, because rounding up has made the
    // two differ slightly.
    node->OriginX = int16_t(std::clamp(
        (-(float(ex) * 16.0f) - float(bm.OriginX) * 16.0f) * float(w) / float(W), -32768.0f, 32767.0f));
    node->OriginY = int16_t(std::clamp(
        (-(float(ey) * 16.0f) - float(bm.OriginY) * 16.0f) * float(h) / float(H), -32768.0f, 32767.0f));
    // Rounding, and the cap on h, can give the axes different ratios; the node has one scale, so
    // it stores their mean.
    node->RasterScale = (float(H) / float(h) + float(W) / float(w)) / 2.0f;
    // A second buffer is needed because the resize reads the work image while writing the raster
    // buffer.
    if (ShadowBuffer.GetSize() < W * H && !ShadowBuffer.Resize(W * H)) return nullptr;
    uint8_t* work = ShadowBuffer.GetDataPtr();
    std::memset(work, 0, size_t(W * H));
    const uint64_t available = bm.Pixels.GetSize();
    for (uint64_t i = 0; ey + i < H && i < bm.Height; ++i)
    {
        if ((i + 1) * bm.Width > available) break;
        std::memcpy(work + (ey + i) * W + ex, bm.Pixels.GetDataPtr() + i * bm.Width, bm.Width);
    }
    if (W >= 2 && H >= 2) shadowFilters(work, uint32_t(W), uint32_t(W), uint32_t(H), key, blurX, blurY);
    uint8_t* buf = rasterBuffer(w * h);
    if (!buf) return nullptr;
    if (W != w || H != h)
        ResizeImageBilinear(buf, int(w), int(h), int(w), work, int(W), int(H), int(W), ResizeGray);
    else
        std::memcpy(buf, work, size_t(w * h));
    if (!Upload(node, buf, uint32_t(w))) return nullptr;
    ++RasterizedCount;
    return node;
}

// --- textures and upload ---

Texture* GlyphCache::GetTexture(unsigned index) const
{
    // Mode 2 records have only a backing image and the other modes only pImage, so whichever
    // exists supplies the texture. The result is borrowed and may be null.
    if (index >= MaxTextures) return nullptr;
    const TextureRecord& r = Textures[index];
    if (r.pBacking) return r.pBacking->PeekTexture();
    return r.pImage ? r.pImage->PeekTexture() : nullptr;
}

Image* GlyphCache::GetTextureImage(unsigned index) const
{
    if (index >= MaxTextures) return nullptr;
    const TextureRecord& r = Textures[index];
    return r.Mode == 2 ? static_cast<Image*>(r.pBacking.GetPtr()) : static_cast<Image*>(r.pImage.GetPtr());
}

// Kinds 2 to 4 draw from a glyph texture and need its index. Kind 11 uses the mask fill, 5 to 7
// and anything above 13 have no fill, and the rest share the vertex colour fill.
PrimitiveFill* GlyphCache::GetLayerFill(unsigned layerKind, unsigned textureIndex) const
{
    switch (layerKind)
    {
    case 2:
    case 3:
    case 4:
        return textureIndex < MaxTextures ? Textures[textureIndex].pFill.GetPtr() : nullptr;
    case 11:
        return pLayerFill1.GetPtr();
    case 5:
    case 6:
    case 7:
        return nullptr;
    default:
        return layerKind > 13 ? nullptr : pLayerFill4.GetPtr();
    }
}

// Follows the record's Mode, which must be set before the call. On failure the image is dropped
// and Created stays false, so the call can be repeated.
bool GlyphCache::createTexture(unsigned i)
{
    TextureRecord& r = Textures[i];
    if (!pTextureManager) return false;
    const ImageSize size{TexWidth, TexHeight};
    Texture* texture = nullptr;
    if (r.Mode == 2)
    {
        r.pBacking.Adopt(RawImage::Create(Image_A8, 1, size, ImageUse_Update, pHeap));
        if (r.pBacking)
        {
            // Glyphs overwrite only their own rectangles, so the memory around them has to start
            // blank.
            std::memset(r.pBacking->GetImageData().Plane0.pData, 0,
                        size_t(r.pBacking->GetImageData().Plane0.DataSize));
            texture = r.pBacking->GetTexture(pTextureManager);
        }
        if (!texture)
        {
            r.pBacking.Clear();
            return false;
        }
    }
    else
    {
        const uint32_t use =
            r.Mode == 0 ? (ImageUse_MapRenderThread | ImageUse_MapSimThread) : ImageUse_PartialUpdate;
        r.pImage.Adopt(new (pHeap) GlyphTextureImage(size, use, this, i));
        texture = pTextureManager->CreateTexture(Image_A8, 1, size, use, r.pImage.GetPtr());
        if (!texture)
        {
            r.pImage->Detach();
            r.pImage.Clear();
            return false;
        }
        r.pImage->AttachTexture(texture);
    }
    if (pFills)
        // The raster glyph quads' own vertex format: a fill without one has no format to draw with.
        r.pFill.Adopt(pFills->CreateFill(
            PrimitiveFillData(GlyphFillType, &Text::TexturedColorVertexFormat, texture, GlyphFillMode)));
    r.Created = true;
    return true;
}

// Also works on a record that was never created, which ReleaseAll relies on. Unmapping comes first
// because it needs the image that is released below.
void GlyphCache::releaseTexture(unsigned i)
{
    TextureRecord& r = Textures[i];
    if (r.Mapped)
    {
        if (r.pBacking) r.pBacking->Unmap();
        if (r.pImage) r.pImage->Unmap();
    }
    r.MappedData.Clear();
    r.Mapped = false;
    r.Created = false;
    r.StagedCount = 0;
    r.pFill.Clear();
    r.pBacking.Clear();
    if (r.pImage)
    {
        r.pImage->Detach();
        r.pImage.Clear();
    }
}

// A texture stays mapped until FlushUpdates, so several glyphs share one mapping and repeated
// calls return at once.
bool GlyphCache::mapTexture(unsigned i)
{
    TextureRecord& r = Textures[i];
    if (r.Mapped) return true;
    r.MappedData.Clear();
    const bool ok = r.Mode == 2 ? r.pBacking && r.pBacking->Map(&r.MappedData, 0, 1)
                                : r.pImage && r.pImage->Map(&r.MappedData, 0, 1);
    r.Mapped = ok;
    return ok;
}

// Copies the glyph's rows to their place or into the staging image. On false the node has already
// gone back to the allocator, so the caller must not touch it again.
bool GlyphCache::Upload(GlyphNode* node, const uint8_t* buffer, uint32_t pitch)
{
    const unsigned t = node->GetTextureIndex();
    const uint32_t x = node->X, y = node->Y, w = node->Width, h = node->Height;
    bool ok = t < TexturesInUse && (Textures[t].Created || createTexture(t));
    // The fallback to record 0 only gives the reference something to bind to; ok is false then and
    // the record is not used.
    TextureRecord& r = Textures[t < MaxTextures ? t : 0];
    // Marks the record as held from the first upload until FlushUpdates clears the bit.
    if (ok && pLockRecord) pLockRecord->HeldFlags |= 2;
    if (ok && r.Mode == 1)
    {
        const uint32_t sw = Params.StagingWidth, sh = Params.StagingHeight;
        auto fits = [&](uint32_t cx, uint32_t cy) { return cx + w <= sw && cy + h <= sh; };
        // The staging image is filled in shelves. In one 256 wide, a glyph of width 80 does not
        // fit at StageX 200, so it starts a new shelf below the tallest glyph of the current one.
        // If no shelf is left, the staged glyphs are sent and filling restarts at the top.
        if (!fits(StageX, StageY))
        {
            const uint32_t nextY = StageY + StageRowHeight;
            if (fits(0, nextY))
            {
                StageY = nextY;
                StageX = 0;
                StageRowHeight = 0;
            }
            else
            {
                flushStaged();
                // After the flush the position is 0, 0, so a glyph that still does not fit is
                // larger than the staging image itself.
                if (!fits(StageX, StageY)) ok = false;
            }
        }
        ImagePlane plane;
        if (ok && pStaging && pStaging->GetImageData().GetPlane(0, &plane))
        {
            for (uint32_t row = 0; row < h; ++row)
                std::memcpy(plane.pData + (StageY + row) * plane.Pitch + StageX,
                            buffer + uint64_t(row) * pitch, w);
            ok = Staged.PushBack({StageX, StageY, x, y, w, h, t});
            // The position advances only if the update was recorded; otherwise the next glyph
            // overwrites this one.
            if (ok)
            {
                ++r.StagedCount;
                StageX += w;
                StageRowHeight = std::max(StageRowHeight, h);
            }
        }
        else
            ok = false;
    }
    else if (ok)
    {
        ImagePlane plane;
        ok = mapTexture(t) && r.MappedData.GetPlane(0, &plane) && x + w <= plane.Width &&
             y + h <= plane.Height;
        if (ok)
            for (uint32_t row = 0; row < h; ++row)
                std::memcpy(plane.pData + (y + row) * plane.Pitch + x, buffer + uint64_t(row) * pitch, w);
    }
    if (!ok)
    {
        // Nothing was written: the rectangle would show what another glyph left there.
        Allocator.Release(node);
        LastErr = Error_Full;
    }
    return ok;
}

// Sends each texture its staged rectangles in one call, then empties the list and restarts the
// staging image from its corner.
void GlyphCache::flushStaged()
{
    ImagePlane staging;
    const bool have = pStaging && pStaging->GetImageData().GetPlane(0, &staging);
    for (unsigned t = 0; t < TexturesInUse && have; ++t)
    {
        TextureRecord& r = Textures[t];
        if (!r.StagedCount) continue;
        Regions.Clear();
        for (const StagedUpdate& u : Staged)
        {
            if (u.Texture != t) continue;
            TextureRegionUpdate reg;
            reg.Source = staging;
            // The source starts at the glyph's first pixel, one byte per pixel, but keeps the
            // staging pitch, because its rows lie a full staging row apart.
            reg.Source.pData = staging.pData + u.SrcY * staging.Pitch + u.SrcX;
            reg.Source.Width = u.Width;
            reg.Source.Height = u.Height;
            reg.Source.DataSize = staging.Pitch * u.Height;
            reg.Dest = {int32_t(u.DstX), int32_t(u.DstY), int32_t(u.DstX + u.Width),
                        int32_t(u.DstY + u.Height)};
            Regions.PushBack(reg);
        }
        if (Texture* tex = r.pImage ? r.pImage->PeekTexture() : nullptr)
            tex->UpdateRegions(Regions.GetDataPtr(), unsigned(Regions.GetSize()), 0);
        r.StagedCount = 0;
    }
    Staged.Clear();
    StageX = StageY = StageRowHeight = 0;
}

// Call after the last upload and before drawing. Staged rectangles are sent and mapped textures
// unmapped, so a later Upload maps them again. The returned lock record may be null.
QueueLockRecord* GlyphCache::FlushUpdates()
{
    if (UploadMode == 1) flushStaged();
    for (unsigned t = 0; t < TexturesInUse; ++t)
    {
        TextureRecord& r = Textures[t];
        if (!r.Mapped) continue;
        if (r.Mode == 0 && r.pImage)
            r.pImage->Unmap();
        else if (r.Mode == 2 && r.pBacking)
        {
            r.pBacking->Unmap();
            // The texture takes the backing image's pixels now.
            if (Texture* tex = r.pBacking->PeekTexture())
                if (tex->Update()) tex->OnUpdate();
        }
        r.MappedData.Clear();
        r.Mapped = false;
    }
    if (pLockRecord) pLockRecord->HeldFlags &= ~2u;
    return pLockRecord;
}

// Glyphs go first so that none is left pointing into the lost texture, then its staged updates,
// then the record. The next Upload into this index creates the texture anew.
void GlyphCache::OnTextureLost(unsigned index)
{
    if (index >= TexturesInUse) return;
    Allocator.EvictTexture(index);
    // The index stays put after a removal, since the next update moves into its place.
    for (uint64_t i = 0; i < Staged.GetSize();)
        if (Staged[i].Texture == index)
            Staged.RemoveAt(i);
        else
            ++i;
    // The image calling in is released last.
    Ptr<GlyphTextureImage> keep = Textures[index].pImage;
    releaseTexture(index);
}

} // namespace Lodestone::Render
