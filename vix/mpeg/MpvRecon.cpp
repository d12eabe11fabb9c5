// Motion compensation and block store of one macroblock, full size and reduced size (each 8x8 block
// one sample).
#include "vix/kernels/MpvPixel.h"
#include "vix/mpeg/MpvMacroblock.h"

namespace
{
// Pairs with v & 1 to split a half-sample offset: -3 gives whole -2 plus one half, which is -1.5.
// Division would give -1 and point one sample too far.
inline int32_t floorHalf(int32_t v)
{
    return v >> 1; // arithmetic: floor(v / 2)
}
inline uint8_t clip(int32_t v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}
} // namespace

// Vectors are in half samples, horizontal first, so 32 is one macroblock. The limits keep the
// 16x16 block inside the picture: with 22 columns and c = 20, x may run from -640 to 32. Limits
// are even, so a vector on one needs no neighbour beyond the edge. The counter rises per
// component, by up to two per vector.
void mpv_ClampVector(MpvHandle* h, const int32_t* in, int32_t* out)
{
    const int32_t r = h->mbRow, c = h->mbColumn;
    const int32_t W = h->picAtr.mbColumns, H = h->picAtr.mbRows;
    const int32_t lo[2] = {-32 * c, -32 * r}, hi[2] = {32 * (W - 1 - c), 32 * (H - 1 - r)};
    for (int k = 0; k < 2; ++k)
    {
        out[k] = in[k];
        if (out[k] < lo[k])
            out[k] = lo[k], ++h->clampedVectors;
        else if (out[k] > hi[k])
            out[k] = hi[k], ++h->clampedVectors;
    }
}

// Writes the prediction straight into the output picture; with average set, it is mixed with what
// an earlier call left there.
void mpv_PredictBlock(MpvHandle* h, const MpvFrmDesc* ref, const int32_t* vector, int32_t average)
{
    int32_t v[2];
    mpv_ClampVector(h, vector, v);
    const int32_t r = h->mbRow, c = h->mbColumn;
    const int32_t x = v[0], y = v[1];
    const int32_t avg = average ? 8 : 0;
    const intptr_t yPitch = ref->yPitch, cPitch = ref->cPitch;
    const intptr_t oy = h->out.yPitch, oc = h->out.cPitch;

    // Index bits: 0 vertical half, 1 horizontal half, 2 luma size, 3 average. For x = 5, y = -3
    // and average the index is 1 + 2 + 4 + 8 = 15.
    mpvPredictFuncs[(y & 1) | (x & 1) << 1 | 4 | avg](
        ref->y + yPitch * (16 * r + floorHalf(y)) + 16 * c + floorHalf(x), h->out.y + oy * 16 * r + 16 * c,
        int32_t(yPitch), int32_t(yPitch), 16);

    // Truncates toward zero on purpose, unlike floorHalf: x = -3 gives xc = -1, a chroma offset of
    // -0.5. A shift would give -2 and a different sample.
    const int32_t xc = x / 2, yc = y / 2;
    const intptr_t source = cPitch * (8 * r + floorHalf(yc)) + 8 * c + floorHalf(xc);
    const intptr_t destination = oc * 8 * r + 8 * c;
    MpvPredictFunc chroma = mpvPredictFuncs[(yc & 1) | (xc & 1) << 1 | avg];
    chroma(ref->cb + source, h->out.cb + destination, int32_t(cPitch), int32_t(cPitch), 8);
    chroma(ref->cr + source, h->out.cr + destination, int32_t(cPitch), int32_t(cPitch), 8);
}

// Bits 24 to 29 of cbpWord select the blocks, block 0 in bit 29. The callers pass mode 0 for intra
// and mode 1 once a prediction is in place.
void mpv_StoreBlocks(MpvHandle* h, uint32_t cbpWord, int32_t mode)
{
    const uint32_t blocks = uint32_t(int32_t(cbpWord) >> 24) & 0x3F;
    if (blocks == 0) return;
    const intptr_t yp = h->out.yPitch, cp = h->out.cPitch;
    uint8_t* base = h->out.y + yp * 16 * h->mbRow + 16 * h->mbColumn;
    const intptr_t chroma = cp * 8 * h->mbRow + 8 * h->mbColumn;
    uint8_t* const destinations[6] = {
        base, base + 8, base + 8 * yp, base + 8 * yp + 8, h->out.cb + chroma, h->out.cr + chroma};
    MpvBlockStoreEntry list[7];
    int n = 0;
    // Block 0 moves to bit 31. The loop ends only because mpv_NextBlock removes the block it
    // returns from left.
    for (uint32_t left = blocks << 26; left != 0;)
    {
        const int i = mpv_NextBlock(left);
        list[n++] = {h->ctx.outBlocks[i], destinations[i], int32_t(i < 4 ? yp : cp)};
    }
    // The list carries no count, so this null entry marks its end; hence seven places for six
    // blocks.
    list[n] = {nullptr, nullptr, 0};
    mpvBlockStoreFuncs[mode](list);
}

// Ignores h->cbp, since intra types carry no pattern: the mask selects all six blocks.
int32_t mpv_StoreIntra(MpvHandle* h)
{
    mpv_StoreBlocks(h, 0xFF000000u, 0);
    return 0;
}

int32_t mpv_PredictForward(MpvHandle* h)
{
    mpv_PredictBlock(h, &h->frm.forward, h->motion[0].vector, 0);
    mpv_StoreBlocks(h, uint32_t(h->cbp), 1);
    return 0;
}

int32_t mpv_PredictBackward(MpvHandle* h)
{
    mpv_PredictBlock(h, &h->frm.backward, h->motion[1].vector, 0);
    mpv_StoreBlocks(h, uint32_t(h->cbp), 1);
    return 0;
}

// The order matters: forward overwrites the output, backward averages with it, and the residual
// comes last.
int32_t mpv_PredictBidir(MpvHandle* h)
{
    mpv_PredictBlock(h, &h->frm.forward, h->motion[0].vector, 0);
    mpv_PredictBlock(h, &h->frm.backward, h->motion[1].vector, 1);
    mpv_StoreBlocks(h, uint32_t(h->cbp), 1);
    return 0;
}

// ---- reduced size ---------------------------------------------------------------------------------

namespace
{
// The six sample addresses of the current macroblock in a descriptor: Y0 Y1 Y2 Y3 Cb Cr.
struct ReducedSpots
{
    // Addresses belong to the macroblock current at the call; after mpv_SetAddress they must be
    // fetched again.
    uint8_t* at[6];
};
// A macroblock shrinks to 2x2 luma samples and one of each chroma. Row 1, column 3 with a luma
// pitch of 100 starts at offset 206.
ReducedSpots spotsOf(const MpvHandle* h, const MpvFrmDesc& d)
{
    const intptr_t yp = d.yPitch, cp = d.cPitch;
    uint8_t* y = d.y + 2 * h->mbRow * yp + 2 * h->mbColumn;
    const intptr_t c = h->mbRow * cp + h->mbColumn;
    return {{y, y + 1, y + yp, y + yp + 1, d.cb + c, d.cr + c}};
}

// One sample of the reduced picture at half-sample offsets (hh, vh) from p.
inline uint8_t reducedSample(const uint8_t* p, intptr_t pitch, int32_t hh, int32_t vh)
{
    // Neighbours are read only when their fraction is set, so whole offsets at the picture edge
    // stay inside. Averages round up: 10 and 11 give 11.
    if (!hh && !vh) return p[0];
    if (hh && !vh) return uint8_t((p[0] + p[1] + 1) / 2);
    if (!hh) return uint8_t((p[0] + p[pitch] + 1) / 2);
    return uint8_t((p[0] + p[1] + p[pitch] + p[pitch + 1] + 2) / 4);
}

// Clamps before scaling, because the limits are in full-size units. The six samples go to the
// caller's buffer, not to the picture.
void reducedPredict(MpvHandle* h, uint8_t* prediction, const MpvFrmDesc& ref, const int32_t* vector)
{
    int32_t v[2];
    mpv_ClampVector(h, vector, v);
    const int32_t hs = mpv_ReducedScale(v[0]), vs = mpv_ReducedScale(v[1]);
    const intptr_t yp = ref.yPitch, cp = ref.cPitch;
    const uint8_t* y = ref.y + 2 * h->mbRow * yp + 2 * h->mbColumn + floorHalf(hs) + yp * floorHalf(vs);
    const int32_t hy = hs & 1, vy = vs & 1;
    prediction[0] = reducedSample(y, yp, hy, vy);
    prediction[1] = reducedSample(y + 1, yp, hy, vy);
    prediction[2] = reducedSample(y + yp, yp, hy, vy);
    prediction[3] = reducedSample(y + yp + 1, yp, hy, vy);
    // Truncates as in mpv_PredictBlock: hs = -3 gives hc = -1, an offset of -0.5.
    const int32_t hc = hs / 2, vc = vs / 2;
    const intptr_t c = h->mbRow * cp + h->mbColumn + floorHalf(hc) + cp * floorHalf(vc);
    prediction[4] = reducedSample(ref.cb + c, cp, hc & 1, vc & 1);
    prediction[5] = reducedSample(ref.cr + c, cp, hc & 1, vc & 1);
}

// Output block of sample i (Y0..Y3, Cb, Cr) holds its DC value first.
inline int32_t dcOf(const MpvHandle* h, int i)
{
    return h->ctx.outBlocks[i][0];
}

// Samples without a cbp bit take the prediction unchanged, and their output block is not read.
// Prediction 250 with DC 10 saturates at 255.
void reducedFinish(MpvHandle* h, const uint8_t* prediction)
{
    ReducedSpots s = spotsOf(h, h->out);
    const uint32_t blocks = (uint32_t(h->cbp) >> 24) & 0x3F;
    for (int i = 0; i < 6; ++i)
        *s.at[i] = (blocks & (0x20u >> i)) ? clip(prediction[i] + dcOf(h, i)) : prediction[i];
}
} // namespace

int32_t mpv_ReducedIntra(MpvHandle* h)
{
    ReducedSpots s = spotsOf(h, h->out);
    // Only luma has the offset removed; both chroma samples use their DC value as it is.
    for (int i = 0; i < 6; ++i)
        *s.at[i] = clip(dcOf(h, i) - (i < 4 ? h->reducedLumaOffset : 0));
    return 0;
}

int32_t mpv_ReducedForward(MpvHandle* h)
{
    reducedPredict(h, h->reducedPred[0], h->frm.forward, h->motion[0].vector);
    reducedFinish(h, h->reducedPred[0]);
    return 0;
}

int32_t mpv_ReducedBackward(MpvHandle* h)
{
    reducedPredict(h, h->reducedPred[0], h->frm.backward, h->motion[1].vector);
    reducedFinish(h, h->reducedPred[0]);
    return 0;
}

// Averages the two predictions, rounding up, before the DC value is added, so the sum is clipped
// once.
int32_t mpv_ReducedBidir(MpvHandle* h)
{
    reducedPredict(h, h->reducedPred[0], h->frm.forward, h->motion[0].vector);
    reducedPredict(h, h->reducedPred[1], h->frm.backward, h->motion[1].vector);
    uint8_t both[6];
    for (int i = 0; i < 6; ++i)
        both[i] = uint8_t((h->reducedPred[0][i] + h->reducedPred[1][i] + 1) / 2);
    reducedFinish(h, both);
    return 0;
}

// Fills the skipped macroblocks before the current one from the same place in the forward picture:
// address 10 with increment 4 copies 7, 8 and 9, and increment 1 copies none.
int32_t mpv_ReducedSkipCopy(MpvHandle* h, int32_t increment)
{
    const int32_t current = h->mbAddress;
    for (int32_t a = current - (increment - 1); a < current; ++a)
    {
        if (a < 0) continue;
        mpv_SetAddress(h, a);
        ReducedSpots from = spotsOf(h, h->frm.forward), to = spotsOf(h, h->out);
        for (int i = 0; i < 6; ++i)
            *to.at[i] = *from.at[i];
    }
    // The loop moved the handle's position, so it is put back for the macroblock about to be
    // decoded.
    mpv_SetAddress(h, current);
    return current;
}
