#pragma once
// Runs one block decoder member of either set over a coded string in an exactly sized buffer and
// reports what it left: result, bits consumed, error flag, predictor and the coefficient block.
#include "tests/vix/kernels/support/KernelSetup.h"

#include <cstring>
#include <vector>

namespace vixtest
{

struct BlockSetup
{
    int member = 0; // 0 intra 8-bit DC, 1 intra 11-bit DC, 2 non-intra
    bool chroma = false;
    uint32_t pictureCodingType = 1;
    int32_t quantScale = 1;
    const uint8_t* matrix = nullptr; // natural positions; null: 16 everywhere
    int32_t predictor = 1024;
    int64_t bitOffset = 0; // where the block starts in the buffer
};

struct BlockOutcome
{
    int32_t result = 0;
    int64_t bits = 0;
    int32_t errorFlag = 0;
    int32_t predictor = 0;
    int16_t s16[64] = {}; // natural positions (16-bit set)
    float f32[64] = {};   // column-quad indices (float set)
};

class BlockRunner
{
public:
    BlockRunner() : s16_(2), f32_(1) {}

    // kind 2: the 16-bit set, kind 1: the float set. Intra blocks start from `fill` (the caller clears
    // them; a non-zero pattern shows what the member writes).
    BlockOutcome run(int kind, const BlockSetup& setup, const std::vector<uint8_t>& data, int16_t fill = 0)
    {
        ContextHolder& holder = kind == 2 ? s16_ : f32_;
        MpvDecodeContext& c = *holder.context;
        uint8_t matrix[64];
        for (int p = 0; p < 64; ++p)
            matrix[kind == 2 ? p : DCT_F32Index(p)] = setup.matrix ? setup.matrix[p] : 16;
        // An exactly sized copy, so that the address sanitizer sees any read beyond it.
        std::vector<uint8_t> exact(data);
        c.bitCache.start(exact.data(), exact.size());
        c.bitCache.skip(int(setup.bitOffset % 32));
        for (int64_t i = 0; i < setup.bitOffset / 32; ++i)
            c.bitCache.skip(32);
        c.errorFlag = 0;
        c.pictureCodingType = setup.pictureCodingType;
        BlockOutcome out;
        out.predictor = setup.predictor;
        MpvBlockState& b = c.blockState;
        b.quantMatrix = matrix;
        b.quantScale = setup.quantScale;
        b.dcPredictor = &out.predictor;
        MpvDcSizeTables dc = mpvGetDcSizeTables();
        b.dcSizeTable = setup.member == 1 ? (setup.chroma ? dc.chroma1024 : dc.luma1024)
                                          : (setup.chroma ? dc.chroma128 : dc.luma128);
        if (kind == 2)
        {
            for (int16_t& v : c.coefBlocksS16[0])
                v = fill;
            b.coefBlock = c.coefBlocksS16[0];
        }
        else
        {
            for (float& v : c.coefBlocksF32[0])
                v = fill;
            b.coefBlock = c.coefBlocksF32[0];
        }
        const MpvBlockDecoderSet& set = *DCT_BlockDecoderSetFor(kind);
        out.result = set[setup.member](&c, &b);
        out.bits = c.bitCache.bitPosition(exact.data()) - setup.bitOffset;
        out.errorFlag = c.errorFlag;
        if (kind == 2)
            std::memcpy(out.s16, c.coefBlocksS16[0], sizeof out.s16);
        else
            std::memcpy(out.f32, c.coefBlocksF32[0], sizeof out.f32);
        return out;
    }

    const float* prescale() const { return f32_.tables.prescale; }

private:
    ContextHolder s16_, f32_;
};

} // namespace vixtest
