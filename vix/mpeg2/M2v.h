#pragma once
// The MPEG-2 extension of the MPEG video library: MPEG-2 video (4:2:0) decoded through the library's
// hook table. M2V_InstallHooks writes the extension's operations into that table; afterwards the
// library starts the extension at MPV_Init, keeps one extension context per library handle and hands
// MPEG-2 headers and pictures to it. Nothing in the player installs it.
//
// Threading: the hooks of one context are called by the thread that owns its library handle;
// M2V_StopDecode may come from another thread. M2V_Init and the condition defaults take no lock.
// Errors: 32-bit codes stored in the context's error record (the global record for calls without a
// valid context); a record's callback sees every nonzero code. Damage inside pictures is counted.
// Frames: every plane of the output and of the references holds the coded picture (mbHeight x 16
// lines, 16 samples a macroblock column; one eighth of both in reduced mode), and one more chroma
// line plus 16 bytes after the last plane's coded area: a half-sample prediction at the clamped
// edge reads that far.
#include "vix/mpeg/Mpv.h"

#include <cstdint>

struct M2vContext;

struct M2vErrRecord
{
    MpvErrFunc callback;
    void* userData;
    uint32_t lastCode;
    int32_t errorCount;   // the running total of counted errors
    int32_t resumedCount; // errors after which decoding went on
};

enum : uint32_t
{
    M2V_ERR_DESTROY = 0xFF050201u,
    M2V_ERR_SETCOND = 0xFF050202u,
    M2V_ERR_SETERRFUNC = 0xFF050203u,
    M2V_ERR_GETERRINFO = 0xFF050204u,
    M2V_ERR_DECODEFRM = 0xFF050209u,
    M2V_ERR_SKIP = 0xFF05020Au,
    M2V_ERR_PICATR = 0xFF05020Cu,
    M2V_ERR_BITRATE = 0xFF05020Du,
    M2V_ERR_GOPFLAGS = 0xFF05020Eu,
    M2V_ERR_VBVINFO = 0xFF05020Fu,
    M2V_ERR_STOP = 0xFF050210u,
    M2V_ERR_OUTPUT = 0xFF050306u,
    M2V_ERR_NO_PICTURE = 0xFF030305u,
};

enum : int32_t
{
    M2V_SLOT_SIZE = 8192,
    M2V_MAX_CONTEXTS = 256,
};

// Writes the operations into the library's hook table and sets its installed flag.
void M2V_InstallHooks();

const char* M2V_GetVersionString();
// Returns the number of contexts made in area (count lowered until count * 8192 + 128 <= size).
int32_t M2V_Init(int32_t count, void* area, int32_t size);
void M2V_Finish();
M2vContext* M2V_Create(void* workerGroup);
void M2V_Destroy(M2vContext* context);
int32_t M2V_SetCond(M2vContext* context, int32_t index, int32_t value);
void M2V_SetMbFunc(M2vContext* context, int32_t interval, MpvMbFunc callback, void* userData);
void M2V_SetHeaderCopy(M2vContext* context, int32_t kind, SJ sj, MpvHeaderCopyFunc callback, void* userData);
void M2V_SetUserDataBuffer(M2vContext* context, uint8_t* buffer, int32_t size);
void M2V_GetUserData(M2vContext* context, uint8_t** buffer, int32_t* length);
void M2V_SetErrFunc(M2vContext* context, MpvErrFunc callback, void* userData);
void M2V_GetErrInfo(M2vContext* context, MpvErrInfo* out);
void M2V_StopDecode(M2vContext* context);
void M2V_GetBitRate(M2vContext* context, int32_t* bitRate);
void M2V_GetVbvInfo(M2vContext* context, int32_t* bytes, int32_t* delay, int32_t* third);
void M2V_GetGopFlags(M2vContext* context, int32_t* closedGop, int32_t* brokenLink);
void M2V_GetPicAtr(M2vContext* context, MpvPicAtr* out);
// 1 when the first sequence header is followed by a sequence extension and bytes remain.
int32_t M2V_CheckSequence(const uint8_t* bytes, int32_t size);
// Moves sj to the next picture, group, sequence header or sequence end: 0, or 0xFF030305.
uint32_t M2V_SkipToPicture(M2vContext* context, SJ sj);
// Reads every header up to the next picture's first slice: 0, or -2 when header errors were counted.
int32_t M2V_DecodePicAtr(M2vContext* context, SJ sj);
// Decodes the picture whose headers were read; returns the context, or an error code.
uintptr_t M2V_DecodeFrm(M2vContext* context, SJ sj, MpvDecFrmParam* param);

// The global error record (calls without a valid context).
const M2vErrRecord& m2v_GlobalErr();
