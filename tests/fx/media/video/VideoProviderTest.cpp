// The NetStream provider on a real movie: a synchronous video state whose clock is a manual tick
// source, a texture manager that uploads on the spot as the render thread would, and the sound
// renderer on the manual mixer. The movie steps the provider; a recording listener keeps the news in
// order and may act inside the step as script handlers do.
#include "fx/media/video/VideoProvider.h"
#include "fx/core/MovieImpl.h"
#include "fx/core/Sprite.h"
#include "fx/load/LoadStates.h"
#include "fx/media/video/VideoCharacter.h"
#include "fx/media/video/VideoClock.h"
#include "fx/media/video/VideoImage.h"
#include "fx/media/video/VideoSound.h"
#include "fx/media/video/VideoState.h"
#include "render/TextureManager.h"
#include "tests/fx/core/support/PlayedMovie.h"
#include "tests/fx/media/sound/SoundFixture.h"
#include "tests/fx/media/video/VideoFixture.h"
#include "tests/vix/easy/EasyRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::Video;

namespace
{

constexpr int FrameWidth = 176, FrameHeight = 144;
const std::string Start = "NetStream.Play.Start status", Stop = "NetStream.Play.Stop status",
                  SeekNotify = "NetStream.Seek.Notify status",
                  InvalidTime = "NetStream.Seek.InvalidTime error",
                  NotFound = "NetStream.Play.StreamNotFound error",
                  InternalError = "NetStream.Play.InternalError error";

// Uploads at once into planes of its own, as the render thread does with a texture's surfaces.
class UploadingTextures final : public Render::TextureManager
{
public:
    void QueueImageUpdate(Render::Image* image) override
    {
        auto* video = static_cast<VideoImage*>(image);
        const Render::ImageSize size = video->GetSize();
        const uint32_t cw = (size.Width + 1) / 2, ch = (size.Height + 1) / 2;
        Y.assign(size_t(size.Width) * size.Height, 0);
        U.assign(size_t(cw) * ch, 0);
        V.assign(size_t(cw) * ch, 0);
        Render::ImagePlane planes[3] = {{size.Width, size.Height, size.Width, Y.size(), Y.data()},
                                        {cw, ch, cw, U.size(), U.data()},
                                        {cw, ch, cw, V.size(), V.data()}};
        Render::ImageData data;
        data.Initialize(200, 1, planes, 3, false);
        const bool black = video->GetPlayer() && video->GetPlayer()->ImageNewFlag().load();
        if (!video->Update(data)) return;
        if (black)
            ++Clears;
        else
            ++Frames;
    }
    int Clears = 0, Frames = 0;
    std::vector<uint8_t> Y, U, V;
};

class Recorder final : public VideoProviderListener
{
public:
    void OnStatus(const String& code, const String& level) override
    {
        Add(std::string(code.ToCStr()) + " " + level.ToCStr());
    }
    void OnMetaData(const VideoInfo& info) override
    {
        Add("meta " + std::to_string(info.Width) + "x" + std::to_string(info.Height) + " " +
            std::to_string(info.FrameRateX1000) + " " + std::to_string(info.TotalFrames) + " cues " +
            std::to_string(info.CuePoints.GetSize()));
    }
    void OnCuePoint(const VideoCuePoint& cue) override
    {
        std::string s = "cue " + std::string(cue.Name.ToCStr()) + " " + std::to_string(cue.Type);
        for (const VideoCueParameter& p : cue.Parameters)
            s += std::string(" ") + p.Name.ToCStr() + "=" + p.Value.ToCStr();
        Add(s);
    }
    void OnSubtitle(const String& text) override { Add("subtitle " + std::string(text.ToCStr())); }

    void Add(const std::string& event)
    {
        Log.push_back(event);
        if (Hook) Hook(event);
    }
    std::vector<std::string> Log;
    // Runs inside the provider's step, as a script handler does.
    std::function<void(const std::string&)> Hook;
};

// A subtitle chunk's payload: channel, time unit, start, duration, size, then the text.
std::string subtitle(int32_t startMs, const std::string& text)
{
    std::string payload;
    for (int32_t v : {0, 1000, startMs, 150, int32_t(text.size())})
        for (int i = 0; i < 4; ++i)
            payload.push_back(char(uint32_t(v) >> (8 * i)));
    return payload + text;
}

vixtest::Bytes movieWith(bool cues, std::vector<vixtest::SubtitlePlan> subtitles = {})
{
    vixtest::MoviePlan plan;
    plan.video = vixtest::VideoPlan{
        vixtest::testStream(vixtest::Recipe::Mpeg1Qcif25), FrameWidth, FrameHeight, 25, 1, 1};
    if (cues) plan.cues = {{"start", 0, 0, "a=1,b=2"}, {"middle", 400, 1, ""}};
    plan.subtitles = std::move(subtitles);
    return vixtest::writeMovie(plan).bytes;
}

class VideoProviderTest : public SoundTest::RendererFixture, public VideoMovieRig
{
public:
    void SetUp() override
    {
        RendererFixture::SetUp();
        Textures.Adopt(new UploadingTextures());
        ASSERT_NO_FATAL_FAILURE(StartVideoMovie(Textures.GetPtr()));
        State->SetSoundRenderer(Renderer);
        Movie->SetState(State_Video, State.GetPtr());
        Listener.Adopt(new Recorder());
        Provider.Adopt(new VideoProviderNetStream(Listener.GetPtr()));
    }
    void TearDown() override
    {
        Provider.Clear();
        Played.reset();
        State.Clear();
        Listener.Clear();
        Textures.Clear();
        Ticks.Clear();
        RendererFixture::TearDown();
    }

    std::string file(const std::string& name, const vixtest::Bytes& bytes)
    {
        return vixtest::writeTemp(Folder, name, bytes);
    }

    // One movie advance without a timeline frame (one provider step), the sound update, then a frame's
    // time on the clock and the mixer once a frame was shown (every frame is due once, none late).
    void step()
    {
        const int before = Textures->Frames;
        Movie->Advance(0.0f);
        Renderer->Update();
        const bool shown = Textures->Frames > before;
        const std::vector<float> out = Advance(shown ? 1920 : 96);
        Heard.insert(Heard.end(), out.begin(), out.end());
        Ticks->Advance(shown ? 40000 : 2000);
    }
    // Steps until done() or a bound on steps; false when the bound was hit.
    template <typename Done>
    bool stepUntil(Done done, int limit = 2000)
    {
        for (int i = 0; i < limit; ++i)
        {
            if (done()) return true;
            step();
        }
        return done();
    }
    bool registered() const
    {
        for (MediaObject* m : Movie->MediaObjects)
            if (m == Provider.GetPtr()) return true;
        return false;
    }
    bool logged(const std::string& event) const
    {
        return std::find(Listener->Log.begin(), Listener->Log.end(), event) != Listener->Log.end();
    }
    size_t count(const std::string& event) const
    {
        return size_t(std::count(Listener->Log.begin(), Listener->Log.end(), event));
    }
    bool finished() const { return !registered(); }

    vixtest::TempFolder Folder;
    std::vector<float> Heard; // the mixer's output of every step
    Ptr<UploadingTextures> Textures;
    Ptr<Recorder> Listener;
    Ptr<VideoProviderNetStream> Provider;
};

} // namespace

TEST_F(VideoProviderTest, PlayReportsStartAndMetadataBeforeTheFirstFrameThenCuesSubtitlesAndOneStop)
{
    const std::string path =
        file("clip.vxm", movieWith(true, {{100, subtitle(100, "hello")}, {400, subtitle(400, "world")}}));
    Listener->Hook = [&](const std::string& event)
    {
        if (event != Start) return;
        // Nothing was shown before the start; subtitles are chosen from a handler, as scripts do.
        EXPECT_EQ(Textures->Frames, 0);
        EXPECT_EQ(Textures->Clears, 0);
        Provider->SetSubtitleChannel(0);
    };
    EXPECT_FLOAT_EQ(Provider->GetFrameInterval(), 1.0f / 12.0f);
    Provider->Play(path.c_str(), Movie);
    EXPECT_TRUE(registered());
    EXPECT_TRUE(Provider->IsActive());
    ASSERT_TRUE(stepUntil([&] { return finished(); }));

    const std::vector<std::string> expected = {Start,
                                               "meta 176x144 25000 25 cues 2",
                                               "cue start 1 a=1 b=2",
                                               "subtitle hello",
                                               "subtitle ",
                                               "cue middle 0",
                                               "subtitle world",
                                               "subtitle ",
                                               Stop};
    EXPECT_EQ(Listener->Log, expected);
    EXPECT_EQ(Textures->Clears, 1); // video black first
    EXPECT_EQ(Textures->Frames, 25);
    EXPECT_FLOAT_EQ(Provider->GetFrameInterval(), 0.9f / 25.0f);
    // The movie closed the provider when it stopped.
    EXPECT_EQ(Provider->GetPlayer(), nullptr);
    EXPECT_EQ(Provider->GetImage(nullptr, nullptr), nullptr);
    EXPECT_FALSE(Provider->IsActive());
}

TEST_F(VideoProviderTest, SeeksReportTheirOutcome)
{
    const std::string path = file("clip.vxm", movieWith(false));

    // A seek before the header is carried out when it arrives; its frame brings Seek.Notify.
    Provider->Play(path.c_str(), Movie);
    Provider->Seek(0.4f, Movie);
    ASSERT_TRUE(stepUntil([&] { return logged(SeekNotify); }));
    EXPECT_EQ(Listener->Log, (std::vector<std::string>{Start, "meta 176x144 25000 25 cues 0", SeekNotify}));
    EXPECT_GE(Provider->GetPosition(), 10u);

    // A seek while playing: one Seek.Notify once a frame of the new place shows.
    Listener->Log.clear();
    Provider->Seek(0.2f, Movie);
    ASSERT_TRUE(stepUntil([&] { return logged(SeekNotify); }));
    EXPECT_EQ(Listener->Log, (std::vector<std::string>{SeekNotify}));
    EXPECT_LT(Provider->GetPosition(), 10u);

    // A seek while the stream stops: the seek is not carried out.
    Listener->Log.clear();
    Provider->StopPlayback();
    Provider->Seek(0.2f, Movie);
    ASSERT_TRUE(stepUntil([&] { return finished(); }));
    EXPECT_EQ(Listener->Log, (std::vector<std::string>{InvalidTime, Stop}));
}

TEST_F(VideoProviderTest, SeekTargetsThatAreNotFrameNumbersSaturate)
{
    const std::string path = file("clip.vxm", movieWith(false));
    constexpr float Inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float Seconds;
        uint32_t Frame; // the first frame shown
    };
    // Past the end wraps around the 25 frames: 4294967295 % 25 is 20.
    const Case cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0},
                          {-Inf, 0},
                          {-1.0f, 0},
                          {Inf, 20},
                          {1e30f, 20},
                          {0.2f, 5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Seconds);
        Listener->Log.clear();
        Provider->Play(path.c_str(), Movie);
        const int shown = Textures->Frames;
        ASSERT_TRUE(stepUntil([&] { return Textures->Frames > shown + 2; })); // playing
        Provider->Seek(c.Seconds, Movie);
        ASSERT_TRUE(stepUntil([&] { return logged(SeekNotify); }));
        // The notice comes in the step after the frame's upload.
        EXPECT_GE(Provider->GetPosition(), c.Frame);
        EXPECT_LE(Provider->GetPosition(), c.Frame + 1);
        Provider->Close();
    }
}

TEST_F(VideoProviderTest, FilesThatDoNotPlayAreReportedOnce)
{
    // The memory path of a movie that would play: scripts name files, never memory.
    const vixtest::Bytes playable = movieWith(false);
    char memoryPath[64];
    vixMvEasy_MakeMemoryPath(memoryPath, sizeof memoryPath, playable.data(), uint32_t(playable.size()));
    const vixtest::Bytes truncated(playable.begin(), playable.begin() + 64);
    struct Case
    {
        const char* What;
        std::string Path;
        float OpenTimeout;
        std::string Expected;
    };
    const Case cases[] = {
        {"missing", (Folder.path() / "missing.vxm").string(), 5.0f, NotFound},
        {"not a movie", file("zeros.vxm", vixtest::Bytes(4096, 0)), 5.0f, NotFound},
        {"memory path", memoryPath, 5.0f, NotFound},
        {"header never complete", file("short.vxm", truncated), 0.5f, InternalError},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        Listener->Log.clear();
        Provider->SetOpenTimeout(c.OpenTimeout);
        Provider->Play(c.Path.c_str(), Movie);
        ASSERT_TRUE(stepUntil([&] { return finished(); }));
        EXPECT_EQ(Listener->Log, std::vector<std::string>{c.Expected});
        EXPECT_EQ(Provider->GetPlayer(), nullptr);
    }
}

TEST_F(VideoProviderTest, HandlersMayCloseReplayOrSeekTheStreamInsideItsStep)
{
    const std::string first = file("first.vxm", movieWith(true));
    const std::string second = file("second.vxm", movieWith(false));
    struct Case
    {
        const char* What;
        std::string On;                              // the event whose handler acts
        std::function<void(VideoProviderTest*)> Act; // inside the step
        std::vector<std::string> Expected;           // news until the stream ends
    };
    const Case cases[] = {
        {"close on start", Start, [](VideoProviderTest* t) { t->Provider->Close(); }, {Start}},
        {"close and let go on start",
         Start,
         [](VideoProviderTest* t)
         {
             t->Provider->Close();
             t->Provider.Clear(); // the script's last reference, as a collected NetStream's
         },
         {Start}},
        {"replay on metadata",
         "meta 176x144 25000 25 cues 2",
         [&](VideoProviderTest* t) { t->Provider->Play(second.c_str(), t->Movie); },
         {Start, "meta 176x144 25000 25 cues 2", Start, "meta 176x144 25000 25 cues 0", Stop}},
        {"close then play on a cue",
         "cue start 1 a=1 b=2",
         [&](VideoProviderTest* t)
         {
             t->Provider->Close();
             t->Provider->Play(second.c_str(), t->Movie);
         },
         {Start, "meta 176x144 25000 25 cues 2", "cue start 1 a=1 b=2", Start, "meta 176x144 25000 25 cues 0",
          Stop}},
        {"seek on start",
         Start,
         [](VideoProviderTest* t) { t->Provider->Seek(0.8f, t->Movie); },
         {Start, "meta 176x144 25000 25 cues 2", SeekNotify, Stop}}, // both cues lie before 0.8 s
        {"listener gone on start",
         Start,
         [](VideoProviderTest* t) { t->Provider->SetListener(nullptr); },
         {Start}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        Provider.Adopt(new VideoProviderNetStream(Listener.GetPtr()));
        WeakPtr<VideoProviderNetStream> watch(Provider);
        Listener->Log.clear();
        Listener->Hook = [&](const std::string& event)
        {
            if (event == c.On) std::exchange(Listener->Hook, nullptr), c.Act(this);
        };
        Provider->Play(first.c_str(), Movie);
        ASSERT_TRUE(stepUntil(
            [&]
            {
                Ptr<VideoProviderNetStream> p = watch.GetPtr();
                for (MediaObject* m : Movie->MediaObjects)
                    if (m == p.GetPtr()) return false;
                return true;
            }));
        EXPECT_EQ(Listener->Log, c.Expected);
        Listener->Hook = nullptr;
        if (Provider)
        {
            EXPECT_EQ(Provider->GetPlayer(), nullptr);
        }
        EXPECT_FALSE(watch.GetPtr() && !Provider); // nothing keeps a dropped provider alive
    }
}

TEST_F(VideoProviderTest, ASubtitleFillingTheBufferStillEnds)
{
    const std::string text(1500, 'x');
    const std::string path = file("long.vxm", movieWith(false, {{100, subtitle(100, text)}}));
    Listener->Hook = [&](const std::string& event)
    {
        if (event == Start) Provider->SetSubtitleChannel(0);
    };
    Provider->Play(path.c_str(), Movie);
    ASSERT_TRUE(stepUntil([&] { return finished(); }));
    std::vector<size_t> lengths;
    for (const std::string& event : Listener->Log)
        if (event.rfind("subtitle ", 0) == 0) lengths.push_back(event.size() - 9);
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(lengths[0], 1024u); // the file's maximum: the library writes no terminator then
}

TEST_F(VideoProviderTest, CharactersAreAttachedOnceAndHeldWeakly)
{
    Ptr<VideoCharacterDef> def;
    def.Adopt(new VideoCharacterDef());
    def->Width = FrameWidth;
    def->Height = FrameHeight;
    auto make = [&]
    {
        Ptr<VideoCharacter> c;
        c.Adopt(new (Movie->GetHeap()) VideoCharacter(def.GetPtr(), Played->Def.GetPtr(),
                                                      Movie->ScriptRoot.GetPtr(), nullptr, 1));
        return c;
    };
    Ptr<VideoCharacter> kept = make(), dropped = make();
    kept->AttachNetStream(Provider.GetPtr());
    Provider->AttachCharacter(kept.GetPtr());
    Provider->AttachCharacter(kept.GetPtr());
    Provider->AttachCharacter(dropped.GetPtr());
    dropped.Clear();

    const std::string path = file("clip.vxm", movieWith(false));
    Provider->Play(path.c_str(), Movie);
    ASSERT_TRUE(stepUntil([&] { return logged(Start); }));
    // The start handed the image to the character.
    int32_t w = 0, h = 0;
    ASSERT_NE(Provider->GetImage(&w, &h), nullptr);
    EXPECT_EQ(kept->GetImage(), Provider->GetImage(nullptr, nullptr));
    EXPECT_EQ(w, FrameWidth);
    EXPECT_EQ(h, FrameHeight);

    EXPECT_EQ(Provider->DetachCharacter().GetPtr(), kept.GetPtr());
    EXPECT_EQ(Provider->DetachCharacter().GetPtr(), nullptr); // the dead one went with the step
    EXPECT_EQ(Provider->GetImage(nullptr, nullptr), nullptr);
}

TEST_F(VideoProviderTest, SoundFollowsTheTransformAndTheSpriteAndPausesWithTheMovie)
{
    const vixtest::TestMovie m = vixtest::makeMovie({true, false, true, false, false, 48000});
    const std::string path = file("sound.vxm", m.movie.bytes);
    Sprite* root = Played->Root.GetPtr();
    Provider->Play(path.c_str(), Movie);
    ASSERT_TRUE(stepUntil([&] { return logged(Start); }));
    VideoSoundChannel* channel = Provider->GetPlayer()->GetSoundChannel(0);
    ASSERT_NE(channel, nullptr);
    EXPECT_FLOAT_EQ(channel->GetVolume(), 1.0f);

    // The transform is the root sprite's sound setting; the sprite's own changes reach the channel.
    Provider->SetSoundTransform(50, 0, 0);
    EXPECT_EQ(root->GetSoundVolume(), 50);
    EXPECT_FLOAT_EQ(channel->GetVolume(), 0.5f);
    root->SetSoundVolume(25, 0, 0);
    EXPECT_FLOAT_EQ(channel->GetVolume(), 0.25f);

    auto loud = [&] { return std::any_of(Heard.begin(), Heard.end(), [](float v) { return v != 0.0f; }); };
    ASSERT_TRUE(stepUntil(loud));

    // A paused movie pauses the stream: its PCM stops.
    Movie->SetPause(true);
    EXPECT_TRUE(Provider->GetPlayer()->IsPaused());
    for (int i = 0; i < 5; ++i)
        step();
    Heard.clear();
    for (int i = 0; i < 20; ++i)
        step();
    EXPECT_FALSE(loud());
    Movie->SetPause(false);
    EXPECT_FALSE(Provider->GetPlayer()->IsPaused());
    ASSERT_TRUE(stepUntil(loud));
}

// Movies that could never play on: each ends within a bounded number of steps, with the report its
// fault gives (a stream left waiting in Playing fails the bound).
TEST_F(VideoProviderTest, HostileMoviesEndWithTheirReport)
{
    auto withPicture = [](uint32_t width, uint32_t height)
    {
        vixtest::MoviePlan plan;
        plan.video =
            vixtest::VideoPlan{vixtest::testStream(vixtest::Recipe::Mpeg1Qcif25), width, height, 25, 1};
        return vixtest::writeMovie(plan);
    };
    // A header larger than the image budget over pictures that do not tell their size (the first
    // picture's sequence header code damaged): the header's size is all there is.
    vixtest::Movie untold = withPicture(32767, 32767);
    for (const auto& c : untold.chunks)
        if (c.signature == vixtest::fourCC("@SFV") && c.dataType == vixtest::CHUNK_STREAM)
        {
            uint8_t* p = untold.bytes.data() + c.payloadAt;
            ASSERT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xB3);
            p[3] = 0xB2;
            break;
        }
    vixtest::Movie damaged = withPicture(FrameWidth, FrameHeight);
    for (size_t i = 0, n = 0; i < damaged.chunks.size(); ++i)
        if (damaged.chunks[i].signature == vixtest::fourCC("@SFV") &&
            damaged.chunks[i].dataType == vixtest::CHUNK_STREAM && n++ == 6)
            vixtest::corruptField(damaged, i, vixtest::ChunkField::ChunkSize, 0x7FFFFFF0);
    struct Case
    {
        const char* What;
        vixtest::Bytes Bytes;
        std::string Last;
    };
    const Case cases[] = {
        {"a picture no image may have", untold.bytes, InternalError},
        {"a header larger than its pictures", withPicture(32767, 32767).bytes, Stop}, // plays them
        {"a damaged chunk size", damaged.bytes, Stop},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.What);
        Listener->Log.clear();
        Provider->Play(file("hostile.vxm", c.Bytes).c_str(), Movie);
        ASSERT_TRUE(stepUntil([&] { return finished(); }, 4000));
        ASSERT_FALSE(Listener->Log.empty());
        EXPECT_EQ(Listener->Log.back(), c.Last);
        EXPECT_EQ(count(InternalError) + count(Stop) + count(NotFound), 1u);
    }
}

// Headless playback (synchronous decoding, as the script runner has) keeps the stream's own clock: a
// one-second movie with sound ends after about a second of movie frames, not one decode step a frame.
TEST_F(VideoProviderTest, SynchronousDecodingKeepsTheStreamsClock)
{
    const vixtest::TestMovie m = vixtest::makeMovie({true, false, true, false, false, 48000});
    Provider->Play(file("clip.vxm", m.movie.bytes).c_str(), Movie);
    int frames = 0;
    for (; frames < 400 && !finished(); ++frames)
    {
        Movie->Advance(0.0f);
        Renderer->Update();
        Advance(2000);         // a 24 fps frame of 48 kHz sound
        Ticks->Advance(41667); // and of the clock
    }
    EXPECT_TRUE(logged(Stop));
    EXPECT_LE(frames, 24 * 3 / 2) << "movie frames to play one second";
}

// Seeks a stream can never carry out end with their report: into the part a truncated file lacks,
// and after the first pass of a movie whose sound announces 0xFFFFFFFF samples.
TEST_F(VideoProviderTest, SeeksThatCanNotBeCarriedOutEndWithTheirReport)
{
    const vixtest::TestMovie m = vixtest::makeMovie({true, false, true, false, false, 48000});
    for (int percent : {10, 20, 50})
    {
        SCOPED_TRACE(percent);
        Listener->Log.clear();
        const vixtest::Bytes cut(m.movie.bytes.begin(),
                                 m.movie.bytes.begin() + long(m.movie.bytes.size() * percent / 100));
        Provider->Play(file("cut.vxm", cut).c_str(), Movie);
        ASSERT_TRUE(stepUntil([&] { return logged(Start) || finished(); }));
        Provider->Seek(0.8f, Movie);
        ASSERT_TRUE(stepUntil([&] { return finished(); }, 4000)) << "still playing";
        EXPECT_TRUE(logged(Stop) || logged(InternalError));
    }
    // total_samples of the track header: 128 samples for each of its 376 blocks (the header's among them).
    vixtest::Movie endless = m.movie;
    bool patched = false;
    for (const auto& c : endless.chunks)
        if (c.signature == vixtest::fourCC("@SFA") && c.dataType == vixtest::CHUNK_HEADER)
            for (size_t i = c.payloadAt; i + 4 <= c.payloadAt + c.payloadSize && !patched; ++i)
            {
                const uint8_t* at = endless.bytes.data() + i;
                if ((uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3]) ==
                    128u * 376)
                {
                    vixtest::setBE(endless.bytes.data() + i, 0xFFFFFFFF, 4);
                    patched = true;
                }
            }
    ASSERT_TRUE(patched);
    Listener->Log.clear();
    Provider->Play(file("endless.vxm", endless.bytes).c_str(), Movie);
    ASSERT_TRUE(stepUntil([&] { return logged(Start); }));
    for (int pass = 0; pass < 2 && !finished(); ++pass)
    {
        Provider->Seek(0.1f, Movie);
        ASSERT_TRUE(stepUntil([&] { return logged(SeekNotify) || logged(InvalidTime) || finished(); }, 4000))
            << "pass " << pass;
        Listener->Log.clear();
    }
}
