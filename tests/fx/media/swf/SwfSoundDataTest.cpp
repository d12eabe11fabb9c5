// SWF sound bodies as data: the ADPCM decoder against a plain reading of the codec, the frames a body
// can hold, PCM conversion and the format flags.
#include "fx/media/swf/SwfSound.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;

namespace
{

// MSB-first bit packing, as SWF bit fields are stored.
class BitWriter
{
public:
    // Takes the low bits of value, highest of them first; bits above the given width are ignored,
    // and a width of 0 writes nothing. On a fresh writer Put(5, 3) leaves one byte, 0xA0.
    void Put(uint32_t value, uint32_t bits)
    {
        for (uint32_t i = bits; i-- > 0;)
        {
            // A zero byte is added just when the previous one is full, so clear bits need no write
            // and the unused tail of the last byte stays zero.
            if (Used % 8 == 0) Bytes.push_back(0);
            if ((value >> i) & 1) Bytes.back() |= uint8_t(0x80 >> (Used % 8));
            ++Used;
        }
    }
    std::vector<uint8_t> Bytes;
    uint64_t Used = 0;
};

// The reading side of BitWriter. It keeps a reference to the bytes, so the vector has to outlive
// the reader.
class BitReader
{
public:
    explicit BitReader(const std::vector<uint8_t>& bytes, uint64_t offset) : Bytes(bytes), Pos(offset) {}
    uint32_t Get(uint32_t bits)
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < bits; ++i, ++Pos)
        {
            // Bits past the end read as 0, so a short body gives zero codes and no out-of-range
            // access. Position 10, for example, is byte 1 shifted right by 5.
            const uint32_t bit = Pos / 8 < Bytes.size() ? (Bytes[Pos / 8] >> (7 - Pos % 8)) & 1 : 0;
            v = (v << 1) | bit;
        }
        return v;
    }
    const std::vector<uint8_t>& Bytes;
    uint64_t Pos;
};

// Step sizes by index. Both the table and the index run 0 to 88, so each index has to be clamped
// before it is used here.
const int StepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// How far a code moves the step index. There is one row for each code size from 2 to 5 bits, hence
// bits - 2, and a row has 2^(bits - 1) entries because the sign bit is already removed. Other
// sizes would index outside the table.
int IndexShift(uint32_t bits, uint32_t magnitude)
{
    static const std::vector<std::vector<int>> tables = {
        {-1, 2}, {-1, -1, 2, 4}, {-1, -1, -1, -1, 2, 4, 6, 8},
        {-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16}};
    return tables[bits - 2][magnitude];
}

// A plain, bit-at-a-time reading of the codec.
std::vector<int16_t> Reference(const std::vector<uint8_t>& body, uint64_t offset, uint32_t bits, uint64_t frames,
                               bool stereo)
{
    BitReader in(body, offset);
    const int channels = stereo ? 2 : 1;
    std::vector<int16_t> out;
    for (uint64_t done = 0; done < frames;)
    {
        // A group holds at most 4,096 frames, and the last one takes what is left: 9,000 frames
        // split into 4,096, 4,096 and 808.
        const uint64_t n = std::min<uint64_t>(frames - done, 4096);
        int sample[2], index[2];
        for (int c = 0; c < channels; ++c)
        {
            // The header's sample is the group's first frame, output as it stands, which is why
            // the code loop below starts at 1.
            sample[c] = int16_t(in.Get(16));
            index[c] = std::min<int>(int(in.Get(6)), 88);
            out.push_back(int16_t(sample[c]));
        }
        for (uint64_t i = 1; i < n; ++i)
            for (int c = 0; c < channels; ++c)
            {
                const uint32_t code = in.Get(bits);
                // The top bit is the sign and the rest the magnitude: the 4-bit code 0xB is
                // magnitude 3, subtracted.
                const uint32_t magnitude = code & ((1u << (bits - 1)) - 1);
                // Uses the index from before this code; updating it first would pick the wrong
                // step. With 4 bits, step 7 and magnitude 7 the delta is 7 x 15 >> 3 = 13.
                const int delta = (StepTable[index[c]] * int(2 * magnitude + 1)) >> (bits - 1);
                // Clamping the running sample, not just the output, matters: the next delta is
                // applied to the clamped value.
                sample[c] = std::clamp(code >> (bits - 1) ? sample[c] - delta : sample[c] + delta, -32768, 32767);
                index[c] = std::clamp(index[c] + IndexShift(bits, magnitude), 0, 88);
                out.push_back(int16_t(sample[c]));
            }
        done += n;
    }
    return out;
}

// Random ADPCM data: group headers with the given initial values, codes at random.
std::vector<uint8_t> RandomAdpcm(uint32_t seed, uint32_t bits, uint64_t frames, bool stereo, uint32_t leadBits)
{
    // The seed fixes the sequence, so a failing case fails the same way on each run.
    std::mt19937 random(seed);
    BitWriter w;
    // Zero bits ahead of the data make it start inside a byte; the same number must be passed on
    // as the bit offset.
    w.Put(0, leadBits);
    const int channels = stereo ? 2 : 1;
    for (uint64_t done = 0; done < frames;)
    {
        const uint64_t n = std::min<uint64_t>(frames - done, 4096);
        for (int c = 0; c < channels; ++c)
        {
            w.Put(random() & 0xFFFF, 16);
            w.Put(random() % 64, 6);
        }
        // The order must match what Reference reads: the headers of all channels first, then one
        // code per channel for each frame.
        for (uint64_t i = 1; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                w.Put(random() & ((1u << bits) - 1), bits);
        done += n;
    }
    return w.Bytes;
}

TEST(SwfAdpcmTest, DecodesEveryCodeSizeAsThePlainReadingDoes)
{
    struct Case
    {
        uint32_t Bits;
        bool Stereo;
        uint64_t Frames;
        uint32_t Lead; // bits before the data in its first byte
    };
    // The counts sit around the group limit: 1 is a header alone, 4,096 one full group, and 4,097
    // and 8,193 end in a group with a header and no codes.
    const Case cases[] = {
        {2, false, 300, 2}, {3, true, 300, 2}, {4, false, 4097, 0}, {4, true, 9000, 2},
        {5, false, 1, 2},   {5, true, 4096, 0}, {2, true, 8193, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Bits << " bits, stereo " << c.Stereo << ", " << c.Frames);
        const std::vector<uint8_t> body = RandomAdpcm(c.Bits * 7 + c.Lead, c.Bits, c.Frames, c.Stereo, c.Lead);
        ASSERT_EQ(SwfAdpcmFramesIn(body.size(), c.Lead, c.Bits, c.Frames, c.Stereo), c.Frames);
        // The fill value makes a sample the decoder never wrote show up as a difference.
        std::vector<int16_t> got(c.Frames * (c.Stereo ? 2 : 1), 0x5A5A);
        DecodeSwfAdpcm(got.data(), body.data(), body.size(), c.Lead, c.Bits, c.Frames, c.Stereo);
        EXPECT_EQ(got, Reference(body, c.Lead, c.Bits, c.Frames, c.Stereo));
    }
}

TEST(SwfAdpcmTest, EachGroupOf4096FramesRestartsFromItsOwnHeader)
{
    BitWriter w;
    // Group 1: 4,096 frames from 1000 at index 0, every code +max; group 2: 904 frames from -2000.
    w.Put(1000, 16);
    w.Put(0, 6);
    // Code 7 raises the index by 8 each time, so it reaches 88 after eleven codes and the sample
    // soon sits at the upper limit.
    for (int i = 1; i < 4096; ++i)
        w.Put(0x7, 4);
    w.Put(uint16_t(-2000), 16);
    w.Put(10, 6);
    for (int i = 1; i < 904; ++i)
        w.Put(0x0, 4);
    std::vector<int16_t> out(5000);
    DecodeSwfAdpcm(out.data(), w.Bytes.data(), w.Bytes.size(), 0, 4, 5000, false);
    EXPECT_EQ(out[0], 1000);
    EXPECT_EQ(out[4095], 32767); // clamped
    // The first frame of group 2 comes from its header, with nothing carried over from the 32767
    // before it.
    EXPECT_EQ(out[4096], -2000);
    // Code 0 at index 10 (step 19): delta 19 >> 3 = 2, the index falling back to 9 (step 17, delta 2).
    EXPECT_EQ(out[4097], -1998);
    EXPECT_EQ(out[4098], -1996);
}

TEST(SwfAdpcmTest, FramesInABodyStopAtItsEnd)
{
    struct Case
    {
        uint64_t Bytes;
        uint32_t Offset, Bits;
        uint64_t Claimed;
        bool Stereo;
        uint64_t Expected;
    };
    // The first row has 800 bits less 2 of offset and 22 of header, 776 in all, which is 388 codes
    // plus the header's frame: 389. Stereo needs 44 header bits and two codes a frame, and a
    // partial frame is dropped: 754 / 10 gives 75, plus 1.
    const Case cases[] = {
        {100, 2, 2, 0xFFFFFFFF, false, 1 + (800 - 2 - 22) / 2}, // a count no tag can hold
        {100, 2, 5, 0xFFFFFFFF, true, 1 + (800 - 2 - 44) / 10},
        {2, 2, 4, 10, false, 0},                 // not even a header
        {3, 0, 4, 10, false, 1},                 // a header only
        {100, 0, 4, 0, false, 0},                // nothing claimed
        {40000, 0, 2, 9000, false, 9000},        // all of it, over three groups
        {1030, 5, 2, 4096 + 5, false, 4096 + 1}, // the second group's header and no code
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Bytes << " bytes, " << c.Bits << " bits");
        EXPECT_EQ(SwfAdpcmFramesIn(c.Bytes, c.Offset, c.Bits, c.Claimed, c.Stereo), c.Expected);
    }
    // 4,096 mono 2-bit frames take 22 + 4,095 x 2 bits = 1,027 bytes, the next header 22 bits more.
    EXPECT_EQ(SwfAdpcmFramesIn(1027, 0, 2, 4096, false), 4096u);
    // One byte less leaves 8,208 - 22 = 8,186 bits, or 4,093 codes, and the header's frame makes
    // 4,094.
    EXPECT_EQ(SwfAdpcmFramesIn(1026, 0, 2, 4096, false), 4094u);
}

TEST(SwfPcmTest, ConvertsByWidthAndCompression)
{
    struct Case
    {
        std::vector<uint8_t> In;
        bool Is16;
        uint32_t Compression;
        std::vector<uint8_t> Out;
    };
    // Only 8-bit data with compression 0 or 3 is changed, by moving each byte down 128: 0xFF
    // becomes 0x7F and 0x00 becomes 0x80.
    const Case cases[] = {
        {{0x80, 0xFF, 0x00, 0x7F}, false, 0, {0x00, 0x7F, 0x80, 0xFF}}, // unsigned to signed
        {{0x80, 0xFF}, false, 3, {0x00, 0x7F}},
        {{0x80, 0xFF}, false, 2, {0x80, 0xFF}}, // other compressions keep their bytes
        {{0x80, 0xFF}, false, 6, {0x80, 0xFF}},
        {{1, 2, 3, 4, 5, 6, 7}, true, 3, {1, 2, 3, 4, 5, 6, 7}}, // little-endian here; odd byte copied
        {{0xFF, 0x7F}, true, 2, {0xFF, 0x7F}},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> out(c.In.size(), 0xEE);
        ReadSwfPcmData(c.In.data(), c.In.size(), out.data(), c.Is16, c.Compression);
        EXPECT_EQ(out, c.Out) << "compression " << c.Compression << " 16-bit " << c.Is16;
    }
}

TEST(SwfPcmTest, FormatFlagsAndRates)
{
    EXPECT_EQ(SwfSoundRates[0], 5512u);
    EXPECT_EQ(SwfSoundRates[3], 44100u);
    // The expected values add up from parts: 1 for 8-bit or 2 for 16-bit, 8 for stereo, and 0x100
    // or 0x200 by compression. So 0x20A is compression 2, 16-bit, stereo.
    EXPECT_EQ(SwfSoundFormat(0, false, false), 0x101u);
    EXPECT_EQ(SwfSoundFormat(3, true, true), 0x10Au);
    EXPECT_EQ(SwfSoundFormat(1, true, false), 0x102u);
    EXPECT_EQ(SwfSoundFormat(2, true, true), 0x20Au);
    EXPECT_EQ(SwfSoundFormat(6, false, true), 0x9u); // no compression flag
}

} // namespace
