// The graphics device on llvmpipe (EGL surfaceless) and, for injected failures, on the record backend.
#include "platform/GraphicsDeviceD3D11.h"
#include "platform/DeviceWindow.h"
#include "port/gpu/Record.h"
#include "render/RecordingHAL.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/StrictTest.h"

#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Platform;

namespace
{

// A window without a native handle. It returns the last configuration given to it, so settings the
// device writes back are what a later query sees.
class HeadlessWindow final : public Device::Window
{
public:
    void* GetWindowHandle() override { return nullptr; }
    void GetWindowConfig(ViewConfig* config) override { *config = Config; }
    void ConfigureWindow(const ViewConfig& config) override { Config = config; }
    ViewConfig Config;
};

// Splits captured output into lines and drops the empty ones, so that indices count only real
// messages.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

// Compares whole lines, not parts of them: a message with extra text before or after it does not
// match.
bool contains(const std::vector<std::string>& all, const std::string& line)
{
    for (const auto& l : all)
        if (l == line) return true;
    return false;
}

// Runs each test in its own temporary working folder, because screenshots with relative names land
// there. Init builds a fresh device and captures what it prints, Clear fills the render target,
// and ExpectPng reads a saved file back. The device is destroyed before the base class takes the
// kernel down.
class DeviceTest : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        port::gpu::setBackend(port::gpu::Backend::Gl);
        port::gpu::Ref<port::gpu::Factory> f;
        port::gpu::createFactory(nullptr, false, &f);
        port::gpu::Ref<port::gpu::Adapter> a;
        if (port::gpu::failed(f->adapter(0, &a)))
            LS_SKIP_MISSING("no OpenGL 3.3 core context through EGL surfaceless");
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array and not a string literal.
        char tmpl[] = "/tmp/ls-device-XXXXXX";
        Dir = mkdtemp(tmpl);
        // With a null buffer getcwd allocates the result, which TearDown releases with free.
        // OldDir stays null if SetUp ends earlier, and TearDown then skips the folder steps.
        OldDir = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(Dir.c_str()), 0);
    }
    void TearDown() override
    {
        Device.reset();
        if (OldDir)
        {
            (void)!chdir(OldDir);
            free(OldDir);
            std::system(("rm -rf '" + Dir + "'").c_str());
        }
        // Some tests switch to the record backend. The choice is global, so it is set back here
        // for the next test.
        port::gpu::setBackend(port::gpu::Backend::Gl);
        KernelFixture::TearDown();
    }

    static ViewConfig Config(uint32_t flags = 0, int w = 64, int h = 32)
    {
        ViewConfig c;
        c.Flags = View_SizeSet | flags;
        c.Width = w;
        c.Height = h;
        return c;
    }
    // Replaces any earlier device, so one test can call it repeatedly. The captured text is handed
    // over even when initialization fails, which lets a caller print it in the failure message.
    bool Init(const ViewConfig& c, std::string* log = nullptr)
    {
        Device = std::make_unique<GraphicsDeviceD3D11>(nullptr);
        testing::internal::CaptureStdout();
        const bool ok = Device->InitGraphics(c, &Window, 7);
        const std::string text = testing::internal::GetCapturedStdout();
        if (log) *log = text;
        return ok;
    }
    void Clear(uint8_t r, uint8_t g, uint8_t b)
    {
        // Dividing by 255 makes an 8-bit target store the same byte again: 200 becomes about
        // 0.784, which rounds back to 200.
        const float rgba[4] = {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f};
        Device->GetContext()->clearRenderTargetView(Device->GetRenderTargetView(), rgba);
    }
    // Every pixel of the PNG file is the colour.
    static void ExpectPng(const std::string& path, uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b)
    {
        png_image image{};
        // libpng's simplified interface requires the version field to be set before the first
        // call, with the rest of the structure zeroed.
        image.version = PNG_IMAGE_VERSION;
        // A fatal assertion returns from this helper only; the calling test goes on to its next
        // statement.
        ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
        ASSERT_EQ(image.width, w);
        ASSERT_EQ(image.height, h);
        // Asking for RGBA makes libpng convert to four bytes per pixel however the file stores
        // them. It must be set before PNG_IMAGE_SIZE, which derives the buffer size from it: 64 by
        // 32 pixels give 8192 bytes.
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
        // The index counts bytes, so a reported position of 8 means the third pixel.
        for (size_t i = 0; i < px.size(); i += 4)
        {
            ASSERT_EQ(px[i], r) << i;
            ASSERT_EQ(px[i + 1], g) << i;
            ASSERT_EQ(px[i + 2], b) << i;
            ASSERT_EQ(px[i + 3], 255) << i;
        }
    }

    HeadlessWindow Window;
    std::unique_ptr<GraphicsDeviceD3D11> Device;
    std::string Dir;
    char* OldDir = nullptr;
};

TEST_F(DeviceTest, InitLogsTheAdapterAndEveryStep)
{
    std::string log;
    ASSERT_TRUE(Init(Config(), &log));
    const auto l = lines(log);
    ASSERT_GE(l.size(), 16u) << log;
    EXPECT_EQ(l[0], "[D3D] Init Graphics.");
    EXPECT_EQ(l[1], "[D3D] Driver Type => 1");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the description depends on the installed driver, so only the renderer's name is
    // looked for in it.
    EXPECT_EQ(l[2].rfind("[D3D] DXGI Adapter 0:  Description => ", 0), 0u);
    EXPECT_NE(l[2].find("llvmpipe"), std::string::npos);
    EXPECT_EQ(l[3], "[D3D] DXGI Adapter 0:  VendorId => 0x0");
    EXPECT_EQ(l[4], "[D3D] DXGI Adapter 0:  DeviceId => 0x0");
    EXPECT_EQ(l[5], "[D3D] DXGI Adapter 0:  DedicatedSystemMemory => 0");
    EXPECT_EQ(l[6], "[D3D] DXGI Adapter 0:  DedicatedVideoMemory => 0");
    EXPECT_EQ(l[7], "[D3D] DXGI Adapter 0:  SharedSystemMemory => 0");
    EXPECT_EQ(l[8], "[D3D] DXGI Adapter 0 Output 0:  Attached To Desktop => true");
    EXPECT_EQ(l[9], "[D3D] DXGI Adapter 0 Output 0:  Coordinates => (0, 0)");
    EXPECT_EQ(l[10], "[D3D] DXGI Adapter 0 Output 0:  Size => (0, 0)");
    EXPECT_EQ(l[11], "[D3D] DXGI Adapter 0 Output 0:  Name => offscreen");
    EXPECT_EQ(l[12], "[D3D] Feature Level => (0xb000)");
    EXPECT_EQ(l[13], "[D3D] Create Swap Chain.");
    EXPECT_EQ(l[14], "[D3D] Create Resource Views.");
    EXPECT_EQ(l[15], "[D3D] Init HAL.");
    EXPECT_EQ(Device->GetStatus(), 0);
    EXPECT_EQ(Device->GetFeatureLevel(), port::gpu::Level_11_0);
}

TEST_F(DeviceTest, FormatChoicesAndTheirMessages)
{
    // One requested set of bit counts, the message expected in the log and the depth format that
    // results. Format_Unknown stands for no depth buffer at all.
    struct Case
    {
        int Color, Depth, Stencil;
        const char* Message; // null: none of the substitution messages
        port::gpu::Format Depthformat;
    };
    const Case cases[] = {
        {24, -1, -1, "[D3D] Only 32 and 64 bit color buffers are supported (requested 24 bits). Using 32bit.",
         port::gpu::Format_D24_Unorm_S8_Uint},
        {32, 16, 8, "[D3D] Requested D16S8, but no matching format exists. Using D24S8.",
         port::gpu::Format_D24_Unorm_S8_Uint},
        {32, 0, 0, nullptr, port::gpu::Format_Unknown},
        {32, 16, 0, nullptr, port::gpu::Format_D16_Unorm},
        {32, 24, 0, "[D3D] Requested D24S0, but no matching format exists. Using D24S8.",
         port::gpu::Format_D24_Unorm_S8_Uint},
        {32, 12, 3, "[D3D] Stencil buffers must be either 0 or 8 bits (requested 3). Using 8-bit stencil.",
         port::gpu::Format_D24_Unorm_S8_Uint},
        // 64-bit colour lists no display mode on a window: the 8-bit format is used.
        {64, 32, 8, "[D3D] Could find suitable buffer mode.Trying DXGI_FORMAT_R8G8B8A8_UNORM.",
         port::gpu::Format_D32_Float_S8X24_Uint},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Color << " " << c.Depth << " " << c.Stencil);
        ViewConfig cfg = Config();
        cfg.ColorBits = c.Color;
        cfg.DepthBits = c.Depth;
        cfg.StencilBits = c.Stencil;
        std::string log;
        ASSERT_TRUE(Init(cfg, &log));
        if (c.Message)
        {
            EXPECT_TRUE(contains(lines(log), c.Message)) << log;
        }
        // The colour format is the same for each row: requests for 24 and 64 bits both end up with
        // the 8-bit-per-channel format.
        EXPECT_EQ(Device->GetSwapChainDesc().Fmt, port::gpu::Format_R8G8B8A8_Unorm);
        if (c.Depthformat == port::gpu::Format_Unknown)
            EXPECT_EQ(Device->GetDepthStencilView(), nullptr);
        else
        {
            ASSERT_NE(Device->GetDepthStencilView(), nullptr);
            EXPECT_EQ(Device->GetDepthStencilView()->resource()->desc().Fmt, c.Depthformat);
        }
        // The view must also be bound to the context, not merely created. In the row without depth
        // both pointers are null, so the comparison still holds.
        port::gpu::Ref<port::gpu::DepthStencilView> bound;
        Device->GetContext()->getRenderTargets(nullptr, &bound);
        EXPECT_EQ(bound.get(), Device->GetDepthStencilView());
        Device->ShutdownGraphics();
    }
}

TEST_F(DeviceTest, ResizeKeepsTheSurfaceAndFsaaReplacesIt)
{
    ASSERT_TRUE(Init(Config()));
    // Holding a reference keeps the first surface alive after the device replaces it. Otherwise a
    // new surface could get the same address and the inequality check below would mean nothing.
    port::gpu::Ref<port::gpu::Surface> surface(Device->GetSwapChain());
    port::gpu::Context* context = Device->GetContext();
    ASSERT_TRUE(Device->ReconfigureGraphics(Config(0, 80, 40)));
    EXPECT_EQ(Device->GetSwapChain(), surface.get());
    // An unchanged context shows that resizing, and later the switch to multisampling, does not
    // rebuild the device itself.
    EXPECT_EQ(Device->GetContext(), context);
    EXPECT_EQ(Device->GetRenderTargetView()->resource()->desc().Width, 80u);
    ASSERT_TRUE(Device->ReconfigureGraphics(Config(View_FSAA, 80, 40)));
    EXPECT_NE(Device->GetSwapChain(), surface.get()); // the old one is still held here
    EXPECT_EQ(Device->GetContext(), context);
    EXPECT_EQ(Device->GetSwapChain()->desc().SampleCount, 4u);
    EXPECT_EQ(Device->GetRenderTargetView()->resource()->desc().SampleCount, 4u);
    // Colour and depth views must have equal sample counts to be bound together, so both are
    // checked for 4.
    EXPECT_EQ(Device->GetDepthStencilView()->resource()->desc().SampleCount, 4u);
    EXPECT_EQ(Device->GetStatus(), 0);
}

TEST_F(DeviceTest, ScreenshotsArePngFilesOfTheBackground)
{
    ASSERT_TRUE(Init(Config()));
    Clear(200, 100, 50);
    // The shots folder does not exist yet, so saving has to create it and add the missing
    // extension.
    ASSERT_TRUE(Device->SaveScreenshot(String("shots/frame")));
    ExpectPng(Dir + "/shots/frame.png", 64, 32, 200, 100, 50);
    ASSERT_TRUE(Device->SaveScreenshot(String("Upper.PNG")));
    ExpectPng(Dir + "/Upper.PNG", 64, 32, 200, 100, 50);
    // An extension in capitals counts as present, so no second one is appended.
    EXPECT_NE(access((Dir + "/Upper.PNG.png").c_str(), F_OK), 0);
    // An absolute path is used as it is, its missing folders made where it says.
    ASSERT_TRUE(Device->SaveScreenshot(String((Dir + "/abs/deep/shot").c_str())));
    ExpectPng(Dir + "/abs/deep/shot.png", 64, 32, 200, 100, 50);
    // Dir lies under /tmp. If the absolute path were treated as relative, a folder named tmp would
    // appear here.
    EXPECT_NE(access((Dir + "/tmp").c_str(), F_OK), 0); // nothing made under the working folder
}

TEST_F(DeviceTest, MultisampledScreenshotIsResolvedFirst)
{
    ASSERT_TRUE(Init(Config(View_FSAA)));
    // A uniform colour stays the same when its samples are averaged, so the resolved image can be
    // compared exactly.
    Clear(10, 220, 30);
    ASSERT_TRUE(Device->SaveScreenshot(String("fsaa")));
    ExpectPng(Dir + "/fsaa.png", 64, 32, 10, 220, 30);
}

TEST_F(DeviceTest, FailedReconfigurationDoesNotBlockTheNext)
{
    port::gpu::setBackend(port::gpu::Backend::Record);
    port::gpu::setRecordSettings(port::gpu::RecordSettings::Default());
    ASSERT_TRUE(Init(Config()));
    // Set only after Init has succeeded, so the failure hits the resize and not the creation of
    // the swap chain.
    port::gpu::setRecordFailures(port::gpu::RecordFail_ResizeBuffers);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Device->ReconfigureGraphics(Config(0, 100, 50)));
    EXPECT_TRUE(contains(lines(testing::internal::GetCapturedStdout()),
                         "[D3D] Reconfigure Graphics swap chain couldn't resize buffer."));
    EXPECT_EQ(Device->GetStatus(), 1);
    port::gpu::setRecordFailures(0);
    // The same size is asked for again. Success here, with the status back at 0 and the new width
    // in place, shows that the failed attempt left no state that stops a retry.
    EXPECT_TRUE(Device->ReconfigureGraphics(Config(0, 100, 50)));
    EXPECT_EQ(Device->GetStatus(), 0);
    EXPECT_EQ(Device->GetRenderTargetView()->resource()->desc().Width, 100u);
}

TEST_F(DeviceTest, SoftwareRenderingAsksForTheSoftwareRasterizer)
{
    port::gpu::setBackend(port::gpu::Backend::Record);
    // The log is global, so it is emptied first; the check on entry 0 below depends on it.
    port::gpu::clearRecordLog();
    std::string log;
    ASSERT_TRUE(Init(Config(View_SoftwareRender), &log));
    EXPECT_TRUE(contains(lines(log), "[D3D] Driver Type => 5"));
    // The adapter at the desktop origin is chosen, and the software request still reaches the layer.
    EXPECT_EQ(port::gpu::recordLog().at(0), "createFactory software=1");
    // Direct3D 11 wants the unknown driver type, 0, whenever an explicit adapter is passed. That
    // is why this differs from the logged type.
    EXPECT_TRUE(contains(port::gpu::recordLog(), "createDevice adapter=0 driver=0 levels=7 flags=0x0"));
}

TEST_F(DeviceTest, FailedHalInitShutsTheDeviceDown)
{
    Render::RecordingHAL* hal = new Render::RecordingHAL;
    hal->FailInit = true;
    // The device is built here instead of through Init, which would replace it with one that lacks
    // this HAL.
    Device = std::make_unique<GraphicsDeviceD3D11>(nullptr, hal);
    // Gives up the test's own reference. The pointer is still read below, which relies on the
    // device holding its reference until TearDown.
    hal->Release();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Device->InitGraphics(Config(), &Window, 7));
    EXPECT_TRUE(contains(lines(testing::internal::GetCapturedStdout()), "[D3D] Init HAL Failed."));
    // A failure in this last step must also undo the earlier ones, so the device created before it
    // is gone.
    EXPECT_EQ(Device->GetDevice(), nullptr);
    EXPECT_EQ(Device->GetStatus(), 1);
    EXPECT_EQ(hal->LastInit.ConfigFlags, 0x4000000u);
    EXPECT_EQ(hal->LastInit.RenderThreadId, 7u);
}

} // namespace
