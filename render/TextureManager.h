#pragma once
// The texture manager base and the texture base the back ends derive from.
//
// Textures are created only on the manager's owner thread (any thread when the owner id is 0). Another
// thread that asks for a texture queues it and waits until the owner thread has created it or the
// manager fails it (Reset, Shutdown). Updates of image pixels are queued from any thread and drained at
// frame begin.
//
// Threading: the manager's lock object serialises its lists, its update queue and the image link of
// every texture; its wait condition wakes the threads waiting for a pending texture.
// Errors: null or false; nothing is logged here.
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "kernel/Waitable.h"
#include "render/Matrix2x4.h"
#include "render/image/Image.h"
#include "render/tree/RenderSync.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Render
{

class TextureManager;
class HAL;

// A pixel format a back end can hold in a texture.
struct TextureFormat
{
    uint32_t Format = 0;
    uint32_t Caps = 0;                     // capability mask: ImageUse_InitOnly, _MapRenderThread, ...
    ImageCopyFunc ConvertPixels = nullptr; // image rows into texture rows; null: a plain copy
};

// Work queued for the owner thread through the update interface.
class TextureUpdateCommand : public RefCountBase<TextureUpdateCommand, Stat_Render_TextureManager>
{
public:
    virtual void Run(TextureManager* manager) = 0;
};

// The update interface images queue their updates through.
class ImageUpdateSync
{
public:
    virtual ~ImageUpdateSync() {}
    virtual void QueueUpdate(TextureUpdateCommand* command) = 0;
    virtual void QueueImageUpdate(Image* image) = 0;
};

// Called whenever work is queued for the owner thread.
class TextureManagerWakeup
{
public:
    virtual ~TextureManagerWakeup() {}
    virtual void WakeUp() = 0;
};

class TextureManagerObserver : public RefCountBase<TextureManagerObserver, Stat_Render_TextureManager>
{
public:
    virtual void OnBeginFrame() {}
    virtual void OnEndFrame() {}
    virtual void OnTextureInit(Texture*) {}
    virtual void OnTextureUpdate(Texture*) {}
    virtual void OnTextureRelease(Texture*) {}
};

// The lock object textures share with their manager; it outlives the manager while textures hold it.
class TextureManagerLocks : public RefCountBase<TextureManagerLocks, Stat_Render_TextureManager>
{
public:
    explicit TextureManagerLocks(TextureManager* manager) : pManager(manager) {}

    TextureManager* pManager; // null once the manager is gone
    Mutex Lock;
    WaitCondition Condition;
};

// A source plane copied into a rectangle of a texture level.
struct TextureRegionUpdate
{
    ImagePlane Source;
    ImageRect Dest;
};

// One texture's pixels mapped for the CPU.
struct TextureMapping
{
    std::atomic<bool> Busy{false};
    Texture* pTexture = nullptr;
    ImageData Data;
};

class Texture : public RefCountBase<Texture, Stat_Render_TextureManager>
{
public:
    enum TextureState : int32_t
    {
        State_InitPending = 0,
        State_InitFailed = 1,
        State_Valid = 2,
        State_Lost = 3,
        State_Dead = 4,
        State_NeedRecreate = 5,
    };
    enum UpdateFlag : uint8_t
    {
        Update_Rescale = 0x1,    // the picture is resampled to the texture's size
        Update_GenMipmaps = 0x2, // levels below the first are made by halving
        Update_NoImage = 0x4,    // not filled from its image
    };

    Texture(TextureManagerLocks* locks, const TextureFormat* format, unsigned levels, ImageSize size,
            uint32_t use, ImageBase* image);
    ~Texture() override;

    // Back end: checks before creation (false releases the texture), the device texture's creation
    // (State 2 on success, 1 on failure) and release, and uploads of pixels that are not mapped.
    virtual bool Prepare(uint32_t use)
    {
        (void)use;
        return true;
    }
    virtual bool Initialize() = 0;
    virtual void ReleaseDeviceTexture(bool final) = 0;
    virtual bool UploadRegion(unsigned plane, const ImagePlane& source, const ImageRect& rect) = 0;
    virtual bool UploadImage(const ImageData& source) = 0;
    // Replaces rectangles of level mipLevel of plane 0 in one call; the base sends each through
    // UploadRegion (level 0 only). False when any rectangle was refused.
    virtual bool UpdateRegions(const TextureRegionUpdate* updates, unsigned count, unsigned mipLevel = 0);
    // Scaling to the texture's size and halving into the next level, done by the image filters.
    virtual bool Resample(ImageData* dest, const ImageData& source) = 0;
    virtual void HalveLevel(const ImagePlane& source, ImagePlane* dest) = 0;
    // The format to decode into, the resampling filter (0: the format's default) and whether a plain
    // memory copy suffices.
    virtual void GetDecodeFormat(uint32_t* format, unsigned* filter, bool* plainCopy) const;
    // For a texture drawn into through a render target with a surface of its own: the texture's data
    // into that surface, and the surface back into the CPU-readable copy. Nothing when the target
    // draws into the texture itself.
    virtual void RefreshTargetFromTexture(HAL* hal) { (void)hal; }
    virtual void RefreshCopyFromTarget() {}

    Matrix2x4 GetUVMatrix() const;
    uint64_t GetBytes() const;
    // Planes of the format times the stored levels (one level when the lower ones are generated).
    uint32_t GetPlaneFactor() const
    {
        return ImageData::GetFormatPlaneCount(GetFormat()) *
               ((UpdateFlags & Update_GenMipmaps) ? 1u : unsigned(LevelCount));
    }
    // Gone for good: off the manager's list, device texture released, State 4, image told.
    void Lose();
    // Device resources gone (State 3): re-created at the next update.
    void LoseResources();
    void FlagForRecreate();
    bool Map(ImageData* out, unsigned firstLevel = 0, unsigned levelCount = 0);
    bool Unmap();
    // Fills the device texture from its image; false when nothing was done.
    bool Update();
    void OnUpdate();
    // Not reused before the GPU passes the render sync's current fence.
    void SetFence(RenderSync* sync);
    // The image is going away.
    void ImageLost();

    TextureManager* GetManager() const { return pManagerLocks ? pManagerLocks->pManager : nullptr; }
    int32_t GetState() const { return State.load(std::memory_order_acquire); }
    void SetState(int32_t s) { State.store(s, std::memory_order_release); }
    ImageSize GetSize() const { return Size; }
    unsigned GetLevelCount() const { return LevelCount; }
    uint32_t GetUse() const { return Use; }
    const TextureFormat* GetTextureFormat() const { return pFormat; }
    uint32_t GetFormat() const { return pFormat ? pFormat->Format : 0; }
    ImageBase* GetImage() const { return pImage; }
    Fence* GetFence() const { return pFence; }

    Ptr<TextureManagerLocks> pManagerLocks;
    ImageBase* pImage; // not counted: the image holds the texture
    TextureMapping* pMapping = nullptr;
    uint8_t UpdateFlags = 0;

protected:
    std::atomic<int32_t> State{State_InitPending};
    uint8_t LevelCount;
    uint16_t Use;
    ImageSize Size;
    const TextureFormat* pFormat;
    Fence* pFence = nullptr;

    friend class TextureManager;
};

class TextureManager : public RefCountBase<TextureManager, Stat_Render_TextureManager>, public ImageUpdateSync
{
public:
    // ownerThreadId 0: textures may be created on any thread.
    explicit TextureManager(uint32_t ownerThreadId = 0, TextureManagerWakeup* wakeup = nullptr,
                            TextureManagerObserver* observer = nullptr);
    ~TextureManager() override;

    uint32_t GetRenderThreadId() const { return OwnerThreadId; }
    TextureManagerLocks* GetLocks() const { return pLocks.GetPtr(); }
    TextureManagerObserver* GetObserver() const { return pObserver.GetPtr(); }
    RenderSync* GetRenderSync() const { return pRenderSync.GetPtr(); }
    void SetRenderSync(RenderSync* sync) { pRenderSync.SetPtr(sync); }
    Texture* GetDefaultTexture() const { return pDefaultTexture.GetPtr(); }

    // Back end operations; the base makes nothing.
    virtual Texture* CreateTexture(uint32_t format, unsigned levels, ImageSize size, uint32_t use,
                                   ImageBase* image)
    {
        (void)format, (void)levels, (void)size, (void)use, (void)image;
        return nullptr;
    }
    // The texture file kinds the back end takes as they stand (0x1 DDS, 0x8 PVR, 0x10 the runtime's own
    // image format); the base takes none.
    virtual uint32_t GetTextureFileSupport() const { return 0; }
    // The capability mask of a format: its Caps, 0 when not supported.
    virtual uint32_t GetTextureFormatSupport(uint32_t format) const;
    virtual bool AcceptsTextureSize(ImageSize size, uint32_t use) const
    {
        (void)size, (void)use;
        return true;
    }

    bool CanCreateTextureCurrentThread() const;
    virtual void ProcessQueues();
    // Drops the default texture and loses every live texture; pending ones fail.
    virtual void Reset();
    virtual void BeginFrame();
    virtual void EndFrame();
    virtual void BeginScene() {}
    virtual void EndScene() {}
    virtual uint32_t GetDrawableFormat() const { return Image_R8G8B8A8; }
    const ImagePixelAccess& GetDefaultPixelAccess() const { return Render::GetDefaultPixelAccess(); }
    virtual void ReleasePassedResources() {}
    // Creates the textures queued by other threads, moves them to the live list and wakes the waiters.
    virtual void ProcessPendingTextures();
    const TextureFormat* FindTextureFormat(uint32_t format) const;
    virtual bool CanMapFormat(const TextureFormat* format) const
    {
        (void)format;
        return false;
    }
    TextureMapping* MapTexture(Texture* texture);
    TextureMapping* MapTexture(Texture* texture, unsigned firstLevel, unsigned levelCount);
    virtual void UnmapTexture(Texture* texture);
    virtual TextureMapping* GetMapping(Texture* texture)
    {
        (void)texture;
        return nullptr;
    }
    virtual TextureMapping* CreateMapping(Texture* texture)
    {
        (void)texture;
        return nullptr;
    }
    // Back end: makes the mapping's Data describe the levels.
    virtual bool MapLevels(TextureMapping* mapping, Texture* texture, unsigned firstLevel,
                           unsigned levelCount)
    {
        (void)mapping, (void)texture, (void)firstLevel, (void)levelCount;
        return false;
    }
    bool CreateDefaultTexture();
    // HAL notifications 4-7: frame begin, frame end, scene begin, scene end.
    void OnHALNotify(unsigned kind);

    // Null when the format is refused for that use and image (see the creation protocol).
    const TextureFormat* ChooseTextureFormat(uint32_t format, uint32_t use, const ImageBase* image) const;
    // Creates texture now on the owner thread, else queues it and waits; takes the caller's reference
    // and gives it back, or null (released) when the texture failed.
    Texture* InitTexture(Texture* texture, uint32_t use);
    // Fails every pending texture, waking its waiters; later requests fail at once.
    void Shutdown();

    void QueueUpdate(TextureUpdateCommand* command) override;
    void QueueImageUpdate(Image* image) override;

    // Live and pending list membership (the back end adds on creation; Lose removes).
    void RemoveTexture(Texture* texture);

protected:
    // Under the lock: State 1 for every pending texture, waiters woken.
    void FailPendingLocked();
    void DrainUpdateQueue();

    Ptr<TextureManagerLocks> pLocks;
    uint32_t OwnerThreadId;
    TextureManagerWakeup* pWakeup;
    Ptr<TextureManagerObserver> pObserver;
    Ptr<RenderSync> pRenderSync;
    Ptr<Texture> pDefaultTexture;
    ArrayPOD<uintptr_t> UpdateQueue; // a counted image, or a command with the low bit set
    ArrayPOD<TextureFormat> Formats;
    ArrayPOD<Texture*> Textures;        // live
    ArrayPOD<Texture*> PendingTextures; // waiting for the owner thread
    bool ShutDown = false;
};

} // namespace Lodestone::Render
