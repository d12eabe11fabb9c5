// test-options: noleakcheck
// (Mesa's llvmpipe keeps two small per-thread blocks of a thread that made a context current; their
// allocation stacks run through JIT code, so no suppression can name them.)
// The player's screenshot end to end: a real device on SDL's offscreen window (or X11 under Xvfb when
// SDL_VIDEODRIVER says so), frames drawn by the render thread on its own thread, and the picture written
// as a PNG file into a temporary folder.
#include "platform/DeviceWindow.h"
#include "platform/GraphicsDeviceD3D11.h"
#include "platform/PlayerRenderThread.h"
#include "port/window/Window.h"
#include "tests/app/PlayerFakes.h"
#include "tests/kernel/StrictTest.h"
#include "tests/platform/WindowTestSupport.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace PlayerTesting;
using namespace Lodestone::Platform;

namespace
{

class PlayerScreenshot : public Player
{
protected:
    void SetUp() override
    {
        Player::SetUp();
        if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
        std::string error;
        if (!port::window::initVideo(&error)) LS_SKIP_MISSING("no video: " << error);
        port::window::WindowOptions options;
        options.Title = "player screenshot test";
        options.Width = 96;
        options.Height = 64;
        static LsTest::NullWindowListener listener;
        Native = port::window::Window::create(options, &listener, &error);
        if (!Native) LS_SKIP_MISSING("no window: " << error);
        char tmpl[] = "/tmp/ls-player-shot-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Dir = tmpl;
    }
    void TearDown() override
    {
        App.reset(); // stops the render thread, which shuts the graphics down first
        delete Device;
        delete Native;
        port::window::shutdownVideo();
        if (!Dir.empty()) std::filesystem::remove_all(Dir);
        Player::TearDown();
    }

    port::window::Window* Native = nullptr;
    GraphicsDeviceD3D11* Device = nullptr;
    GraphicsDeviceD3D11* Holder = nullptr;
    std::string Dir;
};

TEST_F(PlayerScreenshot, IsAPngOfTheDrawnFrame)
{
    LsTest::DesktopWindow window(Native);
    window.Config.Flags = View_SizeSet;
    window.Config.Width = 96;
    window.Config.Height = 64;
    auto* thread = new PlayerRenderThread(RenderHALThread::Threading_Multi);
    App->AttachRenderThread(thread);
    thread->Release(); // the player holds it now
    Device = new GraphicsDeviceD3D11(thread);
    Holder = Device;
    thread->SetDeviceHolder(&Holder);
    ASSERT_TRUE(thread->Start());
    testing::internal::CaptureStdout();
    const bool ok = thread->InitGraphicsBlocking(window.Config, &window, thread->GetRenderThreadId());
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << log;

    App->RealHandOff = true;
    App->SetMovie(App->mainMovie, "main");
    thread->PushSetBackgroundColor(Lodestone::Render::Color(0xFF30A050));
    App->OnFrameUpdate(false);
    const std::string shot = Dir + "/shots/player";
    ASSERT_TRUE(App->TakeScreenshot(shot.c_str()));

    ASSERT_NO_FATAL_FAILURE(LsTest::ExpectSolidPng(shot + ".png", 96, 64, 0x30, 0xA0, 0x50));
    App->OnFrameUpdate(false); // the draw after the picture is waited for like any other
}

} // namespace
