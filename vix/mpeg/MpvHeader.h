#pragma once
// Headers before a picture: stream-kind detection, the sequence, group, picture, extension and
// user-data readers, picture attributes and the user-data routes.
#include "vix/mpeg/Mpv.h"

// Reads every header up to the first slice of the next picture. 0 at a slice; -2 at a sequence end
// (not reported); -2 or -3 (reported) when the data runs out; -1 for an MPEG-2 stream without the
// extension; 0xFF03020C for a handle not in use.
uint32_t MPV_DecodePicAtrSj(MpvHandle* handle, SJ sj);
// The same on a caller buffer; consumed = bytes read. -1 when no memory stream joint is free.
uint32_t MPV_DecodePicAtr(MpvHandle* handle, SJCK buffer, int32_t* consumed);

uint32_t MPV_GetPicAtr(MpvHandle* handle, MpvPicAtr* out);
uint32_t MPV_GetBitRate(MpvHandle* handle, int32_t* bitRate);
// bufferBytes = vbv_buffer_size * 2048; occupancy = bit_rate * vbv_delay / 1800, -1 for a variable rate.
uint32_t MPV_GetVbvInfo(MpvHandle* handle, int32_t* bufferBytes, int32_t* vbvDelay, int32_t* occupancy);
uint32_t MPV_GetGopFlags(MpvHandle* handle, int32_t* closedGop, int32_t* brokenLink);
// The handle's matrices in the scan layout of the transform kind (no handle check).
const uint8_t* MPV_GetIntraQMatrix(MpvHandle* handle);
const uint8_t* MPV_GetNonIntraQMatrix(MpvHandle* handle);
// Route of user data read after header kind 0-3 (other kinds are ignored). No handle check.
void MPV_SetHeaderCopy(MpvHandle* handle, int32_t kind, SJ sj, MpvHeaderCopyFunc callback, void* userData);
void MPV_SetUserDataBuffer(MpvHandle* handle, uint8_t* buffer, int32_t size);
void MPV_GetUserData(MpvHandle* handle, uint8_t** buffer, int32_t* length);

// Routines chosen at every picture header (the macroblock layer fills the cells of types 1-4 at
// MPV_Init; every other cell counts its calls and ends the slice at once).
using MpvPicRoutine = int32_t (*)(MpvHandle* handle);
struct MpvPicRoutines
{
    int32_t (*slice)(MpvHandle* handle, SJ sj);               // returns the next start code's class
    int32_t (*skipped)(MpvHandle* handle, int32_t increment); // the increment - 1 before the current
    MpvPicRoutine intraStore;
    MpvPicRoutine forward;
    MpvPicRoutine backward;
    MpvPicRoutine bidir;
};
// [picture_coding_type 0-7][reduced][condition 6 == 3][condition 4 != 0]
extern MpvPicRoutines mpvPicRoutineTable[8][2][2][2];
// Calls of the counting routines since the process started.
int64_t mpv_CountedCalls();
// The counting routines themselves.
int32_t mpv_CountCall(MpvHandle* handle);
int32_t mpv_CountSkipped(MpvHandle* handle, int32_t increment);
int32_t mpv_CountSlice(MpvHandle* handle, SJ sj);

// Readers, each on the data starting at its start code (consumes what it read).
int32_t mpv_DetectStreamKind(SJ sj);
int32_t mpv_ReadSequenceHeader(MpvHandle* handle, SJ sj);
int32_t mpv_ReadGroupHeader(MpvHandle* handle, SJ sj);
int32_t mpv_ReadPictureHeader(MpvHandle* handle, SJ sj);
int32_t mpv_ReadExtension(MpvHandle* handle, SJ sj);
int32_t mpv_ReadUserData(MpvHandle* handle, SJ sj);
// Keys in sequence-level user data[0..length) (start code included).
void mpv_ReadUserKeys(MpvHandle* handle, const uint8_t* data, int32_t length);
