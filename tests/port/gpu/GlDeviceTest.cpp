// The gl backend on llvmpipe through EGL surfaceless: clears, read-backs, resolves and the thread rule.
#include "port/gpu/Device.h"
#include "tests/kernel/StrictTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <thread>

using namespace port::gpu;

namespace
{

// Gives each test a device and its immediate context, or skips it where no adapter is found. The
// helpers make a render target, copy it into memory the CPU can map, and return its bytes, so a
// test can clear a target and look at the result.
class GlDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setBackend(Backend::Gl);
        ASSERT_EQ(createFactory(nullptr, false, &F), Ok);
        Ref<Adapter> a;
        if (failed(F->adapter(0, &a)))
            LS_SKIP_MISSING("no OpenGL 3.3 core context through EGL surfaceless here");
        ASSERT_EQ(F->createDevice(a.get(), Driver_Unknown, Levels, 7, 0, &D, &Level, &C), Ok);
    }
    void TearDown() override
    {
        C.reset();
        D.reset();
    }

    Ref<Resource> target(uint32_t w, uint32_t h, uint32_t samples)
    {
        Texture2DDesc d;
        d.Width = w;
        d.Height = h;
        d.Fmt = Format_R8G8B8A8_Unorm;
        d.SampleCount = samples;
        d.Bind = Bind_RenderTarget;
        Ref<Resource> t;
        EXPECT_EQ(D->createTexture2D(d, nullptr, 0, &t), Ok);
        return t;
    }
    // The staging format is Uint while the targets are Unorm: the copy carries the stored bytes
    // over unchanged, so a test sees the 8-bit values and not converted numbers.
    Ref<Resource> staging(uint32_t w, uint32_t h)
    {
        Texture2DDesc d;
        d.Width = w;
        d.Height = h;
        d.Fmt = Format_R8G8B8A8_Uint;
        d.Use = Usage_Staging;
        d.CpuAccess = Cpu_Read;
        Ref<Resource> t;
        EXPECT_EQ(D->createTexture2D(d, nullptr, 0, &t), Ok);
        return t;
    }
    std::vector<uint8_t> readBack(Resource* src)
    {
        const Texture2DDesc d = src->desc();
        Ref<Resource> s = staging(d.Width, d.Height);
        C->copyResource(s.get(), src);
        Mapped m;
        EXPECT_EQ(C->map(s.get(), 0, Map_Read, 0, &m), Ok);
        auto* p = static_cast<uint8_t*>(m.Data);
        // Takes RowPitch bytes for each row, padding included if there is some, and copies them
        // out before unmap ends the use of the pointer.
        std::vector<uint8_t> out(p, p + m.RowPitch * d.Height);
        C->unmap(s.get(), 0);
        return out;
    }

    // 10_1 stands ahead of 11_0, so the level given back shows whether the caller's order is
    // followed or the highest usable level is picked.
    static constexpr FeatureLevel Levels[7] = {Level_11_1, Level_10_1, Level_11_0, Level_10_0,
                                               Level_9_3,  Level_9_2,  Level_9_1};
    Ref<Factory> F;
    Ref<Device> D;
    Ref<Context> C;
    FeatureLevel Level = Level_9_1;
};

TEST_F(GlDevice, AnswersLevel11AndDescribesTheRenderer)
{
    // 11_1 is beyond GL 3.3; the first level asked for at or below 11_0 is given.
    EXPECT_EQ(Level, Level_10_1);
    Ref<Adapter> a;
    ASSERT_EQ(D->adapter(&a), Ok);
    AdapterDesc ad;
    a->desc(&ad);
    EXPECT_NE(ad.Description.find("llvmpipe"), std::string::npos) << ad.Description;
    EXPECT_EQ(ad.VendorId, 0u);
    Ref<Output> o;
    ASSERT_EQ(a->output(0, &o), Ok);
    OutputDesc od;
    o->desc(&od);
    EXPECT_TRUE(od.AttachedToDesktop);
    uint32_t count = 0;
    // With no array to fill, the call reports just the number of modes.
    o->displayModes(Format_R8G8B8A8_Unorm, 0, &count, nullptr);
    EXPECT_GE(count, 1u);
    // count still holds at least 1 from the call above, so the 0 expected next has to be written
    // by this call.
    o->displayModes(Format_R16G16B16A16_Float, 0, &count, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_F(GlDevice, ClearFillsTheTargetAndReadsBack)
{
    Ref<Resource> t = target(8, 4, 1);
    Ref<RenderTargetView> v;
    ASSERT_EQ(D->createRenderTargetView(t.get(), &v), Ok);
    RenderTargetView* views[] = {v.get()};
    C->setRenderTargets(1, views, nullptr);
    const float color[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    C->clearRenderTargetView(v.get(), color);
    const auto px = readBack(t.get());
    // 8 x 4 pixels of 4 bytes make 128 bytes, which also shows that the rows came back without
    // padding.
    ASSERT_EQ(px.size(), 8u * 4 * 4);
    for (size_t i = 0; i < px.size(); i += 4)
    {
        EXPECT_EQ(px[i], 255);
        // 0.5 * 255 is 127.5, which is stored as 128.
        EXPECT_EQ(px[i + 1], 128);
        EXPECT_EQ(px[i + 2], 0);
        EXPECT_EQ(px[i + 3], 255);
    }
    Ref<RenderTargetView> bound;
    C->getRenderTargets(&bound, nullptr);
    EXPECT_EQ(bound.get(), v.get());
}

TEST_F(GlDevice, MultisampledTargetsNeedAResolveBeforeReading)
{
    Ref<Resource> ms = target(4, 4, 4);
    Ref<RenderTargetView> v;
    ASSERT_EQ(D->createRenderTargetView(ms.get(), &v), Ok);
    const float color[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    C->clearRenderTargetView(v.get(), color);
    // A straight copy into single-sample memory does nothing, as on the device this stands in for.
    const auto raw = readBack(ms.get());
    // The blue byte; it would be 255 if the multisampled clear had come through the plain copy.
    EXPECT_EQ(raw[2], 0);
    Ref<Resource> single = target(4, 4, 1);
    C->resolveSubresource(single.get(), 0, ms.get(), 0, Format_R8G8B8A8_Unorm);
    const auto px = readBack(single.get());
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[2], 255);
    EXPECT_EQ(px[3], 255);
}

TEST_F(GlDevice, ContextIsCurrentOnOneThreadAtATime)
{
    EXPECT_TRUE(D->isBoundToCurrentThread());
    bool other = true;
    // This thread still holds the context, so the worker is refused. Joining before other is read
    // makes its write visible here.
    std::thread([&] { other = D->bindToCurrentThread(); }).join();
    EXPECT_FALSE(other);
    D->releaseFromThread();
    EXPECT_FALSE(D->isBoundToCurrentThread());
    std::thread(
        [&]
        {
            // The worker has to give the context up again before it ends, or the bind at the end
            // of the test would find it held elsewhere.
            other = D->bindToCurrentThread();
            D->releaseFromThread();
        })
        .join();
    EXPECT_TRUE(other);
    EXPECT_TRUE(D->bindToCurrentThread());
}

TEST_F(GlDevice, SurfaceResizeReplacesTheBuffer)
{
    SurfaceDesc sd;
    sd.Width = 16;
    sd.Height = 8;
    sd.Fmt = Format_R8G8B8A8_Unorm;
    Ref<Surface> s;
    ASSERT_EQ(F->createSurface(D.get(), sd, &s), Ok);
    Ref<Resource> b0, b1;
    ASSERT_EQ(s->buffer(0, &b0), Ok);
    EXPECT_EQ(b0->desc().Width, 16u);
    // Format_Unknown keeps the present format. b0 is still referenced, which neither blocks the
    // resize nor lets its address be reused, so comparing the two pointers below is meaningful.
    ASSERT_EQ(s->resizeBuffers(1, 32, 24, Format_Unknown, 0), Ok);
    ASSERT_EQ(s->buffer(0, &b1), Ok);
    EXPECT_NE(b0.get(), b1.get());
    EXPECT_EQ(b1->desc().Width, 32u);
    EXPECT_EQ(b1->desc().Fmt, Format_R8G8B8A8_Unorm);
    EXPECT_EQ(s->present(1, 0), Ok);
}

TEST(GlFactory, SoftwareChoiceIsMadeAtStartUpNotByTheFactory)
{
    // A factory runs on the render thread: it must not write the environment other threads read.
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
    setBackend(Backend::Gl);
    Ref<Factory> f;
    ASSERT_EQ(createFactory(nullptr, true, &f), Ok);
    Ref<Adapter> a;
    // The result is not looked at: the environment must stay untouched whether or not an adapter
    // is found.
    f->adapter(0, &a);
    EXPECT_EQ(getenv("LIBGL_ALWAYS_SOFTWARE"), nullptr);

    selectSoftwareRasterizer();
    const char* v = getenv("LIBGL_ALWAYS_SOFTWARE");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "1");
}

} // namespace
