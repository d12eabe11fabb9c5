// The picture driver: descriptor checks, routine selection, the slice loop of a picture, concealment
// of missing macroblocks and the searches for the next picture.
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg/MpvMacroblock.h"

#include <cstring>

namespace
{
// Each output plane must start on a 128-byte boundary.
bool validPlane(const uint8_t* p)
{
    return p != nullptr && (reinterpret_cast<uintptr_t>(p) & 127) == 0;
}
// A pitch must be a multiple of 128 between 128 and 16384, so a picture 720 samples wide needs at
// least 768.
bool validPitch(int32_t pitch)
{
    return pitch >= 1 && pitch <= 16384 && pitch % 128 == 0;
}

// The three planes must also start at different addresses. Only the starts are compared, not the
// extents.
bool outputValid(const MpvFrmDesc& d)
{
    return validPlane(d.y) && validPlane(d.cb) && validPlane(d.cr) && d.y != d.cb && d.y != d.cr &&
           d.cb != d.cr && validPitch(d.yPitch) && validPitch(d.cPitch);
}

// The planes a picture writes or reads must hold its macroblock columns.
bool widthFits(const MpvHandle* h, const MpvFrmDesc& d)
{
    // In reduced output a macroblock takes 2 luma bytes and 1 chroma byte per line instead of 16
    // and 8. With 45 columns the luma pitch must reach 720 normally and 90 when reduced.
    const int32_t cols = h->picAtr.mbColumns;
    const bool reduced = h->routinesReduced != 0;
    return int64_t(d.yPitch) >= int64_t(cols) * (reduced ? 2 : 16) &&
           int64_t(d.cPitch) >= int64_t(cols) * (reduced ? 1 : 8);
}

// A reference with even one null plane counts as absent.
bool referencePresent(const MpvFrmDesc& d)
{
    return d.y != nullptr && d.cb != nullptr && d.cr != nullptr;
}

// Compares with h->out, so the caller must have stored the new output descriptor there first.
// Alignment is not required of a reference.
bool referenceValid(const MpvHandle* h, const MpvFrmDesc& ref)
{
    return referencePresent(ref) && ref.yPitch == h->out.yPitch && ref.cPitch == h->out.cPitch;
}

bool descriptorsValid(const MpvHandle* h, const MpvDecFrmParam& p)
{
    if (!outputValid(p.output) || !widthFits(h, p.output)) return false;
    const int32_t type = h->picAtr.pictureCodingType;
    // A P picture needs the forward reference and a B picture both; other types can decode without
    // one.
    if ((type == 2 || type == 3) && !referenceValid(h, p.forward)) return false;
    if (type == 3 && !referenceValid(h, p.backward)) return false;
    // An optional reference that is given must match too: concealment predicts from it.
    if (type == 1 && referencePresent(p.forward) && !referenceValid(h, p.forward)) return false;
    return true;
}
} // namespace

uint32_t MPV_DecodeFrm(MpvHandle* handle, SJ sj, MpvDecFrmParam* param)
{
    MpvHandle* h = mpv_CheckHandle(handle);
    if (!h || sj == nullptr || param == nullptr) return mpv_Report(nullptr, MPV_ERR_DECODEFRM);
    if (h->streamKind == 2) return uint32_t(mpv_M2vDecodeFrame(h, sj, param));
    // Slices before any sequence and picture header have no size and no routines.
    if (!h->routines || h->picAtr.mbColumns <= 0 || h->picAtr.mbRows <= 0)
        return mpv_Report(h, MPV_ERR_NO_PICTURE_CODE);
    // Set before the check below, because referenceValid compares the reference pitches with
    // h->out.
    h->out = param->output;
    if (!descriptorsValid(h, *param)) return mpv_Report(h, MPV_ERR_OUTPUT);

    // The handle's counters run on from picture to picture, so the caller gets the difference from
    // these starting values.
    const int32_t errorsBefore = h->err.errorCount, resumedBefore = h->err.resumedCount;
    h->frm = *param;
    h->reducedLumaOffset = h->ctx.conditions[5] != 0 ? 16 : 0;
    MPV_SelectOutputKind(h);
    MPV_SelectBlockDecoders(h);

    const int32_t result = mpv_DecodePicture(h, sj);

    if (param->picAtr)
    {
        MpvPicAtr a = h->picAtr;
        // Reduced output is an eighth of the size in each direction, rounded up. A 720x480 picture
        // is reported as 90x60, with (90 + 15) / 16 = 6 columns and 4 rows.
        if (h->routinesReduced)
        {
            a.horizontalSize = (a.horizontalSize + 7) / 8;
            a.verticalSize = (a.verticalSize + 7) / 8;
            a.mbColumns = (a.horizontalSize + 15) / 16;
            a.mbRows = (a.verticalSize + 15) / 16;
        }
        *param->picAtr = a;
    }
    param->errors = h->err.errorCount - errorsBefore;
    param->resumed = h->err.resumedCount - resumedBefore;
    param->slices = int16_t(h->sliceCount);
    return uint32_t(result);
}

// Wraps the buffer in a temporary stream joint. The bytes used are the length less what is left on
// the data line, so 200 left of 1000 gives 800; this must be read before the joint is destroyed.
// If no joint can be made, consumed stays 0 and the result is -1, without passing through the
// error record.
uint32_t MPV_DecodeFrmMem(MpvHandle* handle, SJCK buffer, int32_t* consumed, MpvDecFrmParam* param)
{
    if (consumed) *consumed = 0;
    SJ sj = SJMEM_Create(buffer.data, buffer.len);
    if (!sj) return uint32_t(-1);
    uint32_t r = MPV_DecodeFrm(handle, sj, param);
    if (consumed) *consumed = buffer.len - SJ_GetNumData(sj, SJ_LIN_DATA);
    SJ_Destroy(sj);
    return r;
}

uint32_t MPV_SearchNextPic(MpvHandle* handle, SJCK buffer, int32_t* offset)
{
    MpvHandle* h = mpv_CheckHandle(handle);
    if (!h) return mpv_Report(nullptr, MPV_ERR_NEXTPIC);
    // A null buffer takes the same path as a failed search, so the offset is still written, as
    // buffer.len.
    const uint8_t* found = buffer.data ? MPV_SearchDelim(buffer.data, buffer.len, MPV_DLM_PICLEVEL) : nullptr;
    if (offset) *offset = found ? int32_t(found - buffer.data) : buffer.len;
    return mpv_Report(h, found ? 0u : uint32_t(MPV_ERR_NO_PICTURE_CODE));
}

uint32_t MPV_SkipToNextPic(MpvHandle* handle, SJ sj)
{
    MpvHandle* h = mpv_CheckHandle(handle);
    if (!h || !sj) return mpv_Report(nullptr, MPV_ERR_NEXTPIC);
    for (;;)
    {
        const int32_t cls = mpv_SjNextDelim(sj);
        if (cls == 0) return mpv_Report(h, MPV_ERR_NO_PICTURE_CODE);
        if (cls & MPV_DLM_PICLEVEL) return mpv_Report(h, 0);
        // The search leaves the start code it found at the front of the joint. Its four bytes must
        // be consumed, or the next pass would find the same code again. A picture-level code is
        // not consumed and stays for the header reader.
        if (mpv_SjSkipAll(sj, SJ_LIN_DATA, 4) < 4) return mpv_Report(h, MPV_ERR_NO_PICTURE_CODE);
    }
}

// ---- slices ---------------------------------------------------------------------------------------

void mpv_DecodeSlice(MpvHandle* h, SJ sj, MpvSliceResult* result)
{
    *result = {0, 0, 0, -1, -1, 0};
    const int32_t errorsBefore = h->err.errorCount, resumedBefore = h->err.resumedCount;
    h->clampedVectors = 0;
    h->mbCountdown = h->mbInterval;
    // Only the first address restarts with each slice. highestMb keeps running over the picture,
    // so mpv_TrackMb can see a gap between slices.
    h->firstMb = -1;

    MpvBitCache& br = h->ctx.bitCache;
    mpv_BrStart(sj, &h->view, &br);
    const int32_t v = int32_t(br.read(32) & 0xFF);
    // The last byte of the start code is the slice's row counted from 1. The address is set one
    // before the row's first macroblock, so that an increment of 1 lands on it: row code 3 with 45
    // columns gives 2 * 45 - 1 = 89, and the first macroblock is 90.
    mpv_SetAddress(h, (v - 1) * h->picAtr.mbColumns - 1);
    h->mbRow = v - 1;
    h->mbColumn = -1;
    h->ctx.quantScale = int32_t(br.read(5));
    for (MpvMotionState& m : h->motion)
        m.predictor[0] = m.predictor[1] = m.vector[0] = m.vector[1] = 0;
    h->ctx.dcPredictors[0] = h->ctx.dcPredictors[1] = h->ctx.dcPredictors[2] = 1024;
    // Each 1 bit announces eight more bits of extra slice information, which are dropped; a 0 bit
    // ends the list. If the data runs out here, the result keeps its initial values and the slice
    // does not count as complete.
    while (br.read(1))
    {
        br.skip(8);
        if (br.bitsLeft() < 0)
        {
            mpv_BrFinish(sj, &h->view, &br);
            return;
        }
    }
    // Consumes the header's whole bytes from the joint and reopens the cache at the same bit,
    // where the slice routine takes over.
    mpv_BrRestart(sj, &h->view, &br);
    h->routines->slice(h, sj);

    result->complete = h->mbAddress >= h->lastMbAddress;
    result->errors = h->err.errorCount - errorsBefore;
    result->resumed = h->err.resumedCount - resumedBefore;
    result->clamped = h->clampedVectors;
    result->first = h->firstMb;
    result->highest = h->highestMb;
}

int32_t mpv_DecodePicture(MpvHandle* h, SJ sj)
{
    // Chosen before any macroblock is decoded, since mpv_TrackMb calls h->conceal as soon as it
    // meets a gap.
    mpv_SelectConceal(h);
    h->firstMb = h->highestMb = -1;
    ++h->pictureCount;
    h->sliceCount = 0;
    h->bPredict = h->routines->forward;
    mpv_SetAddress(h, -1);

    // A stopped handle decodes nothing, but moves past the picture's slices so that its caller's
    // loop reaches the next picture.
    if (__atomic_load_n(&h->stop, __ATOMIC_ACQUIRE))
    {
        while (mpv_SjNextDelim(sj) & MPV_DLM_SLICE)
            if (mpv_SjSkipAll(sj, SJ_LIN_DATA, 4) < 4) break;
        return 0;
    }

    if (h->workerGroup)
    {
        h->trackFromStart = 0;
        int32_t taken = 0;
        // If the parallel path leaves taken at 0, the picture is decoded by the sequential loop
        // below.
        const int32_t r = mpv_DecodePictureParallel(h, sj, &taken);
        if (taken) return r;
    }

    // In sequential decoding a gap before the first macroblock met is real damage, so mpv_TrackMb
    // may conceal from address 0.
    h->trackFromStart = 1;
    // 0x101 is the lowest slice code, so the first slice passes the order check.
    int32_t highestSlice = 0x101, clamped = 0, result = 0;
    while (!__atomic_load_n(&h->stop, __ATOMIC_ACQUIRE))
    {
        const int32_t seek = mpv_SjSeekDelim(h, MPV_DLM_ALL, sj);
        if (seek != 0)
        {
            result = int32_t(mpv_Report(h, uint32_t(seek)));
            break;
        }
        SJCK front = mpv_SjLook(sj);
        // Any other start code ends the picture and stays in the joint for the next header reader.
        if (front.len < 4 || !(MPV_GetDelimClass(front.data) & MPV_DLM_SLICE)) break;
        const int32_t code = 0x100 + front.data[3];
        // Slice codes may repeat, as several slices can share a row, but not go back. 0x103 after
        // 0x105 counts one error and ends the loop, and the rest is left to concealment.
        if (code < highestSlice)
        {
            ++h->err.errorCount;
            break;
        }
        highestSlice = code;
        ++h->sliceCount;
        MpvSliceResult slice;
        mpv_DecodeSlice(h, sj, &slice);
        clamped += slice.clamped;
        if (slice.complete) break;
    }
    // The picture ended early without being stopped: everything from the highest macroblock met to
    // the last one is concealed, and this counts as one error.
    if (h->mbAddress != h->lastMbAddress && !__atomic_load_n(&h->stop, __ATOMIC_ACQUIRE))
    {
        ++h->err.errorCount;
        mpv_SetAddress(h, h->lastMbAddress + 1);
        h->conceal(h, h->highestMb, h->lastMbAddress + 1);
    }
    h->err.errorCount += clamped;
    return result;
}

// ---- concealment ----------------------------------------------------------------------------------

void mpv_TrackMb(MpvHandle* h, int32_t address)
{
    if (h->firstMb < 0) h->firstMb = address;
    // A jump of more than one past the highest address leaves a gap. Going from 10 to 15 conceals
    // the range 10 up to, but not including, 15, so macroblock 10 is covered again.
    if (address > h->highestMb + 1 && (h->highestMb >= 0 || h->trackFromStart))
    {
        h->conceal(h, h->highestMb, address);
        mpv_SetAddress(h, address);
    }
    if (address > h->highestMb) h->highestMb = address;
}

void mpv_SelectConceal(MpvHandle* h)
{
    static void (*const modes[4])(MpvHandle*, int32_t, int32_t) = {mpv_ConcealNone, mpv_ConcealCopy,
                                                                   mpv_ConcealMark, mpv_ConcealCopyMark};
    const int32_t mode = h->ctx.conditions[MpvCondition_ConcealMode];
    // A mode outside 0 to 3 falls back to no concealment.
    h->conceal = modes[mode >= 0 && mode <= 3 ? mode : 0];
}

void mpv_ConcealNone(MpvHandle*, int32_t, int32_t) {}

namespace
{
// Fills one macroblock from its neighbours in the same picture.
void fillSpatially(MpvHandle* h)
{
    const MpvFrmDesc& o = h->out;
    const int32_t r = h->mbRow, c = h->mbColumn;
    struct Plane
    {
        uint8_t* base;
        intptr_t pitch;
        int size;
        uint8_t flat;
    } planes[3] = {{o.y, o.yPitch, 16, 16}, {o.cb, o.cPitch, 8, 128}, {o.cr, o.cPitch, 8, 128}};
    for (const Plane& p : planes)
    {
        uint8_t* at = p.base + p.pitch * p.size * r + p.size * c;
        for (int line = 0; line < p.size; ++line)
        {
            uint8_t* row = at + p.pitch * line;
            // Each line repeats the bottom line of the macroblock above. In the top row there is
            // none, so the sample to the left is extended, and the corner macroblock becomes black
            // (luma 16, chroma 128). This relies on ascending addresses, so that the neighbours
            // are already filled.
            if (r > 0)
                std::memcpy(row, at - p.pitch, size_t(p.size));
            else
                std::memset(row, c > 0 ? row[-1] : p.flat, size_t(p.size));
        }
    }
}

// Calls each for the addresses from up to to - 1, cut to the picture, with the handle's row and
// column set for it, then restores the address.
template <typename F>
void forRange(MpvHandle* h, int32_t from, int32_t to, F each)
{
    const int32_t saved = h->mbAddress;
    for (int32_t a = from < 0 ? 0 : from; a < to && a <= h->lastMbAddress; ++a)
    {
        mpv_SetAddress(h, a);
        each();
    }
    mpv_SetAddress(h, saved);
}

void concealCopy(MpvHandle* h, int32_t from, int32_t to)
{
    if (from < 0) from = 0;
    if (to > h->lastMbAddress + 1) to = h->lastMbAddress + 1;
    if (from >= to) return;
    const bool reduced = h->routinesReduced != 0;
    const int32_t type = h->picAtr.pictureCodingType;
    const bool noReference = type == 1 && !referencePresent(h->frm.forward);
    if ((h->pictureCount == 1 && type == 1) || noReference)
    {
        if (!reduced) forRange(h, from, to, [&] { fillSpatially(h); });
        return;
    }
    // Concealment can run in the middle of a slice, so the macroblock state borrowed for the
    // skipped routine is put back afterwards.
    MpvMotionState saved[2] = {h->motion[0], h->motion[1]};
    const int32_t flags = h->mbFlags, cbp = h->cbp, address = h->mbAddress;
    const MpvPicRoutine bPredict = h->bPredict;
    for (MpvMotionState& m : h->motion)
        m.vector[0] = m.vector[1] = 0;
    h->cbp = 0;
    if (type == 3) h->bPredict = h->routines->backward;
    // The gap is presented as an address increment ending at to: for 10 to 15 the routine gets 6
    // at address 15, one more than the five macroblocks concerned. Zero vectors make it copy from
    // the same position.
    mpv_SetAddress(h, to);
    const MpvPicRoutines* routines = h->routines;
    // I pictures predict forward as P pictures do; their skipped routine already copies forward.
    routines->skipped(h, to - from + 1);
    h->motion[0] = saved[0];
    h->motion[1] = saved[1];
    h->mbFlags = flags;
    h->cbp = cbp;
    h->bPredict = bPredict;
    mpv_SetAddress(h, address);
}

void tint(MpvHandle* h, int32_t from, int32_t to)
{
    if (h->routinesReduced) return;
    forRange(h, from, to,
             [&]
             {
                 uint8_t* at = h->out.cb + intptr_t(h->out.cPitch) * 8 * h->mbRow + 8 * h->mbColumn;
                 for (int line = 0; line < 8; ++line)
                     for (int q = 0; q < 2; ++q)
                     {
                         uint8_t* p = at + intptr_t(h->out.cPitch) * line + 4 * q;
                         uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                      uint32_t(p[3]) << 24;
                         // Averages each Cb byte with 220 (0xDC), rounding down, four at a time
                         // without carries between bytes. Neutral 128 becomes 174, which gives the
                         // macroblock a blue cast.
                         w = (w & 0xDCDCDCDCu) + (((w >> 1) & 0x7F7F7F7Fu) ^ 0x6E6E6E6Eu);
                         p[0] = uint8_t(w), p[1] = uint8_t(w >> 8), p[2] = uint8_t(w >> 16),
                         p[3] = uint8_t(w >> 24);
                     }
             });
}
} // namespace

void mpv_ConcealCopy(MpvHandle* h, int32_t from, int32_t to)
{
    concealCopy(h, from, to);
}

void mpv_ConcealMark(MpvHandle* h, int32_t from, int32_t to)
{
    tint(h, from, to);
}

void mpv_ConcealCopyMark(MpvHandle* h, int32_t from, int32_t to)
{
    concealCopy(h, from, to);
    // The tint must come second, or the copy would overwrite it.
    tint(h, from, to);
}
