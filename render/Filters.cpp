/*
 * Implements the filters' unit conversions, effect tests and copying, the filter list of a node,
 * and the blend-mode lookups. Public constructors that take a distance expect pixels and store
 * twips, so Clone converts back before it calls them again. A FilterSet holds counted references
 * and lets a cache-as-bitmap filter stand in its list only until another filter is added. The
 * blend-mode functions at the end are plain lookups that share no state with the filters.
 */
#include "render/Filters.h"

#include "render/PrimitiveFill.h"

#include <cmath>
#include <cstring>

namespace Lodestone::Render
{

MemoryHeap* Filter::CloneHeap(MemoryHeap* heap) const
{
    // A given heap wins, then the heap this filter was allocated from, then the global heap.
    if (heap) return heap;
    MemoryHeap* own = Memory::GetAllocHeap(this);
    return own ? own : Memory::GetGlobalHeap();
}

void ParamsFilter::SetDirection(float angle, float distanceTwips)
{
    // Distance is stored first because the offsets are computed from it; angle 0 with 80 twips
    // gives offsets 80 and 0.
    Angle = angle;
    Distance = distanceTwips;
    Params.OffsetX = std::cos(angle) * Distance;
    Params.OffsetY = std::sin(angle) * Distance;
}

bool BlurFilter::HasEffect() const
{
    // The threshold is 20 twips, one pixel: a blur of exactly one pixel on both axes has no
    // effect, while more on either axis is enough.
    return (Params.BlurX > 20.0f || Params.BlurY > 20.0f) && Params.Passes > 0;
}

Filter* BlurFilter::Clone(MemoryHeap* heap) const
{
    return new (CloneHeap(heap)) BlurFilter(Params);
}

Filter* GlowFilter::Clone(MemoryHeap* heap) const
{
    return new (CloneHeap(heap)) GlowFilter(Params);
}

DropShadowFilter::DropShadowFilter(const FilterParams& params, float angle, float distance)
    : ParamsFilter(Filter_DropShadow, params)
{
    SetDirection(angle, distance * 20.0f);
}

Filter* DropShadowFilter::Clone(MemoryHeap* heap) const
{
    // The constructor multiplies by 20, so 80 twips go in as 4 pixels and come out as 80 again.
    return new (CloneHeap(heap)) DropShadowFilter(Params, Angle, Distance * 0.05f);
}

BevelFilter::BevelFilter(const FilterParams& params, float angle, float distance)
    : ParamsFilter(Filter_Bevel, params)
{
    SetDirection(angle, distance * 20.0f);
}

BevelFilter::BevelFilter(float blurX, float blurY, uint32_t quality)
    : ParamsFilter(Filter_Bevel, FilterParams(Filter_Bevel))
{
    // Or-ed in so that the type in the low bits survives: 0x3 becomes 0xA3.
    Params.Mode |= FilterParams::Mode_Inner | FilterParams::Mode_FullBevel;
    Params.Passes = quality;
    Params.BlurX = blurX * 20.0f;
    Params.BlurY = blurY * 20.0f;
    Params.Colors[0] = Color(0xFF000000u);
    Params.Colors[1] = Color(0xFFFFFFFFu);
    // SetDirection takes twips, so the distance is given without the factor of 20 used in the
    // other constructors.
    SetDirection(0.7853982f, 80.0f);
}

Filter* BevelFilter::Clone(MemoryHeap* heap) const
{
    return new (CloneHeap(heap)) BevelFilter(Params, Angle, Distance * 0.05f);
}

GradientFilter::GradientFilter(uint32_t type, const FilterParams& params, float angle, float distance)
    : ParamsFilter(type, params)
{
    SetDirection(angle, distance * 20.0f);
}

GradientFilter::GradientFilter(uint32_t type, GradientData* gradient, float distance, float angle,
                               float blurX, float blurY, uint32_t passes)
    : ParamsFilter(type, FilterParams(type))
{
    Params.BlurX = blurX * 20.0f;
    Params.BlurY = blurY * 20.0f;
    Params.Passes = passes;
    Params.Gradient = Ptr<GradientData>(gradient);
    SetDirection(angle, distance * 20.0f);
}

void GradientFilter::PrepareGradientImage(PrimitiveFillManager* manager)
{
    // Without a manager the filter ends up with no prepared image.
    GradientImage.Adopt(manager ? manager->CreateGradientImage(Params.Gradient.GetPtr(), 0.0f) : nullptr);
}

Filter* GradientFilter::Clone(MemoryHeap* heap) const
{
    return new (CloneHeap(heap)) GradientFilter(Type, Params, Angle, Distance * 0.05f);
}

ColorMatrixFilter::ColorMatrixFilter() : Filter(Filter_ColorMatrix)
{
    memset(Matrix, 0, sizeof Matrix);
    // Indices 0, 5, 10 and 15 are the diagonal of the 4x4 part, so each channel starts out mapped
    // to itself.
    Matrix[0] = Matrix[5] = Matrix[10] = Matrix[15] = 1.0f;
}

void ColorMatrixFilter::SetFromRows(const float (&rows)[20])
{
    for (int i = 0; i < 20; ++i)
    {
        // Each row has five values; the first four are packed into the 4x4 part and the fifth goes
        // to the offsets. Index 7 (row 1, column 2) lands in Matrix[6], and index 9 lands in
        // Matrix[17], divided by 255.
        if (i % 5 < 4)
            Matrix[i - i / 5] = rows[i];
        else
            Matrix[16 + i / 5] = rows[i] / 255.0f;
    }
}

bool ColorMatrixFilter::HasEffect() const
{
    // A bytewise comparison with a fresh identity matrix, so even a -0.0 in place of 0.0 counts as
    // an effect.
    return memcmp(Matrix, ColorMatrixFilter().Matrix, sizeof Matrix) != 0;
}

Filter* ColorMatrixFilter::Clone(MemoryHeap* heap) const
{
    auto* f = new (CloneHeap(heap)) ColorMatrixFilter;
    if (f) memcpy(f->Matrix, Matrix, sizeof Matrix);
    return f;
}

DisplacementMapFilter::DisplacementMapFilter(Image* mapImage, PointF mapPoint, int32_t componentX,
                                             int32_t componentY, int32_t mode, float scaleX, float scaleY,
                                             Color color)
    : Filter(Filter_DisplacementMap), MapImage(mapImage), MapPoint(mapPoint), ComponentX(componentX),
      ComponentY(componentY), Mode(mode), ScaleX(scaleX), ScaleY(scaleY), ColorV(color)
{
}

Filter* DisplacementMapFilter::Clone(MemoryHeap* heap) const
{
    return new (CloneHeap(heap)) DisplacementMapFilter(MapImage.GetPtr(), MapPoint, ComponentX, ComponentY,
                                                       Mode, ScaleX, ScaleY, ColorV);
}

Filter* CacheAsBitmapFilter::Clone(MemoryHeap* heap) const
{
    return new (CloneHeap(heap)) CacheAsBitmapFilter;
}

// ---- FilterSet

FilterSet::FilterSet(Filter* first)
{
    if (first) AddFilter(first);
}

void FilterSet::AddFilter(Filter* filter)
{
    if (!filter) return;
    // A lone cache-as-bitmap filter is replaced rather than followed, which keeps it from standing
    // beside real filters.
    if (Filters.GetSize() == 1 && Filters[0] && Filters[0]->Type == Filter_CacheAsBitmap)
    {
        Filters[0] = Ptr<Filter>(filter);
        return;
    }
    Filters.PushBack(Ptr<Filter>(filter));
}

void FilterSet::RemoveFilterAt(uint32_t index)
{
    if (index < Filters.GetSize()) Filters.RemoveAt(index);
}

void FilterSet::SetCacheAsBitmap(bool on)
{
    CacheAsBitmap = on;
    if (on)
    {
        // Real filters already keep the list non-empty, so then only the flag is recorded.
        if (Filters.GetSize() != 0) return;
        // Made once and kept, so switching off and on again reuses the same object.
        if (!CacheFilter) CacheFilter.Adopt(new CacheAsBitmapFilter);
        AddFilter(CacheFilter.GetPtr());
    }
    else if (Filters.GetSize() == 1 && Filters[0] && Filters[0]->Type == Filter_CacheAsBitmap)
        Filters.RemoveAt(0);
}

bool FilterSet::GetCacheAsBitmap() const
{
    if (CacheAsBitmap) return true;
    for (uint64_t i = 0; i < Filters.GetSize(); ++i)
        if (Filters[i] && Filters[i]->HasEffect()) return true;
    return false;
}

bool FilterSet::AcceptsChange(bool a, bool b, bool c) const
{
    // One refusal decides for the whole set; an empty set accepts the change.
    for (uint64_t i = 0; i < Filters.GetSize(); ++i)
        if (Filters[i] && !Filters[i]->AcceptsChange(a, b, c)) return false;
    return true;
}

FilterSet* FilterSet::Clone(bool deep, MemoryHeap* heap) const
{
    // Resolved here so that deep clones go into the new set's heap instead of each filter's own.
    if (!heap) heap = Memory::GetAllocHeap(this);
    if (!heap) heap = Memory::GetGlobalHeap();
    auto* set = new (heap) FilterSet;
    if (!set) return nullptr;
    // Copied directly instead of through SetCacheAsBitmap, since a placeholder in the list is
    // carried over by the loop like the other filters.
    set->CacheAsBitmap = CacheAsBitmap;
    for (uint64_t i = 0; i < Filters.GetSize(); ++i)
    {
        Filter* f = Filters[i].GetPtr();
        if (!f) continue;
        if (deep)
        {
            Filter* copy = f->Clone(heap);
            set->AddFilter(copy);
            // The clone arrives with a count of 1 and the set has taken its own reference, so
            // dropping this one leaves the set as its owner.
            if (copy) copy->Release();
        }
        else
            set->AddFilter(f);
    }
    return set;
}

// ---- Blend modes

namespace
{
// Indexed by BlendMode value, so the order must follow the enum; slot 0 has no name.
constexpr const char* BlendNames[Blend_Count] = {nullptr,   "normal", "layer",      "multiply", "screen",
                                                 "lighten", "darken", "difference", "add",      "subtract",
                                                 "invert",  "alpha",  "erase",      "overlay",  "hardlight"};
} // namespace

bool GetBlendModeFlags(uint32_t mode)
{
    switch (mode)
    {
    case Blend_Layer:
    case Blend_Lighten:
    case Blend_Darken:
    case Blend_Difference:
    case Blend_Overlay:
    case Blend_HardLight:
        return true;
    default:
        return false;
    }
}

const char* GetBlendModeName(uint32_t mode)
{
    return mode < Blend_Count ? BlendNames[mode] : nullptr;
}

BlendMode GetBlendModeFromName(const char* name)
{
    if (!name) return Blend_None;
    // Starts at 1 because strcmp must not be given the null name in slot 0; the match is exact,
    // including case.
    for (uint32_t m = 1; m < Blend_Count; ++m)
        if (strcmp(name, BlendNames[m]) == 0) return BlendMode(m);
    return Blend_None;
}

} // namespace Lodestone::Render
