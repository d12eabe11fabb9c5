#pragma once
// Library-internal: the MPEG-1 macroblock layer (lookup tables, slice decoders, block decoders),
// motion compensation and block store, the reduced-size routines, the picture driver's slice call
// and concealment.
#include "vix/mpeg/MpvLib.h"

// Builds the lookup tables from the code rows into tables (once per MPV_Init).
void mpv_BuildVlcTables(MpvVlcTables* tables);
// Fills the routine table's cells of picture types 1-4.
void mpv_FillRoutineTable();

// The transform kind of condition 11 (2 stays 2, anything else is the float kind) and the block
// decoders of the current picture.
void MPV_SelectOutputKind(MpvHandle* handle);
void MPV_SelectBlockDecoders(MpvHandle* handle);

// The next coded block of a mask with block 0 in bit 31 (the float stage's order), which loses the
// block's bit: coded blocks are visited without a branch on each of the six bits.
inline int mpv_NextBlock(uint32_t& mask)
{
    const int i = __builtin_clz(mask);
    mask ^= 0x80000000u >> i;
    return i;
}

int32_t mpv_DecodeIntraBlocks(MpvHandle* handle); // 16-bit, one transform per block
int32_t mpv_DecodeInterBlocks(MpvHandle* handle);
int32_t mpv_DecodeIntraBlocks6(MpvHandle* handle); // float, one transform per macroblock
int32_t mpv_DecodeInterBlocks6(MpvHandle* handle);

int32_t mpv_DecodeSliceI(MpvHandle* handle, SJ sj);
int32_t mpv_DecodeSliceP(MpvHandle* handle, SJ sj);
int32_t mpv_DecodeSliceB(MpvHandle* handle, SJ sj);
int32_t mpv_DecodeSliceD(MpvHandle* handle, SJ sj);

// One component: 0, or -1 for an invalid motion_code. The reader is the caller's.
int32_t mpv_DecodeMotionVector(const MpvVlcTables* vlc, MpvBitCache* br, MpvMotionState* motion,
                               int32_t component);

int32_t mpv_SkipMbCopy(MpvHandle* handle, int32_t increment);
int32_t mpv_SkipMbRepeat(MpvHandle* handle, int32_t increment);

// ---- prediction and store ------------------------------------------------------------------------
void mpv_PredictBlock(MpvHandle* handle, const MpvFrmDesc* reference, const int32_t* vector, int32_t average);
void mpv_StoreBlocks(MpvHandle* handle, uint32_t cbpWord, int32_t mode);
int32_t mpv_StoreIntra(MpvHandle* handle);
int32_t mpv_PredictForward(MpvHandle* handle);
int32_t mpv_PredictBackward(MpvHandle* handle);
int32_t mpv_PredictBidir(MpvHandle* handle);
int32_t mpv_ReducedIntra(MpvHandle* handle);
int32_t mpv_ReducedForward(MpvHandle* handle);
int32_t mpv_ReducedBackward(MpvHandle* handle);
int32_t mpv_ReducedBidir(MpvHandle* handle);
int32_t mpv_ReducedSkipCopy(MpvHandle* handle, int32_t increment);
int32_t mpv_ReducedSkipRepeat(MpvHandle* handle, int32_t increment);
// Reduced-size half-sample rounding of a vector component: v / 8 to nearest, halves away from zero.
inline int32_t mpv_ReducedScale(int32_t v)
{
    return v >= 0 ? (v + 4) / 8 : -((-v + 4) / 8);
}
// Clamps a vector pair for the current macroblock; each clamped component is counted.
void mpv_ClampVector(MpvHandle* handle, const int32_t* in, int32_t* out);

// ---- driver -------------------------------------------------------------------------------------
struct MpvSliceResult
{
    int32_t errors;
    int32_t resumed;
    int32_t clamped;
    int32_t first;
    int32_t highest;
    int32_t complete;
};
void mpv_DecodeSlice(MpvHandle* handle, SJ sj, MpvSliceResult* result);
// Serial slice loop of a picture; 0 or the failed seek's code.
int32_t mpv_DecodePicture(MpvHandle* handle, SJ sj);
// Concealment tracking of one macroblock address (before its blocks are decoded).
void mpv_TrackMb(MpvHandle* handle, int32_t address);
// The concealment routine of condition 12 over [from, to); from -1 counts as 0.
void mpv_SelectConceal(MpvHandle* handle);
void mpv_ConcealNone(MpvHandle* handle, int32_t from, int32_t to);
void mpv_ConcealCopy(MpvHandle* handle, int32_t from, int32_t to);
void mpv_ConcealMark(MpvHandle* handle, int32_t from, int32_t to);
void mpv_ConcealCopyMark(MpvHandle* handle, int32_t from, int32_t to);
// Sets the current address (and row, column) of a handle.
inline void mpv_SetAddress(MpvHandle* h, int32_t address)
{
    h->mbAddress = address;
    const int32_t cols = h->picAtr.mbColumns > 0 ? h->picAtr.mbColumns : 1;
    h->mbRow = address >= 0 ? address / cols : -1;
    h->mbColumn = address >= 0 ? address % cols : -1;
}

// ---- slice workers ------------------------------------------------------------------------------
struct MpvWorkerGroup;
int32_t mpv_StartWorkers();
void mpv_StopWorkers();
MpvWorkerGroup* mpv_AcquireWorkerGroup();
void mpv_ReleaseWorkerGroup(MpvWorkerGroup* group);
void mpv_SetWorkerMask(MpvWorkerGroup* group, int32_t mask);
void mpv_AbortWorkerGroup(MpvWorkerGroup* group);
// Decodes the picture on the caller and the workers; *taken = 0 when the caller must decode alone.
int32_t mpv_DecodePictureParallel(MpvHandle* handle, SJ sj, int32_t* taken);
void mpv_DecodeSliceRow(MpvHandle* handle, SJ sj, MpvSliceResult* result);
void mpv_ConcealRange(MpvHandle* handle, int32_t highest, int32_t address);
// A slice job of another decoder (the MPEG-2 extension) on the same workers: its own contexts and
// routines. Routine 0 decodes the group of slices at the reader's position into a result and returns
// whether the picture's last macroblock was reached; 1 makes worker context i (1..7) from the main
// one; 2 asks a worker context to stop; 3 conceals macroblocks after lastStarted up to next.
struct MpvSliceGroupResult
{
    int32_t syntaxErrors, reserved, predictionErrors, firstStartedMb, lastStartedMb, pictureComplete;
};
struct MpvSliceRoutines
{
    int32_t (*decodeGroup)(void* context, SJ sj, MpvSliceGroupResult* result);
    void* (*makeWorker)(void* main, int32_t index);
    void (*stopWorker)(void* worker);
    void (*concealGap)(void* main, int32_t lastStarted, int32_t next);
};
struct MpvSliceJob
{
    void* context;
    const MpvSliceRoutines* routines;
    int32_t codecKind;
    int32_t lastMbAddress;
    int32_t verticalSize;
    int32_t done, errors, tolerated; // out: done 0 when the caller must decode alone
    uint16_t sliceCount;             // out
    // out: the stream's last group ended before the last macroblock and no group before it reported
    // errors (where the serial loop, which ends a picture at its first error, would have stopped
    // within the picture's slices, not after its last one)
    uint16_t lastGroupOpen;
};
// Runs job over the slice groups of the picture at sj (each change of slice start code opens a group,
// at most 150); counts an error for a picture that ends before its last macroblock, as the serial
// loops do. Declines (done 0) when no worker mask is set.
void mpv_RunSliceJob(MpvWorkerGroup* group, SJ sj, MpvSliceJob* job);
// The slice-slot number of worker thread k (0-31 takes part, 32 and more excluded), for tests.
int32_t mpv_WorkerSlotForTest(int32_t thread);
