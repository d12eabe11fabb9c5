// test-options: noleakcheck
// (Mesa's llvmpipe keeps two small per-thread blocks of a thread that made a context current; their
// allocation stacks run through JIT code, so no suppression can name them.)
// End to end on a real window: SDL's offscreen driver (or X11 under Xvfb when SDL_VIDEODRIVER says so)
// gives the window a GL context; the render thread runs on its own thread, draws a frame that clears to
// the background colour and presents, and a screenshot of the window's buffer shows that colour.
#include "platform/DeviceWindow.h"
#include "platform/GraphicsDeviceD3D11.h"
#include "platform/PlayerRenderThread.h"
#include "port/window/Window.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/StrictTest.h"
#include "tests/platform/WindowTestSupport.h"

#include <unistd.h>

#include <cstdlib>

using namespace Lodestone;
using namespace Lodestone::Platform;

namespace
{

class RenderWindow : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
        std::string error;
        if (!port::window::initVideo(&error)) LS_SKIP_MISSING("no video: " << error);
        port::window::WindowOptions options;
        options.Title = "render test";
        options.Width = 160;
        options.Height = 120;
        static LsTest::NullWindowListener listener;
        Native = port::window::Window::create(options, &listener, &error);
        if (!Native) LS_SKIP_MISSING("no window: " << error);
        char tmpl[] = "/tmp/ls-window-XXXXXX";
        Dir = mkdtemp(tmpl);
        OldDir = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(Dir.c_str()), 0);
    }
    void TearDown() override
    {
        delete Native;
        port::window::shutdownVideo();
        if (OldDir)
        {
            (void)!chdir(OldDir);
            free(OldDir);
            std::system(("rm -rf '" + Dir + "'").c_str());
        }
        KernelFixture::TearDown();
    }

    port::window::Window* Native = nullptr;
    std::string Dir;
    char* OldDir = nullptr;
};

TEST_F(RenderWindow, FramesClearToTheBackgroundAndScreenshotsShowIt)
{
    LsTest::DesktopWindow window(Native);
    window.Config.Flags = View_SizeSet;
    window.Config.Width = 160;
    window.Config.Height = 120;
    Ptr<PlayerRenderThread> thread;
    thread.Adopt(new PlayerRenderThread(RenderHALThread::Threading_Multi));
    auto* device = new GraphicsDeviceD3D11(thread.GetPtr());
    GraphicsDeviceD3D11* holder = device;
    thread->SetDeviceHolder(&holder);
    ASSERT_TRUE(thread->Start());

    testing::internal::CaptureStdout();
    const bool ok = thread->InitGraphicsBlocking(window.Config, &window, thread->GetRenderThreadId());
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << log;
    thread->PushSetBackgroundColor(Render::Color(0xFF2040C0));
    for (int i = 0; i < 3; ++i)
        thread->PushCommandNoWait(RTCommandMF0<RenderThread>(thread.GetPtr(), &RenderThread::DrawFrame));
    ASSERT_TRUE(thread->QueueScreenshot(String("shots/window")));
    EXPECT_EQ(thread->GetDeviceStatus(), 0u);

    ASSERT_NO_FATAL_FAILURE(LsTest::ExpectSolidPng(Dir + "/shots/window.png", 160, 120, 0x20, 0x40, 0xC0));

    thread->ShutdownGraphicsBlocking();
    EXPECT_TRUE(thread->Stop());
    thread->Wait(WaitForever);
    delete device;
}

} // namespace
