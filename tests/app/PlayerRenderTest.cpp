// test-options: tsan
// The player against a running render thread: the frame hand-off, screenshots, the orderly quit and
// the release of a game on the unload thread. The render thread has no device; its draws are held by a
// gate the test opens, so it is as slow as each case needs.
#include "kernel/Thread.h"
#include "platform/PlayerRenderThread.h"
#include "tests/app/PlayerFakes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using namespace PlayerTesting;
using Lodestone::Platform::RenderHALThread;

namespace
{

// Tokens the test hands to the render thread, one per draw it may finish.
class Gate
{
public:
    void Give(int count = 1)
    {
        {
            std::lock_guard<std::mutex> lock(M);
            Tokens += count;
        }
        C.notify_all();
    }
    void Open() { Give(1 << 20); }
    void Take()
    {
        std::unique_lock<std::mutex> lock(M);
        C.wait(lock, [this] { return Tokens > 0; });
        --Tokens;
    }

private:
    std::mutex M;
    std::condition_variable C;
    int Tokens = 0;
};

class SlowRenderThread final : public Lodestone::Platform::PlayerRenderThread
{
public:
    SlowRenderThread() : PlayerRenderThread(Threading_Multi) {}

    void DrawFrame() override
    {
        Started.fetch_add(1);
        PlayerRenderThread::DrawFrame(); // pulses the frame event (no device: it only captures)
        Draws.Take();
        Drawn.fetch_add(1);
    }
    void UpdateViewports() override
    {
        PlayerRenderThread::UpdateViewports();
        ViewportUpdates.fetch_add(1);
    }
    bool SaveScreenshot(const String& path) override
    {
        ShotPath = path.ToCStr();
        DrawnAtShot = Drawn.load();
        return ShotResult;
    }

    std::atomic<int> Started{0}, Drawn{0}, ViewportUpdates{0};
    Gate Draws;
    // Written and read around the waited-for screenshot command only.
    std::string ShotPath;
    int DrawnAtShot = -1;
    bool ShotResult = true;
};

class PlayerRender : public Player
{
protected:
    void SetUp() override
    {
        Player::SetUp();
        Render.Adopt(new SlowRenderThread());
        ASSERT_TRUE(Render->Start());
        App->AttachRenderThread(Render.GetPtr());
        App->RealHandOff = true;
        App->SetMovie(App->mainMovie, "main");
    }
    void TearDown() override
    {
        Render->Draws.Open();
        App.reset(); // the player stops its render thread
        Render->Wait(Lodestone::WaitForever);
        Render.Clear();
        Player::TearDown();
    }

    Ptr<SlowRenderThread> Render;
};

TEST_F(PlayerRender, TheMainThreadIsNeverMoreThanOneFrameAhead)
{
    // Every fifth frame the device is not ready: that frame only captures and does not wait.
    int posted = 0;
    for (int frame = 1; frame <= 40; ++frame)
    {
        SCOPED_TRACE(frame);
        App->DeviceReady = frame % 5 != 3;
        App->OnFrameUpdate(false);
        if (!App->DeviceReady) continue;
        ++posted;
        // The post waited until the previous draw began; that draw still holds the render thread, so
        // the one just posted cannot have begun.
        if (posted >= 2)
            EXPECT_EQ(Render->Started.load(), posted - 1);
        else
            EXPECT_LE(Render->Started.load(), 1);
        EXPECT_LE(Render->Drawn.load(), posted - 1);
        // Let the previous draw end, and no more: the render thread stays one frame behind.
        if (posted >= 2) Render->Draws.Give();
    }
}

TEST_F(PlayerRender, ACaptureOnlyFirstFrameDoesNotHoldTheNextDraw)
{
    App->DeviceReady = false;
    App->OnFrameUpdate(false);
    EXPECT_FALSE(Render->IsFramePending()) << "a capture pulses nothing to wait for";
    App->DeviceReady = true;
    App->OnFrameUpdate(false); // would wait for ever for a draw never posted
    EXPECT_TRUE(Render->IsFramePending());
    Render->Draws.Give();
    App->OnFrameUpdate(false);
    EXPECT_GE(Render->Started.load(), 1);
}

TEST_F(PlayerRender, ScreenshotDrawsAFreshFrameFirstAndLeavesOnePending)
{
    Render->Draws.Open();
    App->OnFrameUpdate(false);
    for (bool result : {true, false})
    {
        SCOPED_TRACE(result);
        Render->ShotResult = result;
        const int before = Render->Started.load();
        EXPECT_EQ(App->TakeScreenshot("shots/frame"), result);
        EXPECT_EQ(Render->ShotPath, "shots/frame");
        // The frame pending before it and the screenshot's own draw both ended before the picture.
        EXPECT_GE(Render->DrawnAtShot, before + 1);
        EXPECT_TRUE(Render->IsFramePending()) << "a second draw follows the picture";
    }
    App->OnFrameUpdate(false);
}

TEST_F(PlayerRender, QuitWaitsForThePendingFrameAndDrawsNoMore)
{
    App->OnFrameUpdate(false); // draw 1 begins and is held
    App->OnFrameUpdate(false); // waited for draw 1; draw 2 is queued behind it
    Render->Draws.Give();      // draw 1 ends, draw 2 begins
    App->Quit();
    EXPECT_EQ(Render->Started.load(), 2);
    EXPECT_FALSE(Render->IsFramePending());
    EXPECT_TRUE(App->QuitRequested);
    EXPECT_EQ(App->Main()->Frames, 3) << "one last advance without time";
    EXPECT_EQ(App->Main()->LastDelta, 0.0f);
}

TEST_F(PlayerRender, AScreenResizeHasTheRenderThreadRereadTheWindow)
{
    App->OnScreenResized();
    EXPECT_TRUE(Render->QueueScreenshot(String("none"))); // runs after the posted update
    EXPECT_EQ(Render->ViewportUpdates.load(), 1);
}

TEST_F(Player, ScreenshotWithoutARenderThreadFails)
{
    EXPECT_FALSE(App->TakeScreenshot("shot"));
}

// A game movie that tells which threads took its render context and released it.
class ContextOwnerMovie final : public FakeMovie
{
public:
    struct Seen
    {
        std::atomic<uint32_t> Owner{0}, ReleasedOn{0};
    };
    explicit ContextOwnerMovie(Seen* seen) : FakeMovie("game", nullptr), Watch(seen) {}
    ~ContextOwnerMovie() override { Watch->ReleasedOn = Lodestone::Thread::GetCurrentThreadId(); }
    void SetCaptureThreadId(uint32_t threadId) override { Watch->Owner = threadId; }

private:
    Seen* Watch;
};

TEST_F(Player, TheUnloadThreadTakesTheGamesRenderContextBeforeReleasingIt)
{
    ContextOwnerMovie::Seen seen;
    App->gameMovie.Adopt(new ContextOwnerMovie(&seen));
    App->StartUnloadThread();
    for (int i = 0; i < 500 && gameUnloading.load(std::memory_order_acquire); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(gameUnloading.load(std::memory_order_acquire));
    EXPECT_FALSE(App->gameMovie);
    EXPECT_NE(seen.Owner.load(), 0u);
    EXPECT_NE(seen.Owner.load(), Lodestone::Thread::GetCurrentThreadId());
    EXPECT_EQ(seen.Owner.load(), seen.ReleasedOn.load());
}

} // namespace
