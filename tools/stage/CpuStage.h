#pragma once
// The headless stage of the tools: a texture manager whose textures are heap blocks (formats 1, 2, 3
// and 9; 1 and 2 can be made straight from a source and mapped; the video planes 200 and 201 mapped),
// with counters and switches that make creation fail for the tests that share it, and a render queue
// that runs every command, and every image update, at once on the caller over such a manager.
// Threading: the manager belongs to its owner thread (0: any); the queue to the thread that made it.
#include "kernel/Thread.h"
#include "render/TextureManager.h"
#include "render/ThreadCommand.h"
#include "render/image/RawImage.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

namespace LsTools
{

class CpuTexture final : public Lodestone::Render::Texture
{
public:
    using Texture::Texture;

    bool Initialize() override
    {
        using namespace Lodestone::Render;
        ++Initializations;
        if (FailInit)
        {
            SetState(State_InitFailed);
            return false;
        }
        Pixels.Adopt(RawImage::Create(GetFormat(), LevelCount, Size, 0));
        if (!Pixels)
        {
            SetState(State_InitFailed);
            return false;
        }
        SetState(State_Valid);
        if (pImage) Update();
        return true;
    }
    void ReleaseDeviceTexture(bool final) override
    {
        (final ? FinalReleases : Releases)++;
        Pixels.Clear();
    }
    bool UploadRegion(unsigned plane, const Lodestone::Render::ImagePlane& source,
                      const Lodestone::Render::ImageRect& rect) override
    {
        Lodestone::Render::ImagePlane dest;
        if (!Pixels || !Pixels->GetImageData().GetPlane(plane, &dest)) return false;
        for (int32_t y = 0; y < rect.Height(); ++y)
            std::memcpy(dest.pData + y * dest.Pitch, source.pData + y * source.Pitch,
                        size_t(std::min(dest.Pitch, source.Pitch)));
        ++Uploads;
        return true;
    }
    // Each rectangle at its place in level 0, clipped to the texture.
    bool UpdateRegions(const Lodestone::Render::TextureRegionUpdate* updates, unsigned count,
                       unsigned mipLevel) override
    {
        Lodestone::Render::ImagePlane dest;
        ++RegionUpdateCalls;
        if (mipLevel != 0 || !Pixels || !Pixels->GetImageData().GetPlane(0, &dest)) return false;
        const unsigned bpp = Lodestone::Render::ImageData::GetFormatBitsPerPixel(GetFormat()) / 8;
        for (unsigned i = 0; i < count; ++i)
        {
            const Lodestone::Render::ImageRect& r = updates[i].Dest;
            const Lodestone::Render::ImagePlane& src = updates[i].Source;
            const int32_t x1 = std::max(r.x1, 0), y1 = std::max(r.y1, 0);
            const int32_t x2 = std::min<int64_t>(r.x2, dest.Width), y2 = std::min<int64_t>(r.y2, dest.Height);
            for (int32_t y = y1; y < y2; ++y)
                if (x2 > x1)
                    std::memcpy(dest.pData + y * dest.Pitch + size_t(x1) * bpp,
                                src.pData + (y - r.y1) * src.Pitch + size_t(x1 - r.x1) * bpp,
                                size_t(x2 - x1) * bpp);
            ++RegionsUpdated;
        }
        return true;
    }
    bool UploadImage(const Lodestone::Render::ImageData& source) override
    {
        ++Uploads;
        return Pixels && source.CopyPlanesTo(Pixels->GetImageData(), copyBytes);
    }
    // Nearest pixel of 4-byte formats.
    bool Resample(Lodestone::Render::ImageData* dest, const Lodestone::Render::ImageData& source) override
    {
        Lodestone::Render::ImagePlane s, d;
        if (!source.GetPlane(0, &s) || !dest->GetPlane(0, &d)) return false;
        for (uint32_t y = 0; y < d.Height; ++y)
            for (uint32_t x = 0; x < d.Width; ++x)
                std::memcpy(d.pData + y * d.Pitch + x * 4,
                            s.pData + (y * s.Height / d.Height) * s.Pitch + (x * s.Width / d.Width) * 4, 4);
        ++Resamples;
        return true;
    }
    // The top-left pixel of each 2 x 2 block.
    void HalveLevel(const Lodestone::Render::ImagePlane& source, Lodestone::Render::ImagePlane* dest) override
    {
        for (uint32_t y = 0; y < dest->Height; ++y)
            for (uint32_t x = 0; x < dest->Width; ++x)
                std::memcpy(dest->pData + y * dest->Pitch + x * 4,
                            source.pData + 2 * y * source.Pitch + 8 * x, 4);
        ++Halvings;
    }

    static void copyBytes(uint8_t* d, const uint8_t* s, uint64_t n, const Lodestone::Render::ImagePalette*,
                          void*)
    {
        std::memcpy(d, s, size_t(n));
    }

    Lodestone::Ptr<Lodestone::Render::RawImage> Pixels;
    Lodestone::Render::TextureMapping Mapping;
    bool FailInit = false;
    int Initializations = 0, Releases = 0, FinalReleases = 0, Uploads = 0, Resamples = 0, Halvings = 0;
    int RegionUpdateCalls = 0, RegionsUpdated = 0;
};

class CpuTextureManager final : public Lodestone::Render::TextureManager
{
public:
    explicit CpuTextureManager(uint32_t ownerThreadId = 0,
                               Lodestone::Render::TextureManagerWakeup* wakeup = nullptr,
                               Lodestone::Render::TextureManagerObserver* observer = nullptr)
        : TextureManager(ownerThreadId, wakeup, observer)
    {
        using namespace Lodestone::Render;
        const uint32_t mapped = ImageUse_MapRenderThread | ImageUse_MapSimThread;
        const uint32_t direct = ImageUse_InitOnly | mapped;
        for (TextureFormat f :
             {TextureFormat{Image_R8G8B8A8, direct, nullptr}, TextureFormat{Image_B8G8R8A8, direct, nullptr},
              TextureFormat{Image_R8G8B8, 0, nullptr}, TextureFormat{Image_A8, 0, nullptr},
              TextureFormat{Image_Y8_U2_V2, mapped, nullptr},
              TextureFormat{Image_Y8_U2_V2_A8, mapped, nullptr}})
            Formats.PushBack(f);
    }

    // With UpdateAtOnce, an image update asked on the owner thread runs before this returns: a
    // headless run has no frame begin to drain the queue at, and a video frame waits until its image
    // takes it.
    void QueueImageUpdate(Lodestone::Render::Image* image) override
    {
        TextureManager::QueueImageUpdate(image);
        if (UpdateAtOnce && CanCreateTextureCurrentThread()) ProcessQueues();
    }

    Lodestone::Render::Texture* CreateTexture(uint32_t format, unsigned levels,
                                              Lodestone::Render::ImageSize size, uint32_t use,
                                              Lodestone::Render::ImageBase* image) override
    {
        using namespace Lodestone::Render;
        const TextureFormat* f = ChooseTextureFormat(format, use, image);
        if (!f) return nullptr;
        auto* t = new CpuTexture(GetLocks(), f, levels, size, use, image);
        t->FailInit = FailNextInit;
        if (use & ImageUse_GenMipmaps) t->UpdateFlags |= Texture::Update_GenMipmaps;
        ++Created;
        return InitTexture(t, use);
    }
    bool CanMapFormat(const Lodestone::Render::TextureFormat* f) const override
    {
        return MapFormats && f && (f->Caps & Lodestone::Render::ImageUse_MapRenderThread);
    }
    Lodestone::Render::TextureMapping* GetMapping(Lodestone::Render::Texture* t) override
    {
        return &static_cast<CpuTexture*>(t)->Mapping;
    }
    bool MapLevels(Lodestone::Render::TextureMapping* mapping, Lodestone::Render::Texture* t, unsigned first,
                   unsigned count) override
    {
        auto* cpu = static_cast<CpuTexture*>(t);
        ++Maps;
        if (OnMap) OnMap();
        return cpu->Pixels && mapping->Data.InitializeFromLevel(cpu->Pixels->GetImageData(), first, count);
    }
    uint64_t LiveCount() const { return Textures.GetSize(); }
    // The capabilities reported for a format from now on (the alpha format's decide how glyphs are
    // uploaded: 0xC0 mapped, 0x20 by rectangles, 0 through a backing image).
    void SetFormatCaps(uint32_t format, uint32_t caps)
    {
        for (Lodestone::Render::TextureFormat& f : Formats)
            if (f.Format == format) f.Caps = caps;
    }
    // The live textures, for tests that lose one.
    Lodestone::Render::Texture* GetLiveTexture(uint64_t i) const
    {
        return i < Textures.GetSize() ? Textures[i] : nullptr;
    }
    uint64_t PendingCount() const { return PendingTextures.GetSize(); }

    bool FailNextInit = false;
    bool MapFormats = true;
    bool UpdateAtOnce = false;
    std::atomic<int> Created{0};
    std::atomic<int> Maps{0}; // textures mapped
    std::function<void()> OnMap; // called on the mapping thread as each texture is mapped
};

// A render queue that runs every command at once on the caller, over a CpuTextureManager owned by
// the caller's thread: without a back end the CPU runs every command it can, the GPU-only ones
// (draw, applyFilter) change nothing.
class InlineRenderQueue final : public Lodestone::Render::ThreadCommandQueue
{
public:
    InlineRenderQueue() : Id(Lodestone::Thread::GetCurrentThreadId())
    {
        Manager.Adopt(new CpuTextureManager(Id));
        Manager->UpdateAtOnce = true;
    }
    void QueueRenderCommand(const Lodestone::Ptr<Lodestone::Render::ThreadCommand>& command) override
    {
        command->Execute();
    }
    void FillRenderInterfaces(Interfaces& out) override
    {
        out = Interfaces();
        out.pTextureManager = Manager.GetPtr();
        out.RenderThreadId = Id;
    }

    uint32_t Id;
    Lodestone::Ptr<CpuTextureManager> Manager;
};

} // namespace LsTools
