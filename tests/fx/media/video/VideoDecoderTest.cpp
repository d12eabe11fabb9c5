// test-options: tsan
// The decoders: the synchronous one stepping players on request, the threaded one stepping all listed
// players on its own thread that ends with an empty list, and the pause and buffering queries over
// the list.
#include "fx/media/video/VideoDecoder.h"
#include "fx/media/video/VideoPlayer.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/vix/easy/EasyRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::Video;

namespace
{

// A player around an easy player (or none), recording its pauses and answering given buffer values.
class FakePlayer final : public VideoPlayer
{
public:
    // The easy player is borrowed: the fixture destroys it in TearDown, after the test's local
    // FakePlayer is gone. Without one the player serves only for queries over the list, not for
    // decoding.
    explicit FakePlayer(VixMvEasyPlayer* easy = nullptr) : Easy(easy) {}

    // Logs each call in order, repeats included, so a test can tell a skipped call from one that
    // changed nothing.
    void Pause(bool pause) override
    {
        Pauses.push_back(pause);
        OwnerPaused = pause;
    }
    bool IsPaused() const override { return OwnerPaused; }
    VixMvEasyPlayer* GetEasyPlayer() const override { return Easy; }
    Lock* GetUploadLock() override { return &Upload; }
    void GetReadBufferInfo(uint32_t* size, uint32_t* held, uint32_t* reload) override
    {
        *size = Buffer[0];
        *held = Buffer[1];
        *reload = Buffer[2];
    }

    // The overrides from here on are inert and return fixed values. A test that needs one of them
    // to act must give it a body first.
    void Open(const char*) override {}
    int32_t GetStatus() override { return 0; }
    void GetVideoInfo(VideoInfo*) override {}
    void Play() override {}
    void Seek(uint32_t) override {}
    int32_t SetSubtitleChannel(int32_t) override { return 0; }
    int32_t GetSubtitleChannel() override { return -1; }
    uint32_t GetPosition() override { return 0; }
    VideoImage* CreateTexture(Render::TextureManager*) override { return nullptr; }
    uint32_t UpdateFrame(VideoImage*, char*, uint32_t) override { return 0; }
    bool IsFramePresented() override { return false; }
    void Decode() override {}
    void Stop() override {}
    void SetSyncObject(VideoSyncObject*) override {}
    void GetCuePoints(Array<VideoCuePoint>*) override {}
    int32_t SetAudioTrack(int32_t) override { return 0; }
    int32_t SetSubAudioTrack(int32_t) override { return 0; }
    int32_t SetExtraAudioTrack(int32_t) override { return 0; }
    int32_t SetVoiceTrack(int32_t) override { return 0; }
    void SetLoopFlag(bool) override {}
    void SetBufferTime(float) override {}
    void SetNumberOfFramePools(int32_t) override {}
    void SetReloadThresholdTime(float) override {}
    void SetDecodeHeaderTimeout(float) override {}
    VideoSoundChannel* GetSoundChannel(int32_t) override { return nullptr; }
    void SetSpatialInfo(const void*) override {}

    VixMvEasyPlayer* Easy;
    // Set by Pause and also directly by tests. Setting it directly makes the player look paused by
    // its owner without leaving an entry in Pauses.
    bool OwnerPaused = false;
    std::vector<bool> Pauses;
    // Size, held and reload level, in the order GetReadBufferInfo hands them out. By default 500
    // held is above the level of 100, so the player does not count as buffering.
    uint32_t Buffer[3] = {1000, 500, 100};
    Lock Upload;
};

// Easy players over a writer-made movie in memory, prepared so that their decode-thread step stays
// active until they are reset.
class VideoDecoderTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        Movie = vixtest::makeMovie({}).movie.bytes;
        ASSERT_FALSE(Movie.empty());
    }

    // Returns a player that TearDown will destroy, or null after a recorded failure. It uses
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    VixMvEasyPlayer* preparedPlayer()
    {
        VixMvEasyPlayer* p = vixtest::makePlayer(Library, nullptr, &Timer, nullptr);
        EXPECT_NE(p, nullptr);
        if (!p) return nullptr;
        prepare(p);
        Made.push_back(p);
        return p;
    }
    // Also used to revive a player after a reset: it gets the movie's bytes again and is prepared
    // anew, without a second entry in Made.
    void prepare(VixMvEasyPlayer* p)
    {
        int32_t err;
        p->SetData(Movie.data(), int64_t(Movie.size()), &err);
        p->Prepare(&err);
    }
    // Destroys the easy players while the movie bytes, timer and library they were made with still
    // exist. No decoder may be stepping them by now, which is why the threaded tests wait for
    // IsRemoved before they end.
    void TearDown() override
    {
        int32_t err;
        for (VixMvEasyPlayer* p : Made)
            p->Destroy(&err);
        KernelFixture::TearDown();
    }

    // Polls about once a millisecond and gives up after ten seconds, so a thread that never ends
    // fails the test instead of hanging it. The condition is tested before the deadline, so one
    // that comes true during the last sleep still passes.
    template <typename Condition>
    static bool waitFor(Condition condition)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    vixtest::EasyLibrary Library;
    vixtest::ManualTimer Timer;
    std::vector<unsigned char> Movie;
    std::vector<VixMvEasyPlayer*> Made;
};

TEST_F(VideoDecoderTest, ThreadListsAPlayerOnceAndEndsWithAnEmptyList)
{
    FakePlayer player(preparedPlayer());
    Ptr<ThreadedVideoDecoder> decoder;
    decoder.Adopt(new ThreadedVideoDecoder(nullptr));
    decoder->AddPlayer(&player);
    decoder->AddPlayer(&player);
    ArrayPOD<uint32_t> infos;
    decoder->GetReadBufferInfos(&infos);
    // Each listed player adds three values, so two adds of the same player must give 3 and not 6.
    EXPECT_EQ(infos.GetSize(), 3u);
    EXPECT_FALSE(decoder->IsRemoved(&player));
    EXPECT_FALSE(decoder->DecodePlayer(&player)); // the thread does the stepping
    EXPECT_EQ(decoder->GetThreadStarts(), 1u);

    // The decoder's thread does the dropping, so the removal has to be waited for. The synchronous
    // decoder needs no such wait.
    decoder->ResetPlayer(&player);
    ASSERT_TRUE(waitFor([&] { return decoder->IsRemoved(&player); }));

    // The thread has ended with its list; the next player gets a new one.
    prepare(player.Easy);
    decoder->AddPlayer(&player);
    // The count is a running total: 2 means that this add started one more thread after the first
    // had ended.
    EXPECT_EQ(decoder->GetThreadStarts(), 2u);
    EXPECT_FALSE(decoder->IsRemoved(&player));
    decoder->ResetPlayer(&player);
    ASSERT_TRUE(waitFor([&] { return decoder->IsRemoved(&player); }));
}

// Covers the gap in which the thread has decided to end but has not yet returned. An add that took
// it for a running thread would leave the second player listed with nothing to step it.
TEST_F(VideoDecoderTest, PlayerAddedWhileTheThreadEndsGetsAThread)
{
    FakePlayer first(preparedPlayer()), second(preparedPlayer());
    Ptr<ThreadedVideoDecoder> decoder;
    decoder.Adopt(new ThreadedVideoDecoder(nullptr));
    struct Window
    {
        // Atomic because the decoder's thread raises it while the test thread polls it.
        std::atomic<int> Entered{0};
    } window;
    // Holds the ending thread between its decision and its return, so the add falls into that gap.
    decoder->SetEndingHook(
        [](void* user)
        {
            // Counted before the sleep, so the test sees the entry while the thread still has
            // about 30 ms to go.
            static_cast<Window*>(user)->Entered.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        },
        &window);
    decoder->AddPlayer(&first);
    decoder->ResetPlayer(&first);
    ASSERT_TRUE(waitFor([&] { return window.Entered.load() == 1; }));
    decoder->AddPlayer(&second);
    EXPECT_EQ(decoder->GetThreadStarts(), 2u);
    EXPECT_FALSE(decoder->IsRemoved(&second));
    // Only a running thread can drop the reset player.
    decoder->ResetPlayer(&second);
    ASSERT_TRUE(waitFor([&] { return decoder->IsRemoved(&second); }));
    EXPECT_TRUE(decoder->IsRemoved(&first));
}

TEST_F(VideoDecoderTest, SynchronousDecoderDropsAPlayerThatStopped)
{
    FakePlayer player(preparedPlayer());
    Ptr<VideoDecoder> decoder;
    decoder.Adopt(new VideoDecoder());
    EXPECT_FALSE(decoder->DecodePlayer(&player)); // not listed
    decoder->AddPlayer(&player);
    decoder->AddPlayer(&player);
    EXPECT_TRUE(decoder->DecodePlayer(&player));
    EXPECT_FALSE(decoder->IsRemoved(&player));

    int32_t err;
    // Resets the easy player without telling the decoder, which can learn of it only at the next
    // DecodePlayer. That call must return false and also take the player off the list.
    player.Easy->Reset(&err);
    EXPECT_FALSE(decoder->DecodePlayer(&player));
    EXPECT_TRUE(decoder->IsRemoved(&player));

    // A reset through the decoder drops it at once.
    prepare(player.Easy);
    decoder->AddPlayer(&player);
    decoder->ResetPlayer(&player);
    EXPECT_TRUE(decoder->IsRemoved(&player));
    ArrayPOD<uint32_t> infos;
    decoder->GetReadBufferInfos(&infos);
    EXPECT_EQ(infos.GetSize(), 0u);
}

TEST_F(VideoDecoderTest, PauseAllKeepsOwnerPausedPlayersPaused)
{
    for (bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "synchronous");
        FakePlayer held(preparedPlayer()), other(preparedPlayer());
        // Set directly, so Pauses stays empty and any call the decoder makes on this player would
        // show.
        held.OwnerPaused = true;
        Ptr<VideoDecoder> decoder;
        // The cast gives both arms of the conditional a common type.
        decoder.Adopt(threaded ? static_cast<VideoDecoder*>(new ThreadedVideoDecoder(nullptr))
                               : new VideoDecoder());
        decoder->AddPlayer(&held);
        decoder->AddPlayer(&other);

        decoder->PauseAll(true);
        decoder->PauseAll(true); // already paused: nothing
        // By now both players answer IsPaused with true, so that query alone cannot tell whom to
        // resume. Only the one paused by PauseAll may get the call, which leaves {true, false} for
        // other and nothing for held.
        decoder->PauseAll(false);
        EXPECT_EQ(held.Pauses, std::vector<bool>{});
        EXPECT_TRUE(held.OwnerPaused);
        EXPECT_EQ(other.Pauses, (std::vector<bool>{true, false}));

        // Both must be off the list before they go out of scope at the end of the pass, since the
        // threaded decoder works on them from its own thread.
        for (FakePlayer* p : {&held, &other})
        {
            decoder->ResetPlayer(p);
            ASSERT_TRUE(waitFor([&] { return decoder->IsRemoved(p); }));
        }
    }
}

TEST_F(VideoDecoderTest, BufferingWhenAPlayerHoldsNoMoreThanItsReloadLevel)
{
    // Neither has an easy player, which is enough here because nothing is decoded.
    FakePlayer a, b;
    Ptr<VideoDecoder> decoder;
    decoder.Adopt(new VideoDecoder());
    EXPECT_FALSE(decoder->IsBuffering());
    decoder->AddPlayer(&a);
    decoder->AddPlayer(&b);
    // Different sizes mark whose values are whose in the list read below.
    a.Buffer[0] = 7;
    b.Buffer[0] = 9;
    EXPECT_FALSE(decoder->IsBuffering());
    // Lowers b to 100 held against a level of 100, while a stays at 500. One player at its level
    // is enough to make the whole list count as buffering.
    b.Buffer[1] = b.Buffer[2]; // at the level counts
    EXPECT_TRUE(decoder->IsBuffering());

    ArrayPOD<uint32_t> infos;
    infos.PushBack(42); // emptied first
    decoder->GetReadBufferInfos(&infos);
    // Two players give six values, in the order they were added: 7, 500, 100, then 9, 100, 100. A
    // seventh would mean the 42 had survived.
    ASSERT_EQ(infos.GetSize(), 6u);
    EXPECT_EQ(infos[0], 7u);
    EXPECT_EQ(infos[3], 9u);
    EXPECT_EQ(infos[4], 100u);
}

} // namespace
