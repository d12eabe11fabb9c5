// HQA decoder: library counter, work-area layout, header parse and set-up, block loading and the
// sample range.
#include "vix/audio/VixHqaDec.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>

namespace
{

constexpr const char* hqaBanner = "\nHQA Decoder (Float) Ver.2.06.03 Build:Jun  1 2016 13:17:49\n";
std::atomic<const char*> recordedBanner{nullptr};
// Counts nested vixHqaDec_Initialize calls. The first raises moduleCount and the last
// vixHqaDec_Finalize lowers it; vixHqaDec_Create refuses to run while that one is zero.
std::atomic<int32_t> libraryCount{0};
std::atomic<int32_t> moduleCount{0};

// The index enters as the top byte of a 16-bit remainder with polynomial 0x8005, high bit first.
// Bits above 16 stay in c until the cast: i = 1 reaches 0x8000 after seven shifts and ends as
// 0x8005.
constexpr uint16_t makeCrcEntry(uint32_t i)
{
    uint32_t c = i << 8;
    for (int b = 0; b < 8; ++b)
        c = (c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1;
    return uint16_t(c);
}

// v[0] is the byte table; v[1] advances a byte's contribution by one more byte (two bytes a step).
struct CrcTable
{
    uint16_t v[2][256];
    constexpr CrcTable() : v()
    {
        for (uint32_t i = 0; i < 256; ++i)
            v[0][i] = makeCrcEntry(i);
        // Needs the finished v[0], as the inner index can be any byte.
        for (uint32_t i = 0; i < 256; ++i)
            v[1][i] = uint16_t(v[0][v[0][i] >> 8] ^ (v[0][i] << 8));
    }
};
constexpr CrcTable crcTable;

constexpr size_t align8(size_t n)
{
    return (n + 7) & ~size_t(7);
}

uint32_t be(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | p[i];
    return v;
}

bool tagIs(const uint8_t* p, const char* tag)
{
    return std::memcmp(p, tag, 4) == 0;
}

// Two pieces as one: the second continues the first; a missing first piece makes the second the only one.
struct Pieces
{
    const uint8_t* a;
    uint32_t na;
    const uint8_t* b;
    uint32_t nb;

    uint32_t size() const { return na + nb; }
    uint8_t at(uint32_t i) const { return i < na ? a[i] : b[i - na]; }
    // n must not exceed size(). The test of fromA keeps a null first pointer away from memcpy.
    void copy(uint8_t* to, uint32_t n) const
    {
        const uint32_t fromA = std::min(n, na);
        if (fromA) std::memcpy(to, a, fromA);
        if (n > fromA) std::memcpy(to + fromA, b, n - fromA);
    }
};

// Fails for a null pointer with a non-zero size. An empty first piece is replaced by the second,
// so a[0] is the first input byte whenever size() is not zero, which the callers count on.
bool makePieces(const void* first, uint32_t firstSize, const void* second, uint32_t secondSize, Pieces* p)
{
    if ((!first && firstSize) || (!second && secondSize)) return false;
    p->a = static_cast<const uint8_t*>(first);
    p->na = first ? firstSize : 0;
    p->b = static_cast<const uint8_t*>(second);
    p->nb = second ? secondSize : 0;
    if (p->na == 0)
    {
        p->a = p->b;
        p->na = p->nb;
        p->b = nullptr;
        p->nb = 0;
    }
    return true;
}

// Skips to the next candidate byte after the first one within the first piece (or all of it).
uint32_t resyncCount(const Pieces& p, uint8_t candidate, uint32_t extra)
{
    // Byte 0 has already been rejected, so the search starts at 1. With extra 1 and a candidate at
    // index 5 the result is 5, and the next call starts on that byte.
    for (uint32_t i = 1; i < p.na; ++i)
        if (p.a[i] == candidate) return i - 1 + extra;
    return p.na;
}

// Types 1 and 2 mark the first and second channel of an intensity pair, 0 a channel on its own.
// The pattern of one track repeats for the others; a channel left over by the division, such as
// the fifth of 5 in 2 tracks, stays 0.
void assignChannelTypes(VixHqaDecoder* dec)
{
    static const int8_t patterns[9][8] = {
        {}, {}, {1, 2}, {1, 2, 0}, {1, 2, 1, 2}, {1, 2, 0, 1, 2}, {1, 2, 0, 0, 1, 2}, {1, 2, 0, 0, 1, 2, 0},
        {1, 2, 0, 0, 1, 2, 1, 2},
    };
    for (int32_t c = 0; c < dec->NumChannels; ++c)
        dec->Channels[c]->Type = 0;
    const int32_t tracks = dec->TrackCount;
    const int32_t n = dec->NumChannels / tracks;
    if (dec->StereoBands > 0 && n != 1 && n >= 2 && n <= 8)
    {
        int8_t pattern[8];
        std::memcpy(pattern, patterns[n], 8);
        // ChannelConfig can turn the second pair of 4 or 5 channels into independent ones; with 5
        // channels this takes a value above 2.
        if (n == 4 && dec->ChannelConfig != 0) std::memcpy(pattern, "\1\2\0\0", 4);
        if (n == 5 && dec->ChannelConfig > 2) std::memcpy(pattern, "\1\2\0\0\0", 5);
        for (int32_t t = 0; t < tracks; ++t)
            for (int32_t k = 0; k < n; ++k)
                dec->Channels[t * n + k]->Type = pattern[k];
    }
    for (int32_t c = 0; c < dec->NumChannels; ++c)
    {
        VixHqaChannel* ch = dec->Channels[c];
        // The second channel of a pair codes just its base bands; the bands above come from its
        // partner in vixHqaDec_ApplyIntensity.
        ch->CodedBands = ch->Type == 2 ? dec->BaseBands : dec->BaseBands + dec->StereoBands;
    }
}

int32_t setUp(VixHqaDecoder* dec, const VixHqaHeader& h)
{
    // Beyond 128 bands or with base and stereo bands outside the total, the band arrays would overflow.
    if (h.NumChannels > dec->Capacity || h.BlockSize > dec->BlockBufferSize || h.MinResolution != 1 ||
        h.MaxResolution != 15 || h.TotalBands > int32_t(VIXHQA_BANDS) || h.BaseBands < 0 || h.StereoBands < 0 ||
        h.BaseBands + h.StereoBands > h.TotalBands)
        return VIXHQA_UNSUPPORTED_STREAM;
    // The fields are written after the checks, so a refused header leaves the earlier set-up in
    // force.
    dec->NumChannels = h.NumChannels;
    dec->SampleRate = h.SampleRate;
    dec->BlockCount = h.BlockCount;
    dec->EncoderDelay = h.EncoderDelay;
    dec->EndPadding = h.EndPadding;
    dec->LoopStartBlock = h.LoopStartBlock;
    dec->LoopStartOffset = h.LoopStartOffset;
    dec->LoopEndBlock = h.LoopEndBlock;
    dec->LoopEndPadding = h.LoopEndPadding;
    dec->BlockSize = h.BlockSize;
    dec->BlockBits = h.BlockSize * 8;
    dec->TotalBands = h.TotalBands;
    dec->BaseBands = h.BaseBands;
    dec->StereoBands = h.StereoBands;
    dec->HfrGroupSize = h.HfrGroupSize;
    dec->HfrGroupCount = 0;
    if (h.HfrGroupSize > 0)
    {
        const int32_t rest = h.TotalBands - h.StereoBands - h.BaseBands;
        // Rounds up so that a partial last group counts: 28 remaining bands in groups of 8 make
        // (28 + 7) / 8 = 4.
        dec->HfrGroupCount = (rest + h.HfrGroupSize - 1) / h.HfrGroupSize;
        if (rest <= 0) dec->HfrGroupCount = rest / h.HfrGroupSize;
    }
    dec->TrackCount = h.TrackCount;
    dec->ChannelConfig = h.ChannelConfig;
    dec->Volume = h.Volume;
    assignChannelTypes(dec);
    // The getters and vixHqaDec_SetBlock take a non-zero HeaderSize as the sign that a header was
    // accepted.
    dec->HeaderSize = h.HeaderSize;
    dec->State = 0;
    return VIXHQA_OK;
}

} // namespace

// Takes two bytes per step, the first through v[1] because another byte follows it. Data followed
// by its own CRC, high byte first, ends at 0, which the header and block checks test for: byte 01
// gives 0x8005, and adding bytes 80 05 gives 0.
uint16_t vixHqaDec_Crc16(uint16_t crc, const void* bytes, uint32_t size)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t i = 0;
    for (; i + 2 <= size; i += 2)
        crc = uint16_t(crcTable.v[1][(crc >> 8) ^ p[i]] ^ crcTable.v[0][(crc & 0xFF) ^ p[i + 1]]);
    for (; i < size; ++i)
        crc = uint16_t(crcTable.v[0][(crc >> 8) ^ p[i]] ^ (crc << 8));
    return crc;
}

int32_t vixHqaDec_Initialize()
{
    recordedBanner.store(hqaBanner, std::memory_order_relaxed);
    if (libraryCount.fetch_add(1) == 0) moduleCount.fetch_add(1);
    return VIXHQA_OK;
}

int32_t vixHqaDec_Finalize()
{
    // The count cannot go below zero, so a surplus call changes nothing. A failed exchange reloads
    // count; after a successful one it holds the value before the decrement, so 1 means the last
    // user has left.
    int32_t count = libraryCount.load();
    while (count > 0 && !libraryCount.compare_exchange_weak(count, count - 1))
    {
    }
    if (count == 1) moduleCount.fetch_sub(1);
    return VIXHQA_OK;
}

const char* vixHqaDec_GetBanner()
{
    return recordedBanner.load(std::memory_order_relaxed);
}

// Lays out the caller's memory as decoder, channels, transforms and, in what is left, the block
// buffer. The pointers lead into work, so it must stay in place while the decoder is used. A
// failed call leaves a null pointer in *out.
int32_t vixHqaDec_Create(int32_t capacity, int32_t noOutput, void* work, uint32_t workSize, VixHqaDecoder** out)
{
    if (out) *out = nullptr;
    if (moduleCount.load() <= 0) return VIXHQA_NOT_INITIALIZED;
    if (!out) return VIXHQA_INVALID_ARGUMENT;
    if (capacity < 1 || capacity > int32_t(VIXHQA_MAX_CHANNELS)) return VIXHQA_INVALID_HEADER;
    // For 2 channels this asks for 2 * 3400 + 376 = 7176 bytes, or 4024 without output. The layout
    // is measured again below, since struct sizes and alignment decide what remains for blocks.
    const uint64_t minimum = uint64_t(capacity) * (noOutput ? 1824 : 3400) + 376;
    if (!work || workSize < minimum) return VIXHQA_WORK_TOO_SMALL;
    auto* base = static_cast<uint8_t*>(work);
    // Zeroed memory also leaves the Transform pointers null in a decoder without output, which
    // vixHqaDec_Reset and vixHqaDec_Reconstruct test for.
    std::memset(base, 0, workSize);
    const size_t start = align8(reinterpret_cast<uintptr_t>(base)) - reinterpret_cast<uintptr_t>(base);
    size_t at = start + align8(sizeof(VixHqaDecoder));
    const size_t channelsAt = at;
    at += size_t(capacity) * align8(sizeof(VixHqaChannel));
    const size_t transformsAt = at;
    if (!noOutput) at += size_t(capacity) * align8(sizeof(VixHqaTransform));
    if (at > workSize) return VIXHQA_LAYOUT_EXCEEDS_WORK;
    const size_t blockBytes = workSize - at;
    if (blockBytes < size_t(capacity) * 512 + 96) return VIXHQA_WORK_TOO_SMALL;
    auto* dec = reinterpret_cast<VixHqaDecoder*>(base + start);
    dec->Capacity = capacity;
    for (int32_t c = 0; c < capacity; ++c)
    {
        dec->Channels[c] = reinterpret_cast<VixHqaChannel*>(base + channelsAt + size_t(c) * align8(sizeof(VixHqaChannel)));
        if (!noOutput)
            dec->Channels[c]->Transform =
                reinterpret_cast<VixHqaTransform*>(base + transformsAt + size_t(c) * align8(sizeof(VixHqaTransform)));
    }
    // The block buffer takes the whole remainder, so a larger work area lets setUp accept larger
    // blocks.
    dec->Block = base + at;
    dec->BlockBufferSize = int32_t(std::min<size_t>(blockBytes, 0x7FFFFFFF));
    // Needed even after the clearing, because Remaining must start at its maximum and not at zero.
    vixHqaDec_Reset(dec);
    *out = dec;
    return VIXHQA_OK;
}

// Releases no memory, as the work area belongs to the caller; it just detaches the transforms.
int32_t vixHqaDec_Destroy(VixHqaDecoder* dec)
{
    if (!dec) return VIXHQA_INVALID_ARGUMENT;
    for (int32_t c = 0; c < dec->Capacity; ++c)
        if (dec->Channels[c]) dec->Channels[c]->Transform = nullptr;
    return VIXHQA_OK;
}

// Clears the overlaps so that the end of one stream is not mixed into the start of the next. With
// HeaderSize at zero, a new header is needed before a block is accepted.
int32_t vixHqaDec_Reset(VixHqaDecoder* dec)
{
    if (!dec) return VIXHQA_INVALID_ARGUMENT;
    for (int32_t c = 0; c < dec->Capacity; ++c)
        if (dec->Channels[c] && dec->Channels[c]->Transform)
            std::memset(dec->Channels[c]->Transform, 0, sizeof(VixHqaTransform));
    dec->HeaderSize = 0;
    dec->State = 0;
    dec->Skip = 0;
    dec->Remaining = std::numeric_limits<int64_t>::max();
    return VIXHQA_OK;
}

// VIXHQA_INVALID_ARGUMENT also means too few bytes, which vixHqaDec_DecodeHeader turns into a
// request for more; a wrong header gets another code. Comment points into the given bytes, so it
// lasts only as long as they do.
int32_t vixHqaDec_ParseHeader(const void* bytes, uint32_t size, VixHqaHeader* h)
{
    if (!bytes || !h) return VIXHQA_INVALID_ARGUMENT;
    *h = VixHqaHeader{};
    h->LoopEndPadding = 1024;
    h->Volume = 1.0f;
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (size < 8) return VIXHQA_INVALID_ARGUMENT;
    if (!tagIs(p, "HQA\0")) return VIXHQA_INVALID_HEADER;
    const uint32_t version = be(p + 4, 2);
    if (version < 0x0102 || version > 0x0200) return VIXHQA_UNSUPPORTED_VERSION;
    const uint32_t headerSize = be(p + 6, 2);
    if (size < headerSize) return VIXHQA_INVALID_ARGUMENT;
    // Every chunk must lie inside the header: the fixed part up to the codec chunk's tag first.
    if (headerSize < 28 || vixHqaDec_Crc16(0, p, headerSize) != 0 || !tagIs(p + 8, "fmt\0"))
        return VIXHQA_INVALID_HEADER;
    h->HeaderSize = int32_t(headerSize);
    h->NumChannels = p[12];
    h->SampleRate = int32_t(be(p + 13, 3));
    h->BlockCount = int32_t(be(p + 16, 4));
    h->EncoderDelay = int32_t(be(p + 20, 2));
    h->EndPadding = int32_t(be(p + 22, 2));
    // Chunks are held to the header's own size rather than the buffer's, since the CRC covers just
    // that part.
    auto fits = [&](uint32_t at, uint32_t n) { return at + n <= headerSize; };
    uint32_t at;
    if (tagIs(p + 24, "comp"))
    {
        if (!fits(24, 16)) return VIXHQA_INVALID_HEADER;
        const uint8_t* c = p + 24;
        h->BlockSize = int32_t(be(c + 4, 2));
        h->MinResolution = c[6];
        h->MaxResolution = c[7];
        h->TrackCount = c[8];
        h->ChannelConfig = c[9];
        h->TotalBands = c[10];
        h->BaseBands = c[11];
        h->StereoBands = c[12];
        h->HfrGroupSize = c[13];
        at = 40;
    }
    else if (tagIs(p + 24, "dec\0"))
    {
        if (!fits(24, 12)) return VIXHQA_INVALID_HEADER;
        const uint8_t* c = p + 24;
        h->BlockSize = int32_t(be(c + 4, 2));
        h->MinResolution = c[6];
        h->MaxResolution = c[7];
        // Band counts are stored one less than they are: 99 and 79 mean 100 total and 80 base
        // bands, leaving 20 for stereo. A base above the total gives a negative number, which
        // setUp refuses.
        h->TotalBands = c[8] + 1;
        h->TrackCount = c[10] >> 4;
        h->ChannelConfig = c[10] & 0xF;
        if (c[11])
        {
            h->BaseBands = c[9] + 1;
            h->StereoBands = h->TotalBands - h->BaseBands;
        }
        else
        {
            h->BaseBands = h->TotalBands;
            h->StereoBands = 0;
        }
        h->HfrGroupSize = 0;
        at = 36;
    }
    else
        return VIXHQA_INVALID_HEADER;
    // assignChannelTypes divides by the track count, so it must not stay zero.
    if (h->TrackCount == 0) h->TrackCount = 1;

    // The optional chunks are looked for once each in this order, and at moves on only past one
    // that was found, so chunks in another order can stay unread.
    if (fits(at, 4) && tagIs(p + at, "ath\0"))
    {
        if (!fits(at, 6)) return VIXHQA_INVALID_HEADER;
        at += 6;
    }
    if (fits(at, 4) && tagIs(p + at, "loop"))
    {
        if (!fits(at, 16)) return VIXHQA_INVALID_HEADER;
        h->LoopStartBlock = int32_t(be(p + at + 4, 4));
        h->LoopEndBlock = int32_t(be(p + at + 8, 4));
        h->LoopStartOffset = int32_t(be(p + at + 12, 2));
        h->LoopEndPadding = int32_t(be(p + at + 14, 2));
        at += 16;
    }
    if (fits(at, 4) && tagIs(p + at, "rva\0"))
    {
        if (!fits(at, 8)) return VIXHQA_INVALID_HEADER;
        h->Volume = std::bit_cast<float>(be(p + at + 4, 4));
        at += 8;
    }
    if (fits(at, 4) && tagIs(p + at, "comm"))
    {
        if (!fits(at, 5) || !fits(at + 5, p[at + 4])) return VIXHQA_INVALID_HEADER;
        h->CommentLength = p[at + 4];
        h->Comment = p + at + 5;
    }

    // Block numbers of 2^31 and up became negative in the conversion to int32_t and fail the tests
    // against zero. Without a loop chunk both loop blocks are 0, which passes.
    const bool ok = h->NumChannels >= 1 && h->NumChannels <= int32_t(VIXHQA_MAX_CHANNELS) &&
                    h->NumChannels >= h->TrackCount && h->SampleRate >= 1 && h->SampleRate <= 0x7FFFFF &&
                    h->BlockSize >= 8 && h->BlockSize <= 0xFFFF && h->MinResolution >= 0 &&
                    h->MinResolution <= h->MaxResolution && h->MaxResolution < 32 && h->BlockCount >= 0 &&
                    h->LoopStartBlock >= 0 && h->LoopEndBlock >= h->LoopStartBlock &&
                    (h->BlockCount <= 0 || h->LoopEndBlock < h->BlockCount);
    return ok ? VIXHQA_OK : VIXHQA_INVALID_HEADER;
}

// Parses the first piece in place and joins the two only when that one is too short. On success
// *consumed is the header size, so the caller can step past it; a request for more data consumes
// nothing.
int32_t vixHqaDec_DecodeHeader(VixHqaDecoder* dec, const void* first, uint32_t firstSize, const void* second,
                               uint32_t secondSize, uint32_t* consumed)
{
    Pieces in;
    if (!dec || !consumed || !makePieces(first, firstSize, second, secondSize, &in))
        return VIXHQA_INVALID_ARGUMENT;
    *consumed = 0;
    if (in.size() == 0) return VIXHQA_NEED_MORE_DATA;
    if (in.a[0] != 'H')
    {
        *consumed = resyncCount(in, 'H', 1);
        return VIXHQA_RESYNC;
    }
    // Cut to the block buffer, the first piece first.
    const uint32_t limit = uint32_t(dec->BlockBufferSize);
    const uint32_t na = std::min(in.na, limit);
    const uint32_t total = std::min(in.size(), limit);
    VixHqaHeader h;
    int32_t r = vixHqaDec_ParseHeader(in.a, na, &h);
    if (r == VIXHQA_INVALID_ARGUMENT)
    {
        // The join uses the block buffer, so a block loaded earlier is overwritten.
        in.copy(dec->Block, total);
        r = vixHqaDec_ParseHeader(dec->Block, total, &h);
        if (r == VIXHQA_INVALID_ARGUMENT) return VIXHQA_NEED_MORE_DATA;
    }
    // An H that does not begin a usable header counts as chance data, and the search moves on to
    // the next one.
    if (r == VIXHQA_INVALID_HEADER || r == VIXHQA_UNSUPPORTED_VERSION)
    {
        *consumed = resyncCount(in, 'H', 1);
        return VIXHQA_RESYNC;
    }
    if (r != VIXHQA_OK) return r;
    r = setUp(dec, h);
    if (r != VIXHQA_OK) return r;
    *consumed = uint32_t(h.HeaderSize);
    return VIXHQA_OK;
}

int32_t vixHqaDec_GetNumChannels(const VixHqaDecoder* dec, int32_t* value)
{
    if (value) *value = -1;
    if (!dec || !value) return VIXHQA_INVALID_ARGUMENT;
    if (!dec->HeaderSize) return VIXHQA_NO_HEADER;
    *value = dec->NumChannels;
    return VIXHQA_OK;
}

int32_t vixHqaDec_GetBlockSize(const VixHqaDecoder* dec, int32_t* value)
{
    if (value) *value = -1;
    if (!dec || !value) return VIXHQA_INVALID_ARGUMENT;
    if (!dec->HeaderSize) return VIXHQA_NO_HEADER;
    *value = dec->BlockSize;
    return VIXHQA_OK;
}

int32_t vixHqaDec_GetSampleInfo(const VixHqaDecoder* dec, int32_t* blockCount, int32_t* delay, int32_t* padding)
{
    if (!dec || !blockCount || !delay || !padding) return VIXHQA_INVALID_ARGUMENT;
    if (!dec->HeaderSize) return VIXHQA_NO_HEADER;
    *blockCount = dec->BlockCount;
    *delay = dec->EncoderDelay;
    *padding = dec->EndPadding;
    return VIXHQA_OK;
}

int32_t vixHqaDec_GetLoopInfo(const VixHqaDecoder* dec, int32_t* startBlock, int32_t* startOffset,
                              int32_t* endBlock, int32_t* endPadding)
{
    if (!dec || !startBlock || !startOffset || !endBlock || !endPadding) return VIXHQA_INVALID_ARGUMENT;
    if (!dec->HeaderSize) return VIXHQA_NO_HEADER;
    *startBlock = dec->LoopStartBlock;
    *startOffset = dec->LoopStartOffset;
    *endBlock = dec->LoopEndBlock;
    *endPadding = dec->LoopEndPadding;
    return VIXHQA_OK;
}

// skip counts the samples per channel to drop from the next sub-frame on, remaining those to
// deliver after them. Dropped samples do not lower Remaining.
int32_t vixHqaDec_SetRange(VixHqaDecoder* dec, int64_t skip, int64_t remaining)
{
    if (!dec || skip < 0 || remaining < 0) return VIXHQA_INVALID_ARGUMENT;
    dec->Skip = skip;
    dec->Remaining = remaining;
    return VIXHQA_OK;
}

int32_t vixHqaDec_IsFinished(const VixHqaDecoder* dec, int32_t* finished)
{
    if (!dec || !finished) return VIXHQA_INVALID_ARGUMENT;
    *finished = dec->Remaining <= 0 && dec->State > 10;
    return VIXHQA_OK;
}

// State 0 means no block yet and 11 a used-up one. The end of the range sets 11 too, so
// vixHqaDec_IsFinished is needed to tell the two apart.
int32_t vixHqaDec_NeedsBlock(const VixHqaDecoder* dec, int32_t* needs)
{
    if (!dec || !needs) return VIXHQA_INVALID_ARGUMENT;
    *needs = dec->State < 1 || dec->State > 10;
    return VIXHQA_OK;
}

// Accepts a block that starts with 0xFF 0xFF and whose CRC comes to 0. With too few bytes nothing
// is consumed, and the caller must offer the same bytes again with more behind them.
int32_t vixHqaDec_SetBlock(VixHqaDecoder* dec, const void* first, uint32_t firstSize, const void* second,
                           uint32_t secondSize, uint32_t* consumed)
{
    Pieces in;
    if (!dec || !consumed || !makePieces(first, firstSize, second, secondSize, &in))
        return VIXHQA_INVALID_ARGUMENT;
    *consumed = 0;
    if (!dec->HeaderSize) return VIXHQA_NO_HEADER;
    if (in.size() == 0) return VIXHQA_NEED_MORE_DATA;
    if (in.a[0] != 0xFF)
    {
        *consumed = resyncCount(in, 0xFF, 1);
        return VIXHQA_RESYNC;
    }
    const uint32_t blockSize = uint32_t(dec->BlockSize);
    if (in.size() < blockSize) return VIXHQA_NEED_MORE_DATA;
    in.copy(dec->Block, blockSize);
    if (vixHqaDec_Crc16(0, dec->Block, blockSize) != 0)
    {
        *consumed = resyncCount(in, 0xFF, 1);
        return VIXHQA_CRC_MISMATCH;
    }
    if (dec->Block[0] != 0xFF || dec->Block[1] != 0xFF)
    {
        *consumed = resyncCount(in, 0xFF, 1);
        return VIXHQA_RESYNC;
    }
    *consumed = blockSize;
    dec->BitPos = 0;
    dec->State = 1;
    return VIXHQA_OK;
}

// Handles at most one sub-frame of 128 samples per call, so the caller repeats it. VIXHQA_OK with
// *produced at 0 means that samples were skipped, the range has ended or a new block is needed.
int32_t vixHqaDec_DecodeSamples(VixHqaDecoder* dec, float* const* outputs, int32_t numOutputs, int32_t capacity,
                                int32_t* produced)
{
    if (!dec || !outputs || !produced || numOutputs < 0 || capacity < 0) return VIXHQA_INVALID_ARGUMENT;
    *produced = 0;
    if (numOutputs < dec->NumChannels || capacity < 128) return VIXHQA_INVALID_HEADER;
    if (!dec->HeaderSize) return VIXHQA_NO_HEADER;
    if (dec->State < 1 || dec->State > 10) return VIXHQA_OK;
    // Reaching the end of the range drops the rest of the block by setting State to 11.
    auto lowerRemaining = [dec](int64_t n) {
        dec->Remaining -= n;
        if (dec->Remaining < 1) dec->State = 11;
    };
    if (dec->Skip < 1 && dec->Remaining > 127)
    {
        vixHqaDec_DecodeSubframe(dec, outputs);
        *produced = 128;
        lowerRemaining(128);
        return VIXHQA_OK;
    }
    if (dec->Remaining <= 0)
    {
        dec->State = 11;
        return VIXHQA_OK;
    }
    // This close to the first wanted sample the transform runs even for samples that are dropped,
    // since the first kept sub-frame needs the overlap of the one before.
    if (dec->Skip <= 256)
    {
        vixHqaDec_DecodeSubframe(dec, outputs);
        if (dec->Skip < 128)
        {
            const int64_t skip = dec->Skip;
            // Skip 100 with 1000 remaining gives min(1100, 128) - 100 = 28: samples 100 to 127
            // move to the front and Remaining drops to 972.
            const int64_t n = std::min<int64_t>(skip + dec->Remaining, 128) - skip;
            if (skip > 0)
            {
                for (int32_t c = 0; c < dec->NumChannels; ++c)
                    if (outputs[c]) std::memmove(outputs[c], outputs[c] + skip, size_t(n) * sizeof(float));
                dec->Skip = 0;
            }
            *produced = int32_t(n);
            lowerRemaining(n);
        }
        else
            dec->Skip -= 128;
        return VIXHQA_OK;
    }
    // A sub-frame is passed without reading its bits only when the rest of its block goes too:
    // the bit position of a later sub-frame is known only by reading the ones before it.
    const int32_t left = dec->State == 1 ? 8 : 10 - dec->State;
    // The extra 129 leaves more than one sub-frame to skip after this block, so one can still be
    // decoded to fill the overlap. In State 1 the limit is 8 * 128 + 129 = 1153, which leaves 129.
    if (dec->Skip >= int64_t(left) * 128 + 129)
    {
        // Follows the steps of real decoding: 1 to 3 for the first sub-frame, 9 to 11 for the
        // eighth.
        dec->State = dec->State == 1 ? 3 : dec->State == 9 ? 11 : dec->State + 1;
        dec->Skip -= 128;
        return VIXHQA_OK;
    }
    // Reads the bits to find where the next sub-frame starts, but transforms nothing.
    vixHqaDec_DecodeSubframe(dec, nullptr);
    dec->Skip -= 128;
    return VIXHQA_OK;
}
