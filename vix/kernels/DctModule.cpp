/*
 * Holds the process-wide state of the transforms and the set-up that fills it. DCT_Init computes
 * the prescale products and copies the kernels chosen by processor feature into one table, which
 * the transform entries read through dct_InstalledKernels. Scan tables and prescale factors both
 * pass through DCT_F32Index, so they match the order in which the float kernels read. No lock
 * guards the kernel table or the error callback, hence set-up must finish before decoding starts.
 */
#include "vix/kernels/DctModule.h"

#include "vix/colour/CftFeatures.h"
#include "vix/kernels/DctKernels.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace
{

constexpr const char dctBanner[] = "\nVIX DCT/PCx64 Ver.2.043 Build:Jun  1 2016 13:19:11\n";

DctErrFn errorFunction = nullptr;
void* errorUserData = nullptr;

double prescale[64] = {};
std::once_flag prescaleOnce;

DctKernelTable installed = dctPlainKernels;

// s(0) = 1 / (2 sqrt 2), s(k) = cos(k pi / 16) / 2.
constexpr double prescaleFactors[8] = {0.35355339059327379, 0.49039264020161522, 0.46193976625564337,
                                       0.41573480615127262, 0.35355339059327379, 0.27778511650980109,
                                       0.19134171618254489, 0.097545161008064138};

} // namespace

const MpvBlockDecoderSet* MpvBlockDecoderSets[3] = {nullptr, nullptr, nullptr};

const char* DCT_GetVersionStr()
{
    return dctBanner;
}

void DCT_SetErrFn(DctErrFn function, void* userData)
{
    errorFunction = function;
    errorUserData = userData;
}

void DCT_SetErr(uint32_t code)
{
    if (errorFunction) errorFunction(errorUserData, code);
}

void DCT_Init()
{
    DCT_GetVersionStr();
    std::call_once(prescaleOnce,
                   []
                   {
                       // The DC factor is 0.35355 squared, or 0.125, so a DC of 8 becomes a sample
                       // of 1.
                       for (int v = 0; v < 8; ++v)
                           for (int u = 0; u < 8; ++u)
                               prescale[8 * v + u] = prescaleFactors[v] * prescaleFactors[u];
                   });
    // The float kernel needs SSE arithmetic and the SSE2 conversions; the 16-bit one SSE2.
    DctKernelTable chosen = dctPlainKernels;
    // AVX2 only selects between the SIMD tables; without the SSE checks below the plain kernels
    // stay.
    const bool avx2 = cft_IsAvx2Available() > 0;
    if (CFT_IsSseAvailable() > 0 && CFT_IsSse2Available() > 0)
        chosen.idctF32Block = (avx2 ? dctAvx2Kernels : dctSimdKernels).idctF32Block;
    if (CFT_IsSse2Available() > 0) chosen.idctS16Full = (avx2 ? dctAvx2Kernels : dctSimdKernels).idctS16Full;
    installed = chosen;
}

const DctKernelTable& dct_InstalledKernels()
{
    return installed;
}

int DCT_F32Index(int position)
{
    // Position 37 is v = 4, u = 5 and gives 32 + 20 + 0 = 52.
    int v = position / 8;
    int index = (v / 4) * 32 + (position % 8) * 4 + v % 4;
    if (index < 0 || index >= 256) DCT_SetErr(DCT_ERR_F32_INDEX);
    return index;
}

void DCT_ConvScanToF32(const int8_t* source, uint8_t* destination)
{
    for (int i = 0; i < 64; ++i)
        destination[i] = static_cast<uint8_t>(DCT_F32Index(source[i]));
}

void DCT_GetF32Prescale(float* destination)
{
    for (int i = 0; i < 64; ++i)
        destination[DCT_F32Index(i)] = static_cast<float>(prescale[i]);
}

void DCT_InitBlockDecoderSets()
{
    MpvBlockDecoderSets[2] = &MPVBLK_SetS16;
    MpvBlockDecoderSets[1] = &MPVBLK_SetF32;
}

const MpvBlockDecoderSet* DCT_BlockDecoderSetFor(int32_t outputKind)
{
    return MpvBlockDecoderSets[outputKind == 2 ? 2 : 1];
}

void DCT_ClearF32Job(DctF32Job* job)
{
    // Leaves the pointers null and the mask zero: the Cbp stages then do nothing, the All stages
    // need the pointers set first.
    std::memset(static_cast<void*>(job), 0, sizeof *job);
}
