// Pass plans and blur kernels of the filter passes: which shader runs each pass, and its kernel.
#include "render/d3d1x/FilterPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using namespace Lodestone::Render::D3D1x;

namespace
{

// Returns just the n keys that were written, so comparing with a list checks their number and
// order too, and a filter without passes gives an empty vector.
std::vector<ShaderKey> plan(const Filter& f, uint32_t fillFlags = 0)
{
    ShaderKey keys[MaxFilterPasses];
    const unsigned n = planFilterPasses(&f, fillFlags, keys);
    return std::vector<ShaderKey>(keys, keys + n);
}

// Blur sizes are in twips, 20 to the pixel, so 80 is 4 px.
FilterParams params(uint32_t type, float bx, float by, uint32_t quality, uint32_t mode = 0)
{
    FilterParams p(type);
    // Added to the bits the constructor set from the type; a plain assignment would lose them.
    p.Mode |= mode;
    p.BlurX = bx, p.BlurY = by, p.Passes = quality;
    return p;
}

} // namespace

TEST(D3D1xFilterPlan, BlurPlansBySizeAndQuality)
{
    struct Case
    {
        float Bx, By;
        uint32_t Quality, Fill;
        std::vector<ShaderKey> Want;
    };
    // Separable plans hold two passes per quality step, box plans one: 80 x 160 at quality 2 gives
    // four keys and 80 x 80 gives two. The fill flag goes into the last key alone, as 0x280000
    // then 0x280001 show.
    const Case cases[] = {
        // 4 x 8 px: product 12800, separable, horizontal then vertical per quality step.
        {80, 160, 2, 0, {0x280000, 0x280000, 0x280000, 0x280000}},
        // 4 x 4 px: two-dimensional boxes.
        {80, 80, 2, 0, {0x2A0000, 0x2A0000}},
        {80, 80, 1, 1, {0x2A0001}},
        {80, 160, 1, 1, {0x280000, 0x280001}},
        // Quality 0: one empty box below the product, nothing above it.
        {80, 80, 0, 0, {0x2A0000}},
        {200, 200, 0, 0, {}},
    };
    for (const Case& c : cases)
    {
        BlurFilter f(params(Filter_Blur, c.Bx, c.By, c.Quality));
        EXPECT_EQ(plan(f, c.Fill), c.Want) << c.Bx << "x" << c.By << " q" << c.Quality;
    }
}

TEST(D3D1xFilterPlan, FinalPassKeysOfEachKind)
{
    using FP = FilterParams;
    struct Case
    {
        uint32_t Type, Mode, Fill;
        ShaderKey Want;
    };
    // Knockout wins over HideObject: both together give 0x302000, the key of knockout alone, while
    // HideObject alone gives 0x302400. A blur has no composing pass, so its key is 0. The fill
    // flag ends up in the low bits, as in 0x350401.
    const Case cases[] = {
        {Filter_DropShadow, 0, 0, 0x300000},
        {Filter_Glow, FP::Mode_Inner, 0, 0x300800},
        {Filter_Bevel, FP::Mode_Inner, 0, 0x351000},
        {Filter_DropShadow, FP::Mode_Knockout, 0, 0x302000},
        {Filter_DropShadow, FP::Mode_HideObject, 0, 0x302400},
        {Filter_DropShadow, FP::Mode_HideObject | FP::Mode_Knockout, 0, 0x302000},
        {Filter_Glow, FP::Mode_HideObject, 0, 0x302400},
        {Filter_Glow, FP::Mode_HideObject | FP::Mode_Knockout, 0, 0x302000},
        {Filter_Bevel, FP::Mode_FullBevel, 1, 0x350401},
        {Filter_GradientGlow, FP::Mode_Inner, 0, 0x309000},
        {Filter_GradientBevel, FP::Mode_Inner | FP::Mode_Knockout, 0, 0x347000},
        {Filter_Blur, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(finalPassKey(c.Type | c.Mode, c.Fill), c.Want) << c.Type << " " << c.Mode;
    // Quality 1 drop shadow: a single pass that blurs and composes.
    DropShadowFilter shadow(params(Filter_DropShadow, 80, 80, 1), 0, 4);
    EXPECT_EQ(plan(shadow), std::vector<ShaderKey>{0x300000});
    // A separable blur at quality 2 takes four passes, and the composing key replaces the last of
    // them instead of adding a fifth.
    GlowFilter glow(params(Filter_Glow, 80, 160, 2));
    EXPECT_EQ(plan(glow), (std::vector<ShaderKey>{0x280000, 0x280000, 0x280000, 0x300000}));
}

TEST(D3D1xFilterPlan, OtherKindsAndHostileValues)
{
    ColorMatrixFilter matrix;
    EXPECT_EQ(plan(matrix), std::vector<ShaderKey>{0x200000});
    EXPECT_EQ(plan(matrix, 1), std::vector<ShaderKey>{0x200001});
    // Modes 0 and 1 share a key; 2 and 3 have their own.
    for (auto [mode, key] : {std::pair{0, 0x380000u}, {1, 0x380000u}, {2, 0x380200u}, {3, 0x380100u}})
    {
        DisplacementMapFilter d(nullptr, PointF{0, 0}, 1, 2, mode, 1, 1, Color(0u));
        EXPECT_EQ(plan(d), std::vector<ShaderKey>{key}) << mode;
    }
    CacheAsBitmapFilter cab;
    EXPECT_TRUE(plan(cab).empty());

    // Quality 1000 runs at most 15 steps; a blur of 10^6 twips keeps its half width at 255 px.
    BlurFilter huge(params(Filter_Blur, 1e6f, 1e6f, 1000));
    const std::vector<ShaderKey> keys = plan(huge);
    // So large a blur is separable, hence two passes for each step left after the limit.
    EXPECT_EQ(keys.size(), 2 * MaxFilterQuality);
    const BlurKernel k = blurKernel(huge.Params, keys[0], 0, unsigned(keys.size()), 1, 1, 64, 64);
    EXPECT_LE(k.FSize[0], MaxBlurHalfWidth);
    // Comparisons with NaN are false, so a limit written as a plain comparison can let it through.
    // It is tried in the blur sizes and in the scale.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    BlurFilter broken(params(Filter_Blur, nan, nan, 2));
    for (unsigned j = 0; j < 2; ++j)
    {
        const BlurKernel b = blurKernel(broken.Params, 0x2A0000, j, 2, nan, 1, 64, 64);
        for (float v : b.FSize)
            EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(D3D1xFilterPlan, KernelsOfEachPass)
{
    const FilterParams sep = params(Filter_Blur, 80, 160, 2); // 4 x 8 px: half widths 1.5 and 3.5
    struct Case
    {
        FilterParams P;
        ShaderKey Type;
        unsigned J, N;
        float Sx;
        BlurKernel Want;
    };
    FilterParams strong = params(Filter_Blur, 80, 80, 2);
    strong.Strength = 2;
    // The half width is (pixels - 1) / 2 times the scale, and the last value is 1 / (2 * half + 1)
    // for each blurred axis: 1.5 gives 1/4, 3.5 gives 1/8, and 1.5 at scale 2 gives 3 and 1/7. Two
    // axes multiply, 1/4 * 1/4 = 1/16. An axis without blur holds 1e-12, not 0. The third value is
    // the strength, which stays 1 until the last pass.
    const Case cases[] = {
        {sep, 0x280000, 0, 4, 1, {{1.5f, 1e-12f, 1, 0.25f}, {1 / 64.0f, 0}}},
        {sep, 0x280000, 1, 4, 1, {{3.5f, 1e-12f, 1, 0.125f}, {0, 1 / 32.0f}}},
        {sep, 0x280000, 2, 4, 2, {{3.0f, 1e-12f, 1, 1 / 7.0f}, {1 / 64.0f, 0}}},
        // Box passes: both axes, then the last of several vertical only with the strength.
        {strong, 0x2A0000, 0, 2, 1, {{1.5f, 1.5f, 1, 1 / 16.0f}, {1 / 64.0f, 1 / 32.0f}}},
        {strong, 0x2A0000, 1, 2, 1, {{1e-12f, 1.5f, 2, 0.25f}, {1 / 64.0f, 1 / 32.0f}}},
        // Below one pixel the kernel is one tap.
        {params(Filter_Blur, 10, 10, 1), 0x2A0000, 0, 1, 1, {{1e-12f, 1e-12f, 1, 1}, {1 / 64.0f, 1 / 32.0f}}},
    };
    for (const Case& c : cases)
    {
        // The texture is 64 x 32, so one texel is 1/64 across and 1/32 down.
        const BlurKernel k = blurKernel(c.P, c.Type, c.J, c.N, c.Sx, 1, 64, 32);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(k.FSize[i], c.Want.FSize[i]) << "pass " << c.J << " of " << c.N << " fsize " << i;
        for (int i = 0; i < 2; ++i)
            EXPECT_FLOAT_EQ(k.TexScale[i], c.Want.TexScale[i]) << "pass " << c.J << " texscale " << i;
    }
}
