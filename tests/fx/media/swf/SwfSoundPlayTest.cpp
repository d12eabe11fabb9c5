// Sounds heard on the timeline, on a recording renderer: where a StartSound plays, how its SOUNDINFO
// reaches the channel, the sync flags, and stream sound kept in step with its sprite's frames.
#include "fx/core/Sprite.h"
#include "fx/load/States.h"
#include "fx/media/swf/SwfSound.h"
#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/core/support/SpriteSupport.h"
#include "tests/fx/media/swf/SoundRecorders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace FakeCore;
using SwfSoundTest::RecordingChannel;
using SwfSoundTest::RecordingRenderer;

namespace
{

// Level 0 holds Outer; Outer holds the sprite Inner (depth 1) and the container Box (depth 2); Inner
// holds a shape, and so does Box.
class SwfSoundPlayTest : public MovieFixture<>
{
public:
    // The renderer has to exist before Audio() hands it to the audio state, and Outer has to be on
    // level 0 before its children are placed.
    void SetUp() override
    {
        MovieFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it is checked
        // here before Movie is used.
        if (HasFatalFailure()) return;
        Renderer.Adopt(new RecordingRenderer);
        Audio(15, 2);
        Movie->FrameTime = 1.0f / 12.0f;
        Outer.Adopt(new (Movie->GetHeap()) TestSprite(nullptr, nullptr, Movie->ScriptRoot.GetPtr(), nullptr, 100));
        ASSERT_TRUE(Movie->SetLevelMovie(0, Outer.GetPtr()));
        Inner = Place(Outer.GetPtr(),
                      new (Movie->GetHeap()) TestSprite(nullptr, nullptr, Movie->ScriptRoot.GetPtr(), Outer.GetPtr(), 101),
                      1);
        Box = Place(Outer.GetPtr(), new (Movie->GetHeap()) TestContainer(nullptr, Movie->ScriptRoot.GetPtr(), Outer.GetPtr(), 102),
                    2);
        InnerShape = Place(Inner, new (Movie->GetHeap()) TestShape(Movie->ScriptRoot.GetPtr(), Inner, 103), 1);
        BoxShape = Place(Box, new (Movie->GetHeap()) TestShape(Movie->ScriptRoot.GetPtr(), Box, 104), 1);
        Resource = MakeSound(22050);
    }
    // The characters were allocated from the movie's heap, so the references to them, and the
    // sound objects, are dropped before the base class tears down the movie.
    void TearDown() override
    {
        Resource.Clear();
        Movie->ReleaseLevelMovie(0);
        Outer.Clear();
        Movie->pAudioState.Clear();
        Renderer.Clear();
        MovieFixture::TearDown();
    }

    // Replaces the whole audio state but passes the same renderer, so channels recorded earlier
    // stay in its list and the counts carry on.
    void Audio(uint32_t period, uint32_t mode)
    {
        Movie->pAudioState.Adopt(new AudioState(Renderer.GetPtr(), nullptr, 0.1f, period, mode));
    }
    // Adds the child to the parent's display list and then gives up the creating reference. The
    // returned pointer is borrowed: it is good only while the list holds the child.
    template <class T>
    T* Place(DisplayObjContainer* parent, T* child, int32_t depth)
    {
        CharPosInfo pos;
        pos.Depth = depth;
        pos.CharacterId = uint32_t(child->Id);
        parent->GetDisplayList().AddDisplayObject(parent, pos, child, false);
        child->Release();
        return child;
    }
    // Each Adopt takes over the reference that came with new, and the local pointers let go on
    // return, leaving the resource to own the chain down to the sample data.
    static Ptr<SoundResource> MakeSound(uint32_t rate)
    {
        Ptr<Sound::MemorySampleData> data;
        data.Adopt(new Sound::MemorySampleData(0x102, rate, 100, 200));
        Ptr<SoundDataHolder> holder;
        holder.Adopt(new SoundDataHolder(data.GetPtr()));
        Ptr<SoundResource> resource;
        resource.Adopt(new SoundResource(holder.GetPtr(), ResourceKey(), 4));
        return resource;
    }
    // Builds a definition for the given resource, or for the fixture's own when null is passed.
    // Tests set the PlayInfo flags they need before calling Execute.
    std::unique_ptr<StartSoundDef> Start(SoundResource* resource = nullptr)
    {
        auto def = std::make_unique<StartSoundDef>();
        def->Handle = ResourceHandle(resource ? resource : Resource.GetPtr());
        def->SoundId = 1;
        return def;
    }
    // The channel started last, or null before the first one. Channels are not removed when they
    // stop, so this is the newest rather than one known to be playing.
    RecordingChannel* Last() const { return Renderer->Channels.empty() ? nullptr : Renderer->Channels.back().GetPtr(); }

    Ptr<RecordingRenderer> Renderer;
    Ptr<Sprite> Outer;
    // These raw pointers are borrowed from the display lists under Outer and must not be used once
    // the level movie is released.
    Sprite* Inner = nullptr;
    TestContainer* Box = nullptr;
    TestShape *InnerShape = nullptr, *BoxShape = nullptr;
    Ptr<SoundResource> Resource;
};

TEST_F(SwfSoundPlayTest, AStartPlaysOnTheSpriteOrTheShapesParentSprite)
{
    Start()->Execute(InnerShape);
    ASSERT_EQ(Renderer->Channels.size(), 1u);
    EXPECT_TRUE(Inner->HasActiveSounds());
    EXPECT_EQ(Resource->PlayingCount, 1);
    EXPECT_FALSE(Last()->Paused);

    Start()->Execute(BoxShape); // the container is no sprite
    // The count stays at 1: the search does not climb past Box to Outer, although Outer is a
    // sprite.
    EXPECT_EQ(Renderer->Channels.size(), 1u);

    Start()->Execute(Outer.GetPtr());
    EXPECT_EQ(Renderer->Channels.size(), 2u);
    EXPECT_TRUE(Outer->HasActiveSounds());

    // Without a renderer, or for a resource of another kind, nothing starts.
    Movie->pAudioState.Adopt(new AudioState(nullptr, nullptr));
    Start()->Execute(Inner);
    // The renderer is put back so that the empty handle alone can be the reason for silence in the
    // next start.
    Audio(15, 2);
    StartSoundDef none;
    none.Execute(Inner);
    EXPECT_EQ(Renderer->Channels.size(), 2u);
}

// In and out points are sample counts at the sound's own rate and reach the channel as seconds.
// Points without a loop flag still cause a loop call, with a count of 1.
TEST_F(SwfSoundPlayTest, SoundInfoReachesTheChannel)
{
    struct Case
    {
        const char* Name;
        uint32_t Rate;
        uint8_t HasIn, HasOut, HasLoops;
        uint32_t In, Out;
        uint16_t Loops;
        int LoopCount; // -1: no loop call
        float LoopStart, LoopEnd;
    };
    // For example, 11025 and 33075 at 44,100 Hz are 0.25 and 0.75 seconds, while 11025 and 22050
    // at 11,025 Hz are 1 and 2. A point that is not flagged arrives as 0.
    const Case cases[] = {
        {"plain", 22050, 0, 0, 0, 0, 0, 0, -1, -1, -1},
        {"in point", 22050, 1, 0, 0, 22050, 0, 0, 1, 1.0f, 0},
        {"in and out", 44100, 1, 1, 0, 11025, 33075, 0, 1, 0.25f, 0.75f},
        {"loops", 22050, 0, 0, 1, 0, 0, 3, 3, 0, 0},
        {"loops with points", 11025, 1, 1, 1, 11025, 22050, 2, 2, 1.0f, 2.0f},
        {"rate 0", 0, 1, 1, 0, 22050, 44100, 0, 1, 0, 0}, // no rate: no points
    };
    // A sprite volume of 50 should reach each channel as the 0.5 checked below.
    Inner->SetSoundVolume(50, 100, 100);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Ptr<SoundResource> sound = MakeSound(c.Rate);
        auto def = Start(sound.GetPtr());
        def->PlayInfo.HasInPoint = c.HasIn;
        def->PlayInfo.HasOutPoint = c.HasOut;
        def->PlayInfo.HasLoops = c.HasLoops;
        def->PlayInfo.InPoint = c.In;
        def->PlayInfo.OutPoint = c.Out;
        def->PlayInfo.LoopCount = c.Loops;
        def->Execute(Inner);
        RecordingChannel* channel = Last();
        ASSERT_NE(channel, nullptr);
        EXPECT_EQ(channel->LoopCount, c.LoopCount);
        if (c.LoopCount >= 0)
        {
            EXPECT_FLOAT_EQ(channel->LoopStart, c.LoopStart);
            EXPECT_FLOAT_EQ(channel->LoopEnd, c.LoopEnd);
        }
        EXPECT_FLOAT_EQ(channel->Volume, 0.5f);
        EXPECT_FALSE(channel->Paused);
        EXPECT_TRUE(channel->Envelope.empty());
        // Leaves Inner without sounds for the next case; the renderer's list keeps growing, which
        // is why the channel is taken from Last().
        Inner->StopAllSounds();
    }
}

// The expected times are whole milliseconds at 44 samples each: 44100 / 44 gives 1002 ms, and 43
// samples give 0. Levels are fractions of 32768 cut to hundredths, so 65535 becomes 1.99, and 327,
// just under one hundredth, becomes 0.
TEST_F(SwfSoundPlayTest, EnvelopePointsInSecondsAndLevels)
{
    auto def = Start();
    def->PlayInfo.HasEnvelope = 1;
    def->PlayInfo.Envelope.Resize(3);
    def->PlayInfo.Envelope[0] = {44100, 32768, 16384};
    def->PlayInfo.Envelope[1] = {43, 65535, 0};
    // Hours in: the position stays in range of the point's time.
    def->PlayInfo.Envelope[2] = {0xFFFFFFFF, 1, 327};
    def->Execute(Inner);
    ASSERT_NE(Last(), nullptr);
    const auto& points = Last()->Envelope;
    ASSERT_EQ(points.size(), 3u);
    EXPECT_FLOAT_EQ(points[0].Time, 1.002f);
    EXPECT_FLOAT_EQ(points[0].Left, 1.0f);
    EXPECT_FLOAT_EQ(points[0].Right, 0.5f);
    EXPECT_FLOAT_EQ(points[1].Time, 0);
    EXPECT_FLOAT_EQ(points[1].Left, 1.99f);
    EXPECT_FLOAT_EQ(points[1].Right, 0);
    // Floats of this size are about 0.008 apart, so the tolerance is a little over one step.
    // 0xFFFFFFFF / 44 is 97,612,893 ms.
    EXPECT_NEAR(points[2].Time, 97612.893f, 0.01f);
    EXPECT_FLOAT_EQ(points[2].Left, 0);
    EXPECT_FLOAT_EQ(points[2].Right, 0);
}

TEST_F(SwfSoundPlayTest, SyncFlags)
{
    auto once = Start();
    once->PlayInfo.SyncNoMultiple = 1;
    // The same definition runs twice, and the second run must add no channel while the first
    // instance is still playing.
    once->Execute(Inner);
    once->Execute(Inner);
    EXPECT_EQ(Renderer->Channels.size(), 1u);
    // Once the instance has ended and left the sprite, the next start plays.
    Last()->Playing = false;
    // Ending the channel is not enough by itself; this update takes the finished sound off the
    // sprite, after which the resource's count is 0.
    Inner->UpdateActiveSounds();
    EXPECT_EQ(Resource->PlayingCount, 0);
    once->Execute(Inner);
    EXPECT_EQ(Renderer->Channels.size(), 2u);

    // Sync-stop stops every instance, those of other sprites too, and starts nothing.
    Start()->Execute(Outer.GetPtr());
    // The list is now: 0 ended, 1 on Inner and 2 on Outer for the shared resource, and 3 on Outer
    // for this other one. The stop is run through InnerShape yet must reach channel 2 and spare
    // channel 3.
    Ptr<SoundResource> other = MakeSound(22050);
    Start(other.GetPtr())->Execute(Outer.GetPtr());
    ASSERT_EQ(Renderer->Channels.size(), 4u);
    auto stop = Start();
    stop->PlayInfo.SyncStop = 1;
    stop->Execute(InnerShape);
    EXPECT_EQ(Renderer->Channels.size(), 4u);
    EXPECT_FALSE(Renderer->Channels[1]->Playing);
    EXPECT_FALSE(Renderer->Channels[2]->Playing);
    EXPECT_TRUE(Renderer->Channels[3]->Playing);
    EXPECT_EQ(Resource->PlayingCount, 0);
    EXPECT_EQ(other->PlayingCount, 1);
}

TEST_F(SwfSoundPlayTest, AButtonPlaysTheEntryOfItsTransition)
{
    SwfButtonSoundDef sounds;
    // Press and release get different resources, so the playing counts tell which entry was used.
    Ptr<SoundResource> press = MakeSound(11025);
    sounds.Sounds[ButtonSoundDef::Sound_Press].Handle = ResourceHandle(press.GetPtr());
    sounds.Sounds[ButtonSoundDef::Sound_Release].Handle = ResourceHandle(Resource.GetPtr());
    sounds.Play(ButtonSoundDef::Sound_None, Inner);
    sounds.Play(ButtonSoundDef::Sound_RollOver, Inner); // an empty entry
    // A number without an entry must be ignored, just like Sound_None and the empty entry before
    // it.
    sounds.Play(4, Inner);
    EXPECT_TRUE(Renderer->Channels.empty());
    sounds.Play(ButtonSoundDef::Sound_Press, Inner);
    EXPECT_EQ(press->PlayingCount, 1);
    EXPECT_EQ(Resource->PlayingCount, 0);
    EXPECT_EQ(Renderer->Channels.size(), 1u);
}

// A start that fails must leave no trace: no active sound on the sprite and no raised playing
// count on the resource.
TEST_F(SwfSoundPlayTest, AFailedPlayLeavesTheFrameSilent)
{
    Renderer->FailPlay = true;
    Start()->Execute(Inner);
    EXPECT_FALSE(Inner->HasActiveSounds());
    EXPECT_EQ(Resource->PlayingCount, 0);
}

// Adds a stream that covers frames 2 up to, but not including, 40. The place of frame f in the
// sound is therefore (f - 2) frame times.
class StreamSoundTest : public SwfSoundPlayTest
{
public:
    void SetUp() override
    {
        SwfSoundPlayTest::SetUp();
        if (HasFatalFailure()) return;
        Stream.Adopt(new SoundStreamDef);
        Stream->StartFrame = 2;
        Stream->EndFrame = 40;
        Ptr<Sound::BlockSampleData> data;
        data.Adopt(new Sound::BlockSampleData(0x10A, 44100));
        Stream->pHolder.Adopt(new SoundDataHolder(data.GetPtr()));
    }
    // The stream and its sound data go first, while the movie and renderer of the base fixture
    // still exist.
    void TearDown() override
    {
        Stream.Clear();
        SwfSoundPlayTest::TearDown();
    }
    // True also means there was nothing to do, as for a frame outside the range; the tests see
    // false when a channel could not be started.
    bool Frame(uint32_t frame) { return Stream->ProcessFrame(frame, Inner, Movie); }
    // The cast holds because the fixture's renderer hands out recording channels; null stays null.
    RecordingChannel* Playing() const { return static_cast<RecordingChannel*>(Inner->GetStreamingSound()); }

    Ptr<SoundStreamDef> Stream;
};

TEST_F(StreamSoundTest, PlaysInsideItsFrameRangeAndRestartsWhereTheFrameIs)
{
    const float ft = Movie->FrameTime;
    EXPECT_TRUE(Frame(1));
    EXPECT_EQ(Playing(), nullptr);
    EXPECT_TRUE(Frame(5));
    RecordingChannel* first = Playing();
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->Paused);
    ASSERT_EQ(first->Positions.size(), 1u);
    // Frame 5 lies three frames after the start frame, so at 12 fps the sound begins 0.25 seconds
    // in.
    EXPECT_FLOAT_EQ(first->Positions[0], 3 * ft);
    EXPECT_TRUE(Inner->HasActiveSounds());

    EXPECT_TRUE(Frame(6)); // playing: no new channel
    EXPECT_EQ(Renderer->Channels.size(), 1u);

    EXPECT_TRUE(Frame(40)); // the end frame is outside
    EXPECT_EQ(Playing(), nullptr);
    // The sprite has let go of this channel, but the renderer's list still holds it, so the
    // pointer can be read.
    EXPECT_FALSE(first->Playing);

    EXPECT_TRUE(Frame(12)); // back inside: a new channel at the frame's place
    ASSERT_NE(Playing(), nullptr);
    EXPECT_NE(Playing(), first);
    EXPECT_FLOAT_EQ(Playing()->Positions[0], 10 * ft);

    Renderer->FailPlay = true;
    // Without this the channel from frame 12 would simply play on, and frame 13 would never ask
    // for the new one that has to fail.
    Inner->SetStreamingSound(nullptr);
    EXPECT_FALSE(Frame(13));
}

TEST_F(StreamSoundTest, CheckedEveryPeriodAgainstTheTimeline)
{
    struct Case
    {
        uint32_t Mode, Period, Frame;
        float Ahead;                 // seconds the channel is ahead of the frame (negative: behind)
        uint32_t CatchUp;            // frames asked of the next advance
        bool Moved;                  // the channel was set to the frame's place
    };
    // 0.35 seconds is 4.2 frames at 12 fps, cut to 4. Frame 30 is checked with a period of 15
    // because it is a multiple of it, and 29 is not. Only mode 2 with the sound ahead asks for
    // catch-up frames; a sound that lags is moved instead.
    const Case cases[] = {
        {2, 15, 30, 0.35f, 5, false},  // 4 frames ahead at 12 fps: catch up 4 + 1
        {2, 15, 30, 0.05f, 0, false},  // inside the tolerance
        {2, 15, 30, -0.35f, 0, true},  // behind: moved forward
        {2, 15, 29, 0.35f, 0, false},  // not a checked frame
        {1, 15, 30, 0.35f, 0, true},   // mode 1 moves the sound instead
        {0, 15, 30, 0.35f, 0, false},  // mode 0 never checks
        {2, 0, 9, 0.35f, 5, false},    // a period below 1 checks every frame
    };
    const float ft = Movie->FrameTime;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.Mode << " period " << c.Period << " ahead " << c.Ahead);
        Audio(c.Period, c.Mode);
        Movie->SoundCatchUpFrames = 0;
        // Dropping the old channel makes the next call start a new one under this case's audio
        // state.
        Inner->SetStreamingSound(nullptr);
        // Starts the sound one frame early, so that the call under test finds it already playing
        // and has something to check.
        ASSERT_TRUE(Frame(c.Frame - 1));
        RecordingChannel* channel = Playing();
        ASSERT_NE(channel, nullptr);
        const float expected = float(c.Frame - 2) * ft;
        channel->Position = expected + c.Ahead;
        // Starting the channel recorded a position too. With that cleared, any entry found later
        // comes from the check itself.
        channel->Positions.clear();
        EXPECT_TRUE(Frame(c.Frame));
        EXPECT_EQ(Movie->SoundCatchUpFrames, c.CatchUp);
        EXPECT_EQ(!channel->Positions.empty(), c.Moved);
        if (c.Moved) EXPECT_FLOAT_EQ(channel->Positions[0], expected);
    }
    // A pending catch-up is not replaced.
    Audio(15, 2);
    Movie->SoundCatchUpFrames = 2;
    // One second ahead would be worth about twelve frames of catch-up, so a request of 2 that
    // survives shows the pending one was kept.
    Playing()->Position = 28 * ft + 1.0f;
    EXPECT_TRUE(Frame(30));
    EXPECT_EQ(Movie->SoundCatchUpFrames, 2u);
    Movie->SoundCatchUpFrames = 0;
}

} // namespace
