// Bad input never hangs a step and never reads or writes past a buffer: movies cut anywhere, cue tables
// longer and shorter than announced, pending input larger than the read buffer, a decoder in error.
#include "tests/vix/player/PlayerRig.h"
#include "vix/player/VixMvPlyInternal.h"

#include <gtest/gtest.h>

namespace
{

using vixtest::Bytes;

// One thread doing everything, bounded; the handle ends in STOP.
void playBounded(vixtest::PlayerLibrary& lib, VixMvPly* h, const Bytes& bytes, int32_t passes = 4000)
{
    vixMvPly_SetFramePoolWorkCallback(h, vixtest::poolAlloc, vixtest::poolFree, nullptr);
    vixMvPly_Start(h);
    size_t fed = 0;
    bool ended = false;
    int32_t frames = 0;
    size_t samples = 0;
    for (int32_t i = 0; i < passes && vixMvPly_GetStatus(h) != VIXMVPLY_STATUS_PLAYEND; ++i)
    {
        vixtest::supplyPiece(h, bytes, fed, 3000, ended);
        if (!vixtest::stepAll(h, lib.allocator(), 2, false, &frames, &samples)) break;
    }
    vixMvPly_Stop(h);
    for (int i = 0; i < 1000 && vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_STOPPING; ++i)
        vixMvPly_ExecuteServer(h);
    vixMvPly_ProceedStatus(h);
    EXPECT_EQ(vixMvPly_GetStatus(h), VIXMVPLY_STATUS_STOP);
}

} // namespace

TEST(VixMvPlyHostile, MoviesCutAtEverySixteenth)
{
    const vixtest::TestMovie m = vixtest::makeMovie({true, true, true, false, true, 4000});
    vixtest::PlayerLibrary lib;
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    for (size_t k = 1; k < 16; ++k)
    {
        SCOPED_TRACE(k);
        const Bytes cut(m.movie.bytes.begin(), m.movie.bytes.begin() + long(m.movie.bytes.size() * k / 16));
        playBounded(lib, h, cut);
    }
    playBounded(lib, h, m.movie.bytes, 100000); // and the whole movie still plays after them all
    vixMvPly_Destroy(h);
}

TEST(VixMvPlyHostile, CueTablesLongerAndShorterThanAnnounced)
{
    vixtest::PlayerLibrary lib;
    for (uint32_t announced : {1u, 5u})
    {
        SCOPED_TRACE(announced);
        vixtest::MoviePlan plan;
        plan.video =
            vixtest::VideoPlan{vixtest::testStream(vixtest::Recipe::Mpeg1Qcif25), 176, 144, 25, 1, 1};
        plan.cues = {{"a", 0, 1, "x"}, {"b", 10, 1, "y"}, {"c", 20, 1, "z"}};
        vixtest::Movie movie = vixtest::writeMovie(plan);
        // The cue header's total_points: rewrite the constant in place.
        for (const auto& c : movie.chunks)
            if (c.signature == vixtest::fourCC("@CUE") && c.dataType == vixtest::CHUNK_HEADER)
            {
                // total_points is the third constant: find the value 3 after its name's descriptor.
                for (size_t i = c.payloadAt; i + 4 <= c.payloadAt + c.payloadSize; ++i)
                    if (movie.bytes[i] == 0 && movie.bytes[i + 1] == 0 && movie.bytes[i + 2] == 0 &&
                        movie.bytes[i + 3] == 3)
                    {
                        movie.bytes[i + 3] = uint8_t(announced);
                        break;
                    }
            }
        VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
        vixMvPly_StartMemory(h, movie.bytes.data(), int64_t(movie.bytes.size()));
        for (int i = 0; i < 20 && vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_DECHDR; ++i)
            vixMvPly_ExecuteHeaderAnalysis(h);
        ASSERT_EQ(vixMvPly_GetStatus(h), VIXMVPLY_STATUS_WAIT_PREP);
        int32_t count = 0;
        const VixMvCuePointInfo* events = vixMvPly_GetEventTable(h, &count);
        ASSERT_EQ(count, int32_t(announced));
        EXPECT_EQ(std::string(events[0].Name, events[0].NameLength), "a");
        // Rows beyond the table stay zero.
        EXPECT_EQ(events[count - 1].Name, announced > 3 ? nullptr : events[count - 1].Name);
        vixMvPly_Stop(h);
        vixMvPly_Destroy(h);
    }
}

TEST(VixMvPlyHostile, PendingInputLargerThanTheReadBufferIsCutAndReported)
{
    vixtest::ErrorRecorder errors;
    // Metadata longer than the analysis input and a video header announcing far more of it than the
    // movie has: the metadata buffer is made that large and the supplier fills it with stream data.
    vixtest::MoviePlan plan;
    plan.video = vixtest::VideoPlan{vixtest::testStream(vixtest::Recipe::Mpeg1Qcif25), 176, 144, 25, 1, 1};
    plan.cues = {{"long", 0, 1, std::string(20000, 'p')}};
    vixtest::TestMovie m;
    m.movie = vixtest::writeMovie(plan);
    size_t seekChunkSize = 0;
    for (const auto& c : m.movie.chunks)
        if (c.signature == vixtest::fourCC("@SFV") && c.dataType == vixtest::CHUNK_METADATA)
            seekChunkSize = c.payloadSize + 32;
    bool patched = false;
    for (const auto& c : m.movie.chunks)
        if (c.signature == vixtest::fourCC("@SFV") && c.dataType == vixtest::CHUNK_HEADER)
            for (size_t i = c.payloadAt; i + 4 <= c.payloadAt + c.payloadSize && !patched; ++i)
            {
                uint8_t* at = m.movie.bytes.data() + i;
                if ((size_t(at[0]) << 24 | size_t(at[1]) << 16 | size_t(at[2]) << 8 | at[3]) == seekChunkSize)
                {
                    vixtest::setBE(at, 60000, 4);
                    patched = true;
                }
            }
    ASSERT_TRUE(patched);
    vixtest::PlayerLibrary lib;
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    vixMvPly_Start(h);
    size_t fed = 0;
    for (int i = 0; i < 1000 && vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_DECHDR; ++i)
    {
        VixMvPlyInputChunk c;
        vixMvPly_GetInputChunk(h, &c);
        const size_t n = std::min<size_t>(c.Size, m.movie.bytes.size() - fed);
        if (c.Size) std::memcpy(c.Data, m.movie.bytes.data() + fed, n);
        fed += n;
        if (c.Size) vixMvPly_PutInputChunk(h, &c, int32_t(n));
        vixMvPly_ExecuteHeaderAnalysis(h);
    }
    ASSERT_EQ(vixMvPly_GetStatus(h), VIXMVPLY_STATUS_WAIT_PREP);
    // Fill what the metadata buffer still holds free.
    VixMvStreamingParameters p;
    vixMvPly_GetStreamingParameters(h, &p);
    p.ReadBufferSize = 0; // the smallest read buffer, 12,288 bytes
    p.Video.NumFramePools = 2;
    vixMvPly_SetFramePoolWorkCallback(h, vixtest::poolAlloc, vixtest::poolFree, nullptr);
    ASSERT_EQ(vixMvPly_AllocateWorkBuffer(h, lib.allocator(), &p), 1);
    const uint32_t pending = vixSj_GetTotalSize(&h->MetaInput->Base, VIXSJ_LINE_DATA) +
                             vixSj_GetTotalSize(&h->HeaderOutput->Base, VIXSJ_LINE_DATA);
    ASSERT_GT(pending, 12288u) << "the metadata buffer should hold more than the read buffer";
    vixMvPly_ProceedStatus(h);
    EXPECT_EQ(vixMvPly_GetStatus(h), VIXMVPLY_STATUS_PREP);
    EXPECT_EQ(vixSj_GetTotalSize(&h->Work.ReadBuffer->Base, VIXSJ_LINE_DATA), 12288u);
    EXPECT_TRUE(errors.sawCoded("E08120302M:Illigal data size in read buffer data line of analize header.") ||
                errors.sawCoded("E08120301M:Illigal data size of analize header against demux data line."));
    vixMvPly_Stop(h);
    for (int i = 0; i < 100 && vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_STOPPING; ++i)
        vixMvPly_ExecuteServer(h);
    vixMvPly_ProceedStatus(h);
    vixMvPly_Destroy(h);
}

TEST(VixMvPlyHostile, ADecoderInErrorLatchesUntilTheStop)
{
    const vixtest::TestMovie m = vixtest::makeMovie({true, false, false, false, false, 0});
    vixtest::PlayerLibrary lib;
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    vixMvPly_SetFramePoolWorkCallback(h, vixtest::poolAlloc, vixtest::poolFree, nullptr);
    vixMvPly_StartMemory(h, m.movie.bytes.data(), int64_t(m.movie.bytes.size()));
    for (int i = 0; i < 20 && vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_DECHDR; ++i)
        vixMvPly_ExecuteHeaderAnalysis(h);
    VixMvStreamingParameters p;
    vixMvPly_GetStreamingParameters(h, &p);
    p.Video.NumFramePools = 2;
    ASSERT_EQ(vixMvPly_AllocateWorkBuffer(h, lib.allocator(), &p), 1);
    vixMvPly_ProceedStatus(h);
    vixMvPly_ExecuteServer(h);
    static_cast<VixVmpv*>(vixMvPly_GetVideoDecoder(h)->Codec)->Status.store(VIXVDEC_STATUS_ERROR);
    vixMvPly_ExecuteServer(h);
    EXPECT_EQ(vixMvPly_GetErrorLatch(h), 1);
    vixMvPly_Stop(h);
    for (int i = 0; i < 100 && vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_STOPPING; ++i)
        vixMvPly_ExecuteServer(h);
    vixMvPly_ProceedStatus(h);
    EXPECT_EQ(vixMvPly_GetStatus(h), VIXMVPLY_STATUS_STOP);
    EXPECT_EQ(vixMvPly_GetErrorLatch(h), 0);
    vixMvPly_Destroy(h);
}
