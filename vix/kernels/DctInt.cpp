// The 16-bit transform path: a fixed-point 8x8 inverse transform (row pass with 32-bit
// multiply-accumulate against per-row weight tables, column pass in saturating 16-bit arithmetic),
// the DC-only fill and the one-sample reduced routine. The column pass is one template over the
// plain lane operations and the SSE2 ones, so both variants share every step and its rounding.
#include "vix/kernels/DctKernels.h"
#include "vix/kernels/DctModule.h"

#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace
{

// Per row group, the weights arranged for pairwise multiply-accumulate of (x0, x2), (x4, x6),
// (x1, x3) and (x5, x7), four outputs each.
constexpr int16_t weightTable(int w1, int w2, int w3, int w4, int w5, int w6, int w7, int i)
{
    // Each entry pair weighs one input pair for one output, with 16 entries for the even inputs
    // and then 16 for the odd ones. Output 1, for example, takes (w4, w6) for (x0, x2), (-w4, -w2)
    // for (x4, x6), (w3, -w7) for (x1, x3) and (-w1, -w5) for (x5, x7).
    const int table[32] = {w4, w2, w4, w6,  w4, -w6, w4, -w2, w4, w6, -w4, -w2, -w4, w2, w4, -w6,
                           w1, w3, w3, -w7, w5, -w1, w7, -w5, w5, w7, -w1, -w5, w7,  w3, w3, -w1};
    return static_cast<int16_t>(table[i]);
}
template <int... W>
struct Weights
{
    // The 16-byte alignment is required by the aligned vector loads in rowPass and rowPair.
    alignas(16) static constexpr int16_t values[32] = {
        weightTable(W..., 0),  weightTable(W..., 1),  weightTable(W..., 2),  weightTable(W..., 3),
        weightTable(W..., 4),  weightTable(W..., 5),  weightTable(W..., 6),  weightTable(W..., 7),
        weightTable(W..., 8),  weightTable(W..., 9),  weightTable(W..., 10), weightTable(W..., 11),
        weightTable(W..., 12), weightTable(W..., 13), weightTable(W..., 14), weightTable(W..., 15),
        weightTable(W..., 16), weightTable(W..., 17), weightTable(W..., 18), weightTable(W..., 19),
        weightTable(W..., 20), weightTable(W..., 21), weightTable(W..., 22), weightTable(W..., 23),
        weightTable(W..., 24), weightTable(W..., 25), weightTable(W..., 26), weightTable(W..., 27),
        weightTable(W..., 28), weightTable(W..., 29), weightTable(W..., 30), weightTable(W..., 31)};
};
using Rows04 = Weights<22725, 21407, 19266, 16384, 12873, 8867, 4520>;
using Rows17 = Weights<31521, 29692, 26722, 22725, 17855, 12299, 6270>;
using Rows26 = Weights<29692, 27969, 25172, 21407, 16819, 11585, 5906>;
using Rows35 = Weights<26722, 25172, 22654, 19266, 15137, 10426, 5315>;
// The groups are one cosine table scaled per row: 16384 for rows 0 and 4 becomes 22725 for rows 1
// and 7, which is 16384 * sqrt 2 * cos(pi/16). columnPass multiplies by tangents and relies on the
// cosine being in the rows already, so two rows joined by one tangent must share a group.
const int16_t* const rowWeights[8] = {Rows04::values, Rows17::values, Rows26::values, Rows35::values,
                                      Rows04::values, Rows35::values, Rows26::values, Rows17::values};

// Half of 1 << rowShift, which makes the row shift round to nearest; change the two together.
constexpr int32_t rowRounding = 2048;
constexpr int rowShift = 12;
constexpr int16_t T1 = 13036;  // tan(pi/16) * 65536
constexpr int16_t T2 = 27146;  // tan(2pi/16) * 65536
// tan(3pi/16) * 65536 is 43790, too large for int16_t, so 65536 is subtracted: 43790 - 65536 =
// -21746.
constexpr int16_t T3 = -21746; // (tan(3pi/16) - 1) * 65536
constexpr int16_t C4 = -19195; // (cos(pi/4) - 1) * 65536

inline int16_t saturate16(int32_t v)
{
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// The column pass on all eight columns: R[0..7] are the row-pass rows, Y[0..7] the sample rows.
// Every + and - saturates to 16 bits; the constants above 0.5 are stored minus 1 and the operand is
// added back.
template <class Ops, class L>
inline void columnPass(const L R[8], L Y[8])
{
    L one = Ops::set(1), k16 = Ops::set(16), k15 = Ops::set(15);
    // u and v combine rows 3 and 5 through tan(3pi/16), x and w rows 1 and 7 through tan(pi/16).
    // Keep the grouping: saturating additions are not associative, so another order can change
    // results near the 16-bit limits.
    L u = Ops::adds(Ops::adds(R[5], Ops::mulhi(R[5], Ops::set(T3))), R[3]);
    L v = Ops::subs(R[5], Ops::adds(R[3], Ops::mulhi(R[3], Ops::set(T3))));
    L x = Ops::adds(R[1], Ops::mulhi(R[7], Ops::set(T1)));
    L w = Ops::subs(Ops::mulhi(R[1], Ops::set(T1)), R[7]);
    L b0 = Ops::adds(Ops::adds(x, u), one);
    L d = Ops::subs(x, u);
    L e = Ops::adds(Ops::subs(w, v), one);
    L f = Ops::adds(w, v);
    L s1 = Ops::adds(d, e);
    // P and Q are the sum and difference of d and e times cos(pi/4), the odd parts of outputs 1
    // and 2. Setting the low bit after the truncated product is part of the rounding and has to be
    // the same in both operation sets.
    L P = Ops::orOne(Ops::adds(s1, Ops::mulhi(s1, Ops::set(C4))));
    L s2 = Ops::subs(d, e);
    L Q = Ops::orOne(Ops::adds(s2, Ops::mulhi(s2, Ops::set(C4))));
    L g = Ops::adds(R[2], Ops::mulhi(R[6], Ops::set(T2)));
    L h = Ops::subs(Ops::mulhi(R[2], Ops::set(T2)), R[6]);
    L s = Ops::adds(R[0], R[4]);
    L t = Ops::subs(R[0], R[4]);
    // 16 is half of the 32 that shift5 divides by; a2 and a3 get 15 instead, and b0 and e carry a
    // 1 of their own. With R[0] = 32 and the other rows zero, a0 = 48 and b0 = 1, so Y[0] = 49 >>
    // 5 = 1 and Y[7] = 47 >> 5 = 1.
    L a0 = Ops::adds(Ops::adds(s, g), k16);
    L a3 = Ops::adds(Ops::subs(s, g), k15);
    L a1 = Ops::adds(Ops::adds(t, h), k16);
    L a2 = Ops::adds(Ops::subs(t, h), k15);
    Y[0] = Ops::shift5(Ops::adds(a0, b0));
    Y[7] = Ops::shift5(Ops::subs(a0, b0));
    Y[1] = Ops::shift5(Ops::adds(a1, P));
    Y[6] = Ops::shift5(Ops::subs(a1, P));
    Y[2] = Ops::shift5(Ops::adds(a2, Q));
    Y[5] = Ops::shift5(Ops::subs(a2, Q));
    Y[3] = Ops::shift5(Ops::adds(a3, f));
    Y[4] = Ops::shift5(Ops::subs(a3, f));
}

// One 16-bit lane of Sse2Ops. Each operation must give the bits of its vector instruction, or the
// plain and SIMD kernels drift apart.
struct ScalarOps
{
    static int16_t set(int16_t v) { return v; }
    static int16_t adds(int16_t a, int16_t b) { return saturate16(int32_t(a) + b); }
    static int16_t subs(int16_t a, int16_t b) { return saturate16(int32_t(a) - b); }
    // Keeps the high half of the signed product, so it rounds down and not towards zero: -1 *
    // 13036 gives -1.
    static int16_t mulhi(int16_t a, int16_t k) { return static_cast<int16_t>((int32_t(a) * k) >> 16); }
    static int16_t orOne(int16_t a) { return static_cast<int16_t>(a | 1); }
    static int16_t shift5(int16_t a) { return static_cast<int16_t>(a >> 5); }
};

// One product pair of the multiply-accumulate, wrapping like the vector instruction.
inline uint32_t madd(int16_t a, int16_t b, const int16_t* w)
{
    // A single product fits in 32 bits, at most 32768 * 31521 in magnitude, but the sums over a
    // row may not. Adding as unsigned makes that wrap well defined.
    return static_cast<uint32_t>(int32_t(a) * w[0]) + static_cast<uint32_t>(int32_t(b) * w[1]);
}

} // namespace

// The row pass writes its results into output and the column pass then works there in place. The
// two buffers must not overlap, since out[0] and out[7] are stored while x is still needed for the
// next j.
void idctS16FullPlain(const int16_t* coefficients, int16_t* output)
{
    for (int r = 0; r < 8; ++r)
    {
        const int16_t* x = coefficients + 8 * r;
        const int16_t* w = rowWeights[r];
        int16_t* out = output + 8 * r;
        for (int j = 0; j < 4; ++j)
        {
            // The rounding term sits in the even half alone, so it enters both even + odd and even
            // - odd exactly once.
            uint32_t even =
                madd(x[0], x[2], w + 2 * j) + madd(x[4], x[6], w + 8 + 2 * j) + uint32_t(rowRounding);
            uint32_t odd = madd(x[1], x[3], w + 16 + 2 * j) + madd(x[5], x[7], w + 24 + 2 * j);
            out[j] = saturate16(static_cast<int32_t>(even + odd) >> rowShift);
            // The odd inputs change sign between mirrored outputs, so four sums serve all eight
            // samples of the row.
            out[7 - j] = saturate16(static_cast<int32_t>(even - odd) >> rowShift);
        }
    }
    for (int column = 0; column < 8; ++column)
    {
        int16_t R[8], Y[8];
        for (int k = 0; k < 8; ++k)
            R[k] = output[8 * k + column];
        columnPass<ScalarOps>(R, Y);
        for (int k = 0; k < 8; ++k)
            output[8 * k + column] = Y[k];
    }
}

#if defined(__SSE2__)
namespace
{
// A vector holds a whole row, so one columnPass call covers the eight columns that the plain form
// loops over.
struct Sse2Ops
{
    static __m128i set(int16_t v) { return _mm_set1_epi16(v); }
    static __m128i adds(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
    static __m128i subs(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }
    static __m128i mulhi(__m128i a, __m128i k) { return _mm_mulhi_epi16(a, k); }
    static __m128i orOne(__m128i a) { return _mm_or_si128(a, _mm_set1_epi16(1)); }
    static __m128i shift5(__m128i a) { return _mm_srai_epi16(a, 5); }
};

inline __m128i rowPass(const int16_t* row, const int16_t* weights)
{
    const __m128i* w = reinterpret_cast<const __m128i*>(weights);
    // 0xD8 reorders the low four words to x0, x2, x1, x3, so that each pair to be multiplied
    // together fills one 32-bit lane and can be copied to all four lanes.
    __m128i x = _mm_shufflelo_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(row)), 0xD8);
    __m128i x02 = _mm_shuffle_epi32(x, 0x00);
    __m128i x13 = _mm_shuffle_epi32(x, 0x55);
    x = _mm_shufflehi_epi16(x, 0xD8);
    __m128i x46 = _mm_shuffle_epi32(x, 0xAA);
    __m128i x57 = _mm_shuffle_epi32(x, 0xFF);
    __m128i even = _mm_add_epi32(
        _mm_add_epi32(_mm_madd_epi16(x02, _mm_load_si128(w)), _mm_madd_epi16(x46, _mm_load_si128(w + 1))),
        _mm_set1_epi32(rowRounding));
    __m128i odd =
        _mm_add_epi32(_mm_madd_epi16(x13, _mm_load_si128(w + 2)), _mm_madd_epi16(x57, _mm_load_si128(w + 3)));
    __m128i low = _mm_srai_epi32(_mm_add_epi32(even, odd), rowShift);
    // The differences come out as outputs 7, 6, 5, 4; 0x1B reverses the lanes before the pack,
    // which saturates as saturate16 does.
    __m128i high = _mm_srai_epi32(_mm_shuffle_epi32(_mm_sub_epi32(even, odd), 0x1B), rowShift);
    return _mm_packs_epi32(low, high);
}
} // namespace

// Both buffers must be 16-byte aligned, because the loads and stores are the aligned forms.
void idctS16FullSse2(const int16_t* coefficients, int16_t* output)
{
    __m128i R[8], Y[8];
    for (int r = 0; r < 8; ++r)
        R[r] = rowPass(coefficients + 8 * r, rowWeights[r]);
    columnPass<Sse2Ops>(R, Y);
    for (int r = 0; r < 8; ++r)
        _mm_store_si128(reinterpret_cast<__m128i*>(output + 8 * r), Y[r]);
}
#endif

#if defined(__SSE2__)
namespace
{
// Lets single functions use AVX2 in a file built without it; they may run only after the processor
// query has allowed them.
#define DCT_AVX2 __attribute__((target("avx2")))

// The rows of a weight group two at a time, one per 128-bit half, with the steps of rowPass.
DCT_AVX2 inline void rowPair(const int16_t* coefficients, int first, int second, __m128i R[8])
{
    // Only the weights of the first row are loaded, so second must be a row of the same group.
    const __m128i* w = reinterpret_cast<const __m128i*>(rowWeights[first]);
    __m256i x = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * first))),
        _mm_load_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * second)), 1);
    x = _mm256_shufflelo_epi16(x, 0xD8);
    const __m256i x02 = _mm256_shuffle_epi32(x, 0x00), x13 = _mm256_shuffle_epi32(x, 0x55);
    x = _mm256_shufflehi_epi16(x, 0xD8);
    const __m256i x46 = _mm256_shuffle_epi32(x, 0xAA), x57 = _mm256_shuffle_epi32(x, 0xFF);
    __m256i weights[4];
    for (int i = 0; i < 4; ++i)
        weights[i] = _mm256_broadcastsi128_si256(_mm_load_si128(w + i));
    const __m256i even = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(x02, weights[0]), _mm256_madd_epi16(x46, weights[1])),
        _mm256_set1_epi32(rowRounding));
    const __m256i odd =
        _mm256_add_epi32(_mm256_madd_epi16(x13, weights[2]), _mm256_madd_epi16(x57, weights[3]));
    const __m256i low = _mm256_srai_epi32(_mm256_add_epi32(even, odd), rowShift);
    const __m256i high = _mm256_srai_epi32(_mm256_shuffle_epi32(_mm256_sub_epi32(even, odd), 0x1B), rowShift);
    // The pack works within each 128-bit half, and each half is one complete row, so no reordering
    // across halves is needed.
    const __m256i rows = _mm256_packs_epi32(low, high);
    R[first] = _mm256_castsi256_si128(rows);
    R[second] = _mm256_extracti128_si256(rows, 1);
}
} // namespace

// Rows that share a weight group (0 and 4, 1 and 7, 2 and 6, 3 and 5) go through the row pass
// together; the column pass is the 128-bit one.
DCT_AVX2 void idctS16FullAvx2(const int16_t* coefficients, int16_t* output)
{
    __m128i R[8], Y[8];
    rowPair(coefficients, 0, 4, R);
    rowPair(coefficients, 1, 7, R);
    rowPair(coefficients, 2, 6, R);
    rowPair(coefficients, 3, 5, R);
    columnPass<Sse2Ops>(R, Y);
    for (int r = 0; r < 8; ++r)
        _mm_store_si128(reinterpret_cast<__m128i*>(output + 8 * r), Y[r]);
}
#endif

void DCT_IdctS16Block(const int16_t* coefficients, int16_t* output, int32_t flag)
{
    if (flag)
    {
        dct_InstalledKernels().idctS16Full(coefficients, output);
        return;
    }
    int32_t d = coefficients[0];
    // Divides by 8, rounding halves away from zero: 20 gives 24 >> 3 = 3, and -20 gives -3.
    // Negating in 32 bits keeps -32768 in range.
    int16_t n = static_cast<int16_t>(d >= 0 ? (d + 4) >> 3 : -((-d + 4) >> 3));
    for (int i = 0; i < 64; ++i)
        output[i] = n;
}

void DCT_ReducedS16Block(const int16_t* coefficients, int16_t* output, int32_t)
{
    // Same rounding as the DC-only fill, so the sample equals the one DCT_IdctS16Block writes for
    // flag 0.
    int32_t d = coefficients[0];
    output[0] = static_cast<int16_t>(d >= 0 ? (d + 4) >> 3 : -((-d + 4) >> 3));
}
