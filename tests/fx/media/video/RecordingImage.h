// Test support for the video glue.
#pragma once

#include "fx/media/video/VideoImage.h"
#include "fx/media/video/VideoPlayer.h"
#include "vix/easy/VixMvEasy.h"

#include <cstdint>
#include <vector>

namespace Lodestone::Fx::Video
{

// Uploads as the renderer's image update does: video black on a new image, else the due frame into
// Y, U and V planes, then the frame-presented flag and a deferred pause; keeps the numbers and planes of
// the frames it took.
class RecordingImage final : public VideoImage
{
public:
    RecordingImage(VideoPlayerVix* player, int32_t width, int32_t height)
        : VideoImage(nullptr, 200, uint32_t(width), uint32_t(height), 16, player), Width(width),
          Y(size_t(width * height)), U(size_t(width * height / 4)), V(size_t(width * height / 4))
    {
    }
    using VideoImage::QueueUpdate;
    bool QueueUpdate() override
    {
        ++Requests;
        Lock::Locker image(GetImageLock());
        VideoPlayerVix* p = GetPlayer();
        if (!p) return false;
        Lock::Locker upload(p->GetUploadLock());
        if (p->ImageNewFlag().exchange(false))
        {
            ++Clears;
            return true;
        }
        int32_t err;
        VixMvEasyPlayer* e = p->GetEasyPlayer();
        if (!e->IsNextFrameOnTime(&err)) return false;
        VixMvYuvBuffers b{};
        b.Planes[0] = {Y.data(), uint32_t(Y.size()), uint32_t(Width)};
        b.Planes[1] = {U.data(), uint32_t(U.size()), uint32_t(Width / 2)};
        b.Planes[2] = {V.data(), uint32_t(V.size()), uint32_t(Width / 2)};
        if (!e->CopyFrameYUV(&b, p->GetFrameInfo(), &err)) return false;
        Frames.push_back(p->GetFrameInfo()->FrameNumber);
        Planes.insert(Planes.end(), Y.begin(), Y.end());
        Planes.insert(Planes.end(), U.begin(), U.end());
        Planes.insert(Planes.end(), V.begin(), V.end());
        p->FramePresentedFlag().store(true);
        if (p->DeferredPauseFlag().exchange(false))
        {
            e->Pause(1, &err);
            p->PausedFlag().store(true);
        }
        return true;
    }

    const int32_t Width;
    int Requests = 0, Clears = 0;
    std::vector<int32_t> Frames;
    std::vector<uint8_t> Planes;
    std::vector<uint8_t> Y, U, V;
};

} // namespace Lodestone::Fx::Video
