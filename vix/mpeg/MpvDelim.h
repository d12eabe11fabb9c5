#pragma once
// Start codes (00 00 01 and a code byte): their classes, buffer searches, the moves of a stream joint
// from one start code to the next, and the bit reader frame the header readers and slice decoders
// share. Searches never report; they return null or class 0 when nothing matches.
#include "vix/base/Sj.h"
#include "vix/kernels/MpvBitCache.h"

#include <array>
#include <cstdint>

enum : int32_t
{
    MPV_DLM_SLICE = 1,
    MPV_DLM_SLICE_FIRST = 2,
    MPV_DLM_PICTURE = 4,
    MPV_DLM_GROUP = 8,
    MPV_DLM_EXTENSION = 16,
    MPV_DLM_USERDATA = 32,
    MPV_DLM_SEQUENCE = 64,
    MPV_DLM_SEQEND = 128,
    MPV_DLM_ALL = -1,
    MPV_DLM_HEADERS = 76,    // sequence, group, picture
    MPV_DLM_PICLEVEL = 204,  // picture, group, sequence, sequence end
};

// Class bits of the code byte that follows 00 00 01.
constexpr uint8_t mpvDelimClassOf(int code)
{
    if (code == 0x00) return MPV_DLM_PICTURE;
    if (code == 0x01) return MPV_DLM_SLICE | MPV_DLM_SLICE_FIRST;
    if (code <= 0xAF) return MPV_DLM_SLICE;
    switch (code)
    {
    case 0xB2: return MPV_DLM_USERDATA;
    case 0xB3: return MPV_DLM_SEQUENCE;
    case 0xB5: return MPV_DLM_EXTENSION;
    case 0xB7: return MPV_DLM_SEQEND;
    case 0xB8: return MPV_DLM_GROUP;
    default: return 0;
    }
}

inline constexpr std::array<uint8_t, 256> mpvDelimClassTable = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[c] = mpvDelimClassOf(c);
    return t;
}();

// Computes the class table at run time (compared with the stored one at library start).
void mpv_BuildDelimClassTable(uint8_t* out);

// First start code in data[0..length) whose class meets mask (its code byte inside the buffer).
const uint8_t* MPV_SearchDelim(const uint8_t* data, int32_t length, int32_t mask);
// Nearest start code lying wholly in data[-length..0) whose class meets mask.
const uint8_t* MPV_SearchDelimBack(const uint8_t* data, int32_t length, int32_t mask);
// Copies until the byte just copied completes a matching start code; returns the source after it,
// or src + length (everything copied).
const uint8_t* MPV_CopyToDelim(uint8_t* dst, const uint8_t* src, int32_t length, int32_t mask);
// Class bits of the start code at p (four readable bytes), 0 when p holds none.
int32_t MPV_GetDelimClass(const uint8_t* p);
// Moves pointer to the next start code of any class in pointer[0..length) (to the end when none);
// total grows by the distance. Returns the class, 0 when none.
int32_t MPV_SkipToDelim(const uint8_t** pointer, int32_t* length, int32_t* total);

// Stream joint moves (line 1 data, line 0 free). The data before the start code is consumed; the
// start code itself is not. 0 when fewer than four bytes remain.
int32_t mpv_SjNextDelim(SJ sj);
// As mpv_SjNextDelim; code = 256 + the code byte, 0 when none.
int32_t mpv_SjNextDelimCode(SJ sj, int32_t* code);
// Moves up to n bytes from line to the other line; returns how many moved.
int32_t mpv_SjSkip(SJ sj, int32_t line, int32_t n);
// As mpv_SjSkip, a second time for the rest when a ring wrapped.
int32_t mpv_SjSkipAll(SJ sj, int32_t line, int32_t n);
// view keeps its first min(count, length) bytes; tail the rest (null data when empty).
void mpv_SplitChunk(int32_t count, SJCK* view, SJCK* tail);
// All data of the data line as one view, left in place.
SJCK mpv_SjLook(SJ sj);

// ---- bit reader -----------------------------------------------------------------------------------
// The reader works on a view of the data line; the cache reads zeros past the view's end.

// Remaining bytes of a view at or below which slice decoders restart the reader.
inline constexpr int32_t MPV_BR_RESTART_BYTES = 2048;

// Looks at all data and starts the cache at its first byte.
void mpv_BrStart(SJ sj, SJCK* view, MpvBitCache* cache);
// Byte after the last bit consumed (a partly read byte counts whole).
inline const uint8_t* mpv_BrBytePos(const MpvBitCache* cache)
{
    return cache->bitCursor - 8 + (cache->bitUsed + 7) / 8;
}
// Bytes consumed since the view's start.
inline int32_t mpv_BrConsumed(const SJCK* view, const MpvBitCache* cache)
{
    return static_cast<int32_t>((cache->bitPosition(view->data) + 7) / 8);
}
// Bytes of the view not yet reached by the reader.
inline int32_t mpv_BrBytesLeft(const SJCK* view, const MpvBitCache* cache)
{
    return view->len - mpv_BrConsumed(view, cache);
}
// Consumes the bytes read (capped at the view) and gives the rest back to the data line.
void mpv_BrFinish(SJ sj, SJCK* view, const MpvBitCache* cache);
// Consumes the whole bytes read so far, looks again and continues at the same bit of that byte.
void mpv_BrRestart(SJ sj, SJCK* view, MpvBitCache* cache);
// Restarts when MPV_BR_RESTART_BYTES or fewer bytes of the view remain.
inline void mpv_BrCheckRestart(SJ sj, SJCK* view, MpvBitCache* cache)
{
    if (mpv_BrBytesLeft(view, cache) <= MPV_BR_RESTART_BYTES) mpv_BrRestart(sj, view, cache);
}
