// The render-thread command ring against a mutex-and-deque queue, and the frame time of the clear-only
// render path at 1280x720 on the GL backend (EGL surfaceless; llvmpipe with LP_NUM_THREADS=2 under
// scripts/bench's environment). Compare as ratios:
// - RingPost / DequePost: commands per second, posting without waiting, one consumer thread;
// - FrameThroughRenderThread / FrameDirect: a draw command through the render thread (clear, present,
//   frame event) against the same clear and present made directly on the calling thread.
// bench-libs: platform render port_gpu
#include "bench/BenchMain.h"
#include "kernel/System.h"
#include "platform/DeviceWindow.h"
#include "platform/GraphicsDeviceD3D11.h"
#include "platform/PlayerRenderThread.h"
#include "port/gpu/Device.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

using namespace Lodestone;
using namespace Lodestone::Platform;

namespace
{

// Times two ways of handing small calls to another thread and two ways of drawing an empty frame.
// In the queue benchmarks the timed loop only posts, while a consumer thread runs the adds on a
// counter; a stop request posted last ends the consumer, which is joined before the locals it
// refers to go away. The frame benchmarks share a window stub and a size, so they differ in
// whether the drawing is posted to a render thread or called directly.
struct Counter
{
    int64_t Value = 0;
    bool Stop = false;
    void Add(int v) { Value += v; }
};

void RingPost(benchmark::State& state)
{
    Counter counter;
    RTCommandQueue queue(RTCommandQueue::MultiThreaded);
    std::thread consumer(
        [&]
        {
            RTCommandQueue::CommandBuffer buf;
            // The stop command runs inside this loop, so the exiting flag it sets is seen only
            // after its completion has been reported, which lets the waiting poster go on to the
            // join.
            while (!queue.IsExiting() && queue.PopCommand(&buf))
            {
                buf.GetCommand()->Execute(&queue);
                queue.NotifyCommandDone(buf.GetCommand());
            }
            buf.Clear();
        });
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
            queue.PushCommandNoWait(RTCommandMF1<Counter, int>(&counter, &Counter::Add, 1));
    struct Stopper
    {
        RTCommandQueue* Q;
        void Stop() { Q->SetExiting(); }
    } stopper{&queue};
    RTCommandMF0<Stopper> stop(&stopper, &Stopper::Stop);
    // Waiting keeps stop and stopper, both on this stack, alive until the consumer has executed
    // them.
    queue.PushCommandAndWait(stop);
    consumer.join();
    // Timing ends with the loop above, so commands still queued then run outside the measured
    // time.
    state.SetItemsProcessed(state.iterations() * 1000);
}
// Wall time is used because the posting thread's CPU time would leave out any time it spends
// blocked.
BENCHMARK(RingPost)->UseRealTime();

// The same work through a mutex, a condition variable and a deque of small records.
void DequePost(benchmark::State& state)
{
    struct Item
    {
        void (Counter::*Fn)(int);
        Counter* Target;
        int Arg;
        bool Stop;
    };
    Counter counter;
    std::mutex m;
    std::condition_variable cv;
    std::deque<Item> items;
    std::thread consumer(
        [&]
        {
            for (;;)
            {
                std::unique_lock<std::mutex> lock(m);
                // The predicate covers spurious wakeups and records pushed before the wait began,
                // whose notification nobody heard.
                cv.wait(lock, [&] { return !items.empty(); });
                Item it = items.front();
                items.pop_front();
                // The record has been copied out, so the lock can go before the call and the
                // poster is not held up while it runs.
                lock.unlock();
                // Tested before the call because the stop record carries null pointers. Records
                // leave in the order they came, so the adds have all run by then.
                if (it.Stop) return;
                (it.Target->*it.Fn)(it.Arg);
            }
        });
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
        {
            {
                std::lock_guard<std::mutex> lock(m);
                items.push_back({&Counter::Add, &counter, 1, false});
            }
            cv.notify_one();
        }
    {
        std::lock_guard<std::mutex> lock(m);
        items.push_back({nullptr, nullptr, 0, true});
    }
    cv.notify_one();
    consumer.join();
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(DequePost)->UseRealTime();

// Has no native window behind it: the handle is null, and the configuration last set is what the
// next query returns.
class HeadlessWindow final : public Device::Window
{
public:
    void* GetWindowHandle() override { return nullptr; }
    void GetWindowConfig(ViewConfig* config) override { *config = Config; }
    void ConfigureWindow(const ViewConfig& config) override { Config = config; }
    ViewConfig Config;
};

ViewConfig FrameConfig()
{
    ViewConfig c;
    c.Flags = View_SizeSet;
    c.Width = 1280;
    c.Height = 720;
    return c;
}

void FrameThroughRenderThread(benchmark::State& state)
{
    HeadlessWindow window;
    window.Config = FrameConfig();
    Ptr<PlayerRenderThread> thread;
    thread.Adopt(new PlayerRenderThread(RenderHALThread::Threading_Multi));
    auto* device = new GraphicsDeviceD3D11(thread.GetPtr());
    GraphicsDeviceD3D11* holder = device;
    // The thread gets the address of a local pointer, so this function must not return before the
    // thread has ended; both exits wait for it.
    thread->SetDeviceHolder(&holder);
    thread->Start();
    if (!thread->InitGraphicsBlocking(window.Config, &window, thread->GetRenderThreadId()))
    {
        state.SkipWithError("no GL device");
        // The thread is already running although graphics failed, so it is stopped and waited for
        // before the device is deleted.
        thread->Stop();
        thread->Wait(WaitForever);
        delete device;
        return;
    }
    thread->PushSetBackgroundColor(Render::Color(0xFF336699));
    for (auto _ : state)
    {
        thread->PushCommandNoWait(RTCommandMF0<RenderThread>(thread.GetPtr(), &RenderThread::DrawFrame));
        // One frame is posted and waited for per iteration, so the time includes the handover
        // between the threads.
        thread->GetFrameEvent().Wait(WaitForever);
    }
    thread->RefreshDeviceStatus(); // the last frame has been drawn
    thread->ShutdownGraphicsBlocking();
    thread->Stop();
    thread->Wait(WaitForever);
    delete device;
}
BENCHMARK(FrameThroughRenderThread)->UseRealTime()->Unit(benchmark::kMicrosecond);

void FrameDirect(benchmark::State& state)
{
    HeadlessWindow window;
    window.Config = FrameConfig();
    GraphicsDeviceD3D11 device(nullptr);
    if (!device.InitGraphics(window.Config, &window, 0))
    {
        state.SkipWithError("no GL device");
        return;
    }
    // The same colour as 0xFF336699 in the threaded benchmark: 0x33, 0x66 and 0x99 are 51, 102 and
    // 153, which over 255 give 0.2, 0.4 and 0.6.
    const float rgba[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    for (auto _ : state)
    {
        device.GetContext()->clearRenderTargetView(device.GetRenderTargetView(), rgba);
        device.Present();
    }
    device.ShutdownGraphics();
}
BENCHMARK(FrameDirect)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return LsBench::RunWithKernel(argc, argv);
}
