#pragma once
// The transform kernels behind the module's entries, one table per variant: the plain C++ kernels
// compute exactly what the SIMD ones do (they emulate the vector conversions), and DCT_Init installs
// the SIMD table after the processor-feature query. Tests and benchmarks compare the variants.
#include <cstdint>

struct DctKernelTable
{
    // One float 8x8 inverse transform (column-quad input, work area of 64 floats).
    void (*idctF32Block)(const float* coefficients, int16_t* output, float* work);
    // The full 16-bit inverse transform of one block.
    void (*idctS16Full)(const int16_t* coefficients, int16_t* output);
};

extern const DctKernelTable dctPlainKernels;
// The 128-bit vector kernels (SSE, SSE2); the plain ones on processors the build has none for.
extern const DctKernelTable dctSimdKernels;
// The 256-bit kernels (AVX2), for processors that run them; the plain ones where the build has none.
extern const DctKernelTable dctAvx2Kernels;
// The table the entries run now.
const DctKernelTable& dct_InstalledKernels();
