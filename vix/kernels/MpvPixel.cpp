#include "vix/kernels/MpvPixel.h"

#include "vix/colour/CftFeatures.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

enum class Interp
{
    Copy,
    HalfV,
    HalfH,
    HalfHV,
};

// Copies handle their full size only when asked for it, else half of it (an 8-wide copy given 16
// rows copies 4).
template <Interp I, int W>
constexpr int rowsHandled(int rows)
{
    if constexpr (I == Interp::Copy) return rows == W ? W : W / 2;
    return rows;
}

inline uint8_t saturateSample(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

template <Interp I, int W, bool Average>
void predictPlain(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                  int32_t rows)
{
    const int count = rowsHandled<I, W>(rows);
    for (int i = 0; i < count; ++i)
    {
        const uint8_t* s = source + static_cast<intptr_t>(i) * rowStep;
        uint8_t* d = destination + static_cast<intptr_t>(i) * rowStep;
        for (int c = 0; c < W; ++c)
        {
            int p;
            if constexpr (I == Interp::Copy)
                p = s[c];
            else if constexpr (I == Interp::HalfH)
                p = (s[c] + s[c + 1] + 1) >> 1;
            else if constexpr (I == Interp::HalfV)
                p = (s[c] + s[c + partnerOffset] + 1) >> 1;
            else
                p = (s[c] + s[c + 1] + s[c + partnerOffset] + s[c + partnerOffset + 1] + 2) >> 2;
            d[c] = static_cast<uint8_t>(Average ? (p + d[c] + 1) >> 1 : p);
        }
    }
}

template <bool Add>
void storeBlocksPlain(const MpvBlockStoreEntry* entry)
{
    do
    {
        for (int r = 0; r < 8; ++r)
        {
            uint8_t* d = entry->destination + static_cast<intptr_t>(r) * entry->pitch;
            const int16_t* c = entry->coefficients + 8 * r;
            for (int x = 0; x < 8; ++x)
            {
                // The sum wraps in 16 bits before it saturates, like the vector addition.
                int32_t v =
                    Add ? static_cast<int16_t>(static_cast<uint16_t>(d[x] + static_cast<uint16_t>(c[x])))
                        : c[x];
                d[x] = saturateSample(v);
            }
        }
        ++entry;
    } while (entry->coefficients);
}

#if defined(__SSE2__)
template <int W>
inline __m128i load(const uint8_t* p)
{
    if constexpr (W == 8)
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
template <int W>
inline void store(uint8_t* p, __m128i v)
{
    if constexpr (W == 8)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The exact four-sample average (a + b + c + d + 2) >> 2 from byte averages: the average of the two
// pair averages, less one where both pairs and their averages lost a half in the same direction.
inline __m128i average4(__m128i t, __m128i u, __m128i pairOddTop, __m128i pairOddBottom)
{
    __m128i lost = _mm_and_si128(_mm_and_si128(_mm_xor_si128(t, u), _mm_or_si128(pairOddTop, pairOddBottom)),
                                 _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(t, u), lost);
}

template <int W, bool Average>
inline void put(uint8_t* d, __m128i p)
{
    if constexpr (Average) p = _mm_avg_epu8(p, load<W>(d));
    store<W>(d, p);
}

template <Interp I, int W, bool Average>
void predictSse2(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,
                 int32_t rows)
{
    const int count = rowsHandled<I, W>(rows);
    const intptr_t step = rowStep;
    if constexpr (I == Interp::Copy || I == Interp::HalfH)
    {
        for (int i = 0; i < count; ++i, source += step, destination += step)
        {
            __m128i p = load<W>(source);
            if constexpr (I == Interp::HalfH) p = _mm_avg_epu8(p, load<W>(source + 1));
            put<W, Average>(destination, p);
        }
    }
    else if constexpr (I == Interp::HalfV)
    {
        if (partnerOffset == rowStep)
        {
            // The partner is the next processed row: each source row is loaded once.
            __m128i upper = load<W>(source);
            for (int i = 0; i < count; ++i, destination += step)
            {
                source += step;
                __m128i lower = load<W>(source);
                put<W, Average>(destination, _mm_avg_epu8(upper, lower));
                upper = lower;
            }
            return;
        }
        for (int i = 0; i < count; ++i, source += step, destination += step)
            put<W, Average>(destination, _mm_avg_epu8(load<W>(source), load<W>(source + partnerOffset)));
    }
    else
    {
        if (partnerOffset == rowStep)
        {
            // Reuse path: a row's horizontal average serves as the upper row of the next output row;
            // two output rows per step (rows is even).
            __m128i a = load<W>(source), b = load<W>(source + 1);
            __m128i t = _mm_avg_epu8(a, b), odd = _mm_xor_si128(a, b);
            for (int i = 0; i < count; i += 2)
            {
                source += step;
                __m128i c = load<W>(source), e = load<W>(source + 1);
                __m128i u = _mm_avg_epu8(c, e), oddU = _mm_xor_si128(c, e);
                put<W, Average>(destination, average4(t, u, odd, oddU));
                destination += step;
                source += step;
                a = load<W>(source);
                b = load<W>(source + 1);
                t = _mm_avg_epu8(a, b);
                odd = _mm_xor_si128(a, b);
                put<W, Average>(destination, average4(u, t, oddU, odd));
                destination += step;
            }
            return;
        }
        for (int i = 0; i < count; ++i, source += step, destination += step)
        {
            __m128i a = load<W>(source), b = load<W>(source + 1);
            __m128i c = load<W>(source + partnerOffset), e = load<W>(source + partnerOffset + 1);
            put<W, Average>(destination, average4(_mm_avg_epu8(a, b), _mm_avg_epu8(c, e), _mm_xor_si128(a, b),
                                                  _mm_xor_si128(c, e)));
        }
    }
}

template <bool Add>
void storeBlocksSse2(const MpvBlockStoreEntry* entry)
{
    const __m128i zero = _mm_setzero_si128();
    do
    {
        const __m128i* c = reinterpret_cast<const __m128i*>(entry->coefficients);
        uint8_t* d = entry->destination;
        const intptr_t pitch = entry->pitch;
        for (int r = 0; r < 8; r += 2, d += 2 * pitch)
        {
            __m128i top = _mm_load_si128(c + r), bottom = _mm_load_si128(c + r + 1);
            if constexpr (Add)
            {
                top = _mm_add_epi16(top, _mm_unpacklo_epi8(load<8>(d), zero));
                bottom = _mm_add_epi16(bottom, _mm_unpacklo_epi8(load<8>(d + pitch), zero));
            }
            __m128i samples = _mm_packus_epi16(top, bottom);
            store<8>(d, samples);
            store<8>(d + pitch, _mm_unpackhi_epi64(samples, samples));
        }
        ++entry;
    } while (entry->coefficients);
}
#endif

} // namespace

void MPVREC_PutBlocks(const MpvBlockStoreEntry* list)
{
    storeBlocksPlain<false>(list);
}
void MPVREC_AddBlocks(const MpvBlockStoreEntry* list)
{
    storeBlocksPlain<true>(list);
}

#define MPV_PREDICT_ROUTINE(name, interp, width, average)                                                    \
    void name(const uint8_t* source, uint8_t* destination, int32_t partnerOffset, int32_t rowStep,           \
              int32_t rows)                                                                                  \
    {                                                                                                        \
        predictPlain<Interp::interp, width, average>(source, destination, partnerOffset, rowStep, rows);     \
    }
MPV_PREDICT_ROUTINE(MPVMC_Copy8, Copy, 8, false)
MPV_PREDICT_ROUTINE(MPVMC_HalfV8, HalfV, 8, false)
MPV_PREDICT_ROUTINE(MPVMC_HalfH8, HalfH, 8, false)
MPV_PREDICT_ROUTINE(MPVMC_HalfHV8, HalfHV, 8, false)
MPV_PREDICT_ROUTINE(MPVMC_Copy16, Copy, 16, false)
MPV_PREDICT_ROUTINE(MPVMC_HalfV16, HalfV, 16, false)
MPV_PREDICT_ROUTINE(MPVMC_HalfH16, HalfH, 16, false)
MPV_PREDICT_ROUTINE(MPVMC_HalfHV16, HalfHV, 16, false)
MPV_PREDICT_ROUTINE(MPVMC_AvgCopy8, Copy, 8, true)
MPV_PREDICT_ROUTINE(MPVMC_AvgHalfV8, HalfV, 8, true)
MPV_PREDICT_ROUTINE(MPVMC_AvgHalfH8, HalfH, 8, true)
MPV_PREDICT_ROUTINE(MPVMC_AvgHalfHV8, HalfHV, 8, true)
MPV_PREDICT_ROUTINE(MPVMC_AvgCopy16, Copy, 16, true)
MPV_PREDICT_ROUTINE(MPVMC_AvgHalfV16, HalfV, 16, true)
MPV_PREDICT_ROUTINE(MPVMC_AvgHalfH16, HalfH, 16, true)
MPV_PREDICT_ROUTINE(MPVMC_AvgHalfHV16, HalfHV, 16, true)
#undef MPV_PREDICT_ROUTINE

const MpvBlockStoreFunc mpvPlainBlockStoreFuncs[2] = {MPVREC_PutBlocks, MPVREC_AddBlocks};
const MpvPredictFunc mpvPlainPredictFuncs[16] = {
    MPVMC_Copy8,     MPVMC_HalfV8,     MPVMC_HalfH8,     MPVMC_HalfHV8,    MPVMC_Copy16,    MPVMC_HalfV16,
    MPVMC_HalfH16,   MPVMC_HalfHV16,   MPVMC_AvgCopy8,   MPVMC_AvgHalfV8,  MPVMC_AvgHalfH8, MPVMC_AvgHalfHV8,
    MPVMC_AvgCopy16, MPVMC_AvgHalfV16, MPVMC_AvgHalfH16, MPVMC_AvgHalfHV16};

#if defined(__SSE2__)
namespace
{
// Interp's order is the index's low two bits.
template <int Index>
constexpr MpvPredictFunc sse2Predict()
{
    return predictSse2 < static_cast<Interp>(Index & 3), (Index & 4) ? 16 : 8, (Index & 8) != 0 > ;
}
} // namespace
const MpvBlockStoreFunc mpvSimdBlockStoreFuncs[2] = {storeBlocksSse2<false>, storeBlocksSse2<true>};
const MpvPredictFunc mpvSimdPredictFuncs[16] = {
    sse2Predict<0>(),  sse2Predict<1>(),  sse2Predict<2>(),  sse2Predict<3>(),
    sse2Predict<4>(),  sse2Predict<5>(),  sse2Predict<6>(),  sse2Predict<7>(),
    sse2Predict<8>(),  sse2Predict<9>(),  sse2Predict<10>(), sse2Predict<11>(),
    sse2Predict<12>(), sse2Predict<13>(), sse2Predict<14>(), sse2Predict<15>()};
#else
const MpvBlockStoreFunc mpvSimdBlockStoreFuncs[2] = {MPVREC_PutBlocks, MPVREC_AddBlocks};
const MpvPredictFunc mpvSimdPredictFuncs[16] = {
    MPVMC_Copy8,     MPVMC_HalfV8,     MPVMC_HalfH8,     MPVMC_HalfHV8,    MPVMC_Copy16,    MPVMC_HalfV16,
    MPVMC_HalfH16,   MPVMC_HalfHV16,   MPVMC_AvgCopy8,   MPVMC_AvgHalfV8,  MPVMC_AvgHalfH8, MPVMC_AvgHalfHV8,
    MPVMC_AvgCopy16, MPVMC_AvgHalfV16, MPVMC_AvgHalfH16, MPVMC_AvgHalfHV16};
#endif

MpvBlockStoreFunc mpvBlockStoreFuncs[2] = {nullptr, nullptr};
MpvPredictFunc mpvPredictFuncs[16] = {};

void mpvInitBlockStoreFuncs()
{
    const bool simd = CFT_IsSse2Available() > 0;
    for (int i = 0; i < 2; ++i)
        mpvBlockStoreFuncs[i] = simd ? mpvSimdBlockStoreFuncs[i] : mpvPlainBlockStoreFuncs[i];
}

void mpvInitPredictFuncs()
{
    const bool simd = CFT_IsSse2Available() > 0;
    for (int i = 0; i < 16; ++i)
        mpvPredictFuncs[i] = simd ? mpvSimdPredictFuncs[i] : mpvPlainPredictFuncs[i];
}
