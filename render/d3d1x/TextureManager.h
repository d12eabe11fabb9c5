#pragma once
// Textures on the device layer. The manager maps image formats to device formats (the first row per
// format that the device's feature level and 2-D texture support accept), creates one device texture
// and view per plane, maps textures for the CPU through per-plane staging copies, keeps the six sampler
// states and what stages 0-3 hold, and holds released device objects in a queue until the fence of
// their last draw has passed.
//
// Threading: every device call runs on the render thread. Textures and depth-stencil surfaces may be
// created and dropped on any thread: creation elsewhere queues the object, posts a service command to
// the render thread's queue and waits; when the queue no longer takes commands the object fails at
// once. Dropping only moves device objects into the release queue.
// Errors: null or false, no message; sizes of 0 or above the device maximum are refused before any
// device call.
#include "port/gpu/Device.h"
#include "render/TextureManager.h"
#include "render/ThreadCommand.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Lodestone::Render::D3D1x
{

class TextureManager;

// One row of the format table.
struct TextureFormatMapping
{
    uint32_t ImageFormat;
    port::gpu::Format DeviceFormat;
    uint32_t BytesPerPixel; // 0 for block formats
    port::gpu::FeatureLevel MinLevel;
    uint16_t ConvertFrom; // 0: plain copy; else rows convert from this image format
    bool HasInverse;
};

// A texture's device data per plane.
struct TexturePlane
{
    uint32_t Width = 0, Height = 0;
    port::gpu::Ref<port::gpu::Resource> pTexture;
    port::gpu::Ref<port::gpu::ShaderResourceView> pView;
    port::gpu::Ref<port::gpu::RenderTargetView> pTargetView;
    port::gpu::Ref<port::gpu::Resource> pStaging; // made on the first map
};

// One element of an Update: a source plane copied into a rectangle of a plane of the texture.
struct TextureUpdate
{
    ImagePlane Source;
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    uint32_t Plane = 0;
};

class MappedTexture final : public TextureMapping
{
public:
    unsigned FirstLevel = 0;
    unsigned LevelCount = 0;
};

class Texture final : public Render::Texture
{
public:
    static constexpr unsigned MaxPlanes = 4;
    enum Flags : uint8_t
    {
        Flag_NominalScale = 0x1,
        Flag_GeneratedMips = 0x2,
        Flag_Wrapped = 0x4, // over a device texture made elsewhere
    };

    Texture(TextureManagerLocks* locks, const Render::TextureFormat* format,
            const TextureFormatMapping* mapping, unsigned levels, ImageSize size, uint32_t use,
            ImageBase* image);
    // Over an existing device texture (a reference is taken).
    Texture(TextureManagerLocks* locks, port::gpu::Resource* deviceTexture, ImageSize size, ImageBase* image);
    ~Texture() override;

    bool Initialize() override;
    void ReleaseDeviceTexture(bool final) override { ReleaseHWTextures(final); }
    bool UploadRegion(unsigned plane, const ImagePlane& source, const ImageRect& rect) override;
    bool UploadImage(const ImageData& source) override { return UploadImageData(source); }
    bool Resample(ImageData* dest, const ImageData& source) override;
    void HalveLevel(const ImagePlane& source, ImagePlane* dest) override;
    void GetDecodeFormat(uint32_t* format, unsigned* filter, bool* plainCopy) const override;

    // Device objects go to the manager's release queue (alive until the fence passes).
    void ReleaseHWTextures(bool releaseStaging = true);
    // Binds the planes from stage on with the sampler of mode (wrap = low byte, filter = next byte).
    void ApplyTexture(unsigned stage, uint16_t samplerMode);
    bool UploadImageData(const ImageData& data);
    // Copies source planes into rectangles of one level through the format's row copy. Refused
    // elements (plane out of range, a block rectangle off the 4-pixel grid) are skipped and the answer
    // is false; the rest are clipped to the plane and to the source.
    using Render::Texture::Update;
    bool Update(const TextureUpdate* updates, unsigned count, unsigned mipLevel = 0);
    // The resampling and conversion the upload of an image needs (kind 0 none, 2 four bytes, 4 one).
    void GetUploadConversion(bool rescale, bool autoMip, unsigned* resampleKind, uint32_t* convertFormat,
                             bool* needsConvert) const;
    Matrix2x4 GetTexelScaleMatrix() const;

    const TextureFormatMapping* GetFormatMapping() const { return pFormatMapping; }
    unsigned GetPlaneCount() const { return PlaneCount; }
    const TexturePlane& GetPlane(unsigned i) const { return Planes[i]; }
    uint8_t GetTextureFlags() const { return TextureFlags; }
    TextureManager* GetD3DManager() const;

private:
    friend class TextureManager;
    bool InitializeWrapped();
    void ReleaseDevice(bool releaseStaging, bool dying);
    bool MapLevels(MappedTexture* mapping, unsigned firstLevel, unsigned levelCount);
    void UnmapLevels(MappedTexture* mapping, bool apply);

    std::array<TexturePlane, MaxPlanes> Planes;
    const TextureFormatMapping* pFormatMapping = nullptr;
    uint8_t PlaneCount = 1;
    uint8_t TextureFlags = 0;
};

class DepthStencilSurface final : public RefCountBase<DepthStencilSurface, Stat_Render_TextureManager>
{
public:
    enum State : int32_t
    {
        State_Pending = 0,
        State_Failed = 1,
        State_Valid = 2,
    };
    DepthStencilSurface(TextureManagerLocks* locks, ImageSize size) : pManagerLocks(locks), Size(size) {}
    ~DepthStencilSurface() override;

    TextureManager* GetTextureManager() const;
    ImageSize GetSize() const { return Size; }
    bool Initialize();
    int32_t GetState() const { return State.load(std::memory_order_acquire); }
    port::gpu::Resource* GetDeviceTexture() const { return pTexture.get(); }
    port::gpu::DepthStencilView* GetView() const { return pView.get(); }
    void SetFence(Render::RenderSync* sync);

private:
    friend class TextureManager;
    Ptr<TextureManagerLocks> pManagerLocks;
    ImageSize Size;
    std::atomic<int32_t> State{State_Pending};
    port::gpu::Ref<port::gpu::Resource> pTexture;
    port::gpu::Ref<port::gpu::DepthStencilView> pView;
    Fence* pFence = nullptr;
};

class TextureManager final : public Render::TextureManager, private TextureManagerWakeup
{
public:
    static constexpr uint32_t MaxTextureSize = 16384;
    static constexpr unsigned SamplerCount = 6;
    static constexpr unsigned StageCount = 4;

    // renderThreadId 0: any thread may create. The queue (null: none) carries the service command.
    TextureManager(port::gpu::Device* device, port::gpu::Context* context, uint32_t renderThreadId,
                   ThreadCommandQueue* commandQueue);
    ~TextureManager() override;

    // A texture of an image format (image optional); null when refused or when creation fails.
    Texture* CreateTexture(uint32_t format, unsigned levels, ImageSize size, uint32_t use,
                           ImageBase* image) override;
    // A texture over an existing device texture.
    Texture* CreateTexture(port::gpu::Resource* deviceTexture, ImageSize size, ImageBase* image);
    uint32_t GetTextureFormatSupport(uint32_t format) const override { return GetTextureUseCaps(format); }
    uint32_t GetTextureUseCaps(uint32_t format) const;
    bool AcceptsTextureSize(ImageSize size, uint32_t use) const override;
    bool IsNonPow2Supported(uint32_t format, uint32_t use) const
    {
        (void)format, (void)use;
        return true;
    }
    bool CanMapFormat(const Render::TextureFormat*) const override { return true; }
    uint32_t GetRenderTargetImageFormat() const { return Image_R8G8B8A8; }
    bool IsSupportedMode(uint32_t mode) const { return mode == 1 || mode == 2; }

    // A depth-stencil surface: returned whatever its state (check GetState); null without a device or
    // for a refused size.
    DepthStencilSurface* CreateDepthStencilSurface(ImageSize size);
    DepthStencilSurface* CreateDepthStencilSurface(port::gpu::Resource* deviceTexture);

    // Render thread: the release queue (waiting for fences when asked), the pending creations.
    void ProcessReleaseQueue(bool wait);
    void ProcessInitQueues();
    void ServiceQueues() { ProcessQueues(); }
    void Reset() override;
    void ResetTextureBindings();
    // Binds count views and count copies of sampler from firstStage, skipping what the stages hold.
    void SetSamplerState(unsigned firstStage, unsigned count, port::gpu::ShaderResourceView* const* views,
                         port::gpu::SamplerState* sampler);

    TextureMapping* GetMapping(Render::Texture* texture) override;
    TextureMapping* CreateMapping(Render::Texture* texture) override;
    bool MapLevels(TextureMapping* mapping, Render::Texture* texture, unsigned firstLevel,
                   unsigned levelCount) override;
    void UnmapTexture(Render::Texture* texture) override;
    void ReleasePassedResources() override { ProcessReleaseQueue(false); }
    void ProcessPendingTextures() override { ProcessInitQueues(); }

    port::gpu::Device* GetDevice() const { return pDevice.get(); }
    port::gpu::Context* GetContext() const { return pContext.get(); }
    bool IsDeferred() const { return Deferred; }
    port::gpu::SamplerState* GetSampler(unsigned i) const { return Samplers[i].get(); }
    size_t GetReleaseQueueSize() const { return ReleaseQueue.size(); }
    MappedTexture* GetBuiltInMappedTexture() { return &BuiltInMapping; }
    // The table row serving an image format on this device, or null.
    const TextureFormatMapping* GetFormatMapping(uint32_t imageFormat) const;

private:
    friend class Texture;
    friend class DepthStencilSurface;
    struct ReleasedResources
    {
        Fence* pFence = nullptr; // counted
        std::vector<port::gpu::Ref<port::gpu::Object>> Objects;
    };

    void WakeUp() override;
    // Under the lock: appends an entry holding the objects and a reference to the fence (the caller's
    // own when adoptFence: a dying object hands its reference over rather than counting on another
    // thread).
    void QueueRelease(Fence* fence, std::vector<port::gpu::Ref<port::gpu::Object>>&& objects,
                      bool adoptFence);

    port::gpu::Ref<port::gpu::Device> pDevice;
    port::gpu::Ref<port::gpu::Context> pContext;
    ThreadCommandQueue* pCommandQueue;
    bool Deferred = false;
    std::vector<const TextureFormatMapping*> FormatRows; // parallel to the base's formats
    std::array<port::gpu::Ref<port::gpu::SamplerState>, SamplerCount> Samplers;
    std::array<port::gpu::SamplerState*, StageCount> BoundSamplers{};
    std::array<port::gpu::ShaderResourceView*, StageCount> BoundViews{};
    std::vector<ReleasedResources> ReleaseQueue;
    std::vector<DepthStencilSurface*> PendingSurfaces;
    MappedTexture BuiltInMapping;
    std::vector<MappedTexture*> ExtraMappings;
};

} // namespace Lodestone::Render::D3D1x
