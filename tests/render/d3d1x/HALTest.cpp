// The HAL over the device layer, on the record backend: a scene drawn through a deferred context runs
// as one command list on the immediate context at EndScene, and the targets stay bound for the next.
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

} // namespace
