// The HAL's fixed device state on the record backend: all 62 objects made at once, a failure at any
// of them leaving none alive, and the blend state chosen per mode, source and depth-stencil mode.
#include "render/d3d1x/HALStates.h"
#include "tests/render/d3d1x/GpuTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Lodestone::Render::D3D1x;
namespace gpu = port::gpu;

namespace
{

// Covers the four kinds that HALStates::create makes, which is 41 + 10 + 3 + 8 = 62 objects after
// a success and 0 after a release or a failure.
uint32_t liveStates()
{
    return gpu::recordLive(gpu::RecordKind::BlendState) +
           gpu::recordLive(gpu::RecordKind::DepthStencilState) +
           gpu::recordLive(gpu::RecordKind::RasterizerState) + gpu::recordLive(gpu::RecordKind::Buffer);
}

class D3D1xHALStates : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Gpu.Open(gpu::Backend::Record)); }
    void TearDown() override { Gpu.Close(); }
    LsTest::GpuDevice Gpu;
};

} // namespace

TEST_F(D3D1xHALStates, MadeTogetherOrNotAtAll)
{
    {
        HALStates states;
        ASSERT_TRUE(states.create(Gpu.Device.get()));
        EXPECT_EQ(gpu::recordLive(gpu::RecordKind::BlendState), 41u);
        EXPECT_EQ(gpu::recordLive(gpu::RecordKind::DepthStencilState), 10u);
        EXPECT_EQ(gpu::recordLive(gpu::RecordKind::RasterizerState), 3u);
        EXPECT_EQ(gpu::recordLive(gpu::RecordKind::Buffer), 8u);
        // Released explicitly and counted inside the block, so the zero does not depend on the
        // destructor of states.
        states.release();
        EXPECT_EQ(liveStates(), 0u);
    }
    const std::pair<gpu::RecordKind, uint32_t> kinds[] = {{gpu::RecordKind::BlendState, 41},
                                                          {gpu::RecordKind::DepthStencilState, 10},
                                                          {gpu::RecordKind::RasterizerState, 3},
                                                          {gpu::RecordKind::Buffer, 8}};
    int injected = 0;
    for (auto [kind, count] : kinds)
        for (uint32_t n = 1; n <= count; ++n)
        {
            SCOPED_TRACE(testing::Message() << "kind " << uint32_t(kind) << " object " << n);
            // Armed before create. With blend states and n = 41, for example, 40 are already made
            // when the last one fails, and all of them must go again.
            gpu::setRecordFailNth(kind, n);
            HALStates states;
            EXPECT_FALSE(states.create(Gpu.Device.get()));
            // states is still alive at this point, so create must have cleaned up after itself.
            EXPECT_EQ(liveStates(), 0u);
            gpu::setRecordFailNth(kind, 0);
            ++injected;
        }
    // Guards the table: if a count there is changed, the loop no longer covers all 62 objects and
    // this fails.
    EXPECT_EQ(injected, 62);
    HALStates none;
    // A null device is refused with false rather than dereferenced.
    EXPECT_FALSE(none.create(nullptr));
    none.release(); // nothing was made: harmless
}

TEST_F(D3D1xHALStates, BlendStateChoice)
{
    // The expected index is the mode, plus 20 for a premultiplied source: mode 3 gives 3 or 23,
    // and mode 19 gives 39. The StencilWrite and DepthWrite modes give 40 whatever the other two
    // arguments are. That makes 20 + 20 + 1 = 41 blend states.
    struct Case
    {
        uint32_t Mode;
        bool Premultiplied;
        uint32_t DepthStencil;
        unsigned Index;
    } cases[] = {
        {0, false, DepthStencil_Disabled, 0},      {3, false, DepthStencil_Disabled, 3},
        {3, true, DepthStencil_Disabled, 23},      {19, true, DepthStencil_StencilTestLessEqual, 39},
        {8, false, DepthStencil_StencilWrite, 40}, {8, true, DepthStencil_DepthWrite, 40},
        {2, true, DepthStencil_Unset, 22},         {5, false, DepthStencil_DepthTestEqual, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HALStates::blendStateIndex(c.Mode, c.Premultiplied, c.DepthStencil), c.Index)
            << c.Mode << " " << c.Premultiplied << " " << c.DepthStencil;

    HALStates states;
    ASSERT_TRUE(states.create(Gpu.Device.get()));
    // Drops the lines recorded while the states were created, so the counts below concern only the
    // three apply calls.
    gpu::clearRecordLog();
    states.applyBlendState(Gpu.Context.get(), 3, false, DepthStencil_Disabled);
    states.applyDepthStencilMode(Gpu.Context.get(), DepthStencil_StencilWrite, 7);
    states.applyRasterMode(Gpu.Context.get(), 1);
    // The text stops at the #, so the check is that one state of each kind was set, not which
    // object it was.
    EXPECT_EQ(LsTest::CountRecordLines("setBlendState blend#"), 1);
    EXPECT_EQ(LsTest::CountRecordLines("setDepthStencilState ds#"), 1);
    EXPECT_EQ(LsTest::CountRecordLines("setRasterizerState raster#"), 1);
    const std::vector<std::string> log = gpu::recordLog();
    // rfind with position 0 tests whether the line starts with the name. The same line must carry
    // the stencil reference 7 passed to applyDepthStencilMode above.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const std::string& l) {
                                return l.rfind("setDepthStencilState", 0) == 0 &&
                                       l.find("ref=7") != std::string::npos;
                            }));
    states.release();
}
