/*
 * Sets up the decoder library, hands out its handles and keeps their conditions and error records.
 * MPV_Init divides the caller's work area into handle slots followed by one block of shared
 * tables; MPV_Create takes a free slot and points it at those tables, and MPV_Destroy frees it.
 * MPV_Init must therefore come before MPV_Create, and the work area must stay valid while handles
 * are in use. Results pass through mpv_Report into the handle's record, or the library's when
 * there is no handle. mpv_SjSeekDelim is the start code search that also settles pending bitstream
 * errors.
 */
#include "vix/mpeg/MpvLib.h"

#include "vix/colour/CftFeatures.h"
#include "vix/kernels/MpvCoefTables.h"
#include "vix/kernels/MpvPixel.h"
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg/MpvMacroblock.h"

#include <climits>
#include <cstring>

MpvLibState mpvLib;
// Points at the entry for value 0, not at the table's start, so indexes from -384 to 639 are
// valid.
const uint8_t* MpvClipTable = nullptr;

namespace
{
const char* const kBanner = "\nVIX MPV/PCx64 Ver.2.108 Build:Jun  1 2016 13:19:08\n";
const char* banner = nullptr;
constexpr char kVersion[] = "2.108";
constexpr int32_t kBuiltHandleSize = int32_t(sizeof(MpvHandle));
constexpr int32_t kBuiltPicAtrSize = 128;

// Starting values by condition number. The 3 at index 6 selects the [condition 6 == 3] cells of
// mpvPicRoutineTable unless changed.
constexpr int32_t kBuiltInConditions[MPV_COND_COUNT] = {0, 1, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};

uint8_t clipSource[1024];

alignas(128) uint8_t m2vArea[MPV_M2V_AREA_SIZE];

// Lets code report without a handle: null stands for the library's own record.
MpvErrInfo* recordOf(MpvHandle* h)
{
    return h ? &h->err : &mpvLib.err;
}

MpvHandle* slot(int32_t i)
{
    return reinterpret_cast<MpvHandle*>(mpvLib.firstSlot + size_t(i) * MPV_SLOT_SIZE);
}

// Handles occupy only the first slot of each group, so the walk goes in steps of MPV_GROUP_SLOTS.
// mpv_CheckHandle relies on the same spacing.
template <typename F>
void forEachLeader(F f)
{
    for (int32_t i = 0; i < mpvLib.slots; i += MPV_GROUP_SLOTS)
        f(slot(i));
}

bool selfCheck()
{
    return std::strstr(kBanner, kVersion) != nullptr && std::strcmp(kVersion, "2.108") == 0 &&
           kBuiltHandleSize == int32_t(sizeof(MpvHandle)) && kBuiltPicAtrSize == int32_t(sizeof(MpvPicAtr));
}

void buildTables(MpvLibBlock* b)
{
    std::memcpy(b->scanS16, mpvZigzagScan.data(), 64);
    uint8_t f32[64];
    DCT_ConvScanToF32(mpvZigzagScan.data(), f32);
    std::memcpy(b->scanF32, f32, 64);
    for (int p = 0; p < 64; ++p)
    {
        b->intraS16[p] = mpvDefaultIntraMatrix[p];
        // Same coefficient as in the S16 matrix, moved to where the F32 transform expects it;
        // scanF32 follows the same layout.
        b->intraF32[DCT_F32Index(p)] = mpvDefaultIntraMatrix[p];
    }
    DCT_InitBlockDecoderSets();
    mpvInitCoefTables();
    mpvInitDcSizeTables();
    mpvInitBlockStoreFuncs();
    mpvInitPredictFuncs();
    // Installed before DCT_Init, so an error raised there already reaches the library's record.
    DCT_SetErrFn(mpvForwardDctError, nullptr);
    DCT_Init();
    DCT_GetF32Prescale(b->prescale);
    if (CFT_IsSse2Available() == 1)
    {
        b->idctS16 = DCT_IdctS16Block;
        b->reducedS16 = DCT_ReducedS16Block;
    }
    // Entry i holds i - 384 saturated to 0-255. Through MpvClipTable, -20 reads entry 364 and
    // gives 0, 100 reads entry 484 and gives 100, and 300 reads entry 684 and gives 255.
    for (int i = 0; i < 1024; ++i)
        clipSource[i] = static_cast<uint8_t>(i < 384 ? 0 : (i < 640 ? i - 384 : 255));
    std::memcpy(b->clip, clipSource, sizeof clipSource);
    MpvClipTable = b->clip + 384;
}
} // namespace

const char* MPV_GetVersionStr()
{
    return banner ? banner : kBanner;
}

uint32_t mpvForwardDctError(void*, uint32_t code)
{
    return mpv_Report(nullptr, code);
}

// Stores 0 too, so a reported success clears the last code, while the callback hears only of
// errors. Returning the code lets callers report and return in one statement.
uint32_t mpv_Report(MpvHandle* handle, uint32_t code)
{
    MpvErrInfo* rec = recordOf(handle);
    rec->lastCode = code;
    if (code != 0 && rec->callback) rec->callback(rec->userData, code);
    return code;
}

MpvHandle* mpv_CheckHandle(MpvHandle* handle)
{
    if (handle == nullptr || mpvLib.firstSlot == nullptr) return nullptr;
    uintptr_t at = reinterpret_cast<uintptr_t>(handle), first = reinterpret_cast<uintptr_t>(mpvLib.firstSlot);
    uintptr_t stride = uintptr_t(MPV_SLOT_SIZE) * MPV_GROUP_SLOTS;
    // The address is tested before anything is read through it: it must lie on a group boundary
    // inside the slots. Only then is state looked at, so a foreign pointer is never dereferenced.
    if (at < first || (at - first) % stride != 0 || (at - first) / MPV_SLOT_SIZE >= uintptr_t(mpvLib.slots))
        return nullptr;
    return handle->state == MPV_STATE_USED ? handle : nullptr;
}

bool mpv_IsS16Kind(const MpvHandle* h)
{
    return h->ctx.conditions[MpvCondition_OutputKind] == 2;
}

uint32_t MPV_Init(int32_t slots, void* work)
{
    banner = kBanner;
    if (!selfCheck()) return mpv_Report(nullptr, MPV_ERR_SELF_CHECK);
    uint8_t classes[256];
    mpv_BuildDelimClassTable(classes);
    // The table computed at run time must equal the one built at compile time, since the start
    // code searches depend on these classes.
    if (std::memcmp(classes, mpvDelimClassTable.data(), 256) != 0)
        return mpv_Report(nullptr, MPV_ERR_CLASS_TABLE);
    // The limit keeps slots * MPV_SLOT_SIZE + MPV_LIBBLOCK_SIZE within a 32-bit signed size.
    if (work == nullptr || slots <= 0 || slots > (INT32_MAX - MPV_LIBBLOCK_SIZE) / MPV_SLOT_SIZE)
        return mpv_Report(nullptr, MPV_ERR_INIT_ARGUMENT);

    // Rounds up to 128 bytes, 0x1010 becoming 0x1080. The work area therefore needs up to 127
    // bytes more than the slots and the table block.
    auto* start = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(work) + 127) & ~uintptr_t(127));
    std::memset(start, 0, size_t(slots) * MPV_SLOT_SIZE + MPV_LIBBLOCK_SIZE);
    mpvLib.firstSlot = start;
    mpvLib.slots = slots;
    mpvLib.block = reinterpret_cast<MpvLibBlock*>(start + size_t(slots) * MPV_SLOT_SIZE);
    // Discards library-wide conditions set before this call.
    std::memcpy(mpvLib.defaults, kBuiltInConditions, sizeof mpvLib.defaults);

    mpv_FillRoutineTable();
    mpv_StartWorkers();
    mpv_BuildVlcTables(&mpvLib.block->vlc);
    buildTables(mpvLib.block);
    // Comes after the tables are built, because MPV_Create accepts only slots marked free and
    // hands out pointers to those tables.
    forEachLeader([](MpvHandle* h) { h->state = MPV_STATE_FREE; });
    mpv_M2vInit(256, m2vArea, MPV_M2V_AREA_SIZE);
    return 0;
}

uint32_t MPV_Finish()
{
    mpv_StopWorkers();
    mpv_M2vFinish();
    // The table lives in the caller's work area, which may go now: code that saturates without the
    // library (the MPEG-2 extension's reduced store) reads a copy of the library's own.
    static uint8_t ownClip[1024];
    for (int i = 0; i < 1024; ++i)
        ownClip[i] = static_cast<uint8_t>(i < 384 ? 0 : (i < 640 ? i - 384 : 255));
    MpvClipTable = ownClip + 384;
    return 0;
}

void mpv_ResetPicAtr(MpvPicAtr* a)
{
    // Must come first: it zeroes the whole record, and the lines below set the fields that start
    // with other values.
    std::memset(a, 0, sizeof *a);
    a->ext15 = 3;
    a->ext16 = a->ext17 = a->ext18 = 1;
    a->ext21[0] = a->ext21[1] = -1;
    const uint8_t e22[4] = {0, 255, 255, 255}, e25[4] = {255, 0, 255, 255};
    std::memcpy(a->ext22, e22, 4);
    std::memcpy(a->ext24, e22, 4);
    std::memcpy(a->ext25, e25, 4);
    a->ext23 = 0;
    a->aspectRatio = 1;
    a->constrainedFlag = 0;
    a->ext23b = 0;
    a->ext26[0] = 255;
}

// Takes the first free slot, or returns null without a report when there is none.
MpvHandle* MPV_Create()
{
    MpvHandle* h = nullptr;
    forEachLeader(
        [&](MpvHandle* s)
        {
            if (!h && s->state == MPV_STATE_FREE) h = s;
        });
    if (!h) return nullptr;

    *h = MpvHandle{};
    // The assignment above also cleared the slot's state, so mpv_CheckHandle refuses the handle
    // until MPV_STATE_USED is stored at the end.
    MpvDecodeContext& c = h->ctx;
    mpvInitContextTables(&c);
    std::memcpy(c.conditions, mpvLib.defaults, sizeof c.conditions);
    h->mbInterval = INT32_MAX;
    // These pointers, like those in f32Job, lead back into the handle itself, so a handle must not
    // be copied or moved to another address.
    for (int i = 0; i < 6; ++i)
        c.outBlocks[i] = h->outputBlocks[i];
    DCT_ClearF32Job(&c.f32Job);
    c.f32Job.coefBlocks = c.coefBlocksF32[0];
    c.f32Job.workArea = c.workArea;
    c.f32Job.outBlocks = c.outBlocks;
    c.coefScaleTable = mpvLib.block->prescale;
    bool s16 = mpv_IsS16Kind(h);
    c.scanOrder = s16 ? mpvLib.block->scanS16 : mpvLib.block->scanF32;
    // The same defaults a sequence header without matrices loads, in the layout of the chosen
    // transform.
    std::memcpy(c.intraQuantMatrix, s16 ? mpvLib.block->intraS16 : mpvLib.block->intraF32, 64);
    std::memset(c.nonIntraQuantMatrix, 16, 64);
    mpv_ResetPicAtr(&h->picAtr);
    h->firstMb = h->highestMb = -1;

    h->vlc = &mpvLib.block->vlc;
    // Without a group (one processor, or none free) the handle decodes on the caller's thread.
    MpvWorkerGroup* group = mpv_AcquireWorkerGroup();
    if (group) mpv_SetWorkerMask(group, c.conditions[MpvCondition_SliceCpuMask]);
    h->workerGroup = group;
    h->m2v = mpv_M2vCreate(h->workerGroup);
    h->state = MPV_STATE_USED;
    return h;
}

uint32_t MPV_Destroy(MpvHandle* handle)
{
    MpvHandle* h = mpv_CheckHandle(handle);
    if (!h) return mpv_Report(nullptr, MPV_ERR_DESTROY);
    // The extension's decoder was created on the worker group, so it goes before the group is
    // released.
    mpv_M2vDestroy(h->m2v);
    h->m2v = nullptr;
    mpv_ReleaseWorkerGroup(static_cast<MpvWorkerGroup*>(h->workerGroup));
    h->workerGroup = nullptr;
    h->state = MPV_STATE_FREE;
    return 0;
}

namespace
{
// MPV_COND_MB_INTERVAL has no place in the conditions array and lands in mbInterval. Only the
// value is stored; a changed output kind reaches the scan order and matrices with the next
// sequence header.
void setCondOn(MpvHandle* h, int32_t index, int32_t value)
{
    if (index == MPV_COND_MB_INTERVAL)
        h->mbInterval = value;
    else
        h->ctx.conditions[index] = value;
}
} // namespace

uint32_t MPV_SetCond(MpvHandle* handle, int32_t index, int32_t value)
{
    // The index decides where the value lands: anything outside 0-16 would write past the record.
    if (handle)
    {
        MpvHandle* h = mpv_CheckHandle(handle);
        if (!h || index < 0 || index > MPV_COND_MB_INTERVAL) return mpv_Report(h, MPV_ERR_SETCOND);
        setCondOn(h, index, value);
        mpv_M2vSetCond(h->m2v, index, value);
        return mpv_Report(h, 0);
    }
    if (index < 0 || index > MPV_COND_MB_INTERVAL) return mpv_Report(nullptr, MPV_ERR_SETCOND);
    // Without a handle the change applies to the handles in use and, through the defaults, to
    // those created later. The macroblock interval has no default entry, so new handles still
    // start at INT32_MAX.
    forEachLeader(
        [&](MpvHandle* s)
        {
            if (s->state == MPV_STATE_USED) setCondOn(s, index, value);
        });
    if (index < MPV_COND_COUNT) mpvLib.defaults[index] = value;
    mpv_M2vSetCond(nullptr, index, value);
    return mpv_Report(nullptr, 0);
}

uint32_t MPV_GetCond(MpvHandle* handle, int32_t index, int32_t* value)
{
    MpvHandle* h = handle ? mpv_CheckHandle(handle) : nullptr;
    if ((handle && !h) || index < 0 || index > MPV_COND_MB_INTERVAL || value == nullptr)
        return mpv_Report(h, MPV_ERR_GETCOND);
    if (h)
        *value = index == MPV_COND_MB_INTERVAL ? h->mbInterval : h->ctx.conditions[index];
    else
        *value = index == MPV_COND_MB_INTERVAL ? INT32_MAX : mpvLib.defaults[index];
    return mpv_Report(h, 0);
}

uint32_t MPV_SetErrFunc(MpvHandle* handle, MpvErrFunc callback, void* userData)
{
    MpvHandle* h = handle ? mpv_CheckHandle(handle) : nullptr;
    if (handle && !h) return mpv_Report(nullptr, MPV_ERR_SETERRFUNC);
    MpvErrInfo* rec = recordOf(h);
    rec->callback = callback;
    rec->userData = userData;
    return 0;
}

// Success is not reported, so reading the record leaves its last code in place.
uint32_t MPV_GetErrInfo(MpvHandle* handle, MpvErrInfo* out)
{
    MpvHandle* h = handle ? mpv_CheckHandle(handle) : nullptr;
    if ((handle && !h) || out == nullptr) return mpv_Report(h, MPV_ERR_GETERRINFO);
    *out = *recordOf(h);
    return 0;
}

uint32_t MPV_SetMbFunc(MpvHandle* handle, int32_t interval, MpvMbFunc callback, void* userData)
{
    MpvHandle* h = mpv_CheckHandle(handle);
    if (!h) return mpv_Report(nullptr, MPV_ERR_SETCOND);
    // The same field that MPV_SetCond writes for MPV_COND_MB_INTERVAL; the later call wins.
    h->mbInterval = interval;
    h->mbFunc = callback;
    h->mbUserData = userData;
    mpv_M2vSetMbFunc(h->m2v, interval, callback, userData);
    return 0;
}

int32_t MPV_IsBitstreamError(MpvHandle* handle)
{
    return handle->ctx.errorFlag ? 1 : 0;
}

int32_t MPV_GetBitstreamErrCount(MpvHandle* handle)
{
    // Grows when mpv_SjSeekDelim picks up a pending error flag, so an error since the last seek
    // shows in MPV_IsBitstreamError but not yet here.
    return handle->bitstreamErrors;
}

uint32_t MPV_GetBlockStat(MpvHandle* handle, int32_t* a, int32_t* b)
{
    if (a) *a = handle->blockStat[0];
    if (b) *b = handle->blockStat[1];
    return 0;
}

uint32_t MPV_StopDecode(MpvHandle* handle)
{
    MpvHandle* h = mpv_CheckHandle(handle);
    if (!h) return mpv_Report(nullptr, MPV_ERR_STOP);
    // Atomic because the decode may be running on another thread. The flag is set before the
    // extension and the workers are told, so it already stands when they react.
    __atomic_store_n(&h->stop, 1, __ATOMIC_RELEASE);
    if (h->streamKind == 2 && mpvM2vHooks.installed && h->m2v) mpv_M2vStopDecode(h->m2v);
    if (h->workerGroup) mpv_AbortWorkerGroup(static_cast<MpvWorkerGroup*>(h->workerGroup));
    return 0;
}

// Returns 0 with the matching start code at the front of the data line, not consumed. With goOn
// zero, a pending error returns -2 before any data is touched; its flag is cleared, so the next
// call searches normally. Otherwise the error is counted as resumed and the search goes on.
// Running out of data gives -2 or -3 by the same condition.
int32_t mpv_SjSeekDelim(MpvHandle* h, int32_t mask, SJ sj)
{
    const int32_t goOn = h->ctx.conditions[MpvCondition_ContinueAfterSliceErrors];
    if (h->ctx.errorFlag)
    {
        h->ctx.errorFlag = 0;
        ++h->bitstreamErrors;
        ++h->err.errorCount;
        if (goOn == 0) return -2;
        ++h->err.resumedCount;
    }
    const int32_t none = goOn == 0 ? -2 : -3;
    for (;;)
    {
        int32_t cls = mpv_SjNextDelim(sj);
        if (cls == 0) return none;
        if (cls & mask) return 0;
        // Steps over a start code outside the mask; without this the next search would find the
        // same one again.
        if (mpv_SjSkipAll(sj, SJ_LIN_DATA, 4) < 4) return none;
    }
}
