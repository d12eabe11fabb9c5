// The pool of temporary render targets and depth-stencil buffers over textures of the record backend:
// rounding, the fit rule, list movements across frames, the order Reserve searches and evicts in, the
// budget, hard limit and Reset, and depth-stencil buffers evicted while referenced.
#include "render/d3d1x/RenderBufferManager.h"
#include "tests/kernel/KernelFixture.h"
#include "tests/render/d3d1x/GpuTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Render;
using D3D1x::PooledRenderTarget;
namespace gpu = port::gpu;

namespace
{

class D3D1xRenderBuffers : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        ASSERT_TRUE(Gpu.Open(gpu::Backend::Record, gpu::RecordSettings::Default()));
        Textures.Adopt(new D3D1x::TextureManager(Gpu.Device.get(), Gpu.Context.get(), 0, nullptr));
        Pool.Adopt(new D3D1x::RenderBufferManager());
        ASSERT_TRUE(Pool->Initialize(Textures.GetPtr()));
    }
    void TearDown() override
    {
        Pool.Clear();
        Textures.Clear();
        EXPECT_EQ(gpu::recordLive(gpu::RecordKind::Texture), 0u);
        Gpu.Close();
        KernelFixture::TearDown();
    }
    Ptr<PooledRenderTarget> Temp(uint32_t w, uint32_t h)
    {
        Ptr<PooledRenderTarget> t;
        t.Adopt(Pool->CreateTempRenderTarget({w, h}));
        return t;
    }
    // Which list each target's node is in.
    std::vector<int> ListsOf(std::initializer_list<PooledRenderTarget*> targets)
    {
        std::vector<int> out;
        for (PooledRenderTarget* t : targets)
            out.push_back(t->Node.List);
        return out;
    }

    LsTest::GpuDevice Gpu;
    Ptr<D3D1x::TextureManager> Textures;
    Ptr<D3D1x::RenderBufferManager> Pool;
};

TEST_F(D3D1xRenderBuffers, RoundsToMultiplesOf32AndCountsBytes)
{
    struct Case
    {
        ImageSize In, Out;
    };
    const Case cases[] = {
        {{100, 40}, {128, 64}}, {{1, 1}, {32, 32}}, {{32, 33}, {32, 64}}, {{0, 0}, {32, 32}}};
    for (const Case& c : cases)
        EXPECT_EQ(Pool->RoundSize(c.In), c.Out) << c.In.Width << "x" << c.In.Height;
    Ptr<PooledRenderTarget> t = Temp(100, 40);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->GetBufferSize(), (ImageSize{128, 64}));
    EXPECT_EQ(t->GetRect().Width(), 100);
    EXPECT_EQ(t->GetRect().Height(), 40);
    EXPECT_EQ(Pool->GetUsed(), 32768u);
    // Sides are checked before rounding.
    EXPECT_FALSE(Temp(0, 40));
    EXPECT_FALSE(Temp(16385, 40));
    EXPECT_FALSE(Temp(40, 0xFFFFFFF0u));
}

TEST_F(D3D1xRenderBuffers, PooledTargetsServeRequestsThatFitThem)
{
    struct Case
    {
        ImageSize Pooled, Asked;
        bool Reused;
    };
    const Case cases[] = {
        {{128, 64}, {120, 60}, true},   {{128, 64}, {100, 40}, true},
        {{128, 128}, {96, 64}, false},                                // 96 x 64 < 128 x 128 x 27 / 32
        {{128, 128}, {128, 120}, true}, {{64, 64}, {100, 40}, false}, // too small
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.Asked.Width << "x" << c.Asked.Height);
        Pool->ReleaseAll();
        Pool->EndFrame();
        Ptr<PooledRenderTarget> first = Temp(c.Pooled.Width, c.Pooled.Height);
        ASSERT_TRUE(first);
        PooledRenderTarget* raw = first.GetPtr();
        first.Clear(); // back to the pool
        Pool->EndFrame();
        Ptr<PooledRenderTarget> second = Temp(c.Asked.Width, c.Asked.Height);
        ASSERT_TRUE(second);
        EXPECT_EQ(second.GetPtr() == raw, c.Reused);
        Pool->ReleaseAll();
    }
}

TEST_F(D3D1xRenderBuffers, ListsMoveOverThreeFrames)
{
    Ptr<PooledRenderTarget> held = Temp(64, 64);
    Ptr<PooledRenderTarget> aside = Temp(64, 64);
    Ptr<PooledRenderTarget> dropped = Temp(64, 64);
    PooledRenderTarget* droppedRaw = dropped.GetPtr();
    aside->SetInUseKind(0);
    dropped.Clear();
    EXPECT_EQ(ListsOf({held.GetPtr(), aside.GetPtr(), droppedRaw}), (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(aside->GetRenderTargetState(), 1u);
    Pool->EndFrame();
    EXPECT_EQ(ListsOf({held.GetPtr(), aside.GetPtr(), droppedRaw}), (std::vector<int>{3, 3, 6}));
    Pool->EndFrame();
    EXPECT_EQ(ListsOf({held.GetPtr(), aside.GetPtr(), droppedRaw}), (std::vector<int>{4, 4, 6}));
    // The released one is the first candidate, and a warm request makes no device call.
    gpu::clearRecordLog();
    Ptr<PooledRenderTarget> again = Temp(64, 64);
    EXPECT_EQ(again.GetPtr(), droppedRaw);
    EXPECT_TRUE(gpu::recordLog().empty());
    EXPECT_EQ(again->GetRenderTargetState(), 0u);
    Pool->EndFrame();
    // Released after being older: straight to list 6.
    held.Clear();
    EXPECT_EQ(droppedRaw->Node.List, 3);
    EXPECT_EQ(Pool->GetListSize(6), 1u);
}

TEST_F(D3D1xRenderBuffers, ReserveSearchesAndEvictsInOrder)
{
    const uint64_t one = 64 * 64 * 4;
    Pool->SetLimits(3 * one, 0);
    // Three 64 x 64 targets: one older (list 4), one released earlier (list 6), one released now (5).
    Ptr<PooledRenderTarget> older = Temp(64, 64);
    Ptr<PooledRenderTarget> earlier = Temp(64, 64);
    PooledRenderTarget* earlierRaw = earlier.GetPtr();
    earlier.Clear();
    Pool->EndFrame();
    Pool->EndFrame();
    Ptr<PooledRenderTarget> now = Temp(64, 64); // takes the list-6 one back
    EXPECT_EQ(now.GetPtr(), earlierRaw);
    Ptr<PooledRenderTarget> fresh = Temp(64, 64);
    now.Clear();
    fresh.Clear();
    EXPECT_EQ(Pool->GetUsed(), 3 * one);
    EXPECT_EQ(Pool->GetListSize(4), 1u);
    EXPECT_EQ(Pool->GetListSize(5), 2u);
    // A size nothing matches: list 6 is empty, list 4 gives its buffer up first.
    Ptr<PooledRenderTarget> big = Temp(32, 32);
    ASSERT_TRUE(big);
    EXPECT_EQ(older->GetRenderTargetState(), uint32_t(PooledRenderTarget::State_Evicted));
    EXPECT_EQ(older->GetTexture(), nullptr);
    EXPECT_EQ(Pool->GetListSize(5), 2u);
    // A request above the hard limit is refused; one that cannot fit under it after eviction too.
    Pool->SetLimits(3 * one, one);
    EXPECT_FALSE(Temp(128, 128));
    older.Clear(); // evicted: deleted now, not pooled
    EXPECT_EQ(Pool->GetListSize(6), 0u);
}

TEST_F(D3D1xRenderBuffers, LoweringTheBudgetTrimsReleasedThenOlder)
{
    Ptr<PooledRenderTarget> current = Temp(64, 64);
    Ptr<PooledRenderTarget> older = Temp(64, 64);
    Ptr<PooledRenderTarget> released = Temp(64, 64);
    Pool->EndFrame();
    Pool->EndFrame(); // current and older in list 4, released still referenced
    released.Clear(); // to list 6
    Ptr<PooledRenderTarget> thisFrame = Temp(32, 32);
    current->SetInUseKind(1); // back to list 1
    Pool->SetLimits(64 * 64 * 4 + 32 * 32 * 4, 0);
    EXPECT_EQ(Pool->GetListSize(6), 0u);
    EXPECT_EQ(older->GetRenderTargetState(), uint32_t(PooledRenderTarget::State_Evicted));
    EXPECT_NE(current->GetTexture(), nullptr);
    EXPECT_NE(thisFrame->GetTexture(), nullptr);
    Pool->SetLimits(0, 0);
    EXPECT_NE(current->GetTexture(), nullptr); // lists 1-3 are not trimmed
}

TEST_F(D3D1xRenderBuffers, DepthStencilBuffersMatchExactlyAndLeaveThePoolForGood)
{
    Ptr<D3D1x::PooledDepthStencilBuffer> d;
    d.Adopt(Pool->CreateDepthStencilBuffer({100, 40}, true));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetSize(), (ImageSize{100, 40}));
    D3D1x::PooledDepthStencilBuffer* raw = d.GetPtr();
    d.Clear();
    Ptr<D3D1x::PooledDepthStencilBuffer> other;
    other.Adopt(Pool->CreateDepthStencilBuffer({100, 41}, true));
    EXPECT_NE(other.GetPtr(), raw);
    d.Adopt(Pool->CreateDepthStencilBuffer({100, 40}, true));
    EXPECT_EQ(d.GetPtr(), raw);
    // Evicted while referenced: it lives on, then goes at its last release instead of re-pooling.
    Pool->EndFrame();
    Pool->ReleaseAll();
    EXPECT_TRUE(d->IsEvicted());
    EXPECT_NE(d->GetD3DSurface(), nullptr);
    const unsigned before = Pool->GetListSize(5) + Pool->GetListSize(6);
    d.Clear();
    EXPECT_EQ(Pool->GetListSize(5) + Pool->GetListSize(6), before);
    Ptr<D3D1x::PooledDepthStencilBuffer> loose;
    loose.Adopt(Pool->CreateDepthStencilBuffer({16, 16}, false));
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->GetType(), D3D1x::PooledDepthStencilBuffer::DepthUnpooled);
    EXPECT_EQ(loose->Node.List, 0);
}

TEST_F(D3D1xRenderBuffers, ResetLeavesNothingAndRefusesUntilInitialized)
{
    Ptr<PooledRenderTarget> held = Temp(64, 64);
    Ptr<PooledRenderTarget> released = Temp(64, 64);
    released.Clear();
    Pool->EndFrame();
    Pool->Reset();
    EXPECT_FALSE(Temp(64, 64));
    Ptr<D3D1x::PooledDepthStencilBuffer> d;
    d.Adopt(Pool->CreateDepthStencilBuffer({16, 16}, true));
    EXPECT_FALSE(d);
    EXPECT_EQ(held->GetTexture(), nullptr); // it was in list 3
    held.Clear();
    for (unsigned i = 0; i < D3D1x::RenderBufferManager::ListCount; ++i)
        EXPECT_EQ(Pool->GetListSize(i), 0u) << i;
    EXPECT_EQ(Pool->GetUsed(), 0u);
    Textures->ProcessReleaseQueue(true);
    EXPECT_EQ(gpu::recordLive(gpu::RecordKind::Texture), 0u);
    ASSERT_TRUE(Pool->Initialize(Textures.GetPtr()));
    EXPECT_TRUE(Temp(64, 64));
}

} // namespace
