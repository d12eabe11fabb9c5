#pragma once
// The MPEG video library: one caller work area divided into handle slots and a shared table block,
// decoder handles with their conditions and error records, and the MPEG-2 hook table. The library
// allocates nothing.
//
// Threading: MPV_Init, MPV_Finish, MPV_Create, MPV_Destroy and MPV_SetCond without a handle take no
// lock and run on one thread while nothing decodes. A handle serves one caller thread at a time;
// only MPV_StopDecode may come from another thread during a decode.
// Errors: 32-bit codes; each goes through the handle's error record (or the library's when there is
// no valid handle), whose callback sees every nonzero code.
#include "vix/base/Sj.h"

#include <cstdint>

struct MpvHandle; // one per group-leading slot; the record is private to the library

using MpvErrFunc = void (*)(void* userData, uint32_t code);
using MpvMbFunc = void (*)(void* userData);
using MpvHeaderCopyFunc = void (*)(void* userData, int32_t kind);

struct MpvErrInfo
{
    MpvErrFunc callback;
    void* userData;
    uint32_t lastCode;
    int32_t errorCount;   // bitstream errors, slices out of order, missing macroblocks, clamped vectors
    int32_t resumedCount; // bitstream errors after which decoding went on
};

// Picture attributes: 32 four-byte fields (some split into bytes or halves).
struct MpvPicAtr
{
    int32_t horizontalSize;
    int32_t verticalSize;
    int32_t mbColumns;
    int32_t mbRows;
    int32_t frameRateCode;
    int32_t temporalReference;
    int32_t pictureCodingType; // 1 I, 2 P, 3 B, 4 D
    int32_t dropFrameFlag;
    int32_t hours;
    int32_t minutes;
    int32_t seconds;
    int32_t pictures;
    int32_t groupCount;    // group headers since creation
    int32_t sequenceCount; // sequence headers since creation
    int32_t ext15;
    int32_t ext16; // an MPEG-2 picture decodes only while this is 1
    int32_t ext17;
    int32_t ext18;
    int32_t bitRate;       // 400 bit/s units, 0x3FFFF variable
    int32_t vbvBufferSize; // 16 Kibit units
    int16_t ext21[2];
    uint8_t ext22[4];
    uint8_t ext23;
    uint8_t aspectRatio;
    uint8_t constrainedFlag;
    uint8_t ext23b;
    uint8_t ext24[4];
    uint8_t ext25[4];
    uint8_t ext26[4];
    int32_t pictureId; // I/P count since the last sequence or group header << 16 | B count since
    int32_t unused[5];
};
static_assert(sizeof(MpvPicAtr) == 128);

enum : uint32_t
{
    MPV_ERR_DESTROY = 0xFF030201u,
    MPV_ERR_SETCOND = 0xFF030202u,
    MPV_ERR_SETERRFUNC = 0xFF030203u,
    MPV_ERR_GETERRINFO = 0xFF030204u,
    MPV_ERR_DECODEFRM = 0xFF030209u,
    MPV_ERR_NEXTPIC = 0xFF03020Au,
    MPV_ERR_PICATR = 0xFF03020Cu,
    MPV_ERR_BITRATE = 0xFF03020Du,
    MPV_ERR_GOPFLAGS = 0xFF03020Eu,
    MPV_ERR_VBVINFO = 0xFF03020Fu,
    MPV_ERR_GETCOND = 0xFF030210u,
    MPV_ERR_STOP = 0xFF030211u,
    MPV_ERR_NO_PICTURE_CODE = 0xFF030305u,
    MPV_ERR_OUTPUT = 0xFF030306u,
    MPV_ERR_NO_WORKER_GROUP = 0xFF030601u,
    MPV_ERR_WORKER_START = 0xFF030602u,
    MPV_ERR_INIT_ARGUMENT = 0xFF030101u, // no work area or no slot
    MPV_ERR_SELF_CHECK = 0xFF03FF07u,
    MPV_ERR_CLASS_TABLE = 0xFF03FF09u,
};

enum : int32_t
{
    MPV_SLOT_SIZE = 8192,
    MPV_LIBBLOCK_SIZE = 8192,
    MPV_GROUP_SLOTS = 8,
    MPV_COND_COUNT = 16,           // library defaults; a handle has one more
    MPV_COND_MB_INTERVAL = 16,     // the interval of the macroblock callback
    MPV_M2V_AREA_SIZE = 2097280,
};

// Bytes a caller provides for n slots (the start is rounded up to 128).
inline constexpr int64_t MPV_WorkSize(int32_t slots)
{
    return int64_t(slots) * MPV_SLOT_SIZE + MPV_LIBBLOCK_SIZE + 127;
}

const char* MPV_GetVersionStr();
uint32_t MPV_Init(int32_t slots, void* work);
uint32_t MPV_Finish();
MpvHandle* MPV_Create();
uint32_t MPV_Destroy(MpvHandle* handle);
uint32_t MPV_SetCond(MpvHandle* handle, int32_t index, int32_t value);
uint32_t MPV_GetCond(MpvHandle* handle, int32_t index, int32_t* value);
uint32_t MPV_SetErrFunc(MpvHandle* handle, MpvErrFunc callback, void* userData);
uint32_t MPV_GetErrInfo(MpvHandle* handle, MpvErrInfo* out);
uint32_t MPV_SetMbFunc(MpvHandle* handle, int32_t interval, MpvMbFunc callback, void* userData);
struct MpvThreadAttr
{
    uint64_t affinityMask;
    int32_t priority;
};
uint32_t MPV_SetThreadAttr(int32_t count, const MpvThreadAttr* entries);
int32_t MPV_IsBitstreamError(MpvHandle* handle);
int32_t MPV_GetBitstreamErrCount(MpvHandle* handle);
uint32_t MPV_GetBlockStat(MpvHandle* handle, int32_t* a, int32_t* b);
uint32_t MPV_StopDecode(MpvHandle* handle);

// MPEG-1 sequences need no extension: 1. A sequence header followed by an extension: 1 only with the
// MPEG-2 extension installed. No sequence header: 0.
int32_t MPV_CheckDecodable(const uint8_t* buffer, int32_t length);

// One picture's planes (8-bit samples, 4:2:0). Macroblock (r, c) covers Y + yPitch * 16r + 16c and
// Cb/Cr + cPitch * 8r + 8c.
struct MpvFrmDesc
{
    uint8_t* cb;
    uint8_t* cr;
    uint8_t* y;
    int16_t cPitch;
    int16_t yPitch;
};

// MPV_DecodeFrm's record: references read by prediction, the output written, and the counts out.
struct MpvDecFrmParam
{
    MpvFrmDesc forward;
    MpvFrmDesc backward;
    MpvFrmDesc output;
    MpvPicAtr* picAtr; // receives the picture's attributes (may be null)
    int32_t errors;    // out: counted during this picture
    int32_t resumed;   // out: resumed during this picture
    int16_t slices;    // out: slice start codes met
};

// Decodes the picture whose headers MPV_DecodePicAtr has just read, from its first slice, into
// param->output. The references are the caller's; a P picture needs forward, a B picture both, of
// the output's pitches. Returns 0 (damage is counted and concealed), or a code.
uint32_t MPV_DecodeFrm(MpvHandle* handle, SJ sj, MpvDecFrmParam* param);
uint32_t MPV_DecodeFrmMem(MpvHandle* handle, SJCK buffer, int32_t* consumed, MpvDecFrmParam* param);
// Offset of the next picture, group, sequence header or sequence end in buffer (length when none:
// 0xFF030305).
uint32_t MPV_SearchNextPic(MpvHandle* handle, SJCK buffer, int32_t* offset);
// Moves the stream joint to the next picture-level start code.
uint32_t MPV_SkipToNextPic(MpvHandle* handle, SJ sj);

// The library's saturation table at its 385th byte: any index -384..639 reads clamped to 0..255.
extern const uint8_t* MpvClipTable;
