// Picture-level steps of the MPEG-2 path: the plane set-up, macroblock reconstruction (prediction,
// then the store of decoded blocks) at full and one-eighth size, skipped macroblocks and the slice
// loop.
#include "vix/kernels/MpvPixel.h"
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg/MpvMacroblock.h"
#include "vix/mpeg2/M2vContext.h"
#include "vix/mpeg2/M2vVlc.h"

#include <algorithm>
#include <cstring>

void M2V_SelectBlockStore(M2vContext* c)
{
    c->storeBlocks = c->reducedMode                             ? M2V_StoreBlocksReduced
                     : c->pictureStructure == M2V_FRAME_PICTURE ? M2V_StoreBlocksFrame
                                                                : M2V_StoreBlocksField;
}

void M2V_SetupPicturePointers(M2vContext* c)
{
    const MpvFrmDesc& cur = c->currentSet;
    c->lumaPitch = cur.yPitch;
    c->cbPitch = c->crPitch = cur.cPitch;
    c->outputYuv = {cur.y, cur.cb, cur.cr};
    c->forwardYuv = {c->forwardRefSet.y, c->forwardRefSet.cb, c->forwardRefSet.cr};
    const MpvFrmDesc& back = c->pictureCodingType == 3 ? c->backwardRefSet : cur;
    c->backwardYuv = {back.y, back.cb, back.cr};
    if (c->pictureStructure == M2V_BOTTOM_FIELD)
    {
        // References stay at line 0: each prediction's field select picks the line.
        c->outputYuv.y += c->lumaPitch;
        c->outputYuv.cb += c->cbPitch;
        c->outputYuv.cr += c->crPitch;
    }
}

void M2V_SetupPictureReconstruction(M2vContext* c)
{
    M2V_SelectBlockStore(c);
    M2V_SetupPicturePointers(c);
}

namespace
{
// The list of coded blocks at the given luma layout; chroma at offset with pitch cPitch.
void storeList(M2vContext* c, uint8_t* base, int32_t lower, int32_t rowPitch, intptr_t chroma, int32_t cPitch)
{
    const int32_t cbp = c->codedBlockPattern;
    uint8_t* const at[6] = {
        base, base + 8, base + lower, base + lower + 8, c->outputYuv.cb + chroma, c->outputYuv.cr + chroma};
    MpvBlockStoreEntry list[7];
    int32_t n = 0;
    for (uint32_t left = uint32_t(cbp) & 63; left != 0; left &= left - 1)
    {
        const int32_t i = __builtin_ctz(left);
        list[n++] = {c->blockBuffers[i], at[i], i < 4 ? rowPitch : cPitch};
    }
    if (n == 0) return;
    list[n] = {nullptr, nullptr, 0};
    mpvBlockStoreFuncs[(c->macroblockType & M2V_MB_INTRA) ? 0 : 1](list);
}
} // namespace

void M2V_StoreBlocksFrame(M2vContext* c, int32_t x, int32_t y)
{
    // Field DCT: blocks 0 and 1 hold the top field's lines, 2 and 3 the bottom field's.
    const int32_t p = c->lumaPitch;
    const bool fieldDct = c->dctType != 0;
    uint8_t* base = c->outputYuv.y + intptr_t(p) * y + x;
    storeList(c, base, fieldDct ? p : 8 * p, fieldDct ? 2 * p : p, intptr_t(c->cbPitch) * (y >> 1) + (x >> 1),
              c->cbPitch);
}

void M2V_StoreBlocksField(M2vContext* c, int32_t x, int32_t y)
{
    const int32_t p = c->lumaPitch;
    uint8_t* base = c->outputYuv.y + 2 * intptr_t(p) * y + x;
    storeList(c, base, 16 * p, 2 * p, 2 * intptr_t(c->cbPitch) * (y >> 1) + (x >> 1), 2 * c->cbPitch);
}

void M2V_StoreBlockDcPixel(M2vContext* c, int32_t block, int32_t x, int32_t y, int32_t add)
{
    const bool field = c->pictureStructure != M2V_FRAME_PICTURE;
    int32_t x8 = x / 8, y8 = y / 8;
    uint8_t* d;
    if (block < 4)
    {
        const intptr_t p = intptr_t(c->lumaPitch) << (field ? 1 : 0);
        d = c->outputYuv.y + p * (y8 + ((block >> 1) & 1)) + x8 + (block & 1);
    }
    else
    {
        x8 >>= 1, y8 >>= 1;
        const intptr_t p = intptr_t(block == 4 ? c->cbPitch : c->crPitch) << (field ? 1 : 0);
        d = (block == 4 ? c->outputYuv.cb : c->outputYuv.cr) + p * y8 + x8;
    }
    const int32_t v = c->blockBuffers[block][0];
    *d = MpvClipTable[add ? v + *d : v];
}

void M2V_StoreBlocksReduced(M2vContext* c, int32_t x, int32_t y)
{
    const int32_t add = (c->macroblockType & M2V_MB_INTRA) ? 0 : 1;
    for (int32_t i = 0; i < 6; ++i)
        if (c->codedBlockPattern & (1 << i)) M2V_StoreBlockDcPixel(c, i, x, y, add);
}

void M2V_ReconstructMacroblock(M2vContext* c)
{
    const uint32_t a = uint32_t(c->mbAddress), width = uint32_t(c->mbWidth);
    const int32_t x = int32_t(a % width) * 16, y = int32_t(a / width) * 16;
    if (!(c->macroblockType & M2V_MB_INTRA)) M2V_PredictMacroblock(c, x, y);
    if (c->codedBlockPattern != 0) c->storeBlocks(c, x, y);
}

void M2V_ReconstructSkipped(M2vContext* c, int32_t previous)
{
    const int32_t motionType = c->motionType, address = c->mbAddress, weight = c->weightIndex;
    const int32_t type = c->macroblockType, cbp = c->codedBlockPattern;
    c->codedBlockPattern = 0;
    if (c->pictureStructure == M2V_FRAME_PICTURE)
        c->motionType = M2V_PRED_FRAME;
    else
    {
        // From the field of the same parity.
        c->motionType = M2V_PRED_FIELD;
        c->fieldSelect[0][0] = c->fieldSelect[0][1] = c->pictureStructure == M2V_BOTTOM_FIELD ? 1 : 0;
    }
    c->weightIndex = c->pictureCodingType == 1 ? 8 : 0;
    c->macroblockType &= ~M2V_MB_INTRA;
    // The skipped addresses as they always counted, in unsigned arithmetic (a previous address
    // below -1 skips nothing), and only those inside the picture: one outside it has no place to
    // be written. Row by row, a run at once where it can be.
    const int32_t width = c->mbWidth > 0 ? c->mbWidth : 1;
    const bool any = uint32_t(previous) + 1 < uint32_t(address);
    const int64_t total = int64_t(width) * (c->mbHeight > 0 ? c->mbHeight : 0);
    const int32_t first = int32_t(std::max<int64_t>(int64_t(previous) + 1, 0));
    const int32_t last = any ? int32_t(std::min<int64_t>(address, total)) : first;
    for (int32_t a = first; a < last;)
    {
        const int32_t end = int32_t(std::min<int64_t>(last, (int64_t(a) / width + 1) * width));
        if (!M2V_PredictSkippedRun(c, a, end - a))
            for (int32_t b = a; b < end; ++b)
            {
                c->mbAddress = b;
                M2V_ReconstructMacroblock(c);
            }
        a = end;
    }
    c->motionType = motionType, c->mbAddress = address, c->weightIndex = weight;
    c->macroblockType = type, c->codedBlockPattern = cbp;
}

void M2V_DecodeSliceAndReport(M2vContext* c, SJ sj, M2vSliceResult* result)
{
    c->sliceSyntaxErrors = c->sliceWarnings = c->slicePredictionErrors = 0;
    const int32_t before = SJ_GetNumData(sj, SJ_LIN_DATA);
    m2v_DecodeSlice(c, sj);
    // A refused slice read nothing: step over its start code.
    if (SJ_GetNumData(sj, SJ_LIN_DATA) == before) mpv_SjSkipAll(sj, SJ_LIN_DATA, 4);
    c->totalSyntaxErrors += c->sliceSyntaxErrors;
    c->totalPredictionErrors += c->slicePredictionErrors;
    // Signed: a row-0 slice whose first increment failed leaves the address at -1, which is no
    // reason to end the picture.
    const int32_t last = c->mbWidth * c->mbHeight - 1;
    *result = {c->sliceSyntaxErrors + c->sliceWarnings,
               0,
               c->slicePredictionErrors,
               c->firstStartedMb,
               c->lastStartedMb,
               c->mbAddress >= last ? 1 : 0};
}

int32_t M2V_DecodeSliceGroup(M2vContext* c, SJ sj, M2vSliceResult* result)
{
    *result = {0, 0, 0, -1, -1, 0};
    M2vSliceResult s = *result;
    int32_t group = 0;
    if (!(mpv_SjNextDelimCode(sj, &group) & MPV_DLM_SLICE)) return 0;
    M2V_ResetStartedRange(c);
    for (;;)
    {
        int32_t code = 0;
        if (!(mpv_SjNextDelimCode(sj, &code) & MPV_DLM_SLICE) || code != group) break;
        ++c->sliceCount;
        M2V_DecodeSliceAndReport(c, sj, &s);
        result->syntaxErrors += s.syntaxErrors;
        result->predictionErrors += s.predictionErrors;
        // The caller counts the errors: nothing is added to the context, which may be a worker's.
        const int32_t n = s.syntaxErrors + s.predictionErrors;
        if (n != 0)
        {
            if (c->conditions[MpvCondition_ContinueAfterSliceErrors] == 0) break;
            result->reserved += n;
        }
        if (s.pictureComplete || __atomic_load_n(&c->stopRequested, __ATOMIC_ACQUIRE)) break;
    }
    result->firstStartedMb = s.firstStartedMb;
    result->lastStartedMb = s.lastStartedMb;
    result->pictureComplete = s.pictureComplete;
    return s.pictureComplete;
}

M2vContext* M2V_CreateSliceWorkerContext(M2vContext* main, int32_t index)
{
    M2vContext* w = m2v_WorkerRecord(main, index);
    std::memcpy(static_cast<void*>(w), main, sizeof(M2vContext));
    M2V_SetupBlockBuffers(w);
    main->workersMade |= 1 << index;
    return w;
}

void M2V_StopSliceWorker(M2vContext* worker)
{
    if (worker) __atomic_store_n(&worker->stopRequested, 1, __ATOMIC_RELEASE);
}

void M2V_ConcealGap(M2vContext* main, int32_t lastStarted, int32_t next)
{
    // The main context's last macroblock is whichever its thread happened to decode last: its type
    // (the direction a B picture's gap is filled from) would change from run to run. Gaps between
    // groups take the picture's own direction instead.
    const int32_t type = main->macroblockType;
    main->macroblockType = 0;
    main->lastStartedMb = lastStarted;
    main->mbAddress = next;
    main->concealMissing(main);
    main->macroblockType = type;
}

namespace
{
const MpvSliceRoutines kSliceRoutines = {
    [](void* c, SJ sj, MpvSliceGroupResult* r)
    { return M2V_DecodeSliceGroup(static_cast<M2vContext*>(c), sj, r); },
    [](void* main, int32_t i) -> void*
    { return M2V_CreateSliceWorkerContext(static_cast<M2vContext*>(main), i); },
    [](void* w) { M2V_StopSliceWorker(static_cast<M2vContext*>(w)); },
    [](void* main, int32_t last, int32_t next)
    { M2V_ConcealGap(static_cast<M2vContext*>(main), last, next); },
};

// The picture on the slice workers; false when it must be decoded serially.
bool decodeParallel(M2vContext* c, SJ sj)
{
    auto* group = static_cast<MpvWorkerGroup*>(c->sliceExecutor);
    if (!group) return false;
    mpv_SetWorkerMask(group, c->conditions[MpvCondition_SliceCpuMask]);
    // Groups past 150 would be concealed, and the spatial fill of a context's first intra picture
    // reads rows that other groups write.
    const int32_t mode = c->conditions[MpvCondition_ConcealMode];
    if (c->mbHeight > 150) return false;
    if (c->pictureCodingType == 1 && c->picturesDecoded == 0 && (mode == 1 || mode == 3)) return false;
    const int32_t last = c->mbWidth * c->mbHeight - 1;
    MpvSliceJob job{c, &kSliceRoutines, 2, last, c->verticalSize, 0, 0, 0, 0, 0};
    const int32_t syntax = c->totalSyntaxErrors, prediction = c->totalPredictionErrors;
    c->workersMade = 0;
    mpv_RunSliceJob(group, sj, &job);
    if (!job.done) return false;
    for (int32_t i = 1; i <= M2V_WORKERS; ++i)
        if (c->workersMade & (1 << i))
        {
            const M2vContext* w = m2v_WorkerRecord(c, i);
            c->totalSyntaxErrors += w->totalSyntaxErrors - syntax;
            c->totalPredictionErrors += w->totalPredictionErrors - prediction;
        }
    c->err.errorCount += job.errors;
    c->err.resumedCount += job.tolerated;
    c->sliceCount = job.sliceCount;
    // As after the serial loop, a further slice is expected only when the stream's last slice left
    // the picture incomplete, whichever group the main context ran last.
    c->expectClass = job.lastGroupOpen ? MPV_DLM_SLICE : 0;
    c->expectExtension = 0;
    c->mbAddress = last;
    return true;
}
} // namespace

void M2V_DecodeSlices(M2vContext* c, SJ sj)
{
    M2V_BeginLossTracking(c);
    c->firstMb = c->highestMb = -1;
    if (decodeParallel(c, sj)) return;
    const int32_t total = c->mbWidth * c->mbHeight;
    int32_t highestSlice = 0;
    bool endedEarly = false; // by an error, with the picture's later slices still in the stream
    for (;;)
    {
        // A stopped context returns at once: nothing is concealed.
        if (__atomic_load_n(&c->stopRequested, __ATOMIC_ACQUIRE)) return;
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
            endedEarly = true;
            break;
        }
        if (code > highestSlice) highestSlice = code;
        ++c->sliceCount;
        M2vSliceResult r;
        M2V_DecodeSliceAndReport(c, sj, &r);
        const int32_t errors = r.syntaxErrors + r.predictionErrors;
        if (errors != 0)
        {
            c->err.errorCount += errors;
            if (c->conditions[MpvCondition_ContinueAfterSliceErrors] == 0)
            {
                endedEarly = !r.pictureComplete;
                break;
            }
            c->err.resumedCount += errors;
        }
        if (r.pictureComplete) break;
    }
    if (c->mbAddress != total - 1)
    {
        c->mbAddress = total;
        c->concealMissing(c);
    }
    // The rest of the picture is passed, as the slice groups consume it; left in the stream it would
    // decode as a picture of its own. Its slices did arrive: no further one is expected.
    if (endedEarly && M2V_SkipSlices(sj) > 0) c->expectClass = c->expectExtension = 0;
}

int32_t M2V_SkipSlices(SJ sj)
{
    int32_t skipped = 0;
    while (sj && (mpv_SjNextDelim(sj) & MPV_DLM_SLICE) && mpv_SjSkipAll(sj, SJ_LIN_DATA, 4) == 4)
        ++skipped;
    return skipped;
}
