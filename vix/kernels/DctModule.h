#pragma once
// The transform module: its banner and error callback, the column-quad layout and prescale table of
// the float path, the table of block-decoder sets, the float stage record and the transform entries.
//
// Set-up runs once per process on one thread before any decoding (DCT_Init, DCT_InitBlockDecoderSets);
// afterwards the module is read-only and the transforms are re-entrant on distinct jobs and blocks.
// Errors are 32-bit codes (top byte 0xFF) handed to the error callback; without one they are dropped.
#include "vix/kernels/MpvBlockDecoder.h"

#include <cstdint>

// The record a float transform stage works on; each decoder context owns one.
struct DctF32Job
{
    int8_t blockFlags[6]; // nonzero: full transform; zero: only the DC can be nonzero (fill)
    uint32_t blockMask;   // bit 31 selects block 0 ... bit 26 block 5
    float* coefBlocks;    // six consecutive 64-float blocks, column-quad layout, 16-byte aligned
    int16_t** outBlocks;  // six pointers to 64-sample output blocks, row-major
    float* workArea;      // 64 floats of scratch, 16-byte aligned
};

using DctErrFn = uint32_t (*)(void* userData, uint32_t code);
using DctF32Stage = void (*)(DctF32Job* job);
using DctS16Block = void (*)(const int16_t* coefficients, int16_t* output, int32_t flag);

inline constexpr uint32_t DCT_ERR_F32_INDEX = 0xFF040003u;

const char* DCT_GetVersionStr();
void DCT_SetErrFn(DctErrFn function, void* userData);
void DCT_SetErr(uint32_t code);
// Fixes the prescale table and installs the transform kernels the processor allows (the plain ones
// until then). Safe to call again: the tables are made once, the kernels chosen anew.
void DCT_Init();

// Column-quad index of natural position p = 8v + u: (v / 4) * 32 + u * 4 + v % 4. A result outside
// 0..255 is reported as DCT_ERR_F32_INDEX and returned all the same.
int DCT_F32Index(int position);
void DCT_ConvScanToF32(const int8_t* source, uint8_t* destination);
// 64 single-precision prescale factors in the column-quad layout; zeros before DCT_Init.
void DCT_GetF32Prescale(float* destination);

// Three slots indexed by output kind; slot 0 stays empty, slots 1 (float) and 2 (16-bit) are filled by
// DCT_InitBlockDecoderSets.
extern const MpvBlockDecoderSet* MpvBlockDecoderSets[3];
void DCT_InitBlockDecoderSets();
// The set of an output kind: slot 2 for kind 2, slot 1 for every other kind (0 counts as 1, and no
// kind indexes outside the table). Null before DCT_InitBlockDecoderSets.
const MpvBlockDecoderSet* DCT_BlockDecoderSetFor(int32_t outputKind);

void DCT_ClearF32Job(DctF32Job* job);

// Float stages (coefficients prescaled, column-quad layout).
void DCT_IdctF32All(DctF32Job* job);
void DCT_IdctF32Cbp(DctF32Job* job);
void DCT_IdctF32Blocks(DctF32Job* job, uint32_t mask);
void DCT_IdctF32Block(const float* coefficients, int16_t* output, float* work);
void DCT_ReducedF32All(DctF32Job* job);
void DCT_ReducedF32Cbp(DctF32Job* job);
void DCT_ReducedF32Blocks(DctF32Job* job, uint32_t mask);

// 16-bit transform of one block: flag nonzero the full transform, zero the DC-only fill.
void DCT_IdctS16Block(const int16_t* coefficients, int16_t* output, int32_t flag);
// Writes only output[0], the rounded DC value.
void DCT_ReducedS16Block(const int16_t* coefficients, int16_t* output, int32_t flag);
