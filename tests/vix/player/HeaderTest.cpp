// Header analysis over writer-made movies fed in random pieces: the streaming parameters, kept seek and
// cue tables, the column rules and caps, the seek searches, and movies that are not VIX movies.
#include "tests/vix/player/PlayerRig.h"
#include "tests/vix/support/FreshProcess.h"
#include "vix/player/VixMvPlyInternal.h"

#include <gtest/gtest.h>

namespace
{

using vixtest::Bytes;
using vixtest::TblWriter;

// Supplies the movie in random pieces and runs analysis steps until WAIT_PREP (or a bounded number of
// steps); the final status.
int32_t analyse(VixMvPly* h, const Bytes& bytes, uint32_t seed = 1, uint32_t maxPiece = 700)
{
    // The generator is seeded, so a given seed cuts the movie into the same pieces on every run
    // and a failing seed can be replayed alone.
    std::mt19937 rng(seed);
    vixMvPly_Start(h);
    size_t fed = 0;
    bool ended = false;
    // Analysis is over once the status leaves DECHDR. The bound keeps a movie that never completes
    // its header from hanging the test.
    for (int i = 0; i < 100000 && vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_DECHDR; ++i)
    {
        // A piece is 1 to maxPiece bytes (rng() % 700 is 0 to 699, plus 1), so no request is for
        // zero bytes. The position in the movie is carried in fed from one piece to the next.
        vixtest::supplyPiece(h, bytes, fed, 1 + rng() % maxPiece, ended);
        vixMvPly_ExecuteHeaderAnalysis(h);
        // A latched error leaves the status at DECHDR, so without this exit the loop would run
        // through all its remaining steps.
        if (vixMvPly_GetErrorLatch(h)) break;
    }
    // DECHDR here means that the analysis failed or did not finish; callers that expect a failure
    // also look at the error latch or the recorded text to tell which.
    return vixMvPly_GetStatus(h);
}

// Brings a handle back from wherever a test left it, after a finished analysis or a latched error,
// so that it can be destroyed.
void stop(VixMvPly* h)
{
    vixMvPly_Stop(h);
    // The stop is not complete when vixMvPly_Stop returns: the server is stepped until the handle
    // reports WAIT_STOP, for at most 100 steps, and the ProceedStatus below then takes it out of
    // that state.
    for (int i = 0; i < 100 && vixMvPly_GetStatus(h) != VIXMVPLY_STATUS_WAIT_STOP; ++i)
        vixMvPly_ExecuteServer(h);
    vixMvPly_ProceedStatus(h);
}

// A movie of hand-made header tables: "VIXD" with the given stream ids, the tables, a section end.
Bytes headerMovie(const std::vector<std::string>& ids, const std::vector<vixtest::ChunkPlan>& tables,
                  uint32_t avbps = 800000, uint32_t minbuf = 0)
{
    vixtest::Movie m;
    std::vector<uint64_t> rates(ids.size(), avbps);
    // The table has one row per stream id; fmtver, minbuf and avbps are constants shared by the
    // rows, and only stmid differs from row to row.
    m.add({"VIXD", 0, vixtest::CHUNK_HEADER,
           TblWriter("VXM_VIXD", uint32_t(ids.size()))
               .constInt("fmtver", vixtest::TBL_U32, 0x10000)
               .constInt("minbuf", vixtest::TBL_U32, minbuf)
               .constInt("avbps", vixtest::TBL_U32, avbps)
               .rowStrings("stmid", ids)
               .write()});
    // The stream tables keep the caller's order and must come before the section end. No metadata
    // or pictures follow, so what the analysis reports can come from the tables alone.
    for (const auto& t : tables)
        m.add(t);
    m.add({"VIXD", 0, vixtest::CHUNK_SECTION_END, {}});
    return m.bytes;
}

vixtest::ChunkPlan videoTable(TblWriter t)
{
    return {"@SFV", 0, vixtest::CHUNK_HEADER, t.write()};
}

} // namespace

// The same bytes are cut differently by three seeds and must give identical results, so no
// parameter may depend on where a piece ends. A second movie, with audio, then checks what the
// first cannot.
TEST(VixMvPlyHeader, WriterMovieInRandomPiecesGivesItsParameters)
{
    vixtest::PlayerLibrary lib;
    vixtest::MovieOptions o{true, true, true, true, true, 2048};
    // Analysed only after the loop, for its two audio tracks; the loop uses the movie planned
    // below.
    vixtest::TestMovie m = vixtest::makeMovie(o);
    // The same movie at 30000/1001 frames per second.
    vixtest::MoviePlan plan;
    // The stream is the 25 picture recipe; the plan only announces another frame rate for it,
    // which the expectations below read back as a fraction and as a rounded figure.
    plan.video =
        vixtest::VideoPlan{vixtest::testStream(vixtest::Recipe::Mpeg1Qcif25), 176, 144, 30000, 1001, 1};
    plan.alpha =
        vixtest::VideoPlan{vixtest::testStream(vixtest::Recipe::AlphaGradient), 176, 144, 30000, 1001, 1};
    plan.cues = {{"start", 0, 1, "a=1"}, {"middle", 400, 2, ""}};
    plan.subtitles = {{100, "hello"}};
    const Bytes bytes = vixtest::writeMovie(plan).bytes;
    for (uint32_t seed : {1u, 2u, 3u})
    {
        SCOPED_TRACE(seed);
        vixtest::ErrorRecorder errors;
        VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
        std::vector<std::string> tools;
        // Both callbacks append to the same list through the user pointer, since a lambda turned
        // into a plain function pointer cannot capture. The list therefore also records the order
        // of the two calls.
        VixMvPlyInfoCallbacks info{
            &tools, [](const char* t, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(t); },
            [](const char* t, void* u) { static_cast<std::vector<std::string>*>(u)->push_back(t); }, nullptr};
        vixMvPly_SetInfoCallbacks(h, &info);
        ASSERT_EQ(analyse(h, bytes, seed), VIXMVPLY_STATUS_WAIT_PREP);
        EXPECT_EQ(tools, (std::vector<std::string>{"vixtest writer", "2016-06-01 13:17:50"}));
        VixMvStreamingParameters p;
        vixMvPly_GetStreamingParameters(h, &p);
        EXPECT_EQ(p.Playable, 1);
        EXPECT_EQ(p.NumVideoStreams, 1);
        EXPECT_EQ(p.Video.Width, 176);
        EXPECT_EQ(p.Video.DispWidth, 176);
        // 30000 * 1000 / 1001 is 29970.03, kept as the whole number 29970; the exact rate stays in
        // the numerator and denominator.
        EXPECT_EQ(p.Video.FrameRateX1000, 29970u);
        EXPECT_EQ(p.Video.FramerateN, 30000);
        EXPECT_EQ(p.Video.FramerateD, 1001);
        EXPECT_EQ(p.Video.TotalFrames, 25);
        EXPECT_EQ(p.Minbuf, 0x10000);
        EXPECT_EQ(p.NumAlphaStreams, 1);
        EXPECT_EQ(p.Alpha.AlphaType, 1);
        EXPECT_EQ(p.NumSubtitleChannels, 1);
        EXPECT_EQ(p.SubtitleChannel, -1);
        EXPECT_EQ(p.MaxSubtitleSize, 1024);
        EXPECT_EQ(p.SeekInfo, 1);
        // This plan has no audio, so there is no main track. The movie with audio after the loop
        // gives 0 instead.
        EXPECT_EQ(p.MainAudioTrack, -1);
        EXPECT_EQ(p.ReadBufferSize, -1);
        uint32_t size;
        int32_t rows;
        const void* seek = vixMvPly_GetVideoSeekTable(h, &size, &rows);
        ASSERT_NE(seek, nullptr);
        // 25 pictures make two full groups of 12 and one picture over, hence three rows.
        EXPECT_EQ(rows, 3); // an intra picture every 12
        int64_t offset;
        int32_t id;
        int32_t ids[3] = {};
        vixMvPly_GetSeekFrameIds(h, seek, size, 3, ids);
        EXPECT_EQ(ids[0], 0);
        // One past the second row's frame is not a row itself, so the search has to fall back to
        // the nearest row at or before it.
        vixMvPly_SearchSeekPositionByFrame(h, seek, size, ids[1] + 1, &offset, &id);
        EXPECT_EQ(id, ids[1]);
        EXPECT_GT(offset, 0);
        // The offset counts from the start of the whole movie and must land exactly on a video
        // chunk, where its signature stands.
        EXPECT_EQ(std::memcmp(bytes.data() + offset, "@SFV", 4), 0);
        int64_t back;
        // Searching by the offset just found must lead back to the same row, which ties the two
        // searches together.
        vixMvPly_SearchSeekPositionByOffset(h, seek, size, offset, &back, &id);
        EXPECT_EQ(back, offset);
        EXPECT_EQ(id, ids[1]);
        int32_t count;
        const VixMvCuePointInfo* cues = vixMvPly_GetEventTable(h, &count);
        ASSERT_EQ(count, 2);
        // Strings are built from pointer and length, so the check does not depend on a terminating
        // zero in the cue table.
        EXPECT_EQ(std::string(cues[0].Name, cues[0].NameLength), "start");
        EXPECT_EQ(std::string(cues[0].Parameter, cues[0].ParameterLength), "a=1");
        EXPECT_EQ(cues[1].Time, 400);
        EXPECT_EQ(cues[1].TimeUnit, 1000);
        EXPECT_EQ(cues[1].CueType, 2);
        EXPECT_EQ(cues[1].Parameter, nullptr);
        EXPECT_EQ(errors.coded(), std::vector<std::string>{});
        stop(h);
        vixMvPly_Destroy(h);
    }
    // The movie with audio: HQA header kept from the metadata.
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    ASSERT_EQ(analyse(h, m.movie.bytes), VIXMVPLY_STATUS_WAIT_PREP);
    VixMvStreamingParameters p;
    vixMvPly_GetStreamingParameters(h, &p);
    EXPECT_EQ(p.NumAudioStreams, 2);
    EXPECT_EQ(p.MainAudioTrack, 0);
    EXPECT_EQ(p.AudioTracks[1].Codec, 4);
    EXPECT_EQ(p.AudioTracks[1].OutputBufferSamples, 16384);
    const vixtest::Bytes header = vixtest::hqa::header(m.hqaParams);
    // The size is asserted first because the comparison below reads header.size() bytes from the
    // kept copy; a shorter copy would be read past its end.
    ASSERT_EQ(h->HqaHeaderSizes[1], header.size());
    EXPECT_EQ(std::memcmp(h->HqaHeaders[1], header.data(), header.size()), 0);
    stop(h);
    vixMvPly_Destroy(h);
}

// Each case is a movie made of header tables only. The analysis must reach WAIT_PREP for all of
// them, and the case's own check then looks at how missing, misplaced or oversized values came
// out.
TEST(VixMvPlyHeader, ColumnRulesCountsAndCaps)
{
    vixtest::PlayerLibrary lib;
    struct Case
    {
        const char* name;
        std::vector<std::string> ids;
        std::vector<vixtest::ChunkPlan> tables;
        // The handle is passed beside the public parameters because the padding can be seen only
        // in the handle's Analysis.
        std::function<void(const VixMvStreamingParameters&, VixMvPly*)> check;
    };
    // Has neither display size, padding nor picture size, so the first case sees the fallbacks.
    // The case with many rows uses it again, where only the counts matter.
    auto plain =
        TblWriter("V").constInt("width", vixtest::TBL_U32, 320).constInt("height", vixtest::TBL_U32, 240);
    std::vector<std::string> forty(40, "@SFA");
    std::vector<vixtest::ChunkPlan> hqaTrack = {{"@SFA", 0, vixtest::CHUNK_HEADER,
                                                 TblWriter("A")
                                                     .constInt("sampling_rate", vixtest::TBL_U32, 48000)
                                                     .constInt("num_channels", vixtest::TBL_U8, 2)
                                                     .constInt("audio_codec", vixtest::TBL_U8, 4)
                                                     .write()}};
    const Case cases[] = {
        {"no display size, padding or picture size",
         {"@SFV"},
         {videoTable(plain)},
         [](const VixMvStreamingParameters& p, VixMvPly* h)
         {
             // Without display columns the display size falls back to the coded 320 x 240.
             EXPECT_EQ(p.Video.DispWidth, 320);
             EXPECT_EQ(p.Video.DispHeight, 240);
             EXPECT_EQ(p.Video.MatWidth, 320);
             EXPECT_EQ(p.Video.MaxPictureSize, -1);
             // 64 is the padding used when the table gives none; a missing picture size is
             // reported as -1 instead.
             EXPECT_EQ(h->Analysis.Video.PrePadding, 64);
             EXPECT_EQ(p.Video.FrameRateX1000, 0u); // framerate_d 0
         }},
        // A first column counts as absent for these two.
        {"padding as the first column",
         {"@SFV"},
         {videoTable(TblWriter("V")
                         .constInt("pre_padding", vixtest::TBL_U32, 16)
                         .constInt("width", vixtest::TBL_U32, 8)
                         .constInt("max_picture_size", vixtest::TBL_U32, 5000))},
         [](const VixMvStreamingParameters& p, VixMvPly* h)
         {
             // The table says 16, but the column is the first one and so the fallback of 64 stays.
             // The picture size stands third and is read as given.
             EXPECT_EQ(h->Analysis.Video.PrePadding, 64);
             EXPECT_EQ(p.Video.MaxPictureSize, 5000);
         }},
        {"two video rows and forty audio rows",
         [&]
         {
             // The audio ids come first, so both video rows lie behind forty others and must still
             // be found.
             auto v = forty;
             v.push_back("@SFV");
             v.push_back("@SFV");
             return v;
         }(),
         {videoTable(plain)},
         [](const VixMvStreamingParameters& p, VixMvPly*)
         {
             // Two video rows count as one stream, and forty audio rows are held at 32.
             EXPECT_EQ(p.NumVideoStreams, 1);
             EXPECT_EQ(p.NumAudioStreams, 32);
             EXPECT_EQ(p.MainAudioTrack, -1); // no track has channels
         }},
        {"an HQA track without metadata clears the seek flag",
         {"@SFA"},
         hqaTrack,
         [](const VixMvStreamingParameters& p, VixMvPly*)
         {
             EXPECT_EQ(p.SeekInfo, 0);
             // This track announces two channels, which is enough to make it the main track; the
             // forty tracks above have no table and so none qualifies.
             EXPECT_EQ(p.MainAudioTrack, 0);
         }},
        {"huge sizes are held",
         {"@SFV"},
         {videoTable(TblWriter("V")
                         .constInt("width", vixtest::TBL_U32, 8)
                         .constInt("ixsize", vixtest::TBL_U32, 0xFFFFFFFF))},
         [](const VixMvStreamingParameters& p, VixMvPly*)
         { EXPECT_EQ(uint32_t(p.MaxChunkSize), VIXMVPLY_MAX_BUFFER_SIZE); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
        ASSERT_EQ(analyse(h, headerMovie(c.ids, c.tables)), VIXMVPLY_STATUS_WAIT_PREP);
        VixMvStreamingParameters p;
        vixMvPly_GetStreamingParameters(h, &p);
        c.check(p, h);
        stop(h);
        vixMvPly_Destroy(h);
    }
}

// The metadata buffer can come from three places: the library's allocator, nowhere (caller memory
// alone) or the caller's callbacks. The same movie is analysed with each.
TEST(VixMvPlyHeader, MetadataSizesAndSources)
{
    vixtest::PlayerLibrary lib;
    vixtest::MoviePlan plan;
    plan.video = vixtest::VideoPlan{vixtest::testStream(vixtest::Recipe::Mpeg1Qcif25), 176, 144, 25, 1, 1};
    const Bytes bytes = vixtest::writeMovie(plan).bytes;
    {
        // No cue stream: no event table; the buffer still has its 2,048 spare bytes.
        VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
        ASSERT_EQ(analyse(h, bytes), VIXMVPLY_STATUS_WAIT_PREP);
        EXPECT_EQ(h->Events, nullptr);
        EXPECT_GE(h->MetaSize, h->Analysis.Video.MetadataSize + 2048);
        stop(h);
        vixMvPly_Destroy(h);
    }
    {
        // Caller memory without callbacks: no metadata section, no seek information.
        std::vector<uint8_t> memory(vixMvPly_CalcHandleWorkSize(nullptr));
        VixMvPly* h = vixMvPly_CreateWithWork(memory.data(), int32_t(memory.size()), nullptr);
        ASSERT_EQ(analyse(h, bytes), VIXMVPLY_STATUS_WAIT_PREP);
        VixMvStreamingParameters p;
        vixMvPly_GetStreamingParameters(h, &p);
        EXPECT_EQ(p.SeekInfo, 0);
        // The size and row outputs may be null when only the table's presence is asked for.
        EXPECT_EQ(vixMvPly_GetVideoSeekTable(h, nullptr, nullptr), nullptr);
        stop(h);
        vixMvPly_Destroy(h);
    }
    {
        // The same with callbacks: the buffer comes from them and goes back to them.
        std::vector<uint8_t> memory(vixMvPly_CalcHandleWorkSize(nullptr));
        VixMvPly* h = vixMvPly_CreateWithWork(memory.data(), int32_t(memory.size()), nullptr);
        // Static, so that the two callbacks below can count without capturing anything.
        static int32_t live = 0;
        // Must be set before the analysis starts, since the buffer is requested while the header
        // is being analysed.
        vixMvPly_SetMetaWorkCallback(
            h,
            [](void*, uint32_t n)
            {
                ++live;
                return std::malloc(n);
            },
            [](void*, void* p)
            {
                --live;
                std::free(p);
            },
            nullptr);
        ASSERT_EQ(analyse(h, bytes), VIXMVPLY_STATUS_WAIT_PREP);
        EXPECT_NE(vixMvPly_GetVideoSeekTable(h, nullptr, nullptr), nullptr);
        // Exactly one buffer is out while the handle holds its metadata. The count must be back at
        // 0 once the handle is stopped and destroyed.
        EXPECT_EQ(live, 1);
        stop(h);
        vixMvPly_Destroy(h);
        EXPECT_EQ(live, 0);
    }
}

// A size that cannot be met must end in a latched error with its own text, not in a small buffer.
// For example, 0xFFFFFFF0 plus the 2,048 spare bytes would wrap to 2,032 in 32 bits, which an
// allocator would gladly grant.
TEST(VixMvPlyHeader, HostileSizesEndTheAnalysisWithTheirTexts)
{
    vixtest::PlayerLibrary lib;
    struct Case
    {
        const char* name;
        std::vector<std::string> ids;
        std::vector<vixtest::ChunkPlan> tables;
        // The coded text the recorder must have seen. The second case keeps its metadata sizes
        // small, so that the failure comes from the number of cue points.
        const char* text;
    } cases[] = {
        {"metadata size",
         {"@SFV"},
         {videoTable(TblWriter("V")
                         .constInt("width", vixtest::TBL_U32, 8)
                         .constInt("metadata_count", vixtest::TBL_U32, 1)
                         .constInt("metadata_size", vixtest::TBL_U32, 0xFFFFFFF0))},
         "E08120201M:Can't create meta SJ."},
        {"cue points",
         {"@SFV", "@CUE"},
         {videoTable(TblWriter("V")
                         .constInt("width", vixtest::TBL_U32, 8)
                         .constInt("metadata_count", vixtest::TBL_U32, 1)
                         .constInt("metadata_size", vixtest::TBL_U32, 100)),
          {"@CUE", 0, vixtest::CHUNK_HEADER,
           TblWriter("C")
               .constInt("metadata_count", vixtest::TBL_U32, 1)
               .constInt("metadata_size", vixtest::TBL_U32, 10)
               .constInt("total_points", vixtest::TBL_U32, 0xFFFFFFFF)
               .constInt("time_unit", vixtest::TBL_U32, 1000)
               .write()}},
         "E09011601M:Can't allocate EventTable Memory."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vixtest::ErrorRecorder errors;
        VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
        // A failed analysis does not move on: the status stays where it was, and only the latch
        // and the text tell of the error.
        EXPECT_EQ(analyse(h, headerMovie(c.ids, c.tables)), VIXMVPLY_STATUS_DECHDR);
        EXPECT_TRUE(errors.sawCoded(c.text));
        EXPECT_EQ(vixMvPly_GetErrorLatch(h), 1);
        stop(h);
        // The stop clears the latch, which was still set just before it.
        EXPECT_EQ(vixMvPly_GetErrorLatch(h), 0);
        vixMvPly_Destroy(h);
    }
}

TEST(VixMvPlyHeader, InputThatIsNotAMovie)
{
    vixtest::PlayerLibrary lib;
    vixtest::ErrorRecorder errors;
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    Bytes junk(200, 'x');
    // Only the last letter differs from the real signature, so a check of fewer than all four
    // bytes would let this input through.
    std::memcpy(junk.data(), "VIXE", 4);
    EXPECT_EQ(analyse(h, junk), VIXMVPLY_STATUS_DECHDR);
    EXPECT_TRUE(errors.sawCoded("E07020701M:Input is not VIX Movie data."));
    stop(h);
    vixMvPly_Destroy(h);
}

TEST(VixMvPlyHeader, SeekSearchBelowTheFirstRow)
{
    vixtest::PlayerLibrary lib;
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    // A hand-made table is enough: the searches take the table as an argument, and this handle
    // never starts a movie.
    const Bytes table = TblWriter("S", 2)
                            .rowInts("ofs_byte", vixtest::TBL_U64, {5000, 9000})
                            .rowInts("ofs_frmid", vixtest::TBL_S32, {10, 20})
                            .write();
    // Neither start value is an expected result, so an output left unwritten would fail the
    // checks.
    int64_t offset = -1;
    int32_t id = -1;
    vixMvPly_SearchSeekPositionByFrame(h, table.data(), uint32_t(table.size()), 3, &offset, &id);
    // Frame 3 lies before the first row's frame 10: the position is then the start of the movie,
    // while the id is still that of the first row.
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(id, 10);
    vixMvPly_SearchSeekPositionByFrame(h, table.data(), uint32_t(table.size()), 25, &offset, &id);
    // 25 is past both rows, so the last row at or before it is used.
    EXPECT_EQ(offset, 9000);
    EXPECT_EQ(id, 20);
    vixMvPly_SearchSeekPositionByOffset(h, table.data(), uint32_t(table.size()), 99999, &offset, &id);
    EXPECT_EQ(offset, 5000); // none at or after: row 0
    EXPECT_EQ(id, 10);
    vixMvPly_Destroy(h);
}

// The attach sets a flag of the process that nothing clears: seen from a process of its own.
TEST(VixMvPlyHeader, Mpeg2MoviesPlayOnlyAfterTheAttach)
{
    vixtest::inFreshProcess(
        []
        {
            vixtest::PlayerLibrary lib;
            const Bytes bytes =
                headerMovie({"@SFV"}, {videoTable(TblWriter("V")
                                                      .constInt("width", vixtest::TBL_U32, 176)
                                                      .constInt("mpeg_codec", vixtest::TBL_U8, 2))});
            VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
            // The codec does not stop the analysis, which completes with or without the attach;
            // only the Playable parameter reflects it.
            ASSERT_EQ(analyse(h, bytes), VIXMVPLY_STATUS_WAIT_PREP);
            VixMvStreamingParameters p;
            vixMvPly_GetStreamingParameters(h, &p);
            EXPECT_EQ(p.Playable, 0);
            vixMvPly_AttachM2vCodec();
            // No new analysis runs between the two reads, so Playable has to be worked out when
            // the parameters are asked for.
            vixMvPly_GetStreamingParameters(h, &p);
            EXPECT_EQ(p.Playable, 1);
            stop(h);
            vixMvPly_Destroy(h);
        });
}

// A header that announces larger pictures than its streams' first sequence headers: those sizes are
// the parameters and, with them, what the frame pools cost, for the video and the alpha stream; an
// MPEG-2 sequence extension widens them. A picture larger than the header, or a first chunk that does
// not tell its size, leaves the header's.
TEST(VixMvPlyHeader, PicturesSmallerThanTheHeaderSaysSizeTheParametersAndThePools)
{
    vixtest::PlayerLibrary lib;
    // Analyses one movie and returns what its frame pools would cost, leaving the parameters in p
    // for the caller to compare.
    auto run = [&](const Bytes& bytes, VixMvStreamingParameters* p)
    {
        VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
        vixMvPly_StartMemory(h, bytes.data(), int64_t(bytes.size()));
        for (int i = 0; i < 20 && vixMvPly_GetStatus(h) == VIXMVPLY_STATUS_DECHDR; ++i)
            vixMvPly_ExecuteHeaderAnalysis(h);
        // An ASSERT would not compile here: it returns without a value, and this lambda returns
        // the pool size.
        EXPECT_EQ(vixMvPly_GetStatus(h), VIXMVPLY_STATUS_WAIT_PREP);
        vixMvPly_GetStreamingParameters(h, p);
        // The same pool count for every movie, so that two costs differ only through the picture
        // sizes.
        p->Video.NumFramePools = 4;
        const int32_t pools = vixMvPly_CalcFramePoolWorkSize(h, p);
        stop(h);
        vixMvPly_Destroy(h);
        return pools;
    };
    // Builds movies around the same two 176 x 144 streams; width and height change only what the
    // headers announce. With untold set, the first video chunk no longer opens with a sequence
    // header.
    auto movie = [](uint32_t width, uint32_t height, bool untold = false)
    {
        vixtest::MoviePlan plan;
        plan.video =
            vixtest::VideoPlan{vixtest::testStream(vixtest::Recipe::Mpeg1Qcif25), width, height, 25, 1};
        plan.alpha =
            vixtest::VideoPlan{vixtest::testStream(vixtest::Recipe::AlphaGradient), width, height, 25, 1};
        vixtest::Movie m = vixtest::writeMovie(plan);
        for (const auto& c : m.chunks)
            if (untold && c.signature == vixtest::fourCC("@SFV") && c.dataType == vixtest::CHUNK_STREAM)
            {
                m.bytes[c.payloadAt + 3] = 0xB2; // the sequence header's code
                // Only the first video chunk is altered; the alpha stream and the later chunks
                // stay as written.
                break;
            }
        return m.bytes;
    };
    VixMvStreamingParameters truth;
    const int32_t truePools = run(movie(176, 144), &truth);
    // Guards the comparison further down: two failed calculations would otherwise agree with each
    // other.
    ASSERT_GT(truePools, 0);
    // MPEG-2: 16 x 16 in the sequence header, extension bits 1 and 2.
    const Bytes wide = [&]
    {
        Bytes b = headerMovie({"@SFV"}, {videoTable(TblWriter("V")
                                                        .constInt("width", vixtest::TBL_U32, 8192)
                                                        .constInt("height", vixtest::TBL_U32, 16383)
                                                        .constInt("mpeg_codec", vixtest::TBL_U8, 2))});
        // The extension bits go above the 12 bits of the sequence header: 16 + 4,096 is 4,112 wide
        // and 16 + 8,192 is 8,208 high. Both stay below the announced 8192 x 16383, as they must,
        // since larger pictures would leave the header's size in force.
        const Bytes pictures = {0, 0, 1,    0xB3, 0x01, 0x00, 0x10, 0x13, 0xFF, 0xFF, 0xE0, 0x00, 0,
                                0, 1, 0xB5, 0x14, 0x8A, 0xC0, 0x00, 0x00, 0x00, 0,    0,    1,    0};
        const Bytes chunk = vixtest::writeChunk({"@SFV", 0, vixtest::CHUNK_STREAM, pictures});
        // The pictures go after the section end that headerMovie wrote, so the analysis has to
        // look beyond the header tables to find them.
        b.insert(b.end(), chunk.begin(), chunk.end());
        return b;
    }();
    struct Case
    {
        const char* what;
        Bytes bytes;
        int32_t width, height;
    };
    // The second movie's pictures, 176 x 144, are larger than its announced 160 x 128, so the
    // header's size is expected to stay.
    const Case cases[] = {
        {"8192 x 8192 over 176 x 144", movie(8192, 8192), 176, 144},
        {"smaller than its pictures", movie(160, 128), 160, 128},
        {"pictures that do not tell their size", movie(8192, 8192, true), 8192, 8192},
        {"an MPEG-2 sequence extension", wide, 16 + (1 << 12), 16 + (2 << 12)},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        VixMvStreamingParameters p;
        const int32_t pools = run(k.bytes, &p);
        EXPECT_EQ(p.Video.Width, k.width);
        EXPECT_EQ(p.Video.Height, k.height);
        // Only the first case ends with the true picture size, so only there must the alpha size
        // and the pool cost equal those of the movie with a truthful header, despite the announced
        // 8192 x 8192.
        if (k.width == 176)
        {
            EXPECT_EQ(p.Alpha.Width, truth.Alpha.Width);
            EXPECT_EQ(p.Alpha.Height, truth.Alpha.Height);
            EXPECT_EQ(pools, truePools);
        }
    }
}
