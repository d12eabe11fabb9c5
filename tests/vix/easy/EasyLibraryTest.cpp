// The library as a whole, creation and control of easy players, and settings read back.
#include "tests/vix/easy/EasyRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using vixtest::EasyLibrary;
using vixtest::ErrorRecorder;
using vixtest::TestMovie;

// Covers the library's global state and the life of a player without playing a movie through. The
// library must be initialised before a player can be made, its Initialize() and Finalize() calls
// nest, and live players are counted across the library. Players take their memory from an
// allocator or from one area the caller owns, and both ways are checked for what is left after
// Destroy(). Calls report 0 or -1 through err, which is preset to another value where the write
// itself is under test.
TEST(VixMvLibrary, HandleWorkSizesAndDefaultHandleCount)
{
    struct Case
    {
        // The sizes follow 8324 + 65536 per handle: 8 handles give 8324 + 524288 = 532612, and 0
        // handles still need the fixed part.
        int32_t handles, size;
    } cases[] = {{8, 532612}, {16, 1056900}, {0, 8324}, {1, 73860}};
    for (const Case& c : cases)
    {
        int32_t err = 1;
        EXPECT_EQ(VixMv::CalculateHandleWorkSize(c.handles, &err), c.size) << c.handles;
        EXPECT_EQ(err, 0);
    }
    int32_t err;
    EXPECT_EQ(VixMv::GetMaxNumberOfHandles(&err), 16);
    // A player's work is the core handle's work plus 2456 bytes of its own.
    EXPECT_EQ(VixMvEasyPlayer::CalculateWorkSize(nullptr, &err),
              int32_t(vixMvPly_CalcHandleWorkSize(nullptr)) + 2456);
}

TEST(VixMvLibrary, NestedInitialisationLastsUntilTheLastFinalize)
{
    vixHeap_Initialize();
    int32_t err = 1;
    VixMv::Initialize(&err);
    EXPECT_EQ(err, 0);
    VixMv::Initialize(&err);
    EXPECT_EQ(vixMvPly_GetInitCount(), 1); // the core is initialised once
    // Two Initialize() calls need two Finalize() calls; the first of these must leave both the
    // library and the core running.
    VixMv::Finalize(&err);
    EXPECT_EQ(VixMv::IsInitialized(), 1);
    EXPECT_EQ(vixMvPly_GetInitCount(), 1);
    VixMv::Finalize(&err);
    EXPECT_EQ(VixMv::IsInitialized(), 0);
    EXPECT_EQ(vixMvPly_GetInitCount(), 0);
    VixMv::Finalize(&err); // one too many changes nothing
    EXPECT_EQ(VixMv::IsInitialized(), 0);
    vixHeap_Finalize();
}

TEST(VixMvEasyPlayer, CreateBeforeInitializeFails)
{
    ErrorRecorder errors;
    vixHeap_Initialize();
    std::vector<uint8_t> area(1 << 20);
    // The heap is set up in full, so the refusal comes from the missing VixMv::Initialize() and
    // not from a lack of memory.
    VixHeap* heap = vixHeap_Create(area.data(), uint32_t(area.size()));
    int32_t err = 0;
    EXPECT_EQ(VixMvEasyPlayer::Create(vixHeap_AsIf(heap), nullptr, nullptr, nullptr, &err), nullptr);
    EXPECT_EQ(err, -1);
    EXPECT_TRUE(
        errors.sawCoded("E09031802M: Need to call VixMv::Initialize() before VixMvEasyPlayer::Create()."));
    // Cleared so that the next -1 must come from CreateWithWork(), which reports under its own
    // error code.
    err = 0;
    EXPECT_EQ(VixMvEasyPlayer::CreateWithWork(area.data(), int32_t(area.size()), nullptr, nullptr, nullptr,
                                              nullptr, &err),
              nullptr);
    EXPECT_EQ(err, -1);
    EXPECT_TRUE(
        errors.sawCoded("E09031804M: Need to call VixMv::Initialize() before VixMvEasyPlayer::Create()."));
    vixHeap_Finalize();
}

TEST(VixMvEasyPlayer, CreateWithWorkNeedsItsWholeAreaAndStaysInsideIt)
{
    EasyLibrary lib;
    const uint32_t before = lib.heap->UsedSize;
    int32_t err;
    const int32_t need = VixMvEasyPlayer::CalculateWorkSize(nullptr, &err);
    struct Case
    {
        // Half the need and the bare 2456 bytes are both too small, the latter because it leaves
        // nothing for the core handle.
        int32_t size;
        bool made;
    } cases[] = {{need, true}, {need / 2, false}, {2456, false}, {100, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        ErrorRecorder errors;
        // Exactly the size given, so a write past it is caught.
        std::vector<uint8_t> area(size_t(c.size));
        err = 1;
        VixMvEasyPlayer* p =
            VixMvEasyPlayer::CreateWithWork(area.data(), c.size, nullptr, nullptr, nullptr, nullptr, &err);
        EXPECT_EQ(p != nullptr, c.made);
        EXPECT_EQ(err, c.made ? 0 : -1);
        EXPECT_EQ(VixMvEasyPlayer::GetLivePlayers(), c.made ? 1 : 0);
        if (p)
        {
            EXPECT_TRUE(errors.coded().empty()) << errors.coded().front();
            EXPECT_EQ(p->GetStatus(&err), VixMvEasyPlayer::Stopped);
            EXPECT_EQ(p->CalculatePlaybackWorkSize(nullptr, &err), -1); // no headers yet
            EXPECT_EQ(err, -1);
            p->Destroy(&err);
        }
        // Holds on both ways: Destroy() takes the player off the count, and a failed creation does
        // not stay on it.
        EXPECT_EQ(VixMvEasyPlayer::GetLivePlayers(), 0);
        EXPECT_EQ(lib.heap->UsedSize, before); // nothing taken from an allocator
    }
}

TEST(VixMvEasyPlayer, CreateDestroyCountsLivePlayersAndReturnsMemory)
{
    EasyLibrary lib;
    const uint32_t before = lib.heap->UsedSize;
    int32_t err = 1;
    VixMvEasyPlayer* a = VixMvEasyPlayer::Create(lib.allocator(), nullptr, nullptr, nullptr, &err);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(err, 0);
    VixMvEasyPlayer* b = VixMvEasyPlayer::Create(lib.allocator(), nullptr, nullptr, nullptr, &err);
    EXPECT_EQ(VixMvEasyPlayer::GetLivePlayers(), 2);
    EXPECT_EQ(a->GetStatus(&err), VixMvEasyPlayer::Stopped);
    // A stopped player has nothing to decode, so the step reports 0.
    EXPECT_EQ(a->ExecuteDecodeThread(&err), 0);
    EXPECT_EQ(a->GetMasterTimerInUse(&err), 0); // host timer wanted, none given
    a->Destroy(&err);
    b->Destroy(&err);
    EXPECT_EQ(VixMvEasyPlayer::GetLivePlayers(), 0);
    EXPECT_EQ(lib.heap->UsedSize, before);
}

TEST(VixMvEasyPlayer, StartWithoutMovieLatchesAndResetClears)
{
    ErrorRecorder errors;
    EasyLibrary lib;
    int32_t err;
    VixMvEasyPlayer* p = VixMvEasyPlayer::Create(lib.allocator(), nullptr, nullptr, nullptr, &err);
    p->Start(&err);
    EXPECT_EQ(err, -1);
    EXPECT_TRUE(errors.sawCoded("E09031805M: Movie data was not set."));
    EXPECT_EQ(p->GetStatus(&err), VixMvEasyPlayer::Error);
    // Reuse needs a movie that was set before; here there was none, and the call fails with its
    // own message, not that of Start().
    p->ReuseMovieData(&err);
    EXPECT_EQ(err, -1);
    EXPECT_TRUE(errors.sawCoded("E10112201M: Movie data was not set yet."));
    p->Reset(&err);
    EXPECT_EQ(p->GetStatus(&err), VixMvEasyPlayer::Stopped);
    p->Destroy(&err);
}

TEST(VixMvEasyPlayer, SettingsFromScriptsAreClampedAndResetToDefaults)
{
    EasyLibrary lib;
    int32_t err;
    VixMvEasyPlayer* p = VixMvEasyPlayer::Create(lib.allocator(), nullptr, nullptr, nullptr, &err);
    p->SetMinBufferSize(4096, &err);
    p->SetMaxPictureDataSize(100, 200, &err);
    p->SetMaxPictureSize(640, 480, &err);
    int32_t v, a;
    p->GetMaxPictureDataSize(&v, &a);
    EXPECT_EQ(v, 100);
    EXPECT_EQ(a, 200);
    EXPECT_EQ(p->GetMinBufferSize(&err), 4096);
    // A negative count is refused with -1, unlike the settings in the next test, which are
    // clamped.
    p->SetNumberOfPrefetchFrames(-1, &err);
    EXPECT_EQ(err, -1);
    // Looping is switched on so that the 0 read after the reset is a real change.
    p->Loop(1, &err);
    p->ResetAllSettings(&err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(p->GetMinBufferSize(&err), 0);
    EXPECT_EQ(p->GetLoop(&err), 0);
    p->GetMaxPictureSize(&v, &a);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(a, 0);
    VixMvStreamingParameters info{};
    info.Avbps = 77;
    EXPECT_EQ(p->GetMovieInfo(&info, &err), 0); // before the headers: untouched
    EXPECT_EQ(info.Avbps, 77);
    p->Destroy(&err);
}

TEST(VixMvEasyPlayer, ScriptSizedSettingsAreClampedWhenTheMovieInfoReportsThem)
{
    const TestMovie m = vixtest::makeMovie({true, false, false, false, false, 12000});
    EasyLibrary lib;
    vixtest::ManualTimer timer;
    int32_t err;
    VixMvEasyPlayer* p = vixtest::makePlayer(lib, nullptr, &timer, nullptr);
    p->SetData(m.movie.bytes.data(), int64_t(m.movie.bytes.size()), &err);
    // GetMovieInfo() returns 0 before the headers, so they must be ready before the settings can
    // be read back.
    ASSERT_EQ(vixtest::prepareHeaders(p), VixMvEasyPlayer::HeaderReady);
    // A buffering time of 0 reads as the default: one second per live player.
    const float nan = std::nanf(""), inf = HUGE_VALF;
    struct Case
    {
        // Pools are held to 0..64 and seconds to 0..60: 65 reads 64 and 61 reads 60. Negative
        // times and NaN count as 0, which then reads as the default, 1.0 with one live player.
        int32_t pools, poolsRead;
        float seconds, secondsRead;
    } cases[] = {{3, 3, 2.5f, 2.5f},          {-5, 0, -1.0f, 1.0f},      {65, 64, 61.0f, 60.0f},
                 {INT32_MAX, 64, inf, 60.0f}, {INT32_MIN, 0, nan, 1.0f}, {64, 64, -inf, 1.0f}};
    // One player takes all cases in turn, so each setting must replace the one before while the
    // headers stay loaded.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pools);
        p->SetNumberOfFramePools(c.pools, &err);
        p->SetBufferingTime(c.seconds, &err);
        VixMvStreamingParameters info{};
        ASSERT_EQ(p->GetMovieInfo(&info, &err), 1);
        EXPECT_EQ(info.Video.NumFramePools, c.poolsRead);
        EXPECT_EQ(info.BufferingTime, c.secondsRead);
    }
    p->Destroy(&err);
}

} // namespace
