// GPU fences over the device layer's record backend: per-frame queries polled without flushing, waits
// on the open frame, frames without a query, the deferred ten-frame rule, and the published values that
// other threads read without a device call.
// test-options: tsan
#include "render/RecordingHAL.h"
#include "render/d3d1x/RenderSync.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/d3d1x/GpuTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;

namespace
{

// Drives RenderSync through frames and checks when its fences pass, using the record backend's log
// to count device calls. Open comes first in each test: it picks the immediate or the deferred
// context and sets how many polls of a query answer pending before it is done. Fences are then
// asked through IsPending and Wait, or by value in the deferred case, while GetPassedValue shows
// the progress that other threads can read. The test releases the fences it holds; TearDown
// detaches the sync object and checks that no query is left.
class D3D1xRenderSync : public LsTest::KernelFixture
{
protected:
    // The checks that come before Hal and Sync are created leave both null when they fail, and
    // TearDown relies on that.
    void Open(bool deferred, uint32_t pendingPolls = 3)
    {
        gpu::RecordSettings s = gpu::RecordSettings::Default();
        s.QueryPendingPolls = pendingPolls;
        ASSERT_TRUE(Gpu.Open(gpu::Backend::Record, s));
        if (deferred)
        {
            ASSERT_EQ(Gpu.Device->createDeferredContext(&Deferred), gpu::Ok);
        }
        Hal = new RecordingHAL();
        Sync = new D3D1x::RenderSync();
        Hal->pSync = Sync;
        // The device is set before the context, because attaching can already create queries on
        // it.
        Sync->SetDevice(Gpu.Device.get(), deferred ? Deferred.get() : Gpu.Context.get());
        ASSERT_TRUE(Sync->SetContext(Hal));
    }
    void TearDown() override
    {
        if (Sync)
        {
            // Detaching empties the query pool, so it has to come before the live queries are
            // compared with 0 below.
            Sync->SetContext(nullptr);
            Sync->Release();
            Hal->Release();
        }
        Deferred.reset();
        EXPECT_EQ(gpu::recordLive(gpu::RecordKind::Query), 0u);
        Gpu.Close();
        KernelFixture::TearDown();
    }
    // Takes a reference for the test, so the fence can still be asked after its frame has ended;
    // each is paid back with Release. Null passes through for the caller to check.
    Fence* Hold(Fence* f)
    {
        if (f) f->AddRef();
        return f;
    }

    LsTest::GpuDevice Gpu;
    gpu::Ref<gpu::Context> Deferred;
    RecordingHAL* Hal = nullptr;
    D3D1x::RenderSync* Sync = nullptr;
};

TEST_F(D3D1xRenderSync, AttachAndDetachSetTheDelay)
{
    Open(false);
    EXPECT_EQ(Sync->GetFrameDelay(), 10);
    EXPECT_FALSE(Sync->IsDeferred());
    EXPECT_EQ(Sync->GetQueryPool().GetCount(), 4u); // one page made ready
    Sync->SetContext(nullptr);
    EXPECT_EQ(Sync->GetFrameDelay(), -1);
    EXPECT_EQ(Sync->GetQueryPool().GetCount(), 0u);
}

TEST_F(D3D1xRenderSync, OpenFrameFenceIsPendingThenPassesAfterPollsWithoutFlushing)
{
    Open(false, 3);
    ASSERT_TRUE(Sync->BeginFrame());
    Fence* f = Hold(Sync->InsertFence());
    ASSERT_NE(f, nullptr);
    // This is the open frame's value; the fence has passed once the published passed value reaches
    // it.
    const uint64_t stamp = Sync->GetIssuedValue();
    EXPECT_TRUE(f->IsPending(0)); // no query ended yet
    ASSERT_TRUE(Sync->EndFrame());
    EXPECT_LT(Sync->GetPassedValue(), stamp);
    gpu::clearRecordLog();
    ASSERT_TRUE(Sync->BeginFrame());
    // With three pending polls set, IsPending answers true three times and false the fourth time.
    // Each call costs one getData, so the log must hold exactly 4.
    for (int poll = 0; poll < 3; ++poll)
        EXPECT_TRUE(f->IsPending(0)) << poll;
    EXPECT_FALSE(f->IsPending(0));
    EXPECT_GE(Sync->GetPassedValue(), stamp);
    EXPECT_EQ(LsTest::CountRecordLines("flush"), 0);
    EXPECT_EQ(LsTest::CountRecordLines("getData"), 4);
    for (const std::string& l : gpu::recordLog())
    {
        // Searching backwards from position 0 matches only at the start of the line, so a line
        // that merely mentions getData is passed over.
        if (l.rfind("getData", 0) == 0)
        {
            EXPECT_NE(l.find("flags=1"), std::string::npos) << l;
        }
    }
    Sync->EndFrame();
    f->Release();
}

TEST_F(D3D1xRenderSync, WaitingOnTheOpenFrameEndsItsQueryAndFlushesUntilDone)
{
    Open(false, 3);
    ASSERT_TRUE(Sync->BeginFrame());
    Fence* f = Hold(Sync->InsertFence());
    D3D1x::FenceImpl* first = Sync->GetCurrentQuery();
    gpu::clearRecordLog();
    // The wait cannot finish while the frame's query is open, so it ends that query and the frame
    // goes on with another. The three polls that answer pending bring one flush each, and the
    // fourth succeeds.
    EXPECT_TRUE(f->Wait(0));
    EXPECT_NE(Sync->GetCurrentQuery(), first); // a new frame with its own query
    EXPECT_NE(Sync->GetCurrentQuery(), nullptr);
    EXPECT_EQ(LsTest::CountRecordLines("end query#"), 1);
    EXPECT_EQ(LsTest::CountRecordLines("flush"), 3);
    EXPECT_FALSE(f->IsPending(0));
    // The HAL's opt-out answers false without waiting.
    Fence* g = Hold(Sync->InsertFence());
    Hal->ConfigFlags = D3D1x::RenderSync::Config_NoWaitOnOpenFrame;
    gpu::clearRecordLog();
    EXPECT_FALSE(g->Wait(0));
    EXPECT_EQ(LsTest::CountRecordLines("end query#"), 0);
    Hal->ConfigFlags = 0;
    Sync->EndFrame();
    f->Release();
    g->Release();
}

TEST_F(D3D1xRenderSync, FrameWithoutAQueryHasFencesThatPass)
{
    Open(false, 3);
    // The pool's ready queries go first; then the next creation fails.
    std::vector<Fence*> held;
    // Four frames use up the four ready queries, and the held fences keep them from being reused,
    // so the next frame has to create one.
    for (int i = 0; i < 4; ++i)
    {
        Sync->BeginFrame();
        held.push_back(Hold(Sync->InsertFence()));
        Sync->EndFrame();
    }
    gpu::setRecordFailNth(gpu::RecordKind::Query, 1);
    ASSERT_TRUE(Sync->BeginFrame());
    EXPECT_EQ(Sync->GetCurrentQuery(), nullptr);
    Fence* f = Hold(Sync->InsertFence());
    EXPECT_FALSE(f->IsPending(0));
    EXPECT_TRUE(f->Wait(0));
    ASSERT_TRUE(Sync->EndFrame());
    gpu::setRecordFailNth(gpu::RecordKind::Query, 0);
    f->Release();
    for (Fence* h : held)
        h->Release();
}

TEST_F(D3D1xRenderSync, QueriesAreRecycledAcrossFrames)
{
    // Every query is done at its first poll, and releasing the fence in each round lets its query
    // be used again; without reuse, fifty frames would need fifty queries.
    Open(false, 0);
    for (int i = 0; i < 50; ++i)
    {
        Sync->BeginFrame();
        Fence* f = Hold(Sync->InsertFence());
        Sync->EndFrame();
        f->Release();
    }
    EXPECT_LE(gpu::recordLive(gpu::RecordKind::Query), 6u);
}

TEST_F(D3D1xRenderSync, DeferredFencesPassTenFramesLater)
{
    Open(true);
    EXPECT_TRUE(Sync->IsDeferred());
    while (Sync->GetFrameCounter() < 5)
    {
        Sync->BeginFrame();
        Sync->EndFrame();
    }
    ASSERT_EQ(Sync->GetFrameCounter(), 5u);
    const uint64_t value = Sync->IssueFence(0);
    EXPECT_EQ(value, 6u);
    // Pending while 6 + 10 >= counter.
    struct Step
    {
        uint64_t Counter;
        bool Pending;
    };
    const Step steps[] = {{6, true}, {15, true}, {16, true}, {17, false}, {30, false}};
    for (const Step& s : steps)
    {
        while (Sync->GetFrameCounter() < s.Counter)
        {
            Sync->BeginFrame();
            Sync->EndFrame();
        }
        // The steps cover both sides of the limit: 6 + 10 = 16 is still pending at counter 16 and
        // has passed at 17. WaitFence answers false for a pending value instead of blocking.
        EXPECT_EQ(Sync->IsFencePending(0, value, nullptr), s.Pending) << s.Counter;
        EXPECT_EQ(Sync->WaitFence(0, value, nullptr), !s.Pending) << s.Counter;
        EXPECT_EQ(Sync->GetPassedValue() >= value, !s.Pending) << s.Counter;
    }
    EXPECT_EQ(gpu::recordLive(gpu::RecordKind::Query), 0u);
    // Detached: nothing is pending any more.
    Sync->SetContext(nullptr);
    EXPECT_FALSE(Sync->IsFencePending(0, Sync->GetFrameCounter() + 1, nullptr));
}

TEST_F(D3D1xRenderSync, DetachingRetiresEveryFence)
{
    // A hundred pending polls keep the query from finishing during the test, so only the detach
    // can let the fence pass.
    Open(false, 100);
    Sync->BeginFrame();
    Fence* f = Hold(Sync->InsertFence());
    Sync->EndFrame();
    EXPECT_TRUE(f->IsPending(0));
    Sync->SetContext(nullptr);
    EXPECT_FALSE(f->IsPending(0));
    EXPECT_TRUE(f->Wait(0));
    f->Release();
}

TEST_F(D3D1xRenderSync, AnotherThreadReadsThePublishedValuesWithoutTheDevice)
{
    Open(false, 1);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> lastSeen{0};
    std::atomic<bool> wentBack{false};
    // The reader touches only the published values: a device call from it would be logged "unbound".
    std::thread reader(
        [&]
        {
            uint64_t prev = 0;
            while (!stop.load())
            {
                const uint64_t v = Sync->GetPassedValue();
                if (v < prev) wentBack = true;
                prev = v;
                lastSeen = v;
                std::this_thread::yield();
            }
        });
    uint64_t target = 0;
    for (int i = 0; i < 20; ++i)
    {
        Sync->BeginFrame();
        target = Sync->GetIssuedValue();
        Fence* f = Hold(Sync->InsertFence());
        Sync->EndFrame();
        // Polling on this thread is what moves the passed value on; the reader only watches it.
        while (f->IsPending(0))
        {
        }
        f->Release();
    }
    // Stopping before the reader has seen the last frame's value could end it without having
    // watched the whole run.
    while (lastSeen.load() < target)
        std::this_thread::yield();
    stop = true;
    reader.join();
    EXPECT_FALSE(wentBack.load());
    EXPECT_EQ(LsTest::CountRecordLines("unbound"), 0);
}

} // namespace
