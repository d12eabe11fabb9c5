#pragma once
// What a flash.display.BitmapData instance is to the drawing classes: the image it draws into, for
// bitmap fills. An object whose record implements this is a BitmapData.
//
// Threading: the movie's script thread. Ownership: the image stays the BitmapData's.
namespace Lodestone::Fx
{
class ImageResource;
class MovieDef;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS3
{

class BitmapImageSource
{
public:
    virtual ~BitmapImageSource() = default;
    // Null when the bitmap has no image (disposed, never made).
    virtual ImageResource* GetImage() const = 0;
};

} // namespace Lodestone::Fx::AS3

namespace Lodestone::Render
{
class TreeNode;
} // namespace Lodestone::Render

namespace Lodestone::Fx::AS3
{
class Object;

// What a flash.display.Bitmap asks of its runtime bitmap object when its bitmap data or look
// changes: the image to draw, then a new render node in the old one's place.
class BitmapImageTarget
{
public:
    virtual ~BitmapImageTarget() = default;
    virtual void SetImage(ImageResource* image) = 0;
    virtual Render::TreeNode* RecreateRenderNode() = 0;
    // The library image the object was made from, or null.
    virtual ImageResource* GetLibraryImage() const = 0;
    virtual MovieDef* GetLibraryDef() const = 0;
    // The BitmapData object the bound Bitmap holds, or null.
    virtual Object* GetShownBitmapData() const = 0;
};

} // namespace Lodestone::Fx::AS3
