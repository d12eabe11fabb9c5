// Lost macroblocks: the started range that shows where slices were lost, and the four handlers of
// condition 12 that fill the gaps (from a reference with zero motion, spatially in the first intra
// picture of a context, and a Cb tint that makes concealed areas visible).
#include "vix/mpeg2/M2vContext.h"
#include "vix/mpeg2/M2vVlc.h"

#include <cstring>

const M2vConcealFunc M2V_ConcealHandlers[4] = {M2V_ConcealNone, M2V_ConcealCopy, M2V_ConcealTint,
                                               M2V_ConcealCopyAndTint};

void M2V_BeginLossTracking(M2vContext* c)
{
    const int32_t mode = c->conditions[MpvCondition_ConcealMode];
    c->concealMissing = M2V_ConcealHandlers[mode >= 0 && mode <= 3 ? mode : 0];
    M2V_ResetStartedRange(c);
}

void M2V_ResetStartedRange(M2vContext* c)
{
    c->firstStartedMb = c->lastStartedMb = -1;
}

void M2V_GetStartedRange(const M2vContext* c, int32_t* first, int32_t* last)
{
    *first = c->firstStartedMb;
    *last = c->lastStartedMb;
}

void M2V_NoteSkippedMbs(M2vContext* c)
{
    c->lastStartedMb = c->mbAddress - 1;
}

int32_t M2V_NextLostRange(M2vContext* c)
{
    if (c->firstStartedMb == -1) c->firstStartedMb = c->mbAddress;
    // The last started macroblock may be incomplete: it is redone with the lost ones.
    const int32_t r = c->lastStartedMb == -1 || c->mbAddress <= c->lastStartedMb + 1 ? -1 : c->lastStartedMb;
    if (c->lastStartedMb < c->mbAddress) c->lastStartedMb = c->mbAddress;
    return r;
}

void M2V_ConcealNone(M2vContext*) {}

void M2V_ConcealCopy(M2vContext* c)
{
    const int32_t r = M2V_NextLostRange(c);
    if (r >= 0) M2V_ConcealByPrediction(c, r);
}

void M2V_ConcealTint(M2vContext* c)
{
    const int32_t r = M2V_NextLostRange(c);
    if (r >= 0) M2V_TintConcealed(c, r);
}

void M2V_ConcealCopyAndTint(M2vContext* c)
{
    const int32_t r = M2V_NextLostRange(c);
    if (r < 0) return;
    M2V_ConcealByPrediction(c, r);
    M2V_TintConcealed(c, r);
}

void M2V_ConcealByPrediction(M2vContext* c, int32_t first)
{
    const int32_t type = c->pictureCodingType;
    if (type == 1 && c->picturesDecoded == 0) return M2V_ConcealSpatial(c, first);
    int32_t mbType = c->macroblockType;
    if (type == 1)
        mbType = M2V_MB_FORWARD;
    else if (type == 2)
        mbType |= M2V_MB_FORWARD;
    else if (type == 3 && !(mbType & (M2V_MB_FORWARD | M2V_MB_BACKWARD)))
        mbType |= M2V_MB_BACKWARD;
    // A reference the caller did not give cannot be read: fill from the picture itself instead.
    const bool needsForward = (type == 1 || type == 2 || (type == 3 && (mbType & M2V_MB_FORWARD)));
    const bool needsBackward = type == 3 && (mbType & M2V_MB_BACKWARD);
    if ((needsForward && !c->forwardYuv.y) || (needsBackward && !c->backwardYuv.y))
        return M2V_ConcealSpatial(c, first);

    int32_t vectors[2][2][2];
    std::memcpy(vectors, c->PMV, sizeof vectors);
    const int32_t savedType = c->macroblockType;
    std::memset(c->PMV, 0, sizeof c->PMV);
    if (type == 1) c->pictureCodingType = 2;
    c->macroblockType = mbType;
    M2V_ReconstructSkipped(c, first - 1);
    std::memcpy(c->PMV, vectors, sizeof vectors);
    c->pictureCodingType = type;
    c->macroblockType = savedType;
}

void M2V_ConcealSpatial(M2vContext* c, int32_t first)
{
    if (c->reducedMode) return;
    const int32_t shift = c->pictureStructure != M2V_FRAME_PICTURE ? 1 : 0;
    const intptr_t lp = intptr_t(c->lumaPitch) << shift, cp = intptr_t(c->cbPitch) << shift;
    const uint32_t width = uint32_t(c->mbWidth);
    for (uint32_t a = uint32_t(first); a < uint32_t(c->mbAddress); ++a)
    {
        const int32_t x = int32_t(a % width) * 16, y = int32_t(a / width) * 16;
        uint8_t* const planes[3] = {c->outputYuv.y + lp * y + x, c->outputYuv.cb + cp * (y >> 1) + (x >> 1),
                                    c->outputYuv.cr + cp * (y >> 1) + (x >> 1)};
        for (int32_t p = 0; p < 3; ++p)
        {
            const int32_t n = p ? 8 : 16;
            const intptr_t pitch = p ? cp : lp;
            uint8_t* d = planes[p];
            for (int32_t line = 0; line < n; ++line)
            {
                uint8_t* row = d + pitch * line;
                if (y != 0)
                    std::memcpy(row, d - pitch, size_t(n)); // the line above the macroblock
                else if (x != 0)
                    std::memset(row, row[-1], size_t(n)); // the sample left of the line
                else
                    std::memset(row, p ? 0x80 : 0x10, size_t(n)); // black
            }
        }
    }
}

void M2V_TintConcealed(M2vContext* c, int32_t first)
{
    if (c->reducedMode) return;
    const intptr_t cp = intptr_t(c->cbPitch) << (c->pictureStructure != M2V_FRAME_PICTURE ? 1 : 0);
    const uint32_t width = uint32_t(c->mbWidth);
    for (uint32_t a = uint32_t(first); a < uint32_t(c->mbAddress); ++a)
    {
        uint8_t* cb = c->outputYuv.cb + cp * (int32_t(a / width) * 8) + int32_t(a % width) * 8;
        for (int32_t line = 0; line < 8; ++line)
            for (int32_t half = 0; half < 2; ++half)
            {
                // floor((c + 220) / 2) = (c >> 1) + 110 per byte: at most 237, so no carry.
                uint32_t w;
                std::memcpy(&w, cb + cp * line + 4 * half, 4);
                w = ((w >> 1) & 0x7F7F7F7Fu) + 0x6E6E6E6Eu;
                std::memcpy(cb + cp * line + 4 * half, &w, 4);
            }
    }
}
