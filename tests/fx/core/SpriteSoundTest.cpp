// Sprite sounds: effective volume and pan down a tree of sprites, sound objects with their own
// transform, records made as a side effect, the end of a sound, streaming sounds and the stop,
// detach and release operations.
#include "fx/core/Sprite.h"

#include "tests/fx/core/support/MovieFixture.h"
#include "tests/fx/core/support/SoundFakes.h"
#include "tests/fx/core/support/SpriteSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace FakeCore;

namespace
{

// A timeline of one empty frame that holds a stream record.
class StreamTimeline final : public TimelineDef
{
public:
    ~StreamTimeline() override
    {
        if (Stream) Stream->Release();
    }
    int32_t GetVersion() const override { return 10; }
    uint32_t GetFrameCount() const override { return 1; }
    FrameTagList GetFrameTags(uint32_t) const override { return FrameTagList(); }
    bool GetInitActionTags(uint32_t, FrameTagList*) const override { return false; }
    bool GetFrameNumber(const char*, uint32_t*, bool) const override { return false; }
    bool GetFrameLabel(uint32_t, String*, uint32_t*) const override { return false; }
    bool GetFrameLabels(uint32_t, Array<String>*) const override { return false; }
    RefCountNTSImpl* GetSoundStream() const override { return Stream; }
    void SetSoundStream(RefCountNTSImpl* record) override
    {
        if (record) record->AddRef();
        if (Stream) Stream->Release();
        Stream = record;
    }
    uint32_t GetLoadingFrame() const override { return 1; }
    uint32_t GetSWFFlags() const override { return 0; }

    RefCountNTSImpl* Stream = nullptr;
};

template <class T>
Ptr<T> Make()
{
    Ptr<T> p;
    p.Adopt(new T);
    return p;
}

// Outer holds Middle at depth 1, Middle holds Inner at depth 1.
class SpriteSoundTest : public MovieFixture<>
{
public:
    void SetUp() override
    {
        MovieFixture::SetUp();
        if (HasFatalFailure()) return;
        Outer.Adopt(NewSprite(nullptr));
        Middle = Place(Outer.GetPtr(), NewSprite(Outer.GetPtr()));
        Inner = Place(Middle, NewSprite(Middle));
    }
    void TearDown() override
    {
        Outer.Clear();
        MovieFixture::TearDown();
    }

    Sprite* NewSprite(Sprite* parent, TimelineDef* def = nullptr)
    {
        return new (Movie->GetHeap()) TestSprite(def, nullptr, Movie->ScriptRoot.GetPtr(), parent, 100);
    }
    Sprite* Place(Sprite* parent, Sprite* child)
    {
        CharPosInfo pos;
        pos.Depth = 1;
        pos.CharacterId = 100;
        parent->GetDisplayList().AddDisplayObject(parent, pos, child, false);
        child->Release();
        return child;
    }

    Ptr<Sprite> Outer;
    Sprite* Middle = nullptr;
    Sprite* Inner = nullptr;
};

TEST_F(SpriteSoundTest, EffectiveValuesMultiplyVolumesAndAddPansAlongTheChain)
{
    struct Case
    {
        int32_t OuterVolume, InnerVolume, OuterPan, InnerPan;
        float Volume, Pan;
    };
    const Case cases[] = {
        {50, 50, 0, 0, 0.25f, 0},      // the middle sprite has no record and counts as 100
        {100, 100, 30, -50, 1, -0.2f}, // pans add
        {200, 10, 60, 70, 0.2f, 1},    // the sum is held to full right
        {0, 80, -90, -90, 0, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.OuterVolume << " " << c.InnerVolume << " " << c.OuterPan << " " << c.InnerPan);
        Outer->SetSoundVolume(c.OuterVolume, 100, 100);
        Outer->SetSoundPan(c.OuterPan);
        Inner->SetSoundVolume(c.InnerVolume, c.InnerVolume, 100);
        Inner->SetSoundPan(c.InnerPan);
        EXPECT_FLOAT_EQ(Inner->GetRealSoundVolume(), c.Volume);
        EXPECT_FLOAT_EQ(Inner->GetRealSoundVolume2(), c.InnerVolume / 100.0f);
        EXPECT_FLOAT_EQ(Inner->GetRealSoundVolume3(), 1);
        EXPECT_FLOAT_EQ(Inner->GetRealSoundPan(), c.Pan);
        EXPECT_EQ(Middle->Sounds, nullptr);
        EXPECT_EQ(Inner->GetSoundVolume(), c.InnerVolume);
        EXPECT_EQ(Inner->GetSoundPan(), c.InnerPan);
    }
    EXPECT_EQ(Middle->GetSoundVolume(), 100);
    EXPECT_EQ(Middle->GetSoundPan(), 0);
}

TEST_F(SpriteSoundTest, ChangesReachSoundsUnderRecordlessSpritesAndSpareOwnTransforms)
{
    auto plain = Make<FakeSoundChannel>(), own = Make<FakeSoundChannel>(), after = Make<FakeSoundChannel>();
    FakeSoundObject ownObject, plainObject;
    ownObject.OwnTransform = true;
    ownObject.OwnVolume = 30;
    ownObject.OwnPan = -40;
    Inner->AddActiveSound(plain.GetPtr(), nullptr, nullptr);
    Inner->AddActiveSound(own.GetPtr(), &ownObject, nullptr);
    Inner->AddActiveSound(after.GetPtr(), &plainObject, nullptr);

    Outer->SetSoundVolume(50, 100, 100); // Middle has no record: the change still reaches Inner
    Outer->SetSoundPan(-20);
    EXPECT_FLOAT_EQ(plain->Volume, 0.5f);
    EXPECT_FLOAT_EQ(own->Volume, 0.3f);
    EXPECT_FLOAT_EQ(after->Volume, 0.5f);
    EXPECT_FLOAT_EQ(plain->Pan, -0.2f);
    EXPECT_FLOAT_EQ(own->Pan, -0.4f);
    EXPECT_FLOAT_EQ(after->Pan, -0.2f);
    EXPECT_EQ(Middle->Sounds, nullptr);
}

TEST_F(SpriteSoundTest, RecordsMadeAsASideEffectKeepTheVolumes)
{
    Outer->SetSoundVolume(40, 50, 60);
    auto track = Make<FakeSoundChannel>();
    Inner->AddActiveSound(track.GetPtr(), nullptr, nullptr); // a video track registering
    Middle->SetSoundPan(25);
    auto stream = Make<FakeSoundChannel>();
    Middle->SetStreamingSound(stream.GetPtr());
    for (Sprite* s : {Middle, Inner})
    {
        ASSERT_NE(s->Sounds, nullptr);
        EXPECT_FLOAT_EQ(s->GetRealSoundVolume(), 0.4f);
        EXPECT_FLOAT_EQ(s->GetRealSoundVolume2(), 0.5f);
        EXPECT_FLOAT_EQ(s->GetRealSoundVolume3(), 0.6f);
    }
    EXPECT_FLOAT_EQ(stream->Volume, 0.4f);
    EXPECT_EQ(Middle->GetStreamingSound(), stream.GetPtr());
    EXPECT_TRUE(Middle->HasActiveSounds());
}

TEST_F(SpriteSoundTest, StreamingNoneOnARecordlessSpriteCreatesNothing)
{
    Inner->SetStreamingSound(nullptr);
    EXPECT_EQ(Inner->Sounds, nullptr);
    EXPECT_EQ(Inner->GetStreamingSound(), nullptr);

    auto first = Make<FakeSoundChannel>(), second = Make<FakeSoundChannel>();
    Inner->SetStreamingSound(first.GetPtr());
    Inner->SetStreamingSound(second.GetPtr());
    EXPECT_EQ(first->Stops, 1);
    Inner->SetStreamingSound(nullptr);
    EXPECT_EQ(second->Stops, 1);
    EXPECT_EQ(Inner->GetStreamingSound(), nullptr);
}

TEST_F(SpriteSoundTest, AnEndedSoundNotifiesOnceAndLetsAStoppedSpriteLeaveTheList)
{
    Inner->AddToPlayList();
    Inner->SetPlayState(InteractiveObject::State_Stopped);
    auto channel = Make<FakeSoundChannel>();
    auto resource = Make<FakeSoundResource>();
    FakeSoundObject object;
    Inner->AddActiveSound(channel.GetPtr(), &object, resource.GetPtr());
    EXPECT_EQ(resource->PlayingCount, 1);
    EXPECT_EQ(Inner->CheckAdvanceStatus(true), 0) << "a playing sound keeps the stopped sprite listed";
    EXPECT_TRUE(Inner->IsSoundPlaying(&object));
    channel->Position = 1.5f;
    EXPECT_FLOAT_EQ(Inner->GetSoundPosition(&object), 1.5f);
    EXPECT_FALSE(Inner->IsSoundPlaying(nullptr));
    EXPECT_FLOAT_EQ(Inner->GetSoundPosition(nullptr), 0);

    Inner->UpdateActiveSounds();
    EXPECT_EQ(object.Completes, 0);
    channel->Playing = false;
    Inner->UpdateActiveSounds();
    Inner->UpdateActiveSounds();
    EXPECT_EQ(object.Completes, 1);
    EXPECT_FALSE(Inner->HasActiveSounds());
    EXPECT_EQ(resource->PlayingCount, 0);
    EXPECT_EQ(resource->Data.Ended, 1);
    EXPECT_EQ(Inner->CheckAdvanceStatus(true), -1);
}

TEST_F(SpriteSoundTest, StopsPausesAndDetachesReachTheSubtree)
{
    FakeSoundObject a, b;
    auto resource = Make<FakeSoundResource>();
    auto ca = Make<FakeSoundChannel>(), cb = Make<FakeSoundChannel>(), cr = Make<FakeSoundChannel>();
    Outer->AddActiveSound(ca.GetPtr(), &a, nullptr);
    Inner->AddActiveSound(cb.GetPtr(), &b, nullptr);
    Inner->AddActiveSound(cr.GetPtr(), nullptr, resource.GetPtr());

    Outer->SetPause(true);
    EXPECT_TRUE(ca->Paused && cb->Paused && cr->Paused);
    Outer->SetPause(false);
    EXPECT_FALSE(ca->Paused || cb->Paused || cr->Paused);

    Outer->StopActiveSounds(&b);
    EXPECT_GE(cb->Stops, 1);
    EXPECT_EQ(ca->Stops, 0);
    Outer->StopActiveSounds(resource.GetPtr());
    EXPECT_GE(cr->Stops, 1);
    EXPECT_EQ(resource->PlayingCount, 0);
    EXPECT_FALSE(Inner->HasActiveSounds());
    EXPECT_TRUE(Outer->HasActiveSounds()) << "no play-list change, nothing else stopped";

    Outer->DetachSoundObject(&a);
    EXPECT_FALSE(Outer->IsSoundPlaying(&a)) << "the item forgot its object";
    Outer->StopAllSounds();
    EXPECT_GE(ca->Stops, 1);
    EXPECT_FALSE(Outer->HasActiveSounds());
}

TEST_F(SpriteSoundTest, AttachedObjectsHearTheirRelease)
{
    FakeSoundObject mine, other, kept;
    auto def = reinterpret_cast<MovieDef*>(&mine); // only compared
    mine.Def = other.Def = def;
    auto channel = Make<FakeSoundChannel>();
    Inner->AttachSoundObject(&mine);
    Inner->AttachSoundObject(&kept);
    Inner->AttachSoundObject(&other);
    Inner->AddActiveSound(channel.GetPtr(), &mine, nullptr);
    Inner->ReleaseSoundObjectsOf(def);
    EXPECT_EQ(mine.Detaches, 1);
    EXPECT_EQ(other.Detaches, 1);
    EXPECT_EQ(kept.Detaches, 0);
    EXPECT_FALSE(Inner->IsSoundPlaying(&mine)) << "a released object is no longer reachable from its sound";

    auto stream = Make<FakeSoundChannel>();
    Inner->SetStreamingSound(stream.GetPtr());
    Inner->DestroySounds();
    EXPECT_EQ(kept.Detaches, 1);
    EXPECT_GE(stream->Stops, 1);
    EXPECT_GE(channel->Stops, 1);
}

TEST_F(SpriteSoundTest, AFinishedStreamEndsForEverySpriteOfTheDefinition)
{
    Ptr<StreamTimeline> def;
    def.Adopt(new StreamTimeline);
    Ptr<FakeSoundStream> stream;
    stream.Adopt(new FakeSoundStream);
    stream->Length = 2;
    def->SetSoundStream(stream.GetPtr());
    Ptr<Sprite> one, two;
    one.Adopt(NewSprite(nullptr, def.GetPtr()));
    two.Adopt(NewSprite(nullptr, def.GetPtr()));
    one->ProcessStreamSound();
    two->ProcessStreamSound();
    EXPECT_EQ(def->GetSoundStream(), nullptr);
    one->ProcessStreamSound();
    ASSERT_EQ(stream->Calls.size(), 2u);
    EXPECT_EQ(stream->Calls[0].Sprite, one.GetPtr());
    EXPECT_EQ(stream->Calls[1].Sprite, two.GetPtr());
}

// The movie's end stops the main movie's sounds before its script root resets: scripts may hold the
// main movie longer.
TEST_F(SpriteSoundTest, TheMoviesEndStopsTheMainMoviesSoundsFirst)
{
    class NotedChannel final : public FakeSoundChannel
    {
    public:
        explicit NotedChannel(CallLog log) : Log(std::move(log)) {}
        void Stop() override { Log->push_back("sound stopped"); }
        CallLog Log;
    };
    CallLog log = Support->Log;
    Ptr<NotedChannel> channel;
    channel.Adopt(new NotedChannel(log));
    ASSERT_TRUE(Movie->SetLevelMovie(0, Outer.GetPtr()));
    Inner->AddActiveSound(channel.GetPtr(), nullptr, nullptr);
    Outer.Clear(); // the level holds it
    Middle = Inner = nullptr;
    log->clear();
    Movie->Release();
    Movie = nullptr;

    const auto first = [&](const char* line)
    { return std::find(log->begin(), log->end(), line) - log->begin(); };
    ASSERT_LT(first("sound stopped"), ptrdiff_t(log->size()));
    EXPECT_LT(first("sound stopped"), first("ResetRoot"));
}

} // namespace
