// test-options: tsan
// Whole playbacks through the core as the easy player drives it: a file fed in random pieces from a
// supplier thread (or a memory block), the server step and picture decoding on a decode thread, the
// test thread analysing, proceeding, taking frames and reading PCM from STOP to PLAYEND.
#include "tests/vix/player/PlayerRig.h"
#include "vix/player/VixMvPlyInternal.h"

#include <gtest/gtest.h>

namespace
{

using vixtest::RunOptions;

std::vector<int32_t> upTo(int32_t n)
{
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        v[size_t(i)] = i;
    return v;
}

void expectPcm(const vixtest::RunResult& r, const vixtest::TestMovie& m, int32_t apxSlot, int32_t hqaSlot,
               bool floatPcm)
{
    for (size_t c = 0; c < 2; ++c)
    {
        if (apxSlot >= 0)
        {
            SCOPED_TRACE("APX channel " + std::to_string(c));
            const auto& want = m.apxInts[c];
            if (floatPcm)
            {
                ASSERT_EQ(r.pcmFloat[apxSlot][c].size(), want.size());
                for (size_t i = 0; i < want.size(); ++i)
                    ASSERT_NEAR(r.pcmFloat[apxSlot][c][i], m.apxFloats[c][i], 1e-5) << i;
            }
            else
                ASSERT_EQ(r.pcm16[apxSlot][c], want);
        }
        if (hqaSlot >= 0)
        {
            SCOPED_TRACE("HQA channel " + std::to_string(c));
            const auto& want = m.hqaRef[c];
            if (floatPcm)
            {
                ASSERT_EQ(r.pcmFloat[hqaSlot][c].size(), want.size());
                for (size_t i = 0; i < want.size(); ++i)
                    ASSERT_NEAR(r.pcmFloat[hqaSlot][c][i], want[i], 1e-5) << i;
            }
            else
            {
                ASSERT_EQ(r.pcm16[hqaSlot][c].size(), want.size());
                for (size_t i = 0; i < want.size(); ++i)
                    ASSERT_NEAR(r.pcm16[hqaSlot][c][i], want[i] * 32767.0, 1.01) << i;
            }
        }
    }
}

} // namespace

TEST(VixMvPlyPlayback, FileAndMemoryPlayEveryFrameOnceAndTheOraclePcm)
{
    vixtest::ErrorRecorder errors;
    const vixtest::TestMovie m = vixtest::makeMovie({true, true, true, true, false, 24000});
    ASSERT_GT(m.frames, 0);
    struct Case
    {
        bool memory, floatPcm;
        uint32_t seed;
    } cases[] = {{false, false, 1}, {false, true, 2}, {true, false, 3}, {true, true, 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.memory) + std::to_string(c.floatPcm));
        vixtest::PlayerLibrary lib;
        VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
        ASSERT_NE(h, nullptr);
        RunOptions o;
        o.memory = c.memory;
        o.floatPcm = c.floatPcm;
        o.seed = c.seed;
        o.secondTrack = c.floatPcm ? 1 : -1; // the HQA decoder gives float samples only
        const vixtest::RunResult r = vixtest::runMovie(lib, h, m.movie.bytes, o);
        EXPECT_TRUE(r.finished) << "last status " << (r.statuses.empty() ? -1 : r.statuses.back());
        EXPECT_EQ(r.params.Video.FrameRateX1000, 25000u);
        EXPECT_EQ(r.frames, upTo(m.frames));
        EXPECT_EQ(r.alphaFrames, r.frames); // every frame with its alpha frame
        expectPcm(r, m, 0, c.floatPcm ? 1 : -1, c.floatPcm);
        EXPECT_EQ(vixMvPly_GetErrorLatch(h), 0);
        EXPECT_LE(h->Work.Audio->MaxChunksGiven, 3); // no decoder gets more in one step
        vixMvPly_Destroy(h);
    }
    EXPECT_EQ(errors.coded(), std::vector<std::string>{});
}

TEST(VixMvPlyPlayback, AnAppendedMoviePlaysOnAsFileOne)
{
    const vixtest::TestMovie a = vixtest::makeMovie({true, false, true, false, false, 24000});
    for (bool withAudio : {true, false})
    {
        SCOPED_TRACE(withAudio);
        vixtest::ErrorRecorder errors;
        // A second file without the first's audio track does not match: reported, and it still plays.
        const vixtest::Movie second = vixtest::makeMovie({true, false, withAudio, false, false, 24000}).movie;
        // Each stream of the first file ends with its own section end before the file's.
        vixtest::Movie first = a.movie;
        const vixtest::ChunkInfo fileEnd = first.chunks.back();
        first.chunks.pop_back();
        first.bytes.resize(fileEnd.offset);
        first.add({"@SFV", 0, vixtest::CHUNK_SECTION_END, {}});
        first.add({"@SFA", 0, vixtest::CHUNK_SECTION_END, {}});
        first.add({"VIXD", 0, vixtest::CHUNK_SECTION_END, {}});
        const vixtest::Movie both = vixtest::backToBack(first, second);
        vixtest::PlayerLibrary lib;
        VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
        vixtest::RunResult r = vixtest::runMovie(lib, h, both.bytes, RunOptions{});
        EXPECT_TRUE(r.finished) << "last status " << (r.statuses.empty() ? -1 : r.statuses.back());
        ASSERT_EQ(r.frames.size(), size_t(2 * a.frames));
        EXPECT_EQ(r.sections.front(), 0);
        EXPECT_EQ(r.sections.back(), 1);
        EXPECT_EQ(h->CommittedCount, 1);
        EXPECT_EQ(h->Slots[1].Header.Video.Width, 176);
        EXPECT_EQ(h->Slots[1].Header.NumAudio, withAudio ? 1 : 0);
        // The main track's samples of the first file are the second's time base.
        EXPECT_EQ(h->Slots[1].TimeBase, h->Slots[0].Header.Audio[0].TotalSamples);
        EXPECT_LE(h->Work.Audio->MaxChunksGiven, 3);
        ASSERT_GE(r.pcm16[0][0].size(), a.apxInts[0].size());
        r.pcm16[0][0].resize(a.apxInts[0].size());
        EXPECT_EQ(r.pcm16[0][0], a.apxInts[0]);
        const std::vector<std::string> mismatch = {
            "E07092101M:Entried movie file can not be concatenated with playing file."};
        EXPECT_EQ(errors.coded(), withAudio ? std::vector<std::string>{} : mismatch);
        vixMvPly_Destroy(h);
    }
}

TEST(VixMvPlyPlayback, ASeekStartGivesFramesFromTheSeekFrameAndAudioFromItsTime)
{
    vixtest::ErrorRecorder errors;
    const vixtest::TestMovie m = vixtest::makeMovie({true, false, false, true, false, 48000});
    vixtest::PlayerLibrary lib;
    VixMvPly* h = vixMvPly_Create(lib.allocator(), nullptr);
    // The seek table of the movie: the third intra picture and its byte offset.
    std::vector<int32_t> ids(3);
    int64_t offset = 0;
    {
        VixMvPly* probe = vixMvPly_Create(lib.allocator(), nullptr);
        vixMvPly_StartMemory(probe, m.movie.bytes.data(), int64_t(m.movie.bytes.size()));
        for (int i = 0; i < 20 && vixMvPly_GetStatus(probe) == VIXMVPLY_STATUS_DECHDR; ++i)
            vixMvPly_ExecuteHeaderAnalysis(probe);
        uint32_t size;
        int32_t rows;
        const void* table = vixMvPly_GetVideoSeekTable(probe, &size, &rows);
        ASSERT_EQ(rows, 3);
        vixMvPly_GetSeekFrameIds(probe, table, size, 3, ids.data());
        int32_t id;
        vixMvPly_SearchSeekPositionByFrame(probe, table, size, ids[2] + 2, &offset, &id);
        ASSERT_EQ(id, ids[2]);
        vixMvPly_Stop(probe);
        vixMvPly_ExecuteServer(probe);
        vixMvPly_ProceedStatus(probe);
        vixMvPly_Destroy(probe);
    }
    RunOptions o;
    o.floatPcm = true;
    o.seekFrame = ids[2] + 2;
    o.startFrame = ids[2];
    o.startOffset = size_t(offset);
    o.maxPiece = 400; // the header arrives before the supplier gets near the seek offset
    const vixtest::RunResult r = vixtest::runMovie(lib, h, m.movie.bytes, o);
    EXPECT_TRUE(r.finished) << "last status " << (r.statuses.empty() ? -1 : r.statuses.back());
    std::vector<int32_t> want;
    for (int32_t f = o.seekFrame; f < m.frames; ++f)
        want.push_back(f);
    EXPECT_EQ(r.frames, want);
    // Audio starts at the seek time, decoded with the header from the metadata: its end is the oracle's.
    const auto& got = r.pcmFloat[0];
    ASSERT_EQ(got.size(), 2u);
    const size_t seekSample = size_t(o.seekFrame) * 48000 / 25;
    ASSERT_GT(got[0].size(), 2048u);
    EXPECT_LE(got[0].size(), m.hqaRef[0].size() - seekSample + 1024);
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 1; i <= 2048; ++i)
            ASSERT_NEAR(got[c][got[c].size() - i], m.hqaRef[c][m.hqaRef[c].size() - i], 1e-5)
                << c << " " << i;
    EXPECT_EQ(errors.coded(), std::vector<std::string>{});
    vixMvPly_Destroy(h);
}
