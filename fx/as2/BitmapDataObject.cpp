/*
 * Gives script an object that holds a loaded image together with the movie definition it was
 * looked up for. A script call to loadBitmap goes through BitmapData::LoadBitmap, which finds the
 * image, creates the object and hands both references to SetImage. Width and height are then
 * computed from the held image at each read, whereas "rectangle" is a stored member built once by
 * SetImage.
 */
#include "fx/as2/BitmapDataObject.h"

#include "fx/as2/CallRecord.h"
#include "fx/as2/GeometryObjects.h"
#include "fx/as2/Member.h"
#include "fx/as2/ScriptGlobals.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieImpl.h"

namespace Lodestone::Fx::AS2
{

namespace
{

// A missing resource and a resource without an image both give the default size.
Render::ImageSize SizeOf(const ImageResource* resource)
{
    const Render::Image* image = resource ? resource->GetImage() : nullptr;
    return image ? image->GetSize() : Render::ImageSize{};
}

} // namespace

BitmapDataObject::BitmapDataObject(ScriptEnvironment* env) : Object(env->GetGlobals()->GetCollector())
{
    ScriptGlobals* globals = env->GetGlobals();
    const NameContext names = env->GetNameContext();
    SetPrototype(names, globals->GetPrototype(Builtin_BitmapData));
    // These two members hold no value of their own; they make the names exist as read-only
    // members, and GetMember supplies the numbers once an image is set.
    SetMemberDirect(names, globals->GetBuiltin(Builtin_width), Value::GetUnset(), Member::Flag_ReadOnly);
    SetMemberDirect(names, globals->GetBuiltin(Builtin_height), Value::GetUnset(), Member::Flag_ReadOnly);
}

void BitmapDataObject::Finalize()
{
    pImage.Clear();
    pDef.Clear();
    Object::Finalize();
}

bool BitmapDataObject::GetMember(ScriptEnvironment* env, const ASString& name, Value* out)
{
    ScriptGlobals* globals = env->GetGlobals();
    const bool isWidth = name == globals->GetBuiltin(Builtin_width);
    // Without an image even width and height go to the base lookup, which works on the unset
    // members made by the constructor.
    if (!pImage || (!isWidth && name != globals->GetBuiltin(Builtin_height)))
        return Object::GetMember(env, name, out);
    const Render::ImageSize size = SizeOf(pImage.GetPtr());
    out->SetNumber(isWidth ? size.Width : size.Height);
    return true;
}

// The rectangle starts at 0,0 and takes only its extent from the image: x1 = 10, x2 = 74, y1 = 0,
// y2 = 32 gives 0, 0, 64, 32. If the Rectangle object cannot be created, the image and definition
// stay set and the "rectangle" member is left alone.
void BitmapDataObject::SetImage(ScriptEnvironment* env, ImageResource* image, MovieDef* def)
{
    pImage.SetPtr(image);
    pDef.SetPtr(def);
    const Render::Image* picture = image ? image->GetImage() : nullptr;
    const Render::ImageRect r = picture ? picture->GetRect() : Render::ImageRect{};
    ScriptGlobals* globals = env->GetGlobals();
    // No separate holder for the geometry classes: "Rectangle" is looked up in _global.
    Object* rect =
        env->CreateObjectByName(globals->GetGlobalObject(), globals->GetBuiltin(Builtin_Rectangle), 0, -1);
    if (!rect) return;
    const Value values[4] = {Value(int32_t(0)), Value(int32_t(0)), Value(double(float(r.x2 - r.x1))),
                             Value(double(float(r.y2 - r.y1)))};
    RectangleObject::SetValues(env, rect, values);
    Value stored;
    stored.SetObject(rect);
    // The creation reference is given back only once the Value holds the object, which keeps it
    // alive until the member is stored.
    rect->Release();
    SetMemberDirect(env->GetNameContext(), env->CreateString("rectangle"), stored, Member::Flag_ReadOnly);
}

// Returns a new object whose reference the caller must release, or null. A missing movie or image
// is logged; a missing definition or collector gives null without a message.
BitmapDataObject* BitmapData::LoadBitmap(ScriptEnvironment* env, const char* name)
{
    DisplayObject* target = env->GetTarget();
    MovieImpl* movie = env->GetMovie();
    const Ptr<MovieDef> def(target ? target->GetResourceMovieDef() : nullptr);
    Ptr<ImageResource> image;
    // Adopt takes over the reference that GetImageResource returned, so the local pointer releases
    // it on every way out.
    if (movie) image.Adopt(movie->GetImageResource(def.GetPtr(), name));
    if (!image)
    {
        env->LogScriptWarning("BitmapData::LoadBitmap: LoadMovieImageCallback failed to load image \"%s\"",
                              name ? name : "");
        return nullptr;
    }
    if (!def || !env->GetGlobals()->GetCollector()) return nullptr;
    auto* made = new BitmapDataObject(env);
    made->SetImage(env, image.GetPtr(), def.GetPtr());
    return made;
}

namespace
{

// An object made this way has no image until SetImage is called on it.
Object* NewBitmapData(ScriptEnvironment* env)
{
    return env->GetGlobals()->GetCollector() ? new BitmapDataObject(env) : nullptr;
}

void NoConstructorWork(CallRecord&) {}

void LoadBitmapMethod(CallRecord& call)
{
    // Set first, so that a call without a name and a failed load both answer Null.
    call.pResult->SetNull();
    if (call.ArgCount < 1) return;
    const ASString name = call.Arg(0)->ToString(call.pEnv);
    if (BitmapDataObject* made = BitmapData::LoadBitmap(call.pEnv, name.ToCStr()))
    {
        call.pResult->SetObject(made);
        made->Release();
    }
}

constexpr FunctionTableEntry StaticMethods[] = {
    {"loadBitmap", LoadBitmapMethod},
    {nullptr, nullptr},
};

} // namespace

const ClassRow BitmapDataClassRow = {Builtin_BitmapData, NoConstructorWork, NewBitmapData, nullptr, nullptr,
                                     StaticMethods};

} // namespace Lodestone::Fx::AS2
