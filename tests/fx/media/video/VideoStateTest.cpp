// The video state: the library set up once per process, the objects its players share, sound by the
// renderer's capabilities, and DefineVideoStream bodies (written ones and the corpus's) read into
// video character definitions.
// test-options: tsan
#include "fx/media/video/VideoState.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ZlibSupport.h"
#include "fx/media/sound/SoundRendererFMOD.h"
#include "fx/media/video/VideoDecoder.h"
#include "fx/media/video/VideoFileReader.h"
#include "fx/media/video/VideoPlayer.h"
#include "fx/media/video/VideoSound.h"
#include "kernel/Thread.h"
#include "tests/fx/load/RecordingLog.h"
#include "tests/fx/load/SwfWriter.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx;
using namespace Lodestone::Fx::Video;

namespace
{

// Counts the hooks and remembers what they were given.
class CountingState final : public Video::VideoState
{
public:
    using Video::VideoState::VideoState;
    int Factories = 0, Decoders = 0, Players = 0;

protected:
    void OnReaderFactoryMade(VideoReaderFactory*) override { ++Factories; }
    void OnDecoderMade(VideoDecoder*) override { ++Decoders; }
    void OnPlayerMade(VideoPlayerVix*) override { ++Players; }
};

// Tells of its destruction through a counter kept outside the object, so a test can still read the
// result after the owner has deleted it. The counter has to outlive the object, since the
// destructor writes through the pointer.
class CountedSupport final : public VideoSupport
{
public:
    explicit CountedSupport(int* destroyed) : pDestroyed(destroyed) {}
    ~CountedSupport() override { ++*pDestroyed; }

private:
    int* pDestroyed;
};

// The real renderer on a manual mixer; Caps replaces its capability answer.
class TestRenderer final : public Sound::SoundRendererFMOD
{
public:
    // Answers from Caps, so a test can switch the answer between two SetSoundRenderer calls on the
    // same renderer. A null pointer fails with nothing written.
    bool GetRenderCaps(uint32_t* caps) override
    {
        if (!caps) return false;
        *caps = Caps;
        return true;
    }
    uint32_t Caps = 0;
};

// Adds a file opener to the kernel fixture. The opener is made after the kernel is up and dropped
// before it goes down, because the base fixture checks that each block was returned.
class VideoStateTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Opener.Adopt(new FileOpener());
    }
    void TearDown() override
    {
        Opener.Clear();
        KernelFixture::TearDown();
    }

    // Adopt takes over the reference that new created instead of adding one, so clearing the
    // returned Ptr ends the state unless something else holds it. With no arguments the state sets
    // the library up and decodes on threads.
    static Ptr<CountingState>
    MakeState(bool library = true,
              Video::VideoState::Decoding decoding = Video::VideoState::Decoding::Threaded)
    {
        Ptr<CountingState> state;
        state.Adopt(new CountingState(VideoSupportPair(), 3, library, decoding));
        return state;
    }

    Ptr<FileOpener> Opener;
};

// The user count is process-wide, so the opening assertion also requires that earlier tests left
// no library-using state behind. The count goes 0, 1, 2, 1, 0 below, and the library is up exactly
// while it is above 0.
TEST_F(VideoStateTest, LibraryIsSetUpByTheFirstStateAndFinishedByTheLast)
{
    ASSERT_EQ(Video::VideoState::GetLibraryUserCount(), 0);
    EXPECT_FALSE(VixMv::IsInitialized());
    {
        // Without the library flag nothing is set up.
        Ptr<CountingState> bystander = MakeState(false);
        EXPECT_EQ(Video::VideoState::GetLibraryUserCount(), 0);
        EXPECT_FALSE(VixMv::IsInitialized());
    }
    Ptr<CountingState> first = MakeState();
    EXPECT_EQ(Video::VideoState::GetLibraryUserCount(), 1);
    EXPECT_TRUE(VixMv::IsInitialized());
    Ptr<CountingState> second = MakeState();
    EXPECT_EQ(Video::VideoState::GetLibraryUserCount(), 2);
    second.Clear();
    EXPECT_EQ(Video::VideoState::GetLibraryUserCount(), 1);
    EXPECT_TRUE(VixMv::IsInitialized());
    first.Clear();
    EXPECT_EQ(Video::VideoState::GetLibraryUserCount(), 0);
    EXPECT_FALSE(VixMv::IsInitialized());
}

TEST_F(VideoStateTest, HeapAndSupportPairAreOwned)
{
    int destroyed = 0;
    {
        VideoSupportPair pair;
        // Filling just the second slot shows that the slots are not mixed up and that a null one
        // is accepted. The state deletes the object; the final count of exactly 1 rules out a
        // second deletion by the pair, which goes out of scope in the same block.
        pair.pSecond = new CountedSupport(&destroyed);
        Ptr<Video::VideoState> state;
        state.Adopt(new Video::VideoState(pair, 3, true));
        EXPECT_EQ(state->GetFirstSupport(), nullptr);
        EXPECT_EQ(state->GetSecondSupport(), pair.pSecond);
        ASSERT_NE(state->GetHeap(), nullptr);
        EXPECT_STREQ(state->GetHeap()->GetName(), "_Video_Heap");
        EXPECT_EQ(state->GetHeap()->GetDesc().MinAlign, 64u);
        EXPECT_EQ(state->GetHeap()->GetDesc().HeapId, 8u);
        EXPECT_EQ(state->GetStateType(), uint32_t(State_Video));
        // The state is itself the tag reader. The cast is needed for the comparison because a base
        // class's address can differ from that of the whole object.
        EXPECT_EQ(state->GetVideoTagReader(), static_cast<VideoTagReader*>(state.GetPtr()));
        EXPECT_EQ(state->GetTextureManager(), nullptr);
        EXPECT_FALSE(state->IsBuffering());
        state->SetReadingEnabled(false); // nothing to switch before the first player
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

// Runs once per decoding mode, since the modes use different decoder and factory classes while the
// sharing rules are the same.
TEST_F(VideoStateTest, PlayersShareOneDecoderAndOneReaderFactory)
{
    for (Video::VideoState::Decoding decoding :
         {Video::VideoState::Decoding::Threaded, Video::VideoState::Decoding::Synchronous})
    {
        SCOPED_TRACE(int(decoding));
        Ptr<CountingState> state = MakeState(true, decoding);
        // The decoder is made on the first player request, not with the state.
        EXPECT_EQ(state->GetDecoder(), nullptr);
        Ptr<VideoPlayerVix> a, b;
        a.Adopt(state->CreateVideoPlayer(nullptr, nullptr, Opener.GetPtr(), nullptr));
        // The second player passes no file opener. The shared factory must still report the first
        // player's opener further down, so a null one does not replace it.
        b.Adopt(state->CreateVideoPlayer(nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(a);
        ASSERT_TRUE(b);
        EXPECT_EQ(state->Decoders, 1);
        EXPECT_EQ(state->Factories, 1);
        EXPECT_EQ(state->Players, 2);
        ASSERT_NE(state->GetDecoder(), nullptr);
        EXPECT_EQ(a->GetDecoder(), state->GetDecoder());
        EXPECT_EQ(b->GetDecoder(), state->GetDecoder());
        EXPECT_EQ(a->GetReader()->GetFactory(), state->GetReaderFactory());
        EXPECT_EQ(b->GetReader()->GetFactory(), state->GetReaderFactory());
        EXPECT_EQ(state->GetReaderFactory()->GetFileOpener(), Opener.GetPtr());
        const bool threaded = decoding == Video::VideoState::Decoding::Threaded;
        EXPECT_EQ(dynamic_cast<ThreadedVideoDecoder*>(state->GetDecoder()) != nullptr, threaded);
        EXPECT_EQ(dynamic_cast<ThreadedVideoReaderFactory*>(state->GetReaderFactory()) != nullptr, threaded);
        EXPECT_EQ(a->GetStatus(), VideoPlayer_Idle);
    }
}

TEST_F(VideoStateTest, WithoutTheLibraryNoPlayerIsMade)
{
    // A state that does not set the library up, alone in the process: the library refuses players.
    Ptr<CountingState> state = MakeState(false);
    Ptr<LsTest::RecordingLog> log;
    log.Adopt(new LsTest::RecordingLog);
    Ptr<VideoPlayerVix> player;
    player.Adopt(state->CreateVideoPlayer(nullptr, nullptr, Opener.GetPtr(), log.GetPtr()));
    EXPECT_FALSE(player);
    EXPECT_EQ(state->Players, 0);
    EXPECT_TRUE(log->Has(LogMessageId::Error, "VideoState: the video library refused a player.\n"));
    // The shared objects stay for the next request.
    EXPECT_EQ(state->Decoders, 1);
    EXPECT_EQ(state->Factories, 1);
}

// What the program relies on at shutdown: once its players and the state are gone, the library is
// finished and the reader and decoder threads have ended.
TEST_F(VideoStateTest, VideoThreadsEndWithThePlayersAndTheState)
{
    Ptr<CountingState> state = MakeState();
    Ptr<VideoPlayerVix> player;
    player.Adopt(state->CreateVideoPlayer(nullptr, nullptr, Opener.GetPtr(), nullptr));
    ASSERT_TRUE(player);
    // The test is about threads, not pictures, so a path that is not expected to exist serves; the
    // running count after Decode proves that threads were started.
    const std::string missing = (std::filesystem::temp_directory_path() / "no-such-movie.vxm").string();
    player->Open(missing.c_str());
    player->Decode();
    EXPECT_GT(ThreadList::GetRunningCount(), 0u);
    // Both references have to go: a player keeps its decoder and reader alive past the state, as
    // SharedObjectsOutliveTheState shows.
    player.Clear();
    state.Clear();
    EXPECT_FALSE(VixMv::IsInitialized());
    // A joined thread may take a moment to leave the running list.
    for (int i = 0; i < 1000 && ThreadList::GetRunningCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ThreadList::GetRunningCount(), 0u);
}

// Set before a player exists, the callback has to wait in the state until the factory is made.
// Reference counts trace it: held already includes the state's reference, the factory adds one,
// and clearing the callback drops both, so a held of 2 goes to 3 and then to 1.
TEST_F(VideoStateTest, ReadCallbackReachesTheFactoryMadeLater)
{
    struct Callback final : VideoReadCallback
    {
    };
    Ptr<CountingState> state = MakeState();
    Ptr<Callback> callback;
    callback.Adopt(new Callback);
    state->SetReadCallback(callback.GetPtr());
    const int32_t held = callback->GetRefCount();
    Ptr<VideoPlayerVix> player;
    player.Adopt(state->CreateVideoPlayer(nullptr, nullptr, Opener.GetPtr(), nullptr));
    ASSERT_TRUE(player);
    // The threaded factory keeps its own reference.
    EXPECT_EQ(callback->GetRefCount(), held + 1);
    state->SetReadCallback(nullptr);
    EXPECT_EQ(callback->GetRefCount(), held - 1);
}

TEST_F(VideoStateTest, SoundSystemFollowsTheRenderersCapabilities)
{
    port::audio::Mixer mixer;
    port::audio::MixerSettings settings;
    settings.output = port::audio::OutputKind::Manual;
    settings.sampleRate = 48000;
    settings.outputChannels = 2;
    ASSERT_TRUE(mixer.init(settings));
    Ptr<TestRenderer> renderer;
    renderer.Adopt(new TestRenderer);
    ASSERT_TRUE(renderer->Initialize(&mixer, true, false));
    {
        Ptr<CountingState> state = MakeState();
        state->SetSoundRenderer(nullptr);
        EXPECT_EQ(state->GetSoundSystem(), nullptr);
        // Without a sound system a player has no sound outputs and plays silently.
        Ptr<VideoPlayerVix> silent;
        silent.Adopt(state->CreateVideoPlayer(nullptr, nullptr, Opener.GetPtr(), nullptr));
        ASSERT_TRUE(silent);
        for (int32_t kind = 0; kind < 3; ++kind)
            EXPECT_EQ(silent->GetSoundChannel(kind), nullptr);

        state->SetSoundRenderer(renderer.GetPtr());
        ASSERT_NE(state->GetSoundSystem(), nullptr);
        EXPECT_EQ(state->GetSoundSystem()->GetRenderer(), renderer.GetPtr());
        Ptr<VideoPlayerVix> sounding;
        sounding.Adopt(state->CreateVideoPlayer(nullptr, nullptr, Opener.GetPtr(), nullptr));
        ASSERT_TRUE(sounding);
        EXPECT_NE(sounding->GetSoundChannel(0), nullptr);

        // A null renderer later changes nothing; one that cannot play video sound removes it.
        state->SetSoundRenderer(nullptr);
        EXPECT_NE(state->GetSoundSystem(), nullptr);
        // The same renderer is passed again with other capabilities, so the state must ask for
        // them on this call too and not rely on the earlier answer.
        renderer->Caps = Sound::SoundCap_NoVideoSound | Sound::SoundCap_NoMP3;
        state->SetSoundRenderer(renderer.GetPtr());
        EXPECT_EQ(state->GetSoundSystem(), nullptr);
    }
    // Teardown runs from user to used: players and state ended with the block above, then the
    // renderer lets go, and last the mixer it was initialized on.
    renderer->Finalize();
    renderer.Clear();
    mixer.shutdown();
}

TEST_F(VideoStateTest, SharedObjectsOutliveTheState)
{
    Ptr<CountingState> state = MakeState();
    Ptr<VideoPlayerVix> player;
    player.Adopt(state->CreateVideoPlayer(nullptr, nullptr, Opener.GetPtr(), nullptr));
    ASSERT_TRUE(player);
    // Takes a reference of its own, unlike Adopt, so the decoder stays valid when state and player
    // are gone.
    Ptr<VideoDecoder> decoder(state->GetDecoder());
    state.Clear();
    // The player, its decoder and its reader live in the dead state's heap, which stays until they go.
    EXPECT_FALSE(decoder->IsBuffering());
    EXPECT_EQ(player->GetStatus(), VideoPlayer_Idle);
    player.Clear();
    decoder.Clear();
    // The fixture checks that every block went back.
}

// DefineVideoStream bodies written into a movie and read through the frame loop.
class VideoTagTest : public VideoStateTest
{
protected:
    void SetUp() override
    {
        VideoStateTest::SetUp();
        State = MakeState();
    }
    void TearDown() override
    {
        State.Clear();
        VideoStateTest::TearDown();
    }
    // Wraps the given tags as a one-frame movie by adding the ShowFrame and End tags, then loads
    // it from memory. The state is attached only when there is one, so a test can clear State to
    // load without video support. The caller gets the movie data with its reference.
    Ptr<MovieData> Load(const LsTest::SwfWriter& tags)
    {
        Ptr<ZlibSupport> zlib;
        zlib.Adopt(new ZlibSupport());
        Loader loader(nullptr, zlib.GetPtr());
        loader.SetLog(nullptr);
        if (State) loader.SetState(State_Video, State.GetPtr());
        LsTest::SwfWriter all;
        all.Raw(tags.Data).ShowFrame().End();
        const std::vector<uint8_t> file = LsTest::BuildMovie(LsTest::MovieLayout(), all.Data);
        Ptr<LoadStates> states;
        states.Adopt(new LoadStates(loader.GetLoaderImpl()));
        Ptr<MovieData> data;
        data.Adopt(loader.GetLoaderImpl()->CreateMovieDataFromMemory(states.GetPtr(), file.data(),
                                                                     uint32_t(file.size()), 0));
        return data;
    }
    // Returns null for an id that names no resource. The pointer is borrowed, so callers keep the
    // movie data alive while they use it.
    static Resource* Find(MovieData* data, uint32_t id)
    {
        ResourceHandle handle;
        if (!data->GetContent()->GetResourceHandle(id, &handle)) return nullptr;
        return handle.GetResourcePtr();
    }
    // Member order matters: the case tables fill this by position, as in {7, 10, 320, 240, 0, 0,
    // 2} for id 7, 10 frames, 320 by 240, no deblocking, no smoothing, codec 2.
    struct Expected
    {
        uint32_t Id, Frames, Width, Height;
        uint8_t Deblocking, Smoothing, Codec;
    };
    // A failed assertion leaves just this helper, and the caller goes on with its next case. The
    // null and type checks come first because the static cast below checks nothing itself.
    static void ExpectVideo(MovieData* data, const Expected& e)
    {
        SCOPED_TRACE(e.Id);
        Resource* resource = Find(data, e.Id);
        ASSERT_NE(resource, nullptr);
        ASSERT_EQ(resource->GetResourceTypeCode(), uint32_t(VideoCharacterDef::TypeCode));
        const auto* video = static_cast<VideoCharacterDef*>(resource);
        EXPECT_EQ(video->GetId(), e.Id);
        EXPECT_EQ(video->FrameCount, e.Frames);
        EXPECT_EQ(video->Width, e.Width);
        EXPECT_EQ(video->Height, e.Height);
        EXPECT_EQ(video->Deblocking, e.Deblocking);
        EXPECT_EQ(video->Smoothing, e.Smoothing);
        EXPECT_EQ(video->CodecId, e.Codec);
    }

    Ptr<CountingState> State;
};

// Each body is id, frame count, width and height as little-endian 16-bit values, then a flags byte
// and a codec byte. In the plain case 0x40, 0x01 is 0x0140, or 320 wide. Smoothing is the lowest
// flag bit and deblocking sits above it: 0x04 gives deblocking 2 without smoothing, 0x03 gives
// deblocking 1 with it.
TEST_F(VideoTagTest, BodiesBecomeDefinitions)
{
    struct Case
    {
        const char* Name;
        std::vector<uint8_t> Body;
        Expected Video;
    };
    const Case cases[] = {
        {"plain", {7, 0, 10, 0, 0x40, 0x01, 0xF0, 0x00, 0x00, 2}, {7, 10, 320, 240, 0, 0, 2}},
        // The reserved bits are ignored; all four of the others are set.
        {"flags 0x0F", {7, 0, 1, 0, 16, 0, 16, 0, 0x0F, 4}, {7, 1, 16, 16, 3, 1, 4}},
        {"reserved bits only", {7, 0, 1, 0, 16, 0, 16, 0, 0xF0, 5}, {7, 1, 16, 16, 0, 0, 5}},
        {"deblocking 2", {7, 0, 1, 0, 1, 0, 1, 0, 0x04, 3}, {7, 1, 1, 1, 2, 0, 3}},
        {"largest sizes",
         {7, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0xFF},
         {7, 65535, 65535, 65535, 1, 1, 255}},
        // A cut body reads zeros past its end, not the next tag's header.
        {"cut after the width", {7, 0, 3, 0, 8, 0}, {7, 3, 8, 0, 0, 0, 0}},
        {"only the id", {7, 0}, {7, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        LsTest::SwfWriter tags;
        tags.Tag(60, c.Body);
        Ptr<MovieData> data = Load(tags);
        ASSERT_TRUE(data);
        ExpectVideo(data.GetPtr(), c.Video);
    }
}

// Three ways for a video tag to add nothing: inside a sprite, with a body too short for its id,
// and in a load without a video state.
TEST_F(VideoTagTest, WithoutAStateOrInsideASpriteNothingIsAdded)
{
    const std::vector<uint8_t> body = {9, 0, 1, 0, 16, 0, 16, 0, 0, 2};
    {
        LsTest::SwfWriter inSprite;
        LsTest::SwfWriter frame;
        frame.Tag(60, body);
        inSprite.Sprite(5, 1, {frame});
        Ptr<MovieData> data = Load(inSprite);
        ASSERT_TRUE(data);
        EXPECT_EQ(Find(data.GetPtr(), 9), nullptr);
        // The sprite itself has to be there, or the missing video would only show that the movie
        // failed to load its tags.
        ASSERT_NE(Find(data.GetPtr(), 5), nullptr);
    }
    {
        // A body too short for an id names nothing.
        LsTest::SwfWriter tags;
        tags.Tag(60, {9});
        Ptr<MovieData> data = Load(tags);
        ASSERT_TRUE(data);
        EXPECT_EQ(Find(data.GetPtr(), 9), nullptr);
        EXPECT_EQ(Find(data.GetPtr(), 0), nullptr);
    }
    // Load skips SetState when State is empty, so this last movie, whose body is complete, goes
    // through a loader without video support.
    State.Clear();
    LsTest::SwfWriter tags;
    tags.Tag(60, body);
    Ptr<MovieData> data = Load(tags);
    ASSERT_TRUE(data);
    EXPECT_EQ(Find(data.GetPtr(), 9), nullptr);
}

// The conformance corpus's movies with DefineVideoStream tags. No decoder here plays their frames;
// their definitions must carry what the tags say (read independently of the loader).
TEST_F(VideoTagTest, CorpusDefinitions)
{
    struct Case
    {
        const char* Path;
        std::vector<Expected> Videos;
    };
    const Case cases[] = {
        {"visual/video/colorconversion/h263/test.swf", {{0, 1, 640, 480, 1, 0, 2}}},
        {"visual/video/colorconversion/vp6/test.swf", {{0, 1, 640, 480, 0, 0, 4}}},
        {"visual/video/colorconversion/vp6a/test.swf", {{0, 1, 640, 480, 0, 0, 5}}},
        {"visual/video/vp6_alphaoffset/test.swf", {{0, 1, 976, 400, 0, 0, 5}}},
        {"visual/video/deblocking/test.swf",
         {{1, 1, 248, 248, 0, 0, 2},
          {8, 1, 248, 248, 0, 0, 2},
          {9, 1, 496, 496, 0, 0, 2},
          {12, 1, 496, 496, 0, 0, 2}}},
        {"avm2/place_and_lookup/swf9/test.swf", {{5, 0, 0, 0, 0, 0, 0}}},
        {"avm2/place_and_lookup/swf10/test.swf", {{5, 0, 0, 0, 0, 0, 0}}},
        {"swf-corpus/from_gnash/misc-ming.all/Video-EmbedSquareTest/test.swf", {{4, 11, 128, 96, 0, 1, 2}}},
        {"swf-corpus/from_gnash/misc-ming.all/NetStream-SquareTest/test.swf",
         {{4, 65535, 130, 96, 0, 0, 0}, {6, 65535, 130, 96, 0, 0, 0}}},
    };
    Ptr<ZlibSupport> zlib;
    zlib.Adopt(new ZlibSupport());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Path);
        const std::filesystem::path path = std::filesystem::path(LS_CONFORMANCE_DIR) / c.Path;
        std::ifstream in(path, std::ios::binary);
        // A missing corpus file fails the test and ends it, instead of going on to load a movie of
        // no bytes.
        ASSERT_TRUE(in) << "the corpus is missing: " << path;
        // Braces keep this from being parsed as a function declaration, and the empty pair is the
        // end-of-stream iterator.
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        Loader loader(nullptr, zlib.GetPtr());
        loader.SetLog(nullptr);
        loader.SetState(State_Video, State.GetPtr());
        Ptr<LoadStates> states;
        states.Adopt(new LoadStates(loader.GetLoaderImpl()));
        Ptr<MovieDef> def;
        // The definitions are looked up straight after this call, so the whole movie has to be
        // loaded when it returns; the wait flag asks for that.
        def.Adopt(loader.GetLoaderImpl()->CreateMovieFromMemory(
            states.GetPtr(), bytes.data(), uint32_t(bytes.size()), Loader::LoadWaitCompletion));
        ASSERT_TRUE(def);
        for (const Expected& e : c.Videos)
            ExpectVideo(def->GetMovieData(), e);
    }
}

} // namespace
