// test-options: tsan
// Writer-made movies played to the end-of-play callback under a manual timer, from files (readers that
// finish at once and readers on their own thread) and from memory: every frame once and in order, never
// before its time, the planes as the MPEG library decodes the stream itself, PCM as the audio oracles.
#include "tests/vix/easy/EasyRig.h"

#include <gtest/gtest.h>

namespace
{

using namespace vixtest;

// Plays generated movies through whole players and compares what comes out with reference pictures
// and samples. A test makes a player, sets its callbacks and source, starts it and lets
// playSteps() run it and collect frames in an EasyRun. Frame numbers are matched against the list
// 0 to n - 1 built here, so a missing, repeated or misplaced frame shows. Later tests add limited
// work memory, chained movies, a hold at the headers, a second decoding thread and a decode step
// entered from inside another.
std::vector<int32_t> upTo(int32_t n)
{
    std::vector<int32_t> v;
    for (int32_t i = 0; i < n; ++i)
        v.push_back(i);
    return v;
}

TEST(VixMvEasyPlayback, FilesAndMemoryPlayEveryFrameOnTimeWithTheDecodersOutput)
{
    ErrorRecorder errors;
    const std::vector<uint8_t>& expected = expectedPlanes();
    const TestMovie m = makeMovie({true, false, true, true, false, 12000});
    ASSERT_GT(m.frames, 0);
    TempFolder folder;
    const std::string path = writeTemp(folder, "movie.vxm", m.movie.bytes);
    struct Case
    {
        const char* name;
        // The memory case still passes the reader to Create(); what differs is SetData() in place
        // of SetFile().
        int kind; // 0 file (reader finishing at once), 1 file (reader thread), 2 memory through the reader
        bool int16;
    } cases[] = {{"sync", 0, true}, {"async", 1, false}, {"memory", 2, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EasyLibrary lib;
        FileReader reader(c.kind == 1, 7);
        ManualTimer timer;
        PullOutput main(c.int16), sub(false);
        int32_t err;
        VixMvEasyPlayer* p = VixMvEasyPlayer::Create(lib.allocator(), &reader, &timer, &main, &err);
        ASSERT_NE(p, nullptr);
        p->SetFramePoolWorkCallback(poolAlloc, poolFree, nullptr);
        if (!c.int16) // HQA decodes to float only
        {
            p->AttachSubAudioInterface(&sub, &err);
            p->SetSubAudioTrack(1, &err);
        }
        EasyRun run;
        p->SetEndOfPlayCallback(countEnd, &run, &err);
        if (c.kind == 2)
            p->SetData(m.movie.bytes.data(), int64_t(m.movie.bytes.size()), &err);
        else
            p->SetFile(path.c_str(), &err);
        p->Start(&err);
        EXPECT_EQ(err, 0);
        playSteps(p, &timer, &run, 5);
        EXPECT_EQ(run.ends, 1);
        EXPECT_EQ(run.frames, upTo(m.frames));
        EXPECT_FALSE(run.lateFrame);
        // Compared as a bool, so a mismatch prints the two sizes and not every byte of both.
        EXPECT_TRUE(run.planes == expected) << run.planes.size() << " " << expected.size();
        EXPECT_EQ(p->GetStatus(&err), VixMvEasyPlayer::PlayEnd)
            << (errors.coded().empty() ? "" : errors.coded().front());
        const auto ints = main.ints();
        const auto floats = main.floats();
        // The loop below indexes two channels, so any other count must stop the test first.
        ASSERT_EQ(main.channels(), 2);
        for (size_t ch = 0; ch < 2; ++ch)
        {
            if (c.int16)
                EXPECT_EQ(ints[ch], m.apxInts[ch]);
            else
            {
                // Equal lengths are asserted first, since the loop indexes the reference by the
                // output's length.
                ASSERT_EQ(floats[ch].size(), m.apxFloats[ch].size());
                for (size_t i = 0; i < floats[ch].size(); ++i)
                    ASSERT_NEAR(floats[ch][i], m.apxFloats[ch][i], 1e-5) << i;
            }
            if (c.int16) continue;
            const auto hqa = sub.floats();
            ASSERT_EQ(hqa.size(), 2u);
            ASSERT_EQ(hqa[ch].size(), m.hqaRef[ch].size());
            for (size_t i = 0; i < hqa[ch].size(); ++i)
                ASSERT_NEAR(hqa[ch][i], m.hqaRef[ch][i], 1e-5) << i;
        }
        EXPECT_EQ(main.creates, 1);
        p->Destroy(&err);
        EXPECT_EQ(VixMvEasyPlayer::GetLivePlayers(), 0);
    }
    EXPECT_TRUE(errors.coded().empty()) << errors.coded().front();
}

TEST(VixMvEasyPlayback, AWorkAreaPlayerPlaysInsideItsPlaybackWork)
{
    const std::vector<uint8_t>& expected = expectedPlanes();
    const TestMovie m = makeMovie({true, false, true, true, false, 12000});
    struct Case
    {
        const char* name;
        // Four quarters are exactly what the movie needs, two are half of it, and 0 gives an empty
        // vector.
        int32_t quarters; // of the playback work the movie needs
    } cases[] = {{"enough", 4}, {"half", 2}, {"none", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ErrorRecorder errors;
        EasyLibrary lib;
        ManualTimer timer;
        PullOutput main(false), sub(false);
        int32_t err;
        // Sized for the player alone; the memory for playing goes into a second area, whose size
        // is known only once the headers are read.
        std::vector<uint8_t> area(size_t(VixMvEasyPlayer::CalculateWorkSize(nullptr, &err)));
        VixMvEasyPlayer* p = VixMvEasyPlayer::CreateWithWork(area.data(), int32_t(area.size()), nullptr,
                                                             nullptr, &timer, &main, &err);
        ASSERT_NE(p, nullptr);
        p->SetFramePoolWorkCallback(poolAlloc, poolFree, nullptr);
        p->AttachSubAudioInterface(&sub, &err);
        p->SetSubAudioTrack(1, &err);
        EasyRun run;
        p->SetEndOfPlayCallback(countEnd, &run, &err);
        p->SetData(m.movie.bytes.data(), int64_t(m.movie.bytes.size()), &err);
        // CalculatePlaybackWorkSize() gives -1 until the headers are in, so this step must come
        // first.
        ASSERT_EQ(prepareHeaders(p), VixMvEasyPlayer::HeaderReady);
        const int32_t need = p->CalculatePlaybackWorkSize(nullptr, &err);
        EXPECT_EQ(err, 0);
        ASSERT_GT(need, 0);
        // Exactly the size given, so a write past it is caught.
        std::vector<uint8_t> playback(size_t(need) * size_t(c.quarters) / 4);
        // Given before Start(), and like area it must outlive the player, which is destroyed at
        // the end of the case. An empty vector is passed as null with size 0.
        p->SetPlaybackWork(playback.empty() ? nullptr : playback.data(), int32_t(playback.size()), &err);
        p->Start(&err);
        // A player short of memory does not reach the end callback, so its run is limited to 400,
        // not 100000.
        playSteps(p, &timer, &run, 5, c.quarters == 4 ? 100000 : 400);
        if (c.quarters == 4)
        {
            EXPECT_EQ(run.ends, 1);
            EXPECT_EQ(run.frames, upTo(m.frames));
            EXPECT_TRUE(run.planes == expected);
            const auto floats = main.floats();
            ASSERT_EQ(floats.size(), 2u);
            // Just the number of samples is checked here; the values are compared in the file and
            // memory test above.
            EXPECT_EQ(floats[0].size(), m.apxFloats[0].size());
            ASSERT_EQ(sub.floats().size(), 2u);
            EXPECT_EQ(sub.floats()[0].size(), m.hqaRef[0].size());
            EXPECT_TRUE(errors.coded().empty()) << errors.coded().front();
        }
        else
        {
            EXPECT_EQ(p->GetStatus(&err), VixMvEasyPlayer::Error);
            EXPECT_TRUE(errors.sawCoded("E10052101M: Failed vixMvPly_AllocateWorkBufferWithWork()."));
        }
        p->Destroy(&err);
        EXPECT_EQ(VixMvEasyPlayer::GetLivePlayers(), 0);
    }
}

struct Chain
{
    VixMvEasyPlayer* player;
    // Points at the movie's bytes, which must stay in place while the player may still read them.
    const Bytes* second;
    std::string path;
    int requests = 0;
    bool memory;
};

void requestNext(VixMvEasyPlayer* p, void* user)
{
    auto* c = static_cast<Chain*>(user);
    int32_t err;
    // Takes the number before raising the count: 0 and 1 are answered with a movie, and any later
    // request is left unanswered, which lets play end.
    const int request = c->requests++;
    if (request == 0) p->SetFile(c->path.c_str(), &err); // asked at the start
    if (request == 1)                                    // asked when the first movie's input has run out
    {
        if (c->memory)
            p->SetData(c->second->data(), int64_t(c->second->size()), &err);
        else
            p->SetFile(c->path.c_str(), &err);
    }
}

TEST(VixMvEasyPlayback, DataRequestChainsASecondMovie)
{
    ErrorRecorder errors;
    const TestMovie m = makeMovie({true, false, false, false, false, 12000});
    TempFolder folder;
    const std::string path = writeTemp(folder, "movie.vxm", m.movie.bytes);
    for (bool memory : {false, true})
    {
        SCOPED_TRACE(memory);
        EasyLibrary lib;
        FileReader reader(false);
        ManualTimer timer;
        int32_t err;
        VixMvEasyPlayer* p = makePlayer(lib, &reader, &timer, nullptr);
        Chain chain{p, &m.movie.bytes, path, 0, memory};
        p->SetDataRequestCallback(requestNext, &chain, &err);
        EasyRun run;
        p->SetEndOfPlayCallback(countEnd, &run, &err);
        // No source has been set; the request callback supplies it, where Start() would otherwise
        // fail for want of movie data.
        p->Start(&err);
        playSteps(p, &timer, &run, 5);
        EXPECT_EQ(run.ends, 1);
        // The second movie follows the first, its frames numbered on.
        EXPECT_EQ(run.frames, upTo(2 * m.frames));
        // One request at the start and one after each of the two movies; the third is left
        // unanswered.
        EXPECT_EQ(chain.requests, 3);
        p->Destroy(&err);
    }
    EXPECT_TRUE(errors.coded().empty()) << errors.coded().front();
}

TEST(VixMvEasyPlayback, PrepareHoldsAtHeadersAndStartOnlyReleases)
{
    ErrorRecorder errors;
    const TestMovie m = makeMovie({true, false, false, false, false, 12000});
    EasyLibrary lib;
    ManualTimer timer;
    int32_t err;
    VixMvEasyPlayer* p = makePlayer(lib, nullptr, &timer, nullptr);
    p->SetData(m.movie.bytes.data(), int64_t(m.movie.bytes.size()), &err);
    p->Prepare(&err);
    // However many steps run, Prepare() must hold the player at its headers until Start() is
    // called.
    for (int i = 0; i < 200; ++i)
        p->ExecuteDecode(&err);
    EXPECT_EQ(p->GetStatus(&err), VixMvEasyPlayer::HeaderReady)
        << (errors.coded().empty() ? "" : errors.coded().front());
    VixMvStreamingParameters info{};
    ASSERT_EQ(p->GetMovieInfo(&info, &err), 1);
    EXPECT_EQ(info.Video.FrameRateX1000, 25000u);
    EXPECT_EQ(info.MainAudioTrack, -1); // no main output
    EXPECT_FLOAT_EQ(info.BufferingTime, 1.0f);
    // A value that differs from the default 0, to show that the refused reset has left it alone.
    p->SetMinBufferSize(512, &err);
    p->ResetAllSettings(&err); // not while a movie is under way
    EXPECT_EQ(err, -1);
    EXPECT_EQ(p->GetMinBufferSize(&err), 512);
    p->Start(&err);
    EXPECT_EQ(p->GetStatus(&err), VixMvEasyPlayer::HeaderReady); // released, not restarted
    EasyRun run;
    // Registered after Start() but before the next decode step, so the end cannot be missed.
    p->SetEndOfPlayCallback(countEnd, &run, &err);
    playSteps(p, &timer, &run, 5);
    EXPECT_EQ(run.frames, upTo(m.frames));
    p->Destroy(&err);
}

} // namespace

namespace
{

TEST(VixMvEasyPlayback, ADecodeThreadStepsWhileTheHostStepsAndCopies)
{
    ErrorRecorder errors;
    const std::vector<uint8_t>& expected = expectedPlanes();
    const TestMovie m = makeMovie({true, false, true, false, false, 12000});
    EasyLibrary lib;
    ManualTimer timer;
    PullOutput main(false);
    int32_t err;
    VixMvEasyPlayer* p = makePlayer(lib, nullptr, &timer, &main);
    EasyRun run;
    p->SetEndOfPlayCallback(countEnd, &run, &err);
    p->SetData(m.movie.bytes.data(), int64_t(m.movie.bytes.size()), &err);
    p->Start(&err);
    std::atomic<bool> done{false};
    std::thread decoder(
        [&]
        {
            int32_t e;
            // A step returns 0 when it had nothing to do; yielding then gives the processor to the
            // host's thread.
            while (!done.load())
                if (!p->ExecuteDecodeThread(&e)) std::this_thread::yield();
        });
    playSteps(p, &timer, &run, 5, 100000, false);
    // The thread must be told to stop and joined before the results are read and the player is
    // destroyed, as it calls into the player until then.
    done.store(true);
    decoder.join();
    EXPECT_EQ(run.ends, 1);
    EXPECT_EQ(run.frames, upTo(m.frames));
    EXPECT_TRUE(run.planes == expected);
    p->Destroy(&err);
    EXPECT_TRUE(errors.coded().empty()) << errors.coded().front();
}

} // namespace

namespace
{

struct Nested
{
    // depth is the current nesting of the callback, deepest its highest value and calls the total.
    int depth = 0, deepest = 0, calls = 0;
};

// Asked for more input from inside a decode step: a decode step entered from here returns at once.
void enterAgain(VixMvEasyPlayer* p, void* user)
{
    auto* n = static_cast<Nested*>(user);
    ++n->calls;
    // The depth is raised before the maximum is taken, so a single level gives 1 and a callback
    // reached again from inside gives 2.
    n->deepest = std::max(n->deepest, ++n->depth);
    int32_t err;
    p->ExecuteDecode(&err);
    --n->depth;
}

TEST(VixMvEasyPlayback, ASecondDecodeStepInsideOneReturnsAtOnce)
{
    const TestMovie m = makeMovie({true, false, false, false, false, 12000});
    EasyLibrary lib;
    ManualTimer timer;
    VixMvEasyPlayer* p = makePlayer(lib, nullptr, &timer, nullptr);
    int32_t err;
    Nested nested;
    EasyRun run;
    p->SetEndOfPlayCallback(countEnd, &run, &err);
    p->SetData(m.movie.bytes.data(), int64_t(m.movie.bytes.size()), &err);
    p->Start(&err);
    // The movie is already set, so the one request comes when its input has run out.
    p->SetDataRequestCallback(enterAgain, &nested, &err);
    playSteps(p, &timer, &run, 5);
    EXPECT_EQ(run.ends, 1);
    // If the inner step did run, it could ask for input again and raise both numbers above 1.
    EXPECT_EQ(nested.calls, 1);
    EXPECT_EQ(nested.deepest, 1);
    p->Destroy(&err);
}

} // namespace
