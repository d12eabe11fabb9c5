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

#include <png.h>
#include <unistd.h>

#include <cstdlib>

using namespace Lodestone;
using namespace Lodestone::Platform;

namespace
{

// CI sets LS_TEST_STRICT=1: there a missing dependency fails the test instead of skipping it.
#define LS_SKIP_MISSING(what)                                                                                \
    do                                                                                                       \
    {                                                                                                        \
        const char* strictEnv = std::getenv("LS_TEST_STRICT");                                               \
        if (strictEnv && std::string(strictEnv) == "1") FAIL() << what;                                      \
        GTEST_SKIP() << what;                                                                                \
    } while (0)

class NullListener final : public port::window::WindowListener
{
public:
    void onClose() override {}
    void onSize(int32_t, int32_t) override {}
    void onSizeMove(bool) override {}
    void onFocus(bool, uint8_t) override {}
    void onRepaint() override {}
    void onKey(uint32_t, uint32_t, bool, uint8_t) override {}
    bool onInputMethod(const port::window::Message&) override { return false; }
    void onMouseMove(int32_t, int32_t, uint8_t) override {}
    void onMouseButton(uint32_t, bool, int32_t, int32_t, uint8_t) override {}
    void onMouseWheel(float, int32_t, int32_t, uint8_t) override {}
    void onPointerOverClient(bool) override {}
    void onDropFile(const char*) override {}
    void onClipboardText(const char16_t*) override {}
};

class DesktopWindow final : public Device::Window
{
public:
    explicit DesktopWindow(port::window::Window* w) : W(w) {}
    void* GetWindowHandle() override { return W->nativeHandle(); }
    void GetWindowConfig(ViewConfig* config) override { *config = Config; }
    void ConfigureWindow(const ViewConfig& config) override { Config = config; }
    port::window::Window* W;
    ViewConfig Config;
};

class RenderWindow : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
        std::string error;
        if (!port::window::initVideo(&error)) LS_SKIP_MISSING("no video: " << error);
        port::window::WindowSpec spec;
        spec.Title = "render test";
        spec.Width = 160;
        spec.Height = 120;
        static NullListener listener;
        Native = port::window::Window::create(spec, &listener, &error);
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
    DesktopWindow window(Native);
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

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (Dir + "/shots/window.png").c_str()));
    EXPECT_EQ(image.width, 160u);
    EXPECT_EQ(image.height, 120u);
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
    for (size_t i = 0; i < px.size(); i += 4)
    {
        ASSERT_EQ(px[i], 0x20);
        ASSERT_EQ(px[i + 1], 0x40);
        ASSERT_EQ(px[i + 2], 0xC0);
    }

    thread->ShutdownGraphicsBlocking();
    EXPECT_TRUE(thread->Stop());
    thread->Wait(WaitForever);
    delete device;
}

} // namespace
