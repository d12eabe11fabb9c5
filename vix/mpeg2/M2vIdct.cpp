// Per-picture choice of the transform and the matching pair of block decoders, the pointing of the
// buffers between them, the three transforms, and the float path's one-time tables.
#include "vix/colour/CftFeatures.h"
#include "vix/mpeg2/M2vContext.h"

#include <mutex>

// Chooses how a picture's coefficients become samples or differences, and wires the buffers to
// suit. M2V_SetupIdct first picks the transform, because the buffer layout depends on it; the
// block decoder choice reads the same pointer and so must follow it too. The transforms leave
// their results in blockBuffers, where the block stores pick them up.
float m2vF32Prescale[64];
uint8_t m2vF32LayoutMap[64];

namespace
{
std::once_flag dctTablesOnce;
}

void M2V_InitDctTables()
{
    DCT_Init();
    std::call_once(dctTablesOnce,
                   []
                   {
                       DCT_GetF32Prescale(m2vF32Prescale);
                       int8_t order[64];
                       // An identity order, so the map gives the float layout's place for each
                       // plain index 0 to 63.
                       for (int i = 0; i < 64; ++i)
                           order[i] = int8_t(i);
                       DCT_ConvScanToF32(order, m2vF32LayoutMap);
                   });
}

M2vContext* M2V_InitContextDct(M2vContext* c)
{
    return c;
}

void M2V_SelectIdct(M2vContext* c)
{
    // Reduced mode overrides the output kind.
    if (c->conditions[MpvCondition_ReducedMode] != 0)
    {
        c->idct = M2V_IdctReduced;
        return;
    }
    c->idct = nullptr;
    const int32_t k = c->conditions[MpvCondition_OutputKind];
    if (k == 1)
    {
        if (CFT_IsSseAvailable()) c->idct = M2V_IdctF32;
    }
    else if (k == 2)
    {
        if (CFT_IsSse2Available()) c->idct = M2V_IdctS16;
    }
    else
    {
        if (CFT_IsSseAvailable()) c->idct = M2V_IdctF32;
        // Reached with idct still null only when SSE is absent, so float wins when both are
        // available.
        if (CFT_IsSse2Available() && !c->idct) c->idct = M2V_IdctS16;
    }
    if (!c->idct) c->idct = M2V_IdctF32;
}

void M2V_SetupBlockBuffers(M2vContext* c)
{
    const bool s16 = c->idct == M2V_IdctS16;
    // The 16-bit path decodes into separate blocks; the others use blockBuffers directly.
    for (int i = 0; i < 6; ++i)
        c->coefBlockPtrs[i] = s16 ? c->coefBlocksS16[i] : c->blockBuffers[i];
    if (c->idct != M2V_IdctF32) return;
    DCT_ClearF32Job(&c->f32Job);
    // The float path borrows the 16-bit coefficient blocks as scratch space.
    c->f32Job.workArea = reinterpret_cast<float*>(c->coefBlocksS16[0]);
    c->f32Job.coefBlocks = c->coefBlocksF32[0];
    // Points into this context, so a copied context must run this again, as
    // M2V_CreateSliceWorkerContext does.
    c->f32Job.outBlocks = c->coefBlockPtrs;
}

void M2V_SetupIdct(M2vContext* c)
{
    M2V_SelectIdct(c);
    M2V_SetupBlockBuffers(c);
}

M2vBlockDecoderPair m2vBlockDecodersFloat = {M2V_DecodeIntraBlocksFloat, M2V_DecodeNonIntraBlocksFloat};
M2vBlockDecoderPair m2vBlockDecodersS16 = {MPV_DecodeIntraBlocksS16, MPV_DecodeNonIntraBlocksS16};

void M2V_SelectBlockDecoders(M2vContext* c)
{
    const bool f32 = c->conditions[MpvCondition_ReducedMode] == 0 && c->idct == M2V_IdctF32;
    const M2vBlockDecoderPair& pair = f32 ? m2vBlockDecodersFloat : m2vBlockDecodersS16;
    c->decodeIntraBlocks = pair.intra;
    c->decodeInterBlocks = pair.nonIntra;
}

int32_t M2V_IsIdctS16(const M2vContext* c)
{
    return c->idct == M2V_IdctS16 ? 1 : 0;
}
int32_t M2V_IsIdctF32(const M2vContext* c)
{
    return c->idct == M2V_IdctF32 ? 1 : 0;
}

void M2V_IdctReduced(M2vContext* c)
{
    if (!c->reducedMode) return;
    for (int i = 0; i < 6; ++i)
    {
        if (!(c->codedBlockPattern & (1 << i))) continue;
        const int32_t v = c->blockBuffers[i][0];
        // An eighth of the DC, rounded to nearest with halves away from zero: 11 gives 1, 12 gives
        // 2, -12 gives -2.
        c->blockBuffers[i][0] = int16_t(v >= 0 ? (v + 4) / 8 : -((4 - v) / 8));
    }
}

void M2V_IdctS16(M2vContext* c)
{
    // Clears the lowest set bit each round: pattern 33 visits blocks 0 and 5.
    for (uint32_t left = uint32_t(c->codedBlockPattern) & 63; left != 0; left &= left - 1)
    {
        const int i = __builtin_ctz(left);
        DCT_IdctS16Block(c->coefBlockPtrs[i], c->blockBuffers[i], c->blockFlagsS16[i]);
    }
}

void M2V_IdctF32(M2vContext* c)
{
    DCT_IdctF32Cbp(&c->f32Job);
}
