// The block decoders of the MPEG-2 path as a plain pair: one code at a time through the coefficient
// tables, dequantisation, saturation and mismatch control of 13818-2, then the output of the chosen
// kind. The generated decoders of issue 149 replace them and keep them as their oracle.
#include "vix/mpeg2/M2vContext.h"
#include "vix/mpeg2/M2vVlc.h"

#include <algorithm>
#include <cstring>

namespace
{
struct BlockResult
{
    int32_t coef[64]; // dequantised, raster order
    bool acPresent;   // any coefficient but the first can be nonzero
};

// Reads one block's codes; false on a coding error.
template <bool Intra> bool readBlock(M2vContext* c, MpvBitCache& br, int32_t block, BlockResult& out)
{
    std::memset(out.coef, 0, sizeof out.coef);
    const uint8_t* scan = c->scanTable;
    const bool chroma = block >= 4;
    const uint8_t* w = c->quantTables[(Intra ? 0 : 1) + (chroma ? 2 : 0)];
    const int32_t qs = c->quantiserScale;
    int32_t n = 0;
    const M2vDctVlcEntry* table = m2vVlcDctCoef0;
    auto place = [&](int32_t run, int32_t level) {
        const int32_t at = n + run;
        if (at > 63) return false;
        const int32_t pos = scan[at];
        int32_t v = Intra ? (2 * level * w[pos] * qs) / 32
                          : ((2 * level + (level > 0 ? 1 : -1)) * w[pos] * qs) / 32;
        out.coef[pos] = std::clamp(v, -2048, 2047);
        n = at + 1;
        return true;
    };
    if (Intra)
    {
        const int32_t component = block < 4 ? 0 : block - 3;
        const M2vVlcEntry e = block < 4 ? m2vVlcDcSizeLuma[br.peek(9)] : m2vVlcDcSizeChroma[br.peek(10)];
        if (m2vVlcLength(e) == 0) return false;
        br.skip(m2vVlcLength(e));
        const int32_t size = m2vVlcValue(e);
        int32_t diff = 0;
        if (size > 0)
        {
            const int32_t bits = int32_t(br.read(size));
            diff = bits < (1 << (size - 1)) ? bits - (1 << size) + 1 : bits;
        }
        c->dcPredictors[component] += diff;
        out.coef[0] = std::clamp(c->dcPredictors[component] * c->dcMultiplier, -2048, 2047);
        n = 1;
        if (c->intraVlcFormat) table = m2vVlcDctCoef1;
    }
    else if (br.peek(1) == 1)
    {
        // The first coefficient's own form "1s": run 0, level 1.
        const int32_t negative = int32_t(br.peek(2) & 1);
        br.skip(2);
        place(0, negative ? -1 : 1);
    }
    for (;;)
    {
        const M2vDctVlcEntry e = table[br.peek(17)];
        const int32_t level = m2vDctLevel(e);
        if (level == M2V_VLC_NONE) return false;
        br.skip(m2vDctLength(e));
        if (level == M2V_DCT_EOB) break;
        if (level == M2V_DCT_ESCAPE)
        {
            const int32_t run = int32_t(br.read(6));
            const int32_t raw = int32_t(br.read(12));
            const int32_t value = raw >= 2048 ? raw - 4096 : raw;
            if (value == 0 || !place(run, value)) return false;
            continue;
        }
        if (!place(m2vDctRun(e), level)) return false;
    }
    // Mismatch control: an even sum makes the last coefficient odd.
    int32_t sum = 0;
    bool ac = false;
    for (int i = 0; i < 64; ++i)
    {
        sum += out.coef[i];
        ac |= i > 0 && out.coef[i] != 0;
    }
    if ((sum & 1) == 0)
    {
        out.coef[63] += (out.coef[63] & 1) ? -1 : 1;
        ac = true;
    }
    out.acPresent = ac;
    return true;
}

template <bool Intra, bool F32> int32_t decodeBlocks(M2vContext* c)
{
    MpvBitCache br = c->bitCache;
    const int32_t mask = Intra ? 63 : c->codedBlockPattern;
    if (F32) c->f32Job.blockMask = 0;
    BlockResult r;
    for (int32_t i = 0; i < 6; ++i)
    {
        if (!(mask & (1 << i))) continue;
        if (!readBlock<Intra>(c, br, i, r))
        {
            c->sliceDamaged = 1;
            ++c->sliceSyntaxErrors;
            return -1;
        }
        if (F32)
        {
            float* out = c->coefBlocksF32[i];
            std::fill(out, out + 64, 0.0f);
            for (int p = 0; p < 64; ++p)
                if (r.coef[p] != 0) out[m2vF32LayoutMap[p]] = float(r.coef[p]) * m2vF32Prescale[m2vF32LayoutMap[p]];
            c->f32Job.blockFlags[i] = r.acPresent ? 1 : 0;
            c->f32Job.blockMask |= 0x80000000u >> i;
        }
        else
        {
            int16_t* out = c->coefBlockPtrs[i];
            for (int p = 0; p < 64; ++p)
                out[p] = int16_t(r.coef[p]);
            c->blockFlagsS16[i] = r.acPresent ? 1 : 0;
        }
    }
    c->bitCache = br;
    return 0;
}
} // namespace

int32_t M2V_DecIntraS16(M2vContext* c)
{
    return decodeBlocks<true, false>(c);
}
int32_t M2V_DecInterS16(M2vContext* c)
{
    return decodeBlocks<false, false>(c);
}
int32_t M2V_DecIntraF32(M2vContext* c)
{
    return decodeBlocks<true, true>(c);
}
int32_t M2V_DecInterF32(M2vContext* c)
{
    return decodeBlocks<false, true>(c);
}
