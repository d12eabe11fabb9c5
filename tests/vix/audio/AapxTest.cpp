// The audio decoder handle and the APX plug-in: chunk framing, space checks, statuses and the streams
// they deliver, over real joints.
#include "tests/vix/support/AdecRig.h"
#include "tools/vxm/ApxCodec.h"
#include "tools/vxm/VxmWriter.h"
#include "vix/audio/VixAdec.h"
#include "vix/vxm/VixVxf.h"

#include <gtest/gtest.h>

namespace
{

using vixtest::Bytes;

using vixtest::AdecRig;
using Rig = AdecRig;

Bytes apxHeader(uint8_t channels, uint32_t total, std::vector<int16_t> h1 = {}, std::vector<int16_t> h2 = {})
{
    vixtest::apx::HeaderFields fields;
    fields.channels = channels;
    fields.totalSamples = total;
    fields.hist1 = std::move(h1);
    fields.hist2 = std::move(h2);
    return vixtest::apx::header(fields);
}

TEST(Adec, WorkSizesInterfacesAndNullHandles)
{
    VixAdecConfig apx{0, 48000, 2, 1, nullptr};
    EXPECT_EQ(vixAdec_CalculateWorkSize(&apx), 542u);
    EXPECT_STREQ(vixAdec_GetCodecInterface(0)->Type, "VixAapx");
    EXPECT_STREQ(vixAdec_GetCodecInterface(7)->Type, "VixAapx");
    EXPECT_STREQ(vixAdec_GetCodecInterface(1)->Type, "VixAplugin");
    EXPECT_EQ(vixAdec_GetStatus(nullptr), 0);
    vixAdec_Start(nullptr);
    vixAdec_Stop(nullptr);
    vixAdec_ExecuteDecode(nullptr);
    vixAdec_TerminateInput(nullptr);
    vixAdec_SetParameters(nullptr, nullptr);
    vixAdec_SetInputSj(nullptr, nullptr);
    vixAdec_SetOutputSj(nullptr, 0, nullptr);
    vixAdec_Destroy(nullptr);
    vixAdec_Initialize();
    EXPECT_STREQ(vixAdec_GetBanner(), "\nvixAdec/PCx64 Ver.2.02 Build:Jun  1 2016 13:19:17\n");

    Rig rig(2, 1);
    ASSERT_NE(rig.adec, nullptr);
    EXPECT_STREQ(rig.adec->Ops->Type, "VixAapx");
    EXPECT_EQ(vixAdec_GetStatus(rig.adec), VIXADEC_STATUS_WAIT_HEADER);
    vixAdec_Stop(rig.adec);
    EXPECT_EQ(vixAdec_GetStatus(rig.adec), VIXADEC_STATUS_STOPPED);
    // A channel beyond the configured ones is not stored (the array has two entries).
    vixAdec_SetOutputSj(rig.adec, 2, &rig.outputs[0]->Base);

    // A heap too small for the plug-in's record: nothing is left behind.
    std::vector<uint8_t> small(200);
    VixHeap* tiny = vixHeap_Create(small.data(), uint32_t(small.size()));
    const uint32_t used = tiny->UsedSize;
    VixAdecConfig config{0, 48000, 2, 1, nullptr};
    EXPECT_EQ(vixAdec_Create(vixHeap_AsIf(tiny), &config), nullptr);
    EXPECT_EQ(tiny->UsedSize, used);
}

// Header chunk, then data: samples from the oracle, chunk framing and the total's cut.
TEST(Aapx, StreamsThroughTheJoints)
{
    for (int32_t floatOutput : {1, 0})
    {
        Rig rig(2, floatOutput);
        auto pcm = vixtest::apx::signal(2, 64 * 5, 48000);
        vixtest::apx::Encoder enc(500, 48000, 2, {100, -100}, {50, -50});
        const Bytes data = enc.frames(pcm, false);
        rig.feed(Bytes{1, 2, 3}, VIXVXF_DATA_HEADER); // header-section chunk: passed over
        rig.feed(apxHeader(2, 300, {100, -100}, {50, -50}));
        for (size_t at = 0; at < data.size(); at += 36 * 2)
            rig.feed(Bytes(data.begin() + long(at), data.begin() + long(at + 72)));
        rig.step();
        EXPECT_EQ(vixAdec_GetStatus(rig.adec), VIXADEC_STATUS_WAIT_HEADER);
        rig.step();
        EXPECT_EQ(vixAdec_GetStatus(rig.adec), VIXADEC_STATUS_DECODING);
        rig.step();
        // 36 x 2 payload bytes in stereo: 64 samples per channel.
        EXPECT_EQ(rig.decoded(0), 64u);
        EXPECT_EQ(rig.decoded(1), 64u);
        rig.step(10);
        // 320 encoded, 300 in the stream: never more.
        EXPECT_EQ(rig.decoded(0), 300u);
        EXPECT_EQ(rig.queued(), 0u);
        vixAdec_TerminateInput(rig.adec);
        rig.step();
        EXPECT_EQ(vixAdec_GetStatus(rig.adec), VIXADEC_STATUS_FINISHED);

        std::vector<std::vector<int16_t>> ints(2);
        std::vector<std::vector<double>> floats(2);
        vixtest::apx::Oracle oracle(500, 48000, 2, {100, -100}, {50, -50});
        oracle.decode(data.data(), data.size(), &ints, &floats);
        for (uint32_t c = 0; c < 2; ++c)
        {
            const Bytes got = rig.drain(c);
            ASSERT_EQ(got.size(), 300u * rig.bytesPerSample);
            for (size_t i = 0; i < 300; ++i)
            {
                if (floatOutput)
                {
                    float v;
                    std::memcpy(&v, got.data() + 4 * i, 4);
                    ASSERT_NEAR(v, floats[c][i], 1e-5) << i;
                }
                else
                {
                    int16_t v;
                    std::memcpy(&v, got.data() + 2 * i, 2);
                    ASSERT_EQ(v, ints[c][i]) << i;
                }
            }
        }
    }
}

// A chunk the read ring's end cut in two arrives as two pieces (own buffers here, so a read past either
// shows under the address sanitizer): it decodes across the cut to the samples of the uncut stream,
// the second piece goes with it, and the next chunk decodes as usual.
TEST(Aapx, AChunkCutInTwoDecodesAcrossTheCut)
{
    auto pcm = vixtest::apx::signal(2, 64 * 3, 48000);
    vixtest::apx::Encoder enc(500, 48000, 2);
    const Bytes data = enc.frames(pcm, false);
    std::vector<std::vector<int16_t>> ints(2);
    std::vector<std::vector<double>> floats(2);
    vixtest::apx::Oracle(500, 48000, 2).decode(data.data(), 216, &ints, &floats);
    const Bytes payload(data.begin(), data.begin() + 144); // 128 samples a channel: four stereo frames
    for (size_t cut : {36 + 10,                            // inside a frame's first block
                       36 + 23,                            // inside its second block
                       72,                                 // between frames
                       0,                                  // the payload starts after the cut
                       143})                               // only the last byte after it
        for (int32_t floatOutput : {0, 1})
        {
            SCOPED_TRACE(std::to_string(cut) + (floatOutput ? " float" : " int"));
            Rig rig(2, floatOutput);
            rig.feed(apxHeader(2, 192, {}, {}));
            rig.step(2);
            ASSERT_EQ(vixAdec_GetStatus(rig.adec), VIXADEC_STATUS_DECODING);
            rig.feedCut(payload, cut);
            rig.feed(Bytes(data.begin() + 144, data.begin() + 216)); // 64 samples a channel
            rig.step(3);
            EXPECT_EQ(rig.queued(), 0u);
            for (uint32_t c = 0; c < 2; ++c)
            {
                const Bytes got = rig.drain(c);
                ASSERT_EQ(got.size(), 192u * rig.bytesPerSample);
                for (size_t i = 0; i < 192; ++i)
                    if (floatOutput)
                    {
                        float v;
                        std::memcpy(&v, got.data() + 4 * i, 4);
                        ASSERT_NEAR(v, floats[c][i], 1e-5) << c << " " << i;
                    }
                    else
                    {
                        int16_t v;
                        std::memcpy(&v, got.data() + 2 * i, 2);
                        ASSERT_EQ(v, ints[c][i]) << c << " " << i;
                    }
            }
        }
}

TEST(Aapx, WaitsForOutputSpace)
{
    // 2048 bytes needed (512 float samples: 16 frames of one channel) with 2047 free.
    Rig rig(1, 1, 4096);
    rig.feed(apxHeader(1, 100000));
    auto pcm = vixtest::apx::signal(1, 512 * 2, 48000);
    vixtest::apx::Encoder enc(500, 48000, 1);
    const Bytes data = enc.frames(pcm, false);
    rig.feed(Bytes(data.begin(), data.begin() + 18 * 16));
    rig.feed(Bytes(data.begin() + 18 * 16, data.end()));
    rig.step(2);
    ASSERT_EQ(rig.decoded(0), 512u);
    // Take one byte's worth of space away: 2047 free.
    VixSjChunk hold;
    vixSj_GetChunk(&rig.outputs[0]->Base, VIXSJ_LINE_FREE, 1, &hold);
    ASSERT_EQ(vixSj_GetTotalSize(&rig.outputs[0]->Base, VIXSJ_LINE_FREE), 2047u);
    const uint32_t queued = rig.queued();
    rig.step();
    EXPECT_EQ(rig.queued(), queued); // the chunk stays at the head
    EXPECT_EQ(rig.decoded(0), 512u);
    vixSj_UngetChunk(&rig.outputs[0]->Base, VIXSJ_LINE_FREE, hold);
    rig.step();
    EXPECT_EQ(rig.decoded(0), 1024u);
    EXPECT_EQ(rig.queued(), 0u);

    // A free chunk cut short by the ring's end: everything goes back and the step retries later.
    rig.drain(0);
    rig.feed(Bytes(data.begin(), data.begin() + 18 * 8)); // 1024 bytes
    rig.step();
    EXPECT_EQ(rig.decoded(0), 256u); // written at the ring's start (the ring wrapped exactly)
    rig.drain(0, 512);
    rig.feed(
        Bytes(data.begin(), data.begin() + 18 * 16)); // 2048 bytes: free is 3584, but only 3072 until the end
    rig.step();
    EXPECT_EQ(rig.decoded(0), 128u + 512u);
}

TEST(Aapx, EndCodeAndTheNextStream)
{
    Rig rig(2, 1);
    auto pcm = vixtest::apx::signal(2, 64, 48000);
    vixtest::apx::Encoder first(500, 48000, 2), second(500, 48000, 2);
    rig.feed(apxHeader(2, 64));
    rig.feed(first.frames(pcm, false));
    rig.feed(Bytes{0x80, 0x01, 0, 0});
    rig.feed(apxHeader(2, 64));
    rig.feed(second.frames(pcm, false));
    rig.step(3);
    EXPECT_EQ(vixAdec_GetStatus(rig.adec), VIXADEC_STATUS_WAIT_HEADER);
    rig.step(2);
    EXPECT_EQ(vixAdec_GetStatus(rig.adec), VIXADEC_STATUS_DECODING);
    EXPECT_EQ(rig.decoded(0), 128u);
    // Both streams decode alike: the second restarted from its header's history.
    const Bytes got = rig.drain(0);
    EXPECT_EQ(std::memcmp(got.data(), got.data() + 256, 256), 0);
}

TEST(Aapx, HeadersThatCannotBeUsedAndTheStandardStream)
{
    struct Case
    {
        const char* what;
        Bytes header;
    } cases[] = {
        {"not an APX header", Bytes(64, 0x55)},
        {"no channels", apxHeader(0, 100)},
        {"nine channels", apxHeader(9, 100)},
        {"another count than configured", apxHeader(1, 100)},
    };
    for (const Case& c : cases)
    {
        Rig rig(2, 1);
        rig.feed(c.header);
        rig.feed(Bytes(72, 0x11));
        rig.step(3);
        EXPECT_EQ(vixAdec_GetStatus(rig.adec), VIXADEC_STATUS_ERROR) << c.what;
        EXPECT_EQ(rig.decoded(0), 0u) << c.what;
        vixAdec_TerminateInput(rig.adec);
        rig.step();
        EXPECT_EQ(vixAdec_GetStatus(rig.adec), VIXADEC_STATUS_ERROR) << c.what; // not hidden as finished
    }

    // The standard stream: no header chunk, parameters from the movie's table.
    Rig rig(2, 0);
    VixAdecParameters wrong{48000, 3, 100, nullptr, 0};
    VixAdecParameters prm{48000, 2, 100, nullptr, 0};
    vixAdec_SetParameters(rig.adec, &prm);
    EXPECT_EQ(vixAdec_GetStatus(rig.adec), VIXADEC_STATUS_DECODING);
    vixAdec_SetParameters(rig.adec, &wrong); // only while waiting for a header
    EXPECT_EQ(vixAdec_GetStatus(rig.adec), VIXADEC_STATUS_DECODING);
    auto pcm = vixtest::apx::signal(2, 128, 48000);
    vixtest::apx::Encoder enc(500, 48000, 2);
    const Bytes data = enc.frames(pcm, false);
    rig.feed(data);
    rig.step();
    EXPECT_EQ(rig.decoded(0), 100u);
    std::vector<std::vector<int16_t>> ints(2);
    vixtest::apx::Oracle(500, 48000, 2).decode(data.data(), data.size(), &ints, nullptr);
    const Bytes got = rig.drain(1);
    EXPECT_EQ(std::memcmp(got.data(), ints[1].data(), 200), 0);

    Rig bad(2, 0);
    vixAdec_SetParameters(bad.adec, &wrong);
    EXPECT_EQ(vixAdec_GetStatus(bad.adec), VIXADEC_STATUS_ERROR);
}

} // namespace
