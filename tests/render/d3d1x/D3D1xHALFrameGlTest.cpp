// A frame through the HAL on llvmpipe: the display's background is drawn as a solid rectangle through
// the shader tables, the mesh cache's quad and the fixed device state, over exactly the viewport.
#include "kernel/Thread.h"
#include "port/gpu/Record.h"
#include "render/d3d1x/HAL.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/kernel/StrictTest.h"
#include "tests/render/d3d1x/GpuHALSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;

namespace
{

// The size of the render target in pixels. The cases below are worked out against it: a viewport
// at x = 40 with width 24 ends at 64, exactly on the right edge.
constexpr uint32_t W = 64, H = 32;

class D3D1xHALFrameGl : public LsTest::KernelFixture, protected LsTest::GpuHALTarget
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        // The check comes before StartHAL, which needs an open device to build the HAL on.
        if (!Gpu.Open(gpu::Backend::Gl))
            LS_SKIP_MISSING("no OpenGL 3.3 core context through EGL surfaceless here");
        StartHAL(W, H, nullptr, true);
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp, so the GPU objects and the HAL go while the
        // kernel fixture is still up. GoogleTest calls this even when SetUp ended early, so it
        // also has to cope with a HAL that was never started.
        CloseGpu();
        KernelFixture::TearDown();
    }
    uint32_t pixel(const gpu::Mapped& m, uint32_t x, uint32_t y)
    {
        uint32_t v;
        // Rows are RowPitch bytes apart, which may be more than W * 4, so the row offset must come
        // from the mapping. Pixel (16, 8) lies at 8 * RowPitch + 64. The memcpy avoids reading a
        // uint32_t through a byte pointer.
        std::memcpy(&v, static_cast<uint8_t*>(m.Data) + y * m.RowPitch + x * 4, 4);
        return v; // bytes r, g, b, a
    }
};

} // namespace

TEST_F(D3D1xHALFrameGl, BackgroundFillsTheViewportOnly)
{
    struct Case
    {
        int32_t Left, Top, Width, Height;
    } cases[] = {{0, 0, int32_t(W), int32_t(H)}, {16, 8, 32, 16}, {40, 0, 24, 8}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Left << "," << c.Top << " " << c.Width << "x" << c.Height);
        const float clear[4] = {0, 0, 0, 0};
        // Starting from all zeros lets any pixel the display does not touch read back as exactly
        // 0.
        Gpu.Context->clearRenderTargetView(Rtv.get(), clear);
        ASSERT_TRUE(Hal->BeginFrame());
        ASSERT_TRUE(Hal->BeginScene());
        Hal->BeginDisplay(Color(0xFF102030), Viewport(W, H, c.Left, c.Top, c.Width, c.Height), Matrix2F());
        Hal->EndDisplay();
        Hal->EndScene();
        Hal->EndFrame();
        // The target is read through a staging copy, made only after EndFrame so that the whole
        // frame is in it.
        Gpu.Context->copyResource(Staging.get(), Target.get());
        gpu::Mapped m;
        ASSERT_EQ(Gpu.Context->map(Staging.get(), 0, gpu::Map_Read, 0, &m), gpu::Ok);
        // Mismatches are counted rather than asserted one by one, so a bad frame gives one message
        // instead of up to 2048.
        int wrong = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
            {
                // Both ranges are half open. For {16, 8, 32, 16} the inside is x 16 to 47 and y 8
                // to 23, which is 512 pixels.
                const bool inside = int32_t(x) >= c.Left && int32_t(x) < c.Left + c.Width &&
                                    int32_t(y) >= c.Top && int32_t(y) < c.Top + c.Height;
                // Color holds alpha, red, green, blue from the top byte down, while the pixel's
                // bytes are r, g, b, a in memory. Read as a little-endian word, red and blue
                // change places: 0xFF102030 comes back as 0xFF302010.
                const uint32_t want = inside ? 0xFF302010u : 0u;
                wrong += pixel(m, x, y) != want;
            }
        // Read before unmap, because the mapped pointer is no longer valid after it. The value is
        // only used in the failure message.
        const uint32_t corner = pixel(m, uint32_t(c.Left), uint32_t(c.Top));
        Gpu.Context->unmap(Staging.get(), 0);
        EXPECT_EQ(wrong, 0) << std::hex << "top-left pixel " << corner;
    }
}

TEST_F(D3D1xHALFrameGl, ADisplayOutsideItsBufferPaintsNothing)
{
    const float clear[4] = {0, 0, 0, 0};
    Gpu.Context->clearRenderTargetView(Rtv.get(), clear);
    ASSERT_TRUE(Hal->BeginFrame());
    ASSERT_TRUE(Hal->BeginScene());
    // The viewport starts at x = 64 + 10 = 74, wholly to the right of the 64-pixel buffer, so its
    // visible part is empty. The frame calls must still run through normally.
    Hal->BeginDisplay(Color(0xFF102030), Viewport(W, H, int32_t(W) + 10, 4, 8, 8), Matrix2F());
    Hal->EndDisplay();
    Hal->EndScene();
    Hal->EndFrame();
    Gpu.Context->copyResource(Staging.get(), Target.get());
    gpu::Mapped m;
    ASSERT_EQ(Gpu.Context->map(Staging.get(), 0, gpu::Map_Read, 0, &m), gpu::Ok);
    int painted = 0;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            painted += pixel(m, x, y) != 0;
    Gpu.Context->unmap(Staging.get(), 0);
    EXPECT_EQ(painted, 0);
}

TEST_F(D3D1xHALFrameGl, ADeferredFrameEqualsTheImmediateOne)
{
    // Draws the same frame with whichever HAL and context it is given. The clear and the readback
    // stay on Gpu.Context, so commands recorded on a deferred context show up only if the HAL has
    // had them executed by the time of the copy.
    auto frame = [&](D3D1x::HAL* hal, gpu::Context* context)
    {
        const float clear[4] = {0, 0, 0, 0};
        Gpu.Context->clearRenderTargetView(Rtv.get(), clear);
        gpu::RenderTargetView* views[] = {Rtv.get()};
        // The target is bound on the context that the HAL draws with, since binding it on
        // Gpu.Context would not set it on a separate deferred context.
        context->setRenderTargets(1, views, nullptr);
        // EXPECT is used here because a failing ASSERT does a plain return, which does not compile
        // in a lambda that returns a vector.
        EXPECT_TRUE(hal->BeginFrame());
        EXPECT_TRUE(hal->BeginScene());
        hal->BeginDisplay(Color(0xC0406080), Viewport(W, H, 8, 4, 40, 20), Matrix2F());
        hal->EndDisplay();
        hal->EndScene();
        hal->EndFrame();
        Gpu.Context->copyResource(Staging.get(), Target.get());
        gpu::Mapped m;
        // Stays empty if the map fails. The size check after both frames catches that, as two
        // empty vectors would compare equal.
        std::vector<uint32_t> out;
        if (Gpu.Context->map(Staging.get(), 0, gpu::Map_Read, 0, &m) == gpu::Ok)
        {
            for (uint32_t y = 0; y < H; ++y)
                for (uint32_t x = 0; x < W; ++x)
                    out.push_back(pixel(m, x, y));
            Gpu.Context->unmap(Staging.get(), 0);
        }
        return out;
    };
    const std::vector<uint32_t> immediate = frame(Hal.GetPtr(), Gpu.Context.get());

    gpu::Ref<gpu::Context> deferred;
    ASSERT_EQ(Gpu.Device->createDeferredContext(&deferred), gpu::Ok);
    RestartHAL(deferred.get());
    // An ASSERT that fails inside RestartHAL only leaves that helper, so the test has to stop
    // itself here.
    ASSERT_FALSE(HasFatalFailure());
    // Hal is read again because RestartHAL has put a new HAL in place of the one used for the
    // first frame.
    const std::vector<uint32_t> recorded = frame(Hal.GetPtr(), deferred.get());
    ASSERT_EQ(immediate.size(), size_t(W * H));
    EXPECT_TRUE(immediate == recorded);
    // Shows that the two equal frames are not both blank: 2048 - 40 * 20 = 1248 pixels must still
    // be clear, and the other 800 must not be.
    EXPECT_EQ(std::count(immediate.begin(), immediate.end(), 0u), long(W * H - 40 * 20));
}

TEST_F(D3D1xHALFrameGl, ScenesOfAnotherThreadWaitForSubmission)
{
    // A HAL whose render thread is another: each scene's list waits until SubmitDeferredCommands runs
    // it, oldest first, one per call.
    gpu::Ref<gpu::Context> deferred;
    ASSERT_EQ(Gpu.Device->createDeferredContext(&deferred), gpu::Ok);
    // Any id other than the current one will do. It makes the HAL see this thread as not being its
    // render thread, so finished scenes are queued instead of run.
    RestartHAL(deferred.get(), nullptr, Thread::GetCurrentThreadId() + 1);
    ASSERT_FALSE(HasFatalFailure());
    const float clear[4] = {0, 0, 0, 0};
    Gpu.Context->clearRenderTargetView(Rtv.get(), clear);
    // Two different colours, so that the pixel tells which scene ran last and therefore in which
    // order the lists are taken.
    const Color colours[] = {Color(0xFF102030), Color(0xFF405060)};
    ASSERT_TRUE(Hal->BeginFrame());
    for (const Color& c : colours)
    {
        ASSERT_TRUE(Hal->BeginScene());
        Hal->BeginDisplay(c, Viewport(W, H, 0, 0, W, H), Matrix2F());
        Hal->EndDisplay();
        ASSERT_TRUE(Hal->EndScene());
    }
    Hal->EndFrame();
    EXPECT_EQ(Hal->GetQueuedCommandLists(), 2u);
    // One pixel is enough, as both displays cover the whole target.
    auto firstPixel = [&]
    {
        Gpu.Context->copyResource(Staging.get(), Target.get());
        gpu::Mapped m;
        uint32_t v = 0;
        if (Gpu.Context->map(Staging.get(), 0, gpu::Map_Read, 0, &m) == gpu::Ok)
        {
            v = pixel(m, 0, 0);
            Gpu.Context->unmap(Staging.get(), 0);
        }
        return v;
    };
    EXPECT_EQ(firstPixel(), 0u); // nothing ran yet
    EXPECT_TRUE(Hal->SubmitDeferredCommands());
    EXPECT_EQ(firstPixel(), 0xFF302010u);
    EXPECT_TRUE(Hal->SubmitDeferredCommands());
    // The second list paints over the first: 0xFF405060 reads back as 0xFF605040.
    EXPECT_EQ(firstPixel(), 0xFF605040u);
    EXPECT_FALSE(Hal->SubmitDeferredCommands()); // an empty queue
}

TEST_F(D3D1xHALFrameGl, AViewportWithNoClearKeepsWhatTheTargetHolds)
{
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    Gpu.Context->clearRenderTargetView(Rtv.get(), grey);
    Viewport vp(W, H, 0, 0, W, H);
    // The flag is added with |= to keep those the constructor set. Without it the background
    // colour would replace the grey.
    vp.Flags |= Viewport::View_NoClear;
    ASSERT_TRUE(Hal->BeginFrame());
    ASSERT_TRUE(Hal->BeginScene());
    Hal->BeginDisplay(Color(0xFF102030), vp, Matrix2F());
    Hal->EndDisplay();
    Hal->EndScene();
    Hal->EndFrame();
    Gpu.Context->copyResource(Staging.get(), Target.get());
    gpu::Mapped m;
    ASSERT_EQ(Gpu.Context->map(Staging.get(), 0, gpu::Map_Read, 0, &m), gpu::Ok);
    const uint32_t centre = pixel(m, W / 2, H / 2);
    Gpu.Context->unmap(Staging.get(), 0);
    // Only the colour bytes are compared and alpha is masked off. Each channel is 0.5 * 255 =
    // 127.5, expected as 0x80.
    EXPECT_EQ(centre & 0xFFFFFFu, 0x808080u);
}

TEST_F(D3D1xHALFrameGl, ASolidNodeQuadIsOpaqueWhiteOverItsMatrixArea)
{
    const float clear[4] = {0, 0, 0, 0};
    Gpu.Context->clearRenderTargetView(Rtv.get(), clear);
    ASSERT_TRUE(Hal->BeginFrame());
    ASSERT_TRUE(Hal->BeginScene());
    // An opaque black background makes the pixels around the quad 0xFF000000, which differs from
    // both the cleared 0 and the quad's white.
    Hal->BeginDisplay(Color(0xFF000000), Viewport(W, H, 0, 0, W, H), Matrix2F());
    // Flushed before the quad is drawn, so that whatever BeginDisplay queued cannot land on top of
    // it.
    Hal->FlushRenderQueue();
    // The unit square mapped to 20 x 10 pixels at (8, 4).
    Hal->drawSolidNodeQuad(Hal->GetMatrixPool()->CreateMatrix(Matrix2x4(20, 0, 0, 10, 8, 4)));
    Hal->EndDisplay();
    Hal->EndScene();
    Hal->EndFrame();
    Gpu.Context->copyResource(Staging.get(), Target.get());
    gpu::Mapped m;
    ASSERT_EQ(Gpu.Context->map(Staging.get(), 0, gpu::Map_Read, 0, &m), gpu::Ok);
    int inside = 0, outside = 0;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
        {
            // The area follows from the matrix: x from 8 to 8 + 20 = 28 and y from 4 to 4 + 10 =
            // 14, end points excluded.
            const bool in = x >= 8 && x < 28 && y >= 4 && y < 14;
            // A pixel is counted only when it has the exact value for its area, so a quad that is
            // shifted, too large or blended lowers one of the two totals below 200 or 1848.
            const uint32_t v = pixel(m, x, y);
            (in ? inside : outside) += in ? v == 0xFFFFFFFFu : v == 0xFF000000u;
        }
    Gpu.Context->unmap(Staging.get(), 0);
    EXPECT_EQ(inside, 20 * 10);
    EXPECT_EQ(outside, int(W * H) - 200);
}
