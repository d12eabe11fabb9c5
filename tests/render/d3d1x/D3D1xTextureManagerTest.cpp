// Textures on the device layer's record backend: the format table by feature level and support, use
// caps, planes and mip counts, size refusals, the stage cache, fenced release, maps that fail part-way,
// Update's clipping and refusals, depth-stencil surfaces, and creation from another thread.
// test-options: tsan
#include "kernel/Thread.h"
#include "render/RecordingHAL.h"
#include "render/d3d1x/RenderSync.h"
#include "render/d3d1x/TextureManager.h"
#include "render/image/RawImage.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/ContextTestSupport.h"
#include "tests/render/d3d1x/GpuTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;

namespace
{

// Runs the texture manager on a device that logs its calls and counts its live objects, so the
// tests can check which calls were made, and which were not, as well as the results. Each test
// opens the device itself, since settings such as feature level or query delay are fixed at that
// point. Failures are injected by object kind and number, and the log is cleared just before the
// calls to be counted. TearDown expects no texture or view to outlive the manager.
class D3D1xTextures : public LsTest::KernelFixture
{
protected:
    void Open(gpu::RecordSettings s = gpu::RecordSettings::Default(), bool deferred = false)
    {
        ASSERT_TRUE(Gpu.Open(gpu::Backend::Record, s));
        gpu::Ref<gpu::Context> ctx = Gpu.Context;
        // The manager is then built on the deferred context in place of the device's immediate
        // one.
        if (deferred)
        {
            ASSERT_EQ(Gpu.Device->createDeferredContext(&ctx), gpu::Ok);
        }
        // No thread id and no queue are passed; the test with a render thread builds its own
        // manager instead of calling this.
        Manager.Adopt(new D3D1x::TextureManager(Gpu.Device.get(), ctx.get(), 0, nullptr));
    }
    void TearDown() override
    {
        Manager.Clear();
        // Counted after the manager is gone but before the device closes. The textures of a test
        // are locals, already released by the time TearDown runs, so anything left here is a leak.
        EXPECT_EQ(gpu::recordLive(gpu::RecordKind::Texture), 0u);
        EXPECT_EQ(gpu::recordLive(gpu::RecordKind::ShaderResourceView), 0u);
        Gpu.Close();
        KernelFixture::TearDown();
    }
    // Returns null when the manager refuses the request, which several tests check for. No image
    // is passed, so the contents are not set from here.
    Ptr<D3D1x::Texture> Make(uint32_t format, ImageSize size, uint32_t use, unsigned levels = 1)
    {
        Ptr<D3D1x::Texture> t;
        t.Adopt(Manager->CreateTexture(format, levels, size, use, nullptr));
        return t;
    }

    LsTest::GpuDevice Gpu;
    Ptr<D3D1x::TextureManager> Manager;
};

TEST_F(D3D1xTextures, FormatTableFollowsFeatureLevelAndSupport)
{
    struct Case
    {
        gpu::FeatureLevel Level;
        bool DeferredContext;
        bool DropRgba; // the device refuses 2-D R8G8B8A8
        uint32_t Format;
        uint32_t Caps;
    };
    // The masks are compared whole. With a deferred context both formats report the same 0x100,
    // even Image_P8, which otherwise has no caps at all.
    const Case cases[] = {
        {gpu::Level_11_0, false, false, Image_R8G8B8A8, 0x1B2},
        {gpu::Level_11_0, false, false, Image_BC1, 0x190},
        {gpu::Level_11_0, false, false, Image_BC7, 0x190},
        {gpu::Level_10_0, false, false, Image_BC7, 0}, // BC7 only from 11_0
        {gpu::Level_11_0, false, false, 101, 0x1B2},
        {gpu::Level_11_0, false, true, 101, 0}, // every row of grey needs R8G8B8A8
        {gpu::Level_11_0, false, true, Image_B8G8R8A8, 0x1B2},
        {gpu::Level_11_0, false, false, Image_P8, 0}, // not in the table
        {gpu::Level_11_0, true, false, Image_R8G8B8A8, 0x100},
        {gpu::Level_11_0, true, false, Image_P8, 0x100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "level " << std::hex << c.Level << " format " << std::dec << c.Format);
        gpu::RecordSettings s = gpu::RecordSettings::Default();
        s.Level = c.Level;
        // Dropping the device's RGBA support takes grey down with it, since grey is stored as
        // RGBA, while Image_B8G8R8A8 keeps its full caps.
        if (c.DropRgba)
            s.FormatSupport.erase(std::remove_if(s.FormatSupport.begin(), s.FormatSupport.end(),
                                                 [](auto& e)
                                                 { return e.first == gpu::Format_R8G8B8A8_Unorm; }),
                                  s.FormatSupport.end());
        Open(s, c.DeferredContext);
        EXPECT_EQ(Manager->GetTextureUseCaps(c.Format), c.Caps);
        if (!c.DeferredContext)
        {
            Ptr<D3D1x::Texture> t = Make(c.Format, {16, 16}, 0x10);
            // Caps and creation must agree: a format with no caps gives no texture, and one with
            // caps gives a texture.
            EXPECT_EQ(t.GetPtr() != nullptr, c.Caps != 0);
        }
        // The next case needs a device with other settings, so this one is closed here, after the
        // manager that uses it.
        Manager.Clear();
        Gpu.Close();
    }
}

TEST_F(D3D1xTextures, PlanesMipsAndSizes)
{
    Open();
    // Planar video: chroma planes at half size, rounded up for odd sides; alpha at full size.
    struct VideoCase
    {
        uint32_t Format;
        ImageSize Size, Chroma;
        unsigned Planes;
    };
    // Halves round up: 7x5 gives (7 + 1) / 2 = 4 by (5 + 1) / 2 = 3.
    const VideoCase videoCases[] = {
        {Image_Y8_U2_V2, {64, 32}, {32, 16}, 3},
        {Image_Y8_U2_V2_A8, {7, 5}, {4, 3}, 4},
    };
    for (const VideoCase& c : videoCases)
    {
        SCOPED_TRACE(c.Format);
        Ptr<D3D1x::Texture> yuv = Make(c.Format, c.Size, 0x10);
        ASSERT_TRUE(yuv);
        ASSERT_EQ(yuv->GetPlaneCount(), c.Planes);
        for (unsigned p = 0; p < c.Planes; ++p)
        {
            const gpu::Texture2DDesc d = yuv->GetPlane(p).pTexture->desc();
            // Planes 1 and 2 are chroma; plane 0 and, where present, the alpha plane 3 have the
            // full size.
            EXPECT_EQ((ImageSize{d.Width, d.Height}), p == 1 || p == 2 ? c.Chroma : c.Size) << p;
            EXPECT_EQ(d.Fmt, gpu::Format_R8_Unorm);
        }
    }
    // A generated chain stops when the height reaches 1.
    Ptr<D3D1x::Texture> mips = Make(Image_R8G8B8A8, {256, 64}, 0x12);
    ASSERT_TRUE(mips);
    // Heights run 64, 32, 16, 8, 4, 2, 1, which is seven levels. The width is still 4 at the end;
    // following it down to 1 would give nine.
    EXPECT_EQ(mips->GetLevelCount(), 7u);
    EXPECT_EQ(mips->GetPlane(0).pTexture->desc().MipLevels, 7u);
    EXPECT_FALSE(Make(Image_BC1, {256, 64}, 0x12)); // block formats take no generated chain
    // Sizes are kept as given, and refused before any device call when empty or too large.
    Ptr<D3D1x::Texture> odd = Make(Image_R8G8B8A8, {100, 40}, 0x10);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->GetPlane(0).pTexture->desc().Width, 100u);
    gpu::clearRecordLog();
    // 16385 is one past the Direct3D 11 limit of 16384 for a 2-D texture side. The last size would
    // overflow 32-bit arithmetic if it were multiplied before being checked.
    const ImageSize refused[] = {{0, 0}, {0, 16}, {16, 0}, {16385, 16}, {16, 0xFFFFFFFF}};
    for (const ImageSize& s : refused)
        EXPECT_FALSE(Make(Image_R8G8B8A8, s, 0x10)) << s.Width << "x" << s.Height;
    // A null result alone could also come from a failed device call; the empty log shows that the
    // sizes were turned down earlier.
    EXPECT_EQ(LsTest::CountRecordLines("createTexture2D"), 0);
}

TEST_F(D3D1xTextures, UploadConversionFollowsTheDeviceFormat)
{
    Open();
    struct Case
    {
        uint32_t Format;
        bool Rescale, AutoMip;
        unsigned Kind;
        uint32_t Convert;
        bool Needs;
    };
    // Rescaling can change the kind without calling for a conversion, as in the second row. For
    // Image_BC1 either flag alone sets Needs, although kind and format stay as they were.
    const Case cases[] = {
        {Image_R8G8B8A8, false, false, 0, Image_R8G8B8A8, false},
        {Image_R8G8B8A8, true, false, 2, Image_R8G8B8A8, false},
        {Image_B8G8R8A8, true, true, 2, Image_R8G8B8A8, true},
        {Image_A8, true, false, 4, Image_A8, false},
        {Image_R8G8B8, false, false, 2, Image_R8G8B8A8, true},
        {101, false, false, 2, Image_R8G8B8A8, true},
        {Image_BC1, true, false, 0, Image_BC1, true},
        {Image_BC1, false, true, 0, Image_BC1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Format << " rescale " << c.Rescale << " mips " << c.AutoMip);
        Ptr<D3D1x::Texture> t = Make(c.Format, {8, 8}, 0x10);
        ASSERT_TRUE(t);
        // Start values that differ from the expected kind and format, so an output left unwritten
        // is caught.
        unsigned kind = 99;
        uint32_t convert = 0;
        bool needs = false;
        t->GetUploadConversion(c.Rescale, c.AutoMip, &kind, &convert, &needs);
        EXPECT_EQ(kind, c.Kind);
        EXPECT_EQ(convert, c.Convert);
        EXPECT_EQ(needs, c.Needs);
    }
}

TEST_F(D3D1xTextures, StageCacheSkipsRepeatedBindings)
{
    Open();
    Ptr<D3D1x::Texture> a = Make(Image_R8G8B8A8, {8, 8}, 0x10);
    Ptr<D3D1x::Texture> b = Make(Image_R8G8B8A8, {8, 8}, 0x10);
    gpu::clearRecordLog();
    // The second, identical call must reach neither the sampler nor the view binding, so the
    // counts below stay at one.
    a->ApplyTexture(0, 0x0101);
    a->ApplyTexture(0, 0x0101);
    EXPECT_EQ(LsTest::CountRecordLines("setPSSamplers"), 1);
    EXPECT_EQ(LsTest::CountRecordLines("setPSShaderResources"), 1);
    // Sampler and view are remembered separately, and per stage rather than per texture: another
    // texture with the same sampler state sends just its view.
    b->ApplyTexture(0, 0x0101); // same sampler, new view
    EXPECT_EQ(LsTest::CountRecordLines("setPSSamplers"), 1);
    EXPECT_EQ(LsTest::CountRecordLines("setPSShaderResources"), 2);
    b->ApplyTexture(0, 0x0002); // point, mirror
    EXPECT_EQ(LsTest::CountRecordLines("setPSSamplers"), 2);
    // The sampler is looked up by the same number that was passed to ApplyTexture, here 0x0002.
    const gpu::SamplerDesc d = Manager->GetSampler(2)->desc();
    EXPECT_EQ(d.U, gpu::Address_Mirror);
    EXPECT_EQ(d.Filt, uint32_t(gpu::Filter_Point));
    EXPECT_FLOAT_EQ(d.MipLodBias, -0.75f);
    // Once the cache is forgotten, the binding that was last in place has to be sent again.
    Manager->ResetTextureBindings();
    gpu::clearRecordLog();
    b->ApplyTexture(0, 0x0002);
    EXPECT_EQ(LsTest::CountRecordLines("setPSSamplers"), 1);
}

TEST_F(D3D1xTextures, DroppedTextureKeepsDeviceObjectsUntilItsFencePasses)
{
    gpu::RecordSettings s = gpu::RecordSettings::Default();
    // The fence query reports pending for three polls and is done on the fourth, which sets the
    // loop count further down.
    s.QueryPendingPolls = 3;
    Open(s);
    Ptr<RecordingHAL> hal;
    hal.Adopt(new RecordingHAL());
    Ptr<D3D1x::RenderSync> sync;
    sync.Adopt(new D3D1x::RenderSync());
    hal->pSync = sync.GetPtr();
    sync->SetDevice(Gpu.Device.get(), Gpu.Context.get());
    ASSERT_TRUE(sync->SetContext(hal.GetPtr()));
    // With a sync object attached, the manager can tell whether a dropped texture may still be in
    // use by the device.
    Manager->SetRenderSync(sync.GetPtr());

    sync->BeginFrame();
    Ptr<D3D1x::Texture> a = Make(Image_R8G8B8A8, {8, 8}, 0x10);
    Ptr<D3D1x::Texture> b = Make(Image_R8G8B8A8, {8, 8}, 0x10);
    // Binding both textures inside the frame, before the fence is issued, ties them to that fence.
    a->ApplyTexture(0, 0);
    b->ApplyTexture(1, 0);
    sync->IssuePendingFence(2);
    sync->EndFrame();
    const uint32_t live = gpu::recordLive(gpu::RecordKind::Texture);
    // This drops the last reference, yet the device texture stays alive and waits in the release
    // queue.
    a.Clear();
    EXPECT_EQ(gpu::recordLive(gpu::RecordKind::Texture), live);
    EXPECT_EQ(Manager->GetReleaseQueueSize(), 1u);
    // Passing false checks the fence without waiting for it, so each of these three passes leaves
    // the texture alone.
    for (int poll = 0; poll < 3; ++poll)
    {
        Manager->ProcessReleaseQueue(false);
        EXPECT_EQ(gpu::recordLive(gpu::RecordKind::Texture), live) << poll;
    }
    Manager->ProcessReleaseQueue(false);
    // One less and not zero, because b is still held.
    EXPECT_EQ(gpu::recordLive(gpu::RecordKind::Texture), live - 1);
    EXPECT_EQ(Manager->GetReleaseQueueSize(), 0u);

    // Reset waits for what is still in flight.
    sync->BeginFrame();
    b->ApplyTexture(1, 0);
    sync->IssuePendingFence(2);
    sync->EndFrame();
    b.Clear();
    EXPECT_EQ(Manager->GetReleaseQueueSize(), 1u);
    // No polling comes first here, so the fence is still pending and Reset has to wait it out
    // before it can empty the queue.
    Manager->Reset();
    EXPECT_EQ(Manager->GetReleaseQueueSize(), 0u);
    EXPECT_EQ(gpu::recordLive(gpu::RecordKind::Texture), 0u);
    EXPECT_FALSE(Make(Image_R8G8B8A8, {8, 8}, 0x10)); // nothing after Reset
    // The manager belongs to the fixture and outlives the sync object, a local of this test, so it
    // must let go of the pointer before the test returns.
    Manager->SetRenderSync(nullptr);
    sync->SetContext(nullptr);
}

TEST_F(D3D1xTextures, MapsThroughStagingAndUndoesAFailedOne)
{
    Open();
    Ptr<D3D1x::Texture> t = Make(Image_R8G8B8A8, {4, 2}, 0x40);
    ASSERT_TRUE(t);
    ImageData data;
    ASSERT_TRUE(t->Map(&data, 0, 1));
    // The manager's built-in mapping is taken from Map to Unmap; a mapping that stayed busy would
    // no longer be free for the next texture.
    EXPECT_TRUE(Manager->GetBuiltInMappedTexture()->Busy.load());
    ASSERT_TRUE(t->Unmap());
    EXPECT_FALSE(Manager->GetBuiltInMappedTexture()->Busy.load());

    // Without a map use, or with a deferred context, nothing maps.
    Ptr<D3D1x::Texture> plain = Make(Image_R8G8B8A8, {4, 2}, 0x400);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->Map(&data, 0, 1));

    // The third plane's staging copy cannot be made: the first two are unmapped and the built-in
    // mapping is free again.
    Ptr<D3D1x::Texture> yuv = Make(Image_Y8_U2_V2, {8, 8}, 0x40);
    ASSERT_TRUE(yuv);
    // Set after yuv exists, so its own three planes do not count and the third texture made from
    // here on is the third staging copy.
    gpu::setRecordFailNth(gpu::RecordKind::Texture, 3);
    gpu::clearRecordLog();
    EXPECT_FALSE(yuv->Map(&data, 0, 1));
    // Zero switches the failure off again, which the second Map below depends on.
    gpu::setRecordFailNth(gpu::RecordKind::Texture, 0);
    // Two maps and two matching unmaps: each plane that was mapped before the failure is undone.
    EXPECT_EQ(LsTest::CountRecordLines("map "), 2);
    EXPECT_EQ(LsTest::CountRecordLines("unmap "), 2);
    EXPECT_FALSE(Manager->GetBuiltInMappedTexture()->Busy.load());
    EXPECT_EQ(yuv->pMapping, nullptr);
    // Mapping again shows that the failed attempt left nothing behind on the texture or in the
    // manager.
    ASSERT_TRUE(yuv->Map(&data, 0, 1));
    yuv->Unmap();
}

TEST_F(D3D1xTextures, UpdateClipsAndRefusesBadDescriptors)
{
    Open();
    struct Case
    {
        const char* Name;
        uint32_t Format;
        ImageSize TexSize;
        uint32_t SrcW, SrcH;
        uint64_t Pitch, DataSize;
        int32_t L, T, R, B;
        uint32_t Plane;
        // Refusal and clipping are different outcomes. A bad plane, short data, a short pitch or
        // an unaligned block rectangle returns false, while a rectangle that clips down to nothing
        // succeeds and writes nothing.
        bool Ok;
        uint32_t Written; // bytes of the 8-bit staging rows that changed
    };
    // Past the plane, 4 to 20 clips to 4 to 8, so 4 * 4 pixels of 4 bytes make 64; from the
    // negative corner -4 to 4 becomes 0 to 4, again 64. A 2x2 source limits the copy to 16 bytes.
    // For blocks, 4 to 8 by 0 to 8 is one block in each of two rows, 16 bytes. In the 6x6 texture
    // the right edge 6 is off the 4-pixel grid but is accepted because the plane ends there.
    const Case cases[] = {
        {"whole", Image_R8G8B8A8, {8, 8}, 8, 8, 32, 256, 0, 0, 8, 8, 0, true, 256},
        {"plane out of range", Image_R8G8B8A8, {8, 8}, 8, 8, 32, 256, 0, 0, 8, 8, 1, false, 0},
        {"rectangle past the plane", Image_R8G8B8A8, {8, 8}, 16, 16, 64, 1024, 4, 4, 20, 20, 0, true, 64},
        {"negative corner", Image_R8G8B8A8, {8, 8}, 8, 8, 32, 256, -4, -4, 4, 4, 0, true, 64},
        {"source smaller than rectangle", Image_R8G8B8A8, {8, 8}, 2, 2, 8, 16, 0, 0, 8, 8, 0, true, 16},
        {"source data shorter than it says", Image_R8G8B8A8, {8, 8}, 8, 8, 32, 100, 0, 0, 8, 8, 0, false, 0},
        {"pitch below a row", Image_R8G8B8A8, {8, 8}, 8, 8, 4, 1024, 0, 0, 8, 8, 0, false, 0},
        // One row: the pitch never applies, and no address is formed past it.
        {"one row of the largest pitch",
         Image_R8G8B8A8,
         {8, 8},
         8,
         1,
         ~uint64_t(0),
         32,
         0,
         0,
         8,
         1,
         0,
         true,
         32},
        {"empty rectangle", Image_R8G8B8A8, {8, 8}, 8, 8, 32, 256, 5, 5, 5, 9, 0, true, 0},
        {"huge coordinates",
         Image_R8G8B8A8,
         {8, 8},
         8,
         8,
         32,
         256,
         INT32_MAX - 1,
         0,
         INT32_MAX,
         8,
         0,
         true,
         0},
        {"block aligned", Image_BC1, {8, 8}, 8, 8, 16, 32, 4, 0, 8, 8, 0, true, 16},
        {"block off the grid", Image_BC1, {8, 8}, 8, 8, 16, 32, 2, 0, 8, 8, 0, false, 0},
        {"block to the plane edge", Image_BC1, {6, 6}, 8, 8, 16, 32, 4, 4, 6, 6, 0, true, 8},
        {"grey converts", 101, {4, 4}, 4, 4, 4, 16, 0, 0, 4, 4, 0, true, 64},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Ptr<D3D1x::Texture> t = Make(c.Format, c.TexSize, 0x10);
        ASSERT_TRUE(t);
        // No source byte is zero, so the nonzero bytes in the staging copy are the ones that were
        // written. Grey stays countable as well, with its added alpha of 255.
        std::vector<uint8_t> src(size_t(c.DataSize), 0xAB);
        D3D1x::TextureUpdate u;
        u.Source = {c.SrcW, c.SrcH, c.Pitch, c.DataSize, src.data()};
        u.Left = c.L, u.Top = c.T, u.Right = c.R, u.Bottom = c.B;
        u.Plane = c.Plane;
        EXPECT_EQ(t->Update(&u, 1, 0), c.Ok);
        // The staging copy keeps what was written.
        ImageData data;
        // Mapped after refused updates too, to show that they wrote nothing and left the texture
        // usable.
        ASSERT_TRUE(t->Map(&data, 0, 1));
        ImagePlane p;
        ASSERT_TRUE(data.GetPlane(0, &p));
        // The record staging size: rows of 4-byte pixels, or of 4x4 blocks.
        const uint64_t rows = c.Format == Image_BC1 ? (uint64_t(c.TexSize.Height) + 3) / 4 : c.TexSize.Height;
        // Covers the whole level and not just the rectangle, so bytes written outside it raise the
        // count. For Image_BC1 a height of 6 gives (6 + 3) / 4 = 2 rows.
        const uint64_t bytes = p.Pitch * rows;
        EXPECT_EQ(uint32_t(std::count_if(p.pData, p.pData + bytes, [](uint8_t v) { return v != 0; })),
                  c.Written);
        t->Unmap();
    }
}

TEST_F(D3D1xTextures, DepthStencilSurfaces)
{
    Open();
    Ptr<D3D1x::DepthStencilSurface> s;
    s.Adopt(Manager->CreateDepthStencilSurface(ImageSize{64, 32}));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetState(), D3D1x::DepthStencilSurface::State_Valid);
    EXPECT_EQ(s->GetDeviceTexture()->desc().Fmt, gpu::Format_D24_Unorm_S8_Uint);
    EXPECT_NE(s->GetView(), nullptr);
    // Makes the next depth-stencil view fail while its texture can still be created.
    gpu::setRecordFailNth(gpu::RecordKind::DepthStencilView, 1);
    Ptr<D3D1x::DepthStencilSurface> failed;
    failed.Adopt(Manager->CreateDepthStencilSurface(ImageSize{64, 32}));
    gpu::setRecordFailNth(gpu::RecordKind::DepthStencilView, 0);
    ASSERT_TRUE(failed); // returned whatever its state
    EXPECT_EQ(failed->GetState(), D3D1x::DepthStencilSurface::State_Failed);
    // An empty size gives no object at all, unlike a device failure, which gives a surface in the
    // failed state.
    EXPECT_FALSE(Manager->CreateDepthStencilSurface(ImageSize{0, 32}));
    s.Clear();
    failed.Clear();
    // Dropped surfaces also go through the release queue. No sync object is attached in this test,
    // so one pass without waiting frees their views.
    Manager->ProcessReleaseQueue(false);
    EXPECT_EQ(gpu::recordLive(gpu::RecordKind::DepthStencilView), 0u);
}

TEST_F(D3D1xTextures, OtherThreadsCreateThroughTheRenderThreadOrFailWhenItStopped)
{
    ASSERT_TRUE(Gpu.Open(gpu::Backend::Record, gpu::RecordSettings::Default()));
    LsTest::ThreadQueue renderThread;
    uint32_t renderId = 0;
    // The device belongs to one thread at a time, so this thread gives it up before the worker
    // binds it.
    Gpu.Device->releaseFromThread();
    renderThread.RunOnWorker(
        [&]
        {
            Gpu.Device->bindToCurrentThread();
            // Stored for the manager, which takes it as the id of the render thread.
            renderId = Thread::GetCurrentThreadId();
        });
    // Built on the worker because the device is bound there by now; the queue passed in lets other
    // threads hand their work over.
    renderThread.RunOnWorker(
        [&] {
            Manager.Adopt(
                new D3D1x::TextureManager(Gpu.Device.get(), Gpu.Context.get(), renderId, &renderThread));
        });
    gpu::clearRecordLog();
    // This thread is the loader: it waits while the render thread services the queue.
    Ptr<D3D1x::Texture> t = Make(Image_R8G8B8A8, {8, 8}, 0x10);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->GetState(), Texture::State_Valid);
    // Shows that creation was carried over to the render thread and that no device call came from
    // a thread without the device.
    EXPECT_EQ(LsTest::CountRecordLines("unbound"), 0);
    EXPECT_EQ(LsTest::CountRecordLines("createTexture2D"), 1);

    // From here on nobody services the queue, so a request that simply waited for an answer would
    // hang.
    renderThread.DropAndStop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Make(Image_R8G8B8A8, {8, 8}, 0x10));
    Ptr<D3D1x::DepthStencilSurface> s;
    s.Adopt(Manager->CreateDepthStencilSurface(ImageSize{8, 8}));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetState(), D3D1x::DepthStencilSurface::State_Failed);
    // The bound leaves room for a slow machine while still telling a prompt failure from a wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Still the one call from the first texture: neither failed request reached the device.
    EXPECT_EQ(LsTest::CountRecordLines("createTexture2D"), 1);
    // The worker has to be finished before this thread takes the device over.
    renderThread.Join();
    // Device objects go where the device is bound.
    Gpu.Device->bindToCurrentThread();
    // Released while the device is bound here, and before TearDown clears the manager and counts
    // live objects.
    s.Clear();
    t.Clear();
}

} // namespace

// The texture supplies the resize methods, while the pixels live in ordinary images: a 2x2 one is
// scaled up to 4x4 and then halved back, both ways with one flat value, so the expected result
// does not depend on the filter's weights.
TEST_F(D3D1xTextures, RescaledUploadsResampleAndLowerLevelsHalve)
{
    Open();
    Ptr<D3D1x::Texture> t = Make(Image_R8G8B8A8, {4, 4}, 0x10);
    ASSERT_TRUE(t);
    Ptr<RawImage> small, large;
    small.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {2, 2}, 0));
    large.Adopt(RawImage::Create(Image_R8G8B8A8, 1, {4, 4}, 0));
    ASSERT_TRUE(small && large);
    ImagePlane s, l;
    ASSERT_TRUE(small->GetImageData().GetPlane(0, &s));
    ASSERT_TRUE(large->GetImageData().GetPlane(0, &l));
    // 8 bytes are the two RGBA pixels of a row; stepping by the pitch leaves any padding alone.
    for (uint32_t y = 0; y < 2; ++y)
        std::memset(s.pData + y * s.Pitch, 200, 8);
    // Zeroed first, so a resize that wrote nothing would not pass for 200.
    std::memset(l.pData, 0, size_t(l.Pitch) * 4);
    // A flat image stays flat however it is scaled (the filter may lose one step to rounding).
    ASSERT_TRUE(t->Resample(&large->GetImageData(), small->GetImageData()));
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            EXPECT_NEAR(l.pData[y * l.Pitch + x], 200, 1) << x << "," << y;
    // Halving writes the smaller level from the larger one.
    std::memset(s.pData, 0, size_t(s.Pitch) * 2);
    t->HalveLevel(l, &s);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_NEAR(s.pData[y * s.Pitch + x], 200, 2) << x << "," << y;
    // A layout the resize does not know is refused, not copied unscaled.
    Ptr<RawImage> block;
    block.Adopt(RawImage::Create(Image_BC1, 1, {4, 4}, 0));
    ASSERT_TRUE(block);
    EXPECT_FALSE(t->Resample(&large->GetImageData(), block->GetImageData()));
}
