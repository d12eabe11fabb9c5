// The HQA decoder: CRC, header parse and set-up, block loading with resynchronisation, the sample range
// and block decoding against hand-computed outputs and the double-precision oracle.
#include "tools/vxm/HqaCodec.h"
#include "vix/audio/VixHqaDec.h"

#include <gtest/gtest.h>

namespace
{

using vixtest::hqa::Bytes;
using vixtest::hqa::Params;

// Owns one decoder together with the work area it is created in. Use it as header(), then
// optionally vixHqaDec_SetRange, then run(). Do not copy it: both copies would destroy the same
// decoder.
struct Dec
{
    std::vector<uint8_t> work;
    VixHqaDecoder* dec = nullptr;
    explicit Dec(int capacity, uint32_t extra = 0, int noOutput = 0)
    {
        vixHqaDec_Initialize();
        // Creation is refused at 3400 bytes a channel plus 375 when output is wanted, so 3584 a
        // channel plus 1024 stays above that limit. The extra bytes are for tests that want a
        // larger area.
        work.resize(size_t(capacity) * 3584 + 1024 + extra);
        // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed creation is
        // recorded and the test goes on with dec as it was left.
        EXPECT_EQ(vixHqaDec_Create(capacity, noOutput, work.data(), uint32_t(work.size()), &dec), VIXHQA_OK);
    }
    ~Dec()
    {
        // The decoder goes before the library is shut down, and before the work vector, which is
        // released only after this body has run. The Finalize balances the constructor's
        // Initialize.
        vixHqaDec_Destroy(dec);
        vixHqaDec_Finalize();
    }
    // Passes the header as the first of the two input pieces, with an empty second one. The bytes
    // used are not reported; tests that need them call the decoder directly.
    int32_t header(const Bytes& h)
    {
        uint32_t used = 0;
        return vixHqaDec_DecodeHeader(dec, h.data(), uint32_t(h.size()), nullptr, 0, &used);
    }
    // Every block through the decoder; the samples per channel.
    std::vector<std::vector<float>> run(const std::vector<Bytes>& blocks)
    {
        // The channel count is taken from the decoder, so a header must have been accepted before
        // run() is called. Each buffer holds the 128 samples of one sub-frame; a block has eight
        // of them.
        std::vector<std::vector<float>> out(size_t(dec->NumChannels));
        std::vector<std::vector<float>> buf(size_t(dec->NumChannels), std::vector<float>(128));
        std::vector<float*> ptrs;
        for (auto& b : buf)
            ptrs.push_back(b.data());
        for (const Bytes& block : blocks)
        {
            uint32_t used = 0;
            EXPECT_EQ(vixHqaDec_SetBlock(dec, block.data(), uint32_t(block.size()), nullptr, 0, &used), VIXHQA_OK);
            int32_t needs = 0;
            // The decoder decides when a block is spent. Asking before each decode avoids a call
            // without data, and a new block is set only after the previous one has been used up.
            for (;;)
            {
                vixHqaDec_NeedsBlock(dec, &needs);
                if (needs) break;
                int32_t n = 0;
                EXPECT_EQ(vixHqaDec_DecodeSamples(dec, ptrs.data(), int32_t(ptrs.size()), 128, &n), VIXHQA_OK);
                // n can be less than 128, or 0, while a range is skipping or ending, so only the
                // first n samples of each buffer are new.
                for (size_t c = 0; c < buf.size(); ++c)
                    out[c].insert(out[c].end(), buf[c].begin(), buf[c].begin() + n);
            }
        }
        return out;
    }
};

// Each channel gets its own main tone, 1000 Hz and then 1250 Hz for the second, so swapped
// channels would be noticed. The 9000 Hz tone is common to them. With the default amplitude the
// peak stays within 0.5 + 0.1 = 0.6.
std::vector<std::vector<float>> sines(int channels, size_t n, double freq = 1000, double amplitude = 0.5)
{
    std::vector<std::vector<float>> pcm(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        for (size_t i = 0; i < n; ++i)
            pcm[size_t(c)].push_back(float(amplitude * std::sin(2 * M_PI * freq * (1 + 0.25 * c) * double(i) / 48000) +
                                           0.1 * std::sin(2 * M_PI * 9000 * double(i) / 48000)));
    return pcm;
}

TEST(HqaCrc, CheckValue)
{
    const char* text = "123456789";
    EXPECT_EQ(vixHqaDec_Crc16(0, text, 9), 0xFEE8);
    // The test side's CRC has to agree with the decoder's, because the patched headers and blocks
    // below are signed with it.
    EXPECT_EQ(vixtest::hqa::crc16(reinterpret_cast<const uint8_t*>(text), 9), 0xFEE8);
}

TEST(HqaHeader, ParseEveryChunk)
{
    Params p;
    p.channels = 2;
    p.blockCount = 10;
    p.delay = 960;
    p.padding = 77;
    p.stereo = 8;
    p.base = 16;
    p.total = 40;
    p.hfrSize = 5;
    p.tracks = 1;
    p.ath = true;
    p.loop = true;
    p.loopStart = 2;
    p.loopEnd = 7;
    p.loopOffset = 100;
    p.loopPadding = 200;
    p.rva = true;
    p.volume = 0.5f;
    p.comment = "made in a test";
    const Bytes h = vixtest::hqa::header(p);
    VixHqaHeader hdr;
    ASSERT_EQ(vixHqaDec_ParseHeader(h.data(), uint32_t(h.size()), &hdr), VIXHQA_OK);
    EXPECT_EQ(hdr.HeaderSize, int32_t(h.size()));
    EXPECT_EQ(hdr.NumChannels, 2);
    EXPECT_EQ(hdr.SampleRate, 48000);
    EXPECT_EQ(hdr.BlockCount, 10);
    EXPECT_EQ(hdr.EncoderDelay, 960);
    EXPECT_EQ(hdr.EndPadding, 77);
    EXPECT_EQ(hdr.BlockSize, 1024);
    EXPECT_EQ(hdr.TotalBands, 40);
    EXPECT_EQ(hdr.BaseBands, 16);
    EXPECT_EQ(hdr.StereoBands, 8);
    EXPECT_EQ(hdr.HfrGroupSize, 5);
    EXPECT_EQ(hdr.LoopStartBlock, 2);
    EXPECT_EQ(hdr.LoopEndBlock, 7);
    EXPECT_EQ(hdr.LoopStartOffset, 100);
    EXPECT_EQ(hdr.LoopEndPadding, 200);
    EXPECT_EQ(hdr.Volume, 0.5f);
    // Fatal on purpose: the next line reads 14 characters through the pointer. It passes the
    // length explicitly and so needs no terminator.
    ASSERT_EQ(hdr.CommentLength, 14);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(hdr.Comment), 14), "made in a test");

    // The short codec chunk: stereo flag set gives base + 1 and the rest as stereo bands.
    p = Params{};
    // Selects the short codec chunk in place of the full one. Here 20 base and 10 stereo bands
    // make up the total of 30.
    p.dec = true;
    p.channels = 2;
    p.total = 30;
    p.base = 20;
    p.stereo = 10;
    const Bytes d = vixtest::hqa::header(p);
    ASSERT_EQ(vixHqaDec_ParseHeader(d.data(), uint32_t(d.size()), &hdr), VIXHQA_OK);
    EXPECT_EQ(hdr.TotalBands, 30);
    EXPECT_EQ(hdr.BaseBands, 20);
    EXPECT_EQ(hdr.StereoBands, 10);
    EXPECT_EQ(hdr.HfrGroupSize, 0);
    EXPECT_EQ(hdr.TrackCount, 1);
    // hdr still held 200 and 0.5 from the first parse, so these two checks show that the parser
    // writes defaults for chunks that are absent.
    EXPECT_EQ(hdr.LoopEndPadding, 1024); // no loop chunk
    EXPECT_EQ(hdr.Volume, 1.0f);
}

// A header field changed and the CRC made right again.
Bytes withField(Params p, size_t at, std::vector<uint8_t> bytes)
{
    Bytes h = vixtest::hqa::header(p);
    // Overwrites in place, so the new bytes must end before the last two, which hold the CRC.
    // Those are cut off and computed again; otherwise the parser would refuse the header for its
    // CRC and the changed field would never be judged.
    std::copy(bytes.begin(), bytes.end(), h.begin() + long(at));
    h.resize(h.size() - 2);
    vixtest::hqa::put(h, vixtest::hqa::crc16(h.data(), h.size()), 2);
    return h;
}

TEST(HqaHeader, RefusalsAndSetUp)
{
    Params p;
    p.channels = 2;
    // Offsets used by the rows: channels at 12, sample rate at 13 to 15, block count from 16,
    // codec chunk at 24, block size at 28, minimum and maximum resolution at 30 and 31, tracks at
    // 32, and the total, base and stereo bands from 34.
    struct Case
    {
        const char* what;
        Bytes header;
        // Parsing and setting up are judged separately. A header that does not parse makes the
        // decoder resynchronise, while one that parses but cannot be decoded is an unsupported
        // stream. Bands 32, 30, 3 parse, for example, but 30 + 3 is more than 32.
        int32_t parse, decode;
    } cases[] = {
        {"good", vixtest::hqa::header(p), VIXHQA_OK, VIXHQA_OK},
        {"version 0x0101", withField(p, 4, {0x01, 0x01}), VIXHQA_UNSUPPORTED_VERSION, VIXHQA_RESYNC},
        {"version 0x0201", withField(p, 4, {0x02, 0x01}), VIXHQA_UNSUPPORTED_VERSION, VIXHQA_RESYNC},
        {"no fmt tag", withField(p, 8, {'f', 'm', 'x'}), VIXHQA_INVALID_HEADER, VIXHQA_RESYNC},
        {"no codec chunk", withField(p, 24, {'c', 'o', 'm', 'x'}), VIXHQA_INVALID_HEADER, VIXHQA_RESYNC},
        {"no channels", withField(p, 12, {0}), VIXHQA_INVALID_HEADER, VIXHQA_RESYNC},
        {"17 channels", withField(p, 12, {17}), VIXHQA_INVALID_HEADER, VIXHQA_RESYNC},
        {"rate 0", withField(p, 13, {0, 0, 0}), VIXHQA_INVALID_HEADER, VIXHQA_RESYNC},
        {"block size 7", withField(p, 28, {0, 7}), VIXHQA_INVALID_HEADER, VIXHQA_RESYNC},
        {"minimum above maximum", withField(p, 30, {16, 15}), VIXHQA_INVALID_HEADER, VIXHQA_RESYNC},
        {"negative block count", withField(p, 16, {0x80, 0, 0, 0}), VIXHQA_INVALID_HEADER, VIXHQA_RESYNC},
        {"more tracks than channels", withField(p, 32, {3}), VIXHQA_INVALID_HEADER, VIXHQA_RESYNC},
        {"maximum resolution 14", withField(p, 31, {14}), VIXHQA_OK, VIXHQA_UNSUPPORTED_STREAM},
        {"minimum resolution 0", withField(p, 30, {0}), VIXHQA_OK, VIXHQA_UNSUPPORTED_STREAM},
        {"block beyond the buffer", withField(p, 28, {0xFF, 0xFF}), VIXHQA_OK, VIXHQA_UNSUPPORTED_STREAM},
        {"129 bands", withField(p, 34, {129, 129}), VIXHQA_OK, VIXHQA_UNSUPPORTED_STREAM},
        {"base and stereo past the total", withField(p, 34, {32, 30, 3}), VIXHQA_OK, VIXHQA_UNSUPPORTED_STREAM},
        {"three channels for a capacity of two", withField(p, 12, {3}), VIXHQA_OK, VIXHQA_UNSUPPORTED_STREAM},
    };
    for (const Case& c : cases)
    {
        VixHqaHeader hdr;
        EXPECT_EQ(vixHqaDec_ParseHeader(c.header.data(), uint32_t(c.header.size()), &hdr), c.parse) << c.what;
        // A new decoder for each row, with room for two channels; that capacity is what the
        // three-channel row runs into.
        Dec d(2);
        uint32_t used = 99;
        EXPECT_EQ(vixHqaDec_DecodeHeader(d.dec, c.header.data(), uint32_t(c.header.size()), nullptr, 0, &used),
                  c.decode)
            << c.what;
        // A refused header is skipped whole (no other "H" follows); an unsupported one is not consumed.
        const uint32_t expected = c.decode == VIXHQA_UNSUPPORTED_STREAM ? 0u : uint32_t(c.header.size());
        EXPECT_EQ(used, expected) << c.what;
    }

    // A CRC error: 2; a header size beyond the given bytes: 1; a chunk past the header size: 2.
    Bytes h = vixtest::hqa::header(p);
    VixHqaHeader hdr;
    // One bit is flipped and the CRC left as it was, unlike in withField.
    h[20] ^= 1;
    EXPECT_EQ(vixHqaDec_ParseHeader(h.data(), uint32_t(h.size()), &hdr), VIXHQA_INVALID_HEADER);
    h = vixtest::hqa::header(p);
    EXPECT_EQ(vixHqaDec_ParseHeader(h.data(), uint32_t(h.size() - 1), &hdr), VIXHQA_INVALID_ARGUMENT);
    // The header size sits at offsets 6 and 7, so 7 bytes end before it can be read.
    EXPECT_EQ(vixHqaDec_ParseHeader(h.data(), 7, &hdr), VIXHQA_INVALID_ARGUMENT);
    // 34 bytes plus a new CRC make the 36 written into the size field, so size and CRC both agree.
    // What fails is the codec chunk at 24, whose band counts from 34 on are no longer there.
    Bytes shortHeader(h.begin(), h.begin() + 34);
    shortHeader[6] = 0;
    shortHeader[7] = 36;
    vixtest::hqa::put(shortHeader, vixtest::hqa::crc16(shortHeader.data(), shortHeader.size()), 2);
    EXPECT_EQ(vixHqaDec_ParseHeader(shortHeader.data(), uint32_t(shortHeader.size()), &hdr), VIXHQA_INVALID_HEADER);
}

TEST(HqaHeader, PiecesGarbageAndCreation)
{
    Params p;
    p.channels = 1;
    const Bytes h = vixtest::hqa::header(p);
    Dec d(1);
    uint32_t used = 0;
    // Split between the two pieces: parsed from the copy.
    EXPECT_EQ(vixHqaDec_DecodeHeader(d.dec, h.data(), 20, h.data() + 20, uint32_t(h.size() - 20), &used), VIXHQA_OK);
    EXPECT_EQ(used, h.size());
    // Only part of it: more data needed, nothing consumed.
    vixHqaDec_Reset(d.dec);
    // Nothing is consumed, so the caller has to keep these 40 bytes and offer them again together
    // with the rest.
    EXPECT_EQ(vixHqaDec_DecodeHeader(d.dec, h.data(), 40, nullptr, 0, &used), VIXHQA_NEED_MORE_DATA);
    EXPECT_EQ(used, 0u);
    // Garbage before it: skipped to the next "H".
    Bytes g = {1, 2, 'x', 'H', 'y'};
    // The search stops at index 3, so the three bytes before the "H" are dropped and the next call
    // can start on it.
    EXPECT_EQ(vixHqaDec_DecodeHeader(d.dec, g.data(), uint32_t(g.size()), nullptr, 0, &used), VIXHQA_RESYNC);
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(vixHqaDec_DecodeHeader(d.dec, nullptr, 0, nullptr, 0, &used), VIXHQA_NEED_MORE_DATA);
    // A null piece is fine when its size is 0 and counts as no data yet; a null piece with a size
    // is an argument error.
    EXPECT_EQ(vixHqaDec_DecodeHeader(d.dec, nullptr, 5, nullptr, 0, &used), VIXHQA_INVALID_ARGUMENT);
    // A first piece missing: the second is the only one.
    EXPECT_EQ(vixHqaDec_DecodeHeader(d.dec, nullptr, 0, h.data(), uint32_t(h.size()), &used), VIXHQA_OK);
    // A header longer than the block buffer never completes.
    Params big = p;
    big.comment = std::string(200, 'c');
    Bytes longHeader = vixtest::hqa::header(big);
    Dec tiny(1, 0, 1);
    tiny.dec->BlockBufferSize = 100; // as a smaller work area would have it
    // The two pieces together hold the complete header, but with its 200-character comment it
    // cannot be joined in a buffer of 100 bytes. The answer stays "need more data", however much
    // is offered.
    EXPECT_EQ(vixHqaDec_DecodeHeader(tiny.dec, longHeader.data(), 50, longHeader.data() + 50,
                                     uint32_t(longHeader.size() - 50), &used),
              VIXHQA_NEED_MORE_DATA);

    // Creation codes.
    std::vector<uint8_t> area(1 << 16);
    // The direct creation calls below depend on d and tiny still being alive: their constructors
    // did the initialising, without which creation gives another code.
    VixHqaDecoder* dec = nullptr;
    // The capacity may run from 1 to 16 channels; 0 and 17 are the values just outside.
    EXPECT_EQ(vixHqaDec_Create(0, 0, area.data(), uint32_t(area.size()), &dec), VIXHQA_INVALID_HEADER);
    EXPECT_EQ(vixHqaDec_Create(17, 0, area.data(), uint32_t(area.size()), &dec), VIXHQA_INVALID_HEADER);
    EXPECT_EQ(vixHqaDec_Create(2, 0, area.data(), 2 * 3400 + 375, &dec), VIXHQA_WORK_TOO_SMALL);
    // Without output a channel needs 1824 bytes, plus 376 for the whole decoder: for two channels
    // 4024 bytes are enough and 4023 are not. With output the share is larger, as the 3400 in the
    // call above shows.
    EXPECT_EQ(vixHqaDec_Create(2, 1, area.data(), 2 * 1824 + 375, &dec), VIXHQA_WORK_TOO_SMALL);
    EXPECT_EQ(vixHqaDec_Create(2, 1, area.data(), 2 * 1824 + 376, &dec), VIXHQA_OK);
    EXPECT_EQ(vixHqaDec_Create(2, 0, nullptr, 100000, &dec), VIXHQA_WORK_TOO_SMALL);
    EXPECT_EQ(vixHqaDec_GetBanner() != nullptr, true);
    vixHqaDec_Finalize(); // the Dec helpers' starts are balanced; one more stop does not go below zero
}

// Needs the count of library starts to be 0, so the tests before it must have balanced theirs. The
// area is ample, which leaves the missing start as the only reason for refusal.
TEST(HqaHeader, NotInitialised)
{
    std::vector<uint8_t> area(1 << 16);
    VixHqaDecoder* dec = nullptr;
    EXPECT_EQ(vixHqaDec_Create(1, 0, area.data(), uint32_t(area.size()), &dec), VIXHQA_NOT_INITIALIZED);
}

TEST(HqaBlock, LoadingResynchronisesAndChecksTheCrc)
{
    Params p;
    vixtest::hqa::Encoder enc(p);
    auto blocks = enc.encode(sines(1, 2048));
    ASSERT_FALSE(blocks[0].empty());
    Dec d(1);
    // The header is written from enc.p, the encoder's own parameters, so that it describes the
    // blocks the encoder made.
    EXPECT_EQ(d.header(vixtest::hqa::header(enc.p)), VIXHQA_OK);
    uint32_t used = 0;
    Bytes g = {0x12, 0x34, 0xFF, 0xFF};
    EXPECT_EQ(vixHqaDec_SetBlock(d.dec, g.data(), 4, nullptr, 0, &used), VIXHQA_RESYNC);
    // The two bytes ahead of 0xFF 0xFF are dropped and the sync is kept for the next call.
    EXPECT_EQ(used, 2u);
    // The sync is there but only 500 of the block's 1024 bytes, so the decoder waits instead of
    // searching on.
    EXPECT_EQ(vixHqaDec_SetBlock(d.dec, blocks[0].data(), 500, nullptr, 0, &used), VIXHQA_NEED_MORE_DATA);
    Bytes bad = blocks[0];
    // Changes a byte behind the sync and leaves the CRC alone, so the block is found and then
    // refused.
    bad[12] ^= 0x10;
    EXPECT_EQ(vixHqaDec_SetBlock(d.dec, bad.data(), uint32_t(bad.size()), nullptr, 0, &used), VIXHQA_CRC_MISMATCH);
    EXPECT_EQ(used, 1u); // the next 0xFF is the sync's second byte
    // Split across two pieces.
    EXPECT_EQ(vixHqaDec_SetBlock(d.dec, blocks[0].data(), 300, blocks[0].data() + 300,
                                 uint32_t(blocks[0].size() - 300), &used),
              VIXHQA_OK);
    EXPECT_EQ(used, 1024u);
    // Before a header: 6.
    vixHqaDec_Reset(d.dec);
    EXPECT_EQ(vixHqaDec_SetBlock(d.dec, blocks[0].data(), 1024, nullptr, 0, &used), VIXHQA_NO_HEADER);
    float buf[128];
    float* outs[1] = {buf};
    int32_t n = 0;
    EXPECT_EQ(vixHqaDec_DecodeSamples(d.dec, outs, 1, 128, &n), VIXHQA_NO_HEADER);
    // There is still no header here, yet the code differs from the one above: the buffer length
    // and channel count are checked first. A buffer must hold a full sub-frame of 128.
    EXPECT_EQ(vixHqaDec_DecodeSamples(d.dec, outs, 1, 127, &n), VIXHQA_INVALID_HEADER);
    EXPECT_EQ(vixHqaDec_DecodeSamples(d.dec, outs, 0, 128, &n), VIXHQA_INVALID_HEADER);
}

// Hand-made blocks whose output follows from the formulas directly.
TEST(HqaBlock, HandMadeBlocks)
{
    Params p;
    p.total = p.base = 16;
    p.delay = 0;
    p.blockCount = 1;
    // One spectral line: band 3 value +5 at resolution 15 (noise level 0) in sub-frame 1 only.
    vixtest::hqa::RawBlock rb;
    // Indexed by sub-frame, channel and spectral line: eight sub-frames, one channel, 128 lines,
    // all zero until one value is set below.
    rb.values.assign(8, std::vector<std::vector<int>>(1, std::vector<int>(128, 0)));
    vixtest::hqa::ChannelFields f;
    f.deltaWidth = 3;
    f.scale.assign(16, 0);
    f.scale[3] = 40;
    rb.channels = {f};
    rb.values[0][0][3] = 5;
    const Bytes block = vixtest::hqa::writeBlock(p, rb);
    ASSERT_FALSE(block.empty());
    Dec d(1);
    ASSERT_EQ(d.header(vixtest::hqa::header(p)), VIXHQA_OK);
    auto out = d.run({block});
    ASSERT_EQ(out[0].size(), 1024u);
    // The two factors are rounded to float first and multiplied in double, so the expected value
    // starts from single-precision factors and adds little rounding of its own.
    const double x = 5 * double(float(vixtest::hqa::scaleOf(40))) * double(float(2.0 / 4095));
    for (int i = 0; i < 128; ++i)
    {
        // First sub-frame, no overlap yet: out[i] = W[i] R[64+i], out[64+i] = W[64+i] R[127-i].
        const int k = i < 64 ? 64 + i : 127 - (i - 64);
        // k runs from 64 up to 127 for the first 64 samples and back down to 64 for the others: i
        // = 0 gives 64, i = 63 and i = 64 both give 127. The 3 is the index of the only non-zero
        // line.
        const double R = x / 8 * std::cos(M_PI / 128 * (3 + 0.5) * (k + 0.5));
        EXPECT_NEAR(out[0][size_t(i)], vixtest::hqa::window(i) * R, 1e-6) << i;
    }
    // Second sub-frame: only the overlap of the first.
    for (int i = 0; i < 64; ++i)
    {
        // The half not yet output, k from 63 down to 0, is carried into the next sub-frame and
        // weighted with the window read backwards, from 127 down to 64. The second sub-frame's own
        // lines are zero and add nothing.
        const double R = x / 8 * std::cos(M_PI / 128 * 3.5 * (63 - i + 0.5));
        EXPECT_NEAR(out[0][size_t(128 + i)], vixtest::hqa::window(127 - i) * R, 1e-6) << i;
    }
    // By the third sub-frame the overlap is used up as well, so the output must be exactly zero,
    // not merely small.
    for (size_t i = 256; i < 1024; ++i)
        ASSERT_EQ(out[0][i], 0.0f) << i;

    // All zero (delta width 0: three bits of scale factors): silence.
    vixtest::hqa::RawBlock zero = rb;
    zero.channels[0].deltaWidth = 0;
    zero.values[0][0][3] = 0;
    // A new decoder, because d has already decoded a block and silence must not depend on what
    // that left behind.
    Dec z(1);
    ASSERT_EQ(z.header(vixtest::hqa::header(p)), VIXHQA_OK);
    auto silent = z.run({vixtest::hqa::writeBlock(p, zero)});
    EXPECT_TRUE(std::all_of(silent[0].begin(), silent[0].end(), [](float v) { return v == 0.0f; }));
}

TEST(HqaBlock, IntensityFifteenConsumesNoBits)
{
    // Stereo, all bands shared: channel 1 (secondary) codes only its base bands.
    Params p;
    p.channels = 2;
    // Base 4 plus stereo 4 covers the total of 8. Channel 0 therefore carries eight scale factors
    // and channel 1 only four, with an intensity for the shared bands.
    p.total = 8;
    p.base = 4;
    p.stereo = 4;
    p.delay = 0;
    vixtest::hqa::RawBlock rb;
    rb.noise = 58; // every non-zero scale factor at resolution 1
    rb.values.assign(8, std::vector<std::vector<int>>(2, std::vector<int>(128, 0)));
    vixtest::hqa::ChannelFields a, b;
    a.scale.assign(8, 1);
    b.scale.assign(4, 0);
    b.deltaWidth = 0;
    b.intensity = {15};
    rb.channels = {a, b};
    // The four bits after the header are the first two codes of channel 0: "11" "11" (-1, -1).
    rb.values[0][0][0] = -1;
    rb.values[0][0][1] = -1;
    rb.values[0][0][6] = 1; // a shared band
    const Bytes block = vixtest::hqa::writeBlock(p, rb);
    Dec d(2);
    ASSERT_EQ(d.header(vixtest::hqa::header(p)), VIXHQA_OK);
    uint32_t used = 0;
    ASSERT_EQ(vixHqaDec_SetBlock(d.dec, block.data(), uint32_t(block.size()), nullptr, 0, &used), VIXHQA_OK);
    float o0[128], o1[128];
    float* outs[2] = {o0, o1};
    int32_t n = 0;
    // One call decodes one of the eight sub-frames, so the spectra inspected below belong to the
    // first, the only one given non-zero values.
    ASSERT_EQ(vixHqaDec_DecodeSamples(d.dec, outs, 2, 128, &n), VIXHQA_OK);
    EXPECT_EQ(d.dec->Channels[1]->Intensity[0], 15);
    // Resolution 1 everywhere: one step is scale[1] x 2/3. The two "11" codes are -1, -1; I(15) = 0 gives
    // the primary's shared band entirely (twice) to the secondary.
    const float unit = float(vixtest::hqa::scaleOf(1)) * float(2.0 / 3);
    // If the intensity of 15 took bits of its own, the codes after it would be read from the wrong
    // place and these two lines would not both be -1 step.
    EXPECT_FLOAT_EQ(d.dec->Channels[0]->Spectrum[0], -unit);
    EXPECT_FLOAT_EQ(d.dec->Channels[0]->Spectrum[1], -unit);
    EXPECT_EQ(d.dec->Channels[0]->Spectrum[6], 0.0f);
    EXPECT_FLOAT_EQ(d.dec->Channels[1]->Spectrum[6], 2 * unit);
    // The spectrum checks stop before the transform; the oracle covers the rest of the way to the
    // samples, for both channels.
    vixtest::hqa::Oracle oracle(p);
    auto ref = oracle.decode(block);
    for (int i = 0; i < 128; ++i)
    {
        EXPECT_NEAR(o0[i], ref[0][size_t(i)], 1e-6);
        EXPECT_NEAR(o1[i], ref[1][size_t(i)], 1e-6);
    }
}

TEST(HqaBlock, EncoderStreamsMatchTheOracle)
{
    struct Case
    {
        const char* what;
        Params p;
    };
    std::vector<Case> cases;
    {
        Params p;
        // push_back copies p, so changing it afterwards for the stereo case leaves the mono case
        // as it is.
        cases.push_back({"mono", p});
        p.channels = 2;
        p.total = 32;
        p.base = 20;
        p.stereo = 12;
        p.blockSize = 1400;
        cases.push_back({"stereo with intensity", p});
        Params six;
        six.channels = 6;
        six.total = 48;
        six.base = 16;
        // Base 16 and stereo 8 cover 24 of the 48 bands. The other 24 are not coded line by line
        // but fall into high-frequency groups of 6, four in all.
        six.stereo = 8;
        six.hfrSize = 6;
        six.blockSize = 2200;
        cases.push_back({"six channels with high-frequency groups", six});
        Params dec;
        dec.dec = true;
        dec.channels = 2;
        dec.total = 24;
        dec.base = 16;
        dec.stereo = 8;
        dec.blockSize = 1200;
        cases.push_back({"dec", dec});
    }
    for (Case& c : cases)
    {
        vixtest::hqa::Encoder enc(c.p);
        enc.deltaWidth = c.p.channels == 6 ? 6 : 3;
        auto blocks = enc.encode(sines(c.p.channels, 4000));
        // An empty block is how the encoder reports that it could not write one; decoding would
        // only hide that.
        for (const Bytes& b : blocks)
            ASSERT_FALSE(b.empty()) << c.what;
        Dec d(c.p.channels, 4000);
        ASSERT_EQ(d.header(vixtest::hqa::header(enc.p)), VIXHQA_OK) << c.what;
        auto got = d.run(blocks);
        // One oracle for the whole stream, fed in order: each block's first samples depend on the
        // overlap left by the block before.
        vixtest::hqa::Oracle oracle(enc.p);
        std::vector<std::vector<double>> ref(size_t(c.p.channels));
        for (const Bytes& b : blocks)
        {
            auto part = oracle.decode(b);
            for (size_t ch = 0; ch < ref.size(); ++ch)
                ref[ch].insert(ref[ch].end(), part[ch].begin(), part[ch].end());
        }
        double worst = 0;
        for (size_t ch = 0; ch < ref.size(); ++ch)
        {
            ASSERT_EQ(got[ch].size(), ref[ch].size()) << c.what;
            for (size_t i = 0; i < ref[ch].size(); ++i)
                worst = std::max(worst, std::fabs(double(got[ch][i]) - ref[ch][i]));
        }
        EXPECT_LT(worst, 1e-5) << c.what;
    }
}

TEST(HqaBlock, SineRoundTrip)
{
    Params p;
    vixtest::hqa::Encoder enc(p);
    std::vector<std::vector<float>> pcm(1);
    for (int i = 0; i < 48000 / 4; ++i)
        pcm[0].push_back(float(0.6 * std::sin(2 * M_PI * 1000 * i / 48000.0)));
    auto blocks = enc.encode(pcm);
    Dec d(1);
    ASSERT_EQ(d.header(vixtest::hqa::header(enc.p)), VIXHQA_OK);
    // Must follow the header and come before the first block. Skipping the encoder's delay and
    // limiting the length lines got[0][i] up with pcm[0][i]; one sample of shift would ruin the
    // error figure.
    vixHqaDec_SetRange(d.dec, enc.p.delay, int64_t(pcm[0].size()));
    auto got = d.run(blocks);
    ASSERT_EQ(got[0].size(), pcm[0].size());
    double err = 0, sig = 0;
    for (size_t i = 0; i < pcm[0].size(); ++i)
    {
        err += std::pow(double(got[0][i]) - pcm[0][i], 2);
        sig += std::pow(double(pcm[0][i]), 2);
    }
    EXPECT_GT(10 * std::log10(sig / err), 25.0);
}

TEST(HqaRange, SkipsAndRemaining)
{
    Params p;
    vixtest::hqa::Encoder enc(p);
    auto blocks = enc.encode(sines(1, 4096));
    const Bytes h = vixtest::hqa::header(enc.p);
    float buf[128];
    float* outs[1] = {buf};
    // Skip 1000 at a fresh block: sub-frames 1-6 read without output, 7 primes, 8 delivers 24.
    {
        Dec d(1);
        ASSERT_EQ(d.header(h), VIXHQA_OK);
        vixHqaDec_SetRange(d.dec, 1000, 100000);
        uint32_t used = 0;
        ASSERT_EQ(vixHqaDec_SetBlock(d.dec, blocks[0].data(), 1024, nullptr, 0, &used), VIXHQA_OK);
        std::vector<int32_t> produced;
        // 1000 is 7 * 128 + 104, so the eighth sub-frame gives 128 - 104 = 24 samples. The seventh
        // is dropped too but has to be decoded, since its overlap goes into the eighth.
        for (int i = 0; i < 8; ++i)
        {
            int32_t n = -1;
            ASSERT_EQ(vixHqaDec_DecodeSamples(d.dec, outs, 1, 128, &n), VIXHQA_OK);
            produced.push_back(n);
        }
        EXPECT_EQ(produced, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 24}));
        EXPECT_EQ(d.dec->State, 11);
    }
    // Skip 2100: the first block passes without its bits being read (its position stays at 0).
    {
        Dec d(1);
        ASSERT_EQ(d.header(h), VIXHQA_OK);
        // After the first block 2100 - 1024 = 1076 samples are still to be skipped. That is more
        // than one sub-frame, so nothing in the first block is needed to prime the overlap.
        vixHqaDec_SetRange(d.dec, 2100, 100000);
        uint32_t used = 0;
        ASSERT_EQ(vixHqaDec_SetBlock(d.dec, blocks[0].data(), 1024, nullptr, 0, &used), VIXHQA_OK);
        int32_t n = 0;
        for (int i = 0; i < 8; ++i)
            vixHqaDec_DecodeSamples(d.dec, outs, 1, 128, &n);
        // The state moves on to 11 as after a decoded block, although no bits were read; only the
        // skip counter shows what happened.
        EXPECT_EQ(d.dec->BitPos, 0);
        EXPECT_EQ(d.dec->State, 11);
        EXPECT_EQ(d.dec->Skip, 2100 - 1024);
    }
    // Remaining 100 with skip 0: one call, 100 samples, state 11.
    {
        Dec d(1);
        ASSERT_EQ(d.header(h), VIXHQA_OK);
        vixHqaDec_SetRange(d.dec, 0, 100);
        uint32_t used = 0;
        ASSERT_EQ(vixHqaDec_SetBlock(d.dec, blocks[0].data(), 1024, nullptr, 0, &used), VIXHQA_OK);
        int32_t n = 0, finished = 0;
        vixHqaDec_DecodeSamples(d.dec, outs, 1, 128, &n);
        // The sub-frame has 128 samples but only 100 remain in the range. State 11 also follows a
        // block that is merely used up, so IsFinished is what tells the end apart.
        EXPECT_EQ(n, 100);
        EXPECT_EQ(d.dec->State, 11);
        vixHqaDec_IsFinished(d.dec, &finished);
        EXPECT_TRUE(finished);
    }
    // Any skip gives the same samples as decoding everything and dropping them.
    Dec all(1);
    ASSERT_EQ(all.header(h), VIXHQA_OK);
    auto full = all.run(blocks);
    // The values lie around the sub-frame edge at 128 and the block edge at 1024. After a block, a
    // skip of 1100 leaves 76, less than a sub-frame, so the first block's end must still be
    // decoded for its overlap; 1153 leaves 129, just over one.
    for (int64_t skip : {1, 127, 128, 200, 257, 1100, 1200, 1153, 1500, 2049})
    {
        Dec d(1);
        ASSERT_EQ(d.header(h), VIXHQA_OK);
        vixHqaDec_SetRange(d.dec, skip, 1000);
        auto got = d.run(blocks);
        ASSERT_EQ(got[0].size(), 1000u) << skip;
        // Exact equality, because skipping may only leave out work that has no effect on the
        // samples delivered.
        for (size_t i = 0; i < 1000; ++i)
            ASSERT_EQ(got[0][i], full[0][size_t(skip) + i]) << "skip " << skip << " sample " << i;
    }
}

TEST(HqaBlock, CorruptBlocksStayInside)
{
    // Random bytes with a valid sync and CRC: decoded to the end without reading outside the block.
    Params p;
    p.channels = 2;
    p.total = 128;
    p.base = 60;
    p.stereo = 40;
    // Base and stereo take 100 of the 128 bands. The remaining 28 do not divide by 3, so the last
    // group is a partial one: nine full groups and one band.
    p.hfrSize = 3;
    p.blockSize = 300;
    // The same decoder takes all 50 blocks, so whatever one damaged block leaves behind is carried
    // into the next.
    Dec d(2);
    ASSERT_EQ(d.header(vixtest::hqa::header(p)), VIXHQA_OK);
    // A fixed seed with unsigned arithmetic, which wraps by definition, gives the same bytes on
    // each run, so a failing round can be repeated.
    uint32_t seed = 7;
    for (int round = 0; round < 50; ++round)
    {
        Bytes b(300);
        for (auto& v : b)
            v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
        b[0] = b[1] = 0xFF;
        // Drops the last two random bytes to make room for the CRC, which brings the block back to
        // the 300 bytes named in the header.
        b.resize(298);
        vixtest::hqa::put(b, vixtest::hqa::crc16(b.data(), b.size()), 2);
        // run() also expects an OK from each decode call, so damaged contents must still yield
        // eight full sub-frames, 1024 samples a channel.
        auto out = d.run({b});
        for (const auto& ch : out)
            ASSERT_EQ(ch.size(), 1024u);
    }
}

} // namespace
