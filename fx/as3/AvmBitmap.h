#pragma once
// Bitmaps of the script side (flash.display.Bitmap, type 8): an image placed from a movie or made by
// script, with its binding in its own storage. Bounds and hit tests use the bitmap-data image: a
// rectangle of the image's size at the origin (through the image's own matrix when it has one). A
// bitmap is never a mouse target itself: a hit reports the parent.
//
// Threading: the movie's thread only.
// Ownership: the definition's owner and both images are counted.
// Errors: without an image the bounds are empty and nothing is hit.
#include "fx/as3/AvmDisplayObjBinding.h"
#include "fx/as3/classes/flash/display/BitmapImageSource.h"
#include "fx/core/DisplayObject.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Render
{
class TreeShape;
}

namespace Lodestone::Fx
{

class ImageResource;
class MovieDef;
class Resource;

namespace AS3
{

class AvmBitmapBinding final : public AvmDisplayObjBinding
{
public:
    using AvmDisplayObjBinding::AvmDisplayObjBinding;
    const char* GetDefaultASClassName() const override { return "flash.display.Bitmap"; }
    String GetASClassName() const override { return String(GetDefaultASClassName()); }
    // Bitmaps clear their script object's loaderInfo and keep the references.
    void ReleaseAS3Obj() override;
    // Also gives the Bitmap its BitmapData when it has none and the bitmap an image.
    bool CreateASInstanceIfNeeded(bool executeNow) override;
};

class AvmBitmap final : public DisplayObject, public BitmapImageTarget
{
public:
    // owner: the definition the bitmap comes from (may be null); image: an image resource or null.
    AvmBitmap(MovieDef* owner, Resource* image, AS3::ScriptRoot* root, DisplayObjectBase* parent, int32_t id);
    ~AvmBitmap() override;

    Render::TreeNode* CreateRenderNode(Render::ContextImpl::Context& context) const override;
    CharacterDef* GetCharacterDef() const override { return nullptr; }
    MovieDef* GetResourceMovieDef() const override;
    ImageResource* GetLibraryImage() const override { return LibraryImage.GetPtr(); }
    MovieDef* GetLibraryDef() const override { return Owner.GetPtr(); }
    Object* GetShownBitmapData() const override;
    Render::RectF GetBounds(const Render::Matrix2x4& m) const override;
    Render::RectF GetRectBounds(const Render::Matrix2x4& m) const override { return GetBounds(m); }
    // Inside 0 <= x <= 20 w, 0 <= y <= 20 h, edges included.
    bool PointTestLocal(Render::PointF p, uint8_t mode) const override;
    int GetTopMostMouseEntity(Render::PointF p, TopMostQuery* query) override;

    // The image of the bitmap's BitmapData.
    void SetImage(ImageResource* image) override;
    // Loaded image content: the image resource the bitmap shows.
    void SetImageResource(ImageResource* image) { SetImage(image); }
    // Builds the image-filled rectangle into the current render node; false when the image cannot
    // be made (logged).
    bool RecreateShape();
    ImageResource* GetImage() const { return Image.GetPtr(); }
    ImageResource* GetBitmapDataImage() const { return BitmapDataImage.GetPtr(); }
    // After the bitmap data changed: a new node in the old one's place (the same index of the same
    // container), the bitmap-data image taken from the image field. The new node, or null.
    Render::TreeNode* RecreateRenderNode() override;

    AvmBitmapBinding* GetBitmapBinding() const { return static_cast<AvmBitmapBinding*>(GetBinding()); }

private:
    // The test rectangle in local twips; false without an image.
    bool ImageBounds(Render::RectF* out) const;
    bool BuildShape(Render::TreeShape* node) const;

    Ptr<MovieDef> Owner;
    Ptr<ImageResource> Image;
    Ptr<ImageResource> BitmapDataImage;
    Ptr<ImageResource> LibraryImage;
    // The base destroys the binding in place.
    alignas(AvmBitmapBinding) unsigned char BindingStorage[sizeof(AvmBitmapBinding)];
};

} // namespace AS3
} // namespace Lodestone::Fx
