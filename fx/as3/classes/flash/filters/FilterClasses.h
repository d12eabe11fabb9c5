#pragma once
// The flash.filters classes. Each concrete filter object owns one renderer filter, made by its native
// constructor with the class's defaults; its properties read and write that filter's fields through
// the conversions of FilterConversions.h. The display object's filters property copies the renderer
// filters in and out (RenderFilterHolder); a filter object never refers to a display object.
// BitmapFilter itself and the placeholder classes own no renderer filter.
//
// Threading: the movie's script thread. Ownership: the renderer filter is counted and never shared
// with another object; the gradient arrays and the map bitmap are counted script objects, shared
// with the script. Errors: script errors on the object's machine (ArgumentError 1063 for too many
// constructor arguments, TypeError 1034 and ArgumentError 1508 for arguments of the wrong class).
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/classes/flash/filters/RenderFilterHolder.h"
#include "fx/as3/vm/Class.h"
#include "kernel/RefCount.h"
#include "render/Filters.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class BitmapFilter : public Instance, public RenderFilterHolder
{
public:
    // None: an object without a renderer filter.
    static constexpr uint32_t NoFilter = UINT32_MAX;

    explicit BitmapFilter(InstanceTraits& traits, uint32_t ownType = NoFilter)
        : Instance(traits), OwnType(ownType)
    {
    }

    Render::Filter* GetRenderFilter() const override { return Filter.GetPtr(); }
    // Only a filter of this object's own type (or null) is taken, so the accessors can rely on
    // the filter's kind; any other is ignored.
    void SetRenderFilter(Render::Filter* filter) override;

    const uint32_t OwnType;
    Ptr<Render::Filter> Filter;
};

class BlurFilter final : public BitmapFilter
{
public:
    explicit BlurFilter(InstanceTraits& traits);
    void AS3Constructor(unsigned argc, const Value* argv) override;
};

class DropShadowFilter final : public BitmapFilter
{
public:
    explicit DropShadowFilter(InstanceTraits& traits);
    void AS3Constructor(unsigned argc, const Value* argv) override;
};

class GlowFilter final : public BitmapFilter
{
public:
    explicit GlowFilter(InstanceTraits& traits);
    void AS3Constructor(unsigned argc, const Value* argv) override;
};

class BevelFilter final : public BitmapFilter
{
public:
    explicit BevelFilter(InstanceTraits& traits);
    void AS3Constructor(unsigned argc, const Value* argv) override;
};

// GradientGlowFilter (type 4) and GradientBevelFilter (type 5): the type comes from the class.
class GradientFilter final : public BitmapFilter
{
public:
    explicit GradientFilter(InstanceTraits& traits);
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    // The renderer's gradient from the three arrays: none unless colors and alphas are both set.
    // Element conversions may run script; the first that raises leaves the rest of the records at
    // their conversions' defaults and the error pending.
    void RebuildGradient();

    SPtr<Object> Alphas, Ratios, Colors;
};

class ColorMatrixFilter final : public BitmapFilter
{
public:
    explicit ColorMatrixFilter(InstanceTraits& traits);
    void AS3Constructor(unsigned argc, const Value* argv) override;
    // The matrix setter: up to 20 values from an Array (null changes nothing); stops at the first
    // conversion that raises, keeping what was stored before it.
    void SetMatrix(Object* array);
};

class DisplacementMapFilter final : public BitmapFilter
{
public:
    explicit DisplacementMapFilter(InstanceTraits& traits);
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void AS3Constructor(unsigned argc, const Value* argv) override;
    // Stores the BitmapData (or null) and gives the renderer filter its drawable image.
    void SetMapBitmap(Object* bitmapData);

    SPtr<Object> MapBitmap;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo BitmapFilterType;
extern const ClassInfo BitmapFilterInfo;
extern const TypeInfo BlurFilterType;
extern const ClassInfo BlurFilterInfo;
extern const TypeInfo DropShadowFilterType;
extern const ClassInfo DropShadowFilterInfo;
extern const TypeInfo GlowFilterType;
extern const ClassInfo GlowFilterInfo;
extern const TypeInfo BevelFilterType;
extern const ClassInfo BevelFilterInfo;
extern const TypeInfo GradientGlowFilterType;
extern const ClassInfo GradientGlowFilterInfo;
extern const TypeInfo GradientBevelFilterType;
extern const ClassInfo GradientBevelFilterInfo;
extern const TypeInfo ColorMatrixFilterType;
extern const ClassInfo ColorMatrixFilterInfo;
extern const TypeInfo DisplacementMapFilterType;
extern const ClassInfo DisplacementMapFilterInfo;
extern const TypeInfo ConvolutionFilterType;
extern const ClassInfo ConvolutionFilterInfo;
extern const TypeInfo ShaderFilterType;
extern const ClassInfo ShaderFilterInfo;
extern const TypeInfo BitmapFilterQualityType;
extern const ClassInfo BitmapFilterQualityInfo;
extern const TypeInfo BitmapFilterTypeType;
extern const ClassInfo BitmapFilterTypeInfo;
extern const TypeInfo DisplacementMapFilterModeType;
extern const ClassInfo DisplacementMapFilterModeInfo;

// The registry entries of flash.filters, null-terminated.
extern const ClassInfo* const FilterClassTable[];

} // namespace Classes

} // namespace Lodestone::Fx::AS3
