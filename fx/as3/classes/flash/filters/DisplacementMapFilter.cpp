// flash.filters.DisplacementMapFilter (renderer type 10): a BitmapData whose drawable image the
// renderer filter holds, the map's origin as a Point, channels, mode, scales, colour and alpha.
#include "fx/as3/classes/flash/display/BitmapData.h"
#include "fx/as3/classes/flash/display/DisplayClasses.h"
#include "fx/as3/classes/flash/filters/FilterAccessors.h"
#include "fx/as3/classes/flash/geom/GeomClasses.h"
#include "render/drawable/DrawableImage.h"

#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace
{

using namespace Classes::Filters;
using Render::DisplacementMapFilter;

// The mode texts by their renderer numbers.
constexpr const char* ModeTexts[] = {"wrap", "clamp", "ignore", "color"};

// Matches the whole text, case included: "color" gives 3, while "Color" and unknown texts fall
// back to wrap. The loop index is the renderer number, so the order of ModeTexts must not change.
int32_t ModeOf(const ASString& text)
{
    // The sizes are compared first, which keeps memcmp within both texts and stops a prefix such
    // as "wra" from matching.
    for (int32_t i = 0; i < 4; ++i)
        if (text.GetSize() == std::strlen(ModeTexts[i]) &&
            std::memcmp(text.ToCStr(), ModeTexts[i], text.GetSize()) == 0)
            return i;
    return DisplacementMapFilter::Mode_Wrap;
}

// A number outside 0 to 3 reads as "wrap", so callers can pass the renderer field unchecked.
const char* ModeText(int32_t mode)
{
    return mode >= 0 && mode < 4 ? ModeTexts[mode] : ModeTexts[0];
}

// The colour's alpha: set in single precision without a clamp; read as the other filters read
// theirs, so 0.2 reads 0.2 rather than 0.2000000029802322.
void SetMapAlpha(Render::Color& c, double alpha)
{
    // The product is truncated and only its low byte kept: 0.5 gives 127.5 and then 127, 1 gives
    // 255, and 2 gives 510, which wraps to 254.
    const float byte = float(alpha) * 255.0f;
    const uint32_t a = uint32_t(uint64_t(Classes::TruncateToInt64OrLowZero(double(byte))) & 0xFF);
    // Only the top byte is replaced, so the RGB part survives and alpha can be set after the
    // colour.
    c = Render::Color((c.ToColor32() & 0x00FFFFFFu) | a << 24);
}
double GetMapAlpha(const Render::Color& c)
{
    return ByteToAlpha(c.GetAlpha());
}

// Copies the coordinates, narrowed to float. Null or anything that is not a Point puts the origin
// at 0, 0.
void SetMapPoint(DisplacementMapFilter& f, const Value& point)
{
    const instance::Point* p = Classes::Geom::As<instance::Point>(point);
    f.MapPoint = p ? Render::PointF{float(p->X), float(p->Y)} : Render::PointF{};
}

} // namespace

namespace instance
{

// The renderer filter starts with no image, wrap mode, zero scales and a zero colour. These values
// stand until AS3Constructor or CloneMap writes over them.
DisplacementMapFilter::DisplacementMapFilter(InstanceTraits& traits)
    : BitmapFilter(traits, Render::Filter_DisplacementMap)
{
    Filter.Adopt(new Render::DisplacementMapFilter(nullptr, Render::PointF{}, 1, 1,
                                                   Render::DisplacementMapFilter::Mode_Wrap, 0.0f, 0.0f,
                                                   Render::Color(0u)));
}

// MapBitmap is a reference to a script object, so the collector has to be shown it. A further
// field of that kind would need its own Visit here, next to the call to the base class.
void DisplacementMapFilter::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    BitmapFilter::ForEachChild_GC(collector, visitor);
    MapBitmap.Visit(collector, visitor);
}

// The bitmap is held twice: MapBitmap is the script object that the getter returns, and MapImage
// is the image the renderer draws from. Both are set here, so assigning either one alone would let
// them disagree. Null or an object that is not a BitmapData clears both.
void DisplacementMapFilter::SetMapBitmap(Object* bitmapData)
{
    auto* data = dynamic_cast<BitmapData*>(bitmapData);
    MapBitmap = data;
    // MapBitmap has already been updated at this point, so the property reads back even without a
    // renderer filter.
    if (auto* f = static_cast<Render::DisplacementMapFilter*>(Filter.GetPtr()))
        f->MapImage = Ptr<Render::Image>(data ? data->GetDrawableImage() : nullptr);
}

// Runs in three steps: check the two objects, convert the remaining arguments into locals, then
// write. An error in the first two steps leaves the filter untouched.
void DisplacementMapFilter::AS3Constructor(unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    // Extra arguments are ignored. The two objects are checked before anything converts.
    if (argc > 0 && !argv[0].IsNull() && !dynamic_cast<BitmapData*>(Classes::ObjectOf(argv[0])))
    {
        Classes::ThrowArgumentError(vm, 1508);
        return;
    }
    // Null is accepted and means an origin of 0, 0; only a value that is neither null nor a Point
    // raises the error.
    if (argc > 1 && !argv[1].IsNull() && !Classes::Geom::As<Point>(argv[1]))
    {
        Classes::ThrowArgumentError(vm, 1508);
        return;
    }
    // Defaults for arguments that were not given. They are written at the end like real ones, so a
    // constructor call without arguments sets both components to 0.
    uint32_t componentX = 0, componentY = 0, color = 0;
    double scaleX = 0.0, scaleY = 0.0, alpha = 0.0;
    ASString mode = vm.GetStringManager().CreateConstString("wrap");
    // Converts in argument order and stops at the first failure, with nothing yet stored in the
    // filter.
    if (!ReadUInt(argc, argv, 2, componentX) || !ReadUInt(argc, argv, 3, componentY) ||
        !ReadNumber(argc, argv, 4, scaleX) || !ReadNumber(argc, argv, 5, scaleY) ||
        !ReadString(argc, argv, 6, mode) || !ReadUInt(argc, argv, 7, color) ||
        !ReadNumber(argc, argv, 8, alpha))
        return;
    SetMapBitmap(argc > 0 ? Classes::ObjectOf(argv[0]) : nullptr);
    auto* f = static_cast<Render::DisplacementMapFilter*>(Filter.GetPtr());
    if (!f) return;
    // The empty Value is not a Point, so SetMapPoint turns a missing argument into the origin.
    SetMapPoint(*f, argc > 1 ? argv[1] : Value());
    // Keeps the bits. GetComponent casts back, so 4294967295 is stored as -1 and reads as
    // 4294967295 again.
    f->ComponentX = int32_t(componentX);
    f->ComponentY = int32_t(componentY);
    f->Mode = ModeOf(mode);
    f->ScaleX = float(scaleX);
    f->ScaleY = float(scaleY);
    // SetMapAlpha keeps the lower 24 bits, so it can follow the colour without disturbing it.
    SetRGB(f->ColorV, color);
    SetMapAlpha(f->ColorV, alpha);
}

} // namespace instance

namespace Classes
{

namespace
{

using MapFilter = instance::DisplacementMapFilter;

// Gives null for a receiver of another class as well as for a missing renderer filter, so the
// accessors need one test only.
Render::DisplacementMapFilter* MapOf(const Value& self)
{
    MapFilter* o = As<MapFilter>(self);
    return o ? static_cast<Render::DisplacementMapFilter*>(o->Filter.GetPtr()) : nullptr;
}

void GetAlphaMap(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (Render::DisplacementMapFilter* f = MapOf(self)) r.Set(GetMapAlpha(f->ColorV));
}
void SetAlphaMap(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    double v = 0;
    // The receiver is tested before the conversion, so nothing is converted for a wrong one, and a
    // failed conversion leaves the alpha as it was.
    if (Render::DisplacementMapFilter* f = MapOf(self); f && argv[0].ToNumber(v)) SetMapAlpha(f->ColorV, v);
}
void GetColorMap(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    if (Render::DisplacementMapFilter* f = MapOf(self)) r.Set(GetRGB(f->ColorV));
}
void SetColorMap(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    uint32_t v = 0;
    if (Render::DisplacementMapFilter* f = MapOf(self); f && argv[0].ToUInt32(v)) SetRGB(f->ColorV, v);
}
// The field is a template argument, so one body serves componentX and componentY; the method table
// picks the field.
template <int32_t Render::DisplacementMapFilter::*Field>
void GetComponent(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<uint32_t> r(vm, result);
    if (Render::DisplacementMapFilter* f = MapOf(self)) r.Set(uint32_t(f->*Field));
}
// No range check is made: whatever converts to an unsigned number is stored as given.
template <int32_t Render::DisplacementMapFilter::*Field>
void SetComponent(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    uint32_t v = 0;
    if (Render::DisplacementMapFilter* f = MapOf(self); f && argv[0].ToUInt32(v)) f->*Field = int32_t(v);
}
template <float Render::DisplacementMapFilter::*Field>
void GetScale(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<double> r(vm, result);
    if (Render::DisplacementMapFilter* f = MapOf(self)) r.Set(double(f->*Field));
}
// Stored in single precision, so 0.1 reads back as 0.10000000149011612.
template <float Render::DisplacementMapFilter::*Field>
void SetScale(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    double v = 0;
    if (Render::DisplacementMapFilter* f = MapOf(self); f && argv[0].ToNumber(v)) f->*Field = float(v);
}
void GetMode(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<ASString> r(vm, result);
    if (Render::DisplacementMapFilter* f = MapOf(self))
        r.Set(vm.GetStringManager().CreateConstString(ModeText(f->Mode)));
}
// An unknown text does not raise an error; it selects wrap, and the property then reads "wrap".
void SetMode(const ThunkInfo&, VM& vm, const Value& self, Value&, unsigned, const Value* argv)
{
    Render::DisplacementMapFilter* f = MapOf(self);
    ASString text = vm.GetStringManager().CreateEmptyString();
    if (f && argv[0].ToString(text)) f->Mode = ModeOf(text);
}
// Returns the object that was assigned, so script gets the same BitmapData back. It reads the
// script object and does not need the renderer filter.
void GetMapBitmap(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    if (MapFilter* o = As<MapFilter>(self)) r.Set(o->MapBitmap);
}
void SetMapBitmapThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    if (MapFilter* o = As<MapFilter>(self)) o->SetMapBitmap(ObjectOf(argv[0]));
}
// Makes a new Point on each read. Script that changes its x must assign the Point back for the
// filter to follow.
void GetMapPoint(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    if (Render::DisplacementMapFilter* f = MapOf(self))
        r.Set(Geom::Make(vm, "flash.geom.Point", {double(f->MapPoint.x), double(f->MapPoint.y)}));
}
// Only the coordinates are taken, so later changes to the assigned Point have no effect on the
// filter.
void SetMapPointThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    if (Render::DisplacementMapFilter* f = MapOf(self)) SetMapPoint(*f, argv[0]);
}

// Copies field by field into an object made by the native constructor. A new field of the renderer
// filter has to be added here, or clones keep its initial value.
void CloneMap(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    MapFilter* source = As<MapFilter>(self);
    Render::DisplacementMapFilter* from = MapOf(self);
    if (!source || !from) return;
    SPtr<Object> holder;
    MapFilter* made = NewLike(*source, holder);
    auto* to = made ? static_cast<Render::DisplacementMapFilter*>(made->Filter.GetPtr()) : nullptr;
    if (!to) return;
    // Alpha goes through its script value, as it would if script read and assigned the property.
    SetMapAlpha(to->ColorV, GetMapAlpha(from->ColorV));
    SetRGB(to->ColorV, GetRGB(from->ColorV));
    to->ComponentX = from->ComponentX;
    to->ComponentY = from->ComponentY;
    // The clone shares the BitmapData with its source; the pixels are not copied. SetMapBitmap
    // also gives the copy its drawable image.
    made->SetMapBitmap(source->MapBitmap.GetPtr());
    to->MapPoint = from->MapPoint;
    // The detour through the text brings a number outside the table to wrap.
    to->Mode = ModeOf(vm.GetStringManager().CreateConstString(ModeText(from->Mode)));
    to->ScaleX = from->ScaleX;
    to->ScaleY = from->ScaleY;
    r.Set(holder);
}

// Lists for the two object-typed properties, laid out as the shared ones are: the result first,
// null for a setter, then the argument.
const TypeInfo* const BitmapDataResult[] = {&BitmapDataType};
const TypeInfo* const BitmapDataArg[] = {nullptr, &BitmapDataType};
const TypeInfo* const PointResult[] = {&PointType};
const TypeInfo* const PointArg[] = {nullptr, &PointType};

using R = Render::DisplacementMapFilter;

// The accessors are this file's own, because the shared ones cast to Render::ParamsFilter, which
// this renderer filter is not.
constinit const ThunkInfo MapMethods[] = {
    {GetAlphaMap, NumberResult, "alpha", nullptr, Getter(), nullptr},
    {SetAlphaMap, NumberArg, "alpha", nullptr, Setter(), nullptr},
    {GetColorMap, UIntResult, "color", nullptr, Getter(), nullptr},
    {SetColorMap, UIntArg, "color", nullptr, Setter(), nullptr},
    {GetComponent<&R::ComponentX>, UIntResult, "componentX", nullptr, Getter(), nullptr},
    {SetComponent<&R::ComponentX>, UIntArg, "componentX", nullptr, Setter(), nullptr},
    {GetComponent<&R::ComponentY>, UIntResult, "componentY", nullptr, Getter(), nullptr},
    {SetComponent<&R::ComponentY>, UIntArg, "componentY", nullptr, Setter(), nullptr},
    {GetMapBitmap, BitmapDataResult, "mapBitmap", nullptr, Getter(), nullptr},
    {SetMapBitmapThunk, BitmapDataArg, "mapBitmap", nullptr, Setter(), nullptr},
    {GetMapPoint, PointResult, "mapPoint", nullptr, Getter(), nullptr},
    {SetMapPointThunk, PointArg, "mapPoint", nullptr, Setter(), nullptr},
    {GetMode, StringResult, "mode", nullptr, Getter(), nullptr},
    {SetMode, StringArg, "mode", nullptr, Setter(), nullptr},
    {GetScale<&R::ScaleX>, NumberResult, "scaleX", nullptr, Getter(), nullptr},
    {SetScale<&R::ScaleX>, NumberArg, "scaleX", nullptr, Setter(), nullptr},
    {GetScale<&R::ScaleY>, NumberResult, "scaleY", nullptr, Getter(), nullptr},
    {SetScale<&R::ScaleY>, NumberArg, "scaleY", nullptr, Setter(), nullptr},
    {CloneMap, FilterResult, "clone", nullptr, Method(0, 0), nullptr},
};

ClassTraits* MakeDisplacementMap(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<MapFilter>>(vm, DisplacementMapFilterInfo);
}

} // namespace

// The size must be that of the class MakeDisplacementMap places, here MapFilter in both.
const TypeInfo DisplacementMapFilterType =
    NativeType(TypeInfo::Flag_Final, "DisplacementMapFilter", "flash.filters", &BitmapFilterType,
               sizeof(MapFilter), {}, {}, MapMethods);
const ClassInfo DisplacementMapFilterInfo =
    NativeInfo(DisplacementMapFilterType, MakeDisplacementMap, {}, {}, MapMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
