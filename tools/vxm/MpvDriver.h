#pragma once
// Runs an MPEG-1 elementary stream through the MPEG video library with a pool of three frames and
// hands the pictures out in display order (cropped planes Y, Cb, Cr), flushing the last reference at
// the end whether or not the stream has an end code. Shared by tools/mpvdec and the tests.
#include "port/sys/Cpu.h"
#include "vix/base/Sj.h"
#include "vix/colour/CftFeatures.h"
#include "vix/mpeg/Mpv.h"
#include "vix/mpeg/MpvDelim.h"
#include "vix/mpeg/MpvHeader.h"
#include "vix/mpeg/MpvM2vHooks.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace vixtest
{

struct MpvDriverOptions
{
    int32_t kind = 0;           // condition 11
    int32_t reduced = 0;        // condition 10
    int32_t conceal = 0;        // condition 12
    int32_t workers = 0;        // condition 13 (worker mask)
    int32_t reconstruct = 3;    // condition 6
    int32_t m2v = 0;            // MPEG-2 hooks installed: a header run that reaches no slice ends the stream
    int64_t maxMacroblocks = 0; // a picture larger than this ends the stream (0: any size)
};

struct MpvDriverStats
{
    int32_t pictures = 0;
    int32_t errors = 0;
    int32_t resumed = 0;
    int32_t result = 0;   // first nonzero MPV_DecodeFrm result
    bool stalled = false; // a pass of the loop consumed nothing: the stream was given up
    int32_t width = 0, height = 0;
};

class MpvFrame
{
public:
    void allocate(int32_t columns, int32_t rows, bool reduced)
    {
        const int32_t yw = reduced ? 2 * columns : 16 * columns, yh = reduced ? 2 * rows : 16 * rows;
        yPitch = (yw + 127) / 128 * 128;
        cPitch = (yw / 2 + 127) / 128 * 128;
        yRows = (yh + 31) / 32 * 32;
        cRows = yRows / 2;
        // A half-sample prediction at the clamp reads one chroma line and a sample past the coded
        // area: one spare chroma line and 16 bytes after the last plane.
        storage.assign(size_t(yPitch) * yRows + 2 * size_t(cPitch) * cRows + cPitch + 16 + 128, 0);
        auto base = (reinterpret_cast<uintptr_t>(storage.data()) + 127) & ~uintptr_t(127);
        y = reinterpret_cast<uint8_t*>(base);
        cb = y + size_t(yPitch) * yRows;
        cr = cb + size_t(cPitch) * cRows;
    }
    MpvFrmDesc desc() const { return {cb, cr, y, int16_t(cPitch), int16_t(yPitch)}; }
    // Cropped planes, one after the other.
    void appendTo(std::vector<uint8_t>& out, int32_t width, int32_t height) const
    {
        const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
        for (int32_t r = 0; r < height; ++r)
            out.insert(out.end(), y + size_t(yPitch) * r, y + size_t(yPitch) * r + width);
        for (const uint8_t* p : {cb, cr})
            for (int32_t r = 0; r < ch; ++r)
                out.insert(out.end(), p + size_t(cPitch) * r, p + size_t(cPitch) * r + cw);
    }
    uint8_t *y = nullptr, *cb = nullptr, *cr = nullptr;
    int32_t codingType = 0; // of the picture last decoded into it
    int32_t yPitch = 0, cPitch = 0, yRows = 0, cRows = 0;

private:
    std::vector<uint8_t> storage;
};

// Calls sink(frame, width, height) per displayed picture, on the given handle or on one that exists
// for the call's time (handles are created on one thread: give one when decoding on several).
// The library must have been started (MPV_Init, SJMEM_Init).
inline MpvDriverStats decodeStream(const std::vector<uint8_t>& stream, const MpvDriverOptions& options,
                                   const std::function<void(const MpvFrame&, int32_t, int32_t)>& sink,
                                   MpvHandle* given = nullptr)
{
    MpvDriverStats stats;
    MpvHandle* h = given ? given : MPV_Create();
    if (!h) return stats.result = -1, stats;
    MPV_SetCond(h, 11, options.kind);
    MPV_SetCond(h, 10, options.reduced);
    MPV_SetCond(h, 12, options.conceal);
    MPV_SetCond(h, 13, options.workers);
    MPV_SetCond(h, 6, options.reconstruct);
    std::vector<uint8_t> copy(stream);
    SJ sj = SJMEM_Create(copy.data(), int32_t(copy.size()));
    MpvFrame frames[3];
    int32_t newer = -1, older = -1;
    int32_t columns = 0, rows = 0;
    MpvPicAtr atr{};
    auto emit = [&](int32_t i) { sink(frames[i], stats.width, stats.height); };
    int32_t remaining = -1;
    for (;;)
    {
        // Every pass reads at least a header: one that reads nothing would repeat for ever.
        const int32_t now = SJ_GetNumData(sj, SJ_LIN_DATA);
        if (now == remaining)
        {
            stats.stalled = true;
            break;
        }
        remaining = now;
        if (MPV_DecodePicAtrSj(h, sj) != 0) break;
        if (options.m2v)
        {
            const SJCK front = mpv_SjLook(sj);
            if (front.len < 4 || !(MPV_GetDelimClass(front.data) & MPV_DLM_SLICE)) break;
        }
        // The pool is sized from the full-size macroblock counts; the attributes report the output.
        MpvPicAtr raw{};
        MPV_SetCond(h, 10, 0);
        MPV_GetPicAtr(h, &raw);
        MPV_SetCond(h, 10, options.reduced);
        MPV_GetPicAtr(h, &atr);
        if (options.maxMacroblocks && int64_t(raw.mbColumns) * raw.mbRows > options.maxMacroblocks) break;
        if (raw.mbColumns != columns || raw.mbRows != rows)
        {
            if (newer >= 0) emit(newer); // the last reference of the previous size
            columns = raw.mbColumns, rows = raw.mbRows;
            for (MpvFrame& f : frames)
                f.allocate(columns, rows, options.reduced != 0);
            stats.width = atr.horizontalSize;
            stats.height = atr.verticalSize;
            newer = older = -1;
        }
        const int32_t type = atr.pictureCodingType;
        if ((type == 2 && newer < 0) || (type == 3 && older < 0))
        {
            MPV_SkipToNextPic(h, sj);
            continue;
        }
        MpvDecFrmParam p{};
        int32_t target;
        if (type == 3)
        {
            target = 3 - newer - older;
            p.forward = frames[older].desc();
            p.backward = frames[newer].desc();
        }
        else
        {
            target = older >= 0 ? older : (newer == 0 ? 1 : 0);
            if (newer >= 0) p.forward = frames[newer].desc();
            p.backward = frames[target].desc();
        }
        p.output = frames[target].desc();
        const uint32_t r = MPV_DecodeFrm(h, sj, &p);
        frames[target].codingType = type;
        if (r != 0 && stats.result == 0) stats.result = int32_t(r);
        // A refused picture is left where it starts: step over it, or the same header comes again.
        if (r != 0 && MPV_SkipToNextPic(h, sj) != 0) break;
        stats.errors += p.errors;
        stats.resumed += p.resumed;
        ++stats.pictures;
        if (type == 3)
            emit(target);
        else
        {
            if (newer >= 0) emit(newer);
            older = newer;
            newer = target;
        }
    }
    if (newer >= 0) emit(newer);
    SJ_Destroy(sj);
    if (!given) MPV_Destroy(h);
    return stats;
}

// All displayed frames, cropped, one after the other.
inline std::vector<uint8_t> decodeToBytes(const std::vector<uint8_t>& stream, const MpvDriverOptions& options,
                                          MpvDriverStats* stats, MpvHandle* given = nullptr)
{
    std::vector<uint8_t> out;
    *stats = decodeStream(
        stream, options, [&](const MpvFrame& f, int32_t w, int32_t h) { f.appendTo(out, w, h); }, given);
    return out;
}

// The library started for a scope, on a given processor count and with processor features switched
// off (workers and kernels are chosen at start); all undone at the end.
class MpvLibrary
{
public:
    explicit MpvLibrary(int processors, uint32_t featuresOff = 0)
    {
        port::sys::setCpuCountOverrideForTest(processors);
        cft_SetFeaturesOffForTest(featuresOff);
        mpvM2vHooks = MpvM2vHooks{};
        SJMEM_Init();
        result = MPV_Init(64, work_.data());
    }
    ~MpvLibrary()
    {
        MPV_Finish();
        SJMEM_Finish();
        cft_SetFeaturesOffForTest(0);
        port::sys::setCpuCountOverrideForTest(0);
    }
    MpvLibrary(const MpvLibrary&) = delete;
    MpvLibrary& operator=(const MpvLibrary&) = delete;
    uint32_t result = 0;

private:
    std::vector<uint8_t> work_ = std::vector<uint8_t>(size_t(MPV_WorkSize(64)));
};

} // namespace vixtest
