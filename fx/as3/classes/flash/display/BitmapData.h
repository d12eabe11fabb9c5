#pragma once
// flash.display.BitmapData: a script bitmap whose pixels live in a drawable image of the renderer,
// made on first use and kept until dispose. Every pixel member converts its arguments, checks them
// and forwards one call to the drawable image, which computes the pixels.
//
// Threading: the movie's script thread. Ownership: the image resource, the current image and the
// library definition are counted. Errors: script errors raised on the instance's machine; a missing
// image (too large, disposed to 0 x 0, no drawable-image context) raises ArgumentError 2015.
#include "fx/as3/classes/flash/display/BitmapImageSource.h"
#include "fx/as3/vm/Class.h"
#include "kernel/RefCount.h"

#include <cstdint>
#include <vector>

namespace Lodestone::Render
{
class DrawableImage;
class Image;
} // namespace Lodestone::Render

namespace Lodestone::Fx
{
class DisplayObjectBase;
class ImageResource;
class MovieDef;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS3::instance
{

class BitmapData : public Instance, public BitmapImageSource
{
public:
    // The largest drawable image: per side and in all.
    static constexpr int32_t MaxSide = 8191;
    static constexpr int64_t MaxPixels = 0xFFFFFF;

    explicit BitmapData(InstanceTraits& traits);
    ~BitmapData() override;
    void AS3Constructor(unsigned argc, const Value* argv) override;

    // What shows the bitmap: the drawable image once there is one (wrapped in a resource of its own),
    // else the library image, else the drawable image made now; null without an image.
    ImageResource* GetImage() const override;
    // The drawable image, made on demand; null when it cannot be made.
    Render::DrawableImage* GetDrawableImage() { return pDrawable ? pDrawable : MakeDrawableImage(); }
    // The drawable image when there already is one, else null: the pixel calls' path.
    Render::DrawableImage* PeekDrawableImage() const { return pDrawable; }
    // A library image becomes the image resource (and the current image) and sets the size.
    void AttachImage(ImageResource* image, MovieDef* definition);
    MovieDef* GetLibraryDef() const { return pLibraryDef.GetPtr(); }
    bool HasImageResource() const { return bool(pImageResource); }
    // A runtime bitmap object now showing this bitmap: it is rebuilt when the image it was given is
    // replaced (a library image by the drawable image of the first pixel operation).
    void AddViewer(Fx::DisplayObjectBase* viewer);

    // The pixel members once the machine has converted their arguments: the image made on demand
    // (ArgumentError 2015 raised and 0 read without one), 0 read and nothing written outside it.
    // Out of line, so a pixel loop calling them directly pays one call each.
    uint32_t GetPixel32(VM& vm, int32_t x, int32_t y);
    uint32_t GetPixel(VM& vm, int32_t x, int32_t y);
    void SetPixel32(VM& vm, int32_t x, int32_t y, uint32_t color);
    void SetPixel(VM& vm, int32_t x, int32_t y, uint32_t color);

    // The image's size when there is an image, else the stored one.
    int32_t GetWidth() const;
    int32_t GetHeight() const;
    void Dispose();

    int32_t Width = 0, Height = 0;
    bool Transparent = true;
    uint32_t FillColor = 0xFFFFFFFFu;

private:
    friend class BitmapDataAccess;
    Render::DrawableImage* MakeDrawableImage();
    void SetCurrentImage(Render::Image* image);
    // Viewers still showing this bitmap, once each; the others are dropped.
    std::vector<Ptr<Fx::DisplayObjectBase>> LiveViewers();
    void ImageReplaced();

    Ptr<ImageResource> pImageResource;
    // Around the drawable image that replaced a library image: the library's stays to start again from.
    Ptr<ImageResource> pDrawableResource;
    Ptr<Render::Image> pImage;
    // pImage when it is a drawable image, else null; set with pImage so pixel calls skip the type check.
    Render::DrawableImage* pDrawable = nullptr;
    Ptr<MovieDef> pLibraryDef;
    // Weak: a bitmap showing this one does not keep it alive, nor the other way round.
    std::vector<WeakPtr<Fx::DisplayObjectBase>> Viewers;
    size_t PruneAt = 16;
};

} // namespace Lodestone::Fx::AS3::instance
