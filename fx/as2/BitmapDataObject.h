#pragma once
// The script BitmapData instance (type 26): an image resource of the movie, found by linkage name or
// "img://" URL. Once an image is attached, "width" and "height" answer the image's size and
// "rectangle" holds a Rectangle of the size the image had when attached. All three are ReadOnly.
// Errors: a name that finds no image logs a warning and loadBitmap answers Null.
// Threading: the movie's thread.
#include "fx/as2/Object.h"
#include "fx/load/ImageResource.h"
#include "fx/load/MovieDef.h"

namespace Lodestone::Fx::AS2
{

struct ClassRow;

class BitmapDataObject final : public Object
{
public:
    // No image; "width" and "height" ReadOnly placeholders.
    explicit BitmapDataObject(ScriptEnvironment* env);
    int GetObjectType() const override { return ObjectType_BitmapData; }
    bool GetMember(ScriptEnvironment* env, const ASString& name, Value* out) override;
    void Finalize() override;

    // Replaces the image and the definition kept alive with it, and sets "rectangle" again.
    void SetImage(ScriptEnvironment* env, ImageResource* image, MovieDef* def);
    ImageResource* GetImageResource() const { return pImage.GetPtr(); }
    MovieDef* GetMovieDef() const { return pDef.GetPtr(); }

private:
    Ptr<ImageResource> pImage;
    Ptr<MovieDef> pDef;
};

namespace BitmapData
{
// A new instance (one reference for the caller) holding the image that name finds through the
// movie, for the definition of the environment's target; null when nothing is found (logged) or
// the target has no definition.
BitmapDataObject* LoadBitmap(ScriptEnvironment* env, const char* name);
} // namespace BitmapData

extern const ClassRow BitmapDataClassRow;

} // namespace Lodestone::Fx::AS2
