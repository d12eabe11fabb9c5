// flash.display.BitmapData: argument conversion and checks around the drawable image's operations.
#include "fx/as3/classes/flash/display/BitmapData.h"

#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/NativeSupport.h"
#include "fx/as3/classes/Vector.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/Event.h"
#include "fx/as3/classes/flash/events/EventBinding.h"
#include "fx/as3/classes/flash/filters/RenderFilterHolder.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "fx/as3/classes/flash/geom/GeomHost.h"
#include "fx/as3/classes/flash/utils/ByteArray.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/core/DisplayObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/ImageResource.h"
#include "fx/load/MovieDef.h"
#include "render/Filters.h"
#include "render/TextureManager.h"
#include "render/drawable/DrawableImage.h"
#include "render/drawable/DrawableImageContext.h"
#include "render/image/ImageSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace Lodestone::Fx::AS3
{

using Render::DrawableImage;
using Render::ImageRect;

namespace
{

// Toward zero; NaN gives 0 and values beyond the int32 range the nearest end.
int32_t Truncate(double v)
{
    if (!(v == v)) return 0;
    // The range tests come before the cast because converting a double outside the int32 range is
    // undefined in C++. So 3e9 gives INT32_MAX, and -1.9 reaches the cast and gives -1.
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

// Both sides are tested against MaxSide before they are multiplied, and the product is taken in 64
// bits, so a huge size cannot wrap round and pass as a small one.
bool SizeFits(int64_t w, int64_t h)
{
    return w > 0 && h > 0 && w <= instance::BitmapData::MaxSide && h <= instance::BitmapData::MaxSide &&
           w * h <= instance::BitmapData::MaxPixels;
}

// Walks from the VM to the host, its movie, the movie's drawable context and the texture manager.
// A gap at any step gives null and leaves *format unwritten, so the format may be read only after
// a non-null return.
Render::DrawableImageContext* ContextOf(VM& vm, uint32_t* format)
{
    GeomHost* host = GeomHost::Of(vm);
    MovieImpl* movie = host ? host->GetGeomMovie() : nullptr;
    Render::DrawableImageContext* context = movie ? movie->GetDrawableImageContext() : nullptr;
    if (!context) return nullptr;
    const Render::ThreadCommandQueue::Interfaces ri = context->GetRenderInterfaces();
    if (!ri.pTextureManager) return nullptr;
    *format = ri.pTextureManager->GetDrawableFormat();
    return context;
}

// Hands out rows of R, G, B, A bytes as ARGB pixels.
class RgbaRowsSource final : public Render::DrawablePixelSource
{
public:
    // The bytes are borrowed: they must outlive the source and hold four bytes for each counted
    // pixel.
    RgbaRowsSource(const uint8_t* bytes, uint64_t count) : Bytes(bytes), Count(count) {}
    uint64_t GetCount() const override { return Count; }
    uint32_t Next() override
    {
        // Next does not test for the end, so a reader must take no more than GetCount pixels. The
        // bytes 11 22 33 44 (hex) come out as 0x44112233, alpha moved to the top.
        const uint8_t* p = Bytes + 4 * Index++;
        return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
    }
    const uint8_t* Bytes;
    uint64_t Count;
    uint64_t Index = 0;
};

// A drawable image holding base's pixels, decoded on this thread. A library image lent to the
// drawable image reaches the software path only through a GPU copy (before its first write, and for
// every read of one that is not a 32-bit raw image). Null when base cannot be decoded here.
Ptr<DrawableImage> CopyOfLibraryImage(Render::Image* base, bool transparent, uint32_t format,
                                      Render::DrawableImageContext* context)
{
    // A part of a larger image decodes its whole source: left lent.
    const ImageRect place = base->GetRect();
    if (place.x1 || place.y1) return {};
    Render::ImageCopyFunc convert =
        Render::FindScanlineConvertFunc(Render::Image_R8G8B8A8, base->GetFormat());
    // Without a converter from the stored format to R8G8B8A8 the picture cannot be decoded here;
    // the empty result makes MakeDrawableImage lend it instead.
    if (!convert) return {};
    const Render::ImageSize size = base->GetSize();
    // The cast comes first so that the whole product is computed in size_t. Rows are packed with a
    // pitch of width * 4, which lets RgbaRowsSource read them as one unbroken run.
    std::vector<uint8_t> rows(size_t(size.Width) * size.Height * 4);
    Render::ImageData data;
    data.Initialize(Render::Image_R8G8B8A8, size.Width, size.Height, uint64_t(size.Width) * 4, rows.data());
    if (!base->Decode(&data, convert, nullptr)) return {};
    Ptr<DrawableImage> made;
    // The fill colour of 0 is only a start value, since the SetPixels call below covers the full
    // image.
    made.Adopt(new DrawableImage(format, size, transparent, 0, context));
    RgbaRowsSource source(rows.data(), uint64_t(size.Width) * size.Height);
    (void)made->SetPixels({0, 0, int32_t(size.Width), int32_t(size.Height)}, &source);
    return made;
}

// Whether a library image keeps an alpha channel: pictures stored without one give opaque bitmaps.
bool LibraryImageHasAlpha(Render::Image* base)
{
    // The mask drops everything but the format code, so flag bits do not defeat the comparison.
    // Formats not listed, whatever they are, count as having alpha.
    switch (base->GetFormat() & Render::ImageFormat_CodeMask)
    {
    case Render::Image_R8G8B8:
    case Render::Image_B8G8R8:
    case Render::Image_X1R5G5B5:
    case Render::Image_Y8_U2_V2:
        return false;
    default:
        return true;
    }
}

} // namespace

namespace instance
{

BitmapData::BitmapData(InstanceTraits& traits) : Instance(traits) {}

BitmapData::~BitmapData() = default;

// Settles the size, transparency and fill colour but makes no image; MakeDrawableImage does that
// when pixels are first needed. A size that is positive yet beyond the limits in SizeFits is
// therefore accepted here, and the later pixel call raises 2015.
void BitmapData::AS3Constructor(unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    if (argc < 2)
    {
        Classes::ThrowArgumentError(vm, 1063);
        return;
    }
    int32_t w = 0, h = 0;
    // A side that cannot be converted ends construction before any field has changed.
    if (!argv[0].ToInt32(w) || !argv[1].ToInt32(h)) return;
    if (!pImageResource)
    {
        // A script class bound to an exported image takes that image.
        const ASString name = GetTraits().GetQualifiedName(true);
        // The plain class is bound to no symbol, so only script subclasses go through the lookup
        // and can cause the message below.
        if (std::string_view(name.ToCStr()) != "flash.display.BitmapData")
        {
            GeomHost* host = GeomHost::Of(vm);
            MovieImpl* movie = host ? host->GetGeomMovie() : nullptr;
            MovieDef* def = movie ? movie->GetMovieDef() : nullptr;
            uint32_t id = 0;
            CharacterCreateRecord symbol;
            // An id of 0 counts as not found. In that case symbol stays as it was default-made,
            // and the resource test below decides on that.
            if (def && def->GetContent() &&
                def->GetContent()->FindSymbolOfClass(String(name.ToCStr()), &id) && id)
                symbol = def->GetCharacterCreateInfo(id);
            if (IsImageResource(symbol.pResource))
                AttachImage(static_cast<ImageResource*>(symbol.pResource), symbol.pResourceDef);
            else
            {
                char text[512];
                const int n = std::snprintf(text, sizeof(text), "Attaching a bitmap with class '%s' failed\n",
                                            name.ToCStr());
                // snprintf returns the length the full text would have had, not what fitted. For a
                // text of 600 characters n is 600, and the clamp passes on the 511 that the buffer
                // holds.
                if (n > 0) vm.Output(2, text, std::min(size_t(n), sizeof(text) - 1));
            }
        }
    }
    // The picture's size replaces the arguments before the check below, so a subclass bound to an
    // image can be constructed with 0, 0.
    if (pImageResource && pImageResource->GetImage())
    {
        const Render::ImageSize s = pImageResource->GetImage()->GetSize();
        w = int32_t(std::min<uint32_t>(s.Width, INT32_MAX));
        h = int32_t(std::min<uint32_t>(s.Height, INT32_MAX));
    }
    if (w <= 0 || h <= 0)
    {
        Classes::ThrowArgumentError(vm, 2015);
        return;
    }
    Width = w;
    Height = h;
    if (argc > 2) Transparent = argv[2].ToBoolean();
    // The default is opaque white in ARGB. If the fourth argument fails to convert, the size and
    // transparency are already stored and FillColor keeps its earlier value.
    uint32_t fill = 0xFFFFFFFFu;
    if (argc > 3 && !argv[3].ToUInt32(fill)) return;
    FillColor = fill;
}

// Binds the bitmap to a library image and holds a reference to the definition it came from. A null
// image clears the current one but leaves Width and Height as they were.
void BitmapData::AttachImage(ImageResource* image, MovieDef* definition)
{
    pImageResource = Ptr<ImageResource>(image);
    SetCurrentImage(image ? image->GetImage() : nullptr);
    pLibraryDef = Ptr<MovieDef>(definition);
    if (Render::Image* i = pImage.GetPtr())
    {
        Width = int32_t(std::min<uint32_t>(i->GetSize().Width, INT32_MAX));
        Height = int32_t(std::min<uint32_t>(i->GetSize().Height, INT32_MAX));
    }
}

// The one place that sets pImage and pDrawable, which keeps them in step: pDrawable is non-null
// exactly when the current image is a drawable one. The pixel calls test pDrawable alone, so
// changing pImage by itself would leave them working on the old image.
void BitmapData::SetCurrentImage(Render::Image* image)
{
    pImage = Ptr<Render::Image>(image);
    pDrawable = image && image->GetImageType() == Render::ImageType_Drawable
                    ? static_cast<DrawableImage*>(image)
                    : nullptr;
}

// Gives the bitmap pixels of its own. Without a library image that is a new surface filled with
// FillColor; with one it is a decoded copy or, failing that, a drawable image that borrows the
// library picture. Null means a size outside the limits or no drawable context.
Render::DrawableImage* BitmapData::MakeDrawableImage()
{
    if (pDrawable) return pDrawable;
    Render::Image* base = pImageResource ? pImageResource->GetImage() : nullptr;
    int64_t w = Width, h = Height;
    // A library image decides the size, whatever Width and Height say. That is how a disposed
    // bitmap with both at 0 can start again from its picture.
    if (base) w = base->GetSize().Width, h = base->GetSize().Height;
    // A 0 x 0 bitmap (disposed without a library image) has no image: no empty texture is made.
    if (!SizeFits(w, h)) return nullptr;
    uint32_t format = 0;
    Render::DrawableImageContext* context = ContextOf(GetVM(), &format);
    if (!context) return nullptr;
    Ptr<DrawableImage> made;
    if (!base)
        made.Adopt(new DrawableImage(format, {uint32_t(w), uint32_t(h)}, Transparent, FillColor, context));
    else
    {
        // The library picture comes as it is stored, its transparency included.
        const bool transparent = LibraryImageHasAlpha(base);
        if (!(made = CopyOfLibraryImage(base, transparent, format, context)))
            made.Adopt(new DrawableImage(transparent, base, context));
    }
    // This has to precede ImageReplaced. That call asks GetImage for what to show, and while
    // pDrawable is unset GetImage still answers with the library image, so viewers would be handed
    // the old picture.
    SetCurrentImage(made.GetPtr());
    // Bitmaps shown before this drew the library image: they now draw these pixels.
    if (base) ImageReplaced();
    // pImage now shares ownership, so the plain pointer stays valid after made goes out of scope,
    // until the current image is changed.
    return made.GetPtr();
}

// Viewers are held weakly, so being shown keeps no display object alive. Only a repeat of the
// latest entry is caught here; other duplicates wait for LiveViewers.
void BitmapData::AddViewer(Fx::DisplayObjectBase* viewer)
{
    if (!viewer) return;
    if (!Viewers.empty())
        if (Ptr<Fx::DisplayObjectBase> last = Viewers.back().GetPtr(); last.GetPtr() == viewer) return;
    if (Viewers.size() >= PruneAt)
    {
        // Pruned when the list doubled, so many bitmaps sharing one bitmap stay linear to register.
        LiveViewers();
        // With 40 live viewers the next pruning waits for 80 entries; with 3 it waits for 16, the
        // lower bound, so short lists are not pruned over and over.
        PruneAt = std::max<size_t>(16, Viewers.size() * 2);
    }
    Viewers.emplace_back(viewer);
}

// Returns the viewers that still exist and still show this bitmap, each once, and rewrites Viewers
// to the same set. The result holds strong references, so no viewer can go away while a caller
// works through it.
std::vector<Ptr<Fx::DisplayObjectBase>> BitmapData::LiveViewers()
{
    std::vector<Ptr<Fx::DisplayObjectBase>> live;
    live.reserve(Viewers.size());
    for (WeakPtr<Fx::DisplayObjectBase>& weak : Viewers)
    {
        Ptr<Fx::DisplayObjectBase> viewer = weak.GetPtr();
        // A viewer that is gone gives a null pointer, which the cast passes through, so one test
        // covers dead viewers and objects that are not image targets.
        auto* target = dynamic_cast<BitmapImageTarget*>(viewer.GetPtr());
        if (target && target->GetShownBitmapData() == this) live.push_back(std::move(viewer));
    }
    // Sorting by address only brings duplicates together, since std::unique removes neighbours
    // alone. The order of registration is lost.
    std::sort(live.begin(), live.end(), [](const auto& a, const auto& b) { return a.GetPtr() < b.GetPtr(); });
    live.erase(std::unique(live.begin(), live.end()), live.end());
    Viewers.clear();
    for (const Ptr<Fx::DisplayObjectBase>& viewer : live)
        Viewers.emplace_back(viewer.GetPtr());
    return live;
}

void BitmapData::ImageReplaced()
{
    if (Viewers.empty()) return;
    // Fetched once so that all viewers get the same resource.
    ImageResource* image = GetImage();
    for (const Ptr<Fx::DisplayObjectBase>& viewer : LiveViewers())
    {
        auto* target = dynamic_cast<BitmapImageTarget*>(viewer.GetPtr());
        // target needs no null test: LiveViewers kept only objects that passed this same cast.
        target->SetImage(image);
        target->RecreateRenderNode();
    }
}

// Const to callers, yet it may create the drawable image and a resource wrapper around it, hence
// the const_cast. An untouched library image is returned as it is; a bitmap without one keeps the
// wrapper in pImageResource; a library bitmap with changed pixels keeps it in pDrawableResource,
// so the original stays available.
ImageResource* BitmapData::GetImage() const
{
    auto* self = const_cast<BitmapData*>(this);
    // A library image is shown as it is until a pixel operation gives the bitmap pixels of its own.
    if (pImageResource && !pDrawable) return pImageResource.GetPtr();
    DrawableImage* image = self->GetDrawableImage();
    if (!image) return nullptr;
    if (!pImageResource)
    {
        self->pImageResource.Adopt(new ImageResource(image));
        return pImageResource.GetPtr();
    }
    // True on later calls for a bitmap without a library image, whose pImageResource is the
    // wrapper stored by the branch above.
    if (pImageResource->GetImage() == image) return pImageResource.GetPtr();
    // The wrapper is renewed only when the drawable image has changed, so repeated calls return
    // the same resource.
    if (!pDrawableResource || pDrawableResource->GetImage() != image)
        self->pDrawableResource.Adopt(new ImageResource(image));
    return pDrawableResource.GetPtr();
}

// The current image has the say; Width is used only while there is none, such as before the first
// pixel call or after Dispose, when it is 0.
int32_t BitmapData::GetWidth() const
{
    return pImage ? int32_t(std::min<uint32_t>(pImage->GetSize().Width, INT32_MAX)) : Width;
}

int32_t BitmapData::GetHeight() const
{
    return pImage ? int32_t(std::min<uint32_t>(pImage->GetSize().Height, INT32_MAX)) : Height;
}

namespace
{
// The image of a bitmap's first pixel call, or ArgumentError 2015: off the pixel loops' path.
DrawableImage* MadeImage(VM& vm, BitmapData& b)
{
    DrawableImage* image = b.GetDrawableImage();
    if (!image) Classes::ThrowArgumentError(vm, 2015);
    return image;
}

// Kept out of line so that the common path in GetPixel32 stays small. When no image can be made,
// 2015 has been raised and the 0 returned is not a pixel.
[[gnu::noinline, gnu::cold]] uint32_t GetPixel32Unmade(VM& vm, BitmapData& b, int32_t x, int32_t y)
{
    DrawableImage* image = MadeImage(vm, b);
    return image ? image->GetPixel32(x, y) : 0;
}

template <bool Alpha>
[[gnu::noinline, gnu::cold]] void SetPixelUnmade(VM& vm, BitmapData& b, int32_t x, int32_t y, uint32_t color)
{
    DrawableImage* image = MadeImage(vm, b);
    if (!image) return;
    if constexpr (Alpha)
        image->SetPixel32(x, y, color);
    else
        image->SetPixel(x, y, color);
}
} // namespace

// The drawable image bounds-checks each pixel and serves runs of them from its movie-thread copy.
uint32_t BitmapData::GetPixel32(VM& vm, int32_t x, int32_t y)
{
    // With an image at hand vm is not touched; it is needed only on the other path, which may have
    // to raise an error.
    if (DrawableImage* image = pDrawable) [[likely]]
        return image->GetPixel32(x, y);
    return GetPixel32Unmade(vm, *this, x, y);
}

uint32_t BitmapData::GetPixel(VM& vm, int32_t x, int32_t y)
{
    // Drops the alpha byte: 0x80112233 becomes 0x00112233.
    return GetPixel32(vm, x, y) & 0x00FFFFFFu;
}

void BitmapData::SetPixel32(VM& vm, int32_t x, int32_t y, uint32_t color)
{
    if (DrawableImage* image = pDrawable) [[likely]]
        return image->SetPixel32(x, y, color);
    SetPixelUnmade<true>(vm, *this, x, y, color);
}

void BitmapData::SetPixel(VM& vm, int32_t x, int32_t y, uint32_t color)
{
    if (DrawableImage* image = pDrawable) [[likely]]
        return image->SetPixel(x, y, color);
    SetPixelUnmade<false>(vm, *this, x, y, color);
}

// Frees the pixels and leaves a 0 x 0 bitmap. Without a library image MakeDrawableImage then
// refuses that size, so later pixel calls raise 2015 and a second Dispose returns early. With one,
// the next pixel call starts again from the stored picture.
void BitmapData::Dispose()
{
    // Asking for the drawable image may make one first, for a bitmap whose pixels were never
    // touched.
    DrawableImage* image = GetDrawableImage();
    if (!image) return;
    image->Dispose();
    // The wrapper GetImage made around this image goes with it: a later image made from a disposed
    // one would draw nothing yet count as an image. A library image stays to start again from.
    if (pImageResource && pImageResource->GetImage() == image) pImageResource.Clear();
    pDrawableResource.Clear();
    // Comes after the wrapper comparison above because it gives up pImage's reference; image must
    // not be used from here on.
    SetCurrentImage(nullptr);
    Width = Height = 0;
}

} // namespace instance

namespace Classes
{

namespace
{

using namespace EventBinding;
using instance::BitmapData;

BitmapData* Self(const Value& self)
{
    return NativeOf<BitmapData>(self);
}

// The receiver of a pixel call: the traits' known cast first, so a pixel loop skips the checked one.
BitmapData* PixelSelf(const Value& self)
{
    Object* object = ObjectOf(self);
    // The static_cast below is valid only because the traits have confirmed this exact cast. Other
    // receivers go through the checked lookup, which may give null.
    if (object && object->GetTraits().IsKnownCast(typeid(BitmapData))) [[likely]]
        return static_cast<BitmapData*>(object);
    return Self(self);
}

BitmapData* AsBitmapData(const Value& v)
{
    return dynamic_cast<BitmapData*>(ObjectOf(v));
}

// A value that fails to convert gives 0, and the conversion may leave an exception pending.
// Callers that must not go on after a failure test vm.IsException themselves.
int32_t IntArg(const Value& v)
{
    if (v.GetKind() == Value::kInt) return v.AsInt();
    int32_t i = 0;
    return v.ToInt32(i) ? i : 0;
}

uint32_t UIntArg(const Value& v)
{
    if (v.GetKind() == Value::kUInt) return v.AsUInt();
    uint32_t u = 0;
    return v.ToUInt32(u) ? u : 0;
}

// {trunc(x), trunc(y), trunc(x + width), trunc(y + height)}.
ImageRect RectOf(const instance::Rectangle& r)
{
    // The far edges are truncated after the addition, not the width by itself. For X 0.6 and Width
    // 1.6 the edges are 0 and trunc(2.2) = 2, two pixels wide, where truncating the width would
    // give one.
    return {Truncate(r.X), Truncate(r.Y), Truncate(r.X + r.Width), Truncate(r.Y + r.Height)};
}

// The rect clipped to the image; empty when nothing is left.
ImageRect Clip(const ImageRect& r, int32_t w, int32_t h)
{
    // On a 10 x 10 image {-2, 3, 5, 20} becomes {0, 3, 5, 10}. A rectangle fully to the right,
    // {12, 0, 15, 5}, gives x1 12 and x2 10 and is returned as all zeros, so callers can multiply
    // width by height without meeting a negative side.
    ImageRect c{std::max(r.x1, 0), std::max(r.y1, 0), std::min(r.x2, w), std::min(r.y2, h)};
    if (c.x2 <= c.x1 || c.y2 <= c.y1) return {};
    return c;
}

bool IsEmpty(const ImageRect& r)
{
    return r.x2 <= r.x1 || r.y2 <= r.y1;
}

// The image of the receiver; ArgumentError 2015 when there is none.
DrawableImage* ImageOrThrow(VM& vm, BitmapData& b)
{
    DrawableImage* image = b.GetDrawableImage();
    if (!image) ThrowArgumentError(vm, 2015);
    return image;
}

// source, rect and point of the members that copy from a source; 2007 for any null.
struct SourceArgs
{
    BitmapData* Source = nullptr;
    ImageRect Rect;
    int32_t X = 0, Y = 0;
};

// Reads argv[0] to argv[2] without a count, so members registered with RestMethod must check argc
// first. On false an error has been raised and out is not fit for use, though Source may already
// be set.
bool ReadSource(VM& vm, const Value* argv, SourceArgs& out)
{
    out.Source = AsBitmapData(argv[0]);
    auto* rect = Geom::As<instance::Rectangle>(argv[1]);
    auto* point = Geom::As<instance::Point>(argv[2]);
    if (!out.Source || !rect || !point)
    {
        ThrowArgumentError(vm, 2007);
        return false;
    }
    out.Rect = RectOf(*rect);
    out.X = Truncate(point->X);
    out.Y = Truncate(point->Y);
    return true;
}

// Both images, or 2015.
bool BothImages(VM& vm, BitmapData& dest, BitmapData& source, DrawableImage*& d, DrawableImage*& s)
{
    // On false either output may be null. On true both may be the same image, when a bitmap is its
    // own source.
    d = dest.GetDrawableImage();
    s = source.GetDrawableImage();
    if (d && s) return true;
    ThrowArgumentError(vm, 2015);
    return false;
}

SPtr<Object> MakeRect(VM& vm, double x, double y, double w, double h)
{
    return Geom::Make(vm, "flash.geom.Rectangle", {x, y, w, h});
}

// A new plain BitmapData (a subclass's library binding is not carried over), its state copied,
// the source copied in; null (with 2015 raised) when either image is missing.
SPtr<BitmapData> CloneOf(VM& vm, BitmapData& b)
{
    Value made;
    // The plain class's traits are asked for directly instead of b's own, and no constructor
    // arguments are passed, so the fields have to be filled in by hand below.
    if (ClassTraits* plain = vm.GetClassTraitsByInfo(BitmapDataType))
        plain->GetInstanceTraits().MakeObject(made);
    auto* copy = dynamic_cast<BitmapData*>(ObjectOf(made));
    if (!copy)
    {
        if (!vm.IsException()) ThrowMemoryError(vm);
        return {};
    }
    // Takes its own reference, so the copy outlives the local value made when it is returned.
    SPtr<BitmapData> held(copy);
    // These four fields must be set before the copy's image is asked for, because
    // MakeDrawableImage takes size, transparency and fill from them.
    copy->Width = b.GetWidth();
    copy->Height = b.GetHeight();
    copy->Transparent = b.Transparent;
    copy->FillColor = b.FillColor;
    DrawableImage* source = b.GetDrawableImage();
    // The copy's image is made only if the source has one. A disposed bitmap without a library
    // image has none, so cloning it raises 2015.
    DrawableImage* dest = source ? copy->GetDrawableImage() : nullptr;
    if (!source || !dest)
    {
        ThrowArgumentError(vm, 2015);
        return {};
    }
    // Covers the full area with no alpha source and no merging.
    dest->CopyPixels(source, {0, 0, copy->Width, copy->Height}, 0, 0, nullptr, nullptr, false);
    return held;
}

// ---- pixel streams

// Writes with the array's writeInt: its position, its byte order.
class ByteArraySink final : public Render::DrawablePixelSink
{
public:
    // Refers to the array without holding it; GetPixels keeps the array alive in its holder value
    // meanwhile.
    explicit ByteArraySink(instance::ByteArray& bytes) : Bytes(bytes) {}
    void Append(uint32_t c) override
    {
        // After one failed write the rest of the pixels are ignored, so the image can finish its
        // run without repeating the failure for each pixel.
        if (Failed) return;
        uint8_t b[4];
        // For 0xAABBCCDD a little-endian array receives DD CC BB AA and a big-endian one AA BB CC
        // DD.
        if (Bytes.IsLittleEndian())
            b[0] = uint8_t(c), b[1] = uint8_t(c >> 8), b[2] = uint8_t(c >> 16), b[3] = uint8_t(c >> 24);
        else
            b[0] = uint8_t(c >> 24), b[1] = uint8_t(c >> 16), b[2] = uint8_t(c >> 8), b[3] = uint8_t(c);
        Failed = !Bytes.WriteBytes(b, 4);
    }
    instance::ByteArray& Bytes;
    bool Failed = false;
};

// Reads with the array's readInt; offers only the whole pixels the array still holds, so a short
// array stops the copy there and its end-of-file error is raised afterwards.
class ByteArraySource final : public Render::DrawablePixelSource
{
public:
    // With 10 pixels wanted and 37 bytes left, Count is 37 / 4 = 9 and Short is true. The one odd
    // byte is not read.
    ByteArraySource(instance::ByteArray& bytes, uint64_t wanted)
        : Bytes(bytes), Count(std::min<uint64_t>(wanted, bytes.GetAvailable() / 4)), Short(Count < wanted)
    {
    }
    uint64_t GetCount() const override { return Count; }
    uint32_t Next() override
    {
        // Zeroed first, so a read that delivers nothing gives pixel 0 and not stray memory.
        uint8_t b[4] = {};
        (void)Bytes.ReadBytes(b, 4);
        if (Bytes.IsLittleEndian())
            return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    }
    instance::ByteArray& Bytes;
    // Count must stay declared before Short: members are initialised in declaration order, and
    // Short is computed from Count.
    uint64_t Count;
    bool Short;
};

// Stores pixels one by one from index 0. GetVector resizes the vector first, so these writes fill
// elements that already exist, and a failed store stops the rest.
class VectorSink final : public Render::DrawablePixelSink
{
public:
    explicit VectorSink(instance::TypedVector<uint32_t>& v) : V(v) {}
    void Append(uint32_t c) override
    {
        if (Failed) return;
        Value e;
        e.SetUInt32(c);
        Failed = !V.GetStore().SetAt(Index++, e, V.GetElementClass());
    }
    instance::TypedVector<uint32_t>& V;
    uint32_t Index = 0;
    bool Failed = false;
};

// One element per pixel from index 0; 0 past the end.
class VectorSource final : public Render::DrawablePixelSource
{
public:
    // The count is the number of pixels wanted, not the vector's length. For four pixels and a
    // vector of three elements the last pixel is written as 0.
    VectorSource(const instance::TypedVector<uint32_t>& v, uint64_t wanted) : V(v), Count(wanted) {}
    uint64_t GetCount() const override { return Count; }
    uint32_t Next() override
    {
        const uint64_t i = Index++;
        return i < V.GetStore().GetLength() ? V.GetStore().At(i) : 0;
    }
    const instance::TypedVector<uint32_t>& V;
    uint64_t Count;
    uint64_t Index = 0;
};

// Matches Vector.<uint> alone; a vector of another element type gives null, which SetVector
// reports as a type error.
instance::TypedVector<uint32_t>* AsUIntVector(const Value& v)
{
    return dynamic_cast<instance::TypedVector<uint32_t>*>(ObjectOf(v));
}

// ---- members

void GetWidth(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    if (BitmapData* b = Self(self)) r.Set(b->GetWidth());
}

void GetHeight(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    if (BitmapData* b = Self(self)) r.Set(b->GetHeight());
}

void GetRect(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    BitmapData* b = Self(self);
    if (!b) return;
    if (SPtr<Object> r = MakeRect(vm, 0, 0, b->GetWidth(), b->GetHeight())) result.SetObject(r.GetPtr());
}

void GetTransparent(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    BitmapData* b = Self(self);
    if (!b) return;
    // The answer comes from the image and not from the Transparent field, because a library
    // picture brings its own transparency. Asking therefore makes the drawable image if there was
    // none.
    if (DrawableImage* image = ImageOrThrow(vm, *b)) r.Set(image->IsTransparent());
}

// Checks run in a fixed order: null arguments give 2007, bitmaps without an image 2015, and a
// filter that does not suit the transparency 2077. An unsupported filter only writes a message and
// leaves the pixels unchanged.
void ApplyFilter(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    BitmapData* b = Self(self);
    if (!b) return;
    SourceArgs s;
    if (!ReadSource(vm, argv, s)) return;
    auto* holder = dynamic_cast<RenderFilterHolder*>(ObjectOf(argv[3]));
    // Tells a null filter, which is an error, from an object that is no filter, which falls
    // through to the message below with holder null.
    if (!ObjectOf(argv[3]))
    {
        ThrowArgumentError(vm, 2007);
        return;
    }
    DrawableImage *dest = nullptr, *source = nullptr;
    if (!BothImages(vm, *b, *s.Source, dest, source)) return;
    static const char Unsupported[] =
        "The method BitmapData::applyFilter (unsupported filter type) is not implemented\n";
    Render::Filter* filter = holder ? holder->GetRenderFilter() : nullptr;
    if (!filter)
    {
        vm.Output(2, Unsupported, sizeof(Unsupported) - 1);
        return;
    }
    switch (filter->GetFilterType())
    {
    case Render::Filter_Blur:
    case Render::Filter_ColorMatrix:
        break;
    case Render::Filter_DropShadow:
    case Render::Filter_Glow:
    case Render::Filter_Bevel:
        // Shadow, glow and bevel are accepted only on a destination with an alpha channel.
        if (!dest->IsTransparent())
        {
            ThrowArgumentError(vm, 2077);
            return;
        }
        break;
    case Render::Filter_DisplacementMap:
        // A displacement map needs source and destination to agree on transparency; either both
        // have it or neither does.
        if (dest->IsTransparent() != source->IsTransparent())
        {
            ThrowArgumentError(vm, 2077);
            return;
        }
        break;
    default:
        vm.Output(2, Unsupported, sizeof(Unsupported) - 1);
        return;
    }
    dest->ApplyFilter(source, s.Rect, s.X, s.Y, filter);
}

void Clone(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    if (BitmapData* b = Self(self))
        if (SPtr<BitmapData> copy = CloneOf(vm, *b)) result.SetObject(static_cast<GcObject*>(copy.GetPtr()));
}

void ColorTransform(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    BitmapData* b = Self(self);
    if (!b) return;
    auto* rect = Geom::As<instance::Rectangle>(argv[0]);
    auto* ct = Geom::As<instance::ColorTransform>(argv[1]);
    if (!rect || !ct)
    {
        ThrowArgumentError(vm, 2077);
        return;
    }
    if (DrawableImage* image = ImageOrThrow(vm, *b))
        image->ColorTransform(RectOf(*rect), instance::ColorTransform::ToRenderCxform(ct));
}

// Answers with a number when the sizes differ and with a new BitmapData otherwise. Width is tested
// first, so 10 x 5 against 12 x 7 gives -3, not -4.
void Compare(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value* argv)
{
    result = Value();
    BitmapData* b = Self(self);
    if (!b) return;
    BitmapData* other = AsBitmapData(argv[0]);
    if (!other)
    {
        ThrowArgumentError(vm, 2007);
        return;
    }
    if (b->GetWidth() != other->GetWidth())
    {
        result.SetInt(-3);
        return;
    }
    if (b->GetHeight() != other->GetHeight())
    {
        result.SetInt(-4);
        return;
    }
    DrawableImage* second = other->GetDrawableImage();
    if (!second)
    {
        ThrowArgumentError(vm, 2015);
        return;
    }
    // The clone serves as a destination of the right size and kind. Its success also shows that
    // both it and this bitmap have images, so the next line can use them untested.
    SPtr<BitmapData> copy = CloneOf(vm, *b);
    if (!copy) return;
    copy->GetDrawableImage()->Compare(b->GetDrawableImage(), second);
    result.SetObject(static_cast<GcObject*>(copy.GetPtr()));
}

void CopyChannel(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    BitmapData* b = Self(self);
    SourceArgs s;
    if (!b || !ReadSource(vm, argv, s)) return;
    DrawableImage *dest = nullptr, *source = nullptr;
    if (BothImages(vm, *b, *s.Source, dest, source))
        dest->CopyChannel(source, s.Rect, s.X, s.Y, UIntArg(argv[3]), UIntArg(argv[4]));
}

void CopyPixels(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    BitmapData* b = Self(self);
    SourceArgs s;
    if (!b || !ReadSource(vm, argv, s)) return;
    DrawableImage *dest = nullptr, *source = nullptr;
    if (!BothImages(vm, *b, *s.Source, dest, source)) return;
    // The alpha source is optional, and a value that is not a BitmapData counts as none. A real
    // BitmapData without an image is an error instead of being ignored.
    BitmapData* alpha = argc > 3 ? AsBitmapData(argv[3]) : nullptr;
    DrawableImage* alphaImage = nullptr;
    if (alpha && !(alphaImage = alpha->GetDrawableImage()))
    {
        ThrowArgumentError(vm, 2015);
        return;
    }
    // A rectangle used as a point: only x1 and y1 are filled in. It is passed on only together
    // with an alpha image.
    ImageRect alphaPoint{};
    if (auto* p = argc > 4 ? Geom::As<instance::Point>(argv[4]) : nullptr)
        alphaPoint.x1 = Truncate(p->X), alphaPoint.y1 = Truncate(p->Y);
    const bool mergeAlpha = argc > 5 && argv[5].ToBoolean();
    dest->CopyPixels(source, s.Rect, s.X, s.Y, alphaImage, alphaImage ? &alphaPoint : nullptr, mergeAlpha);
}

void Dispose(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value*)
{
    if (BitmapData* b = Self(self)) b->Dispose();
}

// The blend names and their codes; anything else (null too) is 0.
uint32_t BlendCode(VM& vm, const Value& v)
{
    if (IsNothing(v)) return 0;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!v.ToString(text)) return 0;
    static const char* const Names[] = {"normal", "layer",      "multiply", "screen",   "lighten",
                                        "darken", "difference", "add",      "subtract", "invert",
                                        "alpha",  "erase",      "overlay",  "hardlight"};
    // The code is the position plus one, so that 0 stays free for no known name: "normal" is 1,
    // "add" is 8 and "hardlight" is 14. Reordering the list would change the codes handed to the
    // image.
    for (uint32_t i = 0; i < std::size(Names); ++i)
        if (std::string_view(text.ToCStr()) == Names[i]) return i + 1;
    return 0;
}

// Takes a bitmap or a display object as source and raises 1508 for anything else. The optional
// matrix, colour transform, blend mode and clip are read before the source's kind is looked at, so
// both paths share them.
void Draw(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    BitmapData* b = Self(self);
    if (!b) return;
    Object* source = ObjectOf(argv[0]);
    if (!source)
    {
        ThrowArgumentError(vm, 1508);
        return;
    }
    Render::Matrix2x4 m;
    if (auto* matrix = argc > 1 ? Geom::As<instance::Matrix>(argv[1]) : nullptr) m = matrix->ToMatrix2x4f();
    const auto* ct = argc > 2 ? Geom::As<instance::ColorTransform>(argv[2]) : nullptr;
    const Render::Cxform cx = instance::ColorTransform::ToRenderCxform(ct);
    const uint32_t blend = argc > 3 ? BlendCode(vm, argv[3]) : 0;
    ImageRect clip;
    const auto* clipRect = argc > 4 ? Geom::As<instance::Rectangle>(argv[4]) : nullptr;
    if (clipRect) clip = RectOf(*clipRect);
    DrawableImage* image = ImageOrThrow(vm, *b);
    if (!image) return;
    // A source bitmap that has no image draws nothing and raises no error.
    if (auto* bitmap = dynamic_cast<BitmapData*>(source))
    {
        // Smoothing belongs to the GPU sampler, which this path leaves to the HAL.
        if (DrawableImage* from = bitmap->GetDrawableImage())
            image->DrawImage(from, m, cx, blend, clipRect ? &clip : nullptr);
        return;
    }
    // The four factors of 0.05 turn twentieths of a pixel into pixels, for the linear part only;
    // the translation is left as the script gave it. With a scale of 2 a point at 200 twips lands
    // at 200 * 2 * 0.05 = 20 pixels.
    if (auto* display = dynamic_cast<instance::DisplayObject*>(source))
    {
        // The display tree is in twips.
        m.M[0][0] *= 0.05f, m.M[0][1] *= 0.05f, m.M[1][0] *= 0.05f, m.M[1][1] *= 0.05f;
        Fx::DisplayObject* runtime = display->GetDisplayObject();
        // Without a runtime object there is no tree to draw, and the call ends without an error.
        if (!runtime) return;
        // Script drawing still open (a path without endFill) reaches the tree only when flushed.
        GeomHost* host = GeomHost::Of(vm);
        if (MovieImpl* movie = host ? host->GetGeomMovie() : nullptr) movie->FlushDrawing();
        image->DrawTree(runtime->GetRenderNode(), m, cx, blend, clipRect ? &clip : nullptr);
        return;
    }
    ThrowArgumentError(vm, 1508);
}

void FillRect(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    BitmapData* b = Self(self);
    if (!b) return;
    auto* rect = Geom::As<instance::Rectangle>(argv[0]);
    if (!rect)
    {
        ThrowArgumentError(vm, 2007);
        return;
    }
    if (DrawableImage* image = ImageOrThrow(vm, *b)) image->FillRect(RectOf(*rect), UIntArg(argv[1]));
}

void FloodFill(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    BitmapData* b = Self(self);
    if (!b) return;
    if (DrawableImage* image = ImageOrThrow(vm, *b))
        image->FloodFill(IntArg(argv[0]), IntArg(argv[1]), UIntArg(argv[2]));
}

void GenerateFilterRect(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned,
                        const Value* argv)
{
    result.SetNull();
    BitmapData* b = Self(self);
    if (!b) return;
    auto* rect = Geom::As<instance::Rectangle>(argv[0]);
    if (!rect || !ObjectOf(argv[1]))
    {
        ThrowArgumentError(vm, 2007);
        return;
    }
    // The rectangle worked out below does not depend on the pixels; the image is asked for only so
    // that a bitmap without one raises 2015.
    if (!ImageOrThrow(vm, *b)) return;
    const ImageRect r = RectOf(*rect);
    auto* holder = dynamic_cast<RenderFilterHolder*>(ObjectOf(argv[1]));
    // The multiplication is done in 64 bits and then clamped: an edge at 200000000 would be
    // 4000000000 twips, which is held at INT32_MAX instead of wrapping to a negative number.
    const ImageRect twips{int32_t(std::clamp<int64_t>(int64_t(r.x1) * 20, INT32_MIN, INT32_MAX)),
                          int32_t(std::clamp<int64_t>(int64_t(r.y1) * 20, INT32_MIN, INT32_MAX)),
                          int32_t(std::clamp<int64_t>(int64_t(r.x2) * 20, INT32_MIN, INT32_MAX)),
                          int32_t(std::clamp<int64_t>(int64_t(r.y2) * 20, INT32_MIN, INT32_MAX))};
    // Starts as the input rectangle, so an object that yields no render filter gives the truncated
    // input back, with 10 going to 200 twips and back to 10.
    Render::RectF out{float(twips.x1), float(twips.y1), float(twips.x2), float(twips.y2)};
    if (Render::Filter* filter = holder ? holder->GetRenderFilter() : nullptr)
        DrawableImage::CalcFilterRect(&out, twips, filter);
    const float k = 0.05f;
    if (SPtr<Object> made = MakeRect(vm, double(out.x1 * k), double(out.y1 * k),
                                     double((out.x2 - out.x1) * k), double((out.y2 - out.y1) * k)))
        result.SetObject(made.GetPtr());
}

void GetColorBoundsRect(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                        const Value* argv)
{
    result.SetNull();
    BitmapData* b = Self(self);
    if (!b) return;
    DrawableImage* image = ImageOrThrow(vm, *b);
    if (!image) return;
    ImageRect r;
    image->GetColorBoundsRect(&r, UIntArg(argv[0]), UIntArg(argv[1]), argc > 2 ? argv[2].ToBoolean() : true);
    // The subtraction is done in double, so edges far apart cannot overflow an int.
    if (SPtr<Object> made = MakeRect(vm, r.x1, r.y1, double(r.x2) - r.x1, double(r.y2) - r.y1))
        result.SetObject(made.GetPtr());
}

// Arguments of another kind than the machine gives (converted here), or no bitmap receiver.
template <bool Alpha>
[[gnu::noinline]] void GetPixelChecked(VM& vm, BitmapData* b, Value& result, const Value* argv)
{
    ThunkResult<uint32_t> r(vm, result);
    if (!b) return;
    const int32_t x = IntArg(argv[0]), y = IntArg(argv[1]);
    // Both conversions have run by now, and either may have raised an exception; the image is not
    // read in that case.
    if (vm.IsException()) return;
    r.Set(Alpha ? b->GetPixel32(vm, x, y) : b->GetPixel(vm, x, y));
}

// The path for pixel loops: with arguments already of kind int it reads them directly. All else, a
// receiver that is no BitmapData included, goes to GetPixelChecked.
template <bool Alpha>
void GetPixelOf(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value* argv)
{
    BitmapData* b = PixelSelf(self);
    if (b && argv[0].GetKind() == Value::kInt && argv[1].GetKind() == Value::kInt) [[likely]]
    {
        // The body's first step inline (the image read), the rest through the body.
        const int32_t x = argv[0].AsInt(), y = argv[1].AsInt();
        DrawableImage* image = b->PeekDrawableImage();
        // Without an image yet the bitmap's own GetPixel32 is called, which tries to make one. The
        // mask below then serves both ways.
        uint32_t c = image ? image->GetPixel32(x, y) : b->GetPixel32(vm, x, y);
        if constexpr (!Alpha) c &= 0x00FFFFFFu;
        // Making the image may have raised 2015, and then the result is left unset.
        if (!vm.IsException()) result.SetUInt32(c);
        return;
    }
    GetPixelChecked<Alpha>(vm, b, result, argv);
}

// The rect of a pixel read, clipped to the image; false (result null or an error) when there is
// nothing to read.
bool ReadRect(VM& vm, BitmapData& b, const Value& arg, DrawableImage*& image, ImageRect& rect)
{
    // False has two meanings, an error raised or an empty area. Callers set their result to null
    // beforehand, so both can simply return.
    auto* r = Geom::As<instance::Rectangle>(arg);
    if (!r)
    {
        ThrowArgumentError(vm, 2007);
        return false;
    }
    image = ImageOrThrow(vm, b);
    if (!image) return false;
    const Render::ImageSize size = image->GetSize();
    // Sized after clipping, so a huge rectangle never asks for more than the image holds.
    rect = Clip(RectOf(*r), int32_t(size.Width), int32_t(size.Height));
    return !IsEmpty(rect);
}

void GetPixels(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value* argv)
{
    result.SetNull();
    BitmapData* b = Self(self);
    DrawableImage* image = nullptr;
    ImageRect rect;
    if (!b || !ReadRect(vm, *b, argv[0], image, rect)) return;
    Value holder;
    instance::ByteArray* bytes = MakeByteArrayInstance(vm, holder);
    if (!bytes) return;
    // Four bytes for each pixel: an area of 3 x 2 needs 24.
    const uint64_t n = uint64_t(rect.Width()) * uint64_t(rect.Height()) * 4;
    // The full length is reserved before any pixel is copied, and the position goes to 0 because
    // the sink writes at the array's position. Afterwards the position stands behind the last
    // pixel.
    if (!bytes->SetLength(n) || !bytes->SetPosition(0)) return;
    ByteArraySink sink(*bytes);
    image->GetPixels(&sink, rect);
    // If a write failed, the partly filled array is dropped and the result stays null.
    if (vm.IsException()) return;
    result = holder;
}

void GetVector(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value* argv)
{
    result.SetNull();
    BitmapData* b = Self(self);
    DrawableImage* image = nullptr;
    ImageRect rect;
    if (!b || !ReadRect(vm, *b, argv[0], image, rect)) return;
    Value made;
    if (!vm.ConstructByTypeInfo(made, VectorUIntType, 0, nullptr)) return;
    auto* v = AsUIntVector(made);
    if (!v) return;
    const uint64_t n = uint64_t(rect.Width()) * uint64_t(rect.Height());
    // Sized before the copy so that running out of memory shows up once, here. The memory error is
    // raised only if the failed resize did not leave an exception itself.
    if (!v->GetStore().Resize(n))
    {
        if (!vm.IsException()) ThrowMemoryError(vm);
        return;
    }
    VectorSink sink(*v);
    image->GetPixels(&sink, rect);
    if (vm.IsException()) return;
    result = made;
}

// Builds a vector of four vectors of 256 Numbers, in the order in which the image fills its
// channels. The result is set only at the end, so a failure on the way leaves null and not an
// incomplete list.
void Histogram(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    result.SetNull();
    BitmapData* b = Self(self);
    if (!b) return;
    DrawableImage* image = ImageOrThrow(vm, *b);
    if (!image) return;
    ImageRect rect;
    auto* r = argc > 0 ? Geom::As<instance::Rectangle>(argv[0]) : nullptr;
    // The rectangle is passed on unclipped; without one the image receives a null pointer instead
    // of an empty area.
    if (r) rect = RectOf(*r);
    uint32_t counts[4][256];
    image->Histogram(r ? &rect : nullptr, counts);
    ClassTraits* numbers = vm.GetClassTraitsByInfo(VectorDoubleType);
    // The outer class is derived from the inner one, as a vector whose elements are vectors of
    // Number. A non-null outer implies a non-null numbers, which is why the loop uses numbers
    // untested.
    ClassTraits* outer = numbers ? vm.GetVectorClassTraits(numbers) : nullptr;
    SPtr<Object> all;
    if (!outer || !vm.ConstructInstance(all, *outer->GetClass(), 0, nullptr)) return;
    auto* list = dynamic_cast<instance::TypedVector<Value>*>(all.GetPtr());
    if (!list) return;
    for (const auto& channel : counts)
    {
        SPtr<Object> one;
        Value zero;
        zero.SetInt(0);
        if (!vm.ConstructInstance(one, *numbers->GetClass(), 0, nullptr)) return;
        auto* v = dynamic_cast<instance::TypedVector<double>*>(one.GetPtr());
        if (!v || !v->GetStore().Resize(256)) return;
        for (uint32_t j = 0; j < 256; ++j)
        {
            Value c;
            c.SetNumber(double(channel[j]));
            if (!v->GetStore().SetAt(j, c, v->GetElementClass())) return;
        }
        Value e;
        e.SetObject(one.GetPtr());
        if (!list->GetStore().PushBackValue(e)) return;
    }
    result.SetObject(all.GetPtr());
}

// The class of the second argument picks the test: a rectangle, a point, a Bitmap or a BitmapData,
// tried in that order, and 1508 for anything else. The image and the first point are checked
// before that.
void HitTest(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    ThunkResult<bool> r(vm, result);
    BitmapData* b = Self(self);
    if (!b) return;
    DrawableImage* image = ImageOrThrow(vm, *b);
    if (!image) return;
    auto* first = Geom::As<instance::Point>(argv[0]);
    if (!first)
    {
        ThrowArgumentError(vm, 2007);
        return;
    }
    const int32_t fx = Truncate(first->X), fy = Truncate(first->Y);
    uint32_t firstThreshold = UIntArg(argv[1]);
    const Value& second = argv[2];
    const uint32_t secondThreshold = argc > 4 ? UIntArg(argv[4]) : 1;
    if (auto* rect = Geom::As<instance::Rectangle>(second))
    {
        r.Set(image->HitTestRect(fx, fy, RectOf(*rect), firstThreshold));
        return;
    }
    if (auto* point = Geom::As<instance::Point>(second))
    {
        const int32_t x = Truncate(point->X), y = Truncate(point->Y);
        // A point is tested as a one-pixel rectangle. At INT32_MAX the far edge is not raised,
        // since adding 1 would overflow; the rectangle is empty there.
        const ImageRect one{x, y, x == INT32_MAX ? x : x + 1, y == INT32_MAX ? y : y + 1};
        // For a point a threshold of 0 is raised to 1, while the rectangle test above passes it as
        // given.
        r.Set(image->HitTestRect(fx, fy, one, firstThreshold ? firstThreshold : 1));
        return;
    }
    // A Bitmap is tested through GetImage, which can answer with the library picture without
    // making pixels for it. Its own offset is fixed at 0, 0, and the fourth argument is not used.
    if (auto* bitmap = dynamic_cast<instance::Bitmap*>(ObjectOf(second)))
    {
        auto* data = dynamic_cast<BitmapData*>(bitmap->GetBitmapData());
        ImageResource* res = data ? data->GetImage() : nullptr;
        Render::Image* other = res ? res->GetImage() : nullptr;
        if (other) r.Set(image->HitTestImage(other, fx, fy, 0, 0, firstThreshold, secondThreshold));
        return;
    }
    if (auto* data = AsBitmapData(second))
    {
        DrawableImage* other = data->GetDrawableImage();
        if (!other)
        {
            ThrowArgumentError(vm, 2015);
            return;
        }
        int32_t sx = 0, sy = 0;
        if (auto* p = argc > 3 ? Geom::As<instance::Point>(argv[3]) : nullptr)
            sx = Truncate(p->X), sy = Truncate(p->Y);
        r.Set(image->HitTestImage(other, fx, fy, sx, sy, firstThreshold, secondThreshold));
        return;
    }
    ThrowArgumentError(vm, 1508);
}

// Serves both lock and unlock: scripts may call them, and neither changes the bitmap.
void Nothing(const ThunkInfo&, VM&, const Value&, Value&, unsigned, const Value*) {}

void Merge(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    BitmapData* b = Self(self);
    // The member is registered with RestMethod, so the count is tested here; any number of
    // arguments but seven does nothing.
    if (!b || argc != 7) return;
    SourceArgs s;
    if (!ReadSource(vm, argv, s)) return;
    uint32_t m[4] = {};
    // All four multipliers are converted before an image is asked for, so a failing conversion
    // leaves the destination unchanged.
    for (unsigned i = 0; i < 4; ++i)
        if (!argv[3 + i].ToUInt32(m[i])) return;
    DrawableImage *dest = nullptr, *source = nullptr;
    if (BothImages(vm, *b, *s.Source, dest, source))
        dest->Merge(source, s.Rect, s.X, s.Y, m[0], m[1], m[2], m[3]);
}

void Noise(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    BitmapData* b = Self(self);
    if (!b) return;
    // The seed is an int passed on as its unsigned bit pattern, so -1 becomes 4294967295. The
    // fallbacks used for arguments left out agree with the values in NoiseDefaults.
    if (DrawableImage* image = ImageOrThrow(vm, *b))
        image->Noise(uint32_t(IntArg(argv[0])), argc > 1 ? UIntArg(argv[1]) : 0,
                     argc > 2 ? UIntArg(argv[2]) : 255, argc > 3 ? UIntArg(argv[3]) : 7,
                     argc > 4 && argv[4].ToBoolean());
}

void PaletteMap(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    BitmapData* b = Self(self);
    if (!b || argc < 3) return;
    SourceArgs s;
    if (!ReadSource(vm, argv, s)) return;
    // Not initialised on purpose of use: a table is read only through use[c], which is set once
    // all its 256 entries have been written.
    uint32_t tables[4][256];
    const uint32_t* use[4] = {};
    for (unsigned c = 0; c < 4; ++c)
    {
        // Only Arrays are tables; anything else leaves the channel unmapped.
        auto* array = 3 + c < argc ? dynamic_cast<instance::Array*>(ObjectOf(argv[3 + c])) : nullptr;
        if (!array) continue;
        for (uint32_t j = 0; j < 256; ++j)
        {
            Value e;
            uint32_t u = 0;
            // An index that the array does not hold becomes undefined and so maps to 0: with a
            // two-element array the entries 2 to 255 are all 0. An entry that fails to convert
            // ends the call before any pixel changes.
            if (!array->GetIndexedValue(e, j)) e = Value();
            if (!e.IsUndefined() && !e.ToUInt32(u)) return;
            tables[c][j] = u;
        }
        use[c] = tables[c];
    }
    DrawableImage *dest = nullptr, *source = nullptr;
    if (BothImages(vm, *b, *s.Source, dest, source))
        dest->PaletteMap(source, s.Rect, s.X, s.Y, use[0], use[1], use[2], use[3]);
}

void PerlinNoise(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    BitmapData* b = Self(self);
    if (!b) return;
    // RestMethod leaves the argument count to this body, which reads six values without further
    // tests.
    if (argc < 6)
    {
        ThrowArgumentError(vm, 1063);
        return;
    }
    double baseX = 0, baseY = 0;
    uint32_t octaves = 0, seed = 0, channels = 7;
    if (!argv[0].ToNumber(baseX) || !argv[1].ToNumber(baseY) || !argv[2].ToUInt32(octaves) ||
        !argv[3].ToUInt32(seed))
        return;
    const bool stitch = argv[4].ToBoolean(), fractal = argv[5].ToBoolean();
    if (argc > 6 && !argv[6].ToUInt32(channels)) return;
    const bool gray = argc > 7 && argv[7].ToBoolean();
    Render::PointF offsets[64];
    uint32_t count = 0;
    if (argc > 8 && !IsNothing(argv[8]))
    {
        auto* array = dynamic_cast<instance::Array*>(ObjectOf(argv[8]));
        // A value that is neither null nor an Array ends the call without drawing and without an
        // error.
        if (!array) return;
        // The list is cut at the 64 places the local buffer has, so an array of 100 points
        // supplies its first 64.
        const uint64_t n = std::min<uint64_t>(array->GetStorage().GetLength(), 64);
        for (uint32_t i = 0; i < n; ++i)
        {
            Value e;
            if (!array->GetIndexedValue(e, i)) e = Value();
            const auto* p = Geom::As<instance::Point>(e);
            // An element that is not a Point still takes its place as a zero offset, so the
            // offsets after it keep their positions.
            offsets[count++] = p ? Render::PointF{float(p->X), float(p->Y)} : Render::PointF{};
        }
    }
    // No list is passed as a null pointer, which differs from an empty Array: that gives a valid
    // pointer with a count of 0.
    if (DrawableImage* image = ImageOrThrow(vm, *b))
        image->PerlinNoise(float(baseX), float(baseY), octaves, seed, stitch, fractal, channels, gray,
                           argc > 8 && !IsNothing(argv[8]) ? offsets : nullptr, count);
}

void PixelDissolve(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                   const Value* argv)
{
    ThunkResult<int32_t> r(vm, result);
    BitmapData* b = Self(self);
    SourceArgs s;
    if (!b || !ReadSource(vm, argv, s)) return;
    const int32_t seed = argc > 3 ? IntArg(argv[3]) : 0;
    const int32_t pixels = argc > 4 ? IntArg(argv[4]) : 0;
    // Tested while still signed; the cast to uint32_t below would turn -1 into more than four
    // billion pixels.
    if (pixels < 0)
    {
        ThrowArgumentError(vm, 2027);
        return;
    }
    DrawableImage *dest = nullptr, *source = nullptr;
    if (BothImages(vm, *b, *s.Source, dest, source))
        r.Set(int32_t(dest->PixelDissolve(source, s.Rect, s.X, s.Y, uint32_t(seed), uint32_t(pixels),
                                          argc > 5 ? UIntArg(argv[5]) : 0)));
}

void Scroll(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    BitmapData* b = Self(self);
    if (!b) return;
    if (DrawableImage* image = ImageOrThrow(vm, *b)) image->Scroll(IntArg(argv[0]), IntArg(argv[1]));
}

template <bool Alpha>
[[gnu::noinline]] void SetPixelChecked(VM& vm, BitmapData* b, const Value* argv)
{
    if (!b) return;
    const int32_t x = IntArg(argv[0]), y = IntArg(argv[1]);
    const uint32_t color = UIntArg(argv[2]);
    // A failed conversion reads as 0, so without this test a throwing argument would still write a
    // pixel.
    if (vm.IsException()) return;
    if constexpr (Alpha)
        b->SetPixel32(vm, x, y, color);
    else
        b->SetPixel(vm, x, y, color);
}

template <bool Alpha>
void SetPixelOf(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    BitmapData* b = PixelSelf(self);
    // The colour must already be a uint and both coordinates ints, because the As calls below read
    // the stored value without converting it. Other kinds take the route through SetPixelChecked.
    if (b && argv[0].GetKind() == Value::kInt && argv[1].GetKind() == Value::kInt &&
        argv[2].GetKind() == Value::kUInt) [[likely]]
    {
        const int32_t x = argv[0].AsInt(), y = argv[1].AsInt();
        const uint32_t color = argv[2].AsUInt();
        DrawableImage* image = b->PeekDrawableImage();
        if constexpr (Alpha)
            image ? image->SetPixel32(x, y, color) : b->SetPixel32(vm, x, y, color);
        else
            image ? image->SetPixel(x, y, color) : b->SetPixel(vm, x, y, color);
        return;
    }
    SetPixelChecked<Alpha>(vm, b, argv);
}

// Arguments are checked first, then the image, and an empty area returns without reading from the
// array, even if the array is short.
void SetPixels(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    BitmapData* b = Self(self);
    if (!b) return;
    auto* rect = Geom::As<instance::Rectangle>(argv[0]);
    instance::ByteArray* bytes = rect ? AsByteArray(argv[1]) : nullptr;
    if (!rect || !bytes)
    {
        ThrowArgumentError(vm, 2007);
        return;
    }
    DrawableImage* image = ImageOrThrow(vm, *b);
    if (!image) return;
    const Render::ImageSize size = image->GetSize();
    // The count follows the clipped area, and no bytes are skipped for pixels cut off. A 4 x 1
    // rectangle at x -2 leaves two pixels, and the next 8 bytes of the array go to x 0 and 1.
    const ImageRect r = Clip(RectOf(*rect), int32_t(size.Width), int32_t(size.Height));
    if (IsEmpty(r)) return;
    ByteArraySource source(*bytes, uint64_t(r.Width()) * uint64_t(r.Height()));
    (void)image->SetPixels(r, &source);
    // A short array stops where its pixels end, with its own end-of-file error.
    if (source.Short) bytes->ThrowEOF();
}

void SetVector(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    BitmapData* b = Self(self);
    if (!b) return;
    auto* rect = Geom::As<instance::Rectangle>(argv[0]);
    // Null and a wrong type are told apart: a null vector gives 2007, while an object that is not
    // a Vector.<uint> gives the type error below.
    if (!rect || IsNothing(argv[1]))
    {
        ThrowArgumentError(vm, 2007);
        return;
    }
    auto* v = AsUIntVector(argv[1]);
    if (!v)
    {
        ThrowTypeError(vm, 1034);
        return;
    }
    DrawableImage* image = ImageOrThrow(vm, *b);
    if (!image) return;
    const Render::ImageSize size = image->GetSize();
    const ImageRect r = Clip(RectOf(*rect), int32_t(size.Width), int32_t(size.Height));
    if (IsEmpty(r)) return;
    // As in SetPixels, elements are used up only by pixels inside the image. Unlike there, a
    // vector that is too short raises nothing and the rest becomes 0.
    VectorSource source(*v, uint64_t(r.Width()) * uint64_t(r.Height()));
    (void)image->SetPixels(r, &source);
}

void Threshold(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    ThunkResult<uint32_t> r(vm, result);
    BitmapData* b = Self(self);
    // The first five arguments are read without further tests; with fewer the call does nothing.
    if (!b || argc < 5) return;
    SourceArgs s;
    if (!ReadSource(vm, argv, s)) return;
    // A missing operation is a missing argument like the source's, not an unknown one.
    if (IsNothing(argv[3]))
    {
        ThrowArgumentError(vm, 2007);
        return;
    }
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!argv[3].ToString(text)) return;
    static const char* const Operations[] = {"<", "<=", ">", ">=", "==", "!="};
    // The position in Operations is the code given to the image, so ">=" is 3. The value 6 lies
    // just past the list and stands for no match.
    uint32_t op = 6;
    for (uint32_t i = 0; i < 6; ++i)
        if (std::string_view(text.ToCStr()) == Operations[i]) op = i;
    if (op == 6)
    {
        ThrowArgumentError(vm, 1508);
        return;
    }
    // Without the optional arguments the colour is 0 and the mask keeps all 32 bits. All
    // conversions finish before an image is touched.
    uint32_t threshold = 0, color = 0, mask = 0xFFFFFFFFu;
    if (!argv[4].ToUInt32(threshold)) return;
    if (argc > 5 && !argv[5].ToUInt32(color)) return;
    if (argc > 6 && !argv[6].ToUInt32(mask)) return;
    const bool copySource = argc > 7 && argv[7].ToBoolean();
    DrawableImage *dest = nullptr, *source = nullptr;
    if (BothImages(vm, *b, *s.Source, dest, source))
        r.Set(dest->Threshold(source, s.Rect, s.X, s.Y, op, threshold, color, mask, copySource));
}

// The first entry of each signature is the result and the rest are the arguments, so Any4 has five
// entries for four arguments. A nullptr leaves the type open, as for the result of clone.
const TypeInfo* const IntResult[] = {&IntType};
const TypeInfo* const UIntResult[] = {&UIntType};
const TypeInfo* const BoolResult[] = {&BooleanType};
const TypeInfo* const AnyResult[] = {nullptr};
const TypeInfo* const Any1[] = {nullptr, nullptr};
const TypeInfo* const Any2[] = {nullptr, nullptr, nullptr};
const TypeInfo* const Any4[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const TypeInfo* const AnyUInt[] = {nullptr, nullptr, &UIntType};
const TypeInfo* const CopyChannelArgs[] = {nullptr, nullptr, nullptr, nullptr, &UIntType, &UIntType};
const TypeInfo* const CopyPixelsArgs[] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &BooleanType};
const TypeInfo* const DrawArgs[] = {nullptr, nullptr, nullptr, nullptr, &StringType, nullptr, &BooleanType};
const TypeInfo* const IntInt[] = {nullptr, &IntType, &IntType};
const TypeInfo* const IntIntUInt[] = {nullptr, &IntType, &IntType, &UIntType};
const TypeInfo* const UIntOfIntInt[] = {&UIntType, &IntType, &IntType};
const TypeInfo* const ColorBoundsArgs[] = {nullptr, &UIntType, &UIntType, &BooleanType};
const TypeInfo* const HitTestArgs[] = {&BooleanType, nullptr, &UIntType, nullptr, nullptr, &UIntType};
const TypeInfo* const NoiseArgs[] = {nullptr, &IntType, &UIntType, &UIntType, &UIntType, &BooleanType};
const TypeInfo* const DissolveArgs[] = {&IntType, nullptr, nullptr, nullptr, &IntType, &IntType, &UIntType};

// Explicit defaults: {ABC constant kind, index} (12 null; 11 true; 10 false; 3 int 0; 4 uint 0, 1, 255, 7).
const NativeDefault CopyPixelsDefaults[] = {{12, 0}, {12, 0}, {10, 0}};
// Five defaults to go with Method(1, 6, 5) in the table: one required argument and five optional
// ones make six. The number of entries and the method's counts must change together.
const NativeDefault DrawDefaults[] = {{12, 0}, {12, 0}, {12, 0}, {12, 0}, {10, 0}};
const NativeDefault FindColorDefault[] = {{11, 0}};
const NativeDefault OneNull[] = {{12, 0}};
const NativeDefault HitTestDefaults[] = {{12, 0}, {4, 2}};
// Read with the key above, these are 0, 255, 7 and false, since uint indexes 0, 2, 3 and 4 stand
// for 0, 1, 255 and 7. The same key makes HitTest's last default 1, which its body also falls back
// to.
const NativeDefault NoiseDefaults[] = {{4, 0}, {4, 3}, {4, 4}, {10, 0}};
const NativeDefault DissolveDefaults[] = {{3, 0}, {3, 0}, {4, 0}};

// Entries made with Method state their argument counts, and their bodies read the required
// arguments untested. The RestMethod ones, merge, paletteMap, perlinNoise and threshold, accept
// any count and test argc themselves.
constinit const ThunkInfo InstanceMethods[] = {
    {GetHeight, IntResult, "height", nullptr, Getter(), nullptr},
    {GetRect, AnyResult, "rect", nullptr, Getter(), nullptr},
    {GetTransparent, BoolResult, "transparent", nullptr, Getter(), nullptr},
    {GetWidth, IntResult, "width", nullptr, Getter(), nullptr},
    {ApplyFilter, Any4, "applyFilter", nullptr, Method(4, 4), nullptr},
    {Clone, AnyResult, "clone", nullptr, Method(0, 0), nullptr},
    {ColorTransform, Any2, "colorTransform", nullptr, Method(2, 2), nullptr},
    {Compare, Any1, "compare", nullptr, Method(1, 1), nullptr},
    {CopyChannel, CopyChannelArgs, "copyChannel", nullptr, Method(5, 5), nullptr},
    {CopyPixels, CopyPixelsArgs, "copyPixels", nullptr, Method(3, 6, 3), CopyPixelsDefaults},
    {Dispose, NoResult, "dispose", nullptr, Method(0, 0), nullptr},
    {Draw, DrawArgs, "draw", nullptr, Method(1, 6, 5), DrawDefaults},
    {FillRect, AnyUInt, "fillRect", nullptr, Method(2, 2), nullptr},
    {FloodFill, IntIntUInt, "floodFill", nullptr, Method(3, 3), nullptr},
    {GenerateFilterRect, Any2, "generateFilterRect", nullptr, Method(2, 2), nullptr},
    {GetColorBoundsRect, ColorBoundsArgs, "getColorBoundsRect", nullptr, Method(2, 3, 1), FindColorDefault},
    {GetPixelOf<false>, UIntOfIntInt, "getPixel", nullptr, Method(2, 2), nullptr},
    {GetPixelOf<true>, UIntOfIntInt, "getPixel32", nullptr, Method(2, 2), nullptr},
    {GetPixels, Any1, "getPixels", nullptr, Method(1, 1), nullptr},
    {GetVector, Any1, "getVector", nullptr, Method(1, 1), nullptr},
    {Histogram, Any1, "histogram", nullptr, Method(0, 1, 1), OneNull},
    {HitTest, HitTestArgs, "hitTest", nullptr, Method(3, 5, 2), HitTestDefaults},
    {Nothing, NoResult, "lock", nullptr, Method(0, 0), nullptr},
    {Merge, NoResult, "merge", nullptr, RestMethod(0), nullptr},
    {Noise, NoiseArgs, "noise", nullptr, Method(1, 5, 4), NoiseDefaults},
    {PaletteMap, NoResult, "paletteMap", nullptr, RestMethod(0), nullptr},
    {PerlinNoise, NoResult, "perlinNoise", nullptr, RestMethod(0), nullptr},
    {PixelDissolve, DissolveArgs, "pixelDissolve", nullptr, Method(3, 6, 3), DissolveDefaults},
    {Scroll, IntInt, "scroll", nullptr, Method(2, 2), nullptr},
    {SetPixelOf<false>, IntIntUInt, "setPixel", nullptr, Method(3, 3), nullptr},
    {SetPixelOf<true>, IntIntUInt, "setPixel32", nullptr, Method(3, 3), nullptr},
    {SetPixels, Any2, "setPixels", nullptr, Method(2, 2), nullptr},
    {SetVector, Any2, "setVector", nullptr, Method(2, 2), nullptr},
    {Threshold, UIntResult, "threshold", nullptr, RestMethod(0), nullptr},
    {Nothing, Any1, "unlock", nullptr, Method(0, 1, 1), OneNull},
};
// Stops the build when an entry is added or lost without the number being changed too.
static_assert(std::size(InstanceMethods) == 35);

// The list ends with a null entry in place of a count.
const TypeInfo* const BitmapDataInterfaces[] = {&IBitmapDrawableType, nullptr};

ClassTraits* MakeBitmapData(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<BitmapData>>(vm, BitmapDataInfo);
}

} // namespace

const TypeInfo BitmapDataType = NativeType(0, "BitmapData", "flash.display", &ObjectType, sizeof(BitmapData),
                                           {}, {}, InstanceMethods, {}, BitmapDataInterfaces);
const ClassInfo BitmapDataInfo = NativeInfo(BitmapDataType, MakeBitmapData, {}, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
