// The video test movie (tests/fx/media/data/video/VideoMovie.as) run headless beside a VXM file
// written for it: Video's members as a table of sizes and flags, then the file played into a Video
// with its status codes, metadata, cue points and subtitles, a seek once it has stopped and a file
// that is not there. The runner's video state decodes synchronously on movie time, so the trace is
// the same on every run.
#include "fx/as3/runner/ScriptRunner.h"

#include "tests/kernel/TestAllocator.h"
#include "tests/vix/support/Streams.h"
#include "tools/stage/CpuStage.h"
#include "tools/vxm/VxmWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Lodestone::Fx::AS3;

namespace
{

class VideoMovieTest : public LsTest::HeapFixture
{
};

// A subtitle chunk's payload: channel, time unit, start, duration, size, then the text.
std::string SubtitlePayload(int32_t channel, int32_t startMs, const std::string& text)
{
    std::string payload;
    for (int32_t v : {channel, 1000, startMs, 150, int32_t(text.size())})
        for (int i = 0; i < 4; ++i)
            payload.push_back(char(uint32_t(v) >> (8 * i)));
    return payload + text;
}

// One second of the 176 x 144 MPEG-1 test stream at 25 frames per second, two cue points and
// subtitles on two channels (the movie shows channel 0).
vixtest::Bytes ClipMovie()
{
    vixtest::MoviePlan plan;
    plan.video = vixtest::VideoPlan{vixtest::recipeStream(vixtest::Recipe::Mpeg1Qcif25), 176, 144, 25, 1, 1};
    plan.cues = {{"start", 0, 0, "a=1,b=2"}, {"middle", 400, 1, ""}};
    plan.subtitles = {{100, SubtitlePayload(0, 100, "hello")},
                      {120, SubtitlePayload(1, 120, "other channel")},
                      {400, SubtitlePayload(0, 400, "world")}};
    return vixtest::writeMovie(plan).bytes;
}

std::string RunMovie(const std::string& path, uint32_t frames)
{
    char* text = nullptr;
    size_t size = 0;
    // Frames are taken by the images of the headless stage's texture manager, as in as3run.
    LsTools::InlineRenderQueue queue;
    ScriptRunnerOptions options;
    options.Frames = frames;
    options.RenderQueue = &queue;
    options.Out = open_memstream(&text, &size);
    options.Err = std::tmpfile();
    if (!options.Out || !options.Err) return {};
    {
        ScriptRunner runner(options);
        EXPECT_EQ(runner.RunFile(path.c_str()), ScriptRunner::Exit_Ok);
    }
    std::fclose(options.Out);
    std::fclose(options.Err);
    std::string out(text, size);
    std::free(text);
    return out;
}

TEST_F(VideoMovieTest, TracesMembersAndPlayback)
{
    std::string log;
    ASSERT_FALSE(vixtest::recipeStream(vixtest::Recipe::Mpeg1Qcif25, &log).empty()) << log;
    vixtest::TempFolder folder;
    ASSERT_TRUE(folder.valid());
    std::filesystem::copy_file(std::string(LS_SOURCE_ROOT) + "/tests/fx/media/data/video/video.swf",
                               folder / "video.swf");
    const vixtest::Bytes clip = ClipMovie();
    std::ofstream(folder / "clip.vxm", std::ios::binary)
        .write(reinterpret_cast<const char*>(clip.data()), std::streamsize(clip.size()));

    const std::string out = RunMovie((folder / "video.swf").string(), 150);
    std::istringstream lines(out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    const std::vector<std::string> expected = {
        // One argument is ignored; twips are single-precision products; sizes that are not finite
        // in twips keep 320 x 240; videoWidth and videoHeight saturate.
        "size (): 320 x 240, twips 6400 x 4800",
        "size (640): 320 x 240, twips 6400 x 4800",
        "size (640, 360): 640 x 360, twips 12800 x 7200",
        "size (100.9, 50.5): 100 x 50, twips 2018 x 1010",
        "size (NaN, 10): 320 x 240, twips 6400 x 4800",
        "size (1e300, 1): 320 x 240, twips 6400 x 4800",
        "size (3e9, -3e9): 2147483647 x -2147483648, twips 60000002048 x 60000002048",
        "class [object Video] true",
        "defaults: smoothing true, deblocking 0",
        "set: smoothing false, deblocking 3",
        "members done",
    };
    ASSERT_GE(got.size(), expected.size()) << out;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << "line " << i;
    const std::vector<std::string> playback(got.begin() + long(expected.size()), got.end());
    const std::vector<std::string> expectedPlayback = {
        // Start and metadata come before the first frame; no Seek.Notify follows the start. A cue
        // of file type 0 is a navigation point; its parameters stay Strings.
        "status NetStream.Play.Start status",
        "metadata duration 1, frameRate 25, totalFrames 25, width 176, height 144",
        "cue start navigation 0 a 1 (true), b 2",
        // Channel 0's subtitles only, each once, then cleared when it ends; channel 1 stays unheard.
        "subtitle hello",
        "subtitle ",
        "cue middle event 0.4000000059604645 \"\"",
        "subtitle world",
        "subtitle ",
        "status NetStream.Play.Stop status",
        // Sought once stopped: the stream plays on from there (inside "world") and stops once more.
        "status NetStream.Seek.Notify status",
        "subtitle world",
        "subtitle ",
        "status NetStream.Play.Stop status",
        // Reported once; listeners added for the capture phase hear nothing throughout.
        "status NetStream.Play.StreamNotFound error",
        "done",
    };
    EXPECT_EQ(playback, expectedPlayback) << out;
}

} // namespace
