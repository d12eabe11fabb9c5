/*
 * Reads SWF sound bodies from the load process's stream and turns them into sample data. The
 * packed format bits come first and decide the path: ADPCM is gathered into a buffer, counted and
 * decoded to 16-bit samples, while other data is read straight into the sample buffer and
 * converted there. SwfAdpcmFramesIn and the decoder walk the same group layout, so the count found
 * by the first sizes the buffer the second fills. Stream blocks take the same paths but append to
 * data that the first non-empty block of a timeline creates.
 */
#include "fx/load/LoadProcess.h"
#include "fx/load/SpriteDef.h"
#include "fx/load/Stream.h"
#include "fx/media/swf/SwfSound.h"

#include <algorithm>
#include <cstring>

namespace Lodestone::Fx
{

using Sound::BlockSampleData;
using Sound::MemorySampleData;

namespace
{

constexpr int16_t AdpcmSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Step index changes, looked up by a code without its sign bit: codes of n bits need 2^(n-1)
// entries, and AdpcmIndexTables is indexed by n - 2.
constexpr int8_t AdpcmIndex2[2] = {-1, 2};
constexpr int8_t AdpcmIndex3[4] = {-1, -1, 2, 4};
constexpr int8_t AdpcmIndex4[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int8_t AdpcmIndex5[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16};
constexpr const int8_t* AdpcmIndexTables[4] = {AdpcmIndex2, AdpcmIndex3, AdpcmIndex4, AdpcmIndex5};

// Frames per group, counting the uncompressed one in its header. The decoder and SwfAdpcmFramesIn
// must use the same value, or the count and the decoding drift apart.
constexpr uint64_t AdpcmGroup = 4096;

// MSB-first bits from a bounded buffer; zero bits past its end.
class BitSource
{
public:
    BitSource(const uint8_t* data, uint64_t size, uint32_t bitOffset) : pData(data), Size(size)
    {
        Skip(bitOffset);
    }

    // Takes the next bits from the top of Buffer. bits must be at least 1, since a shift by 64 is
    // undefined; a refill leaves 56 or more bits, well above the 16 that the largest read here
    // needs.
    uint32_t Read(uint32_t bits)
    {
        if (Count < bits) Refill();
        const uint32_t v = uint32_t(Buffer >> (64 - bits));
        Buffer <<= bits;
        Count -= bits;
        return v;
    }

private:
    void Refill()
    {
        if (Pos + 8 <= Size)
        {
            // Whole bytes that fit below the bits still held, in one load.
            uint64_t word;
            std::memcpy(&word, pData + Pos, 8);
            word = __builtin_bswap64(word);
            // With 10 bits held, (63 - 10) / 8 = 6 bytes are taken and Count becomes 58. The load
            // brings in 8 bytes, but Pos moves only by those counted.
            const uint32_t bytes = (63 - Count) / 8;
            Buffer |= word >> Count;
            Pos += bytes;
            Count += bytes * 8;
            // Clears the part of a byte that was loaded but not counted. Bits below the held ones
            // stay zero, which both refill paths rely on when they OR new bytes in.
            Buffer &= Count == 64 ? ~0ull : ~(~0ull >> Count);
            return;
        }
        // Near the end bytes come one at a time. Pos may run past Size, where zeros are supplied,
        // so the loop still ends.
        while (Count <= 56)
        {
            const uint64_t byte = Pos < Size ? pData[Pos] : 0;
            ++Pos;
            Buffer |= byte << (56 - Count);
            Count += 8;
        }
    }
    void Skip(uint32_t bits)
    {
        // Moving Pos alone is right only while Buffer is empty, as it is in the constructor; the
        // remaining 0 to 7 bits go through Read.
        for (; bits >= 8; bits -= 8)
            ++Pos;
        if (bits) Read(bits);
    }

    const uint8_t* pData;
    uint64_t Size;
    uint64_t Pos = 0;
    uint64_t Buffer = 0;
    uint32_t Count = 0;
};

// Per code size, the signed delta and the next step index of every (index, code) pair, made from the
// step and index tables. The next index is kept as a pointer to its row, so the decoder's index chain
// is one load per sample.
template <uint32_t Bits>
struct AdpcmCodeTable
{
    static constexpr uint32_t Codes = 1u << Bits;
    struct Entry
    {
        int32_t Delta;
        // Points into the table that holds the entry, so a copied table would still lead into the
        // original.
        const Entry* NextRow;
    };
    Entry Entries[89 * Codes] = {};

    constexpr AdpcmCodeTable()
    {
        constexpr uint32_t SignBit = 1u << (Bits - 1);
        for (int index = 0; index < 89; ++index)
            for (uint32_t code = 0; code < Codes; ++code)
            {
                const uint32_t magnitude = code & (SignBit - 1);
                // One multiplication and one shift: a 4-bit code 3 at step 7 gives 7 * 7 >> 3 = 6,
                // and code 11, the same with the sign bit set, gives -6.
                const int32_t delta = (int32_t(AdpcmSteps[index]) * int32_t(2 * magnitude + 1)) >> (Bits - 1);
                // The result is clamped to 0..88 when the row is chosen, so following NextRow
                // cannot leave the table.
                const int next = index + AdpcmIndexTables[Bits - 2][magnitude];
                Entry& e = Entries[uint32_t(index) * Codes + code];
                e.Delta = (code & SignBit) ? -delta : delta;
                e.NextRow = &Entries[uint32_t(next < 0 ? 0 : next > 88 ? 88 : next) * Codes];
            }
    }
};

template <uint32_t Bits>
inline constexpr AdpcmCodeTable<Bits> AdpcmCodes{};

struct AdpcmChannel
{
    int32_t Sample;
    int32_t Index;
};

// Bits of the codes are fixed per call; the template lets the compiler fold the masks.
template <uint32_t Bits, bool Stereo>
void DecodeGroups(int16_t* dst, BitSource& in, uint64_t frames)
{
    constexpr int Channels = Stereo ? 2 : 1;
    const AdpcmCodeTable<Bits>& table = AdpcmCodes<Bits>;
    // A group begins with a 16-bit sample and a 6-bit step index per channel, so decoder state
    // does not carry over from the group before.
    while (frames)
    {
        const uint64_t n = std::min(frames, AdpcmGroup);
        AdpcmChannel ch[2] = {};
        for (int c = 0; c < Channels; ++c)
        {
            ch[c].Sample = int16_t(in.Read(16));
            // Six bits reach at most 63, so the starting row lies within the 89 rows.
            ch[c].Index = std::min(int32_t(in.Read(6)), 88);
            *dst++ = int16_t(ch[c].Sample);
        }
        int32_t s0 = ch[0].Sample, s1 = ch[1].Sample;
        const auto* row0 = &table.Entries[uint32_t(ch[0].Index) * table.Codes];
        const auto* row1 = &table.Entries[uint32_t(ch[1].Index) * table.Codes];
        // Starts at 1 because the header sample was already written as the first frame: a group of
        // n frames holds n - 1 codes per channel.
        for (uint64_t i = 1; i < n; ++i)
        {
            // Both channels' codes in one read: the left code is the higher one.
            const uint32_t codes = in.Read(Bits * Channels);
            const auto& e0 = row0[Stereo ? codes >> Bits : codes];
            // The clamped value is also the base for the next delta, so overflow saturates instead
            // of wrapping.
            s0 = std::clamp(s0 + e0.Delta, -32768, 32767);
            row0 = e0.NextRow;
            dst[0] = int16_t(s0);
            if constexpr (Stereo)
            {
                const auto& e1 = row1[codes & (table.Codes - 1)];
                s1 = std::clamp(s1 + e1.Delta, -32768, 32767);
                row1 = e1.NextRow;
                dst[1] = int16_t(s1);
            }
            dst += Channels;
        }
        frames -= n;
    }
}

template <uint32_t Bits>
void DecodeBits(int16_t* dst, BitSource& in, uint64_t frames, bool stereo)
{
    if (stereo)
        DecodeGroups<Bits, true>(dst, in, frames);
    else
        DecodeGroups<Bits, false>(dst, in, frames);
}

// The open tag's remaining bytes (0 when the position is past its end).
uint64_t TagBytesLeft(Stream* stream)
{
    // Kept signed for the test: a position past the end would otherwise become a huge unsigned
    // count.
    const int32_t left = stream->GetTagEndPosition() - stream->Tell();
    return left > 0 ? uint64_t(left) : 0;
}

// The rest of the tag into a buffer, after the bits that remain of the current byte (the ADPCM code
// size leaves 6); the result's first byte holds them in its low bits.
bool ReadAdpcmBody(Stream* stream, uint32_t pendingBits, ArrayPOD<uint8_t>* out, uint32_t* bitOffset)
{
    // The extra byte in front holds the pending bits. With 6 pending they sit in its low bits and
    // bitOffset is 2, so the codes continue without a gap into the bytes behind it.
    const uint64_t n = TagBytesLeft(stream);
    if (!out->Resize(n + 1)) return false;
    (*out)[0] = uint8_t(stream->ReadUInt(int(pendingBits)));
    *bitOffset = 8 - pendingBits;
    // Shrinks the buffer to what was delivered, so a short read is not counted or decoded as
    // sound.
    if (n) out->Resize(1 + stream->ReadToBuffer(out->GetDataPtr() + 1, uint32_t(n)));
    return true;
}

uint32_t LoadingFrameOf(LoadProcess* process)
{
    if (process->GetLoadState() == LoadProcess::Timeline_Sprite && process->GetLoadingSprite())
        if (auto* sprite = dynamic_cast<SpriteDef*>(process->GetLoadingSprite()))
            return sprite->GetLoadingFrame();
    return process->GetContent()->GetLoadingFrame();
}

} // namespace

uint32_t SwfSoundFormat(uint32_t compression, bool is16Bit, bool stereo)
{
    // The low flags give the sample width in bytes. Compression 1 is marked PCM although it
    // arrives as ADPCM, because the readers store it decoded; values above 3 get no coding flag.
    uint32_t flags = is16Bit ? 2 : 1;
    if (stereo) flags |= Sound::SampleFormat_Stereo;
    if (compression == 0 || compression == 1 || compression == 3) flags |= Sound::SampleFormat_PCM;
    if (compression == 2) flags |= Sound::SampleFormat_MP3;
    return flags;
}

// Walks the groups as the decoder would, without decoding, and counts the frames whose bits are
// all present. A code size outside 2 to 5 gives 0.
uint64_t SwfAdpcmFramesIn(uint64_t srcBytes, uint32_t bitOffset, uint32_t bits, uint64_t frames, bool stereo)
{
    if (bits < 2 || bits > 5) return 0;
    const uint64_t channels = stereo ? 2 : 1;
    const uint64_t header = 22 * channels;
    const uint64_t code = bits * channels;
    uint64_t available = srcBytes * 8 > bitOffset ? srcBytes * 8 - bitOffset : 0;
    uint64_t got = 0;
    while (got < frames && available >= header)
    {
        const uint64_t want = std::min(frames - got, AdpcmGroup);
        // The 1 is the header's own sample. For 11 bytes of mono 4-bit data at bit offset 2, 86
        // bits are available: 1 + (86 - 22) / 4 = 17 frames.
        const uint64_t fit = 1 + std::min(want - 1, (available - header) / code);
        got += fit;
        available -= header + (fit - 1) * code;
        if (fit < want) break;
    }
    return got;
}

void DecodeSwfAdpcm(int16_t* dst, const uint8_t* src, uint64_t srcBytes, uint32_t bitOffset, uint32_t bits,
                    uint64_t frames, bool stereo)
{
    BitSource in(src, srcBytes, bitOffset);
    // Turns the run-time code size into a template argument. dst must have room for frames times
    // channels samples; another size writes nothing.
    switch (bits)
    {
    case 2: DecodeBits<2>(dst, in, frames, stereo); break;
    case 3: DecodeBits<3>(dst, in, frames, stereo); break;
    case 4: DecodeBits<4>(dst, in, frames, stereo); break;
    case 5: DecodeBits<5>(dst, in, frames, stereo); break;
    default: break;
    }
}

void ReadSwfPcmData(const uint8_t* src, uint64_t n, uint8_t* dst, bool is16Bit, uint32_t compression)
{
    // Tested before the compression, so 16-bit MP3 data comes through here too; on a little-endian
    // machine its bytes are unchanged. Both bytes are read before either is written, which allows
    // dst to equal src.
    if (is16Bit)
    {
        for (uint64_t i = 0; i + 1 < n; i += 2)
        {
            const int16_t v = int16_t(uint16_t(src[i]) | uint16_t(src[i + 1]) << 8);
            std::memcpy(dst + i, &v, 2);
        }
        if (n & 1) dst[n - 1] = src[n - 1];
    }
    else if (compression == 0 || compression == 3)
    {
        // Moves the midpoint from 128 to 0: 0 becomes -128, 128 becomes 0 and 255 becomes 127.
        for (uint64_t i = 0; i < n; ++i)
            dst[i] = uint8_t(int8_t(int32_t(src[i]) - 128));
    }
    else if (n)
        std::memcpy(dst, src, n);
}

void ReadSwfPcmData(Stream* stream, uint64_t n, uint8_t* dst, bool is16Bit, uint32_t compression)
{
    // Converted in place: every conversion keeps the byte count.
    const uint32_t got = stream->ReadToBuffer(dst, uint32_t(n));
    ReadSwfPcmData(dst, got, dst, is16Bit, compression);
}

void SoundPlayInfo::Read(SoundPlayInfo* info, Stream* stream, LoadProcess* process)
{
    // With a load process the record ends at its tag's end: fields the tag does not hold stay unset.
    auto holds = [&](uint64_t bytes) { return !process || TagBytesLeft(stream) >= bytes; };
    // Cleared first, so an early return leaves a record that plays the sound plainly, once and
    // without an envelope.
    info->SyncNoMultiple = info->SyncStop = 0;
    info->HasEnvelope = info->HasLoops = info->HasOutPoint = info->HasInPoint = 0;
    info->InPoint = info->OutPoint = 0;
    info->LoopCount = 0;
    info->Envelope.Clear();
    if (!holds(1))
    {
        if (process) process->LogError("SOUNDINFO: the tag ends before the record");
        return;
    }
    stream->ReadUInt(2);
    info->SyncStop = uint8_t(stream->ReadUInt(1));
    info->SyncNoMultiple = uint8_t(stream->ReadUInt(1));
    info->HasEnvelope = uint8_t(stream->ReadUInt(1));
    info->HasLoops = uint8_t(stream->ReadUInt(1));
    info->HasOutPoint = uint8_t(stream->ReadUInt(1));
    info->HasInPoint = uint8_t(stream->ReadUInt(1));
    // Sizes the optional fields before any is read; with all four present that is 4 + 4 + 2 + 1 =
    // 11 bytes, the last being the envelope's point count.
    const uint64_t fixed = (info->HasInPoint ? 4 : 0) + (info->HasOutPoint ? 4 : 0) + (info->HasLoops ? 2 : 0) +
                           (info->HasEnvelope ? 1 : 0);
    // This can fail only with a process, so the log call needs no null test. SyncStop and
    // SyncNoMultiple keep their values, while the flags of the absent fields are cleared.
    if (!holds(fixed))
    {
        process->LogError("SOUNDINFO: the tag ends inside the record");
        info->HasInPoint = info->HasOutPoint = info->HasLoops = info->HasEnvelope = 0;
        return;
    }
    info->InPoint = info->HasInPoint ? stream->ReadU32() : 0;
    info->OutPoint = info->HasOutPoint ? stream->ReadU32() : 0;
    info->LoopCount = info->HasLoops ? stream->ReadU16() : 0;
    if (info->HasEnvelope)
    {
        // A point takes 4 + 2 + 2 = 8 bytes: a count of 5 with 20 bytes left becomes 2. Without a
        // process the count is used as read.
        uint32_t count = stream->ReadU8();
        // A count that the tag cannot hold keeps the points it does hold.
        if (process) count = uint32_t(std::min<uint64_t>(count, TagBytesLeft(stream) / 8));
        info->Envelope.Resize(count);
        for (EnvelopePoint& p : info->Envelope)
        {
            p.Position = stream->ReadU32();
            p.Left = stream->ReadU16();
            p.Right = stream->ReadU16();
        }
    }
    if (process)
    {
        process->LogParse("  HasEnvelope = %d\n", info->HasEnvelope);
        process->LogParse("  HasLoops = %d\n", info->HasLoops);
        process->LogParse("  HasOutPoint = %d\n", info->HasOutPoint);
        process->LogParse("  HasInPoint = %d\n", info->HasInPoint);
        process->LogParse("  InPoint = %d\n", int(info->InPoint));
        process->LogParse("  OutPoint = %d\n", int(info->OutPoint));
        process->LogParse("  LoopCount = %d\n", info->LoopCount);
        process->LogParse("  envelope size = %d\n", int(info->Envelope.GetSize()));
    }
}

// Expects the stream just after the sound id. The result carries its creation reference, which the
// caller adopts; its buffer may be null, in which case nothing is decoded into it.
MemorySampleData* ReadDefineSoundData(LoadProcess* process, uint32_t soundId)
{
    Stream* stream = process->GetStream();
    const uint32_t compression = stream->ReadUInt(4);
    const uint32_t rate = SwfSoundRates[stream->ReadUInt(2)];
    const bool is16Bit = stream->ReadUInt(1) != 0;
    const bool stereo = stream->ReadUInt(1) != 0;
    const uint32_t count = stream->ReadU32();
    const uint32_t format = SwfSoundFormat(compression, is16Bit, stereo);
    uint32_t codeBits = 2;
    uint32_t seek = 0;
    // The 2-bit value 0 to 3 means codes of 2 to 5 bits and leaves 6 bits of its byte, the count
    // passed to ReadAdpcmBody below. MP3 has a 16-bit seek here instead.
    if (compression == 1)
        codeBits = stream->ReadUInt(2) + 2;
    else if (compression == 2)
        seek = stream->ReadU16();
    process->LogParse("define sound: ch=%d, format=%d, rate=%d, 16=%d, stereo=%d, ct=%d\n", int(soundId),
                      int(compression), int(rate), int(is16Bit), int(stereo), int(count));

    MemorySampleData* data = nullptr;
    if (compression == 1)
    {
        ArrayPOD<uint8_t> body;
        uint32_t offset = 0;
        if (!ReadAdpcmBody(stream, 6, &body, &offset)) return nullptr;
        const uint64_t frameBytes = stereo ? 4 : 2;
        // A buffer's size is 32-bit: a body of more 2-bit frames than that holds keeps what fits.
        const uint64_t fits = std::min<uint64_t>(count, 0xFFFFFFFFu / frameBytes);
        // Counted before allocation, so a large count in a short tag does not size the buffer:
        // only frames the body holds are paid for.
        const uint64_t frames = SwfAdpcmFramesIn(body.GetSize(), offset, codeBits, fits, stereo);
        if (frames < count)
            process->LogError("DefineSound %u: the tag holds %llu of its %u ADPCM frames", soundId,
                              (unsigned long long)frames, count);
        // ADPCM is decoded to 16-bit samples whatever the header says.
        data = new MemorySampleData((format & ~uint32_t(Sound::SampleFormat_WidthMask)) | 2, rate,
                                    uint32_t(frames), uint32_t(frames * frameBytes));
        if (data->GetData())
            DecodeSwfAdpcm(reinterpret_cast<int16_t*>(data->GetData()), body.GetDataPtr(), body.GetSize(), offset,
                           codeBits, frames, stereo);
        return data;
    }

    const uint64_t n = TagBytesLeft(stream);
    uint32_t frames = count;
    // Only PCM has a fixed frame size to compare with. With 16-bit stereo, a count of 300 needs
    // 1200 bytes; if the tag holds 1000, 1000 / 4 = 250 frames remain.
    if (compression == 0 || compression == 3)
    {
        const uint64_t frameBytes = (is16Bit ? 2 : 1) * (stereo ? 2 : 1);
        if (uint64_t(count) * frameBytes > n)
        {
            process->LogError("DefineSound %u: the tag holds %llu of its %u frames", soundId,
                              (unsigned long long)(n / frameBytes), count);
            frames = uint32_t(n / frameBytes);
        }
    }
    // Sized by the bytes in the tag and not by the frame count, so all of the body is kept.
    data = new MemorySampleData(format, rate, frames, uint32_t(n));
    data->SetSeekSamples(seek);
    if (data->GetData()) ReadSwfPcmData(stream, n, data->GetData(), is16Bit, compression);
    return data;
}

SoundStreamDef::~SoundStreamDef() = default;

void SoundStreamDef::ReadHead(SoundStreamDef* def, Stream* stream, LoadProcess* process)
{
    stream->ReadUInt(4);
    def->PlaybackRate = SwfSoundRates[stream->ReadUInt(2)];
    def->Playback16Bit = stream->ReadUInt(1);
    def->PlaybackStereo = stream->ReadUInt(1);
    def->Compression = stream->ReadUInt(4);
    def->StreamRate = SwfSoundRates[stream->ReadUInt(2)];
    def->Stream16Bit = stream->ReadUInt(1);
    def->StreamStereo = stream->ReadUInt(1);
    def->SamplesPerBlock = stream->ReadU16();
    // The seek belongs to MP3 heads alone and may be left out at the end of the tag, which counts
    // as 0.
    def->LatencySeek = def->Compression == 2 && (!process || TagBytesLeft(stream) >= 2) ? stream->ReadU16() : 0;
    if (!process) return;
    process->LogParse("  PlaybackSoundRate: %d\n  PlaybackSound16bit: %d\n  PlaybackStereo: %d\n  "
                      "SoundCompression: %d\n",
                      int(def->PlaybackRate), int(def->Playback16Bit), int(def->PlaybackStereo),
                      int(def->Compression));
    process->LogParse("  StreamSoundRate: %d\n  StreamSound16bit: %d\n  StreamStereo: %d\n  "
                      "StreamSampleCount: %d\n  LatencySeek: %d\n",
                      int(def->StreamRate), int(def->Stream16Bit), int(def->StreamStereo),
                      int(def->SamplesPerBlock), int(def->LatencySeek));
}

void SoundStreamDef::ReadBlock(SoundStreamDef* def, LoadProcess* process)
{
    Stream* stream = process->GetStream();
    uint64_t n = TagBytesLeft(stream);
    process->LogParse("SoundStreamBlock: size=%d", int(n));
    // An empty block neither creates the data nor moves the frame range.
    if (!n) return;
    // The first block with bytes fixes the format and StartFrame. pHolder and pBlocks then refer
    // to the same data, so later appends reach what the holder plays. ADPCM is declared 16-bit
    // because it is stored decoded.
    if (!def->pHolder)
    {
        const uint32_t format = def->Compression == 1
                                    ? SwfSoundFormat(1, true, def->StreamStereo != 0)
                                    : SwfSoundFormat(def->Compression, def->Stream16Bit != 0, def->StreamStereo != 0);
        def->StartFrame = LoadingFrameOf(process);
        def->pBlocks.Adopt(new BlockSampleData(format, def->StreamRate));
        def->pBlocks->SetSeekSamples(def->LatencySeek);
        def->pHolder.Adopt(new SoundDataHolder(def->pBlocks.GetPtr()));
    }
    // Set before the early returns below, so a block that turns out to hold no samples still
    // extends the range.
    def->EndFrame = LoadingFrameOf(process);

    uint64_t frames = def->SamplesPerBlock;
    uint32_t codeBits = 2;
    if (def->Compression == 2)
    {
        // A block too short for its frame count and seek holds no MP3 data.
        if (n < 4) return;
        // An MP3 block brings its own frame count, which replaces the head's SamplesPerBlock. The
        // seek after it is read only to reach the data.
        frames = stream->ReadU16();
        stream->ReadU16();
        n -= 4;
    }
    else if (def->Compression == 1)
        codeBits = stream->ReadUInt(2) + 2;
    // Covers an MP3 block with nothing behind its 4-byte header, and a definition whose holder is
    // a sound file and has no block data.
    if (!n || !def->pBlocks) return;

    BlockSampleData* blocks = def->pBlocks.GetPtr();
    if (def->Compression == 1)
    {
        ArrayPOD<uint8_t> body;
        uint32_t offset = 0;
        if (!ReadAdpcmBody(stream, 6, &body, &offset)) return;
        const bool stereo = def->StreamStereo != 0;
        const uint64_t fit = SwfAdpcmFramesIn(body.GetSize(), offset, codeBits, frames, stereo);
        if (fit < frames)
            process->LogError("SoundStreamBlock: the tag holds %llu of its %llu ADPCM frames",
                              (unsigned long long)fit, (unsigned long long)frames);
        if (!fit) return;
        // AppendBlock leaves the data locked for writing, so Unlock follows even when it returned
        // null. The returns above come before the lock is taken. A decoded frame is 2 bytes, or 4
        // in stereo.
        uint8_t* p = blocks->AppendBlock(uint32_t(fit), uint32_t(fit * (stereo ? 4 : 2)));
        if (p) DecodeSwfAdpcm(reinterpret_cast<int16_t*>(p), body.GetDataPtr(), body.GetSize(), offset, codeBits, fit,
                              stereo);
        blocks->Unlock();
        return;
    }
    // MP3 and PCM blocks are stored with their own byte count, and the frame count is taken from
    // the head or the block header.
    uint8_t* p = blocks->AppendBlock(uint32_t(frames), uint32_t(n));
    if (p) ReadSwfPcmData(stream, n, p, def->Stream16Bit != 0, def->Compression);
    blocks->Unlock();
}

} // namespace Lodestone::Fx
