#pragma once
// A renderer image that shows a player's frames: the renderer keeps its texture and, after the player
// requests an update, the image copies the due frame straight into the texture's surfaces on the
// render side.
//
// Threading: made on the main thread by the player; Detach runs on the main thread while the render
// thread may be uploading: the image lock guards the player pointer, so an upload after Detach finds
// no player. Lock order: the image lock, then the player's upload lock.
// Ownership: counted; the player is not held: its owner detaches the image before the player goes.
#include "kernel/Lock.h"
#include "render/Image.h"

#include <cstdint>

namespace Lodestone::Fx::Video
{

class VideoPlayerVix;

class VideoImage : public Render::Image
{
public:
    // format: 200 (Y, U, V surfaces) or 201 (with an alpha surface); use: the image use flags.
    VideoImage(Render::TextureManager* manager, uint32_t format, uint32_t width, uint32_t height,
               uint32_t use, VideoPlayerVix* player);
    ~VideoImage() override;

    // Later updates upload nothing.
    void Detach();
    // The player, read under the image lock by the upload; null after Detach.
    VideoPlayerVix* GetPlayer() const { return pPlayer; }
    Lock* GetImageLock() { return &ImageLock; }
    Render::TextureManager* GetTextureManager() const { return pManager; }

    uint32_t GetFormat() const override { return Format; }
    Render::ImageSize GetSize() const override { return {Width, Height}; }
    unsigned GetMipmapCount() const override { return 1; }
    uint32_t GetUse() const override { return Use; }
    Render::Image* GetUnderlyingImage() override { return this; }

protected:
    Render::TextureManager* pManager;
    uint32_t Format;
    uint32_t Width;
    uint32_t Height;
    uint32_t Use;
    VideoPlayerVix* pPlayer;
    Lock ImageLock;
};

} // namespace Lodestone::Fx::Video
