// Filters and filter sets: defaults, effects, directional offsets and clones, the colour-matrix remap,
// the cache-as-bitmap invariant, change acceptance, hostile parameters and the blend-mode table.
#include "render/Filters.h"
#include "render/tree/TreeNode.h"
#include "tests/kernel/KernelFixture.h"

#include <cmath>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// Exercises the filter classes and the sets that hold them, from constructor values to bounds.
// Single filters are built on the stack or through the Make helper, then read, cloned or asked
// whether they have an effect. The set tests follow the list and the cache-as-bitmap flag through
// a sequence of changes in which the order of calls matters. The last tests feed extreme numbers
// to the bounds code and check the blend-mode table, which needs no fixture.
class FiltersTest : public LsTest::KernelFixture
{
};

// Adopt takes over the reference a new object starts with, so the returned handle is its sole
// owner. Callers that need a concrete class cast the result back to the T they asked for.
template <class T, class... A>
Ptr<Filter> Make(A&&... args)
{
    Ptr<Filter> f;
    f.Adopt(new T(std::forward<A>(args)...));
    return f;
}

TEST_F(FiltersTest, ParameterDefaults)
{
    const FilterParams p(Filter_Bevel);
    EXPECT_EQ(p.Mode, 3u);
    EXPECT_EQ(p.Passes, 1u);
    // Blur and distance are stored at 20 units to the pixel, so this default of 100 is five
    // pixels.
    EXPECT_EQ(p.BlurX, 100.0f);
    EXPECT_EQ(p.BlurY, 100.0f);
    EXPECT_EQ(p.Strength, 1.0f);
    EXPECT_EQ(p.Colors[0].Raw, 0xFF000000u);
    EXPECT_EQ(p.Colors[1].Raw, 0u);
    EXPECT_EQ(p.Gradient.GetPtr(), nullptr);
}

// The filter every new script BevelFilter starts from.
TEST_F(FiltersTest, DefaultBevelConstructor)
{
    BevelFilter f(4.0f, 4.0f, 1);
    EXPECT_EQ(f.GetRefCount(), 1);
    EXPECT_EQ(f.GetFilterType(), uint32_t(Filter_Bevel));
    // 0xA3 is 0x80 + 0x20 + 3, and the low 3 is the mode that plain bevel parameters start with.
    EXPECT_EQ(f.Params.Mode, 0xA3u);
    EXPECT_EQ(f.Params.Passes, 1u);
    EXPECT_EQ(f.Params.BlurX, 80.0f);
    EXPECT_EQ(f.Params.BlurY, 80.0f);
    // The offset is the distance of 80 taken along an angle of a quarter of pi: 80 * 0.70710677
    // gives 56.568542 on both axes. The comparison is exact, so a change in rounding fails here.
    EXPECT_EQ(f.Params.OffsetX, 56.568542f); // single precision all the way
    EXPECT_EQ(f.Params.OffsetY, 56.568542f);
    EXPECT_EQ(f.Params.Strength, 1.0f);
    EXPECT_EQ(f.Params.Colors[0].Raw, 0xFF000000u);
    EXPECT_EQ(f.Params.Colors[1].Raw, 0xFFFFFFFFu);
    EXPECT_EQ(f.Params.Gradient.GetPtr(), nullptr);
    EXPECT_EQ(f.Distance, 80.0f);
    EXPECT_EQ(f.Angle, 0.7853982f);
    // The script class reads the type "full" (0x80 wins over 0x20) and knockout off.
    EXPECT_TRUE(f.Params.Mode & FilterParams::Mode_FullBevel);
    EXPECT_FALSE(f.Params.Mode & FilterParams::Mode_Knockout);
    EXPECT_TRUE(f.HasEffect());

    // Values outside the script's ranges are kept: the script class clamps before it writes.
    BevelFilter odd(-2.0f, 0.5f, 20);
    // The scaling by 20 applies to odd values as well: -2 becomes -40 and 0.5 becomes 10.
    EXPECT_EQ(odd.Params.BlurX, -40.0f);
    EXPECT_EQ(odd.Params.BlurY, 10.0f);
    EXPECT_EQ(odd.Params.Passes, 20u);

    Ptr<Filter> copy;
    copy.Adopt(f.Clone());
    const auto* c = static_cast<const BevelFilter*>(copy.GetPtr());
    EXPECT_EQ(c->Params.Mode, 0xA3u);
    EXPECT_EQ(c->Params.OffsetX, 56.568542f);
    EXPECT_EQ(c->Params.Colors[1].Raw, 0xFFFFFFFFu);
}

TEST_F(FiltersTest, EffectsPerKind)
{
    struct Case
    {
        const char* Name;
        Ptr<Filter> F;
        bool Effect;
    };
    // The blur is given in stored units, not pixels, so 20 stands for one pixel. The colours are
    // ARGB words whose top byte is the alpha.
    auto params = [](float blur, uint32_t passes, uint32_t c0, uint32_t c1)
    {
        FilterParams p;
        p.BlurX = p.BlurY = blur;
        p.Passes = passes;
        p.Colors[0] = Color(c0);
        p.Colors[1] = Color(c1);
        return p;
    };
    Ptr<GradientData> gradient;
    gradient.Adopt(new GradientData(GradientType(0), 2));
    // The raw pointer stays in use after the handle adopts the object, because the matrix entry
    // has to be written through the concrete class. Entry 19 is one of the four offsets, so this
    // matrix differs from the identity by an offset alone.
    ColorMatrixFilter* shifted = new ColorMatrixFilter;
    shifted->Matrix[19] = 0.5f;
    Ptr<Filter> shiftedPtr;
    shiftedPtr.Adopt(shifted);
    // The rows stand on both sides of each condition. A blur of exactly 20 does nothing while 20.5
    // does, and zero passes cancel a blur of 40. A shadow needs alpha in its first colour, whereas
    // a bevel is satisfied by the second colour alone. A gradient filter needs its gradient and a
    // displacement map its image.
    const Case cases[] = {
        {"blur of one pixel", Make<BlurFilter>(params(20, 1, 0, 0)), false},
        {"blur without passes", Make<BlurFilter>(params(40, 0, 0, 0)), false},
        {"blur of 20.5", Make<BlurFilter>(params(20.5f, 1, 0, 0)), true},
        {"transparent shadow", Make<DropShadowFilter>(params(40, 1, 0x00FF0000, 0), 0.0f, 4.0f), false},
        {"opaque shadow", Make<DropShadowFilter>(params(40, 1, 0xFF000000, 0), 0.0f, 4.0f), true},
        {"bevel with one colour", Make<BevelFilter>(params(40, 1, 0, 0x80FFFFFF), 0.0f, 4.0f), true},
        {"bevel transparent", Make<BevelFilter>(params(40, 1, 0, 0), 0.0f, 4.0f), false},
        {"gradient glow",
         Make<GradientFilter>(uint32_t(Filter_GradientGlow), gradient.GetPtr(), 4.0f, 0.0f, 5.0f, 5.0f, 1u),
         true},
        {"gradient without gradient",
         Make<GradientFilter>(uint32_t(Filter_GradientBevel), FilterParams(), 0.0f, 0.0f), false},
        {"identity matrix", Make<ColorMatrixFilter>(), false},
        {"shifted matrix", shiftedPtr, true},
        {"map without image", Make<DisplacementMapFilter>(nullptr, PointF{}, 1, 1, 0, 0.0f, 0.0f, Color()),
         false},
        {"cache as bitmap", Make<CacheAsBitmapFilter>(), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.F->HasEffect(), c.Effect);
    }
}

TEST_F(FiltersTest, DirectionalFiltersKeepTheirOffsetsThroughClones)
{
    const float angle = float(M_PI / 4);
    Ptr<Filter> shadow = Make<DropShadowFilter>(FilterParams(Filter_DropShadow), angle, 4.0f);
    auto* s = static_cast<DropShadowFilter*>(shadow.GetPtr());
    EXPECT_EQ(s->Distance, 80.0f);
    EXPECT_NEAR(s->Params.OffsetX, 56.57f, 0.01f);
    EXPECT_NEAR(s->Params.OffsetY, 56.57f, 0.01f);
    Ptr<Filter> copy;
    copy.Adopt(shadow->Clone());
    auto* c = static_cast<DropShadowFilter*>(copy.GetPtr());
    EXPECT_EQ(c->Type, uint32_t(Filter_DropShadow));
    EXPECT_EQ(c->Distance, s->Distance);
    EXPECT_EQ(c->Params.OffsetX, s->Params.OffsetX);
    EXPECT_EQ(c->Params.OffsetY, s->Params.OffsetY);
    // A count of 1 shows that the clone is a separate object owned by this handle, not another
    // reference to the original.
    EXPECT_EQ(copy->GetRefCount(), 1);

    Ptr<GradientData> gradient;
    gradient.Adopt(new GradientData(GradientType(0), 2));
    // After the gradient come distance, angle, both blurs and the passes. A distance of 2 at angle
    // 0 lies wholly on the x axis and gives an offset of 40; blurs of 3 and 4 give 60 and 80.
    GradientFilter g(Filter_GradientBevel, gradient.GetPtr(), 2.0f, 0.0f, 3.0f, 4.0f, 2);
    EXPECT_EQ(g.Params.BlurX, 60.0f);
    EXPECT_EQ(g.Params.BlurY, 80.0f);
    EXPECT_EQ(g.Params.Passes, 2u);
    EXPECT_EQ(g.Params.Mode, 5u);
    EXPECT_EQ(g.Params.OffsetX, 40.0f);
    // One reference is the test's and one the filter's. The clone below shares the same gradient
    // and brings the count to 3, but it holds no picture, as none has been prepared.
    EXPECT_EQ(gradient->GetRefCount(), 2);
    Ptr<Filter> gc;
    gc.Adopt(g.Clone());
    EXPECT_EQ(static_cast<GradientFilter*>(gc.GetPtr())->GradientImage.GetPtr(), nullptr);
    EXPECT_EQ(gradient->GetRefCount(), 3);
}

TEST_F(FiltersTest, ColourMatrixRowsAreRemapped)
{
    float rows[20];
    for (int i = 0; i < 20; ++i)
        rows[i] = float(i + 1);
    rows[4] = 255; // red offset: 1.0 after remapping
    ColorMatrixFilter f;
    f.SetFromRows(rows);
    // Each source row holds four factors and then an offset. The matrix keeps the sixteen factors
    // first and puts the offsets, divided by 255, into entries 16 to 19. So the 6 that opens the
    // second row moves to entry 4, and that row's offset of 10 ends up in entry 17 as 10 / 255.
    const float expected[20] = {1,  2,  3,  4,  6,  7,  8,    9,           11,          12,
                                13, 14, 16, 17, 18, 19, 1.0f, 10 / 255.0f, 15 / 255.0f, 20 / 255.0f};
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(f.Matrix[i], expected[i]) << i;
    Ptr<Filter> copy;
    copy.Adopt(f.Clone());
    EXPECT_EQ(memcmp(static_cast<ColorMatrixFilter*>(copy.GetPtr())->Matrix, f.Matrix, sizeof f.Matrix), 0);
}

TEST_F(FiltersTest, TheCacheFilterStandsAloneOrNotAtAll)
{
    FilterSet set;
    set.SetCacheAsBitmap(true);
    ASSERT_EQ(set.GetFilterCount(), 1u);
    // Kept for the comparison further down, after the cache filter has left the list and returned.
    // The set must hold on to the object in between for the pointers to match.
    Filter* cache = set.GetFilter(0);
    EXPECT_EQ(cache->Type, uint32_t(Filter_CacheAsBitmap));
    Ptr<Filter> blur = Make<BlurFilter>(FilterParams());
    set.AddFilter(blur.GetPtr()); // replaces it
    EXPECT_EQ(set.GetFilterCount(), 1u);
    EXPECT_EQ(set.GetFilter(0), blur.GetPtr());
    set.SetCacheAsBitmap(false); // real filters stay
    EXPECT_EQ(set.GetFilterCount(), 1u);
    set.SetCacheAsBitmap(true); // a non-empty list is unchanged
    EXPECT_EQ(set.GetFilterCount(), 1u);
    set.RemoveFilterAt(0);
    set.RemoveFilterAt(3); // out of range: nothing
    EXPECT_EQ(set.GetFilter(3), nullptr);
    set.SetCacheAsBitmap(false);
    set.SetCacheAsBitmap(true); // the same object comes back
    EXPECT_EQ(set.GetFilter(0), cache);
    set.SetCacheAsBitmap(false);
    EXPECT_EQ(set.GetFilterCount(), 0u);
    EXPECT_FALSE(set.GetCacheAsBitmap());
    set.AddFilter(blur.GetPtr());
    // The two getters answer different questions: a blur in the list makes the first one true,
    // while the flag still has the value last set, which is false.
    EXPECT_TRUE(set.GetCacheAsBitmap());
    EXPECT_FALSE(set.GetCacheAsBitmapFlag());
}

TEST_F(FiltersTest, SetsAcceptAChangeOnlyWhenEveryFilterDoes)
{
    FilterSet set;
    // With no filter to object, an empty set accepts the change.
    EXPECT_TRUE(set.AcceptsChange(true, true, true));
    set.AddFilter(Make<BlurFilter>(FilterParams()).GetPtr());
    EXPECT_TRUE(set.AcceptsChange(true, true, false));
    EXPECT_FALSE(set.AcceptsChange(false, false, true));
    set.AddFilter(Make<DropShadowFilter>(FilterParams(Filter_DropShadow), 0.0f, 1.0f).GetPtr());
    // With a shadow next to the blur, the second argument alone is not enough, while the first
    // alone is.
    EXPECT_FALSE(set.AcceptsChange(false, true, false));
    EXPECT_TRUE(set.AcceptsChange(true, false, false));
}

TEST_F(FiltersTest, ClonesShareOrCopyFilters)
{
    FilterSet set(Make<BlurFilter>(FilterParams()).GetPtr());
    // The list already holds a blur, so no cache filter joins it, but the flag is recorded and
    // must reach both kinds of copy.
    set.SetCacheAsBitmap(true);
    for (bool deep : {false, true})
    {
        SCOPED_TRACE(deep);
        Ptr<FilterSet> copy;
        copy.Adopt(set.Clone(deep));
        ASSERT_EQ(copy->GetFilterCount(), 1u);
        EXPECT_TRUE(copy->GetCacheAsBitmapFlag());
        // A shallow copy holds the same filter object and a deep copy holds one of its own.
        EXPECT_EQ(copy->GetFilter(0) == set.GetFilter(0), !deep);
    }
}

TEST_F(FiltersTest, HostileParametersGiveNaNBoundsWithoutCrashing)
{
    struct Case
    {
        float Blur, Offset;
        uint32_t Passes;
    };
    // 3e38 lies close to the largest float, about 3.4e38, so scaling or adding such values
    // overflows to infinity. The pass counts include the largest 32-bit number, which the bounds
    // code must get through without looping for long or crashing.
    for (const Case& c : {Case{NAN, 0, 1}, Case{3e38f, 3e38f, 0xFFFFFFFF}, Case{-3e38f, NAN, 15}})
    {
        SCOPED_TRACE(c.Blur);
        FilterParams p(Filter_DropShadow);
        p.BlurX = p.BlurY = c.Blur;
        p.Passes = c.Passes;
        Ptr<Filter> f = Make<DropShadowFilter>(p, 0.0f, 0.0f);
        // Written after construction because the constructor works the offset out from distance
        // and angle, both zero here, and would not produce these values.
        static_cast<DropShadowFilter*>(f.GetPtr())->Params.OffsetX = c.Offset;
        RectF r{0, 0, 10, 10};
        ExpandBoundsByFilter(f.GetPtr(), &r);
        EXPECT_TRUE(std::isnan(r.x1) || std::isnan(r.x2) || std::isinf(r.x1) || std::isinf(r.x2));
    }
    FilterParams p;
    // Just the horizontal blur is NaN, and it must show in both x edges instead of being dropped
    // by a comparison.
    p.BlurX = NAN;
    RectF r{0, 0, 10, 10};
    ExpandBoundsByFilter(Make<BlurFilter>(p).GetPtr(), &r);
    EXPECT_TRUE(std::isnan(r.x1));
    EXPECT_TRUE(std::isnan(r.x2));
}

TEST(BlendModes, LayeredModesAndScriptNames)
{
    const bool layered[Blend_Count] = {false, false, true,  false, false, true, true, true,
                                       false, false, false, false, false, true, true};
    for (uint32_t m = 0; m < Blend_Count; ++m)
        EXPECT_EQ(GetBlendModeFlags(m), layered[m]) << m;
    // 15 is the first number past the fifteen entries above. Such values must answer false without
    // reading beyond the table.
    for (uint32_t m : {15u, 16u, 255u, 0xFFFFFFFFu})
        EXPECT_FALSE(GetBlendModeFlags(m));
    EXPECT_EQ(GetBlendModeFromName("hardlight"), Blend_HardLight);
    EXPECT_EQ(GetBlendModeFromName("normal"), Blend_Normal);
    // Names are matched with their case, so a capital letter makes the name unknown, and unknown
    // names and null both give Blend_None.
    EXPECT_EQ(GetBlendModeFromName("Normal"), Blend_None);
    EXPECT_EQ(GetBlendModeFromName("shader"), Blend_None);
    EXPECT_EQ(GetBlendModeFromName(nullptr), Blend_None);
    // Each of these names must lead back to its own mode, which also proves that no two of them
    // are the same.
    for (uint32_t m = 1; m < Blend_Count; ++m)
        EXPECT_EQ(GetBlendModeFromName(GetBlendModeName(m)), BlendMode(m));
}

} // namespace
