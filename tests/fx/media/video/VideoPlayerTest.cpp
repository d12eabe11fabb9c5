// test-options: tsan
// The player on writer-made movies through the video state's threaded reader and decoder, its clock
// on a manual tick source, frames taken by a recording image that uploads as the renderer would: the
// state table end to end, seeks, loops, track changes, pauses, cue points, subtitles and failures.
#include "fx/media/video/VideoPlayer.h"
#include "fx/load/LoadStates.h"
#include "fx/media/video/VideoClock.h"
#include "fx/media/video/VideoDecoder.h"
#include "fx/media/video/VideoImage.h"
#include "fx/media/video/VideoState.h"
#include "kernel/Log.h"
#include "render/TextureManager.h"
#include "tests/fx/media/video/RecordingImage.h"
#include "tests/fx/media/video/VideoFixture.h"
#include "tests/vix/easy/EasyRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::Video;

namespace
{

// The size of the test stream's pictures. movieWith writes it into the movie header, and the
// recording images are made with it, so these numbers have to change together with the stream.
constexpr int FrameWidth = 176, FrameHeight = 144;

// Joins the text of every message into one string whatever its id, so that a test can search it
// once the player has failed.
class TextLog final : public Log
{
public:
    void LogMessageVarg(LogMessageId, const char* fmt, va_list args) override
    {
        // A message of 512 characters or more is cut to 511 and the terminator.
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, args);
        Text += text;
    }
    std::string Text;
};

// The movie has 25 frames at 25 a second, so a frame lasts 40 ms and the cue at 400 ms falls on
// frame 10. Both flags off gives a movie of pictures alone, without sound.
vixtest::Bytes movieWith(bool cues, bool subtitles)
{
    vixtest::MoviePlan plan;
    plan.video = vixtest::VideoPlan{
        vixtest::testStream(vixtest::Recipe::Mpeg1Qcif25), FrameWidth, FrameHeight, 25, 1, 1};
    // The parameter "b" has no "=", which gives the cue test a name with an empty value; the
    // second cue has no parameters at all.
    if (cues) plan.cues = {{"start", 0, 0, "a=1,b"}, {"middle", 400, 1, ""}};
    // A subtitle chunk: channel, time unit, start, duration, size, text.
    auto subtitle = [](int32_t startMs, const std::string& text)
    {
        std::string payload;
        // Each of the five values takes four bytes, lowest first: 1000 becomes E8 03 00 00. With
        // these 20 bytes in front, "hello" makes a payload of 25. The text has no terminator, so
        // the size field alone tells where it ends.
        for (int32_t v : {0, 1000, startMs, 150, int32_t(text.size())})
            for (int i = 0; i < 4; ++i)
                payload.push_back(char(uint32_t(v) >> (8 * i)));
        return payload + text;
    };
    // Each text lasts 150 ms: "hello" is over at 250 ms, well before "world" begins at 400, so the
    // two never overlap.
    if (subtitles) plan.subtitles = {{100, subtitle(100, "hello")}, {400, subtitle(400, "world")}};
    return vixtest::writeMovie(plan).bytes;
}

// A test opens a movie, steps it with untilHeader until it is ready, takes an image from imageFor
// and then drives both with stepUntil. Movie time moves only where frame() or the test itself
// advances Ticks, so results don't depend on how fast the threads run.
class VideoPlayerTest : public VideoPlayerFixture
{
protected:
    void SetUp() override
    {
        // A fatal failure in the base set-up only returns from that function; the macro makes this
        // one return too, before it goes on with a half-made fixture.
        ASSERT_NO_FATAL_FAILURE(VideoPlayerFixture::SetUp());
        Logged.Adopt(new TextLog());
    }
    // The call at the end names KernelFixture, so a TearDown of VideoPlayerFixture would not run;
    // what the tests use has to be released here.
    void TearDown() override
    {
        // Users go before what they use: images were built on a player, players came from the
        // state, and the state, ticks, opener and log were handed to them. The kernel goes down
        // last, when these references are gone.
        Images.clear();
        Players.clear();
        State.Clear();
        Ticks.Clear();
        Opener.Clear();
        Logged.Clear();
        KernelFixture::TearDown();
    }

    // Returns while the player is still opening; the caller steps it on with untilHeader. The raw
    // pointer is good as long as Players holds its reference.
    VideoPlayerVix* open(const vixtest::Bytes& bytes, bool loop = false)
    {
        VideoPlayerVix* p = State->CreateVideoPlayer(nullptr, nullptr, Opener.GetPtr(), Logged.GetPtr());
        // A fatal assertion can't be used in a function that returns a value, so the failure is
        // recorded and null handed back.
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        Players.emplace_back().Adopt(p);
        p->SetLoopFlag(loop);
        // The player is already in the list, so the first file is movie1.vxm, and players open
        // together never share a file.
        const std::string path =
            vixtest::writeTemp(Folder, "movie" + std::to_string(Players.size()) + ".vxm", bytes);
        p->Open(path.c_str());
        EXPECT_EQ(p->GetStatus(), VideoPlayer_Opening);
        return p;
    }

    // Decodes until the header is read (or the player fails).
    int32_t untilHeader(VideoPlayerVix* p)
    {
        // No image is passed, so no frame can show, and with IdleAdvance off the clock stands
        // still: waiting for the header costs no movie time.
        return stepUntil(p, [&] { return p->GetStatus() != VideoPlayer_Opening; });
    }

    // The player's own texture is only checked for existence and dropped on return. The recording
    // image takes its place in the updates, and Images owns it.
    RecordingImage* imageFor(VideoPlayerVix* p)
    {
        Ptr<Render::TextureManager> manager;
        manager.Adopt(new Render::TextureManager());
        Ptr<VideoImage> made;
        made.Adopt(p->CreateTexture(manager.GetPtr()));
        EXPECT_TRUE(made);
        Images.emplace_back().Adopt(new RecordingImage(p, FrameWidth, FrameHeight));
        return static_cast<RecordingImage*>(Images.back().GetPtr());
    }

    // One movie frame: the player's step, an update, and the clock a frame on once a frame showed
    // (so every frame is due once and none is late).
    void frame(VideoPlayerVix* p, RecordingImage* image, char* subtitle = nullptr, uint32_t size = 0,
               std::string* shown = nullptr)
    {
        p->Decode();
        // Comparing the count before and after the update is how a step learns whether it showed a
        // frame.
        const size_t before = image ? image->Frames.size() : 0;
        if (image)
        {
            // The return value is taken as the length of the text, so the copy needs no terminator
            // in the buffer.
            const uint32_t n = p->UpdateFrame(image, subtitle, size);
            if (shown && n) *shown = std::string(subtitle, n);
        }
        // 40000 microseconds is one frame at 25 a second. Moving on by that much while the decoder
        // was still busy would make frames late, and tests that expect every number would fail.
        if (image && image->Frames.size() > before)
            Ticks->Advance(40000);
        else if (IdleAdvance)
            Ticks->Advance(5000);
        // A real wait, since the reader and decoder run on threads of their own and the manual
        // clock gives them no time.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }

    // The condition is tested before the first step, so one that already holds steps nothing. The
    // 20 seconds are real time and keep a stuck player from hanging the run; the status comes back
    // either way, so callers have to check it or the condition.
    template <typename Done>
    int32_t stepUntil(VideoPlayerVix* p, Done done, RecordingImage* image = nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end)
            frame(p, image);
        return p->GetStatus();
    }

    Ptr<TextLog> Logged;
    std::vector<Ptr<VideoPlayerVix>> Players;
    std::vector<Ptr<VideoImage>> Images;
    // Also moves the clock while no frame shows (loop seams, resumed pauses); off where every frame
    // must show exactly once.
    bool IdleAdvance = false;
};

TEST_F(VideoPlayerTest, PlaysThroughTheStatesAndShowsTheLibrarysFrames)
{
    VideoPlayerVix* p = open(movieWith(false, false));
    ASSERT_EQ(untilHeader(p), VideoPlayer_Ready);
    VideoInfo info;
    p->GetVideoInfo(&info);
    EXPECT_EQ(info.Width, FrameWidth);
    EXPECT_EQ(info.Height, FrameHeight);
    EXPECT_EQ(info.FrameRateX1000, 25000u);
    EXPECT_EQ(info.TotalFrames, 25);
    EXPECT_EQ(info.Audio, 0); // no audio: no value and no tracks
    EXPECT_EQ(info.AudioTracks.GetSize(), 0u);

    {
        Ptr<Render::TextureManager> manager;
        manager.Adopt(new Render::TextureManager());
        Ptr<VideoImage> made;
        made.Adopt(p->CreateTexture(manager.GetPtr()));
        ASSERT_TRUE(made);
        EXPECT_EQ(made->GetFormat(), 200u);
        EXPECT_EQ(made->GetSize(), (Render::ImageSize{FrameWidth, FrameHeight}));
        EXPECT_EQ(made->GetUse(), 16u);
        EXPECT_EQ(made->GetPlayer(), p);
        // Detaching cuts only the image's link; the player goes on and plays through the second
        // image below.
        made->Detach();
        EXPECT_EQ(made->GetPlayer(), nullptr);
        EXPECT_EQ(p->CreateTexture(nullptr), nullptr);
    }
    RecordingImage* image = imageFor(p);
    p->Play();
    EXPECT_EQ(p->GetStatus(), VideoPlayer_Starting);
    EXPECT_EQ(stepUntil(
                  p, [&] { return p->GetStatus() != VideoPlayer_Starting; }, image),
              VideoPlayer_Playing);
    EXPECT_EQ(image->Clears, 1); // the first update shows video black
    EXPECT_EQ(stepUntil(
                  p, [&] { return p->GetStatus() != VideoPlayer_Playing; }, image),
              VideoPlayer_Stopped);
    std::vector<int32_t> all(25);
    for (int32_t i = 0; i < 25; ++i)
        all[size_t(i)] = i;
    // Holds only because IdleAdvance is off: the clock waits for each frame, so none is skipped or
    // shown twice.
    EXPECT_EQ(image->Frames, all);
    EXPECT_TRUE(image->Planes == *Expected);
    EXPECT_EQ(p->GetPosition(), 0u); // stopped

    // A seek at the end wraps and restarts at once.
    image->Frames.clear();
    // 45 % 25 is 20, so frames 20 to 24 play again, and no second Play is needed.
    p->Seek(25 + 20);
    EXPECT_EQ(p->GetStatus(), VideoPlayer_Starting);
    EXPECT_EQ(stepUntil(
                  p, [&] { return p->GetStatus() != VideoPlayer_Starting; }, image),
              VideoPlayer_Playing);
    ASSERT_FALSE(image->Frames.empty());
    EXPECT_EQ(image->Frames.front(), 20);
    EXPECT_EQ(stepUntil(
                  p, [&] { return p->GetStatus() != VideoPlayer_Playing; }, image),
              VideoPlayer_Stopped);
    EXPECT_EQ(image->Frames.back(), 24);
}

// The library goes down with the last state and comes up again, for another host of the library or
// the next state: the decoder keeps its pointers into the state's handle work area, which must still
// be there.
TEST_F(VideoPlayerTest, PlaysAgainAfterTheLibraryWasFinishedAndSetUpAgain)
{
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        if (round)
        {
            // The state has to be the last to go, and with it the library; the assertion below
            // proves that it did. Ticks, the opener and the log stay for the second round.
            Images.clear();
            Players.clear();
            State.Clear();
            ASSERT_FALSE(VixMv::IsInitialized());
            int32_t err = 0;
            VixMv::Initialize(&err);
            EXPECT_TRUE(VixMv::IsInitialized());
            VixMv::Finalize(&err);
            State.Adopt(new Video::VideoState(VideoSupportPair{}, 3, true));
            // The new state needs the manual clock set again, or its player would not follow
            // Ticks.
            State->SetTickSource(Ticks.GetPtr());
        }
        VideoPlayerVix* p = open(movieWith(false, false));
        ASSERT_EQ(untilHeader(p), VideoPlayer_Ready);
        RecordingImage* image = imageFor(p);
        p->Play();
        EXPECT_EQ(stepUntil(
                      p, [&] { return p->GetStatus() == VideoPlayer_Stopped; }, image),
                  VideoPlayer_Stopped);
        EXPECT_EQ(image->Frames.size(), 25u);
        EXPECT_TRUE(image->Planes == *Expected);
    }
}

TEST_F(VideoPlayerTest, LoopingStaysPlaying)
{
    VideoPlayerVix* p = open(movieWith(false, false), true);
    ASSERT_EQ(untilHeader(p), VideoPlayer_Ready);
    IdleAdvance = true;
    RecordingImage* image = imageFor(p);
    p->Play();
    bool left = false;
    stepUntil(
        p,
        [&]
        {
            // The flag stays set once raised, so a status that drops out of playing for a single
            // step is not lost, and the loop ends at once.
            left = left || (p->GetStatus() != VideoPlayer_Playing && p->GetStatus() != VideoPlayer_Starting);
            return left || image->Frames.size() >= 60;
        },
        image);
    EXPECT_FALSE(left);
    EXPECT_EQ(p->GetStatus(), VideoPlayer_Playing);
    ASSERT_GE(image->Frames.size(), 60u); // into the third pass of the 25-frame file
    EXPECT_LT(p->GetPosition(), 25u);
    // Stopping by hand ends in Idle, unlike running to the end, which gives Stopped.
    p->Stop();
    EXPECT_EQ(stepUntil(
                  p, [&] { return p->GetStatus() != VideoPlayer_Stopping; }, image),
              VideoPlayer_Idle);
}

TEST_F(VideoPlayerTest, SeekAndTrackChangeRestartWhilePlaying)
{
    VideoPlayerVix* p = open(movieWith(false, false));
    ASSERT_EQ(untilHeader(p), VideoPlayer_Ready);
    RecordingImage* image = imageFor(p);
    p->Play();
    stepUntil(
        p, [&] { return image->Frames.size() >= 5; }, image);
    ASSERT_EQ(p->GetStatus(), VideoPlayer_Playing);

    p->Seek(12);
    EXPECT_EQ(p->GetStatus(), VideoPlayer_Seeking);
    // Frames are added only inside a step, so clearing here makes the first entry the first frame
    // after the seek.
    image->Frames.clear();
    EXPECT_EQ(stepUntil(
                  p, [&] { return !image->Frames.empty() && p->GetStatus() == VideoPlayer_Playing; }, image),
              VideoPlayer_Playing);
    EXPECT_EQ(image->Frames.front(), 12);

    // A new track restarts at the frame shown.
    stepUntil(
        p, [&] { return image->Frames.size() >= 3; }, image);
    // Read before the track change: with 12, 13 and 14 shown it is 14, and 14 must show once more.
    // The movie has no sound, yet setting track 0 restarts it all the same.
    const uint32_t at = p->GetPosition();
    EXPECT_EQ(p->SetAudioTrack(0), VideoPlayer_Seeking);
    image->Frames.clear();
    EXPECT_EQ(stepUntil(
                  p, [&] { return !image->Frames.empty() && p->GetStatus() == VideoPlayer_Playing; }, image),
              VideoPlayer_Playing);
    EXPECT_EQ(uint32_t(image->Frames.front()), at);
}

TEST_F(VideoPlayerTest, OpenDuringASeekStartsOver)
{
    // Open waits for the decoder to let the seeking player go; the seek's restart must not follow.
    VideoPlayerVix* p = open(movieWith(false, false));
    ASSERT_EQ(untilHeader(p), VideoPlayer_Ready);
    RecordingImage* image = imageFor(p);
    p->Play();
    stepUntil(
        p, [&] { return image->Frames.size() >= 2; }, image);
    p->Seek(10);
    ASSERT_EQ(p->GetStatus(), VideoPlayer_Seeking);
    // A new name, so the file the player is still reading is not overwritten.
    const std::string path = vixtest::writeTemp(Folder, "again.vxm", movieWith(false, false));
    p->Open(path.c_str());
    EXPECT_EQ(p->GetStatus(), VideoPlayer_Opening);
    EXPECT_EQ(untilHeader(p), VideoPlayer_Ready);
    // 0 rather than 10: nothing of the seek is left.
    EXPECT_EQ(p->GetPosition(), 0u);
}

TEST_F(VideoPlayerTest, PauseBeforeTheFirstFrameTakesEffectAfterIt)
{
    VideoPlayerVix* p = open(movieWith(false, false));
    ASSERT_EQ(untilHeader(p), VideoPlayer_Ready);
    RecordingImage* image = imageFor(p);
    p->Pause(true); // deferred: no frame uploaded yet
    EXPECT_FALSE(p->IsPaused());
    p->Play();
    stepUntil(
        p, [&] { return p->GetStatus() == VideoPlayer_Playing; }, image);
    EXPECT_TRUE(p->IsPaused());
    ASSERT_EQ(image->Frames.size(), 1u);
    // Fifty rounds of 40 ms are two seconds, twice the movie's length, so a clock that was not
    // held would have run to the end. The advance is made here because frame() moves nothing while
    // no frame shows.
    for (int i = 0; i < 50; ++i)
    {
        frame(p, image);
        Ticks->Advance(40000);
    }
    EXPECT_EQ(image->Frames.size(), 1u); // held
    EXPECT_EQ(p->GetStatus(), VideoPlayer_Playing);
    p->Pause(false);
    // Without this the resumed player would wait for the clock and the clock for a frame, until
    // the time limit.
    IdleAdvance = true;
    stepUntil(
        p, [&] { return image->Frames.size() >= 3; }, image);
    EXPECT_GE(image->Frames.size(), 3u);
}

TEST_F(VideoPlayerTest, CuePointsAndSubtitles)
{
    VideoPlayerVix* p = open(movieWith(true, true));
    ASSERT_EQ(untilHeader(p), VideoPlayer_Ready);
    VideoInfo info;
    p->GetVideoInfo(&info);
    ASSERT_EQ(info.CuePoints.GetSize(), 2u);
    const VideoCuePoint& start = info.CuePoints[0];
    EXPECT_STREQ(start.Name.ToCStr(), "start");
    EXPECT_EQ(start.Type, 1); // the library's type 0
    ASSERT_EQ(start.Parameters.GetSize(), 2u);
    EXPECT_STREQ(start.Parameters[0].Name.ToCStr(), "a");
    EXPECT_STREQ(start.Parameters[0].Value.ToCStr(), "1");
    EXPECT_STREQ(start.Parameters[1].Name.ToCStr(), "b");
    EXPECT_EQ(start.Parameters[1].Value.GetSize(), 0u);
    EXPECT_EQ(info.CuePoints[1].Type, 0);
    EXPECT_EQ(info.CuePoints[1].Parameters.GetSize(), 0u);
    ASSERT_GE(info.SubtitleChannels, 1);

    // Subtitles off already: -1 without asking the library; a channel on, then -5 turns it off.
    EXPECT_EQ(p->SetSubtitleChannel(-5), -1);
    EXPECT_EQ(p->SetSubtitleChannel(info.SubtitleChannels), VideoPlayer_Ready); // beyond the count
    EXPECT_EQ(p->SetSubtitleChannel(0), 0);
    EXPECT_EQ(p->SetSubtitleChannel(-5), -1);
    EXPECT_EQ(p->GetSubtitleChannel(), -1);
    // Left on for the playback below, which would otherwise bring no texts.
    EXPECT_EQ(p->SetSubtitleChannel(0), 0);

    RecordingImage* image = imageFor(p);
    p->Play();
    std::vector<std::string> texts;
    Array<VideoCuePoint> fired;
    char buffer[64];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Stepped by hand because stepUntil passes no subtitle buffer and fetches no cue points.
    while (p->GetStatus() != VideoPlayer_Stopped && std::chrono::steady_clock::now() < end)
    {
        std::string shown;
        frame(p, image, buffer, sizeof buffer, &shown);
        // A text can come back with several frames in a row; only a change is kept, so "hello"
        // counts once.
        if (!shown.empty() && (texts.empty() || texts.back() != shown)) texts.push_back(shown);
        // The array is never emptied here: the cues fire in different steps, and both must be in
        // it at the end.
        p->GetCuePoints(&fired);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"hello", "world"}));
    ASSERT_EQ(fired.GetSize(), 2u);
    EXPECT_STREQ(fired[0].Name.ToCStr(), "start");
    EXPECT_STREQ(fired[1].Name.ToCStr(), "middle");
}

TEST_F(VideoPlayerTest, FilesWithoutAPlayableHeaderFail)
{
    // Not a movie: the library's error.
    VideoPlayerVix* notMovie = open(vixtest::Bytes(4096, 0x5A));
    EXPECT_EQ(stepUntil(notMovie, [&] { return notMovie->GetStatus() >= VideoPlayer_Stopped; }),
              VideoPlayer_NotFound);

    // No header ever arrives: the time-out on the tick source, no real wait.
    VideoPlayerVix* p = State->CreateVideoPlayer(nullptr, nullptr, Opener.GetPtr(), Logged.GetPtr());
    ASSERT_NE(p, nullptr);
    Players.emplace_back().Adopt(p);
    p->SetDecodeHeaderTimeout(5.0f);
    State->SetReadingEnabled(false);
    const std::string path = vixtest::writeTemp(Folder, "late.vxm", movieWith(false, false));
    p->Open(path.c_str());
    // However often the player is stepped, it must not time out while the clock stands still.
    for (int i = 0; i < 20; ++i)
        p->Decode();
    EXPECT_EQ(p->GetStatus(), VideoPlayer_Opening);
    // 5.1 seconds in microseconds, just past the limit of 5.
    Ticks->Advance(5100000);
    const int32_t reached = stepUntil(p, [&] { return p->GetStatus() >= VideoPlayer_Stopped; });
    State->SetReadingEnabled(true);
    EXPECT_EQ(reached, VideoPlayer_Error);
    EXPECT_NE(Logged->Text.find("Decode VXM header timeout. Video file could be broken.\n"),
              std::string::npos);
}

TEST_F(VideoPlayerTest, HeaderTimeoutSaturates)
{
    VideoPlayerVix* p = State->CreateVideoPlayer(nullptr, nullptr, Opener.GetPtr(), nullptr);
    ASSERT_NE(p, nullptr);
    Players.emplace_back().Adopt(p);
    struct Case
    {
        float seconds;
        uint64_t micro;
    };
    // The limit is kept in microseconds: 5 s gives 5000000. Negative values and NaN give 0, and
    // 1e30 s would be 1e36, far above the largest 64-bit value of about 1.8e19, so it stops there.
    const Case cases[] = {
        {5.0f, 5000000},
        {0.0f, 0},
        {-1.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {1e30f, UINT64_MAX}, // beyond 64 bits: converting it was undefined
        {std::numeric_limits<float>::infinity(), UINT64_MAX},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.seconds);
        p->SetDecodeHeaderTimeout(c.seconds);
        EXPECT_EQ(p->GetHeaderTimeout(), c.micro);
    }
}

} // namespace
