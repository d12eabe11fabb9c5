// Both inverse transforms, each variant, with the full transform on every block and with the DC-only
// fill where the data holds only a DC, against the IEEE 1180 accuracy limits.
#include "tests/vix/kernels/support/Ieee1180.h"
#include "tests/vix/kernels/support/KernelSetup.h"
#include "vix/kernels/DctKernels.h"

#include <gtest/gtest.h>

namespace
{

using vixtest::Block16;

struct Variant
{
    const char* name;
    bool floatPath;
    bool simd;
    bool fill; // the DC-only fill where only the DC is nonzero
};

bool onlyDc(const Block16& b)
{
    for (int i = 1; i < 64; ++i)
        if (b[i]) return false;
    return true;
}

// Runs one block through the variant as a decoder would: the float path takes the coefficients
// prescaled into the column-quad layout.
void transform(const Variant& v, const Block16& in, Block16& out)
{
    static const auto prescale = []
    {
        vixtest::initKernels();
        std::array<float, 64> p;
        DCT_GetF32Prescale(p.data());
        return p;
    }();
    const DctKernelTable& kernels = v.simd ? dctSimdKernels : dctPlainKernels;
    const bool fill = v.fill && onlyDc(in);
    if (v.floatPath)
    {
        alignas(16) float coefficients[64], work[64];
        for (int p = 0; p < 64; ++p)
            coefficients[DCT_F32Index(p)] = float(in[p]) * prescale[DCT_F32Index(p)];
        if (fill)
        {
            int16_t* outs[6] = {out.data()};
            DctF32Job job{};
            job.coefBlocks = coefficients;
            job.outBlocks = outs;
            job.workArea = work;
            DCT_IdctF32Blocks(&job, 0x80000000u);
        }
        else
            kernels.idctF32Block(coefficients, out.data(), work);
        return;
    }
    alignas(16) int16_t coefficients[64], samples[64];
    std::copy(in.begin(), in.end(), coefficients);
    if (fill)
        DCT_IdctS16Block(coefficients, samples, 0);
    else
        kernels.idctS16Full(coefficients, samples);
    std::copy(samples, samples + 64, out.begin());
}

const Variant variants[] = {
    {"FloatPlainFull", true, false, false}, {"FloatPlainFill", true, false, true},
    {"FloatSimdFull", true, true, false},   {"FloatSimdFill", true, true, true},
    {"IntPlainFull", false, false, false},  {"IntPlainFill", false, false, true},
    {"IntSimdFull", false, true, false},    {"IntSimdFill", false, true, true},
};

TEST(Ieee1180, EveryTransformVariantMeetsTheLimits)
{
    for (const vixtest::Ieee1180Case& test : vixtest::ieee1180Cases())
    {
        const vixtest::Ieee1180Data data = vixtest::ieee1180Data(test);
        for (const Variant& v : variants)
        {
            vixtest::Ieee1180Stats stats = vixtest::ieee1180Measure(data, [&](const Block16& in, Block16& out)
                                                                    { transform(v, in, out); });
            EXPECT_TRUE(stats.meets()) << v.name << " " << test.name() << ": " << stats.text();
        }
    }
}

TEST(Ieee1180, ZeroInGivesZeroOut)
{
    const Block16 zero{};
    for (const Variant& v : variants)
    {
        Block16 out;
        out.fill(7);
        transform(v, zero, out);
        EXPECT_EQ(out, zero) << v.name;
    }
}

} // namespace
