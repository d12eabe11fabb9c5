/*
 * Finds MPEG start codes (00 00 01 and a code byte) in memory and in stream joints, and keeps a
 * bit cache in step with a joint. A 256-entry table turns the code byte into class bits, which the
 * searches test against the caller's mask. The joint helpers consume data by moving it from the
 * data line to the free line. mpv_BrStart only looks at the front chunk; the bytes read leave the
 * joint in mpv_BrFinish or mpv_BrRestart, which need the same view.
 */
#include "vix/mpeg/MpvDelim.h"

#include <cstring>

namespace
{
constexpr uint32_t kPrefixAhead = 0x00000100u; // the three bytes before the current one: 00 00 01
constexpr uint32_t kRegisterStart = 0xFFFFFF00u; // no match before three bytes were seen

bool matches(uint8_t code, int32_t mask)
{
    return (mpvDelimClassTable[code] & static_cast<uint32_t>(mask)) != 0;
}
} // namespace

void mpv_BuildDelimClassTable(uint8_t* out)
{
    // Built from the ranges directly rather than from the constexpr helper, so the check at library
    // start compares two independent derivations.
    std::memset(out, 0, 256);
    out[0x00] = MPV_DLM_PICTURE;
    for (int c = 0x01; c <= 0xAF; ++c)
        out[c] = MPV_DLM_SLICE;
    // Code 0x01 carries two classes, so masks for any slice still match it.
    out[0x01] |= MPV_DLM_SLICE_FIRST;
    out[0xB2] = MPV_DLM_USERDATA;
    out[0xB3] = MPV_DLM_SEQUENCE;
    out[0xB5] = MPV_DLM_EXTENSION;
    out[0xB7] = MPV_DLM_SEQEND;
    out[0xB8] = MPV_DLM_GROUP;
}

const uint8_t* MPV_SearchDelim(const uint8_t* data, int32_t length, int32_t mask)
{
    if (data == nullptr || length < 4) return nullptr;
    // A prefix starting at i, i + 1 or i + 2 needs data[i + 2] to be 0 or 1: any larger byte there
    // rules out all three, so most bytes of coded data are stepped over three at a time.
    int32_t i = 0;
    // The bound keeps the code byte inside the buffer; a prefix in the last three bytes is not
    // reported.
    while (i + 3 < length)
    {
        const uint8_t c = data[i + 2];
        if (c > 1)
        {
            i += 3;
            continue;
        }
        if (c == 1 && data[i] == 0 && data[i + 1] == 0 && matches(data[i + 3], mask)) return data + i;
        ++i;
    }
    return nullptr;
}

// Here data points just past the end, and the bytes from data[-1] down to data[-length] are
// searched.
const uint8_t* MPV_SearchDelimBack(const uint8_t* data, int32_t length, int32_t mask)
{
    if (data == nullptr || length < 4) return nullptr;
    uint32_t reg = kRegisterStart;
    for (int32_t i = 1; i <= length; ++i)
    {
        uint32_t previous = reg;
        reg = (reg | data[-i]) << 8;
        // Read backwards, a code byte xx then 01 00 00 makes the register xx010000 before the last
        // shift and 01000000 after it, so the code is the top byte of the previous value.
        if (reg == 0x01000000u && matches(static_cast<uint8_t>(previous >> 24), mask)) return data - i;
    }
    return nullptr;
}

const uint8_t* MPV_CopyToDelim(uint8_t* dst, const uint8_t* src, int32_t length, int32_t mask)
{
    uint32_t reg = kRegisterStart;
    for (int32_t i = 0; i < length; ++i)
    {
        uint8_t c = src[i];
        dst[i] = c;
        // The register holds only the bytes before c, and c is already stored, so the copy
        // includes the whole start code and the returned pointer lies behind it.
        if (reg == kPrefixAhead && matches(c, mask)) return src + i + 1;
        reg = (reg | c) << 8;
    }
    return src + (length > 0 ? length : 0);
}

// All four bytes at p must be readable.
int32_t MPV_GetDelimClass(const uint8_t* p)
{
    if (p[0] != 0 || p[1] != 0 || p[2] != 1) return 0;
    return mpvDelimClassTable[p[3]];
}

int32_t MPV_SkipToDelim(const uint8_t** pointer, int32_t* length, int32_t* total)
{
    const uint8_t* found = MPV_SearchDelim(*pointer, *length, MPV_DLM_ALL);
    // Stops in front of the code without consuming it; with none found, everything is consumed.
    int32_t step = found ? static_cast<int32_t>(found - *pointer) : (*length > 0 ? *length : 0);
    *pointer += step;
    *length -= step;
    *total += step;
    return found ? mpvDelimClassTable[found[3]] : 0;
}

// Takes the longest contiguous data chunk and hands it straight back, so nothing is consumed.
SJCK mpv_SjLook(SJ sj)
{
    SJCK ck{nullptr, 0};
    SJ_GetChunk(sj, SJ_LIN_DATA, 0x7FFFFFFF, &ck);
    SJ_UngetChunk(sj, SJ_LIN_DATA, &ck);
    return ck;
}

// Moves at most one contiguous chunk, so the result can be less than n even when more bytes are
// waiting.
int32_t mpv_SjSkip(SJ sj, int32_t line, int32_t n)
{
    if (n <= 0) return 0;
    SJCK ck{nullptr, 0};
    SJ_GetChunk(sj, line, n, &ck);
    if (ck.len <= 0) return 0;
    SJ_PutChunk(sj, line == SJ_LIN_DATA ? SJ_LIN_FREE : SJ_LIN_DATA, &ck);
    return ck.len;
}

int32_t mpv_SjSkipAll(SJ sj, int32_t line, int32_t n)
{
    int32_t moved = mpv_SjSkip(sj, line, n);
    // The second try picks up data that continues at the start of a ring buffer.
    if (moved < n) moved += mpv_SjSkip(sj, line, n - moved);
    return moved;
}

int32_t mpv_SjNextDelimCode(SJ sj, int32_t* code)
{
    if (code) *code = 0;
    for (;;)
    {
        SJCK ck = mpv_SjLook(sj);
        if (ck.data == nullptr || ck.len < 4) return 0;
        const uint8_t* found = MPV_SearchDelim(ck.data, ck.len, MPV_DLM_ALL);
        if (found)
        {
            mpv_SjSkip(sj, SJ_LIN_DATA, static_cast<int32_t>(found - ck.data));
            // Slice code byte 0x05 is reported as 0x105.
            if (code) *code = 256 + found[3];
            return mpvDelimClassTable[found[3]];
        }
        // The last three bytes may begin a start code that completes with later data.
        if (mpv_SjSkip(sj, SJ_LIN_DATA, ck.len - 3) == 0) return 0;
    }
}

int32_t mpv_SjNextDelim(SJ sj)
{
    return mpv_SjNextDelimCode(sj, nullptr);
}

void mpv_SplitChunk(int32_t count, SJCK* view, SJCK* tail)
{
    // A count of 30 on a view of 100 leaves 30 in the view and 70 in the tail; counts outside the
    // view are clamped.
    int32_t keep = count < 0 ? 0 : (count < view->len ? count : view->len);
    int32_t rest = view->len - keep;
    tail->data = rest > 0 ? view->data + keep : nullptr;
    tail->len = rest > 0 ? rest : 0;
    view->len = keep;
}

void mpv_BrStart(SJ sj, SJCK* view, MpvBitCache* cache)
{
    *view = mpv_SjLook(sj);
    // A negative length would become huge in the cast to size_t.
    if (view->len < 0) view->len = 0;
    cache->start(view->data, static_cast<size_t>(view->len));
}

void mpv_BrFinish(SJ sj, SJCK* view, const MpvBitCache* cache)
{
    SJCK tail;
    mpv_SplitChunk(mpv_BrConsumed(view, cache), view, &tail);
    mpv_SjSkipAll(sj, SJ_LIN_DATA, view->len);
}

// Consumes the whole bytes read and reopens the cache on what follows, so reading can go on into
// the joint's next chunk. At bit 83, 10 bytes are consumed and 3 bits skipped. At bit 100 of a
// 10-byte view, 10 bytes are consumed and the 20 bits beyond them are skipped in the new view.
void mpv_BrRestart(SJ sj, SJCK* view, MpvBitCache* cache)
{
    int64_t bits = cache->bitPosition(view->data);
    int32_t whole = static_cast<int32_t>(bits / 8);
    if (whole > view->len) whole = view->len; // past the end: only zeros were read
    int32_t inByte = static_cast<int32_t>(bits - int64_t(whole) * 8);
    mpv_SjSkipAll(sj, SJ_LIN_DATA, whole);
    mpv_BrStart(sj, view, cache);
    while (inByte > 0)
    {
        int n = inByte > 32 ? 32 : inByte;
        cache->skip(n);
        inByte -= n;
    }
}
