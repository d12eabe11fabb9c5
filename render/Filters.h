#pragma once
// Bitmap filters and filter sets, in the units the back end consumes: lengths in twips (1/20 pixel),
// angles in radians, colours 0xAARRGGBB, colour-matrix offsets in 0..1. Also the blend-mode numbering
// and which blend modes are drawn through a layer of their own.
//
// Threading: built on the movie thread, handed to the render thread inside snapshots and only read
// there; counts are thread-safe. Errors: Clone gives null when its heap refuses.
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "render/Color.h"
#include "render/Gradient.h"
#include "render/Matrix2x4.h"
#include "render/image/Image.h"

#include <cstdint>

namespace Lodestone::Render
{

class PrimitiveFillManager;

enum FilterType : uint32_t
{
    Filter_Blur = 0,
    Filter_DropShadow = 1,
    Filter_Glow = 2,
    Filter_Bevel = 3,
    Filter_GradientGlow = 4,
    Filter_GradientBevel = 5,
    Filter_ColorMatrix = 8,
    Filter_DisplacementMap = 10,
    Filter_CacheAsBitmap = 11,
};

// The parameter record of filter types 0-5.
struct FilterParams
{
    enum : uint32_t
    {
        Mode_TypeMask = 0x7,
        Mode_Knockout = 0x10,
        Mode_Inner = 0x20,
        Mode_HideObject = 0x40,
        Mode_FullBevel = 0x80,
    };

    explicit FilterParams(uint32_t type = Filter_Blur) : Mode(type & Mode_TypeMask) {}

    uint32_t Mode;
    uint32_t Passes = 1;
    float BlurX = 100.0f; // twips
    float BlurY = 100.0f;
    float OffsetX = 0.0f;
    float OffsetY = 0.0f;
    float Strength = 1.0f;
    Color Colors[2] = {Color(0xFF000000u), Color(0u)};
    Ptr<GradientData> Gradient;
};

class Filter : public RefCountBase<Filter, Stat_Mem_General>
{
public:
    uint32_t GetFilterType() const { return Type; }

    // Same kind and parameters, count 1, in heap (null: the heap that owns this filter).
    virtual Filter* Clone(MemoryHeap* heap = nullptr) const = 0;
    virtual bool HasEffect() const = 0;
    // Whether an already rendered result stays usable after the change the flags describe.
    virtual bool AcceptsChange(bool a, bool b, bool c) const = 0;

    const uint32_t Type;

protected:
    explicit Filter(uint32_t type) : Type(type) {}
    MemoryHeap* CloneHeap(MemoryHeap* heap) const;
};

// Types 0-5: the parameter record plus Distance (twips) and Angle (radians).
class ParamsFilter : public Filter
{
public:
    FilterParams Params;
    float Distance = 0.0f;
    float Angle = 0.0f;

protected:
    ParamsFilter(uint32_t type, const FilterParams& params) : Filter(type), Params(params) {}
    // Offsets recomputed from Angle and Distance.
    void SetDirection(float angle, float distanceTwips);
};

class BlurFilter final : public ParamsFilter
{
public:
    explicit BlurFilter(const FilterParams& params) : ParamsFilter(Filter_Blur, params) {}
    Filter* Clone(MemoryHeap* heap = nullptr) const override;
    bool HasEffect() const override;
    bool AcceptsChange(bool, bool, bool c) const override { return !c; }
};

class GlowFilter final : public ParamsFilter
{
public:
    explicit GlowFilter(const FilterParams& params) : ParamsFilter(Filter_Glow, params) {}
    Filter* Clone(MemoryHeap* heap = nullptr) const override;
    bool HasEffect() const override { return Params.Colors[0].GetAlpha() != 0; }
    bool AcceptsChange(bool, bool, bool c) const override { return !c; }
};

class DropShadowFilter final : public ParamsFilter
{
public:
    // distance in pixels.
    DropShadowFilter(const FilterParams& params, float angle, float distance);
    Filter* Clone(MemoryHeap* heap = nullptr) const override;
    bool HasEffect() const override { return Params.Colors[0].GetAlpha() != 0; }
    bool AcceptsChange(bool, bool b, bool c) const override { return !b && !c; }
};

class BevelFilter final : public ParamsFilter
{
public:
    BevelFilter(const FilterParams& params, float angle, float distance);
    // The default bevel: an inner, full bevel 4 pixels away at 45 degrees, strength 1, opaque black
    // shadow and opaque white highlight. Blurs in pixels; the arguments are taken as given (the
    // script class clamps them before it writes its own values).
    BevelFilter(float blurX, float blurY, uint32_t quality);
    Filter* Clone(MemoryHeap* heap = nullptr) const override;
    bool HasEffect() const override
    {
        return Params.Colors[0].GetAlpha() != 0 || Params.Colors[1].GetAlpha() != 0;
    }
    bool AcceptsChange(bool, bool b, bool c) const override { return !b && !c; }
};

// Gradient glow (type 4) and gradient bevel (type 5).
class GradientFilter final : public ParamsFilter
{
public:
    GradientFilter(uint32_t type, const FilterParams& params, float angle, float distance);
    // Lengths in pixels.
    GradientFilter(uint32_t type, GradientData* gradient, float distance, float angle, float blurX,
                   float blurY, uint32_t passes);
    Filter* Clone(MemoryHeap* heap = nullptr) const override;
    bool HasEffect() const override { return Params.Gradient.GetPtr() != nullptr; }
    bool AcceptsChange(bool, bool b, bool c) const override { return !b && !c; }

    // The gradient's picture from the render thread's fill manager (morph ratio 0), replacing the one
    // held before. Render thread only.
    void PrepareGradientImage(PrimitiveFillManager* manager);

    // The prepared gradient image (null until prepared, and in every clone).
    Ptr<Image> GradientImage;
};

class ColorMatrixFilter final : public Filter
{
public:
    ColorMatrixFilter();
    // From a script or file matrix: four rows of four multipliers and an offset in 0..255.
    void SetFromRows(const float (&rows)[20]);
    Filter* Clone(MemoryHeap* heap = nullptr) const override;
    bool HasEffect() const override;
    bool AcceptsChange(bool, bool, bool c) const override { return !c; }

    // 0-15: 4x4 multipliers, row = output channel r, g, b, a; 16-19 offsets in 0..1.
    float Matrix[20];
};

class DisplacementMapFilter final : public Filter
{
public:
    enum : int32_t
    {
        Mode_Wrap = 0,
        Mode_Clamp = 1,
        Mode_Ignore = 2,
        Mode_Color = 3,
    };

    DisplacementMapFilter(Image* mapImage, PointF mapPoint, int32_t componentX, int32_t componentY,
                          int32_t mode, float scaleX, float scaleY, Color color);
    Filter* Clone(MemoryHeap* heap = nullptr) const override;
    bool HasEffect() const override { return MapImage.GetPtr() != nullptr; }
    bool AcceptsChange(bool, bool, bool c) const override { return !c; }

    Ptr<Image> MapImage;
    PointF MapPoint;
    int32_t ComponentX, ComponentY;
    int32_t Mode;
    float ScaleX, ScaleY;
    Color ColorV;
};

class CacheAsBitmapFilter final : public Filter
{
public:
    CacheAsBitmapFilter() : Filter(Filter_CacheAsBitmap) {}
    Filter* Clone(MemoryHeap* heap = nullptr) const override;
    bool HasEffect() const override { return true; }
    bool AcceptsChange(bool, bool, bool c) const override { return !c; }
};

// The ordered filters of a node and its cache-as-bitmap switch. The set's own CacheAsBitmapFilter
// stands in the list only as its only element, keeping an otherwise empty set non-empty.
class FilterSet : public RefCountBase<FilterSet, Stat_Mem_General>
{
public:
    explicit FilterSet(Filter* first = nullptr);

    void AddFilter(Filter* filter);
    void RemoveFilterAt(uint32_t index);
    Filter* GetFilter(uint32_t index) const
    {
        return index < Filters.GetSize() ? Filters[index].GetPtr() : nullptr;
    }
    uint32_t GetFilterCount() const { return uint32_t(Filters.GetSize()); }

    void SetCacheAsBitmap(bool on);
    bool GetCacheAsBitmapFlag() const { return CacheAsBitmap; }
    // Drawn through an off-screen picture: the flag, or any filter with an effect.
    bool GetCacheAsBitmap() const;
    bool AcceptsChange(bool a, bool b, bool c) const;
    // A new set in heap (null: the heap that owns this one); deep clones every filter.
    FilterSet* Clone(bool deep, MemoryHeap* heap = nullptr) const;

private:
    ArrayLH<Ptr<Filter>> Filters;
    bool CacheAsBitmap = false;
    Ptr<Filter> CacheFilter;
};

// Blend modes, numbered as in SWF files.
enum BlendMode : uint32_t
{
    Blend_None = 0,
    Blend_Normal = 1,
    Blend_Layer = 2,
    Blend_Multiply = 3,
    Blend_Screen = 4,
    Blend_Lighten = 5,
    Blend_Darken = 6,
    Blend_Difference = 7,
    Blend_Add = 8,
    Blend_Subtract = 9,
    Blend_Invert = 10,
    Blend_Alpha = 11,
    Blend_Erase = 12,
    Blend_Overlay = 13,
    Blend_HardLight = 14,
    Blend_Count = 15,
};

// True for the modes drawn through a layer of their own.
bool GetBlendModeFlags(uint32_t mode);
// The script name of a mode ("normal" .. "hardlight"); null for 0 and unknown values.
const char* GetBlendModeName(uint32_t mode);
// The mode of a script name; 0 for anything else.
BlendMode GetBlendModeFromName(const char* name);

} // namespace Lodestone::Render
