// The HAL over the device layer, on the record backend: a scene drawn through a deferred context runs
// as one command list on the immediate context at EndScene, and the targets stay bound for the next;
// streams, draws and the profiler reach the device as the calls they stand for.
#include "render/d3d1x/HAL.h"
#include "port/gpu/Record.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
namespace gpu = port::gpu;

namespace
{

using D3D1xHAL = LsTest::KernelFixture;

TEST_F(D3D1xHAL, DeferredScenesRunOnTheImmediateContextAtEndScene)
{
    gpu::setBackend(gpu::Backend::Record);
    gpu::setRecordSettings(gpu::RecordSettings::Default());
    gpu::Ref<gpu::Factory> f;
    ASSERT_EQ(gpu::createFactory(nullptr, false, &f), gpu::Ok);
    gpu::Ref<gpu::Device> device;
    gpu::Ref<gpu::Context> immediate, deferred;
    const gpu::FeatureLevel level = gpu::Level_11_0;
    ASSERT_EQ(f->createDevice(nullptr, gpu::Driver_Hardware, &level, 1, 0, &device, nullptr, &immediate),
              gpu::Ok);
    ASSERT_EQ(device->createDeferredContext(&deferred), gpu::Ok);
    gpu::Texture2DDesc td;
    td.Width = td.Height = 8;
    td.Fmt = gpu::Format_R8G8B8A8_Unorm;
    td.Bind = gpu::Bind_RenderTarget;
    gpu::Ref<gpu::Resource> target;
    gpu::Ref<gpu::RenderTargetView> view;
    ASSERT_EQ(device->createTexture2D(td, nullptr, 0, &target), gpu::Ok);
    ASSERT_EQ(device->createRenderTargetView(target.get(), &view), gpu::Ok);
    gpu::RenderTargetView* views[] = {view.get()};
    deferred->setRenderTargets(1, views, nullptr);

    Ptr<D3D1x::HAL> hal;
    hal.Adopt(new D3D1x::ProfilerHAL(nullptr));
    HALInitParams p;
    p.pDevice = device.get();
    p.pContext = deferred.get();
    ASSERT_TRUE(hal->InitHAL(p));
    ASSERT_TRUE(hal->BeginFrame());
    for (int scene = 0; scene < 2; ++scene)
    {
        SCOPED_TRACE(scene);
        gpu::clearRecordLog();
        ASSERT_TRUE(hal->BeginScene());
        const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
        deferred->clearRenderTargetView(view.get(), grey);
        ASSERT_TRUE(hal->EndScene());
        const std::vector<std::string> lines = gpu::recordLog();
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0].rfind("finishCommandList", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind("executeCommandList", 0), 0u) << lines[1];
        // Each list starts by binding the top target again (a deferred context starts every list
        // without state) and ends with what the scene drew.
        const auto bind =
            std::find_if(lines.begin() + 2, lines.end(),
                         [](const std::string& l) { return l.rfind("  setRenderTargets rtv#", 0) == 0; });
        EXPECT_NE(bind, lines.end());
        EXPECT_EQ(lines.back().rfind("  clearRenderTargetView", 0), 0u) << lines.back();
        EXPECT_EQ(hal->GetQueuedCommandLists(), 0u);
    }
    hal->EndFrame();
    hal->ShutdownHAL();
    hal.Clear();
    gpu::setBackend(gpu::Backend::Gl);
}

// An initialised HAL on the record backend's immediate context.
struct RecordHAL
{
    gpu::Ref<gpu::Device> Device;
    gpu::Ref<gpu::Context> Immediate;
    Ptr<D3D1x::HAL> Hal;

    RecordHAL()
    {
        gpu::setBackend(gpu::Backend::Record);
        gpu::setRecordSettings(gpu::RecordSettings::Default());
        gpu::Ref<gpu::Factory> f;
        EXPECT_EQ(gpu::createFactory(nullptr, false, &f), gpu::Ok);
        const gpu::FeatureLevel level = gpu::Level_11_0;
        EXPECT_EQ(f->createDevice(nullptr, gpu::Driver_Hardware, &level, 1, 0, &Device, nullptr, &Immediate),
                  gpu::Ok);
        Hal.Adopt(new D3D1x::ProfilerHAL(nullptr));
        HALInitParams p;
        p.pDevice = Device.get();
        p.pContext = Immediate.get();
        EXPECT_TRUE(Hal->InitHAL(p));
    }
    ~RecordHAL()
    {
        Hal->ShutdownHAL();
        Hal.Clear();
        gpu::setBackend(gpu::Backend::Gl);
    }
};

TEST_F(D3D1xHAL, StreamsBindTheItemsBuffersAndAnswerItsFirstIndex)
{
    RecordHAL r;
    D3D1x::MeshBuffer vertices(4096, D3D1x::MeshBuffer::Arena_Reserve, false, false, false);
    D3D1x::MeshBuffer indices(4096, D3D1x::MeshBuffer::Arena_Reserve, true, false, false);
    ASSERT_TRUE(vertices.CreateBuffer(r.Device.get()));
    ASSERT_TRUE(indices.CreateBuffer(r.Device.get()));
    D3D1x::MeshCacheItem item;
    item.pVertexBuffer = &vertices;
    item.pIndexBuffer = &indices;
    item.VertexOffset = 96;
    item.IndexOffset = 40;
    VertexFormat format{12, nullptr, nullptr};

    gpu::clearRecordLog();
    // The index buffer is bound from its start; the item's indices are reached through the first index.
    EXPECT_EQ(r.Hal->setPrimitiveStream(&format, &item), 20u);
    const std::vector<std::string> lines = gpu::recordLog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("setIndexBuffer buf#", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" offset=0"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind("setVertexBuffers start=0 buf#", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(":12:96"), std::string::npos) << lines[1];
    // The item waits for the frame that draws it before its ranges are reused.
    ASSERT_NE(item.pFence, nullptr);
    EXPECT_EQ(item.pFence->GetSync(), r.Hal->GetRenderSync());

    // Missing buffers or format: nothing bound, nothing to draw.
    D3D1x::MeshCacheItem empty;
    gpu::clearRecordLog();
    EXPECT_EQ(r.Hal->setPrimitiveStream(&format, &empty), D3D1x::HAL::NoStream);
    EXPECT_EQ(r.Hal->setPrimitiveStream(nullptr, &item), D3D1x::HAL::NoStream);
    EXPECT_EQ(r.Hal->setPrimitiveStream(&format, nullptr), D3D1x::HAL::NoStream);
    EXPECT_EQ(r.Hal->setComplexMeshStream(nullptr, 0, &item), D3D1x::HAL::NoStream);
    EXPECT_TRUE(gpu::recordLog().empty());
    EXPECT_EQ(empty.pFence, nullptr);
}

TEST_F(D3D1xHAL, DrawCallsPassOnOnlyWhatTheDeviceTakes)
{
    RecordHAL r;
    struct Case
    {
        const char* name;
        void (*call)(D3D1x::HAL*);
        const char* line;
    };
    const Case cases[] = {
        {"primitive", [](D3D1x::HAL* h) { h->drawPrimitive(36, 12); }, "draw 36 0"},
        {"indexed", [](D3D1x::HAL* h) { h->drawIndexedPrimitive(30, 99, 3, 7, 5); }, "drawIndexed 30 7 5"},
        {"indexed, negative base", [](D3D1x::HAL* h) { h->drawIndexedPrimitive(6, 4, 1, 0, -2); },
         "drawIndexed 6 0 -2"},
        {"instanced", [](D3D1x::HAL* h) { h->drawIndexedInstanced(12, 99, 4, 3, 2); },
         "drawIndexedInstanced 12 4 3 2 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        gpu::clearRecordLog();
        c.call(r.Hal.GetPtr());
        EXPECT_EQ(gpu::recordLog(), std::vector<std::string>{c.line});
    }
}

TEST_F(D3D1xHAL, TheProfilerHoldsTheDrawingContextWhileInitialised)
{
    RecordHAL r;
    auto* profiler = dynamic_cast<D3D1x::HAL::ContextProfiler*>(r.Hal->GetProfiler());
    ASSERT_NE(profiler, nullptr);
    EXPECT_EQ(profiler->pContext.get(), r.Immediate.get());
    // Markers reach nothing on the device.
    gpu::clearRecordLog();
    profiler->BeginMarker(9, "HAL::DrawProcessedPrimitive");
    profiler->EndMarker(9);
    EXPECT_TRUE(gpu::recordLog().empty());
    r.Hal->ShutdownHAL();
    EXPECT_EQ(profiler->pContext.get(), nullptr);
}

TEST_F(D3D1xHAL, TheRenderSyncIsAttachedWhileInitialised)
{
    RecordHAL r;
    Render::RenderSync* sync = r.Hal->GetRenderSync();
    ASSERT_NE(sync, nullptr);
    EXPECT_EQ(sync->GetHAL(), r.Hal.GetPtr());
    // Frames of the HAL are frames of its sync.
    ASSERT_TRUE(r.Hal->BeginFrame());
    EXPECT_TRUE(sync->IsFrameStarted());
    r.Hal->EndFrame();
    r.Hal->ShutdownHAL();
    EXPECT_EQ(sync->GetHAL(), nullptr);
}

} // namespace
