// flash.display.Bitmap: shows a BitmapData through its runtime bitmap object.
#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/flash/display/BitmapData.h"
#include "fx/as3/classes/flash/display/BitmapImageSource.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/display/DisplayHost.h"
#include "fx/as3/classes/flash/display/DisplayMembers.h"
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/as3/classes/flash/events/EventDispatcher.h"

#include "fx/load/ImageResource.h"
#include "render/image/Image.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <string_view>

namespace Lodestone::Fx::AS3
{

namespace
{

// Null when the bitmap has no runtime object yet or when that object is not an image target, since
// dynamic_cast passes null through; callers test for it.
BitmapImageTarget* TargetOf(instance::Bitmap& b)
{
    return dynamic_cast<BitmapImageTarget*>(b.GetDisplayObject());
}

void Rebuild(instance::Bitmap& b)
{
    if (BitmapImageTarget* t = TargetOf(b)) t->RecreateRenderNode();
}

// Stores data and hands its image to the runtime object, which then rebuilds its node.
void StoreBitmapData(instance::Bitmap& b, Object* data)
{
    // The script-side reference is stored first, so it is kept even when there is no runtime
    // object to hand the image to.
    b.SetBitmapData(data);
    BitmapImageTarget* t = TargetOf(b);
    if (!t) return;
    auto* bd = dynamic_cast<instance::BitmapData*>(data);
    t->SetImage(bd ? bd->GetImage() : nullptr);
    // Registering lets BitmapData::ImageReplaced reach this bitmap later, when the data swaps its
    // library image for pixels of its own. The previous data is not told: its LiveViewers drops
    // viewers that show something else.
    if (bd) bd->AddViewer(b.GetDisplayObject());
    t->RecreateRenderNode();
}

// The index is the stored code, so the order is fixed: SnappingCode returns it, GetPixelSnapping
// reads back through it, and the constructor writes 2 for "auto".
constexpr const char* SnappingNames[] = {"never", "always", "auto"};

// The snapping code of text; ArgumentError 2008 (and 0) for any other text.
uint8_t SnappingCode(VM& vm, const Value& v, bool* ok)
{
    *ok = true;
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (!v.ToString(text))
    {
        *ok = false;
        return 0;
    }
    for (uint8_t i = 0; i < 3; ++i)
        if (std::string_view(text.ToCStr()) == SnappingNames[i]) return i;
    Classes::ThrowArgumentError(vm, 2008);
    return 0;
}

} // namespace

void instance::Bitmap::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    // The base visits its own references first; pBitmapData has to be added here, or the collector
    // would not know of this edge.
    DisplayObject::ForEachChild_GC(collector, visitor);
    pBitmapData.Visit(collector, visitor);
}

Fx::DisplayObject* instance::Bitmap::CreateStageObject()
{
    return MakeStageObject(DisplayHost::Kind::Bitmap);
}

// Later steps override earlier ones: a library image gives the first BitmapData, an explicit
// argument replaces it, then snapping and smoothing are set and one Rebuild shows the result.
void instance::Bitmap::AS3Constructor(unsigned argc, const Value* argv)
{
    // The arguments belong to Bitmap, so the base constructor gets none.
    DisplayObject::AS3Constructor(0, nullptr);
    VM& vm = GetVM();
    if (vm.IsException()) return;
    // A class bound to a library image shows a BitmapData of that image.
    if (BitmapImageTarget* t = TargetOf(*this); t && t->GetLibraryImage() && !GetBitmapData())
        if (Render::Image* image = t->GetLibraryImage()->GetImage())
        {
            // The size is passed because BitmapData's constructor raises 2015 for sides that are
            // not positive. It is clamped since a width above INT32_MAX would turn negative in the
            // cast.
            Value size[2];
            size[0].SetInt(int32_t(std::min<uint32_t>(image->GetSize().Width, INT32_MAX)));
            size[1].SetInt(int32_t(std::min<uint32_t>(image->GetSize().Height, INT32_MAX)));
            Value made;
            if (vm.ConstructByTypeInfo(made, Classes::BitmapDataType, 2, size))
                if (auto* data = dynamic_cast<instance::BitmapData*>(Classes::ObjectOf(made)))
                {
                    // Attaching comes before storing: StoreBitmapData asks the data for its image
                    // at once and must find the library image there.
                    data->AttachImage(t->GetLibraryImage(), t->GetLibraryDef());
                    StoreBitmapData(*this, data);
                }
            if (vm.IsException()) return;
        }
    // A null or a value of another class fails the cast and leaves a BitmapData made from the
    // library image in place.
    if (argc > 0)
        if (auto* data = dynamic_cast<instance::BitmapData*>(Classes::ObjectOf(argv[0])))
            StoreBitmapData(*this, data);
    // Arguments left out take the constructor's defaults, "auto" and no smoothing; an object made
    // without the constructor keeps the instance's own.
    PixelSnapping = 2;
    if (argc > 1)
    {
        bool ok = true;
        PixelSnapping = SnappingCode(vm, argv[1], &ok);
        // A failed conversion clears ok, while an unknown name raises an exception and leaves ok
        // set, so both are tested.
        if (!ok || vm.IsException()) return;
    }
    Smoothing = argc > 2 && argv[2].ToBoolean();
    Rebuild(*this);
}

namespace Classes
{

namespace
{

using namespace DisplayMembers;

void GetBitmapDataMember(const ThunkInfo&, VM&, const Value& self, Value& result, unsigned, const Value*)
{
    result.SetNull();
    auto* b = NativeOf<instance::Bitmap>(self);
    if (b && b->GetBitmapData()) result.SetObject(b->GetBitmapData());
}

// Null, or an object that is not a BitmapData, becomes a null pointer here, and StoreBitmapData
// then clears the shown image.
void SetBitmapDataMember(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    auto* b = NativeOf<instance::Bitmap>(self);
    if (b && argc) StoreBitmapData(*b, dynamic_cast<instance::BitmapData*>(ObjectOf(argv[0])));
}

void GetPixelSnapping(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    auto* b = NativeOf<instance::Bitmap>(self);
    // A code outside the table reads as 0, "never", which keeps the index below in range.
    const uint8_t code = b && b->PixelSnapping < 3 ? b->PixelSnapping : 0;
    result.SetString(vm.GetStringManager().CreateConstString(SnappingNames[code]));
}

void SetPixelSnapping(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned argc, const Value* argv)
{
    auto* b = NativeOf<instance::Bitmap>(self);
    if (!b || !argc) return;
    bool ok = true;
    const uint8_t code = SnappingCode(vm, argv[0], &ok);
    if (!ok) return;
    b->PixelSnapping = code;
    Rebuild(*b);
}

void GetSmoothing(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<bool> r(vm, result);
    if (auto* b = NativeOf<instance::Bitmap>(self)) r.Set(b->Smoothing);
}

void SetSmoothing(const ThunkInfo&, VM&, const Value& self, Value&, unsigned argc, const Value* argv)
{
    auto* b = NativeOf<instance::Bitmap>(self);
    if (!b || !argc) return;
    b->Smoothing = argv[0].ToBoolean();
    // The runtime node has to be made again for the new value to show.
    Rebuild(*b);
}

// In these signature arrays the result type comes first and the argument types follow; the setters
// have nullptr in the result place.
const TypeInfo* const BitmapDataResult[] = {&BitmapDataType};
const TypeInfo* const BitmapDataArg[] = {nullptr, &BitmapDataType};
const TypeInfo* const StringResult[] = {&StringType};
const TypeInfo* const StringArg[] = {nullptr, &StringType};
const TypeInfo* const BoolResult[] = {&BooleanType};
const TypeInfo* const BoolArg[] = {nullptr, &BooleanType};

constinit const ThunkInfo InstanceMethods[] = {
    {GetBitmapDataMember, BitmapDataResult, "bitmapData", nullptr, Getter(), nullptr},
    {SetBitmapDataMember, BitmapDataArg, "bitmapData", nullptr, Setter(), nullptr},
    {GetPixelSnapping, StringResult, "pixelSnapping", nullptr, Getter(), nullptr},
    {SetPixelSnapping, StringArg, "pixelSnapping", nullptr, Setter(), nullptr},
    {GetSmoothing, BoolResult, "smoothing", nullptr, Getter(), nullptr},
    {SetSmoothing, BoolArg, "smoothing", nullptr, Setter(), nullptr},
};
static_assert(std::size(InstanceMethods) == 6);

ClassTraits* MakeBitmap(VM& vm)
{
    return MakeNativeClass<NativeClass, DisplayInstanceTraits<instance::Bitmap>>(vm, BitmapInfo, Kind_Bitmap);
}

} // namespace

// The method table is passed both here and to NativeInfo below, so a member added to
// InstanceMethods reaches both.
const TypeInfo BitmapType = NativeType(0, "Bitmap", "flash.display", &DisplayObjectType,
                                       sizeof(instance::Bitmap), {}, {}, InstanceMethods);
const ClassInfo BitmapInfo = NativeInfo(BitmapType, MakeBitmap, {}, {}, InstanceMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
