// A writer-made movie with an APX and an HQA track: demultiplexed into queue inputs, decoded by two
// handles and drained from ring outputs in random amounts; every channel gets the oracle's samples.
#include "tools/vxm/ApxCodec.h"
#include "tools/vxm/HqaCodec.h"
#include "tools/vxm/VxmWriter.h"
#include "vix/audio/VixAdec.h"
#include "vix/vxm/VixVxf.h"

#include <gtest/gtest.h>

namespace
{

// Both tracks are encoded and decoded once by the oracles for reference, then written into one
// movie that is handed over complete before decoding begins. Each pass then runs the
// demultiplexer, lets both decoders take what reached their queues, and empties a little of every
// output ring. The comparison waits until the loop has ended, so how the work was split between
// passes must not show in the samples.
TEST(MovieAudio, TwoTracksThroughTheDemultiplexer)
{
    // APX, stereo, 12 chunks of 4 frames, 1500 samples in the stream.
    const uint32_t apxTotal = 1500;
    // 32 * 48 gives 1536 samples, exactly 48 frames or 12 chunks of 4. The header declares only
    // 1500, so the decoder has to drop the last 36.
    auto apxPcm = vixtest::apx::signal(2, 32 * 48, 48000);
    vixtest::apx::Encoder apxEnc(500, 48000, 2);
    const auto apxData = apxEnc.frames(apxPcm, false);
    vixtest::apx::HeaderFields fields;
    fields.channels = 2;
    fields.totalSamples = apxTotal;
    vixtest::AudioPlan apx;
    apx.channel = 0;
    apx.numChannels = 2;
    apx.samplesPerBlock = 128;
    apx.codec = 2;
    apx.blocks.push_back(vixtest::apx::header(fields));
    // A frame of 32 samples takes 36 bytes for both channels, so a chunk is 144 bytes and 128
    // samples. The data must be a whole number of chunks, or the last copy would read past its
    // end.
    for (size_t at = 0; at < apxData.size(); at += 36 * 4)
        apx.blocks.push_back(vixtest::Bytes(apxData.begin() + long(at), apxData.begin() + long(at + 36 * 4)));

    // HQA, stereo with intensity.
    const vixtest::hqa::Params p = vixtest::hqa::stereoWithIntensity();
    vixtest::hqa::Encoder hqaEnc(p);
    std::vector<std::vector<float>> hqaPcm(2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4000; ++i)
            hqaPcm[size_t(c)].push_back(float(0.3 * std::sin(0.03 * i * (c + 1))));
    const auto hqaBlocks = hqaEnc.encode(hqaPcm);
    // Taken from the encoder after encoding, because the padding below needs the block count. With
    // 5 blocks and a delay of 960, for example, it would be 5120 - 4000 - 960 = 160.
    vixtest::hqa::Params hp = hqaEnc.p;
    hp.padding = uint16_t(hp.blockCount * 1024 - 4000 - hp.delay);
    const auto hqaHeader = vixtest::hqa::header(hp);
    vixtest::AudioPlan hqa;
    hqa.channel = 1;
    hqa.numChannels = 2;
    hqa.codec = 4;
    hqa.hqaHeader = hqaHeader;
    // The header also travels as the track's first block, which is how the decoder gets it here:
    // nothing passes it in through vixAdec_SetParameters.
    hqa.blocks.push_back(hqaHeader);
    for (const auto& b : hqaBlocks)
        hqa.blocks.push_back(b);

    vixtest::MoviePlan plan;
    plan.audio = {apx, hqa};
    const vixtest::Movie movie = vixtest::writeMovie(plan);

    // Oracles.
    std::vector<std::vector<double>> apxRef(2);
    vixtest::apx::Oracle(500, 48000, 2).decode(apxData.data(), apxData.size(), nullptr, &apxRef);
    vixtest::hqa::Oracle hqaOracle(hp);
    std::vector<std::vector<double>> hqaRef(2);
    // One oracle takes all blocks in order, since each block overlaps the one before. Its output
    // still contains the encoder delay.
    for (const auto& b : hqaBlocks)
    {
        auto part = hqaOracle.decode(b);
        for (size_t c = 0; c < 2; ++c)
            hqaRef[c].insert(hqaRef[c].end(), part[c].begin(), part[c].end());
    }

    std::vector<uint8_t> area(4 << 20);
    vixHeap_Initialize();
    vixVxfDmx_Initialize();
    VixHeap* heap = vixHeap_Create(area.data(), uint32_t(area.size()));
    VixHeapIf* hif = vixHeap_AsIf(heap);
    VixSjRbf* ring = vixSjRbf_Create(hif, uint32_t(movie.bytes.size() + 1024), 64, 8, "movie");
    VixVxfDmx* dmx = vixVxfDmx_Create(hif, 2);
    VixSjUni* in[2] = {vixSjUni_Create(hif, 0, 128), vixSjUni_Create(hif, 0, 128)};
    ASSERT_TRUE(ring && dmx && in[0] && in[1]);
    vixVxfDmx_SetInputSj(dmx, &ring->Base);
    vixVxfDmx_SetOutputSj(dmx, 0, &in[0]->Base, VIXVXF_SIG_SFA, 0);
    vixVxfDmx_SetOutputSj(dmx, 1, &in[1]->Base, VIXVXF_SIG_SFA, 1);
    vixVxfDmx_SetDiscardUnclaimed(dmx, 1);
    vixVxfDmx_Start(dmx);
    VixSjChunk free;
    // The movie is copied in a single piece, so the ring must offer that much contiguous free
    // space. Input is terminated only after the data has been put.
    vixSj_GetChunk(&ring->Base, VIXSJ_LINE_FREE, uint32_t(movie.bytes.size()), &free);
    ASSERT_EQ(free.size, movie.bytes.size());
    std::memcpy(free.data, movie.bytes.data(), free.size);
    vixSj_PutChunk(&ring->Base, VIXSJ_LINE_DATA, free);
    vixVxfDmx_TerminateInput(dmx);

    VixAdec* adec[2];
    std::vector<VixSjRbf*> outs[2];
    for (int t = 0; t < 2; ++t)
    {
        // The decoder numbers codecs differently from the plan: 0 is APX and 1 is HQA, against 2
        // and 4 above. The 1 after the channel count selects float output, on which the four-byte
        // sample arithmetic below relies.
        VixAdecConfig config{t == 1 ? 1 : 0, 48000, 2, 1, nullptr};
        adec[t] = vixAdec_Create(hif, &config);
        ASSERT_NE(adec[t], nullptr);
        vixAdec_SetInputSj(adec[t], &in[t]->Base);
        for (uint32_t c = 0; c < 2; ++c)
        {
            // The extra area lets a chunk of a whole block run past the ring's end.
            outs[t].push_back(vixSjRbf_Create(hif, 4096 * 4, 4096, 4, "pcm"));
            vixAdec_SetOutputSj(adec[t], c, &outs[t].back()->Base);
        }
        vixAdec_Start(adec[t]);
    }
    std::vector<float> got[2][2];
    uint32_t seed = 99;
    // The limit turns a stalled pipeline into a failed status check after the loop instead of a
    // hang.
    for (int pass = 0; pass < 3000; ++pass)
    {
        vixVxfDmx_Execute(dmx);
        for (int t = 0; t < 2; ++t)
        {
            // Repeated on every pass once the demultiplexer has finished.
            if (vixVxfDmx_GetStatus(dmx) == VIXVXFDMX_FINISHED) vixAdec_TerminateInput(adec[t]);
            vixAdec_ExecuteDecode(adec[t]);
            for (uint32_t c = 0; c < 2; ++c)
            {
                // A fixed seed and wrapping unsigned arithmetic make the drain sizes the same on
                // every run.
                seed = seed * 1103515245u + 12345u;
                VixSjChunk chunk;
                // Asks for 4 to 2800 bytes, that is 1 to 700 whole floats, so no sample is split
                // between two reads.
                vixSj_GetChunk(&outs[t][c]->Base, VIXSJ_LINE_DATA, ((seed >> 16) % 700) * 4 + 4, &chunk);
                // The chunk may be smaller than requested, so the copy below goes by its own size.
                if (!chunk.size) continue;
                const size_t at = got[t][c].size();
                got[t][c].resize(at + chunk.size / 4);
                std::memcpy(got[t][c].data() + at, chunk.data, chunk.size);
                vixSj_PutChunk(&outs[t][c]->Base, VIXSJ_LINE_FREE, chunk);
            }
        }
        // A finished decoder can still have samples waiting in its rings, so the loop also needs
        // all four to be empty before it stops.
        if (vixAdec_GetStatus(adec[0]) == VIXADEC_STATUS_FINISHED &&
            vixAdec_GetStatus(adec[1]) == VIXADEC_STATUS_FINISHED &&
            vixSj_GetTotalSize(&outs[0][0]->Base, 1) + vixSj_GetTotalSize(&outs[0][1]->Base, 1) +
                    vixSj_GetTotalSize(&outs[1][0]->Base, 1) + vixSj_GetTotalSize(&outs[1][1]->Base, 1) ==
                0)
            break;
    }
    EXPECT_EQ(vixAdec_GetStatus(adec[0]), VIXADEC_STATUS_FINISHED);
    EXPECT_EQ(vixAdec_GetStatus(adec[1]), VIXADEC_STATUS_FINISHED);
    for (size_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ(got[0][c].size(), apxTotal);
        for (size_t i = 0; i < apxTotal; ++i)
            ASSERT_NEAR(got[0][c][i], apxRef[c][i], 1e-5) << "APX channel " << c << " sample " << i;
        ASSERT_EQ(got[1][c].size(), 4000u);
        // The decoder drops the delay and the oracle keeps it, so output sample 0 matches
        // reference sample hp.delay.
        for (size_t i = 0; i < 4000; ++i)
            ASSERT_NEAR(got[1][c][i], hqaRef[c][i + hp.delay], 1e-5) << "HQA channel " << c << " sample " << i;
    }
    EXPECT_EQ(vixVxfDmx_GetStatus(dmx), VIXVXFDMX_FINISHED);

    for (int t = 0; t < 2; ++t)
    {
        // Each decoder is destroyed before the rings and the queue it was attached to.
        vixAdec_Destroy(adec[t]);
        for (VixSjRbf* o : outs[t])
            vixSj_Destroy(&o->Base);
        vixSj_Destroy(&in[t]->Base);
    }
    vixVxfDmx_Destroy(dmx);
    vixSj_Destroy(&ring->Base);
    vixVxfDmx_Finalize();
    vixHeap_Finalize();
}

} // namespace
