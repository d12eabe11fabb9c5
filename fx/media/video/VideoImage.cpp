#include "fx/media/video/VideoImage.h"

#include "fx/media/video/VideoPlayer.h"
#include "render/TextureManager.h"
#include "vix/player/VixMvPly.h"

#include <algorithm>
#include <cstring>

namespace Lodestone::Fx::Video
{

namespace
{

// The bytes of a surface that its rows cover, never past its data.
uint64_t coveredBytes(const Render::ImagePlane& p)
{
    return std::min<uint64_t>(p.Pitch * p.Height, p.DataSize);
}

// Video black: Y 16, U and V 128, alpha 0; a single ARGB surface all 0 (transparent black).
void clearSurfaces(const Render::ImageData& surfaces, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
    {
        Render::ImagePlane p;
        if (!surfaces.GetPlane(i, &p) || !p.pData) continue;
        const int value = count < 3 ? 0 : i == 0 ? 16 : i < 3 ? 128 : 0;
        std::memset(p.pData, value, size_t(coveredBytes(p)));
    }
}

VixMvYuvBuffer bufferOf(const Render::ImagePlane& p)
{
    if (!p.pData || p.Pitch > UINT32_MAX) return {nullptr, 0, 0};
    return {p.pData, uint32_t(std::min<uint64_t>(p.DataSize, UINT32_MAX)), uint32_t(p.Pitch)};
}

// Asks the decoder to skip when the playback clock has run more than a frame ahead of the frame
// just copied. A movie without a frame rate has no frame length and is never skipped.
void paceFrames(VixMvEasyPlayer* easy, const VixMvFrameInfo& frame)
{
    if (frame.FrameRateX1000 == 0 || frame.TimeUnit <= 0) return;
    int64_t count = 0, unit = 0;
    int32_t err = 0;
    easy->GetTime(&count, &unit, &err);
    if (unit <= 0) return;
    const double playbackMs = double(count) / double(unit) * 1000.0;
    const double frameMs = double(frame.Time) / double(frame.TimeUnit) * 1000.0;
    const double intervalMs = 1000.0 / (double(frame.FrameRateX1000) / 1000.0);
    if (playbackMs - frameMs > intervalMs) vixMvPly_RequestFrameSkip(easy->GetCore());
}

} // namespace

VideoImage::VideoImage(Render::TextureManager* manager, uint32_t format, uint32_t width, uint32_t height,
                       uint32_t use, VideoPlayerVix* player)
    : Render::Image(manager), pManager(manager), Format(format), Width(width), Height(height), Use(use),
      pPlayer(player)
{
}

VideoImage::~VideoImage()
{
    // The texture forgets the image before the lock goes: an update the render thread is running
    // finishes first (the texture's manager lock), and none starts later.
    ReplaceTexture(nullptr);
}

void VideoImage::Detach()
{
    Lock::Locker hold(&ImageLock);
    pPlayer = nullptr;
}

bool VideoImage::Update(const Render::ImageData& surfaces)
{
    Lock::Locker image(&ImageLock);
    VideoPlayerVix* player = pPlayer;
    if (!player) return false;
    Lock::Locker upload(player->GetUploadLock());
    const unsigned count = surfaces.GetPlaneCount();
    if (player->ImageNewFlag().exchange(false, std::memory_order_acq_rel))
    {
        clearSurfaces(surfaces, count);
        return true;
    }
    VixMvEasyPlayer* easy = player->GetEasyPlayer();
    int32_t err = 0;
    if (!easy || !easy->IsNextFrameOnTime(&err)) return false;
    Render::ImagePlane planes[4];
    for (unsigned i = 0; i < count && i < 4; ++i)
        surfaces.GetPlane(i, &planes[i]);
    VixMvFrameInfo* info = player->GetFrameInfo();
    int32_t copied = 0;
    if (count < 3)
    {
        const Render::ImagePlane& p = planes[0];
        if (!p.pData || p.Pitch > INT32_MAX) return false;
        copied = easy->CopyFrameARGB32(p.pData, int32_t(p.Pitch),
                                       uint32_t(std::min<uint64_t>(p.DataSize, UINT32_MAX)), info, &err);
    }
    else
    {
        VixMvYuvBuffers buffers{};
        for (unsigned i = 0; i < 3; ++i)
            buffers.Planes[i] = bufferOf(planes[i]);
        if (count >= 4 && player->HasAlpha()) buffers.Planes[3] = bufferOf(planes[3]);
        copied = easy->CopyFrameYUV(&buffers, info, &err);
    }
    if (!copied) return false;
    paceFrames(easy, *info);
    player->FramePresentedFlag().store(true, std::memory_order_release);
    if (player->DeferredPauseFlag().exchange(false, std::memory_order_acq_rel))
    {
        easy->Pause(1, &err);
        player->PausedFlag().store(true, std::memory_order_release);
    }
    return true;
}

bool VideoImage::Decode(Render::ImageData* dest, Render::ImageCopyFunc copy, void* arg) const
{
    (void)copy, (void)arg;
    // Decoding changes no pixels the image holds: it moves the player's frame into dest.
    return dest && const_cast<VideoImage*>(this)->Update(*dest);
}

Render::Texture* VideoImage::GetTexture(Render::TextureManager* manager)
{
    Render::Texture* t = PeekTexture();
    if (t && t->GetManager() == manager)
        return t->GetState() == Render::Texture::State_NeedRecreate ? manager->GetDefaultTexture() : t;
    if (!manager) return nullptr;
    Render::Texture* made = manager->CreateTexture(Format, GetMipmapCount(), GetSize(), Use, this);
    ReplaceTexture(made);
    return made;
}

} // namespace Lodestone::Fx::Video
