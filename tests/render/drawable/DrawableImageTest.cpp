// test-options: tsan
// Drawable images, their context and command queue, and the command classes: what is recorded, where
// and when it runs, and what the render thread does with the HAL meanwhile.
#include "render/drawable/DrawableCommands.h"

#include "kernel/Log.h"
#include "kernel/Thread.h"
#include "render/RecordingHAL.h"
#include "render/image/RawImage.h"
#include "render/tree/RenderSync.h"
#include "render/tree/TreeNode.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/CpuTextureManager.h"
#include "tests/render/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;

namespace
{

// A render thread: runs the commands it is given on a std::thread that owns a texture manager and a
// recording HAL. Stopped, it drops what it is given (a render loop that ended).
class RenderThread final : public ThreadCommandQueue
{
public:
    // Starts the worker first, then builds the texture manager and HAL on it. RunOnWorker blocks
    // until that job has run, so Id, Manager and Hal are set before the constructor returns and
    // can be read from the test thread without further locking.
    explicit RenderThread(bool managerOnThread = true)
    {
        Worker = std::thread([this] { Run(); });
        RunOnWorker(
            [&]
            {
                Id = Thread::GetCurrentThreadId();
                // With managerOnThread false the manager is given 0 in place of the worker's id,
                // while the HAL below still gets the real one.
                Manager.Adopt(new LsTest::CpuTextureManager(managerOnThread ? Id : 0));
                HALInitParams params;
                params.pTextureManager = Manager.GetPtr();
                params.RenderThreadId = Id;
                Hal.Adopt(new RecordingHAL(this));
                Hal->InitHAL(params);
            });
    }
    // The HAL and manager are shut down on the worker while it still runs. After an earlier Stop
    // the worker is joined and would run no job, so RunOnWorker would wait forever; the release
    // then happens on the destroying thread instead.
    ~RenderThread() override
    {
        auto release = [&]
        {
            // The HAL holds a plain pointer to the manager from its init parameters, so it is shut
            // down and dropped before the manager goes.
            Hal->ShutdownHAL();
            Hal.Clear();
            Manager.Clear();
        };
        if (Worker.joinable())
            RunOnWorker(release);
        else
            release();
        Stop();
    }

    // Stopped, a thread queue refuses commands (they run on the caller), or drops them unrun.
    void QueueRenderCommand(const Ptr<ThreadCommand>& command) override
    {
        {
            std::lock_guard<std::mutex> lock(M);
            if (!Stopped)
            {
                // The stamp comes from the counter that jobs use too and is taken under M, so Run
                // can tell which of a command and a job was queued first.
                Pending.push_back({command, ++Queued});
                C.notify_all();
                return;
            }
            // Two ways of being stopped: dropping counts the command and returns, refusing falls
            // out of the locked scope and runs it on the caller.
            if (DropWhenStopped)
            {
                ++Dropped;
                return; // destroyed unrun with the last reference
            }
        }
        // Reached with M already released, so a command that queues something itself does not lock
        // M twice on one thread.
        command->Execute();
    }
    // Hands out plain pointers owned by this object; they are good only until the destructor has
    // released the HAL and manager.
    void FillRenderInterfaces(Interfaces& out) override
    {
        out = Interfaces();
        out.pTextureManager = Manager.GetPtr();
        out.pHAL = Hal.GetPtr();
        out.RenderThreadId = Id;
    }

    // Runs f on the worker and returns when it has finished, so f may capture the caller's locals
    // by reference. It must not be called from the worker, which would wait for itself, nor after
    // Stop, when no thread is left to take the job. Several threads may call it at once, as each
    // call waits on its own flag.
    template <class F>
    void RunOnWorker(F f)
    {
        std::function<void()> fn(f);
        bool done = false;
        {
            std::lock_guard<std::mutex> lock(M);
            Jobs.push_back({[&]
                            {
                                // Runs without M, which Run has released; the lock is taken only
                                // afterwards to publish the result.
                                fn();
                                std::lock_guard<std::mutex> l(M);
                                // Set under M, so the waiting caller can't miss the change between
                                // testing its predicate and going to sleep. The caller's stack
                                // frame holds this flag, so the job touches no captured local
                                // after it.
                                done = true;
                                C.notify_all();
                            },
                            ++Queued});
            C.notify_all();
        }
        // The job may already be done by now. The predicate is tested before sleeping, so an early
        // notification is not lost, and a wake-up meant for another waiter is ignored.
        std::unique_lock<std::mutex> lock(M);
        C.wait(lock, [&] { return done; });
    }
    // The render side of a movie capture: the queued snapshots reach the capture notifies.
    void TakeCaptures(ContextImpl::Context& movie)
    {
        RunOnWorker([&] { movie.NextCaptureLoop(Hal.GetPtr(), 0); });
    }
    // Ends the worker and picks what happens to later commands. Commands still pending are
    // discarded unrun and don't count as Dropped, but jobs already queued are run before the
    // thread leaves. A second call finds nothing to join and only switches between dropping and
    // refusing.
    void Stop(bool drop = false)
    {
        {
            std::lock_guard<std::mutex> lock(M);
            DropWhenStopped = drop;
            Stopped = true;
            Pending.clear();
            C.notify_all();
        }
        if (Worker.joinable()) Worker.join();
    }
    std::vector<std::string> Lines() { return Hal->TakeLines(); }

    uint32_t Id = 0;
    Ptr<LsTest::CpuTextureManager> Manager;
    Ptr<RecordingHAL> Hal;
    // Counts only commands that arrive after a stop with drop set; those cleared out of Pending by
    // Stop are not included.
    int Dropped = 0;

private:
    // The worker's loop. It holds M except while a job or command runs, takes one item at a time
    // from whichever deque has the older front, and looks at Stopped only when both are empty.
    void Run()
    {
        std::unique_lock<std::mutex> lock(M);
        for (;;)
        {
            // One condition variable serves this wait and the callers in RunOnWorker, which is why
            // the notifications wake all waiters and each tests its own predicate.
            C.wait(lock, [&] { return Stopped || !Pending.empty() || !Jobs.empty(); });
            // In the order queued, as one thread queue: a job queued after a command sees it run.
            if (!Jobs.empty() && (Pending.empty() || Jobs.front().second < Pending.front().second))
            {
                // Moved out before unlocking: other threads may push to the deque as soon as M is
                // free, so no reference into it is kept.
                auto job = std::move(Jobs.front().first);
                Jobs.pop_front();
                lock.unlock();
                job();
                lock.lock();
                continue;
            }
            if (!Pending.empty())
            {
                Ptr<ThreadCommand> command = std::move(Pending.front().first);
                Pending.pop_front();
                lock.unlock();
                command->Execute();
                // Drops this reference before M is taken again. If it is the last one, the
                // command's destructor runs here on the worker, without the lock held.
                command.Clear();
                lock.lock();
                continue;
            }
            // Tested last, so jobs queued before the stop are still run and their callers don't
            // wait forever.
            if (Stopped) return;
        }
    }

    std::mutex M;
    std::condition_variable C;
    // With the order they were queued in.
    std::deque<std::pair<Ptr<ThreadCommand>, uint64_t>> Pending;
    std::deque<std::pair<std::function<void()>, uint64_t>> Jobs;
    // Shared by Pending and Jobs. If a command gets 5 and a job 6, the front comparison in Run
    // picks the command first.
    uint64_t Queued = 0;
    bool Stopped = false;
    bool DropWhenStopped = false;
    std::thread Worker;
};

// One executed command in a form that can be compared later. Image serves as an identity only: the
// image may be gone by the time a test looks at the entry, so it is not to be dereferenced.
struct Ran
{
    DrawableImage* Image;
    uint32_t Type;
    bool Immediate;
    ImageRect Rect;
    uint32_t Value;
};

// What ran, as the queue's observer saw it.
struct RunLog
{
    // Commands run on the render thread or, when immediate, on the thread that issued them, so
    // entries can be added from either while a test drains the log.
    std::mutex M;
    std::vector<Ran> Entries;

    // Static with an untyped argument because the queue takes a plain function pointer and hands
    // back the pointer registered with it, here the log itself.
    static void Observe(void* arg, DrawableCommand& c, bool immediate)
    {
        auto* log = static_cast<RunLog*>(arg);
        Ran r{c.GetImage(), c.GetType(), immediate, {}, 0};
        // Only these command types fill in Rect or Value. For the rest, a GetPixel32 for instance,
        // both keep their defaults, so tests must look at Type before reading anything into a
        // zero.
        if (auto* f = dynamic_cast<FillRectCommand*>(&c)) r.Rect = f->Rect, r.Value = f->Color;
        if (auto* s = dynamic_cast<SetPixelsCommand*>(&c)) r.Rect = s->Rect;
        if (auto* g = dynamic_cast<GetColorBoundsRectCommand*>(&c)) r.Value = g->Mask;
        if (auto* p = dynamic_cast<SetPixelCommand*>(&c)) r.Value = p->Color;
        std::lock_guard<std::mutex> lock(log->M);
        log->Entries.push_back(r);
    }
    // Empties the log as it reads it, so each check sees only what ran since the last one. Tests
    // also call it for that effect alone, after their set-up.
    std::vector<Ran> Take()
    {
        std::lock_guard<std::mutex> lock(M);
        return std::exchange(Entries, {});
    }
    // Goes through Take, so asking for the types drains the log as well.
    std::vector<uint32_t> Types()
    {
        std::vector<uint32_t> out;
        for (const Ran& r : Take())
            out.push_back(r.Type);
        return out;
    }
};

// Gives each test a movie context, a render thread and a drawable image context joining the two,
// with a log of every command run. The test body plays the movie thread, and rendering happens
// only when Frame or TakeCaptures is called.
class DrawableImageTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        Movie = std::make_unique<ContextImpl::Context>();
        MakeContext(true);
    }
    // The order matters: the movie shuts down while the render thread can still run what is
    // recorded, then the context is let go, then the movie, and the render thread last. Tests that
    // shut down by themselves clear Context, so the first step is skipped for them.
    void TearDown() override
    {
        if (Context) Movie->Shutdown(true);
        Context.Clear();
        if (Render)
        {
            // Read before Render is reset, since the counter lives in its HAL. This checks every
            // test of the fixture for HAL calls made from a wrong thread.
            EXPECT_EQ(Render->Hal->OffThreadCalls.load(), 0) << "a back-end call off the render thread";
        }
        Movie.reset();
        Render.reset();
        LsTest::KernelFixture::TearDown();
    }
    // Needs Movie to exist. ShutdownWithWaitRunsEverythingWithoutOnlyDiscards calls it again after
    // replacing the movie, which also registers the log with the new queue.
    void MakeContext(bool managerOnThread)
    {
        Render = std::make_unique<RenderThread>(managerOnThread);
        Context.Adopt(new DrawableImageContext(Movie.get(), Render.get()));
        // With an observer in place every pixel call goes through a command. Tests of the movie
        // thread's pixel copies have to take it off again.
        Context->GetQueue()->SetExecuteObserver(&RunLog::Observe, &Log);
    }
    // The image comes back with its creation commands recorded but not run; until a Frame or a
    // read it has no texture.
    Ptr<DrawableImage> Make(uint32_t w, uint32_t h, bool transparent = true, uint32_t fill = 0)
    {
        Ptr<DrawableImage> image;
        image.Adopt(new DrawableImage(Image_R8G8B8A8, {w, h}, transparent, fill, Context.GetPtr()));
        return image;
    }
    // The movie's capture and the render thread taking it.
    void Frame()
    {
        // Only submits what is recorded; the commands run when the render thread takes the
        // snapshot on the next line.
        Movie->Capture();
        Render->TakeCaptures(*Movie);
    }
    // Lists the commands not yet submitted. Those handed over by a capture no longer appear, even
    // if they have not run.
    std::vector<uint32_t> RecordedTypes()
    {
        std::vector<uint32_t> out;
        Context->GetQueue()->ForEachRecorded([&](DrawableCommand& c) { out.push_back(c.GetType()); });
        return out;
    }
    // Mapped for reading by a read that the render thread runs.
    void MapByReading(DrawableImage* image)
    {
        // Runs what is already recorded first, so that the texture exists and the read has only
        // itself left to run.
        Frame();
        image->GetPixel32(0, 0);
        Log.Take();
        // An ASSERT in a helper returns from the helper only; the test goes on after recording the
        // failure.
        ASSERT_TRUE(image->IsMapped());
    }

    std::unique_ptr<ContextImpl::Context> Movie;
    std::unique_ptr<RenderThread> Render;
    Ptr<DrawableImageContext> Context;
    RunLog Log;
};

// The same fill colour is given to an opaque and a transparent image. The opaque one records it
// with alpha forced to 255, 0x00FF0000 becoming 0xFFFF0000, while the transparent one keeps alpha
// 0. The Frame at the end of each pass empties the recording, so the next pass lists only its own
// two commands.
TEST_F(DrawableImageTest, CreationRecordsTextureAndFillWithOpaqueAlphaForced)
{
    struct Case
    {
        bool Transparent;
        uint32_t Fill, Recorded;
    } cases[] = {
        {false, 0x00FF0000u, 0xFFFF0000u},
        {true, 0x00FF0000u, 0x00FF0000u},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Transparent);
        Ptr<DrawableImage> image = Make(4, 4, c.Transparent, c.Fill);
        // The manager belongs to the render thread: the texture is made there.
        EXPECT_EQ(RecordedTypes(), (std::vector<uint32_t>{DICT_CreateTexture, DICT_Clear}));
        uint32_t color = 0;
        Context->GetQueue()->ForEachRecorded(
            [&](DrawableCommand& cmd)
            {
                if (auto* clear = dynamic_cast<ClearCommand*>(&cmd)) color = clear->Color;
            });
        EXPECT_EQ(color, c.Recorded);
        EXPECT_EQ(image->PeekTexture(), nullptr);
        Frame();
        ASSERT_NE(image->PeekTexture(), nullptr);
        EXPECT_NE(image->GetRenderTarget(), nullptr);
    }
}

// A width and height of 0 are raised to 1 by 1 for the texture, so later code finds a texture to
// work on.
TEST_F(DrawableImageTest, EmptySizeStillGetsATexture)
{
    Ptr<DrawableImage> image = Make(0, 0);
    Frame();
    ASSERT_NE(image->PeekTexture(), nullptr);
    EXPECT_EQ(image->PeekTexture()->GetSize(), (ImageSize{1, 1}));
}

// On a 4 by 3 image valid columns are 0 to 3 and rows 0 to 2. Calls outside are answered on the
// spot, reads with 0 and writes with nothing, and leave no command behind.
TEST_F(DrawableImageTest, OutOfRangePixelAccessRecordsNothing)
{
    Ptr<DrawableImage> image = Make(4, 3);
    Frame();
    Log.Take();
    EXPECT_EQ(image->GetPixel32(-1, 0), 0u);
    EXPECT_EQ(image->GetPixel32(4, 0), 0u);
    EXPECT_EQ(image->GetPixel(0, 3), 0u);
    image->SetPixel(4, 0, 0xFFFFFFFFu);
    image->SetPixel32(0, -1, 0xFFFFFFFFu);
    struct Sink final : DrawablePixelSink
    {
        void Append(uint32_t) override {}
    } sink;
    // The right edge 5 is one past the width 4. GetPixels refuses such a rectangle whole, where
    // SetPixels below cuts it down.
    EXPECT_FALSE(image->GetPixels(&sink, {0, 0, 5, 3}));
    EXPECT_TRUE(RecordedTypes().empty());
    EXPECT_TRUE(Log.Take().empty());

    // SetPixels clamps and runs (waiting for it).
    struct Source final : DrawablePixelSource
    {
        // More than the 12 pixels of the clamped rectangle, so the source can't run dry during the
        // call.
        uint64_t GetCount() const override { return 100; }
        uint32_t Next() override { return 0; }
    } source;
    image->SetPixels({-2, 0, 5, 3}, &source);
    // No Frame is needed before this: SetPixels returns only after the render thread has run it,
    // since it reads from a source on this stack frame.
    std::vector<Ran> ran = Log.Take();
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].Type, DICT_SetPixels);
    // From {-2, 0, 5, 3} the left edge is raised to 0 and the right edge lowered to 4. The command
    // already holds the clamped rectangle.
    EXPECT_EQ(ran[0].Rect, (ImageRect{0, 0, 4, 3}));
}

TEST_F(DrawableImageTest, OpaqueColorBoundsIgnoreAlpha)
{
    for (bool transparent : {false, true})
    {
        Ptr<DrawableImage> image = Make(2, 2, transparent);
        // Starts with odd values, so the comparison below shows that the command wrote the result
        // and not merely that it was left alone.
        ImageRect out{1, 2, 3, 4};
        image->GetColorBoundsRect(&out, 0xFFFFFFFFu, 0, true);
        EXPECT_EQ(out, ImageRect());
        std::vector<Ran> ran = Log.Take();
        ASSERT_FALSE(ran.empty());
        // No Frame came before, so the log also holds the image's creation commands; the bounds
        // query is the last to run.
        EXPECT_EQ(ran.back().Type, DICT_GetColorBoundsRect);
        // An opaque image drops the alpha byte of the mask, 0xFFFFFFFF becoming 0x00FFFFFF; a
        // transparent image passes it on unchanged.
        EXPECT_EQ(ran.back().Value, transparent ? 0xFFFFFFFFu : 0x00FFFFFFu);
    }
}

// An image made over a RawImage starts without a texture of its own and records nothing. It hands
// out the delegate's texture until a GPU write, which copies the picture into a new texture and
// lets go of the delegate.
TEST_F(DrawableImageTest, DelegateLendsItsTextureUntilTheFirstGpuCommand)
{
    Ptr<RawImage> raw;
    raw.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {4, 4}, 0));
    ASSERT_TRUE(raw);
    Texture* rawTexture = nullptr;
    // Asked for on the worker, since the texture manager belongs to that thread.
    Render->RunOnWorker([&] { rawTexture = raw->GetTexture(Render->Manager.GetPtr()); });
    ASSERT_NE(rawTexture, nullptr);
    Ptr<DrawableImage> image;
    image.Adopt(new DrawableImage(true, raw.GetPtr(), Context.GetPtr()));
    EXPECT_TRUE(RecordedTypes().empty());
    Texture* seen = nullptr;
    Render->RunOnWorker([&] { seen = image->GetTexture(Render->Manager.GetPtr()); });
    EXPECT_EQ(seen, rawTexture);

    Frame(); // the HAL's flags are known from here on: fills run on the GPU
    // Throws away the lines logged so far, so the checks at the end see only what the fill caused.
    Render->Lines();
    image->FillRect({0, 0, 2, 2}, 0xFF00FF00u);
    Frame();
    Render->RunOnWorker([&] { seen = image->GetTexture(Render->Manager.GetPtr()); });
    EXPECT_NE(seen, rawTexture);
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(image->GetDelegate(), nullptr);
    std::vector<std::string> lines = Render->Lines();
    // The copy of the old contents must be among the HAL's calls: the fill covers only 2 by 2 of
    // the 4 by 4 pixels, and the rest has to come from the delegate.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "DrawableCopyback 4x4"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "applyBlendState 16"), lines.end());
}

TEST_F(DrawableImageTest, WriteOnDelegateReadViewRunsOnItsOwnTexture)
{
    Ptr<RawImage> raw;
    raw.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {2, 2}, 0));
    uint32_t* pixels = reinterpret_cast<uint32_t*>(raw->GetImageData().Plane0.pData);
    pixels[0] = 0x11223344u;
    // A copy of the four pixels taken before the image touches them, to compare with at the end.
    const std::vector<uint32_t> before(pixels, pixels + 4);
    Ptr<DrawableImage> image;
    image.Adopt(new DrawableImage(true, raw.GetPtr(), Context.GetPtr()));
    image->GetPixel32(0, 0); // maps the delegate's pixels for reading
    // Both bits are masked because the read view sets only DIS_MappedRead. DIS_Mapped must stay
    // clear, or a write would be taken as allowed on the delegate's memory.
    EXPECT_EQ(image->GetState() & (DIS_Mapped | DIS_MappedRead), uint32_t(DIS_MappedRead));
    Log.Take();
    image->SetPixel32(1, 1, 0xFFFFFFFFu);
    EXPECT_EQ(RecordedTypes(), (std::vector<uint32_t>{DICT_SetPixel}))
        << "a write must not run on the read view";
    Frame();
    std::vector<Ran> ran = Log.Take();
    ASSERT_EQ(ran.size(), 1u);
    // It ran from the recording on the render thread, not on the calling thread, and by then the
    // image had a texture of its own.
    EXPECT_FALSE(ran[0].Immediate);
    EXPECT_EQ(image->GetDelegate(), nullptr);
    EXPECT_NE(image->PeekTexture(), nullptr);
    EXPECT_EQ(std::vector<uint32_t>(pixels, pixels + 4), before);
}

// Every kind of write over the read view of a library bitmap leaves the bitmap's pixels alone.
TEST_F(DrawableImageTest, WritesOverALibraryBitmapLeaveItsPixels)
{
    Ptr<RawImage> raw;
    raw.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {4, 4}, 0));
    ASSERT_TRUE(raw);
    uint8_t* bytes = raw->GetImageData().Plane0.pData;
    // Gives neighbouring bytes different values, so a stray write or a shifted copy shows up in
    // the comparison.
    for (unsigned i = 0; i < 64; ++i)
        bytes[i] = uint8_t(i * 7 + 1);
    const std::vector<uint8_t> before(bytes, bytes + 64);
    // Each entry writes in a different way: single pixel, fill, flood, noise, copy, transform,
    // scroll and dissolve. The copy reads from the bitmap itself and the dissolve uses the image
    // as its own source, so source and target start out on the same pixels.
    const std::function<void(DrawableImage*)> writes[] = {
        [](DrawableImage* i) { i->SetPixel32(1, 1, 0xFFFFFFFFu); },
        [](DrawableImage* i) {
            i->FillRect({0, 0, 4, 4}, 0xFF00FF00u);
        },
        [](DrawableImage* i) { i->FloodFill(0, 0, 0x12345678u); },
        [](DrawableImage* i) { i->Noise(3, 0, 255, 15, false); },
        [&](DrawableImage* i) {
            i->CopyPixels(raw.GetPtr(), {0, 0, 4, 4}, 1, 1, nullptr, nullptr, false);
        },
        [](DrawableImage* i) {
            i->ColorTransform({0, 0, 4, 4}, Cxform({0, 0, 0, 0}, {1, 1, 1, 1}));
        },
        [](DrawableImage* i) { i->Scroll(1, 2); },
        [](DrawableImage* i) {
            i->PixelDissolve(i, {0, 0, 4, 4}, 0, 0, 1, 16, 0xFF0000FFu);
        },
    };
    for (const auto& write : writes)
    {
        Ptr<DrawableImage> image;
        image.Adopt(new DrawableImage(true, raw.GetPtr(), Context.GetPtr()));
        // Pixel (2, 0) starts at byte 8. Bytes 8 to 11 hold 57, 64, 71 and 78, that is 0x39, 0x40,
        // 0x47 and 0x4E for red, green, blue and alpha, which reads as 0x4E394047 with alpha on
        // top.
        EXPECT_EQ(image->GetPixel32(2, 0), 0x4E394047u); // maps the bitmap's pixels for reading
        write(image.GetPtr());
        Frame();
        // A second read after the frame makes sure that the write has run, and that mapping the
        // image again does not touch the bitmap either.
        image->GetPixel32(0, 0);
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 64), before);
    }
}

// Lets go of the last reference while the render thread is held up, and shows through the
// texture's back pointer that the image is taken apart only once that thread gets to it.
TEST_F(DrawableImageTest, LastReleaseOffTheRenderThreadDestroysThere)
{
    Ptr<DrawableImage> image = Make(2, 2);
    Frame();
    // A reference of the test's own keeps the texture alive past the image, so its link to the
    // image can still be asked for.
    Ptr<Texture> texture(image->PeekTexture());
    ASSERT_TRUE(texture);
    // Kept for comparing addresses only; the image may no longer exist when it is used.
    DrawableImage* raw = image.GetPtr();
    std::atomic<bool> ranOnWorker{false};
    // The render thread is busy until released: the release must wait for it, not run here.
    std::mutex gate;
    gate.lock();
    std::atomic<bool> entered{false};
    // RunOnWorker blocks its caller, so a thread of its own is needed to hold the worker up while
    // the test goes on.
    std::thread blocker(
        [&]
        {
            Render->RunOnWorker(
                [&]
                {
                    // Set before waiting for the gate, so the test knows the worker is inside this
                    // job and can't pick up the release early.
                    entered = true;
                    std::lock_guard<std::mutex> l(gate);
                });
        });
    while (!entered.load())
        std::this_thread::yield();
    image.Clear();
    // The image is still attached although the last reference is gone: nothing was destroyed on
    // this thread.
    EXPECT_EQ(texture->GetImage(), static_cast<ImageBase*>(raw));
    gate.unlock();
    blocker.join();
    // Queued after the release, so the worker's ordering puts this check behind it.
    Render->RunOnWorker([&] { ranOnWorker = texture->GetImage() == nullptr; });
    EXPECT_TRUE(ranOnWorker.load());
}

TEST_F(DrawableImageTest, DisposedImageHasNoTexture)
{
    Ptr<DrawableImage> image = Make(2, 2);
    Frame();
    image->Dispose();
    // The second frame lets the recorded disposal run before the state is checked.
    Frame();
    EXPECT_TRUE(image->GetState() & DIS_Disposed);
    EXPECT_EQ(image->GetTexture(Render->Manager.GetPtr()), nullptr);
}

// Follows two fills through recording, submission and execution. The log stays empty after the
// fills and after the capture, and fills up only when the render thread takes the snapshot.
TEST_F(DrawableImageTest, QueuedFillsRunAtTheNextCaptureInOrderInOneDisplay)
{
    Ptr<DrawableImage> image = Make(8, 8);
    Frame();
    Log.Take();
    Render->Lines();
    // The colours 1 and 2 serve as tags to tell the two fills apart in the log.
    image->FillRect({0, 0, 1, 1}, 1);
    image->FillRect({0, 0, 2, 2}, 2);
    EXPECT_TRUE(Log.Take().empty());
    Movie->Capture();
    EXPECT_TRUE(Log.Take().empty());
    Render->TakeCaptures(*Movie);
    std::vector<Ran> ran = Log.Take();
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0].Value, 1u);
    EXPECT_EQ(ran[1].Value, 2u);
    const std::vector<std::string> lines = Render->Lines();
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "BeginDisplay bg=00000000 vp=0,0,8x8 buffer=8x8 flags=0x1"),
        1);
    // Two fills in a row on one image share a single display pass with one push and one pop of the
    // render target.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PushRenderTarget flags=0xb 8x8"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "PopRenderTarget flags=0x2"), 1);
}

// At the read one fill is submitted but not taken and another is only recorded. The read must see
// both, so it has the first run, then the second, then itself, and returns with nothing left
// recorded.
TEST_F(DrawableImageTest, ReadRunsExecutingSubmittedAndRecordedFirst)
{
    Ptr<DrawableImage> image = Make(8, 8);
    Frame();
    Log.Take();
    image->FillRect({0, 0, 1, 1}, 1);
    Movie->Capture(); // submitted, not yet taken
    image->FillRect({0, 0, 1, 1}, 2);
    image->GetPixel32(0, 0);
    std::vector<Ran> ran = Log.Take();
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0].Value, 1u);
    EXPECT_EQ(ran[1].Value, 2u);
    EXPECT_EQ(ran[2].Type, DICT_GetPixel32);
    EXPECT_TRUE(RecordedTypes().empty());
}

// A write on a mapped image runs at once on the calling thread as long as the image has one
// holder. With a second holder it is recorded like any other command.
TEST_F(DrawableImageTest, ImmediateOnlyWhenMappedAndUnshared)
{
    Ptr<DrawableImage> image = Make(4, 4);
    MapByReading(image.GetPtr());
    image->SetPixel32(0, 0, 1);
    image->SetPixel32(1, 0, 2); // still immediate: the modified list is the queue's own
    std::vector<Ran> ran = Log.Take();
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_TRUE(ran[0].Immediate);
    EXPECT_TRUE(ran[1].Immediate);
    EXPECT_TRUE(RecordedTypes().empty());

    Ptr<DrawableImage> third = image; // another holder
    image->SetPixel32(2, 0, 3);
    // The write had to wait although the image is still mapped; the extra reference alone made the
    // difference.
    EXPECT_TRUE(Log.Take().empty());
    EXPECT_EQ(RecordedTypes(), (std::vector<uint32_t>{DICT_SetPixel}));
}

// A texture is read back (mapped) only once the GPU work that last wrote it has passed its fence: a
// device may run a draw late, after the read. Fences here stay pending until waited for; a device that
// refuses to wait leaves the read to go ahead rather than stall the render thread.
TEST_F(DrawableImageTest, TexturesAreReadBackOnlyAfterTheirLastGpuWork)
{
    struct Case
    {
        const char* Name;
        bool RefuseWaits;
        // Reads image, whose GPU work is pending, on the CPU path; other is mapped and idle.
        std::function<void(DrawableImage* image, DrawableImage* other)> Read;
    };
    auto readPixel = [](DrawableImage* image, DrawableImage*) { image->GetPixel32(1, 1); };
    const Case cases[] = {
        {"a pixel of the image", false, readPixel},
        {"the image as a threshold's source", false,
         [](DrawableImage* image, DrawableImage* other) {
             other->Threshold(image, {0, 0, 4, 4}, 0, 0, 4, 0, 0, 0xFFFFFFFFu, true);
         }},
        {"a pixel, the device refusing to wait", true, readPixel},
    };
    // Created with plain new and handed back by Release at the end of the test, after the HAL has
    // stopped pointing to it.
    auto* sync = new LsTest::CounterRenderSync();
    Render->RunOnWorker(
        [&]
        {
            // Hung on the HAL from the worker, as that thread is the one that uses it.
            Render->Hal->pSync = sync;
            sync->SetContext(Render->Hal.GetPtr());
            sync->BeginFrame();
        });
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Ptr<DrawableImage> image = Make(4, 4), other = Make(4, 4);
        MapByReading(other.GetPtr());
        image->FillRect({0, 0, 2, 2}, 0xFF00FF00u); // on the GPU: the image is not mapped
        Frame();
        // Written by the map hook on the worker and read here after a blocking RunOnWorker, whose
        // lock orders the two accesses.
        uint64_t issued = 0, passed = 0;
        int maps = 0, waitsBefore = 0;
        Render->RunOnWorker(
            [&]
            {
                sync->RefuseWaits = c.RefuseWaits;
                waitsBefore = sync->WaitCalls;
                // Notes at the very moment of mapping how many fences were issued and how many the
                // GPU had passed. Looking after the read would not tell whether the wait came
                // before the map or after.
                Render->Manager->OnMap = [&]
                {
                    ++maps;
                    issued = sync->Issued;
                    passed = sync->GpuDone;
                };
            });
        c.Read(image.GetPtr(), other.GetPtr());
        int waits = 0;
        Render->RunOnWorker(
            [&]
            {
                // The hook refers to locals of this pass, so it is taken off before they go out of
                // scope.
                Render->Manager->OnMap = nullptr;
                sync->RefuseWaits = false;
                waits = sync->WaitCalls - waitsBefore;
            });
        // Only the image with pending work is mapped; the other one was mapped before the hook was
        // set and must not count.
        EXPECT_EQ(maps, 1);
        // Makes sure a fence was in play at all. Without it the equality below would also hold at
        // 0 and 0.
        EXPECT_GT(issued, 0u);
        if (c.RefuseWaits)
            EXPECT_GT(waits, 0);
        else
            EXPECT_EQ(passed, issued) << "mapped while its GPU work was pending";
    }
    // Images hand their fences back to the sync as they die on the render thread; it goes after them.
    Render->RunOnWorker(
        [&]
        {
            // The context is detached and the HAL's pointer cleared before the sync is released,
            // so neither is left pointing at the other.
            sync->SetContext(nullptr);
            Render->Hal->pSync = nullptr;
            sync->Release();
        });
}

// Three commands wait when the movie shuts down. With waiting all three run; without it none do.
// In both cases no draw tree may stay behind in the context.
TEST_F(DrawableImageTest, ShutdownWithWaitRunsEverythingWithoutOnlyDiscards)
{
    for (bool wait : {true, false})
    {
        SCOPED_TRACE(wait);
        Ptr<DrawableImage> image = Make(4, 4);
        Frame();
        Log.Take();
        image->FillRect({0, 0, 1, 1}, 1);
        // Draws the image onto itself, so the command refers to the same image as target and
        // source.
        image->DrawImage(image.GetPtr(), Matrix2x4(), Cxform(), 0, nullptr);
        image->FillRect({0, 0, 1, 1}, 2);
        Movie->Shutdown(wait);
        EXPECT_EQ(Log.Types().size(), wait ? 3u : 0u);
        EXPECT_EQ(Context->GetKeptDrawRootCount(), 0u);
        // The same order as in TearDown. Everything is then built anew, for the next pass and so
        // that TearDown finds a usable context.
        image.Clear();
        Context.Clear();
        Movie.reset(); // the render thread outlives the movie
        Render.reset();
        Movie = std::make_unique<ContextImpl::Context>();
        MakeContext(true);
    }
}

// A recorded draw owns the tree it will render. Discarding the command does not free the tree on
// the spot: the context keeps it until ReleaseDrawRoots is called.
TEST_F(DrawableImageTest, DiscardedDrawHandsItsTreeToTheContext)
{
    Ptr<DrawableImage> image = Make(4, 4);
    Ptr<DrawableImage> source = Make(2, 2);
    image->DrawImage(source.GetPtr(), Matrix2x4(), Cxform(), 0, nullptr);
    TreeRoot* root = nullptr;
    Context->GetQueue()->ForEachRecorded(
        [&](DrawableCommand& c)
        {
            if (auto* d = dynamic_cast<DrawCommand*>(&c)) root = d->GetRoot();
        });
    ASSERT_NE(root, nullptr);
    // With a count of 1 the command is the only owner, so the entry in the context's list after
    // the discard can have come only from it.
    EXPECT_EQ(root->GetRefCount(), 1u); // the command's alone
    Context->GetQueue()->Discard();
    EXPECT_EQ(Context->GetKeptDrawRootCount(), 1u);
    Context->ReleaseDrawRoots();
    EXPECT_EQ(Context->GetKeptDrawRootCount(), 0u);
}

// Records a million pixel writes without a single capture. The queue must empty itself along the
// way to keep its page count under the limit, and afterwards it keeps just a small stock of pages
// for reuse.
TEST_F(DrawableImageTest, RecordingStaysBoundedAndCachesAtMostThreePages)
{
    Ptr<DrawableImage> image = Make(64, 64);
    Frame();
    DrawableCommandQueue* queue = Context->GetQueue();
    uint32_t most = 0;
    for (int i = 0; i < 1000000; ++i)
    {
        // Walks over all 4096 pixels row by row and starts again. For i = 70 the column is 70 & 63
        // = 6 and the row 70 >> 6 = 1.
        image->SetPixel(i & 63, (i >> 6) & 63, uint32_t(i));
        // Checked after each write, as the peak may lie anywhere between two flushes and would be
        // gone by the end.
        most = std::max(most, queue->GetRecordedPageCount());
    }
    EXPECT_LE(most, DrawableMaxRecordedPages);
    Log.Take();
    Frame();
    EXPECT_EQ(queue->GetRecordedPageCount(), 0u);
    EXPECT_EQ(queue->GetFreePageCount(), DrawableMaxCachedPages);
}

// Consecutive commands on one image share one reference, held by the last of them, which keeps the
// image alive until the whole run is through. This checks the flags, the reference counts and the
// order of execution.
TEST_F(DrawableImageTest, ARunOnOneImageSharesOneCountHeldByItsLast)
{
    // Runs: a a | b | a ... a, going on into a second page; then a capture, after which the next
    // command on a counts again. The callers let go of both images before the commands run or are
    // discarded: each command still finds its image alive, in recording order.
    for (bool run : {true, false})
    {
        SCOPED_TRACE(run);
        Ptr<DrawableImage> a = Make(4, 4), b = Make(4, 4);
        Frame();
        Log.Take();
        // The counts before any fill, so the checks below measure only what the recorded commands
        // add.
        const int32_t usersA = a->GetRefCount(), usersB = b->GetRefCount();
        // The number of fills that fit one page. Filling up to two more than this makes the
        // recording spill into a second page.
        const uint32_t perPage = DrawablePageBytes / DrawableCommandSize<FillRectCommand>;
        std::vector<DrawableImage*> order = {a.GetPtr(), a.GetPtr(), b.GetPtr()};
        while (order.size() < perPage + 2)
            order.push_back(a.GetPtr());
        for (size_t i = 0; i < order.size(); ++i)
            order[i]->FillRect({0, 0, 1, 1}, uint32_t(i));
        ASSERT_EQ(Context->GetQueue()->GetRecordedPageCount(), 2u);
        std::vector<bool> counted;
        auto holders = [&]
        {
            counted.clear();
            Context->GetQueue()->ForEachRecorded([&](DrawableCommand& c)
                                                 { counted.push_back(c.HoldsImageReference()); });
        };
        holders();
        ASSERT_EQ(counted.size(), order.size());
        std::vector<bool> expected(order.size(), false);
        // The holders are index 1, ending the first run on a, index 2, the lone command on b, and
        // the last one, ending the long run that crosses the page border.
        expected[1] = expected[2] = expected.back() = true;
        EXPECT_EQ(counted, expected);
        // Two for a, one per run however long it is, and one for b.
        EXPECT_EQ(a->GetRefCount(), usersA + 2);
        EXPECT_EQ(b->GetRefCount(), usersB + 1);

        Movie->Capture(); // submitted, not yet taken
        order.push_back(a.GetPtr());
        a->FillRect({0, 0, 1, 1}, uint32_t(order.size() - 1));
        holders();
        // A submitted run can no longer pass its reference on, so the first command after the
        // capture takes a new one even though it is on the same image.
        EXPECT_EQ(counted, std::vector<bool>{true});
        EXPECT_EQ(a->GetRefCount(), usersA + 3);

        // From here only the references held by commands keep the images alive.
        a.Clear();
        b.Clear();
        if (run)
            Frame();
        else
            Context->GetQueue()->Discard();
        const std::vector<Ran> ran = Log.Take();
        ASSERT_EQ(ran.size(), run ? order.size() : 0u);
        for (size_t i = 0; i < ran.size(); ++i)
        {
            // Compares addresses only, as both images may be gone by now.
            EXPECT_EQ(ran[i].Image, order[i]) << i;
            EXPECT_EQ(ran[i].Value, uint32_t(i));
        }
    }
}

class PixelList final : public DrawablePixelSink
{
public:
    // Keeps only the pointer, so the vector must outlive the sink.
    explicit PixelList(std::vector<uint32_t>* out) : pOut(out) {}
    void Append(uint32_t color) override { pOut->push_back(color); }

private:
    std::vector<uint32_t>* pOut;
};

// Warnings written to the global log while it lives.
class WarningLog final : public Lodestone::Log
{
public:
    // Puts itself in place for its lifetime. The destructor sets the global log to null and not to
    // an earlier one, so two of these must not be nested.
    WarningLog() { SetGlobalLog(this); }
    ~WarningLog() override { SetGlobalLog(nullptr); }
    void LogMessageVarg(Lodestone::LogMessageId id, const char* fmt, va_list args) override
    {
        char text[256];
        // Cuts a message off at 255 characters plus the terminator; longer text would fail a
        // comparison but not overrun the buffer.
        std::vsnprintf(text, sizeof text, fmt, args);
        if (id == Lodestone::LogMessageId::Warning) Lines.emplace_back(text);
    }
    std::vector<std::string> Lines;
};

// A read normally waits for the render thread. With that thread gone it must come back with its
// initial result and a warning, first with commands being dropped and then with commands being run
// on the caller.
TEST_F(DrawableImageTest, FlushReturnsWhenTheRenderThreadStopped)
{
    Ptr<DrawableImage> image = Make(4, 4);
    Frame();
    Render->Stop(true);
    // Only recorded at this point; the read that follows tries to hand both over, hence the 2 in
    // the warning.
    image->FillRect({0, 0, 1, 1}, 1);
    WarningLog warnings;
    EXPECT_EQ(image->GetPixel32(0, 0), 0u); // dropped unrun: the initial result
    EXPECT_EQ(warnings.Lines,
              std::vector<std::string>{
                  "DrawableImage: the render thread stopped before running 2 bitmap operations; dropped\n"});
    EXPECT_GE(Render->Dropped, 1);
    // Nothing of it stays queued: the read's result lived in a frame that has returned.
    EXPECT_TRUE(RecordedTypes().empty());
    // The worker is already joined, so this changes only what the queue does with new commands.
    Render->Stop(false); // refused from here on: the commands run on the caller, off the back end
    image->FillRect({0, 0, 1, 1}, 2);
    image->GetPixel32(0, 0);
    EXPECT_TRUE(RecordedTypes().empty());
}

// A flush that cannot make its hand-over request (no memory) with the render thread alive drops what
// is recorded: nothing runs on the movie thread (where the fill would have given the read 1), and the
// read returns its initial result.
TEST_F(DrawableImageTest, FlushWithoutMemoryForTheRequestRunsNothingOnTheMovieThread)
{
    Ptr<DrawableImage> image = Make(4, 4);
    Frame();
    image->FillRect({0, 0, 1, 1}, 1);
    ASSERT_EQ(RecordedTypes().size(), 1u);
    Log.Take();
    LsTest::RefusingHeap refusing(Memory::pGlobalHeap);
    // The heap refuses from here on, but it only matters while it is installed as the global heap
    // below.
    refusing.Refuse = true;
    std::vector<uint32_t> pixels;
    PixelList sink(&pixels);
    // Starts as true, so the false checked later has to come from the call itself.
    bool got = true;
    {
        WarningLog warnings;
        // Installed around the one call under test only, so recording the fills, the warnings and
        // the test's own vectors still get memory.
        Memory::pGlobalHeap = &refusing;
        const uint32_t pixel = image->GetPixel32(0, 0);
        Memory::pGlobalHeap = refusing.Inner;
        EXPECT_EQ(pixel, 0u);
        // Said, not silent: the read and the fill before it were dropped.
        EXPECT_EQ(warnings.Lines, std::vector<std::string>{"DrawableImage: out of memory handing 2 bitmap "
                                                           "operations to the render thread; dropped\n"});
        image->FillRect({0, 0, 1, 1}, 3);
        Memory::pGlobalHeap = &refusing;
        got = image->GetPixels(&sink, {0, 0, 1, 1});
        Memory::pGlobalHeap = refusing.Inner;
        // The second failure adds its own warning; the first had been for another flush.
        EXPECT_EQ(warnings.Lines.size(), 2u);
    }
    EXPECT_FALSE(got); // the reading call sees its failure
    EXPECT_TRUE(pixels.empty());
    EXPECT_TRUE(Log.Take().empty());
    EXPECT_TRUE(RecordedTypes().empty());
    // The next flush goes through the render thread as before.
    image->FillRect({0, 0, 1, 1}, 2);
    image->GetPixel32(0, 0);
    const std::vector<Ran> ran = Log.Take();
    ASSERT_EQ(ran.size(), 2u);
    // The fills with 1 and 3 are gone for good: neither is run late by a flush that works again.
    EXPECT_EQ(ran[0].Value, 2u);
    EXPECT_EQ(ran[1].Type, DICT_GetPixel32);
}

using DrawableCommands = LsTest::KernelFixture;

// Builds commands directly on the stack and looks at what they store: offsets are cut to the room
// available, palette tables are copied, and source images are reported only when there are any.
// The context has no render thread behind it.
TEST_F(DrawableCommands, RecordedFieldsAndSources)
{
    ContextImpl::Context movie;
    Ptr<DrawableImageContext> context;
    context.Adopt(new DrawableImageContext(&movie, nullptr));
    Ptr<DrawableImage> image;
    image.Adopt(new DrawableImage(Image_R8G8B8A8, {4, 4}, true, 0, context.GetPtr()));

    PointF offsets[20];
    for (int i = 0; i < 20; ++i)
        offsets[i] = {float(i), float(-i)};
    for (uint32_t count : {20u, 3u})
    {
        PerlinNoiseCommand perlin(image.GetPtr(), 1, 1, 4, 0, false, false, 7, false, offsets, count);
        // Of 20 offsets 16 are kept, the last with x = 15; of 3 all are kept, the last with x = 2.
        EXPECT_EQ(perlin.OffsetCount, std::min(count, 16u));
        EXPECT_EQ(perlin.Offsets[perlin.OffsetCount - 1].x, float(perlin.OffsetCount - 1));
    }

    uint32_t red[256];
    for (uint32_t i = 0; i < 256; ++i)
        red[i] = i * 3;
    const uint32_t* const tables[4] = {red, nullptr, nullptr, nullptr};
    PaletteMapCommand palette(image.GetPtr(), image.GetPtr(), {0, 0, 4, 4}, 0, 0, tables);
    // A copy gets tables of its own, since a recorded command outlives the one it was copied from,
    // and two owners of one block would free it twice.
    PaletteMapCommand copy(palette);
    // One bit per table given; only the first of the four is set here.
    EXPECT_EQ(copy.Present, 0x1u);
    EXPECT_NE(copy.pTables, palette.pTables);
    EXPECT_EQ(copy.pTables[255], 255u * 3);
    for (unsigned i = 256; i < 1024; ++i)
        ASSERT_EQ(copy.pTables[i], 0u) << i;

    bool hit = false;
    Image* sources[2] = {};
    HitTestCommand rect(image.GetPtr(), nullptr, {0, 0, 1, 1}, {}, {}, 1, 0, &hit);
    // A hit test against a point or rectangle has no source image. With a second image, as in the
    // next command, it reports exactly one.
    EXPECT_EQ(rect.GetSourceImages(sources), 0u);
    HitTestCommand second(image.GetPtr(), image.GetPtr(), {}, {}, {}, 1, 1, &hit);
    EXPECT_EQ(second.GetSourceImages(sources), 1u);
    EXPECT_EQ(sources[0], image.GetPtr());
    context->OnShutdown(false);
}

// A command built for the call borrows the image without counting it, since the caller holds it
// meanwhile. A copy placed in storage may outlive the call and so takes a reference, also when
// copied from another stored copy.
TEST_F(DrawableCommands, StackCommandsBorrowTheImageAndStoredCopiesCountIt)
{
    ContextImpl::Context movie;
    Ptr<DrawableImageContext> context;
    context.Adopt(new DrawableImageContext(&movie, nullptr));
    Ptr<DrawableImage> image;
    image.Adopt(new DrawableImage(Image_R8G8B8A8, {4, 4}, true, 0, context.GetPtr()));
    const int32_t users = image->GetRefCount();

    SetPixelCommand command(image.GetPtr(), 0, 0, 1, true);
    EXPECT_FALSE(command.HoldsImageReference());
    EXPECT_EQ(image->GetRefCount(), users);
    // Raw storage of the size and alignment a recorded command gets. Nothing destroys what
    // CopyInto builds here, so the test has to.
    alignas(16) uint8_t first[DrawableCommandSize<SetPixelCommand>];
    alignas(16) uint8_t second[DrawableCommandSize<SetPixelCommand>];
    DrawableCommand* stored = command.CopyInto(first);
    DrawableCommand* storedAgain = stored->CopyInto(second);
    for (DrawableCommand* c : {stored, storedAgain})
    {
        EXPECT_TRUE(c->HoldsImageReference());
        EXPECT_EQ(c->GetImage(), image.GetPtr());
    }
    EXPECT_EQ(image->GetRefCount(), users + 2);
    // Called by hand because the storage is not from the heap. This gives back the references the
    // stored copies took.
    stored->~DrawableCommand();
    storedAgain->~DrawableCommand();
    EXPECT_EQ(image->GetRefCount(), users);

    // No image: nothing to count.
    SetPixelCommand none(nullptr, 0, 0, 1, true);
    // The buffer can be used again, as its former occupant was destroyed above.
    DrawableCommand* noneStored = none.CopyInto(first);
    EXPECT_FALSE(noneStored->HoldsImageReference());
    EXPECT_EQ(noneStored->GetImage(), nullptr);
    noneStored->~DrawableCommand();
    context->OnShutdown(false);
}

// A table of every command's type number, its own caps, and those caps joined with what the
// recording HAL adds. For the Clear command 0x01 grows to 0x07, while FloodFill stays at 0x01
// because the HAL adds nothing for it.
TEST_F(DrawableCommands, CapsPerTypeWithTheHAL)
{
    ContextImpl::Context movie;
    Ptr<DrawableImageContext> context;
    context.Adopt(new DrawableImageContext(&movie, nullptr));
    Ptr<DrawableImage> d;
    d.Adopt(new DrawableImage(Image_R8G8B8A8, {2, 2}, true, 0, context.GetPtr()));
    DrawableImage* i = d.GetPtr();
    RecordingHAL hal;
    uint32_t u = 0;
    bool b = false;
    ImageRect r;
    const uint32_t* const none[4] = {};
    // Takes temporaries: each command lives until its check returns, which is as long as it is
    // needed.
    auto check = [&](DrawableCommand&& c, uint32_t type, uint32_t base, uint32_t withHAL)
    {
        SCOPED_TRACE(type);
        EXPECT_EQ(c.GetType(), type);
        EXPECT_EQ(c.GetBaseCaps(), base);
        EXPECT_EQ(c.GetRenderCaps(), base); // no HAL reached yet
        EXPECT_EQ(base | hal.GetDrawableImageFlags(&c), withHAL);
        // Commands lie one after another in a page, so each size must be a multiple of 16 to keep
        // the next one aligned, and none may be larger than a page.
        EXPECT_EQ(c.GetSize() % 16, 0u);
        EXPECT_LE(c.GetSize(), DrawablePageBytes);
    };
    check(CreateTextureCommand(i), 2, 0x00, 0x0A);
    check(ClearCommand(i, 0), 3, 0x01, 0x07);
    check(ApplyFilterCommand(i, i, r, 0, 0, nullptr), 4, 0x00, 0x06);
    check(DisposeCommand(i), 6, 0x00, 0x0A);
    check(CopyChannelCommand(i, i, r, 0, 0, 1, 2), 7, 0x01, 0x07);
    check(CopyPixelsCommand(i, i, r, 0, 0, nullptr, 0, 0, false), 8, 0x01, 0x07);
    check(ColorTransformCommand(i, r, Cxform()), 9, 0x01, 0x07);
    check(CompareCommand(i, i, i), 10, 0x01, 0x07);
    check(FillRectCommand(i, r, 0), 11, 0x01, 0x07);
    check(FloodFillCommand(i, 0, 0, 0), 12, 0x01, 0x01);
    check(GetColorBoundsRectCommand(i, 0, 0, true, &r), 13, 0x31, 0x31);
    check(GetPixel32Command(i, 0, 0, &u), 14, 0x31, 0x31);
    check(GetPixelsCommand(i, r, nullptr, &b), 15, 0x31, 0x31);
    check(HistogramCommand(i, r, nullptr), 16, 0x31, 0x31);
    check(HitTestCommand(i, nullptr, r, {}, {}, 0, 0, &b), 17, 0x31, 0x31);
    check(MergeCommand(i, i, r, 0, 0, 1, 1, 1, 1), 18, 0x01, 0x07);
    check(NoiseCommand(i, 0, 0, 255, 7, false), 19, 0x01, 0x01);
    check(PaletteMapCommand(i, i, r, 0, 0, none), 20, 0x01, 0x07);
    check(PerlinNoiseCommand(i, 1, 1, 1, 0, false, false, 7, false, nullptr, 0), 21, 0x01, 0x01);
    check(PixelDissolveCommand(i, i, r, 0, 0, 0, 0, 0, &u), 22, 0x11, 0x11);
    check(SetPixelCommand(i, 0, 0, 0, true), 23, 0x01, 0x01);
    check(SetPixelsCommand(i, r, nullptr, &b), 24, 0x11, 0x11);
    check(ScrollCommand(i, 1, 1), 25, 0x01, 0x07);
    check(ThresholdCommand(i, i, r, 0, 0, 0, 0, 0, 0, false, &u), 26, 0x11, 0x13);
    // Caps 0x13: the GPU could run it, but without 0x04 a CPU-capable command runs on the CPU.
    EXPECT_EQ(0x13u & (DCC_CPU | DCC_Render), uint32_t(DCC_CPU));
    context->OnShutdown(false);
}

// Random operations on ten images sharing sources while the render thread takes captures: every
// command runs once, in recording order per image.
TEST_F(DrawableImageTest, ConcurrentOperationsRunOnceInOrderPerImage)
{
    std::vector<Ptr<DrawableImage>> images;
    for (int i = 0; i < 10; ++i)
        images.push_back(Make(8, 8));
    Frame();
    Log.Take();
    std::atomic<bool> stop{false};
    // Takes snapshots without pause, so commands run on the worker while this thread goes on
    // recording. It shares RunOnWorker with the test's own calls, which is allowed.
    std::thread taker(
        [&]
        {
            while (!stop.load())
                Render->TakeCaptures(*Movie);
        });
    // A fixed seed, so a failing sequence of operations can be repeated, though not the timing of
    // the threads.
    std::mt19937 rng(7);
    std::vector<std::vector<uint32_t>> expected(10);
    // Each write gets its own number as colour, so a lost, doubled or swapped command changes the
    // list for its image.
    uint32_t serial = 1;
    for (int step = 0; step < 4000; ++step)
    {
        const unsigned k = rng() % 10;
        DrawableImage* image = images[k].GetPtr();
        switch (rng() % 6)
        {
        case 0:
        case 1:
            image->FillRect({0, 0, 2, 2}, serial);
            expected[k].push_back(serial++);
            break;
        case 2:
            image->SetPixel32(1, 1, serial);
            expected[k].push_back(serial++);
            break;
        case 3:
            // Reads from the next image, so the images depend on one another in a ring and can't
            // simply be run each by itself.
            image->CopyPixels(images[(k + 1) % 10].GetPtr(), {0, 0, 4, 4}, 0, 0, nullptr, nullptr, false);
            break;
        case 4:
            image->GetPixel32(0, 0);
            break;
        default:
            Movie->Capture();
            break;
        }
    }
    // The taker is joined before the last Frame, which then runs whatever is still submitted or
    // recorded.
    stop = true;
    taker.join();
    Frame();
    std::vector<std::vector<uint32_t>> seen(10);
    // Only the commands that carry a serial number count. The order is compared within an image
    // and not across images.
    for (const Ran& r : Log.Take())
        if (r.Type == DICT_FillRect || r.Type == DICT_SetPixel)
            for (int k = 0; k < 10; ++k)
                if (images[k].GetPtr() == r.Image) seen[k].push_back(r.Value);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(seen[k], expected[k]) << k;
}

// The pixels of a run with captures on the render thread and reads waiting for it equal those of
// the same operations run on one thread: no command lost, doubled or run out of order against the
// images it reads. Only commands the CPU runs, so that every one changes pixels here.
TEST_F(DrawableImageTest, ConcurrentOperationsGiveTheSingleThreadedPixels)
{
    // One call with all its arguments, kept so that the very same sequence can be run again on one
    // thread.
    struct Op
    {
        unsigned Kind, Image;
        int32_t X, Y;
        uint32_t A, B;
    };
    constexpr unsigned Count = 6;
    auto apply = [](std::vector<Ptr<DrawableImage>>& images, const Op& op)
    {
        DrawableImage* image = images[op.Image].GetPtr();
        DrawableImage* other = images[(op.Image + 1) % Count].GetPtr();
        switch (op.Kind)
        {
        case 0:
            image->SetPixel32(op.X, op.Y, op.A);
            break;
        case 1:
            image->FloodFill(op.X, op.Y, op.A);
            break;
        case 2:
            // The source rectangle spans 5 by 5 pixels around (X, Y) and may hang over the edge:
            // for X = 0 it runs from -2 to 3.
            image->Threshold(other, {op.X - 2, op.Y - 2, op.X + 3, op.Y + 3}, op.Y, op.X, op.B % 6, op.A,
                             op.B, 0xFF00FF00u, op.B & 1);
            break;
        case 3:
            // Targets start between -4 and 3, so part of the copy may fall outside, and up to 69
            // pixels are asked for where the image has 64.
            image->PixelDissolve(other, {0, 0, 8, 8}, op.X - 4, op.Y - 4, op.A, op.B % 70, 0);
            break;
        case 4:
            image->Noise(op.A, 0, 255, 1 + op.B % 15, false);
            // The channel mask lies between 1 and 15, so at least one channel is written.
            break;
        default:
            image->GetPixel32(op.X, op.Y);
            break;
        }
    };
    auto pixels = [](std::vector<Ptr<DrawableImage>>& images)
    {
        // One sink for all images, so the result is their pixels one image after another, 64 each.
        struct Sink final : DrawablePixelSink
        {
            std::vector<uint32_t> Got;
            void Append(uint32_t c) override { Got.push_back(c); }
        } sink;
        for (auto& image : images)
            EXPECT_TRUE(image->GetPixels(&sink, {0, 0, 8, 8}));
        return sink.Got;
    };

    std::vector<Ptr<DrawableImage>> images;
    for (unsigned i = 0; i < Count; ++i)
        images.push_back(Make(8, 8, true, 0x11000000u * i));
    Frame();
    std::atomic<bool> stop{false};
    std::thread taker(
        [&]
        {
            while (!stop.load())
                Render->TakeCaptures(*Movie);
        });
    std::mt19937 rng(11);
    std::vector<Op> log;
    for (int step = 0; step < 3000; ++step)
    {
        // Captures are left out of the log on purpose: when they happen must make no difference to
        // the pixels.
        if (rng() % 10 == 0)
        {
            Movie->Capture();
            continue;
        }
        // The braces fix the order of the random draws from left to right, so the sequence for the
        // seed is the same with each compiler.
        const Op op{unsigned(rng() % 12), unsigned(rng() % Count), int32_t(rng() % 8),
                    int32_t(rng() % 8),   uint32_t(rng()),         uint32_t(rng())};
        // Mostly pixel writes; the slow whole-image ones now and then.
        const Op used{op.Kind < 5 ? op.Kind : op.Kind < 9 ? 0u : op.Kind == 9 ? 1u : 5u,
                      op.Image,
                      op.X,
                      op.Y,
                      op.A,
                      op.B};
        // Drops about seven of eight noise calls. They are skipped before being applied or logged,
        // so the replay does not see them either.
        if (used.Kind == 4 && rng() % 8) continue;
        apply(images, used);
        log.push_back(used);
    }
    stop = true;
    taker.join();
    Frame();
    const std::vector<uint32_t> threaded = pixels(images);
    int changed = 0;
    // Each image starts in its own colour: pixel 130 belongs to image 130 / 64 = 2, which began as
    // 0x22000000.
    for (size_t i = 0; i < threaded.size(); ++i)
        changed += threaded[i] != 0x11000000u * uint32_t(i / 64);
    // Without this the comparison below could pass with two runs that both did nothing.
    EXPECT_GT(changed, 100) << "the operations must have reached the pixels";

    LsTest::CpuTextureManager manager;
    DrawableImageOverrides overrides;
    overrides.pTextureManager = &manager;
    Ptr<DrawableImageContext> alone;
    // Neither movie nor render thread: the commands run on the calling thread with the manager
    // from the overrides, which is declared first and so outlives the context.
    alone.Adopt(new DrawableImageContext(nullptr, nullptr, overrides));
    std::vector<Ptr<DrawableImage>> replay;
    for (unsigned i = 0; i < Count; ++i)
    {
        Ptr<DrawableImage> image;
        image.Adopt(new DrawableImage(Image_R8G8B8A8, {8, 8}, true, 0x11000000u * i, alone.GetPtr()));
        replay.push_back(image);
    }
    for (const Op& op : log)
        apply(replay, op);
    EXPECT_EQ(pixels(replay), threaded);
    // The context is shut down while its images are alive, then the images go, and the context and
    // its manager last.
    alone->OnShutdown(true);
    replay.clear();
    alone.Clear();
}

// Long runs of single-pixel calls are served from a copy the movie thread keeps (no observer here: an
// observer turns the copies off). What scripts see must not change.
std::vector<uint32_t> AllPixels(DrawableImage* image)
{
    struct Sink final : DrawablePixelSink
    {
        std::vector<uint32_t> Got;
        void Append(uint32_t c) override { Got.push_back(c); }
    } sink;
    const ImageSize s = image->GetSize();
    // Reads through the image's own command path, so all earlier writes to it are in the result,
    // row by row from the top left.
    EXPECT_TRUE(image->GetPixels(&sink, {0, 0, int32_t(s.Width), int32_t(s.Height)}));
    return sink.Got;
}

TEST_F(DrawableImageTest, PixelRunsKeepTheirOrderWithOtherCommandsAndHolders)
{
    // With the fixture's observer no pixel copy would be made, and the test would pass without
    // trying one.
    Context->GetQueue()->SetExecuteObserver(nullptr, nullptr);
    Ptr<DrawableImage> a = Make(8, 8), b = Make(8, 8);
    MapByReading(a.GetPtr());
    // The expected pixels, kept in step with every write: pixel (x, y) is at y * 8 + x.
    std::vector<uint32_t> want(64, 0);
    auto set = [&](int32_t x, int32_t y, uint32_t c)
    {
        a->SetPixel32(x, y, c);
        want[size_t(y) * 8 + size_t(x)] = c;
    };
    // Past the run that makes the copy: every write reads back at once.
    for (uint32_t i = 0; i < 200; ++i)
    {
        set(int32_t(i % 8), int32_t(i / 8 % 8), 0x80000000u | i);
        // Reads back inside the run, so the answer must be right both before the copy exists and
        // once it is in use.
        ASSERT_EQ(a->GetPixel32(int32_t(i % 8), int32_t(i / 8 % 8)), 0x80000000u | i);
    }
    a->SetPixel(1, 1, 0x00ABCDEFu); // keeps its alpha
    // Index 9 is pixel (1, 1). Its last write in the loop was i = 137, leaving 0x80000089, and
    // with the old alpha kept it becomes 0x80ABCDEF.
    want[9] = (want[9] & 0xFF000000u) | 0x00ABCDEFu;
    EXPECT_EQ(a->GetPixel32(1, 1), want[9]);

    // A command of another image reading this one (a threshold no pixel passes copies the source) sees
    // the writes before it, not those after it.
    b->Threshold(a.GetPtr(), {0, 0, 8, 8}, 0, 0, 0, 0, 0, 0xFFFFFFFFu, true);
    // The state at the time of the threshold. The writes that follow change a and want, but must
    // not reach b.
    const std::vector<uint32_t> copied = want;
    for (uint32_t i = 0; i < 200; ++i)
        set(int32_t(i % 8), int32_t(i / 8 % 8), 0x40000000u | i);
    EXPECT_EQ(AllPixels(b.GetPtr()), copied);

    // A second holder, then this image's own command after more writes: in call order.
    Ptr<DrawableImage> holder = a;
    for (uint32_t i = 0; i < 100; ++i)
        set(int32_t(i % 8), 2, 0x20000000u | i);
    a->FloodFill(1, 3, 0xFF00FF00u); // every pixel differs from its neighbours: this one alone
    want[25] = 0xFF00FF00u;
    set(0, 3, 0xFF0000FFu);
    EXPECT_EQ(AllPixels(a.GetPtr()), want);

    // Captures write the copy back: the render thread's upload sees it.
    holder.Clear();
    // The image has a single holder again. Columns repeat every 8 and rows every 5 steps, so 300
    // writes go over the 40 pixels of the first five rows several times.
    for (uint32_t i = 0; i < 300; ++i)
        set(int32_t(i % 8), int32_t(i % 5), 0x10000000u | i);
    Frame();
    Frame();
    EXPECT_EQ(AllPixels(a.GetPtr()), want);
}

TEST_F(DrawableImageTest, PixelRunsOnAnOpaqueImageKeepItOpaque)
{
    // The copy serves what the commands give: an opaque image's writes read back with alpha 255,
    // before the copy is made, from it and after it is written back.
    Context->GetQueue()->SetExecuteObserver(nullptr, nullptr);
    Ptr<DrawableImage> image = Make(8, 8, false);
    MapByReading(image.GetPtr());
    // The fill of 0 was made opaque on creation, so untouched pixels read as black with alpha 255.
    std::vector<uint32_t> want(64, 0xFF000000u);
    for (uint32_t i = 0; i < 200; ++i)
    {
        const int32_t x = int32_t(i % 8), y = int32_t(i / 8 % 8);
        const uint32_t alphas[] = {0x00000000u, 0x7F000000u, 0xFF000000u};
        // Goes through alphas of 0, 127 and 255, all of which must read back as 255. The colour
        // part stays below 2^24 even for i = 199, so it does not spill into the alpha byte.
        image->SetPixel32(x, y, alphas[i % 3] | (i * 0x010203u));
        want[i % 64] = 0xFF000000u | (i * 0x010203u);
        ASSERT_EQ(image->GetPixel32(x, y), want[i % 64]) << i;
    }
    image->SetPixel(2, 2, 0x00ABCDEFu);
    // Index 18 is pixel (2, 2); the colour is replaced and the alpha stays at 255.
    want[18] = 0xFFABCDEFu;
    EXPECT_EQ(AllPixels(image.GetPtr()), want);
}

TEST_F(DrawableImageTest, ACaptureWritesAPixelCopyBackWithoutWaitingForTheRenderThread)
{
    // The render thread may be waiting for the movie context that a capture holds: the write-back of
    // a copy whose image is not free (another holder) is recorded, not waited for.
    Context->GetQueue()->SetExecuteObserver(nullptr, nullptr);
    Ptr<DrawableImage> image = Make(8, 8);
    MapByReading(image.GetPtr());
    std::vector<uint32_t> want(64, 0);
    for (uint32_t i = 0; i < 200; ++i)
    {
        image->SetPixel32(int32_t(i % 8), int32_t(i / 8 % 8), 0x80000000u | i);
        want[i % 64] = 0x80000000u | i;
    }
    // The second reference makes the image count as shared, so the copy can't be written back at
    // once on this thread.
    Ptr<DrawableImage> holder = image;
    // The render thread stays busy until released; a watchdog releases it if the capture waits.
    std::atomic<bool> entered{false}, released{false}, captured{false}, timedOut{false};
    std::thread blocker(
        [&]
        {
            Render->RunOnWorker(
                [&]
                {
                    entered = true;
                    while (!released.load())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
        });
    while (!entered.load())
        std::this_thread::yield();
    std::thread watchdog(
        [&]
        {
            // Gives the capture about five seconds. Should it hang, the watchdog frees the worker
            // anyway, so the test fails with a message and does not block forever.
            for (int i = 0; i < 500 && !captured.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!captured.load()) timedOut = true;
            // Set in the good case too: it is also what ends the blocking job once the capture has
            // returned.
            released = true;
        });
    Movie->Capture(); // on the context's own thread
    captured = true;
    watchdog.join();
    blocker.join();
    EXPECT_FALSE(timedOut.load()) << "the capture waited for the render thread";
    holder.Clear();
    // The recorded write-back runs here, and the pixels must then match every write made before
    // the capture.
    Frame();
    EXPECT_EQ(AllPixels(image.GetPtr()), want);
}

TEST_F(DrawableImageTest, PixelRunsUnderCapturesGiveThePixelsOfAnObservedRun)
{
    Context->GetQueue()->SetExecuteObserver(nullptr, nullptr);
    struct Op
    {
        unsigned Kind, Image;
        int32_t X, Y;
        uint32_t A;
    };
    constexpr unsigned Count = 3;
    auto apply = [](std::vector<Ptr<DrawableImage>>& images, const Op& op)
    {
        DrawableImage* image = images[op.Image].GetPtr();
        switch (op.Kind)
        {
        case 0:
            image->FloodFill(op.X, op.Y, op.A);
            break;
        case 1:
            // The 5 by 5 block is placed at up to (11, 11) on a 12 by 12 image, so it often hangs
            // over the edge and only part of it lands.
            image->Threshold(images[(op.Image + 1) % Count].GetPtr(), {0, 0, 5, 5}, op.X, op.Y, 0, 0, 0,
                             0xFFFFFFFFu, true);
            break;
        case 2:
            image->SetPixel(op.X, op.Y, op.A);
            break;
        case 3:
            image->GetPixel32(op.X, op.Y);
            break;
        default:
            image->SetPixel32(op.X, op.Y, op.A);
            break;
        }
    };
    std::vector<Ptr<DrawableImage>> images;
    for (unsigned i = 0; i < Count; ++i)
        images.push_back(Make(12, 12, true, 0x22000000u * i));
    Frame();
    std::atomic<bool> stop{false};
    std::thread taker(
        [&]
        {
            while (!stop.load())
                Render->TakeCaptures(*Movie);
        });
    std::mt19937 rng(23);
    std::vector<Op> log;
    for (int step = 0; step < 6000; ++step)
    {
        // Captures come about once in 200 steps, which leaves runs of pixel calls long enough for
        // copies to be made between them.
        if (rng() % 200 == 0)
        {
            Movie->Capture();
            continue;
        }
        // Mostly pixel calls, in runs on one image.
        const unsigned kind = rng() % 100;
        // Out of 100 draws 2 are flood fills, 2 thresholds, 6 SetPixel, 20 reads and 70
        // SetPixel32. The image changes only every 500 steps, so calls gather on one image at a
        // time.
        const Op op{kind < 2    ? 0u
                    : kind < 4  ? 1u
                    : kind < 10 ? 2u
                    : kind < 30 ? 3u
                                : 4u,
                    unsigned(step / 500 % Count), int32_t(rng() % 12), int32_t(rng() % 12), uint32_t(rng())};
        apply(images, op);
        log.push_back(op);
    }
    stop = true;
    taker.join();
    Frame();
    std::vector<uint32_t> threaded;
    for (auto& image : images)
    {
        const auto p = AllPixels(image.GetPtr());
        threaded.insert(threaded.end(), p.begin(), p.end());
    }

    // The same calls where they run on the calling thread: with an observer, which runs every one of
    // them as a command, and without (copies made from unmapped images too).
    auto replay = [&](bool observed)
    {
        LsTest::CpuTextureManager manager;
        DrawableImageOverrides overrides;
        overrides.pTextureManager = &manager;
        Ptr<DrawableImageContext> alone;
        alone.Adopt(new DrawableImageContext(nullptr, nullptr, overrides));
        RunLog runs;
        // The observer turns the pixel copies off, so this replay gives the reference result with
        // each call run as a command.
        if (observed) alone->GetQueue()->SetExecuteObserver(&RunLog::Observe, &runs);
        std::vector<Ptr<DrawableImage>> replayed;
        for (unsigned i = 0; i < Count; ++i)
        {
            Ptr<DrawableImage> image;
            image.Adopt(new DrawableImage(Image_R8G8B8A8, {12, 12}, true, 0x22000000u * i, alone.GetPtr()));
            replayed.push_back(image);
        }
        for (const Op& op : log)
            apply(replayed, op);
        std::vector<uint32_t> out;
        for (auto& image : replayed)
        {
            const auto p = AllPixels(image.GetPtr());
            out.insert(out.end(), p.begin(), p.end());
        }
        // Everything that uses the local manager is let go before the lambda returns and destroys
        // it.
        alone->OnShutdown(true);
        replayed.clear();
        alone.Clear();
        return out;
    };
    const std::vector<uint32_t> expected = replay(true);
    EXPECT_EQ(threaded, expected);
    // The same single-threaded calls with copies allowed. If this fails as well as the check
    // above, the copies are at fault and not the threads.
    EXPECT_EQ(replay(false), expected);
}

// Shuts the movie down while another thread is still taking its captures and fills are submitted
// and recorded. It must neither hang nor touch anything already gone.
TEST_F(DrawableImageTest, MovieDyingMidRunShutsDownCleanly)
{
    std::vector<Ptr<DrawableImage>> images;
    for (int i = 0; i < 4; ++i)
        images.push_back(Make(8, 8));
    std::atomic<bool> stop{false};
    std::thread taker(
        [&]
        {
            while (!stop.load())
                Render->TakeCaptures(*Movie);
        });
    for (int i = 0; i < 200; ++i)
    {
        images[i % 4]->FillRect({0, 0, 1, 1}, uint32_t(i));
        // Captures at i = 0, 17, 34 and so on, so the shutdown finds some fills not yet submitted.
        if (i % 17 == 0) Movie->Capture();
    }
    Movie->Shutdown(true);
    // The taker uses the movie, so it is joined before TearDown destroys it.
    stop = true;
    taker.join();
    EXPECT_EQ(Context->GetQueue(), nullptr);
    // The images outlive the queue here, so letting go of them must work without it. Clearing the
    // context makes TearDown skip a second shutdown.
    images.clear();
    Context.Clear();
}

// Checks the counter that TearDown relies on in every other test: a HAL call from this thread adds
// one, the same call made on the worker adds none.
TEST_F(DrawableCommands, RecordingHALCountsCallsOffTheManagersThread)
{
    RenderThread render;
    render.Hal->EndFrame(); // from this thread, not the render thread
    // Reads and resets the counter in one step, so the check at the end starts again from 0.
    EXPECT_EQ(render.Hal->OffThreadCalls.exchange(0), 1);
    render.RunOnWorker([&] { render.Hal->EndFrame(); });
    EXPECT_EQ(render.Hal->OffThreadCalls.load(), 0);
}

} // namespace
