// The extension's hooks: installation into the library's table, start-up, the context pool, the
// conditions, the error records and the queries, and the picture entry M2V_DecodeFrm.
#include "vix/kernels/MpvPixel.h"
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg/MpvM2vHooks.h"
#include "vix/mpeg2/M2vContext.h"
#include "vix/mpeg2/M2vVlc.h"

#include <climits>
#include <cstring>

// Connects a host library to an MPEG-2 decoder through a table of function pointers that take the
// context as an untyped handle. Contexts live in slots carved from one caller-supplied memory
// area, so the pool must be initialised before a context can be created. Most calls on a context
// first check the handle against the pool, and a rejected handle is reported to a global error
// record because it has no usable record of its own. To decode a picture, its headers are parsed
// into the context first; the picture entry then checks the output planes against those header
// values, sets up the reconstruction stages and runs the slices.
uint8_t m2vScanZigzag[64];
uint8_t m2vScanAlternate[64];

namespace
{
const char* const kBanner = "\nVIX M2V/PCx64 Ver.2.079 Build:Jun  1 2016 13:19:10\n";

// Raster position to scan position.
constexpr uint8_t kZigzagRasterToScan[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
                                             3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
                                             10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
                                             21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};
constexpr uint8_t kAlternateRasterToScan[64] = {
    0,  4,  6,  20, 22, 36, 38, 52, 1,  5,  7,  21, 23, 37, 39, 53, 2,  8,  19, 24, 34, 40,
    50, 54, 3,  9,  18, 25, 35, 41, 51, 55, 10, 17, 26, 30, 42, 46, 56, 60, 11, 16, 27, 31,
    43, 47, 57, 61, 12, 15, 28, 32, 44, 48, 58, 62, 13, 14, 29, 33, 45, 49, 59, 63};

M2vErrRecord globalErr;
M2vContext* current = nullptr;
int32_t defaults[16];
uint8_t* poolBase = nullptr;
int32_t poolCount = 0;
// Seven worker records per context. Constant-initialised, so the 9.8 MB stay untouched (and cost
// no start-up time in every program that links the decoder) until a picture uses them.
constinit M2vContext companion[M2V_MAX_CONTEXTS][M2V_WORKERS]{};

// Does no bounds check; callers keep i below poolCount. Slots are M2V_SLOT_SIZE bytes apart,
// whatever the size of M2vContext.
M2vContext* slot(int32_t i)
{
    return reinterpret_cast<M2vContext*>(poolBase + size_t(i) * M2V_SLOT_SIZE);
}

// The context in use made current, or null after reporting code to the global record.
M2vContext* enter(M2vContext* c, uint32_t code)
{
    M2vContext* checked = m2v_Check(c);
    if (!checked)
    {
        m2v_SetErr(nullptr, code);
        return nullptr;
    }
    current = checked;
    return checked;
}

bool aligned(const uint8_t* p)
{
    return p != nullptr && (reinterpret_cast<uintptr_t>(p) & 127) == 0;
}
// A pitch that is a multiple of 128 keeps each row as aligned as the plane's first row, which
// aligned() requires to start on a 128-byte boundary.
bool pitchValid(int32_t pitch)
{
    return pitch >= 1 && pitch <= 16384 && pitch % 128 == 0;
}
bool planesPresent(const MpvFrmDesc& d)
{
    return d.y != nullptr && d.cb != nullptr && d.cr != nullptr;
}

// Relies on mbWidth and pictureCodingType from headers already decoded. With mbWidth 45, a
// full-size picture needs 720 luma and 360 chroma columns, so the smallest pitches accepted are
// 768 and 384. In reduced mode a macroblock is 2 columns wide, giving 90 and 45, and 128 is enough
// for both.
bool outputValid(const M2vContext* c, const MpvDecFrmParam& p)
{
    const MpvFrmDesc& o = p.output;
    if (!aligned(o.cb) || !aligned(o.cr) || !aligned(o.y) || o.cb == o.cr || o.cb == o.y || o.cr == o.y)
        return false;
    if (!pitchValid(o.cPitch) || !pitchValid(o.yPitch)) return false;
    // The planes must hold a row of macroblocks, and prediction needs its references.
    const int64_t columns =
        c->conditions[MpvCondition_ReducedMode] ? 2 * int64_t(c->mbWidth) : 16 * int64_t(c->mbWidth);
    if (o.yPitch < columns || o.cPitch < columns / 2) return false;
    // Type 2 is a P picture and type 3 a B picture: both need the forward reference, and only B
    // needs the backward one.
    if ((c->pictureCodingType == 2 || c->pictureCodingType == 3) && !planesPresent(p.forward)) return false;
    if (c->pictureCodingType == 3 && !planesPresent(p.backward)) return false;
    // Prediction and concealment address a reference with the output's pitches.
    for (const MpvFrmDesc* r : {&p.forward, &p.backward})
        if (planesPresent(*r) && (r->yPitch != o.yPitch || r->cPitch != o.cPitch)) return false;
    return true;
}

// Hook-table adapters for the entries whose library signature differs from the extension's.
uint32_t hookDecodeFrm(void* m2v, SJ sj, MpvDecFrmParam* param)
{
    const uintptr_t r = M2V_DecodeFrm(static_cast<M2vContext*>(m2v), sj, param);
    return r == reinterpret_cast<uintptr_t>(m2v) ? 0 : uint32_t(r);
}
uint32_t hookSkip(void* m2v, SJ sj)
{
    return M2V_SkipToPicture(static_cast<M2vContext*>(m2v), sj);
}
void hookSetCond(void* m2v, int32_t index, int32_t value)
{
    M2V_SetCond(static_cast<M2vContext*>(m2v), index, value);
}
void hookInit(int32_t count, void* area, int32_t size)
{
    M2V_Init(count, area, size);
}
void* hookCreate(void* group)
{
    return M2V_Create(group);
}
// Builds an adapter for a void function at compile time: the argument types after the context are
// deduced from F, and only the handle is cast. This gives the table a function whose real type
// takes void*, instead of calling through a cast function pointer.
template <auto F>
struct Fwd;
template <typename... A, void (*F)(M2vContext*, A...)>
struct Fwd<F>
{
    static void call(void* m2v, A... a) { F(static_cast<M2vContext*>(m2v), a...); }
};
} // namespace

// Returns c only if it is the exact start of a slot in use. The address is tested before slotState
// is read, so a pointer from outside the pool is not dereferenced. The remainder test rejects
// pointers into the middle of a slot. A destroyed context fails on its state.
M2vContext* m2v_Check(M2vContext* c)
{
    if (!c || !poolBase) return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(c), base = reinterpret_cast<uintptr_t>(poolBase);
    if (at < base || at >= base + size_t(poolCount) * M2V_SLOT_SIZE || (at - base) % M2V_SLOT_SIZE != 0)
        return nullptr;
    return c->slotState == M2V_SLOT_USED ? c : nullptr;
}

// Code 0 clears lastCode without calling the callback. Other codes are stored first, so a callback
// that queries the record already sees the new code. The error counters are not changed here. The
// code is returned so that callers can report and return in one statement.
uint32_t m2v_SetErr(M2vContext* c, uint32_t code)
{
    M2vErrRecord& r = c ? c->err : globalErr;
    r.lastCode = code;
    if (code != 0 && r.callback) r.callback(r.userData, code);
    return code;
}

const M2vErrRecord& m2v_GlobalErr()
{
    return globalErr;
}

// k counts from 1 to M2V_WORKERS, and c must be a pool slot, since its index comes from its
// distance to poolBase. For the context in slot 2, k = 1 gives companion[2][0].
M2vContext* m2v_WorkerRecord(M2vContext* c, int32_t k)
{
    const int32_t index = int32_t((reinterpret_cast<uint8_t*>(c) - poolBase) / M2V_SLOT_SIZE);
    return &companion[index][k - 1];
}

// Only fills the table; the pool and the decoding tables are set up separately, through the Init
// entry.
void M2V_InstallHooks()
{
    MpvM2vHooks& k = mpvM2vHooks;
    k.SkipToPicture = hookSkip;
    k.SetErrFunc = Fwd<M2V_SetErrFunc>::call;
    k.DecodeFrm = hookDecodeFrm;
    k.GetBitRate = Fwd<M2V_GetBitRate>::call;
    k.CheckSequence = M2V_CheckSequence;
    k.SetCond = hookSetCond;
    k.StopDecode = Fwd<M2V_StopDecode>::call;
    k.GetGopFlags = Fwd<M2V_GetGopFlags>::call;
    k.GetUserData = Fwd<M2V_GetUserData>::call;
    k.DecodePicAtr = [](void* m2v, SJ sj) { return M2V_DecodePicAtr(static_cast<M2vContext*>(m2v), sj); };
    k.Destroy = Fwd<M2V_Destroy>::call;
    k.Create = hookCreate;
    k.GetVersionString = M2V_GetVersionString;
    k.GetErrInfo = Fwd<M2V_GetErrInfo>::call;
    k.SetUserDataBuffer = Fwd<M2V_SetUserDataBuffer>::call;
    k.Finish = M2V_Finish;
    k.Init = hookInit;
    k.installed = 1;
    k.SetMbFunc = Fwd<M2V_SetMbFunc>::call;
    k.SetHeaderCopy = Fwd<M2V_SetHeaderCopy>::call;
    k.GetPicAtr = Fwd<M2V_GetPicAtr>::call;
    k.GetVbvInfo = Fwd<M2V_GetVbvInfo>::call;
}

const char* M2V_GetVersionString()
{
    return kBanner;
}

// Returns the number of contexts that really fit, which may be lower than asked and is 0 for a
// null area or a negative count or size. Existing contexts are wiped along with the global error
// record, but the default conditions survive a repeated call.
int32_t M2V_Init(int32_t count, void* area, int32_t size)
{
    globalErr = M2vErrRecord{};
    current = nullptr;
    // Inverts the raster-to-scan tables into scan-to-raster ones. For example,
    // kZigzagRasterToScan[8] is 2, so m2vScanZigzag[2] becomes 8: the third coefficient in scan
    // order sits at the start of the second row.
    for (int i = 0; i < 64; ++i)
    {
        m2vScanZigzag[kZigzagRasterToScan[i]] = uint8_t(i);
        m2vScanAlternate[kAlternateRasterToScan[i]] = uint8_t(i);
    }
    M2V_InitVlcTables();
    M2V_InitDctTables();
    mpvInitPredictFuncs();
    mpvInitBlockStoreFuncs();
    // Started without the library (tests, fuzzing): the reduced store needs a saturation table.
    if (!MpvClipTable)
    {
        static uint8_t clip[1024];
        for (int i = 0; i < 1024; ++i)
            clip[i] = uint8_t(i < 384 ? 0 : i < 640 ? i - 384 : 255);
        // The pointer is moved to the middle so that negative values can index it: -384 to -1 give
        // 0, 0 to 255 give themselves, and 256 to 639 give 255.
        MpvClipTable = clip + 384;
    }

    // The companion area holds the worker records of at most M2V_MAX_CONTEXTS contexts.
    if (count > M2V_MAX_CONTEXTS) count = M2V_MAX_CONTEXTS;
    if (count < 0 || !area || size < 0) count = 0;
    // The extra 128 bytes cover what rounding the base up to a 128-byte boundary may consume, at
    // most 127. An area of exactly three slots therefore does not hold three contexts.
    while (count > 0 && int64_t(count) * M2V_SLOT_SIZE + 128 > size)
        --count;
    poolBase = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(area) + 127) & ~uintptr_t(127));
    poolCount = count;
    if (count > 0) std::memset(poolBase, 0, size_t(count) * M2V_SLOT_SIZE);
    for (int32_t i = 0; i < count; ++i)
        slot(i)->slotState = M2V_SLOT_FREE;
    return count;
}

void M2V_Finish() {}

// Takes the first free slot, or returns null without recording an error when none is left. The
// slot is cleared first because M2V_Destroy leaves old contents behind.
M2vContext* M2V_Create(void* workerGroup)
{
    for (int32_t i = 0; i < poolCount; ++i)
    {
        M2vContext* c = slot(i);
        if (c->slotState != M2V_SLOT_FREE) continue;
        std::memset(static_cast<void*>(c), 0, sizeof(M2vContext));
        std::memcpy(c->conditions, defaults, sizeof defaults);
        c->mbFunc = nullptr;
        c->mbUserData = nullptr;
        c->mbInterval = INT32_MAX;
        m2v_ResetDecoderState(c);
        m2v_SetDefaultPicAtr(&c->picAtr);
        M2V_InitContextDct(c);
        c->stopRequested = 0;
        // Set after the initialisation calls, because m2v_Check accepts a context only in this
        // state.
        c->slotState = M2V_SLOT_USED;
        c->sliceExecutor = workerGroup;
        return c;
    }
    return nullptr;
}

void M2V_Destroy(M2vContext* context)
{
    if (M2vContext* c = enter(context, M2V_ERR_DESTROY)) c->slotState = M2V_SLOT_FREE;
}

// With a null context the value becomes the default for later contexts and also overwrites the
// condition in each context already in use. An index outside 0-15 stores nothing but still returns
// value, as if it had been accepted.
int32_t M2V_SetCond(M2vContext* context, int32_t index, int32_t value)
{
    // The library forwards its own extra index 16; only 0-15 exist here.
    const bool stored = index >= 0 && index < 16;
    if (context)
    {
        M2vContext* c = enter(context, M2V_ERR_SETCOND);
        if (!c) return int32_t(M2V_ERR_SETCOND);
        if (stored) c->conditions[index] = value;
        return value;
    }
    if (!stored) return value;
    defaults[index] = value;
    for (int32_t i = 0; i < poolCount; ++i)
        if (slot(i)->slotState == M2V_SLOT_USED) slot(i)->conditions[index] = value;
    return value;
}

void M2V_SetMbFunc(M2vContext* c, int32_t interval, MpvMbFunc callback, void* userData)
{
    if (!c) return;
    c->mbInterval = interval;
    c->mbFunc = callback;
    c->mbUserData = userData;
}

void M2V_SetHeaderCopy(M2vContext* c, int32_t kind, SJ sj, MpvHeaderCopyFunc callback, void* userData)
{
    if (!c || kind < 0 || kind > 3) return;
    c->routes[kind] = M2vRoute{sj, callback, userData};
}

// Keeps the pointer, not a copy, so the buffer must stay valid for as long as the context may use
// it.
void M2V_SetUserDataBuffer(M2vContext* c, uint8_t* buffer, int32_t size)
{
    if (!c) return;
    c->userDataBuf = buffer;
    c->userDataSize = size;
}

void M2V_GetUserData(M2vContext* c, uint8_t** buffer, int32_t* length)
{
    if (!c) return;
    if (buffer) *buffer = c->userDataBuf;
    if (length) *length = c->userDataLen;
}

void M2V_SetErrFunc(M2vContext* context, MpvErrFunc callback, void* userData)
{
    if (M2vContext* c = enter(context, M2V_ERR_SETERRFUNC))
    {
        c->err.callback = callback;
        c->err.userData = userData;
    }
}

void M2V_GetErrInfo(M2vContext* context, MpvErrInfo* out)
{
    M2vContext* c = enter(context, M2V_ERR_GETERRINFO);
    if (!c || !out) return;
    *out =
        MpvErrInfo{c->err.callback, c->err.userData, c->err.lastCode, c->err.errorCount, c->err.resumedCount};
}

void M2V_StopDecode(M2vContext* context)
{
    // The release order makes this thread's earlier writes visible to a thread that reads the flag
    // with acquire order.
    if (M2vContext* c = enter(context, M2V_ERR_STOP))
        __atomic_store_n(&c->stopRequested, 1, __ATOMIC_RELEASE);
}

void M2V_GetBitRate(M2vContext* context, int32_t* bitRate)
{
    M2vContext* c = enter(context, M2V_ERR_BITRATE);
    // The extension supplies the bits above the 18-bit header value: extension 1 with value 0
    // gives 262144. The result stays in the stream's units of 400 bit/s.
    if (c && bitRate) *bitRate = c->bitRateExtension * (1 << 18) + c->bitRateValue;
}

void M2V_GetVbvInfo(M2vContext* context, int32_t* bytes, int32_t* delay, int32_t* third)
{
    M2vContext* c = enter(context, M2V_ERR_VBVINFO);
    if (!c) return;
    // The size is coded in units of 2048 bytes, with the extension above the 10 header bits. Value
    // 112 with extension 0 gives 229376 bytes.
    if (bytes) *bytes = (c->vbvBufferSizeExtension * 1024 + c->vbvBufferSizeValue) * 2048;
    if (delay) *delay = c->vbvDelay;
    if (third) *third = -1;
}

void M2V_GetGopFlags(M2vContext* context, int32_t* closedGop, int32_t* brokenLink)
{
    M2vContext* c = enter(context, M2V_ERR_GOPFLAGS);
    if (!c) return;
    if (closedGop) *closedGop = c->closedGop;
    if (brokenLink) *brokenLink = c->brokenLink;
}

void M2V_GetPicAtr(M2vContext* context, MpvPicAtr* out)
{
    M2vContext* c = enter(context, M2V_ERR_PICATR);
    if (c && out) *out = c->picAtr;
}

// Returns 1 only if the first sequence header is directly followed by an extension whose
// identifier, the top four bits after the start code, is 1. An MPEG-1 stream has no such extension
// and gives 0.
int32_t M2V_CheckSequence(const uint8_t* bytes, int32_t size)
{
    if (!bytes || size < 4) return 0;
    const uint8_t* seq = MPV_SearchDelim(bytes, size, MPV_DLM_SEQUENCE);
    if (!seq) return 0;
    const uint8_t* after = seq + 4;
    const uint8_t* end = bytes + size;
    const uint8_t* next = MPV_SearchDelim(after, int32_t(end - after), MPV_DLM_ALL);
    // The identifier byte lies just after the 4-byte start code, so a buffer ending there gives 0
    // instead of being read past its end.
    if (!next || MPV_GetDelimClass(next) != MPV_DLM_EXTENSION || next + 4 >= end) return 0;
    return (next[4] >> 4) == 1 ? 1 : 0;
}

uint32_t M2V_SkipToPicture(M2vContext* context, SJ sj)
{
    M2vContext* c = enter(context, M2V_ERR_SKIP);
    if (!c) return M2V_ERR_SKIP;
    for (;;)
    {
        const int32_t cls = sj ? mpv_SjNextDelim(sj) : 0;
        if (cls == 0) return m2v_SetErr(c, M2V_ERR_NO_PICTURE);
        if (cls & MPV_DLM_PICLEVEL) return m2v_SetErr(c, 0);
        // Steps over the 4-byte start code so that the next search cannot find the same one again.
        // Fewer than 4 bytes skipped means the input has run out.
        if (mpv_SjSkipAll(sj, SJ_LIN_DATA, 4) < 4) return m2v_SetErr(c, M2V_ERR_NO_PICTURE);
    }
}

// Returns -2 for a rejected context or null input, otherwise the header decoder's result. The
// attributes that M2V_GetPicAtr copies out are refilled here only when that result is 0.
int32_t M2V_DecodePicAtr(M2vContext* context, SJ sj)
{
    M2vContext* c = enter(context, M2V_ERR_PICATR);
    if (!c || !sj) return -2;
    const int32_t r = m2v_DecodeHeaders(c, sj);
    if (r == 0) m2v_FillPicAtr(c);
    return r;
}

uintptr_t M2V_DecodeFrm(M2vContext* context, SJ sj, MpvDecFrmParam* param)
{
    M2vContext* c = enter(context, M2V_ERR_DECODEFRM);
    if (!c) return M2V_ERR_DECODEFRM;
    // A rejected call leaves param's result fields unwritten, so they are meaningful only when the
    // context pointer is returned.
    if (!param || !sj || !outputValid(c, *param)) return m2v_SetErr(c, M2V_ERR_OUTPUT);
    c->frm = *param;
    c->currentSet = param->output;
    c->forwardRefSet = param->forward;
    c->backwardRefSet = param->backward;

    // The context's counters run on across pictures, so param receives differences: 5 errors
    // before and 7 after are reported as 2. sliceCount is reset for each picture instead.
    const int32_t errorsBefore = c->err.errorCount, resumedBefore = c->err.resumedCount;
    c->sliceCount = 0;
    c->picturePending = 0;
    if (c->mbWidth <= 0 || c->mbHeight <= 0)
    {
        // No sequence header yet: there is no picture size to decode into (its slices are passed
        // by the next header run).
        ++c->err.errorCount;
    }
    else
    {
        // Copied from the condition before the set-up calls, so that the choices for this picture
        // start from the current setting.
        c->reducedMode = c->conditions[MpvCondition_ReducedMode];
        M2V_SelectPredictor(c);
        M2V_SetupPictureReconstruction(c);
        M2V_SetupIdct(c);
        M2V_SelectBlockDecoders(c);
        M2V_DecodeSlices(c, sj);
    }
    param->errors = c->err.errorCount - errorsBefore;
    param->resumed = c->err.resumedCount - resumedBefore;
    param->slices = int16_t(c->sliceCount);
    ++c->picturesDecoded;
    return reinterpret_cast<uintptr_t>(c);
}
