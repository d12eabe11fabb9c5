#pragma once
// The decoding context of an MPEG-1 decoder handle and the per-block record its block decoders
// take. The handle owns one context; the macroblock layer fills the block record before every call.
// Nothing here allocates: the coefficient blocks, the work area and the float stage record live in
// the context, 16-byte aligned where the transforms need it.
#include "vix/kernels/DctModule.h"
#include "vix/kernels/MpvBitCache.h"
#include "vix/kernels/MpvBlockDecoder.h"

#include <cstdint>

struct MpvBlockState
{
    // Working fields: the last code decoded through a table or the escape (no caller reads them).
    int32_t codeRun = 0;
    int32_t codeLevel = 0;
    int32_t codeSign = 0;                 // 1 negative
    int32_t codeLength = 0;               // with the sign bit; 20 or 28 for an escape
    int32_t firstPos = 0;                 // position of the block's first coefficient
    int32_t lastPos = 0;                  // position of the last coefficient written; the result on return
    void* coefBlock = nullptr;            // 64 int16 (16-bit set) or 64 floats (float set)
    const uint8_t* quantMatrix = nullptr; // indexed by the same positions as coefBlock
    int32_t quantScale = 0;               // 1..31
    int32_t* dcPredictor = nullptr;       // intra members only
    const uint8_t* dcSizeTable = nullptr; // intra members only: dct_dc_size << 4 | code length
};

enum MpvCondition : int32_t
{
    MpvCondition_ContinueAfterSliceErrors = 1,
    MpvCondition_ReducedMode = 10,
    MpvCondition_OutputKind = 11,
    MpvCondition_ConcealMode = 12,
    MpvCondition_SliceCpuMask = 13,
    MpvCondition_Count = 16,
};

struct MpvDecodeContext
{
    // The bit cache the block decoders read and advance (window, next word, used count, cursor).
    MpvBitCache bitCache;

    // Code tables (mpvInitContextTables); each field points at the table's first entry.
    const uint32_t* coefTable8 = nullptr;
    const uint16_t* coefTable10 = nullptr;
    const uint16_t* coefTable12 = nullptr;
    const uint16_t* coefTable13 = nullptr;
    const uint16_t* coefTable14 = nullptr;
    const uint16_t* coefTable15 = nullptr;
    const uint16_t* coefTable16 = nullptr;
    const uint16_t* dcMaskTable = nullptr;

    const int8_t* scanOrder = nullptr; // entry k: position of scan index k for the current output kind
    uint32_t pictureCodingType = 0;    // 1 I, 2 P, 3 B, 4 D
    int32_t errorFlag = 0;             // set by block decoders, cleared by the picture layer

    MpvBlockState blockState;
    int32_t quantScale = 0;
    alignas(16) uint8_t intraQuantMatrix[64] = {};
    alignas(16) uint8_t nonIntraQuantMatrix[64] = {};
    int32_t dcPredictors[3] = {}; // luminance, Cb, Cr
    MpvBlockDecoder intraBlockDecoder = nullptr;
    MpvBlockDecoder interBlockDecoder = nullptr;
    const uint8_t* dcSizeTableLuma = nullptr;
    const uint8_t* dcSizeTableChroma = nullptr;
    int32_t intraDcPrecision = 0; // 0 or 3

    alignas(16) int16_t coefBlocksS16[6][64] = {};
    alignas(16) float coefBlocksF32[6][64] = {};
    alignas(16) float workArea[64] = {};
    int16_t* outBlocks[6] = {};
    DctF32Job f32Job = {};

    // Transform entries of the current output kind: the first runs once per macroblock (float) or
    // once per block (16-bit), the second is the float kind's masked stage.
    DctF32Stage firstTransformF32 = nullptr;
    DctS16Block firstTransformS16 = nullptr;
    DctF32Stage secondTransform = nullptr;
    const float* coefScaleTable = nullptr;

    int32_t conditions[MpvCondition_Count] = {};
};
