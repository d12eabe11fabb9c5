// The work buffer's sizes and failures, the status machine's stops, input chunks and buffering counters,
// and the audio manager's buffered threshold and seek skip, each on a small hand-made movie.
#include "tests/vix/player/PlayerRig.h"
#include "vix/player/VixMvPlyInternal.h"

#include <gtest/gtest.h>

namespace
{

using vixtest::Bytes;
using vixtest::TblWriter;

// "VIXD" and the headers of a stereo APX track at 48,000 Hz and (optionally) a video stream.
Bytes smallMovie(uint32_t avbps = 800000, bool video = false)
{
    vixtest::Movie m;
    std::vector<std::string> ids = {"@SFA"};
    if (video) ids.push_back("@SFV");
    m.add({"VIXD", 0, vixtest::CHUNK_HEADER,
           TblWriter("VXM_VIXD", uint32_t(ids.size()))
               .constInt("minbuf", vixtest::TBL_U32, 0)
               .constInt("avbps", vixtest::TBL_U32, avbps)
               .rowStrings("stmid", ids)
               .write()});
    m.add({"@SFA", 0, vixtest::CHUNK_HEADER,
           TblWriter("A")
               .constInt("sampling_rate", vixtest::TBL_U32, 48000)
               .constInt("num_channels", vixtest::TBL_U8, 2)
               .constInt("total_samples", vixtest::TBL_U32, 96000)
               .constInt("audio_codec", vixtest::TBL_U8, 2)
               .write()});
    if (video)
        m.add({"@SFV", 0, vixtest::CHUNK_HEADER,
               TblWriter("V")
                   .constInt("width", vixtest::TBL_U32, 176)
                   .constInt("height", vixtest::TBL_U32, 144)
                   .constInt("framerate_n", vixtest::TBL_U32, 30)
                   .constInt("framerate_d", vixtest::TBL_U32, 1)
                   .write()});
    // The movie stops after its headers: no stream chunk is written, so a test that needs stream
    // data puts it into the rings itself.
    m.add({"VIXD", 0, vixtest::CHUNK_SECTION_END, {}});
    return m.bytes;
}

// Analyses a movie held in memory up to WAIT_PREP.
void toWaitPrep(VixMvPly* h, const Bytes& bytes, bool memory = false)
{
    if (memory)
        vixMvPly_StartMemory(h, bytes.data(), int64_t(bytes.size()));
    else
    {
        // Without the memory route the bytes go through the player's own input buffer: take a
        // chunk, write into it, then report how much of it was filled. The whole movie has to fit
        // into that one chunk, which the size check ensures before the copy.
        vixMvPly_Start(h);
        VixMvPlyInputChunk c;
        vixMvPly_GetInputChunk(h, &c);
        // An ASSERT returns only from the function it stands in, which must return void. A failure
        // here therefore ends this helper, while the calling test carries on and reports its own
        // failures after it.
        ASSERT_GE(c.Size, bytes.size());
        std::memcpy(c.Data, bytes.data(), bytes.size());
        vixMvPly_PutInputChunk(h, &c, int32_t(bytes.size()));
    }
    // Analysis may need several calls, as each can leave the status at DECHDR. The limit of 10
    // turns an analysis that never finishes into a failed assertion instead of a hang.
    for (int i = 0; i < 10 && vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_DECHDR; ++i)
        vixMvPly_ExecuteHeaderAnalysis(h);
    ASSERT_EQ(vixMvPly_GetStatus(h), VIXMVPLY_STATUS_WAIT_PREP);
}

// Owns the library and one player made from the library's allocator. The member order matters: lib
// is built before h, and the destructor destroys h in its body, before lib itself goes away.
struct Fixture
{
    vixtest::PlayerLibrary lib;
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    VixMvStreamingParameters p{};
    // Winds the player down from whatever status the test left it in: Stop, server calls until
    // STOPPING is over, ProceedStatus to leave WAIT_STOP, then Destroy. A test that still holds an
    // input chunk would keep the status at STOPPING, so the loop is limited to 100 turns.
    ~Fixture()
    {
        vixMvPly_Stop(h);
        for (int i = 0; i < 100 && vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_STOPPING; ++i)
            vixMvPly_ExecuteServer(h);
        vixMvPly_ProceedStatus(h);
        vixMvPly_Destroy(h);
    }
    // Brings the player to WAIT_PREP, where work buffers can be allocated, and fills p with the
    // parameters for this movie. Tests change p, or a copy of it, before they allocate.
    void prepare(const Bytes& bytes, bool memory = false)
    {
        toWaitPrep(h, bytes, memory);
        vixMvPly_GetStreamingParameters(h, &p);
    }
};

// Puts bytes into a ring's data line.
void fill(VixSj* sj, uint32_t bytes)
{
    VixSjChunk c;
    vixSj_GetFreeChunk(sj, &c);
    // Only one free chunk is taken, so the ring must have the wanted bytes in one unbroken run.
    ASSERT_GE(c.size, bytes);
    std::memset(c.data, 0, bytes);
    // Commits just the bytes asked for, so calls add up: filling threshold - 1 and then 1 leaves
    // exactly threshold bytes in the data line.
    vixSj_CommitFreeChunk(sj, c, bytes);
}

} // namespace

// The average rate is in bits: 800,000 / 8 gives 100,000 bytes for one second, and 49 * 2,048 =
// 100,352 is the next multiple. The rounding goes strictly above, so 20,480 (10 * 2,048) becomes
// 22,528. The 64 MiB limit comes before the rounding, hence its extra 2,048, whereas the 12,288
// minimum, also a multiple of 2,048, gets no extra step.
TEST(VixMvPlyWork, ReadBufferSizes)
{
    Fixture f;
    f.prepare(smallMovie());
    struct Case
    {
        // A readSize of -1 asks for a size worked out from rate and buffering time. A given size
        // replaces both: the second row yields 22,528 although its rate alone would need 100,352.
        int32_t avbps, minbuf, readSize;
        float buffering;
        uint32_t want;
    } cases[] = {
        {800000, 0, -1, 1.0f, 100352},                        // 100,000 up to the next 2,048 above
        {800000, 0, 20480, 1.0f, 22528},                      // strictly above
        {0, 0, -1, 1.0f, 12288},                              // never below 12,288
        {800000, 200000, -1, 1.0f, 200704},                   // raised to minbuf
        {0x7FFFFFFF, 0, -1, 1e30f, 64u * 1024 * 1024 + 2048}, // held at 64 MiB
        {0, 0, -7, 1.0f, 12288},                              // a negative size counts as 0
    };
    for (const Case& c : cases)
    {
        // The trace shows the wanted size. Two rows want 12,288, so for those the trace alone
        // doesn't tell which one failed.
        SCOPED_TRACE(c.want);
        // Each row starts from a fresh copy, so no row inherits a value set by an earlier one.
        VixMvStreamingParameters p = f.p;
        p.Avbps = c.avbps;
        p.Minbuf = c.minbuf;
        p.ReadBufferSize = c.readSize;
        p.BufferingTime = c.buffering;
        EXPECT_EQ(vixMvPly_CalcReadBufferSize(f.h, &p), c.want);
    }
}

TEST(VixMvPlyWork, AllocationStatusesTracksAndFailures)
{
    Fixture f;
    vixtest::ErrorRecorder errors;
    f.prepare(smallMovie());
    VixMvStreamingParameters p = f.p;
    // -1 selects no main audio track. The audio manager is still created, but its slot 0 stays
    // empty.
    p.MainAudioTrack = -1;
    ASSERT_EQ(vixMvPly_AllocateWorkBuffer(f.h, f.lib.allocator(), &p), 1);
    ASSERT_NE(f.h->Work.Audio, nullptr);
    EXPECT_EQ(f.h->Work.Audio->Slots[0], nullptr); // a manager without decoder
    EXPECT_EQ(f.h->Work.ReadSize, 100352u);
    // Buffering counters once playing is prepared: reload 80,000 of 100,352.
    vixMvPly_ProceedStatus(f.h);
    ASSERT_EQ(vixMvPly_GetStatus(f.h), VIXMVPLY_STATUS_PREP);
    vixMvPly_ExecuteSubServer(f.h);
    int32_t size, amount, reload;
    vixMvPly_GetBufferingStatus(f.h, &size, &amount, &reload);
    EXPECT_EQ(size, 100352);
    // Nothing has been read into the ring yet, so the amount is 0 while the size is already the
    // full one.
    EXPECT_EQ(amount, 0);
    // 80,000 is four fifths of the unrounded 100,000 bytes; four fifths of 100,352 would be about
    // 80,281.
    EXPECT_EQ(reload, 80000);
    // Not in PREP.
    EXPECT_EQ(vixMvPly_AllocateWorkBuffer(f.h, f.lib.allocator(), &p), 0);
    EXPECT_TRUE(errors.sawCoded("E05063010M:Don't call vixMvPly_AllocateWorkBuffer() at illigal status."));
    // The refused call must leave the first work buffer in place, not free or replace it.
    EXPECT_EQ(f.h->Work.Allocated, 1);
}

TEST(VixMvPlyWork, VideoNeedsFramePoolWorkAndACodec)
{
    // Shared by both blocks below, which is why the second one clears it before its own checks.
    vixtest::ErrorRecorder errors;
    {
        Fixture f;
        f.prepare(smallMovie(800000, true));
        f.p.Video.NumFramePools = 2;
        EXPECT_EQ(vixMvPly_AllocateWorkBuffer(f.h, f.lib.allocator(), &f.p), 0);
        EXPECT_TRUE(errors.sawCoded("E12110801M:framepool work buffer is NULL."));
        const int32_t pool = vixMvPly_CalcFramePoolWorkSize(f.h, &f.p);
        ASSERT_GT(pool, 0);
        // This block and the work vector further down are declared after f, so they are gone
        // before f's destructor runs. The work buffers placed in them must therefore be freed
        // inside this scope.
        std::vector<uint8_t> block(static_cast<size_t>(pool));
        vixMvPly_SetFramePoolWork(f.h, block.data(), pool);
        ASSERT_EQ(vixMvPly_AllocateWorkBuffer(f.h, f.lib.allocator(), &f.p), 1);
        const auto* heap = reinterpret_cast<const uint8_t*>(f.h->Work.VideoPoolHeap);
        EXPECT_TRUE(heap >= block.data() && heap < block.data() + 64); // the block's start, aligned
        vixMvPly_FreeWorkBuffer(f.h);
        // Caller memory of the computed size holds the rest.
        std::vector<uint8_t> work(static_cast<size_t>(vixMvPly_CalcWorkBufferSize(f.h, &f.p)));
        // The frame pool block is not handed over again: the one set earlier has to remain valid
        // for the player across vixMvPly_FreeWorkBuffer.
        EXPECT_EQ(vixMvPly_AllocateWorkBufferWithWork(f.h, work.data(), int32_t(work.size()), &f.p), 1);
        vixMvPly_FreeWorkBuffer(f.h); // before the memory goes
    }
    {
        // Built with false, the library leaves the player without a codec for the video stream.
        // Fixture builds its library with the default, so this block creates and winds down its
        // player by hand.
        vixtest::PlayerLibrary lib(false);
        VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
        toWaitPrep(h, smallMovie(800000, true));
        VixMvStreamingParameters p;
        vixMvPly_GetStreamingParameters(h, &p);
        errors.clear();
        // The size functions report failure as -1, while the allocation reports it as 0. A caller
        // has to check the size before converting it to an unsigned type.
        EXPECT_EQ(vixMvPly_CalcFramePoolWorkSize(h, &p), -1);
        EXPECT_EQ(vixMvPly_CalcWorkBufferSize(h, &p), -1);
        EXPECT_EQ(vixMvPly_AllocateWorkBuffer(h, lib.allocator(), &p), 0);
        EXPECT_TRUE(
            errors.sawCoded("E11030201M:Not found any avilable codec for the video stream. Attach a codec "
                            "module before the Initialize function."));
        vixMvPly_Stop(h);
        vixMvPly_ExecuteServer(h);
        vixMvPly_ProceedStatus(h);
        vixMvPly_Destroy(h);
    }
}

TEST(VixMvPlyState, StopsAndTheHandedOutChunk)
{
    Fixture f;
    vixtest::ErrorRecorder errors;
    f.prepare(smallMovie());
    ASSERT_EQ(vixMvPly_AllocateWorkBuffer(f.h, f.lib.allocator(), &f.p), 1);
    vixMvPly_ProceedStatus(f.h);
    VixMvPlyInputChunk c, second;
    vixMvPly_GetInputChunk(f.h, &c);
    ASSERT_GT(c.Size, 0u);
    vixMvPly_GetInputChunk(f.h, &second);
    EXPECT_EQ(second.Size, 0u); // one at a time
    // Differs from the handed-out chunk in both address and size, though it lies inside it. A
    // chunk must come back exactly as it was given.
    VixMvPlyInputChunk wrong{c.Data + 1, c.Size - 1};
    vixMvPly_PutInputChunk(f.h, &wrong, 0);
    EXPECT_TRUE(errors.sawCoded("E05063027M:Chunk is not same to one by vixMvPly_GetInputChunk()."));
    // The rejected return doesn't use up the loan, so the right chunk can still be given back
    // below.
    EXPECT_EQ(f.h->ChunkSize.load(), c.Size); // still out
    vixMvPly_Stop(f.h);
    EXPECT_EQ(vixMvPly_GetStatus(f.h), VIXMVPLY_STATUS_STOPPING);
    // The caller may still be writing into the chunk's memory, so no number of server calls may
    // finish the stop while it is out.
    for (int i = 0; i < 5; ++i)
        vixMvPly_ExecuteServer(f.h);
    EXPECT_EQ(vixMvPly_GetStatus(f.h), VIXMVPLY_STATUS_STOPPING);
    vixMvPly_PutInputChunk(f.h, &c, 100); // dropped in STOPPING
    // With the chunk back, a single server call is enough to reach WAIT_STOP.
    vixMvPly_ExecuteServer(f.h);
    EXPECT_EQ(vixMvPly_GetStatus(f.h), VIXMVPLY_STATUS_WAIT_STOP);
    EXPECT_EQ(vixMvPly_GetErrorLatch(f.h), 0); // cleared with the lines
    vixMvPly_ProceedStatus(f.h);
    EXPECT_EQ(vixMvPly_GetStatus(f.h), VIXMVPLY_STATUS_STOP);
    EXPECT_EQ(vixMvPly_GetNumInputData(f.h), 0);
}

TEST(VixMvPlyState, InputLinesPerStatus)
{
    Fixture f;
    vixMvPly_Start(f.h);
    VixMvPlyInputChunk c;
    vixMvPly_GetInputChunk(f.h, &c);
    EXPECT_EQ(c.Size, 10240u); // the analysis input
    EXPECT_EQ(c.Data, f.h->AnalysisInput->Buffer);
    vixMvPly_PutInputChunk(f.h, &c, 0); // all of it back, nothing as data
    EXPECT_EQ(vixMvPly_GetNumInputData(f.h), 0);
    // The full 10,240 bytes are offered again, because a return with 0 bytes uses up no space.
    vixMvPly_GetInputChunk(f.h, &c);
    EXPECT_EQ(c.Size, 10240u);
    vixMvPly_PutInputChunk(f.h, &c, 4);
    // The bytes are written after the chunk was returned. That works here because nothing reads
    // the buffer until the analysis call on the next line. "VIXE" instead of "VIXD" makes that
    // analysis fail and sets the error latch.
    std::memcpy(f.h->AnalysisInput->Buffer, "VIXE", 4);
    vixMvPly_ExecuteHeaderAnalysis(f.h);
    EXPECT_EQ(vixMvPly_GetErrorLatch(f.h), 1);
    // Takes the failed player through the whole stop, so that the same handle can be started again
    // from memory.
    vixMvPly_Stop(f.h);
    vixMvPly_ExecuteServer(f.h);
    vixMvPly_ProceedStatus(f.h);
    // In memory playback no chunk is ever handed out.
    const Bytes movie = smallMovie();
    vixMvPly_StartMemory(f.h, movie.data(), int64_t(movie.size()));
    vixMvPly_GetInputChunk(f.h, &c);
    EXPECT_EQ(c.Size, 0u);
    for (int i = 0; i < 5; ++i)
        vixMvPly_ExecuteHeaderAnalysis(f.h);
    EXPECT_EQ(vixMvPly_GetStatus(f.h), VIXMVPLY_STATUS_WAIT_PREP);
    vixMvPly_GetInputChunk(f.h, &c);
    EXPECT_EQ(c.Size, 0u);
    // Stop in PLAYEND gives STOP at once.
    f.h->Status.store(VIXMVPLY_STATUS_PLAYEND);
    // The status was stored directly to get to PLAYEND without playing anything. Unlike the other
    // stops in these tests, this one needs neither a server call nor ProceedStatus.
    vixMvPly_Stop(f.h);
    EXPECT_EQ(vixMvPly_GetStatus(f.h), VIXMVPLY_STATUS_STOP);
}

TEST(VixMvPlyAudio, BufferedThresholdsSeekSkipAndChannelChecks)
{
    for (int32_t floatPcm : {0, 1})
    {
        SCOPED_TRACE(floatPcm);
        Fixture f;
        vixtest::ErrorRecorder errors;
        // The format is chosen before the work buffer is allocated, and with it the decoder whose
        // output is measured below.
        vixMvPly_SetAudioSampleFormat(f.h, floatPcm);
        f.prepare(smallMovie());
        ASSERT_EQ(vixMvPly_AllocateWorkBuffer(f.h, f.lib.allocator(), &f.p), 1);
        VixMvPlyAmng* m = f.h->Work.Audio;
        VixMvPlyAdec* d = m->Slots[0];
        ASSERT_NE(d, nullptr);
        vixmvply::amngStart(f.h, m);
        EXPECT_FALSE(vixmvply::amngAllBuffered(f.h, m)); // waiting for its header
        vixtest::apx::HeaderFields fields;
        fields.channels = 2;
        fields.totalSamples = 96000;
        vixtest::ChunkPlan plan{"@SFA", 0, vixtest::CHUNK_STREAM, vixtest::apx::header(fields), 0, 48000};
        // The ring line is given a pointer to these bytes, so they must stay alive until
        // amngDistribute has taken them.
        const Bytes header = vixtest::writeChunk(plan);
        vixSj_PutChunk(&m->Input->Base, VIXSJ_LINE_DATA,
                       {const_cast<uint8_t*>(header.data()), uint32_t(header.size())});
        vixmvply::amngDistribute(f.h, m);
        ASSERT_EQ(vixAdec_GetStatus(d->Decoder), VIXADEC_STATUS_DECODING);
        // Both values are 6,400 samples: at 2 bytes each for 16-bit PCM that makes 12,800 bytes,
        // at 4 bytes each for float 25,600.
        const uint32_t threshold = floatPcm ? 25600 : 12800;
        // One byte short of the threshold must still count as not buffered, and the next byte tips
        // it. Only output 0 is filled, so its level alone is enough to change the answer.
        fill(&d->Outputs[0]->Base, threshold - 1);
        EXPECT_FALSE(vixmvply::amngAllBuffered(f.h, m));
        fill(&d->Outputs[0]->Base, 1);
        EXPECT_TRUE(vixmvply::amngAllBuffered(f.h, m));

        // Seek 90 at 30 frames per second: chunks before 3 s are released.
        f.h->SeekFrame = 90;
        // The rate is in thousandths: 90 * 1000 / 30000 = 3 seconds, which is sample 144,000 at
        // 48,000 Hz.
        f.h->Work.Params.Video.FrameRateX1000 = 30000;
        std::vector<Bytes> chunks;
        // The times are 96,000, 143,999 and 144,000. The first two lie before the seek point, the
        // second by a single sample; the third lies exactly on it and ends the skip.
        for (uint32_t t : {2 * 48000u, 3 * 48000u - 1, 3 * 48000u})
            chunks.push_back(vixtest::writeChunk({"@SFA", 5, vixtest::CHUNK_STREAM, Bytes(40, 0), t, 48000}));
        for (const Bytes& c : chunks)
            vixSj_PutChunk(&m->Input->Base, VIXSJ_LINE_DATA,
                           {const_cast<uint8_t*>(c.data()), uint32_t(c.size())});
        vixmvply::amngDistribute(f.h, m);
        EXPECT_EQ(f.h->SkipDone[2], 1);
        EXPECT_EQ(vixSj_GetTotalSize(&m->Input->Base, VIXSJ_LINE_DATA),
                  0u); // track 5 has no decoder: released

        // A frame rate of 0 ends the skip at once.
        f.h->SkipDone[2] = 0;
        // No seek time can be worked out from a rate of 0. The chunk put in next is the one at 2
        // seconds, which was skipped before and now ends the skip.
        f.h->Work.Params.Video.FrameRateX1000 = 0;
        vixSj_PutChunk(&m->Input->Base, VIXSJ_LINE_DATA,
                       {const_cast<uint8_t*>(chunks[0].data()), uint32_t(chunks[0].size())});
        vixmvply::amngDistribute(f.h, m);
        EXPECT_EQ(f.h->SkipDone[2], 1);

        // PCM is read only while playing; three channels of a stereo track are refused.
        int16_t a[4], b[4], c3[4];
        int16_t* bufs[3] = {a, b, c3};
        EXPECT_EQ(vixMvPly_GetNumPcmSamples(f.h, 0, 2), 0); // WAIT_PREP
        f.h->Status.store(VIXMVPLY_STATUS_PLAYING);
        EXPECT_GT(vixMvPly_GetNumPcmSamples(f.h, 0, 1), 0);
        EXPECT_EQ(vixMvPly_GetPcmDataSint16(f.h, 0, 3, bufs, 4, nullptr), 0);
        EXPECT_TRUE(errors.sawCoded("E05063028M:Requested audio channel number is too many."));
        // Puts back the status the player really had, so that the fixture's stop starts from
        // there.
        f.h->Status.store(VIXMVPLY_STATUS_WAIT_PREP);
    }
}

TEST(VixMvPlySubtitle, SearchReleasesOtherChannelsAndWaitsOnWhatItCannotRead)
{
    Fixture f;
    f.prepare(smallMovie());
    ASSERT_EQ(vixMvPly_AllocateWorkBuffer(f.h, f.lib.allocator(), &f.p), 1);
    VixSj* line = vixMvPly_GetSubtitleSj(f.h);
    ASSERT_NE(line, nullptr);
    auto entry = [](uint32_t channel, const std::string& text)
    {
        Bytes payload;
        // The payload starts with five 32-bit words, lowest byte first: the channel, three numbers
        // and the text length. The text therefore begins 20 bytes in.
        for (uint32_t v : {channel, 1000u, 500u, 100u, uint32_t(text.size())})
            for (int b = 0; b < 4; ++b)
                payload.push_back(uint8_t(v >> (8 * b)));
        payload.insert(payload.end(), text.begin(), text.end());
        return vixtest::writeChunk({"@SBT", 0, vixtest::CHUNK_STREAM, payload});
    };
    const Bytes other = entry(1, "one"), wanted = entry(0, "zero");
    const Bytes header = vixtest::writeChunk({"@SBT", 0, vixtest::CHUNK_HEADER, TblWriter("S").write()});
    const Bytes shortChunk(20, 1);
    auto put = [&](const Bytes& b) {
        // The line takes the address, not a copy, as the comparison with wanted.data() below
        // shows. Every buffer put in must outlive its stay there.
        vixSj_PutChunk(line, VIXSJ_LINE_DATA, {const_cast<uint8_t*>(b.data()), uint32_t(b.size())});
    };
    put(other);
    put(wanted);
    VixSjChunk rest;
    // Entries of other channels that come before the match go to the free line on the way. The
    // match itself is in neither line until the caller puts it into the free line.
    VixSjChunk found = vixMvPly_SearchSubtitle(f.h, 0, &rest);
    EXPECT_EQ(found.data, wanted.data());
    EXPECT_EQ(vixSj_GetTotalSize(line, VIXSJ_LINE_FREE), other.size()); // the other channel's entry
    vixSj_PutChunk(line, VIXSJ_LINE_FREE, found);
    // A next file's header that no slot expects waits at the head, and so does a chunk under 32 bytes.
    put(header);
    put(wanted);
    EXPECT_EQ(vixMvPly_SearchSubtitle(f.h, 0, &rest).size, 0u);
    // Both chunks are still there: the search neither drops the header nor looks past it to the
    // matching entry behind it.
    EXPECT_EQ(vixSj_GetTotalSize(line, VIXSJ_LINE_DATA), header.size() + wanted.size());
    vixSj_Reset(line);
    put(shortChunk);
    put(wanted);
    EXPECT_EQ(vixMvPly_SearchSubtitle(f.h, 0, &rest).size, 0u);
    EXPECT_EQ(vixSj_GetTotalSize(line, VIXSJ_LINE_DATA), shortChunk.size() + wanted.size());
    // The lines still point at buffers local to this test, which are destroyed before the fixture.
    // The reset drops those pointers first.
    vixSj_Reset(line);
}

// An entry the read ring's end cut in two (each piece in a buffer of its own): taken whole, its text
// joined; peeked, its text counted only as far as its piece holds it; both pieces go with it.
TEST(VixMvPlySubtitle, AnEntryCutInTwoIsTakenWhole)
{
    Fixture f;
    f.prepare(smallMovie());
    ASSERT_EQ(vixMvPly_AllocateWorkBuffer(f.h, f.lib.allocator(), &f.p), 1);
    VixSj* line = vixMvPly_GetSubtitleSj(f.h);
    ASSERT_NE(line, nullptr);
    vixMvPly_SetSubtitleChannel(f.h, 0);
    const std::string text = "the text of an entry that the cut runs through";
    Bytes payload;
    for (uint32_t v : {0u, 1000u, 500u, 100u, uint32_t(text.size())})
        for (int b = 0; b < 4; ++b)
            payload.push_back(uint8_t(v >> (8 * b)));
    payload.insert(payload.end(), text.begin(), text.end());
    const Bytes chunk = vixtest::writeChunk({"@SBT", 0, vixtest::CHUNK_STREAM, payload});
    // The payload is at the end of the chunk, so this is the length of the chunk's own header and
    // turns a cut in the payload into an offset in the chunk.
    const size_t start = chunk.size() - payload.size();
    struct Case
    {
        size_t cut;      // into the payload
        uint32_t peeked; // text bytes a peek can point at
    };
    // A cut at 10 splits the five words and one at 20 falls between words and text, so in both the
    // text lies whole in the second piece. A cut at 35 leaves 35 - 20 = 15 text bytes in the first
    // piece, and a peek can't point past them.
    for (const Case& k :
         {Case{10, uint32_t(text.size())}, Case{20, uint32_t(text.size())}, Case{20 + 15, 15}})
    {
        SCOPED_TRACE(k.cut);
        // Separate vectors keep the pieces apart in memory, so reading on past the end of the
        // first would not reach the second.
        const Bytes first(chunk.begin(), chunk.begin() + long(start + k.cut));
        const Bytes second(chunk.begin() + long(start + k.cut), chunk.end());
        for (const Bytes* piece : {&first, &second})
            vixSj_PutChunk(line, VIXSJ_LINE_DATA,
                           {const_cast<uint8_t*>(piece->data()), uint32_t(piece->size())});
        VixMvSubtitleInfo e;
        vixMvPly_PeekSubtitle(f.h, &e);
        ASSERT_NE(e.Text, nullptr);
        EXPECT_EQ(e.Duration, 100);
        EXPECT_EQ(std::string(e.Text, e.Size), text.substr(0, k.peeked));
        // A peek leaves both pieces in the data line; the call to vixMvPly_GetSubtitle below is
        // what takes them.
        EXPECT_EQ(vixSj_GetTotalSize(line, VIXSJ_LINE_DATA), chunk.size());
        char buffer[64];
        vixMvPly_GetSubtitle(f.h, buffer, sizeof buffer, &e);
        // The joined text is in the caller's buffer, so it stays readable after both pieces have
        // left the data line. The 46 bytes of text fit into its 64.
        ASSERT_EQ(e.Text, buffer);
        EXPECT_EQ(std::string(e.Text, e.Size), text);
        EXPECT_EQ(vixSj_GetTotalSize(line, VIXSJ_LINE_DATA), 0u);
        vixSj_Reset(line);
    }
}

TEST(VixMvPlyAudio, TracksWithoutChannelsOrWithTooManyAreNotAttached)
{
    Fixture f;
    f.prepare(smallMovie());
    ASSERT_EQ(vixMvPly_AllocateWorkBuffer(f.h, f.lib.allocator(), &f.p), 1);
    // The movie has a single audio track, number 0, so track 3 has no channel count to work with.
    EXPECT_EQ(vixMvPly_AttachAudioTrack(f.h, f.lib.allocator(), 3, 1), 0); // no channels
    f.h->Work.Params.AudioTracks[0].NumChannels = 9;
    EXPECT_EQ(vixMvPly_AttachAudioTrack(f.h, f.lib.allocator(), 0, 2), 0);
    f.h->Work.Params.AudioTracks[0].NumChannels = 2;
    // With the count back at 2 the same call succeeds, so it was the 9 channels that stopped it.
    // Track 0 can be in slot 2 while slot 0 also plays it.
    EXPECT_EQ(vixMvPly_AttachAudioTrack(f.h, f.lib.allocator(), 0, 2), 1);
    EXPECT_EQ(vixMvPly_AttachAudioTrack(f.h, f.lib.allocator(), 0, 0), 0); // slot 0 is the main track's
    vixMvPly_DetachAudioTrack(f.h, 2);
    EXPECT_EQ(f.h->Work.Audio->Slots[2], nullptr);
    // An empty slot counts as ended, so a caller waiting for slot 2 to finish isn't held up after
    // the detach.
    EXPECT_EQ(vixMvPly_IsAudioPlayEnd(f.h, 2), 1);
}
