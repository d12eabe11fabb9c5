// The render thread with a recording HAL on the record backend, single-threaded so each command runs
// at once: category order, replacement, viewport wrapping, device status, the software cursor.
#include "platform/DeviceWindow.h"
#include "platform/GraphicsDeviceD3D11.h"
#include "platform/PlayerRenderThread.h"
#include "port/gpu/Record.h"
#include "port/sys/Thread.h"
#include "render/RecordingHAL.h"
#include "tests/kernel/KernelFixture.h"

#include <algorithm>

using namespace Lodestone;
using namespace Lodestone::Platform;
using Render::ContextImpl::Context;

namespace
{

// Drives a render thread object through whole frames on the test's own thread and compares the
// text lines logged by the HAL and the GPU backend. A test builds named trees, hands them over by
// a push or a direct set, then draws a frame and reads the lines that frame left behind. The lines
// are taken out as they are read, so set-up noise has to be drained before a test begins. Since
// commands run inline, results can be checked as soon as a call returns.
class HeadlessWindow final : public Device::Window
{
public:
    void* GetWindowHandle() override { return nullptr; }
    void GetWindowConfig(ViewConfig* config) override { *config = Config; }
    void ConfigureWindow(const ViewConfig& config) override { Config = config; }
    ViewConfig Config;
};

// The thread class is a parameter so that the plain and the player render thread share one set-up.
// The fixture owns the device and the movies through raw pointers, which makes the order in
// TearDown matter.
template <class ThreadType>
class RenderFixture : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        port::gpu::setBackend(port::gpu::Backend::Record);
        port::gpu::setRecordSettings(port::gpu::RecordSettings::Default());
        Window.Config.Flags = View_SizeSet;
        Window.Config.Width = 320;
        Window.Config.Height = 200;
        // With the single-threaded flag and the current thread registered as the render thread on
        // the next line, commands run inside the call that pushes them.
        Thread.Adopt(new ThreadType(RenderHALThread::Threading_Single));
        Thread->SetRenderThreadId(port::sys::currentThreadId());
        Hal = new Render::RecordingHAL(Thread.GetPtr());
        Device = new GraphicsDeviceD3D11(Thread.GetPtr(), Hal);
        // Drops the creating reference. The device keeps the HAL alive from here on, so the raw
        // Hal pointer is usable only while the device exists.
        Hal->Release();
        Holder = Device;
        // The thread receives the address of the Holder member, not the device itself, so the
        // member has to outlive the thread's use of it.
        Thread->SetDeviceHolder(&Holder);
        ASSERT_TRUE(Thread->InitGraphicsBlocking(Window.Config, &Window, port::sys::currentThreadId()));
        Thread->PushSetBackgroundColor(Render::Color(0xFF336699));
        // Discards what initialisation and the colour change logged. Tests compare first lines and
        // exact lists, which leftovers would spoil.
        Hal->TakeLines();
        port::gpu::clearRecordLog();
    }
    void TearDown() override
    {
        // Each movie destroys its tree, then its context.
        for (auto& m : Movies)
        {
            m.Root->Release();
            delete m.Ctx;
        }
        // The thread is stopped and let go while the device it was given still exists; the device
        // is deleted only afterwards.
        Thread->Stop();
        Thread.Clear();
        delete Device;
        port::gpu::setBackend(port::gpu::Backend::Gl);
        KernelFixture::TearDown();
    }

    // A captured tree named name; with a viewport of its own when ownViewport.
    RenderThread::DisplayHandleType Tree(const char* name, bool ownViewport = false, bool capture = true)
    {
        auto* context = new Context;
        Render::TreeRoot* root = context->CreateTreeRoot();
        Hal->NameTree(root, name);
        // A zero-sized viewport: the tree has none of its own.
        root->SetViewport(ownViewport ? Render::Viewport(320, 200, 10, 10, 100, 100) : Render::Viewport());
        if (capture) context->Capture();
        // The fixture keeps both raw pointers for TearDown, so a test may drop the returned handle
        // without losing the tree.
        Movies.push_back({context, root});
        return RenderThread::DisplayHandleType(root);
    }
    std::vector<std::string> Frame()
    {
        Thread->DrawFrame();
        return Hal->TakeLines();
    }
    // Keeps the names of drawn trees, in drawing order. The search is pinned to position 0, so
    // "BeginDisplay ..." does not match although it contains the prefix; "Display own" gives "own"
    // once the 8 prefix characters are cut.
    static std::vector<std::string> Displays(const std::vector<std::string>& lines)
    {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind("Display ", 0) == 0) out.push_back(l.substr(8));
        return out;
    }

    HeadlessWindow Window;
    Ptr<ThreadType> Thread;
    Render::RecordingHAL* Hal = nullptr;
    GraphicsDeviceD3D11* Device = nullptr;
    GraphicsDeviceD3D11* Holder = nullptr;
    struct Movie
    {
        Context* Ctx;
        Render::TreeRoot* Root;
    };
    std::vector<Movie> Movies;
};

using RenderThreadTest = RenderFixture<RenderThread>;
using PlayerRenderThreadTest = RenderFixture<PlayerRenderThread>;

TEST_F(RenderThreadTest, ClearsDrawsCategoriesInOrderAndPresents)
{
    // Pushed in a different order from the one expected, so the result cannot come from the order
    // of the pushes.
    Thread->PushSetDisplayHandle(Tree("top"), Render::ContextImpl::DHCAT_Top);
    Thread->PushSetDisplayHandle(Tree("normal"), Render::ContextImpl::DHCAT_Normal);
    Thread->PushSetDisplayHandle(Tree("overlay"), Render::ContextImpl::DHCAT_Overlay);
    const auto lines = Frame();
    EXPECT_EQ(Displays(lines), (std::vector<std::string>{"normal", "overlay", "top"}));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "BeginFrame");
    EXPECT_EQ(lines[1], "BeginScene");
    EXPECT_EQ(lines[2], "BeginDisplay bg=00000000 vp=0,0,320x200 buffer=320x200 flags=0x100");
    EXPECT_EQ(lines.back(), "EndFrame");
    const auto gpu = port::gpu::recordLog();
    ASSERT_GE(gpu.size(), 2u);
    // The search for a space starts at index 25, past the head of the line, which leaves the four
    // colour values. The fixture's 0xFF336699 gives 0x33 = 51, and 51/255 = 0.200; likewise
    // 102/255 = 0.400, 153/255 = 0.600 and alpha 255/255 = 1.000.
    EXPECT_EQ(gpu[0].substr(gpu[0].find(' ', 25)), " 0.200 0.400 0.600 1.000");
    EXPECT_EQ(gpu.back(), "present 0 0");
    // A zero timeout only polls: the frame must have signalled the event already.
    EXPECT_TRUE(Thread->GetFrameEvent().Wait(0));
}

TEST_F(RenderThreadTest, APushIntoTheSameCategoryReplaces)
{
    auto first = Tree("first");
    Thread->PushSetDisplayHandle(first, Render::ContextImpl::DHCAT_Normal);
    Thread->PushSetDisplayHandle(Tree("second"), Render::ContextImpl::DHCAT_Normal);
    EXPECT_EQ(Displays(Frame()), std::vector<std::string>{"second"});
    EXPECT_EQ(first.GetRecordRefCount(), 1); // this handle's alone: the entry let go
    // Removal goes by tree, not by category alone: naming a tree that was not pushed leaves
    // "second" in place.
    Thread->PushRemoveDisplayHandle(Tree("unknown"), Render::ContextImpl::DHCAT_Normal);
    EXPECT_EQ(Displays(Frame()), std::vector<std::string>{"second"});
}

TEST_F(RenderThreadTest, WrapsOnlyTreesWithoutTheirOwnViewportAndSkipsUncaptured)
{
    // Unlike the pushes above, these direct calls pass false and add to the category, so "plain"
    // and "own" both stay in it.
    Thread->SetDisplayHandle(Tree("plain"), Render::ContextImpl::DHCAT_Normal, false, nullptr, nullptr);
    Thread->SetDisplayHandle(Tree("own", true), Render::ContextImpl::DHCAT_Normal, false, nullptr, nullptr);
    Thread->SetDisplayHandle(Tree("never", false, false), Render::ContextImpl::DHCAT_Normal, false, nullptr,
                             nullptr);
    const auto lines = Frame();
    EXPECT_EQ(Displays(lines), (std::vector<std::string>{"plain", "own"}));
    const auto own = std::find(lines.begin(), lines.end(), "Display own");
    ASSERT_NE(own, lines.end());
    EXPECT_EQ(*(own - 1), "EndDisplay"); // the plain tree's wrapper closed before
    EXPECT_EQ(*(own + 1), "EndScene");   // and nothing wraps this one
}

TEST_F(RenderThreadTest, ADeviceThatIsNotReadyDrawsNothing)
{
    Thread->PushSetDisplayHandle(Tree("tree"), Render::ContextImpl::DHCAT_Normal);
    port::gpu::setRecordFailures(port::gpu::RecordFail_ResizeBuffers);
    ViewConfig next = Window.Config;
    next.Width = 640;
    EXPECT_FALSE(Thread->ReconfigureGraphicsBlocking(next));
    // The failure is lifted before the frame, so the empty result comes from the device's state
    // and not from a call failing during the frame.
    port::gpu::setRecordFailures(0);
    Hal->TakeLines();
    port::gpu::clearRecordLog();
    // Earlier frames or set-up may have left the event signalled. Resetting it makes the later
    // poll prove that this undrawn frame signals too, so a waiter is not left hanging.
    Thread->GetFrameEvent().ResetEvent();
    Movies.back().Ctx->Capture();
    EXPECT_TRUE(Frame().empty());
    // Not drawn, yet taken: snapshots do not pile up while the device is away.
    EXPECT_EQ(Movies.back().Ctx->GetCapturedCount(), 0u);
    EXPECT_TRUE(port::gpu::recordLog().empty());
    EXPECT_TRUE(Thread->GetFrameEvent().Wait(0));
    EXPECT_EQ(Thread->GetDeviceStatus(), 1u);
}

TEST_F(RenderThreadTest, CursorImageIsDrawnOnlyWhenRendererDrawnAndEnabled)
{
    struct Case
    {
        uint8_t RendererDrawn, Enabled;
        uint32_t Type;
        bool Drawn;
    };
    // The order of the cases helps: the first leaves a cursor on show, so the empty second frame
    // proves that disabling removes it.
    for (const Case& c :
         {Case{1, 1, 2, true}, Case{1, 0, 2, false}, Case{0, 1, 2, false}, Case{1, 1, 0, false}})
    {
        // The casts make the uint8_t fields print as numbers rather than characters.
        SCOPED_TRACE(testing::Message() << int(c.RendererDrawn) << int(c.Enabled) << c.Type);
        SystemCursorState state;
        state.CursorType = c.Type;
        state.RendererDrawn = c.RendererDrawn;
        state.Enabled = c.Enabled;
        Thread->SetCursorState(40, 30, state);
        const auto shown = Displays(Frame());
        EXPECT_EQ(shown.size(), c.Drawn ? 1u : 0u);
        if (c.Drawn)
        {
            EXPECT_EQ(shown[0], "cursor-hand");
        }
    }
}

TEST_F(RenderThreadTest, CursorImagesAreGreyOutlinedShapes)
{
    struct Case
    {
        uint32_t Type;
        const char* Name;
        unsigned Paths, Lines;
        float StartX, StartY;
    };
    // Closed outlines end with a line back to the start; the text beam is five open segments.
    for (const Case& c : {Case{1, "cursor-arrow", 1, 7, 0, 0}, Case{2, "cursor-hand", 1, 26, 0, 9},
                          Case{3, "cursor-ibeam", 5, 5, 0, 0}})
    {
        SCOPED_TRACE(c.Name);
        SystemCursorState state;
        state.CursorType = c.Type;
        state.RendererDrawn = 1;
        state.Enabled = 1;
        Thread->SetCursorState(40, 30, state);
        ASSERT_EQ(Displays(Frame()), std::vector<std::string>{c.Name});
        // The HAL remembers the polygon it was last given, so the frame above must be drawn before
        // the shape can be examined.
        ASSERT_TRUE(Hal->LastPolygon);
        const Render::ShapeDataInterface* shape = Hal->LastPolygon->GetShape();
        ASSERT_NE(shape, nullptr);
        Render::FillStyleType fill;
        Render::StrokeStyleType line;
        shape->GetFillStyle(1, &fill);
        shape->GetStrokeStyle(1, &line);
        EXPECT_EQ(fill.Color, 0xFF808080u);
        EXPECT_EQ(line.Width, 1.0f);
        Render::ShapeReadPosition pos;
        pos.Pos = shape->GetStartingPos();
        float start[2], edge[6];
        unsigned styles[3], paths = 0, lines = 0;
        float lastX = 0, lastY = 0;
        // Both readers advance the same position, so a path's edges are read to their end before
        // the next path is asked for. A result other than 1 ends the inner loop; an edge that is
        // not a line would therefore make the count fall short.
        while (shape->ReadPathInfo(&pos, start, styles))
        {
            if (paths++ == 0)
            {
                EXPECT_EQ(start[0], c.StartX);
                EXPECT_EQ(start[1], c.StartY);
            }
            EXPECT_EQ(styles[0], 1u);
            EXPECT_EQ(styles[2], 1u);
            while (shape->ReadEdge(&pos, edge) == 1)
                ++lines, lastX = edge[0], lastY = edge[1];
        }
        EXPECT_EQ(paths, c.Paths);
        EXPECT_EQ(lines, c.Lines);
        // Only the single-path shapes are closed. The hand starts at 0,9, so its 26th line must
        // end at 0,9 again.
        if (c.Paths == 1)
        {
            EXPECT_EQ(lastX, c.StartX);
            EXPECT_EQ(lastY, c.StartY);
        }
    }
}

TEST_F(RenderThreadTest, ParametersReachTheHalAndShutdownDropsTheTrees)
{
    Render::ToleranceParams t;
    t.CurveRecursionLimit = 7;
    Thread->SetToleranceParams(t);
    EXPECT_EQ(Hal->TakeLines(), (std::vector<std::string>{"SetToleranceParams", "OnToleranceChange"}));
    EXPECT_EQ(Hal->LastTolerances.CurveRecursionLimit, 7u);
    EXPECT_EQ(Hal->LastGlyphParams.TextureWidth, 1024);
    auto handle = Tree("tree");
    Thread->PushSetDisplayHandle(handle, Render::ContextImpl::DHCAT_Normal);
    Thread->ShutdownGraphicsBlocking();
    // One reference, the local handle's, shows that the shutdown released the thread's entry.
    EXPECT_EQ(handle.GetRecordRefCount(), 1);
    EXPECT_EQ(Thread->GetDisplayWindowCount(), 0u);
    EXPECT_EQ(Thread->GetHAL(), nullptr);
}

class FlagCommand final : public Render::ThreadCommand
{
public:
    void Execute() override { Ran = true; }
    bool Ran = false;
};

TEST_F(RenderThreadTest, ACommandRefusedAfterTheStopRunsOnTheCaller)
{
    // A waiting context shutdown relies on its command running somewhere.
    Thread->Stop();
    // The test keeps its own counted pointer and queues a second one, so the flag can still be
    // read after the queue has let go of the command.
    Ptr<FlagCommand> cmd;
    cmd.Adopt(new FlagCommand);
    Thread->QueueRenderCommand(Ptr<Render::ThreadCommand>(cmd.GetPtr()));
    EXPECT_TRUE(cmd->Ran);
}

TEST_F(PlayerRenderThreadTest, AppliesTheViewMatrixWithoutWrapping)
{
    Thread->PushSetViewMatrix(Render::Matrix2F::Translation(12, 34));
    Thread->PushSetDisplayHandle(Tree("movie"), Render::ContextImpl::DHCAT_Normal);
    const auto lines = Frame();
    const auto at = std::find(lines.begin(), lines.end(), "Display movie");
    ASSERT_NE(at, lines.end());
    // The tree has no viewport of its own, which the plain render thread would wrap in
    // BeginDisplay. Here the matrix line directly follows BeginScene, so no wrapper was opened.
    EXPECT_EQ(*(at - 1), "SetUserMatrix 12 34");
    EXPECT_EQ(*(at - 2), "BeginScene");
}

} // namespace
