// The render HAL thread on the record backend with a recording HAL: blocking operations, the thread
// rule of the device's context, the stop, a render context's waiting shutdown across the stop, and the
// watchdog (time-scaled).
// test-options: tsan
#include "platform/RenderHALThread.h"
#include "platform/DeviceWindow.h"
#include "platform/GraphicsDeviceD3D11.h"
#include "port/gpu/Record.h"
#include "port/sys/Clock.h"
#include "port/sys/Thread.h"
#include "render/Context.h"
#include "render/RecordingHAL.h"
#include "render/tess/MeshGeneratorImpl.h"
#include "render/tree/TreeNode.h"
#include "tests/kernel/KernelFixture.h"

#include <atomic>
#include <memory>
#include <thread>

using namespace Lodestone;
using namespace Lodestone::Platform;

namespace
{

class HeadlessWindow final : public Device::Window
{
public:
    void* GetWindowHandle() override { return nullptr; }
    void GetWindowConfig(ViewConfig* config) override { *config = Config; }
    void ConfigureWindow(const ViewConfig& config) override { Config = config; }
    ViewConfig Config;
};

// A counted pointer over a fresh object (its first reference).
Ptr<Render::ThreadCommand> Fresh(Render::ThreadCommand* c)
{
    Ptr<Render::ThreadCommand> p;
    p.Adopt(c);
    return p;
}

class Probe : public Render::ThreadCommand
{
public:
    explicit Probe(std::atomic<uint32_t>* ranOn) : RanOn(ranOn) {}
    void Execute() override { RanOn->store(port::sys::currentThreadId()); }
    std::atomic<uint32_t>* RanOn;
};

// Clears the render target through the device: the record backend marks calls made off the bound thread.
class ClearProbe : public Render::ThreadCommand
{
public:
    explicit ClearProbe(GraphicsDeviceD3D11* d) : Device(d) {}
    void Execute() override
    {
        const float c[4] = {0, 0, 0, 1};
        Device->GetContext()->clearRenderTargetView(Device->GetRenderTargetView(), c);
    }
    GraphicsDeviceD3D11* Device;
};

// Takes the context's capture on the render thread, which attaches the context to the notify there.
class TakeCapture : public Render::ThreadCommand
{
public:
    TakeCapture(Render::ContextImpl::DisplayHandleBase* handle, Render::RenderNotify* notify,
                std::atomic<bool>* taken)
        : Handle(handle), Notify(notify), Taken(taken)
    {
    }
    void Execute() override { Taken->store(Handle->NextCapture(Notify)); }
    Render::ContextImpl::DisplayHandleBase* Handle;
    Render::RenderNotify* Notify;
    std::atomic<bool>* Taken;
};

class TestThread final : public RenderHALThread
{
public:
    explicit TestThread(uint32_t flags) : RenderHALThread(flags) {}
    // Parks the loop until the gate opens, then ends it, as a stop does.
    void Gate()
    {
        GateReached.SetEvent();
        GateOpen.Wait(WaitForever);
        SetExiting();
    }
    Event GateReached{false};
    Event GateOpen{false};
    bool InitGraphics(const ViewConfig& config, Device::Window* window, uint32_t threadId) override
    {
        InitRanOn = port::sys::currentThreadId();
        // A renderer command queued while the render thread is parked runs at once, here.
        QueueRenderCommand(Fresh(new Probe(&QueuedRanOn)));
        return RenderHALThread::InitGraphics(config, window, threadId);
    }
    std::atomic<uint32_t> InitRanOn{0};
    std::atomic<uint32_t> QueuedRanOn{0};
};

class HALThread : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        port::gpu::setBackend(port::gpu::Backend::Record);
        port::gpu::setRecordSettings(port::gpu::RecordSettings::Default());
        port::gpu::clearRecordLog();
    }
    void TearDown() override
    {
        if (Thread)
        {
            Thread->Stop();
            if (Thread->GetThreadId() != 0) Thread->Wait(WaitForever);
        }
        delete Device;
        Thread.Clear();
        port::gpu::setBackend(port::gpu::Backend::Gl);
        port::sys::setTimeScaleForTest(1.0);
        KernelFixture::TearDown();
    }
    void Make(uint32_t flags)
    {
        Thread.Adopt(new TestThread(flags));
        Hal = new Render::RecordingHAL;
        Device = new GraphicsDeviceD3D11(Thread.GetPtr(), Hal);
        Hal->Release();
        Holder = Device;
        Thread->SetDeviceHolder(&Holder);
    }
    static ViewConfig Config()
    {
        ViewConfig c;
        c.Flags = View_SizeSet;
        c.Width = 320;
        c.Height = 200;
        return c;
    }
    static bool AnyUnbound()
    {
        for (const auto& l : port::gpu::recordLog())
            if (l.rfind("unbound ", 0) == 0 || l == "bind refused") return true;
        return false;
    }

    Ptr<TestThread> Thread;
    Render::RecordingHAL* Hal = nullptr;
    GraphicsDeviceD3D11* Device = nullptr;
    GraphicsDeviceD3D11* Holder = nullptr;
    HeadlessWindow Window;
};

TEST_F(HALThread, BlockingOperationsRunOnTheCallerWhileTheRenderThreadIsParked)
{
    Make(RenderHALThread::Threading_Multi);
    ASSERT_TRUE(Thread->Start());
    const uint32_t renderId = Thread->GetRenderThreadId();
    ASSERT_NE(renderId, port::sys::currentThreadId());
    ASSERT_TRUE(Thread->InitGraphicsBlocking(Config(), &Window, renderId));
    EXPECT_EQ(Thread->InitRanOn.load(), port::sys::currentThreadId());
    EXPECT_EQ(Thread->QueuedRanOn.load(), port::sys::currentThreadId());
    EXPECT_EQ(Thread->GetDeviceStatus(), 0u);
    EXPECT_EQ(Hal->LastInit.RenderThreadId, renderId);

    // Outside a blocking operation renderer commands go to the render thread, which holds the context.
    std::atomic<uint32_t> ranOn{0};
    Thread->QueueRenderCommand(Fresh(new Probe(&ranOn)));
    Thread->QueueRenderCommand(Fresh(new ClearProbe(Device)));
    ViewConfig bigger = Config();
    bigger.Width = 640;
    ASSERT_TRUE(Thread->ReconfigureGraphicsBlocking(bigger));
    EXPECT_EQ(ranOn.load(), renderId);
    Thread->QueueRenderCommand(Fresh(new ClearProbe(Device)));
    Thread->RefreshDeviceStatus();
    EXPECT_EQ(Thread->GetDeviceStatus(), 0u);
    EXPECT_EQ(Thread->GetConfig().Width, 640);
    EXPECT_FALSE(AnyUnbound());

    EXPECT_TRUE(Thread->Stop());
    EXPECT_FALSE(Thread->Stop());
    // A command that must not run off the render thread is refused once the loop is gone.
    std::atomic<uint32_t> refused{0};
    EXPECT_FALSE(Thread->TryQueueRenderCommand(Fresh(new Probe(&refused))));
    EXPECT_EQ(refused.load(), 0u);
    // After the stop a blocking operation does not wait for a loop that is gone.
    Thread->ShutdownGraphicsBlocking();
    EXPECT_TRUE(Thread->InitGraphicsBlocking(Config(), &Window, renderId));
    Thread->ShutdownGraphicsBlocking();
    EXPECT_EQ(Thread->GetDeviceStatus(), 1u);
}

TEST_F(HALThread, WithoutAStartedThreadBlockingOperationsRunOnTheCaller)
{
    Make(RenderHALThread::Threading_Multi);
    ASSERT_TRUE(Thread->InitGraphicsBlocking(Config(), &Window, 0));
    EXPECT_EQ(Thread->InitRanOn.load(), port::sys::currentThreadId());
    ViewConfig adjusted = Config();
    adjusted.Flags |= View_Stereo;
    EXPECT_TRUE(Thread->AdjustViewConfigBlocking(&adjusted));
    EXPECT_FALSE(adjusted.Flags & View_Stereo);
    Thread->PushUpdateViewports();
    EXPECT_TRUE(Thread->Stop());
    EXPECT_FALSE(Thread->Stop());
    EXPECT_EQ(Device->GetStatus(), 1);
}

// The HAL's stroke query toolkit is published beside the texture manager while graphics are up, held
// counted, and let go when they shut down.
TEST_F(HALThread, TheStrokeQueryIsPublishedWhileGraphicsAreUp)
{
    Make(RenderHALThread::Threading_Multi);
    Ptr<Render::StrokeQueryGeneratorImpl> query;
    query.Adopt(new Render::StrokeQueryGeneratorImpl(Memory::GetGlobalHeap()));
    Hal->pStrokeQueryGenerator = query.GetPtr();
    EXPECT_EQ(Thread->GetStrokeQueryGenerator(), nullptr);
    ASSERT_TRUE(Thread->InitGraphicsBlocking(Config(), &Window, 0));
    EXPECT_EQ(Thread->GetStrokeQueryGenerator(), query.GetPtr());
    EXPECT_EQ(query->GetRefCount(), 2);
    Thread->ShutdownGraphicsBlocking();
    EXPECT_EQ(Thread->GetStrokeQueryGenerator(), nullptr);
    EXPECT_EQ(query->GetRefCount(), 1);
    Hal->pStrokeQueryGenerator = nullptr;
}

TEST_F(HALThread, SingleThreadedCommandsRunInline)
{
    Make(RenderHALThread::Threading_Single);
    Thread->SetRenderThreadId(port::sys::currentThreadId());
    ASSERT_TRUE(Thread->InitGraphicsBlocking(Config(), &Window, port::sys::currentThreadId()));
    Thread->PushSetBackgroundColor(Render::Color(0xFF112233));
    EXPECT_EQ(Thread->GetBackgroundColor().Raw, 0xFF112233u);
    EXPECT_TRUE(Thread->Stop());
    EXPECT_FALSE(Thread->Stop());
    // R operations after the stop answer false.
    EXPECT_FALSE(Thread->ReconfigureGraphicsBlocking(Config()));
    EXPECT_EQ(Thread->GetWriteOffset(), 0u);
}

TEST_F(HALThread, WatchdogStaysQuietWhileTheLoopRuns)
{
    port::sys::setTimeScaleForTest(0.01); // a minute in 0.6 s (100 ms sleeps become 1 ms)
    Make(RenderHALThread::Threading_Multi | RenderHALThread::Threading_WatchDog);
    ASSERT_TRUE(Thread->Start());
    // A command every (scaled) second for well over a minute.
    for (int i = 0; i < 90; ++i)
    {
        Thread->PushSetBackgroundColor(Render::Color(uint32_t(i)));
        port::sys::sleepMs(1000);
    }
    SUCCEED();
}

TEST_F(HALThread, AWaitingContextShutdownEndsWhenTheLoopStopsWithItsRequestQueued)
{
    Make(RenderHALThread::Threading_Multi);
    ASSERT_TRUE(Thread->Start());
    Render::RenderNotify notify(Thread.GetPtr());
    auto context = std::make_unique<Render::ContextImpl::Context>();
    Render::TreeRoot* root = context->CreateTreeRoot();
    Render::ContextImpl::DisplayHandle<Render::TreeRoot> handle(root);
    context->Capture();
    std::atomic<bool> taken{false};
    Thread->QueueRenderCommand(Fresh(new TakeCapture(&handle, &notify, &taken)));
    ASSERT_TRUE(Thread->PushCommandNoWait(RTCommandMF0<TestThread>(Thread.GetPtr(), &TestThread::Gate)));
    Thread->GateReached.Wait(WaitForever);
    ASSERT_TRUE(taken.load());
    // The shutdown's request waits behind the gate; the loop then ends and drops it unrun.
    std::thread loopEnd(
        [&]
        {
            while (Thread->GetWriteOffset() == Thread->GetReadOffset())
                std::this_thread::yield();
            Thread->GateOpen.SetEvent();
        });
    context->Shutdown(true);
    loopEnd.join();
    EXPECT_TRUE(context->IsShutdownComplete());
    EXPECT_EQ(context->GetRenderNotify(), nullptr);
    root->Release();
    handle.Clear();
    context.reset();
}

using HALThreadDeathTest = HALThread;

TEST_F(HALThreadDeathTest, WatchdogEndsAnUnservicedProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        uint32_t Flags;
        bool Start;
    };
    for (const Case& c :
         {Case{RenderHALThread::Threading_Multi, true}, Case{RenderHALThread::Threading_Single, false}})
    {
        EXPECT_DEATH(
            {
                port::sys::setTimeScaleForTest(0.01);
                Make(c.Flags | RenderHALThread::Threading_WatchDog);
                if (c.Start) Thread->Start();
                for (int i = 0; i < 300; ++i)
                    port::sys::sleepMs(1000); // five minutes, scaled
            },
            "Watchdog thread unsatisfied for too long \\(for 60 seconds\\)");
    }
}

} // namespace
