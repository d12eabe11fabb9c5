// The float transform path: the stages over a DctF32Job, the single-precision 8x8 inverse transform
// in its plain and SSE forms, the DC-only fill and the one-sample reduced stage. Built without
// contraction (no fused multiply-add) so that every operation rounds to single precision in the
// written grouping, in both forms alike.
#include "vix/kernels/DctKernels.h"
#include "vix/kernels/DctModule.h"

#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace
{

constexpr float K1 = std::bit_cast<float>(0x3FB504F3u); // sqrt 2
constexpr float K2 = std::bit_cast<float>(0x40273D75u); // 2.6131260
constexpr float K3 = std::bit_cast<float>(0x3F8A8BD4u); // 1.0823922
constexpr float K4 = std::bit_cast<float>(0x3F43EF15u); // 0.76536685

// The 1-D kernel on scalars or on four- or eight-float vectors (the compiler's vector operators), in
// exactly this grouping. r4 is the negated tmp4 of the usual factorisation, hence y3 adds and y4
// subtracts it. The constants come by reference: a 256-bit vector passed by value would need the
// wider instructions in a function that is not built for them.
template <class V>
[[gnu::always_inline]] inline void kernel1d(const V x[8], V y[8], const V& k1, const V& k2, const V& k3,
                                            const V& k4)
{
    V t13 = x[2] + x[6];
    V t12 = (x[2] - x[6]) * k1 - t13;
    V t10 = x[0] + x[4];
    V t11 = x[0] - x[4];
    V e0 = t10 + t13;
    V e3 = t10 - t13;
    V e1 = t11 + t12;
    V e2 = t11 - t12;

    V z13 = x[3] + x[5];
    V z10 = x[5] - x[3];
    V z11 = x[1] + x[7];
    V z12 = x[1] - x[7];
    V o7 = z11 + z13;
    V q = (z10 - z12) * k4;
    V o6 = (z12 * k3 - q) - o7;
    V o5 = (z11 - z13) * k1 - o6;
    V r4 = (z10 * k2 - q) - o5;

    y[0] = e0 + o7;
    y[7] = e0 - o7;
    y[1] = e1 + o6;
    y[6] = e1 - o6;
    y[2] = e2 + o5;
    y[5] = e2 - o5;
    y[3] = e3 + r4;
    y[4] = e3 - r4;
}

// The vector conversion to a 32-bit integer: nearest, ties to even; NaN and out of range give -2^31.
inline int32_t convertNearest(float f)
{
    if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(std::nearbyint(f));
}
// The truncating conversions, with the same answer for NaN and out of range.
inline int32_t convertTruncate(float f)
{
    if (!(f >= -2147483648.0f && f < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(f);
}
inline int32_t convertTruncate(double d)
{
    if (!(d >= -2147483648.0 && d < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(d);
}
inline int16_t saturate16(int32_t v)
{
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
inline int16_t low16(int32_t v)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
}

void idctF32BlockPlain(const float* coefficients, int16_t* output, float* work)
{
    float x[8], y[8];
    for (int v = 0; v < 8; ++v)
    {
        const float* row = coefficients + (v / 4) * 32 + v % 4;
        for (int k = 0; k < 8; ++k)
            x[k] = row[4 * k];
        kernel1d(x, y, K1, K2, K3, K4);
        for (int k = 0; k < 8; ++k)
            work[8 * v + k] = y[k];
    }
    for (int column = 0; column < 8; ++column)
    {
        for (int k = 0; k < 8; ++k)
            x[k] = work[8 * k + column];
        kernel1d(x, y, K1, K2, K3, K4);
        for (int k = 0; k < 8; ++k)
            output[8 * k + column] = saturate16(convertNearest(y[k]));
    }
}

#if defined(__SSE2__)
alignas(16) constexpr float kVectors[4][4] = {
    {K1, K1, K1, K1}, {K2, K2, K2, K2}, {K3, K3, K3, K3}, {K4, K4, K4, K4}};

void idctF32BlockSse(const float* coefficients, int16_t* output, float* work)
{
    const __m128 k1 = _mm_load_ps(kVectors[0]), k2 = _mm_load_ps(kVectors[1]);
    const __m128 k3 = _mm_load_ps(kVectors[2]), k4 = _mm_load_ps(kVectors[3]);
    __m128 x[8], y[8];
    // Pass 1: each 16-byte group holds one column of four rows; the results go transposed into the
    // work area, so that pass 2 loads whole rows.
    for (int half = 0; half < 2; ++half)
    {
        const float* in = coefficients + 32 * half;
        __m128i any = _mm_setzero_si128();
        for (int k = 0; k < 8; ++k)
        {
            x[k] = _mm_load_ps(in + 4 * k);
            any = _mm_or_si128(any, _mm_castps_si128(x[k]));
        }
        float* out = work + 32 * half;
        // Eight +0 inputs give eight +0 outputs: four empty rows (the common lower half of a coded
        // block) are written as zeros without the arithmetic.
        if (half == 1 && _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xFFFF)
        {
            const __m128 zero = _mm_setzero_ps();
            for (int j = 0; j < 8; ++j)
                _mm_store_ps(out + 4 * j, zero);
            continue;
        }
        kernel1d(x, y, k1, k2, k3, k4);
        _MM_TRANSPOSE4_PS(y[0], y[1], y[2], y[3]);
        _MM_TRANSPOSE4_PS(y[4], y[5], y[6], y[7]);
        for (int j = 0; j < 4; ++j)
        {
            _mm_store_ps(out + 8 * j, y[j]);
            _mm_store_ps(out + 8 * j + 4, y[4 + j]);
        }
    }
    // Pass 2: four sample columns per run; two rows of four results narrow to 16 bits in one step.
    for (int half = 0; half < 2; ++half)
    {
        for (int k = 0; k < 8; ++k)
            x[k] = _mm_load_ps(work + 8 * k + 4 * half);
        kernel1d(x, y, k1, k2, k3, k4);
        int16_t* out = output + 4 * half;
        for (int k = 0; k < 8; k += 2)
        {
            __m128i rows = _mm_packs_epi32(_mm_cvtps_epi32(y[k]), _mm_cvtps_epi32(y[k + 1]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * k), rows);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * k + 8), _mm_unpackhi_epi64(rows, rows));
        }
    }
}

// All eight rows (pass 1) or columns (pass 2) in one run of the kernel, lane for lane the operations
// of the four-float form, so the results are the same bits. The two halves of a column-quad group
// join into one vector; an 8x8 transpose in registers replaces the work area's round trip.
#define DCT_AVX2 __attribute__((target("avx2")))

DCT_AVX2 inline void transpose8(__m256 r[8])
{
    __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

DCT_AVX2 void idctF32BlockAvx2(const float* coefficients, int16_t* output, float*)
{
    const __m256 k1 = _mm256_set1_ps(K1), k2 = _mm256_set1_ps(K2);
    const __m256 k3 = _mm256_set1_ps(K3), k4 = _mm256_set1_ps(K4);
    __m256 x[8], y[8];
    // Pass 1: x[k] holds column k of rows 0-7; y[j] then holds output column j of every row.
    for (int k = 0; k < 8; ++k)
        x[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(coefficients + 4 * k)),
                                    _mm_load_ps(coefficients + 32 + 4 * k), 1);
    kernel1d(x, y, k1, k2, k3, k4);
    // Rows of the work area: x[k] holds row k, all eight columns.
    transpose8(y);
    kernel1d(y, x, k1, k2, k3, k4);
    for (int k = 0; k < 8; k += 2)
    {
        // Packing works per 128-bit half: the quarter swap puts each row's eight samples together.
        const __m256i rows = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(_mm256_cvtps_epi32(x[k]), _mm256_cvtps_epi32(x[k + 1])), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + 8 * k), rows);
    }
}
#endif

void fillF32(const float* coefficients, int16_t* output)
{
    float v = coefficients[0];
    float n = v < 0 ? v - 0.5f : v + 0.5f;
    int16_t sample = low16(convertTruncate(n));
    for (int i = 0; i < 64; ++i)
        output[i] = sample;
}

} // namespace

void idctS16FullPlain(const int16_t* coefficients, int16_t* output);
#if defined(__SSE2__)
void idctS16FullSse2(const int16_t* coefficients, int16_t* output);
void idctS16FullAvx2(const int16_t* coefficients, int16_t* output);
#endif

const DctKernelTable dctPlainKernels = {idctF32BlockPlain, idctS16FullPlain};
#if defined(__SSE2__)
const DctKernelTable dctSimdKernels = {idctF32BlockSse, idctS16FullSse2};
const DctKernelTable dctAvx2Kernels = {idctF32BlockAvx2, idctS16FullAvx2};
#else
const DctKernelTable dctSimdKernels = {idctF32BlockPlain, idctS16FullPlain};
const DctKernelTable dctAvx2Kernels = {idctF32BlockPlain, idctS16FullPlain};
#endif

void DCT_IdctF32Block(const float* coefficients, int16_t* output, float* work)
{
    dct_InstalledKernels().idctF32Block(coefficients, output, work);
}

void DCT_IdctF32Blocks(DctF32Job* job, uint32_t mask)
{
    auto idct = dct_InstalledKernels().idctF32Block;
    // The selected blocks by their bits (block 0 in bit 31), without a branch on each bit.
    for (uint32_t left = mask & 0xFC000000u; left != 0;)
    {
        const int i = __builtin_clz(left);
        left ^= 0x80000000u >> i;
        const float* block = job->coefBlocks + 64 * i;
        if (job->blockFlags[i])
            idct(block, job->outBlocks[i], job->workArea);
        else
            fillF32(block, job->outBlocks[i]);
    }
}

void DCT_IdctF32All(DctF32Job* job)
{
    DCT_IdctF32Blocks(job, 0xFFFFFFFFu);
}
void DCT_IdctF32Cbp(DctF32Job* job)
{
    DCT_IdctF32Blocks(job, job->blockMask);
}

void DCT_ReducedF32Blocks(DctF32Job* job, uint32_t mask)
{
    for (int i = 0; i < 6; ++i, mask <<= 1)
    {
        if (!(mask & 0x80000000u)) continue;
        double v = job->coefBlocks[64 * i];
        int32_t n = v > 0 ? convertTruncate(v + 0.5) : v < 0 ? convertTruncate(v - 0.5) : 0;
        job->outBlocks[i][0] = low16(n);
    }
}

void DCT_ReducedF32All(DctF32Job* job)
{
    DCT_ReducedF32Blocks(job, 0xFFFFFFFFu);
}
void DCT_ReducedF32Cbp(DctF32Job* job)
{
    DCT_ReducedF32Blocks(job, job->blockMask);
}
