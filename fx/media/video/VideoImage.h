#pragma once
// A renderer image that shows a player's frames: the renderer keeps its texture and, after the player
// requests an update, the texture's update hands the image its surfaces on the render side and the
// image writes the due frame into them: video black first after the texture is made, then each frame
// when it is due (32-bit ARGB into a single surface, else Y, U, V and alpha surfaces).
//
// Threading: made on the main thread by the player; the upload runs on the render thread (the texture
// manager's owner) while the main thread advances the player; Detach runs on the main thread. The
// image lock guards the player pointer, so an upload after Detach finds no player. Lock order: the
// texture manager's lock (held around an update), the image lock, then the player's upload lock.
// Ownership: counted; the player is not held: its owner detaches the image before the player goes.
// Errors: an upload that writes nothing answers false and the texture keeps its pixels.
#include "kernel/Lock.h"
#include "render/image/Image.h"

#include <cstdint>

namespace Lodestone::Fx::Video
{

class VideoPlayerVix;

class VideoImage : public Render::Image
{
public:
    // manager: the texture manager that makes the texture and receives the update requests (may be
    // null: nothing is queued). format: 200 (Y, U, V surfaces) or 201 (with an alpha surface); use:
    // the image use flags.
    VideoImage(Render::TextureManager* manager, uint32_t format, uint32_t width, uint32_t height,
               uint32_t use, VideoPlayerVix* player);
    ~VideoImage() override;

    // Later updates upload nothing.
    void Detach();
    // The player, read under the image lock by the upload; null after Detach.
    VideoPlayerVix* GetPlayer() const { return pPlayer; }
    Lock* GetImageLock() { return &ImageLock; }
    Render::TextureManager* GetTextureManager() const { return pManager; }

    // The frame upload into the texture's surfaces (one ARGB surface, or Y, U, V and maybe alpha):
    // true when it wrote a picture.
    bool Update(const Render::ImageData& surfaces);

    uint32_t GetFormat() const override { return Format; }
    Render::ImageSize GetSize() const override { return {Width, Height}; }
    unsigned GetMipmapCount() const override { return 1; }
    uint32_t GetUse() const override { return Use; }
    Render::Image* GetUnderlyingImage() override { return this; }
    // The texture's update decodes the image into the texture's surfaces: that is the upload.
    bool Decode(Render::ImageData* dest, Render::ImageCopyFunc copy, void* arg) const override;
    // The texture made for the image in manager, created on first use with the image as its source.
    Render::Texture* GetTexture(Render::TextureManager* manager) override;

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
