// The APX decoder: header analysis, coefficients, both decode paths against the sample-by-sample oracle.
#include "tests/vix/support/ErrorRecorder.h"
#include "tools/vxm/ApxCodec.h"
#include "vix/audio/VixApxDec.h"

#include <gtest/gtest.h>

#include <bit>

namespace
{

using vixtest::apx::Bytes;

// Builds a decoder from the parsed header values. The reset comes first so that it cannot wipe
// what the later calls store. The loop indexes Hist1 and Hist2 by channel, so NumChannels must
// stay within their eight slots. A test only has to fill the count, cutoff, rate and histories;
// the remaining header fields are not read here.
VixApxDecoder setUp(const VixApxHeaderInfo& info)
{
    VixApxDecoder dec;
    vixApxDec_Reset(&dec);
    vixApxDec_SetNumChannels(&dec, info.NumChannels);
    vixApxDec_CalcCoefficients(&dec, info.CutoffFrequency, info.SamplingRate);
    for (uint32_t c = 0; c < info.NumChannels; ++c)
        vixApxDec_SetHistory(&dec, c, info.Hist1[c], info.Hist2[c]);
    return dec;
}

// One 18-byte block per channel: the big-endian value 0x8001 where a scale would stand, then 16
// zero bytes. Two channels give 36 bytes, one complete frame, so the decoder has to stop on the
// value itself and not because input ran out.
Bytes endFrame(int channels)
{
    Bytes b;
    for (int c = 0; c < channels; ++c)
    {
        b.push_back(0x80);
        b.push_back(0x01);
        b.resize(b.size() + 16, 0);
    }
    return b;
}

// Coef1 and Coef2 are integers scaled by 4096 and tied to each other: c2 is minus the square of
// half of c1. At 48000 Hz, 7400 / 4096 / 2 is 0.9033, its square is 0.816, and times 4096 that
// gives 3342.
TEST(ApxCoefficients, FiveHundredHertzAtTheCommonRates)
{
    struct Case
    {
        uint32_t rate;
        int16_t c1, c2;
    } cases[] = {{48000, 7400, -3342}, {44100, 7334, -3283}, {32000, 7034, -3020}, {22050, 6569, -2634}};
    for (const Case& c : cases)
    {
        VixApxDecoder dec;
        vixApxDec_Reset(&dec);
        vixApxDec_CalcCoefficients(&dec, 500, c.rate);
        EXPECT_EQ(dec.Coef1, c.c1) << c.rate;
        EXPECT_EQ(dec.Coef2, c.c2) << c.rate;
        // The matrix comes from the stored integers: row hist1 starts at c1, row x3 is the identity column.
        EXPECT_EQ(dec.Matrix[0][0], float(c.c1) / 4096.0f);
        // Matrix rows are inputs (hist1, hist2, x0 to x3) and columns are the four output samples
        // of a group. Dividing by 4096, a power of two, loses nothing in float, so exact equality
        // can be asked for.
        EXPECT_EQ(dec.Matrix[1][0], float(c.c2) / 4096.0f);
        EXPECT_EQ(dec.Matrix[5][3], 1.0f);
        // Input x3 belongs to the fourth sample of its group, so it must not reach the first:
        // column 3 holds 1 and column 0 holds 0.
        EXPECT_EQ(dec.Matrix[5][0], 0.0f);
    }
    // No rate: no number to truncate, so no prediction rather than an undefined conversion.
    VixApxDecoder dec;
    vixApxDec_Reset(&dec);
    vixApxDec_CalcCoefficients(&dec, 500, 0);
    EXPECT_EQ(dec.Coef1, 0);
    EXPECT_EQ(dec.Coef2, 0);
}

// Three headers are parsed in turn, each with a different loop block position or length. The
// return value is the header's size, where the audio blocks begin, so comparing it with b.size()
// also checks the stored length.
TEST(ApxHeader, VersionsHistoriesLoopAndInformation)
{
    vixtest::apx::HeaderFields v3;
    v3.version = 3;
    v3.channels = 2;
    v3.totalSamples = 4800;
    v3.loop.count = 1;
    v3.loop.alignment = -5;
    v3.loop.type = 7;
    v3.loop.startSample = 100;
    v3.loop.startByte = 200;
    v3.loop.endSample = 300;
    v3.loop.endByte = 400;
    Bytes b = vixtest::apx::header(v3);
    VixApxHeaderInfo info{};
    info.Hist1[0] = 99; // version 3 clears channels 0 and 1
    info.Hist1[2] = 77; // and leaves the others
    ASSERT_EQ(vixApxDec_AnalyzeHeader(b.data(), uint32_t(b.size()), &info), b.size());
    EXPECT_STREQ(vixApxDec_GetBanner(), "\nVIX APX Decoder/PCx64 Ver.1.00.08 Build:Jun  1 2016 13:17:50\n");
    EXPECT_EQ(info.Version, 3);
    EXPECT_EQ(info.EncodingType, 3);
    EXPECT_EQ(info.BlockSize, 18);
    EXPECT_EQ(info.BitsPerSample, 4);
    EXPECT_EQ(info.NumChannels, 2);
    EXPECT_EQ(info.SamplingRate, 48000u);
    EXPECT_EQ(info.TotalSamples, 4800u);
    // An 18-byte block is 2 bytes of scale and 16 bytes of 4-bit codes: 16 * 8 / 4 = 32 samples.
    EXPECT_EQ(info.SamplesPerBlock, 32u);
    EXPECT_EQ(info.CutoffFrequency, 500);
    EXPECT_EQ(info.Hist1[0], 0);
    EXPECT_EQ(info.Hist1[2], 77);
    EXPECT_EQ(info.LoopAlignment, -5); // from offset 20
    EXPECT_EQ(info.LoopCount, 1);
    EXPECT_EQ(info.LoopType, 7);
    EXPECT_EQ(info.LoopStartSample, 100u);
    EXPECT_EQ(info.LoopStartByte, 200u);
    EXPECT_EQ(info.LoopEndSample, 300u);
    EXPECT_EQ(info.LoopEndByte, 400u);
    EXPECT_EQ(std::memcmp(info.AinfId, "test", 4), 0); // after the 24-byte loop block
    EXPECT_EQ(info.AinfValue, 0x1234);
    EXPECT_EQ(info.AinfValue2, 0x5678);
    EXPECT_EQ(info.AinfValue3, 0x9ABC);

    // Version 4, three channels: histories at 24, 28, 32 and the loop block at 36.
    vixtest::apx::HeaderFields v4;
    v4.channels = 3;
    v4.hist1 = {100, -200, 300};
    v4.hist2 = {-1, 2, -32768};
    v4.loop.count = 2; // not exactly 1: the start and end values are not read
    v4.loop.alignment = 9;
    v4.loop.startSample = 1234;
    b = vixtest::apx::header(v4);
    ASSERT_EQ(vixtest::apx::loopOffset(v4), 36u);
    // A fresh structure matters here: the version 3 header left LoopStartSample at 100, which
    // would hide whether this parse leaves that field alone.
    info = VixApxHeaderInfo{};
    ASSERT_EQ(vixApxDec_AnalyzeHeader(b.data(), uint32_t(b.size()), &info), b.size());
    EXPECT_EQ(info.Version, 4);
    EXPECT_EQ(info.Hist1[1], -200);
    EXPECT_EQ(info.Hist1[2], 300);
    EXPECT_EQ(info.Hist2[2], -32768);
    EXPECT_EQ(info.LoopAlignment, 9);
    EXPECT_EQ(info.LoopCount, 2);
    EXPECT_EQ(info.LoopStartSample, 0u);
    EXPECT_EQ(info.AinfValue, 0x1234);

    // Loop count 0: the information chunk follows 4 bytes after the loop block's start.
    v4.loop = {};
    // With a count of 0 the alignment is still read. The loop block shrinks to its first 4 bytes,
    // 36 to 39, and the information chunk is expected at 40 instead of 60.
    v4.loop.alignment = 3;
    b = vixtest::apx::header(v4);
    info = VixApxHeaderInfo{};
    ASSERT_EQ(vixApxDec_AnalyzeHeader(b.data(), uint32_t(b.size()), &info), b.size());
    EXPECT_EQ(info.LoopCount, 0);
    EXPECT_EQ(info.LoopAlignment, 3);
    EXPECT_EQ(info.AinfValue3, 0x9ABC);
}

// Each case spoils one byte of a good header or passes a shorter size, and a return of 0 means
// refused.
TEST(ApxHeader, RefusalsAndBytesThatEndEarly)
{
    vixtest::apx::HeaderFields fields;
    const Bytes good = vixtest::apx::header(fields);
    struct Case
    {
        const char* what;
        size_t at;
        uint8_t value;
        // 0 stands for the full header size; another value is passed to the parser as it is.
        uint32_t size;
    } cases[] = {
        {"magic", 0, 0x81, 0},
        {"length below 16", 3, 15, 0},
        {"negative length", 2, 0x80, 0},
        {"under 20 bytes", 0, 0x80, 19},
        {"size below the data offset", 0, 0x80, uint32_t(good.size() - 1)},
    };
    for (const Case& c : cases)
    {
        Bytes b = good;
        b[c.at] = c.value;
        // The length is big-endian at offsets 2 and 3, so a low byte of 15 only means 15 when the
        // high byte is 0. The std::string makes this a comparison of text; two const char pointers
        // would compare addresses.
        if (c.what == std::string("length below 16")) b[2] = 0;
        VixApxHeaderInfo info{};
        info.Version = 9;
        EXPECT_EQ(vixApxDec_AnalyzeHeader(b.data(), c.size ? c.size : uint32_t(b.size()), &info), 0u) << c.what;
    }
    // A version 4 header with eight channels given too few bytes for its histories keeps what fits.
    fields.channels = 8;
    fields.hist1 = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes b = vixtest::apx::header(fields);
    VixApxHeaderInfo info{};
    EXPECT_EQ(vixApxDec_AnalyzeHeader(b.data(), 36, &info), 0u); // below the data offset
    EXPECT_EQ(info.Hist1[2], 0);
    // Eight histories of 4 bytes fill offsets 24 to 55, so the last channel's pair is only reached
    // with the full size.
    EXPECT_EQ(vixApxDec_AnalyzeHeader(b.data(), uint32_t(b.size()), &info), b.size());
    EXPECT_EQ(info.Hist1[7], 8);
    // 200 channels: only the eight slots there are are filled; nothing is written past them.
    b[7] = 200;
    info = VixApxHeaderInfo{};
    // The result does not change with the channel count: it comes from the length stored in the
    // header, which still describes eight channels.
    EXPECT_EQ(vixApxDec_AnalyzeHeader(b.data(), uint32_t(b.size()), &info), b.size());
    EXPECT_EQ(info.NumChannels, 200);
    EXPECT_EQ(info.Hist1[7], 8);
}

// A frame is one 18-byte block per channel, here 36 bytes for 32 samples a channel, and both paths
// work in whole frames only. The cases set the request, the output capacity and the input length
// against that unit.
TEST(ApxDecode, FramingEdges)
{
    const uint32_t channels = 2;
    vixtest::apx::Encoder enc(500, 48000, channels);
    auto pcm = vixtest::apx::signal(channels, 96, 48000);
    Bytes data = enc.frames(pcm, false); // three frames
    VixApxHeaderInfo info{};
    info.NumChannels = channels;
    info.CutoffFrequency = 500;
    info.SamplingRate = 48000;
    std::vector<int16_t> o16[2] = {std::vector<int16_t>(256), std::vector<int16_t>(256)};
    std::vector<float> of[2] = {std::vector<float>(256), std::vector<float>(256)};
    int16_t* out16[2] = {o16[0].data(), o16[1].data()};
    float* outf[2] = {of[0].data(), of[1].data()};

    struct Case
    {
        const char* what;
        Bytes data;
        // The request rounds up to whole frames while capacity and input round down. A request of
        // 33 gives two frames, 64 samples and 72 bytes; a capacity of 63 has room for one frame
        // only, 32 samples and 36 bytes.
        uint32_t requested, capacity, samples, consumed;
    } cases[] = {
        {"end value first", endFrame(2), 64, 256, 0, 0},
        {"request 1, capacity 64", data, 1, 64, 32, 36},
        {"one and a half frames", Bytes(data.begin(), data.begin() + 54), 256, 256, 32, 36},
        {"capacity 63", data, 256, 63, 32, 36},
        {"request 33", data, 33, 256, 64, 72},
        {"end in the second frame",
         [&] {
             Bytes b(data.begin(), data.begin() + 54);
             b[36] = 0x80; // channel 1 of frame 1 has already been... channel 0 of frame 1 ends it
             return b;
         }(),
         256, 256, 32, 36},
    };
    for (const Case& c : cases)
    {
        for (int path = 0; path < 2; ++path)
        {
            // Decoding moves the histories on, so each path and case starts from its own decoder.
            VixApxDecoder dec = setUp(info);
            // A value no case expects, so that a result of 0 proves the decoder wrote it.
            uint32_t consumed = 99;
            const uint32_t n =
                path ? vixApxDec_DecodeFloat32(&dec, c.requested, c.data.data(), uint32_t(c.data.size()), &consumed,
                                               channels, outf, c.capacity)
                     : vixApxDec_DecodeInt16(&dec, c.requested, c.data.data(), uint32_t(c.data.size()), &consumed,
                                             channels, out16, c.capacity);
            EXPECT_EQ(n, c.samples) << c.what << " path " << path;
            EXPECT_EQ(consumed, c.consumed) << c.what << " path " << path;
        }
    }
}

TEST(ApxDecode, SaturationAndTheUnclampedFloatPath)
{
    // Largest scale, nibbles all +7 then all -8: the recurrence runs far past full scale.
    Bytes block = {0x1F, 0xFF};
    // Scale bits 0x1FFF plus 1 give a step of 8192. With empty histories the first +7 code is
    // already 7 * 8192 = 57344, beyond 32767, so the integer path has to clamp from the first
    // sample on.
    for (int i = 0; i < 8; ++i)
        block.push_back(0x77);
    for (int i = 0; i < 8; ++i)
        block.push_back(0x88);
    VixApxHeaderInfo info{};
    info.NumChannels = 1;
    info.CutoffFrequency = 500;
    info.SamplingRate = 48000;
    VixApxDecoder dec = setUp(info);
    int16_t o16[32];
    int16_t* out16[1] = {o16};
    uint32_t consumed = 0;
    ASSERT_EQ(vixApxDec_DecodeInt16(&dec, 32, block.data(), 18, &consumed, 1, out16, 32), 32u);
    EXPECT_EQ(*std::max_element(o16, o16 + 32), 32767);
    EXPECT_EQ(*std::min_element(o16, o16 + 32), -32768);

    // The integer pass left its last samples in the histories; both paths must start from the same
    // state to be compared with one oracle run.
    dec = setUp(info);
    float of[32];
    float* outf[1] = {of};
    ASSERT_EQ(vixApxDec_DecodeFloat32(&dec, 32, block.data(), 18, &consumed, 1, outf, 32), 32u);
    // Float output takes 32768 as 1.0, so the first sample alone is 57344 / 32768 = 1.75. A clamp
    // to 1.0 in this path would fail here.
    EXPECT_GT(*std::max_element(of, of + 32), 1.5f);
    EXPECT_LT(*std::min_element(of, of + 32), -1.5f);
    std::vector<std::vector<int16_t>> ints(1);
    std::vector<std::vector<double>> floats(1);
    vixtest::apx::Oracle oracle(500, 48000, 1);
    oracle.decode(block.data(), block.size(), &ints, &floats);
    // Far outside full scale the float sums cancel: the tolerance is relative to the block's peak.
    double peak = 0;
    for (double v : floats[0])
        peak = std::max(peak, std::fabs(v));
    for (int i = 0; i < 32; ++i)
    {
        EXPECT_EQ(o16[i], ints[0][size_t(i)]) << i;
        EXPECT_NEAR(of[i], floats[0][size_t(i)], 1e-5 * peak) << i;
    }
}

// The oracle reads the whole stream at once while the decoders get it in pieces, so a match also
// shows that the histories survive from one call to the next.
TEST(ApxDecode, EncoderStreamsMatchTheOracle)
{
    struct Case
    {
        int channels;
        uint32_t rate;
        uint16_t cutoff;
        std::vector<int16_t> h1, h2;
        uint32_t piece; // bytes per decode call (whole frames or not)
    } cases[] = {
        {1, 48000, 500, {}, {}, 18 * 7},
        {2, 44100, 500, {1000, -1000}, {500, -500}, 1000},
        {3, 32000, 500, {-3000, 0, 3000}, {30, 40, 50}, 36 * 3 + 5},
        {8, 22050, 1000, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}, 4096},
    };
    for (const Case& c : cases)
    {
        // A whole number of 32-sample frames, so the encoder has nothing to pad and the counts
        // below can be compared with n exactly.
        const size_t n = 32 * 150;
        auto pcm = vixtest::apx::signal(c.channels, n, c.rate);
        vixtest::apx::Encoder enc(c.cutoff, c.rate, c.channels, c.h1, c.h2);
        const Bytes data = enc.frames(pcm, true);
        std::vector<std::vector<int16_t>> ints(size_t(c.channels));
        std::vector<std::vector<double>> floats(size_t(c.channels));
        vixtest::apx::Oracle oracle(c.cutoff, c.rate, c.channels, c.h1, c.h2);
        ASSERT_EQ(oracle.decode(data.data(), data.size(), &ints, &floats), n);

        VixApxHeaderInfo info{};
        info.NumChannels = uint8_t(c.channels);
        info.CutoffFrequency = c.cutoff;
        info.SamplingRate = c.rate;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            // The first case lists no histories; missing entries count as 0, matching the empty
            // vectors given to the encoder and the oracle.
            info.Hist1[ch] = size_t(ch) < c.h1.size() ? c.h1[size_t(ch)] : 0;
            info.Hist2[ch] = size_t(ch) < c.h2.size() ? c.h2[size_t(ch)] : 0;
        }
        // Each path advances its own histories, so the two cannot share a decoder.
        VixApxDecoder d16 = setUp(info), df = setUp(info);
        // Two spare frames: a decoder that ran past the end frame would show up as a wrong count,
        // not as a write outside the vectors.
        std::vector<std::vector<int16_t>> o16(size_t(c.channels), std::vector<int16_t>(n + 64));
        std::vector<std::vector<float>> of(size_t(c.channels), std::vector<float>(n + 64));
        size_t at = 0, got16 = 0, gotf = 0;
        while (at < data.size())
        {
            const uint32_t piece = uint32_t(std::min<size_t>(c.piece, data.size() - at));
            std::vector<int16_t*> p16;
            std::vector<float*> pf;
            for (int ch = 0; ch < c.channels; ++ch)
            {
                p16.push_back(o16[size_t(ch)].data() + got16);
                pf.push_back(of[size_t(ch)].data() + gotf);
            }
            uint32_t used16 = 0, usedf = 0;
            // One capacity serves both paths because the check on used16 and usedf keeps them at
            // the same frame.
            const uint32_t cap = uint32_t(n + 64 - got16);
            // The integer call passes 0 as its channel count and must still decode the channels
            // set up in d16; the float call names the count.
            got16 += vixApxDec_DecodeInt16(&d16, cap, data.data() + at, piece, &used16, 0, p16.data(), cap);
            gotf += vixApxDec_DecodeFloat32(&df, cap, data.data() + at, piece, &usedf, uint32_t(c.channels),
                                            pf.data(), cap);
            ASSERT_EQ(used16, usedf);
            if (used16 == 0) break; // the end frame, or a piece shorter than a frame
            // Advance by what was used, not by the piece. For two channels a piece of 1000 bytes
            // holds 27 frames, 972 bytes, and the other 28 bytes must be offered again at the
            // start of the next piece.
            at += used16;
        }
        ASSERT_EQ(got16, n);
        ASSERT_EQ(gotf, n);
        double worst = 0;
        for (int ch = 0; ch < c.channels; ++ch)
            for (size_t i = 0; i < n; ++i)
            {
                ASSERT_EQ(o16[size_t(ch)][i], ints[size_t(ch)][i]) << "channel " << ch << " sample " << i;
                worst = std::max(worst, std::fabs(double(of[size_t(ch)][i]) - floats[size_t(ch)][i]));
            }
        // The integers must match exactly; the float path may be off by 1e-5, about a third of one
        // 16-bit step (1 / 32768 is 3.05e-5).
        EXPECT_LT(worst, 1e-5) << c.channels << " channels";
        // The encoder's stream follows the input closely: the decoder gives a faithful signal.
        double err = 0, sig = 0;
        for (size_t i = 0; i < n; ++i)
        {
            err += std::pow(double(o16[0][i]) - pcm[0][i], 2);
            sig += std::pow(double(pcm[0][i]), 2);
        }
        // 25 dB means the error's power is below about 1/316 of the signal's. Only channel 0 is
        // measured.
        EXPECT_GT(10 * std::log10(sig / err), 25.0);
    }
}

// The float path's body against a scalar twin of the same matrix arithmetic, sample by sample.
TEST(ApxDecode, FloatBodyEqualsItsScalarTwin)
{
    const int channels = 2;
    auto pcm = vixtest::apx::signal(channels, 32 * 40, 44100, 20000);
    vixtest::apx::Encoder enc(700, 44100, channels);
    const Bytes data = enc.frames(pcm, false);
    VixApxHeaderInfo info{};
    info.NumChannels = channels;
    info.CutoffFrequency = 700;
    info.SamplingRate = 44100;
    // Different non-zero histories per channel, so that mixing up channels or the two history
    // slots changes the first output.
    info.Hist1[0] = 1234;
    info.Hist2[1] = -4321;
    VixApxDecoder dec = setUp(info);
    // Taken before decoding: the twin needs the starting histories, which the call below
    // overwrites in dec.
    const VixApxDecoder start = dec;
    std::vector<float> o[2] = {std::vector<float>(32 * 40), std::vector<float>(32 * 40)};
    float* outs[2] = {o[0].data(), o[1].data()};
    uint32_t used = 0;
    ASSERT_EQ(vixApxDec_DecodeFloat32(&dec, 32 * 40, data.data(), uint32_t(data.size()), &used, channels, outs,
                                      32 * 40),
              32u * 40);

    // Given as a bit pattern because the comparison below is bit for bit.
    const float bias = std::bit_cast<float>(uint32_t(0x36000100));
    const auto& m = start.Matrix;
    for (int c = 0; c < channels; ++c)
    {
        float h1 = start.FloatHist[c][0], h2 = start.FloatHist[c][1];
        for (int f = 0; f < 40; ++f)
        {
            // Blocks alternate by channel within a frame: frame 1 of channel 1 is block 1 * 2 + 1
            // = 3, at byte 54.
            const uint8_t* b = data.data() + size_t(f * channels + c) * 18;
            // The low 13 bits plus 1 give a step from 1 to 8192, so a stored 0 still has a step.
            const float scale = float(((b[0] << 8 | b[1]) & 0x1FFF) + 1) * 3.0517578e-5f;
            for (int g = 0; g < 8; ++g)
            {
                float x[4];
                // Two codes share a byte after the 2-byte scale: for g = 1, j = 3 the code index
                // is 7, found in byte 2 + 7 / 2 = 5.
                for (int j = 0; j < 4; ++j)
                    x[j] = scale * float(vixtest::apx::Oracle::nib(b[2 + (g * 4 + j) / 2], g * 4 + j));
                float y[4];
                for (int k = 0; k < 4; ++k)
                {
                    // Float addition depends on its order. The inputs and the histories are summed
                    // separately and joined last; regrouping these statements can change the last
                    // bit and break the comparison.
                    float xs = m[2][k] * x[0];
                    xs = xs + m[3][k] * x[1];
                    xs = xs + m[4][k] * x[2];
                    xs = xs + m[5][k] * x[3];
                    float hs = m[0][k] * h1;
                    hs = hs + m[1][k] * h2;
                    y[k] = hs + xs;
                    ASSERT_EQ(std::bit_cast<uint32_t>(y[k]),
                              std::bit_cast<uint32_t>(o[c][size_t(f * 32 + g * 4 + k)]))
                        << "channel " << c << " frame " << f << " sample " << g * 4 + k;
                }
                // The histories change only after the four outputs are done, since each of them is
                // computed from the values at the start of the group. h1 is the newer sample.
                h1 = y[3];
                h2 = y[2];
            }
            // The bias is added once per frame and to the histories only: the samples already
            // output stay free of it, and the next frame's first group is the first to feel it.
            h1 += bias;
            h2 += bias;
        }
    }
}

TEST(ApxDecode, ChannelCountsThatDoNotMatch)
{
    vixtest::ErrorRecorder errors;
    VixApxDecoder dec;
    vixApxDec_Reset(&dec);
    vixApxDec_SetNumChannels(&dec, 2);
    vixApxDec_SetNumChannels(&dec, 9); // refused: stays 2
    vixApxDec_SetNumChannels(&dec, 0);
    EXPECT_EQ(dec.NumChannels, 2);
    // Four frames for two channels. The scale 0x1111 has its top bit clear, unlike the end value,
    // so the bytes themselves give no reason to stop.
    Bytes data(36 * 4, 0x11);
    float buf[128];
    float* outs[2] = {buf, buf + 64};
    uint32_t used = 7;
    // One channel is announced to a decoder set up for two: the call must return 0, overwrite the
    // 7 in used and report the coded error.
    EXPECT_EQ(vixApxDec_DecodeFloat32(&dec, 64, data.data(), uint32_t(data.size()), &used, 1, outs, 64), 0u);
    EXPECT_EQ(used, 0u);
    EXPECT_TRUE(errors.sawCoded("E05122201A"));

    // A state without a channel count decodes nothing rather than dividing by it.
    VixApxDecoder none;
    vixApxDec_Reset(&none);
    int16_t b16[64];
    int16_t* o16[1] = {b16};
    EXPECT_EQ(vixApxDec_DecodeInt16(&none, 64, data.data(), uint32_t(data.size()), &used, 1, o16, 64), 0u);
    // The count passed here equals the decoder's own 0, so a mismatch check alone would let this
    // call through.
    EXPECT_EQ(vixApxDec_DecodeFloat32(&none, 64, data.data(), uint32_t(data.size()), &used, 0, outs, 64), 0u);
}

} // namespace
