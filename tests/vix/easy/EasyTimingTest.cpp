// The frame-due judge, the playback clock with a seek position, frame-number conversions, the wait for
// the last frame's time and the frame statistics.
#include "tests/vix/easy/EasyRig.h"

#include <gtest/gtest.h>

namespace
{

using namespace vixtest;

TEST(VixMvEasyTiming, BuiltInJudgeMovesBetweenStrictAndInSync)
{
    EasyLibrary lib;
    ManualTimer timer;
    int32_t err;
    VixMvEasyPlayer* p = VixMvEasyPlayer::Create(lib.allocator(), nullptr, &timer, nullptr, &err);
    struct Case
    {
        int32_t kind, state;
        double frameMs, timeMs;
        int32_t due, after;
    } cases[] = {
        {1, 0, 100.0, 100.5, 1, 2}, // 0.5 ms late: due, in sync
        {1, 0, 100.0, 110.0, 1, 0}, // far late: due, stays
        {1, 0, 100.0, 99.0, 0, 0},  // early
        {1, 2, 101.5, 100.0, 1, 2}, // 1.5 ms early in sync: inside the 2 ms margin
        {1, 2, 102.5, 100.0, 0, 1}, // just outside: strict
        {1, 2, 103.0, 100.0, 0, 2}, // far early: stays
        {2, 2, 106.0, 100.0, 1, 2}, // sound margin 6.4 ms
        {1, 1, 100.0, 101.5, 1, 2}, // strict wants the tolerance passed
        {1, 1, 100.0, 100.5, 0, 1},
        {0, 0, 500.0, 0.0, 1, 0},             // no master timer: always due
        {1, 0, 3000000.001, 3000000.0, 0, 0}, // an hour in: 1 us still tells
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.frameMs * 1000 + c.timeMs);
        p->SetMasterTimer(c.kind, &err);
        p->SetJudgeState(c.state);
        VixMvFrameInfo f;
        vixMvPly_InitFrameInfo(&f);
        f.Time = int64_t(c.frameMs * 1000000.0 + 0.5);
        f.TimeUnit = 1000000000;
        EXPECT_EQ(VixMvEasyPlayer::BuiltInFrameDue(p, &f, int64_t(c.timeMs * 1000.0 + 0.5), 1000000, nullptr),
                  c.due);
        EXPECT_EQ(p->GetJudgeState(), c.after);
    }
    p->Destroy(&err);
}

TEST(VixMvEasyTiming, ConversionsAnswerForZeroUnitsAndRates)
{
    EasyLibrary lib;
    int32_t err;
    VixMvEasyPlayer* p = VixMvEasyPlayer::Create(lib.allocator(), nullptr, nullptr, nullptr, &err);
    // No movie yet: a rate of 0 answers as a unit of 0 does.
    EXPECT_EQ(p->CalcFrameNumberFromTime(1000, 1000, &err), -1);
    EXPECT_EQ(p->CalcTimeFromFrameNumber(10, 1000, &err), 0);
    p->SetFrameRate(30000, 1001);
    struct Case
    {
        int64_t count, unit;
        int32_t frame, err;
    } cases[] = {{0, 1000, 0, -1},
                 {1000, 1000, 29, 0},
                 {100100, 1000, 3000, 0},
                 {5, 0, -1, -1},
                 {-1001, 30000, -1, 0}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(p->CalcFrameNumberFromTime(c.count, c.unit, &err), c.frame) << c.count;
        EXPECT_EQ(err, c.err) << c.count;
    }
    EXPECT_EQ(p->CalcTimeFromFrameNumber(3000, 1000, &err), 100100);
    EXPECT_EQ(p->CalcTimeFromFrameNumber(-1, 1000, &err), 0);
    EXPECT_EQ(p->CalcTimeFromFrameNumber(30, 0, &err), 0);
    EXPECT_EQ(p->GetNextCuePoint(0, 0, -1, nullptr, &err), -1);
    EXPECT_EQ(err, -1);
    p->Destroy(&err);
}

struct EndAt
{
    ManualTimer* timer;
    int64_t ms = -1;
};

void noteEnd(VixMvEasyPlayer*, void* user)
{
    auto* e = static_cast<EndAt*>(user);
    e->ms = e->timer->ms.load();
}

TEST(VixMvEasyTiming, SeekTimeIsAddedWhilePlayingAndTheEndWaitsForTheLastFrame)
{
    ErrorRecorder errors;
    MoviePlan plan;
    plan.video = VideoPlan{testStream(Recipe::Mpeg1Qcif25), 176, 144, 30000, 1001, 1};
    const Movie movie = writeMovie(plan);
    const int32_t frames = int32_t(splitPictures(plan.video->elementary).size());
    EasyLibrary lib;
    ManualTimer timer;
    int32_t err;
    VixMvEasyPlayer* p = makePlayer(lib, nullptr, &timer, nullptr);
    EndAt end{&timer};
    p->SetEndOfPlayCallback(noteEnd, &end, &err);
    p->SetData(movie.bytes.data(), int64_t(movie.bytes.size()), &err);
    p->Start(&err);
    for (int i = 0; i < 2000 && p->GetStatus(&err) != VixMvEasyPlayer::Playing; ++i)
    {
        p->ExecuteDecode(&err);
        p->ExecuteDecodeThread(&err);
        p->Update(&err);
    }
    ASSERT_EQ(p->GetStatus(&err), VixMvEasyPlayer::Playing);
    VixMvStreamingParameters info{};
    ASSERT_EQ(p->GetMovieInfo(&info, &err), 1);
    EXPECT_EQ(info.Video.FrameRateX1000, 29970u);
    timer.ms = 40;
    p->Update(&err);
    int64_t c0, u0, c1, u1;
    p->GetTime(&c0, &u0, &err);
    p->SetSeekPosition(300, &err);
    p->GetTime(&c1, &u1, &err);
    EXPECT_EQ(u1, 1000);
    EXPECT_EQ(c1 - c0, 10010);
    p->SetSeekPosition(0, &err);
    // Frames taken as they come due; the timer runs 3 ms a step.
    EasyRun run;
    run.ends = 0;
    for (int i = 0; i < 20000 && end.ms < 0; ++i)
    {
        p->ExecuteDecode(&err);
        p->ExecuteDecodeThread(&err);
        p->Update(&err);
        VixMvFrameInfo f;
        if (p->IsNextFrameOnTime(&err)) p->DiscardNextFrame(&f, &err);
        timer.ms += 3;
    }
    // The last frame's time ends at frames / 29.97 s.
    const double lastEnd = double(frames) * 1001.0 / 30.0;
    EXPECT_GE(double(end.ms), lastEnd);
    EXPECT_LT(double(end.ms), lastEnd + 400);
    p->Destroy(&err);
    EXPECT_TRUE(errors.coded().empty()) << errors.coded().front();
}

TEST(VixMvEasyTiming, StatisticsCountStepsBetweenPresentedFramesAndNothingWhilePaused)
{
    const TestMovie m = makeMovie({true, false, false, false, false, 12000});
    EasyLibrary lib;
    ManualTimer timer;
    int32_t err;
    VixMvEasyPlayer* p = makePlayer(lib, nullptr, &timer, nullptr);
    EasyRun run;
    p->SetEndOfPlayCallback(countEnd, &run, &err);
    p->SetData(m.movie.bytes.data(), int64_t(m.movie.bytes.size()), &err);
    p->Start(&err);
    for (int i = 0; i < 2000 && p->GetStatus(&err) != VixMvEasyPlayer::Playing; ++i)
    {
        p->ExecuteDecode(&err);
        p->ExecuteDecodeThread(&err);
        p->Update(&err);
    }
    p->Pause(1, &err);
    EXPECT_EQ(p->IsNextFrameOnTime(&err), 0);
    VixMvFrameStatistics s{};
    p->GetFrameStatistics(&s, &err);
    EXPECT_EQ(s.NotDue + s.NoFrame + s.DecodeSteps, 0u);
    EXPECT_TRUE(timer.paused);
    p->Pause(0, &err);
    // 20 ms steps, 40 ms frames: two steps between presented frames.
    for (int i = 0; i < 400 && !run.ends; ++i)
    {
        p->ExecuteDecode(&err);
        for (int k = 0; k < 8; ++k)
            p->ExecuteDecodeThread(&err);
        p->Update(&err);
        VixMvFrameInfo f;
        if (p->IsNextFrameOnTime(&err)) p->DiscardNextFrame(&f, &err);
        timer.ms += 20;
        // Statistics are per play: the last look before the end.
        if (!run.ends) p->GetFrameStatistics(&s, &err);
    }
    EXPECT_GE(s.Presented[1], uint64_t(m.frames - 3))
        << s.DecodeSteps << " " << s.Presented[0] << " " << s.Presented[2] << " " << s.NotDue << " "
        << s.NoFrame << " " << run.ends << " " << p->GetStatus(&err);
    EXPECT_LE(s.Presented[0] + s.Presented[2] + s.Presented[3], 2u);
    EXPECT_GT(s.NotDue, 0u);
    p->Destroy(&err);
}

// Where a play starts for a seek frame or, without one, a byte offset into the movie.
TEST(VixMvEasyTiming, AByteOffsetStartsAtTheKeyFrameThere)
{
    ErrorRecorder errors;
    const TestMovie m = makeMovie({true, false, false, false, false, 12000});
    EasyLibrary lib;
    ManualTimer timer;
    int32_t err;
    // The second key frame and its byte offset, as the movie's seek table gives them.
    int64_t keyOffset = 0;
    int32_t keyFrame = 0;
    {
        VixMvEasyPlayer* p = makePlayer(lib, nullptr, &timer, nullptr);
        p->SetData(m.movie.bytes.data(), int64_t(m.movie.bytes.size()), &err);
        ASSERT_EQ(prepareHeaders(p), VixMvEasyPlayer::HeaderReady);
        uint32_t size = 0;
        int32_t rows = 0;
        const void* table = vixMvPly_GetVideoSeekTable(p->GetCore(), &size, &rows);
        ASSERT_NE(table, nullptr);
        ASSERT_GE(rows, 2);
        vixMvPly_SearchSeekPositionByFrame(p->GetCore(), table, size, m.frames - 1, &keyOffset, &keyFrame);
        ASSERT_GT(keyFrame, 0);
        p->Destroy(&err);
    }
    auto firstShown = [&](int32_t frame, int64_t offset)
    {
        VixMvEasyPlayer* p = makePlayer(lib, nullptr, &timer, nullptr);
        EasyRun run;
        p->SetEndOfPlayCallback(countEnd, &run, &err);
        p->SetSeekPositionWithOffset(frame, offset, &err);
        p->SetData(m.movie.bytes.data(), int64_t(m.movie.bytes.size()), &err);
        p->Start(&err);
        playSteps(p, &timer, &run, 5);
        p->Destroy(&err);
        EXPECT_EQ(run.ends, 1);
        EXPECT_FALSE(run.frames.empty());
        EXPECT_EQ(run.frames.empty() ? -1 : run.frames.back(), m.frames - 1);
        return run.frames.empty() ? -1 : run.frames.front();
    };
    // Frames that only refer back past the key frame are not shown: compare with seeking its frame.
    const int32_t fromKey = firstShown(keyFrame, 0);
    const int32_t afterKey = firstShown(keyFrame + 3, 0);
    ASSERT_GT(fromKey, 0);
    struct Case
    {
        int32_t frame;
        int64_t offset;
        int32_t first;
    } cases[] = {
        {0, 0, 0},
        {0, keyOffset, fromKey},
        {0, keyOffset - 1, fromKey}, // between key frames: the next one
        {0, int64_t(m.movie.bytes.size()) * 2, 0},
        {keyFrame + 3, keyOffset / 2, afterKey}, // a frame wins over the offset
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(firstShown(c.frame, c.offset), c.first);
    }
    EXPECT_TRUE(errors.coded().empty()) << errors.coded().front();
}

} // namespace
