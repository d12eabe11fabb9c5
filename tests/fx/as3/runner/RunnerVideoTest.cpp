// The runner's video state: installed for each movie with synchronous decoding and direct reads on a
// clock of movie time, so video runs repeat frame for frame; the library is finished with the movie.
#include "fx/as3/runner/ScriptRunner.h"
#include "fx/core/MovieImpl.h"
#include "fx/media/video/VideoClock.h"
#include "fx/media/video/VideoState.h"

#include "ScriptBlocks.h"

#include "tests/kernel/TestAllocator.h"
#include "vix/easy/VixMvEasy.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

class RunnerVideoTest : public LsTest::HeapFixture
{
};

TEST_F(RunnerVideoTest, EachMovieGetsASynchronousVideoStateOnMovieTime)
{
    using Lines = std::vector<std::vector<std::string>>;
    LsTest::MovieFrame first;
    first.Blocks = {LsTest::TimelineClassBlock("Main", {"ctor"}, Lines{{"one"}, {"two"}})};
    first.MainClass = "Main";
    const std::vector<uint8_t> movie = LsTest::ScriptMovie({first, LsTest::MovieFrame{}});
    struct Recorder final : MovieObserver
    {
        void OnMovieStart(Fx::MovieImpl* m) override
        {
            Ptr<Fx::VideoState> seam = m->GetVideo();
            State = dynamic_cast<Fx::Video::VideoState*>(seam.GetPtr());
            if (!State) return;
            Synchronous = State->GetDecoding() == Fx::Video::VideoState::Decoding::Synchronous;
            LibraryUp = VixMv::IsInitialized() != 0;
            FrameTime = m->FrameTime;
        }
        void OnMovieFrame(Fx::MovieImpl*) override
        {
            if (State && State->GetTickSource()) Ticks.push_back(State->GetTickSource()->GetTicks());
        }
        Fx::Video::VideoState* State = nullptr; // compared only after the run
        bool Synchronous = false, LibraryUp = false;
        float FrameTime = 0;
        std::vector<uint64_t> Ticks;
    } recorder;
    ScriptRunnerOptions options;
    options.Out = std::tmpfile();
    options.Err = std::tmpfile();
    options.Observer = &recorder;
    {
        ScriptRunner runner(options);
        ASSERT_EQ(runner.BeginSwf(movie.data(), movie.size(), "test.swf"), ScriptRunner::Exit_Ok);
        for (int frame = 0; frame < 3; ++frame)
            EXPECT_TRUE(runner.StepSwf());
        EXPECT_EQ(Fx::Video::VideoState::GetLibraryUserCount(), 1);
        EXPECT_EQ(runner.EndSwf(), ScriptRunner::Exit_Ok);
        // The movie's end finished the library (no players: no video threads were left).
        EXPECT_EQ(Fx::Video::VideoState::GetLibraryUserCount(), 0);
        EXPECT_FALSE(VixMv::IsInitialized());
    }
    std::fclose(options.Out);
    std::fclose(options.Err);
    ASSERT_NE(recorder.State, nullptr);
    EXPECT_TRUE(recorder.Synchronous);
    EXPECT_TRUE(recorder.LibraryUp);
    // The first frame starts the clock at 0; each later one moves it by the frame's time.
    const uint64_t step = uint64_t(double(recorder.FrameTime) * 1e6 + 0.5);
    EXPECT_EQ(recorder.Ticks, (std::vector<uint64_t>{0, step, 2 * step}));
}

} // namespace
