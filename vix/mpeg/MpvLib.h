#pragma once
// Library-internal: the handle record, the library block and state, reporting and the hook
// dispatchers.
#include "vix/kernels/DctModule.h"
#include "vix/kernels/MpvDecodeContext.h"
#include "vix/mpeg/Mpv.h"
#include "vix/mpeg/MpvHeader.h"
#include "vix/mpeg/MpvM2vHooks.h"

#include <type_traits>

struct MpvUserRoute
{
    SJ sj;
    MpvHeaderCopyFunc callback;
    void* userData;
};

struct MpvMotionState
{
    int32_t fullPel;
    int32_t fCode;
    int32_t rSize;     // f_code - 1
    int32_t wrapShift; // 27 - r_size
    int32_t f;         // 1 << r_size
    int32_t predictor[2];
    int32_t vector[2];
};

enum : int32_t
{
    MPV_STATE_WORKER = 0, // a slot after a group leader
    MPV_STATE_FREE = 1,
    MPV_STATE_USED = 2,
};

// One per 8192-byte slot. Workers copy it whole, so it stays trivially copyable; what the kernels'
// context already names (conditions 0-15, matrices, predictors, scan order, error flag) lives there.
// The macroblock layer's lookup tables (built at MPV_Init). Address tables: a long part for indices
// that begin with four zero bits, then a short part indexed by the peeked bits / 64.
struct MpvVlcTables
{
    uint16_t addrI[256 + 64];  // 12 bits: length | value << 4 | flags << 10
    uint16_t addrP[128 + 32];  // 11 bits
    uint16_t addrB[128 + 32];  // 11 bits
    uint16_t typeP[64];        // 6 bits: flags << 8 | length, 0 invalid
    uint16_t typeB[64];        // 6 bits
    uint16_t motion[128 + 32]; // 11 bits: length << 8 | (uint8_t)value, 127 invalid
    uint16_t cbp[512];         // 9 bits: cbp << 8 | length, 0 invalid
};

struct MpvHandle
{
    int32_t state;
    int32_t streamKind; // 0 undecided, 1 MPEG-1, 2 MPEG-2
    MpvDecodeContext ctx;
    alignas(16) int16_t outputBlocks[6][64]; // Cb, Cr, Y0..Y3

    MpvErrInfo err;
    MpvPicAtr picAtr;

    int32_t mbInterval; // condition 16
    MpvMbFunc mbFunc;
    void* mbUserData;
    int32_t mbCountdown;

    int32_t stcCode[3];
    int32_t bitstreamErrors;
    int32_t blockStat[2];

    SJCK view; // the chunk the bit reader stands on
    int32_t sliceBitOffset;

    void* m2v;
    void* workerGroup;

    int32_t lastHeaderKind; // 1 sequence, 2 group, 3 picture
    MpvUserRoute routes[4];
    uint8_t* userDataBuf;
    int32_t userDataSize;
    int32_t userDataLen;

    int32_t aspectRatio;
    int32_t bitRate;
    int32_t vbvBufferSize;
    int32_t constrained;
    int32_t vbvDelay;
    int32_t closedGop;
    int32_t brokenLink;
    MpvMotionState motion[2]; // forward, backward

    int32_t ipCount;
    int32_t bCount;
    int32_t clampedVectors;
    int32_t mbAddress;
    int32_t mbRow;
    int32_t mbColumn;
    int32_t lastMbAddress;
    int32_t mbFlags;
    int32_t cbp;
    int32_t firstMb;
    int32_t highestMb;
    int32_t pictureCount;
    int32_t stop; // written by MPV_StopDecode from another thread (atomic builtins)

    const MpvPicRoutines* routines; // chosen at the picture header
    int32_t routinesReduced;        // the reduced-size condition they were chosen with: the picture's
                                    // checks, transforms and concealment follow it, not a later change

    // ---- picture decoding -------------------------------------------------------------------------
    const struct MpvVlcTables* vlc; // in the library block
    MpvDecFrmParam frm;             // the current MPV_DecodeFrm's record
    MpvFrmDesc out;                 // working copy of the output descriptor
    int32_t outputKind;             // 1 float, 2 16-bit
    int32_t (*decIntra)(MpvHandle* handle);
    int32_t (*decInter)(MpvHandle* handle);
    MpvPicRoutine bPredict; // the current B prediction (repeated by skipped macroblocks)
    void (*conceal)(MpvHandle* handle, int32_t from, int32_t to);
    int32_t sliceCount;        // slice start codes of the last picture
    int32_t sliceCapped;       // the view ends at the next start code
    int32_t trackFromStart;    // a gap before the first macroblock is concealed (serial pictures)
    int32_t reducedLumaOffset; // 16 with condition 5 in reduced mode, else 0
    uint8_t reducedPred[2][6]; // Y0 Y1 Y2 Y3 Cb Cr per direction
};
static_assert(std::is_trivially_copyable_v<MpvHandle>);
static_assert(sizeof(MpvHandle) <= MPV_SLOT_SIZE);

// The shared table block in the last 8192 bytes of the work area.
struct MpvLibBlock
{
    uint8_t clip[1024];
    int8_t scanS16[64];
    int8_t scanF32[64];
    uint8_t intraS16[64]; // default intra matrix, natural positions
    uint8_t intraF32[64]; // the same in the float layout
    alignas(16) float prescale[64];
    DctS16Block idctS16;
    DctS16Block reducedS16;
    MpvVlcTables vlc;
};
static_assert(sizeof(MpvLibBlock) <= MPV_LIBBLOCK_SIZE);

struct MpvLibState
{
    int32_t slots;
    uint8_t* firstSlot;
    MpvLibBlock* block;
    int32_t defaults[MPV_COND_COUNT];
    MpvErrInfo err;
    MpvThreadAttr threadAttr[7];
    int32_t threadAttrCount;
};
extern MpvLibState mpvLib;

// The handle when it is a group leader in use, else null.
MpvHandle* mpv_CheckHandle(MpvHandle* handle);
// Stores code as the record's last code and calls its callback for a nonzero code; returns code.
uint32_t mpv_Report(MpvHandle* handle, uint32_t code);
// The transform module's error callback: the code goes to the library record.
uint32_t mpvForwardDctError(void* userData, uint32_t code);
// Picture attributes at creation.
void mpv_ResetPicAtr(MpvPicAtr* atr);
// Scan order and default intra matrix of the transform kind in condition 11 (0 counts as 1).
bool mpv_IsS16Kind(const MpvHandle* h);
// Moves to the next start code whose class meets mask: 0, or -2 / -3 when the data runs out.
int32_t mpv_SjSeekDelim(MpvHandle* handle, int32_t mask, SJ sj);

// Dispatchers: an empty entry does nothing and yields 0.
void* mpv_M2vCreate(void* workerGroup);
void mpv_M2vDestroy(void* m2v);
void mpv_M2vInit(int32_t count, void* area, int32_t size);
void mpv_M2vFinish();
void mpv_M2vSetCond(void* m2v, int32_t index, int32_t value);
void mpv_M2vSetMbFunc(void* m2v, int32_t interval, MpvMbFunc callback, void* userData);
void mpv_M2vStopDecode(void* m2v);
// The MPEG-2 frame path of the picture driver: -1 without the extension or when attribute 16 is not
// 1, else 0 whatever the extension did.
int32_t mpv_M2vDecodeFrame(MpvHandle* handle, SJ sj, MpvDecFrmParam* param);
