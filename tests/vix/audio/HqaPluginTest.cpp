// The HQA codec plug-in (start position, loop, following streams) and the VixAplugin framing over joints.
#include "tests/vix/support/AdecRig.h"
#include "tests/vix/support/ErrorRecorder.h"
#include "tools/vxm/HqaCodec.h"
#include "tools/vxm/VxmWriter.h"
#include "vix/audio/VixAdec.h"
#include "vix/audio/VixHqaPlugin.h"
#include "vix/vxm/VixVxf.h"

#include <gtest/gtest.h>

namespace
{

using vixtest::hqa::Bytes;
using vixtest::hqa::Params;

std::vector<std::vector<float>> tone(int channels, size_t n)
{
    std::vector<std::vector<float>> pcm(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        for (size_t i = 0; i < n; ++i)
            pcm[size_t(c)].push_back(float(0.4 * std::sin(2 * M_PI * (700 + 300 * c) * double(i) / 48000)));
    return pcm;
}

struct Stream
{
    Params p;
    Bytes header;
    std::vector<Bytes> blocks;
    std::vector<std::vector<double>> decoded; // oracle output of every block, delay included
};

Stream makeStream(Params p, size_t samples)
{
    Stream s;
    vixtest::hqa::Encoder enc(p);
    s.blocks = enc.encode(tone(p.channels, samples));
    s.p = enc.p;
    s.p.padding = uint16_t(s.p.blockCount * 1024 - samples - s.p.delay);
    s.header = vixtest::hqa::header(s.p);
    vixtest::hqa::Oracle oracle(s.p);
    s.decoded.resize(size_t(p.channels));
    for (const Bytes& b : s.blocks)
    {
        auto part = oracle.decode(b);
        for (size_t c = 0; c < part.size(); ++c)
            s.decoded[c].insert(s.decoded[c].end(), part[c].begin(), part[c].end());
    }
    return s;
}

struct Plugin
{
    std::vector<uint8_t> work;
    VixHqaPlugin* plugin = nullptr;
    explicit Plugin(uint32_t channels)
    {
        VixHqaPluginConfig config{0x20002, channels, 48000};
        uint32_t size = 0;
        EXPECT_EQ(vixHqaPlugin_CalcWorkSize(&config, &size), 0);
        work.resize(size);
        EXPECT_EQ(vixHqaPlugin_Create(&config, work.data(), 0, &plugin), 0);
    }
    ~Plugin() { vixHqaPlugin_Destroy(plugin); }

    // Feeds bytes from at on, calling Decode until nothing moves; returns samples per channel.
    std::vector<std::vector<float>> feed(const Bytes& bytes, size_t& at, int channels, size_t maxSamples = 1 << 20)
    {
        std::vector<std::vector<float>> out(static_cast<size_t>(channels));
        std::vector<std::vector<float>> buf(static_cast<size_t>(channels), std::vector<float>(1024));
        std::vector<float*> ptrs;
        for (auto& b : buf)
            ptrs.push_back(b.data());
        for (int idle = 0; idle < 3 && out[0].size() < maxSamples;)
        {
            uint32_t used = 0;
            int32_t n = 0;
            vixHqaPlugin_Decode(plugin, bytes.data() + at, uint32_t(bytes.size() - at), nullptr, 0, ptrs.data(), 1024,
                                &used, &n);
            at += used;
            for (size_t c = 0; c < out.size(); ++c)
                out[c].insert(out[c].end(), buf[c].begin(), buf[c].begin() + n);
            idle = (used == 0 && n == 0) ? idle + 1 : 0;
        }
        return out;
    }
};

Bytes concat(const Stream& s, size_t fromBlock = 0, bool withHeader = true)
{
    Bytes all = withHeader ? s.header : Bytes{};
    for (size_t b = fromBlock; b < s.blocks.size(); ++b)
        all.insert(all.end(), s.blocks[b].begin(), s.blocks[b].end());
    return all;
}

TEST(HqaPlugin, TableSizesAndAnalysis)
{
    const VixHqaPluginInterface* table = nullptr;
    ASSERT_EQ(vixHqaPlugin_GetInterface(&table), 0);
    EXPECT_EQ(table->Unused, nullptr);
    EXPECT_EQ(table->Decode, &vixHqaPlugin_Decode);
    EXPECT_EQ(table->DisableLoop, &vixHqaPlugin_DisableLoop);
    const char* text = nullptr;
    table->GetVersionString(&text);
    EXPECT_STREQ(text, "HQA Codec Plugin Ver.1.04.01");
    VixHqaPluginConfig config{0x20002, 2, 48000};
    uint32_t size = 0;
    table->CalcWorkSize(&config, &size);
    EXPECT_EQ(size, 2u * 3584 + 1064);

    Params p;
    p.channels = 2;
    p.blockCount = 100;
    p.delay = 960;
    p.padding = 300;
    p.blockSize = 512;
    p.loop = true;
    p.loopStart = 3;
    p.loopEnd = 9;
    p.loopOffset = 10;
    p.loopPadding = 20;
    p.rva = true;
    p.volume = 0.25f;
    p.ath = true;
    const Bytes h = vixtest::hqa::header(p);
    VixHqaStreamInfo info;
    uint32_t headerSize = 0;
    ASSERT_EQ(vixHqaPlugin_AnalyzeHeader(h.data(), uint32_t(h.size()), 0, 0, &info, &headerSize), 0);
    const int32_t hs = int32_t(h.size());
    EXPECT_EQ(headerSize, h.size());
    EXPECT_EQ(info.Codec, 3);
    EXPECT_EQ(info.NumChannels, 2);
    EXPECT_EQ(info.TotalSamples, 100 * 1024 - 960 - 300);
    EXPECT_EQ(info.BitRate, 48000 * 512 / 128);
    EXPECT_EQ(info.LoopFlag, -1);
    EXPECT_EQ(info.LoopStartByte, 3 * 512 + hs);
    EXPECT_EQ(info.LoopEndByte, 10 * 512 + hs);
    EXPECT_EQ(info.LoopStartSample, 3 * 1024 + 10 - 960);
    EXPECT_EQ(info.LoopEndSample, 10 * 1024 - 20 - 960);
    EXPECT_EQ(info.Volume, 0.25f);
    EXPECT_EQ(info.BlockSize, 512);
    EXPECT_EQ(info.SamplesPerBlock, 1024);
    // Given 64 bytes: the loop chunk (46..61) is read, the volume chunk (62..69) runs past them and is absent.
    ASSERT_EQ(vixHqaPlugin_AnalyzeHeader(h.data(), 64, 0, 0, &info, &headerSize), 0);
    EXPECT_EQ(info.LoopFlag, -1);
    EXPECT_EQ(info.Volume, 1.0f);
    EXPECT_EQ(vixHqaPlugin_AnalyzeHeader(h.data(), 63, 0, 0, &info, &headerSize), -2);
    Bytes notHqa = h;
    notHqa[24] = 'x';
    EXPECT_EQ(vixHqaPlugin_AnalyzeHeader(notHqa.data(), uint32_t(notHqa.size()), 0, 0, &info, &headerSize), -2);
    // A huge block count: the 32-bit total wraps instead of overflowing.
    Bytes huge = h;
    huge[16] = 0xFF;
    ASSERT_EQ(vixHqaPlugin_AnalyzeHeader(huge.data(), uint32_t(huge.size()), 0, 0, &info, &headerSize), 0);
    EXPECT_EQ(info.TotalSamples, int32_t(uint32_t(uint64_t(0xFF000064) * 1024 - 1260)));
}

TEST(HqaPlugin, WholeStreamStartPositionsAndCapacity)
{
    const Params p = vixtest::hqa::stereoWithIntensity();
    const Stream s = makeStream(p, 5000);
    const Bytes all = concat(s);
    {
        Plugin pl(2);
        float buf[2][1024];
        float* outs[2] = {buf[0], buf[1]};
        uint32_t used = 9;
        int32_t n = 9;
        EXPECT_EQ(vixHqaPlugin_Decode(pl.plugin, all.data(), uint32_t(all.size()), nullptr, 0, outs, 127, &used, &n), 0);
        EXPECT_EQ(used, 0u);
        EXPECT_EQ(n, 0);
        size_t at = 0;
        auto got = pl.feed(all, at, 2);
        ASSERT_EQ(got[0].size(), 5000u);
        EXPECT_EQ(at, all.size());
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < 5000; ++i)
                ASSERT_NEAR(got[c][i], s.decoded[c][i + p.delay], 1e-5) << i;
    }
    // A start position: the caller feeds from the block holding it.
    for (int32_t start : {1, 1000, 2500})
    {
        Plugin pl(2);
        vixHqaPlugin_SetStartSample(pl.plugin, start);
        size_t at = 0;
        pl.feed(s.header, at, 2);
        ASSERT_EQ(at, s.header.size());
        const Bytes rest = concat(s, size_t(start / 1024), false);
        at = 0;
        auto got = pl.feed(rest, at, 2);
        ASSERT_EQ(got[0].size(), size_t(5000 - start)) << start;
        // The first block decoded has no overlap from the one before: compare from its second sub-frame on.
        const size_t firstBlockStart = size_t(start / 1024) * 1024;
        for (size_t i = 0; i < got[0].size(); ++i)
        {
            const size_t streamPos = size_t(start) + i + p.delay;
            if (streamPos < firstBlockStart + 128) continue;
            ASSERT_NEAR(got[0][i], s.decoded[0][streamPos], 1e-5) << start << " " << i;
        }
    }
}

TEST(HqaPlugin, LoopsAndFollowingStreams)
{
    Params p;
    p.loop = true;
    p.loopStart = 1;
    p.loopEnd = 2;
    p.loopOffset = 0;
    p.loopPadding = 0;
    p.delay = 0;
    Stream s = makeStream(p, 4096);
    s.p.loop = true;
    s.header = vixtest::hqa::header(s.p);
    // Start past the loop end wraps into the loop: 3500 -> (3500 - 1024) % 2048 + 1024 = 3500 - 2048 = 1452.
    {
        Plugin pl(1);
        vixHqaPlugin_SetStartSample(pl.plugin, 3500);
        size_t at = 0;
        pl.feed(s.header, at, 1);
        EXPECT_EQ(pl.plugin->Decoder->Skip, 1452 % 1024);
        EXPECT_EQ(pl.plugin->Decoder->Remaining, 3 * 1024 - 1452 % 1024 - 1024);
        EXPECT_EQ(pl.plugin->LoopLength, 2048);
        // Feed the rest of the loop, then the loop restarts.
        Bytes rest = concat(s, 1, false);
        rest.resize(2 * s.p.blockSize);
        at = 0;
        auto got = pl.feed(rest, at, 1);
        EXPECT_EQ(got[0].size(), size_t(3 * 1024 - 1452));
        int32_t n = 0;
        uint32_t used = 0;
        float buf[1024];
        float* outs[1] = {buf};
        vixHqaPlugin_Decode(pl.plugin, rest.data(), uint32_t(rest.size()), nullptr, 0, outs, 1024, &used, &n);
        EXPECT_EQ(pl.plugin->Decoder->Remaining, 2048 - n); // the loop's range again
        EXPECT_EQ(used, s.p.blockSize);
    }
    // From the start: the whole range, then the loop again; the samples are the oracle's over the blocks
    // in the order they were fed (the overlap carries into the repeated loop start).
    {
        Plugin pl(1);
        size_t at = 0;
        Bytes fed = s.header;
        for (size_t b : {0, 1, 2, 1, 2})
            fed.insert(fed.end(), s.blocks[b].begin(), s.blocks[b].end());
        auto got = pl.feed(fed, at, 1);
        ASSERT_EQ(got[0].size(), 5u * 1024);
        vixtest::hqa::Oracle oracle(s.p);
        std::vector<double> ref;
        for (size_t b : {0, 1, 2, 1, 2})
        {
            const auto part = oracle.decode(s.blocks[b]);
            ref.insert(ref.end(), part[0].begin(), part[0].end());
        }
        for (size_t i = 0; i < ref.size(); ++i)
            ASSERT_NEAR(got[0][i], ref[i], 1e-5) << i;
    }
    // Loop disabled: no wrap, the range ends at block count x 1024 - end padding.
    {
        Plugin pl(1);
        vixHqaPlugin_DisableLoop(pl.plugin);
        vixHqaPlugin_SetStartSample(pl.plugin, 3500);
        size_t at = 0;
        pl.feed(s.header, at, 1);
        EXPECT_EQ(pl.plugin->LoopLength, 0);
        EXPECT_EQ(pl.plugin->Decoder->Remaining, int64_t(s.p.blockCount) * 1024 - s.p.padding - 3500);
    }
    // Two streams back to back.
    Params q;
    q.channels = 1;
    const Stream a = makeStream(q, 1500), b = makeStream(q, 2500);
    Bytes both = concat(a);
    const Bytes second = concat(b);
    both.insert(both.end(), second.begin(), second.end());
    Plugin pl(1);
    size_t at = 0;
    auto got = pl.feed(both, at, 1);
    EXPECT_EQ(got[0].size(), 4000u);
    EXPECT_EQ(at, both.size());
    for (size_t i = 0; i < 2500; ++i)
        ASSERT_NEAR(got[0][1500 + i], b.decoded[0][i + q.delay], 1e-5) << i;

    // A header that cannot be decoded: reported, -2, and the consumed count skips it.
    vixtest::ErrorRecorder errors;
    Plugin bad(1);
    Bytes h = a.header;
    h[40] ^= 0xFF; // breaks the CRC
    uint32_t used = 0;
    int32_t n = 0;
    float buf[1024];
    float* outs[1] = {buf};
    EXPECT_EQ(vixHqaPlugin_Decode(bad.plugin, h.data(), uint32_t(h.size()), nullptr, 0, outs, 1024, &used, &n), -2);
    EXPECT_EQ(used, h.size());
    EXPECT_TRUE(errors.sawCoded("E2009100101:Failed to decode HQA header."));
}

TEST(HqaPlugin, GarbageAndDamageResynchronise)
{
    Params p;
    p.delay = 0;
    const Stream s = makeStream(p, 5 * 1024);
    const uint32_t bs = s.p.blockSize;
    // Garbage before the header and between blocks 1 and 2; block 3 has a flipped byte.
    Bytes damaged = {'x', 'H', 0x00, 0xFF, 0x12};
    damaged.insert(damaged.end(), s.header.begin(), s.header.end());
    for (size_t b = 0; b < s.blocks.size(); ++b)
    {
        Bytes block = s.blocks[b];
        if (b == 3) block[100] ^= 0x40;
        damaged.insert(damaged.end(), block.begin(), block.end());
        if (b == 1) damaged.insert(damaged.end(), {0xFF, 0x00, 'H', 0xFF, 0xFE, 0x01});
    }
    Plugin pl(1);
    size_t at = 0;
    auto got = pl.feed(damaged, at, 1);
    EXPECT_EQ(at, damaged.size());
    ASSERT_EQ(got[0].size(), 4u * 1024); // the damaged block is lost, every other one decodes
    for (size_t i = 0; i < 3 * 1024; ++i)
        ASSERT_NEAR(got[0][i], s.decoded[0][i], 1e-5) << i;
    // After the lost block the overlap is missing for one sub-frame; from the next on it is block 4's.
    for (size_t i = 128; i < 1024; ++i)
        ASSERT_NEAR(got[0][3 * 1024 + i], s.decoded[0][4 * 1024 + i], 1e-5) << i;

    // At the decoder: the flipped byte gives 12 and a skip to the next 0xFF; stepping on, the next block loads.
    std::vector<uint8_t> work(3584 + 1024);
    VixHqaDecoder* dec = nullptr;
    vixHqaDec_Initialize();
    ASSERT_EQ(vixHqaDec_Create(1, 0, work.data(), uint32_t(work.size()), &dec), VIXHQA_OK);
    uint32_t used = 0;
    ASSERT_EQ(vixHqaDec_DecodeHeader(dec, s.header.data(), uint32_t(s.header.size()), nullptr, 0, &used), VIXHQA_OK);
    Bytes two = s.blocks[0];
    two[50] ^= 1;
    two.insert(two.end(), s.blocks[1].begin(), s.blocks[1].end());
    size_t pos = 0;
    int32_t r = vixHqaDec_SetBlock(dec, two.data(), uint32_t(two.size()), nullptr, 0, &used);
    EXPECT_EQ(r, VIXHQA_CRC_MISMATCH);
    int steps = 0;
    while (r != VIXHQA_OK && steps++ < 2000)
    {
        pos += used;
        r = vixHqaDec_SetBlock(dec, two.data() + pos, uint32_t(two.size() - pos), nullptr, 0, &used);
    }
    EXPECT_EQ(r, VIXHQA_OK);
    EXPECT_EQ(pos, size_t(bs));
    vixHqaDec_Destroy(dec);
    vixHqaDec_Finalize();
}

// ---- VixAplugin ------------------------------------------------------------------------------------------

// HQA output rings: 4096 floats per channel.
struct Rig : vixtest::AdecRig
{
    explicit Rig(uint32_t channels) : AdecRig(channels, 1, 4096 * 8, 1) {}
    std::vector<float> drain(uint32_t c) { return drainFloats(c); }
};

// A block the read ring's end cut in two goes to the codec as its two pieces: the samples of the uncut
// stream, wherever the cut falls.
TEST(Aplugin, ABlockCutInTwoDecodesAcrossTheCut)
{
    const Params p = vixtest::hqa::stereoWithIntensity();
    const Stream s = makeStream(p, 3000);
    ASSERT_GE(s.blocks.size(), 3u);
    const size_t size = s.blocks[1].size();
    for (size_t cut : {size_t(0), size_t(1), size / 2, size - 1})
    {
        SCOPED_TRACE(cut);
        Rig rig(2);
        rig.feed(s.header);
        for (size_t b = 0; b < s.blocks.size(); ++b)
            if (b == 1)
                rig.feedCut(s.blocks[b], cut);
            else
                rig.feed(s.blocks[b]);
        for (int i = 0; i < 20; ++i)
            vixAdec_ExecuteDecode(rig.adec);
        EXPECT_EQ(rig.queued(), 0u);
        for (uint32_t c = 0; c < 2; ++c)
        {
            const auto got = rig.drain(c);
            ASSERT_EQ(got.size(), 3000u);
            for (size_t i = 0; i < 3000; ++i)
                ASSERT_NEAR(got[i], s.decoded[c][i + p.delay], 1e-5) << c << " " << i;
        }
    }
}

TEST(Aplugin, SizesAndRefusals)
{
    VixAdecConfig hqa{1, 48000, 2, 1, nullptr};
    EXPECT_EQ(vixAdec_CalculateWorkSize(&hqa), 8524u);
    VixAdecConfig apx{0, 48000, 2, 1, nullptr};
    EXPECT_EQ(vixAplugin_GetInterface()->CalculateWorkSize(&apx), 0u);
    std::vector<uint8_t> area(1 << 18);
    VixHeap* heap = vixHeap_Create(area.data(), uint32_t(area.size()));
    apx.Context = nullptr;
    EXPECT_EQ(vixAplugin_GetInterface()->Create(vixHeap_AsIf(heap), &apx), nullptr);
    // 16-bit HQA: no decoder (the codec writes floats).
    VixAdecConfig int16{1, 48000, 2, 0, nullptr};
    EXPECT_EQ(vixAdec_CalculateWorkSize(&int16), 0u);
    EXPECT_EQ(vixAdec_Create(vixHeap_AsIf(heap), &int16), nullptr);
    // No room for the codec's work: nothing is left behind.
    std::vector<uint8_t> small(2000);
    VixHeap* tiny = vixHeap_Create(small.data(), uint32_t(small.size()));
    const uint32_t used = tiny->UsedSize;
    EXPECT_EQ(vixAdec_Create(vixHeap_AsIf(tiny), &hqa), nullptr);
    EXPECT_EQ(tiny->UsedSize, used);
}

TEST(Aplugin, StreamsThroughTheJoints)
{
    const Params p = vixtest::hqa::stereoWithIntensity();
    const Stream s = makeStream(p, 3000);
    Rig rig(2);
    ASSERT_NE(rig.adec, nullptr);
    rig.feed(s.header);
    for (const Bytes& b : s.blocks)
        rig.feed(b);
    // And a second stream after the first's total.
    const Stream t = makeStream(p, 1500);
    rig.feed(t.header);
    for (const Bytes& b : t.blocks)
        rig.feed(b);
    for (int i = 0; i < 4; ++i)
        vixAdec_ExecuteDecode(rig.adec);
    EXPECT_EQ(vixAdec_GetStatus(rig.adec), VIXADEC_STATUS_DECODING);
    for (int i = 0; i < 20; ++i)
        vixAdec_ExecuteDecode(rig.adec);
    vixAdec_TerminateInput(rig.adec);
    vixAdec_ExecuteDecode(rig.adec);
    EXPECT_EQ(vixAdec_GetStatus(rig.adec), VIXADEC_STATUS_FINISHED);
    for (uint32_t c = 0; c < 2; ++c)
    {
        const auto got = rig.drain(c);
        ASSERT_EQ(got.size(), 4500u);
        for (size_t i = 0; i < 3000; ++i)
            ASSERT_NEAR(got[i], s.decoded[c][i + p.delay], 1e-5) << i;
        for (size_t i = 0; i < 1500; ++i)
            ASSERT_NEAR(got[3000 + i], t.decoded[c][i + p.delay], 1e-5) << i;
    }

    // A header for another channel count than configured: status 4, nothing written.
    Params mono = p;
    mono.channels = 1;
    mono.stereo = 0;
    mono.base = mono.total;
    Rig other(2);
    other.feed(vixtest::hqa::header(mono));
    vixAdec_ExecuteDecode(other.adec);
    EXPECT_EQ(vixAdec_GetStatus(other.adec), VIXADEC_STATUS_ERROR);

    // The header from metadata.
    Rig meta(2);
    VixAdecParameters prm{48000, 2, 0, s.header.data(), uint16_t(s.header.size())};
    vixAdec_SetParameters(meta.adec, &prm);
    EXPECT_EQ(vixAdec_GetStatus(meta.adec), VIXADEC_STATUS_DECODING);
    meta.feed(s.blocks[0]);
    vixAdec_ExecuteDecode(meta.adec);
    EXPECT_EQ(meta.drain(1).size(), 1024u - p.delay);
    VixAdecParameters broken = prm;
    broken.HqaHeaderSize = 20;
    vixAdec_SetParameters(meta.adec, &broken);
    EXPECT_EQ(vixAdec_GetStatus(meta.adec), VIXADEC_STATUS_ERROR);
}

} // namespace
