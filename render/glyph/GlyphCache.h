#pragma once
// The raster glyph cache: glyph images in a few alpha textures. It picks the pixel size a glyph is
// rasterized at, rasterizes outlines (or copies the bitmaps a font supplies) into slots of the slot
// allocator, draws blurred shadow glyphs, uploads the pixels and evicts glyphs no user pins and the GPU
// no longer reads. It also keeps the vector glyph shapes of faux-bold, italic, outlined and hinted
// glyphs (render/glyph/VectorGlyphShape.h).
//
// Upload modes, chosen from what the texture manager offers for the alpha format: 0 maps the texture
// and writes into it, 1 writes into a staging image and sends rectangles, 2 writes into a backing
// image the texture is refilled from. Written pixels become final when the render-queue processor
// releases the cache's lock before it executes draws (FlushUpdates).
//
// Fonts register once per cache; a font dying on any thread moves its registration to the notifier's
// released list under the notifier's lock, and the next BeginFrame evicts its glyphs and shapes.
//
// Threading: the render thread, except the font release path above.
// Errors: the rasterizing calls answer null and leave a code in GetLastError (2 no outline, 3 too big,
// 4 no textures, 5 full); two warnings are logged once each per cache.
#include "kernel/Array.h"
#include "kernel/Log.h"
#include "kernel/RefCount.h"
#include "kernel/Waitable.h"
#include "render/Font.h"
#include "render/GlyphCacheParams.h"
#include "render/LinearHeap.h"
#include "render/TextureManager.h"
#include "render/glyph/CompactGlyphShape.h"
#include "render/glyph/GlyphAutoHinter.h"
#include "render/glyph/GlyphCacheHost.h"
#include "render/glyph/GlyphFilters.h"
#include "render/glyph/GlyphSlotAllocator.h"
#include "render/glyph/Rasterizer.h"
#include "render/image/RawImage.h"
#include "render/meshcache/QueueLockRecord.h"

#include <cstdint>

namespace Lodestone::Render
{

class GlyphCache;
class GlyphCacheNotifier;
class PrimitiveFill;
class PrimitiveFillManager;
class TextureManager;
class VectorGlyphShape;
struct ToleranceParams;

// A glyph bitmap a font supplies for one pixel size: one byte per pixel, rows of Width bytes.
class GlyphRasterImage : public RefCountBase<GlyphRasterImage, Stat_Mem_General>
{
public:
    ArrayPOD<uint8_t> Pixels;
    uint32_t Width = 0, Height = 0;
    int32_t OriginX = 0, OriginY = 0; // from the glyph origin to the top-left pixel, negated
    uint32_t NominalSize = 0;
};

// What the rasterizing calls read of a text run; GetGlyphShape fills the glyph's part.
struct TextRunState
{
    Font* pFont = nullptr;
    const GlyphFontHandle* pFontHandle = nullptr;
    const ShapeDataInterface* pOutline = nullptr; // font units; null: no outline
    GlyphRasterImage* pBitmap = nullptr;          // for BitmapSize; null: none
    uint32_t HintedSize = 0;
    uint32_t BitmapSize = 0;
    float EmSize = 1024.0f;
    float SecondFontValue = 0; // the font's, kept for the font's own use
    uint32_t EmOverride = 0;   // the outline's own em size; 0: the font's
    RectF Bounds;              // the outline's, in font units
    float ScaleFactor = 1.0f;  // scales shadow blurs
};

// A font's registration with one cache: the font (null once it died) and the notifier's list links.
class GlyphFontHandle
{
public:
    GlyphFontHandle* pPrev = nullptr;
    GlyphFontHandle* pNext = nullptr;
    GlyphCacheNotifier* pNotifier = nullptr;
    Font* pFont = nullptr;
    bool HeightsMeasured = false;
};

// Keeps the registrations: live ones and those whose font died since the last purge.
class GlyphCacheNotifier : public FontCacheHandleManager
{
public:
    GlyphCacheNotifier(MemoryHeap* heap, GlyphCache* cache) : pHeap(heap), pCache(cache) {}
    ~GlyphCacheNotifier() override;

    void OnFontReleased(Font* font, void* record) override;
    // The font's registration, made on first use; null when the font belongs to another cache.
    GlyphFontHandle* Register(Font* font);
    // Calls f(handle) for each released registration under the lock, then frees them.
    template <class F>
    unsigned PurgeReleased(F&& f)
    {
        Mutex::Locker lock(&Lock);
        unsigned n = 0;
        while (GlyphFontHandle* h = Released.pFirst)
        {
            f(h);
            unlink(Released, h);
            freeHandle(h);
            ++n;
        }
        return n;
    }
    // Every live font forgets this notifier; their registrations are freed.
    void DetachAll();
    void ForgetCache() { pCache = nullptr; }
    unsigned GetLiveCount();

private:
    struct List
    {
        GlyphFontHandle* pFirst = nullptr;
        GlyphFontHandle* pLast = nullptr;
    };
    static void unlink(List& l, GlyphFontHandle* h);
    static void append(List& l, GlyphFontHandle* h);
    void freeHandle(GlyphFontHandle* h);

    Mutex Lock;
    List Live, Released;
    MemoryHeap* pHeap;
    GlyphCache* pCache;
};

// The alpha image behind a glyph texture of upload modes 0 and 1; tells the cache when its texture
// is lost.
class GlyphTextureImage final : public TextureImage
{
public:
    GlyphTextureImage(ImageSize size, uint32_t use, GlyphCache* cache, unsigned index)
        : TextureImage(Image_A8, size, use, nullptr), pCache(cache), Index(index)
    {
    }
    void AttachTexture(Texture* t) { ReplaceTexture(t); }
    void Detach() { pCache = nullptr; }
    void TextureLost(unsigned flag) override;

private:
    GlyphCache* pCache;
    unsigned Index;
};

class GlyphCache : public RefCountBase<GlyphCache, Stat_FontCache_GlyphCache>,
                   public QueueLockRecord::Holder,
                   private GlyphSlotAllocator::Handler
{
public:
    enum LastError : uint32_t
    {
        Error_None = 0,
        Error_NoOutline = 2,
        Error_TooBig = 3,
        Error_NoTextures = 4,
        Error_Full = 5,
    };
    enum : unsigned
    {
        MaxTextures = 32,
        NominalSizeCount = 27,
    };
    enum : uint32_t
    {
        LogMessage = 0x23000,
    };
    static const uint16_t NominalSizes[NominalSizeCount];

    explicit GlyphCache(MemoryHeap* heap = nullptr);
    ~GlyphCache() override;

    // Lifecycle.
    void SetHal(GlyphCacheHost* hal, PrimitiveFillManager* fills);
    void Initialize();
    void ReleaseAll();
    void BeginFrame();
    bool SetParams(const GlyphCacheParams& params);
    GlyphCacheParams GetParams() const { return Params; }
    void ClearCache();

    // Lookups.
    GlyphFontHandle* RegisterFont(Font* font);
    GlyphNode* FindGlyph(GlyphCacheUser* user, const RasterGlyphKey& key)
    {
        GlyphNode* n = Allocator.Find(key);
        if (n && user) pin(n, user);
        return n;
    }
    uint32_t GetLastError() const { return LastErr; }
    void Log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // A user drawing this frame keeps its pins until the frame is over.
    void JoinFrame(GlyphCacheUser* user)
    {
        if (!(user->CacheFlags & GlyphCacheUser::InFrame) && FrameUsers.PushBack(user))
            user->CacheFlags |= GlyphCacheUser::InFrame;
    }
    // A user going away gives its pins back and leaves the lists.
    void RemoveUser(GlyphCacheUser* user);

    // Production.
    float GetRasterSize(const RasterGlyphKey& key, float size, bool keepSize) const;
    float GetShadowRasterSize(float size, const GlyphRasterImage* bitmap) const;
    GlyphNode* RasterizeGlyph(GlyphCacheHost* hal, TextRunState& run, GlyphCacheUser* user,
                              const RasterGlyphKey& key);
    GlyphNode* RasterizeShadowGlyph(GlyphCacheHost* hal, TextRunState& run, GlyphCacheUser* user,
                                    const RasterGlyphKey& key, float runScale,
                                    const GlyphRasterImage* bitmap);

    // Vector shapes: null when the font's own outline serves (then in run) or for glyph 0xFFFF.
    VectorGlyphShape* GetGlyphShape(TextRunState& run, const ToleranceParams& tolerance, unsigned glyph,
                                    float pixelSize, bool bold, bool italic, uint16_t outline,
                                    bool unused = false);

    // Textures.
    Image* GetTextureImage(unsigned index) const;
    PrimitiveFill* GetLayerFill(unsigned layerKind, unsigned textureIndex) const;
    bool Upload(GlyphNode* node, const uint8_t* buffer, uint32_t pitch);
    QueueLockRecord* FlushUpdates();
    void OnTextureLost(unsigned index);
    void UnlockQueue() override { FlushUpdates(); }

    // Inspection.
    bool IsInitialized() const { return pNotifier != nullptr; }
    unsigned GetTextureCount() const { return TexturesInUse; }
    unsigned GetUploadMode() const { return UploadMode; }
    uint32_t GetRasterizedCount() const { return RasterizedCount; }
    const GlyphSlotAllocator& GetAllocator() const { return Allocator; }
    GlyphSlotAllocator& GetAllocator() { return Allocator; }
    unsigned GetTextureWidth() const { return TexWidth; }
    unsigned GetTextureHeight() const { return TexHeight; }
    float GetTextureUScale() const { return UScale; }
    float GetTextureVScale() const { return VScale; }
    uint64_t GetVectorShapeCount() const { return ShapeCount; }
    uint64_t GetStagedUpdateCount() const { return Staged.GetSize(); }
    Texture* GetTexture(unsigned index) const;
    ::Lodestone::Log* GetLog() const { return pLog; }
    void SetLog(::Lodestone::Log* log) { pLog = log; }
    GlyphCacheNotifier* GetNotifier() const { return pNotifier.GetPtr(); }

    // Vector shape bookkeeping (render/glyph/VectorGlyphShape.cpp).
    void PurgeFontShapes(const GlyphFontHandle* font);
    void ClearShapes();

private:
    friend class VectorGlyphShape;
    struct TextureRecord
    {
        bool Created = false;
        bool Mapped = false;
        uint32_t Mode = 0;
        ImageData MappedData;
        Ptr<RawImage> pBacking;
        Ptr<GlyphTextureImage> pImage;
        Ptr<PrimitiveFill> pFill;
        uint32_t StagedCount = 0;
    };
    struct StagedUpdate
    {
        uint32_t SrcX, SrcY, DstX, DstY, Width, Height, Texture;
    };

    // Handler.
    void ProviderLost(GlyphCacheUser* user) override;
    void PinCurrentProviders() override;
    void UnpinIdleProviders() override;

    void unpinAllUsers();
    void releaseUserPins(GlyphCacheUser* user, Fence* fence);
    void pin(GlyphNode* node, GlyphCacheUser* user);
    bool lazyInit();
    void releaseTexture(unsigned i);
    bool createTexture(unsigned i);
    bool mapTexture(unsigned i);
    void flushStaged();
    GlyphNode* allocate(const RasterGlyphKey& key, unsigned w, unsigned h, GlyphCacheUser* user);
    uint8_t* rasterBuffer(uint64_t bytes);
    void feedOutline(const ShapeDataInterface& outline, const ToleranceParams& tol, float sx, float sy);
    void feedFitted(const TextRunState& run, const ToleranceParams& tol, float pixelSize, float stretch,
                    int xHeight, int capHeight, float em);
    GlyphNode* rasterizeBitmap(TextRunState& run, GlyphCacheUser* user, const RasterGlyphKey& key);
    GlyphNode* rasterizeShadowBitmap(TextRunState& run, GlyphCacheUser* user, const RasterGlyphKey& key,
                                     float runScale, const GlyphRasterImage& bitmap);
    void shadowFilters(uint8_t* buffer, uint32_t pitch, uint32_t w, uint32_t h, const RasterGlyphKey& key,
                       float blurX, float blurY);
    void warnFull();
    void transformOutline(const ShapeDataInterface& src, CompactGlyphShape* out,
                          const ToleranceParams& tolerance, float emSize, bool bold, bool italic,
                          uint16_t outline, float pivot);
    float em(const TextRunState& run) const;

    MemoryHeap* pHeap;
    GlyphCacheParams Params;
    GlyphCacheHost* pHal = nullptr;
    PrimitiveFillManager* pFills = nullptr;
    TextureManager* pTextureManager = nullptr;
    unsigned TexWidth = 0, TexHeight = 0, TexturesInUse = 0, SlotHeight = 0, Padding = 0;
    float UScale = 0, VScale = 0, ShadowRatio = 1.0f;
    GlyphSlotAllocator Allocator;
    Rasterizer Raster;
    GlyphAutoHinter Hinter;
    LinearHeap StrokeHeap;
    LinearHeap StoreHeap;
    StretchFilterTables Stretch;
    BlurWorkLines BlurLines;
    uint8_t SizeTable[256];
    ArrayPOD<uint8_t> RasterBuffer;
    ArrayPOD<uint8_t> ShadowBuffer;
    ArrayPOD<uint8_t> KnockOutCopy;
    CompactGlyphShape OwnOutline; // compact fonts decode here
    TextureRecord Textures[MaxTextures];
    unsigned UploadMode = 2;
    Ptr<RawImage> pStaging;
    uint32_t StageX = 0, StageY = 0, StageRowHeight = 0;
    ArrayPOD<StagedUpdate> Staged;
    ArrayPOD<TextureRegionUpdate> Regions;
    Ptr<PrimitiveFill> pLayerFill4, pLayerFill1;
    QueueLockRecord* pLockRecord = nullptr;
    Ptr<GlyphCacheNotifier> pNotifier;
    ArrayPOD<GlyphCacheUser*> FrameUsers;
    ArrayPOD<GlyphCacheUser*> PinnedUsers;
    ::Lodestone::Log* pLog = nullptr;
    uint32_t RasterizedCount = 0;
    bool WarnFull = true, WarnTooBig = true;
    uint32_t LastErr = 0;
    // Vector shapes: LRU list (front: oldest) and hash.
    VectorGlyphShape* pShapeFirst = nullptr;
    VectorGlyphShape* pShapeLast = nullptr;
    VectorGlyphShape** pShapeBuckets = nullptr;
    uint64_t ShapeBucketCount = 0;
    uint64_t ShapeCount = 0;
};

} // namespace Lodestone::Render
