/*
 * Reads the headers in front of a picture's first slice and stores their values in the handle.
 * MPV_DecodePicAtrSj settles the stream kind, then either passes an MPEG-2 stream to the
 * extension's hooks or loops: seek a start code, look at its class, call the matching reader,
 * until a slice or sequence end is at the front. Readers consume through HeaderReader or skip just
 * the start code, leaving the payload to the next seek. Order matters: the last header read
 * decides where user data goes, and picture ids count from the last sequence or group header.
 */
#include "vix/mpeg/MpvHeader.h"

#include "vix/kernels/MpvCoefTables.h"
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg/MpvLib.h"

#include <algorithm>
#include <cstring>

namespace
{
int64_t countedCalls = 0;

// The reader frame of one header: the view, the bit cache, and the consumption at the end.
struct HeaderReader
{
    MpvHandle* h;
    SJ sj;
    MpvBitCache& br;
    // br refers to the handle's own bit cache and the view is the handle's too, so one handle can
    // serve only one reader at a time.
    HeaderReader(MpvHandle* handle, SJ joint) : h(handle), sj(joint), br(handle->ctx.bitCache)
    {
        mpv_BrStart(sj, &h->view, &br);
        br.skip(32); // the start code
    }
    uint32_t read(int n) { return br.read(n); }
    // Reads past the view's end deliver zeros instead of failing, so a negative bit count is the
    // sign of a truncated header.
    bool pastEnd() const { return br.bitsLeft() < 0; }
    void finish() { mpv_BrFinish(sj, &h->view, &br); }
};

// The i-th byte of the stream lands at scan[i], so the matrix is stored in the layout of the scan
// table passed in, not in stream order.
void readMatrix(HeaderReader& r, uint8_t* matrix, const int8_t* scan)
{
    for (int i = 0; i < 64; ++i)
        matrix[uint8_t(scan[i])] = static_cast<uint8_t>(r.read(8));
}

// Derives everything vector decoding needs from the 3-bit f code. For f code 3, rSize is 2, f is 4
// and wrapShift is 25, which leaves 5 + 2 = 7 bits of a 32-bit word: vectors from -64 to 63.
void readMotion(HeaderReader& r, MpvHandle* h, MpvMotionState& m)
{
    m.fullPel = int32_t(r.read(1));
    int32_t f = int32_t(r.read(3));
    if (f == 0)
    {
        // A forbidden value: counted, and decoded as the smallest range.
        ++h->err.errorCount;
        f = 1;
    }
    m.fCode = f;
    m.rSize = f - 1;
    m.wrapShift = 27 - m.rSize;
    m.f = 1 << m.rSize;
}

// A decimal number at data[at..length), 0 when at lies outside.
int32_t numberAt(const uint8_t* data, int32_t length, int32_t at)
{
    // Offsets come from fixed distances behind a key, so they may point past the data; such a
    // number counts as 0, as does text without digits.
    if (at < 0 || at >= length) return 0;
    bool negative = false;
    if (data[at] == '-' || data[at] == '+') negative = data[at++] == '-';
    int64_t v = 0;
    // Clamping after each digit keeps v * 10 far inside 64 bits however long the digit string is.
    for (; at < length && data[at] >= '0' && data[at] <= '9'; ++at)
        v = std::min<int64_t>(v * 10 + (data[at] - '0'), INT32_MAX);
    return static_cast<int32_t>(negative ? -v : v);
}

// A ring may offer its free room in two pieces, hence two rounds. When the joint has less room
// than the data needs, the rest is dropped without a report.
void copyToRoute(const MpvUserRoute& route, const uint8_t* data, int32_t length)
{
    int32_t done = 0;
    for (int piece = 0; piece < 2 && done < length; ++piece)
    {
        SJCK room{nullptr, 0};
        SJ_GetChunk(route.sj, SJ_LIN_FREE, length - done, &room);
        if (room.len <= 0) return;
        std::memcpy(room.data, data + done, size_t(room.len));
        done += room.len;
        SJ_PutChunk(route.sj, SJ_LIN_DATA, &room);
    }
}

// Returns -1 without the extension and -2 when its header decoding gives a nonzero result; neither
// goes through mpv_Report. On success the values are copied into the handle, so the getters below
// work alike for both stream kinds.
uint32_t m2vHeaderPath(MpvHandle* h, SJ sj)
{
    MpvM2vHooks& k = mpvM2vHooks;
    if (!k.installed) return uint32_t(-1);
    // MPV_SetHeaderCopy and MPV_SetUserDataBuffer only store into the handle, so the current
    // settings are handed over before each decode.
    for (int32_t kind = 0; kind < 4; ++kind)
        if (k.SetHeaderCopy)
            k.SetHeaderCopy(h->m2v, kind, h->routes[kind].sj, h->routes[kind].callback,
                            h->routes[kind].userData);
    if (k.SetUserDataBuffer) k.SetUserDataBuffer(h->m2v, h->userDataBuf, h->userDataSize);
    if (k.DecodePicAtr && k.DecodePicAtr(h->m2v, sj) != 0) return uint32_t(-2);
    if (k.GetUserData)
    {
        uint8_t* unused = nullptr;
        int32_t length = 0;
        k.GetUserData(h->m2v, &unused, &length);
        h->userDataLen = length;
    }
    if (k.GetPicAtr) k.GetPicAtr(h->m2v, &h->picAtr);
    if (k.GetBitRate) k.GetBitRate(h->m2v, &h->bitRate);
    if (k.GetVbvInfo)
    {
        int32_t bytes = 0, delay = 0, occupancy = 0;
        k.GetVbvInfo(h->m2v, &bytes, &delay, &occupancy);
        // The handle keeps the size in units of 2048 bytes, as the sequence header codes it; 40960
        // bytes become 20, and MPV_GetVbvInfo multiplies back.
        h->vbvBufferSize = bytes / 2048;
        h->vbvDelay = delay;
    }
    if (k.GetGopFlags) k.GetGopFlags(h->m2v, &h->closedGop, &h->brokenLink);
    return 0;
}
} // namespace

MpvPicRoutines mpvPicRoutineTable[8][2][2][2] = {};

namespace
{
// Every cell starts as the counting routine; the macroblock layer replaces the cells of types 1-4.
[[maybe_unused]] const bool tableFilled = []
{
    // Runs during static initialisation, ahead of the replacement done in MPV_Init. The picture
    // type is a 3-bit field, so types 0 and 5-7 can be selected by a stream and need callable
    // cells too.
    for (auto& type : mpvPicRoutineTable)
        for (auto& size : type)
            for (auto& c6 : size)
                for (MpvPicRoutines& cell : c6)
                    cell = {mpv_CountSlice, mpv_CountSkipped, mpv_CountCall,
                            mpv_CountCall,  mpv_CountCall,    mpv_CountCall};
    return true;
}();
} // namespace

int32_t mpv_CountCall(MpvHandle*)
{
    // Handles on several threads share this counter. Relaxed order is enough because no other data
    // depends on it.
    __atomic_add_fetch(&countedCalls, 1, __ATOMIC_RELAXED);
    return 0;
}
int32_t mpv_CountSkipped(MpvHandle* h, int32_t)
{
    return mpv_CountCall(h);
}
int32_t mpv_CountSlice(MpvHandle* h, SJ)
{
    return mpv_CountCall(h);
}

int64_t mpv_CountedCalls()
{
    return __atomic_load_n(&countedCalls, __ATOMIC_RELAXED);
}

// An extension directly after the sequence header marks MPEG-2 (2); any other start code there
// means 1. Nothing is consumed, and 0 means the data does not yet show both codes, so
// MPV_DecodePicAtrSj asks again on its next call.
int32_t mpv_DetectStreamKind(SJ sj)
{
    SJCK all = mpv_SjLook(sj);
    const uint8_t* seq = MPV_SearchDelim(all.data, all.len, MPV_DLM_SEQUENCE);
    if (!seq) return 0;
    const uint8_t* after = seq + 4;
    const uint8_t* next = MPV_SearchDelim(after, int32_t(all.data + all.len - after), MPV_DLM_ALL);
    if (!next) return 0;
    return MPV_GetDelimClass(next) == MPV_DLM_EXTENSION ? 2 : 1;
}

int32_t mpv_ReadSequenceHeader(MpvHandle* h, SJ sj)
{
    MpvDecodeContext& c = h->ctx;
    // User data that follows is taken as sequence level, which lets mpv_ReadUserKeys set the
    // values reset here again.
    h->lastHeaderKind = 1;
    h->stcCode[0] = 0;
    c.intraDcPrecision = 0;
    ++h->picAtr.sequenceCount;
    h->ipCount = h->bCount = 0;
    h->picAtr.pictureId = 0;
    const bool s16 = mpv_IsS16Kind(h);
    // Must be chosen before the matrices are read, since readMatrix places coefficients by it.
    c.scanOrder = s16 ? mpvLib.block->scanS16 : mpvLib.block->scanF32;

    HeaderReader r(h, sj);
    MpvPicAtr& a = h->picAtr;
    a.horizontalSize = int32_t(r.read(12));
    a.verticalSize = int32_t(r.read(12));
    h->aspectRatio = int32_t(r.read(4));
    a.frameRateCode = int32_t(r.read(4));
    h->bitRate = int32_t(r.read(18));
    r.read(1); // marker
    h->vbvBufferSize = int32_t(r.read(10));
    h->constrained = int32_t(r.read(1));
    if (r.read(1))
        readMatrix(r, c.intraQuantMatrix, c.scanOrder);
    else
        std::memcpy(c.intraQuantMatrix, s16 ? mpvLib.block->intraS16 : mpvLib.block->intraF32, 64);
    // A flat matrix of 16 is the same in either layout, so this default needs no choice by
    // transform kind.
    if (r.read(1))
        readMatrix(r, c.nonIntraQuantMatrix, c.scanOrder);
    else
        std::memset(c.nonIntraQuantMatrix, 16, 64);
    // Partial macroblocks count whole: 352x240 gives 22 columns and 15 rows, so the last address
    // is 329. A zero size gives -1.
    a.mbColumns = (a.horizontalSize + 15) / 16;
    a.mbRows = (a.verticalSize + 15) / 16;
    h->lastMbAddress = a.mbColumns * a.mbRows - 1;
    a.bitRate = h->bitRate;
    a.vbvBufferSize = h->vbvBufferSize;
    a.aspectRatio = uint8_t(h->aspectRatio);
    a.constrainedFlag = uint8_t(h->constrained);
    r.finish();
    return 0;
}

int32_t mpv_ReadGroupHeader(MpvHandle* h, SJ sj)
{
    h->lastHeaderKind = 2;
    MpvPicAtr& a = h->picAtr;
    ++a.groupCount;
    h->ipCount = h->bCount = 0;
    a.pictureId = 0;
    HeaderReader r(h, sj);
    a.dropFrameFlag = int32_t(r.read(1));
    a.hours = int32_t(r.read(5));
    a.minutes = int32_t(r.read(6));
    r.read(1); // marker
    a.seconds = int32_t(r.read(6));
    a.pictures = int32_t(r.read(6));
    h->closedGop = int32_t(r.read(1));
    h->brokenLink = int32_t(r.read(1));
    r.finish();
    return 0;
}

int32_t mpv_ReadPictureHeader(MpvHandle* h, SJ sj)
{
    h->lastHeaderKind = 3;
    MpvPicAtr& a = h->picAtr;
    HeaderReader r(h, sj);
    a.temporalReference = int32_t(r.read(10));
    const int32_t type = int32_t(r.read(3));
    a.pictureCodingType = type;
    h->ctx.pictureCodingType = uint32_t(type);
    h->vbvDelay = int32_t(r.read(16));
    if (type == 1 || type == 2)
    {
        ++h->ipCount;
        h->bCount = 0;
        a.pictureId = int32_t(uint32_t(h->ipCount) << 16);
    }
    else if (type == 3 || type == 4)
    {
        ++h->bCount;
        // Unsigned arithmetic lets a B picture with no reference counted yet wrap to a negative
        // id: (0 - 1) * 65536 + 1 = -65535.
        a.pictureId = int32_t((uint32_t(h->ipCount) - 1u) * 65536u + uint32_t(h->bCount));
    }
    if (type == 2 || type == 3) readMotion(r, h, h->motion[0]);
    if (type == 3) readMotion(r, h, h->motion[1]);

    const int32_t* cond = h->ctx.conditions;
    // Conditions are looked at once per picture header, so a change made in the middle of a
    // picture does not switch its routines. All four indexes stay in range: type has 3 bits and
    // the others are reduced to 0 or 1.
    h->routinesReduced = cond[MpvCondition_ReducedMode] != 0 ? 1 : 0;
    h->routines = &mpvPicRoutineTable[type][h->routinesReduced][cond[6] == 3 ? 1 : 0][cond[4] != 0 ? 1 : 0];

    int32_t result = 0;
    // Each 1 bit announces a byte of extra information, which is dropped. Zeros past the end stop
    // the loop by themselves; -3 tells of an announced byte that ran over the end.
    while (r.read(1))
    {
        r.read(8);
        if (r.pastEnd())
        {
            result = -3;
            break;
        }
    }
    r.finish();
    return result;
}

// Only the start code is consumed; the next seek passes over the payload on its way to the
// following start code.
int32_t mpv_ReadExtension(MpvHandle*, SJ sj)
{
    mpv_SjSkipAll(sj, SJ_LIN_DATA, 4);
    return 0;
}

void mpv_ReadUserKeys(MpvHandle* h, const uint8_t* data, int32_t length)
{
    for (int32_t q = 4; q < length; ++q)
    {
        if (q + 7 <= length)
        {
            // The value stands 16 bytes after the start of its key. Any nonzero number selects 3,
            // so a value of 1 gives 3 as well.
            if (std::memcmp(data + q, "IDCPREC", 7) == 0)
                h->ctx.intraDcPrecision = numberAt(data, length, q + 16) != 0 ? 3 : 0;
            else if (std::memcmp(data + q, "STCCODE", 7) == 0)
                for (int k = 0; k < 3; ++k)
                    h->stcCode[k] = numberAt(data, length, q + 16 + 8 * k);
        }
        // Four bytes must be readable for the class test. A start code ends the user data even
        // when length reaches further.
        if (q + 3 < length && MPV_GetDelimClass(data + q) != 0) break;
    }
}

int32_t mpv_ReadUserData(MpvHandle* h, SJ sj)
{
    SJCK all = mpv_SjLook(sj);
    if (all.len < 4) return -1;
    int32_t result = 0;
    const uint8_t* next = MPV_SearchDelim(all.data + 4, all.len - 4, MPV_DLM_ALL);
    int32_t length;
    if (next)
        length = int32_t(next - all.data);
    else
    {
        // The last three bytes could be the beginning of a start code, so they are left out: 100
        // bytes give a length of 97. The length never drops below the 4 bytes of the start code
        // itself.
        length = std::max(all.len - 3, 4);
        result = -1;
    }
    const int32_t kind = h->lastHeaderKind;
    if (kind == 1) mpv_ReadUserKeys(h, all.data, length);
    const MpvUserRoute& route = h->routes[kind & 3];
    if (route.sj) copyToRoute(route, all.data, length);
    // Called after the copy, so the data is already on the route's joint. The callback also runs
    // when no joint is set.
    if (route.callback) route.callback(route.userData, kind);
    if (kind == 3 && h->userDataBuf)
    {
        // Data beyond the caller's buffer is cut off, and several user data blocks after one
        // picture header overwrite each other, the last one staying.
        h->userDataLen = std::min(length, h->userDataSize);
        std::memcpy(h->userDataBuf, all.data, size_t(std::max(h->userDataLen, 0)));
    }
    mpv_SjSkipAll(sj, SJ_LIN_DATA, 4);
    return result;
}

uint32_t MPV_DecodePicAtrSj(MpvHandle* handle, SJ sj)
{
    MpvHandle* h = mpv_CheckHandle(handle);
    if (!h || sj == nullptr) return mpv_Report(h, MPV_ERR_PICATR);
    h->userDataLen = 0;
    if (h->streamKind == 0) h->streamKind = mpv_DetectStreamKind(sj);
    if (h->streamKind == 2) return m2vHeaderPath(h, sj);
    for (;;)
    {
        int32_t r = mpv_SjSeekDelim(h, MPV_DLM_ALL, sj);
        if (r != 0) return mpv_Report(h, uint32_t(r));
        SJCK front = mpv_SjLook(sj);
        int32_t cls = front.len >= 4 ? MPV_GetDelimClass(front.data) : 0;
        // The slice's start code stays on the joint for the slice decoder. A sequence end stays as
        // well, so another call at the same position returns -2 again.
        if (cls == 0 || (cls & MPV_DLM_SLICE)) return 0;
        if (cls & MPV_DLM_SEQEND) return uint32_t(-2);
        if (cls & MPV_DLM_PICTURE)
            mpv_ReadPictureHeader(h, sj);
        else if (cls & MPV_DLM_GROUP)
            mpv_ReadGroupHeader(h, sj);
        else if (cls & MPV_DLM_EXTENSION)
            mpv_ReadExtension(h, sj);
        else if (cls & MPV_DLM_USERDATA)
            mpv_ReadUserData(h, sj);
        else if (cls & MPV_DLM_SEQUENCE)
            mpv_ReadSequenceHeader(h, sj);
    }
}

// Wraps the buffer in a temporary memory joint. What is left on its data line, taken before the
// joint is destroyed, gives the bytes consumed.
uint32_t MPV_DecodePicAtr(MpvHandle* handle, SJCK buffer, int32_t* consumed)
{
    if (consumed) *consumed = 0;
    SJ sj = SJMEM_Create(buffer.data, buffer.len);
    if (!sj) return uint32_t(-1);
    uint32_t r = MPV_DecodePicAtrSj(handle, sj);
    if (consumed) *consumed = buffer.len - SJ_GetNumData(sj, SJ_LIN_DATA);
    SJ_Destroy(sj);
    return r;
}

uint32_t MPV_GetPicAtr(MpvHandle* handle, MpvPicAtr* out)
{
    MpvHandle* h = mpv_CheckHandle(handle);
    if (!h || !out) return mpv_Report(h, MPV_ERR_PICATR);
    *out = h->picAtr;
    // Reduced mode outputs an eighth of each dimension: 720x480 becomes 90x60 with 6 columns and 4
    // rows. Only the caller's copy changes; the handle keeps the coded size.
    if (h->ctx.conditions[MpvCondition_ReducedMode])
    {
        out->horizontalSize = (out->horizontalSize + 7) / 8;
        out->verticalSize = (out->verticalSize + 7) / 8;
        out->mbColumns = (out->horizontalSize + 15) / 16;
        out->mbRows = (out->verticalSize + 15) / 16;
    }
    return 0;
}

uint32_t MPV_GetBitRate(MpvHandle* handle, int32_t* bitRate)
{
    MpvHandle* h = mpv_CheckHandle(handle);
    if (!h || !bitRate) return mpv_Report(h, MPV_ERR_BITRATE);
    *bitRate = h->bitRate;
    return 0;
}

uint32_t MPV_GetVbvInfo(MpvHandle* handle, int32_t* bufferBytes, int32_t* vbvDelay, int32_t* occupancy)
{
    MpvHandle* h = mpv_CheckHandle(handle);
    if (!h) return mpv_Report(nullptr, MPV_ERR_VBVINFO);
    if (bufferBytes) *bufferBytes = h->vbvBufferSize * 2048;
    if (vbvDelay) *vbvDelay = h->vbvDelay;
    if (occupancy)
        *occupancy = h->bitRate == 0x3FFFF ? -1 : int32_t(int64_t(h->bitRate) * h->vbvDelay / 1800);
    return 0;
}

uint32_t MPV_GetGopFlags(MpvHandle* handle, int32_t* closedGop, int32_t* brokenLink)
{
    MpvHandle* h = mpv_CheckHandle(handle);
    if (!h) return mpv_Report(nullptr, MPV_ERR_GOPFLAGS);
    if (closedGop) *closedGop = h->closedGop;
    if (brokenLink) *brokenLink = h->brokenLink;
    return 0;
}

const uint8_t* MPV_GetIntraQMatrix(MpvHandle* handle)
{
    // Points into the handle, so the contents change with the next sequence header that is read.
    return handle->ctx.intraQuantMatrix;
}

const uint8_t* MPV_GetNonIntraQMatrix(MpvHandle* handle)
{
    return handle->ctx.nonIntraQuantMatrix;
}

void MPV_SetHeaderCopy(MpvHandle* handle, int32_t kind, SJ sj, MpvHeaderCopyFunc callback, void* userData)
{
    if (kind < 0 || kind > 3) return;
    handle->routes[kind] = {sj, callback, userData};
}

void MPV_SetUserDataBuffer(MpvHandle* handle, uint8_t* buffer, int32_t size)
{
    handle->userDataBuf = buffer;
    // A negative size becomes 0, so mpv_ReadUserData copies nothing. The buffer remains the
    // caller's and must outlive its use here.
    handle->userDataSize = size < 0 ? 0 : size;
    handle->userDataLen = 0;
}

void MPV_GetUserData(MpvHandle* handle, uint8_t** buffer, int32_t* length)
{
    if (buffer) *buffer = handle->userDataBuf;
    if (length) *length = handle->userDataLen;
}
