// flash.filters.BlurFilter (renderer type 0) and ColorMatrixFilter (type 8).
#include "fx/as3/classes/Array.h"
#include "fx/as3/classes/flash/filters/FilterAccessors.h"

#include <algorithm>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace
{

using namespace Classes::Filters;

} // namespace

namespace instance
{

// Native half of construction. It also serves NewLike, which runs no script constructor, so the
// object must have a usable renderer filter as soon as this returns.
BlurFilter::BlurFilter(InstanceTraits& traits) : BitmapFilter(traits, Render::Filter_Blur)
{
    Render::FilterParams params(Render::Filter_Blur);
    // Blur is kept in twips, 20 to the pixel: 80 twips are the 4 pixels that AS3Constructor takes
    // as its default.
    params.BlurX = params.BlurY = 80.0f;
    Filter.Adopt(new Render::BlurFilter(params));
}

// Converts every argument into locals first and writes afterwards, so a conversion that raises
// leaves the filter as the native constructor set it.
void BlurFilter::AS3Constructor(unsigned argc, const Value* argv)
{
    if (TooMany(GetVM(), argc, 3)) return;
    double blurX = 4.0, blurY = 4.0;
    int32_t quality = 1;
    // The || chain converts from left to right and stops at the first failure. Conversions can run
    // script, so this order is visible to it.
    if (!ReadNumber(argc, argv, 0, blurX) || !ReadNumber(argc, argv, 1, blurY) ||
        !ReadInt(argc, argv, 2, quality))
        return;
    auto* f = static_cast<Render::ParamsFilter*>(Filter.GetPtr());
    if (!f) return;
    f->Params.BlurX = BlurToTwips(blurX);
    f->Params.BlurY = BlurToTwips(blurY);
    // The constructor alone reads the quality as a signed 16-bit number (65536 gives 0).
    f->Params.Passes = QualityToPasses(int16_t(uint16_t(uint32_t(quality) & 0xFFFF)));
}

// The renderer class here is not a ParamsFilter, which is why the shared accessors built on
// ParamsOf must not be used for this class.
ColorMatrixFilter::ColorMatrixFilter(InstanceTraits& traits)
    : BitmapFilter(traits, Render::Filter_ColorMatrix)
{
    Filter.Adopt(new Render::ColorMatrixFilter());
}

// An argument that is not an Array is ignored without an error, and the matrix stays as the native
// constructor left it.
void ColorMatrixFilter::AS3Constructor(unsigned argc, const Value* argv)
{
    if (TooMany(GetVM(), argc, 1)) return;
    if (argc == 1 && Classes::AsArray(argv[0])) SetMatrix(Classes::ObjectOf(argv[0]));
}

// Shared by the constructor, the matrix setter and clone. Script gives four rows of five, the
// fifth column being the offset; the renderer keeps sixteen factors followed by four offsets.
// Values are stored as they convert, so a failure halfway keeps those already written, and an
// Array shorter than 20 leaves the remaining entries unchanged.
void ColorMatrixFilter::SetMatrix(Object* object)
{
    auto* filter = static_cast<Render::ColorMatrixFilter*>(Filter.GetPtr());
    // The cast also yields null for a null object, so assigning null changes nothing.
    auto* array = dynamic_cast<instance::Array*>(object);
    if (!array) return;
    // Held across the conversions, which may run script that drops the last other reference.
    const SPtr<Object> hold(object);
    // The length is read again on each round because converting an element may run script that
    // shortens the Array.
    for (uint64_t i = 0; i < 20 && i < array->GetStorage().GetLength(); ++i)
    {
        // The element is held for the conversion, since script run by it may remove the element
        // from the Array.
        const Value element = Classes::HoldValue(array->GetStorage().At(i));
        double v = 0;
        if (!element.ToNumber(v)) return;
        // Without a renderer filter the elements are still converted, as script can observe that.
        if (!filter) continue;
        const float value = float(v);
        // Index 7 is row 1, column 2 and goes to Matrix[6]. Index 9 is the offset of row 1 and
        // goes to Matrix[17], where 255 becomes 1.0.
        if (i % 5 == 4)
            filter->Matrix[16 + i / 5] = value / 255.0f;
        else
            filter->Matrix[(i / 5) * 4 + i % 5] = value;
    }
    // Elements from 20 on are converted and dropped. Only objects can make a conversion fail or be
    // seen, and only stored elements exist: holes and primitives are skipped, so a sparse Array of
    // any length costs what it stores.
    std::vector<uint64_t> rest;
    // This reference is used only while indices are collected, a stretch that converts nothing and
    // so runs no script. The conversions below go back to the Array each time.
    const SparseArray& s = array->GetStorage();
    for (uint64_t i = 20; i < s.GetDenseSize(); ++i)
        if (s.At(i).IsObject()) rest.push_back(i);
    s.ForEachSparseElement(
        [&](uint64_t index, const Value& v)
        {
            if (index >= 20 && v.IsObject()) rest.push_back(index);
            return true;
        });
    // Script can see the order of the conversions, so they run by ascending index. The sorting
    // also makes the break below valid: once one index is past the end, all later ones are too.
    std::sort(rest.begin(), rest.end());
    for (uint64_t index : rest)
    {
        if (index >= array->GetStorage().GetLength()) break;
        // Read afresh instead of being stored in the first pass, so a value replaced by an earlier
        // conversion is the one converted.
        const Value element = Classes::HoldValue(array->GetStorage().At(index));
        double v = 0;
        if (!element.ToNumber(v)) return;
    }
}

} // namespace instance

namespace Classes
{

namespace
{

using instance::BlurFilter;
using instance::ColorMatrixFilter;

// The native constructor builds the copy and the parameters are then carried over; no script
// constructor runs.
void CloneBlur(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    BlurFilter* source = As<BlurFilter>(self);
    if (!source) return;
    SPtr<Object> holder;
    BlurFilter* made = NewLike(*source, holder);
    auto* from = static_cast<const Render::ParamsFilter*>(source->Filter.GetPtr());
    if (auto* to = made ? static_cast<Render::ParamsFilter*>(made->Filter.GetPtr()) : nullptr; from && to)
    {
        // Goes through pixels and back, the same route as script reading blurX and assigning it to
        // the copy.
        to->Params.BlurX = BlurToTwips(TwipsToPixels(from->Params.BlurX));
        to->Params.BlurY = BlurToTwips(TwipsToPixels(from->Params.BlurY));
        // Passes already counts passes, so it is only capped and does not go through
        // QualityToPasses again.
        to->Params.Passes = std::min(from->Params.Passes, MaxPasses);
    }
    r.Set(holder);
}

// Null when the receiver is not exactly a ColorMatrixFilter or has no renderer filter; callers
// test this one pointer for both.
Render::ColorMatrixFilter* MatrixOf(const Value& self)
{
    ColorMatrixFilter* o = As<ColorMatrixFilter>(self);
    return o ? static_cast<Render::ColorMatrixFilter*>(o->Filter.GetPtr()) : nullptr;
}

// A new Array of the 20 script values; null when it cannot be made.
SPtr<Object> MatrixArray(VM& vm, const Render::ColorMatrixFilter& f)
{
    Value array;
    if (!vm.MakeArray(array)) return {};
    Object& out = *static_cast<Object*>(array.GetObject());
    // The inverse of the layout in SetMatrix: element 9 comes from Matrix[17] times 255.
    for (unsigned i = 0; i < 20; ++i)
    {
        const unsigned row = i / 5, column = i % 5;
        Value v;
        // Offsets scale back in single precision: an offset of 32 reads 32, not 32.0000019.
        v.SetNumber(column == 4 ? double(f.Matrix[16 + row] * 255.0f) : double(f.Matrix[row * 4 + column]));
        if (!vm.PushToArray(out, v)) return {};
    }
    // Takes its own reference before the local value that has kept the Array alive goes away.
    return SPtr<Object>(&out);
}

// Each read builds a new Array. Changing an element of it does not touch the filter until script
// assigns the Array back.
void GetMatrix(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    if (Render::ColorMatrixFilter* f = MatrixOf(self)) r.Set(MatrixArray(vm, *f));
}

void SetMatrixThunk(const ThunkInfo&, VM&, const Value& self, Value&, unsigned, const Value* argv)
{
    if (ColorMatrixFilter* o = As<ColorMatrixFilter>(self)) o->SetMatrix(ObjectOf(argv[0]));
}

// Reuses MatrixArray and SetMatrix, so the copy holds what script would get by reading the matrix
// and assigning it.
void CloneMatrix(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<SPtr<Object>> r(vm, result);
    ColorMatrixFilter* source = As<ColorMatrixFilter>(self);
    Render::ColorMatrixFilter* from = MatrixOf(self);
    if (!source || !from) return;
    SPtr<Object> holder;
    ColorMatrixFilter* made = NewLike(*source, holder);
    if (!made) return;
    // Through the script values: offsets pass x 255 and / 255.
    if (SPtr<Object> values = MatrixArray(vm, *from)) made->SetMatrix(values.GetPtr());
    r.Set(holder);
}

// The shared accessors are instantiated for BlurFilter, whose renderer filter is a ParamsFilter as
// they require.
constinit const ThunkInfo BlurMethods[] = {
    {GetBlurX<BlurFilter>, NumberResult, "blurX", nullptr, Getter(), nullptr},
    {SetBlurX<BlurFilter>, NumberArg, "blurX", nullptr, Setter(), nullptr},
    {GetBlurY<BlurFilter>, NumberResult, "blurY", nullptr, Getter(), nullptr},
    {SetBlurY<BlurFilter>, NumberArg, "blurY", nullptr, Setter(), nullptr},
    {GetQuality<BlurFilter>, IntResult, "quality", nullptr, Getter(), nullptr},
    {SetQuality<BlurFilter>, IntArg, "quality", nullptr, Setter(), nullptr},
    {CloneBlur, FilterResult, "clone", nullptr, Method(0, 0), nullptr},
};

constinit const ThunkInfo MatrixMethods[] = {
    {GetMatrix, ArrayResult, "matrix", nullptr, Getter(), nullptr},
    {SetMatrixThunk, ArrayArg, "matrix", nullptr, Setter(), nullptr},
    {CloneMatrix, FilterResult, "clone", nullptr, Method(0, 0), nullptr},
};

// The instance type must match the sizeof in BlurFilterType; the same holds for the colour matrix
// pair below.
ClassTraits* MakeBlur(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<BlurFilter>>(vm, BlurFilterInfo);
}
ClassTraits* MakeColorMatrix(VM& vm)
{
    return MakeNativeClass<NativeClass, PlacedInstanceTraits<ColorMatrixFilter>>(vm, ColorMatrixFilterInfo);
}

} // namespace

const TypeInfo BlurFilterType = NativeType(TypeInfo::Flag_Final, "BlurFilter", "flash.filters",
                                           &BitmapFilterType, sizeof(BlurFilter), {}, {}, BlurMethods);
const ClassInfo BlurFilterInfo = NativeInfo(BlurFilterType, MakeBlur, {}, {}, BlurMethods);

const TypeInfo ColorMatrixFilterType =
    NativeType(TypeInfo::Flag_Final, "ColorMatrixFilter", "flash.filters", &BitmapFilterType,
               sizeof(ColorMatrixFilter), {}, {}, MatrixMethods);
const ClassInfo ColorMatrixFilterInfo =
    NativeInfo(ColorMatrixFilterType, MakeColorMatrix, {}, {}, MatrixMethods);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
