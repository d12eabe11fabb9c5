// Picture-level steps of the MPEG-2 path in their first form: the serial slice loop, the plane
// set-up and the store of decoded blocks. Prediction, skipped-macroblock reconstruction, concealment,
// slice workers and the reduced-size store are completed by issue 150; until then non-intra blocks
// are added to what the output planes hold and nothing is predicted.
#include "vix/kernels/MpvPixel.h"
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg2/M2vContext.h"

void M2V_SelectPredictor(M2vContext*) {}

void M2V_SetupPictureReconstruction(M2vContext* c)
{
    // Field pictures write every second line, starting at the second for the bottom field.
    MpvFrmDesc& o = c->currentSet;
    o = c->frm.output;
    if (c->pictureStructure != M2V_FRAME_PICTURE)
    {
        if (c->pictureStructure == M2V_BOTTOM_FIELD)
        {
            o.y += o.yPitch;
            o.cb += o.cPitch;
            o.cr += o.cPitch;
        }
        o.yPitch = int16_t(o.yPitch * 2);
        o.cPitch = int16_t(o.cPitch * 2);
    }
    c->concealMissing = nullptr;
}

void M2V_ReconstructMacroblock(M2vContext* c)
{
    // The one-eighth-size store belongs to the reduced mode's own reconstruction.
    if (c->reducedMode) return;
    const MpvFrmDesc& o = c->currentSet;
    const int32_t yPitch = o.yPitch, cPitch = o.cPitch;
    uint8_t* y = o.y + intptr_t(yPitch) * 16 * c->mbRow + 16 * c->mbColumn;
    const intptr_t chroma = intptr_t(cPitch) * 8 * c->mbRow + 8 * c->mbColumn;
    // Field DCT: luma blocks 0 and 1 hold the top field's lines, 2 and 3 the bottom field's.
    const bool fieldDct = c->dctType != 0;
    const int32_t lumaPitch = fieldDct ? 2 * yPitch : yPitch;
    uint8_t* const lumaAt[4] = {y, y + 8, fieldDct ? y + yPitch : y + 8 * yPitch, fieldDct ? y + yPitch + 8 : y + 8 * yPitch + 8};
    MpvBlockStoreEntry list[7];
    int32_t n = 0;
    for (int i = 0; i < 6; ++i)
    {
        if (!(c->codedBlockPattern & (1 << i))) continue;
        if (i < 4)
            list[n++] = {c->blockBuffers[i], lumaAt[i], lumaPitch};
        else
            list[n++] = {c->blockBuffers[i], (i == 4 ? o.cb : o.cr) + chroma, cPitch};
    }
    if (n == 0) return;
    list[n] = {nullptr, nullptr, 0};
    mpvBlockStoreFuncs[(c->macroblockType & 0x04) ? 0 : 1](list);
}

void M2V_ReconstructSkipped(M2vContext*, int32_t) {}

void M2V_NoteSkippedMbs(M2vContext* c)
{
    c->highestMb = c->mbAddress - 1;
}

void M2V_DecodeSlices(M2vContext* c, SJ sj)
{
    c->firstMb = c->highestMb = -1;
    c->mbAddress = -1;
    const int32_t total = c->mbWidth * c->mbHeight;
    int32_t highestSlice = 0;
    bool complete = false;
    while (!complete && !__atomic_load_n(&c->stopRequested, __ATOMIC_ACQUIRE))
    {
        int32_t code = 0;
        const int32_t cls = mpv_SjNextDelimCode(sj, &code);
        if (!(cls & MPV_DLM_SLICE))
        {
            ++c->err.errorCount; // the picture ends before its last macroblock
            break;
        }
        if (code < highestSlice && c->verticalSize <= 2800)
        {
            ++c->err.errorCount;
            break;
        }
        highestSlice = code;
        ++c->sliceCount;
        c->sliceSyntaxErrors = c->sliceWarnings = 0;
        const int32_t before = SJ_GetNumData(sj, SJ_LIN_DATA);
        m2v_DecodeSlice(c, sj);
        // A refused slice read nothing: step over its start code.
        if (SJ_GetNumData(sj, SJ_LIN_DATA) == before) mpv_SjSkipAll(sj, SJ_LIN_DATA, 4);
        const int32_t errors = c->sliceSyntaxErrors + c->sliceWarnings;
        c->err.errorCount += errors;
        c->totalSyntaxErrors += c->sliceSyntaxErrors;
        complete = c->mbAddress >= total - 1;
        if (errors != 0)
        {
            if (c->conditions[MpvCondition_ContinueAfterSliceErrors] == 0) break;
            c->err.resumedCount += errors;
        }
    }
    if (!complete)
    {
        c->mbAddress = total;
        if (c->concealMissing) c->concealMissing(c);
    }
}
