/*
 * Holds four floats and works on them lane by lane for code written against the Float4 alias.
 * Values enter through the static loaders, pass through operators that return new values, and
 * leave through Store or Lane. Lane 0 sits at the lowest address in both structs. An operation
 * that Float4 code uses must exist in both, or that code stops compiling on some targets.
 */
#pragma once
// Four-wide float arithmetic under the matrix and colour-transform code, in two forms of one interface:
// Float4Scalar (any target) and Float4SSE (x86-64, where SSE2 is in the baseline). Each lane is one IEEE
// operation in the same order in both, Min and Max pick as the SSE instructions do (a < b ? a : b,
// a > b ? a : b), and the library builds with -ffp-contract=off, so both forms give the same bits.
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Lodestone::Render
{

// Element masks and constant vectors: constant-initialised, so ready before any code runs.
alignas(16) inline constexpr uint32_t VectorMaskW[4] = {0, 0, 0, ~0u};       // the translation element
alignas(16) inline constexpr uint32_t VectorMaskZW[4] = {0, 0, ~0u, ~0u};    // z and translation
alignas(16) inline constexpr uint32_t VectorMaskNoZ[4] = {~0u, ~0u, 0, ~0u}; // clears the z element
alignas(16) inline constexpr float VectorHalf[4] = {0.5f, 0.5f, 0.5f, 0.5f};
alignas(16) inline constexpr float VectorOne[4] = {1.0f, 1.0f, 1.0f, 1.0f};
// Multiplying by this flips the sign of lanes 1 and 3: {1, 2, 3, 4} becomes {1, -2, 3, -4}.
alignas(16) inline constexpr float VectorOneNegOne[4] = {1.0f, -1.0f, 1.0f, -1.0f};
alignas(16) inline constexpr float VectorZero[4] = {0.0f, 0.0f, 0.0f, 0.0f};

struct Float4Scalar
{
    float V[4];

    static Float4Scalar Load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
    // Copies bits, since converting ~0u to float would give 4294967296.0 and not a full mask. An
    // all-ones lane reads as NaN, so the result is meant for operator&, not for arithmetic.
    static Float4Scalar LoadMask(const uint32_t* m)
    {
        Float4Scalar r;
        std::memcpy(r.V, m, sizeof r.V);
        return r;
    }
    static Float4Scalar Set(float a, float b, float c, float d) { return {{a, b, c, d}}; }
    static Float4Scalar Splat(float a) { return {{a, a, a, a}}; }
    void Store(float* p) const { std::memcpy(p, V, sizeof V); }
    template <int I>
    Float4Scalar Broadcast() const
    {
        return Splat(V[I]);
    }
    template <int A, int B, int C, int D>
    Float4Scalar Shuffle() const
    {
        return {{V[A], V[B], V[C], V[D]}};
    }
    template <int I>
    float Lane() const
    {
        return V[I];
    }

    friend Float4Scalar operator+(const Float4Scalar& a, const Float4Scalar& b)
    {
        return {{a.V[0] + b.V[0], a.V[1] + b.V[1], a.V[2] + b.V[2], a.V[3] + b.V[3]}};
    }
    friend Float4Scalar operator-(const Float4Scalar& a, const Float4Scalar& b)
    {
        return {{a.V[0] - b.V[0], a.V[1] - b.V[1], a.V[2] - b.V[2], a.V[3] - b.V[3]}};
    }
    friend Float4Scalar operator*(const Float4Scalar& a, const Float4Scalar& b)
    {
        return {{a.V[0] * b.V[0], a.V[1] * b.V[1], a.V[2] * b.V[2], a.V[3] * b.V[3]}};
    }
    friend Float4Scalar operator/(const Float4Scalar& a, const Float4Scalar& b)
    {
        return {{a.V[0] / b.V[0], a.V[1] / b.V[1], a.V[2] / b.V[2], a.V[3] / b.V[3]}};
    }
    // A lane under a zero mask becomes +0.0 even if it held NaN: {5, 6, 7, 8} & VectorMaskW gives
    // {0, 0, 0, 8}. Going through memcpy reaches the bits without breaking the aliasing rules.
    friend Float4Scalar operator&(const Float4Scalar& a, const Float4Scalar& mask)
    {
        uint32_t x[4], m[4];
        std::memcpy(x, a.V, sizeof x);
        std::memcpy(m, mask.V, sizeof m);
        for (int i = 0; i < 4; ++i)
            x[i] &= m[i];
        Float4Scalar r;
        std::memcpy(r.V, x, sizeof x);
        return r;
    }
    // The comparison is false when either side is NaN, so b is the answer: Min(NaN, 1) is 1 but
    // Min(1, NaN) is NaN. Swapping the arguments or using std::min would change such results.
    static Float4Scalar Min(const Float4Scalar& a, const Float4Scalar& b)
    {
        Float4Scalar r;
        for (int i = 0; i < 4; ++i)
            r.V[i] = a.V[i] < b.V[i] ? a.V[i] : b.V[i];
        return r;
    }
    // Equal lanes also yield b, so Max(+0, -0) is -0; Max(x, 0) turns a NaN x into 0.
    static Float4Scalar Max(const Float4Scalar& a, const Float4Scalar& b)
    {
        Float4Scalar r;
        for (int i = 0; i < 4; ++i)
            r.V[i] = a.V[i] > b.V[i] ? a.V[i] : b.V[i];
        return r;
    }
};

#if defined(__SSE2__)
struct Float4SSE
{
    __m128 V;

    static Float4SSE Load(const float* p) { return {_mm_loadu_ps(p)}; }
    // The aligned load needs a 16-byte boundary and may fault elsewhere, which the alignas(16) on
    // the mask constants provides; the scalar form takes any address.
    static Float4SSE LoadMask(const uint32_t* m)
    {
        return {_mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(m)))};
    }
    static Float4SSE Set(float a, float b, float c, float d) { return {_mm_setr_ps(a, b, c, d)}; }
    static Float4SSE Splat(float a) { return {_mm_set1_ps(a)}; }
    void Store(float* p) const { _mm_storeu_ps(p, V); }
    template <int I>
    Float4SSE Broadcast() const
    {
        return {_mm_shuffle_ps(V, V, _MM_SHUFFLE(I, I, I, I))};
    }
    template <int A, int B, int C, int D>
    Float4SSE Shuffle() const
    {
        // _MM_SHUFFLE names the highest lane first, hence the reversed order: Shuffle<1, 0, 3, 2>
        // passes (2, 3, 0, 1) and turns {10, 20, 30, 40} into {20, 10, 40, 30}.
        return {_mm_shuffle_ps(V, V, _MM_SHUFFLE(D, C, B, A))};
    }
    template <int I>
    float Lane() const
    {
        return _mm_cvtss_f32(_mm_shuffle_ps(V, V, _MM_SHUFFLE(I, I, I, I)));
    }

    friend Float4SSE operator+(const Float4SSE& a, const Float4SSE& b) { return {_mm_add_ps(a.V, b.V)}; }
    friend Float4SSE operator-(const Float4SSE& a, const Float4SSE& b) { return {_mm_sub_ps(a.V, b.V)}; }
    friend Float4SSE operator*(const Float4SSE& a, const Float4SSE& b) { return {_mm_mul_ps(a.V, b.V)}; }
    friend Float4SSE operator/(const Float4SSE& a, const Float4SSE& b) { return {_mm_div_ps(a.V, b.V)}; }
    friend Float4SSE operator&(const Float4SSE& a, const Float4SSE& m) { return {_mm_and_ps(a.V, m.V)}; }
    // The instruction returns its second operand for NaN or equal lanes, so a and b must keep this
    // order.
    static Float4SSE Min(const Float4SSE& a, const Float4SSE& b) { return {_mm_min_ps(a.V, b.V)}; }
    static Float4SSE Max(const Float4SSE& a, const Float4SSE& b) { return {_mm_max_ps(a.V, b.V)}; }
};
using Float4 = Float4SSE;
#else
using Float4 = Float4Scalar;
#endif

} // namespace Lodestone::Render
