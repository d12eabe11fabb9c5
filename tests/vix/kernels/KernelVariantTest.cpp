// Every vector kernel against its plain twin on the same inputs: random and extreme values, unaligned
// destinations, partner rows that are and are not the next processed row.
#include "tests/vix/kernels/support/KernelSetup.h"
#include "vix/kernels/DctKernels.h"
#include "vix/kernels/MpvPixel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{

// Runs the plain kernels and their vector counterparts on identical generated inputs and requires
// byte-identical results. The two transform tests go through the kernel tables listed by
// variants(), while the block-store and prediction tests index the plain and vector function
// arrays directly. Those last two start both sides from copies of one random buffer and compare it
// whole, so a stray write outside the target fails as well. Fixed seeds make a reported trial
// number repeatable with the same standard library.
struct Variant
{
    const char* name;
    const DctKernelTable* kernels;
};
// The vector tables; this machine must run the 256-bit one, or the comparison would not be made.
std::vector<Variant> variants()
{
    // A fatal assertion cannot be used in a function that returns a value, hence the non-fatal
    // check.
    EXPECT_EQ(cft_IsAvx2Available(), 1) << "the processor runs no AVX2 code: its kernels go unchecked";
    return {{"128-bit", &dctSimdKernels}, {"256-bit", &dctAvx2Kernels}};
}

TEST(KernelVariants, FloatTransformMatchesPlainBitForBit)
{
    vixtest::initKernels();
    std::mt19937 random(11);
    const float extremes[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              3e38f,
                              -3e38f,
                              1e9f,
                              -1e9f,
                              32768.0f,
                              -32768.0f,
                              0.5f,
                              -0.5f,
                              1.5f,
                              2.5f};
    for (int trial = 0; trial < 20000; ++trial)
    {
        // The work area is neither initialised nor cleared between kernels, so results must not
        // depend on its old contents. The coefficients are shared too, so a kernel that altered
        // them would spoil the next comparison.
        alignas(16) float coefficients[64], work[64];
        // Three magnitudes take turns; the largest, 2e6, goes far beyond int16_t and so exercises
        // saturation.
        const float range = trial % 3 == 0 ? 300.0f : trial % 3 == 1 ? 5000.0f : 2e6f;
        std::uniform_real_distribution<float> value(-range, range);
        // In every fifth trial about a quarter of the values are extremes, a quarter zero and half
        // random. As 5 and 3 share no factor, extremes meet all three ranges.
        for (float& c : coefficients)
            c = trial % 5 == 0 && random() % 4 == 0 ? extremes[random() % std::size(extremes)]
                : random() % 3 == 0                 ? 0.0f
                                                    : value(random);
        int16_t plain[64];
        dctPlainKernels.idctF32Block(coefficients, plain, work);
        for (const Variant& v : variants())
        {
            // Unlike in the integer test, the outputs carry no alignas, so a kernel may not count
            // on a 16-byte aligned destination.
            int16_t simd[64];
            v.kernels->idctF32Block(coefficients, simd, work);
            ASSERT_EQ(0, std::memcmp(plain, simd, sizeof plain)) << v.name << " trial " << trial;
        }
    }
}

TEST(KernelVariants, IntegerTransformMatchesPlainBitForBit)
{
    std::mt19937 random(12);
    const int16_t extremes[] = {-32768, 32767, -32767, 2047, -2048, 1, -1};
    for (int trial = 0; trial < 20000; ++trial)
    {
        alignas(16) int16_t coefficients[64], plain[64];
        const int range = trial % 3 == 0 ? 2048 : trial % 3 == 1 ? 8192 : 32768;
        // The upper bound is range - 1 so that the widest range, -32768 to 32767, still fits
        // int16_t.
        std::uniform_int_distribution<int> value(-range, range - 1);
        for (int16_t& c : coefficients)
            c = trial % 4 == 0 && random() % 3 == 0 ? extremes[random() % std::size(extremes)]
                : random() % 3 == 0                 ? int16_t(0)
                                                    : int16_t(value(random));
        dctPlainKernels.idctS16Full(coefficients, plain);
        for (const Variant& v : variants())
        {
            alignas(16) int16_t simd[64];
            v.kernels->idctS16Full(coefficients, simd);
            ASSERT_EQ(0, std::memcmp(plain, simd, sizeof plain)) << v.name << " trial " << trial;
        }
    }
}

TEST(KernelVariants, BlockStoresMatchPlain)
{
    std::mt19937 random(13);
    // 32512 + 255 = 32767 is the largest sum with a sample that does not wrap in 16 bits, while
    // 32767 wraps with any nonzero sample.
    const int16_t extremes[] = {-32768, 32767, 255, 256, -1, 0, 32512};
    for (int trial = 0; trial < 4000; ++trial)
    {
        const int entries = 1 + trial % 6;
        const int pitch = 16 + int(random() % 40);
        alignas(16) int16_t blocks[6][64];
        for (auto& b : blocks)
            for (int16_t& c : b)
                c = random() % 5 == 0 ? extremes[random() % std::size(extremes)]
                                      : int16_t(int(random() % 700) - 350);
        // Six blocks of eight rows, plus slack for the column shift. The last entry ends at 47 *
        // pitch + 24, inside 48 * pitch + 64.
        std::vector<uint8_t> start(size_t(pitch) * 8 * 6 + 64);
        for (uint8_t& s : start)
            s = uint8_t(random());
        for (int index : {0, 1})
        {
            std::vector<uint8_t> plain = start, simd = start;
            // Seven places: up to six entries and the null one that ends the list.
            MpvBlockStoreEntry plainList[7], simdList[7];
            for (int e = 0; e < entries; ++e)
            {
                // Entries sit eight rows apart and each shifts three bytes further right: columns
                // 1, 4, 7 and so on.
                const size_t offset = size_t(e) * 8 * pitch + e * 3 + 1; // unaligned destinations
                plainList[e] = {blocks[e], plain.data() + offset, pitch};
                simdList[e] = {blocks[e], simd.data() + offset, pitch};
            }
            plainList[entries] = simdList[entries] = {nullptr, nullptr, 0};
            mpvPlainBlockStoreFuncs[index](plainList);
            mpvSimdBlockStoreFuncs[index](simdList);
            ASSERT_EQ(plain, simd) << "routine " << index << " trial " << trial;
        }
    }
}

TEST(KernelVariants, PredictionsMatchPlain)
{
    std::mt19937 random(14);
    const int pitch = 64;
    for (int trial = 0; trial < 3000; ++trial)
    {
        // The farthest sample needed is at 40 + 15 * 128 + 192 + 16 = 2168, within the 2560 bytes.
        std::vector<uint8_t> source(pitch * 40), start(pitch * 40);
        // Every seventh trial uses only 0 and 255, which pushes the rounding sums to their limits.
        for (uint8_t& s : source)
            s = trial % 7 == 0 ? uint8_t(random() % 2 ? 255 : 0) : uint8_t(random());
        for (uint8_t& s : start)
            s = uint8_t(random());
        const int sourceOffset = 1 + int(random() % 40);
        const int destinationOffset = 1 + int(random() % 40);
        // A step of two pitches walks one field of an interleaved picture.
        const int step = trial % 2 ? pitch : 2 * pitch;
        // The partner is the next processed row, or a field's next row, or an unrelated row.
        const int partners[] = {step, pitch, 2 * pitch, 3 * pitch};
        const int partner = partners[random() % 4];
        for (int index = 0; index < 16; ++index)
        {
            // Bit 2 of the index selects the 16-wide routines; the others are 8 wide.
            const bool wide = index & 4;
            // Full, half and quarter height for the chosen width, because the copies treat full
            // height differently from other row counts.
            const int rowChoices[] = {wide ? 16 : 8, wide ? 8 : 4, wide ? 4 : 2};
            const int rows = rowChoices[random() % 3];
            std::vector<uint8_t> plain = start, simd = start;
            mpvPlainPredictFuncs[index](source.data() + sourceOffset, plain.data() + destinationOffset,
                                        partner, step, rows);
            mpvSimdPredictFuncs[index](source.data() + sourceOffset, simd.data() + destinationOffset, partner,
                                       step, rows);
            ASSERT_EQ(plain, simd) << "routine " << index << " trial " << trial << " partner " << partner
                                   << " step " << step << " rows " << rows;
        }
    }
}

} // namespace
