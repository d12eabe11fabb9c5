#include "fx/media/video/VideoImage.h"

namespace Lodestone::Fx::Video
{

VideoImage::VideoImage(Render::TextureManager* manager, uint32_t format, uint32_t width, uint32_t height,
                       uint32_t use, VideoPlayerVix* player)
    : pManager(manager), Format(format), Width(width), Height(height), Use(use), pPlayer(player)
{
}

VideoImage::~VideoImage() = default;

void VideoImage::Detach()
{
    Lock::Locker hold(&ImageLock);
    pPlayer = nullptr;
}

} // namespace Lodestone::Fx::Video
